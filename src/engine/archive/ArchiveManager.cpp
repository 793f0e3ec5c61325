/*
 * Writes ZIP archives of mail files through libzip. Open or Reopen first takes a writer lock on
 * the archive path that holds across processes, then removes what interrupted writes left beside
 * the archive, and opens or creates the archive through its own file source. AddFile and the
 * folder walks queue entries in libzip, note each entry name in m_Added and note each file to
 * delete in m_Pending. Close writes or discards the archive, syncs it, and only then deletes the
 * unchanged pending files before it releases the lock. FilesMustStay and KeptMailGone read
 * per-folder records of kept mails, which stay cached in m_Gone until ForgetGoneKeptMails.
 */
#include "engine/archive/ArchiveManager.h"

#include <fcntl.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>

#include "common/StrUtil.h"
#include "config/ConfigApp.h"
#include "engine/archive/ArchiveFileSource.h"
#include "engine/receive/ReceiveAccount.h"
#include "platform/Clock.h"
#include "platform/FileOps.h"
#include "platform/TempFile.h"
#include "platform/WinError.h"

namespace bvArchive {
namespace {

// An empty folder stays empty, which makes EntryName skip its prefix test; "data" becomes "data/",
// while "data/" is returned unchanged.
std::string WithSlash(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

// Folder entries sorted by name, so archives and lists come out the same
// on every run.
std::vector<platform::DirEntry> SortedEntries(const std::string& folder) {
  std::vector<platform::DirEntry> entries = platform::ListDirectory(folder);
  std::sort(
      entries.begin(), entries.end(),
      [](const platform::DirEntry& a, const platform::DirEntry& b) { return a.name < b.name; });
  return entries;
}

// This is libzip's cancel callback, and a non-zero answer stops the write. Its state is the
// address of m_strPath registered by ProbeWrites, so it reads whatever path the manager holds at
// write time.
int AskProbeWhileWriting(zip_t*, void* path) {
  return platform::AskFileProbe("write", *static_cast<const std::string*>(path));
}

// Dates are compared in local time, so 23:59 and 00:01 of the next day count as different days.
bool SameLocalDay(std::time_t a, std::time_t b) {
  const std::tm ta = platform::LocalTime(a);
  const std::tm tb = platform::LocalTime(b);
  return ta.tm_year == tb.tm_year && ta.tm_mon == tb.tm_mon && ta.tm_mday == tb.tm_mday;
}

}  // namespace

// The account comes from the name of the file's parent folder. It is matched first by account
// name, then by any account whose data folder equals that name, ignoring letter case. For
// "/d/acc1/x.send" the parent is "acc1". With the database in use, a path without a slash or an
// unmatched folder, the file may go.
bool CArchiveManager::FilesMustStay(const std::string& filePath, std::time_t mtime) const {
  const CMasterConfig& config = m_App.m_Config;
  if (config.m_UseDatabase) return false;
  const size_t slash = filePath.rfind('/');
  if (slash == std::string::npos) return false;
  const std::string dir = filePath.substr(0, slash);
  // When dir has no slash, rfind gives npos, adding 1 wraps to 0, and the whole of dir is used.
  const std::string parent = dir.substr(dir.rfind('/') + 1);  // npos + 1 is 0
  const CAccounts* account = config.FindAccountByName(parent);
  for (int i = 0; account == nullptr && i < config.GetAccountCount(); ++i) {
    const CAccounts* candidate = config.GetAccount(i);
    if (candidate && EqualsNoCase(candidate->m_DATADIR, parent)) account = candidate;
  }
  return account != nullptr && account->m_LEAVEMAIL && !KeptMailGone(filePath, mtime);
}

// Only a non-empty id followed by a case-sensitive ".send" counts. "/a/b/42.send" gives folder
// "/a/b/" and id "42", while "/a/b/.send" fails the size test. Each folder's record is read once
// into the mutable cache, so changes on disk are seen only after ForgetGoneKeptMails.
bool CArchiveManager::KeptMailGone(const std::string& filePath, std::time_t mtime) const {
  static const std::string kEnding = ".send";
  const size_t slash = filePath.rfind('/');
  if (m_App.m_Config.m_UseDatabase || slash == std::string::npos ||
      filePath.size() <= slash + 1 + kEnding.size() ||
      filePath.compare(filePath.size() - kEnding.size(), kEnding.size(), kEnding) != 0)
    return false;
  const std::string folder = filePath.substr(0, slash + 1);
  auto record = m_Gone.find(folder);
  if (record == m_Gone.end()) record = m_Gone.emplace(folder, ReadGoneKeptMails(folder)).first;
  return IsKeptMailGone(record->second,
                        filePath.substr(slash + 1, filePath.size() - slash - 1 - kEnding.size()),
                        mtime);
}

void COptions::Reset() {
  m_nCompressionLevel = 5;
  m_bIncludeSubfolders = 1;
  m_nVolumeMode = 0;
  m_nReopenVolumeMode = 0;
  m_nVolumeSize = 1457500;
  m_strFolder.clear();
}

// zip_discard frees the archive without writing it, so resetting m_Zip drops every queued change.
// Close releases the pointer after a successful zip_close instead.
void CArchiveManager::ZipDeleter::operator()(struct zip* z) const { zip_discard(z); }

CArchiveManager::CArchiveManager(CConfigApp& app) : m_App(app) {}

CArchiveManager::~CArchiveManager() {
  if (!IsClosed()) Close();
}

void CArchiveManager::RemoveLeftovers(const std::string& path) {
  for (const std::string& leftover : platform::RemoveTempsOf(path))
    m_App.WriteOldLogEntry(LOG_RECEIVE, Format("Archive removed %s left by an interrupted write",
                                               leftover.c_str()));
}

void CArchiveManager::ProbeWrites() {
  zip_register_cancel_callback_with_state(m_Zip.get(), AskProbeWhileWriting, nullptr, &m_strPath);
}

// m_bLockTimedOut is set on every attempt, success included, so LockTimedOut reflects only the
// latest attempt. EDEADLK means this process already holds the lock. Other errno values are
// converted to Windows codes for GetErrorText.
bool CArchiveManager::LockForWriting(const std::string& path) {
  const int err = m_WriterLock.Acquire(path, m_nLockWaitMs);
  m_bLockTimedOut = err == ETIMEDOUT;
  if (err == 0) return true;
  std::string why;
  if (err == EDEADLK)
    why = Format("Archive %s is being written by this process already", path.c_str());
  else if (err == ETIMEDOUT)
    why = Format("Archive %s is still being written by another writer after %d s; its files wait "
                 "for a later run",
                 path.c_str(), m_nLockWaitMs / 1000);
  else
    why = Format("Archive %s cannot be locked for writing: %s", path.c_str(),
                 m_App.m_Util.GetErrorText(platform::ErrnoToWinError(err)).c_str());
  m_App.WriteOldLogEntry(LOG_RECEIVE, why);
  return false;
}

// libzip takes the source only when the open succeeds, so it is freed here on failure. After a
// success the error code read back is libzip's "no error" code.
bool CArchiveManager::OpenZip(const std::string& path, int flags, int& err) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = CreateArchiveFileSource(path, &error);
  if (source != nullptr) {
    m_Zip.reset(zip_open_from_source(source, flags, &error));
    if (!m_Zip) zip_source_free(source);
  }
  err = zip_error_code_zip(&error);
  zip_error_fini(&error);
  return m_Zip != nullptr;
}

void CArchiveManager::LogOpenFailed(const std::string& path, int err) {
  zip_error_t error;
  zip_error_init_with_code(&error, err);
  m_App.WriteOldLogEntry(LOG_RECEIVE, Format("Archive Open file failed on :%s %s", path.c_str(),
                                             zip_error_strerror(&error)));
  zip_error_fini(&error);
}

// Leftovers are removed before opening. The outcome is kept for Unreadable().
bool CArchiveManager::AddTo(const std::string& path) {
  RemoveLeftovers(path);
  int err = 0;
  m_bUnreadable = !OpenZip(path, 0, err);
  if (m_bUnreadable) LogOpenFailed(path, err);
  return !m_bUnreadable;
}

bool CArchiveManager::SetAside(const std::string& path) {
  std::string target;
  // target receives the free name the file was moved to, and that name goes into the log line.
  const int err = platform::MoveAsideStamped(path, "unreadable", ".zip", target);
  if (err) {
    m_App.WriteOldLogEntry(
        LOG_RECEIVE, Format("Archive %s cannot be opened and cannot be set aside: %s", path.c_str(),
                            m_App.m_Util.GetErrorText(platform::ErrnoToWinError(err)).c_str()));
    return false;
  }
  m_App.WriteOldLogEntry(LOG_RECEIVE, Format("Archive %s cannot be opened and was set aside as %s",
                                             path.c_str(), target.c_str()));
  return true;
}

// When a volume mode is set or the path is empty, the lock and creation are both skipped, so ok
// stays false and the call returns 0 with the create-failed line.
int CArchiveManager::Open(const std::string& path, bool onlyNew) {
  if (!IsClosed()) Close();
  m_strPath = path;
  m_bUnreadable = false;
  m_bLockTimedOut = false;
  bool ok = false;
  bool create = false;
  if (m_Options.m_nVolumeMode == 0 && !path.empty() && LockForWriting(path)) {
    // Decided under the lock: another writer may have made the archive
    // since the caller looked, and what it archived must stay.
    platform::AskFileProbe("open", path);
    platform::FileStatus st;
    // Any entry that StatLink reports at the name blocks creation. Of those, only one with isFile
    // set is moved aside.
    if (platform::StatLink(path, st) != 0) {
      create = true;
    } else if (onlyNew) {
      m_WriterLock.Release();
      return -1;
    } else if (AddTo(path)) {
      ok = true;
    } else if (st.isFile && SetAside(path)) {
      create = true;
    } else {
      m_WriterLock.Release();
      return 0;  // what is there stays; the line is written
    }
  }
  if (create) {
    RemoveLeftovers(path);
    // libzip creates nothing before the close; make sure now that a file
    // can be created beside it, as the caller relies on an early failure.
    platform::TempFile probe;
    // Creating and discarding a temporary file beside the path shows now that the folder takes new
    // files. ZIP_EXCL then fails the open if another file appeared at the name in between.
    if (probe.Create(path, 0600) == 0) {
      probe.Discard();
      int err = 0;
      ok = OpenZip(path, ZIP_CREATE | ZIP_EXCL, err);
    }
  }
  // Close with m_bError set writes nothing and releases the lock, so a failed Open leaves no
  // archive and no lock behind.
  if (!ok) {
    m_bError = true;
    m_App.WriteOldLogEntry(LOG_RECEIVE,
                           Format("Archive Create new file failed on :%s ", path.c_str()));
    Close();
    return 0;
  }
  ProbeWrites();
  return 1;
}

int CArchiveManager::Reopen(const std::string& path) {
  if (!IsClosed()) Close();
  m_strPath = path;
  m_bUnreadable = false;
  m_bLockTimedOut = false;
  // Reopen never creates or sets aside. Multi-volume archives and directories fail before any lock
  // is taken.
  if (m_Options.m_nReopenVolumeMode != 0 || platform::IsDirectory(path)) {
    LogOpenFailed(path, 0);
    return 0;
  }
  if (!LockForWriting(path)) return 0;
  if (!AddTo(path)) {
    m_WriterLock.Release();
    return 0;
  }
  ProbeWrites();
  return 1;
}

int CArchiveManager::Close() {
  // With no archive open there is nothing to write, which counts as written.
  bool written = m_Zip == nullptr;
  if (m_Zip) {
    if (m_bError) {
      m_App.WriteOldLogEntry(LOG_RECEIVE,
                             Format("Archive discarded after an error :%s ", m_strPath.c_str()));
    } else if (zip_close(m_Zip.get()) == 0) {
      // zip_close has already freed the archive, and the later reset would discard it a second
      // time.
      m_Zip.release();  // freed by zip_close
      written = Synced();
    } else {
      m_App.WriteOldLogEntry(LOG_RECEIVE, Format("Archive close failed on :%s %s",
                                                 m_strPath.c_str(), zip_strerror(m_Zip.get())));
    }
    m_Zip.reset();
  }
  m_bLastCloseOk = written;
  if (written) {
    for (const Pending& p : m_Pending) {
      if (p.folder) {
        platform::RemoveDir(p.path);
        continue;
      }
      // A file that changed after it was added is not the one archived.
      platform::FileStatus st;
      // A file whose size or mtime changed since AddFile stays. For example, a file that grew from
      // 100 to 120 bytes is not removed.
      if (platform::StatLink(p.path, st) == 0 && st.size == p.size && st.mtime == p.mtime)
        platform::RemoveFile(p.path);
    }
  }
  m_Pending.clear();
  m_Added.clear();
  m_bError = false;
  // Only now: the next writer reads the archive as written, and none of
  // its files goes while another adds it.
  m_WriterLock.Release();
  return 0;
}

bool CArchiveManager::Synced() {
  // libzip renames its finished copy into place without a sync; until the
  // archive and its folder entry are on the disk, its files must stay.
  const bool removes = std::any_of(m_Pending.begin(), m_Pending.end(),
                                   [](const Pending& p) { return !p.folder; });
  // An archive with no file deletions pending and no file on disk counts as done. When deletions
  // are pending but the file is missing, the sync fails and nothing is deleted.
  if (!removes && !platform::PathExists(m_strPath)) return true;  // nothing was written
  int err = platform::SyncPath(m_strPath);
  // The folder is synced only after the file, so the file name exists on disk only once the
  // archive's contents are there.
  if (!err) err = platform::FsyncParentDir(m_strPath);
  if (!err) return true;
  m_App.WriteOldLogEntry(
      LOG_RECEIVE, Format("Archive sync failed on :%s %s", m_strPath.c_str(),
                          m_App.m_Util.GetErrorText(platform::ErrnoToWinError(err)).c_str()));
  return false;
}

// With base "/data/", "/data/acc/x.send" becomes "acc/x.send". "/other/../data/y" is not under the
// base and folds to "data/y". Leading ".." parts are dropped, so "../../etc" gives "etc". The
// result is empty when no part remains.
std::string CArchiveManager::EntryName(const std::string& path) const {
  const std::string base =
      WithSlash(m_strBaseFolder.empty() ? m_App.m_strDataFolder : m_strBaseFolder);
  std::string rel = path;
  if (!base.empty() && path.compare(0, base.size(), base) == 0) rel = path.substr(base.size());
  std::vector<std::string> parts;
  for (const std::string& part : SplitString(rel, '/')) {
    if (part.empty() || part == ".") continue;
    if (part != "..")
      parts.push_back(part);
    else if (!parts.empty())
      parts.pop_back();
  }
  std::string name;
  for (const std::string& part : parts) name += (name.empty() ? "" : "/") + part;
  return name;
}

bool CArchiveManager::AddFile(const std::string& path, int level, bool deleteAfterClose,
                              bool isFolder) {
  if (IsClosed()) return false;
  std::string name = EntryName(path);
  if (name.empty()) return false;
  if (isFolder) {
    // Folder entries never enter m_Added or m_Pending. An entry already in the archive counts as
    // added.
    if (!platform::IsDirectory(path)) return false;
    name += '/';
    if (zip_name_locate(m_Zip.get(), name.c_str(), 0) >= 0) return true;
    if (zip_dir_add(m_Zip.get(), name.c_str(), ZIP_FL_ENC_GUESS) < 0) {
      m_bError = true;
      return false;
    }
    return true;
  }

  // libzip opens the file only when the archive is written: refuse now
  // what cannot be read then.
  platform::FileStatus st;
  {
    // The file is opened and stat'ed through one descriptor. The status kept in st is what Close
    // later compares against.
    const platform::UniqueFd fd = platform::OpenFile(path, O_RDONLY);
    if (!fd.ok() || platform::StatFile(fd.get(), st) != 0 || !st.isFile) return false;
  }

  // Two paths can map to one name (a file outside the base folder); the
  // second would replace the first, which may then be deleted unarchived.
  if (m_Added.count(name) != 0) return false;
  zip_source_t* source = zip_source_file_create(path.c_str(), 0, -1, nullptr);
  if (source == nullptr) return false;
  const zip_int64_t index =
      zip_file_add(m_Zip.get(), name.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_GUESS);
  if (index < 0) {
    zip_source_free(source);
    m_bError = true;
    return false;
  }
  int method = ZIP_CM_DEFAULT;
  zip_uint32_t flags = 0;
  // Level 0 stores the file. Levels above 0 deflate, capped at 9, so 12 gives 9. A negative level
  // keeps ZIP_CM_DEFAULT with flags 0.
  if (level == 0) {
    method = ZIP_CM_STORE;
  } else if (level > 0) {
    method = ZIP_CM_DEFLATE;
    flags = static_cast<zip_uint32_t>(std::min(level, 9));
  }
  if (zip_set_file_compression(m_Zip.get(), static_cast<zip_uint64_t>(index), method, flags) < 0) {
    m_bError = true;
    return false;
  }
  m_Added.insert(name);
  if (deleteAfterClose) m_Pending.push_back(Pending{path, false, st.size, st.mtime});
  return true;
}

void CArchiveManager::RemoveFolderAfterClose(const std::string& folder) {
  // The folder is queued after the files queued so far, so Close removes it after those files.
  m_Pending.push_back(Pending{folder, true, 0, 0});
}

// The walk is recursive in name order. It stops at the first m_bError, skips symlinked folders and
// the archive being written, and counts only the files AddFile accepts. By day, deletion is also
// withheld for files that FilesMustStay keeps.
void CArchiveManager::Walk(const std::string& folder, const std::string& ending, std::time_t day,
                           bool byDay, bool bDelete, int& count) {
  const std::string base = WithSlash(folder);
  for (const platform::DirEntry& entry : SortedEntries(base)) {
    if (m_bError) return;
    const std::string path = base + entry.name;
    if (entry.isDir) {
      if (!platform::IsSymlink(path)) Walk(path, ending, day, byDay, bDelete, count);
      continue;
    }
    if (!entry.isFile || path == m_strPath || !EndsWithNoCase(entry.name, ending)) continue;
    if (byDay && !SameLocalDay(entry.mtime, day)) continue;
    const bool remove = bDelete && !(byDay && FilesMustStay(path, entry.mtime));
    if (AddFile(path, kDefaultLevel, remove)) ++count;
  }
}

void CArchiveManager::AddFolder(const std::string& folder, const std::string& ext, bool bDelete) {
  int count = 0;
  // Day 0 with byDay false takes every matching file, and the count is dropped.
  Walk(folder, ext, 0, false, bDelete, count);
}

int CArchiveManager::AddFilesOfDay(const std::string& folder, const std::string& ending,
                                   std::time_t day, bool bDelete) {
  int count = 0;
  Walk(folder, ending, day, true, bDelete, count);
  return count;
}

void CArchiveManager::CollectSendFiles(const std::string& folder, std::vector<CAddInfo>& list,
                                       std::time_t reference, int mode) {
  std::string dir = folder;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  static const std::time_t kDay = 24 * 60 * 60;
  static const std::time_t kMaxAge[] = {kDay, 7 * kDay, 30 * kDay};  // modes 0-2; 3 takes all
  std::vector<std::string> folders;
  for (const platform::DirEntry& entry : SortedEntries(dir)) {
    // Files and folders alike must end in ".send", ignoring letter case.
    if (!EndsWithNoCase(entry.name, ".send")) continue;
    const std::string path = dir + "/" + entry.name;
    if (entry.isDir) {
      if (m_Options.m_bIncludeSubfolders && !platform::IsSymlink(path)) folders.push_back(path);
      continue;
    }
    if (!entry.isFile) continue;
    const std::time_t age = reference - entry.mtime;
    // Age is measured back from reference. In mode 1 a file exactly 7 days old is still taken, and
    // a file dated after reference has a negative age and is taken. Modes outside 0 to 3 take
    // nothing.
    const bool take = mode == 3 || (mode >= 0 && mode <= 2 && age <= kMaxAge[mode]);
    if (take) list.push_back(CAddInfo{path, false, static_cast<uint64_t>(entry.size), entry.mtime});
  }
  // Subfolders follow all files of this folder. Each is listed as a folder entry and then followed
  // by its own contents, depth first.
  for (const std::string& sub : folders) {
    list.push_back(CAddInfo{sub, true, 0, 0});
    CollectSendFiles(sub, list, reference, mode);
  }
}

}  // namespace bvArchive
