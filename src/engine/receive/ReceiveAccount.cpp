#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/HiResTimer.h"
#include "common/StrUtil.h"
#include "common/StringTable.h"
#include "config/Accounts.h"
#include "engine/app/TrovanixApp.h"
#include "engine/archive/DeliveryTime.h"
#include "engine/receive/DeletionsPending.h"
#include "engine/receive/KeptMailsGone.h"
#include "engine/receive/ReceiveAccount.h"
#include "engine/send/PendingRecipients.h"
#include "platform/Clock.h"
#include "platform/FileOps.h"
#include "platform/WinError.h"
#include "transport/mailbox/FetchedMail.h"
#include "transport/mailbox/Pop3Connection.h"

namespace {

constexpr int kPop3 = 1;
constexpr int kImap = 2;

// Mail files made durable together: one folder sync per group, and each
// file's data goes to the disk while the next messages arrive.
constexpr size_t kGroupFiles = 64;
constexpr long long kGroupBytes = 32LL << 20;

// The same clock time `days` calendar days after `t`.
std::time_t AddDays(std::time_t t, int days) {
  std::tm tm = platform::LocalTime(t);
  tm.tm_mday += days;
  tm.tm_isdst = -1;
  std::time_t result = std::mktime(&tm);
  return result == static_cast<std::time_t>(-1) ? t + static_cast<std::time_t>(days) * 86400
                                                : result;
}

// One call of CTrovanixApp::ReceiveAccountMails.
class CAccountReceiver {
 public:
  CAccountReceiver(CTrovanixApp& app, CAccounts& account)
      : app_(app),
        cfg_(app.m_Config),
        account_(account),
        conn_(app),
        folder_(app.m_strDataFolder + account.m_DATADIR + "/"),
        group_(folder_) {}

  void Run();

 private:
  void Log(const std::string& text) { app_.WriteOldLogEntry(LOG_RECEIVE, text); }
  bool UseDatabase() const { return cfg_.m_UseDatabase != 0; }
  const char* Name() const { return account_.m_sAccountName.c_str(); }

  bool Connect();
  void ReportConnectionFailure();
  // For an IMAP account that keeps its mail: false when the mailbox must
  // not be received in this run.
  bool CheckMailboxIdentity();
  bool SetOldMailFilesAside();
  void ReceiveMessages();
  // The local ids of every message on the server; false when the server
  // did not list them all.
  bool ListMessages(int count);
  void RecordGoneMails();
  // False ends the message loop.
  bool ProcessMessage(int k);
  void HandleKeptMessage(int k, const std::string& id, const std::string& key);
  // Whether the server shows message k to be the pending mail whose line
  // holds `proof`: its listed size, then its header by "TOP n 0".
  enum class Shown { kSame, kOther, kUnproven, kBroken };
  Shown ShowPendingMail(int k, const PendingProof& proof);
  // `proof`, when known, is that of a pending mail the server could not
  // show without a fetch: the fetched message is compared with it.
  bool FetchAndStore(int k, const std::string& id, const std::string& key, long long size,
                     const std::string& storedId, const PendingProof& proof);
  bool IsAlreadyStored(const std::string& id, const std::string& text) const;
  // Whether "BadEmails" holds the mail `id` with its side file, set aside
  // after it reached some of its recipients.
  bool IsSetAside(const std::string& id) const;
  // The same, and the mail there has these bytes.
  bool IsSetAsideAfterSomeRecipients(const std::string& id, const std::string& text) const;
  bool DeleteOnServer(int k) { return imap_ ? conn_.DeleteIMAP(k) : conn_.Delete(k); }
  // The pending record of message k, or empty when the server gives no
  // whole id for it (a POP3 server without UIDL, an IMAP one without
  // UIDVALIDITY).
  std::string PendingKey(int k);
  // Records the messages pending before they are deleted, each with the
  // digest of its header (POP3); false when the record could not be saved.
  bool AddPending(const std::vector<std::pair<int, std::string>>& mails);
  void ErasePending(const std::string& key);
  std::string MailboxPrefix() const;
  // Another account receives into the same folder.
  bool SharesFolder() const;
  // Deletes a message of an account that does not keep its mail; it stays
  // pending until the server confirms.
  void DeleteNotKept(int k);
  void EndPending(bool sessionEnded);
  // The message's file is durable: its row, then its deletion on the server.
  void Stored(int k, const std::string& id, const std::string& key);
  void CommitGroup();
  bool Taken(const std::string& id) const {
    return app_.m_Util.FileExists(LocalMailPath(folder_, id, ".mail")) ||
           group_.Holds(LocalMailPath(folder_, id, ".mail"));
  }

  CTrovanixApp& app_;
  CMasterConfig& cfg_;
  CAccounts& account_;
  bvEmailFramework::CPop3Connection conn_;
  DbConnectionPtr db_;
  CHiResTimer timer_;
  bool imap_ = false;
  bool uidl_ = false;  // UIDL worked: ids come from the server
  // The mailbox whose rows of the fetched-mail table count: not those of a
  // mailbox the server has since replaced.
  std::optional<CMasterConfig::MailboxIdentity> mailbox_;
  const CMasterConfig::MailboxIdentity* Mailbox() const { return mailbox_ ? &*mailbox_ : nullptr; }
  // The local id of each message number (empty: none from the server), and
  // whether the server listed every message.
  std::vector<std::string> listed_;
  bool listedAll_ = false;
  std::string folder_;
  // Files written, not yet durable, and their messages.
  CMailFileGroup group_;
  struct Waiting {
    int k;
    std::string id;
    std::string key;
    long long size;
    std::string header;  // its digest, for the pending record
  };
  std::vector<Waiting> waiting_;
  // Schedule entries this session marked deleted, with their states before.
  std::vector<std::pair<size_t, int>> marked_;
  // Pending deletions (DeletionsPending.h), the whole id of each listed
  // message with how often it was listed, and the messages of this session
  // deleted on the server, answered or not.
  std::set<std::string> pending_;
  bool pendingChanged_ = false;
  std::map<std::string, int> listedKeys_;
  std::set<std::string> deletedKeys_;
  std::set<std::string> sentKeys_;
  // Mails left on the server in this session because their fetch broke an
  // earlier one.
  std::set<std::string> skippedKeys_;
  // Kept mails this session deleted on the server, by local id (lower case).
  std::set<std::string> deletedKept_;
  // The session broke off in the fetch of a message, or in its header.
  bool fetchBroke_ = false;
  // The message loop went through every listed message.
  bool throughAll_ = false;
  // The record on disk holds only whole lines, all of them in pending_:
  // new lines may be appended.
  bool recordWhole_ = false;
  int fetched_ = 0;
  long long bytes_ = 0;
};

void CAccountReceiver::Run() {
  if (!UseDatabase()) cfg_.LoadScheduledDeletingXML();
  Log(Format("Receiving Mails of Account: %s", Name()));
  if (!CAccounts::IsValidFolderName(account_.m_DATADIR)) {
    Log(Format("account %s: the folder name '%s' is not allowed, no mails received", Name(),
               account_.m_DATADIR.c_str()));
    return;
  }

  conn_.SetTimeout(CMasterConfig::TimeoutMs(cfg_.m_poptimeout));
  timer_.Start();
  if (!Connect()) {
    ReportConnectionFailure();
    return;
  }

  try {
    if (!app_.m_Util.DirectoryExists(folder_)) platform::MakeDirs(folder_);
    RemoveStaleTemporaryFiles(folder_);
    pending_ = ReadDeletionsPending(folder_, &recordWhole_);
    if (UseDatabase()) db_ = cfg_.OpenDatabase();
    if (CheckMailboxIdentity()) ReceiveMessages();
  } catch (...) {
    listedAll_ = false;
    Log(Format("Mail receive exception. Check the number of emails on the mail server. %s",
               app_.m_Util.GetErrorText(platform::GetLastWinError()).c_str()));
  }
  // The deletions commit when the session ends: the files come first.
  try {
    CommitGroup();
  } catch (...) {
    Log(Format("Mail receive exception. Check the number of emails on the mail server. %s",
               app_.m_Util.GetErrorText(platform::GetLastWinError()).c_str()));
  }
  if (db_) db_->Close();
  db_.reset();

  // The server deletes only when the session ends well (QUIT, expunge);
  // until then the mails stay listed: a mail that leaves the list counts as
  // gone from the server, and its file may go.
  const bool ended = conn_.DisConnect(imap_ ? kImap : kPop3);
  EndPending(ended);
  if (ended) {
    RecordGoneMails();
  } else if (!marked_.empty()) {
    for (const auto& [index, state] : marked_) account_.m_DeleteSchedule[index].m_State = state;
    Log(Format("account %s: the session did not end well, its deletions stay scheduled (%zu)",
               Name(), marked_.size()));
  }
  if (!UseDatabase()) cfg_.SaveScheduledDeletingXML();
  Log(Format("\n%s : %s\n", app_.m_Util.NowString().c_str(), LoadResString(88).c_str()));
}

bool CAccountReceiver::Connect() {
  const MailboxAccess access = MailboxAccessOf(account_.m_SERVERTYPE);
  if (access.protocol == 0) return false;
  imap_ = access.protocol == kImap;
  if (access.tls) {
    conn_.m_bUseSSL = 1;
    conn_.SetSSLMode(1);
  }
  return conn_.Connect(account_.m_POPHOST, account_.m_UID, account_.m_PWD, account_.m_PORT,
                       access.protocol);
}

bool CAccountReceiver::CheckMailboxIdentity() {
  if (!imap_ || !account_.m_LEAVEMAIL) return true;
  const std::optional<CMasterConfig::MailboxIdentity> stored =
      cfg_.LoadMailboxIdentity(account_.m_sAccountName);
  mailbox_ = stored;
  const unsigned long long value = conn_.GetUidValidity();
  if (value == 0 || (stored && stored->uidValidity == value)) return true;
  if (!stored) {
    // Nothing to compare with: the mails known so far are of this mailbox.
    mailbox_ = CMasterConfig::MailboxIdentity{value, 0, false};
    cfg_.SaveMailboxIdentity(account_.m_sAccountName, *mailbox_);
    return true;
  }

  // The server numbers a new mailbox: the UIDs known so far name none of its
  // mails. What knew them is cleared before the new value is stored, so a
  // run cut short meets the change again.
  Log(
      Format("account %s: the mailbox's UIDVALIDITY changed from %llu to %llu, every mail in it "
             "is new",
             Name(), stored->uidValidity, value));
  // Its rows carry the new value in their keys: none of the old mailbox's
  // can count for it, whatever the clock did.
  const CMasterConfig::MailboxIdentity fresh{value, platform::Clock::NowT(), true};
  if (!SetOldMailFilesAside() || !cfg_.DropScheduledDeletes(account_) ||
      !cfg_.SaveMailboxIdentity(account_.m_sAccountName, fresh)) {
    Log(Format("account %s: the new mailbox could not be recorded, no mails received", Name()));
    return false;
  }
  mailbox_ = fresh;
  return true;
}

// The files of the old mailbox's mails move to fresh ids, so that a new mail
// with the same UID is not taken for them: queued ones are still delivered,
// delivered ones still archived. Every file named after a UID moves with it.
bool CAccountReceiver::SetOldMailFilesAside() {
  // The mails set aside in "BadEmails" with recipients still to go are known
  // by their UIDs too.
  for (const std::string& folder : {folder_, folder_ + "BadEmails/"}) {
    std::map<std::string, std::vector<std::string>> byUid;
    for (const platform::DirEntry& entry : platform::ListDirectory(folder)) {
      const size_t dot = entry.name.find('.');
      const std::string id = entry.name.substr(0, dot);
      if (entry.isFile && dot != std::string::npos && dot + 1 < entry.name.size() && !id.empty() &&
          id.find_first_not_of("0123456789") == std::string::npos && IsValidLocalId(id))
        byUid[id].push_back(entry.name);
    }
    for (auto& [uid, names] : byUid) {
      // The side file moves last; one that a cut leaves behind finds its mail
      // by the mail's size and digest.
      std::stable_partition(names.begin(), names.end(), [](const std::string& name) {
        return !EndsWithNoCase(name, PendingRecipients::kExtension);
      });
      std::string fresh;
      do {
        fresh = app_.m_Util.MakeUniqueId();
      } while (Taken(fresh) || app_.m_Util.FileExists(LocalMailPath(folder_, fresh, ".send")) ||
               app_.m_Util.FileExists(LocalMailPath(folder, fresh, ".mail")));
      for (const std::string& name : names) {
        const int result =
            platform::MoveNoReplace(folder + name, folder + fresh + name.substr(uid.size()));
        if (result != 0) {
          Log(Format("account %s: the file %s could not be set aside (%s)", Name(),
                     (folder + name).c_str(),
                     app_.m_Util.GetErrorText(platform::ErrnoToWinError(result)).c_str()));
          return false;
        }
      }
    }
  }
  return true;
}

void CAccountReceiver::ReportConnectionFailure() {
  Log(LoadResString(109));
  app_.WriteTrafficLogEntry(account_.m_POPHOST, account_.m_DATADIR, 0, 0, "", "", 400);
  timer_.Stop();
  if (cfg_.m_SendNotificationsToPMOn && cfg_.m_SendNotificationsToPMPOP3) {
    WarningMailRequest request;
    request.subject = "Connection error";
    request.kind = WARN_MAILBOX_CONNECTION;
    request.text1 = Format("Error on connecting to server %s - %s", account_.m_POPHOST.c_str(),
                           conn_.GetLastErrorText().c_str());
    request.flag = account_.m_ISMULTIPLE;
    request.account = &account_;
    app_.SendWarningEmail(request);
  }
}

void CAccountReceiver::ReceiveMessages() {
  int count = 0;
  if (imap_) {
    if (!conn_.StatisticsIMAP(count)) return;
    Log(Format("IMAP MailBox Have : %d Emails ", count));
  } else {
    long long size = 0;
    if (!conn_.Statistics(count, size)) return;
    uidl_ = conn_.ListUniqueIds();
    Log(Format("Pop3 MailBox Have : %d Emails ", count));
  }
  listedAll_ = ListMessages(count);

  // The limit counts fetched messages, not message numbers: with mail kept
  // on the server the lowest numbers stay there, and new mail above them
  // must still come in.
  const bool limited = cfg_.m_MailLimitOn != 0;
  const int limit = cfg_.m_MailLimitCount;
  if (limited && count > limit)
    Log(Format("Mail number bigger than limit, pull only %d mails", limit));

  int k = 1;
  for (; k <= count; ++k) {
    if (limited && fetched_ >= limit) break;
    const bool goOn = ProcessMessage(k);
    // A session out of step fails every later command: the rest stay on
    // the server for the next run.
    if (conn_.IsSessionBroken()) {
      // A mail whose fetch breaks every session (a session time limit) would
      // keep the mails behind it, and the deletions before it, from ever
      // taking effect: later runs leave it out until a session gets past it.
      const std::string key = fetchBroke_ && !account_.m_LEAVEMAIL ? PendingKey(k) : "";
      if (!key.empty() && pending_.insert(kBrokeMark + key).second) pendingChanged_ = true;
      Log(
          Format("Account %s: the session broke off at message %d of %d (%s), the remaining "
                 "messages stay on the server for the next run",
                 Name(), k, count, conn_.GetBreakReason().c_str()));
      break;
    }
    if (!goOn) break;
  }
  throughAll_ = k > count;
  CommitGroup();

  timer_.Stop();
  app_.m_Util.TrimWorkingSet();
  if (fetched_ > 0)
    Log(Format(imap_ ? "OK %i IMAP Mails Received, Size: %lld in %f sec.\n"
                     : "OK %i POP3 Mails Received, Size: %lld in %f sec.\n",
               fetched_, bytes_, static_cast<double>(timer_.GetElapsedSeconds())));
}

bool CAccountReceiver::ListMessages(int count) {
  bool all = imap_ ? conn_.UidListComplete() : uidl_;
  listed_.assign(static_cast<size_t>(std::max(count, 0)), std::string());
  for (int k = 1; k <= count; ++k) {
    std::string& id = listed_[static_cast<size_t>(k - 1)];
    if (imap_) {
      if (!conn_.GetUniqueIdIMAP(k, id)) id.clear();
    } else {
      std::string uidl;
      if (uidl_ && conn_.GetUniqueId(k, uidl) && !uidl.empty())
        id = LocalIdFromUidl(app_.m_Util, uidl);
    }
    if (id.empty()) all = false;
    const std::string pendingKey = PendingKey(k);
    if (!pendingKey.empty()) ++listedKeys_[pendingKey];
  }
  return all;
}

// Only the complete listings of two sessions in a row that ended well say
// that a kept mail has left the server, also when another client deleted it
// (one listing of a server that lags may leave it out): its schedule entry
// goes, and its file may go once archived. A mail still listed keeps its
// file, whatever the schedule holds.
void CAccountReceiver::RecordGoneMails() {
  if (UseDatabase() || !account_.m_LEAVEMAIL || !listedAll_) return;
  std::set<std::string> listed;
  for (const std::string& id : listed_) listed.insert(ToLowerAscii(id));

  // Another account's mails in the folder are not on this server: there is
  // no record, and one listing decides for the schedule.
  const bool shared = SharesFolder();
  MissedKeptMails missedBefore;
  const GoneKeptMails before = shared ? GoneKeptMails() : ReadGoneKeptMails(folder_, &missedBefore);
  std::set<std::string> leftOutBefore;
  for (const std::string& id : missedBefore) leftOutBefore.insert(ToLowerAscii(id));
  for (const auto& [id, when] : before) leftOutBefore.insert(ToLowerAscii(id));
  const auto leftOutTwice = [&](const std::string& id) {
    return shared || leftOutBefore.count(ToLowerAscii(id)) != 0;
  };

  MissedKeptMails missed;
  for (size_t i = 0; i < account_.m_DeleteSchedule.size(); ++i) {
    const DeleteSchedule& entry = account_.m_DeleteSchedule[i];
    if (entry.m_State == DeleteSchedule::kDeleted || listed.count(ToLowerAscii(entry.m_ID)) != 0)
      continue;
    // An entry that no record line can name goes as before.
    if (leftOutTwice(entry.m_ID) || !IsValidLocalId(entry.m_ID))
      account_.MarkScheduledDeleted(static_cast<int>(i));
    else
      missed.insert(entry.m_ID);
  }
  if (shared) return;

  GoneKeptMails gone;
  const std::time_t now = platform::Clock::NowT();
  for (const platform::DirEntry& entry : platform::ListDirectory(folder_)) {
    static const std::string kSent = ".send";
    if (!entry.isFile || entry.name.size() <= kSent.size() ||
        entry.name.compare(entry.name.size() - kSent.size(), kSent.size(), kSent) != 0)
      continue;
    const std::string id = entry.name.substr(0, entry.name.size() - kSent.size());
    if (!IsValidLocalId(id)) continue;
    // Listed before this session deleted it: the next listing that leaves
    // it out is the one that counts.
    if (deletedKept_.count(ToLowerAscii(id)) != 0) {
      missed.insert(id);
      continue;
    }
    if (listed.count(ToLowerAscii(id)) != 0) continue;
    const auto known = before.find(id);
    if (known != before.end()) {
      gone.insert(*known);
    } else if (!leftOutTwice(id)) {
      missed.insert(id);
      Log(
          Format("account %s: mail %s is not in the server's listing; it has left the server "
                 "when the next listing leaves it out too",
                 Name(), id.c_str()));
    } else {
      // A delivered file may be dated ahead of the clock; it is still this
      // mail's.
      gone.emplace(id, std::max(now, entry.mtime));
      Log(Format("account %s: mail %s is no longer on the server", Name(), id.c_str()));
    }
  }
  if (gone == before && missed == missedBefore) return;
  if (const int err = SaveGoneKeptMails(folder_, gone, missed))
    Log(Format("account %s: cannot save %s%s: %s", Name(), folder_.c_str(), kKeptMailsGoneFile,
               app_.m_Util.GetErrorText(platform::ErrnoToWinError(err)).c_str()));
}

bool CAccountReceiver::ProcessMessage(int k) {
  // An id listed twice names no one mail.
  const std::string pendingKey = PendingKey(k);
  const auto listed = listedKeys_.find(pendingKey);
  const std::string* line = listed != listedKeys_.end() && listed->second == 1
                                ? FindPendingLine(pending_, pendingKey)
                                : nullptr;
  if (!pendingKey.empty() && !account_.m_LEAVEMAIL &&
      pending_.count(kBrokeMark + pendingKey) != 0) {
    // The mark stays until a session has gone through every other mail, so
    // that with several such mails the ones behind them come.
    skippedKeys_.insert(pendingKey);
    Log(
        Format("account %s: mail %d broke off an earlier session, it stays on the server until a "
               "session has gone through the other mails",
               Name(), k));
    return true;
  }
  bool pending = line != nullptr;
  PendingProof proof;
  if (pending && !account_.m_LEAVEMAIL) {
    // A UID names one mail under its UIDVALIDITY; a POP3 id only while its
    // mail exists, so the server has to show the mail recorded.
    if (!imap_) proof = ProofOfLine(*line);
    switch (imap_ ? Shown::kSame : ShowPendingMail(k, proof)) {
      case Shown::kSame:
        // Its file was durable before it was first deleted: fetched again,
        // it would be queued once more when that file has gone on.
        if (!imap_ || !conn_.IsMailboxReadOnly())
          Log(
              Format("account %s: the deletion of mail %d did not take effect, it is deleted again "
                     "and not fetched",
                     Name(), k));
        DeleteNotKept(k);
        return true;
      case Shown::kBroken: return true;
      case Shown::kOther:
        Log(
            Format("account %s: mail %d is not the mail whose deletion did not take effect under "
                   "its id, it is a new mail",
                   Name(), k));
        ErasePending(pendingKey);
        pending = false;
        proof = PendingProof();
        break;
      case Shown::kUnproven: break;  // fetched and compared
    }
  }

  std::string id;
  long long size = 0;
  if (imap_) {
    int imapSize = 0;
    if (conn_.GetMessageSizeIMAP(k, imapSize)) size = imapSize;
    if (IsHeldBackBySizeWindow(cfg_, size, platform::Clock::NowT())) return true;
    conn_.GetUniqueIdIMAP(k, id);
  } else {
    // The id the listing gave, so that a fresh one is the same here.
    const size_t index = static_cast<size_t>(k - 1);
    id = index < listed_.size() && !listed_[index].empty() ? listed_[index]
                                                           : app_.m_Util.MakeUniqueId();
    unsigned int popSize = 0;
    if (conn_.GetMessageSize(k, popSize)) size = popSize;
    if (IsHeldBackBySizeWindow(cfg_, size, platform::Clock::NowT())) return true;
  }

  const std::string key = LocalMailPath(folder_, id, "");
  if (key.empty()) {
    Log(Format("Mail %d has no usable local id, left on the server", k));
    return true;
  }
  // A file of this session with the same id must be stored before this
  // message can be compared with it.
  if (group_.Holds(LocalMailPath(folder_, id, ".mail"))) CommitGroup();
  const bool known = pending || cfg_.IsMailPulled(key, db_, Mailbox()) ||
                     app_.m_Util.FileExists(LocalMailPath(folder_, id, ".mail")) ||
                     app_.m_Util.FileExists(LocalMailPath(folder_, id, ".send")) ||
                     (account_.m_LEAVEMAIL && IsSetAside(id));
  if (known && account_.m_LEAVEMAIL) {
    HandleKeptMessage(k, id, key);
    return true;
  }
  std::string storedId;
  if (known) {
    storedId = id;
    // The mail key stays the one of the first id.
    do {
      id = app_.m_Util.MakeUniqueId();
    } while (Taken(id));
  }

  try {
    return FetchAndStore(k, id, key, size, storedId, proof);
  } catch (...) {
    Log(Format(imap_ ? " IMAP Mail Receive Exception on email %d error %s"
                     : " POP3 Mail Receive Exception on email %d error %s",
               fetched_, app_.m_Util.GetErrorText(platform::GetLastWinError()).c_str()));
    return false;
  }
}

void CAccountReceiver::HandleKeptMessage(int k, const std::string& id, const std::string& key) {
  if (!account_.m_USESCHEDULEDDELETING) return;
  const std::time_t now = platform::Clock::NowT();
  const int days = account_.m_SCHEDULEDDELETINGDAYS;

  if (UseDatabase()) {
    // A message without a pull date is not due.
    const std::optional<std::time_t> pulled = cfg_.GetPullDate(key, db_, Mailbox());
    if (!pulled) return;
    Log(Format("dtMail %s, dtNow %s, delete after %d days",
               DeleteSchedule::FormatDate(*pulled).c_str(), DeleteSchedule::FormatDate(now).c_str(),
               days));
    if (AddDays(*pulled, days) <= now && DeleteOnServer(k))
      Log(Format("account %s: deleted mail %s from pop3 server", Name(), key.c_str()));
    return;
  }

  const int index = account_.FindScheduledDelete(id);
  if (index < 0) {
    account_.AddMailToSchedule(id);
    Log(Format("account %s: Add ID %s and AddMailToSchedule %s to array", Name(), id.c_str(),
               id.c_str()));
    return;
  }
  const DeleteSchedule& entry = account_.m_DeleteSchedule[static_cast<size_t>(index)];
  if (entry.m_State == DeleteSchedule::kDeleted) return;
  Log(Format("dtMail %s, dtNow %s", entry.m_DATE.c_str(), DeleteSchedule::FormatDate(now).c_str()));
  std::time_t due = 0;
  if (entry.GetDueTime(&due) && due <= now && DeleteOnServer(k)) {
    marked_.emplace_back(static_cast<size_t>(index), entry.m_State);
    deletedKept_.insert(ToLowerAscii(id));
    account_.MarkScheduledDeleted(index);
    Log(Format("account %s: mark Mail %d as deleted in array", Name(), index));
  }
}

bool CAccountReceiver::IsAlreadyStored(const std::string& id, const std::string& text) const {
  for (const char* ext : {".mail", ".send"}) {
    const std::string path = LocalMailPath(folder_, id, ext);
    std::string bytes;
    if (platform::FileSize(path) == static_cast<long long>(text.size()) &&
        platform::ReadWholeFile(path, bytes) && bytes == text)
      return true;
  }
  return false;
}

bool CAccountReceiver::IsSetAside(const std::string& id) const {
  const std::string path = LocalMailPath(folder_ + "BadEmails/", id, ".mail");
  return !path.empty() && platform::IsRegularFile(path) &&
         platform::PathExists(PendingRecipients::PathFor(path));
}

bool CAccountReceiver::IsSetAsideAfterSomeRecipients(const std::string& id,
                                                     const std::string& text) const {
  const std::string path = LocalMailPath(folder_ + "BadEmails/", id, ".mail");
  std::string bytes;
  return !path.empty() && platform::PathExists(PendingRecipients::PathFor(path)) &&
         platform::FileSize(path) == static_cast<long long>(text.size()) &&
         platform::ReadWholeFile(path, bytes) && bytes == text;
}

CAccountReceiver::Shown CAccountReceiver::ShowPendingMail(int k, const PendingProof& proof) {
  const auto failed = [this] {
    return conn_.IsSessionBroken() ? Shown::kBroken : Shown::kUnproven;
  };
  if (!proof.Known()) return Shown::kUnproven;
  unsigned int size = 0;
  if (!conn_.GetMessageSize(k, size)) return failed();
  if (static_cast<long long>(size) != proof.size) return Shown::kOther;
  // A server without TOP: the message is fetched and compared. One whose TOP
  // breaks the session is left out as one whose fetch breaks it.
  CFetchedMail header;
  if (!conn_.GetMessageHeader(k, header, size)) {
    fetchBroke_ = conn_.IsSessionBroken();
    return failed();
  }
  // The record holds the header RETR gave, which may have lines TOP leaves
  // out: another header proves nothing.
  return HeaderDigest(header.GetText()) == proof.header ? Shown::kSame : Shown::kUnproven;
}

bool CAccountReceiver::FetchAndStore(int k, const std::string& id, const std::string& key,
                                     long long size, const std::string& storedId,
                                     const PendingProof& proof) {
  CFetchedMail mail;
  const bool brokenBefore = conn_.IsSessionBroken();
  const bool retrieved =
      imap_ ? conn_.RetrieveIMAP(k, mail, static_cast<int>(size)) : conn_.Retrieve(k, mail);
  if (!retrieved) {
    // Reported once by the message loop.
    if (conn_.IsSessionBroken()) {
      fetchBroke_ = !brokenBefore;
      return false;
    }
    if (imap_)
      Log(Format("Failed to retrieve IMAP Message %d of account %s", k, Name()));
    else
      Log(Format("Failed to retrieve Pop3 message %d : error %s", k,
                 conn_.GetLastCommandResponse().c_str()));
    return true;
  }

  const std::string header = imap_ ? std::string() : HeaderDigest(mail.GetText());
  if (proof.Known()) {
    if (size == proof.size && header == proof.header) {
      Log(
          Format("account %s: the deletion of mail %d did not take effect, it is deleted again "
                 "and not stored",
                 Name(), k));
      DeleteNotKept(k);
      return true;
    }
    Log(
        Format("account %s: mail %d is not the mail whose deletion did not take effect under "
               "its id, it is a new mail",
               Name(), k));
    ErasePending(PendingKey(k));
  }
  // A deletion that never took effect (a session broken before QUIT or the
  // expunge) brings a fetched message back; when the file of its first id
  // holds the very same bytes, it is queued or delivered already.
  if (!storedId.empty() && IsAlreadyStored(storedId, mail.GetText())) {
    Log(Format("Mail %d is already stored as %s, deleted on the server", k, storedId.c_str()));
    AddPending({{k, header}});
    DeleteNotKept(k);
    return true;
  }
  // Queued again, it would go once more to those who have it; without the
  // fetched-mail database only this tells that a kept mail was fetched.
  if (IsSetAsideAfterSomeRecipients(storedId.empty() ? id : storedId, mail.GetText())) {
    Log(
        Format("Mail %d is already stored as %s in BadEmails, where it waits for some of its "
               "recipients",
               k, (storedId.empty() ? id : storedId).c_str()));
    if (account_.m_LEAVEMAIL) {
      HandleKeptMessage(k, id, key);
    } else {
      AddPending({{k, header}});
      DeleteNotKept(k);
    }
    return true;
  }

  // The file is complete and durable before anything records or deletes
  // the message; until then the server keeps it. Attachments are taken
  // apart from the stored file, so that file is made durable at once.
  const bool extract = !imap_ && cfg_.m_ExtractAttachments;
  const std::string path = LocalMailPath(folder_, id, ".mail");
  if (path.empty() || (extract ? WriteNewMailFile(folder_, path, mail.GetText())
                               : group_.Add(path, mail.GetText())) != 0) {
    Log(Format("Error : Cannot create file %s\n", path.c_str()));
    return true;
  }

  Log(Format("Mail %d Received : %s %s\\%s : +OK %lld\n", k, account_.m_POPHOST.c_str(),
             account_.m_DATADIR.c_str(), id.c_str(), size));
  app_.WriteTrafficLogEntry(account_.m_POPHOST, account_.m_DATADIR, 0, size, mail.GetFrom(),
                            mail.GetTo(), 200);

  ++fetched_;
  bytes_ += size;
  if (!extract) {
    waiting_.push_back({k, id, key, size, header});
    if (group_.Count() >= kGroupFiles || group_.Bytes() >= kGroupBytes) CommitGroup();
    return true;
  }

  // Only the secured copy is delivered; the mail as fetched counts as sent.
  if (!mail.ExtractAttachments(path, &account_, app_).empty()) {
    if (const int err = StampDeliveryTime(path))
      Log(Format("Cannot set the delivery time of %s: %s", path.c_str(),
                 app_.m_Util.GetErrorText(platform::ErrnoToWinError(err)).c_str()));
    if (platform::MoveNoReplace(path, LocalMailPath(folder_, id, ".send")) == EEXIST)
      platform::MoveNoReplace(path, LocalMailPath(folder_, app_.m_Util.MakeUniqueId(), ".send"));
  }
  if (!account_.m_LEAVEMAIL) AddPending({{k, header}});
  Stored(k, id, key);
  return true;
}

void CAccountReceiver::CommitGroup() {
  if (group_.Count() == 0) return;
  const std::vector<int> results = group_.Commit();
  std::vector<Waiting> waiting;
  waiting.swap(waiting_);
  std::vector<std::pair<int, std::string>> durable;
  for (size_t i = 0; i < waiting.size(); ++i)
    if (results[i] == 0) durable.emplace_back(waiting[i].k, waiting[i].header);
  if (!account_.m_LEAVEMAIL) AddPending(durable);
  for (size_t i = 0; i < waiting.size(); ++i) {
    const Waiting& w = waiting[i];
    if (results[i] == 0) {
      Stored(w.k, w.id, w.key);
      continue;
    }
    Log(Format("Error : Cannot create file %s (%s), message %d left on the server\n",
               LocalMailPath(folder_, w.id, ".mail").c_str(),
               app_.m_Util.GetErrorText(platform::ErrnoToWinError(results[i])).c_str(), w.k));
    --fetched_;
    bytes_ -= w.size;
  }
}

void CAccountReceiver::Stored(int k, const std::string& id, const std::string& key) {
  if (UseDatabase()) cfg_.WriteMailIDToDB(key, db_, Mailbox());

  if (!account_.m_LEAVEMAIL) {
    DeleteNotKept(k);
  } else if (!UseDatabase() && account_.m_USESCHEDULEDDELETING &&
             account_.FindScheduledDelete(id) < 0) {
    // An id already scheduled keeps its first due date: the message has
    // been on the server since then.
    account_.AddMailToSchedule(id);
    Log(Format("account %s: Add ID %s and deleteDate %s to array", Name(), id.c_str(), id.c_str()));
  }
}

std::string CAccountReceiver::PendingKey(int k) {
  std::string serverId;
  if (imap_) {
    const unsigned long long validity = conn_.GetUidValidity();
    if (validity == 0 || !conn_.GetUniqueIdIMAP(k, serverId)) return std::string();
    serverId = Format("%llu/%s", validity, serverId.c_str());
  } else if (!uidl_ || !conn_.GetUniqueIdAsListed(k, serverId)) {
    return std::string();
  }
  return PendingMailKey(MailboxPrefix(), serverId);
}

std::string CAccountReceiver::MailboxPrefix() const {
  return PendingMailboxPrefix(imap_ ? "imap" : "pop3", account_.m_POPHOST, account_.m_UID);
}

bool CAccountReceiver::SharesFolder() const {
  for (int i = 0; i < cfg_.GetAccountCount(); ++i) {
    const CAccounts* other = cfg_.GetAccount(i);
    if (other && other != &account_ && other->m_DATADIR == account_.m_DATADIR) return true;
  }
  return false;
}

void CAccountReceiver::ErasePending(const std::string& key) {
  while (const std::string* line = FindPendingLine(pending_, key)) {
    const std::string gone = *line;
    pending_.erase(gone);
    pendingChanged_ = true;
  }
}

bool CAccountReceiver::AddPending(const std::vector<std::pair<int, std::string>>& mails) {
  std::string added;
  for (const auto& [k, header] : mails) {
    const std::string key = PendingKey(k);
    if (key.empty()) continue;
    PendingProof proof;
    unsigned int size = 0;
    if (!imap_ && !header.empty() && conn_.GetMessageSize(k, size)) {
      proof.size = size;
      proof.header = header;
    }
    const std::string line = PendingLine(key, proof);
    const std::string* old = FindPendingLine(pending_, key);
    if (old && *old == line) continue;
    ErasePending(key);
    pending_.insert(line);
    added += line + "\n";
  }
  if (added.empty()) return true;
  // Only new lines: they are appended, so that a session's record costs what
  // it adds; any other change, or an append that fails, rewrites it whole.
  const bool appended =
      recordWhole_ && !pendingChanged_ && AppendDeletionsPending(folder_, added) == 0;
  pendingChanged_ = true;
  const int err = appended ? 0 : SaveDeletionsPending(folder_, pending_);
  if (err != 0) {
    // An append cut short may have left part of a line.
    recordWhole_ = false;
    Log(Format("account %s: cannot save %s%s: %s", Name(), folder_.c_str(), kDeletionsPendingFile,
               app_.m_Util.GetErrorText(platform::ErrnoToWinError(err)).c_str()));
    return false;
  }
  pendingChanged_ = false;
  recordWhole_ = true;
  return true;
}

void CAccountReceiver::DeleteNotKept(int k) {
  const std::string key = PendingKey(k);
  // Nothing in a read-only mailbox can be deleted: the record alone keeps
  // its mails from being fetched again.
  if (imap_ && conn_.IsMailboxReadOnly()) return;
  if (!key.empty()) sentKeys_.insert(key);
  if (DeleteOnServer(k)) {
    if (!key.empty()) deletedKeys_.insert(key);
    return;
  }
  if (!conn_.IsSessionBroken())
    Log(Format("account %s: the server did not delete mail %d, the deletion did not take effect",
               Name(), k));
}

// The server deletes when the session ends well (QUIT or the expunge
// answered), so that answer confirms the deletions it took. The complete
// listings drop the records of mails that left the mailbox otherwise: an
// IMAP UID never comes back under its UIDVALIDITY; a POP3 id counts only
// when two sessions in a row that ended well leave it out, as one listing
// of a server that lags may.
void CAccountReceiver::EndPending(bool sessionEnded) {
  const std::set<std::string> before = pending_;
  const auto marked = [](const std::string& line, const std::string& mark) {
    return line.compare(0, mark.size(), mark) == 0 ? line.substr(mark.size()) : std::string();
  };
  const auto keyOf = [&](const std::string& line) {
    for (const char* mark : {kBrokeMark, kMissedMark}) {
      const std::string key = marked(line, mark);
      if (!key.empty()) return key;
    }
    return PendingLineKey(line);
  };
  const std::string prefix = MailboxPrefix();
  const auto ours = [&](const std::string& key) {
    return key.compare(0, prefix.size(), prefix) == 0;
  };
  if (sessionEnded) {
    for (const std::string& key : deletedKeys_) {
      ErasePending(key);
      pending_.erase(kMissedMark + key);
    }
  }
  if (sessionEnded || throughAll_)
    for (const std::string& key : skippedKeys_) pending_.erase(kBrokeMark + key);
  for (const auto& [key, times] : listedKeys_) pending_.erase(kMissedMark + key);
  if (listedAll_ && (sessionEnded || imap_)) {
    const auto unlisted = [&](const std::string& key) {
      return ours(key) && listedKeys_.count(key) == 0;
    };
    std::vector<std::string> drop;
    std::vector<std::string> missed;
    for (const std::string& line : pending_) {
      const std::string key = keyOf(line);
      if (!unlisted(key)) continue;
      if (!marked(line, kBrokeMark).empty()) {
        drop.push_back(line);
      } else if (!marked(line, kMissedMark).empty()) {
        if (!FindPendingLine(pending_, key)) drop.push_back(line);
      } else if (imap_ || pending_.count(kMissedMark + key) != 0) {
        drop.push_back(line);
        drop.push_back(kMissedMark + key);
      } else {
        missed.push_back(kMissedMark + key);
      }
    }
    for (const std::string& line : drop) pending_.erase(line);
    pending_.insert(missed.begin(), missed.end());
  }
  // Lines of another mailbox (the host or user written another way since)
  // name nothing this folder's account will list again.
  if (sessionEnded && !SharesFolder()) {
    for (auto it = pending_.begin(); it != pending_.end();)
      it = ours(keyOf(*it)) ? std::next(it) : pending_.erase(it);
  }

  int err = 0;
  if (pendingChanged_ || pending_ != before) {
    err = SaveDeletionsPending(folder_, pending_);
    if (err != 0)
      Log(Format("account %s: cannot save %s%s: %s", Name(), folder_.c_str(), kDeletionsPendingFile,
                 app_.m_Util.GetErrorText(platform::ErrnoToWinError(err)).c_str()));
  }
  size_t held = 0;
  if (imap_ && conn_.IsMailboxReadOnly() && !account_.m_LEAVEMAIL)
    for (const auto& [key, times] : listedKeys_) held += FindPendingLine(pending_, key) ? 1 : 0;
  if (held > 0) {
    Log(Format(
        "account %s: the mailbox is read-only, the deletion of its mails did not take effect, they "
        "stay on the server (%zu received already%s)",
        Name(), held, err == 0 ? ", not fetched again" : ""));
  } else if (!sessionEnded && !sentKeys_.empty()) {
    Log(
        Format("account %s: the session did not end well, the deletion of %zu mails did not take "
               "effect%s",
               Name(), sentKeys_.size(),
               err == 0 ? "; they are deleted again at the next run, not fetched" : ""));
  }
}

}  // namespace

void CTrovanixApp::ReceiveAccountMails(CAccounts& account) {
  CAccountReceiver(*this, account).Run();
}
