#include <algorithm>
#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <set>

#include "common/StrUtil.h"
#include "config/Accounts.h"
#include "engine/app/TrovanixApp.h"
#include "engine/archive/DeliveryTime.h"
#include "platform/Clock.h"
#include "platform/FileOps.h"
#include "platform/RegistryStore.h"

namespace {

const char kProgramKey[] = "SOFTWARE\\BRIVANE\\TROVANIX\\V3";

std::string DateText(std::time_t t, const char* fmt) {
  const std::tm tm = platform::LocalTime(t);
  char buf[64];
  const size_t n = std::strftime(buf, sizeof buf, fmt, &tm);
  return std::string(buf, n);
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

std::string ArchiveName(const std::string& folder, const std::string& dateText) {
  return JoinPath(folder, "QTrovanixArchive_" + dateText + ".zip");
}

// The program's registry key, created when missing; nullopt when the store
// cannot be reached, in which case nothing is read or written.
std::optional<platform::RegistryStore> OpenProgramKey() {
  platform::RegistryStore store;
  if (!store.KeyExists(kProgramKey) && !store.CreateKey(kProgramKey)) return std::nullopt;
  return store;
}

// The configured archive folder, defaulted and created when missing. A
// Windows folder is left in the setting and the default used in its place.
std::string PrepareArchiveFolder(CTrovanixApp& app) {
  CMasterConfig& config = app.m_Config;
  if (config.m_ArchivingFolder.empty()) {
    const std::string folder = app.m_strDataFolder + "Archives";
    app.WriteOldLogEntry(LOG_RECEIVE,
                         Format("Archiving folder %s does not exist. Set default to %s",
                                config.m_ArchivingFolder.c_str(), folder.c_str()));
    config.m_ArchivingFolder = folder;
  }
  const std::string folder = config.ArchivingFolderPath();
  if (!app.m_Util.DirectoryExists(folder)) platform::MakeDir(folder);
  return folder;
}

// The files a due pass takes, by modification time: those of its period,
// and never one that an earlier recorded run took. A file becomes ".send"
// with the time of that change, so one delivered after the pass of its
// fetch falls in the next window.
struct Window {
  std::time_t reference = 0;         // the moment whose period the pass takes
  std::optional<std::time_t> after;  // the last run: its files were taken then
  std::time_t upTo = 0;              // the pass's start: later files are the next one's

  bool Holds(std::time_t mtime) const { return mtime <= upTo && (!after || mtime > *after); }
  bool TakenBefore(std::time_t mtime) const { return after && mtime <= *after; }
};

// Whether the pass is due, into `name` the archive it writes and into
// `window` the files it takes.
bool ArchiveDue(CTrovanixApp& app, std::time_t now, std::string& name, Window& window) {
  CMasterConfig& config = app.m_Config;
  std::optional<platform::RegistryStore> registry = OpenProgramKey();
  bool due = false;
  std::time_t last = 0;
  std::optional<uint32_t> stored;
  if (registry) stored = registry->GetDword(kProgramKey, "LastArchiveTime");
  if (stored)
    last = static_cast<std::time_t>(*stored);
  else
    due = true;

  const std::string folder = PrepareArchiveFolder(app);
  const int period = config.m_ArchivingPeriod;
  static const long long kDay = 24 * 60 * 60;
  static const long long kPeriodDays[] = {1, 7, 30};
  static const char* const kPeriodFormats[] = {"%Y_%m_%d", "%Y_%W", "%Y_%m"};
  std::time_t& reference = window.reference;
  reference = now;
  window.upTo = now;
  if (period >= 0 && period <= 2) {
    const long long length = kPeriodDays[period] * kDay;
    if (static_cast<long long>(now) - static_cast<long long>(last) > length) due = true;
    // A pass that starts late takes every file since the last one, not
    // only the last period's.
    if (stored && static_cast<long long>(last) + length < static_cast<long long>(now))
      reference = static_cast<std::time_t>(static_cast<long long>(last) + length);
    name = ArchiveName(folder, DateText(now, kPeriodFormats[period]));
  }

  if (registry) {
    const std::optional<std::string> first = registry->GetString(kProgramKey, "FirstArchive");
    if (first && EqualsNoCase(*first, "TRUE")) app.m_bFirstArchive = 0;
  }
  if (app.m_bFirstArchive) name = ArchiveName(folder, "All_" + DateText(now, "%Y_%m_%d"));
  // The "_All_" archive takes every file, whatever archive-now took.
  if (stored && !app.m_bFirstArchive) window.after = last;
  return due;
}

// A due run is recorded once it has written its archive, never before: a
// killed run, or one whose archive could not be written, is due again at
// the next start and takes its files then.
void RecordRun(CTrovanixApp& app, std::time_t now) {
  std::optional<platform::RegistryStore> registry = OpenProgramKey();
  if (!registry) return;
  if (app.m_bFirstArchive) registry->SetString(kProgramKey, "FirstArchive", "TRUE");
  registry->SetDword(kProgramKey, "LastArchiveTime", static_cast<uint32_t>(now));
}

}  // namespace

std::time_t DeliveryTime(std::time_t now) {
  const std::optional<uint32_t> last =
      platform::RegistryStore().GetDword(kProgramKey, "LastArchiveTime");
  if (!last || static_cast<long long>(now) > static_cast<long long>(*last)) return now;
  return static_cast<std::time_t>(*last) + 1;
}

int StampDeliveryTime(const std::string& path) {
  return platform::SetFileMTime(path, DeliveryTime(platform::Clock::NowT()));
}

namespace {

struct ArchiveTotals {
  int files = 0;
  double bytes = 0;
};

// Delete-only: the listed files go, and each folder once the walk has moved
// on to the next one.
void DeleteListed(const std::vector<bvArchive::CAddInfo>& list) {
  std::string lastFolder;
  for (const bvArchive::CAddInfo& entry : list) {
    const bool newFolder = entry.m_bFolder && entry.m_strPath != lastFolder;
    if (newFolder) {
      if (!lastFolder.empty()) platform::RemoveDir(lastFolder);
      lastFolder = entry.m_strPath;
    } else if (!entry.m_bFolder) {
      platform::RemoveFile(entry.m_strPath);
    }
  }
}

// Adds the listed files to the open archive and answers how many went in;
// an error of the archive itself ends the list. With `remove`, and for the
// files in `gone`, what went in is removed after the close.
int AddListed(CTrovanixApp& app, const std::vector<bvArchive::CAddInfo>& list, bool remove,
              const std::set<std::string>& gone, ArchiveTotals& totals) {
  bvArchive::CArchiveManager& manager = app.m_ArchiveManager;
  int count = 0;
  std::string lastFolder;
  for (const bvArchive::CAddInfo& entry : list) {
    const bool newFolder = entry.m_bFolder && entry.m_strPath != lastFolder;
    const int level = entry.m_bFolder ? 0 : manager.m_Options.m_nCompressionLevel;
    const bool removeFile = (remove || gone.count(entry.m_strPath) != 0) && !entry.m_bFolder;
    if (manager.AddFile(entry.m_strPath, level, removeFile, entry.m_bFolder)) {
      ++count;
      ++totals.files;
      totals.bytes += static_cast<double>(entry.m_nSize);
      if (remove && newFolder) {
        if (!lastFolder.empty()) manager.RemoveFolderAfterClose(lastFolder);
        lastFolder = entry.m_strPath;
      }
    } else if (manager.m_bError) {
      break;
    } else {
      app.WriteOldLogEntry(LOG_RECEIVE,
                           Format("Archiving error for file %s ", entry.m_strPath.c_str()));
    }
  }
  return count;
}

// The files in the account folder of kept mails that have left the server,
// with their modification times.
std::map<std::string, std::time_t> GoneKeptMails(CTrovanixApp& app,
                                                 const std::string& accountFolder) {
  bvArchive::CArchiveManager& manager = app.m_ArchiveManager;
  std::map<std::string, std::time_t> gone;
  for (const platform::DirEntry& entry : platform::ListDirectory(accountFolder)) {
    const std::string path = accountFolder + "/" + entry.name;
    if (entry.isFile && manager.KeptMailGone(path, entry.mtime)) gone.emplace(path, entry.mtime);
  }
  return gone;
}

// The selected account's sent mails into the archive `name`, or only
// removed with delete-only.
void ArchiveAccount(CTrovanixApp& app, const std::string& name, const Window& window, int mode,
                    bool deleteOnly, ArchiveTotals& totals) {
  CMasterConfig& config = app.m_Config;
  if (!CAccounts::IsValidFolderName(config.m_datadir)) {
    app.WriteOldLogEntry(LOG_RECEIVE,
                         Format("Archiving skipped for account %s: invalid folder %s",
                                config.m_sAccountName.c_str(), config.m_datadir.c_str()));
    return;
  }
  std::vector<bvArchive::CAddInfo> list;
  const bool mustStay = !config.m_UseDatabase && config.m_LEAVEMAIL;
  const bool remove = config.m_ArchivingDelete && !mustStay;
  const std::string accountFolder = app.m_strDataFolder + config.m_datadir;
  if (app.m_Util.DirectoryExists(accountFolder))
    app.m_ArchiveManager.CollectSendFiles(accountFolder, list, window.reference, mode);
  list.erase(std::remove_if(list.begin(), list.end(),
                            [&](const bvArchive::CAddInfo& entry) {
                              return !entry.m_bFolder && !window.Holds(entry.m_Time);
                            }),
             list.end());

  std::map<std::string, std::time_t> gone;
  if (mustStay && (deleteOnly || config.m_ArchivingDelete))
    gone = GoneKeptMails(app, accountFolder);

  int count = 0;
  if (!deleteOnly) {
    std::set<std::string> goneNames;
    for (const auto& [path, mtime] : gone) goneNames.insert(path);
    count = AddListed(app, list, remove, goneNames, totals);
    // Those of the window go with the archive; an earlier run archived
    // those before it, and the later ones wait for the next.
    for (const bvArchive::CAddInfo& entry : list) gone.erase(entry.m_strPath);
    for (auto it = gone.begin(); it != gone.end();)
      it = window.TakenBefore(it->second) ? std::next(it) : gone.erase(it);
  } else if (!mustStay) {
    DeleteListed(list);
  }
  for (const auto& [path, mtime] : gone) platform::RemoveFile(path);
  app.WriteOldLogEntry(LOG_RECEIVE, Format("Archiving %d files of account %s in file %s ", count,
                                           config.m_sAccountName.c_str(), name.c_str()));
}

}  // namespace

// One step per failure path: not switched on, not due, archive not opened.
void CTrovanixApp::ReorgArchive() {
  CMasterConfig& config = m_Config;
  if (!config.m_ArchivingOn) return;
  const std::time_t now = platform::Clock::NowT();
  std::string name;
  Window window;
  if (!ArchiveDue(*this, now, name, window)) return;

  // An archive that cannot be opened: the next start archives.
  const bool deleteOnly = config.m_ArchivingDeleteOnly != 0;
  if (!deleteOnly && !m_ArchiveManager.Open(name)) return;

  m_ArchiveManager.ForgetGoneKeptMails();
  const int mode = m_bFirstArchive ? 3 : config.m_ArchivingPeriod;
  const long long start = platform::SteadyMillis();
  ArchiveTotals totals;
  for (int i = 0; i < config.GetAccountCount(); ++i)
    if (config.SelectAccount(i)) ArchiveAccount(*this, name, window, mode, deleteOnly, totals);

  // An archive to which nothing was added is not written: none is left.
  m_ArchiveManager.Close();
  if (totals.files > 0 && m_ArchiveManager.LastCloseOk()) {
    WriteOldLogEntry(LOG_RECEIVE, Format("Archiving Complete of %d files (%.2f Kb) in %u ms.",
                                         totals.files, totals.bytes / 1024.0,
                                         static_cast<unsigned>(platform::SteadyMillis() - start)));
  }
  if (m_ArchiveManager.LastCloseOk()) RecordRun(*this, now);
}

void CTrovanixApp::ArchiveMailsOfDate() {
  CMasterConfig& config = m_Config;
  // One moment of each creation day, in the order found.
  std::vector<std::time_t> days;
  std::set<std::string> seen;
  for (int i = 0; i < config.GetAccountCount(); ++i) {
    if (!config.SelectAccount(i) || !CAccounts::IsValidFolderName(config.m_datadir)) continue;
    for (const platform::DirEntry& entry :
         platform::ListDirectory(m_strDataFolder + config.m_datadir)) {
      if (!entry.isFile || entry.name.size() < 5 ||
          !EqualsNoCase(entry.name.substr(entry.name.size() - 5), ".send"))
        continue;
      if (seen.insert(DateText(entry.mtime, "%Y_%m_%d")).second) days.push_back(entry.mtime);
    }
  }

  const std::time_t now = platform::Clock::NowT();
  const std::string folder = PrepareArchiveFolder(*this);
  m_ArchiveManager.ForgetGoneKeptMails();
  for (std::time_t day : days) {
    const std::string name = ArchiveName(folder, DateText(day, "%Y_%m_%d"));
    // No run: the next pass archives what this one could not.
    if (!m_ArchiveManager.Open(name)) return;
    const long long start = platform::SteadyMillis();
    int count = 0;
    if (m_Util.DirectoryExists(m_strDataFolder))
      count = m_ArchiveManager.AddFilesOfDay(m_strDataFolder, "send", day,
                                             config.m_ArchivingDelete != 0);
    m_ArchiveManager.Close();
    if (!m_ArchiveManager.LastCloseOk()) return;
    if (count > 0) {
      WriteOldLogEntry(LOG_RECEIVE,
                       Format("Archiving Complete of %d files in %u ms. file date: %s", count,
                              static_cast<unsigned>(platform::SteadyMillis() - start),
                              DateText(day, "%d.%m.%Y").c_str()));
    }
  }
  // Like a pass, archive-now restarts the period only once it has ended.
  if (std::optional<platform::RegistryStore> registry = OpenProgramKey())
    registry->SetDword(kProgramKey, "LastArchiveTime", static_cast<uint32_t>(now));
}
