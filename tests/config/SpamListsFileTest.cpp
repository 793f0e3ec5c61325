/*
 * Exercises the spam-lists side file through CMasterConfig: SaveSpamListsXML writes the regex,
 * keyword and attachment sections under a Trovanix root, and LoadSpamListsXML reads them back. A
 * save rewrites only the sections whose change flag is set, keeps the other sections already in
 * the file and puts the rewritten ones last. It clears the flags only when the write succeeds. A
 * load replaces every list from the file, empties lists whose section is missing and leaves the
 * change flags as they are. A file that cannot be parsed is copied aside and logged, on load and
 * on save alike.
 */
#include <string>
#include <vector>

#include "SideFileFixture.h"
#include "config/MasterConfig.h"

namespace {

const char kFile[] = "QuorvexSpamLists.xml";

using Strings = std::vector<std::string>;

class SpamListsFileTest : public SideFileTest {};

TEST_F(SpamListsFileTest, SaveThenLoadRestoresEveryListInSectionOrder) {
  CMasterConfig& c = Config();
  // The literal is split after \x01 so that the "c" is not read as another hex digit of that
  // escape.
  c.m_RegexList = {"^From: .*@spam\\.example$", "a<b>&\"c'",
                   "tab\there\x01"
                   "ctl"};
  c.m_KeywordList = {"viagra", "", "viagra", "Grüße"};
  c.m_GoodAttachments = {"pdf", "<TEXT>"};
  c.m_BadAttachments = {"exe", ".scr", "*"};
  // With all three flags set, every section is written.
  c.m_bRegexListChanged = c.m_bKeywordListChanged = c.m_bAttachmentListsChanged = 1;
  ASSERT_TRUE(c.SaveSpamListsXML());
  ExpectWellFormedByOtherParsers(Path(kFile));
  EXPECT_EQ(c.m_bRegexListChanged + c.m_bKeywordListChanged + c.m_bAttachmentListsChanged, 0);

  const std::string text = Read(kFile);
  // rfind at position 0 checks where the file starts: there is no XML declaration, and the regex
  // section comes first.
  EXPECT_EQ(text.rfind("<Trovanix><RegexList><REGEX EXPRESSION=", 0), 0u) << text;
  EXPECT_LT(text.find("<KeywordList>"), text.find("<AttachmentList>"));
  // Good attachments are written before bad ones, and "<" inside an attribute is escaped as &lt;.
  EXPECT_LT(text.find("TYPE=\"&lt;TEXT"), text.find("<BAD"));

  CMasterConfig loaded(app_);
  ASSERT_TRUE(loaded.LoadSpamListsXML());
  // The tab survives, while the \x01 control character comes back as a blank.
  EXPECT_EQ(loaded.m_RegexList, (Strings{c.m_RegexList[0], c.m_RegexList[1], "tab\there ctl"}));
  EXPECT_EQ(loaded.m_KeywordList, c.m_KeywordList);
  EXPECT_EQ(loaded.m_GoodAttachments, c.m_GoodAttachments);
  EXPECT_EQ(loaded.m_BadAttachments, c.m_BadAttachments);
}

TEST_F(SpamListsFileTest, LoadReadRules) {
  Write(kFile,
        "<Trovanix><RegexList><REGEX EXPRESSION='x+'/><REGEX/></RegexList>"
        "<AttachmentList><BAD TYPE='exe'/><GOOD TYPE='pdf'/><GOOD TYPE=''/></AttachmentList>"
        "</Trovanix>");
  CMasterConfig& c = Config();
  c.m_KeywordList = {"old"};
  c.m_bKeywordListChanged = 1;
  ASSERT_TRUE(c.LoadSpamListsXML());
  EXPECT_EQ(c.m_RegexList, Strings{"x+"});  // an element without the attribute is passed over
  EXPECT_TRUE(c.m_KeywordList.empty());     // a missing section empties its list
  // An empty TYPE is still an entry, unlike an element that has no TYPE at all.
  EXPECT_EQ(c.m_GoodAttachments, (Strings{"pdf", ""}));
  EXPECT_EQ(c.m_BadAttachments, Strings{"exe"});
  EXPECT_EQ(c.m_bKeywordListChanged, 1);  // flags are the console's
}

TEST_F(SpamListsFileTest, SavingOneSectionKeepsTheOthersAndMovesItLast) {
  Write(kFile,
        "<Trovanix><RegexList><REGEX EXPRESSION='r1'/></RegexList>"
        "<KeywordList><KEYWORD WORD='old'/></KeywordList>"
        "<AttachmentList><GOOD TYPE='g'/></AttachmentList><KeywordList><KEYWORD "
        "WORD='older'/></KeywordList>"
        "</Trovanix>");
  CMasterConfig& c = Config();
  c.m_KeywordList = {"new"};
  c.m_RegexList = {"not saved"};
  c.m_bKeywordListChanged = 1;
  c.m_bAttachmentListsChanged = 0;
  // The file holds two KeywordList sections. The keyword save drops both and writes one new
  // section at the end. RegexList keeps the file's "r1" because its flag is unset.
  ASSERT_TRUE(c.SaveSpamListsXML());
  EXPECT_EQ(Read(kFile),
            "<Trovanix><RegexList><REGEX EXPRESSION=\"r1\"/></RegexList>"
            "<AttachmentList><GOOD TYPE=\"g\"/></AttachmentList>"
            "<KeywordList><KEYWORD WORD=\"new\"/></KeywordList></Trovanix>");
  EXPECT_EQ(c.m_bKeywordListChanged, 0);
}

TEST_F(SpamListsFileTest, SaveWithoutFileWritesFlaggedSectionsOnly) {
  CMasterConfig& c = Config();
  // With no file and no flag set, the save still writes an empty root element.
  ASSERT_TRUE(c.SaveSpamListsXML());
  EXPECT_EQ(Read(kFile), "<Trovanix/>");

  c.m_bAttachmentListsChanged = 1;  // empty lists
  ASSERT_TRUE(c.SaveSpamListsXML());
  // A flagged section is written even when its lists are empty.
  EXPECT_EQ(Read(kFile), "<Trovanix><AttachmentList/></Trovanix>");
}

TEST_F(SpamListsFileTest, MissingAndUnreadableFiles) {
  CMasterConfig& c = Config();
  c.m_RegexList = {"kept"};
  // A missing file fails the load and is logged, but the list in memory is left alone.
  EXPECT_FALSE(c.LoadSpamListsXML());
  EXPECT_NE(ReceiveLog().find("Error : LoadSpamListsXML not found " + Path(kFile)),
            std::string::npos);

  // An unreadable file is kept aside, and the next save cannot overwrite it.
  const std::string broken = "<Trovanix><RegexList><REGEX EXPRESSION='a'/>";
  Write(kFile, broken);
  EXPECT_FALSE(c.LoadSpamListsXML());
  EXPECT_EQ(c.m_RegexList, Strings{"kept"});
  EXPECT_NE(ReceiveLog().find("Error on LoadSpamListsXMLXML Error: Code = 0x"), std::string::npos)
      << ReceiveLog();
  auto backups = FilesStartingWith("QuorvexSpamLists_backup_");
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(Read(backups[0]), broken);

  Write(kFile, broken);
  c.m_bRegexListChanged = 1;
  // The save reads the existing file to keep its other sections. Here that read fails, so the
  // failure is logged, the file is copied aside again and it is replaced by only the flagged
  // section.
  ASSERT_TRUE(c.SaveSpamListsXML());
  EXPECT_NE(ReceiveLog().find("Error loading file " + Path(kFile)), std::string::npos);
  EXPECT_EQ(FilesStartingWith("QuorvexSpamLists_backup_").size(), 2u);
  EXPECT_EQ(Read(kFile),
            "<Trovanix><RegexList><REGEX EXPRESSION=\"kept\"/></RegexList></Trovanix>");
}

TEST_F(SpamListsFileTest, FailedSaveIsReportedAndKeepsTheFlags) {
  app_.m_strDataFolder = dir_ / "missing/";  // nothing can be written there
  CMasterConfig& c = Config();
  c.m_bRegexListChanged = c.m_bAttachmentListsChanged = 1;
  EXPECT_FALSE(c.SaveSpamListsXML());
  // After a failed save the flags stay set, so the changes still count as unsaved.
  EXPECT_EQ(c.m_bRegexListChanged, 1);
  EXPECT_EQ(c.m_bAttachmentListsChanged, 1);
}

}  // namespace
