// Text conversions of the utility object: log fields, switches, address
// splitting, stored passwords and quoted-printable attachment lines.
#include <cstring>

#include "common/Base64.h"
#include "common/StrUtil.h"
#include "common/Util.h"
#include "platform/FileOps.h"

namespace {

// Only the six ASCII white-space characters count, so a byte above 127 is never treated as space,
// whatever the locale.
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Text that is all white space gives an empty string.
std::string TrimSpace(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && IsSpace(s[b])) ++b;
  while (e > b && IsSpace(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// strchr also finds the terminator of `chars`, so zero bytes in `s` are removed as well.
std::string RemoveChars(std::string s, const char* chars) {
  std::string out;
  out.reserve(s.size());
  for (char c : s)
    if (!std::strchr(chars, c)) out += c;
  return out;
}

// Splits "Name <address>" or a bare address (first occurrences only).
void SplitAddress(const std::string& text, std::string& address, std::string& name) {
  size_t lt = text.find('<');
  name.clear();
  if (lt == std::string::npos) {
    size_t blank = text.find(' ');
    address = blank == std::string::npos ? text : text.substr(0, blank);
  } else {
    size_t gt = text.find('>');
    address = gt != std::string::npos && gt > lt ? text.substr(lt + 1, gt - lt - 1) : std::string();
    name = text.substr(0, lt);
  }
  size_t comma = address.find(',');
  if (comma != std::string::npos) address.resize(comma);
}

}  // namespace

std::string CUtil::SanitizeName(const std::string& text) const {
  // Trimming removes tabs and line ends too, but only inner blanks become "_"; inner tabs stay.
  std::string s = TrimSpace(text);
  if (s.empty()) return "-";
  for (char& c : s)
    if (c == ' ') c = '_';
  return s;
}

std::string CUtil::SanitizeChars(const std::string& text) const {
  std::string s = text;
  for (char& c : s) {
    // The test runs byte by byte, so each byte of a multi-byte UTF-8 character becomes its own
    // "_".
    bool keep = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                c == '-' || c == '_';
    if (!keep) c = '_';
  }
  return s;
}

// Any other text, the empty one included, answers 1.
int CUtil::StringToBool(const std::string& text) { return EqualsNoCase(text, "false") ? 0 : 1; }

bool CUtil::ArrayContainsNoCase(const std::string& text,
                                const std::vector<std::string>& array) const {
  for (const auto& item : array)
    if (EqualsNoCase(item, text)) return true;
  return false;
}

std::string CUtil::ExtractAddress(const std::string& text) const {
  std::string address, name;
  SplitAddress(text, address, name);
  // An empty address part, from a missing or misplaced ">", falls back to the whole text.
  if (address.empty()) address = text;
  return RemoveChars(TrimSpace(address), "'");
}

std::string CUtil::ExtractName(const std::string& text, std::string& name) const {
  return ExtractAddressAndName(text, name);
}

std::string ExtractAddressAndName(const std::string& text, std::string& name) {
  std::string address;
  SplitAddress(text, address, name);
  // Unlike ExtractAddress, there is no fallback, so an empty address stays empty. Double quotes
  // are stripped from the name only; single quotes are stripped from both.
  name = RemoveChars(TrimSpace(name), "\"'");
  return RemoveChars(TrimSpace(address), "'");
}

std::string CUtil::Base64EncodeString(const std::string& text) const {
  CBase64Buffer buffer;
  // The flag asks the encoder for one line without CRLF breaks.
  buffer.Encode(text.data(), text.size(), BASE64_FLAG_NOCRLF);
  return buffer.Str();
}

std::string CUtil::Base64DecodeString(const std::string& text) const {
  CBase64Buffer buffer;
  buffer.Decode(text.data(), text.size());
  return std::string(buffer.Buffer());  // ends at the first zero byte
}

std::string CUtil::Unscramble(const std::string& stored) const {
  // Example: stored "gfe" reverses to "efg", and lowering each byte by 3 gives "bcd". A byte below
  // 3 wraps round through unsigned char.
  std::string out(stored.rbegin(), stored.rend());
  for (char& c : out) c = static_cast<char>(static_cast<unsigned char>(c) - kScrambleOffset);
  return out;
}

std::string CUtil::DecodeQuotedPrintableLines(const std::vector<std::string>& lines) const {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string line = lines[i];
    const bool last = i + 1 == lines.size();
    if (last) {
      // The final line end belongs to the boundary delimiter.
      if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0)
        line.resize(line.size() - 2);
      else if (!line.empty() && line.back() == '\n')
        line.pop_back();
    }
    size_t pos = 0;
    for (;;) {
      // Text up to each "=" is copied unchanged, so the hard line ends of all lines but the last
      // stay in the output.
      size_t eq = line.find('=', pos);
      if (eq == std::string::npos) {
        out.append(line, pos, std::string::npos);
        break;
      }
      out.append(line, pos, eq - pos);
      size_t rest = eq + 1;
      size_t left = line.size() - rest;
      // An "=" followed only by the line end, or ending the last line, joins this line to the next
      // and drops the line end.
      if ((left == 2 && line.compare(rest, 2, "\r\n") == 0) || (left == 1 && line[rest] == '\n') ||
          (left == 0 && last))
        break;  // soft line break
      int h = left >= 2 ? HexDigit(line[rest]) : -1;
      int l = left >= 2 ? HexDigit(line[rest + 1]) : -1;
      // Example: "A=3D\r\n" becomes "A=\r\n". Otherwise the "=" is copied and scanning resumes
      // right after it, so "=G1" stays "=G1".
      if (h >= 0 && l >= 0) {
        out += static_cast<char>(h * 16 + l);
        pos = rest + 2;
      } else {
        out += '=';
        pos = rest;
      }
    }
  }
  return out;
}

bool CUtil::WriteDecodedLines(const std::vector<std::string>& lines, int fd) const {
  const std::string data = DecodeQuotedPrintableLines(lines);
  // The whole decoded part goes out in one WriteAll call, and a zero result means success.
  return platform::WriteAll(fd, data.data(), data.size()) == 0;
}

size_t CUtil::EncodeUtf8(const char16_t* text, size_t length, char* out, size_t outSize) const {
  size_t count = 0;
  std::string sequence;
  // A null text counts as empty and answers 0.
  for (size_t i = 0; text && i < length; ++i) {
    unsigned cp = text[i];
    // A high surrogate followed by a low one combines into one code point and consumes both units:
    // D83D DE00 gives 0x1F600. A low surrogate on its own stays lone.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF)
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[++i] - 0xDC00u);
    sequence.clear();
    AppendUtf8(sequence, cp);  // a lone surrogate takes the three-byte form
    if (out) {
      // A sequence that would not fit stops the loop, so no partial sequence is written and the
      // count equals the bytes written.
      if (count + sequence.size() > outSize) break;
      std::memcpy(out + count, sequence.data(), sequence.size());
    }
    count += sequence.size();
  }
  return count;
}

int CUtil::HexToInt(const std::string& hex) const {
  if (hex.empty()) return -1;
  unsigned value = 0;
  for (char c : hex) {
    int d = HexDigit(c);
    if (d < 0) return -1;
    // Example: "1aF" gives 1*256 + 10*16 + 15 = 431.
    value = value * 16u + static_cast<unsigned>(d);
  }
  return static_cast<int>(value);
}

int CUtil::IntPower(int base, unsigned exponent) const {
  if (base == 0) return 0;
  unsigned result = 1;
  // Example: base 2 with exponent 10 gives 1024, and exponent 0 gives 1 for any non-zero base.
  for (unsigned i = 0; i < exponent; ++i) result *= static_cast<unsigned>(base);
  return static_cast<int>(result);
}
