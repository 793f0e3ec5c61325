/*
 * Serves as a name server on its own loopback address and points this thread's lookups at it
 * through a resolv.conf bind-mounted in a private mount namespace. Receive moves arriving
 * datagrams into unanswered_ and the count under lock_. With noSuchName a thread drains and
 * answers them every 50 ms, and the destructor answers whatever is left before it unmounts and
 * closes the socket.
 */
#include "peers/SilentResolver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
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

SilentResolver::SilentResolver(bool noSuchName) {
  // Each number lies in 1..250, so each process and instance gets its own address in 127/8; for
  // example, pid 1234 with the first instance gives 127.53.235.2.
  address_ =
      "127.53." + std::to_string(getpid() % 250 + 1) + "." + std::to_string(++instances % 250 + 1);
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
  // Making every mount private first keeps the bind mount inside the new namespace instead of
  // letting it propagate to the rest of the system.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount((dir_ / "resolv.conf").c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) {
    Fail("mounting resolv.conf");
    return;
  }
  mounted_ = true;
  if (noSuchName) {
    answering_ = std::thread([this] {
      while (!stop_) {
        Receive(50);
        std::vector<Query> queries;
        {
          std::lock_guard<std::mutex> hold(lock_);
          queries.swap(unanswered_);
        }
        for (const Query& query : queries) AnswerNoSuchName(query);
      }
    });
  }
}

SilentResolver::~SilentResolver() {
  stop_ = true;
  if (answering_.joinable()) answering_.join();
  if (fd_ >= 0) {
    Receive(0);
    for (const Query& query : unanswered_) AnswerNoSuchName(query);
  }
  if (mounted_) ::umount2("/etc/resolv.conf", MNT_DETACH);
  if (fd_ >= 0) ::close(fd_);
}

int SilentResolver::Queries() {
  // Without the answering thread nothing drains the socket, so pending datagrams are taken here
  // before they are counted.
  if (!answering_.joinable()) Receive(0);
  std::lock_guard<std::mutex> hold(lock_);
  return queries_;
}

void SilentResolver::Receive(int waitMs) {
  pollfd in{fd_, POLLIN, 0};
  // Only the first datagram is waited for; the loop then takes the rest without blocking and stops
  // when recvfrom reports none left.
  if (::poll(&in, 1, waitMs) <= 0) return;
  for (;;) {
    Query query;
    char buffer[512];
    socklen_t length = sizeof query.from;
    const ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&query.from), &length);
    if (n < 0) return;
    query.bytes.assign(buffer, static_cast<size_t>(n));
    std::lock_guard<std::mutex> hold(lock_);
    ++queries_;
    unanswered_.push_back(std::move(query));
  }
}

void SilentResolver::AnswerNoSuchName(const Query& query) {
  if (query.bytes.size() < 12) return;
  // The query itself turned into a reply: NXDOMAIN, no records.
  std::string reply = query.bytes;
  // The reply keeps the query's id and question, so the resolver matches it. The high bit of byte
  // 2 marks it as a response, and byte 3 carries response code 3.
  reply[2] = static_cast<char>(reply[2] | 0x80);
  reply[3] = static_cast<char>(0x80 | 3);
  ::sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&query.from),
           sizeof query.from);
}

// mounted_ is set only after every step has succeeded, so after any Fail ok() stays false and
// error() names the step and errno's text.
void SilentResolver::Fail(const std::string& what) { error_ = what + ": " + std::strerror(errno); }

}  // namespace peers
