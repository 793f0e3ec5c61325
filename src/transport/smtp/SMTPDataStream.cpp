/*
 * Converts mail text block by block into the SMTP DATA form. A held CR and a line-start flag carry
 * across calls, so a CRLF split between blocks counts once: "a\r" then "\n.b" gives "a\r\n..b".
 */
#include "transport/smtp/SMTPDataStream.h"

namespace bvEmailFramework {

void CSMTPDotStuffer::Filter(const char* data, size_t length, std::string& out) {
  out.reserve(out.size() + length + length / 64 + 4);
  for (size_t i = 0; i < length; ++i) {
    const char c = data[i];
    if (m_bPendingCR) {
      m_bPendingCR = false;
      out += "\r\n";
      m_bLineStart = true;
      if (c == '\n') continue;
    }
    if (c == '\r') {
      m_bPendingCR = true;
      continue;
    }
    if (c == '\n') {
      out += "\r\n";
      m_bLineStart = true;
      continue;
    }
    if (m_bLineStart && c == '.') out += '.';
    out += c;
    m_bLineStart = false;
  }
}

void CSMTPDotStuffer::Finish(std::string& out) {
  if (m_bPendingCR) {
    m_bPendingCR = false;
    out += "\r\n";
    m_bLineStart = true;
  }
  // The terminator always gets its own line; text that already ended with CRLF gets no extra one.
  if (!m_bLineStart) out += "\r\n";
  out += ".\r\n";
  m_bLineStart = true;
}

}  // namespace bvEmailFramework
