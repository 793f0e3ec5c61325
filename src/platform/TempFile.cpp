#include "platform/TempFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <memory>
#include <mutex>
#include <set>

#include "platform/Clock.h"
#include "platform/FileIdentity.h"
#include "platform/FileOps.h"

namespace platform {
namespace {

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Locks the open file with flock(`how`), then checks that `path` still
// names it. 0; ESTALE when the name has gone to another file or none; or
// flock's errno value (EWOULDBLOCK: another holds it).
int LockAtName(int fd, const std::string& path, int how) {
  int rc;
  while ((rc = ::flock(fd, how)) != 0 && errno == EINTR) {
  }
  if (rc != 0) return errno;
  struct stat held {}, named {};
  const bool same = ::fstat(fd, &held) == 0 && held.st_nlink > 0 &&
                    ::lstat(path.c_str(), &named) == 0 && SameFile(held, named);
  return same ? 0 : ESTALE;
}

// Unlinks `path` when it still names the open file `fd`. Only the holder of
// the file's lock calls it, before it lets go: a writer that opened the file
// meanwhile finds it gone once it gets the lock, and looks again.
void RemoveIfNamed(int fd, const std::string& path) {
  struct stat held {}, named {};
  if (::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && SameFile(held, named))
    ::unlink(path.c_str());
}

// Only a regular file is opened, without blocking on a FIFO swapped in
// between and without following a link.
UniqueFd OpenRegularForReading(const std::string& path) {
  struct stat named {}, opened {};
  if (::lstat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) return UniqueFd();
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.ok() || ::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
      !SameFile(named, opened))
    return UniqueFd();
  return fd;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool IsTempSuffix(const std::string& suffix) {
  if (suffix.size() != kTempSuffixLength || suffix.compare(0, 4, ".tmp") != 0) return false;
  for (size_t i = 4; i < suffix.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(suffix[i])) && (suffix[i] < 'a' || suffix[i] > 'f'))
      return false;
  return true;
}

// The writer locks this process holds, by lock file: flock would let a
// second open file of the same process wait for the first for ever.
std::mutex& HeldMutex() {
  static std::mutex mutex;
  return mutex;
}
std::set<std::string>& Held() {
  static std::set<std::string> held;
  return held;
}

std::string HeldKey(const std::string& path) {
  const std::string folder = RealPath(FolderOf(path));
  const size_t slash = path.rfind('/');
  return folder.empty() ? path : folder + "/" + path.substr(slash == std::string::npos ? 0 : slash + 1);
}

}  // namespace

int HoldNewFile(int fd) {
  if (TryLockFile(fd) == EWOULDBLOCK) return EAGAIN;  // a clean-up took it and removes it
  // Where flock is not supported no clean-up can lock the file either,
  // so it stays as safe as a locked one.
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno;
  return st.st_nlink == 0 ? EAGAIN : 0;  // removed by a clean-up before the lock was taken
}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    Discard();
    fd_ = std::move(other.fd_);
    path_ = std::move(other.path_);
    target_ = std::move(other.target_);
  }
  return *this;
}

int TempFile::Create(const std::string& target, unsigned mode) {
  Discard();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string path = target + TempSuffix();
    UniqueFd fd = OpenFile(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
    if (!fd.ok()) {
      if (errno == EEXIST) continue;
      return errno;
    }
    const int held = HoldNewFile(fd.get());
    if (held == EAGAIN) continue;
    if (held) return held;
    fd_ = std::move(fd);
    path_ = path;
    target_ = target;
    return 0;
  }
  return EAGAIN;
}

int TempFile::Commit() {
  if (!fd_.ok()) return EBADF;
  int err = SyncFile(fd_.get());
  if (!err) err = AskFileProbe("rename", path_);
  if (!err && ::rename(path_.c_str(), target_.c_str()) != 0) err = errno;
  if (err) {
    Discard();
    return err;
  }
  // The lock goes only after the rename: until then the file is a live
  // writer's.
  fd_.reset();
  return 0;
}

void TempFile::Discard() {
  if (!fd_.ok()) return;
  ::unlink(path_.c_str());
  fd_.reset();
}

std::vector<std::string> RemoveFilesBeside(const std::string& path,
                                           const std::function<bool(const std::string&)>& matches) {
  std::vector<std::string> removed;
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(FolderOf(path).c_str()), ::closedir);
  if (!d || name.empty()) return removed;
  std::vector<std::string> found;
  while (const dirent* e = ::readdir(d.get())) {
    const std::string entry = e->d_name;
    if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
        matches(entry.substr(name.size())))
      found.push_back(path + entry.substr(name.size()));
  }
  for (const std::string& leftover : found) {
    const UniqueFd fd = OpenRegularForReading(leftover);
    // Held by another: a live writer's. Got: no writer can take it any more
    // (it finds its file unlinked and starts again).
    if (fd.ok() && LockAtName(fd.get(), leftover, LOCK_EX | LOCK_NB) == 0 &&
        RemoveFile(leftover) == 0)
      removed.push_back(leftover);
  }
  return removed;
}

std::vector<std::string> RemoveTempsOf(const std::string& path) {
  return RemoveFilesBeside(path, IsTempSuffix);
}

int WriterLock::Acquire(const std::string& target, int waitMs) {
  Release();
  const std::string path = target + ".tmplock";
  std::string key = HeldKey(path);
  {
    const std::lock_guard<std::mutex> guard(HeldMutex());
    if (!Held().insert(key).second) return EDEADLK;
  }
  const long long deadline = SteadyMillis() + waitMs;
  UniqueFd fd;
  bool created = false;
  int err = 0;
  for (;;) {
    if (!fd.ok()) {
      // Open for writing, though nothing is written: a network file system
      // grants an exclusive flock only then.
      fd = OpenFile(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
      created = fd.ok();
      if (!fd.ok() && errno == EEXIST) {
        fd = UniqueFd(::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        // A file this user may only read still locks on a local disk.
        if (!fd.ok() && errno == EACCES)
          fd = UniqueFd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        // Its holder let go between the two opens: looked for again.
        if (!fd.ok() && errno == ENOENT) {
          if (SteadyMillis() < deadline) continue;
          errno = ETIMEDOUT;
        }
      }
      struct stat st {};
      if (!fd.ok() || ::fstat(fd.get(), &st) != 0) {
        err = errno;
        break;
      }
      if (!S_ISREG(st.st_mode)) {
        err = EINVAL;
        break;
      }
    }
    // A holder that removes the file does so before it lets go: a lock taken
    // on a file that is no longer at the name is worth nothing.
    err = LockAtName(fd.get(), path, LOCK_EX | LOCK_NB);
    if (err == 0) {
      // An empty file of this user is a killed writer's lock file; one with
      // content, or another user's, is not the program's.
      struct stat st {};
      remove_ =
          created || (::fstat(fd.get(), &st) == 0 && st.st_size == 0 && st.st_uid == ProcessUser());
      fd_ = std::move(fd);
      path_ = path;
      key_ = std::move(key);
      return 0;
    }
    // A file this writer made but could not lock stays: another writer may
    // hold it by now. The next holder removes it, as it is empty.
    if (err != ESTALE && err != EWOULDBLOCK) break;
    if (SteadyMillis() >= deadline) {
      err = ETIMEDOUT;
      break;
    }
    if (err == ESTALE)
      fd.reset();
    else
      ::usleep(20 * 1000);
  }
  const std::lock_guard<std::mutex> guard(HeldMutex());
  Held().erase(key);
  return err;
}

void WriterLock::Release() {
  if (!fd_.ok()) return;
  if (remove_) RemoveIfNamed(fd_.get(), path_);
  fd_.reset();
  remove_ = false;
  const std::lock_guard<std::mutex> guard(HeldMutex());
  Held().erase(key_);
}

}  // namespace platform
