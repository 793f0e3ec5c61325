#include "update/UpdateStaging.h"

#include <fcntl.h>
#include <linux/limits.h>

#include <algorithm>

#include "common/Context.h"
#include "common/DebugOutput.h"
#include "common/StrUtil.h"
#include "common/Util.h"
#include "platform/FileOps.h"
#include "platform/FolderBelow.h"
#include "platform/WinError.h"

namespace {

std::string OldName(const std::string& target) {
  const size_t dot = target.rfind('.');
  return (dot == std::string::npos ? target : target.substr(0, dot)) + ".old";
}

}  // namespace

struct CUpdateStaging::Staged {
  std::shared_ptr<platform::UniqueFd> folder;
  std::string path;  // for log lines
  std::string name, temp, backup;
  size_t entry = 0;
  bool keepBackup = false;  // the entry's ".old" copy
  bool linked = false, renamed = false;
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

void CUpdateStaging::BeginEntry(const std::string& folder, const std::string& target) {
  m_arrEntries.push_back({folder, target});
}

bool CUpdateStaging::StageFile(const std::string& rel, bool executable,
                               const std::function<bool(int fd, std::string& error)>& fill,
                               std::string& error) {
  const Entry& entry = m_arrEntries.back();
  const std::string full = entry.folder.empty() ? rel : entry.folder + "/" + rel;
  std::vector<std::string> parts;
  if (!platform::SplitBelow(full, parts) || parts.empty()) {
    error = Format("%s is no path below the program folder", full.c_str());
    return false;
  }
  // The temporary name beside the target must fit as well.
  bool fits = m_strProgramPath.size() + full.size() + platform::kTempSuffixLength < PATH_MAX;
  for (size_t i = 0; i < parts.size(); ++i)
    fits = fits &&
           parts[i].size() + (i + 1 == parts.size() ? platform::kTempSuffixLength : 0) <= NAME_MAX;
  if (!fits) {
    error = Format("the name %.64s... is too long", full.c_str());
    return false;
  }
  const std::string name = parts.back();
  const std::string folderRel = full.substr(0, full.size() - name.size() - (parts.size() > 1));
  const std::string path = m_strProgramPath + full;
  if (!m_setTargets.insert(full).second) {
    error = Format("%s is in the update twice", path.c_str());
    return false;
  }

  auto folder = std::make_shared<platform::UniqueFd>(
      platform::OpenFolderBelow(m_nProgram, folderRel, true, &m_arrCreatedFolders));
  if (!folder->ok()) {
    error = Format("%s meets a link or a file on its way below the program folder: %s",
                   path.c_str(), ErrorText(errno).c_str());
    return false;
  }
  unsigned mode = executable ? 0755 : 0644;
  platform::FileStatus st;
  if (platform::StatAt(folder->get(), name, st) == 0) {
    if (!st.isFile) {
      error = Format("%s is %s", path.c_str(), st.isLink ? "a link" : "no file");
      return false;
    }
    mode = st.mode;
  }

  Staged staged;
  staged.folder = folder;
  staged.path = path;
  staged.name = name;
  staged.temp = name + platform::TempSuffix();
  staged.entry = m_arrEntries.size() - 1;
  staged.keepBackup =
      full == (entry.folder.empty() ? entry.target : entry.folder + "/" + entry.target);
  staged.backup = staged.keepBackup ? OldName(name) : name + platform::TempSuffix();
  platform::UniqueFd file =
      platform::OpenFileAt(folder->get(), staged.temp, O_WRONLY | O_CREAT | O_EXCL, mode);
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

bool CUpdateStaging::Commit(std::string& error) {
  size_t entry = SIZE_MAX;
  for (size_t i = 0; i < m_arrFiles.size(); ++i) {
    Staged& f = m_arrFiles[i];
    const int dir = f.folder->get();
    if (f.entry != entry) {
      entry = f.entry;
      const Entry& e = m_arrEntries[entry];
      DebugOutput(
          Format("Update File %s %d:%d",
                 (m_strProgramPath + (e.folder.empty() ? "" : e.folder + "/") + e.target).c_str(),
                 m_nOsMajor, m_nOsMinor));
    }
    int err = 0;
    platform::FileStatus st;
    if (platform::StatAt(dir, f.temp, st) != 0 || !st.isFile)
      error = Format("the staged copy of %s is gone", f.path.c_str());
    const bool exists = error.empty() && platform::StatAt(dir, f.name, st) == 0;
    if (exists && !st.isFile) {
      error = Format("%s is %s", f.path.c_str(), st.isLink ? "a link" : "no file");
    } else if (exists) {
      if (f.keepBackup) {
        const int removed = platform::RemoveFileAt(dir, f.backup);
        if (removed == 0)
          Log(Format("removed old file %s",
                     (f.path.substr(0, f.path.size() - f.name.size()) + f.backup).c_str()));
        else if (removed != ENOENT)
          err = removed;
      }
      if (!err) err = platform::LinkAt(dir, f.name, f.backup);
      f.linked = err == 0;
    }
    if (error.empty() && !err) {
      err = platform::RenameAt(dir, f.temp, f.name);
      f.renamed = err == 0;
    }
    if (error.empty() && err)
      error = Format("cannot put %s in place: %s", f.path.c_str(), ErrorText(err).c_str());
    if (!error.empty()) {
      Rollback(i);
      return false;
    }
  }
  std::vector<int> synced;
  for (Staged& f : m_arrFiles) {
    if (std::find(synced.begin(), synced.end(), f.folder->get()) == synced.end()) {
      platform::SyncFile(f.folder->get());
      synced.push_back(f.folder->get());
    }
    if (f.linked && !f.keepBackup) platform::RemoveFileAt(f.folder->get(), f.backup);
  }
  m_arrFiles.clear();
  m_arrCreatedFolders.clear();
  return true;
}

void CUpdateStaging::Rollback(size_t failed) {
  for (size_t j = failed + 1; j-- > 0;) {
    Staged& f = m_arrFiles[j];
    const int dir = f.folder->get();
    int err = 0;
    if (f.renamed)
      err = f.linked ? platform::RenameAt(dir, f.backup, f.name)
                     : platform::RemoveFileAt(dir, f.name);
    else if (f.linked)
      err = platform::RemoveFileAt(dir, f.backup);
    if (err) Log(Format("cannot put back %s: %s", f.path.c_str(), ErrorText(err).c_str()));
    f.renamed = f.linked = false;
  }
}

void CUpdateStaging::Discard() {
  for (const Staged& f : m_arrFiles)
    if (!f.renamed) platform::RemoveFileAt(f.folder->get(), f.temp);
  m_arrFiles.clear();
  for (auto it = m_arrCreatedFolders.rbegin(); it != m_arrCreatedFolders.rend(); ++it)
    platform::RemoveFolderBelow(m_nProgram, *it);
  m_arrCreatedFolders.clear();
}
