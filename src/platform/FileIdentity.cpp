/*
 * Gives an open file a textual identity that does not depend on the device number. Also takes a
 * non-blocking exclusive flock on a file, and duplicates a descriptor so both copies share that
 * lock.
 */
#include "platform/FileIdentity.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace platform {

std::string LastingIdentity(int fd) {
  char text[96];
  struct statx sx {};
  // statx runs on the descriptor itself; the birth time is used only when the kernel says it
  // filled it in, e.g. "42:b5.000000007".
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &sx) == 0 &&
      (sx.stx_mask & STATX_BTIME)) {
    std::snprintf(text, sizeof text, "%" PRIu64 ":b%" PRId64 ".%09" PRIu32,
                  static_cast<uint64_t>(sx.stx_ino), static_cast<int64_t>(sx.stx_btime.tv_sec),
                  sx.stx_btime.tv_nsec);
    return text;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::string();
  const auto inode = static_cast<unsigned long long>(st.st_ino);
  unsigned generation = 0;
  // The letter after the colon tells which fallback produced the text, so identities of different
  // kinds never compare equal.
  if (::ioctl(fd, FS_IOC_GETVERSION, &generation) == 0) {
    std::snprintf(text, sizeof text, "%llu:g%u", inode, generation);
    return text;
  }
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0) return std::string();
  int id[2];
  static_assert(sizeof id == sizeof fs.f_fsid);
  std::memcpy(id, &fs.f_fsid, sizeof id);
  std::snprintf(text, sizeof text, "%llu:f%08x%08x", inode, static_cast<unsigned>(id[0]),
                static_cast<unsigned>(id[1]));
  return text;
}

int TryLockFile(int fd) {
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0)
    if (errno != EINTR) return errno;
  return 0;
}

UniqueFd ShareFile(int fd) { return UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0)); }

}  // namespace platform
