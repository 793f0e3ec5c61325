#include <algorithm>
#include <cerrno>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/MD5Digest.h"
#include "common/StrUtil.h"
#include "common/StringTable.h"
#include "config/Accounts.h"
#include "engine/app/TrovanixApp.h"
#include "engine/archive/DeliveryTime.h"
#include "engine/send/PendingRecipients.h"
#include "engine/send/SmtpClient.h"
#include "platform/FileOps.h"
#include "platform/WinError.h"

namespace {

void Log(CAppCore& app, const std::string& text) { app.WriteOldLogEntry(LOG_SEND, text); }

// A string-table text with its one "%s" filled; the text never reaches
// printf.
std::string TableText(unsigned id, const std::string& arg = std::string()) {
  std::string text = LoadResString(id);
  const size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, arg);
  return text;
}

std::string ErrorText(const CAppCore& app, int err) {
  return app.m_Util.GetErrorText(platform::ErrnoToWinError(err));
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Moves the side file of the mail `from` along with it to the mail `to`,
// when it has one.
void MoveSideFile(CAppCore& app, const std::string& from, const std::string& to) {
  const std::string side = PendingRecipients::PathFor(from);
  const std::string target = PendingRecipients::PathFor(to);
  if (side == target || !platform::PathExists(side)) return;
  if (const int err = platform::MoveNoReplace(side, target))
    Log(app, Format("Error '%s' on MoveFile(%s,%s): the mail %s goes to all of its recipients "
                    "when sent again",
                    ErrorText(app, err).c_str(), side.c_str(), target.c_str(), to.c_str()));
}

// The queued mail files among the entries of a folder, by name.
std::vector<std::string> QueuedMailFiles(const std::vector<platform::DirEntry>& entries) {
  std::vector<std::string> names;
  for (const platform::DirEntry& entry : entries)
    // A bare ".mail" is a dot file, not a queued mail.
    if (entry.isFile && entry.name.size() > 5 && EndsWithNoCase(entry.name, ".mail"))
      names.push_back(entry.name);
  std::sort(names.begin(), names.end());
  return names;
}

// Renames a mail file to its ".bad" name; when that name is taken too, to
// "<name>_<n>.bad", so the file never stays queued to be delivered again.
// Returns the new path, or an empty text.
std::string RenameToBad(CAppCore& app, const std::string& path) {
  const std::string bad = platform::ReplaceExtension(path, ".bad");
  if (platform::MoveNoReplace(path, bad) == 0) return bad;
  const std::string stem = bad.substr(0, bad.size() - 4);
  for (int n = 1; n < 1000; ++n) {
    const std::string numbered = Format("%s_%d.bad", stem.c_str(), n);
    const int err = platform::MoveNoReplace(path, numbered);
    if (err == 0) return numbered;
    if (err != EEXIST) break;
  }
  Log(app, Format("Rename File %s to .bad failed", path.c_str()));
  return std::string();
}

// Whether two files hold the same bytes.
bool SameBytes(const std::string& a, const std::string& b) {
  const long long size = platform::FileSize(a);
  if (size < 0 || size != platform::FileSize(b)) return false;
  const std::string digest = Sha256OfFile(a);
  return !digest.empty() && digest == Sha256OfFile(b);
}

// Without the fetched-mail database a kept mail set aside in "BadEmails" is
// fetched again at the next pass, under the same name: the file there
// named like the queued mail `path`, when it was set aside whole (no side
// file) and holds the bytes of `bytesOf` (the queued or delivered file);
// else empty. The move there only makes regular files: a link, even to the
// queued file itself, is no copy.
std::string SetAsideCopy(const CConfigApp& app, const std::string& path,
                         const std::string& bytesOf) {
  if (app.m_Config.m_UseDatabase) return std::string();
  const std::string copy = path.substr(0, path.rfind('/') + 1) + "BadEmails/" + BaseName(path);
  platform::FileStatus status;
  if (platform::StatLink(copy, status) != 0 || !status.isFile || status.isLink ||
      platform::PathExists(PendingRecipients::PathFor(copy)) || !SameBytes(copy, bytesOf))
    return std::string();
  return copy;
}

// Whether the queued mail `path` has a side file that is its own (or one
// that cannot be read). One written for another mail counts as none: the
// send removes it and goes to all of the mail's recipients.
bool HasOwnSideFile(const std::string& path) {
  const std::string side = PendingRecipients::PathFor(path);
  PendingRecipients note;
  switch (PendingRecipients::Read(side, note)) {
    case PendingRecipients::ReadResult::Missing: return false;
    case PendingRecipients::ReadResult::Unreadable: return true;
    case PendingRecipients::ReadResult::Read: break;
  }
  return note.size == platform::FileSize(path) && note.sha256 == Sha256OfFile(path);
}

// Whether a failure of the queued mail `path` leaves its copy set aside as
// the one: nobody took the queued mail yet (it has no side file of its own).
bool FailsAsSetAside(const CConfigApp& app, const std::string& path) {
  return !SetAsideCopy(app, path, path).empty() && !HasOwnSideFile(path);
}

// The copy set aside of a mail that went to recipients since (`why`): sent
// again, it would reach them twice.
void RemoveSetAsideCopy(CAppCore& app, const std::string& copy, const std::string& why) {
  if (const int err = platform::RemoveFile(copy))
    Log(app, Format("Delete File %s error %s", copy.c_str(), ErrorText(app, err).c_str()));
  else
    Log(app, Format("Removed %s: %s", copy.c_str(), why.c_str()));
}

// Renames to ".send" made durable together. A rename lost to a power
// failure has its file delivered once more by the next run, as does a
// failure between the server's answer and the rename; the folder is synced
// after every few renames and when its pass ends, which bounds how many.
class DeliveredRenames {
 public:
  DeliveredRenames(CAppCore& app, std::string folder) : app_(app), folder_(std::move(folder)) {}
  ~DeliveredRenames() { Sync(); }
  DeliveredRenames(const DeliveredRenames&) = delete;
  DeliveredRenames& operator=(const DeliveredRenames&) = delete;

  void Add() {
    if (++count_ >= kSyncEvery) Sync();
  }
  void Sync() {
    if (count_ == 0) return;
    if (const int err = platform::FsyncDir(folder_))
      Log(app_,
          Format("Sync of folder %s error %s", folder_.c_str(), ErrorText(app_, err).c_str()));
    count_ = 0;
  }

 private:
  static constexpr int kSyncEvery = 32;
  CAppCore& app_;
  std::string folder_;
  int count_ = 0;
};

// After a successful delivery: the ".send" rename, the side file of a mail
// that went out over several passes removed, and the file routing.
void MarkDelivered(CTrovanixApp& app, const std::string& path, DeliveredRenames& renames) {
  std::string delivered = platform::ReplaceExtension(path, ".send");
  // The archive pass takes a file by the time it became ".send": one
  // delivered after the pass of its fetch goes into the next archive.
  if (const int err = StampDeliveryTime(path))
    Log(app, Format("Cannot set the delivery time of %s: %s", path.c_str(),
                    ErrorText(app, err).c_str()));
  const int err = platform::MoveNoReplaceUnsynced(path, delivered);
  if (err == 0) {
    renames.Add();
    Log(app, TableText(78, path));
  } else {
    Log(app, Format("Rename File %s (rename to .send) error %s, renaming to .bad now", path.c_str(),
                    ErrorText(app, err).c_str()));
    delivered = RenameToBad(app, path);
  }
  // The side file goes only once the rename is durable: a mail queued again
  // without it would go to every recipient once more.
  const std::string side = PendingRecipients::PathFor(path);
  if (!delivered.empty() && platform::PathExists(side)) {
    renames.Sync();
    if (const int removeErr = platform::RemoveFile(side))
      Log(app, Format("Delete File %s error %s", side.c_str(), ErrorText(app, removeErr).c_str()));
  }
  if (!delivered.empty()) {
    const std::string copy = SetAsideCopy(app, path, delivered);
    if (!copy.empty()) {
      renames.Sync();
      RemoveSetAsideCopy(app, copy, "the same mail was delivered as " + delivered);
    }
  }
  if (app.m_nFileRouteMode < 0 || delivered.empty()) return;

  std::string folder = app.m_strFileRouteFolder;
  while (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
  if (folder.empty()) {
    Log(app, Format("No routing folder for %s", delivered.c_str()));
    return;
  }
  if (!app.m_Util.DirectoryExists(folder)) platform::MakeDirs(folder);
  const std::string target = folder + "/" + BaseName(delivered);
  if (app.m_nFileRouteMode == 1) {
    platform::MoveNoReplace(delivered, target);
    Log(app, Format("Move %s to %s", delivered.c_str(), target.c_str()));
  } else {
    platform::CopyNoReplace(delivered, target, 0600, true);
    Log(app, Format("Copy %s to %s", delivered.c_str(), target.c_str()));
  }
}

// No further attempt: into the account's "BadEmails" folder. Returns where
// the mail is now.
std::string MoveToBadEmails(CAppCore& app, const std::string& accountFolder,
                            const std::string& path) {
  const std::string badFolder = accountFolder + "BadEmails/";
  platform::MakeDirs(badFolder);
  const std::string target = badFolder + BaseName(path);
  const int err = platform::MoveNoReplace(path, target);
  if (err == 0) {
    Log(app, Format("moved %s to BadEmails %s", path.c_str(), target.c_str()));
    MoveSideFile(app, path, target);
    return target;
  }
  Log(app, Format("Error '%s' on MoveFile(%s,%s), renaming to .bad now",
                  ErrorText(app, err).c_str(), path.c_str(), target.c_str()));
  const std::string bad = RenameToBad(app, path);
  if (bad.empty()) return path;
  MoveSideFile(app, path, bad);
  return bad;
}

// The name of a file without its last extension, when that extension is
// one of `extensions` (letter case ignored); else empty.
std::string StemIf(const std::string& name, std::initializer_list<const char*> extensions) {
  for (const char* ext : extensions) {
    const size_t length = std::char_traits<char>::length(ext);
    if (name.size() > length && EndsWithNoCase(name, ext))
      return name.substr(0, name.size() - length);
  }
  return std::string();
}

// The mail files (".mail", ".bad") and side files of one folder, by stem.
struct MailsAndSideFiles {
  std::string dir;
  std::map<std::string, std::string> mails, sides;
};

MailsAndSideFiles Survey(const std::string& dir, const std::vector<platform::DirEntry>& entries) {
  MailsAndSideFiles found{dir, {}, {}};
  for (const platform::DirEntry& entry : entries) {
    if (!entry.isFile) continue;
    const std::string mail = StemIf(entry.name, {".mail", ".bad"});
    const std::string side = StemIf(entry.name, {PendingRecipients::kExtension});
    if (!mail.empty()) found.mails.emplace(mail, entry.name);
    if (!side.empty()) found.sides.emplace(side, entry.name);
  }
  return found;
}

// Side files whose mail is no longer beside them under their name. A run cut
// short leaves them: after the mail went to its last recipients (removed),
// while it moved into "BadEmails" (the move is finished), or between the
// moves of a mail and its side file to new names. An administrator leaves
// one in "BadEmails" when moving its mail back by hand. Such a side file
// goes to the mail without one, queued or in "BadEmails", whose size and
// SHA-256 it names.
void TidySideFiles(CAppCore& app, const std::string& folder,
                   const std::vector<platform::DirEntry>& entries) {
  const MailsAndSideFiles queue = Survey(folder, entries);
  const MailsAndSideFiles parked =
      Survey(folder + "BadEmails/", platform::ListDirectory(folder + "BadEmails/"));
  auto orphans = [](const MailsAndSideFiles& place) {
    std::vector<std::string> stems;
    for (const auto& [stem, name] : place.sides)
      if (place.mails.count(stem) == 0) stems.push_back(stem);
    return stems;
  };
  const std::vector<std::string> queueOrphans = orphans(queue), parkedOrphans = orphans(parked);
  if (queueOrphans.empty() && parkedOrphans.empty()) return;

  struct Homeless {
    std::string path;
    long long size;
    std::string sha256;
  };
  std::vector<Homeless> homeless;
  for (const MailsAndSideFiles* place : {&queue, &parked})
    for (const auto& [stem, name] : place->mails)
      if (place->sides.count(stem) == 0)
        homeless.push_back({place->dir + name, platform::FileSize(place->dir + name), ""});
  auto adopt = [&](const std::string& side) {
    PendingRecipients note;
    if (PendingRecipients::Read(side, note) != PendingRecipients::ReadResult::Read) return false;
    for (auto it = homeless.begin(); it != homeless.end(); ++it) {
      if (it->size != note.size) continue;
      if (it->sha256.empty()) it->sha256 = Sha256OfFile(it->path);
      if (it->sha256 != note.sha256) continue;
      const std::string target = PendingRecipients::PathFor(it->path);
      if (platform::MoveNoReplace(side, target) != 0) return false;
      Log(app, Format("%s is the side file of %s, moved to %s", side.c_str(), it->path.c_str(),
                      target.c_str()));
      homeless.erase(it);
      return true;
    }
    return false;
  };

  for (const std::string& stem : queueOrphans) {
    const std::string side = folder + queue.sides.at(stem);
    const std::string parkedSide = parked.dir + queue.sides.at(stem);
    if (parked.mails.count(stem) && parked.sides.count(stem) == 0 &&
        !platform::PathExists(parkedSide) && platform::MoveNoReplace(side, parkedSide) == 0) {
      Log(app, Format("moved %s to BadEmails %s", side.c_str(), parkedSide.c_str()));
      const std::string mail = parked.dir + parked.mails.at(stem);
      homeless.erase(std::remove_if(homeless.begin(), homeless.end(),
                                    [&mail](const Homeless& h) { return h.path == mail; }),
                     homeless.end());
      continue;
    }
    if (adopt(side)) continue;
    if (platform::RemoveFile(side) == 0)
      Log(app, Format("Removed %s: its mail is no longer queued", side.c_str()));
  }
  for (const std::string& stem : parkedOrphans) adopt(parked.dir + parked.sides.at(stem));
}

// A copy set aside of a mail delivered since goes once the delivery is
// durable; a run cut short in between leaves it behind.
void RemoveSetAsideCopiesOfDelivered(CConfigApp& app, const std::string& folder,
                                     const std::vector<platform::DirEntry>& entries) {
  if (app.m_Config.m_UseDatabase) return;
  std::set<std::string> names;
  for (const platform::DirEntry& entry : entries)
    if (entry.isFile) names.insert(entry.name);
  for (const platform::DirEntry& entry : platform::ListDirectory(folder + "BadEmails/")) {
    const std::string stem = StemIf(entry.name, {".mail"});
    if (!entry.isFile || stem.empty() || names.count(stem + ".send") == 0) continue;
    const std::string delivered = folder + stem + ".send";
    const std::string copy = SetAsideCopy(app, folder + entry.name, delivered);
    if (!copy.empty()) RemoveSetAsideCopy(app, copy, "the same mail was delivered as " + delivered);
  }
}

// The key of a mail file in the fetched-mail table: its path without the
// last extension.
std::string MailKey(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path;
  return path.substr(0, dot);
}

void EndOfPass(CAppCore& app, CSmtpClient& client) {
  bvEmailFramework::CSMTPConnection& connection = client.m_Connection;
  if (connection.IsConnected()) {
    if (connection.Send(std::string("RSET\r\n"))) connection.ReadCommandResponse2(250);
    client.m_strStatus = connection.GetLastCommandResponse();
    connection.Disconnect(true);
  }
  Log(app, Format("%s\n\n", LoadResString(111).c_str()));
}

// The fetched-mail table of a send pass that counts retries: the
// connection, or why it could not be opened.
struct RetryTable {
  DbConnectionPtr db;
  std::string openError;
};

// After a failed delivery: one more attempt counted, or none left (into
// "BadEmails"). A count that cannot be recorded leaves no attempt used up:
// the file stays queued for the next run. Without the fetched-mail
// database, the side file of a mail that some recipients took counts the
// attempts for the others. Returns where the mail is now.
std::string CountFailedDelivery(CConfigApp& app, const RetryTable& table, const std::string& folder,
                                const std::string& path) {
  PendingRecipients note;
  const std::string side = PendingRecipients::PathFor(path);
  if (!app.m_Config.m_UseDatabase &&
      PendingRecipients::Read(side, note) == PendingRecipients::ReadResult::Read) {
    if (note.tries >= app.m_Config.m_smtpretries) return MoveToBadEmails(app, folder, path);
    ++note.tries;
    if (const int err = note.Write(side)) {
      Log(app, Format("The retry count of %s could not be recorded, the file stays queued for the "
                      "next run: %s",
                      path.c_str(), ErrorText(app, err).c_str()));
      return path;
    }
    Log(app, Format("%s %s", LoadResString(56).c_str(), path.c_str()));
    return path;
  }
  std::string error;
  switch (app.m_Config.CountRetry(MailKey(path), table.db, &error)) {
    case CMasterConfig::RetryCount::Counted:
      Log(app, Format("%s %s", LoadResString(56).c_str(), path.c_str()));
      break;
    case CMasterConfig::RetryCount::Exhausted: return MoveToBadEmails(app, folder, path);
    case CMasterConfig::RetryCount::NotRecorded:
      Log(app, Format("The retry count of %s could not be recorded, the file stays queued for the "
                      "next run: database error %s",
                      path.c_str(), (table.db ? error : table.openError).c_str()));
      break;
  }
  return path;
}

// After a failed delivery: with `retries`, one more attempt counted; then
// the warning of the recipients that did not get the mail, saying where it
// is now. `tookIt`: the server took the mail for some recipients in this
// attempt.
void AfterFailedDelivery(CTrovanixApp& app, CSmtpClient& client, const RetryTable* retries,
                         CAccounts& account, const std::string& folder, const std::string& path,
                         const CSmtpClient::HeldWarning& warning, bool tookIt) {
  if (const std::string copy = SetAsideCopy(app, path, path); !copy.empty()) {
    const bool sideFile = HasOwnSideFile(path);
    if (!tookIt && !sideFile) {
      // Its failure was told when that copy was set aside.
      if (const int err = platform::RemoveFile(path))
        Log(app, Format("%s failed again; it stays queued, as it could not be removed (%s)",
                        path.c_str(), ErrorText(app, err).c_str()));
      else
        Log(app, Format("%s failed again: the same mail stays set aside as %s, no second copy "
                        "and no second warning",
                        path.c_str(), copy.c_str()));
      return;
    }
    // Some recipients took it: its side file names those still to get it,
    // where it could be written.
    RemoveSetAsideCopy(app, copy,
                       "some recipients took the same mail, queued as " + path +
                           (sideFile ? " for those still to get it"
                                     : " without the list of those still to get it"));
  }
  const std::string now = retries ? CountFailedDelivery(app, *retries, folder, path) : path;
  client.WarnOfOpenRecipients(
      account, warning, now == path ? std::string("kept in the queue") : "set aside as " + now);
}

// The mails whose session an SMTP server closed (421) in this pass. A 421
// is the server's when it is going down, but one mail's when a filter fails
// on it or its refused recipients reach the server's error limit. Proof
// that it was the mail's is that the server took other mail in the same
// pass: a later one, or an earlier one when the pass ends without the
// server going down or closing another session after it. Only then does
// the mail count a failed attempt; a session ended in the mail's data with
// no reply never counts.
class ClosedSessions {
 public:
  ClosedSessions(CTrovanixApp& app, CSmtpClient& client, const RetryTable* retries)
      : app_(app), client_(client), retries_(retries) {}

  // Whether the server (an index of the SMTP servers) took mail in this pass.
  bool TookMail(int server) const {
    const auto it = servers_.find(server);
    return it != servers_.end() && it->second.took;
  }
  // The server took a mail: each mail whose session it closed before counts.
  void Took(int server) {
    Server& entry = servers_[server];
    entry.took = true;
    for (const Mail& mail : std::exchange(entry.held, {}))
      if (mail.endedInData)
        Uncounted(mail, kEndedInData);
      else
        Count(mail);
  }
  // The mail of the client's last SendMessage, whose session the server
  // closed; `afterOther` when the server took other mail before it.
  void Hold(int server, CAccounts& account, const std::string& folder, const std::string& path,
            bool afterOther) {
    servers_[server].held.push_back({&account, folder, path, client_.TakeHeldWarning(), afterOther,
                                     client_.ClosedAfterRefusals(), client_.EndedInData(),
                                     client_.TookMail()});
  }
  // The pass stops at the server (`why`): its mails stay queued uncounted.
  void Drop(int server, const char* why) {
    const auto it = servers_.find(server);
    if (it == servers_.end()) return;
    for (const Mail& mail : std::exchange(it->second.held, {})) Uncounted(mail, why);
  }
  void End() {
    for (auto& [server, entry] : servers_) {
      // Several sessions closed after the last mail the server took show a
      // server that stopped taking mail, as one going down; but a session
      // closed after refusals of that mail's own recipients was its own.
      const bool run = entry.held.size() > 1;
      for (const Mail& mail : std::exchange(entry.held, {})) {
        if (mail.endedInData)
          Uncounted(mail, kEndedInData);
        else if (run && !mail.closedAfterRefusals)
          Uncounted(mail,
                    "the SMTP server closed the sessions of several mails in a row after the "
                    "last mail it took");
        else if (mail.afterOther)
          Count(mail);
        else
          Uncounted(mail, "the SMTP server took no other mail in this pass");
      }
    }
  }

 private:
  struct Mail {
    CAccounts* account;
    std::string folder;
    std::string path;
    CSmtpClient::HeldWarning warning;
    bool afterOther;
    bool closedAfterRefusals;
    // The server ended the session in the mail's data with no reply: no
    // proof against it, whatever else the server took.
    bool endedInData;
    bool tookIt;  // some recipients took it in its session
  };
  struct Server {
    bool took = false;
    std::vector<Mail> held;
  };

  static constexpr const char* kEndedInData =
      "the SMTP server ended its session in the data without a reply";
  void Uncounted(const Mail& mail, const char* why) {
    Log(app_, Format("%s stays queued, no attempt counted: %s", mail.path.c_str(), why));
  }
  void Count(const Mail& mail) {
    Log(app_, Format("The SMTP server took other mail in this pass: the session it closed counts "
                     "as a failed attempt of %s",
                     mail.path.c_str()));
    AfterFailedDelivery(app_, client_, retries_, *mail.account, mail.folder, mail.path,
                        mail.warning, mail.tookIt);
  }

  CTrovanixApp& app_;
  CSmtpClient& client_;
  const RetryTable* retries_;
  std::map<int, Server> servers_;
};

// Delivers the queued files of `account`, the selected one. With `retries`, a
// failed file is counted in the fetched-mail table and moved to
// "BadEmails" when it has no attempt left. False when the pass stops: the
// SMTP server could not be reached or left a reply unanswered in time.
bool SendSelectedAccount(CTrovanixApp& app, CSmtpClient& client, CAccounts& account,
                         const RetryTable* retries, ClosedSessions& closed) {
  Log(app, TableText(702, account.m_sAccountName));
  // The folder the receive pass writes to: its name may differ from the
  // account name in letter case.
  if (!CAccounts::IsValidFolderName(account.m_DATADIR)) {
    Log(app, Format("account %s: the folder name '%s' is not allowed, no mails sent",
                    account.m_sAccountName.c_str(), account.m_DATADIR.c_str()));
    return true;
  }
  const std::string folder = app.m_strDataFolder + account.m_DATADIR + "/";
  const std::vector<platform::DirEntry> entries = platform::ListDirectory(folder);
  RemoveSetAsideCopiesOfDelivered(app, folder, entries);
  TidySideFiles(app, folder, entries);
  DeliveredRenames renames(app, folder);
  for (const std::string& name : QueuedMailFiles(entries)) {
    const std::string path = folder + name;
    app.m_nFileRouteMode = -1;
    app.m_strFileRouteFolder.clear();

    if (!client.Connect(account)) {
      closed.Drop(app.m_Config.m_SMTPSERVER, "the SMTP server could not be reached");
      Log(app, LoadResString(704));
      return false;
    }
    const int server = app.m_Config.m_SMTPSERVER;
    // What the server took before this mail: the mail's own transactions,
    // in this session or its one more try, prove nothing of its close.
    const bool tookBefore = closed.TookMail(server);
    client.WarnOfFailure(!FailsAsSetAside(app, path));
    int result = client.SendMessage(path, account);
    // A server gone, or one that drops this mail: a new connection tells at
    // once, before the mail is held for the rest of the pass to judge.
    if (client.GoesOnceMore()) {
      if (client.TookMail()) closed.Took(server);
      client.m_Connection.Disconnect(false);  // the server ended the session
      Log(app, Format("The SMTP server ended the session in the data of %s: it goes once more over "
                      "a new connection",
                      path.c_str()));
      if (!client.Connect(account)) {
        closed.Hold(server, account, folder, path, false);
        closed.Drop(server, "the SMTP server could not be reached");
        Log(app, LoadResString(704));
        return false;
      }
      result = client.SendMessage(path, account, true);
    }
    // A 421 ends the session, not the pass: the next mail goes over a new
    // connection.
    if (client.Closing()) {
      if (client.TookMail()) closed.Took(server);
      closed.Hold(server, account, folder, path, tookBefore);
      client.m_Connection.Disconnect(true);
      continue;
    }
    if (result == 1) {
      MarkDelivered(app, path, renames);
    } else {
      // A mail that reached only some recipients counts, for the others, as
      // a failed attempt of a whole mail.
      if (result == 0) Log(app, LoadResString(60));
      AfterFailedDelivery(app, client, retries, account, folder, path, client.TakeHeldWarning(),
                          client.TookMail());
    }
    if (client.TookMail()) closed.Took(server);
    const bool timedOut = client.m_Connection.ReplyTimedOut();
    if (client.m_Connection.IsConnected()) client.m_Connection.Disconnect(true);
    // A server that does not answer would hold every other mail as long.
    if (timedOut) {
      closed.Drop(server, "the SMTP server did not reply in time");
      Log(app, Format("The SMTP server did not reply in time to %s: the other mails wait for the "
                      "next pass",
                      path.c_str()));
      return false;
    }
  }
  return true;
}

}  // namespace

void CTrovanixApp::SendAllLists() {
  CSmtpClient client(*this);
  RetryTable table;
  if (m_Config.m_UseDatabase) table.db = m_Config.OpenDatabase(&table.openError);
  ClosedSessions closed(*this, client, &table);
  for (int i = 0; i < m_Config.GetAccountCount(); ++i) {
    if (!m_Config.SelectAccount(i)) continue;
    if (!SendSelectedAccount(*this, client, *m_Config.GetAccount(i), &table, closed)) break;
  }
  closed.End();
  EndOfPass(*this, client);
  if (table.db) table.db->Close();
}

void CTrovanixApp::SendAccountList(int index) {
  CSmtpClient client(*this);
  ClosedSessions closed(*this, client, nullptr);
  if (m_Config.SelectAccount(index))
    SendSelectedAccount(*this, client, *m_Config.GetAccount(index), nullptr, closed);
  closed.End();
  EndOfPass(*this, client);
}
