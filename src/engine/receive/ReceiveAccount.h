#pragma once
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "platform/DurableWrite.h"

class CMasterConfig;
class CUtil;

// Pieces of receiving one account (CTrovanixApp::ReceiveAccountMails) that
// other parts of the engine and the tests use on their own.

// A local id names a mail file, so only the three forms the receive pass
// makes are accepted: a CRC-32 in lower-case hex ("%x", 1 to 8 digits), a
// fresh unique id (32 upper-case hex digits) or an IMAP UID in decimal.
bool IsValidLocalId(const std::string& id);

// "<folder><id><ext>" for a valid local id; empty for any other id, so no
// path is ever formed from one. `folder` ends in '/'.
std::string LocalMailPath(const std::string& folder, const std::string& id, const char* ext);

// The local id of a POP3 message from its (rewritten) UIDL: the CRC-32 of
// the id in lower-case hex, or a fresh unique id when the server gave none.
std::string LocalIdFromUidl(const CUtil& util, const std::string& uidl);

// True when the size window of the configuration holds a message of `size`
// bytes back at local time `now`: the window is on, the message is at least
// m_MailSizeLength KB, and `now` lies strictly inside today's From-To
// window. Times without a ':' after their first character hold every large
// message back.
bool IsHeldBackBySizeWindow(const CMasterConfig& config, long long size, std::time_t now);

// The temporary names of mail files still being written: a dot name
// without the ".mail" extension, so the send pass never sees a file that is
// still being written ("<folder>.recv-XXXXXX").
constexpr char kReceiveTempPrefix[] = ".recv-";

// Writes `data` to a temporary file in `folder`, fsyncs it and moves it to
// `path` without replacing an existing file (platform::WriteNewFile). On
// any failure the temporary file is removed and nothing exists at `path`
// that was not there before. Returns 0 or an errno value (EEXIST when
// `path` exists).
int WriteNewMailFile(const std::string& folder, const std::string& path, const std::string& data);

// Removes the temporary files a killed run left in an account folder. They
// were never committed: their messages are still on the server, or the
// pending record is as it was.
void RemoveStaleTemporaryFiles(const std::string& folder);

// Mail files written as their messages arrive and made durable together
// (platform::DurableFileGroup under the receive pass's temporary names).
// Nothing may record or delete a message before Commit has reported its
// file durable.
class CMailFileGroup : public platform::DurableFileGroup {
 public:
  explicit CMailFileGroup(std::string folder)
      : DurableFileGroup(std::move(folder), kReceiveTempPrefix) {}
};
