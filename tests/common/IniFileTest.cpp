/*
 * Tests CIniFile on a small update list. It covers loading sections from a file, looking up
 * sections and keys without regard to letter case, and the cut at a size limit when a section is
 * long. It also checks that an object writes back on destruction only when an edit has marked it.
 */
#include "common/IniFile.h"

#include "support/TestEnv.h"

namespace {

// Holds the parser's edge cases: a key before any section, a blank line and a comment, a header
// with blanks around it, a line without '=', and a repeated key of which the first wins.
const char* kUpdates =
    "stray=before any section\r\n"
    "[UPDATES]\r\n"
    "num = 2\r\n"
    "\r\n"
    "; a comment\r\n"
    "[1]\r\n"
    "Title=Engine update\r\n"
    "Filename=trovanix_8.0.2.zip\r\n"
    "MD5=0123456789abcdef0123456789abcdef\r\n"
    "ServerLink=http://updates.example/dwnld/updates/trovanix8/x86/a.zip?x=1\r\n"
    "a line without equals\r\n"
    "  [2]  \r\n"
    "Title=Second\r\n"
    "Title=shadowed\r\n";

}  // namespace

TEST(IniFile, ReadsSectionsAndAnswersLookupsWithoutLetterCase) {
  testenv::TempDir dir;
  std::string path = dir / "updates.txt";
  testenv::WriteFile(path, kUpdates);

  CIniFile ini(path);
  ASSERT_EQ(ini.m_arrSections.size(), 3u);
  EXPECT_EQ(ini.GetSectionName(0), "UPDATES");
  EXPECT_EQ(ini.GetSectionName(2), "2");
  EXPECT_EQ(ini.GetValue("updates", "NUM"), "2");
  EXPECT_EQ(ini.GetValue("1", "filename"), "trovanix_8.0.2.zip");
  EXPECT_EQ(ini.GetValue("1", "serverlink"),
            "http://updates.example/dwnld/updates/trovanix8/x86/a.zip?x=1");
  EXPECT_EQ(ini.GetValue("2", "Title"), "Second");
  EXPECT_EQ(ini.GetValue("1", "Size"), "");
  EXPECT_EQ(ini.GetValue("3", "Title"), "");
  EXPECT_EQ(ini.GetValue("", "stray"), "");

  // A line without "=" is an empty key holding the whole line.
  int one = ini.FindSection("1");
  ASSERT_GE(one, 0);
  EXPECT_EQ(ini.FindKey(one, ""), 4);
  EXPECT_EQ(ini.m_arrSections[one].m_arrValues[4], "a line without equals");
  // Section 1 holds Title, Filename, MD5, ServerLink and the empty key, so 5; the stray key before
  // any section lands in no section.
  EXPECT_EQ(ini.GetKeyCount("1"), 5);
  EXPECT_EQ(ini.GetKeyCount("missing"), 0);
}

TEST(IniFile, MissingFileGivesOneEmptySection) {
  testenv::TempDir dir;
  CIniFile ini(dir / "none.txt");
  ASSERT_EQ(ini.m_arrSections.size(), 1u);
  EXPECT_EQ(ini.GetSectionName(0), "");
  EXPECT_EQ(ini.GetKeyCount(""), 0);
  EXPECT_EQ(ini.GetValue("UPDATES", "num"), "");
}

TEST(IniFile, LongSectionIsCutAtTheProfileBuffer) {
  testenv::TempDir dir;
  std::string path = dir / "big.ini";
  std::string text = "[S]\n";
  for (int i = 0; i < 1000; ++i) text += "k" + std::to_string(i) + "=0123456789\n";
  testenv::WriteFile(path, text);
  CIniFile ini;
  // Each line is 14 to 16 bytes, so 1000 keys far exceed the 8190 that Load reports; keys past the
  // cut are lost while early ones such as k10 remain.
  EXPECT_EQ(ini.Load(path), 8190);
  int keys = ini.GetKeyCount("S");
  EXPECT_GT(keys, 500);
  EXPECT_LT(keys, 1000);
  EXPECT_EQ(ini.GetValue("S", "k10"), "0123456789");
}

TEST(IniFile, OnlyEditsThatMarkTheObjectAreWrittenBack) {
  testenv::TempDir dir;
  std::string path = dir / "edit.ini";
  testenv::WriteFile(path, kUpdates);
  { CIniFile ini(path); }
  EXPECT_EQ(testenv::ReadFile(path), kUpdates);

  {
    CIniFile ini(path);
    // SetValue on an existing key returns 0 without setting m_bModified; the change reaches the
    // file only because AddKey marks the object before the destructor runs.
    EXPECT_EQ(ini.SetValue("1", "Title", "changed"), 0);
    EXPECT_FALSE(ini.m_bModified);
    ini.AddKey("3", "Title", "Third");
    EXPECT_TRUE(ini.m_bModified);
  }
  {
    CIniFile ini(path);
    EXPECT_EQ(ini.GetValue("1", "Title"), "changed");
    EXPECT_EQ(ini.GetValue("3", "TITLE"), "Third");
    EXPECT_EQ(ini.GetValue("updates", "num"), "2");
    EXPECT_EQ(ini.DeleteKey("1", "md5"), 2);
    EXPECT_EQ(ini.DeleteSection("2"), 2);
    EXPECT_EQ(ini.DeleteSection("2"), -1);
  }
  CIniFile ini(path);
  EXPECT_EQ(ini.GetValue("1", "MD5"), "");
  EXPECT_EQ(ini.GetValue("1", "Filename"), "trovanix_8.0.2.zip");
  EXPECT_EQ(ini.FindSection("2"), -1);
  EXPECT_EQ(ini.GetValue("3", "Title"), "Third");
}
