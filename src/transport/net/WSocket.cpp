/*
 * Wraps a non-blocking IPv4 socket descriptor behind blocking-style calls that throw
 * CWSocketException. Each operation tries its system call without waiting and, when it would
 * block, waits in WaitOn, which polls the socket together with a per-object eventfd so that Abort
 * from another thread wakes any wait. Name lookups run on detached threads, limited by a
 * process-wide eventfd semaphore, because getaddrinfo cannot be interrupted. On top of connect sit
 * SOCKS4, SOCKS5 and HTTP CONNECT tunnels that read exactly their replies and close the socket
 * when a step fails. Throw logs each error, records it as the last Windows-style error and throws.
 */
#include "transport/net/WSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "common/NetPort.h"
#include "common/StrUtil.h"
#include "platform/WinError.h"
#include "transport/TransportLog.h"

namespace bvEmailFramework {

namespace {

// A proxy reply longer than this is not a proxy reply.
constexpr size_t kMaxHttpProxyReply = 64 * 1024;
// A peer that closes in the middle of a proxy reply.
constexpr int kErrorPeerClosed = platform::kWsaEconnreset;

// Converts an errno value into the Windows-style socket code that the exceptions carry.
int SocketError(int err) { return static_cast<int>(platform::ErrnoToWinError(err, true)); }

// Wipes a buffer that held credentials when it goes out of scope.
struct Wiped {
  // Holds a reference, so the string must be declared before its Wiped guard; reverse destruction
  // then wipes it before the string is freed, also when a step throws.
  std::string& text;
  ~Wiped() {
    if (!text.empty()) OPENSSL_cleanse(&text[0], text.size());
  }
};

bool HasLineBreakOrNul(const std::string& s) {
  // The explicit length of 3 keeps the NUL in the search set; a plain literal would end at it.
  return s.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

}  // namespace

std::string CWSocketException::GetErrorMessage() const {
  // Formats the thread's last error value, which ThrowWSocketException sets to the thrown code
  // just before throwing.
  return platform::FormatWinError(platform::GetLastWinError());
}

void ThrowWSocketException(CContext& log, int nLogChannel, int nError) {
  // A zero code means the caller had none: errno is used when set, else the last Windows-style
  // error.
  if (nError == 0) {
    nError = errno != 0 ? SocketError(errno) : static_cast<int>(platform::GetLastWinError());
  }
  WriteTransportLog(log, LogKindOfChannel(nLogChannel),
                    Format("Warning: throwing CSocketException for error %s\n",
                           platform::FormatWinError(static_cast<unsigned>(nError)).c_str()));
  platform::SetLastWinError(static_cast<unsigned>(nError));
  throw CWSocketException(nError);
}

CWSocket::CWSocket(CContext& context) : m_Context(context) {
  // On failure m_hWakeup stays -1: waits then poll only the socket, and lookups of anything but an
  // IPv4 literal are refused.
  m_hWakeup = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

CWSocket::~CWSocket() {
  Close();
  if (m_hWakeup >= 0) ::close(m_hWakeup);
}

void CWSocket::Throw(int nError) const { ThrowWSocketException(Context(), m_nLogChannel, nError); }

void CWSocket::ThrowErrno(int err) const {
  // A zero errno still throws, as an invalid-argument code, so no exception carries 0.
  Throw(err == 0 ? static_cast<int>(platform::kWsaEinval) : SocketError(err));
}

void CWSocket::Create(bool bDatagram) {
  std::lock_guard<std::mutex> lock(m_handleLock);
  // Creating twice keeps the first descriptor.
  if (m_hSocket != kInvalidSocket) return;
  // Always IPv4 and non-blocking, so every blocking-style call here waits through poll.
  int type = (bDatagram ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC | SOCK_NONBLOCK;
  int h = ::socket(AF_INET, type, 0);
  if (h < 0) ThrowErrno(errno);
  m_hSocket = h;
}

void CWSocket::Close() {
  std::lock_guard<std::mutex> lock(m_handleLock);
  if (m_hSocket != kInvalidSocket) {
    ::close(m_hSocket);
    m_hSocket = kInvalidSocket;
  }
}

void CWSocket::Abort() {
  // The flag is set first, so a waiter woken by the eventfd, or one just starting, sees it and
  // ends with EINTR.
  m_bAborted = true;
  if (m_hWakeup >= 0) {
    uint64_t one = 1;
    // The eventfd stays readable until ResetAbort drains it, so every wait on this object ends,
    // not only one.
    ssize_t ignored = ::write(m_hWakeup, &one, sizeof one);
    (void)ignored;
  }
  std::lock_guard<std::mutex> lock(m_handleLock);
  // Only shut down: the descriptor stays open and owned until Close, while calls blocked on it
  // end.
  if (m_hSocket != kInvalidSocket) ::shutdown(m_hSocket, SHUT_RDWR);
}

void CWSocket::ResetAbort() {
  m_bAborted = false;
  if (m_hWakeup >= 0) {
    uint64_t value;
    // The eventfd is non-blocking, so the loop ends once the counter is drained.
    while (::read(m_hWakeup, &value, sizeof value) > 0) {
    }
  }
}

int CWSocket::WaitFor(short events, int nTimeoutMs) {
  return WaitOn(m_hSocket, events, nTimeoutMs);
}

// Returns 1 when the descriptor is ready, in error or hung up, 0 on expiry, and -1 with errno
// EINTR on abort or EBADF for an invalid descriptor; a negative time-out waits without limit.
int CWSocket::WaitOn(int hDescriptor, short events, int nTimeoutMs) {
  using Clock = std::chrono::steady_clock;
  auto deadline = Clock::now() + std::chrono::milliseconds(nTimeoutMs < 0 ? 0 : nTimeoutMs);
  for (;;) {
    if (m_bAborted) {
      errno = EINTR;
      return -1;
    }
    pollfd fds[2] = {{hDescriptor, events, 0}, {m_hWakeup, POLLIN, 0}};
    // The wait is recomputed from the deadline each round, so retries after EINTR do not restart
    // the time-out.
    int wait = -1;
    if (nTimeoutMs >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      wait = left.count() > 0 ? static_cast<int>(left.count()) : 0;
    }
    int rc = ::poll(fds, m_hWakeup >= 0 ? 2 : 1, wait);
    if (rc < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    // The abort check comes before readiness, so a stop wins even when data arrived at the same
    // moment.
    if (m_bAborted || (fds[1].revents & POLLIN)) {
      errno = EINTR;
      return -1;
    }
    if (fds[0].revents & POLLNVAL) {
      errno = EBADF;
      return -1;
    }
    // POLLERR and POLLHUP count as ready so the next call reports the actual error or end.
    if (fds[0].revents & (events | POLLERR | POLLHUP)) return 1;
    if (rc == 0 && wait == 0) return 0;
    if (nTimeoutMs >= 0 && Clock::now() >= deadline) return 0;
  }
}

// Expiry throws the caller's nTimeoutError, so each caller chooses its time-out code; an abort
// always throws the EINTR code.
void CWSocket::AwaitReady(short events, int nTimeoutMs, int nTimeoutError) {
  int rc = WaitFor(events, nTimeoutMs);
  if (rc == 0) Throw(nTimeoutError);
  if (rc < 0) {
    if (m_bAborted) Throw(platform::kWsaEintr);
    ThrowErrno(errno);
  }
}

bool CWSocket::IsReadable(int nTimeoutMs) {
  if (!IsCreated()) return false;
  return WaitFor(POLLIN, nTimeoutMs) == 1;
}

bool CWSocket::IsWritable(int nTimeoutMs) {
  int rc = WaitFor(POLLOUT, nTimeoutMs);
  if (rc < 0) {
    if (m_bAborted) Throw(platform::kWsaEintr);
    ThrowErrno(errno);
  }
  return rc == 1;
}

namespace {

// A counting semaphore that poll() can wait for: readable while a lookup may
// start. A pending lookup holds a thread and descriptors until the resolver
// gives up, also when its socket was stopped. Created again after a failure,
// which only a lack of descriptors causes.
int LookupSlots() {
  // The static mutex makes creation, and re-creation after a failure, happen on one thread at a
  // time.
  static std::mutex lock;
  static int slots = -1;
  std::lock_guard<std::mutex> hold(lock);
  if (slots < 0)
    slots = ::eventfd(CWSocket::kMaxPendingLookups, EFD_SEMAPHORE | EFD_NONBLOCK | EFD_CLOEXEC);
  return slots;
}

bool TakeLookupSlot(int slots) {
  uint64_t one;
  return ::read(slots, &one, sizeof one) == static_cast<ssize_t>(sizeof one);
}

void ReleaseLookupSlot(int slots) {
  const uint64_t one = 1;
  ssize_t ignored = ::write(slots, &one, sizeof one);
  (void)ignored;
}

// One name lookup on a thread of its own. The C library's lookup cannot be
// interrupted, so a stopped socket stops waiting for it instead: the thread
// works on this copy only, ends by itself when the resolver gives up, and the
// last owner frees the copy. It holds one of the slots until then.
struct PendingLookup {
  std::string host;
  int slots = -1;
  int done = -1;    // eventfd, written when the lookup has ended
  std::mutex lock;  // over the results
  int code = 0;
  in_addr address{};
  ~PendingLookup() {
    if (done >= 0) ::close(done);
  }
  void Run() {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* result = nullptr;
    // Blocks this thread until the resolver answers or gives up; only IPv4 stream addresses are
    // asked for.
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &result);
    {
      std::lock_guard<std::mutex> hold(lock);
      // A success with no result is reported as EAI_NONAME; on success the first address is used.
      code = rc != 0 || result == nullptr ? (rc != 0 ? rc : EAI_NONAME) : 0;
      if (code == 0) address = reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr;
    }
    if (result) ::freeaddrinfo(result);
    // Free before the caller hears of the end, so its next lookup finds it.
    ReleaseLookupSlot(slots);
    const uint64_t one = 1;
    // Wakes the caller's WaitOn on `done`; if the caller has already stopped, only the thread's
    // reference keeps `done` open until here.
    ssize_t ignored = ::write(done, &one, sizeof one);
    (void)ignored;
  }
};

}  // namespace

// Logs why no lookup ran and returns EAI_AGAIN, which callers map like any resolver failure.
int CWSocket::RefuseLookup(const std::string& sHost, const std::string& sReason) {
  WriteTransportLog(
      Context(), LogKindOfChannel(m_nLogChannel),
      Format("The name lookup of %s is not started: %s", sHost.c_str(), sReason.c_str()));
  return EAI_AGAIN;
}

int CWSocket::LookUpIPv4(const std::string& sHost, in_addr& address) {
  // An IPv4 literal needs no resolver and no thread.
  if (::inet_pton(AF_INET, sHost.c_str(), &address) == 1) return 0;
  if (m_bAborted) Throw(platform::kWsaEintr);
  // Never on this thread: a stop could not end the wait.
  if (m_hWakeup < 0) return RefuseLookup(sHost, "no descriptor is free");
  const int slots = LookupSlots();
  if (slots < 0) return RefuseLookup(sHost, "no descriptor is free");
  if (!TakeLookupSlot(slots)) {
    const std::string busy =
        Format("%d earlier lookups still wait for the name server", kMaxPendingLookups);
    WriteTransportLog(Context(), LogKindOfChannel(m_nLogChannel),
                      Format("The name lookup of %s waits: %s", sHost.c_str(), busy.c_str()));
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(m_nIoTimeoutMs);
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      // Another socket may take a freed slot between the poll and the read, so a failed take loops
      // back; it gives up only when the wait expired and still no slot was free.
      const int rc = WaitOn(slots, POLLIN, left.count() > 0 ? static_cast<int>(left.count()) : 0);
      if (rc < 0) {
        if (m_bAborted) Throw(platform::kWsaEintr);
        ThrowErrno(errno);
      }
      if (TakeLookupSlot(slots)) break;
      if (rc == 0) return RefuseLookup(sHost, busy);
    }
  }
  // Shared by this caller and the thread: if an abort ends the wait, the thread still holds the
  // copy and frees it after the resolver returns.
  auto lookup = std::make_shared<PendingLookup>();
  lookup->host = sHost;
  lookup->slots = slots;
  lookup->done = ::eventfd(0, EFD_CLOEXEC);
  if (lookup->done < 0) {
    // The slot is given back on each path where no thread will run to release it.
    ReleaseLookupSlot(slots);
    return RefuseLookup(sHost, "no descriptor is free");
  }
  try {
    std::thread([lookup] { lookup->Run(); }).detach();
  } catch (const std::system_error& e) {
    ReleaseLookupSlot(slots);
    return RefuseLookup(sHost, e.what());
  }
  // No time limit: only an abort, through the wakeup eventfd, ends the wait before the lookup
  // does.
  const int rc = WaitOn(lookup->done, POLLIN, -1);
  if (rc < 0) {
    if (m_bAborted) Throw(platform::kWsaEintr);
    ThrowErrno(errno);
  }
  // The lock orders this read after the thread's write of the results.
  std::lock_guard<std::mutex> hold(lookup->lock);
  if (lookup->code == 0) address = lookup->address;
  return lookup->code;
}

bool CWSocket::ResolveIPv4(const char* pszHost, in_addr& address, int& nError) {
  const int rc = LookUpIPv4(pszHost, address);
  if (rc == 0) return true;
  nError = static_cast<int>(platform::GaiToWinError(rc));
  return false;
}

void CWSocket::RefuseInvalidPort(const std::string& sHost, int nPort) const {
  if (IsValidPort(nPort)) return;
  // The resolver and the proxy requests would take it modulo 65536: another
  // port of the same host.
  WriteTransportLog(
      Context(), LogKindOfChannel(m_nLogChannel),
      Format("The port %d of %s is outside 1-65535; not connected", nPort, sHost.c_str()));
  Throw(platform::kWsaEinval);
}

void CWSocket::ResolveForConnect(const std::string& sHost, int nPort, sockaddr_in& address,
                                 const char* pszFailureFormat) {
  RefuseInvalidPort(sHost, nPort);
  // Zeroed so no stale bytes remain in the address passed to connect.
  address = sockaddr_in{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(nPort));
  const int rc = LookUpIPv4(sHost, address.sin_addr);
  if (rc != 0) {
    const int code = static_cast<int>(platform::GaiToWinError(rc));
    // Always the receive log, whatever the socket's channel.
    WriteTransportLog(
        Context(), 0,
        Format(pszFailureFormat, platform::FormatWinError(static_cast<unsigned>(code)).c_str()));
    // Throw logs again, on the socket's own channel, and sets the last error.
    Throw(code);
  }
}

void CWSocket::ConnectRaw(const sockaddr* pAddress, socklen_t nAddressLen, int nTimeoutMs,
                          int nTimeoutError) {
  // Checked first so a stopped socket starts no new connection.
  if (m_bAborted) Throw(platform::kWsaEintr);
  if (::connect(m_hSocket, pAddress, nAddressLen) != 0) {
    // EINPROGRESS is the normal answer on a non-blocking socket, and an interrupted connect also
    // goes on in the background, so both are finished by waiting for writability.
    if (errno != EINPROGRESS && errno != EINTR) ThrowErrno(errno);
    AwaitReady(POLLOUT, nTimeoutMs, nTimeoutError);
    int err = 0;
    socklen_t len = sizeof err;
    // Writability only says the attempt ended; SO_ERROR tells whether it worked, for example
    // ECONNREFUSED when nothing listens.
    if (::getsockopt(m_hSocket, SOL_SOCKET, SO_ERROR, &err, &len) != 0) ThrowErrno(errno);
    if (err != 0) ThrowErrno(err);
    // An abort during the wait may have shut the socket after it connected, so the flag is checked
    // again.
    if (m_bAborted) Throw(platform::kWsaEintr);
  }
  // Every protocol here is command and reply: without this, the last block of
  // a command waits for the peer's delayed acknowledgement (some 40 ms).
  const int on = 1;
  ::setsockopt(m_hSocket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

void CWSocket::Connect(const std::string& sHost, int nPort) {
  sockaddr_in address{};
  ResolveForConnect(sHost, nPort, address, "SocketOutboundThread create linsten socket error %s");
  // No time-out of its own: the I/O time-out bounds it.
  ConnectRaw(reinterpret_cast<sockaddr*>(&address), sizeof address, m_nIoTimeoutMs,
             platform::kWsaEtimedout);
}

void CWSocket::Connect(const sockaddr* pAddress, socklen_t nAddressLen) {
  ConnectRaw(pAddress, nAddressLen, m_nIoTimeoutMs, platform::kWsaEtimedout);
}

void CWSocket::ConnectWithTimeout(const std::string& sHost, int nPort, int nTimeoutMs,
                                  bool bRestoreBlocking) {
  sockaddr_in address{};
  ResolveForConnect(sHost, nPort, address, "Socket create linsten socket error %s");
  // Differs from Connect by the caller's time-out and by reporting expiry as kErrorTimeout.
  ConnectRaw(reinterpret_cast<sockaddr*>(&address), sizeof address, nTimeoutMs,
             platform::kErrorTimeout);
}

void CWSocket::Bind(int nLocalPort, const char* pszLocalAddress) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(nLocalPort));
  if (pszLocalAddress == nullptr) {
    address.sin_addr.s_addr = htonl(INADDR_ANY);
  } else {
    int err = 0;
    // Any lookup failure is reported as an invalid argument.
    if (!ResolveIPv4(pszLocalAddress, address.sin_addr, err)) Throw(platform::kWsaEinval);
  }
  Bind(reinterpret_cast<sockaddr*>(&address), sizeof address);
}

void CWSocket::Bind(const sockaddr* pAddress, socklen_t nAddressLen) {
  if (::bind(m_hSocket, pAddress, nAddressLen) != 0) ThrowErrno(errno);
}

int CWSocket::Send(const void* pBuffer, int nBuf, int nFlags) {
  if (m_bAborted) Throw(platform::kWsaEintr);
  const char* p = static_cast<const char*>(pBuffer);
  int sent = 0;
  // Loops until every byte is out, so for a positive nBuf the result is nBuf; a partial send only
  // moves the offset.
  while (sent < nBuf) {
    ssize_t n = ::send(m_hSocket, p + sent, static_cast<size_t>(nBuf - sent),
                       nFlags | MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<int>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Each wait for room gets the whole I/O time-out, so the total can exceed it.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      AwaitReady(POLLOUT, m_nIoTimeoutMs, platform::kWsaEtimedout);
      continue;
    }
    // send returning 0 for a non-empty buffer is treated as a broken pipe.
    ThrowErrno(n < 0 ? errno : EPIPE);
  }
  return sent;
}

int CWSocket::Receive(void* pBuffer, int nBuf, int nFlags) {
  if (m_bAborted) Throw(platform::kWsaEintr);
  for (;;) {
    ssize_t n =
        ::recv(m_hSocket, pBuffer, static_cast<size_t>(nBuf < 0 ? 0 : nBuf), nFlags | MSG_DONTWAIT);
    // 0 is the peer's orderly close and is returned as is; only would-block leads to a wait.
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) ThrowErrno(errno);
    AwaitReady(POLLIN, m_nIoTimeoutMs, platform::kWsaEtimedout);
  }
}

bool CWSocket::PeerEnded() {
  char c;
  const ssize_t n = ::recv(m_hSocket, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  // Peeks without consuming or waiting: 0 bytes is an orderly close, ECONNRESET or EPIPE a reset;
  // data or would-block answer false.
  return n == 0 || (n < 0 && (errno == ECONNRESET || errno == EPIPE));
}

template <typename Step>
void CWSocket::Guarded(Step step) {
  // Any socket exception from a tunnel step closes the descriptor before the same code is thrown
  // on, so a half-made tunnel is not left open.
  try {
    step();
  } catch (const CWSocketException& e) {
    int code = e.m_nError;
    Close();
    Throw(code);
  }
}

void CWSocket::ReceiveExactly(void* pBuffer, int nBuf, int nTimeoutMs) {
  char* p = static_cast<char*>(pBuffer);
  int got = 0;
  while (got < nBuf) {
    // Each read waits up to the full nTimeoutMs, so a reply arriving in pieces may take longer in
    // total.
    if (!IsReadable(nTimeoutMs)) Throw(m_bAborted ? platform::kWsaEintr : platform::kWsaEtimedout);
    int n = Receive(p + got, nBuf - got);
    if (n == 0) Throw(kErrorPeerClosed);
    got += n;
  }
}

void CWSocket::ConnectViaSocks4(const std::string& sHost, int nPort, const std::string& sProxyHost,
                                int nProxyPort, int nTimeoutMs) {
  // Checked before connecting to the proxy, since the requests carry only 16 bits of port.
  RefuseInvalidPort(sHost, nPort);
  Connect(sProxyHost, nProxyPort);
  Guarded([&] {
    in_addr destination{};
    int err = 0;
    // Resolved here, since this request form carries an IPv4 address, not a name.
    if (!ResolveIPv4(sHost.c_str(), destination, err)) Throw(err);
    // Two header bytes, the port in network order at 2-3, the IPv4 address at 4-7 and the empty
    // user-id terminator at 8.
    unsigned char request[9];
    request[0] = 0x04;
    request[1] = 0x01;
    request[2] = static_cast<unsigned char>((nPort >> 8) & 0xFF);
    request[3] = static_cast<unsigned char>(nPort & 0xFF);
    std::memcpy(request + 4, &destination.s_addr, 4);
    request[8] = 0x00;
    Send(request, sizeof request);
    unsigned char reply[8];
    // The reply has a fixed length; reading exactly 8 bytes leaves the tunnelled bytes unread.
    ReceiveExactly(reply, sizeof reply, nTimeoutMs);
    if (reply[0] != 0x00 || reply[1] != 0x5A) Throw(platform::kErrorBadNetResp);
  });
}

void CWSocket::ConnectViaSocks5(const std::string& sHost, int nPort, const std::string& sProxyHost,
                                int nProxyPort, const char* pszUser, const char* pszPassword,
                                int nTimeoutMs) {
  RefuseInvalidPort(sHost, nPort);
  Connect(sProxyHost, nProxyPort);
  Guarded([&] {
    // A user name, even with a null password, offers the user/password method beside no
    // authentication.
    const bool withUser = pszUser != nullptr;
    if (withUser) {
      const unsigned char offer[4] = {0x05, 0x02, 0x00, 0x02};
      Send(offer, sizeof offer);
    } else {
      const unsigned char offer[3] = {0x05, 0x01, 0x00};
      Send(offer, sizeof offer);
    }
    unsigned char choice[2];
    ReceiveExactly(choice, sizeof choice, nTimeoutMs);
    const unsigned char method = choice[1];
    // The proxy must pick a method that was offered; a user/password pick is refused when no user
    // was given.
    if (method != 0x00 && !(withUser && method == 0x02)) Throw(platform::kWsaEconnrefused);

    if (withUser && method == 0x02) {
      std::string user = pszUser;
      std::string password = pszPassword ? pszPassword : "";
      std::string request;
      Wiped wipeUser{user}, wipePassword{password}, wipeRequest{request};
      // Each field carries a one-byte length, so neither may exceed 255 bytes; the guards still
      // wipe them when this throws.
      if (user.size() > 255 || password.size() > 255) Throw(platform::kErrorInvalidParameter);
      request.reserve(3 + user.size() + password.size());
      request += '\x01';
      request += static_cast<char>(user.size());
      request += user;
      request += static_cast<char>(password.size());
      request += password;
      Send(request.data(), static_cast<int>(request.size()));
      unsigned char status[2];
      ReceiveExactly(status, sizeof status, nTimeoutMs);
      if (status[1] != 0x00) Throw(platform::kErrorAccessDenied);
    }

    SendSocks5ConnectRequest(sHost, nPort);
    ReadSocks5Reply(nTimeoutMs);
  });
}

void CWSocket::SendSocks5ConnectRequest(const std::string& sHost, int nPort) {
  std::string request("\x05\x01\x00", 3);
  in_addr address{};
  // An IPv4 literal goes as four address bytes, anything else as a length-prefixed name that the
  // proxy resolves, so no local lookup is needed.
  if (::inet_pton(AF_INET, sHost.c_str(), &address) == 1) {
    request += '\x01';
    request.append(reinterpret_cast<const char*>(&address.s_addr), 4);
  } else {
    if (sHost.size() > 255) Throw(platform::kErrorInvalidParameter);
    request += '\x03';
    request += static_cast<char>(sHost.size());
    request += sHost;
  }
  request += static_cast<char>((nPort >> 8) & 0xFF);
  request += static_cast<char>(nPort & 0xFF);
  Send(request.data(), static_cast<int>(request.size()));
}

void CWSocket::ReadSocks5Reply(int nTimeoutMs) {
  // Read exactly the reply: what follows belongs to the tunnelled protocol.
  unsigned char reply[262];
  // The first four bytes end with the address type at index 3, which decides the rest of the
  // length.
  ReceiveExactly(reply, 4, nTimeoutMs);
  int total = 0;
  if (reply[3] == 0x01) {
    // Header 4, IPv4 address 4, port 2.
    total = 10;
  } else if (reply[3] == 0x03) {
    ReceiveExactly(reply + 4, 1, nTimeoutMs);
    // Header 4, length byte 1, name, port 2: a 9-byte name gives 16, and with 5 bytes held 11 more
    // are read; the largest case, 7 + 255, fits the 262-byte buffer.
    total = 7 + reply[4];
  } else {
    Throw(platform::kErrorInvalidParameter);
  }
  int have = reply[3] == 0x03 ? 5 : 4;
  ReceiveExactly(reply + have, total - have, nTimeoutMs);
  if (reply[1] != 0x00) Throw(platform::kErrorBadNetResp);
}

void CWSocket::ConnectViaHTTPProxy(const std::string& sHost, int nPort,
                                   const std::string& sProxyHost, int nProxyPort,
                                   std::string& sProxyResponse, const char* pszUser,
                                   const char* pszPassword, int nTimeoutMs,
                                   const char* pszUserAgent) {
  RefuseInvalidPort(sHost, nPort);
  Connect(sProxyHost, nProxyPort);
  Guarded([&] {
    // A line break or NUL in the host or user agent would end a request line early and start
    // another, so such values are refused.
    if (HasLineBreakOrNul(sHost) || (pszUserAgent && HasLineBreakOrNul(pszUserAgent)))
      Throw(platform::kErrorInvalidParameter);
    std::string request = Format("CONNECT %s:%d HTTP/1.0\r\n", sHost.c_str(), nPort);
    Wiped wipeRequest{request};
    if (pszUser != nullptr) {
      std::string credentials = Format("%s:%s", pszUser, pszPassword ? pszPassword : "");
      // Base64 takes 4 characters per started 3 bytes, plus one for the NUL that EVP_EncodeBlock
      // writes: 5 credential bytes need 4*2+1 = 9.
      std::string encoded(4 * ((credentials.size() + 2) / 3) + 1, '\0');
      Wiped wipeCredentials{credentials}, wipeEncoded{encoded};
      int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&encoded[0]),
                              reinterpret_cast<const unsigned char*>(credentials.data()),
                              static_cast<int>(credentials.size()));
      request += "Proxy-authorization: Basic ";
      // Only the n encoded characters are appended, without the NUL.
      request.append(encoded.data(), static_cast<size_t>(n));
      request += "\r\n";
    }
    if (pszUserAgent != nullptr) request += Format("User-Agent: %s\r\n", pszUserAgent);
    request += "\r\n";
    Send(request.data(), static_cast<int>(request.size()));

    ReadHTTPProxyResponse(sProxyResponse, nTimeoutMs);
    // The status code is the number after the first space, 200 in HTTP/1.1 200 Connection
    // established.
    size_t blank = sProxyResponse.find(' ');
    if (blank != std::string::npos && std::atoi(sProxyResponse.c_str() + blank + 1) != 200)
      Throw(platform::kErrorConnectionRefused);
  });
}

void CWSocket::ReadHTTPProxyResponse(std::string& sResponse, int nTimeoutMs) {
  sResponse.clear();
  try {
    // Byte by byte, so the tunnelled protocol's first bytes stay unread.
    while (sResponse.size() < 4 || sResponse.compare(sResponse.size() - 4, 4, "\r\n\r\n") != 0) {
      if (sResponse.size() >= kMaxHttpProxyReply) Throw(platform::kErrorBadNetResp);
      if (!IsReadable(nTimeoutMs))
        Throw(m_bAborted ? platform::kWsaEintr : platform::kWsaEtimedout);
      char c;
      if (Receive(&c, 1) == 0) Throw(kErrorPeerClosed);
      sResponse += c;
    }
  } catch (const CWSocketException& e) {
    Throw(e.m_nError);
  }
}

void CWSocket::Attach(int hSocket) {
  // The current descriptor is closed first; the new one is taken as it is.
  Close();
  std::lock_guard<std::mutex> lock(m_handleLock);
  m_hSocket = hSocket;
}

// The caller takes over the descriptor; Close and the destructor then leave it open.
int CWSocket::Detach() {
  std::lock_guard<std::mutex> lock(m_handleLock);
  int h = m_hSocket;
  m_hSocket = kInvalidSocket;
  return h;
}

void CWSocket::Accept(CWSocket& connectedSocket, sockaddr* pAddress, socklen_t* pAddressLen) {
  for (;;) {
    // Accepted descriptors are non-blocking and close-on-exec like those from Create.
    int h = ::accept4(m_hSocket, pAddress, pAddressLen, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (h >= 0) {
      connectedSocket.Attach(h);
      return;
    }
    // A connection reset while still queued is skipped, and accept is tried again.
    if (errno == EINTR || errno == ECONNABORTED) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) ThrowErrno(errno);
    // No time limit: only a new connection, an error or an abort ends the wait.
    int rc = WaitFor(POLLIN, -1);
    if (rc < 0) {
      if (m_bAborted) Throw(platform::kWsaEintr);
      ThrowErrno(errno);
    }
  }
}

void CWSocket::Listen(int nBacklog) {
  if (::listen(m_hSocket, nBacklog) != 0) ThrowErrno(errno);
}

void CWSocket::ShutDown(int nHow) {
  if (::shutdown(m_hSocket, nHow) != 0) ThrowErrno(errno);
}

void CWSocket::IOCtl(long lCommand, unsigned long* pArgument) {
  if (::ioctl(m_hSocket, static_cast<unsigned long>(lCommand), pArgument) != 0) ThrowErrno(errno);
}

void CWSocket::SetSockOpt(int nOptionName, const void* pOptionValue, socklen_t nOptionLen,
                          int nLevel) {
  if (::setsockopt(m_hSocket, nLevel, nOptionName, pOptionValue, nOptionLen) != 0)
    ThrowErrno(errno);
}

void CWSocket::GetSockOpt(int nOptionName, void* pOptionValue, socklen_t* pOptionLen, int nLevel) {
  if (::getsockopt(m_hSocket, nLevel, nOptionName, pOptionValue, pOptionLen) != 0)
    ThrowErrno(errno);
}

namespace {
void AddressText(const sockaddr_in& address, std::string& text, int& port) {
  char buf[INET_ADDRSTRLEN] = {0};
  ::inet_ntop(AF_INET, &address.sin_addr, buf, sizeof buf);
  text = buf;
  port = ntohs(address.sin_port);
}
}  // namespace

void CWSocket::GetPeerName(std::string& sPeerAddress, int& nPeerPort) {
  sockaddr_in address{};
  socklen_t len = sizeof address;
  if (::getpeername(m_hSocket, reinterpret_cast<sockaddr*>(&address), &len) != 0) ThrowErrno(errno);
  AddressText(address, sPeerAddress, nPeerPort);
}

void CWSocket::GetSockName(std::string& sSocketAddress, int& nSocketPort) {
  sockaddr_in address{};
  socklen_t len = sizeof address;
  if (::getsockname(m_hSocket, reinterpret_cast<sockaddr*>(&address), &len) != 0) ThrowErrno(errno);
  AddressText(address, sSocketAddress, nSocketPort);
}

int CWSocket::SendTo(const void* pBuffer, int nBuf, const sockaddr* pTo, socklen_t nToLen,
                     int nFlags) {
  for (;;) {
    ssize_t n =
        ::sendto(m_hSocket, pBuffer, static_cast<size_t>(nBuf), nFlags | MSG_NOSIGNAL, pTo, nToLen);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) ThrowErrno(errno);
    AwaitReady(POLLOUT, m_nIoTimeoutMs, platform::kWsaEtimedout);
  }
}

int CWSocket::SendTo(const void* pBuffer, int nBuf, int nHostPort, const char* pszHostAddress,
                     int nFlags) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(nHostPort));
  if (pszHostAddress == nullptr) {
    // No address sends to the IPv4 broadcast address.
    address.sin_addr.s_addr = htonl(INADDR_BROADCAST);
  } else {
    int err = 0;
    // Unlike Bind, a lookup failure throws the resolver's translated code.
    if (!ResolveIPv4(pszHostAddress, address.sin_addr, err)) Throw(err);
  }
  return SendTo(pBuffer, nBuf, reinterpret_cast<sockaddr*>(&address), sizeof address, nFlags);
}

int CWSocket::ReceiveFrom(void* pBuffer, int nBuf, sockaddr* pFrom, socklen_t* pFromLen,
                          int nFlags) {
  for (;;) {
    ssize_t n = ::recvfrom(m_hSocket, pBuffer, static_cast<size_t>(nBuf), nFlags | MSG_DONTWAIT,
                           pFrom, pFromLen);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) ThrowErrno(errno);
    AwaitReady(POLLIN, m_nIoTimeoutMs, platform::kWsaEtimedout);
  }
}

int CWSocket::ReceiveFrom(void* pBuffer, int nBuf, std::string& sSocketAddress, int& nSocketPort,
                          int nFlags) {
  sockaddr_in address{};
  socklen_t len = sizeof address;
  int n = ReceiveFrom(pBuffer, nBuf, reinterpret_cast<sockaddr*>(&address), &len, nFlags);
  AddressText(address, sSocketAddress, nSocketPort);
  return n;
}

}  // namespace bvEmailFramework
