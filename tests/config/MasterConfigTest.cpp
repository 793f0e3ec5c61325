/*
 * Checks CMasterConfig's in-memory behaviour with no file or database involved. It covers the
 * defaults a fresh object carries and how AddAccount keeps the account count in step with the
 * vector. It shows that selecting an account copies that account's settings into the config's own
 * current-account fields. It also covers the case-insensitive name and address lookups, the search
 * for the default SMTP server, and the seconds-to-milliseconds timeout conversion. Each test
 * builds its own CAppCore and CMasterConfig, so no state carries over from one test to the next.
 */
#include <gtest/gtest.h>

#include <climits>

#include "config/ConfigApp.h"
#include "config/MasterConfig.h"

namespace {

// One expected default. The field's name is streamed with a failing comparison, so the report
// names which of the many integer fields was wrong.
struct IntDefault {
  const char* name;
  int actual;
  int expected;
};

// Pins every constructor value, so a changed default shows up as a named failure. An empty
// mailing-list head is an embedded node whose next pointer is null.
TEST(MasterConfig, ConstructionGivesTheDocumentedDefaults) {
  CAppCore app;
  CMasterConfig c(app);
  // The values are read when the array is built, right after construction, so the table records
  // the state before any call.
  const IntDefault ints[] = {
      {"m_poptimeout", c.m_poptimeout, 60},
      {"m_smtptimeout", c.m_smtptimeout, 60},
      {"m_connecttimeout", c.m_connecttimeout, 10},
      {"m_smtpretries", c.m_smtpretries, 1},
      {"m_ScanAllExceptGoods", c.m_ScanAllExceptGoods, 1},
      {"m_ALLOWANONYMOUS", c.m_ALLOWANONYMOUS, 1},
      {"m_SENDTOPOSTMASTER", c.m_SENDTOPOSTMASTER, 1},
      {"m_OldLogFormatOn", c.m_OldLogFormatOn, 1},
      {"m_SendNotificationsToPMOn", c.m_SendNotificationsToPMOn, 1},
      {"m_SendNotificationsToPMPOP3", c.m_SendNotificationsToPMPOP3, 1},
      {"m_SendNotificationsToPMSMTP", c.m_SendNotificationsToPMSMTP, 1},
      {"m_DatabaseType", c.m_DatabaseType, 1},
      {"m_UseSQLAuth", c.m_UseSQLAuth, 1},
      {"m_UseDatabase", c.m_UseDatabase, 1},
      {"m_bSendInBlocks", c.m_bSendInBlocks, 1},
      {"m_CurMailSizeOn", c.m_CurMailSizeOn, 0},
      {"m_CurMailSizeLength", c.m_CurMailSizeLength, 0},
      {"m_nAccounts", c.m_nAccounts, 0},
      {"m_nCurAccount", c.m_nCurAccount, 0},
      {"m_SMTPSERVER", c.m_SMTPSERVER, 0},
      {"m_bConfigLoaded", c.m_bConfigLoaded, 0},
      {"m_sendfrompm", c.m_sendfrompm, 0},
      {"m_ArchivingOn", c.m_ArchivingOn, 0},
      {"m_ExtractAttachments", c.m_ExtractAttachments, 0},
      {"m_MailLimitOn", c.m_MailLimitOn, 0},
  };
  for (const auto& d : ints) EXPECT_EQ(d.actual, d.expected) << d.name;
  EXPECT_EQ(c.m_datadir, "MAIL");
  EXPECT_EQ(c.m_datadirSetting, "MAIL");
  EXPECT_EQ(c.m_MailSizeFrom, "00:00:00");
  EXPECT_EQ(c.m_MailSizeTo, "00:00:00");
  EXPECT_TRUE(c.m_Accounts.empty());
  EXPECT_TRUE(c.m_SMTPServers.empty());
  EXPECT_TRUE(c.m_Preparsed.empty());
  EXPECT_EQ(c.m_MailingLists.m_pNext, nullptr);
  EXPECT_EQ(c.m_pCurMailingList, nullptr);
  EXPECT_EQ(c.m_pEditRule, nullptr);
}

// With no accounts, lookups by index or by name report failure instead of reaching into an empty
// vector.
TEST(MasterConfig, EmptyConfigurationHasNoAccountToSelect) {
  CAppCore app;
  CMasterConfig c(app);
  EXPECT_EQ(c.GetAccountCount(), 0);
  EXPECT_EQ(c.GetAccount(0), nullptr);
  EXPECT_FALSE(c.SelectAccount(0));
  EXPECT_FALSE(c.SelectAccountByName("any"));
}

// GetAccount and FindAccountByName answer from the account count, not from the vector's size, as
// the uncounted push below shows.
TEST(MasterConfig, AddAccountKeepsTheCountInStep) {
  CAppCore app;
  CMasterConfig c(app);
  CAccounts* a = c.AddAccount("First");
  CAccounts* b = c.AddAccount("Second");
  EXPECT_EQ(c.GetAccountCount(), 2);
  EXPECT_EQ(c.m_Accounts.size(), 2u);
  EXPECT_EQ(c.GetAccount(0), a);
  EXPECT_EQ(c.GetAccount(1), b);
  EXPECT_EQ(c.GetAccount(2), nullptr);
  EXPECT_EQ(c.GetAccount(-1), nullptr);
  // AddAccount also stores the given name as the account's folder, m_DATADIR.
  EXPECT_EQ(a->m_DATADIR, "First");
  // An account appended but not counted (a load that stopped half way) is
  // not reachable.
  c.m_Accounts.push_back(std::make_unique<CAccounts>("Uncounted"));
  // Slot 2 exists in the vector, but it equals the count of 2, so it is out of range.
  EXPECT_EQ(c.GetAccount(2), nullptr);
  EXPECT_EQ(c.FindAccountByName("Uncounted"), nullptr);
}

// Account 0 is a decoy, so this checks that the chosen account, not the first one, is copied.
TEST(MasterConfig, SelectAccountCopiesTheFifteenValues) {
  CAppCore app;
  CMasterConfig c(app);
  c.AddAccount("Other");
  CAccounts* a = c.AddAccount("Box");
  a->m_SERVERTYPE = 3;
  a->m_POPHOST = "pop.example.com";
  a->m_UID = "user";
  a->m_PWD = "secret";
  a->m_DEST = "example.com";
  a->m_DATADIR = "BoxFolder";
  a->m_LEAVEMAIL = 1;
  a->m_ISMULTIPLE = 1;
  a->m_PORT = 993;
  a->m_PULL = 1;
  a->m_ALLOWANONYMOUS = 0;
  a->m_SENDTOPOSTMASTER = 0;
  a->m_SMTPSERVER = 4;
  a->m_Members.push_back(std::make_unique<DomainMember>());
  a->m_USESCHEDULEDDELETING = 1;

  ASSERT_TRUE(c.SelectAccount(1));
  EXPECT_EQ(c.m_nCurAccount, 1);
  EXPECT_EQ(c.m_SERVERTYPE, 3);
  EXPECT_EQ(c.m_POPHOST, "pop.example.com");
  EXPECT_EQ(c.m_UID, "user");
  EXPECT_EQ(c.m_PWD, "secret");
  EXPECT_EQ(c.m_DEST, "example.com");
  ASSERT_EQ(c.m_Members.size(), 1u);
  // Members are shared, not copied. The config's list holds raw pointers to the DomainMember
  // objects the account owns, so the two pointers compare equal.
  EXPECT_EQ(c.m_Members[0], a->m_Members[0].get());
  // The account's folder becomes the working m_datadir, while its name goes to m_sAccountName.
  EXPECT_EQ(c.m_datadir, "BoxFolder");
  EXPECT_EQ(c.m_sAccountName, "Box");
  EXPECT_EQ(c.m_LEAVEMAIL, 1);
  EXPECT_EQ(c.m_ISMULTIPLE, 1);
  EXPECT_EQ(c.m_PORT, 993);
  EXPECT_EQ(c.m_PULL, 1);
  EXPECT_EQ(c.m_ALLOWANONYMOUS, 0);
  EXPECT_EQ(c.m_SENDTOPOSTMASTER, 0);
  EXPECT_EQ(c.m_SMTPSERVER, 4);
  // The configured mail folder survives for the main-file writer.
  EXPECT_EQ(c.m_datadirSetting, "MAIL");
}

// A failed selection leaves the index and every copied field as the last successful selection set
// them.
TEST(MasterConfig, SelectionIsUnchangedByAnIndexOutOfRange) {
  CAppCore app;
  CMasterConfig c(app);
  c.AddAccount("One")->m_POPHOST = "one.example.com";
  ASSERT_TRUE(c.SelectAccount(0));
  EXPECT_FALSE(c.SelectAccount(-1));
  EXPECT_FALSE(c.SelectAccount(1));
  EXPECT_EQ(c.m_nCurAccount, 0);
  EXPECT_EQ(c.m_sAccountName, "One");
  EXPECT_EQ(c.m_POPHOST, "one.example.com");
}

// Switching to an account without members clears the config's pointer list. The domain account
// still owns both members, so nothing was freed along with the old selection.
TEST(MasterConfig, SelectingASingleAccountAfterADomainAccountKeepsTheMembersAlive) {
  CAppCore app;
  CMasterConfig c(app);
  CAccounts* domain = c.AddAccount("Domain");
  domain->m_ISMULTIPLE = 1;
  for (const char* mail : {"a@example.com", "b@example.com"}) {
    auto m = std::make_unique<DomainMember>();
    m->m_EMAIL = mail;
    domain->m_Members.push_back(std::move(m));
  }
  c.AddAccount("Single");
  ASSERT_TRUE(c.SelectAccount(0));
  EXPECT_EQ(c.m_Members.size(), 2u);
  ASSERT_TRUE(c.SelectAccount(1));
  EXPECT_TRUE(c.m_Members.empty());
  ASSERT_EQ(domain->m_Members.size(), 2u);
  EXPECT_EQ(domain->m_Members[1]->m_EMAIL, "b@example.com");
}

// Lookup by name ignores letter case, while the uniqueness check compares against the folders.
TEST(MasterConfig, AccountLookupsIgnoreLetterCase) {
  CAppCore app;
  CMasterConfig c(app);
  c.AddAccount("MailBox");
  CAccounts* other = c.AddAccount("Second");
  other->m_DATADIR = "SecondFolder";
  EXPECT_EQ(c.FindAccountByName("MAILBOX"), c.GetAccount(0));
  EXPECT_EQ(c.FindAccountByName("nobody"), nullptr);
  ASSERT_TRUE(c.SelectAccountByName("second"));
  EXPECT_EQ(c.m_nCurAccount, 1);
  // Uniqueness looks at the folders.
  EXPECT_FALSE(c.IsAccountNameUnique("secondfolder"));
  // "Second" is still an account name but no longer any account's folder, because the folder was
  // changed to SecondFolder, so it counts as unique.
  EXPECT_TRUE(c.IsAccountNameUnique("Second"));
}

// A single account matches on its whole destination address, without regard to case. A domain
// account matches on the part after @, or on the bare domain. An account whose server type is 2 is
// skipped even when its address matches.
TEST(MasterConfig, FindAccountByAddressMatchesDestinationOrDomain) {
  CAppCore app;
  CMasterConfig c(app);
  CAccounts* single = c.AddAccount("single");
  single->m_DEST = "boss@example.com";
  CAccounts* domain = c.AddAccount("domain");
  domain->m_ISMULTIPLE = 1;
  domain->m_DEST = "example.org";
  CAccounts* sslPop = c.AddAccount("sslpop");
  sslPop->m_SERVERTYPE = 2;
  sslPop->m_DEST = "other@example.net";

  struct Row {
    const char* address;
    CAccounts* expected;
  } rows[] = {
      {"BOSS@example.com", single},    {"anyone@EXAMPLE.org", domain}, {"example.org", domain},
      {"other@example.net", nullptr},  // POP3-over-SSL accounts are passed over
      {"nobody@example.com", nullptr},
  };
  for (const auto& r : rows) EXPECT_EQ(c.FindAccountByAddress(r.address), r.expected) << r.address;
}

// The default is the first flagged server in vector order, and -1 means none is flagged. Here
// "plain" at 0 has flag 0, and "first" at 1 and "second" at 2 both have flag 1, so the index is 1.
TEST(MasterConfig, DefaultServerLookups) {
  CAppCore app;
  CMasterConfig c(app);
  EXPECT_EQ(c.GetDefaultSMTPServer(), nullptr);
  EXPECT_EQ(c.GetDefaultSMTPServerIndex(), -1);
  // The last constructor argument is the default flag, as the field-order test below confirms.
  c.m_SMTPServers.emplace_back("plain", "a.example", 25, "pm@a", 0, 0, "", "", 0, 0);
  EXPECT_EQ(c.GetDefaultSMTPServerIndex(), -1);
  c.m_SMTPServers.emplace_back("first", "b.example", 25, "pm@b", 0, 0, "", "", 0, 1);
  c.m_SMTPServers.emplace_back("second", "c.example", 25, "pm@c", 0, 0, "", "", 0, 1);
  EXPECT_EQ(c.GetDefaultSMTPServerIndex(), 1);
  ASSERT_NE(c.GetDefaultSMTPServer(), nullptr);
  EXPECT_EQ(c.GetDefaultSMTPServer()->m_Name, "first");
  EXPECT_EQ(c.GetSMTPServer(2)->m_Host, "c.example");
  EXPECT_EQ(c.GetSMTPServer(3), nullptr);
  EXPECT_EQ(c.GetSMTPServer(-1), nullptr);
}

// The ten arguments fill the fields in order. Reset restores port 25, auth method -1, empty
// strings and zero flags.
TEST(SMTPConfig, ConstructorTakesTheFieldsInArgumentOrderAndResetRestoresDefaults) {
  CSMTPConfig s("Name", "smtp.example.com", 587, "postmaster@example.com", 1, AUTH_LOGIN, "user",
                "pass", 1, 1);
  EXPECT_EQ(s.m_Name, "Name");
  EXPECT_EQ(s.m_Host, "smtp.example.com");
  EXPECT_EQ(s.m_Port, 587);
  EXPECT_EQ(s.m_Postmaster, "postmaster@example.com");
  EXPECT_EQ(s.m_UseAuthentication, 1);
  EXPECT_EQ(s.m_AuthMethod, AUTH_LOGIN);
  EXPECT_EQ(s.m_User, "user");
  EXPECT_EQ(s.m_Pass, "pass");
  EXPECT_EQ(s.m_UseSSL, 1);
  EXPECT_EQ(s.m_DefaultServer, 1);
  // Copy assignment carries the password along with the other fields.
  CSMTPConfig copy;
  copy = s;
  EXPECT_EQ(copy.m_Pass, "pass");
  s.Reset();
  EXPECT_EQ(s.m_Name, "");
  EXPECT_EQ(s.m_Pass, "");
  EXPECT_EQ(s.m_Port, 25);
  EXPECT_EQ(s.m_AuthMethod, -1);
  EXPECT_EQ(s.m_UseAuthentication + s.m_UseSSL + s.m_DefaultServer, 0);
}

}  // namespace

// TimeoutMs multiplies by 1000 and turns zero or negative seconds into 1 ms, so no setting gives
// an unlimited wait. It clamps at INT_MAX: 3000000 s would be 3,000,000,000 ms, which exceeds
// INT_MAX.
TEST(MasterConfigTimeouts, NoSettingMakesAWaitEndless) {
  const struct {
    int seconds;
    int ms;
  } rows[] = {
      {60, 60000}, {1, 1000}, {0, 1}, {-5, 1}, {3000000, INT_MAX}, {INT_MAX, INT_MAX},
  };
  for (const auto& r : rows) EXPECT_EQ(CMasterConfig::TimeoutMs(r.seconds), r.ms) << r.seconds;
}
