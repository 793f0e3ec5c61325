/*
 * Runs the client side of a POP3 or IMAP session over a plain or TLS socket, optionally through a
 * SOCKS4, SOCKS5 or HTTP proxy. OpenTransport resets all per-session state and connects; the two
 * Connect overloads then either read only the greeting or also run the LoginPop3 or LoginImap
 * dialogue. Every outgoing byte passes through Send, which logs and refuses embedded line breaks,
 * and then through RawSend, which holds m_ioLock around the socket call. DisConnect sends the
 * closing commands and reads their replies on the session's thread, while disConnect sends them
 * unread from another thread and only aborts the socket. Secrets are masked in the log and their
 * copies overwritten after use.
 */
#include "transport/mailbox/Pop3Connection.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string_view>

#include "common/StrUtil.h"
#include "common/Util.h"
#include "platform/WinError.h"

namespace bvEmailFramework {
namespace {

// The message count of the last "* <n> EXISTS" of a SELECT's untagged
// responses (lower case), or -1.
long long ExistsCount(const std::string& data) {
  // Later matches overwrite earlier ones, so with "* 3 exists" and then "* 5 exists" in the data
  // the result is 5.
  long long count = -1;
  for (size_t pos = data.find("* "); pos != std::string::npos; pos = data.find("* ", pos)) {
    pos += 2;
    size_t end = pos;
    while (end < data.size() && data[end] >= '0' && data[end] <= '9') ++end;
    // At most nine digits are accepted, so std::stoll never overflows; "* 12 exists" gives 12,
    // while a longer or non-numeric count is skipped.
    if (end > pos && end - pos < 10 && data.compare(end, 7, " exists") == 0)
      count = std::stoll(data.substr(pos, end - pos));
  }
  return count;
}

bool HasLineBreakOrNul(const std::string& s) {
  // The explicit length 3 keeps the NUL in the set; a plain literal would end the set at the NUL.
  return s.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

// End of an IMAP astring (atom, quoted string or literal announcement)
// that starts at `pos`.
size_t AstringEnd(const std::string& s, size_t pos) {
  if (pos >= s.size()) return pos;
  // Inside a quoted string a backslash skips the next character, so an escaped quote does not end
  // it; an unterminated string runs to the end of the text.
  if (s[pos] == '"') {
    for (size_t i = pos + 1; i < s.size(); ++i) {
      if (s[i] == '\\')
        ++i;
      else if (s[i] == '"')
        return i + 1;
    }
    return s.size();
  }
  // An atom or a literal announcement ends at the next blank, or at the end of the text.
  size_t blank = s.find(' ', pos);
  return blank == std::string::npos ? s.size() : blank;
}

// The loggable form of a command that carries a secret.
std::string MaskSecret(const std::string& command) {
  std::string text = command;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  // POP3 PASS: everything after the keyword is the secret.
  if (StartsWithNoCase(text, "PASS ")) return "PASS ****";
  size_t tagEnd = text.find(' ');
  if (tagEnd != std::string::npos && StartsWithNoCase(text.substr(tagEnd + 1), "login ")) {
    // tagEnd + 7 skips the blank and "login ". For `a001 login "bob" pw`, tagEnd is 4, the user
    // starts at 11, AstringEnd returns 16, and the result is `a001 login "bob" ****`.
    size_t user = tagEnd + 7;
    return text.substr(0, AstringEnd(text, user)) + " ****";
  }
  // Any other command keeps only its tag, or nothing at all when it has no blank.
  if (tagEnd == std::string::npos) return "****";
  return text.substr(0, tagEnd) + " ****";
}

void Wipe(std::string& s) {
  // OPENSSL_cleanse overwrites the bytes in a way the compiler cannot drop, so the secret does not
  // stay in the released buffer.
  if (!s.empty()) OPENSSL_cleanse(&s[0], s.size());
  s.clear();
}

}  // namespace

CPop3Connection::CPop3Connection(CConfigContext& context)
    : m_Context(context), m_Socket(context), m_inBuf(128 * 1024) {}

CPop3Connection::~CPop3Connection() {
  // Sends QUIT, or expunge and logout, while the transport is still open; only then is it closed.
  if (m_bPOP3Connected) DisConnect(1);
  if (m_bIMAPConnected) DisConnect(2);
  CloseTransport();
}

void CPop3Connection::Log(const std::string& text, int nKind) {
  size_t end = text.size();
  while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\r')) --end;
  Context().WriteOldLogEntry(nKind, text.substr(0, end));
}

void CPop3Connection::Fail(const std::string& text, bool bStoreError, int nTimes) {
  for (int i = 0; i < nTimes; ++i) Log(text);
  // The text is logged nTimes; only with bStoreError does it become what GetLastErrorText returns.
  if (bStoreError) m_sLastError = text;
}

std::string CPop3Connection::SocketErrorText(int nError) const {
  const std::string text = Context().Util().GetErrorText(static_cast<unsigned>(nError));
  return text.empty() ? Format("socket error %d", nError) : text;
}

void CPop3Connection::GreetingRefused() {
  // A broken reader has the more precise reason (time-out, lost connection); otherwise the
  // server's own refusing line is kept.
  m_sConnectFailure = m_bInputBroken ? m_sBreakReason : m_sLastCommandResponse;
}

void CPop3Connection::ClearListState() {
  m_bListDone = false;
  m_bStatDone = false;
  m_bUIDLDone = false;
}

void CPop3Connection::CloseTransport() {
  // Taken so that a disConnect on another thread never sends on a socket being closed. The SSL
  // socket closes before the plain socket it wraps.
  std::lock_guard<std::timed_mutex> lock(m_ioLock);
  if (m_SSLSocket.GetSSL() || m_SSLSocket.GetSocket()) m_SSLSocket.Close();
  if (m_Socket.IsCreated()) m_Socket.Close();
  // Bytes buffered from the old connection are dropped, so a new session never reads them.
  m_inPos = m_inEnd = 0;
}

bool CPop3Connection::OpenTransport(const std::string& sHost, int nPort, bool bStoreError) {
  // Every per-session flag is reset here, so a broken or half-closed earlier session leaves
  // nothing behind for the next one.
  CloseTransport();
  m_bPOP3Connected = false;
  m_bIMAPConnected = false;
  m_bInputBroken = false;
  m_sBreakReason.clear();
  m_sConnectFailure.clear();
  ClearListState();
  m_bDeletionAsked = false;
  m_Socket.ResetAbort();
  try {
    m_Socket.SetLogChannel(0);
    m_Socket.SetIoTimeout(m_nTimeoutMs);
    m_Socket.Create(false);
  } catch (const CWSocketException& e) {
    platform::SetLastWinError(static_cast<unsigned>(e.m_nError));
    Fail(Format("CPop3Connection::Connect, Failed to create client socket, Error:%d\n", e.m_nError),
         bStoreError);
    m_sConnectFailure = SocketErrorText(e.m_nError);
    return false;
  }
  if (m_bUseSSL) {
    // Without SSL mode 1 nothing is connected and the greeting read fails.
    if (m_nSSLMode != 1) return true;
    CSSLContext context;
    if (!CreateSSLClientContext(context)) {
      Fail(Format("CPop3Connection::Connect, Failed to create SSL context, GetLastError:%s\n",
                  GetOpenSSLErrors().c_str()),
           bStoreError);
      m_sConnectFailure = "no SSL context";
      DisConnect(1);
      return false;
    }
    if (!m_SSLSocket.Create(context, m_Socket)) {
      Fail(Format("CPop3Connection::Connect, Failed to create SSL socket, GetLastError:%s\n",
                  GetOpenSSLErrors().c_str()),
           bStoreError);
      m_sConnectFailure = "no SSL socket";
      DisConnect(1);
      return false;
    }
  }
  const bool ssl = UsingSSL();
  // Proxy credentials are passed only when a proxy user is set; the password is omitted with the
  // user.
  const char* user = m_sProxyUser.empty() ? nullptr : m_sProxyUser.c_str();
  const char* password = m_sProxyUser.empty() ? nullptr : m_sProxyPassword.c_str();
  const char* agent = m_sProxyUserAgent.empty() ? nullptr : m_sProxyUserAgent.c_str();
  // Stays true on every plain path, since the plain socket reports failures only by throwing.
  bool handshake = true;
  try {
    if (!m_sLocalBindAddress.empty()) m_Socket.Bind(0, m_sLocalBindAddress.c_str());
    std::string proxyReply;
    switch (m_nProxyKind) {
      case 0:
        if (ssl)
          handshake = m_SSLSocket.ConnectWithTimeout(sHost, nPort, m_nTimeoutMs);
        else
          m_Socket.ConnectWithTimeout(sHost, nPort, m_nTimeoutMs, true);
        break;
      case 1:
        if (ssl)
          handshake =
              m_SSLSocket.ConnectViaSocks4(sHost, nPort, m_sProxyHost, m_nProxyPort, m_nTimeoutMs);
        else
          m_Socket.ConnectViaSocks4(sHost, nPort, m_sProxyHost, m_nProxyPort, m_nTimeoutMs);
        break;
      case 2:
        if (ssl)
          handshake = m_SSLSocket.ConnectViaSocks5(sHost, nPort, m_sProxyHost, m_nProxyPort, user,
                                                   password, m_nTimeoutMs);
        else
          m_Socket.ConnectViaSocks5(sHost, nPort, m_sProxyHost, m_nProxyPort, user, password,
                                    m_nTimeoutMs);
        break;
      case 3:
        if (ssl)
          handshake =
              m_SSLSocket.ConnectViaHTTPProxy(sHost, nPort, m_sProxyHost, m_nProxyPort, proxyReply,
                                              user, password, m_nTimeoutMs, agent);
        else
          m_Socket.ConnectViaHTTPProxy(sHost, nPort, m_sProxyHost, m_nProxyPort, proxyReply, user,
                                       password, m_nTimeoutMs, agent);
        break;
      // An unknown proxy kind connects nothing; the greeting read that follows then fails.
      default: break;
    }
  } catch (const CWSocketException& e) {
    platform::SetLastWinError(static_cast<unsigned>(e.m_nError));
    Fail(Format("CPop3Connection::Connect, Could not connect to the POP3 server, Error:%d\n",
                e.m_nError),
         bStoreError);
    m_sConnectFailure = SocketErrorText(e.m_nError);
    CloseTransport();
    return false;
  }
  if (!handshake) {
    // The SSL socket has logged why (certificate, protocol, time-out).
    Fail(Format("CPop3Connection::Connect, Could not connect to the POP3 server, SSL handshake "
                "failed: %s\n",
                m_SSLSocket.GetLastErrorText().c_str()),
         bStoreError);
    m_sConnectFailure = m_SSLSocket.GetLastErrorText();
    CloseTransport();
    return false;
  }
  return true;
}

bool CPop3Connection::Connect(const std::string& sHost, const std::string& sUser,
                              const std::string& sPassword, int nPort, int nProtocol) {
  Log("POP3/IMAP Connect.");
  // Checked before any socket is opened, so a bad credential costs no connection.
  if (HasLineBreakOrNul(sUser) || HasLineBreakOrNul(sPassword)) {
    Fail("CPop3Connection::Connect, the user name or password contains CR, LF or NUL", true);
    return false;
  }
  if (!OpenTransport(sHost, nPort, true)) return false;
  if (nProtocol == 1) return LoginPop3(sUser, sPassword, true);
  if (nProtocol == 2) return LoginImap(sUser, sPassword, true);
  // Any protocol number other than 1 or 2 gives false.
  return false;
}

bool CPop3Connection::Connect(const std::string& sHost, int nPort, int nProtocol) {
  Log("POP3 Connect.");
  if (!OpenTransport(sHost, nPort, false)) return false;
  if (nProtocol == 1) {
    // Set before the greeting read so that DisConnect(1) sends QUIT on failure.
    m_bPOP3Connected = true;
    if (!ReadCommandResponse()) {
      // POP3 greeting failures are logged twice, as in LoginPop3.
      Fail("Failed while connected to read a command response from the POP3 server", false, 2);
      GreetingRefused();
      DisConnect(1);
      return false;
    }
    return true;
  }
  if (nProtocol == 2) {
    m_bIMAPConnected = true;
    if (!ReadImapGreeting()) {
      Fail("Failed while connected to read a command response from the IMAP server", false);
      GreetingRefused();
      DisConnect(2);
      return false;
    }
    // Advances the tag counter by one without sending that tag.
    NextImapTag();
    return true;
  }
  return false;
}

bool CPop3Connection::LoginPop3(const std::string& sUser, const std::string& sPassword,
                                bool bStoreError) {
  // Set first so that the fail lambda's DisConnect(1) sends QUIT and closes the transport.
  m_bPOP3Connected = true;
  auto fail = [&](const char* text, int times) {
    Fail(text, bStoreError, times);
    DisConnect(1);
    return false;
  };
  if (!ReadCommandResponse())
    return fail("Failed while connected to read a command response from the POP3 server", 2);
  std::string command = "USER " + sUser + "\r\n";
  bool sent = Send(command);
  // The command holds the user name; its copy is overwritten as soon as it has been sent.
  Wipe(command);
  if (!sent) return fail("Failed to send the USER command to the POP3 server", 2);
  if (!ReadCommandResponse())
    return fail("Failed while connected to read a USER command response from the POP3 server", 2);
  command = "PASS " + sPassword + "\r\n";
  // Masked logging writes "PASS ****" instead of the password.
  sent = Send(command, LogMode::Masked);
  Wipe(command);
  if (!sent) return fail("Failed to send the PASS command to the POP3 server", 2);
  if (!ReadCommandResponse())
    return fail("Failed while connected to read a PASS command response from the POP3 server", 1);
  return true;
}

namespace {

// The UIDVALIDITY of "* ok [uidvalidity n]" among the lower-case untagged
// responses of a SELECT; 0 when there is none (it is never 0).
unsigned long long UidValidityIn(const std::string& data) {
  static const std::string_view kCode = "[uidvalidity ";
  for (size_t from = 0; from < data.size();) {
    size_t end = data.find('\n', from);
    if (end == std::string::npos) end = data.size();
    const std::string_view line(data.data() + from, end - from);
    const size_t at = line.find(kCode);
    // Only an untagged OK line counts. For "* ok [uidvalidity 3857529045] uids valid" the value is
    // 3857529045.
    if (at != std::string_view::npos && line.substr(0, 5) == "* ok ") {
      const char* p = line.data() + at + kCode.size();
      char* stop = nullptr;
      const unsigned long long value = std::strtoull(p, &stop, 10);
      // The digits must start with 1-9, end at ']' and fit in 32 bits; a leading zero or an empty
      // number gives no match, which keeps 0 free to mean "none".
      if (stop != p && *stop == ']' && *p >= '1' && *p <= '9' && value <= 0xFFFFFFFFull)
        return value;
    }
    from = end + 1;
  }
  return 0;
}

}  // namespace

bool CPop3Connection::LoginImap(const std::string& sUser, const std::string& sPassword,
                                bool bStoreError) {
  m_bIMAPConnected = true;
  // Cleared first so that a failed login leaves no values from a previous session.
  m_nUidValidity = 0;
  m_nImapExists = -1;
  m_bImapReadOnly = false;
  auto fail = [&](const char* text) {
    Fail(text, bStoreError);
    DisConnect(2);
    return false;
  };
  if (!ReadImapGreeting())
    return fail("Failed while connected to read a command response from the IMAP server");
  std::string tag = NextImapTag();
  if (!SendImapLogin(tag, sUser, sPassword))
    return fail("Failed to send the LOGIN command to the IMAP server");
  // Tagged replies arrive lower case, so "ok" matches an OK from the server.
  if (ReadImapTaggedResponse(tag).compare(0, 2, "ok") != 0)
    return fail("LOGIN fehlgeschlagen IMAP server");
  tag = NextImapTag();
  if (!Send(Format("%s select inbox\r\n", tag.c_str())))
    return fail("Failed to send the SELECT command to the IMAP server");
  std::string data;
  const std::string selected = ReadImapTaggedResponseWithData(tag, data);
  if (selected.compare(0, 2, "ok") != 0) return fail("LOGIN fehlgeschlagen IMAP server");
  // A read-only selection means messages cannot be deleted.
  m_bImapReadOnly = selected.find("[read-only]") != std::string::npos;
  m_nUidValidity = UidValidityIn(data);
  m_nImapExists = ExistsCount(data);
  return true;
}

namespace {

// An IMAP astring for a user name or password: a quoted string, or a
// literal when it holds bytes a quoted string cannot carry.
struct Astring {
  // Holds the password in clear when that is quoted; SendImapLogin overwrites it.
  std::string inline_;  // quoted string, or "{n}" for a literal
  bool literal = false;
};

Astring MakeAstring(const std::string& s) {
  Astring a;
  for (unsigned char c : s)
    if (c >= 0x80) a.literal = true;
  if (a.literal) {
    a.inline_ = Format("{%zu}", s.size());
    return a;
  }
  a.inline_ = "\"";
  for (char c : s) {
    // Quotes and backslashes are escaped. CR, LF and NUL are refused by the callers before this
    // point.
    if (c == '"' || c == '\\') a.inline_ += '\\';
    a.inline_ += c;
  }
  a.inline_ += '"';
  return a;
}

}  // namespace

std::string CPop3Connection::ImapLoginShown(const std::string& sTag, const std::string& sUser) {
  // For a literal user the shown form is its "{n}" announcement, so the bytes of the user name
  // never reach the log.
  return sTag + " login " + MakeAstring(sUser).inline_ + " ****";
}

bool CPop3Connection::SendImapLogin(const std::string& sTag, const std::string& sUser,
                                    const std::string& sPassword) {
  if (HasLineBreakOrNul(sUser) || HasLineBreakOrNul(sPassword)) {
    Log("CPop3Connection::SendImapLogin, the user name or password contains CR, LF or NUL; not "
        "sent");
    return false;
  }
  Astring user = MakeAstring(sUser);
  Astring password = MakeAstring(sPassword);
  // The command is sent in pieces; each piece that ends in a literal's
  // announcement waits for the server's continuation before the next.
  std::vector<std::string> pieces(1, sTag + " login " + user.inline_);
  // Example: user literal and password quoted give the pieces "a001 login {5}\r\n" and "<user>
  // \"pw\"\r\n".
  if (user.literal) {
    pieces[0] += "\r\n";
    pieces.push_back(sUser);
  }
  pieces.back() += " " + password.inline_;
  if (password.literal) {
    pieces.back() += "\r\n";
    pieces.push_back(sPassword);
  }
  pieces.back() += "\r\n";
  size_t total = 0;
  for (const auto& p : pieces) total += p.size();
  // The log shows the masked form and the total byte count of all pieces.
  Log(Format("Pop3_IMAP Send (ssl %d): %s : len (%d)", m_bUseSSL,
             ImapLoginShown(sTag, sUser).c_str(), static_cast<int>(total)));
  bool ok = true;
  for (size_t i = 0; ok && i < pieces.size(); ++i) {
    if (i > 0) {
      // A continuation request ("+ ...") lets the literal follow.
      std::string line;
      ok = false;
      while (ReadImapLine(line, nullptr)) {
        if (line[0] == '+') {
          ok = true;
          break;
        }
        // The server answered with the tagged reply instead of a continuation, which means it
        // refused the literal. The reply is kept for the caller and the remaining pieces are not
        // sent.
        if (StartsWithNoCase(line, (sTag + " ").c_str())) {
          m_sLastCommandResponse = line;
          break;
        }
        line.clear();
      }
      if (!ok) break;
    }
    ok = RawSend(pieces[i].data(), pieces[i].size());
  }
  // Each piece may contain the password, so every piece is overwritten.
  for (auto& p : pieces) Wipe(p);
  Wipe(password.inline_);
  return ok;
}

bool CPop3Connection::Send(const char* pszCommand, int nLength, LogMode mode) {
  if (!pszCommand || nLength < 0) return false;
  std::string text(pszCommand, static_cast<size_t>(nLength));
  // The log line is written before the injection check, so a refused command is logged too.
  if (mode == LogMode::Masked)
    Log(Format("Pop3_IMAP Send (ssl %d): %s : len (%d)", m_bUseSSL, MaskSecret(text).c_str(),
               nLength));
  else
    Log(Format("Pop3_IMAP Send (ssl %d): %s", m_bUseSSL, text.c_str()));
  std::string body = text;
  // Only one final CR LF is allowed. Any other CR, LF or NUL could start a second command, so the
  // command is refused.
  if (body.size() >= 2 && body.compare(body.size() - 2, 2, "\r\n") == 0)
    body.resize(body.size() - 2);
  bool injected = HasLineBreakOrNul(body);
  Wipe(body);
  if (injected) {
    Log("CPop3Connection::Send, a command holds CR, LF or NUL inside; not sent");
    Wipe(text);
    return false;
  }
  Wipe(text);
  // With plain TCP and no socket created, nothing is sent.
  if (!m_bUseSSL && !m_Socket.IsCreated()) return false;
  return RawSend(pszCommand, static_cast<size_t>(nLength));
}

bool CPop3Connection::RawSend(const char* pData, size_t nLength) {
  // With SSL configured and a mode other than 1, no connection exists.
  if (m_bUseSSL && m_nSSLMode != 1) return false;
  std::lock_guard<std::timed_mutex> lock(m_ioLock);
  try {
    if (UsingSSL())
      return m_SSLSocket.Send(pData, static_cast<int>(nLength)) == static_cast<int>(nLength);
    if (!m_Socket.IsCreated()) return false;
    // The plain socket reports a failure by throwing, so reaching the next line means the send
    // succeeded.
    m_Socket.Send(pData, static_cast<int>(nLength), 0);
    return true;
  } catch (const CWSocketException& e) {
    platform::SetLastWinError(static_cast<unsigned>(e.m_nError));
    Log(Format("CPop3Connection::Send, socket exception, Error:%d\n", e.m_nError));
    // After a failed send the session is out of step, so the reader is broken and every later read
    // fails at once.
    BreakInput(Format("sending failed, socket error %d", e.m_nError));
    return false;
  }
}

std::string CPop3Connection::NextImapTag() {
  int n = ++m_nImapTag;
  // "%03d" pads to three digits: 1 becomes "a001", and 1000 becomes "a1000".
  return Format("a%03d", n);
}

bool CPop3Connection::DisConnect(int nProtocol) {
  bool result = false;
  const int timeoutMs = m_nTimeoutMs;
  // Example: with a 5000 ms time-out and a deletion in this session, the closing reply is awaited
  // max(5000, 600000) = 600000 ms.
  const int closingMs = m_bDeletionAsked ? std::max(timeoutMs, kClosingReplyMs) : timeoutMs;
  if (nProtocol == 1) {
    if (m_bPOP3Connected) {
      Log("POP3 Disconnect.");
      if (!Send("QUIT\r\n")) Log("Failed to send the QUIT command to the POP3 server");
      // The QUIT reply must not replace the reply to the caller's last command.
      std::string kept = m_sLastCommandResponse;
      m_nTimeoutMs = closingMs;
      result = ReadCommandResponse();
      m_nTimeoutMs = timeoutMs;
      m_sLastCommandResponse = kept;
      m_bPOP3Connected = false;
      ClearListState();
    } else {
      Log("CPop3Connection, Already disconnected");
    }
  } else if (nProtocol == 2) {
    if (m_bIMAPConnected) {
      Log("IMAP Disconnect.");
      std::string tag = NextImapTag();
      if (!Send(Format("%s expunge\r\n", tag.c_str())))
        Log("Failed to send the QUIT command to the IMAP server");
      m_nTimeoutMs = closingMs;
      // The return value depends only on the expunge reply; the logout reply is read and then
      // ignored.
      result = ReadImapTaggedResponse(tag).compare(0, 2, "ok") == 0;
      m_nTimeoutMs = timeoutMs;
      tag = NextImapTag();
      if (!Send(Format("%s logout\r\n", tag.c_str())))
        Log("Failed to send the LOGOUT command to the IMAP server");
      ReadImapTaggedResponse(tag);
      m_bIMAPConnected = false;
      ClearListState();
    } else {
      Log("CPop3Connection, IMAP Already disconnected");
    }
  }
  // Runs for every nProtocol, connected or not, so the transport is always closed.
  CloseTransport();
  return result;
}

bool CPop3Connection::disConnect() {
  // Runs on another thread than the session: it takes the I/O lock only
  // briefly (a thread blocked in a TLS read holds it, and then the closing
  // commands are skipped), and stops the socket instead of closing it, so
  // the descriptor stays valid until the session's own thread lets it go.
  std::unique_lock<std::timed_mutex> lock(m_ioLock, std::defer_lock);
  // If the lock is not obtained within 200 ms, nothing is sent, but the flags are still cleared
  // and the socket is still aborted.
  bool canSend = lock.try_lock_for(std::chrono::milliseconds(200));
  auto sendRaw = [&](const std::string& command) {
    if (!canSend) return false;
    // The commands here carry no secret, so they are logged whole.
    Log(Format("Pop3_IMAP Send (ssl %d): %s", m_bUseSSL, command.c_str()));
    try {
      if (UsingSSL())
        return m_SSLSocket.Send(command.data(), static_cast<int>(command.size())) ==
               static_cast<int>(command.size());
      if (!m_Socket.IsCreated()) return false;
      m_Socket.Send(command.data(), static_cast<int>(command.size()), 0);
      return true;
    } catch (const CWSocketException& e) {
      platform::SetLastWinError(static_cast<unsigned>(e.m_nError));
      return false;
    }
  };
  if (m_bIMAPConnected) {
    std::string tag = NextImapTag();
    // Logout follows only after the expunge was sent; no reply is read on this thread.
    if (!sendRaw(Format("%s expunge\r\n", tag.c_str()))) {
      Log("Failed to send the expunge command to the IMAP server");
    } else {
      tag = NextImapTag();
      if (!sendRaw(Format("%s logout\r\n", tag.c_str())))
        Log("Failed to send the LOGOUT command to the IMAP server");
    }
    m_bIMAPConnected = false;
    Log("IMAP fast Disconnect.");
  } else {
    Log("CPop3Connection, IMAP Already disconnected");
  }
  if (m_bPOP3Connected) {
    if (!sendRaw("QUIT\r\n")) Log("Failed to send the QUIT command to the POP3 server");
    m_bPOP3Connected = false;
    Log("POP3 fast Disconnect.");
  } else {
    Log("CPop3Connection, Already disconnected");
  }
  // Released before Abort, so the session thread, blocked or waiting, can take the lock and see
  // its read fail.
  if (lock.owns_lock()) lock.unlock();
  m_Socket.Abort();
  return false;
}

}  // namespace bvEmailFramework
