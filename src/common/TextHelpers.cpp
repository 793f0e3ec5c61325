#include "common/TextHelpers.h"

#include <cstring>

#include "common/Base64.h"
#include "common/StrUtil.h"
#include "common/TextSearch.h"
#include "platform/FileOps.h"

namespace {

bool IsAsciiLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiDigit(unsigned char c) { return c >= '0' && c <= '9'; }

bool StartsWithNoCase(const char* text, const char* prefix) {
  const size_t n = std::strlen(prefix);
  return strnlen(text, n) == n && EqualsNoCase(std::string(text, n), prefix);
}

}  // namespace

size_t QEncodeText(const char* text, char* out, size_t outSize) {
  static const char kHex[] = "0123456789ABCDEF";
  if (!out || outSize == 0) return 0;
  size_t o = 0;
  for (; text && *text; ++text) {
    auto c = static_cast<unsigned char>(*text);
    char piece[3];
    size_t n = 1;
    if (IsAsciiLetter(c) || IsAsciiDigit(c) || std::strchr("!*+-/", c)) {
      piece[0] = static_cast<char>(c);
    } else if (c == ' ') {
      piece[0] = '_';
    } else {
      piece[0] = '=', piece[1] = kHex[c >> 4], piece[2] = kHex[c & 15], n = 3;
    }
    if (o + n + 1 > outSize) break;
    std::memcpy(out + o, piece, n);
    o += n;
  }
  out[o] = 0;
  return o;
}

void DecodeEncodedWords(char* text) {
  if (!text) return;
  const size_t n = std::strlen(text);
  size_t r = 0, w = 0;
  while (r < n) {
    if (text[r] == '=' && text[r + 1] == '?') {
      const char* q1 = static_cast<const char*>(std::memchr(text + r + 2, '?', n - r - 2));
      size_t charset = q1 ? static_cast<size_t>(q1 - (text + r + 2)) : 0;
      char kind = q1 ? q1[1] : 0;
      if (charset >= 1 && charset <= 80 && kind && std::strchr("QqBb", kind) && q1[2] == '?') {
        const char* start = q1 + 3;
        const char* end = std::strstr(start, "?=");
        if (end) {
          // The output never runs ahead of the word being read (Base64.h).
          size_t len = static_cast<size_t>(end - start);
          w += kind == 'Q' || kind == 'q' ? QDecodeTo(start, len, text + w, true)
                                          : Base64DecodeTo(start, len, text + w);
          r = static_cast<size_t>(end - text) + 2;
          continue;
        }
      }
    }
    text[w++] = text[r++];
  }
  text[w] = 0;
}

const char* StrIStr(const char* text, const char* pattern) {
  return SearchSubstring(text, pattern, 0);
}

const char* FindNoCase(const char* text, const char* pattern) {
  return SearchSubstring(text, pattern, 0);
}

void StrLower(char* text) {
  for (; text && *text; ++text) *text = ToLowerAscii(*text);
}

void TrimBlanksShift(char* text) { TrimBlanks(text); }

void TrimChar(char* text, char c) {
  const char set[2] = {c, 0};
  TrimCharSet(text, set);
}

void TrimCharSet(char* text, const char* set) {
  if (!text || !set) return;
  size_t b = std::strspn(text, set);
  size_t n = std::strlen(text + b);
  std::memmove(text, text + b, n + 1);
  while (n > 0 && std::strchr(set, text[n - 1])) text[--n] = 0;
}

size_t StrLCpy(char* dst, const char* src, size_t size) {
  const size_t len = std::strlen(src);
  if (size > 0) {
    size_t n = len < size - 1 ? len : size - 1;
    std::memcpy(dst, src, n);
    dst[n] = 0;
  }
  return len;
}

size_t StrLCat(char* dst, const char* src, size_t size) {
  const void* end = std::memchr(dst, 0, size);
  if (!end) return size + std::strlen(src);
  size_t used = static_cast<size_t>(static_cast<const char*>(end) - dst);
  return used + StrLCpy(dst + used, src, size - used);
}

int MatchPrefixedKeyword(const char* token, const char* prefix, const char* text) {
  if (!token || !prefix || !text || !*token) return 0;
  const size_t n = std::strlen(token);
  bool allDigits = true;
  for (size_t i = 0; i < n; ++i) allDigits = allDigits && IsAsciiDigit(token[i]);
  auto first = static_cast<unsigned char>(token[0]);
  if (allDigits) return 0;
  if (!IsAsciiLetter(first) && !IsAsciiDigit(first) && first != '$' && first != '#') return 0;
  if (IsAsciiDigit(first) && (n < 2 || token[n - 2] != '%')) return 0;
  std::string joined = prefix;
  for (size_t i = 0; i < n; ++i) {
    auto c = static_cast<unsigned char>(token[i]);
    joined += c < 0x20 || c == 0x7F ? 'z' : static_cast<char>(c);
  }
  return ToLowerAscii(joined) == text ? 22 : 0;
}

void HtmlToText(char* text) {
  if (!text) return;
  size_t r = 0, w = 0;
  while (text[r]) {
    if (text[r] == '<') {
      const bool br = StartsWithNoCase(text + r, "<br>");
      const char* close = std::strchr(text + r, '>');
      if (br) text[w++] = '\r', text[w++] = '\n';
      r = close ? static_cast<size_t>(close - text) + 1 : std::strlen(text);
    } else if (std::strncmp(text + r, "&nbsp;", 6) == 0) {
      text[w++] = ' ';
      r += 6;
    } else {
      text[w++] = text[r++];
    }
  }
  text[w] = 0;
}

size_t StrCatGrow(std::string& text, const char* add) {
  if (add) text += add;
  return text.capacity();
}

size_t StrNCatGrow(std::string& text, const char* add, size_t n) {
  if (add) text.append(add, strnlen(add, n));
  return text.capacity();
}

std::vector<std::string> SplitString(const char* text, const char* delimiters) {
  if (!text) return {};
  return SplitAtAnyOf(text, delimiters ? delimiters : "");
}

void FreeStringList(std::vector<std::string>& list) { std::vector<std::string>().swap(list); }

char* StrTokNext(char* text, const char* delimiters) {
  thread_local char* position = nullptr;
  return strtok_r(text, delimiters, &position);
}

bool SplitAtFirstOf(const char* text, const char* set, char* head, size_t headSize, char* rest,
                    size_t restSize) {
  size_t at = std::strcspn(text, set);
  const bool found = text[at] != 0;
  size_t headLength = found ? at + 1 : at;
  StrLCpy(head, text, headSize < headLength + 1 ? headSize : headLength + 1);
  StrLCpy(rest, text + headLength, restSize);
  return found;
}

size_t WideLength(const char16_t* text) {
  return text ? std::char_traits<char16_t>::length(text) : 0;
}

bool WildcardMatch(const char* pattern, const char* text) {
  return platform::WildcardMatch(pattern, text);
}

bool WildcardMatchNoCase(const char* pattern, const char* text) {
  return WildcardMatch(ToUpperAscii(pattern).c_str(), ToUpperAscii(text).c_str());
}
