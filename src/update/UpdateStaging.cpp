/*
 * Stages the files of an update as temporary copies beside their targets and later swaps them in,
 * with every step written to the journal before it is done. BeginEntry opens a list entry and
 * records its ".old" name, and StageFile, which must follow it, checks the name, creates the
 * journal with the first file, and writes the bytes through the caller's fill callback. Commit
 * links each existing target to a backup name, renames the staged copy over it, turns each entry's
 * backup into its ".old" copy, marks the journal installed and then removes the leftover names. A
 * failure during Commit, or destruction while the journal is still open, goes through Rollback,
 * which lets the journal settle every change. Folder keeps a single folder descriptor open, and
 * all steps share it.
 */
#include "update/UpdateStaging.h"

#include <fcntl.h>
#include <linux/limits.h>

#include <cerrno>
#include <cstdint>

#include "common/Context.h"
#include "common/DebugOutput.h"
#include "common/SecretMask.h"
#include "common/StrUtil.h"
#include "common/Util.h"
#include "platform/FileOps.h"
#include "platform/FolderBelow.h"
#include "platform/WinError.h"

namespace {

// Added to the target's name budget, because its ".old" copy and that copy's temporary name sit
// beside it.
constexpr size_t kOldLength = 4;  // ".old"

// An empty folder is the program folder itself: Join("", "a") is "a" and Join("Updater", "a") is
// "Updater/a".
std::string Join(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}

}  // namespace

struct CUpdateStaging::Staged {
  std::string folder;  // below the program folder
  std::string path;    // for log lines
  std::string name, temp;
  std::string backup;   // the replaced file, while the update goes in
  std::string old;      // the entry's ".old" copy; empty for its other files
  std::string oldKeep;  // an earlier ".old" copy, until the update is in
  size_t entry = 0;
  bool linked = false;   // `backup` names the replaced file
  bool keptOld = false;  // `oldKeep` names the earlier ".old" copy
};

CUpdateStaging::CUpdateStaging(CContext& context, int programFolder, std::string programPath,
                               int osMajor, int osMinor)
    : m_Context(context),
      m_Journal(context, programFolder, programPath),
      m_nProgram(programFolder),
      m_strProgramPath(std::move(programPath)),
      m_nOsMajor(osMajor),
      m_nOsMinor(osMinor) {}

// An update not committed is undone through its journal when the object goes.
CUpdateStaging::~CUpdateStaging() { Discard(); }

void CUpdateStaging::Log(const std::string& text) const {
  m_Context.WriteOldLogEntry(LOG_RECEIVE, "Quorvex Trovanix 2008 Updater " + text);
}

std::string CUpdateStaging::ErrorText(int err) const {
  return m_Context.Util().GetErrorText(platform::ErrnoToWinError(err));
}

std::string CUpdateStaging::PathIn(const Staged& f, const std::string& name) const {
  return m_strProgramPath + Join(f.folder, name);
}

int CUpdateStaging::Folder(const std::string& rel, bool create) {
  // Any other path replaces the held descriptor, so a descriptor returned earlier is closed by the
  // next call with a different `rel`.
  if (m_Open.ok() && rel == m_strOpen) return m_Open.get();
  // A folder the update makes is in the journal before it is made.
  platform::UniqueFd folder = platform::OpenFolderBelow(
      m_nProgram, rel, create,
      [this](const std::string& made) { return m_Journal.NoteFolder(made); });
  // errno is saved around the move because closing the previously held descriptor may change it,
  // and callers read errno after a -1.
  const int err = errno;
  m_Open = std::move(folder);
  m_strOpen = rel;
  errno = err;
  return m_Open.get();
}

std::string CUpdateStaging::BeginEntry(const std::string& folder, const std::string& target) {
  // The whole name: files sharing a stem never share a copy (D47).
  const std::string old = target + ".old";
  // Kept so that StageFile can refuse a staged file whose path is some entry's old copy.
  m_setOldCopies.insert(Join(folder, old));
  m_arrEntries.push_back({folder, target, old});
  return old;
}

bool CUpdateStaging::StageFile(const std::string& rel, bool executable,
                               const std::function<bool(int fd, std::string& error)>& fill,
                               std::string& error) {
  // StageFile acts on the entry most recently begun, so BeginEntry must come first.
  const Entry& entry = m_arrEntries.back();
  const std::string full = Join(entry.folder, rel);
  std::vector<std::string> parts;
  if (!platform::SplitBelow(full, parts) || parts.empty()) {
    error = Format("%s is no path below the program folder", full.c_str());
    return false;
  }
  const bool target = full == Join(entry.folder, entry.target);
  // The temporary names beside the target and its old copy must fit as well.
  const size_t extra = platform::kTempSuffixLength + (target ? kOldLength : 0);
  bool fits = m_strProgramPath.size() + full.size() + extra < PATH_MAX;
  for (size_t i = 0; i < parts.size(); ++i)
    fits = fits && parts[i].size() + (i + 1 == parts.size() ? extra : 0) <= NAME_MAX;
  if (!fits) {
    error = Format("the name %s... is too long", MaskSecretsThenCut(full, 64).c_str());
    return false;
  }
  const std::string name = parts.back();
  // Subtracting the bool drops the slash before the name: "Updater/a" gives "Updater", and "a"
  // gives "".
  const std::string folderRel = full.substr(0, full.size() - name.size() - (parts.size() > 1));
  const std::string path = m_strProgramPath + full;
  // Refused are a path already taken as an old copy, the journal's own name, a target whose old
  // copy was staged as a file, and any path staged twice; the insert comes last, so earlier
  // refusals leave m_setTargets unchanged.
  if (m_setOldCopies.count(full) || full == CUpdateJournal::kName ||
      (target && m_setTargets.count(Join(entry.folder, entry.old))) ||
      !m_setTargets.insert(full).second) {
    error = Format("%s is in the update twice", path.c_str());
    return false;
  }

  // The journal is created once, with the first staged file; EPERM only stands in so that the
  // `why` text is reported instead of an errno text.
  if (!m_Journal.Active() && m_arrFiles.empty()) {
    // A journal the next start would not obey protects nothing.
    std::string why = CUpdateJournal::Untrusted(m_nProgram, m_strProgramPath);
    const int err = why.empty() ? m_Journal.Create() : EPERM;
    if (err) {
      error = Format("cannot write the journal %s%s: %s", m_strProgramPath.c_str(),
                     CUpdateJournal::kName, why.empty() ? ErrorText(err).c_str() : why.c_str());
      return false;
    }
  }
  // Folders missing on the way are made here, each noted in the journal before it is made.
  const int folder = Folder(folderRel, true);
  if (folder < 0) {
    error = !m_Journal.Active()
                ? Format("cannot write the journal %s%s: %s", m_strProgramPath.c_str(),
                         CUpdateJournal::kName, ErrorText(errno).c_str())
                : Format("%s meets a link or a file on its way below the program folder: %s",
                         path.c_str(), ErrorText(errno).c_str());
    return false;
  }
  // Each staged folder is checked as well, since the journal is obeyed only when no folder it acts
  // in is writable by others.
  if (std::string why = CUpdateJournal::Untrusted(folder, m_strProgramPath + folderRel);
      !why.empty()) {
    error = Format("cannot stage %s: %s", path.c_str(), why.c_str());
    return false;
  }
  // An existing target keeps its own mode: a file at 0700 stays 0700 even when `executable` is
  // false.
  unsigned mode = executable ? 0755 : 0644;
  platform::FileStatus st;
  if (platform::StatAt(folder, name, st) == 0) {
    if (!st.isFile) {
      error = Format("%s is %s", path.c_str(), st.isLink ? "a link" : "no file");
      return false;
    }
    mode = st.mode;
  }

  Staged staged;
  staged.folder = folderRel;
  staged.path = path;
  staged.name = name;
  staged.temp = name + platform::TempSuffix();
  // Only a name here; PutInPlace creates it as a second link to the replaced file.
  staged.backup = name + platform::TempSuffix();
  staged.entry = m_arrEntries.size() - 1;
  if (target) {
    staged.old = entry.old;
    staged.oldKeep = entry.old + platform::TempSuffix();
  }
  int err = 0;
  // The journal records the step before it creates the temporary file.
  platform::UniqueFd file = m_Journal.Stage(folderRel, folder, staged.temp, mode, err);
  if (!file.ok()) {
    error = Format("cannot write %s: %s", path.c_str(), ErrorText(err).c_str());
    return false;
  }
  // Recorded before filling, so the file is listed even when fill or the steps below fail.
  m_arrFiles.push_back(staged);
  if (!fill(file.get(), error)) return false;
  // Content and mode are synced before the close, so they are durable before Commit renames the
  // file.
  err = platform::ChangeMode(file.get(), mode);
  if (!err) err = platform::SyncFile(file.get());
  if (!err) err = file.Close();
  if (err) {
    error = Format("cannot write %s: %s", path.c_str(), ErrorText(err).c_str());
    return false;
  }
  return true;
}

// The replaced file first gets a second name, and then the staged copy is renamed over it, so the
// target path is never missing; `linked` tells the later steps that the backup exists.
bool CUpdateStaging::PutInPlace(Staged& f, std::string& error) {
  const int dir = Folder(f.folder);
  if (dir < 0) {
    error = Format("%s meets a link or a file on its way below the program folder: %s",
                   f.path.c_str(), ErrorText(errno).c_str());
    return false;
  }
  platform::FileStatus st;
  // The folder is walked anew, so the staged copy is checked again before it is used.
  if (platform::StatAt(dir, f.temp, st) != 0 || !st.isFile) {
    error = Format("the staged copy of %s is gone", f.path.c_str());
    return false;
  }
  const bool exists = platform::StatAt(dir, f.name, st) == 0;
  if (exists && !st.isFile) {
    error = Format("%s is %s", f.path.c_str(), st.isLink ? "a link" : "no file");
    return false;
  }
  int err = 0;
  if (exists) {
    err = m_Journal.Link(f.folder, dir, f.name, f.backup);
    f.linked = err == 0;
  }
  if (!err) err = m_Journal.Rename(f.folder, dir, f.temp, f.name);
  if (err) error = Format("cannot put %s in place: %s", f.path.c_str(), ErrorText(err).c_str());
  return err == 0;
}

// Called only for an entry's target that replaced a file: an earlier ".old" copy gets the
// `oldKeep` name, and then the rename moves the backup onto ".old".
bool CUpdateStaging::KeepOld(Staged& f, std::string& error) {
  const int dir = Folder(f.folder);
  int err = dir < 0 ? errno : 0;
  platform::FileStatus st;
  // The earlier copy keeps a second name until nothing can fail any more.
  if (!err && platform::StatAt(dir, f.old, st) == 0) {
    err = m_Journal.Link(f.folder, dir, f.old, f.oldKeep);
    f.keptOld = err == 0;
  }
  if (!err) err = m_Journal.Rename(f.folder, dir, f.backup, f.old);
  if (err)
    error =
        Format("cannot keep the old copy %s: %s", PathIn(f, f.old).c_str(), ErrorText(err).c_str());
  return err == 0;
}

CUpdateStaging::CommitResult CUpdateStaging::Commit(std::string& error) {
  // Every folder is walked anew from the program folder.
  m_Open.reset();
  // SIZE_MAX matches no entry, so the debug line is written for the first file.
  size_t entry = SIZE_MAX;
  for (Staged& f : m_arrFiles) {
    if (f.entry != entry) {
      entry = f.entry;
      const Entry& e = m_arrEntries[entry];
      DebugOutput(Format("Update File %s %d:%d",
                         (m_strProgramPath + Join(e.folder, e.target)).c_str(), m_nOsMajor,
                         m_nOsMinor));
    }
    // The first failure stops the commit, and the journal undoes every step done so far.
    if (!PutInPlace(f, error)) return Rollback();
  }
  // Only now, with every file in place, do earlier old copies give way (D45).
  for (Staged& f : m_arrFiles)
    if (f.linked && !f.old.empty() && !KeepOld(f, error)) return Rollback();

  // Every file and old copy is in place, and durably so, before the
  // journal says the update is installed.
  std::set<std::string> folders;
  for (const Staged& f : m_arrFiles) folders.insert(f.folder);
  for (const std::string& folder : folders)
    if (const int dir = Folder(folder); dir >= 0) platform::SyncFile(dir);
  // After this point nothing is rolled back; a name that cannot be removed only keeps the journal,
  // for the next start.
  if (const int err = m_Journal.MarkInstalled()) {
    error = Format("cannot write the journal %s%s: %s", m_strProgramPath.c_str(),
                   CUpdateJournal::kName, ErrorText(err).c_str());
    return Rollback();
  }
  bool left = false;
  for (const Staged& f : m_arrFiles) {
    const int dir = Folder(f.folder);
    // A folder that cannot be reached may hold leftover names, so the journal stays.
    if (dir < 0) {
      left = true;
    } else if (f.keptOld) {
      if (const int err = m_Journal.Remove(f.folder, dir, f.oldKeep)) {
        Log(Format("cannot remove the earlier old copy %s: %s; the next start removes it",
                   PathIn(f, f.oldKeep).c_str(), ErrorText(err).c_str()));
        left = true;
      } else {
        Log(Format("removed old file %s", PathIn(f, f.old).c_str()));
      }
    } else if (f.linked && f.old.empty()) {
      left = m_Journal.Remove(f.folder, dir, f.backup) != 0 || left;
    }
  }
  for (const std::string& folder : folders)
    if (const int dir = Folder(folder); dir >= 0) platform::SyncFile(dir);
  // The journal is removed only when no leftover remains.
  m_Journal.End(!left);
  m_arrFiles.clear();
  return kCommitted;
}

CUpdateStaging::CommitResult CUpdateStaging::Rollback() {
  m_Open.reset();
  const CUpdateJournal::Result result = m_Journal.Settle();
  m_arrFiles.clear();
  return result == CUpdateJournal::kNotPutBack ? kNotPutBack
         : result == CUpdateJournal::kPutBack  ? kPutBack
                                               : kNothingChanged;
}

void CUpdateStaging::Discard() {
  // Staged copies and the folders made for them go with the journal.
  if (m_Journal.Active()) Rollback();
  m_Open.reset();
}
