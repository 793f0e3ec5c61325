#include "common/TextSearch.h"

#include <cstring>

#include "common/TextHelpers.h"

namespace {

inline unsigned char Fold(unsigned char c, bool matchCase) {
  return !matchCase && c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

// The shift table lives on the stack of each search, so searches on
// different threads never share it.
size_t QuickSearch(const unsigned char* text, size_t n, const unsigned char* pattern, size_t m,
                   bool matchCase) {
  constexpr size_t kNone = static_cast<size_t>(-1);
  if (n == 0 || n < m) return kNone;
  long shift[256];
  for (long& s : shift) s = -1;
  for (size_t i = 0; i < m; ++i) shift[Fold(pattern[i], matchCase)] = static_cast<long>(i);

  size_t s = 0;
  while (s <= n - m) {
    size_t k = 0;
    while (k < m && Fold(text[s + k], matchCase) == Fold(pattern[k], matchCase)) ++k;
    if (k == m) return s;
    size_t t = s + m;
    if (t >= n) break;
    s = t - static_cast<size_t>(shift[Fold(text[t], matchCase)]);
  }
  return kNone;
}

}  // namespace

const char* SearchSubstring(const char* text, const char* pattern, int matchCase) {
  if (!text || !pattern) return nullptr;
  size_t pos = QuickSearch(reinterpret_cast<const unsigned char*>(text), std::strlen(text),
                           reinterpret_cast<const unsigned char*>(pattern), std::strlen(pattern),
                           matchCase != 0);
  return pos == static_cast<size_t>(-1) ? nullptr : text + pos;
}

char* SearchSubstring(char* text, const char* pattern, int matchCase) {
  return const_cast<char*>(SearchSubstring(static_cast<const char*>(text), pattern, matchCase));
}

size_t SearchSubstring(const std::string& text, const std::string& pattern, int matchCase) {
  size_t pos = QuickSearch(reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                           reinterpret_cast<const unsigned char*>(pattern.data()), pattern.size(),
                           matchCase != 0);
  return pos == static_cast<size_t>(-1) ? std::string::npos : pos;
}

void TrimBlanks(char* text) { TrimCharSet(text, " \t"); }

void TrimBlanks(std::string& text) {
  size_t b = text.find_first_not_of(" \t");
  if (b == std::string::npos) {
    text.clear();
    return;
  }
  size_t e = text.find_last_not_of(" \t");
  text = text.substr(b, e - b + 1);
}
