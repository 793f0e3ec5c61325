#include "common/StringTable.h"

#include <cstdlib>
#include <regex>
#include <vector>

#include "support/TestEnv.h"

namespace {

// The printf conversions of a text ("%s", "%.1f", ...) and "%1" inserts, in order.
std::vector<std::string> Conversions(const std::string& text) {
  static const std::regex conv(
      R"(%[-+ #0]*(\*|[0-9]+)?(\.(\*|[0-9]+))?(hh|h|ll|l|L|j|z|t)?[diouxXeEfFgGaAcspn%]|%[0-9]+)");
  std::vector<std::string> out;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), conv); it != std::sregex_iterator();
       ++it)
    if (it->str() != "%%") out.push_back(it->str());
  return out;
}

class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~EnvVar() {
    if (had_)
      setenv(name_, old_.c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

}  // namespace

TEST(StringTable, ResourceFilesParseAndAgreeOnNumbersAndConversions) {
  StringTableMap tables[2];
  const char* files[2] = {"/resources/strings/en.txt", "/resources/strings/de.txt"};
  for (int i = 0; i < 2; ++i) {
    std::string error;
    EXPECT_TRUE(ParseStringTable(testenv::ReadFile(std::string(TROVANIX_SOURCE_DIR) + files[i]),
                                 tables[i], &error))
        << files[i] << ": " << error;
  }
  EXPECT_EQ(tables[0], BuiltInStringTable(UiLanguage::English));
  EXPECT_EQ(tables[1], BuiltInStringTable(UiLanguage::German));

  const StringTableMap& en = tables[0];
  const StringTableMap& de = tables[1];
  ASSERT_GT(en.size(), 300u);
  for (const auto& [id, text] : en) {
    auto other = de.find(id);
    if (other == de.end()) {
      ADD_FAILURE() << "string " << id << " has no German text";
      continue;
    }
    EXPECT_EQ(Conversions(text), Conversions(other->second)) << "string " << id;
    EXPECT_FALSE(text.empty()) << "string " << id;
  }
  for (const auto& entry : de)
    EXPECT_TRUE(en.count(entry.first)) << "string " << entry.first << " has no English text";
}

TEST(StringTable, ServesTheQuotedTextsOfBothLanguages) {
  struct Case {
    unsigned id;
    const char* english;
    const char* german;
  };
  const Case cases[] = {
      {5, "MailCopy", "MailCopy"},
      {9, "FilesystemMove", "FilesystemMove"},
      {10, "All", "Alle"},
      {11, "One", "Eine"},
      {16, "MailHeader", "MailHeader"},
      {21, "MailSize",
       "Mail Gr\xC3\xB6\xC3\x9F"
       "e"},
      {23, "Time", "Uhrzeit"},
      {24, "Equals", "Gleich"},
      {25, "Contains", "Enth\xC3\xA4lt"},
      {27, "Bigger",
       "Gr\xC3\xB6\xC3\x9F"
       "er"},
      {94, "%s <file:\\\\%s\\%s> \r\n", "%s <file:\\\\%s\\%s> \r\n"},
      {109, "POP3-Host ist nicht erreichbar! Konnte keine Mail empfangen!\r\n",
       "POP3-Host ist nicht erreichbar! Konnte keine Mail empfangen!\r\n"},
      {644, "%s deleted on POP3/IMAP Server!\r\n", "%s gel\xC3\xB6scht am POP3/IMAP Server!\r\n"},
      {686, "Finish", "Beenden"},
      {715, "Removed Invalid Domain Members:\n%s", nullptr},
      {757, "Failed to create SSL socket, Details: %1", "Failed to create SSL socket, Details: %1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LoadResString(c.id, UiLanguage::English), c.english) << c.id;
    if (c.german) {
      EXPECT_EQ(LoadResString(c.id, UiLanguage::German), c.german) << c.id;
    }
  }
  // The console turns the two characters backslash and n into a line break itself.
  EXPECT_NE(LoadResString(258, UiLanguage::English).find("environment.\\n\\nPlease"),
            std::string::npos);
  EXPECT_EQ(LoadResString(4242, UiLanguage::English), "");
}

TEST(StringTable, LanguageFollowsLocaleAndTestsCanReplaceTexts) {
  {
    EnvVar all("LC_ALL", "de_DE.UTF-8"), messages("LC_MESSAGES", "C"), lang("LANG", nullptr);
    EXPECT_EQ(DetectUiLanguage(), UiLanguage::German);
  }
  {
    EnvVar all("LC_ALL", ""), messages("LC_MESSAGES", "en_US.UTF-8"), lang("LANG", "de_AT");
    EXPECT_EQ(DetectUiLanguage(), UiLanguage::English);
  }
  {
    EnvVar all("LC_ALL", nullptr), messages("LC_MESSAGES", nullptr), lang("LANG", "de");
    EXPECT_EQ(DetectUiLanguage(), UiLanguage::German);
  }
  {
    EnvVar all("LC_ALL", nullptr), messages("LC_MESSAGES", nullptr), lang("LANG", nullptr);
    EXPECT_EQ(DetectUiLanguage(), UiLanguage::English);
  }

  {
    ScopedStringTables keep;
    SetUiLanguage(UiLanguage::German);
    EXPECT_EQ(LoadResString(687), "Abbrechen");
    SetResString(UiLanguage::German, 687, "Stopp!");
    EXPECT_EQ(LoadResString(687), "Stopp!");
    SetUiLanguage(UiLanguage::English);
    EXPECT_EQ(LoadResString(687), "Cancel");
    SetStringTable(UiLanguage::English, {{1, "only"}});
    EXPECT_EQ(LoadResString(1), "only");
    EXPECT_EQ(LoadResString(687), "");
  }
  EXPECT_EQ(LoadResString(687, UiLanguage::German), "Abbrechen");
  EXPECT_EQ(LoadResString(687, UiLanguage::English), "Cancel");
}

TEST(StringTable, ParserRefusesMalformedLines) {
  struct Case {
    const char* text;
    bool ok;
    const char* error;
  };
  const Case cases[] = {
      {"# comment\n\n1\tOne\r\n2\ta\\tb\\\\c\\\"d\\r\\n\n", true, ""},
      {"1 One\n", false, "line 1: expected number<TAB>text"},
      {"\tOne\n", false, "line 1: expected number<TAB>text"},
      {"1\tA\nx1\tB\n", false, "line 2: bad string number"},
      {"70000\tBig\n", false, "line 1: bad string number"},
      {"1\tA\\q\n", false, "line 1: bad escape"},
      {"1\tA\\\n", false, "line 1: bad escape"},
      {"1\tA\n1\tB\n", false, "line 2: repeated string number"},
  };
  for (const Case& c : cases) {
    StringTableMap table;
    std::string error;
    EXPECT_EQ(ParseStringTable(c.text, table, &error), c.ok) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
  StringTableMap table;
  ASSERT_TRUE(ParseStringTable(cases[0].text, table));
  EXPECT_EQ(table, (StringTableMap{{1, "One"}, {2, "a\tb\\c\"d\r\n"}}));
}
