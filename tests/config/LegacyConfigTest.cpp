/*
 * Feeds older-format configuration files through CMasterConfig::LoadLegacyConfig and checks what
 * each setting becomes. The fixture points the program folder at a subfolder of the temporary
 * directory. Import writes the given bytes there and loads them into a newly built configuration,
 * so each call starts from constructed values. The tests cover code-page text, the scrambled and
 * Base64 password forms, SMTP host and port rules, the archiving override, parse failures and
 * exceptions injected mid-read through the read probe. TearDown clears that probe so a throwing
 * callback cannot reach a later test.
 */
#include <stdexcept>

#include "SideFileFixture.h"
#include "common/StrUtil.h"
#include "config/ConfigFile.h"
#include "config/MasterConfig.h"

namespace {

class LegacyConfigTest : public SideFileTest {
 protected:
  // The base setup runs first so dir_ and app_ are ready before the program folder is placed under
  // dir_; the folder is created here so Import can write into it.
  void SetUp() override {
    SideFileTest::SetUp();
    // The older file lives in the program folder, apart from the data folder.
    app_.m_strProgramFolder = dir_ / "prog/";
    platform::MakeDirs(app_.m_strProgramFolder);
  }
  void TearDown() override {
    // A probe installed by a test would otherwise keep throwing in later tests, so it is reset
    // before the base teardown.
    configfile::SetReadProbeForTest(nullptr);
    SideFileTest::TearDown();
  }

  // The same path is used to write, to load and to check at the end that the file was not
  // rewritten.
  std::string LegacyPath() const { return app_.m_strProgramFolder + "tolvecfg.xml"; }

  // Imports `bytes` as the older file into a fresh configuration.
  std::unique_ptr<CMasterConfig> Import(const std::string& bytes) {
    testenv::WriteFile(LegacyPath(), bytes);
    // A new configuration per call keeps values from an earlier import or loop pass from carrying
    // over. The load result is not checked here; tests read m_bConfigLoaded and m_LoadError
    // instead.
    auto config = std::make_unique<CMasterConfig>(app_);
    config->LoadLegacyConfig(LegacyPath());
    return config;
  }
};

// The stored form of files without a version: reversed, each byte raised by 3.
std::string Scramble(const std::string& password) {
  // The string is reversed first and the offset is added through unsigned char, so bytes at 0x80
  // and above wrap modulo 256 whatever the sign of char. With an offset of 3, "ab" becomes "ba"
  // and then "ed".
  std::string out(password.rbegin(), password.rend());
  for (char& c : out) c = static_cast<char>(static_cast<unsigned char>(c) + CUtil::kScrambleOffset);
  return out;
}

// A file as the older program wrote it, in windows-1252, with elements the
// older schema did not have mixed in.
std::string HandWrittenOldFile(const std::string& declaration) {
  // The declaration is put in front so one body can be read with a windows-1252 declaration, a
  // Latin-1 one or none. Elements such as LogArchiving, ExtractAttachments, smtpretries, DataBase,
  // Routing and SMTPServerList are the ones the test expects to be ignored. The first account's
  // element name carries a non-ASCII byte, so names are converted as well as values.
  return declaration +
         "<trovx>\r\n"
         "<UseSMTPAuth on=\"true\" method=\"2\" smtpuser=\"relay\" smtppass=\"" +
         Scramble("p\xE4ss\x80") +
         "\"/>\r\n"
         "<smtpusessl>TRUE</smtpusessl>\r\n"
         "<preparsed xrcptto=\"true\" TO=\"false\" xlyris=\"false\"/>\r\n"
         "<Archiving on=\"true\" period=\"1\" folder=\"\" delete=\"true\" deleteonly=\"true\"/>\r\n"
         "<LogArchiving on=\"true\" period=\"2\"/>\r\n"
         "<Hyperlink on=\"true\"/><AutoUpdate on=\"true\"/><AutoResend on=\"true\"/>\r\n"
         "<datadir>MAIL2</datadir>\r\n"
         "<ExtractAttachments>true</ExtractAttachments>"
         "<ScanAllExceptGoods>false</ScanAllExceptGoods>\r\n"
         "<smtphost>mail.example.org:2525</smtphost>\r\n"
         "<pmaddress>postmaster@example.org</pmaddress><sendfrompm>true</sendfrompm>\r\n"
         "<connecttimeout>15</connecttimeout><poptimeout>90</poptimeout>"
         "<smtptimeout>120</smtptimeout><smtpretries>7</smtpretries>\r\n"
         "<ShortenLog on=\"true\" length=\"500\"/><OldLogFormat on=\"false\"/>\r\n"
         "<MailSize on=\"true\" length=\"2048\" from=\"08:00:00\" to=\"18:00:00\"/>\r\n"
         "<MailLimit on=\"true\" count=\"50\"/><SendNotificationsToPM on=\"false\"/>\r\n"
         "<CmdLineStart>C:\\Programme\\Pr\xFC"
         "fung.exe</CmdLineStart><CmdLineEnd>end</CmdLineEnd>"
         "<CmdLineVirusCheck>scan %s</CmdLineVirusCheck>\r\n"
         "<DataBase><UseDatabase>false</UseDatabase>"
         "<DatabaseType>SQL_SERVER</DatabaseType></DataBase>\r\n"
         "<Routing><RoutingRulesTemplate TemplateID=\"t\"/></Routing>\r\n"
         "<SMTPServerList><SMTPServer Name=\"other\" Host=\"x\"/></SMTPServerList>\r\n"
         "<accounts>\r\n"
         " <M\xFCller><datadir>M\xFCller</datadir><dest>m\xFCller@example.org</dest>"
         "<pophost>pop.example.org</pophost><servertype>SPOP3</servertype><port>0</port>"
         "<uid>mueller</uid><pwd>" +
         Scramble("gr\xFC\xDF") +
         "</pwd><singleaccount on=\"true\"/><leavemail on=\"true\"/>"
         "<SMTPServer>2</SMTPServer><ADImportOnlyPrimary>false</ADImportOnlyPrimary>"
         "</M\xFCller>\r\n"
         " <Firma><singleaccount on=\"false\"/><dest>example.org;example.net</dest>"
         "<servertype>IMAP</servertype><members EMAIL=\"a@example.org\" NAME=\"A\"/>"
         "<members EMAIL=\"b@example.net\"/></Firma>\r\n"
         "</accounts>\r\n"
         "<MailingLists><MailList1><List Name=\"team@example.org\"/>"
         "<Address>a@example.org</Address>"
         "<Address>b@example.net</Address></MailList1></MailingLists>\r\n"
         "</trovx>\r\n";
}

}  // namespace

// Files of the older program in its code page import completely, leave out
// what the older schema did not have, and become a main file that reads
// back to the same configuration.
TEST_F(LegacyConfigTest, HandWrittenOldFileImportsSavesAndLoadsAgain) {
  // The first declaration is double-quoted with CRLF, the second single-quoted with LF, and the
  // third is empty; every pass must give the same values.
  const char* declarations[] = {"<?xml version=\"1.0\" encoding=\"windows-1252\"?>\r\n",
                                "<?xml version='1.0' encoding='ISO-8859-1'?>\n", ""};
  for (const char* declaration : declarations) {
    SCOPED_TRACE(declaration);
    auto c = Import(HandWrittenOldFile(declaration));
    // A failed load stops this pass and prints the load error; the assertions below would only
    // fail in a cascade.
    ASSERT_EQ(c->m_bConfigLoaded, 1) << c->m_LoadError;
    // Without a version element, the scrambled password form and the short preparsed attribute
    // names apply.
    EXPECT_EQ(c->m_bHasVersion, 0);

    // The one server comes from the flat smtphost, UseSMTPAuth and smtpusessl elements; the
    // SMTPServerList element adds none.
    ASSERT_EQ(c->m_SMTPServers.size(), 1u);
    const CSMTPConfig& s = c->m_SMTPServers[0];
    // The name keeps the whole smtphost text, while the host and port are split at the colon:
    // "mail.example.org:2525" gives host "mail.example.org" and port 2525.
    EXPECT_EQ(s.m_Name, "mail.example.org:2525");
    EXPECT_EQ(s.m_Host, "mail.example.org");
    EXPECT_EQ(s.m_Port, 2525);
    EXPECT_EQ(s.m_Postmaster, "postmaster@example.org");
    EXPECT_EQ(s.m_UseAuthentication, 1);
    EXPECT_EQ(s.m_AuthMethod, 2);
    EXPECT_EQ(s.m_User, "relay");
    // Unscrambling and code-page conversion together must give this UTF-8 text, and the test
    // expects it under the Latin-1 declaration too.
    EXPECT_EQ(s.m_Pass, "päss€");
    EXPECT_EQ(s.m_UseSSL, 1);
    EXPECT_EQ(s.m_DefaultServer, 1);

    // Twelve entries exist although the file sets three attributes; xrcptto maps to the header
    // X-RCPT-TO.
    ASSERT_EQ(c->m_Preparsed.size(), 12u);
    EXPECT_EQ(c->m_Preparsed[0].m_Header, "X-RCPT-TO");
    EXPECT_TRUE(c->IsPreparsedHeaderActive("X-RCPT-TO"));
    EXPECT_FALSE(c->IsPreparsedHeaderActive("TO"));
    EXPECT_FALSE(c->IsPreparsedHeaderActive("X-LYRIS-Message-ID"));

    EXPECT_EQ(c->m_ArchivingOn, 1);
    EXPECT_EQ(c->m_ArchivingPeriod, 1);
    EXPECT_EQ(c->m_ArchivingDelete, 1);
    // The empty folder attribute falls back to Archives under the data folder.
    EXPECT_EQ(c->m_ArchivingFolder, app_.m_strDataFolder + "Archives");
    // The four flags are each 1, so the sum is 4 only if none of them was lost.
    EXPECT_EQ(c->m_HyperlinkOn + c->m_AutoUpdateOn + c->m_AutoResendOn + c->m_sendfrompm, 4);
    EXPECT_EQ(c->m_datadir, "MAIL2");
    EXPECT_EQ(c->m_datadirSetting, "MAIL2");
    EXPECT_EQ(c->m_connecttimeout, 15);
    EXPECT_EQ(c->m_poptimeout, 90);
    EXPECT_EQ(c->m_smtptimeout, 120);
    EXPECT_EQ(c->m_ShortenLogOn, 1);
    EXPECT_EQ(c->m_ShortenLogLength, 500);
    EXPECT_EQ(c->m_OldLogFormatOn, 0);
    EXPECT_EQ(c->m_CurMailSizeOn, 1);
    EXPECT_EQ(c->m_CurMailSizeLength, 2048);
    EXPECT_EQ(c->m_MailSizeFrom, "08:00:00");
    EXPECT_EQ(c->m_MailSizeTo, "18:00:00");
    EXPECT_EQ(c->m_MailLimitOn, 1);
    EXPECT_EQ(c->m_MailLimitCount, 50);
    EXPECT_EQ(c->m_CmdLineStart, "C:\\Programme\\Prüfung.exe");
    EXPECT_EQ(c->m_CmdLineVirusCheck, "scan %s");

    // Not in the older schema: as constructed.
    EXPECT_EQ(c->m_ArchivingDeleteOnly, 0);
    EXPECT_EQ(c->m_LogArchivingOn, 0);
    EXPECT_EQ(c->m_ExtractAttachments, 0);
    EXPECT_EQ(c->m_ScanAllExceptGoods, 1);
    EXPECT_EQ(c->m_smtpretries, 1);
    EXPECT_EQ(c->m_SendNotificationsToPMOn, 1);
    EXPECT_EQ(c->m_UseDatabase, 1);
    EXPECT_EQ(c->m_DatabaseType, 1);
    EXPECT_TRUE(c->m_RoutingTemplates.empty());
    // ...except the database file, which the database in use needs.
    EXPECT_EQ(c->m_AccessDatabase, app_.m_strDataFolder + "trovanix.db");

    ASSERT_EQ(c->m_nAccounts, 2);
    const CAccounts& m = *c->GetAccount(0);
    EXPECT_EQ(m.m_sAccountName, "Müller");
    EXPECT_EQ(m.m_DATADIR, "Müller");
    EXPECT_EQ(m.m_DEST, "müller@example.org");
    EXPECT_EQ(m.m_PWD, "grüß");
    // SPOP3 gives server type 2, and the stored port 0 is replaced by 995.
    EXPECT_EQ(m.m_SERVERTYPE, 2);
    EXPECT_EQ(m.m_PORT, 995);
    EXPECT_EQ(m.m_LEAVEMAIL, 1);
    // The account's SMTPServer value 2 is not taken; the account keeps -1.
    EXPECT_EQ(m.m_SMTPSERVER, -1);
    // The file says false, but the value stays 1.
    EXPECT_EQ(m.m_ADIMPORTONLYPRIMARY, 1);
    const CAccounts& f = *c->GetAccount(1);
    // singleaccount off makes this a multiple-recipient account with its two members entries.
    EXPECT_EQ(f.m_ISMULTIPLE, 1);
    ASSERT_EQ(f.m_Members.size(), 2u);
    EXPECT_EQ(f.m_Members[0]->m_NAME, "A");
    ASSERT_NE(c->FindMailingList("team@example.org"), nullptr);

    // The next save writes a main file that other parsers read, and loading
    // it gives the same configuration: saved again, it is the same file.
    c->m_ProgramVersion = "8.1.0.1077";
    ASSERT_TRUE(c->SaveConfig());
    const std::string mainFile = Path("QuorvexTrovanix.xml");
    ExpectWellFormedByOtherParsers(mainFile);
    const std::string firstSave = Read("QuorvexTrovanix.xml");
    CMasterConfig loaded(app_);
    // LoadConfig reads the main file that SaveConfig wrote to the data folder, not the older file.
    loaded.LoadConfig();
    ASSERT_EQ(loaded.m_bConfigLoaded, 1);
    EXPECT_EQ(loaded.GetAccount(0)->m_PWD, "grüß");
    EXPECT_EQ(loaded.m_SMTPServers[0].m_Pass, "päss€");
    loaded.m_ProgramVersion = c->m_ProgramVersion;
    ASSERT_TRUE(loaded.SaveConfig());
    // Saving what was loaded must reproduce the first save exactly, so the round trip loses
    // nothing.
    EXPECT_EQ(Read("QuorvexTrovanix.xml"), firstSave);
    ::unlink(mainFile.c_str());
  }
  // The older file itself is never changed.
  EXPECT_EQ(testenv::ReadFile(LegacyPath()), HandWrittenOldFile(""));
}

// A port is 1-65535 (D42): one outside it takes 25 with a line in the
// receive log, as the main file's reader does.
TEST_F(LegacyConfigTest, SmtpHostAndPortRules) {
  // In each case, elements is the content placed inside the root element, host, name and port are
  // the expected server fields, and logged is the port text that should appear in the log.
  struct Case {
    const char* elements;
    const char* host;
    const char* name;
    int port;
    const char* logged;  // the port text the log line names, or none
  } cases[] = {
      {"<smtphost>mail.example.org</smtphost>", "mail.example.org", "mail.example.org", 25,
       nullptr},
      {"<smtphost>mx:2525</smtphost>", "mx", "mx:2525", 2525, nullptr},
      {"<smtphost>mx:2525</smtphost><smtpport>587</smtpport>", "mx", "mx:2525", 587, nullptr},
      {"<smtphost>mx:abc</smtphost>", "mx", "mx:abc", 25, "0"},
      {"<smtphost>mail.example.org:0</smtphost>", "mail.example.org", "mail.example.org:0", 25,
       "0"},
      {"<smtphost>mx:4294967321</smtphost>", "mx", "mx:4294967321", 25, "4294967321"},
      {"<smtpport>70000</smtpport>", "", "", 25, "70000"},
      {"<smtpport>65540</smtpport>", "", "", 25, "65540"},
      {"<smtpport>65555</smtpport>", "", "", 25, "65555"},
      {"<smtpport>65535</smtpport>", "", "", 65535, nullptr},
      {"<smtpport>0</smtpport>", "", "", 25, "0"},
      {"<smtpport>-1</smtpport>", "", "", 25, "-1"},
      {"<smtpport>465</smtpport><smtphost>mx:2525</smtphost>", "mx", "mx:2525", 465, nullptr},
      {"<smtphost>mx:0</smtphost><smtpport>465</smtpport>", "mx", "mx:0", 465, nullptr},
  };
  // The cases show the order: a port written after the colon in smtphost is read first, and a
  // separate smtpport replaces it whichever element comes first. Only the final port is checked
  // against 1-65535, so "mx:0" followed by smtpport 465 gives 465 with no log line. Text that does
  // not parse is logged as 0. 4294967321 is 2^32 + 25, and 65540 and 65555 are 65536 plus 4 and
  // 19. These values are logged as written rather than wrapped into range.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.elements);
    // Only log text written by this import is examined, so lines from earlier cases do not count.
    const size_t before = ReceiveLog().size();
    auto c = Import(std::string("<trovx>") + k.elements + "</trovx>");
    ASSERT_EQ(c->m_SMTPServers.size(), 1u);
    EXPECT_EQ(c->m_SMTPServers[0].m_Host, k.host);
    EXPECT_EQ(c->m_SMTPServers[0].m_Name, k.name);
    EXPECT_EQ(c->m_SMTPServers[0].m_Port, k.port);
    const std::string log = ReceiveLog().substr(before);
    // Each bad port gives exactly one range line, and a good port gives none.
    EXPECT_EQ(testenv::CountOf(log, " is outside 1-65535"), k.logged ? 1 : 0) << log;
    if (k.logged) {
      EXPECT_NE(
          log.find(Format("SMTP server %s: the port %s is outside 1-65535, the port 25 is used",
                          k.name, k.logged)),
          std::string::npos)
          << log;
    }
  }

  // Without any server element: one default server in its reset state.
  auto bare = Import("<trovx/>");
  ASSERT_EQ(bare->m_SMTPServers.size(), 1u);
  const CSMTPConfig& s = bare->m_SMTPServers[0];
  EXPECT_EQ(s.m_Name, "");
  EXPECT_EQ(s.m_Port, 25);
  EXPECT_EQ(s.m_DefaultServer, 1);
  // An auth method of -1 and both flags at 0 are the reset state of a server that has no settings.
  EXPECT_EQ(s.m_AuthMethod, -1);
  EXPECT_EQ(s.m_UseAuthentication + s.m_UseSSL, 0);
  // The twelve preparsed headers and the Archives folder are filled even when the file names
  // nothing.
  EXPECT_EQ(bare->m_Preparsed.size(), 12u);
  EXPECT_EQ(bare->m_ArchivingFolder, app_.m_strDataFolder + "Archives");
}

// adv_nolokalremove overrides the earlier Archiving element. on='true' turns archiving off and
// maps days 7, 14 and 30 to periods 0, 1 and 2. on='false' leaves Archiving's on=1 and period=2.
// The folder /srv/arch is kept in every case.
TEST_F(LegacyConfigTest, OlderArchivingElementOverridesArchiving) {
  struct Case {
    const char* attrs;
    int on;
    int period;
  } cases[] = {{"on='true' days='7'", 0, 0},
               {"on='true' days='14'", 0, 1},
               {"on='true' days='30'", 0, 2},
               {"on='false'", 1, 2}};
  for (const Case& k : cases) {
    auto c = Import(std::string("<trovx><Archiving on='true' period='2' folder='/srv/arch'/>"
                                "<adv_nolokalremove ") +
                    k.attrs + "/></trovx>");
    EXPECT_EQ(c->m_ArchivingOn, k.on) << k.attrs;
    EXPECT_EQ(c->m_ArchivingPeriod, k.period) << k.attrs;
    EXPECT_EQ(c->m_ArchivingFolder, "/srv/arch");
  }
}

// A file that carries a version stores its passwords as Base64 and names
// its recipient headers as they are.
TEST_F(LegacyConfigTest, VersionedFileUsesCurrentForms) {
  // One Base64 value serves as both the server password and the account pwd, and both must decode
  // to the plain text.
  const std::string b64 = app_.m_Util.Base64EncodeString("geheim");
  auto c = Import(
      "<trovx><trovanixVersion>8.0.3</trovanixVersion>"
      "<UseSMTPAuth smtppass='" +
      b64 +
      "'/><preparsed xrcptto='true'/>"
      "<accounts><Box><pwd>" +
      b64 + "</pwd></Box></accounts></trovx>");
  EXPECT_EQ(c->m_bHasVersion, 1);
  EXPECT_EQ(c->m_SMTPServers[0].m_Pass, "geheim");
  EXPECT_EQ(c->GetAccount(0)->m_PWD, "geheim");
  EXPECT_EQ(c->m_Preparsed[0].m_Header, "xrcptto");
}

// Empty input, non-XML text and an unclosed element each leave the configuration unloaded, with an
// error text starting "XML Error: Code = 0x". Unlike the bare well-formed root, no default server
// or preparsed list is built.
TEST_F(LegacyConfigTest, UnreadableFileIsLoggedAndNothingIsTaken) {
  for (const char* bytes : {"", "not xml", "<trovx><accounts></trovx>"}) {
    auto c = Import(bytes);
    EXPECT_EQ(c->m_bConfigLoaded, 0) << bytes;
    EXPECT_EQ(c->m_LoadError.rfind("XML Error: Code = 0x", 0), 0u) << c->m_LoadError;
    EXPECT_TRUE(c->m_SMTPServers.empty());
    EXPECT_TRUE(c->m_Preparsed.empty());
  }
  ::unlink(LegacyPath().c_str());
  // When the file is missing, LoadLegacyConfig returns false and the receive log names the path
  // and the error code expected for a missing file.
  CMasterConfig missing(app_);
  EXPECT_FALSE(missing.LoadLegacyConfig(LegacyPath()));
  EXPECT_EQ(missing.m_bConfigLoaded, 0);
  EXPECT_NE(ReceiveLog().find("Error loading XML document for main config file " + LegacyPath() +
                              " :XML Error: Code = 0x80070002"),
            std::string::npos)
      << ReceiveLog();
}

// The read probe is called with a step name at points during the read. Throwing from it simulates
// a failure partway through, and the load still reports success with what was read before.
TEST_F(LegacyConfigTest, ExceptionWhileReadingKeepsWhatWasRead) {
  const std::string file =
      "<trovx><smtphost>mx</smtphost><accounts><One><SMTPServer>3</SMTPServer></One><Two/><Three/>"
      "</accounts><MailingLists><L><List Name='l@example.org'/></L></MailingLists></trovx>";
  // The probe throws on the second account step. The first account is counted, and a second entry
  // is already in m_Accounts but not counted, so the vector holds 2 while m_nAccounts is 1.
  int accounts = 0;
  configfile::SetReadProbeForTest([&accounts](const char* step) {
    if (std::string(step) == "account" && ++accounts == 2) throw std::runtime_error("cut");
  });
  auto c = Import(file);
  EXPECT_EQ(c->m_bConfigLoaded, 1);
  ASSERT_EQ(c->m_SMTPServers.size(), 1u);
  EXPECT_EQ(c->m_SMTPServers[0].m_Host, "mx");
  EXPECT_EQ(c->m_nAccounts, 1);
  ASSERT_EQ(c->m_Accounts.size(), 2u);
  EXPECT_EQ(c->GetAccount(0)->m_SMTPSERVER, -1);
  // Mailing lists come after the accounts in the file and are never reached.
  EXPECT_EQ(c->FindMailingList("l@example.org"), nullptr);
  EXPECT_NE(ReceiveLog().find(" Exception on loading XML document for main config file "
                              "tolvecfg.xml. please check your config. \n"),
            std::string::npos)
      << ReceiveLog();
  // The exception's own message is logged on its own line after the general message.
  EXPECT_NE(ReceiveLog().find(" cut\n"), std::string::npos) << ReceiveLog();

  // Cut before the server was complete: no server is added.
  configfile::SetReadProbeForTest([](const char* step) {
    if (std::string(step) == "preparsed") throw std::runtime_error("early");
  });
  auto early = Import(file);
  EXPECT_EQ(early->m_bConfigLoaded, 1);
  EXPECT_TRUE(early->m_SMTPServers.empty());
  // The preparsed step comes before the server is added and before any account, so both stay empty
  // while m_bConfigLoaded is still 1.
  EXPECT_EQ(early->m_nAccounts, 0);
}
