#include "peers/FakeServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "peers/Process.h"

namespace peers {

namespace {
constexpr int kTick = 100;  // ms between checks of the stop flag
}

// One accepted connection: plain or TLS, non-blocking, woken by the stop flag.
class FakeServer::Conn {
 public:
  Conn(FakeServer& server, int fd, int index) : server_(server), fd_(fd), index_(index) {}
  ~Conn() {
    if (ssl_) SSL_free(ssl_);
    if (fd_ >= 0) ::close(fd_);
  }

  bool StartTls(SSL_CTX* ctx) {
    ssl_ = SSL_new(ctx);
    if (!ssl_ || SSL_set_fd(ssl_, fd_) != 1) return false;
    for (;;) {
      int rc = SSL_accept(ssl_);
      if (rc == 1) return true;
      int err = SSL_get_error(ssl_, rc);
      if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) return false;
      if (!Wait(err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT)) return false;
    }
  }

  // Waits for the descriptor; false when the server stops.
  bool Wait(short events) {
    for (;;) {
      if (server_.stop_) return false;
      pollfd fds[2] = {{fd_, events, 0}, {server_.wakeFd_, POLLIN, 0}};
      int rc = ::poll(fds, 2, kTick);
      if (rc < 0 && errno != EINTR) return false;
      if (server_.stop_) return false;
      if (rc > 0 && fds[0].revents) return true;
    }
  }

  // Appends what arrives to the buffer; false at the end of the stream.
  bool ReadMore() {
    char buf[4096];
    for (;;) {
      ssize_t n;
      int want = POLLIN;
      if (ssl_) {
        int rc = SSL_read(ssl_, buf, sizeof buf);
        if (rc > 0) {
          n = rc;
        } else {
          int err = SSL_get_error(ssl_, rc);
          if (err == SSL_ERROR_WANT_READ) {
            n = -1;
          } else if (err == SSL_ERROR_WANT_WRITE) {
            n = -1;
            want = POLLOUT;
          } else {
            return false;
          }
        }
      } else {
        n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0) return false;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
      }
      if (n > 0) {
        buffer_.append(buf, static_cast<size_t>(n));
        std::lock_guard<std::mutex> lock(server_.mutex_);
        server_.received_[static_cast<size_t>(index_)].append(buf, static_cast<size_t>(n));
        return true;
      }
      if (!Wait(static_cast<short>(want))) return false;
    }
  }

  bool WriteAll(const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
      ssize_t n;
      int want = POLLOUT;
      if (ssl_) {
        int rc = SSL_write(ssl_, data.data() + done, static_cast<int>(data.size() - done));
        if (rc > 0) {
          n = rc;
        } else {
          int err = SSL_get_error(ssl_, rc);
          if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) return false;
          if (err == SSL_ERROR_WANT_READ) want = POLLIN;
          n = -1;
        }
      } else {
        n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
      }
      if (n > 0) {
        done += static_cast<size_t>(n);
        continue;
      }
      if (!Wait(static_cast<short>(want))) return false;
    }
    return true;
  }

  // Takes bytes out of the buffer once `ready(buffer)` gives a length > 0.
  template <typename Ready>
  bool Take(Ready ready, std::string& out) {
    for (;;) {
      size_t n = ready(buffer_);
      if (n > 0) {
        out = buffer_.substr(0, n);
        buffer_.erase(0, n);
        return true;
      }
      if (!ReadMore()) return false;
    }
  }

  void Close(bool reset) {
    if (reset) {
      linger lg{1, 0};
      ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    } else if (ssl_) {
      SSL_shutdown(ssl_);
    }
    if (ssl_) {
      SSL_free(ssl_);
      ssl_ = nullptr;
    }
    ::close(fd_);
    fd_ = -1;
  }

  bool open() const { return fd_ >= 0; }
  std::string ServerName() const {
    const char* name = ssl_ ? SSL_get_servername(ssl_, TLSEXT_NAMETYPE_host_name) : nullptr;
    return name ? name : "";
  }

 private:
  FakeServer& server_;
  int fd_;
  int index_;
  SSL* ssl_ = nullptr;
  std::string buffer_;
};

FakeServer::FakeServer() {
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  listenFd_ = ListenOnLoopback(port_, 16, SOCK_NONBLOCK);
}

FakeServer::~FakeServer() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  cv_.notify_all();
  if (wakeFd_ >= 0) {
    uint64_t one = 1;
    ssize_t ignored = ::write(wakeFd_, &one, sizeof one);
    (void)ignored;
  }
  if (thread_.joinable()) thread_.join();
  if (listenFd_ >= 0) ::close(listenFd_);
  if (wakeFd_ >= 0) ::close(wakeFd_);
  if (tlsContext_) SSL_CTX_free(static_cast<SSL_CTX*>(tlsContext_));
}

FakeServer& FakeServer::Add(Step step) {
  script_.push_back(std::move(step));
  return *this;
}

FakeServer& FakeServer::Send(const std::string& bytes) { return Add({Step::kSend, bytes}); }
FakeServer& FakeServer::SendSplit(const std::string& bytes, size_t chunk, int pauseMs) {
  return Add({Step::kSendSplit, bytes, chunk == 0 ? 1 : chunk, pauseMs});
}
FakeServer& FakeServer::Expect(const std::string& line) { return Add({Step::kExpect, line}); }
FakeServer& FakeServer::ReadLine() { return Add({Step::kReadLine, ""}); }
FakeServer& FakeServer::ReadBytes(size_t n, const std::string& expected) {
  return Add({Step::kReadBytes, expected, n});
}
FakeServer& FakeServer::ReadUntil(const std::string& terminator) {
  return Add({Step::kReadUntil, terminator});
}
FakeServer& FakeServer::Pause(int ms) { return Add({Step::kPause, "", 0, ms}); }
FakeServer& FakeServer::Silence() { return Add({Step::kSilence, ""}); }
FakeServer& FakeServer::CloseConnection() { return Add({Step::kClose, ""}); }
FakeServer& FakeServer::ResetConnection() { return Add({Step::kReset, ""}); }

void FakeServer::UseTls(const std::string& certFile, const std::string& keyFile) {
  certFile_ = certFile;
  keyFile_ = keyFile;
}

bool FakeServer::Start(int maxConnections) {
  if (listenFd_ < 0) return false;
  maxConnections_ = maxConnections;
  if (!certFile_.empty()) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx || SSL_CTX_use_certificate_chain_file(ctx, certFile_.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, keyFile_.c_str(), SSL_FILETYPE_PEM) != 1) {
      if (ctx) SSL_CTX_free(ctx);
      return false;
    }
    tlsContext_ = ctx;
  }
  thread_ = std::thread([this] { Run(); });
  return true;
}

void FakeServer::Sleep(int ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stop_.load(); });
}

void FakeServer::Note(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  mismatches_ += text + "\n";
}

void FakeServer::Run() {
  // OpenSSL writes with write(): a client that has gone raises SIGPIPE, which
  // would kill the whole test binary. Blocked in this thread, the write only
  // fails (EPIPE) and the script notes the client gone.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  if (!acceptConnections_) return;
  int served = 0;
  while (!stop_ && (maxConnections_ <= 0 || served < maxConnections_)) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    int rc = ::poll(fds, 2, kTick);
    if (stop_) break;
    if (rc <= 0 || !(fds[0].revents & POLLIN)) continue;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) continue;
    int index;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      index = static_cast<int>(received_.size());
      received_.emplace_back();
      serverNames_.emplace_back();
    }
    Conn conn(*this, fd, index);
    Play(conn, index);
    ++served;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++done_;
    }
    cv_.notify_all();
  }
}

void FakeServer::Play(Conn& conn, int index) {
  std::string prefix = "connection " + std::to_string(index) + ": ";
  if (tlsContext_ && !conn.StartTls(static_cast<SSL_CTX*>(tlsContext_))) {
    Note(prefix + "TLS handshake failed");
    return;
  }
  if (tlsContext_) {
    std::lock_guard<std::mutex> lock(mutex_);
    serverNames_[static_cast<size_t>(index)] = conn.ServerName();
  }
  for (const Step& step : script_) {
    if (stop_ || !conn.open()) return;
    std::string got;
    switch (step.kind) {
      case Step::kSend:
        if (!conn.WriteAll(step.text)) return Note(prefix + "client gone while sending");
        break;
      case Step::kSendSplit:
        for (size_t at = 0; at < step.text.size(); at += step.n) {
          if (at > 0) Sleep(step.ms);
          if (!conn.WriteAll(step.text.substr(at, step.n)))
            return Note(prefix + "client gone while sending");
        }
        break;
      case Step::kExpect:
      case Step::kReadLine: {
        auto line = [](const std::string& b) {
          size_t lf = b.find('\n');
          return lf == std::string::npos ? 0 : lf + 1;
        };
        std::string what = step.kind == Step::kExpect ? "'" + step.text + "'" : "a line";
        if (!conn.Take(line, got)) return Note(prefix + "closed while expecting " + what);
        got.pop_back();
        if (!got.empty() && got.back() == '\r') got.pop_back();
        if (step.kind == Step::kExpect && got != step.text)
          Note(prefix + "expected '" + step.text + "', got '" + got + "'");
        break;
      }
      case Step::kReadBytes: {
        size_t n = step.n;
        auto count = [n](const std::string& b) { return b.size() >= n ? n : 0; };
        if (n > 0 && !conn.Take(count, got))
          return Note(prefix + "closed while reading " + std::to_string(n) + " bytes");
        if (!step.text.empty() && got != step.text) Note(prefix + "unexpected bytes");
        break;
      }
      case Step::kReadUntil: {
        const std::string& t = step.text;
        auto until = [&t](const std::string& b) {
          size_t at = b.find(t);
          return at == std::string::npos ? 0 : at + t.size();
        };
        if (!conn.Take(until, got)) return Note(prefix + "closed while reading to a terminator");
        break;
      }
      case Step::kPause: Sleep(step.ms); break;
      case Step::kSilence: {
        auto never = [](const std::string&) { return size_t{0}; };
        conn.Take(never, got);
        return;
      }
      case Step::kClose: conn.Close(false); return;
      case Step::kReset: conn.Close(true); return;
    }
  }
}

bool FakeServer::WaitDone(int connections, int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                      [&] { return done_ >= connections; });
}

int FakeServer::Connections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(received_.size());
}

std::string FakeServer::Received(int connection) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (connection < 0 || static_cast<size_t>(connection) >= received_.size()) return std::string();
  return received_[static_cast<size_t>(connection)];
}

std::string FakeServer::ServerName(int connection) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (connection < 0 || static_cast<size_t>(connection) >= serverNames_.size())
    return std::string();
  return serverNames_[static_cast<size_t>(connection)];
}

std::string FakeServer::Mismatches() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return mismatches_;
}

}  // namespace peers

namespace peers {

FullBacklogListener::FullBacklogListener() {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listenFd_, 0) != 0 ||
      ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return;
  // A backlog of 0 holds one connection; later SYNs are dropped.
  fillerFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fillerFd_ < 0 || ::connect(fillerFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    return;
  port_ = ntohs(addr.sin_port);
}

FullBacklogListener::~FullBacklogListener() {
  if (fillerFd_ >= 0) ::close(fillerFd_);
  if (listenFd_ >= 0) ::close(listenFd_);
}

}  // namespace peers
