#include "transport/mailbox/FetchedMail.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>

#include "common/StrUtil.h"
#include "platform/FileOps.h"

namespace {

const char kBlankLine[] = "\r\n\r\n";

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Position of `needle` in `hay` from `from`, ASCII letters compared without case.
size_t FindNoCase(const std::string& hay, const std::string& needle, size_t from) {
  if (needle.empty()) return from <= hay.size() ? from : std::string::npos;
  if (needle.size() > hay.size()) return std::string::npos;
  const char first = LowerAscii(needle[0]);
  for (size_t i = from; i + needle.size() <= hay.size(); ++i) {
    if (LowerAscii(hay[i]) != first) continue;
    size_t k = 1;
    while (k < needle.size() && LowerAscii(hay[i + k]) == LowerAscii(needle[k])) ++k;
    if (k == needle.size()) return i;
  }
  return std::string::npos;
}

// End of a header value that starts at `pos`: the first CRLF that does not
// begin a folded continuation line, or the end of the header.
size_t ValueEnd(const std::string& header, size_t pos) {
  for (;;) {
    size_t crlf = header.find("\r\n", pos);
    if (crlf == std::string::npos) return header.size();
    if (crlf + 2 < header.size() && (header[crlf + 2] == ' ' || header[crlf + 2] == '\t')) {
      pos = crlf + 2;
      continue;
    }
    return crlf;
  }
}

std::string TrimBlanks(const std::string& s) {
  size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(' ');
  return s.substr(b, e - b + 1);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;
}

// RFC 2047 "Q": "_" stands for a blank, "=XX" for a byte. An "=" with fewer
// than two characters after it ends the text.
std::string DecodeQ(const std::string& in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '=') {
      if (i + 2 >= in.size()) break;
      out += static_cast<char>(HexValue(in[i + 1]) * 16 + HexValue(in[i + 2]));
      i += 2;
    } else if (c == '_') {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

unsigned char B64Value(char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c - 'A');
  if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 'a' + 26);
  if (c >= '0' && c <= '9') return static_cast<unsigned char>(c - '0' + 52);
  if (c == '+') return 62;
  if (c == '/') return 63;
  if (c == '=') return 255;
  return 254;
}

// RFC 2047 "B": groups of four characters; a trailing short group is dropped
// and "=" ends the decoding.
std::string DecodeB(const std::string& in) {
  std::string out;
  out.reserve(in.size() / 4 * 3);
  for (size_t i = 0; i + 4 <= in.size(); i += 4) {
    unsigned char v0 = B64Value(in[i]), v1 = B64Value(in[i + 1]);
    unsigned char v2 = B64Value(in[i + 2]), v3 = B64Value(in[i + 3]);
    out += static_cast<char>((v0 << 2) | ((v1 >> 4) & 0x03));
    if (in[i + 2] == '=') break;
    out += static_cast<char>(((v1 & 0x0F) << 4) | ((v2 >> 2) & 0x0F));
    if (in[i + 3] == '=') break;
    out += static_cast<char>(((v2 & 0x03) << 6) | (v3 & 0x3F));
  }
  return out;
}

// Converts `bytes` from `charset` to UTF-8. An unknown charset leaves the
// bytes unchanged; bytes that are not valid in a known charset become
// U+FFFD so the result is always valid UTF-8.
std::string ToUtf8(const std::string& charset, const std::string& bytes) {
  std::string name = charset;
  size_t star = name.find('*');  // RFC 2231 language suffix
  if (star != std::string::npos) name.resize(star);
  if (name.empty() || bytes.empty()) return bytes;
  iconv_t cd = iconv_open("UTF-8", name.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return bytes;
  static const char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  std::string buf(bytes.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  for (;;) {
    char* o = &buf[0];
    size_t oLeft = buf.size();
    size_t r = inLeft ? iconv(cd, &in, &inLeft, &o, &oLeft) : iconv(cd, nullptr, nullptr, &o, &oLeft);
    out.append(buf.data(), buf.size() - oLeft);
    if (r != static_cast<size_t>(-1)) {
      if (inLeft == 0) {
        // Flush the shift state (ISO-2022-JP) once the input is used up.
        o = &buf[0];
        oLeft = buf.size();
        iconv(cd, nullptr, nullptr, &o, &oLeft);
        out.append(buf.data(), buf.size() - oLeft);
        break;
      }
      continue;
    }
    if (errno == E2BIG) continue;
    out += kReplacement;
    if (errno == EINVAL) break;  // truncated sequence at the end
    ++in;                        // EILSEQ: skip the offending byte
    --inLeft;
    if (inLeft == 0) break;
  }
  iconv_close(cd);
  return out;
}

}  // namespace

void CFetchedMail::SetText(std::string text) {
  m_sText = std::move(text);
  m_bHasText = true;
}

void CFetchedMail::Clear() {
  m_sText.clear();
  m_sText.shrink_to_fit();
  m_bHasText = false;
}

bool CFetchedMail::LoadFromFile(const std::string& path, CContext& log) {
  Clear();
  std::string data;
  if (!platform::ReadWholeFile(path, data)) {
    log.WriteOldLogEntry(LOG_RECEIVE, "Fail to load from the email file.");
    return false;
  }
  SetText(std::move(data));
  return true;
}

std::string CFetchedMail::GetHeader() const {
  size_t end = m_sText.find(kBlankLine);
  return end == std::string::npos ? m_sText : m_sText.substr(0, end);
}

std::string CFetchedMail::GetBody() const {
  size_t end = m_sText.find(kBlankLine);
  return end == std::string::npos ? std::string() : m_sText.substr(end + 4);
}

std::string CFetchedMail::GetHeaderItem(const std::string& name, int n) const {
  if (name.empty()) return std::string();
  // A CRLF in front lets the first line be found like every other.
  const std::string header = "\r\n" + GetHeader();
  const std::string key = "\r\n" + name + ":";
  size_t pos = FindNoCase(header, key, 0);
  for (int i = 0; i < n && pos != std::string::npos; ++i)
    pos = FindNoCase(header, key, pos + key.size());
  if (pos == std::string::npos) return std::string();
  size_t start = pos + key.size();
  std::string value = header.substr(start, ValueEnd(header, start) - start);
  std::string out;
  out.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\r' && i + 1 < value.size() && value[i + 1] == '\n') {
      ++i;
      continue;
    }
    out += value[i] == '\t' ? ' ' : value[i];
  }
  return TrimBlanks(out);
}

std::string CFetchedMail::GetReplyTo() const {
  for (const char* item : {"Reply-To", "From", "Sender", "Return-Path"}) {
    std::string v = GetHeaderItem(item, 0);
    if (!v.empty()) return v;
  }
  return std::string();
}

void CFetchedMail::TagSubjectAsSpam() {
  std::string header = GetHeader();
  size_t pos = FindNoCase(header, "\r\nsubject:", 0);
  if (pos == std::string::npos) return;
  size_t start = pos + 10;
  size_t end = ValueEnd(header, start);
  std::string value = header.substr(start, end - start);
  header.replace(start, end - start, "**SPAM** :" + value);
  std::string body = GetBody();
  SetText(header + kBlankLine + body);
}

std::string CFetchedMail::DecodeHeaderText(const std::string& text) {
  std::string out;
  size_t pos = 0;
  for (;;) {
    size_t start = text.find("=?", pos);
    if (start == std::string::npos) break;
    size_t q1 = text.find('?', start + 2);
    size_t q2 = q1 == std::string::npos ? q1 : text.find('?', q1 + 1);
    size_t end = q2 == std::string::npos ? q2 : text.find("?=", q2 + 1);
    if (end == std::string::npos) break;
    out.append(text, pos, start - pos);
    std::string charset = text.substr(start + 2, q1 - start - 2);
    std::string encoding = text.substr(q1 + 1, q2 - q1 - 1);
    std::string encoded = text.substr(q2 + 1, end - q2 - 1);
    std::string decoded;
    if (EqualsNoCase(encoding, "Q")) decoded = DecodeQ(encoded);
    else if (EqualsNoCase(encoding, "B")) decoded = DecodeB(encoded);
    else decoded = encoded;
    out += ToUtf8(charset, decoded);
    pos = end + 2;
  }
  out.append(text, pos, std::string::npos);
  return TrimWhite(out);
}

std::string CFetchedMail::GetAddressPart(const std::string& text) {
  size_t lt = text.find('<');
  size_t gt = text.find('>');
  if (lt != std::string::npos && gt != std::string::npos && gt > lt + 1)
    return text.substr(lt + 1, gt - lt - 1);
  return text;
}

std::string CFetchedMail::GetDisplayName(const std::string& text) {
  size_t lt = text.find('<');
  size_t gt = text.find('>');
  if (lt == std::string::npos || gt == std::string::npos || gt <= lt + 1) return std::string();
  std::string name = TrimWhite(text.substr(0, lt));
  if (!name.empty() && name.back() == '"') name.pop_back();
  if (!name.empty() && name.front() == '"') name.erase(0, 1);
  return name;
}
