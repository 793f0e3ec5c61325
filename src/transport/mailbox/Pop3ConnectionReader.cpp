// The reply reader of CPop3Connection: one input buffer that every reader
// takes its bytes from, so nothing a server sends is lost between replies.

#include <cstring>

#include "common/SecretMask.h"
#include "common/StrUtil.h"
#include "platform/WinError.h"
#include "transport/mailbox/Pop3Connection.h"

namespace bvEmailFramework {
namespace {

// Removes the whole trailing run of CR and LF characters, not just one line end.
std::string StripLineEnd(const std::string& line) {
  size_t end = line.size();
  while (end > 0 && (line[end - 1] == '\n' || line[end - 1] == '\r')) --end;
  return line.substr(0, end);
}

// A response line that begins with `tag` as a word of its own.
bool BeginsWithTag(const std::string& line, const std::string& tag) {
  if (!StartsWithNoCase(line, tag)) return false;
  if (line.size() == tag.size()) return true;
  char next = line[tag.size()];
  // The tag must be followed by a space or a line end, so tag "a1" does not match "a10 OK".
  return next == ' ' || next == '\r' || next == '\n';
}

// "{123}\r\n" (or "{123+}") at the end of a line: the literal's length.
// Only the piece of the line from `from` on is looked at (what was read
// after the last literal), so a line of many literals is read in linear
// time and a literal's bytes never announce another one. -1 when the line
// ends otherwise, -2 when the number is out of bounds.
long long LiteralLength(const std::string& line, size_t from) {
  // Example: "* 1 FETCH (RFC822 {1234}\r\n" gives 1234, and "{12+}" gives 12. "{}" and "{1a}" give
  // -1.
  size_t end = line.size();
  while (end > from && (line[end - 1] == '\n' || line[end - 1] == '\r')) --end;
  if (end == from || line[end - 1] != '}') return -1;
  size_t open = end - 1;
  while (open > from && line[open] != '{') --open;
  if (line[open] != '{') return -1;
  --end;
  if (end > open + 1 && line[end - 1] == '+') --end;
  if (end == open + 1) return -1;
  long long n = 0;
  for (size_t i = open + 1; i < end; ++i) {
    if (line[i] < '0' || line[i] > '9') return -1;
    n = n * 10 + (line[i] - '0');
    // Checked after each digit, so n stops growing and -2 is returned as soon as it passes
    // kMaxMessageBytes.
    if (n > static_cast<long long>(CPop3Connection::kMaxMessageBytes)) return -2;
  }
  return n;
}

}  // namespace

void CPop3Connection::BreakInput(const std::string& reason) {
  // Whatever arrives later belongs to a reply that was not read whole.
  if (!m_bInputBroken) m_sBreakReason = reason;
  // Only the first reason is kept. With the flag set, FillInput refuses, so every later read fails
  // once the buffered bytes are gone.
  m_bInputBroken = true;
  m_inPos = m_inEnd = 0;
}

bool CPop3Connection::FillInput() {
  if (m_bInputBroken) return false;
  if (!m_bPOP3Connected && !m_bIMAPConnected) return false;
  // When SSL is in use, reading is refused unless m_nSSLMode is 1.
  if (m_bUseSSL && m_nSSLMode != 1) return false;
  if (m_inPos == m_inEnd) {
    m_inPos = m_inEnd = 0;
  } else if (m_inPos > 0 && m_inBuf.size() - m_inEnd < m_inBuf.size() / 2) {
    std::memmove(m_inBuf.data(), m_inBuf.data() + m_inPos, m_inEnd - m_inPos);
    m_inEnd -= m_inPos;
    m_inPos = 0;
  }
  const int room = static_cast<int>(m_inBuf.size() - m_inEnd);
  try {
    bool readable;
    if (UsingSSL()) {
      // Only the SSL wait takes m_ioLock; the plain socket is waited on without it.
      std::lock_guard<std::timed_mutex> lock(m_ioLock);
      readable = m_SSLSocket.IsReadable(m_nTimeoutMs);
    } else {
      readable = m_Socket.IsReadable(m_nTimeoutMs);
    }
    if (!readable) {
      // A wait without data is either a stopped session or a timeout; both break the input, but
      // only the timeout is logged here.
      if (m_Socket.IsAborted()) {
        BreakInput("the session was stopped");
        return false;
      }
      const std::string reason = Format("no reply from the server within %d ms", m_nTimeoutMs);
      Log("CPop3Connection::ReadResponse, " + reason);
      BreakInput(reason);
      return false;
    }
    int n;
    {
      std::lock_guard<std::timed_mutex> lock(m_ioLock);
      n = UsingSSL() ? m_SSLSocket.Receive(m_inBuf.data() + m_inEnd, room)
                     : m_Socket.Receive(m_inBuf.data() + m_inEnd, room, 0);
    }
    if (n < 1) {
      // Zero means the peer closed the connection, a negative value means an error; either way the
      // reply can no longer be completed.
      BreakInput(n == 0 ? "the server closed the connection" : "the connection broke off");
      return false;
    }
    m_inEnd += static_cast<size_t>(n);
    return true;
  } catch (const CWSocketException& e) {
    // The socket error code is recorded as the platform's last error before the input is broken.
    platform::SetLastWinError(static_cast<unsigned>(e.m_nError));
    Log(Format("CPop3Connection::ReadResponse, socket exception, Error:%d\n", e.m_nError));
    BreakInput(Format("socket error %d", e.m_nError));
    return false;
  }
}

// Bytes are appended to line, which is not cleared, and nMaxBytes counts what line already holds.
// On failure the partial line stays in line.
bool CPop3Connection::ReadLine(std::string& line, size_t nMaxBytes) {
  for (;;) {
    const char* start = m_inBuf.data() + m_inPos;
    size_t avail = m_inEnd - m_inPos;
    const void* lf = avail ? std::memchr(start, '\n', avail) : nullptr;
    size_t take = lf ? static_cast<size_t>(static_cast<const char*>(lf) - start) + 1 : avail;
    if (line.size() + take > nMaxBytes) {
      const std::string reason = Format("a reply line is longer than %zu bytes", nMaxBytes);
      Log("CPop3Connection::ReadResponse, " + reason);
      BreakInput(reason);
      return false;
    }
    line.append(start, take);
    m_inPos += take;
    if (lf) return true;
    if (!FillInput()) return false;
  }
}

bool CPop3Connection::ReadExactly(std::string& out, size_t nBytes, size_t nMaxBytes) {
  // The limit is checked against the announced length before any byte is read, so an oversized
  // literal breaks the input at once.
  if (out.size() + nBytes > nMaxBytes) {
    const std::string reason =
        Format("the server announced %zu bytes, more than %zu", nBytes, nMaxBytes);
    Log("CPop3Connection::ReadResponse, " + reason);
    BreakInput(reason);
    return false;
  }
  // The reservation is capped at kMaxReserveBytes, so a large announced length does not allocate
  // memory before the bytes actually arrive.
  out.reserve(out.size() + std::min(nBytes, kMaxReserveBytes));
  while (nBytes > 0) {
    if (m_inPos == m_inEnd && !FillInput()) return false;
    size_t take = std::min(nBytes, m_inEnd - m_inPos);
    out.append(m_inBuf.data() + m_inPos, take);
    m_inPos += take;
    nBytes -= take;
  }
  return true;
}

bool CPop3Connection::ReadDotTerminated(std::string& out, size_t nMaxBytes) {
  // Un-stuffs line by line as blocks arrive: a leading "." is dropped, a
  // line that is only "." ends the body. State survives block boundaries.
  bool lineStart = true;
  for (;;) {
    while (m_inPos < m_inEnd) {
      const char* p = m_inBuf.data() + m_inPos;
      size_t avail = m_inEnd - m_inPos;
      if (lineStart) {
        if (p[0] == '.') {
          // A "." or ".\r" at the end of the buffered bytes cannot yet be told apart from the
          // terminator, so the loop waits for more.
          if (avail < 2 || (p[1] == '\r' && avail < 3)) break;  // need the next bytes
          // Only ".\r\n" ends the body. A ".\n" drops the dot and keeps "\n" as a line of its own.
          if (p[1] == '\r' && p[2] == '\n') {
            m_inPos += 3;
            return true;
          }
          // A stuffed dot is dropped: "..foo" becomes ".foo".
          ++m_inPos;
        }
        lineStart = false;
        continue;
      }
      const void* lf = std::memchr(p, '\n', avail);
      size_t take = lf ? static_cast<size_t>(static_cast<const char*>(lf) - p) + 1 : avail;
      if (out.size() + take > nMaxBytes) {
        const std::string reason = Format("a reply is longer than %zu bytes", nMaxBytes);
        Log("CPop3Connection::ReadResponse, " + reason);
        BreakInput(reason);
        return false;
      }
      out.append(p, take);
      m_inPos += take;
      // A chunk without a LF leaves lineStart false, so a line split across two receives continues
      // without dot handling.
      lineStart = lf != nullptr;
    }
    if (!FillInput()) return false;
  }
}

bool CPop3Connection::ReadMultiLine(std::string& status, std::string& body, size_t nReserve,
                                    size_t nMaxBytes) {
  status.clear();
  body.clear();
  if (!m_bPOP3Connected && !m_bIMAPConnected) return false;
  if (!ReadLine(status)) return false;
  // A negative answer to a multi-line command is a single line.
  if (!StartsWithNoCase(status, "+OK")) return false;
  body.reserve(std::min(nReserve, kMaxReserveBytes));
  return ReadDotTerminated(body, nMaxBytes);
}

bool CPop3Connection::ReadCommandResponse() {
  if (!m_bPOP3Connected && !m_bIMAPConnected) return false;
  std::string line;
  bool ok = ReadLine(line);
  m_sLastCommandResponse = StripLineEnd(line);
  Log(Format("Pop3 Read command response (ssl %d): %s", m_bUseSSL,
             MaskSecretsThenCut(m_sLastCommandResponse, 999).c_str()));
  return ok && StartsWithNoCase(line, "+OK");
}

bool CPop3Connection::ReadImapLine(std::string& line, std::string* literal) {
  line.clear();
  bool literalTaken = false;
  for (;;) {
    // Only the text read after the last literal is scanned for a new literal announcement.
    const size_t from = line.size();
    if (!ReadLine(line)) return false;
    long long n = LiteralLength(line, from);
    if (n == -1) return true;
    if (n < 0) {
      const std::string reason = "the server announced a literal that is too long";
      Log("CPop3Connection::ReadResponse, " + reason);
      BreakInput(reason);
      return false;
    }
    // Example: "* 1 FETCH (RFC822 {5}\r\n", then "hello", then ")\r\n". The first literal goes
    // into literal and line continues with ")\r\n". Any later literals are appended to line, up to
    // kMaxLineBytes.
    if (literal && !literalTaken) {
      literal->clear();
      if (!ReadExactly(*literal, static_cast<size_t>(n), kMaxMessageBytes)) return false;
      literalTaken = true;
    } else if (!ReadExactly(line, static_cast<size_t>(n), kMaxLineBytes)) {
      return false;
    }
  }
}

bool CPop3Connection::ReadImapUntilTagged(
    const std::string& sTag, std::string& tagged,
    const std::function<bool(std::string&, std::string*)>& onUntagged, bool bWantLiteral) {
  tagged.clear();
  if (!m_bPOP3Connected && !m_bIMAPConnected) return false;
  for (;;) {
    std::string line, literal;
    if (!ReadImapLine(line, bWantLiteral ? &literal : nullptr)) {
      m_sLastCommandResponse = StripLineEnd(line);
      return false;
    }
    // An empty tag makes the first line read count as the tagged reply.
    if (sTag.empty() || BeginsWithTag(line, sTag)) {
      tagged = StripLineEnd(line);
      m_sLastCommandResponse = tagged;
      return true;
    }
    // The callback returns false to stop reading; the caller then gets false even though the reply
    // has not been read to its end.
    if (onUntagged && !onUntagged(line, bWantLiteral ? &literal : nullptr)) return false;
  }
}

std::string CPop3Connection::ReadImapTaggedResponse(const std::string& sTag) {
  std::string data;
  return ReadImapTaggedResponseWithData(sTag, data);
}

std::string CPop3Connection::ReadImapTaggedResponseWithData(const std::string& sTag,
                                                            std::string& sData) {
  sData.clear();
  std::string tagged;
  bool tooMuch = false;
  bool ok = ReadImapUntilTagged(
      sTag, tagged,
      [&](std::string& line, std::string*) {
        // Untagged data is capped at kMaxListBytes. Passing the cap breaks the input, because the
        // rest of the reply stays unread.
        if (sData.size() + line.size() > kMaxListBytes) {
          tooMuch = true;
          return false;
        }
        sData += ToLowerAscii(line);
        return true;
      },
      false);
  if (tooMuch) {
    const std::string reason = "too much untagged data before the tagged reply";
    Log("CPop3Connection::ReadResponse, " + reason);
    BreakInput(reason);
  }
  if (!ok) return std::string();
  if (sTag.empty()) return tagged;
  // Returns the lower-case status after the tag, e.g. "A5 OK STORE completed" gives "ok store
  // completed".
  return TrimWhite(ToLowerAscii(tagged.substr(sTag.size())));
}

bool CPop3Connection::ReadImapGreeting() {
  std::string tagged;
  // The untagged "* OK" greeting serves as the tag, so reading ends on the first line that begins
  // with it.
  return ReadImapUntilTagged(
      "* ok", tagged,
      [&](std::string& line, std::string*) {
        // A server that refuses the session says BYE and closes.
        if (StartsWithNoCase(line, "* bye")) {
          m_sLastCommandResponse = StripLineEnd(line);
          return false;
        }
        return true;
      },
      false);
}

}  // namespace bvEmailFramework
