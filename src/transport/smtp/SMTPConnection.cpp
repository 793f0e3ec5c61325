/*
 * Runs the client side of an SMTP session over a plain or TLS socket, directly or through a
 * SOCKS4, SOCKS5 or HTTP proxy. Connect resets the session state, creates the socket, opens the
 * transport, reads the 220 greeting and then greets with HELO, or with EHLO and authentication.
 * Commands go out through Send and replies come in through ReadResponse, which rebuilds multiline
 * replies from the byte stream, keeps bytes past the first reply in m_sUnread for the next read,
 * and records code and text in m_nLastCommandResponseCode and m_sLastCommandResponse. Flags for a
 * failed send, a timed-out reply and a closing server make later sends fail at once and decide
 * whether Disconnect still sends QUIT.
 */
#include "transport/smtp/SMTPConnection.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "common/AppCore.h"
#include "common/SecretMask.h"
#include "common/StrUtil.h"
#include "common/Util.h"
#include "platform/WinError.h"
#include "transport/TransportLog.h"

namespace bvEmailFramework {
namespace {

// A reply longer than this is not an SMTP reply.
constexpr size_t kMaxReplyLength = 1024 * 1024;

// Why no reply came, where a reply's text would stand.
constexpr char kEndedWithoutReply[] = "the server ended the session without a reply";
// These texts stand in m_sLastCommandResponse with a code of 0.
constexpr char kStoppedByProgram[] = "the connection was stopped by the program";

// The length of the first complete reply in the text, up to and with the
// CRLF of its last line: a code followed by a blank or directly by the CRLF.
// 0 while the text holds none; `from` is where the lines not yet looked at
// begin. What follows a reply is the next one: a server may send a reply
// and a 421 of its own at once. The last line received ends a reply also
// when it has no digits before its blank, as it always did.
size_t ReplyLength(const std::string& text, size_t& from) {
  // Each pass looks at one complete line. For "250-a\r\n250 b\r\n" the first line has a code but a
  // hyphen at index 3, so the loop goes on; the second has code and blank, so 14 is returned. A
  // lone "250\r\n" returns 5.
  for (;;) {
    const size_t end = text.find("\r\n", from);
    if (end == std::string::npos) return 0;
    const size_t start = from;
    from = end + 2;
    const size_t length = end - start;
    // length > 3 keeps the index inside the line.
    const bool blank = length > 3 && text[start + 3] == ' ';
    const bool code = length >= 3 && std::isdigit(static_cast<unsigned char>(text[start])) &&
                      std::isdigit(static_cast<unsigned char>(text[start + 1])) &&
                      std::isdigit(static_cast<unsigned char>(text[start + 2]));
    if ((code && (length == 3 || blank)) || (blank && from == text.size())) return end + 2;
  }
}

std::string ErrorText(const CUtil& util, int code) {
  // Falls back to the decimal code when the utility knows no text for it.
  const std::string text = util.GetErrorText(static_cast<unsigned>(code));
  return text.empty() ? Format("%d", code) : text;
}

// Drops only LF, so a traced "EHLO x\r\n" shows as "EHLO x\r".
std::string WithoutLineFeeds(const char* data, int length) {
  std::string out;
  out.reserve(static_cast<size_t>(length));
  for (int i = 0; i < length; ++i)
    if (data[i] != '\n') out += data[i];
  return out;
}

}  // namespace

CSMTPConnection::CSMTPConnection(CContext& context) : m_Context(context), m_Socket(context) {
  // If the host name cannot be read the name stays "auto", which ChooseHeloName resolves at
  // connect time.
  SetHeloName("auto");
}

CSMTPConnection::~CSMTPConnection() {
  if (m_bIsConnected) Disconnect(true);
  CloseSocket();
}

void CSMTPConnection::SetHeloName(const std::string& name) {
  m_sHeloName = name;
  if (name != "auto") return;
  char host[260] = {};
  // Reads at most one byte less than the buffer, so the zeroed last byte always ends the string.
  if (::gethostname(host, sizeof host - 1) == 0 && host[0]) m_sHeloName = host;
}

void CSMTPConnection::Log(const std::string& text, int level) {
  // Every message goes to the send channel of the transport log, whatever its level.
  WriteTransportLog(Context(), LOG_SEND, text);
}

std::string CSMTPConnection::GetOpenSSLErrors() { return bvEmailFramework::GetOpenSSLErrors(); }

// Creates the plain socket with the reply timeout as its I/O timeout and, for TLS, a context and a
// TLS socket over it. Failures are logged and caught here; Connect goes on to OpenTransport
// regardless.
void CSMTPConnection::CreateClientSocket() {
  try {
    m_Socket.SetLogChannel(1);
    m_Socket.Create();
    m_Socket.SetIoTimeout(m_nReplyTimeoutMs);
    if (!m_bUseSSL) return;
    if (!CreateSSLClientContext(m_SSLContext)) {
      WriteTransportLog(
          Context(), LOG_RECEIVE,
          Format(
              "Trovanix SMTPConnection::Connect, Failed to create SSL context, GetLastError:%d\n",
              static_cast<int>(platform::GetLastWinError())));
      Disconnect(true);
      return;
    }
    if (!m_SSLSocket.Create(m_SSLContext, m_Socket))
      ThrowSMTPException(757, 4, "", GetOpenSSLErrors(), Context());
  } catch (const std::exception&) {
    WriteTransportLog(Context(), LOG_RECEIVE,
                      "Trovanix SMTPConnection::Connect, Failed to create client socket, Error\n");
  }
}

// Connects without a proxy. For TLS the socket's own error text is preferred as the reason and
// OpenSSL's queue is used when it is empty; either error ends in m_sLastCommandResponse and a
// false result.
bool CSMTPConnection::_Connect(const std::string& host, int port) {
  Log(Format("Trovanix SMTPConnection::_Connect, %s :%d \n", host.c_str(), port), 3);
  try {
    if (m_bUseSSL) {
      if (!m_SSLSocket.ConnectWithTimeout(host, port, m_nReplyTimeoutMs)) {
        const std::string reason = m_SSLSocket.GetLastErrorText().empty()
                                       ? GetOpenSSLErrors()
                                       : m_SSLSocket.GetLastErrorText();
        ThrowSMTPException(761, 4, "", reason, Context());
      }
    } else {
      m_Socket.ConnectWithTimeout(host, port, m_nReplyTimeoutMs);
    }
    return true;
  } catch (const CWSocketException& e) {
    Log("SMTPConnection Connect, exception ", 1);
    m_sLastCommandResponse = ErrorText(Context().Util(), e.m_nError);
  } catch (const CSMTPException& e) {
    Log("SMTPConnection Connect, exception ", 1);
    m_sLastCommandResponse = e.GetErrorDescription();
  }
  return false;
}

// Each step of Connect ends in one failure path: the step logs why and the
// caller returns false.
bool CSMTPConnection::Connect(const std::string& host, int authMethod, const std::string& user,
                              const std::string& password, int port, bool ssl) {
  // A second Connect on a live session is refused without touching its state.
  if (m_bIsConnected) {
    Log("Trovanix SMTPConnection::Connect,  already connected", 1);
    return false;
  }
  // Left over from a previous session, m_bSendFailed or m_bReplyTimedOut would make every Send
  // refuse at once, the closing flag would stop QUIT, and unread bytes would be taken for the new
  // greeting.
  m_sLastCommandResponse.clear();
  m_sUnread.clear();
  m_nLastCommandResponseCode = 0;
  m_bReplyTimedOut = false;
  m_sAwaited.clear();
  m_sNoReply.clear();
  m_bAwaitingDataEnd = false;
  m_bServerClosing = false;
  m_bSendFailed = false;
  m_sSendFailure.clear();
  m_bUseSSL = ssl;
  // The NTLM tokens are made for "smtp@" and the host as given.
  m_sNTLMTarget = "smtp@" + host;
  CreateClientSocket();

  bool connected = false;
  // OpenTransport has already logged and disconnected on failure; m_bIsConnected is set only after
  // it succeeds.
  if (!OpenTransport(host, port, connected)) return false;
  m_bIsConnected = 1;
  // Disconnect sends QUIT only when this is set.
  m_bConnectionMade = connected;
  // m_bIsConnected stays set on this failure, so a later Disconnect, or the destructor, still
  // closes the socket.
  if (!connected || !ReadCommandResponse2(220)) return LogUnexpectedReply("SMTP login", " ");

  ChooseHeloName();
  // AUTH_NONE greets with HELO; every other method, AUTH_AUTOMATIC included, uses EHLO.
  const bool ok = authMethod != AUTH_NONE ? ConnectESMTP(m_sHeloName, user, password, authMethod)
                                          : ConnectSMTP(m_sHeloName);
  if (!ok) return LogUnexpectedReply("HELO/EHLO ", ":");
  return true;
}

bool CSMTPConnection::OpenTransport(const std::string& host, int port, bool& connected) {
  try {
    // The local source address is bound before connecting, since a bind after connect would come
    // too late.
    if (!m_sLocalBindAddress.empty()) {
      m_Socket.Bind(0, m_sLocalBindAddress.c_str());
      Log(Format("Trovanix SMTPConnection::Connect,bind %s", m_sLocalBindAddress.c_str()), 3);
    }
    connected = ConnectDirectOrByProxy(host, port);
    return true;
  } catch (const CWSocketException& e) {
    // Disconnect runs inside its own try so anything it throws is dropped and the socket error
    // still becomes the reason.
    try {
      Disconnect(true);
    } catch (...) {
    }
    m_sLastCommandResponse = ErrorText(Context().Util(), e.m_nError);
  } catch (const CSMTPException& e) {
    // Disconnect(false) closes without trying QUIT.
    Disconnect(false);
    m_sLastCommandResponse = e.GetErrorDescription();
  }
  Log(Format("Trovanix SMTPConnection::Connect, Failed to create client socket: %s\n",
             m_sLastCommandResponse.c_str()),
      1);
  return false;
}

bool CSMTPConnection::ConnectDirectOrByProxy(const std::string& host, int port) {
  // With no proxy user both credentials are passed as null, so a proxy password alone is never
  // sent.
  const char* proxyUser = m_sProxyUser.empty() ? nullptr : m_sProxyUser.c_str();
  const char* proxyPassword = m_sProxyUser.empty() ? nullptr : m_sProxyPassword.c_str();
  const char* agent = m_sProxyUserAgent.empty() ? nullptr : m_sProxyUserAgent.c_str();
  std::string proxyReply;
  // Starts true so the plain paths, whose results are not read here, never reach the throw below.
  bool tls = true;
  unsigned proxyError = 0;
  // Kind 1 is SOCKS4, 2 SOCKS5 and 3 an HTTP proxy; any other value connects directly. Each TLS
  // path sets the error number thrown if it fails.
  switch (m_nProxyKind) {
    case 1:
      if (m_bUseSSL) {
        proxyError = 758;
        tls =
            m_SSLSocket.ConnectViaSocks4(host, port, m_sProxyHost, m_nProxyPort, m_nReplyTimeoutMs);
      } else {
        m_Socket.ConnectViaSocks4(host, port, m_sProxyHost, m_nProxyPort, m_nReplyTimeoutMs);
      }
      break;
    case 2:
      if (m_bUseSSL) {
        proxyError = 759;
        tls = m_SSLSocket.ConnectViaSocks5(host, port, m_sProxyHost, m_nProxyPort, proxyUser,
                                           proxyPassword, m_nReplyTimeoutMs);
      } else {
        m_Socket.ConnectViaSocks5(host, port, m_sProxyHost, m_nProxyPort, proxyUser, proxyPassword,
                                  m_nReplyTimeoutMs);
      }
      break;
    case 3:
      if (m_bUseSSL) {
        proxyError = 760;
        tls = m_SSLSocket.ConnectViaHTTPProxy(host, port, m_sProxyHost, m_nProxyPort, proxyReply,
                                              proxyUser, proxyPassword, m_nReplyTimeoutMs, agent);
      } else {
        m_Socket.ConnectViaHTTPProxy(host, port, m_sProxyHost, m_nProxyPort, proxyReply, proxyUser,
                                     proxyPassword, m_nReplyTimeoutMs, agent);
      }
      break;
    default: return _Connect(host, port);
  }
  if (!tls) ThrowSMTPException(proxyError, 4, "", m_SSLSocket.GetLastErrorText(), Context());
  return true;
}

void CSMTPConnection::ChooseHeloName() {
  // Only "auto", in any case, is replaced; a configured name is used as it stands.
  if (!EqualsNoCase(m_sHeloName, "auto")) return;
  const std::string computer = Context().ComputerName();
  if (computer.empty()) {
    // Without a cached computer name the platform's name is fetched and stored in the context for
    // later sessions; no domain is appended on that path.
    m_sHeloName = CAppCore::GetComputerNameString();
    Context().SetComputerName(m_sHeloName);
    return;
  }
  const std::string domain = Context().DomainName();
  // With the domain flag set, computer "pc1" and domain "corp.local" give "pc1.corp.local".
  m_sHeloName = (!m_bAppendDomainToHelo || domain.empty()) ? computer : computer + "." + domain;
}

// Always returns false so callers can return its result. A code of 0 means no reply was parsed
// (timeout, close, failed send), so only the step is named; otherwise text and code are logged.
bool CSMTPConnection::LogUnexpectedReply(const char* step, const char* separator) {
  if (m_nLastCommandResponseCode == 0) {
    Log(Format(" Connect, no %s response was received", step), 1);
    return false;
  }
  Log(Format(" Connect, An unexpected %s response was received :%s%s%d", step,
             m_sLastCommandResponse.c_str(), separator, m_nLastCommandResponseCode),
      1);
  return false;
}

bool CSMTPConnection::ConnectSMTP(const std::string& heloName) {
  // The same check as for EHLO: a CR, LF, NUL or blank would break the command line.
  if (heloName.find_first_of(std::string("\r\n\0 ", 4)) != std::string::npos) {
    Log(" Connect, refused HELO name with a line break or blank", 1);
    return false;
  }
  if (!Send(Format("HELO %s\r\n", heloName.c_str()))) {
    Log(Format(" Connect, An unexpected while sending the HELO command :%s,%d",
               m_sLastCommandResponse.c_str(), m_nLastCommandResponseCode),
        1);
    return false;
  }
  return ReadCommandResponse2(250);
}

bool CSMTPConnection::Send(const char* data, int length, bool quiet) {
  // After a failed send the stream is broken: in the data, whatever follows
  // would be taken for more of the mail.
  if (m_bSendFailed) {
    // Both refusals come before anything is logged or written and report code 0 with the reason
    // stored when the state began.
    m_nLastCommandResponseCode = 0;
    m_sLastCommandResponse = m_sSendFailure;
    platform::SetLastWinError(static_cast<unsigned>(-1));
    return false;
  }
  // After a reply that did not come in time, a late one would be read as
  // the next command's.
  if (m_bReplyTimedOut) {
    m_nLastCommandResponseCode = 0;
    m_sLastCommandResponse = m_sNoReply;
    platform::SetLastWinError(platform::kWsaEtimedout);
    return false;
  }
  // A quiet send is neither traced nor remembered in m_sAwaited, which keeps SendAuthData's
  // secrets out of both.
  if (!quiet && data && length > 0) {
    Log(Format("Trovanix SMTPConnection send %s : len %d", WithoutLineFeeds(data, length).c_str(),
               length),
        2);
    const std::string text(data, static_cast<size_t>(length));
    // Only the first line is kept: "MAIL FROM:<a>\r\n" is stored as "MAIL FROM:<a>" for a later
    // no-reply message.
    m_sAwaited = text.substr(0, text.find_first_of("\r\n"));
  }
  if (m_bUseSSL) {
    try {
      // Fewer than one byte sent counts as failure; the exception is thrown and caught here so its
      // text can serve when the socket has no error code.
      if (m_SSLSocket.Send(data, length) < 1)
        ThrowSMTPException(762, 4, "", GetOpenSSLErrors(), Context());
    } catch (const CSMTPException& e) {
      const unsigned error = m_SSLSocket.SendError();
      NoteSendFailure(error ? ErrorText(Context().Util(), static_cast<int>(error))
                            : e.GetErrorDescription());
      platform::SetLastWinError(static_cast<unsigned>(-1));
      return false;
    }
    return true;
  }
  try {
    m_Socket.Send(data, length, 0);
  } catch (const CWSocketException& e) {
    NoteSendFailure(ErrorText(Context().Util(), e.m_nError));
    platform::SetLastWinError(static_cast<unsigned>(e.m_nError));
    return false;
  }
  return true;
}

void CSMTPConnection::NoteSendFailure(const std::string& error) {
  // Latched until the next Connect, so Send and Disconnect both see it.
  m_bSendFailed = true;
  // The reply read before is not why this failed.
  m_nLastCommandResponseCode = 0;
  m_sLastCommandResponse = error;
  if (m_Socket.IsAborted()) {
    // Stopped by the program: nothing to learn from the server.
  } else if (m_sUnread.empty() && (m_bUseSSL ? m_SSLSocket.PeerEnded() : m_Socket.PeerEnded())) {
    m_bServerClosing = true;
    m_sLastCommandResponse = kEndedWithoutReply;
    if (!error.empty()) m_sLastCommandResponse += " (" + error + ")";
    Log("Trovanix SMTPConnection::Send, the server ended the session without a reply", 1);
  } else {
    // A server that answered before it stopped reading (552 too big, 421)
    // said why.
    ReadResponse(true);
  }
  // Whatever reason stands now is replayed by every later Send.
  m_sSendFailure = m_sLastCommandResponse;
}

bool CSMTPConnection::SendAuthData(const std::string& prefix, std::string data) {
  // Only the prefix and the size are traced; the logged length adds 2 for the CRLF, so "AUTH NTLM
  // " with a 56-byte token shows len 68.
  Log(Format("Trovanix SMTPConnection send %s<auth data, %zu bytes> : len %zu", prefix.c_str(),
             data.size(), prefix.size() + data.size() + 2),
      2);
  std::string line = prefix + data + "\r\n";
  const bool ok = Send(line, true);
  WipeString(line);
  WipeString(data);
  // Set only after success, so a later timeout names the step without its data.
  if (ok) m_sAwaited = prefix + "<auth data>";
  return ok;
}

// Returns the count of bytes read, 0 for a close by the peer, and below 1 on failure, with a
// reason in error where one was made.
int CSMTPConnection::Receive(char* buffer, int size, std::string* error) {
  if (m_bUseSSL) {
    const int n = m_SSLSocket.Receive(buffer, size);
    if (n == 0) return 0;  // close_notify
    if (n < 1) {
      SSL* ssl = m_SSLSocket.GetSSL();
      const int sslError = ssl ? SSL_get_error(ssl, n) : SSL_ERROR_SSL;
      // A TLS read that wants more input returns its negative value without a reason text.
      if (sslError == SSL_ERROR_WANT_READ) return n;
      try {
        // Thrown and caught at once only to get the exception's description text.
        ThrowSMTPException(763, 4, "", GetOpenSSLErrors(), Context());
      } catch (const CSMTPException& e) {
        if (error) *error = e.GetErrorDescription();
        platform::SetLastWinError(static_cast<unsigned>(sslError));
      }
      return -1;
    }
    if (!m_bInAuth)
      Log(Format("Trovanix SMTPConnection::Receive, code %s ",
                 std::string(buffer, static_cast<size_t>(n)).c_str()),
          2);
    return n;
  }
  try {
    return m_Socket.Receive(buffer, size, 0);
  } catch (const CWSocketException& e) {
    if (error) *error = ErrorText(Context().Util(), e.m_nError);
    return -1;
  }
}

bool CSMTPConnection::IsReadable(int timeoutMs) {
  return m_bUseSSL ? m_SSLSocket.IsReadable(timeoutMs) : m_Socket.IsReadable(timeoutMs);
}

bool CSMTPConnection::ReadResponse(bool alreadySent) {
  // Starts from the bytes a previous read left after its reply.
  std::string text = std::move(m_sUnread);
  m_sUnread.clear();
  m_nLastCommandResponseCode = 0;
  // alreadySent waits 0 ms; after the end of the mail data DataEndTimeoutMs applies once, since
  // the flag is cleared here; otherwise the reply timeout.
  const int waitMs = alreadySent ? 0 : m_bAwaitingDataEnd ? DataEndTimeoutMs() : m_nReplyTimeoutMs;
  if (!alreadySent) m_bAwaitingDataEnd = false;
  size_t length = 0, from = 0;
  // from carries over between passes, so lines already checked are not checked again when more
  // bytes arrive.
  while ((length = ReplyLength(text, from)) == 0) {
    if (text.size() > kMaxReplyLength) {
      Log(Format("Trovanix SMTPConnection::ReadResponse, reply longer than %zu bytes",
                 kMaxReplyLength),
          1);
      m_sLastCommandResponse = MaskSecretsThenCut(text, 1024);
      return false;
    }
    if (!IsReadable(waitMs)) {
      // Here the send failure is the reason, unless some text had come, which then replaces it.
      if (alreadySent) {
        if (!text.empty()) m_sLastCommandResponse = text;
        return false;
      }
      m_sLastCommandResponse = text;
      if (m_Socket.IsAborted()) {
        if (text.empty()) m_sLastCommandResponse = kStoppedByProgram;
      } else {
        // Latched so the next Send refuses, since a late reply would be read as the next
        // command's.
        m_bReplyTimedOut = true;
        Log(Format("Trovanix SMTPConnection::ReadResponse, no reply from the server within %d ms",
                   waitMs),
            1);
        const std::string noReply = Format("no reply from the server within %g s", waitMs / 1000.0);
        if (text.empty()) m_sLastCommandResponse = noReply;
        // With 30000 ms and "DATA" awaited this gives "DATA got no reply: no reply from the server
        // within 30 s".
        m_sNoReply = m_sAwaited.empty() ? noReply : m_sAwaited + " got no reply: " + noReply;
      }
      platform::SetLastWinError(platform::kWsaEtimedout);
      return false;
    }
    char buffer[4096];
    std::string error;
    const int n = Receive(buffer, sizeof buffer, &error);
    if (n < 1) {
      if (alreadySent) {
        if (!text.empty()) m_sLastCommandResponse = text;
        return false;
      }
      m_sLastCommandResponse = text;
      // A partial reply is a better reason than the failure, so it is kept as it is.
      if (!text.empty()) return false;
      if (m_Socket.IsAborted()) {
        m_sLastCommandResponse = kStoppedByProgram;
      } else if (n == 0 || m_Socket.PeerEnded()) {
        // A session the server ended without any reply is a closing one, as
        // with a 421.
        m_bServerClosing = true;
        Log("Trovanix SMTPConnection::ReadResponse, the server ended the session without a reply",
            1);
        m_sLastCommandResponse = kEndedWithoutReply;
      } else {
        m_sLastCommandResponse = "the connection failed while a reply was awaited";
        if (!error.empty()) m_sLastCommandResponse += " (" + error + ")";
      }
      return false;
    }
    text.append(buffer, static_cast<size_t>(n));
  }
  // Bytes after the reply, such as a 421 sent with it, wait for the next read.
  m_sUnread = text.substr(length);
  text.resize(length - 2);
  const size_t crlf = text.rfind("\r\n");
  const size_t start = crlf == std::string::npos ? 0 : crlf + 2;
  // The code comes from the last line: "250-a\r\n250 b" gives 250. A last line without digits,
  // which ReplyLength may accept, gives 0.
  m_nLastCommandResponseCode = std::atoi(text.substr(start, 3).c_str());
  if (m_nLastCommandResponseCode == 421) m_bServerClosing = true;
  Log(Format("Trovanix SMTPConnection::ReadResponse, code %d ", m_nLastCommandResponseCode), 2);
  // A multiline reply keeps its inner CRLFs; only the final one was removed.
  m_sLastCommandResponse = std::move(text);
  return true;
}

namespace {
// The reply text as the trace shows it: challenges of an authentication
// exchange only by their length.
std::string TraceText(const std::string& text, int code, bool inAuth) {
  // Only 334 replies during authentication are hidden; "334 " plus 56 characters shows as 56
  // bytes.
  if (!inAuth || code != 334) return text;
  return Format("334 <auth data, %zu bytes>", text.size() > 4 ? text.size() - 4 : 0);
}
}  // namespace

bool CSMTPConnection::ReadCommandResponse2(int expectedCode) {
  const bool read = ReadResponse();
  Log(Format("Trovanix SMTPConnection::ReadCommandResponse2, %d <-> %d <-> %s", expectedCode,
             m_nLastCommandResponseCode,
             TraceText(m_sLastCommandResponse, m_nLastCommandResponseCode, m_bInAuth).c_str()),
      2);
  // False both for no reply and for a different code; m_sLastCommandResponse holds the reason
  // either way.
  return read && m_nLastCommandResponseCode == expectedCode;
}

bool CSMTPConnection::ReadCommandResponse1(int expectedCode1, int expectedCode2) {
  const bool read = ReadResponse();
  Log(Format("Trovanix SMTPConnection::ReadCommandResponse1, %d : %d :%d %s",
             m_nLastCommandResponseCode, expectedCode1, expectedCode2,
             TraceText(m_sLastCommandResponse, m_nLastCommandResponseCode, m_bInAuth).c_str()),
      3);
  return read && (m_nLastCommandResponseCode == expectedCode1 ||
                  m_nLastCommandResponseCode == expectedCode2);
}

bool CSMTPConnection::Disconnect(bool graceful) {
  bool result = false;
  // The checks run in order: a timed-out reply, then a closing server, then a failed send each
  // skip QUIT; QUIT is tried only when none applies and the transport was made.
  if (m_bIsConnected && graceful && m_bReplyTimedOut) {
    Log("Trovanix SMTPConnection::Disconnect, no QUIT: the server did not reply in time", 1);
  } else if (m_bIsConnected && graceful && m_bConnectionMade && m_bServerClosing) {
    // After its 421 or its end with no reply the server reads nothing more
    // (RFC 5321, 3.8).
    Log("Trovanix SMTPConnection::Disconnect, no QUIT: the server ended the session", 1);
  } else if (m_bIsConnected && graceful && m_bSendFailed) {
    // The stream is broken; in the data a QUIT would be only more data.
    Log("Trovanix SMTPConnection::Disconnect, no QUIT: a send of this session failed: " +
            m_sSendFailure,
        1);
  } else if (m_bIsConnected && graceful && m_bConnectionMade) {
    if (!Send("QUIT\r\n")) {
      Log(Format("Trovanix SMTPConnection::Disconnect, Failed in call to send QUIT command: %s\n",
                 m_sLastCommandResponse.c_str()),
          1);
    } else {
      result = ReadCommandResponse2(221);
    }
    if (!result) {
      platform::SetLastWinError(22);
      Log(Format("Trovanix SMTPConnection::Disconnect, an unexpected QUIT response was "
                 "received: %s\n",
                 m_sLastCommandResponse.c_str()),
          1);
    }
  }
  m_bIsConnected = 0;
  m_bConnectionMade = false;
  CloseSocket();
  // True only when QUIT got its 221; the flags are reset and the socket closed in every case.
  return result;
}

void CSMTPConnection::CloseSocket() {
  // The TLS socket was built over m_Socket, so it is closed and its context released before the
  // plain socket.
  m_SSLSocket.Close();
  m_SSLContext.Release();
  m_Socket.Close();
}

}  // namespace bvEmailFramework
