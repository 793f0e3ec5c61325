/*
 * Tests the mailing-list page, which edits a chain of lists, each holding a chain of members,
 * inside CMasterConfig. The fixture puts the page into a tree-mode property sheet, and queues of
 * scripted input and message answers stand in for the user. New queues a text and then clicks, so
 * each press takes one answer. Checks compare the sorted list boxes with Chain, which walks the
 * configuration in creation order, and after Apply with SavedChain, which reads the main file back
 * through a separate CConfigApp.
 */
#include "console/pages/SetupdlgMaillist.h"

#include <gtest/gtest.h>

#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include "config/ConfigApp.h"
#include "console/framework/ConsoleStrings.h"
#include "console/framework/TreePropSheet.h"
#include "console/support/ConsoleTestUtil.h"
#include "console/support/ScriptedUi.h"

namespace {

using consoletest::Control;
using consoletest::Res;
using consoletest::ScriptedUi;
using Answer = UiServices::Answer;

class MaillistTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sheet_ = std::make_unique<TreePropSheet::CTreePropSheet>(ui_);
    sheet_->SetTreeViewMode(true, true, true);
    page_ =
        sheet_->AddPage(std::make_unique<CSetupdlgMaillist>(config(), console_.app.m_Util, ui_));
    sheet_->Create();
    sheet_->show();
  }

  CMasterConfig& config() { return console_.app.m_Config; }
  QListWidget* lists() { return Control<QListWidget>(page_, 387); }
  QListWidget* members() { return Control<QListWidget>(page_, 393); }
  void Click(int button) { QTest::mouseClick(Control<QPushButton>(page_, button), Qt::LeftButton); }
  // "New" with `text` typed into the input box.
  void New(int button, const char* text) {
    // The answer is queued before the click because the click's input box takes the front answer.
    ui_.inputAnswers.push_back(QString::fromUtf8(text));
    Click(button);
  }
  void Select(QListWidget* box, const char* text) {
    // front() on an empty result is undefined, so callers only pass a text already in the box.
    box->setCurrentItem(box->findItems(QString::fromUtf8(text), Qt::MatchExactly).front());
  }
  static QStringList Lines(QListWidget* box) {
    QStringList lines;
    for (int i = 0; i < box->count(); ++i) lines << box->item(i)->text();
    return lines;
  }
  // The lists in chain order, "name: member member".
  static std::vector<std::string> Chain(const CMasterConfig& config) {
    // Starts at m_MailingLists.m_pNext, so the head node itself is never listed; it also checks
    // each list's m_nMembers against the members it counts.
    std::vector<std::string> out;
    for (const MailingList* list = config.m_MailingLists.m_pNext.get(); list;
         list = list->m_pNext.get()) {
      std::string line = list->m_Name + ":";
      int count = 0;
      for (const MailingListMember* m = list->m_pMembers.get(); m; m = m->m_pNext.get(), ++count)
        line += " " + m->m_Address;
      EXPECT_EQ(count, list->m_nMembers) << list->m_Name;
      out.push_back(line);
    }
    return out;
  }

  // The lists of the main file as the project's loader reads it.
  std::vector<std::string> SavedChain() {
    // A separate CConfigApp pointed at the same folder reads the file independently of the page's
    // in-memory configuration.
    CConfigApp reader;
    reader.m_strDataFolder = console_.DataFolder();
    EXPECT_TRUE(reader.m_Config.LoadConfig());
    return Chain(reader.m_Config);
  }

  consoletest::ConsoleApp console_;
  ScriptedUi ui_;
  std::unique_ptr<TreePropSheet::CTreePropSheet> sheet_;
  CExtResizablePropertyPage* page_ = nullptr;
};

TEST_F(MaillistTest, CreateListsAndMembersApplyAndReadBack) {
  // The first New records exactly one prompt, the input box, whose title and text are checked.
  New(397, "news@letter.example");
  ASSERT_EQ(ui_.asked.size(), 1u);
  EXPECT_EQ(ui_.asked[0].title, Res(167));
  EXPECT_EQ(ui_.asked[0].text, Res(635));
  New(402, "zoe@example.com");
  New(402, "adam@example.com");
  EXPECT_EQ(ui_.asked.back().text, Res(637));
  // The member added last becomes the current member.
  EXPECT_EQ(config().m_pCurMailingListMember->m_Address, "adam@example.com");
  New(397, "alpha@letter.example");
  // The new list becomes current, so the members box is empty.
  EXPECT_TRUE(members()->count() == 0);

  // Refused: a ";" list, a text that is no address, Cancel.
  for (const char* bad : {"a@example.com;b@example.com", "no address", ""}) {
    // Each refused text adds the same message after its input box; an empty string counts as an
    // answer and is refused, unlike the nullopt queued below.
    New(402, bad);
    EXPECT_EQ(ui_.asked.back().text, Res(663)) << bad;
  }
  New(397, "x@example.com; y@example.com");
  EXPECT_EQ(ui_.asked.back().text, Res(663));
  const size_t asked = ui_.asked.size();
  // nullopt acts as Cancel, so only the input box itself is recorded.
  ui_.inputAnswers.push_back(std::nullopt);
  Click(397);
  EXPECT_EQ(ui_.asked.size(), asked + 1);  // the input box, no message

  // Boxes sorted, the configuration in the order of creation.
  EXPECT_EQ(Lines(lists()), QStringList({"alpha@letter.example", "news@letter.example"}));
  Select(lists(), "news@letter.example");
  EXPECT_EQ(Lines(members()), QStringList({"adam@example.com", "zoe@example.com"}));
  // The chain keeps creation order, with news first and zoe before adam, while the boxes above are
  // sorted.
  EXPECT_EQ(Chain(config()),
            (std::vector<std::string>{"news@letter.example: zoe@example.com adam@example.com",
                                      "alpha@letter.example:"}));

  ASSERT_TRUE(sheet_->Apply());
  EXPECT_EQ(SavedChain(), Chain(config()));
}

// D43: delivery and the boxes find the first list of a name only.
TEST_F(MaillistTest, ANameThatIsAlreadyAListIsRefused) {
  // Names that differ only in letter case count as the existing list; the refusal is the second
  // prompt after the input box.
  New(397, "team@corp.test");
  New(402, "ann@corp.test");
  const struct {
    const char* name;
    bool refused;
  } rows[] = {{"TEAM@corp.test", true},
              {"team@CORP.TEST", true},
              {"team@corp.test", true},
              {"team2@corp.test", false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ui_.asked.clear();
    Select(lists(), "team@corp.test");
    New(397, row.name);
    if (row.refused) {
      ASSERT_EQ(ui_.asked.size(), 2u);
      EXPECT_EQ(ui_.asked[1].text, Res(IDS_MAILING_LIST_EXISTS));
      // The shown list stays the one selected, with its members.
      EXPECT_EQ(config().m_pCurMailingList->m_Name, "team@corp.test");
      EXPECT_EQ(Lines(members()), QStringList{"ann@corp.test"});
    } else {
      EXPECT_EQ(ui_.asked.size(), 1u);
    }
  }
  // Only team2 was added; the box puts "team2" before "team@" because '2' sorts before '@'.
  EXPECT_EQ(Lines(lists()), QStringList({"team2@corp.test", "team@corp.test"}));
  ASSERT_TRUE(sheet_->Apply());
  EXPECT_EQ(SavedChain(),
            (std::vector<std::string>{"team@corp.test: ann@corp.test", "team2@corp.test:"}));
}

TEST_F(MaillistTest, DeleteMembersAndListsWithYesAndNo) {
  New(397, "news@letter.example");
  New(402, "adam@example.com");
  // The two adam spellings are kept as separate members.
  New(402, "ADAM@example.com");
  New(402, "zoe@example.com");
  // A second list of that name, as a file written before D43 may hold.
  config().AddMailingListMember(config().AddMailingList("NEWS@letter.example"), "eve@example.com");
  // The second list was added directly to the configuration, bypassing the page's name check, so
  // OnInitDialog has to refill the boxes from it.
  page_->OnInitDialog();  // the boxes filled again

  // A member: No keeps it, Yes removes every equal address.
  Select(lists(), "news@letter.example");
  // Selecting by name picks the first list of that name in the chain.
  EXPECT_EQ(config().m_pCurMailingList, config().m_MailingLists.m_pNext.get());  // the first
  Select(members(), "ADAM@example.com");
  ui_.messageAnswers.push_back(Answer::No);
  Click(873);
  EXPECT_EQ(ui_.asked.back().text, Res(636).replace("%s", "adam@example.com"));
  EXPECT_EQ(members()->count(), 3);
  ui_.messageAnswers.push_back(Answer::Yes);
  // Yes removes both adam spellings from the first list only; eve in the second list stays, and
  // the selection and current pointers are cleared.
  Click(873);
  EXPECT_EQ(Chain(config()), (std::vector<std::string>{"news@letter.example: zoe@example.com",
                                                       "NEWS@letter.example: eve@example.com"}));
  EXPECT_EQ(lists()->selectedItems().size(), 0);
  EXPECT_EQ(members()->count(), 0);
  EXPECT_EQ(config().m_pCurMailingList, nullptr);
  EXPECT_EQ(config().m_pCurMailingListMember, nullptr);

  // Without a current list: no input box, no question.
  const size_t asked = ui_.asked.size();
  // With no current list, adding a member, deleting a list and deleting a member must all do
  // nothing.
  Click(402);
  Click(399);
  Click(873);
  EXPECT_EQ(ui_.asked.size(), asked);

  // A list: No keeps it, Yes removes both lists of that name.
  Select(lists(), "NEWS@letter.example");
  ui_.messageAnswers.push_back(Answer::No);
  Click(399);
  // Although the uppercase list was selected, the question names the first list of that name, and
  // Yes then removes both.
  EXPECT_EQ(ui_.asked.back().text, Res(634).replace("%s", "news@letter.example"));
  EXPECT_EQ(lists()->count(), 2);
  ui_.messageAnswers.push_back(Answer::Yes);
  Click(399);
  EXPECT_TRUE(Chain(config()).empty());
  EXPECT_EQ(lists()->count(), 0);
  EXPECT_EQ(config().m_pCurMailingList, nullptr);

  ASSERT_TRUE(sheet_->Apply());
  EXPECT_TRUE(SavedChain().empty());
}

}  // namespace
