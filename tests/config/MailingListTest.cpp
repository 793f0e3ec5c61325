/*
 * Checks the mailing-list chain kept in CMasterConfig. A head node, m_MailingLists, owns the first
 * list through m_pNext; each list owns the next list and a singly linked member chain, all through
 * unique_ptr. The tests cover append order and counts, lookup that ignores case and surrounding
 * blanks, recipient expansion with its send-log lines and cursor fields, and clearing a very long
 * chain. The clock is fixed so SendLogTexts can rebuild the dated log file name, and the data
 * folder points at a temporary directory where that log is written.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "config/ConfigApp.h"
#include "config/MailingList.h"
#include "platform/Clock.h"
#include "support/TestEnv.h"

namespace {

using Strings = std::vector<std::string>;

class MailingLists : public ::testing::Test {
 protected:
  void SetUp() override {
    app_.m_strDataFolder = dir_.path() + "/";
    // The clock is frozen here and reset in TearDown, so other tests see real time.
    platform::Clock::SetFixed(1727777777);
  }
  void TearDown() override { platform::Clock::Reset(); }

  CMasterConfig& config() { return app_.m_Config; }

  MailingList* AddList(const std::string& name, const Strings& members) {
    MailingList* list = config().AddMailingList(name);
    for (const auto& m : members) config().AddMailingListMember(list, m);
    return list;
  }

  // The texts of the send-log lines, without their time stamps.
  Strings SendLogTexts() {
    // The same local date the fixed clock gives the code under test, so the dated file name
    // matches.
    std::tm tm = platform::Clock::LocalNow();
    char date[16];
    std::strftime(date, sizeof date, "%Y-%m-%d", &tm);
    std::istringstream in(
        testenv::ReadFile(dir_ / ("Logs/trovanixsend_" + std::string(date) + ".log")));
    Strings texts;
    for (std::string line; std::getline(in, line);)
      if (!line.empty() && line[0] != '#' && line.size() > 21) texts.push_back(line.substr(21));
    return texts;
  }

  testenv::TempDir dir_;
  CConfigApp app_;
};

TEST_F(MailingLists, ChainKeepsAppendOrderAndCounts) {
  MailingList* first = AddList("first@example.com", {"a@example.com", "b@example.com"});
  MailingList* second = AddList("second@example.com", {});
  // The head node is not a list itself; the first list appended becomes its m_pNext.
  EXPECT_EQ(config().m_MailingLists.m_pNext.get(), first);
  EXPECT_EQ(first->m_pNext.get(), second);
  EXPECT_EQ(first->m_nMembers, 2);
  EXPECT_EQ(first->m_pMembers->m_Address, "a@example.com");
  EXPECT_EQ(first->m_pMembers->m_pNext->m_Address, "b@example.com");
  EXPECT_EQ(second->m_nMembers, 0);
  EXPECT_EQ(second->m_pMembers, nullptr);
  // A null list yields null and adds nothing.
  EXPECT_EQ(config().AddMailingListMember(nullptr, "x@example.com"), nullptr);
  // A member given as the last that is not goes on to the end all the same.
  config().AddMailingListMember(first, "c@example.com", first->m_pMembers.get());
  EXPECT_EQ(first->m_pMembers->m_pNext->m_pNext->m_Address, "c@example.com");
  EXPECT_EQ(first->m_nMembers, 3);

  EXPECT_EQ(config().FindMailingList("  SECOND@example.com\t"), second);
  EXPECT_EQ(config().FindMailingList("third@example.com"), nullptr);
}

// Expansion appends members after the existing recipients. Addresses are compared without case or
// surrounding blanks, each member is added once, and members already present are skipped. The list
// addresses themselves stay. In the first row, m2 is already a recipient, so only m1 and m3 are
// appended.
TEST_F(MailingLists, ExpansionAddsMembersOnceAndKeepsTheListAddress) {
  AddList("list@example.com", {"m1@example.com", "m2@example.com", "m3@example.com"});
  AddList("other@example.com", {"M1@example.com", "o1@example.com"});
  AddList("nested@example.com", {"deep@example.com"});
  AddList("outer@example.com", {"nested@example.com"});

  struct Row {
    Strings before;
    Strings after;
  } rows[] = {
      {{"LIST@example.com", "m2@example.com"},
       {"LIST@example.com", "m2@example.com", "m1@example.com", "m3@example.com"}},
      // Named twice (other case, blanks around it): members once.
      {{"list@example.com", " List@Example.com "},
       {"list@example.com", " List@Example.com ", "m1@example.com", "m2@example.com",
        "m3@example.com"}},
      // A member shared by two lists is added once.
      {{"list@example.com", "other@example.com"},
       {"list@example.com", "other@example.com", "m1@example.com", "m2@example.com",
        "m3@example.com", "o1@example.com"}},
      // A member that is itself a list is not expanded again.
      {{"outer@example.com"}, {"outer@example.com", "nested@example.com"}},
      {{"nobody@example.com"}, {"nobody@example.com"}},
  };
  for (const auto& r : rows) {
    Strings recipients = r.before;
    config().ApplyMailingLists(recipients);
    EXPECT_EQ(recipients, r.after);
  }
}

TEST_F(MailingLists, ExpansionWritesTheSendLogAndLeavesTheCursors) {
  MailingList* list = AddList("list@example.com", {"m1@example.com", "m2@example.com"});
  Strings recipients = {"list@example.com"};
  config().ApplyMailingLists(recipients);
  // After a single recipient that is a list, the list cursor stays on that list, and the member
  // cursor has run past the last member to null.
  EXPECT_EQ(config().m_pCurMailingList, list);
  EXPECT_EQ(config().m_pCurMailingListMember, nullptr);

  // The cursor holds the lookup for the last recipient.
  recipients = {"list@example.com", "nobody@example.com"};
  config().ApplyMailingLists(recipients);
  EXPECT_EQ(config().m_pCurMailingList, nullptr);

  // An empty recipient array writes only the first line and moves no cursor.
  config().m_pCurMailingList = list;
  config().m_pCurMailingListMember = list->m_pMembers.get();
  Strings none;
  config().ApplyMailingLists(none);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(config().m_pCurMailingList, list);
  EXPECT_EQ(config().m_pCurMailingListMember, list->m_pMembers.get());

  // Each call writes "Apply mailing list " with nothing after it, followed by one line for each
  // member it adds. The second call adds m1 and m2 again because the recipient vector was reset.
  // The empty call writes only its first line.
  EXPECT_EQ(SendLogTexts(),
            (Strings{"Apply mailing list ", "Add mailing list member m1@example.com",
                     "Add mailing list member m2@example.com", "Apply mailing list ",
                     "Add mailing list member m1@example.com",
                     "Add mailing list member m2@example.com", "Apply mailing list "}));
}

TEST_F(MailingLists, ClearFreesEveryNodeAndTheCursors) {
  config().ClearMailingLists();  // an empty chain stays empty
  EXPECT_EQ(config().m_MailingLists.m_pNext, nullptr);

  // A long chain is freed without deep recursion (a recursive free overflows the stack here).
  MailingList* list = AddList("big@example.com", {});
  std::unique_ptr<MailingList>* next = &list->m_pNext;
  std::unique_ptr<MailingListMember>* link = &list->m_pMembers;
  // Two million lists and members are chained directly through the owning pointers, without the
  // add methods, so no counts are kept and only freeing is measured.
  for (int i = 0; i < 2000000; ++i) {
    *next = std::make_unique<MailingList>("l@example.com");
    next = &(*next)->m_pNext;
    *link = std::make_unique<MailingListMember>("m@example.com");
    link = &(*link)->m_pNext;
  }
  // The cursors point into the chain about to be freed, and clearing must set them to null along
  // with the chain.
  config().m_pCurMailingList = list;
  config().m_pCurMailingListMember = list->m_pMembers.get();
  config().ClearMailingLists();
  EXPECT_EQ(config().m_MailingLists.m_pNext, nullptr);
  EXPECT_EQ(config().m_MailingLists.m_nMembers, 0);
  EXPECT_EQ(config().m_pCurMailingList, nullptr);
  EXPECT_EQ(config().m_pCurMailingListMember, nullptr);
  EXPECT_EQ(config().FindMailingList("big@example.com"), nullptr);
}

}  // namespace
