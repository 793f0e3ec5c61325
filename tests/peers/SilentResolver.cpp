#include "peers/SilentResolver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace peers {

namespace {
int instances = 0;
}

SilentResolver::SilentResolver() {
  address_ = "127.53." + std::to_string(getpid() % 250 + 1) + "." +
             std::to_string(++instances % 250 + 1);
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(53);
  ::inet_pton(AF_INET, address_.c_str(), &at.sin_addr);
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
    Fail("binding " + address_ + ":53");
    return;
  }
  testenv::WriteFile(dir_ / "resolv.conf",
                     "nameserver " + address_ + "\noptions timeout:30 attempts:2\n");
  if (::unshare(CLONE_NEWNS) != 0) {
    Fail("a mount namespace");
    return;
  }
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount((dir_ / "resolv.conf").c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) {
    Fail("mounting resolv.conf");
    return;
  }
  mounted_ = true;
}

SilentResolver::~SilentResolver() {
  if (mounted_) ::umount2("/etc/resolv.conf", MNT_DETACH);
  if (fd_ >= 0) ::close(fd_);
}

int SilentResolver::Queries() {
  char buffer[512];
  while (::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT) > 0) ++queries_;
  return queries_;
}

void SilentResolver::Fail(const std::string& what) {
  error_ = what + ": " + std::strerror(errno);
}

}  // namespace peers
