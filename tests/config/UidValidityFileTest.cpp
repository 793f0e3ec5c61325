/*
 * Tests the per-account mailbox identity file. SaveMailboxIdentity writes or replaces one ACCOUNT
 * entry, and LoadMailboxIdentity returns that entry or nothing. Account names match without regard
 * to letter case. A save under another spelling replaces the entry, keeps the new spelling and
 * moves the entry last. A load sees saves made through another CConfigApp on the same folder.
 */
#include <string>

#include "SideFileFixture.h"
#include "config/MasterConfig.h"

namespace {

const char kFile[] = "QuorvexUidValidity.xml";

using Identity = CMasterConfig::MailboxIdentity;

class UidValidityFileTest : public SideFileTest {
 protected:
  // Returns "value/since", with "/keyed" added when that is set, or "none" when nothing is stored.
  std::string Loaded(const std::string& account) {
    const std::optional<Identity> identity = Config().LoadMailboxIdentity(account);
    if (!identity) return "none";
    return std::to_string(identity->uidValidity) + "/" +
           std::to_string(static_cast<long long>(identity->since)) +
           (identity->keyed ? "/keyed" : "");
  }
};

TEST_F(UidValidityFileTest, EachAccountKeepsItsOwnValueByNameLetterCaseIgnored) {
  // Loading when there is no file neither creates one nor logs anything.
  EXPECT_EQ(Loaded("box"), "none");
  EXPECT_TRUE(FilesStartingWith("Quorvex").empty());
  EXPECT_EQ(ReceiveLog(), "");

  ASSERT_TRUE(Config().SaveMailboxIdentity("box", {17, 0, false}));
  // 4294967295 is the largest 32-bit unsigned value, and it round-trips intact.
  ASSERT_TRUE(Config().SaveMailboxIdentity("Other's", {4294967295ull, 1700000000, false}));
  EXPECT_EQ(Loaded("BOX"), "17/0");
  EXPECT_EQ(Loaded("other's"), "4294967295/1700000000");

  ASSERT_TRUE(Config().SaveMailboxIdentity("Box", {18, 1700000100, true}));
  EXPECT_EQ(Loaded("box"), "18/1700000100/keyed");
  EXPECT_EQ(Read(kFile),
            "<UidValidity><ACCOUNT NAME=\"Other's\" VALUE=\"4294967295\" SINCE=\"1700000000\"/>"
            "<ACCOUNT NAME=\"Box\" VALUE=\"18\" SINCE=\"1700000100\" KEYED=\"1\"/></UidValidity>");

  // Another process's save is read again.
  CConfigApp other;
  other.m_strDataFolder = app_.m_strDataFolder;
  ASSERT_TRUE(other.m_Config.SaveMailboxIdentity("box", {19, 0, false}));
  EXPECT_EQ(Loaded("box"), "19/0");
}

TEST_F(UidValidityFileTest, EntriesThatCannotBeReadAreNoneAndABrokenFileIsSetAside) {
  Write(kFile,
        "<UidValidity><ACCOUNT NAME='a' VALUE='0'/><ACCOUNT NAME='b' VALUE='x1'/>"
        "<ACCOUNT VALUE='5'/><OTHER NAME='c' VALUE='5'/><ACCOUNT NAME='d' VALUE='5'/>"
        "<ACCOUNT NAME='e' VALUE='6' SINCE='-3'/><ACCOUNT NAME='f' VALUE='6' KEYED='yes'/>"
        "</UidValidity>");
  // These are passed over: a zero VALUE, a non-numeric VALUE, and a name found only on a
  // non-ACCOUNT element. An ACCOUNT without a NAME is ignored as well.
  for (const char* name : {"a", "b", "c"}) EXPECT_EQ(Loaded(name), "none") << name;
  EXPECT_EQ(Loaded("d"), "5/0");
  // A negative SINCE reads as 0, and KEYED='yes' does not count as keyed; the writer itself uses
  // "1".
  EXPECT_EQ(Loaded("e"), "6/0");
  EXPECT_EQ(Loaded("f"), "6/0");

  // A truncated file yields nothing and is copied aside, and the next save still writes a file
  // that loads.
  Write(kFile, "<UidValidity><ACCOUNT NAME='d' VALUE='5'");
  EXPECT_EQ(Loaded("d"), "none");
  EXPECT_EQ(FilesStartingWith("QuorvexUidValidity_backup_").size(), 1u);
  ASSERT_TRUE(Config().SaveMailboxIdentity("d", {7, 0, false}));
  EXPECT_EQ(Loaded("d"), "7/0");
}

}  // namespace
