#pragma once
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <exception>
#include <mutex>
#include <string>

#include "common/Context.h"

namespace bvEmailFramework {

// A socket failure: `m_nError` is a Windows or Windows Sockets error number
// (platform::ErrnoToWinError maps errno to them).
class CWSocketException : public std::exception {
 public:
  explicit CWSocketException(int nError) : m_nError(nError) {}
  const char* what() const noexcept override { return "CWSocketException"; }
  // Text of the calling thread's current last error ("%u :%s").
  std::string GetErrorMessage() const;

  int m_nError;
};

// Writes "Warning: throwing CSocketException for error %s" into the receive
// log (channel 0) or the send log (any other channel), sets the thread's last
// error and throws. An error of 0 stands for the thread's last socket error.
[[noreturn]] void ThrowWSocketException(CContext& log, int nLogChannel, int nError = 0);

// The handle of a closed socket.
constexpr int kInvalidSocket = -1;

// Blocking IPv4 TCP socket. Every failure throws CWSocketException after a
// warning line in the owner's log.
//
// All waits are poll()-driven: the descriptor is non-blocking inside, Send
// delivers the whole buffer, and Send/Receive give up after the I/O time-out
// (SetIoTimeout, 60 s by default) with 10060 so a stalled peer cannot hang a
// run. Abort() may be called from another thread at any time: it wakes every
// wait of this socket and makes it fail (10004) until ResetAbort().
class CWSocket {
 public:
  // Its warning lines go to `context`'s logs.
  explicit CWSocket(CContext& context);
  virtual ~CWSocket();
  CWSocket(const CWSocket&) = delete;
  CWSocket& operator=(const CWSocket&) = delete;

  CContext& Context() const { return m_Context; }
  void SetLogChannel(int nChannel) { m_nLogChannel = nChannel; }
  int GetLogChannel() const { return m_nLogChannel; }
  void SetIoTimeout(int nMilliseconds) { m_nIoTimeoutMs = nMilliseconds > 0 ? nMilliseconds : 1; }
  int GetIoTimeout() const { return m_nIoTimeoutMs; }

  void Create(bool bDatagram = false);
  bool IsCreated() const { return m_hSocket != kInvalidSocket; }
  int GetHandle() const { return m_hSocket; }

  void Bind(int nLocalPort, const char* pszLocalAddress = nullptr);
  void Bind(const sockaddr* pAddress, socklen_t nAddressLen);

  void Connect(const std::string& sHost, int nPort);
  void Connect(const sockaddr* pAddress, socklen_t nAddressLen);
  // The descriptor stays non-blocking whatever `bRestoreBlocking` says; every
  // operation of this class waits with poll() itself.
  void ConnectWithTimeout(const std::string& sHost, int nPort, int nTimeoutMs,
                          bool bRestoreBlocking = true);
  void ConnectViaSocks4(const std::string& sHost, int nPort, const std::string& sProxyHost,
                        int nProxyPort, int nTimeoutMs);
  // Credentials are offered when pszUser is not null.
  void ConnectViaSocks5(const std::string& sHost, int nPort, const std::string& sProxyHost,
                        int nProxyPort, const char* pszUser, const char* pszPassword,
                        int nTimeoutMs);
  void ConnectViaHTTPProxy(const std::string& sHost, int nPort, const std::string& sProxyHost,
                           int nProxyPort, std::string& sProxyResponse, const char* pszUser,
                           const char* pszPassword, int nTimeoutMs,
                           const char* pszUserAgent = nullptr);

  // Sends all `nBuf` bytes (looping over partial sends); returns nBuf.
  int Send(const void* pBuffer, int nBuf, int nFlags = 0);
  // One recv: the bytes received, 0 when the peer closed the connection.
  int Receive(void* pBuffer, int nBuf, int nFlags = 0);
  // Whether the peer has closed or reset the connection; never waits.
  bool PeerEnded();
  // Never throws: FALSE on expiry, on failure and after Abort().
  bool IsReadable(int nTimeoutMs);
  bool IsWritable(int nTimeoutMs);

  void Close();

  // Name lookups that may be pending at once in the process, those a
  // stopped socket left to the resolver included.
  static constexpr int kMaxPendingLookups = 8;

  // Stops whatever this socket is doing or will do; safe from any thread.
  void Abort();
  void ResetAbort();
  bool IsAborted() const { return m_bAborted.load(); }

  // Waits until the descriptor reports `events` (POLLIN/POLLOUT). Returns
  // 1 ready, 0 expired, -1 aborted or failed (errno set).
  int WaitFor(short events, int nTimeoutMs);

  // Thin wrappers offered for completeness.
  void Attach(int hSocket);
  int Detach();
  void Accept(CWSocket& connectedSocket, sockaddr* pAddress = nullptr,
              socklen_t* pAddressLen = nullptr);
  void Listen(int nBacklog = SOMAXCONN);
  void ShutDown(int nHow = SHUT_WR);
  void IOCtl(long lCommand, unsigned long* pArgument);
  void SetSockOpt(int nOptionName, const void* pOptionValue, socklen_t nOptionLen,
                  int nLevel = SOL_SOCKET);
  void GetSockOpt(int nOptionName, void* pOptionValue, socklen_t* pOptionLen,
                  int nLevel = SOL_SOCKET);
  void GetPeerName(std::string& sPeerAddress, int& nPeerPort);
  void GetSockName(std::string& sSocketAddress, int& nSocketPort);
  int SendTo(const void* pBuffer, int nBuf, const sockaddr* pTo, socklen_t nToLen, int nFlags = 0);
  int SendTo(const void* pBuffer, int nBuf, int nHostPort, const char* pszHostAddress = nullptr,
             int nFlags = 0);
  int ReceiveFrom(void* pBuffer, int nBuf, sockaddr* pFrom, socklen_t* pFromLen, int nFlags = 0);
  int ReceiveFrom(void* pBuffer, int nBuf, std::string& sSocketAddress, int& nSocketPort,
                  int nFlags = 0);

 protected:
  [[noreturn]] void Throw(int nError = 0) const;
  [[noreturn]] void ThrowErrno(int err) const;
  // WaitFor for another descriptor; Abort() ends it as well.
  int WaitOn(int hDescriptor, short events, int nTimeoutMs);
  // WaitFor that raises: nTimeoutError on expiry, 10004 after Abort().
  void AwaitReady(short events, int nTimeoutMs, int nTimeoutError);
  // Raises (10022, after a log line) for a port outside 1-65535.
  void RefuseInvalidPort(const std::string& sHost, int nPort) const;
  void ResolveForConnect(const std::string& sHost, int nPort, sockaddr_in& address,
                         const char* pszFailureFormat);
  // IPv4 address of a dotted text or a resolvable name; 0 with the error set.
  bool ResolveIPv4(const char* pszHost, in_addr& address, int& nError);
  // The lookup behind both: 0, or the resolver's EAI_* code. Raises 10004
  // after Abort(), also while the resolver is still waiting. A few lookups
  // may be pending at once, abandoned ones included; the next waits for one
  // of them to end, up to the I/O time-out.
  int LookUpIPv4(const std::string& sHost, in_addr& address);
  // Logs why a lookup is not started; EAI_AGAIN.
  int RefuseLookup(const std::string& sHost, const std::string& sReason);
  void ConnectRaw(const sockaddr* pAddress, socklen_t nAddressLen, int nTimeoutMs,
                  int nTimeoutError);
  void ReceiveExactly(void* pBuffer, int nBuf, int nTimeoutMs);
  void ReadSocks5Reply(int nTimeoutMs);
  void ReadHTTPProxyResponse(std::string& sResponse, int nTimeoutMs);
  void SendSocks5ConnectRequest(const std::string& sHost, int nPort);
  // Runs one proxy step; a socket failure closes the socket and raises again.
  template <typename Step>
  void Guarded(Step step);

  CContext& m_Context;
  int m_nLogChannel = 0;
  int m_nIoTimeoutMs = 60000;
  int m_hSocket = kInvalidSocket;

 private:
  std::mutex m_handleLock;  // handle changes against Abort() from another thread
  std::atomic<bool> m_bAborted{false};
  int m_hWakeup = -1;  // eventfd in every poll set, written by Abort()
};

}  // namespace bvEmailFramework
