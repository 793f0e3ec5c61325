/*
 * Tests the scan lists page. The fixture saves a lists file holding regex, keyword and
 * good-attachment lists, leaves an unsaved attachment edit in memory with its changed flag set,
 * and builds the page in a tree property sheet. Tests type into the page's fields and press its
 * buttons, check the in-memory lists and changed flags, then Apply and read the file back through
 * LoadSpamListsXML. The regex tab also holds a match tester and refuses patterns that fail the
 * routing's regex check, and a failed save must leave the page modified.
 */
#include "console/pages/SetupdlgScanlists.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include "config/MasterConfig.h"
#include "console/framework/ConsoleStrings.h"
#include "console/framework/TreePropSheet.h"
#include "console/support/ConsoleTestUtil.h"
#include "console/support/ScriptedUi.h"
#include "platform/FileOps.h"
#include "support/FilePermissions.h"

namespace {

using consoletest::Control;
using consoletest::Res;
using consoletest::ScriptedUi;
using List = std::vector<std::string>;

class ScanlistsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The file as the receiver settings page or an earlier run left it.
    config().m_RegexList = {"abc", "^x+$"};
    config().m_KeywordList = {"one", "two", "three"};
    config().m_GoodAttachments = {"pdf"};
    config().m_bRegexListChanged = config().m_bKeywordListChanged = 1;
    config().m_bAttachmentListsChanged = 1;
    ASSERT_TRUE(config().SaveSpamListsXML());
    // An edit on the receiver settings page, not saved yet: showing this
    // page never drops it.
    config().m_GoodAttachments = {"pdf", "exe"};
    config().m_bAttachmentListsChanged = 1;

    sheet_ = std::make_unique<TreePropSheet::CTreePropSheet>(ui_);
    sheet_->SetTreeViewMode(true, true, true);
    page_ =
        sheet_->AddPage(std::make_unique<CSetupdlgScanlists>(config(), console_.app.m_Util, ui_));
    sheet_->Create();
    sheet_->show();
  }

  CMasterConfig& config() { return console_.app.m_Config; }
  void Click(int button) { QTest::mouseClick(Control<QPushButton>(page_, button), Qt::LeftButton); }
  // Clearing first makes the keys replace the field's text; an empty text leaves it empty.
  void Type(int edit, const char* text) {
    Control<QLineEdit>(page_, edit)->clear();
    QTest::keyClicks(Control<QLineEdit>(page_, edit), QString::fromUtf8(text));
  }
  static QStringList Lines(QListWidget* box) {
    QStringList lines;
    for (int i = 0; i < box->count(); ++i) lines << box->item(i)->text();
    return lines;
  }
  // The lists as the project's loader reads the file.
  void ReadBack(List& regex, List& keywords, List& good) {
    config().m_RegexList.clear();
    config().m_KeywordList.clear();
    config().m_GoodAttachments.clear();
    ASSERT_TRUE(config().LoadSpamListsXML());
    regex = config().m_RegexList;
    keywords = config().m_KeywordList;
    good = config().m_GoodAttachments;
  }

  consoletest::ConsoleApp console_;
  ScriptedUi ui_;
  std::unique_ptr<TreePropSheet::CTreePropSheet> sheet_;
  CExtResizablePropertyPage* page_ = nullptr;
};

TEST_F(ScanlistsTest, KeywordEditsAreSavedAndLoadedBack) {
  auto* tabs = Control<QTabWidget>(page_, 1019);
  ASSERT_EQ(tabs->count(), 2);
  EXPECT_EQ(tabs->tabText(0), Res(39));
  EXPECT_EQ(tabs->tabText(1), Res(40));
  tabs->setCurrentIndex(1);
  auto* keywords = Control<QListWidget>(page_, 1183);
  EXPECT_EQ(Lines(keywords), QStringList({"one", "two", "three"}));
  // Showing the page keeps the unsaved attachment edit and its flag, and does not mark the page
  // modified.
  EXPECT_EQ(config().m_GoodAttachments, (List{"pdf", "exe"}));
  EXPECT_EQ(config().m_bAttachmentListsChanged, 1);
  EXPECT_FALSE(page_->IsModified());

  // Starting from one, two, three: Change with "uno" on row 0 drops "one" and appends "uno";
  // Delete on row 0 drops "two"; Add appends "four"; Change of row 2 with empty text replaces
  // "four" with "" at the end.
  keywords->setCurrentRow(0);
  EXPECT_EQ(Control<QLineEdit>(page_, 1178)->text(), QStringLiteral("one"));
  Type(1178, "uno");
  Click(1180);  // Change: to the end
  keywords->setCurrentRow(0);
  Click(1182);  // Delete "two"
  Type(1178, "four");
  Click(1181);
  Type(1178, "");
  Click(1181);  // an empty keyword is not added
  keywords->setCurrentRow(2);
  Type(1178, "");
  Click(1180);  // ... but Change stores one
  EXPECT_EQ(Lines(keywords), QStringList({"three", "uno", ""}));
  EXPECT_EQ(config().m_KeywordList, (List{"three", "uno", ""}));
  EXPECT_TRUE(page_->IsModified());
  EXPECT_EQ(config().m_bKeywordListChanged, 1);
  // The save in SetUp cleared the regex flag, and keyword edits set only the keyword flag.
  EXPECT_EQ(config().m_bRegexListChanged, 0);

  ASSERT_TRUE(sheet_->Apply());
  EXPECT_TRUE(ui_.asked.empty());
  EXPECT_EQ(config().m_bKeywordListChanged, 0);
  // Apply saves the whole file, so the pending attachment edit is written too and its flag is
  // cleared.
  EXPECT_EQ(config().m_bAttachmentListsChanged, 0);
  EXPECT_TRUE(platform::PathExists(console_.MainFile()));
  List regex, words, good;
  ReadBack(regex, words, good);
  EXPECT_EQ(regex, (List{"abc", "^x+$"}));
  EXPECT_EQ(words, (List{"three", "uno", ""}));
  EXPECT_EQ(good, (List{"pdf", "exe"}));
}

TEST_F(ScanlistsTest, RegexListAndMatch) {
  struct Case {
    const char* regex;
    const char* sample;
    const char* shown;
  } cases[] = {
      {"abc", "xabc", "no match"},
      {"x?abc", "xabc", "match"},
      {"[unclosed", "abc", "invalid regex"},
      {"", "abc", "empty regex or string"},
  };
  // Each case fills in the pattern and the sample and presses the test button; "abc" against
  // "xabc" shows no match, so the pattern must match the whole sample.
  for (const Case& c : cases) {
    Type(1171, c.regex);
    Type(1172, c.sample);
    Click(1170);
    EXPECT_EQ(Control<QLabel>(page_, 1177)->text(), QString::fromUtf8(c.shown)) << c.regex;
  }
  EXPECT_FALSE(page_->IsModified());

  // D35: New and Change store only what the routing could compile, as the
  // condition values dialog does.
  auto* box = Control<QListWidget>(page_, 1173);
  const struct {
    int button;  // 1168 New; 1176 Change of the first entry
    const char* regex;
    bool refused;
  } entries[] = {
      {1168, "[unclosed", true}, {1168, "([a-z", true}, {1168, "[a-z]+@corp\\.test", false},
      {1176, "(x", true},        {1176, "^y+$", false},
  };
  // Starting from abc and ^x+$: the third entry is appended, and Change with ^y+$ drops the
  // selected abc and appends at the end, which gives the list checked after the loop.
  for (const auto& entry : entries) {
    SCOPED_TRACE(entry.regex);
    ui_.asked.clear();
    const List before = config().m_RegexList;
    if (entry.button == 1176) box->setCurrentRow(0);
    Type(1171, entry.regex);
    Click(entry.button);
    // A refused pattern shows one message with %s replaced by the pattern and leaves the list and
    // the list box as they were.
    if (entry.refused) {
      EXPECT_EQ(ui_.TextsOf(ScriptedUi::Kind::MessageBox),
                QStringList{Res(IDS_BAD_ROUTING_REGEX).replace("%s", entry.regex)});
      EXPECT_EQ(config().m_RegexList, before);
      EXPECT_EQ(box->count(), static_cast<int>(before.size()));
    } else {
      EXPECT_TRUE(ui_.asked.empty());
    }
  }
  EXPECT_EQ(Lines(box), QStringList({"^x+$", "[a-z]+@corp\\.test", "^y+$"}));
  box->setCurrentRow(0);
  // Deleting row 0 drops ^x+$; the keyword list in the file stays as SetUp saved it.
  Click(1169);
  EXPECT_EQ(config().m_RegexList, (List{"[a-z]+@corp\\.test", "^y+$"}));
  EXPECT_EQ(config().m_bRegexListChanged, 1);
  ASSERT_TRUE(sheet_->Apply());
  List regex, words, good;
  ReadBack(regex, words, good);
  EXPECT_EQ(regex, (List{"[a-z]+@corp\\.test", "^y+$"}));
  EXPECT_EQ(words, (List{"one", "two", "three"}));
}

TEST_F(ScanlistsTest, FailedSaveIsShownAndThePageStaysModified) {
  Type(1171, "new");
  Click(1168);
  const std::string folder = console_.DataFolder();
  bool applied;
  {
    testenv::ScopedFilePermissions asUser;
    ::chmod(folder.c_str(), 0555);
    applied = sheet_->Apply();
    ::chmod(folder.c_str(), 0700);
  }
  EXPECT_FALSE(applied);
  ASSERT_EQ(ui_.CountOf(ScriptedUi::Kind::MessageBox), 1);
  // The message names the lists file that could not be written.
  EXPECT_TRUE(ui_.asked[0].text.contains(QStringLiteral("QuorvexSpamLists.xml")));
  // A failed Apply keeps the page modified and the regex flag set, so a later Apply can still
  // save.
  EXPECT_TRUE(page_->IsModified());
  EXPECT_EQ(config().m_bRegexListChanged, 1);
  EXPECT_FALSE(platform::PathExists(console_.MainFile()));
}

}  // namespace
