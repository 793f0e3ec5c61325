#include "engine/send/SmtpClient.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstddef>
#include <memory>
#include <thread>

#include "common/MD5Digest.h"
#include "common/NetPort.h"
#include "common/StrUtil.h"
#include "config/Accounts.h"
#include "engine/app/TrovanixApp.h"
#include "engine/mail/Message.h"
#include "engine/send/PendingRecipients.h"
#include "platform/FileOps.h"
#include "platform/WinError.h"
#include "transport/smtp/ComposedMail.h"

namespace {

constexpr size_t kSmallBlock = 4096;
constexpr size_t kLargeBlock = 32768;

bool IsBlankOrTab(char c) { return c == ' ' || c == '\t'; }
bool IsWhite(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// A sender the server can be given in MAIL FROM: a valid address that is a
// single address (an address list passes the validator, not the command).
bool IsUsableSender(const CUtil& util, const std::string& sender) {
  return !sender.empty() && util.IsValidEmailAddress(sender) &&
         bvEmailFramework::CSMTPConnection::IsValidCommandAddress(sender);
}

}  // namespace

CSmtpClient::CSmtpClient(CTrovanixApp& app) : m_Connection(app), m_App(app) {}
CSmtpClient::~CSmtpClient() = default;

void CSmtpClient::Log(const std::string& text) { m_App.WriteOldLogEntry(LOG_SEND, text); }

size_t CSmtpClient::StreamBlockSize(long long size) {
  return size / static_cast<long long>(kSmallBlock) > 10 ? kLargeBlock : kSmallBlock;
}

void CSmtpClient::Trace(const std::string& text) { m_Connection.Log(text, 1); }

void CSmtpClient::Traffic(const std::string& sender, int status) {
  const CMasterConfig& config = m_App.m_Config;
  m_App.WriteTrafficLogEntry("", config.m_datadir, 1, m_nMessageLength, sender, config.m_DEST,
                             status);
}

int CSmtpClient::Connect(CAccounts& account) {
  CTrovanixApp& app = m_App;
  CMasterConfig& config = app.m_Config;
  if (m_Connection.IsConnected()) m_Connection.Disconnect(true);

  if (config.m_SMTPSERVER < 0) config.m_SMTPSERVER = config.GetDefaultSMTPServerIndex();
  const int count = static_cast<int>(config.m_SMTPServers.size());
  if (config.m_SMTPSERVER < 0 || config.m_SMTPSERVER >= count) {
    m_strStatus = Format("invalid default smtp server index: %d >= %d", config.m_SMTPSERVER, count);
    Log(m_strStatus);
    return 0;
  }
  CSMTPConfig& server = config.m_SMTPServers[static_cast<size_t>(config.m_SMTPSERVER)];
  std::string host = server.m_Host;
  if (host.empty()) return 0;
  const size_t colon = host.find(':');
  if (colon != std::string::npos) {
    server.m_Port =
        PortOrDefault(PortNumber(host.substr(colon + 1)), 25, "SMTP server " + server.m_Name,
                      [this](const std::string& line) { Log(line); });
    host.resize(colon);
  }

  m_Connection.SetTimeout(CMasterConfig::TimeoutMs(config.m_smtptimeout));
  const bvEmailFramework::SMTPLogin login = bvEmailFramework::LoginOf(server, host);
  if (m_Connection.Connect(login.host, login.authMethod, login.user, login.password, login.port,
                           login.ssl)) {
    m_strStatus = "\n\nSMTP Connected";
    Log(m_strStatus);
    return 1;
  }

  m_strStatus = Format("SMTP Host: %s:%d\r\nError: %s", host.c_str(), server.m_Port,
                       m_Connection.GetLastCommandResponse().c_str());
  Log(m_strStatus);
  m_Connection.Disconnect(true);
  app.SendWarningEmail("", "Mail delivery error", WARN_DELIVERY, m_strStatus, "",
                       config.m_ISMULTIPLE, &account);
  app.WriteTrafficLogEntry("", config.m_datadir, 1, 0, "", "", 400);
  return 0;
}

// One delivery attempt: what its steps found out and hold open.
struct CSmtpClient::Attempt {
  std::string sender;
  std::vector<bvEmailFramework::CSMTPAddress> addresses;
  platform::UniqueFd file;
  long long size = 0;
  std::string sha256;  // of the file, once asked for

  // The recipients an earlier pass left for later, with its envelope.
  bool recalled = false;
  PendingRecipients remembered;

  // What became of the recipients: the mail went to them; the server
  // refused them for now or for good (with its reply); they were not tried
  // or their transaction failed.
  struct Refusal {
    std::string address;
    std::string reply;
  };
  std::vector<std::string> delivered;
  std::vector<Refusal> refusedForNow;
  std::vector<Refusal> refusedForGood;
  std::vector<std::string> notDelivered;
  bool serverRefusedForGood = false;  // a 5xx to RCPT, not an address refused here
  // The last transaction reached its data (DATA was answered 354); the
  // server ended the session while it was being sent, with no reply.
  bool inData = false;
  bool endedInData = false;

  // Why the attempt stopped: the trace line, and the warning text when it
  // differs from it. A skipped mail was never tried: one send-log line, no
  // traffic line, no warning.
  std::string failure;
  std::string warning;
  bool skipped = false;

  bool Fail(std::string text, std::string warningText = std::string()) {
    failure = std::move(text);
    warning = std::move(warningText);
    return false;
  }
  bool Skip(std::string text) {
    skipped = true;
    return Fail(std::move(text));
  }

  bool WentTo(const std::string& address) const {
    for (const std::string& done : delivered)
      if (EqualsNoCase(done, address)) return true;
    return false;
  }
  // The recipients still to get the mail, each once, in the order met.
  std::vector<std::string> StillToGo() const {
    std::vector<std::string> open;
    auto add = [&](const std::string& address) {
      if (WentTo(address)) return;
      for (const std::string& known : open)
        if (EqualsNoCase(known, address)) return;
      open.push_back(address);
    };
    for (const Refusal& refusal : refusedForNow) add(refusal.address);
    for (const std::string& address : notDelivered) add(address);
    return open;
  }
};

// The steps of one delivery, each ending the attempt with its own failure,
// and one place that reports it (as a Postfix delivery agent goes through
// its session).
int CSmtpClient::SendMessage(const std::string& path, CAccounts& account, bool again) {
  m_nMessageLength = 0;
  m_Held = HeldWarning();
  m_bClosing = false;
  m_bGoesOnceMore = false;
  m_bEndedInData = false;
  m_bTookMail = false;
  m_bClosedAfterRefusals = false;
  Log(Format("Processing email %s ", path.c_str()));
  if (!m_Connection.IsConnected()) Trace(" SendMessage, is not connected");

  Attempt attempt;
  if (!Recall(path, attempt)) return Failed(account, attempt);
  const bool ready = attempt.recalled
                         ? UseRecalled(path, account, attempt)
                         : BuildEnvelope(path, account, attempt) && OpenMailFile(path, attempt);
  if (!ready) return Failed(account, attempt);
  if (attempt.recalled && attempt.addresses.empty()) {
    attempt.file.Close();
    return 1;
  }

  // A server's recipient limit (452) leaves the rest of the list to a
  // further transaction of the same session (RFC 5321, 4.5.3.1.10). After
  // each transaction that went out, the recipients still to go are written
  // beside the mail before the next one begins, so that a run cut short
  // sends it again to as few as can be.
  std::vector<std::string> kept =
      attempt.recalled ? attempt.remembered.recipients : std::vector<std::string>();
  bool wentOut = false;
  std::vector<bvEmailFramework::CSMTPAddress> round = attempt.addresses;
  for (bool first = true; first || !round.empty(); first = false) {
    std::vector<bvEmailFramework::CSMTPAddress> later;
    if (!Transaction(path, attempt, round, later)) break;
    wentOut = true;
    round.clear();
    for (const bvEmailFramework::CSMTPAddress& address : later)
      if (!attempt.WentTo(address.m_sAddress)) round.push_back(address);
    std::vector<std::string> open = attempt.StillToGo();
    for (const bvEmailFramework::CSMTPAddress& address : round) open.push_back(address.m_sAddress);
    if (!open.empty() && open != kept && Remember(path, attempt, open)) kept = open;
  }
  m_bTookMail = wentOut;

  if (m_Connection.ServerClosing() && !(again && attempt.endedInData))
    return ServerClosing(path, attempt, wentOut, kept);

  // Nothing went to anybody, now or before: the whole mail failed.
  if (!wentOut && !attempt.recalled) return Failed(account, attempt);

  const std::vector<std::string> open = attempt.StillToGo();
  WarnOfRefusals(path, account, attempt);
  if (open.empty()) {
    Traffic(attempt.sender, wentOut ? 200 : 400);
    return 1;
  }
  if (open != kept) Remember(path, attempt, open);
  std::string names;
  for (const std::string& address : open) names += (names.empty() ? "" : ", ") + address;
  Log(Format("%s stays queued for %s", path.c_str(), names.c_str()));
  // The warning held above names them, once the pass knows where the mail
  // stays.
  if (!wentOut) return NotSent(attempt);
  Traffic(attempt.sender, 200);
  return 2;
}

int CSmtpClient::ServerClosing(const std::string& path, Attempt& attempt, bool wentOut,
                               const std::vector<std::string>& kept) {
  attempt.file.Close();
  bool written = true;
  if (wentOut) {
    // A refusal for good is told when the server is back, to a server that
    // is not closing: those recipients are asked for again.
    std::vector<std::string> open = attempt.StillToGo();
    for (const Attempt::Refusal& refusal : attempt.refusedForGood) open.push_back(refusal.address);
    if (!open.empty() && open != kept) written = Remember(path, attempt, open);
  }
  // Sent once more without its recipients written down, the mail would go
  // again to those who took it: it waits for the next pass.
  m_bEndedInData = attempt.endedInData;
  m_bGoesOnceMore = attempt.endedInData && written;
  m_Held = WarningOf(path, attempt);
  m_bClosing = true;
  // Only a 421 closed the session by a reply; a server that vanished
  // proves nothing. A server's error limit answers a command of the
  // envelope; a 421 to the data is a filter's verdict.
  const bool byReply = m_Connection.GetLastCommandResponseCode() == 421;
  m_bClosedAfterRefusals = attempt.serverRefusedForGood && byReply && !attempt.inData;
  if (!m_bGoesOnceMore)
    Log(Format("The SMTP server is closing (%s): %s stays queued",
               byReply ? m_Connection.GetLastCommandResponse().c_str()
                       : "it ended the session without a reply",
               path.c_str()));
  Traffic(attempt.sender, wentOut ? 200 : 400);
  return wentOut ? 2 : 0;
}

int CSmtpClient::NotSent(Attempt& attempt) {
  attempt.file.Close();
  Traffic(attempt.sender, 400);
  Trace(attempt.failure);
  return 0;
}

int CSmtpClient::Failed(CAccounts& account, Attempt& attempt) {
  if (attempt.skipped) {
    attempt.file.Close();
    Log(attempt.failure);
    return 0;
  }
  NotSent(attempt);
  CTrovanixApp& app = m_App;
  const CMasterConfig& config = app.m_Config;
  if (m_bWarnOfFailure && config.m_SendNotificationsToPMOn && config.m_SendNotificationsToPMSMTP)
    app.SendWarningEmail("", "Mail delivery error", WARN_DELIVERY,
                         attempt.warning.empty() ? attempt.failure : attempt.warning, "",
                         config.m_ISMULTIPLE, &account);
  return 0;
}

CSmtpClient::HeldWarning CSmtpClient::WarningOf(const std::string& path, const Attempt& attempt) {
  std::string lines;
  for (const Attempt::Refusal& refusal : attempt.refusedForGood)
    lines += Format("%s refused for good: %s\r\n", refusal.address.c_str(), refusal.reply.c_str());
  std::vector<std::pair<std::string, std::string>> open;
  for (const Attempt::Refusal& refusal : attempt.refusedForNow)
    if (!attempt.WentTo(refusal.address))
      open.emplace_back(refusal.address + " refused for now", refusal.reply);
  for (const std::string& address : attempt.notDelivered)
    if (!attempt.WentTo(address)) open.emplace_back(address + " not reached", attempt.failure);
  if (lines.empty() && open.empty()) return HeldWarning();
  return {true, path, lines, std::move(open)};
}

void CSmtpClient::WarnOfRefusals(const std::string& path, CAccounts& account,
                                 const Attempt& attempt) {
  m_Held = WarningOf(path, attempt);
  // Where a mail with recipients still to go stays is up to the pass.
  if (m_Held.held && m_Held.open.empty()) WarnOfOpenRecipients(account, std::string());
}

void CSmtpClient::WarnOfOpenRecipients(CAccounts& account, const HeldWarning& held,
                                       const std::string& where) {
  if (!held.held) return;
  std::string lines = held.lines;
  for (const auto& [who, reply] : held.open)
    lines += Format("%s, %s: %s\r\n", who.c_str(), where.c_str(), reply.c_str());
  const std::string text =
      Format("The mail %s did not reach every recipient:\r\n%s", held.path.c_str(), lines.c_str());
  Log(text.substr(0, text.size() - 2));
  CTrovanixApp& app = m_App;
  const CMasterConfig& config = app.m_Config;
  if (config.m_SendNotificationsToPMOn && config.m_SendNotificationsToPMSMTP)
    app.SendWarningEmail("", "Mail delivery error", WARN_DELIVERY, text, "", config.m_ISMULTIPLE,
                         &account);
}

bool CSmtpClient::Recall(const std::string& path, Attempt& attempt) {
  const std::string side = PendingRecipients::PathFor(path);
  switch (PendingRecipients::Read(side, attempt.remembered)) {
    case PendingRecipients::ReadResult::Missing: return true;
    case PendingRecipients::ReadResult::Read: attempt.recalled = true; return true;
    case PendingRecipients::ReadResult::Unreadable: break;
  }
  return attempt.Fail(Format(
      " SendMessage, the recipients still to get the mail cannot be read from %s", side.c_str()));
}

const std::string& CSmtpClient::Digest(Attempt& attempt) {
  if (attempt.sha256.empty() && platform::RewindFile(attempt.file.get()) == 0)
    attempt.sha256 = Sha256OfOpenFile(attempt.file.get());
  return attempt.sha256;
}

bool CSmtpClient::UseRecalled(const std::string& path, CAccounts& account, Attempt& attempt) {
  if (!OpenMailFile(path, attempt)) return false;
  const PendingRecipients& note = attempt.remembered;
  const std::string side = PendingRecipients::PathFor(path);
  if (note.size != attempt.size || note.sha256 != Digest(attempt)) {
    Log(
        Format("%s was written for another mail than %s and is removed: the mail goes to all of "
               "its recipients",
               side.c_str(), path.c_str()));
    platform::RemoveFile(side);
    attempt.recalled = false;
    return BuildEnvelope(path, account, attempt);
  }

  // The side file only narrows the recipients the mail itself is for; the
  // sender and the routing are the mail's own, as at its first pass.
  if (!BuildEnvelope(path, account, attempt)) return false;
  auto names = [](const std::vector<std::string>& list, const std::string& address) {
    for (const std::string& entry : list)
      if (EqualsNoCase(entry, address)) return true;
    return false;
  };
  std::vector<std::string> own;
  std::vector<bvEmailFramework::CSMTPAddress> narrowed;
  for (const bvEmailFramework::CSMTPAddress& address : attempt.addresses) {
    own.push_back(address.m_sAddress);
    if (names(note.recipients, address.m_sAddress)) narrowed.push_back(address);
  }
  std::string strangers;
  for (const std::string& recipient : note.recipients)
    if (!names(own, recipient)) strangers += (strangers.empty() ? "" : ", ") + recipient;
  if (!strangers.empty())
    Log(Format("%s names %s, not a recipient of %s: left out", side.c_str(), strangers.c_str(),
               path.c_str()));
  attempt.addresses = std::move(narrowed);
  // The side file is this mail's own: every recipient it still named has
  // left the mail's recipients since, and nobody else is owed it.
  if (attempt.addresses.empty()) {
    Log(
        Format("%s names none of the present recipients of %s: nobody is left to get it, the "
               "mail is done",
               side.c_str(), path.c_str()));
    return true;
  }
  std::string logText;
  for (const bvEmailFramework::CSMTPAddress& address : attempt.addresses)
    logText += logText.empty()
                   ? Format("recipients still to get it: %s", address.m_sAddress.c_str())
                   : ", " + address.m_sAddress;
  Log(logText);
  return true;
}

bool CSmtpClient::Remember(const std::string& path, Attempt& attempt,
                           const std::vector<std::string>& recipients) {
  PendingRecipients note;
  note.sender = attempt.sender;
  note.routeMode = m_App.m_nFileRouteMode;
  note.routeFolder = m_App.m_strFileRouteFolder;
  note.size = attempt.size;
  note.sha256 = Digest(attempt);
  if (attempt.recalled) note.tries = attempt.remembered.tries;
  note.recipients = recipients;
  const std::string side = PendingRecipients::PathFor(path);
  const int err = note.sha256.empty() ? EIO : note.Write(side);
  if (err == 0) return true;
  Log(
      Format("The recipients still to get %s could not be written to %s (%s): the next pass sends "
             "it to all of its recipients",
             path.c_str(), side.c_str(),
             m_App.m_Util.GetErrorText(platform::ErrnoToWinError(err)).c_str()));
  return false;
}

bool CSmtpClient::BuildEnvelope(const std::string& path, CAccounts& account, Attempt& attempt) {
  CTrovanixApp& app = m_App;
  CMasterConfig& config = app.m_Config;
  auto message = std::make_unique<CMessage>(app);
  std::vector<std::string> recipients;
  if (message->Open(path) == 0 && config.m_ISMULTIPLE && message->DetectRecipients(&account) == 1) {
    for (const _MessageDestinations& destination : message->m_Destinations)
      recipients.push_back(destination.m_Address);
  }

  const int serverCount = static_cast<int>(config.m_SMTPServers.size());
  if (account.m_SMTPSERVER >= serverCount)
    return attempt.Skip(Format("account has invalid smtp server index: %d >= %d",
                               account.m_SMTPSERVER, serverCount));

  std::string& sender = attempt.sender;
  sender = app.m_Util.ExtractAddress(message->m_strFrom);
  m_nMessageLength = message->m_nLength;
  if (!IsUsableSender(app.m_Util, sender)) {
    const int index = account.m_SMTPSERVER >= 0 ? account.m_SMTPSERVER : config.m_SMTPSERVER;
    const CSMTPConfig* server = config.GetSMTPServer(index);
    const std::string postmaster = server ? server->m_Postmaster : std::string();
    if (!config.m_sendfrompm || !IsUsableSender(app.m_Util, postmaster))
      return attempt.Fail(" SendMessage,invalid sender",
                          Format("invalid or empty sender '%s'", sender.c_str()));
    Log(Format("invalid sender email '%s', send from postmaster %s", sender.c_str(),
               postmaster.c_str()));
    sender = postmaster;
  }

  if (config.m_ISMULTIPLE) {
    config.ApplyMailingLists(recipients);
    if (recipients.empty()) {
      Log("No valid recipients");
      const CSMTPConfig* server = config.GetSMTPServer(config.m_SMTPSERVER);
      if (!config.m_SENDTOPOSTMASTER || !server || server->m_Postmaster.empty())
        return attempt.Fail(" SendMessage, no destinations found");
      recipients.push_back(server->m_Postmaster);
      m_strStatus = Format("Added postmaster (%s) to recipient list", server->m_Postmaster.c_str());
      Log(m_strStatus);
    }
  } else {
    if (account.m_Domains.empty()) account.ParseDomains();
    recipients = account.m_Domains;
    if (recipients.empty()) return attempt.Fail(" SendMessage, no destinations found");
  }

  std::string logText;
  for (const std::string& recipient : recipients) {
    attempt.addresses.emplace_back(recipient);
    logText +=
        logText.empty() ? Format("valid recipients: %s", recipient.c_str()) : ", " + recipient;
  }
  Log(logText);
  ApplyRoutingRules(*message, recipients, attempt.addresses);
  return true;
}

bool CSmtpClient::OpenMailFile(const std::string& path, Attempt& attempt) {
  // Non-blocking open, so that a FIFO put in place of the file cannot stall
  // the pass; only a regular file is sent.
  attempt.file = platform::OpenFile(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
  platform::FileStatus st;
  if (!attempt.file.ok() || platform::StatFile(attempt.file.get(), st) != 0 || !st.isFile)
    return attempt.Fail(Format(" SendMessage, Could not open the file to send %s", path.c_str()));
  attempt.size = st.size;
  if (attempt.size >= (1LL << 32) || attempt.size == 0) {
    attempt.file.Close();
    const int error = static_cast<int>(platform::GetLastWinError());
    return attempt.Fail(Format(attempt.size == 0 ? " SendMessage,SEND_ZERO_BYTE_MESSAGE: %d"
                                                 : " SendMessage, FILE_SIZE_TO_SEND_TOO_LARGE : %d",
                               error));
  }
  return true;
}

bool CSmtpClient::Transaction(const std::string& path, Attempt& attempt,
                              const std::vector<bvEmailFramework::CSMTPAddress>& recipients,
                              std::vector<bvEmailFramework::CSMTPAddress>& later) {
  std::vector<std::string> accepted;
  const bool sent =
      SendCommands(attempt, recipients, accepted, later) && SendContent(path, attempt);
  std::vector<std::string>& into = sent ? attempt.delivered : attempt.notDelivered;
  into.insert(into.end(), accepted.begin(), accepted.end());
  if (!sent) {
    for (const bvEmailFramework::CSMTPAddress& address : later)
      attempt.notDelivered.push_back(address.m_sAddress);
    later.clear();
  }
  return sent;
}

bool CSmtpClient::SendCommands(Attempt& attempt,
                               const std::vector<bvEmailFramework::CSMTPAddress>& recipients,
                               std::vector<std::string>& accepted,
                               std::vector<bvEmailFramework::CSMTPAddress>& later) {
  attempt.inData = false;
  auto notReached = [&attempt, &recipients](size_t from) {
    for (size_t i = from; i < recipients.size(); ++i)
      attempt.notDelivered.push_back(recipients[i].m_sAddress);
  };
  std::string envelopeId;
  const std::string mailFrom = m_Connection.FormMailFromCommand(attempt.sender, -1, 0, envelopeId);
  if (!m_Connection.Send(mailFrom)) {
    notReached(0);
    return attempt.Fail(Format(" SendMessage, Failed in call to send MAIL command : %d",
                               static_cast<int>(platform::GetLastWinError())));
  }
  if (!m_Connection.ReadCommandResponse2(250)) {
    notReached(0);
    platform::SetLastWinError(22);
    std::string shown = attempt.sender;
    for (char& c : shown)
      if (c == '%') c = '_';
    return attempt.Fail(Format(" SendMessage, An unexpected MAIL command %s:%s", shown.c_str(),
                               m_Connection.GetLastCommandResponse().c_str()));
  }

  for (size_t i = 0; i < recipients.size(); ++i) {
    const bvEmailFramework::CSMTPAddress& address = recipients[i];
    if (m_Connection.SendRCPTForRecipient(-1, address)) {
      accepted.push_back(address.m_sAddress);
      continue;
    }
    const std::string reply = m_Connection.GetLastCommandResponse();
    const int code = m_Connection.GetLastCommandResponseCode();
    Trace(
        Format("Trovanix SMTPConnection::SendMessage, SendRCPTForRecipient %s not accepted err "
               "(%s).",
               address.m_sAddress.c_str(), reply.c_str()));
    if (m_Connection.ReplyTimedOut()) {
      // A late reply would be read as the next command's: nothing more goes
      // on this session, not even DATA for those it took.
      notReached(i);
      return attempt.Fail(" SendMessage, " + m_Connection.NoReplyFailure());
    }
    const bool valid = bvEmailFramework::CSMTPConnection::IsValidCommandAddress(address.m_sAddress);
    if (valid && (code == 452 || code == 552) && !accepted.empty()) {
      // The server's recipient limit: the rest wait for the next transaction.
      // A server may give it RFC 821's 552; a recipient refused for good
      // that way is refused again there, first of its list.
      later.assign(recipients.begin() + static_cast<std::ptrdiff_t>(i), recipients.end());
      break;
    } else if (!valid || (code >= 500 && code <= 599)) {
      attempt.refusedForGood.push_back({address.m_sAddress, reply});
      if (valid) attempt.serverRefusedForGood = true;
    } else if (code == 421) {
      // The server is closing: the transaction is dead with every
      // recipient it took.
      notReached(i);
      return attempt.Fail(Format(" SendMessage, the server is closing at RCPT %s: %s",
                                 address.m_sAddress.c_str(), reply.c_str()));
    } else if (code >= 400 && code <= 499) {
      attempt.refusedForNow.push_back({address.m_sAddress, reply});
    } else {
      // No reply: the session is gone, and with it the rest of the list.
      notReached(i);
      break;
    }
  }
  if (accepted.empty())
    return attempt.Fail(
        "Trovanix SMTPConnection::SendMessage, SendRCPTForRecipient no recipients accepted.");

  if (!m_Connection.Send(std::string("DATA\r\n")))
    return attempt.Fail(Format(" SendMessage, Failed in call to send DATA command : %s",
                               m_Connection.GetLastCommandResponse().c_str()));
  if (!m_Connection.ReadCommandResponse2(354)) {
    platform::SetLastWinError(22);
    return attempt.Fail(Format(" SendMessage, An unexpected DATA response  : %s",
                               m_Connection.GetLastCommandResponse().c_str()));
  }
  return true;
}

bool CSmtpClient::SendContent(const std::string& path, Attempt& attempt) {
  attempt.inData = true;
  bool sent = true;
  if (!StreamFile(path, attempt, sent)) return false;

  // A stream that broke off is never ended: the server must not take the
  // part that arrived for the whole mail.
  if (!sent || !m_Connection.EndData()) {
    // A reply read at the failed send (a 421) is no end without a reply.
    attempt.endedInData =
        m_Connection.ServerClosing() && m_Connection.GetLastCommandResponseCode() == 0;
    return attempt.Fail(Format(" SendMessage, Failed in call to send end of message indicator : %s",
                               m_Connection.GetLastCommandResponse().c_str()));
  }
  if (!m_Connection.ReadCommandResponse2(250)) {
    platform::SetLastWinError(22);
    return attempt.Fail(Format(" SendMessage, An unexpected  message response was received : %s",
                               m_Connection.GetLastCommandResponse().c_str()));
  }
  return true;
}

bool CSmtpClient::StreamFile(const std::string& path, Attempt& attempt, bool& sent) {
  const long long size = attempt.size;
  const size_t blockSize = StreamBlockSize(size);
  // A further transaction streams the file again from its start.
  if (const int err = platform::RewindFile(attempt.file.get()))
    return attempt.Fail(
        Format(" SendMessage, An error occurred reading from the file to send %s : %s",
               path.c_str(), m_App.m_Util.GetErrorText(platform::ErrnoToWinError(err)).c_str()));
  std::unique_ptr<char[]> buffer(new char[blockSize]);
  m_Connection.BeginData();
  bool first = true;
  sent = true;
  for (;;) {
    const ssize_t got = platform::ReadFull(attempt.file.get(), buffer.get(), blockSize);
    if (got < 0) {
      const unsigned error = platform::ErrnoToWinError(errno);
      return attempt.Fail(
          Format(" SendMessage, An error occurred reading from the file to send %s : %s",
                 path.c_str(), m_App.m_Util.GetErrorText(error).c_str()));
    }
    const char* data = buffer.get();
    size_t length = static_cast<size_t>(got);
    // A file that begins with a blank would start the message with a
    // continuation line: the leading white space is dropped (a short file
    // also loses its trailing blanks and tabs). Bytes after a NUL are kept.
    if (first && length > 0 && data[0] == ' ') {
      if (size < static_cast<long long>(kSmallBlock)) {
        while (length > 0 && IsBlankOrTab(*data)) ++data, --length;
        while (length > 0 && IsBlankOrTab(data[length - 1])) --length;
      } else {
        while (length > 0 && IsWhite(*data)) ++data, --length;
      }
    }
    first = false;
    if (length > 0) sent = m_Connection.SendData(data, length);
    if (!sent || static_cast<size_t>(got) < blockSize) break;
    std::this_thread::yield();
  }
  return true;
}
