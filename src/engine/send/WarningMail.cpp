/*
 * Builds and sends the engine's warning mails. SendWarningEmail asks WarningServerOrder which SMTP
 * servers to try and formats the text with WarningMailBody. It masks secrets in both the body and
 * the subject. For an extracted attachment it uses IsAccountLocalAddress to decide whether the
 * address from the mail may get the warning. It then tries each server in turn with a fresh
 * connection and message, and stops at the first one that reports the mail sent.
 */
#include "engine/send/WarningMail.h"

#include <algorithm>
#include <ctime>
#include <initializer_list>
#include <memory>

#include "common/SecretMask.h"
#include "common/StrUtil.h"
#include "common/StringTable.h"
#include "config/Accounts.h"
#include "engine/app/TrovanixApp.h"
#include "platform/Clock.h"
#include "transport/mime/SMTPMessage.h"
#include "transport/smtp/ComposedMail.h"
#include "transport/smtp/SMTPConnection.h"

namespace {

// The time comes through platform::Clock, so a test that fixes the clock also fixes this text; the
// result ends in its own newline.
std::string WarningTime() {
  std::tm tm = platform::Clock::LocalNow();
  char buf[64];
  std::strftime(buf, sizeof buf, "%d.%m.%Y %H:%M:%S\n", &tm);
  return buf;
}

}  // namespace

// Only the first two entries can repeat each other: with an account on server 2, default 0 and
// three servers the order is 2, 0, 1; with account and default both 1 it is 1, 1, 0, 2.
std::vector<int> WarningServerOrder(bool hasAccount, int accountServer, int defaultIndex,
                                    int serverCount) {
  std::vector<int> order;
  if (hasAccount) order.push_back(accountServer);
  if (defaultIndex >= 0) order.push_back(defaultIndex);
  for (int i = 0; i < serverCount; ++i)
    if (std::find(order.begin(), order.end(), i) == order.end()) order.push_back(i);
  return order;
}

std::string WarningMailBody(const WarningMailRequest& r, const std::string& version,
                            const std::string& time, const std::string& computer) {
  // Empty without an account; only the mailbox, delivery and attachment texts quote it.
  const std::string account = r.account ? r.account->m_sAccountName : std::string();
  switch (r.kind) {
    // Kinds 2 and 4 fill a string-table template with their values in the order given.
    case 2: return FillTableFormat(LoadResString(94), {r.text2, computer, r.text1});
    case 3:
      return Format("%s %s was blocked by Quorvex Trovanix 2008 at %s.\n \r\n", r.text1.c_str(),
                    r.text2.c_str(), time.c_str());
    case 4: return FillTableFormat(LoadResString(644), {r.text2});
    case WARN_RSS_DOWNLOAD:
      return Format("%s %s was tried to download by Quorvex Trovanix 2008 %s at %s.\n \r\n",
                    r.text1.c_str(), r.text2.c_str(), version.c_str(), time.c_str());
    case WARN_MAILBOX_CONNECTION:
    case WARN_DELIVERY:
      return Format("Account '%s'\r\n\r\n%s\r\n\r\nQuorvex Trovanix 2008 %s at %s.\r\n",
                    account.c_str(), r.text1.c_str(), version.c_str(), time.c_str());
    case WARN_ATTACHMENT:
      return Format(
          "Account '%s', destination '%s'\r\n\r\n%s\r\n\r\nQuorvex Trovanix 2008 %s at %s on "
          "machine %s.\r\n",
          account.c_str(), r.recipient.c_str(), r.text1.c_str(), version.c_str(), time.c_str(),
          computer.c_str());
    default: return std::string();
  }
}

// A display name is stripped first, and an address that yields nothing never matches. A single
// account matches only its trimmed destination, ignoring case. A multiple account is checked
// against its members first, then its local addresses.
bool IsAccountLocalAddress(const CUtil& util, CAccounts& account, const std::string& address) {
  const std::string bare = util.ExtractAddress(address);
  if (bare.empty()) return false;
  if (!account.m_ISMULTIPLE) return EqualsNoCase(bare, TrimWhite(account.m_DEST));
  if (account.HasMember(bare)) return true;
  return account.IsLocalAddress(bare);
}

bool CTrovanixApp::SendWarningEmail(const std::string& recipient, const std::string& subject,
                                    int kind, const std::string& text, const std::string& text2,
                                    int domainAccount, CAccounts* account) {
  // Packs the arguments into a request; domainAccount lands in the flag field.
  return SendWarningEmail(
      WarningMailRequest{recipient, subject, kind, text, text2, domainAccount, account});
}

// The request is taken by value because its recipient and subject are rewritten on the way.
bool CTrovanixApp::SendWarningEmail(WarningMailRequest request) {
  const std::vector<int> order = WarningServerOrder(
      request.account != nullptr, request.account ? request.account->m_SMTPSERVER : -1,
      m_Config.GetDefaultSMTPServerIndex(), static_cast<int>(m_Config.m_SMTPServers.size()));
  // Empty only when there is no account, no default server and no configured server.
  if (order.empty()) {
    WriteOldLogEntry(LOG_SEND, "SendWarningEmail: could not get smtp server");
    return false;
  }

  // The texts quote links, server replies and error texts (D44).
  const std::string body = MaskSecretsInText(
      WarningMailBody(request, m_strVersionText, WarningTime(), GetComputerNameString()));
  request.subject = MaskSecretsInText(request.subject);

  // An extracted attachment is reported to the address from the mail only
  // when the account delivers to that address itself; a forged sender or
  // recipient from outside gets the postmaster's warning instead.
  if (request.kind == WARN_ATTACHMENT &&
      (!request.account || !IsAccountLocalAddress(m_Util, *request.account, request.recipient)))
    request.recipient.clear();

  for (int index : order) {
    CSMTPConfig* server = m_Config.GetSMTPServer(index);
    if (!server) {
      WriteOldLogEntry(LOG_SEND, Format("SendWarningEmail: invalid smtp server index %d", index));
      continue;
    }
    // Every kind except the RSS download and attachment warnings goes to the postmaster of the
    // server being tried, taken afresh for each server. Those two keep their recipient, or keep
    // the first tried server's postmaster when it was cleared above.
    if (request.recipient.empty() ||
        (request.kind != WARN_RSS_DOWNLOAD && request.kind != WARN_ATTACHMENT))
      request.recipient = server->m_Postmaster;
    WriteOldLogEntry(
        LOG_SEND, Format("SendWarningEmail: begin send warning  to %s", request.recipient.c_str()));
    if (server->m_Host.empty()) {
      WriteOldLogEntry(LOG_SEND, "Warning Sender : Invalid SMTP server ");
      continue;
    }
    // A configured "host:port" is cut to its host, e.g. "smtp.local:587" becomes "smtp.local", and
    // the login gets the bare host.
    std::string host = server->m_Host;
    const size_t colon = host.find(':');
    if (colon != std::string::npos) host.resize(colon);
    // The sender is the server's postmaster, so a server without one is passed over.
    if (server->m_Postmaster.empty()) continue;

    bvEmailFramework::CSMTPConnection connection(*this);
    connection.SetTimeout(CMasterConfig::TimeoutMs(m_Config.m_smtptimeout));
    // A warning often goes to the server it tells of: one whose scanner is
    // stuck must not hold the pass ten minutes more for each warning.
    connection.SetScanWait(false);
    auto message = std::make_unique<bvEmailFramework::CSMTPMessage>(*this);
    message->SetMime(true);
    message->m_From = bvEmailFramework::CSMTPAddress("Trovanix Admin", server->m_Postmaster);
    message->AddRecipient(bvEmailFramework::CSMTPAddress(request.recipient),
                          bvEmailFramework::SMTP_TO);
    message->m_sSubject = request.subject;
    message->SetTextBody(body);

    // Any result other than Sent moves on to the next server in the order.
    if (bvEmailFramework::SendComposedMail(connection, bvEmailFramework::LoginOf(*server, host),
                                           *message, LOG_RECEIVE, "Warning Sender : ") ==
        bvEmailFramework::ComposedMailResult::Sent)
      return true;
  }
  return false;
}
