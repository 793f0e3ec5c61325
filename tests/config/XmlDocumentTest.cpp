/*
 * Unit tests for the xmlfile helpers. They cover the text forms of switches and numbers, encoding
 * any string as a valid XML name and back, turning legacy 8-bit text into UTF-8, and XmlDocument's
 * loading, error reporting, path lookup and saving. Loading handles declared, marked and
 * undeclared encodings and has an optional strict UTF-8 mode. Saved files are read back here and
 * also by outside parsers.
 */
#include "config/XmlDocument.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>

#include "XmlCheck.h"
#include "common/StrUtil.h"
#include "platform/FileOps.h"
#include "support/TestEnv.h"

using namespace xmlfile;

// Only an exact "false", in any letter case, is false; empty text, "0" and a leading blank all
// read as true.
TEST(XmlValueForms, SwitchIsFalseOnlyForFalseInAnyCase) {
  struct Case {
    const char* text;
    int value;
  } cases[] = {{"false", 0}, {"FALSE", 0}, {"False", 0}, {"true", 1},
               {"no", 1},    {"0", 1},     {"", 1},      {" false", 1}};
  for (const Case& c : cases) EXPECT_EQ(StringToBool(c.text), c.value) << "'" << c.text << "'";
  // Any nonzero value is written as "true".
  EXPECT_EQ(BoolToString(7), "true");
  EXPECT_EQ(BoolToString(0), "false");
}

// Leading blanks and one sign are skipped, and digits stop at the first other character, so "30s"
// gives 30. No digits gives 0, and a blank after the sign, as in "- 3", leaves no digits. Values
// out of range clamp to INT_MAX or INT_MIN.
TEST(XmlValueForms, NumberFollowsTheAtoiRule) {
  struct Case {
    const char* text;
    int value;
  } cases[] = {{"30s", 30},
               {"abc", 0},
               {"-5", -5},
               {"  +7", 7},
               {"", 0},
               {"- 3", 0},
               {"0012", 12},
               {"99999999999", INT_MAX},
               {"-99999999999", INT_MIN}};
  for (const Case& c : cases) EXPECT_EQ(ParseNumber(c.text), c.value) << "'" << c.text << "'";
  EXPECT_EQ(NumberToString(-42), "-42");
}

TEST(XmlNames, EncodingGivesValidNamesAndDecodesBack) {
  // The names cover a leading digit, a blank, markup and colon characters, the reserved xmlns,
  // non-ASCII letters, a four-byte UTF-8 character, text that looks like an escape and a leading
  // hyphen.
  const char* names[] = {"Main_Box",
                         "A1box",
                         "1box",
                         "Main Box",
                         "a@b&c",
                         "x:y",
                         "xmlns",
                         "Überpost",
                         "日本",
                         ("mail\xF0\x9F\x93\xA8"
                          "box"),
                         "_x0040_",
                         "a_xZZ",
                         "-lead",
                         "X-RCPT-TO",
                         "TO"};
  for (const char* n : names) {
    std::string enc = EncodeName(n);
    EXPECT_TRUE(IsXmlName(enc)) << n << " -> " << enc;
    EXPECT_EQ(DecodeName(enc), n) << enc;
  }
  // Names that already are valid stay as they are.
  EXPECT_EQ(EncodeName("X-RCPT-TO"), "X-RCPT-TO");
  EXPECT_EQ(EncodeName("Überpost"), "Überpost");
  // The digit 1 is U+0031, so a leading digit becomes _x0031_; "@" is 0x40 and becomes _x0040_.
  EXPECT_EQ(EncodeName("1box"), "_x0031_box");
  EXPECT_EQ(EncodeName("a@b"), "a_x0040_b");
  EXPECT_EQ(EncodeName(""), "");
  // Bytes that are not UTF-8 still give a valid name.
  EXPECT_TRUE(IsXmlName(EncodeName("caf\xE9 box")));
}

// A literal "_x" that would read back as an escape, alone or with the
// escape written after it, is escaped itself.
TEST(XmlNames, EveryNameReadsBackAsWritten) {
  // In "Box_x0041!", the "!" becomes _x0021_. Its leading underscore would close "_x0041" into an
  // escape for "A", so the literal underscore is written as _x005F_. When no underscore or escape
  // follows, as in "a_x0041", nothing is escaped. The "a_x0001F600 b" case works the same way: the
  // long hex form is closed by the _x0020_ of the blank.
  const std::pair<const char*, const char*> cases[] = {
      {"Box_x0041!", "Box_x005F_x0041_x0021_"},
      {"Box_x0041_", "Box_x005F_x0041_"},
      {"a_x0001F600 b", "a_x005F_x0001F600_x0020_b"},
      {"a_x0041", "a_x0041"},
      {"a_x0041b", "a_x0041b"},
      {"a_xy", "a_xy"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeName(c.first), c.second) << c.first;
    EXPECT_EQ(DecodeName(c.second), c.first) << c.second;
  }
  // Every name of up to seven of these characters.
  const std::vector<std::string> alphabet = {"_", "x", "0", "F", "!", "\xC3\xA9"};
  std::vector<std::string> names = {""};
  for (int length = 1; length <= 7; ++length) {
    std::vector<std::string> longer;
    for (const std::string& n : names)
      for (const std::string& a : alphabet) longer.push_back(n + a);
    for (const std::string& n : longer) {
      const std::string enc = EncodeName(n);
      ASSERT_TRUE(IsXmlName(enc)) << n << " -> " << enc;
      ASSERT_EQ(DecodeName(enc), n) << enc;
    }
    // The next round extends the names just checked by one more symbol.
    names.swap(longer);
  }
}

TEST(XmlText, LegacyBytesBecomeUtf8) {
  EXPECT_EQ(ToValidUtf8("plain äö"), "plain äö");
  // Invalid bytes are taken as windows-1252, so 0xE9 gives é and 0x80 gives €, while the valid
  // UTF-8 "ä" is kept.
  EXPECT_EQ(ToValidUtf8("caf\xE9 \x80 ok ä"), "café € ok ä");
  std::string out;
  ASSERT_TRUE(ConvertToUtf8("\xC4\x80\x9D", "WINDOWS-1252", out));
  EXPECT_EQ(out, "Ä€\xC2\x9D");  // an undefined code keeps its Latin-1 value
  // An unknown code page makes the conversion fail.
  EXPECT_FALSE(ConvertToUtf8("x", "NO-SUCH-CODEPAGE", out));
}

// Each input must load with attribute "Müller" and text "€ 5". The inputs are declared
// windows-1252 or ISO-8859-1 (0x80 still becomes €), undeclared 8-bit, plain UTF-8 with or without
// a byte order mark, UTF-8 mixed with stray 8-bit bytes, and UTF-16LE marked by FF FE. The UTF-16
// string is given an explicit length of 44 because it holds NUL bytes.
TEST(XmlDocumentLoad, OlderEightBitFilesAreConvertedBeforeParsing) {
  struct Case {
    std::string bytes;
    std::string expected;
  } cases[] = {
      {"<?xml version=\"1.0\" encoding=\"windows-1252\"?><r a=\"M\xFCller\">\x80 5</r>",
       "\xE2\x82\xAC 5"},
      {"<?xml version='1.0' encoding='ISO-8859-1'?><r a=\"M\xFCller\">\x80 5</r>",
       "\xE2\x82\xAC 5"},
      {"<r a=\"M\xFCller\">\x80 5</r>", "\xE2\x82\xAC 5"},  // undeclared, not UTF-8
      {"<r a=\"Müller\">€ 5</r>", "€ 5"},                   // undeclared UTF-8
      {"\xEF\xBB\xBF<r a=\"Müller\">€ 5</r>", "€ 5"},
      // Marked or declared UTF-8 with stray 8-bit bytes: those bytes are
      // windows-1252, as the writer takes them (found by fuzz_config_main).
      {"\xEF\xBB\xBF<r a=\"M\xFCller\">\x80 5</r>", "\xE2\x82\xAC 5"},
      {"<?xml version='1.0' encoding='UTF-8'?><r a=\"M\xFCller\">€ \x80</r>", "€ \xE2\x82\xAC"},
      {std::string("\xFF\xFE<\0r\0 \0a\0=\0\"\0M\0\xFC\0l\0l\0e\0r\0\"\0>\0\xAC\x20 \0"
                   "5\0<\0/\0r\0>\0",
                   44),
       "€ 5"},
  };
  for (const Case& c : cases) {
    XmlDocument doc;
    ASSERT_TRUE(doc.LoadBytes(c.bytes)) << doc.ParseErrorText();
    pugi::xml_node r = doc.DocumentElement();
    EXPECT_STREQ(r.attribute("a").value(), "Müller");
    EXPECT_EQ(Text(r), c.expected);
  }
  XmlDocument doc;
  // An encoding the loader does not know fails with kXmlEncodingError rather than being guessed.
  EXPECT_FALSE(doc.LoadBytes("<?xml version=\"1.0\" encoding=\"x-unknown\"?><r/>"));
  EXPECT_EQ(doc.ParseError().code, kXmlEncodingError);
}

TEST(XmlDocumentLoad, DeclaredUtf8WithOtherBytesIsNotWellFormedWhenStrict) {
  struct Case {
    std::string bytes;
    bool loads;  // when strict
    long line, linepos;
    const char* where;
  } cases[] = {
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r>\n  a\xE9"
       "b</r>",
       false, 3, 4, "byte 47 (0xE9)"},
      {"\xEF\xBB\xBF<r a=\"\xC3\">x</r>", false, 1, 7, "byte 10 (0xC3)"},
      {"<?xml version='1.0' encoding='utf8'?><r>\xF0\x9F\x93</r>", false, 1, 41, "byte 41 (0xF0)"},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><r>caf\xC3\xA9</r>", true, 0, 0, ""},
      {"<r>caf\xE9</r>", true, 0, 0, ""},  // undeclared: an older 8-bit file
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    XmlDocument lenient;
    EXPECT_TRUE(lenient.LoadBytes(c.bytes)) << lenient.ParseErrorText();
    XmlDocument strict;
    strict.SetStrictUtf8(true);
    ASSERT_EQ(strict.LoadBytes(c.bytes), c.loads) << strict.ParseErrorText();
    if (c.loads) continue;
    EXPECT_EQ(strict.ParseError().code, kXmlInvalidUtf8Error);
    EXPECT_EQ(strict.ParseError().line, c.line);
    EXPECT_EQ(strict.ParseError().linepos, c.linepos);
    EXPECT_NE(strict.ParseErrorText().find(c.where), std::string::npos) << strict.ParseErrorText();
    // A rejected load leaves no document element behind.
    EXPECT_FALSE(strict.DocumentElement());
  }
}

TEST(XmlDocumentLoad, ParseErrorsCarryLineColumnAndReason) {
  XmlDocument doc;
  ASSERT_FALSE(doc.LoadBytes("<a>\n  <b>\n  </c>\n</a>"));
  EXPECT_EQ(doc.ParseError().line, 3);
  EXPECT_EQ(doc.ParseError().linepos, 5);
  EXPECT_FALSE(doc.ParseError().reason.empty());
  EXPECT_EQ(doc.ParseErrorText(),
            "XML Error: Code = 0x" + Format("%lx", doc.ParseError().code) +
                " Source = Line : 3; Char : 5 Description = " + doc.ParseError().reason + "\n");
  EXPECT_FALSE(doc.DocumentElement());

  // Empty input, bare text and an unclosed element each fail with a nonzero code.
  for (const char* bad : {"", "just text", "<a>"}) {
    EXPECT_FALSE(doc.LoadBytes(bad)) << bad;
    EXPECT_NE(doc.ParseError().code, 0u);
  }

  testenv::TempDir dir;
  EXPECT_FALSE(doc.Load(dir / "missing.xml"));
  EXPECT_EQ(doc.ParseError().code, 0x80070002ul);
  EXPECT_EQ(doc.ParseError().line, 0);
  EXPECT_FALSE(doc.Load(dir.path()));
}

TEST(XmlDocumentLookup, PathsWalkExactNamesInDocumentOrder) {
  XmlDocument doc;
  ASSERT_TRUE(
      doc.LoadBytes("<trovx><accounts><A><members EMAIL='1'/></A><B><members EMAIL='2'/></B>"
                    "<A><members EMAIL='3'/><members EMAIL='4'/></A></accounts>"
                    "<MailSize on='true'/><mailsize on='false'/><MailSize on='x'/></trovx>"));
  pugi::xml_node root = doc.Doc();
  std::vector<std::string> emails;
  // Only exact, case-sensitive names match. Every A under accounts is searched, so the members
  // come out in document order as 1, 3, 4, and B's member 2 is not included.
  for (pugi::xml_node m : SelectAll(root, {"trovx", "accounts", "A", "members"}))
    emails.push_back(m.attribute("EMAIL").value());
  EXPECT_EQ(emails, (std::vector<std::string>{"1", "3", "4"}));
  // SelectFirst takes a slash-separated path and returns the first match, so neither the later
  // MailSize nor the lower-case mailsize is seen.
  EXPECT_STREQ(SelectFirst(root, "trovx/MailSize").attribute("on").value(), "true");
  EXPECT_FALSE(SelectFirst(root, "trovx/MAILSIZE"));
  EXPECT_FALSE(SelectFirst(root, "trovx/accounts/C/members"));
  EXPECT_STREQ(SelectFirst(root, "trovx/accounts/B/members").attribute("EMAIL").value(), "2");
  // Data holding path or query syntax is only ever a name.
  EXPECT_TRUE(SelectAll(root, {"trovx", "accounts", "A/members"}).empty());
  EXPECT_TRUE(SelectAll(root, {"trovx", "accounts", "*"}).empty());
}

TEST(XmlDocumentSave, NamesAndTextsFromDataSurviveAndStayWellFormed) {
  testenv::TempDir dir;
  // The names need encoding or are reserved in XML. The value holds every character that
  // attributes and text must escape, plus "]]>".
  const std::vector<std::string> names = {"Main Box", "1box",    "Überpost", "a@b&c", "x:y",
                                          "xmlns",    "_x0041_", "<tag>",    "日本"};
  const std::string value = "quotes \" ' & <b> ]]> tab\there äöü €";
  {
    XmlDocument doc;
    pugi::xml_node root = AppendElement(doc.Doc(), "root");
    pugi::xml_node attrs = AppendElement(root, "attrs");
    for (const std::string& n : names) {
      AppendTextElement(root, n, value);
      EXPECT_TRUE(AppendAttribute(attrs, n, value)) << n;
    }
    // A second attribute with the same name is refused.
    EXPECT_FALSE(AppendAttribute(attrs, names[0], "second")) << "duplicate attribute";
    AppendTextElement(root, "legacy", "caf\xE9");
    AppendTextElement(root, "control",
                      std::string("a\x01"
                                  "b\x1f",
                                  4));
    // Save returns 0 on success and an errno value otherwise.
    ASSERT_EQ(doc.Save(dir / "out.xml"), 0);
  }
  struct stat st {};
  ASSERT_EQ(::stat((dir / "out.xml").c_str(), &st), 0);
  // The saved file is readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ExpectWellFormedByOtherParsers(dir / "out.xml");

  XmlDocument doc;
  ASSERT_TRUE(doc.Load(dir / "out.xml")) << doc.ParseErrorText();
  std::vector<pugi::xml_node> children = ChildElements(doc.DocumentElement());
  // The children are the attrs element, one element per name, then the legacy and control
  // elements: names.size() + 3 in all.
  ASSERT_EQ(children.size(), names.size() + 3);
  std::vector<std::string> attrNames;
  for (pugi::xml_attribute a : children[0].attributes()) {
    attrNames.push_back(AttributeName(a));
    EXPECT_EQ(a.value(), value);
  }
  // Attribute names decode back in the order they were added.
  EXPECT_EQ(attrNames, names);
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(ElementName(children[i + 1]), names[i]);
    EXPECT_EQ(Text(children[i + 1]), value);
  }
  EXPECT_EQ(Text(children[names.size() + 1]), "café");
  // Control characters that XML 1.0 cannot hold become blanks.
  EXPECT_EQ(Text(children.back()), "a b ");
}

TEST(XmlDocumentSave, FailedSaveReportsErrorAndKeepsOldFile) {
  testenv::TempDir dir;
  XmlDocument doc;
  AppendElement(doc.Doc(), "root");
  // A missing directory gives ENOENT. A path that is a directory fails, and the directory remains.
  EXPECT_EQ(doc.Save(dir / "missing/out.xml"), ENOENT);
  platform::MakeDirs(dir / "isdir");
  EXPECT_NE(doc.Save(dir / "isdir"), 0);
  EXPECT_TRUE(platform::IsDirectory(dir / "isdir"));
  // A name just short of the limit: the file exists but no temporary file
  // can be made beside it.
  std::string old = dir / std::string(250, 'n');
  testenv::WriteFile(old, "<old/>");
  EXPECT_NE(doc.Save(old), 0);
  // The failed save leaves the existing file's content as it was.
  EXPECT_EQ(testenv::ReadFile(old), "<old/>");
}
