#pragma once
#include <unistd.h>

#include <cstddef>
#include <ctime>
#include <string>
#include <vector>

namespace platform {

// Owns a file descriptor (-1 for none) and closes it when it goes.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Writes all `count` bytes, going on after short writes and EINTR.
// 0 or an errno value.
int WriteAll(int fd, const void* data, size_t count);

// Moves `from` to `to` without ever replacing an existing `to`: rename with
// RENAME_NOREPLACE, else link+unlink, else copy+fsync+unlink across file
// systems. Returns 0 or an errno value (EEXIST when the target exists).
int MoveNoReplace(const std::string& from, const std::string& to);

// MoveNoReplace without the fsync of the target's folder after a plain
// rename, for a group of moves made durable by one FsyncDir. The fallbacks
// across file systems still sync before they remove the source.
int MoveNoReplaceUnsynced(const std::string& from, const std::string& to);

// Writes `data` to `path` atomically: a temporary file in the same folder is
// written, fsynced and renamed over `path`, then the folder is fsynced.
// On failure the old file is untouched and the errno value is returned.
int AtomicWriteFile(const std::string& path, const std::string& data, unsigned mode = 0600);

// Reads a whole file; false when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::string& out);

// fsyncs the folder that holds `path` (so a rename in it is durable).
int FsyncParentDir(const std::string& path);

// fsyncs the folder `dir` itself. 0 or errno.
int FsyncDir(const std::string& dir);

// Starts writing a file's dirty pages to the disk without waiting, so that
// a later fsync has less left to do. Only a hint: failures are ignored.
void StartWriteback(int fd);

// Creates a folder and its missing parents (mode 0700). 0 or errno.
int MakeDirs(const std::string& path);

struct DirEntry {
  std::string name;
  bool isDir = false;
  bool isFile = false;
  long long size = 0;
  std::time_t mtime = 0;
};

// Entries of a folder (without "." and ".."), unsorted. Empty when the
// folder cannot be read.
std::vector<DirEntry> ListDirectory(const std::string& dir);

bool PathExists(const std::string& path);
bool IsDirectory(const std::string& path);
bool IsRegularFile(const std::string& path);
// Modification time, or -1 when the file does not exist.
std::time_t FileMTime(const std::string& path);
// Size in bytes, or -1 when the file does not exist.
long long FileSize(const std::string& path);

// Replaces the final extension of a file name ("dir.x/a.mail" -> "dir.x/a.send").
std::string ReplaceExtension(const std::string& path, const std::string& newExt);

}  // namespace platform
