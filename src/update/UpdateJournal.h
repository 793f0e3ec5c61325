#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/UniqueFd.h"

class CContext;

// The record of one update's changes below the program folder, kept in
// the file "update.journal" there (D47). Every step that creates, links,
// renames or removes a name is written and synced before it is done, so
// that after a crash all steps but the last are known done and the last is
// told by what the folder holds. From the record, Settle puts every
// replaced file and earlier ".old" copy back and removes every temporary
// copy; once MarkInstalled was written it only removes the temporary
// copies left. The journal goes when that succeeded.
//
// Only a journal this program wrote is obeyed: the user the program runs as
// owns it and nobody else may write it or a folder it acts in; its first
// line names the program folder by what a reboot or a remount keeps (its
// inode and birth time, or what stands in for it), so a moved folder keeps
// its journal and a copy does not; every line carries a CRC-32 continued
// from the line before. A line that fails it stops the recovery, unless no
// whole line after it passes (a write cut short).
//
// The update that writes the journal holds an flock on it from its
// creation to its removal; a recovery acts only while it holds that lock,
// so a journal whose update is still at work is left alone.
class CUpdateJournal {
 public:
  static const char* const kName;  // "update.journal"

  // `programFolder` is open on `programPath` (which ends in '/'); what is
  // put back, removed or cannot be goes into the receive log of `context`.
  CUpdateJournal(CContext& context, int programFolder, std::string programPath);
  CUpdateJournal(const CUpdateJournal&) = delete;
  CUpdateJournal& operator=(const CUpdateJournal&) = delete;

  // Creates the journal, synced with the program folder, and holds its
  // lock; EEXIST when one is there, EAGAIN when a start took it first. 0 or
  // an errno value.
  int Create();
  // Why a journal in the open folder `folder` would not be obeyed, as
  // "the folder ... can be written by other users"; empty when it would.
  static std::string Untrusted(int folder, const std::string& path);
  // A journal is open: steps are written to it.
  bool Active() const { return m_File.ok(); }

  // The steps, each on `name`s in the open folder `dir`, which is the
  // folder `folder` below the program folder. 0 or an errno value; a step
  // that cannot be written is not done.
  platform::UniqueFd Stage(const std::string& folder, int dir, const std::string& name,
                           unsigned mode, int& error);
  int Link(const std::string& folder, int dir, const std::string& from, const std::string& to);
  int Rename(const std::string& folder, int dir, const std::string& from, const std::string& to);
  int Remove(const std::string& folder, int dir, const std::string& name);
  // A folder about to be made for the update, removed again when it is
  // undone and empty. 0 or an errno value; the folder is not made unless 0.
  int NoteFolder(const std::string& folder);
  // Every file is in place: from here on the update is completed, not undone.
  int MarkInstalled();

  enum Result {
    kNothingChanged,  // nothing had been replaced; temporary copies removed
    kPutBack,         // every replaced file is back, each logged
    kCompleted,       // the update was in place; its leftover copies removed
    kNotPutBack,      // a step failed, logged; the journal stays for the next start
  };
  // Undoes the update or completes it after MarkInstalled, then removes
  // the journal unless a step failed.
  Result Settle();
  // Closes the journal, removing it when `remove`.
  void End(bool remove);

  // Reads a journal left behind in `programPath` and settles it: one
  // failed lookup when there is none. A journal it does not obey, or whose
  // update is still at work, is named in one log line and left as it is.
  // False when one remains.
  static bool Recover(CContext& context, const std::string& programPath);

 private:
  enum Kind { kStage, kLink, kRename, kRemove, kFolder, kInstalled };
  struct Step {
    Kind kind;
    std::string folder, from, to;
    bool failed = false;
  };
  int Write(const Step& step);
  // Marks the last step not done.
  void Failed();
  // The steps of the checked lines after the first; false with the reason
  // logged when one acts in a folder others can write to.
  bool Parse(const std::vector<std::string>& lines);
  // Whether the step, the last written before a crash, was done.
  bool WasDone(const Step& step);
  int Folder(const std::string& rel);
  // A line about one file ("Updater put back ..."), and one about the whole.
  void Log(const std::string& text) const;
  void Note(const std::string& text) const;
  std::string ErrorText(int err) const;

  CContext& m_Context;
  int m_nProgram;
  std::string m_strProgramPath;
  platform::UniqueFd m_File;
  platform::UniqueFd m_Held;  // the journal's lock, until End
  uint32_t m_nSum = 0;        // the checksum of the last line written
  std::vector<Step> m_arrSteps;
  bool m_bLeftBehind = false;  // read from a journal of an earlier run
  platform::UniqueFd m_Open;   // the one folder held, and its path
  std::string m_strOpen;
};

// Tests stop or fail a step of staging, commit or settling: `probe` is
// asked before each with the step ("journal", "create", "link", "rename" or
// "remove") and the name it acts on, and a non-zero answer is that step's
// errno. Set null when done.
void SetStagingProbeForTest(std::function<int(const char* step, const std::string& name)> probe);
// The text of a journal for the open program folder `programFolder` with
// `lines` ("stage\t\tname", ...) after its first, as the updater writes it;
// with `deviceForm` its first line names the folder's device and inode, as
// the earlier version wrote it.
std::string UpdateJournalTextForTest(int programFolder, const std::vector<std::string>& lines,
                                     bool deviceForm = false);
