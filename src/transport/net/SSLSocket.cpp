/*
 * Runs TLS over an already connected, non-blocking CWSocket by giving OpenSSL a custom BIO whose
 * reads and writes go straight to the socket's descriptor. CreateSSLClientContext builds the
 * verifying client context. CSSLSocket::Create makes one SSL object from that context and ties the
 * BIO to the socket. A Connect variant then lets the socket reach the peer, directly or through a
 * proxy, and runs the handshake. Every TLS step loops on SSL_ERROR_WANT_READ/WANT_WRITE and waits
 * through CWSocket::WaitFor, so a socket Abort ends the wait; m_bHandshakeDone gates Send, Receive
 * and the shutdown that Close sends.
 */
#include "transport/net/SSLSocket.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <mutex>

#include "common/StrUtil.h"
#include "platform/WinError.h"
#include "transport/TransportLog.h"

void CSSLContext::Attach(SSL_CTX* pContext) {
  // Attaching the held context again must not free it, so a same-pointer call does nothing.
  if (pContext == m_pContext) return;
  Release();
  m_pContext = pContext;
}

SSL_CTX* CSSLContext::Detach() {
  SSL_CTX* p = m_pContext;
  m_pContext = nullptr;
  return p;
}

void CSSLContext::Release() {
  if (m_pContext) SSL_CTX_free(m_pContext);
  m_pContext = nullptr;
}

void CSSL::Attach(SSL* pSSL) {
  // Same guard as CSSLContext::Attach: re-attaching the held object would free it before holding
  // it.
  if (pSSL == m_pSSL) return;
  Close();
  m_pSSL = pSSL;
}

SSL* CSSL::Detach() {
  SSL* p = m_pSSL;
  m_pSSL = nullptr;
  return p;
}

void CSSL::Close(bool bShutdown) {
  if (!m_pSSL) return;
  if (bShutdown) {
    // SSL_shutdown returns 0 while its close_notify is sent but the peer's is not yet seen, 1 when
    // both are done and a negative value on error, so the loop stops at the first finished or
    // failed call and yields between waiting ones.
    for (int i = 0; i < 3; ++i) {
      if (SSL_shutdown(m_pSSL) != 0) break;
      sched_yield();
    }
  }
  SSL_free(m_pSSL);
  m_pSSL = nullptr;
  // Shutdown failures on a dying connection would otherwise stay in this thread's error queue and
  // be read by the next OpenSSL caller.
  ERR_clear_error();
}

namespace bvEmailFramework {

namespace {

// The TLS records travel through the CWSocket's descriptor with send/recv, so
// MSG_NOSIGNAL applies and a closed socket is seen as EBADF, never as a
// descriptor number that was reused meanwhile.
int BioWrite(BIO* bio, const char* data, int len) {
  // The BIO's data is the CWSocket that CSSLSocket::Create stored; it is null from BioCreate until
  // that call.
  auto* socket = static_cast<CWSocket*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  if (!socket || !socket->IsCreated()) {
    errno = EBADF;
    return -1;
  }
  ssize_t n =
      ::send(socket->GetHandle(), data, static_cast<size_t>(len), MSG_NOSIGNAL | MSG_DONTWAIT);
  // Would-block comes back as -1 with the retry flag set, which SSL_get_error turns into
  // SSL_ERROR_WANT_WRITE so the caller waits for POLLOUT and calls again.
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
    BIO_set_retry_write(bio);
  return static_cast<int>(n);
}

int BioRead(BIO* bio, char* data, int len) {
  auto* socket = static_cast<CWSocket*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  if (!socket || !socket->IsCreated()) {
    errno = EBADF;
    return -1;
  }
  // A 0 from recv goes back unchanged and without a retry flag, which OpenSSL takes as end of
  // file; would-block becomes SSL_ERROR_WANT_READ as in BioWrite.
  ssize_t n = ::recv(socket->GetHandle(), data, static_cast<size_t>(len), MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_read(bio);
  return static_cast<int>(n);
}

int BioPuts(BIO* bio, const char* text) {
  return BioWrite(bio, text, static_cast<int>(strlen(text)));
}

long BioCtrl(BIO* bio, int cmd, long, void* ptr) {
  switch (cmd) {
    // Writes go straight to the socket with no buffer, so there is never anything to flush.
    case BIO_CTRL_FLUSH: return 1;
    case BIO_C_GET_FD: {
      auto* socket = static_cast<CWSocket*>(BIO_get_data(bio));
      int fd = socket ? socket->GetHandle() : -1;
      if (ptr) *static_cast<int*>(ptr) = fd;
      return fd;
    }
    // Every other control answers 0, so for example the BIO reports no bytes pending.
    default: return 0;
  }
}

int BioCreate(BIO* bio) {
  BIO_set_init(bio, 1);
  BIO_set_data(bio, nullptr);
  return 1;
}

// The BIO does not own the socket, so there is nothing to release.
int BioDestroy(BIO* bio) { return bio != nullptr; }

BIO_METHOD* SocketBioMethod() {
  // Built once under thread-safe static initialisation and never freed; if BIO_meth_new fails,
  // every call returns null and CSSLSocket::Create fails.
  static BIO_METHOD* method = [] {
    BIO_METHOD* m =
        BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR, "CWSocket");
    if (m) {
      BIO_meth_set_write(m, BioWrite);
      BIO_meth_set_read(m, BioRead);
      BIO_meth_set_puts(m, BioPuts);
      BIO_meth_set_ctrl(m, BioCtrl);
      BIO_meth_set_create(m, BioCreate);
      BIO_meth_set_destroy(m, BioDestroy);
    }
    return m;
  }();
  return method;
}

bool IsIpLiteral(const std::string& host) {
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

using Clock = std::chrono::steady_clock;

// Milliseconds until the deadline, truncated and clamped at 0 once it has passed; 3.7 ms left
// gives 3.
int MsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

bool CreateSSLClientContext(CSSLContext& context) {
  static std::once_flag once;
  // Library initialisation runs once per process, even when several threads create contexts at the
  // same time.
  std::call_once(once, [] { OPENSSL_init_ssl(0, nullptr); });
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (!ctx) return false;
  // Attached before the remaining set-up, so a later failure leaves the context owned by
  // `context`, which frees it.
  context.Attach(ctx);
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1) return false;
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  // A missing default store only means that no peer will verify.
  SSL_CTX_set_default_verify_paths(ctx);
  // Clears whatever the set-up queued, so a later GetOpenSSLErrors shows only its caller's own
  // failure.
  ERR_clear_error();
  return true;
}

std::string GetOpenSSLErrors() {
  std::string text;
  unsigned long code;
  // ERR_get_error pops the oldest entry first, so errors appear in the order they were raised; an
  // empty queue gives an empty text.
  while ((code = ERR_get_error()) != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    if (!text.empty()) text += "; ";
    text += buf;
  }
  return text;
}

CSSLSocket::~CSSLSocket() { Close(); }

void CSSLSocket::ReleaseSSL() {
  if (!m_SSL.Get()) return;
  // Only say goodbye on the descriptor the SSL object was made for.
  bool live = m_pSocket && m_pSocket->IsCreated() && m_bHandshakeDone;
  m_SSL.Close(live);
  m_bHandshakeDone = false;
}

bool CSSLSocket::Create(CSSLContext& context, CWSocket& socket) {
  // The new SSL object is made before anything is released, so a failed SSL_new leaves the current
  // connection untouched.
  SSL* ssl = context.Get() ? SSL_new(context.Get()) : nullptr;
  if (!ssl) return false;
  ReleaseSSL();
  m_SSL.Attach(ssl);
  m_bHandshakeDone = false;
  m_sLastError.clear();
  BIO_METHOD* method = SocketBioMethod();
  BIO* bio = method ? BIO_new(method) : nullptr;
  if (!bio) {
    Close();
    return false;
  }
  // One BIO serves both directions; SSL_set_bio hands it to the SSL object, and SSL_free frees it.
  BIO_set_data(bio, &socket);
  SSL_set_bio(ssl, bio, bio);
  m_pSocket = &socket;
  return true;
}

void CSSLSocket::LogFailure(const std::string& text) {
  m_sLastError = text;
  // Called only after Create, which sets the socket.
  WriteTransportLog(m_pSocket->Context(), LogKindOfChannel(m_pSocket->GetLogChannel()), text);
}

bool CSSLSocket::WaitForSSL(int nSSLError, int nTimeoutMs) {
  short events;
  if (nSSLError == SSL_ERROR_WANT_READ)
    events = POLLIN;
  else if (nSSLError == SSL_ERROR_WANT_WRITE)
    events = POLLOUT;
  else
    return false;
  // WaitFor returns 1 when ready, 0 on expiry and -1 on abort or a socket error, so only readiness
  // lets the caller retry.
  return m_pSocket->WaitFor(events, nTimeoutMs) == 1;
}

bool CSSLSocket::Handshake(const std::string& sHost, int nTimeoutMs) {
  SSL* ssl = m_SSL.Get();
  if (!ssl || !m_pSocket) return false;
  m_sLastError.clear();
  // An IP literal gets no SNI and is matched against the certificate's addresses; a name is sent
  // as SNI and matched with wildcards accepted only as a whole label.
  if (IsIpLiteral(sHost)) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), sHost.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl, sHost.c_str());
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    SSL_set1_host(ssl, sHost.c_str());
  }
  // One deadline covers every round of the handshake: with 5000 ms and 4990 ms already spent, the
  // next wait gets 10 ms.
  auto deadline = Clock::now() + std::chrono::milliseconds(nTimeoutMs);
  for (;;) {
    // SSL_get_error reads the thread's error queue, so stale entries must be cleared before each
    // attempt.
    ERR_clear_error();
    int rc = SSL_connect(ssl);
    if (rc == 1) {
      m_bHandshakeDone = true;
      return true;
    }
    int err = SSL_get_error(ssl, rc);
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
      int left = MsLeft(deadline);
      if (left > 0 && WaitForSSL(err, left)) continue;
      if (m_pSocket->IsAborted())
        LogFailure(Format("CSSLSocket::Connect, SSL handshake with %s aborted", sHost.c_str()));
      else
        LogFailure(Format("CSSLSocket::Connect, SSL handshake with %s timed out", sHost.c_str()));
      return false;
    }
    // A rejected certificate also ends in a failed SSL_connect; the verify result is checked first
    // so the log names the certificate's reason.
    long verify = SSL_get_verify_result(ssl);
    if (verify != X509_V_OK) {
      LogFailure(Format("CSSLSocket::Connect, certificate of %s not accepted: %s", sHost.c_str(),
                        X509_verify_cert_error_string(verify)));
    } else {
      std::string reason = GetOpenSSLErrors();
      if (reason.empty())
        reason = err == SSL_ERROR_SYSCALL ? "connection closed by the peer" : "unknown error";
      LogFailure(Format("CSSLSocket::Connect, SSL handshake with %s failed: %s", sHost.c_str(),
                        reason.c_str()));
    }
    return false;
  }
}

bool CSSLSocket::Connect(const std::string& sHost, int nPort) {
  if (!m_pSocket) return false;
  // The socket's Connect throws on failure, so the handshake only starts on a connected socket,
  // bounded by the socket's I/O time-out.
  m_pSocket->Connect(sHost, nPort);
  return Handshake(sHost, m_pSocket->GetIoTimeout());
}

bool CSSLSocket::ConnectWithTimeout(const std::string& sHost, int nPort, int nTimeoutMs) {
  if (!m_pSocket) return false;
  m_pSocket->ConnectWithTimeout(sHost, nPort, nTimeoutMs, true);
  return Handshake(sHost, nTimeoutMs);
}

bool CSSLSocket::ConnectViaSocks4(const std::string& sHost, int nPort,
                                  const std::string& sProxyHost, int nProxyPort, int nTimeoutMs) {
  if (!m_pSocket) return false;
  // The tunnel is set up in plain text first; the handshake then runs through it, and the
  // certificate is checked against sHost, not the proxy.
  m_pSocket->ConnectViaSocks4(sHost, nPort, sProxyHost, nProxyPort, nTimeoutMs);
  return Handshake(sHost, nTimeoutMs);
}

bool CSSLSocket::ConnectViaSocks5(const std::string& sHost, int nPort,
                                  const std::string& sProxyHost, int nProxyPort,
                                  const char* pszUser, const char* pszPassword, int nTimeoutMs) {
  if (!m_pSocket) return false;
  m_pSocket->ConnectViaSocks5(sHost, nPort, sProxyHost, nProxyPort, pszUser, pszPassword,
                              nTimeoutMs);
  return Handshake(sHost, nTimeoutMs);
}

bool CSSLSocket::ConnectViaHTTPProxy(const std::string& sHost, int nPort,
                                     const std::string& sProxyHost, int nProxyPort,
                                     std::string& sProxyResponse, const char* pszUser,
                                     const char* pszPassword, int nTimeoutMs,
                                     const char* pszUserAgent) {
  if (!m_pSocket) return false;
  m_pSocket->ConnectViaHTTPProxy(sHost, nPort, sProxyHost, nProxyPort, sProxyResponse, pszUser,
                                 pszPassword, nTimeoutMs, pszUserAgent);
  return Handshake(sHost, nTimeoutMs);
}

int CSSLSocket::Send(const void* pBuffer, int nBuf) {
  SSL* ssl = m_SSL.Get();
  if (!ssl || !m_bHandshakeDone) return -1;
  m_nSendError = 0;
  if (nBuf <= 0) return 0;
  for (;;) {
    ERR_clear_error();
    // Zeroed so a value left from earlier calls is not taken for this write's system error.
    errno = 0;
    int rc = SSL_write(ssl, pBuffer, nBuf);
    if (rc > 0) return rc;
    // Saved before SSL_get_error, which may change errno.
    const int sysError = errno;
    int err = SSL_get_error(ssl, rc);
    // Each wait gets the whole I/O time-out, so a write that waits several times can take longer
    // than one time-out in total.
    if (WaitForSSL(err, m_pSocket->GetIoTimeout())) continue;
    // A wait that failed becomes the EINTR code on abort or the time-out code otherwise; a
    // system-call failure with an errno becomes its Windows-style code; any other TLS error leaves
    // 0.
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE)
      m_nSendError = m_pSocket->IsAborted() ? platform::kWsaEintr : platform::kWsaEtimedout;
    else if (err == SSL_ERROR_SYSCALL && sysError != 0)
      m_nSendError = platform::ErrnoToWinError(sysError, true);
    // SSL_write's 0 becomes -1, so the failure result is always negative.
    return rc < 0 ? rc : -1;
  }
}

int CSSLSocket::Receive(void* pBuffer, int nBuf) {
  SSL* ssl = m_SSL.Get();
  if (!ssl || !m_bHandshakeDone) return -1;
  if (nBuf <= 0) return 0;
  for (;;) {
    ERR_clear_error();
    int rc = SSL_read(ssl, pBuffer, nBuf);
    if (rc > 0) return rc;
    int err = SSL_get_error(ssl, rc);
    // A close_notify from the peer is an orderly end and returns 0, like a closed plain socket.
    if (err == SSL_ERROR_ZERO_RETURN) return 0;
    if (!WaitForSSL(err, m_pSocket->GetIoTimeout())) return rc < 0 ? rc : -1;
  }
}

bool CSSLSocket::IsReadable(int nTimeoutMs) {
  SSL* ssl = m_SSL.Get();
  // Decrypted bytes already held by OpenSSL leave the socket idle to poll, so they are checked
  // first.
  if (ssl && SSL_pending(ssl) > 0) return true;
  if (!m_pSocket) return false;
  // Before the handshake there is no TLS stream to peek into, so raw socket readiness is all that
  // can be asked.
  if (!ssl || !m_bHandshakeDone) return m_pSocket->IsReadable(nTimeoutMs);
  // Readable bytes on the socket may be a partial record or a session
  // ticket; peek until there is application data or the time is up.
  auto deadline = Clock::now() + std::chrono::milliseconds(nTimeoutMs < 0 ? 0 : nTimeoutMs);
  for (;;) {
    if (!m_pSocket->IsReadable(MsLeft(deadline))) return false;
    ERR_clear_error();
    char c;
    // SSL_peek processes records without consuming application data, so Receive still gets the
    // byte.
    int rc = SSL_peek(ssl, &c, 1);
    if (rc > 0) return true;
    int err = SSL_get_error(ssl, rc);
    if (err == SSL_ERROR_WANT_WRITE) {
      if (!WaitForSSL(err, MsLeft(deadline))) return false;
      continue;
    }
    // The end of the connection or an error: let Receive report it.
    if (err != SSL_ERROR_WANT_READ) return true;
    if (MsLeft(deadline) == 0) return false;
  }
}

bool CSSLSocket::PeerEnded() {
  SSL* ssl = m_SSL.Get();
  // Buffered application data means the peer's data is not used up yet, whatever follows it.
  if (!ssl || !m_pSocket || !m_bHandshakeDone || SSL_pending(ssl) > 0) return false;
  ERR_clear_error();
  char c;
  const int rc = SSL_peek(ssl, &c, 1);
  if (rc > 0) return false;
  const int err = SSL_get_error(ssl, rc);
  ERR_clear_error();
  if (err == SSL_ERROR_ZERO_RETURN) return true;
  // What the record layer did not take in is still on the socket.
  return m_pSocket->PeerEnded();
}

void CSSLSocket::Close() {
  ReleaseSSL();
  if (m_pSocket) {
    // Closes the descriptor too and forgets the socket, so a new Create is needed before further
    // TLS use.
    m_pSocket->Close();
    m_pSocket = nullptr;
  }
}

bool CSSLSocket::AcceptWithTimeout(int nTimeoutMs) {
  SSL* ssl = m_SSL.Get();
  if (!ssl || !m_pSocket) return false;
  // Server-side counterpart of Handshake, with one deadline over all rounds; it sets no peer check
  // and logs nothing.
  auto deadline = Clock::now() + std::chrono::milliseconds(nTimeoutMs);
  for (;;) {
    ERR_clear_error();
    int rc = SSL_accept(ssl);
    if (rc == 1) {
      m_bHandshakeDone = true;
      return true;
    }
    int err = SSL_get_error(ssl, rc);
    int left = MsLeft(deadline);
    // Any error other than WANT_READ or WANT_WRITE makes WaitForSSL return false, ending the
    // accept as a failure, as does an expired deadline.
    if (left == 0 || !WaitForSSL(err, left)) return false;
  }
}

}  // namespace bvEmailFramework
