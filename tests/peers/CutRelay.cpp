#include "peers/CutRelay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "peers/Process.h"

namespace peers {
namespace {

bool SendAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

CutRelay::CutRelay(int targetPort, size_t cutAfter)
    : targetPort_(targetPort), cutAfter_(cutAfter) {}

CutRelay::~CutRelay() {
  if (wakeFd_ >= 0) {
    uint64_t one = 1;
    (void)!::write(wakeFd_, &one, sizeof one);
  }
  if (thread_.joinable()) thread_.join();
  if (listenFd_ >= 0) ::close(listenFd_);
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

bool CutRelay::Start() {
  listenFd_ = ListenOnLoopback(port_);
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC);
  if (listenFd_ < 0 || wakeFd_ < 0) return false;
  thread_ = std::thread([this] { Run(); });
  return true;
}

void CutRelay::Run() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    Relay(client);
    ::close(client);
  }
}

void CutRelay::Relay(int client) {
  int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(targetPort_));
  if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (server >= 0) ::close(server);
    return;
  }
  size_t budget = cutAfter_;
  char buf[16384];
  for (;;) {
    pollfd fds[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[2].revents) break;
    if (fds[0].revents) {
      ssize_t r = ::recv(client, buf, sizeof buf, 0);
      if (r <= 0) break;
      const std::string command(buf, static_cast<size_t>(r));
      const size_t blank = command.find(' ');
      if (refuseExpunge_ && blank != std::string::npos &&
          command.compare(blank, std::string::npos, " expunge\r\n") == 0) {
        const std::string no = command.substr(0, blank) + " NO cannot expunge\r\n";
        if (!SendAll(client, no.data(), no.size())) break;
        continue;
      }
      if (!SendAll(server, buf, static_cast<size_t>(r))) break;
    }
    if (fds[1].revents) {
      ssize_t r = ::recv(server, buf, std::min(sizeof buf, budget), 0);
      // Counted before the client can see them.
      if (r > 0) passed_ += static_cast<size_t>(r);
      if (r <= 0 || !SendAll(client, buf, static_cast<size_t>(r))) break;
      budget -= static_cast<size_t>(r);
      if (budget == 0) {
        ++cuts_;
        break;
      }
    }
  }
  ::close(server);
}

}  // namespace peers
