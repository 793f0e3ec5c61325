#include "config/ConfigFile.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <optional>

#include "XmlCheck.h"
#include "common/SecretMask.h"
#include "common/StrUtil.h"
#include "config/ConfigApp.h"
#include "config/MasterConfig.h"
#include "config/XmlDocument.h"
#include "platform/FileOps.h"
#include "platform/WinError.h"
#include "support/TestEnv.h"

using configfile::Form;
using configfile::GlobalSetting;

namespace {

class ConfigFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_.m_strDataFolder = dir_.path() + "/";
    app_.m_strProgramFolder = dir_.path() + "/prog/";
  }
  void TearDown() override { configfile::SetReadProbeForTest(nullptr); }

  std::string ConfigPath() const { return dir_ / "QuorvexTrovanix.xml"; }
  void WriteConfig(const std::string& bytes) const { testenv::WriteFile(ConfigPath(), bytes); }

  // Everything written to the receive logs so far.
  std::string ReceiveLog() const { return testenv::ReadLogs(dir_.path(), "trovanixreceive_"); }

  // Loads the file into a fresh configuration.
  std::unique_ptr<CMasterConfig> Load() {
    auto config = std::make_unique<CMasterConfig>(app_);
    config->LoadConfig();
    return config;
  }

  testenv::TempDir dir_;
  CConfigApp app_;
};

// The older stored-password form, as older versions wrote it.
std::string Scramble(const std::string& password) {
  std::string out(password.rbegin(), password.rend());
  for (char& c : out) c = static_cast<char>(static_cast<unsigned char>(c) + CUtil::kScrambleOffset);
  return out;
}

std::string Base64(const std::string& text) { return CUtil().Base64EncodeString(text); }

CAccounts& AddAccount(CMasterConfig& c, const std::string& name) { return *c.AddAccount(name); }

void AddMember(CAccounts& a, const std::string& email) {
  auto m = std::make_unique<DomainMember>();
  m->m_NAME = email;
  m->m_EMAIL = email;
  m->m_Active = 1;
  a.m_Members.push_back(std::move(m));
}

std::vector<std::pair<std::string, std::vector<std::string>>> Lists(const CMasterConfig& c) {
  std::vector<std::pair<std::string, std::vector<std::string>>> out;
  for (const MailingList* l = c.m_MailingLists.m_pNext.get(); l; l = l->m_pNext.get()) {
    out.push_back({l->m_Name, {}});
    for (const MailingListMember* m = l->m_pMembers.get(); m; m = m->m_pNext.get())
      out.back().second.push_back(m->m_Address);
  }
  return out;
}

}  // namespace

// Every global setting of the table, every record kind, and names that are
// no XML names survive a save and a load.
TEST_F(ConfigFileTest, SaveThenLoadRestoresEverything) {
  CMasterConfig saved(app_);
  const auto& table = configfile::GlobalSettings();
  for (size_t i = 0; i < table.size(); ++i) {
    const GlobalSetting& s = table[i];
    switch (s.form) {
      case Form::Switch: saved.*s.number = std::string(s.absent) == "1" ? 0 : 1; break;
      case Form::Number:
        saved.*s.number = i % 2 ? 1000 + static_cast<int>(i) : -static_cast<int>(i);
        break;
      case Form::Text: saved.*s.text = Format("text %zu <&>\"' äö  ", i); break;
    }
  }
  saved.m_ProgramVersion = "8.1.2.1077";
  saved.m_UseDatabase = 0;
  saved.m_DatabaseType = 0;
  saved.m_SqlServerName = "db.example.org\\SQL";
  saved.m_AccessDatabase = "/var/lib/x/trovanix.mdb";
  saved.m_SqlDatabase = "mails";
  saved.m_UseSQLAuth = 0;
  saved.m_SqlServerUser = "sa";
  saved.m_SqlServerPassword = "p<&>w";

  saved.m_Preparsed = {{1, "TO", 1},         {0, "CC", 1},      {1, "X Custom Header", 0},
                       {1, "1st-Header", 0}, {0, "X:Colon", 0}, {1, "X-ORIGINAL-TO", 1}};

  CAccounts& single = AddAccount(saved, "Main Box");
  single.m_DEST = "boss@example.org";
  single.m_POPHOST = "pop.example.org";
  single.m_UID = "boss";
  single.m_PWD = "s3cr€t \"<&>";
  single.m_SERVERTYPE = 3;
  single.m_PORT = 9993;
  single.m_LEAVEMAIL = 1;
  single.m_PULL = 1;
  single.m_USESCHEDULEDDELETING = 1;
  single.m_SCHEDULEDDELETINGDAYS = 14;
  single.m_ALLOWANONYMOUS = 0;
  single.m_SENDTOPOSTMASTER = 0;
  single.m_ADIMPORTONLYPRIMARY = 0;
  single.m_SMTPSERVER = 1;
  AddMember(single, "not-written@example.org");  // a single account stores no members
  CAccounts& domain = AddAccount(saved, "1box");
  domain.m_ISMULTIPLE = 1;
  domain.m_DEST = "example.org;example.net";
  domain.m_SERVERTYPE = 1;
  AddMember(domain, "a@example.org");
  AddMember(domain, "b@example.net");
  AddAccount(saved, "Überpost").m_SERVERTYPE = 2;
  AddAccount(saved, "sales@corp & co").m_PORT = 110;
  AddAccount(saved, "");

  MailingList* list = saved.AddMailingList("team@example.org");
  saved.AddMailingListMember(list, "a@example.org");
  saved.AddMailingListMember(list, "b@example.net");
  saved.AddMailingList("empty@example.org");

  CMailRoutingTemplate t(3, 0, 7, 0);
  t.m_TemplateID = "{tmpl-1}";
  t.m_Conditions = {{3, 1, 0}, {2, 4, 1}};
  saved.m_RoutingTemplates.push_back(t);
  MailRoutingRule rule;
  rule.m_TemplateID = "{tmpl-1}";
  rule.m_Destination = "/srv/mail/\"archive\" & more";
  rule.m_Active = 1;
  rule.m_Category = 4;
  rule.m_Values = {{3, 1, 0, "offer <b>"}, {2, 4, 1, "^.*@spam\\.com$"}};
  saved.m_RoutingRules.push_back(rule);

  saved.m_SMTPServers = {
      CSMTPConfig("Local", "127.0.0.1", 25, "pm@example.org", 0, -1, "", "", 0, 1),
      CSMTPConfig("Relay & Co", "relay.example.net", 465, "pm2@example.net", 1, 5, "relay",
                  "pa:ss'\"", 1, 0)};

  ASSERT_TRUE(saved.SaveConfig());
  ExpectWellFormedByOtherParsers(ConfigPath());

  std::unique_ptr<CMasterConfig> loadedPtr = Load();
  CMasterConfig& loaded = *loadedPtr;
  ASSERT_EQ(loaded.m_bConfigLoaded, 1);
  EXPECT_EQ(loaded.m_trovanixVersion, "8.1.2.1077");
  EXPECT_EQ(loaded.m_bHasVersion, 1);
  for (const GlobalSetting& s : table) {
    std::string where = std::string(s.element) + "/" + (s.attribute ? s.attribute : "(text)");
    if (s.form == Form::Text) {
      EXPECT_EQ(loaded.*s.text, saved.*s.text) << where;
    } else {
      EXPECT_EQ(loaded.*s.number, saved.*s.number) << where;
    }
  }
  EXPECT_EQ(loaded.m_datadir, saved.m_datadirSetting);
  EXPECT_EQ(loaded.m_CurMailSizeOn, saved.m_MailSizeOn);
  EXPECT_EQ(loaded.m_CurMailSizeLength, saved.m_MailSizeLength);

  EXPECT_EQ(loaded.m_UseDatabase, 0);
  EXPECT_EQ(loaded.m_DatabaseType, 0);
  EXPECT_EQ(loaded.m_SqlServerName, saved.m_SqlServerName);
  EXPECT_EQ(loaded.m_AccessDatabase, saved.m_AccessDatabase);
  EXPECT_EQ(loaded.m_SqlDatabase, saved.m_SqlDatabase);
  EXPECT_EQ(loaded.m_UseSQLAuth, 0);
  EXPECT_EQ(loaded.m_SqlServerUser, saved.m_SqlServerUser);
  EXPECT_EQ(loaded.m_SqlServerPassword, saved.m_SqlServerPassword);

  // The saved headers in order, then the built-in ones that were missing.
  ASSERT_GE(loaded.m_Preparsed.size(), saved.m_Preparsed.size());
  for (size_t i = 0; i < saved.m_Preparsed.size(); ++i) {
    EXPECT_EQ(loaded.m_Preparsed[i].m_Header, saved.m_Preparsed[i].m_Header);
    EXPECT_EQ(loaded.m_Preparsed[i].m_Active, saved.m_Preparsed[i].m_Active);
    EXPECT_EQ(loaded.m_Preparsed[i].m_Default, saved.m_Preparsed[i].m_Default);
  }
  EXPECT_EQ(loaded.m_Preparsed.size(), saved.m_Preparsed.size() + 9);

  ASSERT_EQ(loaded.m_nAccounts, 5);
  ASSERT_EQ(loaded.m_Accounts.size(), 5u);
  const char* names[] = {"Main_Box", "A1box", "AÜberpost", "sales@corp_&_co", "Account"};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(loaded.GetAccount(i)->m_sAccountName, names[i]);
    EXPECT_EQ(loaded.GetAccount(i)->m_DATADIR, names[i]);
  }
  const CAccounts& s1 = *loaded.GetAccount(0);
  EXPECT_EQ(s1.m_DEST, single.m_DEST);
  EXPECT_EQ(s1.m_POPHOST, single.m_POPHOST);
  EXPECT_EQ(s1.m_UID, single.m_UID);
  EXPECT_EQ(s1.m_PWD, single.m_PWD);
  EXPECT_EQ(s1.m_SERVERTYPE, 3);
  EXPECT_EQ(s1.m_USESSL, 1);
  EXPECT_EQ(s1.m_PORT, 9993);
  EXPECT_EQ(s1.m_ISMULTIPLE, 0);
  EXPECT_EQ(s1.m_LEAVEMAIL, 1);
  EXPECT_EQ(s1.m_PULL, 1);
  EXPECT_EQ(s1.m_USESCHEDULEDDELETING, 1);
  EXPECT_EQ(s1.m_SCHEDULEDDELETINGDAYS, 14);
  EXPECT_EQ(s1.m_ALLOWANONYMOUS, 0);
  EXPECT_EQ(s1.m_SENDTOPOSTMASTER, 0);
  EXPECT_EQ(s1.m_ADIMPORTONLYPRIMARY, 0);
  EXPECT_EQ(s1.m_SMTPSERVER, 1);
  EXPECT_TRUE(s1.m_Members.empty());
  EXPECT_EQ(s1.m_intervall, 1);
  EXPECT_EQ(s1.m_checktime, "5");
  EXPECT_EQ(s1.m_schedule_daily, 1);
  EXPECT_EQ(s1.m_day_of_month, "1");
  const CAccounts& d = *loaded.GetAccount(1);
  EXPECT_EQ(d.m_ISMULTIPLE, 1);
  EXPECT_EQ(d.m_DEST, domain.m_DEST);
  EXPECT_EQ(d.m_Domains, (std::vector<std::string>{"example.org", "example.net"}));
  EXPECT_EQ(d.m_PORT, 143);  // 0 corrected to the type's port
  ASSERT_EQ(d.m_Members.size(), 2u);
  EXPECT_EQ(d.m_Members[1]->m_EMAIL, "b@example.net");
  EXPECT_EQ(d.m_Members[1]->m_NAME, "b@example.net");
  EXPECT_EQ(d.m_Members[1]->m_Active, 1);
  EXPECT_EQ(loaded.GetAccount(2)->m_PORT, 995);

  EXPECT_EQ(Lists(loaded), Lists(saved));

  ASSERT_EQ(loaded.m_RoutingTemplates.size(), 1u);
  const CMailRoutingTemplate& lt = loaded.m_RoutingTemplates[0];
  EXPECT_EQ(lt.m_TemplateID, t.m_TemplateID);
  EXPECT_EQ(lt.m_DistributionType, 3);
  EXPECT_EQ(lt.m_AllConditionsMustMatch, 0);
  EXPECT_EQ(lt.m_Category, 7);
  EXPECT_EQ(lt.m_Active, 0);
  ASSERT_EQ(lt.m_Conditions.size(), 2u);
  EXPECT_EQ(lt.m_Conditions[0].m_Type, 3);
  EXPECT_EQ(lt.m_Conditions[0].m_Operator, 1);
  EXPECT_EQ(lt.m_Conditions[0].m_ConditionMustMatch, 0);
  EXPECT_EQ(lt.m_Conditions[1].m_Operator, 4);
  ASSERT_EQ(loaded.m_RoutingRules.size(), 1u);
  const MailRoutingRule& lr = loaded.m_RoutingRules[0];
  EXPECT_EQ(lr.m_TemplateID, rule.m_TemplateID);
  EXPECT_EQ(lr.m_Destination, rule.m_Destination);
  EXPECT_EQ(lr.m_Active, 1);
  EXPECT_EQ(lr.m_Category, 4);
  ASSERT_EQ(lr.m_Values.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(lr.m_Values[i].m_Type, rule.m_Values[i].m_Type);
    EXPECT_EQ(lr.m_Values[i].m_Operator, rule.m_Values[i].m_Operator);
    EXPECT_EQ(lr.m_Values[i].m_ConditionMustMatch, rule.m_Values[i].m_ConditionMustMatch);
    EXPECT_EQ(lr.m_Values[i].m_Data, rule.m_Values[i].m_Data);
  }

  ASSERT_EQ(loaded.m_SMTPServers.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const CSMTPConfig& a = saved.m_SMTPServers[i];
    const CSMTPConfig& b = loaded.m_SMTPServers[i];
    EXPECT_EQ(b.m_Name, a.m_Name);
    EXPECT_EQ(b.m_DefaultServer, a.m_DefaultServer);
    EXPECT_EQ(b.m_Host, a.m_Host);
    EXPECT_EQ(b.m_Port, a.m_Port);
    EXPECT_EQ(b.m_UseSSL, a.m_UseSSL);
    EXPECT_EQ(b.m_Postmaster, a.m_Postmaster);
    EXPECT_EQ(b.m_UseAuthentication, a.m_UseAuthentication);
    EXPECT_EQ(b.m_AuthMethod, a.m_AuthMethod);
    EXPECT_EQ(b.m_User, a.m_User);
    EXPECT_EQ(b.m_Pass, a.m_Pass);
  }

  // Passwords never stand in the file as they are.
  std::string file = testenv::ReadFile(ConfigPath());
  EXPECT_EQ(file.find("s3cr"), std::string::npos);
  EXPECT_NE(file.find("<pwd>" + Base64(single.m_PWD) + "</pwd>"), std::string::npos);
}

TEST_F(ConfigFileTest, MissingSettingsKeepConstructorValuesAndLoadTimeDefaults) {
  WriteConfig("<trovx><mailsize on='true' length='9'/></trovx>");
  auto loaded = Load();
  EXPECT_EQ(loaded->m_bConfigLoaded, 1);
  EXPECT_EQ(loaded->m_bHasVersion, 0);
  for (const GlobalSetting& s : configfile::GlobalSettings()) {
    if (!s.absent) continue;
    std::string value =
        s.form == Form::Text ? (*loaded).*s.text : Format("%d", (*loaded).*s.number);
    EXPECT_EQ(value, s.absent) << s.element << "/" << (s.attribute ? s.attribute : "(text)");
  }
  EXPECT_EQ(loaded->m_CurMailSizeOn, 0);
  EXPECT_EQ(loaded->m_ArchivingFolder, app_.m_strDataFolder + "Archives");
  EXPECT_EQ(loaded->m_AccessDatabase, app_.m_strDataFolder + "trovanix.db");
  EXPECT_EQ(loaded->m_UseDatabase, 1);
  EXPECT_EQ(loaded->m_DatabaseType, 1);
  EXPECT_EQ(loaded->m_UseSQLAuth, 1);
  EXPECT_EQ(loaded->m_Preparsed.size(), 12u);
  EXPECT_EQ(loaded->m_nAccounts, 0);
  EXPECT_TRUE(loaded->m_SMTPServers.empty());
}

TEST_F(ConfigFileTest, GlobalSettingsReadRules) {
  WriteConfig(
      "<trovx><trovanixVersion>8.0</trovanixVersion>"
      "<Archiving on='false' period='1' folder='' deleteonly='true'/>"
      "<Archiving deleteonly='false' delete='true'/>"
      "<Hyperlink/><AutoUpdate on='no'/><AutoResend on=''/><poptimeout>30s</poptimeout>"
      "<smtptimeout>abc</smtptimeout><smtpretries>-5</smtpretries>"
      "<MailSize on='TRUE' length='12'/><OldLogFormat on='False'/>"
      "<adv_nolokalremove on='true' days='8'/><unknown x='1'/></trovx>");
  auto c = Load();
  EXPECT_EQ(c->m_ArchivingOn, 0);      // adv_nolokalremove overrides Archiving
  EXPECT_EQ(c->m_ArchivingPeriod, 1);  // 8 days
  EXPECT_EQ(c->m_ArchivingFolder, app_.m_strDataFolder + "Archives");
  EXPECT_EQ(c->m_ArchivingDeleteOnly, 1);  // only the first "Archiving" counts
  EXPECT_EQ(c->m_ArchivingDelete, 0);
  EXPECT_EQ(c->m_HyperlinkOn, 0);  // no "on": unchanged
  EXPECT_EQ(c->m_AutoUpdateOn, 1);
  EXPECT_EQ(c->m_AutoResendOn, 1);
  EXPECT_EQ(c->m_poptimeout, 30);
  EXPECT_EQ(c->m_smtptimeout, 0);
  EXPECT_EQ(c->m_smtpretries, -5);
  EXPECT_EQ(c->m_CurMailSizeOn, 1);
  EXPECT_EQ(c->m_CurMailSizeLength, 12);
  EXPECT_EQ(c->m_OldLogFormatOn, 0);

  struct Case {
    const char* attrs;
    int on;
    int period;
  } cases[] = {{"days='7'", 0, 0},
               {"days='-3'", 0, 0},
               {"days='29'", 0, 1},
               {"days='30'", 0, 2},
               {"on='false' days='30'", 1, 2}};
  for (const Case& k : cases) {
    WriteConfig(std::string("<trovx><Archiving period='1'/><adv_nolokalremove ") + k.attrs +
                "/></trovx>");
    auto a = Load();
    EXPECT_EQ(a->m_ArchivingOn, k.on) << k.attrs;
    EXPECT_EQ(a->m_ArchivingPeriod, k.period) << k.attrs;
  }
}

TEST_F(ConfigFileTest, AccountReadRules) {
  WriteConfig(
      "<trovx><trovanixVersion>8.0</trovanixVersion><accounts>"
      "<Main_Box><datadir>Main Box</datadir><servertype>Spop3</servertype><port>0</port>"
      "<singleaccount/><members EMAIL='x@example.org'/><members EMAIL='X@Example.org' NAME='Dup'/>"
      "<members NAME='no address'/></Main_Box>"
      "<Shop><datadir>SHOP</datadir><servertype>POP</servertype><port>65501</port>"
      "<singleaccount on='true'/><allowanonymous>false</allowanonymous>"
      "<Port>70000</Port><PORT>65500</PORT></Shop>"
      "<Shop><members EMAIL='second@example.org'/></Shop>"
      "<A_x002F_etc><servertype>simap</servertype><port>70000</port></A_x002F_etc>"
      "</accounts></trovx>");
  auto c = Load();
  ASSERT_EQ(c->m_nAccounts, 4);
  ASSERT_EQ(c->m_Accounts.size(), 4u);

  const CAccounts& box = *c->GetAccount(0);
  EXPECT_EQ(box.m_sAccountName, "Main_Box");
  EXPECT_EQ(box.m_DATADIR, "Main_Box");
  EXPECT_EQ(box.m_SERVERTYPE, 2);
  EXPECT_EQ(box.m_USESSL, 1);
  EXPECT_EQ(box.m_PORT, 995);
  EXPECT_EQ(box.m_ISMULTIPLE, 1);  // "singleaccount" without "on"
  EXPECT_EQ(box.m_ALLOWANONYMOUS, 1);
  EXPECT_EQ(box.m_SENDTOPOSTMASTER, 1);
  EXPECT_EQ(box.m_SCHEDULEDDELETINGDAYS, 3);
  ASSERT_EQ(box.m_Members.size(), 1u);
  EXPECT_EQ(box.m_Members[0]->m_NAME, "x@example.org");

  const CAccounts& shop = *c->GetAccount(1);
  EXPECT_EQ(shop.m_DATADIR, "SHOP");  // differs in letter case only: kept
  EXPECT_EQ(shop.m_SERVERTYPE, 0);
  EXPECT_EQ(shop.m_USESSL, 0);
  EXPECT_EQ(shop.m_PORT, 65500);  // keys ignore letter case; the last one wins
  EXPECT_EQ(shop.m_ISMULTIPLE, 0);
  EXPECT_EQ(shop.m_ALLOWANONYMOUS, 0);
  // Two elements of one name both get the members of both.
  ASSERT_EQ(shop.m_Members.size(), 1u);
  EXPECT_EQ(c->GetAccount(2)->m_Members.size(), 1u);

  // A name that would leave the data folder is kept as stored.
  const CAccounts& odd = *c->GetAccount(3);
  EXPECT_EQ(odd.m_sAccountName, "A_x002F_etc");
  EXPECT_EQ(odd.m_PORT, 993);
  EXPECT_NE(ReceiveLog().find("A/etc"), std::string::npos);
}

// A port is 1-65535 (D42), to the end of the range: one outside it takes the
// default port of its account's type, or 25 for an SMTP server, with a line
// in the receive log.
TEST_F(ConfigFileTest, PortsOutsideOneTo65535TakeTheDefaultWithALogLine) {
  const struct {
    const char* type;
    const char* port;
    int read;
  } accounts[] = {{"pop3", "65535", 65535},
                  {"imap", "65501", 65501},
                  {"imap", "70000", 143},
                  {"spop3", "0", 995},
                  {"simap", "-5", 993}};
  const struct {
    const char* port;
    int read;
  } servers[] = {{"587", 587}, {"65535", 65535}, {"70000", 25}, {"0", 25}};
  std::string xml = "<trovx><accounts>";
  for (size_t i = 0; i < std::size(accounts); ++i)
    xml += Format("<a%zu><servertype>%s</servertype><port>%s</port></a%zu>", i, accounts[i].type,
                  accounts[i].port, i);
  xml += "</accounts><SMTPServerList>";
  for (size_t i = 0; i < std::size(servers); ++i)
    xml += Format("<SMTPServer Name='s%zu' Port='%s'/>", i, servers[i].port);
  WriteConfig(xml + "</SMTPServerList></trovx>");
  auto c = Load();
  const std::string log = ReceiveLog();
  ASSERT_EQ(c->m_Accounts.size(), std::size(accounts));
  for (size_t i = 0; i < std::size(accounts); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(c->m_Accounts[i]->m_PORT, accounts[i].read);
    const bool corrected = accounts[i].read != std::atoi(accounts[i].port);
    EXPECT_EQ(log.find(Format("Account a%zu: the port %s is outside 1-65535", i,
                              accounts[i].port)) != std::string::npos,
              corrected);
  }
  ASSERT_EQ(c->m_SMTPServers.size(), std::size(servers));
  for (size_t i = 0; i < std::size(servers); ++i) {
    SCOPED_TRACE(servers[i].port);
    EXPECT_EQ(c->m_SMTPServers[i].m_Port, servers[i].read);
    const bool corrected = servers[i].read != std::atoi(servers[i].port);
    EXPECT_EQ(log.find(Format("SMTP server s%zu: the port %s is outside 1-65535", i,
                              servers[i].port)) != std::string::npos,
              corrected);
  }
}

// Which members each account gets: those of every account element of its
// name (exactly as written), in document order, each address once in any
// letter case, the first one's name kept.
TEST_F(ConfigFileTest, MembersOfEveryElementOfTheNameEachAddressOnce) {
  struct Case {
    const char* accounts;
    std::vector<std::vector<std::string>> members;  // "EMAIL NAME" per account
  };
  const Case cases[] = {
      {"<accounts><Box><members EMAIL='a@x' NAME='First'/><members EMAIL='b@x'/>"
       "<members EMAIL='A@X' NAME='Second'/><members EMAIL='B@x'/><members EMAIL='c@x'/></Box>"
       "</accounts>",
       {{"a@x First", "b@x b@x", "c@x c@x"}}},
      {"<accounts><Shop><members EMAIL='m1@x'/><members EMAIL='M2@x'/></Shop><Other/>"
       "<Shop><members EMAIL='m2@x'/><members EMAIL='m3@x'/><members EMAIL='M1@X'/></Shop>"
       "</accounts>",
       {{"m1@x m1@x", "M2@x M2@x", "m3@x m3@x"}, {}, {"m1@x m1@x", "M2@x M2@x", "m3@x m3@x"}}},
      // Names that differ in letter case are other elements.
      {"<accounts><shop><members EMAIL='lower@x'/></shop><Shop><members EMAIL='upper@x'/></Shop>"
       "</accounts>",
       {{"lower@x lower@x"}, {"upper@x upper@x"}}},
      // The members of a second "accounts" element go to the account of the first.
      {"<accounts><Box><members EMAIL='first@x'/></Box></accounts>"
       "<accounts><Box><members EMAIL='late@x'/></Box><Lost/></accounts>",
       {{"first@x first@x", "late@x late@x"}}},
  };
  for (const Case& k : cases) {
    WriteConfig(std::string("<trovx><trovanixVersion>8</trovanixVersion>") + k.accounts +
                "</trovx>");
    auto c = Load();
    std::vector<std::vector<std::string>> got;
    for (int i = 0; i < c->m_nAccounts; ++i) {
      got.emplace_back();
      for (const auto& m : c->GetAccount(i)->m_Members)
        got.back().push_back(m->m_EMAIL + " " + m->m_NAME);
    }
    EXPECT_EQ(got, k.members) << k.accounts;
  }
}

TEST_F(ConfigFileTest, RecipientHeaderLegacyKeysDependOnTheVersion) {
  const char* body = "<preparsed xrcptto='true' TO='false' xfoo='true'/></trovx>";
  WriteConfig(std::string("<trovx><trovanixVersion>6.2</trovanixVersion>") + body);
  auto old = Load();
  ASSERT_EQ(old->m_Preparsed.size(), 3u + 10u);
  EXPECT_EQ(old->m_Preparsed[0].m_Header, "X-RCPT-TO");
  EXPECT_EQ(old->m_Preparsed[0].m_Active, 1);
  EXPECT_EQ(old->m_Preparsed[0].m_Default, 1);
  EXPECT_EQ(old->m_Preparsed[1].m_Header, "TO");
  EXPECT_EQ(old->m_Preparsed[1].m_Active, 0);
  EXPECT_EQ(old->m_Preparsed[2].m_Header, "xfoo");
  EXPECT_EQ(old->m_Preparsed[2].m_Default, 0);
  EXPECT_FALSE(old->IsPreparsedHeaderActive("TO"));

  WriteConfig(std::string("<trovx><trovanixVersion>8.0.1</trovanixVersion>") + body);
  auto current = Load();
  EXPECT_EQ(current->m_Preparsed[0].m_Header, "xrcptto");
  EXPECT_EQ(current->m_Preparsed[0].m_Default, 0);
  EXPECT_FALSE(current->IsPreparsedHeaderActive("X-RCPT-TO"));

  // An old file naming one header by key and by name lists it twice; the
  // saved file must still parse.
  WriteConfig("<trovx><preparsed xto='true' X-TO='false'/></trovx>");
  auto twice = Load();
  ASSERT_TRUE(twice->SaveConfig());
  ExpectWellFormedByOtherParsers(ConfigPath());
  EXPECT_EQ(Load()->m_bConfigLoaded, 1);
}

TEST_F(ConfigFileTest, DatabaseListsRoutingAndServerReadRules) {
  WriteConfig(
      "<trovx><trovanixVersion>8</trovanixVersion>"
      "<DataBase><DatabaseType>sql_server</DatabaseType><AccessDatabase/>"
      "<UseSQLAuth>true</UseSQLAuth></DataBase>"
      "<MailingLists><MailList1><List Name='no list'/><Address>a@example.org</Address></MailList1>"
      "<Other><List Name='list@example.org'/><ADDRESS>a@example.org</ADDRESS>"
      "<address>not an address</address><Address>b@example.org</Address></Other>"
      "<Third><List Name='third@example.org'/><Address>z@example.org</Address>"
      "<Address>y@example.org</Address><Address>x@example.org</Address></Third></MailingLists>"
      "<Routing><RoutingRulesTemplate TemplateID='t1'>"
      "<ConditionAttribute Type='2' Operator='3' ConditionMustMatch='false'/>"
      "<ConditionAttribute Type='4'/><ConditionAttribute Operator='1'/></RoutingRulesTemplate>"
      "<RoutingRulesTemplate Active='true'/>"
      "<RoutingRules TemplateID='t1' Destination='x'>"
      "<ConditionAttributeData Type='2' Operator='3' ConditionMustMatch='false' Data='d'/>"
      "<ConditionAttributeData Type='4'/></RoutingRules></Routing>"
      "<SMTPServerList><SMTPServer Name='one'/><SMTPServer Host='no name'/></SMTPServerList>"
      "</trovx>");
  auto c = Load();
  EXPECT_EQ(c->m_DatabaseType, 0);
  EXPECT_EQ(c->m_AccessDatabase, app_.m_strDataFolder + "trovanix.db");
  EXPECT_EQ(c->m_UseSQLAuth, 0);

  using ListRows = std::vector<std::pair<std::string, std::vector<std::string>>>;
  EXPECT_EQ(Lists(*c),
            (ListRows{{"list@example.org", {"a@example.org", "b@example.org"}},
                      {"third@example.org", {"z@example.org", "y@example.org", "x@example.org"}}}));
  EXPECT_EQ(c->m_MailingLists.m_pNext->m_nMembers, 2);
  EXPECT_EQ(c->m_MailingLists.m_pNext->m_pNext->m_nMembers, 3);

  ASSERT_EQ(c->m_RoutingTemplates.size(), 1u);
  const CMailRoutingTemplate& t = c->m_RoutingTemplates[0];
  EXPECT_EQ(t.m_Active, 1);
  EXPECT_EQ(t.m_AllConditionsMustMatch, 1);
  EXPECT_EQ(t.m_DistributionType, -1);
  ASSERT_EQ(t.m_Conditions.size(), 2u);
  // The second condition does not inherit the first one's attributes.
  EXPECT_EQ(t.m_Conditions[1].m_Type, 4);
  EXPECT_EQ(t.m_Conditions[1].m_Operator, 0);
  EXPECT_EQ(t.m_Conditions[1].m_ConditionMustMatch, 1);
  ASSERT_EQ(c->m_RoutingRules.size(), 1u);
  const MailRoutingRule& r = c->m_RoutingRules[0];
  EXPECT_EQ(r.m_Active, 0);
  EXPECT_EQ(r.m_Category, -1);
  ASSERT_EQ(r.m_Values.size(), 2u);
  EXPECT_EQ(r.m_Values[1].m_Operator, 0);
  EXPECT_EQ(r.m_Values[1].m_ConditionMustMatch, 1);
  EXPECT_EQ(r.m_Values[1].m_Data, "");

  ASSERT_EQ(c->m_SMTPServers.size(), 1u);
  EXPECT_EQ(c->m_SMTPServers[0].m_Port, 25);
  EXPECT_EQ(c->m_SMTPServers[0].m_AuthMethod, -1);

  // Without any server element the servers held stay.
  WriteConfig("<trovx><SMTPServerList/></trovx>");
  CMasterConfig kept(app_);
  kept.m_SMTPServers.push_back(CSMTPConfig("held", "h", 25, "", 0, -1, "", "", 0, 1));
  kept.LoadConfig();
  ASSERT_EQ(kept.m_SMTPServers.size(), 1u);
  EXPECT_EQ(kept.m_SMTPServers[0].m_Name, "held");
}

TEST_F(ConfigFileTest, PasswordFormFollowsTheFileVersion) {
  const std::string b64 = Base64("geheim");
  const std::string scrambled = Scramble("geheim");
  auto file = [](const std::string& version, const std::string& pwd) {
    return "<trovx>" + version + "<accounts><Box><pwd>" + pwd +
           "</pwd></Box></accounts>"
           "<SMTPServerList><SMTPServer Name='s' Pass='" +
           pwd + "'/></SMTPServerList></trovx>";
  };
  // Older files kept the Windows code page's bytes of a password.
  std::string ansiScrambled;
  xmlfile::ConvertToUtf8(Scramble("g\xE4heim"), "WINDOWS-1252", ansiScrambled);
  struct Case {
    std::string version;
    std::string stored;
    std::string plain;
  } cases[] = {{"<trovanixVersion>8.0.1.1060</trovanixVersion>", b64, "geheim"},
               {"<trovanixVersion>7.5</trovanixVersion>", Base64("g\xE4heim"), "gäheim"},
               {"", scrambled, "geheim"},
               {"", ansiScrambled, "gäheim"},
               {"<trovanixVersion></trovanixVersion>", scrambled, "geheim"},
               // A zero byte ends a password in either form (found by fuzz_config_main).
               {"<trovanixVersion>8.0</trovanixVersion>", Base64(std::string("ge\0heim", 7)), "ge"},
               {"", Scramble(std::string("ge\0heim", 7)), "ge"}};
  for (const Case& k : cases) {
    WriteConfig(file(k.version, k.stored));
    auto c = Load();
    ASSERT_EQ(c->m_nAccounts, 1);
    EXPECT_EQ(c->GetAccount(0)->m_PWD, k.plain) << k.version;
    EXPECT_EQ(c->m_SMTPServers[0].m_Pass, k.plain) << k.version;
  }

  // Without a version set anywhere the compiled one is written, so the
  // Base64 passwords are read back as such.
  CMasterConfig c(app_);
  c.AddAccount("Box")->m_PWD = "geheim";
  ASSERT_TRUE(c.SaveConfig());
  auto back = Load();
  EXPECT_EQ(back->m_trovanixVersion, TROVANIX_VERSION);
  EXPECT_EQ(back->GetAccount(0)->m_PWD, "geheim");
}

TEST_F(ConfigFileTest, OldWindows1252FileIsRead) {
  WriteConfig(std::string("<?xml version=\"1.0\" encoding=\"windows-1252\"?>\r\n<trovx>\r\n"
                          "<CmdLineStart>C:\\Programme\\Pr\xFC"
                          "fung.exe \x80</CmdLineStart>\r\n"
                          "<accounts><M\xFCller><dest>m\xFCller@example.org</dest><pwd>") +
              Scramble("p\xE4ss") + "</pwd></M\xFCller></accounts></trovx>\r\n");
  auto c = Load();
  ASSERT_EQ(c->m_bConfigLoaded, 1) << c->m_LoadError;
  EXPECT_EQ(c->m_CmdLineStart, "C:\\Programme\\Prüfung.exe €");
  ASSERT_EQ(c->m_nAccounts, 1);
  EXPECT_EQ(c->GetAccount(0)->m_sAccountName, "Müller");
  EXPECT_EQ(c->GetAccount(0)->m_DEST, "müller@example.org");
  EXPECT_EQ(c->GetAccount(0)->m_PWD, "päss");
  ASSERT_TRUE(c->SaveConfig());
  ExpectWellFormedByOtherParsers(ConfigPath());
  EXPECT_EQ(Load()->GetAccount(0)->m_sAccountName, "Müller");
}

TEST_F(ConfigFileTest, UnparsableFileLeavesConfigurationUnloaded) {
  for (const char* bytes : {"", "this is not xml\n", "<trovx><accounts></trovx>"}) {
    WriteConfig(bytes);
    auto c = Load();
    EXPECT_EQ(c->m_bConfigLoaded, 0) << bytes;
    EXPECT_FALSE(c->LoadConfig());
    EXPECT_EQ(c->m_LoadError.rfind("XML Error: Code = 0x", 0), 0u) << c->m_LoadError;
    EXPECT_TRUE(c->m_Preparsed.empty());
    EXPECT_EQ(c->m_ArchivingFolder, "");
  }
  std::string log = ReceiveLog();
  EXPECT_NE(log.find("Error loading XML document for main config file " + ConfigPath() +
                     " :XML Error: Code = 0x"),
            std::string::npos)
      << log;

  ::unlink(ConfigPath().c_str());
  auto missing = Load();
  EXPECT_EQ(missing->m_bConfigLoaded, 0);
  EXPECT_NE(missing->m_LoadError.find("Code = 0x80070002"), std::string::npos);
}

TEST_F(ConfigFileTest, FileDeclaredUtf8WithOtherBytesIsNotLoaded) {
  WriteConfig(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<trovx>\r\n"
      "<accounts><M\xFCller><dest>m@example.org</dest></M\xFCller></accounts></trovx>\r\n");
  auto c = Load();
  EXPECT_EQ(c->m_bConfigLoaded, 0);
  EXPECT_EQ(c->m_nAccounts, 0);
  EXPECT_NE(c->m_LoadError.find("Source = Line : 3; Char : 13 Description = the document is "
                                "declared UTF-8, but byte 62 (0xFC) is not UTF-8"),
            std::string::npos)
      << c->m_LoadError;
  EXPECT_EQ(testenv::CountOf(ReceiveLog(), "Error loading XML document for main config file " +
                                               ConfigPath() + " :XML Error: Code = 0xc00ce5f1"),
            1)
      << ReceiveLog();
}

TEST_F(ConfigFileTest, ExceptionWhileReadingKeepsWhatWasReadButNotTheCutAccountsCount) {
  WriteConfig(
      "<trovx><poptimeout>33</poptimeout><accounts><One><pophost>h1</pophost></One>"
      "<Two><pophost>h2</pophost></Two><Three/></accounts>"
      "<SMTPServerList><SMTPServer Name='s'/></SMTPServerList></trovx>");
  int accounts = 0;
  configfile::SetReadProbeForTest([&accounts](const char* step) {
    if (std::string(step) == "account" && ++accounts == 2) throw std::runtime_error("cut");
  });
  auto c = Load();
  EXPECT_EQ(c->m_bConfigLoaded, 1);
  EXPECT_EQ(c->m_poptimeout, 33);
  EXPECT_EQ(c->m_Preparsed.size(), 12u);
  // The cut account stays in the list, uncounted.
  ASSERT_EQ(c->m_Accounts.size(), 2u);
  EXPECT_EQ(c->m_nAccounts, 1);
  EXPECT_EQ(c->GetAccount(0)->m_POPHOST, "h1");
  EXPECT_EQ(c->m_Accounts[1]->m_sAccountName, "Two");
  EXPECT_EQ(c->GetAccount(1), nullptr);
  EXPECT_TRUE(c->m_SMTPServers.empty());
  EXPECT_NE(ReceiveLog().find(" Exception on loading XML document for main config file "
                              "QuorvexTrovanix.xml. please check your config. \n"),
            std::string::npos)
      << ReceiveLog();
  EXPECT_NE(ReceiveLog().find(" cut\n"), std::string::npos) << ReceiveLog();

  // An account added afterwards is counted and found; the cut one stays behind it.
  CAccounts* added = c->AddAccount("Four");
  EXPECT_EQ(c->m_nAccounts, 2);
  EXPECT_EQ(c->GetAccount(1), added);
  EXPECT_EQ(c->m_Accounts.back()->m_sAccountName, "Two");
}

// A main file as a Windows installation writes it: no Windows path is used
// here, each is named once in the receive log, and a save writes it back as
// it was. Relative paths lie below the data folder.
TEST_F(ConfigFileTest, WindowsPathsAreNotUsedButStayInTheFile) {
  const std::string mdb = R"(C:\Program Files\Brivane\Quorvex Trovanix 2008\trovanix.mdb)";
  WriteConfig(
      R"(<trovx><trovanixVersion>8.0.1.1065</trovanixVersion>)"
      R"(<Archiving on="true" period="0" folder="D:\Archiv\" delete="false"/>)"
      R"(<LogArchiving on="true" period="0" folder="\\server\logs" delete="false"/>)"
      R"(<DataBase><UseDatabase>true</UseDatabase><DatabaseType>ACCESSDB</DatabaseType>)"
      "<AccessDatabase>" +
      mdb +
      "</AccessDatabase></DataBase>"
      R"(<Routing><RoutingRulesTemplate TemplateID="T" DistributionType="3" Active="true"/>)"
      R"(<RoutingRules TemplateID="T" Destination="\\server\share" Active="true"/>)"
      R"(<RoutingRules TemplateID="T" Destination="copies" Active="true"/></Routing>)"
      "</trovx>");
  auto c = Load();
  ASSERT_EQ(c->m_bConfigLoaded, 1);
  const std::string data = app_.m_strDataFolder;
  EXPECT_EQ(c->m_AccessDatabase, mdb);
  EXPECT_EQ(c->DatabaseFilePath(), data + "trovanix.db");
  EXPECT_EQ(c->BuildConnectionString(), data + "trovanix.db");
  EXPECT_EQ(c->ArchivingFolderPath(), data + "Archives");
  EXPECT_EQ(c->LogArchivingFolderPath(), data + "Archives");
  EXPECT_EQ(c->RoutingRuleFolder(0), std::nullopt);
  EXPECT_EQ(c->RoutingRuleFolder(1), data + "copies");
  ASSERT_TRUE(c->OpenDatabase());
  EXPECT_TRUE(platform::IsRegularFile(data + "trovanix.db"));
  EXPECT_FALSE(platform::PathExists(mdb));  // nothing in the working folder

  const std::string log = ReceiveLog();
  EXPECT_EQ(
      testenv::CountOf(log, " AccessDatabase: the Windows path " + mdb +
                                " is not used here; the database is " + data + "trovanix.db\n"),
      1)
      << log;
  EXPECT_EQ(testenv::CountOf(log, R"(Archiving folder: the Windows path D:\Archiv\ is not used)"),
            1);
  EXPECT_EQ(testenv::CountOf(log, R"(LogArchiving folder: the Windows path \\server\logs is not)"),
            1);
  EXPECT_EQ(testenv::CountOf(
                log, R"(RoutingRules Destination of rule 0: the Windows path \\server\share)"),
            1);
  EXPECT_EQ(testenv::CountOf(log, "the Windows path"), 4) << log;

  ASSERT_TRUE(c->SaveConfig());
  auto again = Load();
  EXPECT_EQ(again->m_AccessDatabase, mdb);
  EXPECT_EQ(again->m_ArchivingFolder, R"(D:\Archiv\)");
  EXPECT_EQ(again->m_LogArchivingFolder, R"(\\server\logs)");
  ASSERT_EQ(again->m_RoutingRules.size(), 2u);
  EXPECT_EQ(again->m_RoutingRules[0].m_Destination, R"(\\server\share)");

  // Relative database and archive paths; absolute ones stand as they are.
  again->m_AccessDatabase = "db/pulled.db";
  again->m_ArchivingFolder = "/srv/archive";
  again->m_LogArchivingFolder = "logzips";
  EXPECT_EQ(again->BuildConnectionString(), data + "db/pulled.db");
  EXPECT_EQ(again->ArchivingFolderPath(), "/srv/archive");
  EXPECT_EQ(again->LogArchivingFolderPath(), data + "logzips");
}

TEST_F(ConfigFileTest, FailedSaveIsReportedAndLogged) {
  CMasterConfig c(app_);
  c.m_poptimeout = 77;
  // The target is a folder: nothing can replace it.
  platform::MakeDirs(ConfigPath());
  EXPECT_FALSE(c.SaveConfig());
  EXPECT_TRUE(platform::IsDirectory(ConfigPath()));
  EXPECT_EQ(c.m_poptimeout, 77);
  EXPECT_NE(
      ReceiveLog().find("  " + platform::FormatWinError(platform::ErrnoToWinError(EISDIR)) + "\n"),
      std::string::npos)
      << ReceiveLog();
  ::rmdir(ConfigPath().c_str());

  // A data folder that does not exist.
  app_.m_strDataFolder = dir_ / "gone/";
  EXPECT_FALSE(c.SaveConfig());
  EXPECT_FALSE(platform::PathExists(dir_ / "gone"));
  app_.m_strDataFolder = dir_.path() + "/";

  // A good save afterwards replaces nothing but the file.
  WriteConfig("<trovx><poptimeout>5</poptimeout></trovx>");
  ASSERT_TRUE(c.SaveConfig());
  EXPECT_EQ(Load()->m_poptimeout, 77);
}

// What the configuration holds is masked by value once it is read, and a
// changed configuration replaces the list when it is written: every kind
// of password and the secrets of account and member links.
TEST_F(ConfigFileTest, ReadingAndWritingHandTheSecretsToTheMask) {
  const std::string masked =
      "acc Acc0unt-Pw smtp Smtp-Pa55 sql Sql-Pa55w link Link-Pw1 member Memb3r-Tok";
  {
    CMasterConfig c(app_);
    CAccounts& account = AddAccount(c, "single");
    account.m_PWD = "Acc0unt-Pw";
    bvRSSFramework::CFeedSource link;
    link.m_Link = "http://u:Link-Pw1@feeds.example/rss";
    account.m_RSSFeeds.push_back(link);
    CAccounts& domain = AddAccount(c, "domain");
    domain.m_ISMULTIPLE = 1;
    AddMember(domain, "bob@corp.example");
    link.m_Link = "https://feeds.example/rss#sid=Memb3r-Tok";
    domain.m_Members.back()->m_RSSFeeds.push_back(link);
    c.m_SMTPServers.emplace_back("s", "h", 25, "pm@corp.example", 1, 2, "u", "Smtp-Pa55", 0, 1);
    c.m_SqlServerPassword = "Sql-Pa55w";
    ASSERT_TRUE(c.SaveConfig());
    ASSERT_TRUE(c.SaveRSSXML());
  }
  ForgetKnownSecretsInTests();
  std::unique_ptr<CMasterConfig> loaded = Load();
  // The links come with their own file.
  EXPECT_EQ(MaskSecretsInText(masked), "acc *** smtp *** sql *** link Link-Pw1 member Memb3r-Tok");
  loaded->ReadRSSXML();
  EXPECT_EQ(MaskSecretsInText(masked), "acc *** smtp *** sql *** link *** member ***");

  loaded->GetAccount(0)->m_PWD = "N3w-Acc0unt";
  ASSERT_TRUE(loaded->SaveConfig());
  // The replaced password may still be in use: it stays known.
  EXPECT_EQ(MaskSecretsInText("old Acc0unt-Pw new N3w-Acc0unt"), "old *** new ***");
  ForgetKnownSecretsInTests();
}

// A save killed before its rename leaves the old file and a temporary copy
// beside it; the next save of the file removes that copy.
TEST_F(ConfigFileTest, TheNextSaveRemovesTheTemporaryFileOfAKilledSave) {
  CMasterConfig c(app_);
  c.m_poptimeout = 11;
  ASSERT_TRUE(c.SaveConfig());
  c.m_poptimeout = 22;
  const pid_t pid = ::fork();
  if (pid == 0) {
    platform::SetFileProbeForTest([this](const char* op, const std::string& path) {
      if (std::string(op) == "rename" && path.rfind(ConfigPath() + ".tmp", 0) == 0) ::_exit(9);
      return 0;
    });
    ::_exit(c.SaveConfig() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_EQ(WEXITSTATUS(status), 9);
  const auto beside = [this] {
    std::vector<std::string> names;
    for (const platform::DirEntry& e : platform::ListDirectory(dir_.path()))
      if (e.name.rfind("QuorvexTrovanix.xml", 0) == 0) names.push_back(e.name);
    return names;
  };
  EXPECT_EQ(beside().size(), 2u);
  EXPECT_EQ(Load()->m_poptimeout, 11);

  ASSERT_TRUE(c.SaveConfig());
  EXPECT_EQ(beside(), std::vector<std::string>{"QuorvexTrovanix.xml"});
  EXPECT_EQ(Load()->m_poptimeout, 22);
}
