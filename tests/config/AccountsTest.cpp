#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "config/Accounts.h"
#include "config/ConfigApp.h"
#include "platform/Clock.h"
#include "support/TestEnv.h"

using testenv::LocalMoment;

namespace {

std::unique_ptr<DomainMember> Member(const std::string& name, const std::string& email) {
  auto m = std::make_unique<DomainMember>();
  m->m_NAME = name;
  m->m_EMAIL = email;
  return m;
}

TEST(Accounts, ConstructorNamesTheFolderAfterTheAccount) {
  CAccounts a("Main_Box");
  EXPECT_EQ(a.m_sAccountName, "Main_Box");
  EXPECT_EQ(a.m_DATADIR, "Main_Box");
  EXPECT_EQ(a.m_SMTPSERVER, -1);
  EXPECT_EQ(a.m_ADIMPORTONLYPRIMARY, 1);
  EXPECT_EQ(a.m_PORT, 0);
  EXPECT_EQ(a.m_SCHEDULEDDELETINGDAYS, 0);
  EXPECT_TRUE(a.m_Members.empty());
}

TEST(Accounts, FolderNamesThatWouldLeaveTheDataFolderAreInvalid) {
  for (const std::string& bad : {std::string(), std::string("."), std::string(".."),
                                 std::string("a/b"), std::string("/"), std::string("a\0b", 3)})
    EXPECT_FALSE(CAccounts::IsValidFolderName(bad)) << bad;
  for (const char* good : {"box", "..box", "my account", "a.b"})
    EXPECT_TRUE(CAccounts::IsValidFolderName(good)) << good;
}

TEST(Accounts, ParseDomainsTrimsAndDropsEmptyPieces) {
  struct Row {
    const char* dest;
    std::vector<std::string> domains;
  } rows[] = {
      {"a.com;b.com", {"a.com", "b.com"}},
      {"a.com; b.com", {"a.com", "b.com"}},
      {"\ta.com ;; b.com ", {"a.com", "b.com"}},
      {"a.com;", {"a.com"}},
      {"", {}},
      {" ; ", {}},
  };
  for (const auto& r : rows) {
    CAccounts a("x");
    a.m_DEST = r.dest;
    a.ParseDomains();
    EXPECT_EQ(a.m_Domains, r.domains) << "'" << r.dest << "'";
  }
}

TEST(Accounts, IsLocalAddressBuildsTheDomainListWhenEmpty) {
  CAccounts a("x");
  a.m_ISMULTIPLE = 1;
  a.m_DEST = "example.com; Example.ORG";
  EXPECT_FALSE(a.HasDomain("example.com"));  // HasDomain does not build the list
  struct Row {
    const char* address;
    bool local;
  } rows[] = {
      {"user@example.com", true},
      {"user@EXAMPLE.org", true},  // the second domain of "a; b"
      {"example.com", true},       // no "@": the whole text is the domain
      {"user@example.com.evil.net", false},
      {"user@sub.example.com", false},
      {"user@", false},
  };
  for (const auto& r : rows) EXPECT_EQ(a.IsLocalAddress(r.address), r.local) << r.address;
  EXPECT_TRUE(a.HasDomain("EXAMPLE.COM"));
}

TEST(Accounts, MemberLookupsIgnoreCaseAndSkipEmptySlots) {
  CAccounts a("x");
  a.m_Members.push_back(nullptr);
  a.m_Members.push_back(Member("Alice", "Alice@Example.com"));
  a.m_Members.push_back(Member("Bob", "bob@example.com"));
  a.m_Members.push_back(Member("alice", "second@example.com"));
  EXPECT_TRUE(a.HasMember("alice@example.COM"));
  EXPECT_FALSE(a.HasMember("carol@example.com"));
  EXPECT_EQ(a.FindMember("ALICE"), a.m_Members[1].get());  // the first of two matches
  EXPECT_EQ(a.FindMemberIndex("bob"), 2);
  EXPECT_EQ(a.FindMember("carol"), nullptr);
  EXPECT_EQ(a.FindMemberIndex("carol"), -1);
}

TEST(Accounts, FindScheduledDeleteGivesTheFirstMatchAndMarkChecksTheIndex) {
  CAccounts a("x");
  for (const char* id : {"AAA", "bbb", "BBB"}) {
    DeleteSchedule d;
    d.m_ID = id;
    d.m_State = DeleteSchedule::kStored;
    a.m_DeleteSchedule.push_back(d);
  }
  EXPECT_EQ(a.FindScheduledDelete("BBB"), 1);
  EXPECT_EQ(a.FindScheduledDelete("ccc"), -1);

  for (int bad : {-1, 3, 1000}) EXPECT_EQ(a.MarkScheduledDeleted(bad), nullptr) << bad;
  for (const auto& d : a.m_DeleteSchedule) EXPECT_EQ(d.m_State, DeleteSchedule::kStored);

  DeleteSchedule* marked = a.MarkScheduledDeleted(2);
  ASSERT_NE(marked, nullptr);
  EXPECT_EQ(marked, &a.m_DeleteSchedule[2]);
  EXPECT_EQ(marked->m_State, DeleteSchedule::kDeleted);
}

TEST(Accounts, ResetSetsNewAccountDefaultsAndKeepsLinksAndSchedule) {
  CConfigApp app;
  app.m_Config.m_SMTPServers.emplace_back("n", "h", 25, "pm@x.com", 0, 0, "", "", 0, 0);
  app.m_Config.m_SMTPServers.emplace_back("d", "h", 25, "pm@x.com", 0, 0, "", "", 0, 1);
  CAccounts* a = app.m_Config.AddAccount("Box");
  a->m_POPHOST = "pop";
  a->m_DEST = "example.com";
  a->ParseDomains();
  a->m_ISMULTIPLE = 1;
  a->m_Members.push_back(Member("m", "m@example.com"));
  a->m_RSSFeeds.emplace_back();
  a->m_DeleteSchedule.emplace_back();
  a->m_checktime = "5";
  ASSERT_TRUE(app.m_Config.SelectAccount(0));
  ASSERT_EQ(app.m_Config.m_Members.size(), 1u);

  a->Reset(app.m_Config);
  EXPECT_EQ(a->m_POPHOST, "");
  EXPECT_EQ(a->m_DEST, "");
  EXPECT_EQ(a->m_sAccountName, "");
  EXPECT_TRUE(a->m_Domains.empty());
  EXPECT_TRUE(a->m_Members.empty());
  EXPECT_TRUE(app.m_Config.m_Members.empty());  // no pointer to a released member
  EXPECT_EQ(a->m_ISMULTIPLE, 0);
  EXPECT_EQ(a->m_PORT, 110);
  EXPECT_EQ(a->m_SCHEDULEDDELETINGDAYS, 3);
  EXPECT_EQ(a->m_ALLOWANONYMOUS, 1);
  EXPECT_EQ(a->m_SENDTOPOSTMASTER, 1);
  EXPECT_EQ(a->m_SMTPSERVER, 1);
  EXPECT_EQ(a->m_ADIMPORTONLYPRIMARY, 1);
  EXPECT_EQ(a->m_RSSFeeds.size(), 1u);
  EXPECT_EQ(a->m_DeleteSchedule.size(), 1u);
  EXPECT_EQ(a->m_checktime, "5");
}

// Due dates are local calendar arithmetic in a zone with daylight-saving time.
class DeleteScheduleDates : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    hadTz_ = tz != nullptr;
    if (tz) oldTz_ = tz;
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
  }
  void TearDown() override {
    platform::Clock::Reset();
    if (hadTz_)
      setenv("TZ", oldTz_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  bool hadTz_ = false;
  std::string oldTz_;
};

TEST_F(DeleteScheduleDates, DueDateKeepsTheClockTimeAcrossDaylightSavingChanges) {
  struct Row {
    std::time_t now;
    int days;
    const char* due;
  } rows[] = {
      {LocalMoment(2024, 12, 30, 14, 5, 9), 3, "02.01.2025 14:05:09"},
      {LocalMoment(2024, 3, 29, 14, 5, 9), 3, "01.04.2024 14:05:09"},   // into summer time
      {LocalMoment(2024, 10, 25, 10, 0, 0), 3, "28.10.2024 10:00:00"},  // back to winter time
      {LocalMoment(2024, 3, 28, 2, 30, 0), 3, "31.03.2024 03:30:00"},   // 02:30 does not exist then
      {LocalMoment(2024, 2, 28, 23, 59, 59), 1, "29.02.2024 23:59:59"},
      {LocalMoment(2024, 5, 1, 8, 0, 0), 0, "01.05.2024 08:00:00"},
  };
  for (const auto& r : rows) {
    platform::Clock::SetFixed(r.now);
    CAccounts a("x");
    a.m_SCHEDULEDDELETINGDAYS = r.days;
    a.AddMailToSchedule("ID1");
    ASSERT_EQ(a.m_DeleteSchedule.size(), 1u);
    const DeleteSchedule& d = a.m_DeleteSchedule[0];
    EXPECT_EQ(d.m_ID, "ID1");
    EXPECT_EQ(d.m_DATE, r.due);
    EXPECT_EQ(d.m_State, DeleteSchedule::kAdded);
    std::time_t due = 0;
    ASSERT_TRUE(d.GetDueTime(&due)) << d.m_DATE;
    EXPECT_EQ(DeleteSchedule::FormatDate(due), r.due);
    EXPECT_GE(due, r.now);
  }
  // 3 days across the spring change are 71 hours, across the autumn one 73.
  std::time_t t = 0;
  ASSERT_TRUE(DeleteSchedule::ParseDate("01.04.2024 14:05:09", &t));
  EXPECT_EQ(t - LocalMoment(2024, 3, 29, 14, 5, 9), 71 * 3600);
  ASSERT_TRUE(DeleteSchedule::ParseDate("28.10.2024 10:00:00", &t));
  EXPECT_EQ(t - LocalMoment(2024, 10, 25, 10, 0, 0), 73 * 3600);
}

TEST_F(DeleteScheduleDates, ParseDateAcceptsOnlyTheFixedForm) {
  for (const char* bad : {"", "2025-01-02 14:05:09", "02.01.2025", "02.01.2025 14:05:09 x",
                          "31.02.2025 10:00:00", "02/01/2025 14:05:09", "32.01.2025 10:00:00"}) {
    std::time_t t = 42;
    EXPECT_FALSE(DeleteSchedule::ParseDate(bad, &t)) << "'" << bad << "'";
    EXPECT_EQ(t, 42);
  }
  std::time_t t = 0;
  ASSERT_TRUE(DeleteSchedule::ParseDate("02.01.2025 14:05:09", &t));
  EXPECT_EQ(t, LocalMoment(2025, 1, 2, 14, 5, 9));
}

}  // namespace
