#include "common/Util.h"

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <pugixml.hpp>
#include <regex>
#include <set>

#include "platform/Clock.h"
#include "support/TestEnv.h"

namespace {

const CUtil& Util() {
  static const CUtil util;
  return util;
}

std::string CurrentDir() {
  char buf[PATH_MAX];
  return ::getcwd(buf, sizeof buf) ? buf : "";
}

}  // namespace

TEST(Util, UniqueIdsKeepTheirFormatAndDifferWithinOneSecond) {
  platform::Clock::SetFixed(testenv::LocalMoment(2024, 3, 5, 6, 7, 8));
  uint32_t t = (2024u * 400u + 3u * 31u + 5u) * 86400u + 6u * 3600u + 7u * 60u + 8u;
  char group1[9];
  std::snprintf(group1, sizeof group1, "%08X", t);

  std::set<std::string> ids;
  for (int i = 0; i < 1000; ++i) {
    std::string id = Util().MakeUniqueId();
    ASSERT_TRUE(std::regex_match(id, std::regex("[0-9A-F]{32}"))) << id;
    EXPECT_EQ(id.substr(0, 8), group1);
    ids.insert(id);
  }
  platform::Clock::Reset();
  EXPECT_EQ(ids.size(), 1000u);
}

TEST(Util, GuidsAreLowerCaseAndFresh) {
  std::string a = Util().NewGuidString(), b = Util().NewGuidString();
  std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
  EXPECT_TRUE(std::regex_match(a, form)) << a;
  EXPECT_NE(a, b);
}

TEST(Util, Crc32IsTheZipChecksum) {
  EXPECT_EQ(Util().CRC32("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(Util().CRC32("", 0), 0u);
  EXPECT_EQ(Util().CRC32(std::string("a\0b", 3)), Util().CRC32("a\0b", 3));
}

TEST(Util, FileTests) {
  testenv::TempDir dir;
  testenv::WriteFile(dir / "a.mail", "12345");
  EXPECT_TRUE(Util().FileExists(dir / "a.mail"));
  EXPECT_TRUE(Util().FileExists(dir.path()));  // a folder is found too
  EXPECT_TRUE(Util().FileExists(dir / "*.mail"));
  EXPECT_TRUE(Util().FileExists(dir / "?.ma*"));
  EXPECT_FALSE(Util().FileExists(dir / "*.send"));
  EXPECT_FALSE(Util().FileExists(dir / "b.mail"));
  EXPECT_FALSE(Util().FileExists(""));
  // Only "*" and "?" are wildcards.
  testenv::WriteFile(dir / "[x].mail", "");
  EXPECT_TRUE(Util().FileExists(dir / "[x].mail"));
  EXPECT_FALSE(Util().FileExists(dir / "x.mail"));

  EXPECT_TRUE(Util().FileExistsWithSize(dir / "a.mail", 99, 0));
  EXPECT_TRUE(Util().FileExistsWithSize(dir / "a.mail", 5, 1));
  EXPECT_FALSE(Util().FileExistsWithSize(dir / "a.mail", 4, 1));
  EXPECT_FALSE(Util().FileExistsWithSize(dir / "b.mail", 0, 0));

  const std::string before = CurrentDir();
  EXPECT_TRUE(Util().DirectoryExists(dir.path()));
  EXPECT_FALSE(Util().DirectoryExists(dir / "a.mail"));
  EXPECT_FALSE(Util().DirectoryExists(dir / "none"));
  EXPECT_FALSE(Util().DirectoryExists(""));
  EXPECT_EQ(CurrentDir(), before);
}

TEST(Util, FileVersionIsKnownOnlyForTheOwnProgram) {
  EXPECT_EQ(Util().GetFileVersion("/proc/self/exe"), TROVANIX_VERSION);
  EXPECT_EQ(Util().GetFileVersion("/bin/sh"), "");
  EXPECT_EQ(Util().GetFileVersion("/no/such/file"), "");
}

TEST(Util, ErrorTexts) {
  std::string text = Util().GetErrorText(2);
  EXPECT_EQ(text.substr(0, 3), "2 :");
  EXPECT_GT(text.size(), 3u);
  EXPECT_NE(text.back(), '\n');
  EXPECT_EQ(Util().GetErrorText(10061).substr(0, 7), "10061 :");
  EXPECT_EQ(Util().GetErrorText(987654), "");

  EXPECT_EQ(Util().FormatComError(0x80004005L, "Provider", "Broken"),
            "Error Code = 80004005, Code meaning = Unknown error 0x80004005\n"
            "\tSource = Provider\n\tDescription = Broken\n");
}

TEST(Util, XmlParseErrorNamesLineAndCharacter) {
  const std::string source = "<trovx>\n  <a></b>\n</trovx>";
  pugi::xml_document doc;
  pugi::xml_parse_result result = doc.load_buffer(source.data(), source.size());
  ASSERT_FALSE(result);
  std::string text = Util().FormatXmlParseError(result, source);
  EXPECT_EQ(text.rfind("XML Error: Code = 0x", 0), 0u) << text;
  EXPECT_NE(text.find("Source = Line : 2; Char : "), std::string::npos) << text;
  EXPECT_NE(text.find(std::string("Description = ") + result.description() + "\n"),
            std::string::npos);

  XmlParseErrorInfo info{0xC00CE556, 3, 7, "bad"};
  EXPECT_EQ(Util().FormatXmlParseError(info),
            "XML Error: Code = 0xc00ce556 Source = Line : 3; Char : 7 Description = bad\n");
}

TEST(Util, SmallConversions) {
  platform::Clock::SetFixed(0);
  std::tm tm = platform::LocalTime(0);
  char expected[64];
  std::strftime(expected, sizeof expected, "%d/%m/%Y %H:%M:%S", &tm);
  EXPECT_EQ(Util().NowString(), expected);
  platform::Clock::Reset();

  EXPECT_EQ(Util().SanitizeName("   "), "-");
  EXPECT_EQ(Util().SanitizeName(""), "-");
  EXPECT_EQ(Util().SanitizeName(" John Doe \r\n"), "John_Doe");
  EXPECT_EQ(Util().SanitizeName("a\tb c"), "a\tb_c");
  EXPECT_EQ(Util().SanitizeChars("a.b c-d_E\xC3\xBC"), "a_b_c-d_E__");

  EXPECT_EQ(Util().BoolToString(5), "true");
  EXPECT_EQ(Util().BoolToString(0), "false");
  for (const char* f : {"false", "FALSE", "False"}) EXPECT_EQ(Util().StringToBool(f), 0) << f;
  for (const char* t : {"true", "", "no", "0", "falsey"}) EXPECT_EQ(Util().StringToBool(t), 1) << t;

  EXPECT_TRUE(Util().ArrayContainsNoCase("Bob@Example.com", {"x@y.z", "bob@example.COM"}));
  EXPECT_FALSE(Util().ArrayContainsNoCase("bob@example.com", {"bob@example.co"}));
  EXPECT_FALSE(Util().ArrayContainsNoCase("a", {}));

  EXPECT_EQ(Util().IntPower(0, 0), 0);
  EXPECT_EQ(Util().IntPower(16, 0), 1);
  EXPECT_EQ(Util().IntPower(16, 2), 256);
  EXPECT_EQ(Util().HexToInt("3d"), 61);
  EXPECT_EQ(Util().HexToInt("3D"), 61);
  EXPECT_EQ(Util().HexToInt("FFff"), 0xFFFF);
  EXPECT_EQ(Util().HexToInt("3g"), -1);
  EXPECT_EQ(Util().HexToInt(""), -1);
}

TEST(Util, AddressSplitting) {
  struct Case {
    const char* text;
    const char* address;  // ExtractAddress
    const char* name;     // display name of ExtractName
    const char* nameAddress;
  } cases[] = {
      {"\"Doe, John\" <john@example.com>", "john@example.com", "Doe, John", "john@example.com"},
      {"a@example.com, b@example.com", "a@example.com", "", "a@example.com"},
      {"a@example.com", "a@example.com", "", "a@example.com"},
      {"  'Jo' <'jo'@x.de>  ", "jo@x.de", "Jo", "jo@x.de"},
      {"Name <a@x.de, b@x.de>", "a@x.de", "Name", "a@x.de"},
      // No closing ">" after the "<": the address is empty, and
      // ExtractAddress falls back to the whole (trimmed) text.
      {"Broken <a@x.de", "Broken <a@x.de", "Broken", ""},
      {"x> Odd <a@x.de", "x> Odd <a@x.de", "x> Odd", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Util().ExtractAddress(c.text), c.address) << c.text;
    std::string name = "stale";
    EXPECT_EQ(Util().ExtractName(c.text, name), c.nameAddress) << c.text;
    EXPECT_EQ(name, c.name) << c.text;
  }
}

TEST(Util, StoredPasswordForms) {
  EXPECT_EQ(Util().Base64EncodeString("secret"), "c2VjcmV0");
  EXPECT_EQ(Util().Base64DecodeString("c2VjcmV0"), "secret");
  // One line however long, and the text ends at a zero byte.
  std::string longText(100, 'p');
  std::string encoded = Util().Base64EncodeString(longText);
  EXPECT_EQ(encoded.find('\r'), std::string::npos);
  EXPECT_EQ(Util().Base64DecodeString(encoded), longText);
  EXPECT_EQ(Util().Base64DecodeString("YQBi"), "a");
  EXPECT_EQ(Util().Base64DecodeString(""), "");

  // The scrambled form: characters reversed, each raised by the offset.
  std::string password = "Pa$s\xFD~";
  std::string stored;
  for (auto it = password.rbegin(); it != password.rend(); ++it)
    stored += static_cast<char>(static_cast<unsigned char>(*it) + CUtil::kScrambleOffset);
  EXPECT_EQ(Util().Unscramble(stored), password);
  EXPECT_EQ(Util().Unscramble(""), "");
}

TEST(Util, QuotedPrintableLinesDecodeToTheAttachmentBytes) {
  struct Case {
    std::vector<std::string> lines;
    std::string bytes;
  } cases[] = {
      {{"a=3Db\r\n", "end\r\n"}, "a=b\r\nend"},
      {{"soft=\r\n", "joined\r\n"}, "softjoined"},
      {{"lf soft=\n", "x\n"}, "lf softx"},
      {{"no=ZZ and =4\r\n", "=\r\n"}, "no=ZZ and =4\r\n"},
      {{"nul=00byte=\r\n"}, std::string("nul\0byte", 8)},
      {{"=e9t=C3=A9\r\n", "last line\r\n"}, "\xE9t\xC3\xA9\r\nlast line"},
      {{"only\r\n"}, "only"},
      {{}, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Util().DecodeQuotedPrintableLines(c.lines), c.bytes) << c.lines.size();

  testenv::TempDir dir;
  std::string path = dir / "att.bin";
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(Util().WriteDecodedLines({"x=41\r\n", "y\r\n"}, fd));
  ::close(fd);
  EXPECT_EQ(testenv::ReadFile(path), "xA\r\ny");
  EXPECT_FALSE(Util().WriteDecodedLines({"x\r\n"}, -1));
}

TEST(Util, EncodeUtf8CountsAndWritesSequences) {
  struct Case {
    std::u16string text;
    std::string utf8;
  } cases[] = {
      {u"", ""},
      {u"Az", "Az"},
      {u"\u00FC\u20AC", "\xC3\xBC\xE2\x82\xAC"},
      {u"\U0001F600", "\xF0\x9F\x98\x80"},                  // a pair: one four-byte sequence
      {std::u16string(1, 0xD83D) + u"x", "\xED\xA0\xBDx"},  // a lone high surrogate
      {u"x" + std::u16string(1, 0xDE00), "x\xED\xB8\x80"},  // a lone low surrogate
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Util().EncodeUtf8(c.text.data(), c.text.size(), nullptr, 0), c.utf8.size());
    char out[16] = {};
    ASSERT_EQ(Util().EncodeUtf8(c.text.data(), c.text.size(), out, sizeof out), c.utf8.size());
    EXPECT_EQ(std::string(out, c.utf8.size()), c.utf8);
  }
  // A sequence that does not fit ends the output.
  char small[4] = {};
  EXPECT_EQ(Util().EncodeUtf8(u"a\U0001F600", 3, small, sizeof small), 1u);
}
