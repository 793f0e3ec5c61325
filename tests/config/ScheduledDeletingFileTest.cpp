#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "SideFileFixture.h"
#include "config/MasterConfig.h"

namespace {

const char kFile[] = "QuorvexScheduledDeleting.xml";

using Entry = std::pair<std::string, int>;  // id, state

std::vector<Entry> Entries(const CAccounts& a) {
  std::vector<Entry> out;
  for (const DeleteSchedule& e : a.m_DeleteSchedule) out.push_back({e.m_ID, e.m_State});
  return out;
}

DeleteSchedule Make(const std::string& id, int state,
                    const std::string& date = "01.02.2030 10:00:00") {
  DeleteSchedule e;
  e.m_ID = id;
  e.m_DATE = date;
  e.m_State = state;
  return e;
}

class ScheduledDeletingFileTest : public SideFileTest {
 protected:
  // An account whose kept messages are deleted on the server later.
  CAccounts& Keeping(const std::string& name) {
    CAccounts& a = *Config().AddAccount(name);
    a.m_USESCHEDULEDDELETING = 1;
    a.m_LEAVEMAIL = 1;
    a.m_PULL = 0;
    return a;
  }
};

TEST_F(ScheduledDeletingFileTest, LoadAppendsEntriesOfKnownAccountsOnce) {
  Write(kFile,
        "<ScheduledDeleting>"
        "<box><EMAIL ID='m1' DATE='03.04.2030 05:06:07'/><EMAIL ID='m2'/><EMAIL DATE='x'/></box>"
        "<Ghost><EMAIL ID='g1' DATE='03.04.2030 05:06:07'/></Ghost>"
        "</ScheduledDeleting>");
  CAccounts& box = Keeping("Box");
  box.m_DeleteSchedule.push_back(Make("new", DeleteSchedule::kAdded));
  ASSERT_TRUE(Config().LoadScheduledDeletingXML());
  ASSERT_TRUE(Config().LoadScheduledDeletingXML());
  EXPECT_EQ(Entries(box), (std::vector<Entry>{{"new", 0}, {"m1", 1}, {"m2", 1}}));
  EXPECT_EQ(box.m_DeleteSchedule[2].m_DATE, "");

  std::time_t due = 0;
  ASSERT_TRUE(box.m_DeleteSchedule[1].GetDueTime(&due));
  std::tm tm = platform::LocalTime(due);
  EXPECT_EQ((std::vector<int>{tm.tm_mday, tm.tm_mon, tm.tm_year, tm.tm_hour, tm.tm_min, tm.tm_sec}),
            (std::vector<int>{3, 3, 130, 5, 6, 7}));

  const std::string log = ReceiveLog();
  size_t first = log.find("Account Ghost not found");
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(log.find("Account Ghost not found", first + 1), std::string::npos);  // once per load
}

// Elements find the first account of their name in any letter case; an id
// already listed, in any letter case, is not added again.
TEST_F(ScheduledDeletingFileTest, LoadFindsTheFirstAccountOfTheNameAndEachIdOnce) {
  Write(kFile,
        "<ScheduledDeleting><box><EMAIL ID='M1'/><EMAIL ID='m2'/><EMAIL ID='M2'/></box>"
        "<OTHER><EMAIL ID='o1'/></OTHER><Ghost/><BOX><EMAIL ID='m3'/></BOX></ScheduledDeleting>");
  CAccounts& box = Keeping("Box");
  box.m_DeleteSchedule.push_back(Make("m1", DeleteSchedule::kAdded));
  CAccounts& second = Keeping("BOX");
  CAccounts& other = Keeping("Other");
  ASSERT_TRUE(Config().LoadScheduledDeletingXML());
  EXPECT_EQ(Entries(box), (std::vector<Entry>{{"m1", 0}, {"m2", 1}, {"m3", 1}}));
  EXPECT_TRUE(second.m_DeleteSchedule.empty());
  EXPECT_EQ(Entries(other), (std::vector<Entry>{{"o1", 1}}));
  EXPECT_EQ(testenv::CountOf(ReceiveLog(), "Account Ghost not found"), 1);
}

// Loaded again for every account, the file gives what changed since: the
// entries of an account added meanwhile, a file rewritten by someone else,
// entries the lists no longer hold.
TEST_F(ScheduledDeletingFileTest, ALoadAfterAChangeTakesWhatIsNew) {
  Write(kFile,
        "<ScheduledDeleting><Box><EMAIL ID='b1'/></Box><Late><EMAIL ID='l1'/></Late>"
        "</ScheduledDeleting>");
  CAccounts& box = Keeping("Box");
  ASSERT_TRUE(Config().LoadScheduledDeletingXML());
  CAccounts& late = Keeping("Late");
  ASSERT_TRUE(Config().LoadScheduledDeletingXML());
  EXPECT_EQ(Entries(late), (std::vector<Entry>{{"l1", 1}}));

  box.AddMailToSchedule("b2");
  ASSERT_TRUE(Config().SaveScheduledDeletingXML());
  ASSERT_TRUE(Config().LoadScheduledDeletingXML());
  EXPECT_EQ(Entries(box), (std::vector<Entry>{{"b1", 1}, {"b2", 1}}));

  Write(kFile,
        "<ScheduledDeleting><Box><EMAIL ID='b1'/><EMAIL ID='b2'/><EMAIL ID='b3'/></Box>"
        "</ScheduledDeleting>");
  ASSERT_TRUE(Config().LoadScheduledDeletingXML());
  EXPECT_EQ(Entries(box), (std::vector<Entry>{{"b1", 1}, {"b2", 1}, {"b3", 1}}));
  box.m_DeleteSchedule.clear();  // lists emptied, as for a new run
  ASSERT_TRUE(Config().LoadScheduledDeletingXML());
  EXPECT_EQ(Entries(box), (std::vector<Entry>{{"b1", 1}, {"b2", 1}, {"b3", 1}}));
  EXPECT_EQ(testenv::CountOf(ReceiveLog(), "not found"), 1);  // Late, before it was added
}

// Two accounts whose names differ in letter case share the elements of that
// name: each writes into the first of them in the file as it stands, which
// then moves behind the others.
TEST_F(ScheduledDeletingFileTest, SaveOfAccountsSharingElementsFollowsTheFileOrder) {
  Write(kFile,
        "<ScheduledDeleting><box><EMAIL ID='a' DATE='d'/></box><BOX><EMAIL ID='b' DATE='d'/>"
        "</BOX><Z/></ScheduledDeleting>");
  CAccounts& first = Keeping("Box");
  first.m_DeleteSchedule = {Make("A", DeleteSchedule::kDeleted), Make("B", DeleteSchedule::kStored),
                            Make("c", DeleteSchedule::kAdded, "d"),
                            Make("C", DeleteSchedule::kAdded, "d")};
  CAccounts& second = Keeping("bOx");
  second.m_DeleteSchedule = {Make("e", DeleteSchedule::kAdded, "d")};
  ASSERT_TRUE(Config().SaveScheduledDeletingXML());
  EXPECT_EQ(Read(kFile),
            "<ScheduledDeleting><Z/><box><EMAIL ID=\"c\" DATE=\"d\"/></box>"
            "<BOX><EMAIL ID=\"b\" DATE=\"d\"/><EMAIL ID=\"e\" DATE=\"d\"/></BOX>"
            "</ScheduledDeleting>");
  EXPECT_EQ(Entries(first), (std::vector<Entry>{{"B", 1}, {"c", 1}, {"C", 1}}));
}

// States move on only for accounts that delete kept mail and are received
// by the normal pass; an id with an apostrophe is found like any other.
TEST_F(ScheduledDeletingFileTest, SaveAppliesStatesOfQualifyingAccounts) {
  Write(kFile,
        "<ScheduledDeleting><Box><EMAIL ID=\"it's\" DATE='d1'/><EMAIL ID='kept' DATE='d2'/></Box>"
        "<Other><EMAIL ID='o1' DATE='d3'/></Other></ScheduledDeleting>");
  CAccounts& box = Keeping("Box");
  box.m_DeleteSchedule = {Make("it's", DeleteSchedule::kDeleted),
                          Make("kept", DeleteSchedule::kStored),
                          Make("O'Neil", DeleteSchedule::kAdded)};
  CAccounts& pulled = Keeping("Pulled");
  pulled.m_PULL = 1;
  pulled.m_DeleteSchedule = {Make("p1", DeleteSchedule::kAdded)};
  CAccounts& other = Keeping("Other");
  other.m_LEAVEMAIL = 0;
  other.m_DeleteSchedule = {Make("o1", DeleteSchedule::kDeleted)};

  ASSERT_TRUE(Config().SaveScheduledDeletingXML());
  ExpectWellFormedByOtherParsers(Path(kFile));
  EXPECT_EQ(Read(kFile),
            "<ScheduledDeleting><Other><EMAIL ID=\"o1\" DATE=\"d3\"/></Other>"
            "<Box><EMAIL ID=\"kept\" DATE=\"d2\"/>"
            "<EMAIL ID=\"O'Neil\" DATE=\"01.02.2030 10:00:00\"/></Box></ScheduledDeleting>");
  EXPECT_EQ(Entries(box), (std::vector<Entry>{{"kept", 1}, {"O'Neil", 1}}));
  EXPECT_EQ(Entries(pulled), (std::vector<Entry>{{"p1", 0}}));
  EXPECT_EQ(Entries(other), (std::vector<Entry>{{"o1", 2}}));
}

TEST_F(ScheduledDeletingFileTest, AccountNamesThatAreNoXmlNamesRoundTrip) {
  CAccounts& a = Keeping("2nd Office (old)");
  a.m_SCHEDULEDDELETINGDAYS = 3;
  platform::Clock::SetFixed(1900000000);
  a.AddMailToSchedule("id1");
  ASSERT_TRUE(Config().SaveScheduledDeletingXML());
  ExpectWellFormedByOtherParsers(Path(kFile));

  CConfigApp fresh;
  fresh.m_strDataFolder = app_.m_strDataFolder;
  CAccounts& b = *fresh.m_Config.AddAccount("2nd office (OLD)");
  ASSERT_TRUE(fresh.m_Config.LoadScheduledDeletingXML());
  ASSERT_EQ(Entries(b), (std::vector<Entry>{{"id1", 1}}));
  std::time_t due = 0;
  ASSERT_TRUE(b.m_DeleteSchedule[0].GetDueTime(&due));
  EXPECT_EQ(platform::LocalTime(due).tm_hour, platform::LocalTime(1900000000).tm_hour);
  EXPECT_GE(due - 1900000000, 3 * 86400 - 3600);
  EXPECT_LE(due - 1900000000, 3 * 86400 + 3600);
}

TEST_F(ScheduledDeletingFileTest, SaveWithoutFileOrQualifyingAccountWritesTheRoot) {
  CAccounts& a = Keeping("Box");
  a.m_USESCHEDULEDDELETING = 0;
  a.m_DeleteSchedule = {Make("m", DeleteSchedule::kAdded)};
  ASSERT_TRUE(Config().SaveScheduledDeletingXML());
  EXPECT_EQ(Read(kFile), "<ScheduledDeleting/>");
}

// A file that cannot be read is kept aside, and the entries read from it
// earlier are written again instead of being dropped.
TEST_F(ScheduledDeletingFileTest, UnreadableFileIsMovedAsideAndStoredEntriesWrittenAgain) {
  Write(kFile, "<ScheduledDeleting><Box><EMAIL ID='s1' DATE='d1'/></Box></ScheduledDeleting>");
  CAccounts& box = Keeping("Box");
  ASSERT_TRUE(Config().LoadScheduledDeletingXML());
  box.m_DeleteSchedule.push_back(Make("n1", DeleteSchedule::kAdded, "d2"));

  const std::string broken = "<ScheduledDeleting><Box><EMAIL ID='s1'";
  Write(kFile, broken);
  EXPECT_FALSE(Config().LoadScheduledDeletingXML());
  EXPECT_NE(ReceiveLog().find("Error on LoadScheduledDeletingXMLXML Error: Code = 0x"),
            std::string::npos);
  EXPECT_FALSE(platform::PathExists(Path(kFile)));

  Write(kFile, broken);  // met by the save as well
  ASSERT_TRUE(Config().SaveScheduledDeletingXML());
  EXPECT_NE(ReceiveLog().find("Error loading file " + Path(kFile)), std::string::npos);
  EXPECT_EQ(
      Read(kFile),
      "<ScheduledDeleting><Box><EMAIL ID=\"s1\" DATE=\"d1\"/><EMAIL ID=\"n1\" DATE=\"d2\"/></Box>"
      "</ScheduledDeleting>");
  auto backups = FilesStartingWith("QuorvexScheduledDeleting_backup_");
  ASSERT_EQ(backups.size(), 2u);
  for (const std::string& b : backups) EXPECT_EQ(Read(b), broken);

  ::unlink(Path(kFile).c_str());
  EXPECT_FALSE(Config().LoadScheduledDeletingXML());
  EXPECT_NE(ReceiveLog().find("Error : LoadScheduledDeletingXML not found " + Path(kFile)),
            std::string::npos);
}

TEST_F(ScheduledDeletingFileTest, FailedSaveKeepsTheStates) {
  app_.m_strDataFolder = dir_ / "missing/";  // nothing can be written there
  CAccounts& box = Keeping("Box");
  box.m_DeleteSchedule = {Make("a", DeleteSchedule::kAdded), Make("b", DeleteSchedule::kDeleted)};
  EXPECT_FALSE(Config().SaveScheduledDeletingXML());
  EXPECT_EQ(Entries(box), (std::vector<Entry>{{"a", 0}, {"b", 2}}));
}

// A mailbox replaced by a new one: the account's entries go from its list
// and from the file, whether or not the account deletes on schedule now;
// the other accounts' stay.
TEST_F(ScheduledDeletingFileTest, DropTakesEveryEntryOfTheAccountOutOfListAndFile) {
  Write(kFile,
        "<ScheduledDeleting>"
        "<box><EMAIL ID='1' DATE='03.04.2030 05:06:07'/></box>"
        "<other><EMAIL ID='1' DATE='03.04.2030 05:06:07'/></other>"
        "<BOX><EMAIL ID='2' DATE='03.04.2030 05:06:07'/></BOX>"
        "</ScheduledDeleting>");
  CAccounts& box = Keeping("Box");
  CAccounts& other = Keeping("other");
  ASSERT_TRUE(Config().LoadScheduledDeletingXML());
  box.m_USESCHEDULEDDELETING = 0;

  ASSERT_TRUE(Config().DropScheduledDeletes(box));
  EXPECT_TRUE(box.m_DeleteSchedule.empty());
  EXPECT_EQ(Entries(other), (std::vector<Entry>{{"1", 1}}));
  EXPECT_EQ(Read(kFile),
            "<ScheduledDeleting><box/><other><EMAIL ID=\"1\" DATE=\"03.04.2030 05:06:07\"/>"
            "</other><BOX/></ScheduledDeleting>");

  box.m_USESCHEDULEDDELETING = 1;
  ASSERT_TRUE(Config().LoadScheduledDeletingXML());
  EXPECT_TRUE(box.m_DeleteSchedule.empty());

  // Nothing to drop: the file is not written.
  platform::RemoveFile(Path(kFile));
  ASSERT_TRUE(Config().DropScheduledDeletes(box));
  EXPECT_FALSE(platform::PathExists(Path(kFile)));
}

}  // namespace
