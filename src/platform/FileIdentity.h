#pragma once
#include <string>

#include "platform/UniqueFd.h"

namespace platform {

// What names the open file or folder `fd` across a reboot or a remount but
// not across a copy: its inode number with its birth time where the file
// system keeps one, else with the inode's generation, else with the file
// system's id. The device number is left out, as the same file system may
// come back under another one (a loop device, LVM, the order of disks).
// Empty, with errno set, when the file cannot be read.
std::string LastingIdentity(int fd);

// An exclusive flock on the open file, taken without waiting: 0, EWOULDBLOCK
// while another open file description holds one, or an errno value.
int TryLockFile(int fd);

// A second descriptor of the open file `fd` that shares its locks: a lock
// lasts until both are closed. Not ok() on failure, with errno set.
UniqueFd ShareFile(int fd);

}  // namespace platform
