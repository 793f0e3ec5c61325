#pragma once
// Further search algorithms of the text module. Positions are byte
// offsets; an empty pattern matches at the start of the text.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

enum SearchMode : int {
  SEARCH_SYSTEM = 0,       // strstr
  SEARCH_NAIVE = 1,        // FindNaive
  SEARCH_KMP = 2,          // BoyerMoore::FindKmp
  SEARCH_BOYER_MOORE = 3,  // BoyerMoore::FindBm
  SEARCH_QUICK = 4,        // SearchSubstring with the case flag
};

// First occurrence by `mode` (another mode answers null); `matchCase` only
// counts for SEARCH_QUICK.
const char* FindSubstring(const char* text, const char* pattern, int mode, int matchCase = 1);
// Steps over every occurrence by `mode`; always answers null.
const char* SkipMatches(const char* text, const char* pattern, int mode, int matchCase = 1);
// First occurrence by plain comparison at every position.
const char* FindNaive(const char* text, const char* pattern);

// Boyer-Moore search of `pattern` in a block of bytes; null when absent.
const char* BoyerMooreSearchBytes(const char* block, size_t blockLength, const char* pattern,
                                  size_t patternLength);
// Preprocessing of Boyer-Moore search: the shift by last occurrence of
// each byte, the suffix lengths, and the good-suffix shifts.
void BuildBadCharShift(const char* pattern, size_t length, int shift[256]);
void BuildSuffixes(const char* pattern, size_t length, std::vector<int>& suffixes);
void BuildGoodSuffixShift(const char* pattern, size_t length, std::vector<int>& shift);

// Scanning loops of four Boyer-Moore variants over `text`. They report no
// occurrence unless a `report` is given, which receives each position.
using MatchReport = std::function<void(size_t position)>;
void ApostolicoGiancarloScan(const char* pattern, size_t m, const char* text, size_t n,
                             const MatchReport& report = nullptr);
void BoyerMooreScan(const char* pattern, size_t m, const char* text, size_t n,
                    const MatchReport& report = nullptr);
void TunedBoyerMooreScan(const char* pattern, size_t m, const char* text, size_t n,
                         const MatchReport& report = nullptr);
void TurboBoyerMooreScan(const char* pattern, size_t m, const char* text, size_t n,
                         const MatchReport& report = nullptr);

// First occurrence by a finite automaton with one state per pattern byte.
const char* FindByStateArray(const char* text, const char* pattern);

// What the Shift-Or searches answer for a pattern of more than 31 bytes.
extern const char kPatternTooLong[];
// First occurrence by Shift-Or.
const char* FindShiftOr(const char* text, const char* pattern);
// The first place where the pattern matches with at most `errors`
// substitutions, insertions or deletions (Wu-Manber). The match ends at
// the answered position plus the pattern's length less one (never before
// the text's start), so with no errors it agrees with FindShiftOr.
const char* FindShiftOrApprox(const char* text, const char* pattern, int errors);

// A searcher made for one pattern. Without a pattern, or without memory,
// it writes its error text to DebugOutput and finds nothing.
class BoyerMoore {
 public:
  explicit BoyerMoore(const char* pattern);
  // Knuth-Morris-Pratt (prefix-function) search.
  const char* FindKmp(const char* text) const;
  // Boyer-Moore search.
  const char* FindBm(const char* text) const;

 private:
  bool m_Ok = false;
  std::string m_Pattern;
  size_t m_Length = 0;
  int m_BadChar[256] = {};
  std::vector<int> m_Suffix;  // good-suffix shifts
};
