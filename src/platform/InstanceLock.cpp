/*
 * Keeps one process at a time through a non-blocking exclusive flock on a lock file. Acquire
 * checks the file's folder and the file itself before it locks. The descriptor stays in fd_ until
 * Release, which the destructor also calls.
 */
#include "platform/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/FileOps.h"
#include "platform/FolderBelow.h"
#include "platform/Root.h"
#include "platform/WinError.h"

namespace platform {

InstanceLock::~InstanceLock() { Release(); }

bool InstanceLock::Acquire(const std::string& path, std::string* why) {
  // Drops any lock held before, so calling Acquire again neither leaks fd_ nor keeps the old lock.
  Release();
  const auto refuse = [why, &path](const std::string& text) {
    if (why) *why = "the lock file " + path + " " + text;
    return false;
  };
  if (why) why->clear();
  const size_t slash = path.rfind('/');
  // "/var/x.lock" gives "/var", "/x.lock" gives "/" and "x.lock" gives ".".
  const std::string folderPath = slash == std::string::npos ? "."
                                 : slash == 0               ? "/"
                                                            : path.substr(0, slash);
  // The result is ignored; a failure shows up when OpenFolder fails.
  if (!IsDirectory(folderPath)) MakeDirs(folderPath);
  const UniqueFd folder = OpenFolder(folderPath);
  FileStatus st;
  if (!folder.ok() || StatFile(folder.get(), st) != 0)
    return refuse("cannot be opened: " + FormatWinError(ErrnoToWinError(errno)));
  if (OthersCanWriteFolder(st)) return refuse("lies in a folder that other users can write to");
  // With no slash, npos + 1 wraps to 0, so the whole path is the name.
  UniqueFd file = OpenFileAt(folder.get(), path.substr(slash + 1), O_RDWR | O_CREAT | O_NONBLOCK);
  if (!file.ok() || StatFile(file.get(), st) != 0)
    return refuse("cannot be opened: " + FormatWinError(ErrnoToWinError(errno)));
  if (!st.isFile) return refuse("is no file");
  if (st.owner != ProcessUser()) return refuse("belongs to user " + std::to_string(st.owner));
  // 066 is the read and write bits for group and others.
  if (st.mode & 066) return refuse("can be opened by other users");
  if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
    // Lock held elsewhere: `why` stays empty, as it was cleared above.
    if (errno == EWOULDBLOCK) return false;
    return refuse("cannot be locked: " + FormatWinError(ErrnoToWinError(errno)));
  }
  // Takes the descriptor out of `file`; every earlier return lets `file` close it instead.
  fd_ = file.release();
  return true;
}

void InstanceLock::Release() {
  if (fd_ >= 0) {
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
  }
}

std::string InstanceLock::DefaultPath(const std::string& dataFolder) {
  static const char kName[] = "QuorvexTrovanix8.lock";
  if (ProcessUser() == 0) return MachinePath(std::string("run/") + kName);
  // Plain concatenation, so `dataFolder` must end in '/'.
  return dataFolder + kName;
}

}  // namespace platform
