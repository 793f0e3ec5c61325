#include <gtest/gtest.h>

#include <locale>
#include <string>

#include "common/Util.h"

namespace {

struct Case {
  const char* text;
  bool expected;
};

const CUtil& Util() {
  static const CUtil util;
  return util;
}

}  // namespace

TEST(UtilPatterns, AddrSpecPatternIsBuiltToItsFullLength) {
  const std::string& p = Util().m_AddrSpecPattern;
  EXPECT_EQ(p.size(), 507u);
  EXPECT_EQ(p.substr(0, 3), "(^(");
  EXPECT_EQ(p.substr(p.size() - 2), "$)");
  EXPECT_NE(p.find(R"re(("([\x00-\x0C\x0E-\x21\x23-\x5B\x5D-\x7F]|(\\[\x00-\x7F]))*"))re"),
            std::string::npos);
}

TEST(UtilPatterns, EmailAddressTest) {
  const Case cases[] = {
      {"john.doe@example.com", true},
      {"john+tag@example.com", true},
      {"user@localhost", true},            // addr-spec only: one label
      {"user@[192.168.0.1]", true},        // domain literal
      {"\"john doe\"@example.com", true},  // quoted local part with a blank
      {"a@example.com;b@example.org", true},
      {"a@example.c;b@example.org", false},
      {"a@example.com; b@example.org", false},
      {"john..doe@example.com", true},  // the list pattern accepts it
      {"<john@example.com>", false},
      {"john doe@example.com", false},
      {"jo!hn@example.com", false},
      {"john@", false},
      {"@example.com", false},
      {"", false},
      {"john@example.com\nbcc@example.com", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Util().IsValidEmailAddress(c.text), c.expected) << c.text;
    EXPECT_EQ(Util().IsValidEmail(c.text), c.expected) << c.text;
  }
  EXPECT_FALSE(Util().RegexMatch(Util().m_AddrSpecPattern, "john..doe@example.com"));
}

TEST(UtilPatterns, AddressListTest) {
  const Case cases[] = {
      {"a.b@example.com", true},
      {"a_b-c+d@mail.example.co.uk", true},
      {"a@example.com;b@example.org;c@x-y.de", true},
      {"a@example.museum", true},
      {"a@example.c", false},
      {"a@example.technology", false},
      {"a@example.com;", false},
      {"user@localhost", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Util().IsValidAddressList(c.text), c.expected) << c.text;
}

TEST(UtilPatterns, DomainTest) {
  const Case cases[] = {
      {"example.com", true},        {"my_host.example.com", true}, {"a.b.c.de", true},
      {"mail-1.example.org", true}, {"localhost", false},          {"example.c", false},
      {"-example.com", false},      {"example-.com", false},       {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Util().IsValidDomain(c.text), c.expected) << c.text;
}

TEST(UtilPatterns, FileNameTest) {
  const Case cases[] = {
      {"report.pdf", true},
      {"prn", true},
      {"nul.txt", true},
      {"COM10", true},
      {"a<b>.txt", true},
      {"Gr\xC3\xBC\xC3\x9F"
       "e.doc",
       true},
      {"PRN", false},
      {"PRN.txt", false},
      {"CON.a.b", false},
      {"COM1", false},
      {"LPT9.log", false},
      {"CLOCK$", false},
      {".hidden", false},
      {"..", false},
      {"a:b", false},
      {"a/b", false},
      {"a\\b", false},
      {"a;b", false},
      {"tab\there", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Util().IsValidFileName(c.text), c.expected) << c.text;
  EXPECT_TRUE(Util().IsValidFileName(std::string(255, 'x')));
  EXPECT_FALSE(Util().IsValidFileName(std::string(256, 'x')));
  // 128 characters of two bytes each exceed what Linux can store.
  std::string wide;
  for (int i = 0; i < 127; ++i) wide += "\xC3\xBC";
  EXPECT_TRUE(Util().IsValidFileName(wide));
  EXPECT_FALSE(Util().IsValidFileName(wide + "\xC3\xBC"));
}

TEST(UtilPatterns, RegexMatchCoversTheWholeText) {
  EXPECT_TRUE(Util().RegexMatch("abc", "abc"));
  EXPECT_FALSE(Util().RegexMatch("abc", "xabcx"));
  EXPECT_TRUE(Util().RegexMatch(".*abc.*", "xabcx"));
  // "." stops at a line end, as in ECMAScript.
  EXPECT_FALSE(Util().RegexMatch("a.b", "a\nb"));
  // Non-ASCII characters are single characters, also in classes.
  EXPECT_TRUE(Util().RegexMatch("M.ller", "M\xC3\xBCller"));
  EXPECT_TRUE(Util().RegexMatch("[\xC3\xA4\xC3\xB6\xC3\xBC]+", "\xC3\xBC\xC3\xA4"));
  EXPECT_TRUE(Util().RegexMatch("\\xFC", "\xC3\xBC"));
  // A byte that is not UTF-8 stands for itself.
  EXPECT_TRUE(Util().RegexMatch("\\xFC", "\xFC"));
  EXPECT_FALSE(Util().RegexMatch("abc", ""));
  EXPECT_FALSE(Util().RegexMatch("", "abc"));
  EXPECT_FALSE(Util().RegexMatch("(abc", "abc"));
}

TEST(UtilPatterns, WordClassesStayAsciiWhateverTheLocale) {
  std::locale old = std::locale::global(std::locale("C.UTF-8"));
  EXPECT_FALSE(Util().RegexMatch("\\w+", "M\xC3\xBCller"));
  EXPECT_FALSE(Util().IsValidDomain("m\xC3\xBCller.de"));
  EXPECT_TRUE(Util().IsValidDomain("mueller.de"));
  std::locale::global(old);
}

TEST(UtilPatterns, RegexTestNamesTheOutcome) {
  EXPECT_EQ(Util().RegexTest("a+b", "aaab"), "match");
  EXPECT_EQ(Util().RegexTest("a+b", "aaac"), "no match");
  EXPECT_EQ(Util().RegexTest("(abc", "abc"), "invalid regex");
  EXPECT_EQ(Util().RegexTest("[z-a]", "abc"), "invalid regex");
  EXPECT_EQ(Util().RegexTest("abc", ""), "empty regex or string");
  EXPECT_EQ(Util().RegexTest("", "abc"), "empty regex or string");
}

TEST(UtilPatterns, HugeInputsAnswerWithoutCrashing) {
  const std::string mb(1 << 20, 'a');
  EXPECT_FALSE(Util().IsValidEmailAddress(mb));
  EXPECT_FALSE(Util().IsValidEmailAddress(mb + "@"));
  EXPECT_TRUE(Util().IsValidEmailAddress(mb + "@example.com"));
  std::string dotted;
  for (int i = 0; i < (1 << 19); ++i) dotted += "a.";
  EXPECT_FALSE(Util().IsValidEmailAddress(dotted));
  EXPECT_FALSE(Util().IsValidDomain(mb));
  EXPECT_FALSE(Util().IsValidFileName(mb));
  // Catastrophic backtracking ends in the engine's limit: false, not a hang.
  EXPECT_FALSE(Util().RegexMatch("(a+)+b", std::string(64, 'a')));
  EXPECT_EQ(Util().RegexTest("(a+)+b", std::string(64, 'a')), "invalid regex");
  EXPECT_FALSE(Util().RegexMatch("(.*)*x", mb));
  EXPECT_TRUE(Util().RegexMatch(".*", mb));
  // A group repeated a million times exhausts the engine's memory limit.
  EXPECT_EQ(Util().RegexTest("(a|b)*", mb), "invalid regex");
}
