#pragma once
#include <functional>
#include <string>
#include <vector>

#include "platform/UniqueFd.h"

namespace platform {

// Takes the writer's lock on a temporary file it has just created, as every
// writer whose leftovers a clean-up removes must before it writes. 0 when
// held; EAGAIN when a clean-up took the file first (it is removed: start
// again with a new name); or an errno value.
int HoldNewFile(int fd);

// A temporary file of the program's own beside `target`: the target's name
// followed by TempSuffix(), created new (never an existing name, never
// through a link) and held under an exclusive flock for as long as it is
// open. The lock tells a clean-up that its writer is alive; a killed
// writer's lock goes with its process, and the next clean-up removes the
// file.
class TempFile {
 public:
  TempFile() = default;
  // Removes a file that was not put in place.
  ~TempFile() { Discard(); }
  TempFile(TempFile&& other) noexcept = default;
  TempFile& operator=(TempFile&& other) noexcept;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // Creates and locks the file, open for reading and writing, with `mode`
  // (the umask applies). 0 or an errno value.
  int Create(const std::string& target, unsigned mode);
  bool ok() const { return fd_.ok(); }
  int fd() const { return fd_.get(); }
  const std::string& path() const { return path_; }

  // fsyncs the file and renames it over the target (replacing it), then lets
  // it go; the target's folder is not synced. On failure the file is
  // removed. 0 or an errno value.
  int Commit();
  // Removes the file and lets it go.
  void Discard();

 private:
  UniqueFd fd_;
  std::string path_;
  std::string target_;
};

// Removes the regular files beside `path` whose names are its name followed
// by a suffix that `matches` accepts, and whose writer is gone: a file
// another process holds locked is a live writer's and stays. Never blocks,
// never follows a link, never opens anything but a regular file for reading.
// Answers the paths removed.
std::vector<std::string> RemoveFilesBeside(const std::string& path,
                                           const std::function<bool(const std::string&)>& matches);
// Removes what killed writes of `path` left: its name followed by a suffix
// of TempSuffix()'s form, unless a live writer holds it. Answers the paths
// removed.
std::vector<std::string> RemoveTempsOf(const std::string& path);

// One writer of a file at a time, across processes: a lock file
// "<target>.tmplock" held under an exclusive flock. A holder removes the
// file when it lets go if it created it, or if it is empty and of the
// holder's user (left by a killed writer or by one whose lock was refused);
// any other file it found there (a user's) it only locks. Only a holder
// removes the file: a writer that removed one it does not hold could let a
// third make a new one while another still holds the old.
class WriterLock {
 public:
  WriterLock() = default;
  ~WriterLock() { Release(); }
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

  // Waits at most `waitMs` while another process holds the lock of
  // `target`. 0, or an errno value: ETIMEDOUT when the wait ended, EDEADLK
  // when this process holds the lock of `target` already (waiting would
  // never end).
  int Acquire(const std::string& target, int waitMs);
  void Release();
  bool held() const { return fd_.ok(); }

 private:
  UniqueFd fd_;
  std::string path_;
  std::string key_;
  bool remove_ = false;
};

}  // namespace platform
