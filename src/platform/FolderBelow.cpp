/*
 * Resolves paths below an open folder one component at a time, so no link on the way is followed,
 * and wraps the single-name *at calls so that each name given must be one component. SplitBelow
 * checks and splits a relative path. OpenFolderBelow walks those parts from a duplicate of `base`,
 * and can make missing folders. RemoveFolderBelow reaches the parent that way, then removes the
 * last name. Failures come back as errno, or as an errno value that is returned.
 */
#include "platform/FolderBelow.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {
namespace {

// Refuses "", ".", "..", any '/', and a NUL inside the string, which c_str() would cut short into
// another name.
bool OneComponent(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

}  // namespace

// "a/b" gives "a" then "b". "/a", "a/" and "a//b" each give an empty part, so they are refused.
bool SplitBelow(const std::string& rel, std::vector<std::string>& parts) {
  parts.clear();
  if (rel.empty()) return true;
  size_t begin = 0;
  for (;;) {
    const size_t slash = rel.find('/', begin);
    const std::string part = rel.substr(begin, slash == std::string::npos ? slash : slash - begin);
    if (!OneComponent(part)) return false;
    parts.push_back(part);
    if (slash == std::string::npos) return true;
    begin = slash + 1;
  }
}

UniqueFd OpenFolder(const std::string& path) {
  return UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

UniqueFd OpenFolderBelow(int base, const std::string& rel, bool create,
                         const std::function<int(const std::string&)>& beforeMake) {
  std::vector<std::string> parts;
  if (!SplitBelow(rel, parts)) {
    errno = EINVAL;
    return UniqueFd();
  }
  // Duplicated so that reset() below never closes the caller's `base`. For rel "" this duplicate
  // is the result.
  UniqueFd current(::fcntl(base, F_DUPFD_CLOEXEC, 0));
  if (!current.ok()) return current;
  std::string walked;
  for (const std::string& part : parts) {
    // Builds "a", then "a/b": the path relative to `base` that `beforeMake` is told.
    walked += walked.empty() ? part : "/" + part;
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(current.get(), part.c_str(), flags);
    if (fd < 0 && errno == ENOENT && create) {
      if (const int err = beforeMake ? beforeMake(walked) : 0) {
        errno = err;
        return UniqueFd();
      }
      // EEXIST is accepted because the folder may have been made after the first openat failed.
      // The second openat still refuses a link or non-folder there.
      if (::mkdirat(current.get(), part.c_str(), 0755) != 0 && errno != EEXIST) return UniqueFd();
      fd = ::openat(current.get(), part.c_str(), flags);
    }
    if (fd < 0) {
      // O_DIRECTORY answers ENOTDIR for a link as well: name it what it is.
      FileStatus status;
      if (errno == ENOTDIR && StatAt(current.get(), part, status) == 0 && status.isLink)
        errno = ELOOP;
      return UniqueFd();
    }
    // Closes the parent only after the child is open.
    current.reset(fd);
  }
  return current;
}

// "a/b/c" opens "a/b" and removes "c"; "c" alone uses `base` itself. A trailing '/' or "" leaves
// an empty name, which gives EINVAL.
int RemoveFolderBelow(int base, const std::string& rel) {
  const size_t slash = rel.rfind('/');
  const std::string name = slash == std::string::npos ? rel : rel.substr(slash + 1);
  const UniqueFd parent = OpenFolderBelow(
      base, slash == std::string::npos ? std::string() : rel.substr(0, slash), false);
  if (!parent.ok()) return errno;
  return RemoveDirAt(parent.get(), name);
}

UniqueFd OpenFileAt(int dir, const std::string& name, int flags, unsigned mode) {
  if (!OneComponent(name)) {
    errno = EINVAL;
    return UniqueFd();
  }
  return UniqueFd(
      ::openat(dir, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode)));
}

UniqueFd CreateFileAt(int dir, const std::string& name, unsigned mode) {
  // ENOENT only means nothing was there. O_EXCL then makes the open fail if the name is taken
  // again in between.
  const int removed = RemoveFileAt(dir, name);
  if (removed != 0 && removed != ENOENT) {
    errno = removed;
    return UniqueFd();
  }
  return OpenFileAt(dir, name, O_WRONLY | O_CREAT | O_EXCL, mode);
}

int RemoveFileAt(int dir, const std::string& name) {
  if (!OneComponent(name)) return EINVAL;
  return ::unlinkat(dir, name.c_str(), 0) == 0 ? 0 : errno;
}

int RemoveDirAt(int dir, const std::string& name) {
  if (!OneComponent(name)) return EINVAL;
  return ::unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

int RenameAt(int dir, const std::string& from, const std::string& to) {
  if (!OneComponent(from) || !OneComponent(to)) return EINVAL;
  return ::renameat(dir, from.c_str(), dir, to.c_str()) == 0 ? 0 : errno;
}

int LinkAt(int dir, const std::string& from, const std::string& to) {
  if (!OneComponent(from) || !OneComponent(to)) return EINVAL;
  return ::linkat(dir, from.c_str(), dir, to.c_str(), 0) == 0 ? 0 : errno;
}

}  // namespace platform
