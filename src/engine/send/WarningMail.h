#pragma once
#include <string>
#include <vector>

class CAccounts;
class CUtil;

// One warning mail as the engine's passes ask for it.
struct WarningMailRequest {
  std::string recipient;  // kept for kinds 5 and 8 only; else the postmaster
  std::string subject;
  int kind = 0;  // WarningKind; 2, 3 and 4 are formatted but sent by no run
  std::string text1;
  std::string text2;
  int flag = 0;  // filled by the callers, not used
  CAccounts* account = nullptr;
};

// The indexes of the SMTP servers a warning is tried on, in order: the
// account's server when an account is given (`accountServer`, also when it
// is no valid index), the default server when there is one (also when it is
// the same), then every other index from 0 up.
std::vector<int> WarningServerOrder(bool hasAccount, int accountServer, int defaultIndex,
                                    int serverCount);

// The body of a warning mail of `kind`; empty for an unknown kind.
// `time` is the local time as "%d.%m.%Y %H:%M:%S\n".
std::string WarningMailBody(const WarningMailRequest& request, const std::string& version,
                            const std::string& time, const std::string& computer);

// Whether `address` ("name <a@b>" or a bare address) is one the account
// delivers to itself: one of its members, an address in its local domains,
// or the destination of a single account.
bool IsAccountLocalAddress(const CUtil& util, CAccounts& account, const std::string& address);
