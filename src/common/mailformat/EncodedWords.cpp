/*
 * Decodes RFC 2047 encoded words in header text. DecodeEncodedWords finds each
 * "=?charset?encoding?text?=", decodes its text with DecodeQ or DecodeB, and converts the bytes to
 * UTF-8 through ToUtf8, which also drops a "*language" suffix. JoinAdjacentEncodedWords is a
 * separate pass that only removes blanks between words and decodes nothing.
 */
#include "common/mailformat/EncodedWords.h"

#include <algorithm>

#include "common/StrUtil.h"
#include "common/mailformat/Charset.h"

namespace mailformat {
namespace {

// A character that is no hex digit counts as 0.
int HexValue(char c) { return std::max(HexDigit(c), 0); }

// The alphabet maps to 0 to 63, "=" to 255 and anything else to 254. DecodeB tests for padding by
// the character itself, not by these values.
unsigned char B64Value(char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c - 'A');
  if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 'a' + 26);
  if (c >= '0' && c <= '9') return static_cast<unsigned char>(c - '0' + 52);
  if (c == '+') return 62;
  if (c == '/') return 63;
  if (c == '=') return 255;
  return 254;
}

bool IsLetter(std::string_view s, char upper) {
  return s.size() == 1 && (s[0] == upper || s[0] == upper - 'A' + 'a');
}

}  // namespace

std::string DecodeQ(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    if (c == '=') {
      // An "=" needs two characters after it, so for "a=4" the loop stops and only "a" is kept.
      if (i + 2 >= in.size()) break;
      // Example: "a_b=41" gives "a bA".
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

std::string DecodeB(std::string_view in) {
  std::string out;
  out.reserve(in.size() / 4 * 3);
  for (size_t i = 0; i + 4 <= in.size(); i += 4) {
    unsigned char v0 = B64Value(in[i]), v1 = B64Value(in[i + 1]);
    unsigned char v2 = B64Value(in[i + 2]), v3 = B64Value(in[i + 3]);
    // Example: "QUJD" gives "ABC", while "QQ==" gives only "A" because its third character is "=".
    out += static_cast<char>((v0 << 2) | ((v1 >> 4) & 0x03));
    if (in[i + 2] == '=') break;
    out += static_cast<char>(((v1 & 0x0F) << 4) | ((v2 >> 2) & 0x0F));
    if (in[i + 3] == '=') break;
    out += static_cast<char>(((v2 & 0x03) << 6) | (v3 & 0x3F));
  }
  return out;
}

std::string DecodeEncodedWords(std::string_view text) {
  std::string out;
  size_t pos = 0;
  for (;;) {
    const size_t start = text.find("=?", pos);
    if (start == std::string_view::npos) break;
    const size_t q1 = text.find('?', start + 2);
    const size_t q2 = q1 == std::string_view::npos ? q1 : text.find('?', q1 + 1);
    const size_t end = q2 == std::string_view::npos ? q2 : text.find("?=", q2 + 1);
    if (end == std::string_view::npos) break;
    out.append(text.substr(pos, start - pos));
    const std::string_view charset = text.substr(start + 2, q1 - start - 2);
    const std::string_view encoding = text.substr(q1 + 1, q2 - q1 - 1);
    const std::string_view encoded = text.substr(q2 + 1, end - q2 - 1);
    std::string decoded;
    if (IsLetter(encoding, 'Q'))
      decoded = DecodeQ(encoded);
    else if (IsLetter(encoding, 'B'))
      decoded = DecodeB(encoded);
    else
      decoded = std::string(encoded);
    out += ToUtf8(charset, decoded);
    // Text between words is copied by the next round's append, or by the final append after the
    // last word.
    pos = end + 2;
  }
  out.append(text.substr(pos));
  return out;
}

std::string JoinAdjacentEncodedWords(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    out += text[i];
    if (text[i] == '=' && i > 0 && text[i - 1] == '?') {
      size_t j = i + 1;
      while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) ++j;
      // Only blanks and tabs are skipped, at least one of them, and "=?" must follow. The "?=" is
      // not checked to close a real word. Example: "?= =?" becomes "?==?".
      if (j > i + 1 && j + 1 < text.size() && text[j] == '=' && text[j + 1] == '?') {
        i = j;
        continue;
      }
    }
    ++i;
  }
  return out;
}

}  // namespace mailformat
