#pragma once
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "transport/mime/SMTPMessage.h"
#include "transport/smtp/SMTPConnection.h"

class CAccounts;
class CMessage;
class CTrovanixApp;

// Delivers the queued mail files of the selected account (`account`, which
// CMasterConfig::SelectAccount made the selected one) to the local mail
// server. A send pass makes one client and, per file, calls Connect, then
// SendMessage, then closes the connection; a session the server ended in
// the mail's data gets one more Connect and SendMessage at once.
class CSmtpClient {
 public:
  explicit CSmtpClient(CTrovanixApp& app);
  virtual ~CSmtpClient();
  CSmtpClient(const CSmtpClient&) = delete;
  CSmtpClient& operator=(const CSmtpClient&) = delete;

  // Connects to the selected account's SMTP server (the default server when
  // the account names none; CMasterConfig::m_SMTPSERVER is normalised to it)
  // and greets it. 1 when connected, 0 otherwise (logged, a warning mail and
  // a traffic-log line).
  int Connect(CAccounts& account);

  // Delivers one mail file: sender check, recipients, mailing lists,
  // routing, then MAIL, RCPT and DATA with the file's bytes streamed as the
  // DATA stream requires; the recipients a 452 left out get it in further
  // transactions of the session. A mail with a PendingRecipients file goes
  // only to those of its own recipients that are named there.
  // 1 when no recipient is left to go (each took the mail, now or at an
  // earlier pass, or was refused for good while others took it, or is no
  // longer one of the mail's recipients); 2 when it went to some now and
  // the others, refused for now, are written into its PendingRecipients
  // file for a later pass; 0 when it went to nobody now.
  // May set the application's m_nFileRouteMode / m_strFileRouteFolder.
  // After a 421, or a session the server ended without a reply
  // (m_Connection.ServerClosing()), nothing of the failed transaction
  // counts as delivered and the warning is held: whether the 421 was the
  // mail's or the server's only the rest of the pass can tell (Closing()).
  // `again`: the mail goes once more because the server ended its session
  // in its data (GoesOnceMore()); a session ended there again is the mail's
  // own failure, not a closing one.
  // A warning of recipients still to go waits for WarnOfOpenRecipients.
  int SendMessage(const std::string& path, CAccounts& account, bool again = false);

  // Whether a failure of the mails sent from now on warns the postmaster;
  // not for a mail whose earlier failure was told when a copy of it was set
  // aside.
  void WarnOfFailure(bool warn) { m_bWarnOfFailure = warn; }

  // Whether the last SendMessage ended as after a 421: the mail stays
  // queued, its warning held.
  bool Closing() const { return m_bClosing; }

  // Whether the server ended the session of the last SendMessage while the
  // mail's data was being sent, with no reply (the final dot never went
  // out, so the server did not take that transaction), and whoever is still
  // to get the mail is written down: it goes once more at once over a new
  // connection. Else a closing session keeps it queued (Closing()).
  bool GoesOnceMore() const { return m_bGoesOnceMore; }
  // Whether the last SendMessage was closing because the server ended its
  // session in the mail's data with no reply: no proof against the mail,
  // whether it goes once more or waits.
  bool EndedInData() const { return m_bEndedInData; }

  // Whether the server took the mail of the last SendMessage, to all or
  // some of its recipients (a transaction answered with its final 250).
  bool TookMail() const { return m_bTookMail; }

  // Whether the server closed the session of the last SendMessage with a
  // 421 to a command of the envelope after refusing some of its recipients
  // for good: its error limit, so the close was that mail's own. A 421 to
  // the data is a filter's verdict.
  bool ClosedAfterRefusals() const { return m_bClosedAfterRefusals; }

  // The warning of the last SendMessage, held until the pass knows where
  // the mail stays: lines of refusals for good, and the recipients still to
  // go with the server's reply.
  struct HeldWarning {
    bool held = false;
    std::string path;
    std::string lines;
    std::vector<std::pair<std::string, std::string>> open;
  };
  HeldWarning TakeHeldWarning() { return std::exchange(m_Held, HeldWarning()); }

  // After SendMessage: tells the postmaster of the recipients that did not
  // get the mail and are still to get it, saying where the mail now is
  // (`where`, e.g. "kept in the queue"); nothing when there are none.
  void WarnOfOpenRecipients(CAccounts& account, const std::string& where) {
    WarnOfOpenRecipients(account, TakeHeldWarning(), where);
  }
  // The same for a warning taken out of the client earlier.
  void WarnOfOpenRecipients(CAccounts& account, const HeldWarning& held, const std::string& where);

  // Evaluates the configured routing rules for one mail: may add to, empty
  // or redirect `addresses` and sets the application's m_nFileRouteMode and
  // m_strFileRouteFolder. `recipients` is the recipient list as built
  // before routing; it is not changed. Writes its trace to the send log.
  void ApplyRoutingRules(const CMessage& message, const std::vector<std::string>& recipients,
                         std::vector<bvEmailFramework::CSMTPAddress>& addresses);

  // Read size for streaming a file of `size` bytes: 32 KB from eleven
  // 4 KB blocks on, else 4 KB.
  static size_t StreamBlockSize(long long size);

  bvEmailFramework::CSMTPConnection m_Connection;
  std::string m_strStatus;

 private:
  void Log(const std::string& text);
  struct Attempt;
  // The steps of SendMessage, in order. Each returns true, or false with
  // the attempt's failure set: sender, recipients and routing; the mail
  // file opened; MAIL, RCPT and DATA; the file streamed, ended and accepted.
  bool BuildEnvelope(const std::string& path, CAccounts& account, Attempt& attempt);
  bool OpenMailFile(const std::string& path, Attempt& attempt);
  // The recipients an earlier pass left for later, when the mail has them:
  // false (the attempt's failure set) when its file cannot be read.
  bool Recall(const std::string& path, Attempt& attempt);
  // Opens the mail file and takes the recalled envelope, or builds it anew
  // when the recalled one belongs to another mail.
  bool UseRecalled(const std::string& path, CAccounts& account, Attempt& attempt);
  const std::string& Digest(Attempt& attempt);
  // One MAIL, RCPT, DATA transaction for `recipients`; each of them ends in
  // one of the attempt's lists or, after a 452, in `later`. False (the
  // attempt's failure set) when the mail did not go.
  bool Transaction(const std::string& path, Attempt& attempt,
                   const std::vector<bvEmailFramework::CSMTPAddress>& recipients,
                   std::vector<bvEmailFramework::CSMTPAddress>& later);
  bool SendCommands(Attempt& attempt, const std::vector<bvEmailFramework::CSMTPAddress>& recipients,
                    std::vector<std::string>& accepted,
                    std::vector<bvEmailFramework::CSMTPAddress>& later);
  bool SendContent(const std::string& path, Attempt& attempt);
  // Writes the recipients still to go beside the mail; false when it failed
  // (logged).
  bool Remember(const std::string& path, Attempt& attempt,
                const std::vector<std::string>& recipients);
  // Tells the postmaster of the recipients refused for good; with some
  // still to go, holds the warning for WarnOfOpenRecipients.
  void WarnOfRefusals(const std::string& path, CAccounts& account, const Attempt& attempt);
  static HeldWarning WarningOf(const std::string& path, const Attempt& attempt);
  // Streams the open file after DATA was answered 354; false (the
  // attempt's failure set) on a read error; `sent` false when the
  // connection failed on the way.
  bool StreamFile(const std::string& path, Attempt& attempt, bool& sent);
  // The end of SendMessage when the server answered 421 or ended the
  // session: the mail stays queued, or goes once more (GoesOnceMore()), with
  // a side file for the recipients still to go when some took it, and its
  // warning is held. 2 when it went to some, else 0.
  int ServerClosing(const std::string& path, Attempt& attempt, bool wentOut,
                    const std::vector<std::string>& kept);
  // The one failure path of SendMessage: a skipped mail gets its send-log
  // line; a failed delivery a traffic-log line with status 400, its trace
  // line and, when the notification switches allow it, a warning mail.
  // Always 0.
  int Failed(CAccounts& account, Attempt& attempt);
  // A failed delivery without a warning of its own: the traffic-log and
  // trace lines of Failed. Always 0.
  int NotSent(Attempt& attempt);
  void Traffic(const std::string& sender, int status);
  // A line of the SMTP trace (also the send log).
  void Trace(const std::string& text);

  HeldWarning m_Held;
  bool m_bWarnOfFailure = true;
  bool m_bClosing = false;
  bool m_bGoesOnceMore = false;
  bool m_bEndedInData = false;
  bool m_bTookMail = false;
  bool m_bClosedAfterRefusals = false;
  CTrovanixApp& m_App;
  long long m_nMessageLength = 0;  // for the traffic-log lines of one file
};
