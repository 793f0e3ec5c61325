#include "update/UpdateStaging.h"

#include <fcntl.h>
#include <linux/limits.h>

#include <cerrno>
#include <cstdint>

#include "common/Context.h"
#include "common/DebugOutput.h"
#include "common/StrUtil.h"
#include "common/Util.h"
#include "platform/FileOps.h"
#include "platform/FolderBelow.h"
#include "platform/WinError.h"

namespace {

constexpr size_t kOldLength = 4;  // ".old"

std::function<int(const char*, const std::string&)>& Probe() {
  static std::function<int(const char*, const std::string&)> probe;
  return probe;
}

int Asked(const char* step, const std::string& name) { return Probe() ? Probe()(step, name) : 0; }

int Link(int dir, const std::string& from, const std::string& to) {
  const int err = Asked("link", from);
  return err ? err : platform::LinkAt(dir, from, to);
}
int Rename(int dir, const std::string& from, const std::string& to) {
  const int err = Asked("rename", from);
  return err ? err : platform::RenameAt(dir, from, to);
}
int Remove(int dir, const std::string& name) {
  const int err = Asked("remove", name);
  return err ? err : platform::RemoveFileAt(dir, name);
}

std::string Join(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}

}  // namespace

void SetStagingProbeForTest(std::function<int(const char* step, const std::string& name)> probe) {
  Probe() = std::move(probe);
}

struct CUpdateStaging::Staged {
  std::string folder;  // below the program folder
  std::string path;    // for log lines
  std::string name, temp;
  std::string backup;   // the replaced file, while the update goes in
  std::string old;      // the entry's ".old" copy; empty for its other files
  std::string oldKeep;  // an earlier ".old" copy, until the update is in
  size_t entry = 0;
  bool linked = false;    // `backup` names the replaced file
  bool renamed = false;   // the new file is in place
  bool keptOld = false;   // `oldKeep` names the earlier ".old" copy
  bool movedOld = false;  // the replaced file is the ".old" copy
};

CUpdateStaging::CUpdateStaging(CContext& context, int programFolder, std::string programPath,
                               int osMajor, int osMinor)
    : m_Context(context),
      m_nProgram(programFolder),
      m_strProgramPath(std::move(programPath)),
      m_nOsMajor(osMajor),
      m_nOsMinor(osMinor) {}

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
  if (m_Open.ok() && rel == m_strOpen) return m_Open.get();
  platform::UniqueFd folder =
      platform::OpenFolderBelow(m_nProgram, rel, create, create ? &m_arrCreatedFolders : nullptr);
  const int err = errno;
  m_Open = std::move(folder);
  m_strOpen = rel;
  errno = err;
  return m_Open.get();
}

std::string CUpdateStaging::BeginEntry(const std::string& folder, const std::string& target) {
  const size_t dot = target.rfind('.');
  std::string old = (dot == std::string::npos ? target : target.substr(0, dot)) + ".old";
  // Two targets sharing a stem keep two copies (D45).
  if (m_setOldCopies.count(Join(folder, old)) || m_setTargets.count(Join(folder, old)))
    old = target + ".old";
  m_setOldCopies.insert(Join(folder, old));
  m_arrEntries.push_back({folder, target, old});
  return old;
}

bool CUpdateStaging::StageFile(const std::string& rel, bool executable,
                               const std::function<bool(int fd, std::string& error)>& fill,
                               std::string& error) {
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
    error = Format("the name %.64s... is too long", full.c_str());
    return false;
  }
  const std::string name = parts.back();
  const std::string folderRel = full.substr(0, full.size() - name.size() - (parts.size() > 1));
  const std::string path = m_strProgramPath + full;
  if (m_setOldCopies.count(full) || !m_setTargets.insert(full).second) {
    error = Format("%s is in the update twice", path.c_str());
    return false;
  }

  const int folder = Folder(folderRel, true);
  if (folder < 0) {
    error = Format("%s meets a link or a file on its way below the program folder: %s",
                   path.c_str(), ErrorText(errno).c_str());
    return false;
  }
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
  staged.backup = name + platform::TempSuffix();
  staged.entry = m_arrEntries.size() - 1;
  if (target) {
    staged.old = entry.old;
    staged.oldKeep = entry.old + platform::TempSuffix();
  }
  platform::UniqueFd file =
      platform::OpenFileAt(folder, staged.temp, O_WRONLY | O_CREAT | O_EXCL, mode);
  if (!file.ok()) {
    error = Format("cannot write %s: %s", path.c_str(), ErrorText(errno).c_str());
    return false;
  }
  m_arrFiles.push_back(staged);
  if (!fill(file.get(), error)) return false;
  int err = platform::ChangeMode(file.get(), mode);
  if (!err) err = platform::SyncFile(file.get());
  if (!err) err = file.Close();
  if (err) {
    error = Format("cannot write %s: %s", path.c_str(), ErrorText(err).c_str());
    return false;
  }
  return true;
}

bool CUpdateStaging::PutInPlace(Staged& f, std::string& error) {
  const int dir = Folder(f.folder);
  if (dir < 0) {
    error = Format("%s meets a link or a file on its way below the program folder: %s",
                   f.path.c_str(), ErrorText(errno).c_str());
    return false;
  }
  platform::FileStatus st;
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
    err = Link(dir, f.name, f.backup);
    f.linked = err == 0;
  }
  if (!err) {
    err = Rename(dir, f.temp, f.name);
    f.renamed = err == 0;
  }
  if (err) error = Format("cannot put %s in place: %s", f.path.c_str(), ErrorText(err).c_str());
  return err == 0;
}

bool CUpdateStaging::KeepOld(Staged& f, std::string& error) {
  const int dir = Folder(f.folder);
  int err = dir < 0 ? errno : 0;
  platform::FileStatus st;
  // The earlier copy keeps a second name until nothing can fail any more.
  if (!err && platform::StatAt(dir, f.old, st) == 0) {
    err = Link(dir, f.old, f.oldKeep);
    f.keptOld = err == 0;
  }
  if (!err) {
    err = Rename(dir, f.backup, f.old);
    f.movedOld = err == 0;
  }
  if (err)
    error =
        Format("cannot keep the old copy %s: %s", PathIn(f, f.old).c_str(), ErrorText(err).c_str());
  return err == 0;
}

CUpdateStaging::CommitResult CUpdateStaging::Commit(std::string& error) {
  // Every folder is walked anew from the program folder.
  m_Open.reset();
  size_t entry = SIZE_MAX;
  for (Staged& f : m_arrFiles) {
    if (f.entry != entry) {
      entry = f.entry;
      const Entry& e = m_arrEntries[entry];
      DebugOutput(Format("Update File %s %d:%d",
                         (m_strProgramPath + Join(e.folder, e.target)).c_str(), m_nOsMajor,
                         m_nOsMinor));
    }
    if (!PutInPlace(f, error)) return Rollback();
  }
  // Only now, with every file in place, do earlier old copies give way (D45).
  for (Staged& f : m_arrFiles)
    if (f.linked && !f.old.empty() && !KeepOld(f, error)) return Rollback();

  std::set<std::string> folders;
  for (const Staged& f : m_arrFiles) {
    folders.insert(f.folder);
    const int dir = Folder(f.folder);
    if (dir < 0) continue;
    if (f.keptOld && Remove(dir, f.oldKeep) == 0)
      Log(Format("removed old file %s", PathIn(f, f.old).c_str()));
    else if (f.linked && f.old.empty())
      Remove(dir, f.backup);
  }
  for (const std::string& folder : folders)
    if (const int dir = Folder(folder); dir >= 0) platform::SyncFile(dir);
  m_arrFiles.clear();
  m_arrCreatedFolders.clear();
  return kCommitted;
}

CUpdateStaging::CommitResult CUpdateStaging::Rollback() {
  bool changed = false, failed = false;
  auto fails = [&](int err, const std::string& what, const std::string& path) {
    if (err) Log(Format("cannot %s %s: %s", what.c_str(), path.c_str(), ErrorText(err).c_str()));
    failed = failed || err != 0;
    return err != 0;
  };
  for (auto it = m_arrFiles.rbegin(); it != m_arrFiles.rend(); ++it) {
    Staged& f = *it;
    changed = changed || f.renamed;
    const int dir = Folder(f.folder);
    const int reach = dir < 0 ? errno : 0;
    if (f.movedOld) {
      // The replaced file is the old copy now; an earlier one waits beside it.
      if (!fails(reach ? reach : Rename(dir, f.old, f.name), "put back", f.path)) {
        Log("put back " + f.path);
        if (f.keptOld && !fails(Rename(dir, f.oldKeep, f.old), "put back", PathIn(f, f.old)))
          Log("put back " + PathIn(f, f.old));
      }
    } else {
      if (f.keptOld && !reach) Remove(dir, f.oldKeep);
      if (f.renamed && f.linked) {
        if (!fails(reach ? reach : Rename(dir, f.backup, f.name), "put back", f.path))
          Log("put back " + f.path);
      } else if (f.renamed) {
        fails(reach ? reach : Remove(dir, f.name), "remove", f.path);
      } else if (f.linked && !reach) {
        Remove(dir, f.backup);
      }
    }
    f.linked = f.renamed = f.keptOld = f.movedOld = false;
  }
  return failed ? kNotPutBack : changed ? kPutBack : kNothingChanged;
}

void CUpdateStaging::Discard() {
  for (const Staged& f : m_arrFiles)
    if (!f.renamed)
      if (const int dir = Folder(f.folder); dir >= 0) platform::RemoveFileAt(dir, f.temp);
  m_arrFiles.clear();
  m_Open.reset();
  for (auto it = m_arrCreatedFolders.rbegin(); it != m_arrCreatedFolders.rend(); ++it)
    platform::RemoveFolderBelow(m_nProgram, *it);
  m_arrCreatedFolders.clear();
}
