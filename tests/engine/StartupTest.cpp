/*
 * Checks startup: the DNS domain taken from resolv.conf text, the data folder and registry key,
 * the support address, the move of old log files, the loading of the main configuration with its
 * failure paths, and a whole InitInstance run. The StartupTest fixture points the data and program
 * folders into a temporary directory. It also replaces the spam-list and database-update hooks
 * with recorders that append to calls_, so tests can check which of them ran. TearDown undoes any
 * fixed clock a test set.
 */
#include "engine/app/Startup.h"

#include <gtest/gtest.h>

#include "EngineTestUtil.h"
#include "engine/app/TrovanixApp.h"
#include "platform/Clock.h"
#include "platform/RegistryStore.h"
#include "platform/Root.h"

namespace {

// Rows: a named domain line wins over search, even a later one, and the last domain line wins over
// earlier ones. A bare "domain" line is ignored, text after '#' is ignored, search gives its last
// name, names are lowercased, and no match gives "".
TEST(DnsDomain, TakesTheDomainLineElseTheLastSearchName) {
  struct Row {
    const char* resolvConf;
    const char* domain;
  } rows[] = {
      {"nameserver 10.0.0.1\ndomain Corp.Example.COM\n", "corp.example.com"},
      {"search a.example B.Example\n", "b.example"},
      {"domain\nsearch x.org\n", "x.org"},
      {"domain one.example\ndomain two.example\nsearch s.example\n", "two.example"},
      {"# domain no.example\nsearch a.example # b.example\n", "a.example"},
      {"nameserver 10.0.0.1\n", ""},
      {"", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.resolvConf);
    EXPECT_EQ(DnsDomainFromResolvConf(row.resolvConf), row.domain);
  }
}

// Pins the exact results: lowercase after the last comma, ",a,b" unchanged and "a,,b" giving ",b".
TEST(DnsDomain, ListRuleKeepsTheLastElement) {
  EXPECT_EQ(LastListElement("One.Example,Two.EXAMPLE"), "two.example");
  EXPECT_EQ(LastListElement(",a,b"), ",a,b");
  EXPECT_EQ(LastListElement("a,,b"), ",b");
  EXPECT_EQ(LastListElement("single"), "single");
}

// The app reads etc/resolv.conf inside this TempDir, as the expected "lan.example" shows.
TEST(DnsDomain, ReadFromResolvConfUnderTheRoot) {
  testenv::TempDir root;
  platform::MakeDirs(root / "etc");
  testenv::WriteFile(root / "etc/resolv.conf", "search lan.example\n");
  CTrovanixApp app;
  EXPECT_EQ(app.GetDnsDomain(), "lan.example");
}

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_.m_strDataFolder = dir_ / "data/";
    app_.m_strProgramFolder = dir_ / "prog/";
    platform::MakeDirs(app_.m_strDataFolder);
    platform::MakeDirs(app_.m_strProgramFolder);
    // Recorders instead of the real work, so the tests see which startup steps ran.
    app_.m_Hooks.loadSpamLists = [this] { calls_ += "spam "; };
    app_.m_Hooks.updateDatabase = [this] { calls_ += "database "; };
  }
  // Later tests must see real time again after SetFixed.
  void TearDown() override { platform::Clock::Reset(); }

  testenv::TempDir dir_;
  CTrovanixApp app_;
  std::string calls_;
};

// The folder read from the registry gets a trailing slash and is created.
TEST_F(StartupTest, DataFolderFromRegistryGetsItsSlash) {
  platform::RegistryStore().SetString(CTrovanixApp::kRegistryKey, "0099BP", dir_ / "custom");
  app_.SetupDataFolder();
  EXPECT_EQ(app_.m_strDataFolder, dir_ / "custom/");
  EXPECT_TRUE(platform::IsDirectory(dir_ / "custom"));
}

TEST_F(StartupTest, SupportAddressComesFromTheRegistryOrAnExampleDomain) {
  // With no registry value the fixed example address is returned; a stored value has its
  // surrounding spaces trimmed.
  EXPECT_EQ(app_.GetSupportAddressSetting(), "support@example.com");
  platform::RegistryStore().SetString(CTrovanixApp::kRegistryKey, "SupportAddress",
                                      " help@vendor.example ");
  EXPECT_EQ(app_.GetSupportAddressSetting(), "help@vendor.example");
}

// At first start the registry key is missing, so the default folder under common application data
// is used, created and recorded by creating the key.
TEST_F(StartupTest, DefaultDataFolderAndRegistryKeyAreCreatedAtFirstStart) {
  ASSERT_FALSE(platform::RegistryStore().KeyExists(CTrovanixApp::kRegistryKey));
  app_.SetupDataFolder();
  EXPECT_EQ(app_.m_strDataFolder,
            platform::CommonAppDataFolder() + "brivane/Quorvex Trovanix 2008/");
  EXPECT_TRUE(platform::IsDirectory(app_.m_strDataFolder));
  EXPECT_TRUE(platform::RegistryStore().KeyExists(CTrovanixApp::kRegistryKey));
}

TEST_F(StartupTest, OlderLogFilesMoveOnlyIntoANewLogsFolder) {
  // Logs are moved only into a Logs folder that did not exist yet; when one already exists, all
  // four files stay where they are.
  for (bool logsExisted : {false, true}) {
    SCOPED_TRACE(logsExisted);
    app_.m_strDataFolder = dir_ / (logsExisted ? "d2/" : "d1/");
    platform::MakeDirs(app_.m_strDataFolder);
    if (logsExisted) platform::MakeDirs(app_.m_strDataFolder + "Logs");
    for (const char* name : {"tolvreceive.log", "tolvesend.log", "tolverss.log", "trovanix.log"})
      testenv::WriteFile(app_.m_strDataFolder + name, name);
    app_.PrepareLogsFolder();
    for (const char* name : {"tolvreceive.log", "tolvesend.log", "tolverss.log", "trovanix.log"}) {
      EXPECT_EQ(platform::PathExists(app_.m_strDataFolder + name), logsExisted) << name;
      EXPECT_EQ(platform::PathExists(app_.m_strDataFolder + "Logs/" + name), !logsExisted) << name;
    }
  }
}

TEST_F(StartupTest, ReadableMainFileLoadsWithScanLists) {
  ASSERT_TRUE(enginetest::WriteMainConfig(app_.m_strDataFolder, [](CMasterConfig& c) {
    c.AddAccount("box");
    c.m_CmdLineStart = "/opt/start";
  }));
  app_.LoadConfiguration();
  EXPECT_EQ(app_.m_bNoConfig, 0);
  EXPECT_EQ(app_.m_Config.m_bConfigLoaded, 1);
  EXPECT_EQ(app_.m_Config.m_nAccounts, 1);
  EXPECT_EQ(app_.m_Config.m_CmdLineStart, "/opt/start");
  // The main-file reader runs the database column check itself.
  EXPECT_EQ(calls_, "spam ");
}

TEST_F(StartupTest, UnreadableMainFileIsMovedToTheBackupNameAndTheRunGoesOn) {
  const std::time_t when = 1700000000;
  platform::Clock::SetFixed(when);
  // Truncated XML, so the main file cannot be read.
  testenv::WriteFile(app_.MainConfigPath(), "<trovx><accounts>");
  app_.LoadConfiguration();
  // The backup name is built from the data folder and the fixed local time, and the file keeps its
  // content under that name.
  const std::string backup = ConfigBackupPath(app_.m_strDataFolder, platform::LocalTime(when));
  EXPECT_EQ(app_.m_strConfigBackupPath, backup);
  EXPECT_NE(backup.find("QuorvexTrovanix_backup_2023-11-1"), std::string::npos) << backup;
  EXPECT_EQ(testenv::ReadFile(backup), "<trovx><accounts>");
  EXPECT_FALSE(platform::PathExists(app_.MainConfigPath()));
  // The run goes on with an unloaded configuration instead of treating the install as having none.
  EXPECT_EQ(app_.m_bNoConfig, 0);
  EXPECT_EQ(app_.m_Config.m_bConfigLoaded, 0);
  EXPECT_EQ(calls_, "spam ");
}

TEST_F(StartupTest, AMainFileThatCannotBeMovedAsideIsNotReportedAsRenamed) {
  const std::time_t when = 1700000000;
  platform::Clock::SetFixed(when);
  testenv::WriteFile(app_.MainConfigPath(), "<trovx><accounts>");
  const std::string backup = ConfigBackupPath(app_.m_strDataFolder, platform::LocalTime(when));
  testenv::WriteFile(backup, "older backup");  // moves never replace
  app_.LoadConfiguration();
  // The move fails because the backup name is taken, so no backup path is reported and the older
  // backup keeps its content.
  EXPECT_EQ(app_.m_strConfigBackupPath, "");
  EXPECT_EQ(testenv::ReadFile(backup), "older backup");
  EXPECT_EQ(app_.m_Config.m_bConfigLoaded, 0);
}

TEST_F(StartupTest, WithoutMainFileTheOlderFileIsImportedOrNoConfigurationIsNoted) {
  // No main file and no older file: both "no configuration" flags are set, and a default
  // configuration with a database in the data folder is used.
  app_.LoadConfiguration();
  EXPECT_EQ(app_.m_bNoConfig, 1);
  EXPECT_EQ(app_.m_bNoConfigAtAll, 1);
  EXPECT_EQ(app_.m_Config.m_AccessDatabase, app_.m_strDataFolder + "trovanix.db");
  // A first-run configuration has the built-in recipient headers.
  ASSERT_EQ(app_.m_Config.m_Preparsed.size(), 12u);
  EXPECT_EQ(app_.m_Config.m_Preparsed[0].m_Header, "TO");
  EXPECT_EQ(app_.m_Config.m_Preparsed[0].m_Active, 1);

  std::string imported;
  // Reset, so the second call's value is the one checked.
  app_.m_bNoConfigAtAll = 0;
  app_.m_Hooks.loadLegacyConfig = [&](const std::string& path) { imported = path; };
  testenv::WriteFile(app_.m_strProgramFolder + "tolvecfg.xml", "<x/>");
  app_.LoadConfiguration();
  EXPECT_EQ(imported, app_.m_strProgramFolder + "tolvecfg.xml");
  EXPECT_EQ(app_.m_bNoConfig, 0);
  EXPECT_EQ(app_.m_bNoConfigAtAll, 0);
  // calls_ covers both calls: neither loaded spam lists, and only the import ran the database
  // update.
  EXPECT_EQ(calls_, "database ");
}

TEST(StartupRun, WholeStartUpRunsTheOptionInAnyLetterCase) {
  testenv::TempDir root;
  CTrovanixApp app;
  std::string calls;
  app.m_Hooks.receiveAccountMails = [&](CAccounts*) { calls += "receive "; };
  app.m_Hooks.sendAllLists = [&] { calls += "send "; };
  app.m_Hooks.reorgArchive = [&] { calls += "archive "; };
  const std::string data = platform::CommonAppDataFolder() + "brivane/Quorvex Trovanix 2008/";
  ASSERT_TRUE(enginetest::WriteMainConfig(data, [](CMasterConfig& c) {
    c.AddAccount("box");
    c.m_SMTPServers.emplace_back();
  }));

  // InitInstance returns false for a one-shot option run; "/RECV" in capitals still selects
  // receiving, and only the receive hook runs.
  EXPECT_FALSE(app.InitInstance({"trovanix", "/RECV"}));
  EXPECT_EQ(calls, "receive ");
  EXPECT_EQ(app.m_strDataFolder, data);
  EXPECT_EQ(app.m_Config.m_ProgramVersion, TROVANIX_VERSION);
  EXPECT_EQ(app.m_strVersionText, std::string(TROVANIX_VERSION) + " x86");
  const std::string log = testenv::ReadLogs(data, "trovanixsend_");
  // The start line names the option in lower case.
  EXPECT_NE(log.find("Starting trovanix " + app.m_strVersionText + " on " + app.m_strComputerName +
                     "(" + app.m_strOSVersionName + ") with /recv\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(app.ExitInstance(), 0);
}

}  // namespace
