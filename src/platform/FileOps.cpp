/*
 * Wraps the POSIX file calls the program uses, returning 0 or an errno value rather than throwing.
 * MoveNoReplace tries renameat2 with RENAME_NOREPLACE, then a hard link, then a synced copy, and
 * syncs the target's folder. Creating, syncing, renaming, removing and making folders first ask a
 * test probe, which can make them fail with a chosen errno. The stat helpers and readers go
 * straight to the system.
 */
#include "platform/FileOps.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <random>

#include "platform/Clock.h"
#include "platform/TempFile.h"

#ifndef RENAME_NOREPLACE
// Fallback for headers that lack the flag; it is passed to the raw renameat2 system call.
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace platform {
namespace {

// "a/b" gives "a", "/x" gives "/", and a bare name gives ".".
std::string ParentOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

FileProbe& Probe() {
  static FileProbe probe;
  return probe;
}

void FillStatus(const struct stat& st, FileStatus& status) {
  status.isFile = S_ISREG(st.st_mode);
  status.isDir = S_ISDIR(st.st_mode);
  status.isLink = S_ISLNK(st.st_mode);
  status.size = static_cast<long long>(st.st_size);
  status.mtime = st.st_mtime;
  status.mode = st.st_mode & 07777;
  status.owner = st.st_uid;
  status.device = st.st_dev;
  status.inode = st.st_ino;
}

}  // namespace

void SetFileProbeForTest(FileProbe probe) { Probe() = std::move(probe); }

// 0 when no probe is set or the probe lets the operation go ahead; otherwise its errno value,
// which the caller returns as the operation's failure.
int AskFileProbe(const char* op, const std::string& path) {
  return Probe() ? Probe()(op, path) : 0;
}

// "*" and "?" of a Windows file search, compared byte by byte.
bool WildcardMatch(const char* pattern, const char* name) {
  // Only the most recent '*' is backtracked. For "*.txt" against "a.txt", the '.' first misses
  // 'a'; the star then swallows 'a' and the rest matches. A trailing run of stars matches an empty
  // remainder.
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*name) {
    if (*pattern == '?' || (*pattern != '*' && *pattern == *name)) {
      ++pattern;
      ++name;
    } else if (*pattern == '*') {
      star = pattern++;
      resume = name;
    } else if (star) {
      pattern = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  return *pattern == 0;
}

UniqueFd OpenFile(const std::string& path, int flags, unsigned mode) {
  if ((flags & O_CREAT) != 0) {
    if (const int err = AskFileProbe("create", path)) {
      errno = err;
      return UniqueFd();
    }
  }
  // Every descriptor is opened close-on-exec, so programs started later do not inherit it.
  return UniqueFd(::open(path.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(mode)));
}

int WriteAll(int fd, const void* data, size_t count) {
  const char* p = static_cast<const char*>(data);
  while (count > 0) {
    ssize_t w = ::write(fd, p, count);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A write of zero bytes would loop forever, so it counts as an I/O error.
    if (w == 0) return EIO;
    p += w;
    count -= static_cast<size_t>(w);
  }
  return 0;
}

ssize_t ReadFull(int fd, void* buffer, size_t size) {
  char* p = static_cast<char*>(buffer);
  size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, p + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    // Returns short only at end of file; a read error returns -1 with errno set, even after bytes
    // were read.
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

int SyncFile(int fd) { return ::fsync(fd) == 0 ? 0 : errno; }

int SyncPath(const std::string& path) {
  if (const int err = AskFileProbe("sync", path)) return err;
  const UniqueFd fd = OpenFile(path, O_RDONLY);
  return fd.ok() ? SyncFile(fd.get()) : errno;
}

int ChangeMode(int fd, unsigned mode) {
  return ::fchmod(fd, static_cast<mode_t>(mode)) == 0 ? 0 : errno;
}

int RewindFile(int fd) { return ::lseek(fd, 0, SEEK_SET) == 0 ? 0 : errno; }

// The offset moves to the new end as well, so the next write continues there.
int TruncateAt(int fd, long long size) {
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0) return errno;
  if (::lseek(fd, static_cast<off_t>(size), SEEK_SET) < 0) return errno;
  return 0;
}

unsigned ProcessUser() { return ::geteuid(); }

bool OthersCanWriteFolder(const FileStatus& status) {
  // True when the folder is owned by a user other than this process's user and root, or when group
  // or others may write to it.
  return (status.owner != ProcessUser() && status.owner != 0) || (status.mode & 022) != 0;
}

int StatFile(int fd, FileStatus& status) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno;
  FillStatus(st, status);
  return 0;
}

int StatLink(const std::string& path, FileStatus& status) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno;
  FillStatus(st, status);
  return 0;
}

int StatAt(int dir, const std::string& name, FileStatus& status) {
  // Takes only a single name inside `dir`, and reports a symlink as itself.
  if (name.empty() || name.find('/') != std::string::npos) return EINVAL;
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  FillStatus(st, status);
  return 0;
}

bool IsSymlink(const std::string& path) {
  FileStatus status;
  return StatLink(path, status) == 0 && status.isLink;
}

int AppendLocked(int fd, const std::string& header, const std::string& data) {
  ::flock(fd, LOCK_EX);
  struct stat st {};
  std::string text;
  // The header goes in only when the file is still empty, checked under the lock so two writers
  // cannot both add it.
  if (!header.empty() && ::fstat(fd, &st) == 0 && st.st_size == 0) text = header;
  text += data;
  const int err = WriteAll(fd, text.data(), text.size());
  ::flock(fd, LOCK_UN);
  return err;
}

int CopyNoReplace(const std::string& from, const std::string& to, unsigned mode, bool noFollow) {
  const int follow = noFollow ? O_NOFOLLOW : 0;
  UniqueFd in = OpenFile(from, O_RDONLY | follow);
  if (!in.ok()) return errno;
  // kSourceMode copies the source's permission bits.
  if (mode == kSourceMode) {
    struct stat st {};
    ::fstat(in.get(), &st);
    mode = st.st_mode & 0777;
  }
  // O_EXCL makes an existing target fail with EEXIST; that return comes before the unlink below,
  // so the file already there is left alone.
  UniqueFd out = OpenFile(to, O_WRONLY | O_CREAT | O_EXCL | follow, mode);
  if (!out.ok()) return errno;
  char buf[1 << 16];
  int err = 0;
  for (;;) {
    const ssize_t r = ReadFull(in.get(), buf, sizeof buf);
    if (r < 0) {
      err = errno;
      break;
    }
    if (r == 0) break;
    if ((err = WriteAll(out.get(), buf, static_cast<size_t>(r))) != 0) break;
  }
  if (!err) err = SyncFile(out.get());
  const int closed = out.Close();
  if (!err) err = closed;
  // Any later failure removes the partial copy, so `to` holds either the whole synced file or
  // nothing new.
  if (err) ::unlink(to.c_str());
  return err;
}

int MoveNoReplace(const std::string& from, const std::string& to) {
  const int e = MoveNoReplaceUnsynced(from, to);
  if (e == 0) FsyncParentDir(to);
  return e;
}

// "/d/a.log" with word "bad" and extension ".log" becomes "/d/a_bad_<stamp>.log". While that name
// is taken, "_1" up to "_99" is added after the stamp. A dot before the last slash is not treated
// as an extension.
int MoveAsideStamped(const std::string& path, const std::string& word, const std::string& extension,
                     std::string& target) {
  const std::tm tm = Clock::LocalNow();
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", &tm);
  const size_t dot = path.rfind('.');
  const size_t slash = path.rfind('/');
  const std::string stem =
      (dot == std::string::npos || (slash != std::string::npos && dot < slash)) ? path
                                                                                : path.substr(0, dot);
  int err = 0;
  for (int n = 0; n < 100; ++n) {
    target = stem + "_" + word + "_" + stamp + (n == 0 ? "" : "_" + std::to_string(n)) + extension;
    err = MoveNoReplace(path, target);
    if (err != EEXIST) break;
  }
  return err;
}

int MoveNoReplaceUnsynced(const std::string& from, const std::string& to) {
  if (const int err = AskFileProbe("rename", from)) return err;
  if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
    return 0;
  int e = errno;
  // A taken target or a missing source is final; no fallback may then replace or invent a file.
  if (e == EEXIST || e == ENOENT) return e;
  if (e == EINVAL || e == ENOSYS) {
    // File system without RENAME_NOREPLACE.
    if (::link(from.c_str(), to.c_str()) == 0) {
      FsyncParentDir(to);
      ::unlink(from.c_str());
      return 0;
    }
    e = errno;
    if (e == EEXIST) return e;
  }
  // Other cases, such as a move across file systems, copy a regular file; `e` now holds the link's
  // error when the link was tried.
  if (e == EXDEV || e == EPERM || e == EINVAL || e == ENOSYS) {
    struct stat st {};
    if (::stat(from.c_str(), &st) != 0) return errno;
    if (!S_ISREG(st.st_mode)) return e;
    int c = CopyNoReplace(from, to);
    if (c) return c;
    // A move keeps the file's times, as a rename does: the archive pass
    // takes a delivered file by its modification time.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    const UniqueFd copy = OpenFile(to, O_RDONLY | O_NOFOLLOW);
    if (copy.ok() && ::futimens(copy.get(), times) == 0) SyncFile(copy.get());
    FsyncParentDir(to);
    ::unlink(from.c_str());
    return 0;
  }
  return e;
}

// Each thread has its own generator, seeded once from random_device; the suffix is ".tmp" followed
// by 16 hex digits.
std::string TempSuffix() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".tmp%016llx", static_cast<unsigned long long>(rng()));
  return suffix;
}

// Data and mode are set on the temporary file before its commit; the parent folder is synced only
// after a successful commit.
int AtomicWriteFile(const std::string& path, const std::string& data, unsigned mode) {
  RemoveTempsOf(path);
  TempFile temp;
  int err = temp.Create(path, mode);
  if (!err) err = WriteAll(temp.fd(), data.data(), data.size());
  if (!err) err = ChangeMode(temp.fd(), mode);
  if (!err) err = temp.Commit();
  if (err) return err;
  FsyncParentDir(path);
  return 0;
}

bool ReadWholeFile(const std::string& path, std::string& out) {
  // `out` is cleared first; on a read error the function returns false and leaves the bytes read
  // so far in `out`.
  out.clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[1 << 16];
  for (;;) {
    ssize_t r = ::read(fd, buf, sizeof buf);
    if (r < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return false;
    }
    if (r == 0) break;
    out.append(buf, static_cast<size_t>(r));
  }
  ::close(fd);
  return true;
}

int FsyncParentDir(const std::string& path) { return FsyncDir(ParentOf(path)); }

int FsyncDir(const std::string& dir) {
  if (const int err = AskFileProbe("syncdir", dir)) return err;
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int r = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return r;
}

// Starts write-back of the whole file (offset and length 0) without waiting; this makes nothing
// durable by itself.
void StartWriteback(int fd) { ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); }

int MakeDir(const std::string& path) {
  if (const int err = AskFileProbe("mkdir", path)) return err;
  // New folders are private to the process's user (0700).
  return ::mkdir(path.c_str(), 0700) == 0 ? 0 : errno;
}

int RemoveDir(const std::string& path) {
  if (const int err = AskFileProbe("rmdir", path)) return err;
  return ::rmdir(path.c_str()) == 0 ? 0 : errno;
}

int RemoveFile(const std::string& path) {
  if (const int err = AskFileProbe("remove", path)) return err;
  return ::unlink(path.c_str()) == 0 ? 0 : errno;
}

int ReplaceFile(const std::string& from, const std::string& to) {
  if (const int err = AskFileProbe("rename", from)) return err;
  // Unlike the moves above, this rename replaces an existing `to`.
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int MakeDirs(const std::string& path) {
  if (path.empty()) return EINVAL;
  if (const int err = AskFileProbe("mkdir", path)) return err;
  std::string cur;
  size_t pos = 0;
  // Each prefix ending before a '/' is created in turn: "/a/b" tries "/a" and then "/a/b". The
  // empty prefix of a leading '/' is skipped and EEXIST passes, so the final check catches a
  // `path` that already exists as a file.
  while (pos <= path.size()) {
    size_t next = path.find('/', pos);
    if (next == std::string::npos) next = path.size();
    cur = path.substr(0, next);
    if (!cur.empty() && ::mkdir(cur.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    pos = next + 1;
  }
  return IsDirectory(path) ? 0 : ENOTDIR;
}

std::vector<DirEntry> ListDirectory(const std::string& dir) {
  std::vector<DirEntry> out;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return out;
  std::string base = dir;
  if (!base.empty() && base.back() != '/') base += '/';
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    DirEntry de;
    de.name = name;
    struct stat st {};
    // stat follows symlinks; an entry that cannot be stat'ed is still listed with its default
    // fields.
    if (::stat((base + name).c_str(), &st) == 0) {
      de.isDir = S_ISDIR(st.st_mode);
      de.isFile = S_ISREG(st.st_mode);
      de.size = st.st_size;
      de.mtime = st.st_mtime;
    }
    out.push_back(std::move(de));
  }
  ::closedir(d);
  return out;
}

// Returns the size of the first match. A name without '*' or '?' is looked up directly, with lstat
// catching a dangling link. A pattern is matched against the last path part only, in readdir
// order, and a match that cannot be stat'ed reports 0.
std::optional<long long> FindFirstFile(const std::string& path) {
  if (path.empty()) return std::nullopt;
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  struct stat st {};
  if (name.find_first_of("*?") == std::string::npos) {
    if (::stat(path.c_str(), &st) != 0 && ::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<long long>(st.st_size);
  }
  const std::string dir = slash == std::string::npos ? "."
                          : slash == 0               ? "/"
                                                     : path.substr(0, slash);
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
  if (!d) return std::nullopt;
  while (dirent* e = ::readdir(d.get())) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    if (!WildcardMatch(name.c_str(), e->d_name)) continue;
    const std::string found = dir + "/" + e->d_name;
    if (::stat(found.c_str(), &st) != 0 && ::lstat(found.c_str(), &st) != 0) st.st_size = 0;
    return static_cast<long long>(st.st_size);
  }
  return std::nullopt;
}

bool PathExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::optional<FileIdentity> GetFileIdentity(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  FileIdentity id;
  id.device = static_cast<unsigned long long>(st.st_dev);
  id.inode = static_cast<unsigned long long>(st.st_ino);
  id.size = static_cast<long long>(st.st_size);
  // Times are folded into nanoseconds, so two changes within one second still differ.
  id.mtimeNs = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  id.ctimeNs = static_cast<long long>(st.st_ctim.tv_sec) * 1000000000LL + st.st_ctim.tv_nsec;
  return id;
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsEnterableDirectory(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  // access checks execute permission with the real user and group ids.
  return ::access(path.c_str(), X_OK) == 0;
}

std::string RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  // Empty when the path cannot be resolved, including when it does not exist.
  return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

std::time_t FileMTime(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mtime : static_cast<std::time_t>(-1);
}

int SetFileMTime(const std::string& path, std::time_t mtime) {
  struct timespec times[2] = {};
  // Both access and modification time become `mtime` with zero nanoseconds; a symlink itself is
  // changed, not its target.
  times[0].tv_sec = times[1].tv_sec = mtime;
  return ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

long long FileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

std::string ReplaceExtension(const std::string& path, const std::string& newExt) {
  auto slash = path.rfind('/');
  auto dot = path.rfind('.');
  // The new extension replaces the part from the last dot, or is appended when the last path part
  // has no dot: "a.b/c" with ".d" gives "a.b/c.d".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + newExt;
  return path.substr(0, dot) + newExt;
}

}  // namespace platform
