#pragma once
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/UniqueFd.h"

class CContext;

// The files of one update, written below the program folder before any
// installed file changes. Every path is walked from the program folder
// without following a link. StageFile writes a new file as a temporary file
// beside its target (names checked, fsynced); Commit renames them all into
// place, keeping each replaced file under a second name, and puts every
// replaced file back when one step fails. What was not committed is
// removed, with the folders made for it, when the object goes.
class CUpdateStaging {
 public:
  // `programFolder` is open on `programPath` (which ends in '/'); the
  // operating system's version goes into the debug line of each entry, and
  // what is removed or cannot be put back into the receive log of `context`.
  CUpdateStaging(CContext& context, int programFolder, std::string programPath, int osMajor,
                 int osMinor);
  ~CUpdateStaging();
  CUpdateStaging(const CUpdateStaging&) = delete;
  CUpdateStaging& operator=(const CUpdateStaging&) = delete;

  // Starts the files of one list entry: `folder` below the program folder
  // ("" or "Updater"), `target` the entry's own file there, whose replaced
  // copy stays as "<target without extension>.old".
  void BeginEntry(const std::string& folder, const std::string& target);
  // Stages the file `rel` below the entry's folder; `fill` writes its bytes
  // to the open temporary file. False with `error` when a name is too long,
  // the path meets a link or a file where a folder belongs, the target is a
  // link or no file, the file was staged before, or writing fails.
  bool StageFile(const std::string& rel, bool executable,
                 const std::function<bool(int fd, std::string& error)>& fill, std::string& error);
  // Renames every staged file into place. False with `error` when a step
  // fails; the files replaced until then are back in place.
  bool Commit(std::string& error);

 private:
  struct Staged;
  struct Entry {
    std::string folder, target;
  };
  void Rollback(size_t failed);
  void Discard();
  void Log(const std::string& text) const;
  std::string ErrorText(int err) const;

  CContext& m_Context;
  int m_nProgram;
  std::string m_strProgramPath;
  int m_nOsMajor, m_nOsMinor;
  std::vector<Entry> m_arrEntries;
  std::vector<Staged> m_arrFiles;
  std::vector<std::string> m_arrCreatedFolders;
  std::set<std::string> m_setTargets;
};
