#pragma once
#include <openssl/ssl.h>

#include <string>

#include "transport/net/WSocket.h"

// Owning holder of an SSL_CTX (null when empty).
class CSSLContext {
 public:
  CSSLContext() = default;
  explicit CSSLContext(SSL_CTX* pContext) : m_pContext(pContext) {}
  ~CSSLContext() { Release(); }
  CSSLContext(const CSSLContext&) = delete;
  CSSLContext& operator=(const CSSLContext&) = delete;

  // Frees the held context and holds `pContext`.
  void Attach(SSL_CTX* pContext);
  // Frees the held context and takes over the other holder's.
  void Attach(CSSLContext& other) { Attach(other.Detach()); }
  // Gives the context up without freeing it.
  SSL_CTX* Detach();
  void Release();
  SSL_CTX* Get() const { return m_pContext; }
  operator SSL_CTX*() const { return m_pContext; }

 private:
  SSL_CTX* m_pContext = nullptr;
};

// Owning holder of an SSL connection object (null when empty).
class CSSL {
 public:
  CSSL() = default;
  explicit CSSL(SSL* pSSL) : m_pSSL(pSSL) {}
  ~CSSL() { Close(); }
  CSSL(const CSSL&) = delete;
  CSSL& operator=(const CSSL&) = delete;

  // Releases the held object (see Close) and holds `pSSL`.
  void Attach(SSL* pSSL);
  void Attach(CSSL& other) { Attach(other.Detach()); }
  SSL* Detach();
  // SSL_shutdown up to three times (stopping at the first call that does not
  // return 0), then SSL_free. Without `bShutdown` the object is only freed.
  void Close(bool bShutdown = true);
  SSL* Get() const { return m_pSSL; }
  operator SSL*() const { return m_pSSL; }

 private:
  SSL* m_pSSL = nullptr;
};

namespace bvEmailFramework {

// A TLS client context: TLS 1.2 at least, the peer's certificate checked
// against the system store (SSL_CERT_FILE / SSL_CERT_DIR honoured). Also
// initialises the library once per process; there is no per-connection
// library set-up or clean-up. FALSE leaves the reason in the error queue.
bool CreateSSLClientContext(CSSLContext& context);

// Drains OpenSSL's error queue of the calling thread into one text.
std::string GetOpenSSLErrors();

// A TLS client connection over a CWSocket. The connect operations pass the
// socket's exceptions through; the TLS steps report by result and log the
// reason of a failed handshake (certificate problems included) into the
// socket's log. Nothing is sent or received until the handshake succeeded.
// The socket must outlive the SSL object (Close before the socket goes).
class CSSLSocket {
 public:
  CSSLSocket() = default;
  virtual ~CSSLSocket();
  CSSLSocket(const CSSLSocket&) = delete;
  CSSLSocket& operator=(const CSSLSocket&) = delete;

  bool Create(CSSLContext& context, CWSocket& socket);

  // Host names get SNI and a host-name check; IP literals an address check.
  bool Connect(const std::string& sHost, int nPort);
  bool ConnectWithTimeout(const std::string& sHost, int nPort, int nTimeoutMs);
  bool ConnectViaSocks4(const std::string& sHost, int nPort, const std::string& sProxyHost,
                        int nProxyPort, int nTimeoutMs);
  bool ConnectViaSocks5(const std::string& sHost, int nPort, const std::string& sProxyHost,
                        int nProxyPort, const char* pszUser, const char* pszPassword,
                        int nTimeoutMs);
  bool ConnectViaHTTPProxy(const std::string& sHost, int nPort, const std::string& sProxyHost,
                           int nProxyPort, std::string& sProxyResponse, const char* pszUser,
                           const char* pszPassword, int nTimeoutMs,
                           const char* pszUserAgent = nullptr);

  // Writes all bytes: nBuf, or 0 or less on failure or time-out.
  int Send(const void* pBuffer, int nBuf);
  // Why the last Send failed, as a system error code (a time-out, a reset,
  // ...); 0 when it was no error of the connection (TLS itself failed).
  unsigned SendError() const { return m_nSendError; }
  // Bytes read; 0 or less when the connection ended, failed or timed out.
  int Receive(void* pBuffer, int nBuf);
  // TRUE when application data (or the end of the connection) can be read.
  bool IsReadable(int nTimeoutMs);
  // Whether the peer ended the connection (a close_notify, or the socket
  // closed or reset) with no application data left to read; never waits.
  bool PeerEnded();
  // Shuts the TLS connection down, frees it and closes the socket.
  void Close();

  bool AcceptWithTimeout(int nTimeoutMs);

  SSL* GetSSL() const { return m_SSL.Get(); }
  CWSocket* GetSocket() const { return m_pSocket; }
  // Why the last handshake failed (empty after a success).
  const std::string& GetLastErrorText() const { return m_sLastError; }

 private:
  bool Handshake(const std::string& sHost, int nTimeoutMs);
  // Waits as SSL_get_error asks; false on expiry, abort or another error.
  bool WaitForSSL(int nSSLError, int nTimeoutMs);
  void ReleaseSSL();
  void LogFailure(const std::string& text);

  CSSL m_SSL;
  CWSocket* m_pSocket = nullptr;
  bool m_bHandshakeDone = false;
  std::string m_sLastError;
  unsigned m_nSendError = 0;
};

}  // namespace bvEmailFramework
