#pragma once
#include <string>
#include <vector>

#include "platform/UniqueFd.h"

namespace platform {

// The durable write of new files (D1 "write before delete"): each file is
// written under a temporary name in its folder, fsynced, moved to its name
// without replacing a file there, and the folder is fsynced, so that a name
// that appears always stands for the whole file, also after a power
// failure. The temporary names are "<folder><prefix>XXXXXX"; the caller
// chooses a prefix its readers never pick up (the receive pass: ".recv-").
// `folder` ends in '/'.

// Writes `data` to a new temporary file, fsyncs it and moves it to `path`
// without replacing an existing file; the folder is fsynced after the move.
// On any failure the temporary file is removed and nothing exists at
// `path` that was not there before. 0 or an errno value (EEXIST when `path`
// exists).
int WriteNewFile(const std::string& folder, const std::string& prefix, const std::string& path,
                 const std::string& data);

// Removes the temporary files a killed run left in `folder`: regular files
// whose names begin with `prefix` and that no live writer holds.
void RemoveTempFiles(const std::string& folder, const std::string& prefix);

// New files written as their data arrives and made durable together: Add
// writes a temporary file and starts its write-back, Commit fsyncs every
// file, moves each to its name without replacing one and fsyncs the folder
// once. Nothing may count a file as stored before Commit has reported it
// durable. Files never committed are removed.
class DurableFileGroup {
 public:
  DurableFileGroup(std::string folder, std::string prefix);
  ~DurableFileGroup();
  DurableFileGroup(const DurableFileGroup&) = delete;
  DurableFileGroup& operator=(const DurableFileGroup&) = delete;

  // Writes `data` for `path` (in the folder). 0 or an errno value; on a
  // failure nothing is left behind.
  int Add(const std::string& path, const std::string& data);
  // True when a file added since the last Commit is meant for `path`.
  bool Holds(const std::string& path) const;
  size_t Count() const { return files_.size(); }
  long long Bytes() const { return bytes_; }

  // One result per added file, in order: 0 when the file is durable at its
  // path, else an errno value (EEXIST when the path was taken; the file
  // there is untouched). When the folder cannot be synced, every file of
  // the group is removed again and reports that error. The group is empty
  // afterwards.
  std::vector<int> Commit();

  // The sync used for the files and the folder of every group and of
  // WriteNewFile (fsync when null); tests make it fail, and set null again
  // when done (or use ScopedSyncFunction).
  using SyncFunction = int (*)(int fd);
  static void SetSyncFunction(SyncFunction sync);

 private:
  struct File {
    std::string temp;
    std::string path;
    UniqueFd fd;
  };
  void Discard();

  std::string folder_;
  std::string prefix_;
  std::vector<File> files_;
  long long bytes_ = 0;
};

// Replaces the sync of the durable writes while it lives and puts the
// previous one back when it goes.
class ScopedSyncFunction {
 public:
  explicit ScopedSyncFunction(DurableFileGroup::SyncFunction sync);
  ~ScopedSyncFunction();
  ScopedSyncFunction(const ScopedSyncFunction&) = delete;
  ScopedSyncFunction& operator=(const ScopedSyncFunction&) = delete;

 private:
  DurableFileGroup::SyncFunction previous_;
};

}  // namespace platform
