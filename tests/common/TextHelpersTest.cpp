#include "common/TextHelpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/StrUtil.h"

TEST(TextHelpers, EncodedWordsQEncodeAndDecodeInPlace) {
  struct Encode {
    const char* text;
    size_t size;
    const char* out;
  } encodes[] = {
      {"Hello World!", 64, "Hello_World!"},
      {"a=b?c_d", 64, "a=3Db=3Fc=5Fd"},
      {"*+-/\xFC", 64, "*+-/=FC"},
      {"", 64, ""},
      {"abcdef", 4, "abc"},  // stops when the buffer is full
      {"a\xFC", 4, "a"},     // an escape that does not fit is left out whole
  };
  for (const auto& e : encodes) {
    char out[64];
    EXPECT_EQ(QEncodeText(e.text, out, e.size), std::strlen(e.out)) << e.text;
    EXPECT_STREQ(out, e.out) << e.text;
  }

  struct Decode {
    const char* text;
    const char* out;
  } decodes[] = {
      {"=?iso-8859-1?Q?Gr=FC=DFe_aus?= Bonn",
       "Gr\xFC\xDF"
       "e aus Bonn"},
      {"Re: =?UTF-8?b?w7xiZXI=?=!",
       "Re: \xC3\xBC"
       "ber!"},
      {"=?a?q?x?= =?a?B?eQ==?=", "x y"},
      {"=?a?q?\?=", ""},
      {"no words", "no words"},
      {"=?a?X?x?=", "=?a?X?x?="},    // not Q or B
      {"=?a?Q?open", "=?a?Q?open"},  // no end
      {"=??Q?x?=", "=??Q?x?="},      // no character set
  };
  for (const auto& d : decodes) {
    std::vector<char> buf(d.text, d.text + std::strlen(d.text) + 1);
    DecodeEncodedWords(buf.data());
    EXPECT_STREQ(buf.data(), d.out) << d.text;
  }
  std::string longName = "=?" + std::string(81, 'c') + "?Q?x?=";
  std::vector<char> buf(longName.begin(), longName.end());
  buf.push_back(0);
  DecodeEncodedWords(buf.data());
  EXPECT_EQ(std::string(buf.data()), longName);  // a name of 81 characters is no charset
  DecodeEncodedWords(nullptr);
}

TEST(TextHelpers, CaseInsensitiveSearchLowerAndTrim) {
  const char* text = "Content-Type: Multipart/Mixed";
  for (auto* find : {StrIStr, FindNoCase}) {
    EXPECT_EQ(find(text, "MULTIPART"), text + 14);
    EXPECT_EQ(find(text, "mixed"), text + 24);
    EXPECT_EQ(find(text, "mixedx"), nullptr);
    EXPECT_EQ(find(text, ""), text);
  }

  EXPECT_EQ(ToUpperAscii('q'), 'Q');
  EXPECT_EQ(ToUpperAscii('\xE4'), '\xE4');  // bytes above 127 are never folded

  struct Case {
    void (*op)(char*);
    const char* in;
    const char* out;
  } cases[] = {
      {StrLower, "MiXeD \xC4 1", "mixed \xC4 1"},
      {TrimBlanksShift, " \t a b \t ", "a b"},
      {TrimBlanksShift, "\t \t", ""},
      {[](char* t) { TrimChar(t, '"'); }, "\"\"quoted \"x\"\"", "quoted \"x"},
      {[](char* t) { TrimCharSet(t, "<>"); }, "<<a>b>>", "a>b"},
      {[](char* t) { TrimCharSet(t, "x"); }, "xxx", ""},
  };
  for (const auto& c : cases) {
    char buf[32];
    std::strcpy(buf, c.in);
    c.op(buf);
    EXPECT_STREQ(buf, c.out) << c.in;
  }
}

TEST(TextHelpers, BoundedCopyAndAppend) {
  struct Case {
    const char* start;  // StrLCat only
    const char* src;
    size_t size;
    const char* cpy;
    size_t cpyLen;
    const char* cat;
    size_t catLen;
  } cases[] = {
      {"ab", "cde", 10, "cde", 3, "abcde", 5},
      {"ab", "cde", 4, "cde", 3, "abc", 5},
      {"ab", "cde", 3, "cd", 3, "ab", 5},
      {"ab", "", 1, "", 0, "ab", 1},  // no NUL within the size: size + source length
  };
  for (const auto& c : cases) {
    char buf[16];
    std::strcpy(buf, "zzzzzzzzzzzzzzz");
    EXPECT_EQ(StrLCpy(buf, c.src, c.size), c.cpyLen);
    EXPECT_STREQ(buf, c.cpy);
    std::strcpy(buf, c.start);
    EXPECT_EQ(StrLCat(buf, c.src, c.size), c.catLen);
    EXPECT_STREQ(buf, c.cat);
  }
  char untouched[4] = "abc";
  EXPECT_EQ(StrLCpy(untouched, "xyz", 0), 3u);
  EXPECT_STREQ(untouched, "abc");
  EXPECT_EQ(StrLCat(untouched, "de", 2), 4u);  // no NUL within 2 bytes
}

TEST(TextHelpers, MatchPrefixedKeyword) {
  struct Case {
    const char* token;
    const char* prefix;
    const char* text;
    int result;
  } cases[] = {
      {"Name", "x-", "x-name", 22},
      {"$Var", "", "$var", 22},
      {"#Tag", "p", "p#tag", 22},
      {"1%a", "k", "k1%a", 22},  // a leading digit needs "%" last but one
      {"1ab", "k", "k1ab", 0},
      {"123", "", "123", 0},  // all digits
      {"-x", "", "-x", 0},    // bad first character
      {"A\x01"
       "b",
       "", "azb", 22},  // control character made "z"
      {"A\x7F", "", "az", 22},
      {"Name", "x-", "x-Name", 0},  // the text is compared as it stands
      {"", "", "", 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MatchPrefixedKeyword(c.token, c.prefix, c.text), c.result) << c.token;
}

TEST(TextHelpers, HtmlToTextDropsTags) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"<p>Hello&nbsp;<b>World</b></p>", "Hello World"},
      {"one<br>two<BR>three", "one\r\ntwo\r\nthree"},
      {"a <br/> b", "a  b"},
      {"plain", "plain"},
      {"cut <here", "cut "},
  };
  for (const auto& c : cases) {
    char buf[64];
    std::strcpy(buf, c.in);
    HtmlToText(buf);
    EXPECT_STREQ(buf, c.out) << c.in;
  }
}

TEST(TextHelpers, StringLists) {
  std::string heap;
  EXPECT_GE(StrCatGrow(heap, "abc"), 3u);
  EXPECT_GE(StrNCatGrow(heap, "defgh", 2), 5u);
  EXPECT_EQ(heap, "abcde");
  StrNCatGrow(heap, "x", 9);
  EXPECT_EQ(heap, "abcdex");

  struct Split {
    const char* text;
    const char* delimiters;
    std::vector<std::string> pieces;
  } splits[] = {
      {"a,b;c", ",;", {"a", "b", "c"}},
      {"a,,b,", ",", {"a", "", "b", ""}},
      {"", ",", {""}},
      {"abc", "", {"abc"}},
  };
  for (const auto& s : splits) {
    auto list = SplitString(s.text, s.delimiters);
    EXPECT_EQ(list, s.pieces) << s.text;
    FreeStringList(list);
    EXPECT_TRUE(list.empty());
  }
  EXPECT_TRUE(SplitString(nullptr, ",").empty());

  char tokens[] = "  one, two;;three ";
  std::vector<std::string> got;
  for (char* t = StrTokNext(tokens, " ,;"); t; t = StrTokNext(nullptr, " ,;")) got.push_back(t);
  EXPECT_EQ(got, (std::vector<std::string>{"one", "two", "three"}));

  struct At {
    const char* text;
    const char* set;
    size_t headSize, restSize;
    bool found;
    const char* head;
    const char* rest;
  } ats[] = {
      {"key=value", "=:", 32, 32, true, "key=", "value"},
      {"key:v=w", "=:", 32, 32, true, "key:", "v=w"},
      {"novalue", "=", 32, 32, false, "novalue", ""},
      {"key=value", "=", 3, 4, true, "ke", "val"},
  };
  for (const auto& a : ats) {
    char head[32], rest[32];
    EXPECT_EQ(SplitAtFirstOf(a.text, a.set, head, a.headSize, rest, a.restSize), a.found);
    EXPECT_STREQ(head, a.head) << a.text;
    EXPECT_STREQ(rest, a.rest) << a.text;
  }

  EXPECT_EQ(WideLength(u"abc\u20AC"), 4u);
  EXPECT_EQ(WideLength(u""), 0u);
  EXPECT_EQ(WideLength(nullptr), 0u);
}

TEST(TextHelpers, WildcardMatch) {
  struct Case {
    const char* pattern;
    const char* text;
    bool exact, noCase;
  } cases[] = {
      {"*.mail", "ABC.mail", true, true},
      {"*.MAIL", "abc.mail", false, true},
      {"a?c", "abc", true, true},
      {"a?c", "ac", false, false},
      {"*", "", true, true},
      {"", "x", false, false},
      {"a*b*c", "aXbYbZc", true, true},
      {"a*b", "aXbc", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WildcardMatch(c.pattern, c.text), c.exact) << c.pattern << " " << c.text;
    EXPECT_EQ(WildcardMatchNoCase(c.pattern, c.text), c.noCase) << c.pattern << " " << c.text;
  }
}
