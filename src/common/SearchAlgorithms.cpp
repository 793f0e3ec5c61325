/*
 * Finds a pattern in a text with several exact matching methods and one approximate one, either
 * answering the first match as a pointer into a zero-terminated text or reporting each match
 * position in a counted block through a MatchReport. The Boyer-Moore family shares the
 * bad-character table of BuildBadCharShift and the good-suffix table of BuildGoodSuffixShift,
 * which is built on BuildSuffixes; BmTables and the BoyerMoore class hold both tables for one
 * pattern. FindSubstring picks a method by mode number. The shift-or searches refuse patterns over
 * 31 bytes by answering the kPatternTooLong address instead of null.
 */
#include "common/SearchAlgorithms.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "common/DebugOutput.h"
#include "common/TextSearch.h"

namespace {

using Bytes = const unsigned char*;
Bytes U(const char* p) { return reinterpret_cast<Bytes>(p); }

// Boyer-Moore over prepared tables; `hit` answers whether to go on.
template <class Hit>
void RunBm(Bytes x, long m, Bytes y, long n, const int* bmBc, const int* bmGs, Hit hit) {
  long j = 0;
  while (j <= n - m) {
    long i = m - 1;
    while (i >= 0 && x[i] == y[i + j]) --i;
    if (i < 0) {
      if (!hit(static_cast<size_t>(j))) return;
      j += bmGs[0];
    } else {
      j += std::max<long>(bmGs[i], bmBc[y[i + j]] - m + 1 + i);
    }
  }
}

const char* FirstBm(const char* block, size_t n, const char* pattern, size_t m, const int* bmBc,
                    const int* bmGs) {
  // An empty pattern matches at the block's start without reading the tables.
  if (m == 0) return block;
  const char* found = nullptr;
  RunBm(U(pattern), static_cast<long>(m), U(block), static_cast<long>(n), bmBc, bmGs,
        [&](size_t j) {
          found = block + j;
          return false;
        });
  return found;
}

// Rejects null inputs, an empty pattern and a pattern longer than the text, so the scans never run
// with m == 0 or n < m.
bool Scannable(const char* pattern, size_t m, const char* text, size_t n) {
  return pattern && text && m > 0 && m <= n;
}

void Report(const MatchReport& report, long position) {
  if (report) report(static_cast<size_t>(position));
}

// The two shift tables of Boyer-Moore search for one pattern.
struct BmTables {
  int bmBc[256];
  std::vector<int> bmGs;
  BmTables(const char* pattern, size_t m) {
    BuildBadCharShift(pattern, m, bmBc);
    BuildGoodSuffixShift(pattern, m, bmGs);
  }
};

}  // namespace

const char kPatternTooLong[] = "The pattern is too long!";

const char* FindSubstring(const char* text, const char* pattern, int mode, int matchCase) {
  if (!text || !pattern) return nullptr;
  switch (mode) {
    case SEARCH_SYSTEM: return std::strstr(text, pattern);
    case SEARCH_NAIVE: return FindNaive(text, pattern);
    case SEARCH_KMP: return BoyerMoore(pattern).FindKmp(text);
    case SEARCH_BOYER_MOORE: return BoyerMoore(pattern).FindBm(text);
    case SEARCH_QUICK: return SearchSubstring(text, pattern, matchCase);
    default: return nullptr;
  }
}

const char* SkipMatches(const char* text, const char* pattern, int mode, int matchCase) {
  if (!text || !pattern || !*pattern) return nullptr;
  const size_t m = std::strlen(pattern);
  for (const char* p = FindSubstring(text, pattern, mode, matchCase); p;
       p = FindSubstring(p + m, pattern, mode, matchCase)) {
  }
  return nullptr;
}

const char* FindNaive(const char* text, const char* pattern) {
  if (!text || !pattern) return nullptr;
  const size_t m = std::strlen(pattern);
  for (const char* s = text;; ++s) {
    // strncmp stops at the text's end, so the final zero is compared once before the loop gives
    // up.
    if (std::strncmp(s, pattern, m) == 0) return s;
    if (!*s) return nullptr;
  }
}

// Each byte maps to its distance from its last place among the first m - 1 pattern bytes to the
// end, and absent bytes to m; for "abc", a gives 2, b gives 1 and c gives 3.
void BuildBadCharShift(const char* pattern, size_t length, int shift[256]) {
  const int m = static_cast<int>(length);
  for (int c = 0; c < 256; ++c) shift[c] = m;
  for (int i = 0; i + 1 < m; ++i) shift[U(pattern)[i]] = m - i - 1;
}

// suff[i] is the length of the longest common suffix of the pattern's first i + 1 bytes and the
// whole pattern, computed from the window [g, f] of an earlier comparison to skip work.
void BuildSuffixes(const char* pattern, size_t length, std::vector<int>& suff) {
  const long m = static_cast<long>(length);
  Bytes x = U(pattern);
  suff.assign(length, 0);
  if (m == 0) return;
  suff[m - 1] = static_cast<int>(m);
  long f = 0, g = m - 1;
  for (long i = m - 2; i >= 0; --i) {
    if (i > g && suff[i + m - 1 - f] < i - g) {
      suff[i] = suff[i + m - 1 - f];
    } else {
      if (i < g) g = i;
      f = i;
      while (g >= 0 && x[g] == x[g + m - 1 - f]) --g;
      suff[i] = static_cast<int>(f - g);
    }
  }
}

// The first pass fills shifts for a suffix that is also a prefix of the pattern; the second, run
// left to right so later entries win, sets shifts for suffixes that reappear inside the pattern.
void BuildGoodSuffixShift(const char* pattern, size_t length, std::vector<int>& bmGs) {
  const int m = static_cast<int>(length);
  std::vector<int> suff;
  BuildSuffixes(pattern, length, suff);
  bmGs.assign(length, m);
  int j = 0;
  for (int i = m - 1; i >= 0; --i)
    if (suff[i] == i + 1)
      for (; j < m - 1 - i; ++j)
        if (bmGs[j] == m) bmGs[j] = m - 1 - i;
  for (int i = 0; i <= m - 2; ++i) bmGs[m - 1 - suff[i]] = m - 1 - i;
}

const char* BoyerMooreSearchBytes(const char* block, size_t blockLength, const char* pattern,
                                  size_t patternLength) {
  if (!block || !pattern) return nullptr;
  const BmTables t(pattern, patternLength);
  return FirstBm(block, blockLength, pattern, patternLength, t.bmBc, t.bmGs.data());
}

void BoyerMooreScan(const char* pattern, size_t m, const char* text, size_t n,
                    const MatchReport& report) {
  if (!Scannable(pattern, m, text, n)) return;
  const BmTables t(pattern, m);
  RunBm(U(pattern), static_cast<long>(m), U(text), static_cast<long>(n), t.bmBc, t.bmGs.data(),
        [&](size_t j) {
          Report(report, static_cast<long>(j));
          return true;
        });
}

void TurboBoyerMooreScan(const char* pattern, size_t length, const char* text, size_t size,
                         const MatchReport& report) {
  if (!Scannable(pattern, length, text, size)) return;
  const long m = static_cast<long>(length), n = static_cast<long>(size);
  Bytes x = U(pattern), y = U(text);
  const BmTables t(pattern, length);
  // u is the length of the text factor that the last shift showed to match, and shift is the last
  // shift taken.
  long j = 0, u = 0, shift = m;
  while (j <= n - m) {
    long i = m - 1;
    while (i >= 0 && x[i] == y[i + j]) {
      --i;
      if (u != 0 && i == m - 1 - shift) i -= u;  // the remembered factor matches
    }
    if (i < 0) {
      Report(report, j);
      shift = t.bmGs[0];
      u = m - shift;
    } else {
      const long v = m - 1 - i;
      // A turbo shift is possible when the factor remembered from before is longer than the suffix
      // matched now.
      const long turboShift = u - v;
      const long bcShift = t.bmBc[y[i + j]] - m + 1 + i;
      shift = std::max({turboShift, bcShift, static_cast<long>(t.bmGs[i])});
      if (shift == t.bmGs[i]) {
        u = std::min(m - shift, v);
      } else {
        // A shift chosen by bad character past a turbo shift must clear the remembered factor,
        // hence at least u + 1.
        if (turboShift < bcShift) shift = std::max(shift, u + 1);
        u = 0;
      }
    }
    j += shift;
  }
}

void TunedBoyerMooreScan(const char* pattern, size_t length, const char* text, size_t size,
                         const MatchReport& report) {
  if (!Scannable(pattern, length, text, size)) return;
  const long m = static_cast<long>(length), n = static_cast<long>(size);
  Bytes x = U(pattern);
  int bmBc[256];
  BuildBadCharShift(pattern, length, bmBc);
  // The text with m copies of the pattern's last byte behind it, so the
  // unrolled skip loop always stops.
  std::vector<unsigned char> y(U(text), U(text) + size);
  y.insert(y.end(), length, x[m - 1]);
  // The last byte's own shift is saved and its table entry set to 0, so the skip loop halts
  // exactly where the window's last byte matches.
  const long shift = bmBc[x[m - 1]];
  bmBc[x[m - 1]] = 0;
  long j = 0;
  while (j < n) {
    long k = bmBc[y[j + m - 1]];
    while (k != 0) {
      j += k;
      k = bmBc[y[j + m - 1]];
      j += k;
      k = bmBc[y[j + m - 1]];
      j += k;
      k = bmBc[y[j + m - 1]];
    }
    // The last byte is already known to match, so only m - 1 bytes are compared, and only windows
    // fully inside the text are reported.
    if (j <= n - m && std::memcmp(x, y.data() + j, length - 1) == 0) Report(report, j);
    j += shift;
  }
}

void ApostolicoGiancarloScan(const char* pattern, size_t length, const char* text, size_t size,
                             const MatchReport& report) {
  if (!Scannable(pattern, length, text, size)) return;
  const long m = static_cast<long>(length), n = static_cast<long>(size);
  Bytes x = U(pattern), y = U(text);
  const BmTables t(pattern, length);
  std::vector<int> suff;
  BuildSuffixes(pattern, length, suff);
  // skip[i]: length of the text's suffix known to match ending at window
  // position i.
  std::vector<long> skip(length, 0);
  long j = 0;
  while (j <= n - m) {
    long i = m - 1;
    while (i >= 0) {
      const long k = skip[i], s = suff[i];
      if (k > 0) {
        if (k > s) {
          // When the known suffix is longer than the pattern's suffix at i, the comparison ends
          // here, a full match when that suffix reaches the pattern's start.
          i = i + 1 == s ? -1 : i - s;
          break;
        }
        i -= k;
        if (k < s) break;
      } else if (x[i] == y[i + j]) {
        --i;
      } else {
        break;
      }
    }
    long shift;
    if (i < 0) {
      Report(report, j);
      // Records how much of the text is known to match at the window's end before the window
      // moves.
      skip[m - 1] = m;
      shift = t.bmGs[0];
    } else {
      skip[m - 1] = m - 1 - i;
      shift = std::max<long>(t.bmGs[i], t.bmBc[y[i + j]] - m + 1 + i);
    }
    j += shift;
    // Shift is never more than m, since both tables hold values from 1 to m, so the moves stay
    // inside skip.
    std::move(skip.begin() + shift, skip.end(), skip.begin());
    std::fill(skip.end() - shift, skip.end(), 0);
  }
}

const char* FindByStateArray(const char* text, const char* pattern) {
  if (!text || !pattern) return nullptr;
  const size_t m = std::strlen(pattern);
  if (m == 0) return text;
  Bytes x = U(pattern);
  // delta[q * 256 + c]: the state after byte c in state q (q bytes matched).
  std::vector<size_t> delta((m + 1) * 256, 0);
  delta[x[0]] = 1;
  size_t restart = 0;
  for (size_t q = 1; q <= m; ++q) {
    std::copy_n(&delta[restart * 256], 256, &delta[q * 256]);
    if (q < m) {
      delta[q * 256 + x[q]] = q + 1;
      // restart follows the same text one byte later, giving the state to fall back to after a
      // mismatch.
      restart = delta[restart * 256 + x[q]];
    }
  }
  size_t state = 0;
  for (size_t i = 0; text[i]; ++i) {
    state = delta[state * 256 + U(text)[i]];
    if (state == m) return text + i + 1 - m;
  }
  return nullptr;
}

const char* FindShiftOr(const char* text, const char* pattern) {
  if (!text || !pattern) return nullptr;
  const size_t m = std::strlen(pattern);
  if (m > 31) return kPatternTooLong;
  if (m == 0) return text;
  uint32_t masks[256];
  std::fill(std::begin(masks), std::end(masks), ~0u);
  // lim ends with bits m - 1 and above set; bits from m upward are always 1 after the OR, so state
  // < lim only when bit m - 1 is 0, a full match; for m = 3, lim is ...11100.
  uint32_t lim = 0;
  for (size_t i = 0; i < m; ++i) {
    masks[U(pattern)[i]] &= ~(1u << i);
    lim |= 1u << i;
  }
  lim = ~(lim >> 1);
  uint32_t state = ~0u;
  for (size_t j = 0; text[j]; ++j) {
    state = (state << 1) | masks[U(text)[j]];
    if (state < lim) return text + j + 1 - m;
  }
  return nullptr;
}

const char* FindShiftOrApprox(const char* text, const char* pattern, int errors) {
  if (!text || !pattern) return nullptr;
  const size_t m = std::strlen(pattern);
  if (m > 31) return kPatternTooLong;
  const size_t k = errors > 0 ? static_cast<size_t>(errors) : 0;
  // With at least m allowed errors every pattern is matched, so the text's start is answered.
  if (k >= m) return text;  // the whole pattern may be deleted
  uint32_t masks[256] = {};
  for (size_t i = 0; i < m; ++i) masks[U(pattern)[i]] |= 1u << i;
  // Shift-And form: bit i of r[d] is set when the pattern's first i + 1
  // bytes end here with at most d errors.
  std::vector<uint32_t> r(k + 1);
  // r[d] starts with its low d bits set, the first d pattern bytes matched by deleting them.
  for (size_t d = 0; d <= k; ++d) r[d] = (1u << d) - 1;
  const uint32_t hit = 1u << (m - 1);
  for (size_t j = 0; text[j]; ++j) {
    const uint32_t c = masks[U(text)[j]];
    uint32_t before = r[0];
    r[0] = ((r[0] << 1) | 1) & c;
    for (size_t d = 1; d <= k; ++d) {
      const uint32_t old = r[d];
      // match | substitution | insertion | deletion
      r[d] = (((old << 1) | 1) & c) | ((before << 1) | 1) | before | (r[d - 1] << 1);
      before = old;
    }
    // The start is the match end minus m, kept at 0 when fewer than m bytes have been read.
    if (r[k] & hit) return text + (j + 1 >= m ? j + 1 - m : 0);
  }
  return nullptr;
}

// A null pattern or a failed allocation leaves m_Ok false, after which both searches answer null.
BoyerMoore::BoyerMoore(const char* pattern) {
  if (!pattern) {
    DebugOutput("BoyerMoore Error allocating memory\n");
    return;
  }
  m_Pattern = pattern;
  m_Length = m_Pattern.size();
  BuildBadCharShift(m_Pattern.data(), m_Length, m_BadChar);
  try {
    BuildGoodSuffixShift(m_Pattern.data(), m_Length, m_Suffix);
  } catch (const std::bad_alloc&) {
    DebugOutput("BoyerMoore Error allocating m_suffix  memory\n");
    return;
  }
  m_Ok = true;
}

const char* BoyerMoore::FindKmp(const char* text) const {
  if (!m_Ok || !text) return nullptr;
  if (m_Length == 0) return text;
  const char* x = m_Pattern.data();
  // prefix[q]: the longest proper border of the pattern's first q + 1 bytes.
  std::vector<size_t> prefix(m_Length, 0);
  // prefix lets a mismatch fall back to the longest border instead of restarting at the pattern's
  // start.
  for (size_t q = 1, b = 0; q < m_Length; ++q) {
    while (b > 0 && x[q] != x[b]) b = prefix[b - 1];
    if (x[q] == x[b]) ++b;
    prefix[q] = b;
  }
  size_t q = 0;
  for (size_t i = 0; text[i]; ++i) {
    while (q > 0 && x[q] != text[i]) q = prefix[q - 1];
    if (x[q] == text[i]) ++q;
    if (q == m_Length) return text + i + 1 - m_Length;
  }
  return nullptr;
}

const char* BoyerMoore::FindBm(const char* text) const {
  if (!m_Ok || !text) return nullptr;
  return FirstBm(text, std::strlen(text), m_Pattern.data(), m_Length, m_BadChar, m_Suffix.data());
}
