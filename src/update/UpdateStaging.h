#pragma once
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/UniqueFd.h"
#include "update/UpdateJournal.h"

class CContext;

// The files of one update, written below the program folder before any
// installed file changes. Every path is walked from the program folder
// without following a link, and walked again for each step, so that no
// descriptor is held per file. StageFile writes a new file as a temporary
// file beside its target (names checked, fsynced); Commit renames them all
// into place and only then keeps each entry's replaced file as its ".old"
// copy; when a step fails, every change made is undone. What was not
// committed is removed, with the folders made for it, when the object goes.
// Every step is written to the update's journal first, so that a commit
// cut short is undone at the next start.
class CUpdateStaging {
 public:
  // `programFolder` is open on `programPath` (which ends in '/'); the
  // operating system's version goes into the debug line of each entry, and
  // what is removed, put back or cannot be put back into the receive log of
  // `context`.
  CUpdateStaging(CContext& context, int programFolder, std::string programPath, int osMajor,
                 int osMinor);
  ~CUpdateStaging();
  CUpdateStaging(const CUpdateStaging&) = delete;
  CUpdateStaging& operator=(const CUpdateStaging&) = delete;

  // Starts the files of one list entry: `folder` below the program folder
  // ("" or "Updater"), `target` the entry's own file there. Returns the
  // name its replaced copy is kept under: "<target>.old" (D47).
  std::string BeginEntry(const std::string& folder, const std::string& target);
  // Stages the file `rel` below the entry's folder; `fill` writes its bytes
  // to the open temporary file. False with `error` when a name is too long,
  // the path meets a link or a file where a folder belongs, the target is a
  // link or no file, the file was staged before, or writing fails (the
  // journal too).
  bool StageFile(const std::string& rel, bool executable,
                 const std::function<bool(int fd, std::string& error)>& fill, std::string& error);

  enum CommitResult {
    kCommitted,
    kNothingChanged,  // failed before anything was replaced
    kPutBack,         // failed; everything replaced is back, each logged
    kNotPutBack,      // failed; what could not be put back is logged
  };
  // Renames every staged file into place, then keeps each entry's replaced
  // file as its ".old" copy (an earlier one goes only then). When a step
  // fails, `error` names it and the changes made are undone.
  CommitResult Commit(std::string& error);

 private:
  struct Staged;
  struct Entry {
    std::string folder, target, old;
  };
  bool PutInPlace(Staged& f, std::string& error);
  bool KeepOld(Staged& f, std::string& error);
  CommitResult Rollback();
  void Discard();
  // The folder `rel` below the program folder, walked anew when it is not
  // the one held; -1 with errno set when it cannot be reached.
  int Folder(const std::string& rel, bool create = false);
  std::string PathIn(const Staged& f, const std::string& name) const;
  void Log(const std::string& text) const;
  std::string ErrorText(int err) const;

  CContext& m_Context;
  CUpdateJournal m_Journal;
  int m_nProgram;
  std::string m_strProgramPath;
  int m_nOsMajor, m_nOsMinor;
  std::vector<Entry> m_arrEntries;
  std::vector<Staged> m_arrFiles;
  std::set<std::string> m_setTargets, m_setOldCopies;  // paths below the program folder
  // The one folder held, and its path below the program folder.
  platform::UniqueFd m_Open;
  std::string m_strOpen;
};
