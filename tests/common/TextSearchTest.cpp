#include "common/TextSearch.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

TEST(TextSearch, QuickSearchFindsTheFirstOccurrence) {
  struct Case {
    const char* text;
    const char* pattern;
    int matchCase;
    long expected;  // position, -1 for none
  } cases[] = {
      {"Content-Type: multipart/mixed; BOUNDARY=\"x\"", "boundary", 0, 31},
      {"Content-Type: multipart/mixed; BOUNDARY=\"x\"", "boundary", 1, -1},
      {"a <b> <c>", "<", 1, 2},
      {"* OK [READ-WRITE] SELECT completed", "COMPLETED", 0, 25},
      {"abc", "abcd", 0, -1},
      {"", "a", 0, -1},
      {"", "", 0, -1},
      {"xyz", "", 0, 0},
      {"aaaaab", "ab", 1, 4},  // only at the very end
      {"abcabd", "abd", 1, 3},
      {"\xE4\xC4x", "\xC4x", 0, 1},  // bytes above 127 are exact
      {"\xE4x", "\xC4x", 0, -1},
      {"text/HTML; charset", "text/html", 0, 0},
  };
  for (const auto& c : cases) {
    const char* hit = SearchSubstring(c.text, c.pattern, c.matchCase);
    long pos = hit ? static_cast<long>(hit - c.text) : -1;
    EXPECT_EQ(pos, c.expected) << c.text << " / " << c.pattern;
    size_t spos = SearchSubstring(std::string(c.text), std::string(c.pattern), c.matchCase);
    EXPECT_EQ(spos == std::string::npos ? -1L : static_cast<long>(spos), c.expected) << c.text;
  }
  EXPECT_EQ(SearchSubstring(static_cast<const char*>(nullptr), "a", 0), nullptr);
  EXPECT_EQ(SearchSubstring("a", nullptr, 0), nullptr);
}

TEST(TextSearch, QuickSearchAgreesWithPlainSearch) {
  // Small alphabet, many partial matches: every shift path is taken.
  std::string text;
  unsigned x = 12345;
  for (int i = 0; i < 5000; ++i) {
    x = x * 1103515245u + 12345u;
    text += "abAB"[(x >> 16) & 3];
  }
  for (const char* p : {"abba", "ABAB", "aab", "bbbbbb", "a", "BaBa"}) {
    for (int matchCase : {0, 1}) {
      std::string t = text, pat = p;
      if (!matchCase)
        for (auto* s : {&t, &pat})
          for (char& c : *s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      EXPECT_EQ(SearchSubstring(text, p, matchCase), t.find(pat)) << p << matchCase;
    }
  }
}

TEST(TextSearch, TrimBlanksStripsBlanksAndTabsOnly) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {" \t a b \t ", "a b"}, {"\t \t", ""}, {"", ""}, {"x", "x"}, {"\r\nx\r\n", "\r\nx\r\n"},
  };
  for (const auto& c : cases) {
    char buf[32];
    std::strcpy(buf, c.in);
    TrimBlanks(buf);
    EXPECT_STREQ(buf, c.out) << c.in;
    std::string s = c.in;
    TrimBlanks(s);
    EXPECT_EQ(s, c.out) << c.in;
  }
  TrimBlanks(static_cast<char*>(nullptr));
}
