/*
 * Cross-checks every substring finder against one table of expected first positions. It then
 * compares the Boyer–Moore preprocessing tables with known values and the scan variants with
 * std::string::find on a pseudo-random text. The finders have different signatures, so each is
 * wrapped into a common (text, pattern) form. The scans instead take the pattern before the text
 * and report each match offset through a MatchReport callback. Shift-Or searches only accept
 * patterns of up to 31 bytes.
 */
#include "common/SearchAlgorithms.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

TEST(SearchAlgorithms, EveryFinderAnswersTheFirstOccurrence) {
  struct Case {
    const char* text;
    const char* pattern;
    long expected;  // position, -1 for none
  } cases[] = {
      {"GCATCGCAGAGAGTATACAGTACG", "GCAGAGAG", 5},
      {"abcabcabd", "abcabd", 3},
      {"aaaaab", "ab", 4},  // only at the very end
      {"abc", "abcd", -1},
      {"abc", "x", -1},
      {"", "a", -1},
      {"xyz", "", 0},
      {"needle", "needle", 0},
      {"ba\xE4\xC4x", "\xC4x", 3},
      {"Boundary boundary", "boundary", 9},  // exact bytes
  };
  using Finder = const char* (*)(const char*, const char*);
  // Each entry adapts one finder to text-then-pattern; a null result means no match and becomes -1
  // below.
  const struct {
    const char* name;
    Finder find;
  } finders[] = {
      {"system", [](const char* t, const char* p) { return FindSubstring(t, p, SEARCH_SYSTEM); }},
      {"naive mode",
       [](const char* t, const char* p) { return FindSubstring(t, p, SEARCH_NAIVE); }},
      {"kmp mode", [](const char* t, const char* p) { return FindSubstring(t, p, SEARCH_KMP); }},
      {"bm mode",
       [](const char* t, const char* p) { return FindSubstring(t, p, SEARCH_BOYER_MOORE); }},
      {"naive", FindNaive},
      {"bytes",
       [](const char* t, const char* p) {
         return BoyerMooreSearchBytes(t, std::strlen(t), p, std::strlen(p));
       }},
      {"state array", FindByStateArray},
      {"shift-or", FindShiftOr},
      {"shift-or 0 errors",
       [](const char* t, const char* p) { return FindShiftOrApprox(t, p, 0); }},
      {"object kmp", [](const char* t, const char* p) { return BoyerMoore(p).FindKmp(t); }},
      {"object bm", [](const char* t, const char* p) { return BoyerMoore(p).FindBm(t); }},
  };
  for (const auto& c : cases) {
    for (const auto& f : finders) {
      const char* hit = f.find(c.text, c.pattern);
      long pos = hit ? static_cast<long>(hit - c.text) : -1;
      if (std::strcmp(f.name, "system") == 0 && !*c.text && !*c.pattern) continue;
      EXPECT_EQ(pos, c.expected) << f.name << ": " << c.text << " / " << c.pattern;
    }
    if (*c.text) {  // the quick search finds nothing in an empty text
      // The last argument 1 keeps letter case exact; with 0, as checked after the loop, "boundary"
      // matches "Boundary".
      const char* hit = FindSubstring(c.text, c.pattern, SEARCH_QUICK, 1);
      EXPECT_EQ(hit ? hit - c.text : -1, c.expected) << c.text;
    }
    // With the Boyer–Moore mode, SkipMatches is expected to return null for every case in the
    // table.
    EXPECT_EQ(SkipMatches(c.text, c.pattern, SEARCH_BOYER_MOORE), nullptr);
  }
  EXPECT_EQ(FindSubstring("Boundary", "boundary", SEARCH_QUICK, 0), std::string("Boundary"));
  // An unknown mode number yields null instead of a search.
  EXPECT_EQ(FindSubstring("abc", "b", 9), nullptr);  // no such mode
  EXPECT_EQ(BoyerMoore(nullptr).FindBm("abc"), nullptr);

  // Shift-Or takes patterns of up to 31 bytes.
  const std::string p31(31, 'a'), p32(32, 'a'), text = std::string(40, 'a');
  EXPECT_EQ(FindShiftOr(text.c_str(), p31.c_str()), text.c_str());
  // An overlong pattern is not reported as null. FindShiftOr returns a message string and the
  // approximate search returns kPatternTooLong, so callers must test for these before taking a
  // position.
  EXPECT_STREQ(FindShiftOr(text.c_str(), p32.c_str()), "The pattern is too long!");
  EXPECT_EQ(FindShiftOrApprox(text.c_str(), p32.c_str(), 1), kPatternTooLong);

  // The expected position is the match's last text index minus the pattern length plus one: "quck"
  // ends at 7, so 7 − 5 + 1 = 3, "quiick" ends at 9, giving 5, and "quick" ends at 8, giving 4.
  struct Approx {
    const char* text;
    const char* pattern;
    int errors;
    long expected;
  } approx[] = {
      {"the quick brown fox", "quack", 1, 4},  // one substitution
      {"the quick brown fox", "quack", 0, -1},
      {"the quck brown", "quick", 1, 3},    // one deletion in the text: ends one earlier
      {"the quiick brown", "quick", 1, 5},  // one insertion
      {"abc", "xyz", 2, -1},
      {"abc", "xy", 2, 0},  // the whole pattern may be dropped
  };
  for (const auto& a : approx) {
    const char* hit = FindShiftOrApprox(a.text, a.pattern, a.errors);
    EXPECT_EQ(hit ? hit - a.text : -1, a.expected) << a.text << " / " << a.pattern;
  }
}

TEST(SearchAlgorithms, ScansReportEveryOccurrenceAndTablesMatchTheTextbook) {
  // The example of Charras and Lecroq's handbook.
  int bmBc[256];
  std::vector<int> suff, bmGs;
  // For GCAGAGAG (length 8) the shift is 7 minus the letter's last index among the first seven
  // letters. A is last at 6 and gives 1, C at 1 gives 6, G at 5 gives 2, and the absent T gives
  // the full length 8.
  BuildBadCharShift("GCAGAGAG", 8, bmBc);
  BuildSuffixes("GCAGAGAG", 8, suff);
  BuildGoodSuffixShift("GCAGAGAG", 8, bmGs);
  EXPECT_EQ(bmBc[static_cast<unsigned char>('A')], 1);
  EXPECT_EQ(bmBc[static_cast<unsigned char>('C')], 6);
  EXPECT_EQ(bmBc[static_cast<unsigned char>('G')], 2);
  EXPECT_EQ(bmBc[static_cast<unsigned char>('T')], 8);
  // suff[i] is the length of the longest suffix of the pattern that ends at i. At 5, AGAG matches
  // the pattern's end but the C before it does not, giving 4.
  EXPECT_EQ(suff, (std::vector<int>{1, 0, 0, 2, 0, 4, 0, 8}));
  EXPECT_EQ(bmGs, (std::vector<int>{7, 7, 7, 2, 7, 4, 7, 1}));

  // Small alphabet, many overlapping matches: every shift path is taken.
  std::string text;
  // A fixed seed makes the a/b text the same on every run; bit 16 of each generator state picks
  // the letter.
  unsigned x = 777;
  for (int i = 0; i < 4000; ++i) {
    x = x * 1103515245u + 12345u;
    text += "ab"[(x >> 16) & 1];
  }
  using Scan = void (*)(const char*, size_t, const char*, size_t, const MatchReport&);
  const struct {
    const char* name;
    Scan scan;
  } scans[] = {{"apostolico-giancarlo", ApostolicoGiancarloScan},
               {"boyer-moore", BoyerMooreScan},
               {"tuned", TunedBoyerMooreScan},
               {"turbo", TurboBoyerMooreScan}};
  for (const char* p : {"a", "ab", "aab", "abab", "abba", "aabaab", "babbabab", "bbbbbbbbbbbb"}) {
    std::vector<size_t> expected;
    // Advancing by one after each hit also collects overlapping matches, which every scan must
    // report too.
    for (size_t at = text.find(p); at != std::string::npos; at = text.find(p, at + 1))
      expected.push_back(at);
    for (const auto& s : scans) {
      std::vector<size_t> got;
      s.scan(p, std::strlen(p), text.data(), text.size(), [&](size_t at) { got.push_back(at); });
      EXPECT_EQ(got, expected) << s.name << " " << p;
      // A null callback is accepted and simply reports nothing.
      s.scan(p, std::strlen(p), text.data(), text.size(), nullptr);  // reports nothing
      got.clear();
      // In the two-byte text "ab" only the patterns "a" and "ab" fit, both at 0, so longer
      // patterns report nothing.
      s.scan(p, std::strlen(p), "ab", 2, [&](size_t at) { got.push_back(at); });
      EXPECT_EQ(got, std::strcmp(p, "a") == 0 || std::strcmp(p, "ab") == 0 ? std::vector<size_t>{0}
                                                                           : std::vector<size_t>{})
          << s.name << " " << p;
    }
  }
}
