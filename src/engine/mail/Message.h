#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/mail/MimePart.h"

class CAccounts;
class CConfigApp;

// One enabled recipient header of a mail, in file order.
struct RecipientHeaderEntry {
  std::string m_Value;
  std::string m_Header;  // the name as written in the mail
  int m_Enabled = 1;
  HeaderId m_HeaderId = HEADER_OTHER;
};

// One recipient found in a mail for the account.
struct _MessageDestinations {
  std::string m_Address;
  std::string m_Kind = "email";
  int m_nMemberIndex = -1;  // index into CAccounts::m_Members, -1 when no member
};

// One queued mail file parsed into memory. The file is never changed:
// delivery streams its bytes from disk afterwards.
class CMessage {
 public:
  // Larger files are refused: lengths are 32-bit throughout delivery.
  static constexpr long long kMaxFileSize = 0x7FFFFFFFLL;
  // Recipient detection keeps at most this many addresses of a mail.
  static constexpr size_t kMaxRecipients = 10000;

  // `app` gives the recipient headers to read and takes the log lines.
  explicit CMessage(CConfigApp& app) : m_App(app) {}
  ~CMessage();
  CMessage(const CMessage&) = delete;
  CMessage& operator=(const CMessage&) = delete;

  // Reads and parses the file: 0 when done, 1 on failure (a file that
  // cannot be opened or is 2 GiB or more is logged to the send log).
  int Open(const std::string& path);
  // Releases the part tree and the text.
  void Close();
  // Collects the account's recipients from the recipient headers into
  // m_Destinations; 1 when there is at least one, 0 otherwise.
  int DetectRecipients(CAccounts* account);

  // The file's bytes; empty while no file is open.
  const std::string& GetText() const;

  int32_t m_nLength = 0;
  std::unique_ptr<CMimePart> m_pRoot;
  std::string m_strSubject;  // decoded
  std::string m_strDate;     // "%d-%d-%d %d:%d:%d", fields not read are 0
  std::string m_strCc;
  std::string m_strBcc;   // decoded
  std::string m_strTo;    // decoded
  std::string m_strFrom;  // decoded
  std::string m_strContentType;
  std::string m_strMessageId;
  std::string m_strDomainKey;
  std::string m_strReturnPath;
  std::string m_strReplyTo;
  std::vector<_MessageDestinations> m_Destinations;
  std::vector<RecipientHeaderEntry> m_RecipientHeaders;

 private:
  void LogOpenFailure(const std::string& path, const std::string& reason);

  CConfigApp& m_App;
};
