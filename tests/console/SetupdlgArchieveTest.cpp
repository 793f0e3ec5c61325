/*
 * Tests the archive page of the settings sheet, which has three tabs for mails, logs and the
 * database. The fixture shows the page inside a sheet via SheetWith. Tests click controls by id
 * and either apply the sheet and read the saved main configuration back through SavedConfig, or
 * inspect the URLs, boxes and log lines the page produced. The archive buttons are checked by
 * validating the written ZIP files with unzip -t and libzip. The database test button is tried on
 * database files in the data folder and, when available, on a shared Postgres server through ODBC.
 */
#include "console/pages/SetupdlgArchieve.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>

#include "config/PulledEmailsDb.h"
#include "console/pages/SubDlgArchiveDB.h"
#include "console/pages/SubDlgArchiveTabs.h"
#include "console/support/ConsoleTestUtil.h"
#include "console/support/ScriptedUi.h"
#include "peers/Postgres.h"
#include "peers/Process.h"
#include "platform/Clock.h"
#include "platform/FileOps.h"

namespace {

using consoletest::Control;
using consoletest::SavedConfig;
using consoletest::ScriptedUi;
using consoletest::SheetWith;

using consoletest::Retype;

// A failed ASSERT here only leaves this helper, so the calling test goes on and reports further
// failures.
void Click(QWidget* root, int id) {
  auto* button = Control<QAbstractButton>(root, id);
  ASSERT_NE(button, nullptr) << id;
  button->click();
}

// Formats the local time now. Formats such as "%Y-%m-%d" give 10 characters, well within the
// buffer.
std::string Today(const char* format) {
  const std::tm tm = platform::Clock::LocalNow();
  char text[32];
  std::strftime(text, sizeof text, format, &tm);
  return text;
}

class ArchievePageTest : public ::testing::Test {
 public:
  // Builds a new sheet and page from the current configuration and replaces the previous one.
  // Configuration changes meant for the page must therefore come before this call.
  void Show() {
    shown_ = std::make_unique<SheetWith<CSetupdlgArchieve>>(
        ui_, std::make_unique<CSetupdlgArchieve>(console_.app, console_.app.m_Config, ui_));
  }
  QWidget* Mails() { return shown_->page->MailsTab(); }
  QWidget* Logs() { return shown_->page->LogsTab(); }
  QWidget* Database() { return shown_->page->DatabaseTab(); }
  CMasterConfig& Config() { return console_.app.m_Config; }
  std::string ReceiveLog() { return testenv::ReadLogs(console_.DataFolder(), "trovanixreceive_"); }

  consoletest::ConsoleApp console_;
  ScriptedUi ui_;
  std::unique_ptr<SheetWith<CSetupdlgArchieve>> shown_;
};

TEST_F(ArchievePageTest, TabsInTheirOrderAndSwitchesEnableTheirControls) {
  Config().m_SqlServerName = "db.example.net";
  Show();
  // Apply stays disabled until a control is changed.
  EXPECT_FALSE(shown_->sheet->ApplyButton()->isEnabled());
  auto* tabs = Control<QTabWidget>(shown_->page, 1019);
  ASSERT_EQ(tabs->count(), 3);
  EXPECT_EQ(tabs->tabText(0), consoletest::Res(307));
  EXPECT_EQ(tabs->tabText(1), consoletest::Res(309));
  EXPECT_EQ(tabs->tabText(2), consoletest::Res(47));
  // On both the mails and logs tabs the period combo offers 3 entries, and the folder field starts
  // disabled. Clicking switch 390 enables the five dependent controls, and that change enables
  // Apply.
  for (QWidget* tab : {Mails(), Logs()}) {
    tabs->setCurrentWidget(tab);
    EXPECT_EQ(Control<QComboBox>(tab, 620)->count(), 3);
    EXPECT_FALSE(Control<QLineEdit>(tab, 803)->isEnabled());
    Click(tab, 390);
    for (int id : {341, 342, 620, 803, 619}) EXPECT_TRUE(Control<QWidget>(tab, id)->isEnabled());
  }
  EXPECT_TRUE(shown_->sheet->ApplyButton()->isEnabled());

  // Without the database every field is off; the test stays usable.
  Config().m_UseDatabase = 0;
  Show();
  tabs = Control<QTabWidget>(shown_->page, 1019);
  tabs->setCurrentWidget(Database());
  for (int id : {1193, 1202, 1195, 1194, 1196, 1197, 1198, 1199, 1201, 1200})
    EXPECT_FALSE(Control<QWidget>(Database(), id)->isEnabled()) << id;
  EXPECT_TRUE(Control<QWidget>(Database(), 1205)->isEnabled());
  Click(Database(), 1204);
  EXPECT_TRUE(Control<QWidget>(Database(), 1197)->isEnabled());
}

TEST_F(ArchievePageTest, EditsOfTheThreeTabsReachTheMainFile) {
  struct Case {
    const char* name;
    std::function<void(ArchievePageTest&)> edit;
    std::function<void(const CMasterConfig&)> check;
  };
  const std::string data = console_.DataFolder();
  // Each case edits the freshly shown page. The check reads the file saved by Apply, not the
  // in-memory configuration.
  const std::vector<Case> cases = {
      {"shorten with empty length stores 1",
       [](ArchievePageTest& t) {
         Click(t.Logs(), 865);
         Retype(Control<QLineEdit>(t.Logs(), 328), "");
       },
       [](const CMasterConfig& c) {
         // With shortening on, an empty length is stored as 1. The next case shows that 0 is also
         // stored as 1.
         EXPECT_EQ(c.m_ShortenLogOn, 1);
         EXPECT_EQ(c.m_ShortenLogLength, 1);
       }},
      {"shorten with 0 stores 1, 250 stays",
       [](ArchievePageTest& t) {
         Click(t.Logs(), 865);
         Retype(Control<QLineEdit>(t.Logs(), 328), "0");
       },
       [](const CMasterConfig& c) { EXPECT_EQ(c.m_ShortenLogLength, 1); }},
      {"shorten off keeps 0",
       [](ArchievePageTest& t) { Retype(Control<QLineEdit>(t.Logs(), 328), "0"); },
       [](const CMasterConfig& c) {
         // With shortening off, a length of 0 is kept as typed.
         EXPECT_EQ(c.m_ShortenLogOn, 0);
         EXPECT_EQ(c.m_ShortenLogLength, 0);
       }},
      {"mail archiving with an empty folder gets Archives, the log folder stays empty",
       [](ArchievePageTest& t) {
         Click(t.Mails(), 390);
         Click(t.Logs(), 390);
         Control<QComboBox>(t.Mails(), 620)->setCurrentIndex(2);
       },
       [data](const CMasterConfig& c) {
         EXPECT_EQ(c.m_ArchivingOn, 1);
         EXPECT_EQ(c.m_ArchivingPeriod, 2);
         // An empty mail archive folder becomes the data folder plus "Archives" when saved. The
         // log folder gets no such default.
         EXPECT_EQ(c.m_ArchivingFolder, data + "Archives");
         EXPECT_EQ(c.m_LogArchivingOn, 1);
         EXPECT_EQ(c.m_LogArchivingFolder, "");
       }},
      {"delete boxes of the mails tab leave the log settings alone",
       [](ArchievePageTest& t) {
         Click(t.Mails(), 390);
         Click(t.Mails(), 341);
         Click(t.Mails(), 342);
         Retype(Control<QLineEdit>(t.Mails(), 803), "/srv/archives");
       },
       [](const CMasterConfig& c) {
         EXPECT_EQ(c.m_ArchivingDelete, 1);
         EXPECT_EQ(c.m_ArchivingDeleteOnly, 1);
         EXPECT_EQ(c.m_ArchivingFolder, "/srv/archives");
         EXPECT_EQ(c.m_LogArchivingDelete, 0);
         EXPECT_EQ(c.m_LogArchivingDeleteOnly, 0);
         // Zero here shows that the click on 841 in the loop really reached the saved file.
         EXPECT_EQ(c.m_OldLogFormatOn, 0);
       }},
      {"database server with SQL login",
       [](ArchievePageTest& t) {
         Click(t.Database(), 1194);
         Click(t.Database(), 1200);
         QTest::keyClicks(Control<QLineEdit>(t.Database(), 1196), "sa");
         QTest::keyClicks(Control<QLineEdit>(t.Database(), 1197), "secret");
         QTest::keyClicks(Control<QComboBox>(t.Database(), 1198), "db.example.net");
         QTest::keyClicks(Control<QComboBox>(t.Database(), 1199), "Mail");
       },
       [](const CMasterConfig& c) {
         EXPECT_EQ(c.m_DatabaseType, 0);
         EXPECT_EQ(c.m_UseSQLAuth, 0);
         EXPECT_EQ(c.m_SqlServerUser, "sa");
         EXPECT_EQ(c.m_SqlServerPassword, "secret");
         EXPECT_EQ(c.m_SqlServerName, "db.example.net");
         EXPECT_EQ(c.m_SqlDatabase, "Mail");
       }},
  };
  // Resets the fields the cases check before each case, since the cases share one configuration.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CMasterConfig& config = Config();
    config.m_OldLogFormatOn = 1;
    config.m_ShortenLogOn = 0;
    config.m_ShortenLogLength = 0;
    config.m_ArchivingOn = config.m_LogArchivingOn = 0;
    config.m_ArchivingFolder.clear();
    config.m_LogArchivingFolder.clear();
    Show();
    Click(Logs(), 841);  // detailed logs off
    c.edit(*this);
    // Apply must succeed before the saved file is reloaded into a separate reader.
    ASSERT_TRUE(shown_->sheet->Apply());
    SavedConfig saved(data);
    ASSERT_TRUE(saved.loaded);
    c.check(saved.reader.m_Config);
  }
}

TEST_F(ArchievePageTest, ViewLogsOpensTheExistingFilesOfTheStoredSetting) {
  const std::string logs = console_.DataFolder() + "Logs/";
  platform::MakeDirs(logs);
  const std::string date = Today("%Y-%m-%d");
  testenv::WriteFile(logs + "trovanixreceive_" + date + ".log", "r\n");
  testenv::WriteFile(logs + "trovanixrss_" + date + ".log", "s\n");
  // With the old log format stored, the button opens today's receive log and then the rss log, in
  // that order.
  Config().m_OldLogFormatOn = 1;
  Show();
  Click(Logs(), 841);  // not applied: the stored setting counts
  Click(Logs(), 363);
  EXPECT_EQ(
      ui_.TextsOf(ScriptedUi::Kind::OpenUrl),
      (QStringList{
          QUrl::fromLocalFile(QString::fromStdString(logs + "trovanixreceive_" + date + ".log"))
              .toString(),
          QUrl::fromLocalFile(QString::fromStdString(logs + "trovanixrss_" + date + ".log"))
              .toString()}));

  // The traffic log's name begins with a capital letter.
  ui_.asked.clear();
  Config().m_OldLogFormatOn = 0;
  // The configuration changes without a new Show, so the button reads the setting at the moment of
  // the click. Without the traffic log file it shows one box and opens nothing.
  Click(Logs(), 363);
  EXPECT_EQ(ui_.CountOf(ScriptedUi::Kind::OpenUrl), 0);
  EXPECT_EQ(ui_.CountOf(ScriptedUi::Kind::MessageBox), 1);
  testenv::WriteFile(logs + "Trovanix_" + date + ".log", "t\n");
  Click(Logs(), 363);
  EXPECT_EQ(
      ui_.TextsOf(ScriptedUi::Kind::OpenUrl),
      QStringList{QUrl::fromLocalFile(QString::fromStdString(logs + "Trovanix_" + date + ".log"))
                      .toString()});
}

// Entries of a ZIP file as libzip reads it after its consistency check,
// and whether unzip -t accepts it.
std::vector<std::string> CheckedZip(const std::string& path) {
  // unzip -t must exit with 0, and its output is printed on failure.
  std::string out;
  EXPECT_EQ(peers::Run({"unzip", "-t", path}, &out), 0) << out;
  int err = 0;
  // ZIP_CHECKCONS makes zip_open refuse archives whose central directory is inconsistent.
  zip_t* z = zip_open(path.c_str(), ZIP_CHECKCONS | ZIP_RDONLY, &err);
  EXPECT_NE(z, nullptr) << err;
  std::vector<std::string> names;
  if (!z) return names;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i)
    names.push_back(zip_get_name(z, i, 0));
  // zip_discard closes the read-only archive without writing anything back.
  zip_discard(z);
  return names;
}

TEST_F(ArchievePageTest, ArchiveButtonsWriteRealArchivesFromTheAppliedSettings) {
  CMasterConfig& config = Config();
  // Creates and selects one account, whose data directory forms the path inside the mail archive.
  config.AddAccount("alpha");
  config.SelectAccount(0);
  const std::string account = console_.DataFolder() + config.m_datadir + "/";
  platform::MakeDirs(account);
  testenv::WriteFile(account + "done.send", "Subject: a\r\n\r\nbody\r\n");
  testenv::WriteFile(account + "queued.mail", "Subject: b\r\n\r\nbody\r\n");
  const std::string logs = console_.DataFolder() + "Logs/";
  platform::MakeDirs(logs);
  testenv::WriteFile(logs + "trovanixsend_" + Today("%Y-%m-%d") + ".log", "line\n");
  config.m_LogArchivingFolder = "LogZips";  // relative: below the data folder
  Show();
  // Not applied: the buttons work from the stored folders.
  Retype(Control<QLineEdit>(Logs(), 803), "/nonexistent/elsewhere");

  // Only done.send is archived and queued.mail is left out. The entry keeps the account directory
  // as its prefix, and the ZIP lands in the default Archives folder.
  Click(Mails(), 1018);
  const std::string archives = console_.DataFolder() + "Archives/";
  std::vector<platform::DirEntry> made = platform::ListDirectory(archives);
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(CheckedZip(archives + made[0].name),
            std::vector<std::string>{config.m_datadir + "/done.send"});

  Click(Logs(), 1016);
  // The log archive is named with today's date in underscores and lies in the stored relative
  // folder below the data folder, not in the retyped one.
  const std::string zipName =
      console_.DataFolder() + "LogZips/Trovanix_Logs_" + Today("%Y_%m_%d") + ".zip";
  ASSERT_TRUE(platform::IsRegularFile(zipName));
  const std::vector<std::string> entries = CheckedZip(zipName);
  EXPECT_NE(
      std::find(entries.begin(), entries.end(), "Logs/trovanixsend_" + Today("%Y-%m-%d") + ".log"),
      entries.end());
  // Neither button asked or showed anything.
  EXPECT_TRUE(ui_.asked.empty());
}

// Turns the database on and opens the database tab before each test.
class DatabaseTestButton : public ArchievePageTest {
 protected:
  void SetUp() override {
    Config().m_UseDatabase = 1;
    Show();
    Control<QTabWidget>(shown_->page, 1019)->setCurrentWidget(Database());
  }
  // Returns the text of the last result box, or an empty string when none was shown.
  QString Outcome() {
    const QStringList shown = ui_.TextsOf(ScriptedUi::Kind::MsgBox);
    return shown.isEmpty() ? QString() : shown.last();
  }
};

TEST_F(DatabaseTestButton, SqliteFileThatDoesNotExistIsReportedAndNotCreated) {
  const std::string missing = console_.DataFolder() + "missing.db";
  // Control 1193 selects the file-based database, whose path is typed into 1202.
  Click(Database(), 1193);
  Retype(Control<QLineEdit>(Database(), 1202), QString::fromStdString(missing));
  Click(Database(), 1205);
  EXPECT_EQ(Outcome(), consoletest::Res(2293));
  // The test reports the missing file with 2293 and does not create it. The receive log records
  // the start of the test and the reason.
  EXPECT_FALSE(platform::PathExists(missing));
  const std::string log = ReceiveLog();
  EXPECT_NE(log.find("KDRT ADMIN : Start DB connection test"), std::string::npos);
  EXPECT_NE(log.find("Database not existing"), std::string::npos);

  // A relative name lies below the data folder.
  DbError error;
  DbSettings made;
  made.AccessDatabase = console_.DataFolder() + "there.db";
  // Creates there.db in the data folder, so typing only "there.db" has to resolve below that
  // folder for the test to succeed.
  ASSERT_NE(OpenDbConnection(made, console_.DataFolder(), &error), nullptr) << error.Text();
  Retype(Control<QLineEdit>(Database(), 1202), QStringLiteral("there.db"));
  Click(Database(), 1205);
  EXPECT_EQ(Outcome(), consoletest::Res(2294));
  EXPECT_NE(ReceiveLog().find("connection succeed"), std::string::npos);
}

// The engine creates its default file and the table in it on first use: the
// test opens that file as the engine would, on a fresh installation too, and
// reports what the engine would meet there.
TEST_F(DatabaseTestButton, TheDefaultFileIsOpenedAsTheEngineOpensIt) {
  const std::string file = DefaultDbFile(console_.DataFolder());
  Click(Database(), 1193);
  // The file is removed before each pass. An empty field, the full default path and a Windows path
  // all succeed, and afterwards the default file exists with a PulledEmails table that has a File
  // column.
  for (const char* typed : {"", "default", "C:\\Programme\\Trovanix\\trovanix.mdb"}) {
    SCOPED_TRACE(typed);
    platform::RemoveFile(file);
    Retype(Control<QLineEdit>(Database(), 1202),
           std::string(typed) == "default" ? QString::fromStdString(file) : QString(typed));
    Click(Database(), 1205);
    EXPECT_EQ(Outcome(), consoletest::Res(2294));
    DbSettings settings;
    settings.AccessDatabase = file;
    DbError error;
    DbConnectionPtr db = OpenDbConnection(settings, console_.DataFolder(), &error);
    ASSERT_NE(db, nullptr) << error.Text();
    EXPECT_TRUE(db->Execute("SELECT \"File\" FROM \"PulledEmails\"", {}, &error)) << error.Text();
    db->Close();
  }

  // 4096 'x' bytes are not a database, so the result is neither success nor "missing". The log
  // still counts only the three earlier successes.
  testenv::WriteFile(file, std::string(4096, 'x'));  // no database
  Click(Database(), 1205);
  EXPECT_NE(Outcome(), consoletest::Res(2294));
  EXPECT_NE(Outcome(), consoletest::Res(2293));
  EXPECT_EQ(testenv::CountOf(ReceiveLog(), "connection succeed"), 3);
}

TEST_F(DatabaseTestButton, PostgresThroughOdbcSucceedsOrSaysWhyWithoutThePassword) {
  peers::Postgres& pg = peers::Postgres::Shared();
  REQUIRE_PEER(pg.ok(), pg.error());
  Click(Database(), 1194);
  Click(Database(), 1200);
  QTest::keyClicks(Control<QLineEdit>(Database(), 1196), QString::fromStdString(pg.user()));
  Control<QComboBox>(Database(), 1198)->setEditText(QString::fromStdString(pg.ServerString()));
  Control<QComboBox>(Database(), 1199)->setEditText(QString::fromStdString(pg.database()));

  // The wrong password contains ';' and '}', characters with meaning in ODBC connection strings.
  // The refusal text must not repeat it.
  const std::string wrong = "Wr0ng;pass}word";
  QTest::keyClicks(Control<QLineEdit>(Database(), 1197), QString::fromStdString(wrong));
  Click(Database(), 1205);
  const QString refused = Outcome();
  EXPECT_NE(refused, consoletest::Res(2294));
  EXPECT_FALSE(refused.isEmpty());
  EXPECT_FALSE(refused.contains(QString::fromStdString(wrong)));

  Retype(Control<QLineEdit>(Database(), 1197), QString::fromStdString(pg.password()));
  Click(Database(), 1205);
  EXPECT_EQ(Outcome(), consoletest::Res(2294));

  const std::string log = ReceiveLog();
  // Both attempts are logged and one succeeds. Neither password appears in the log.
  EXPECT_EQ(testenv::CountOf(log, "KDRT ADMIN : Start DB connection test"), 2);
  EXPECT_NE(log.find("connection succeed"), std::string::npos);
  EXPECT_EQ(log.find(pg.password()), std::string::npos);
  EXPECT_EQ(log.find(wrong), std::string::npos);
  // The test used the values shown, not the stored ones.
  EXPECT_EQ(Config().m_DatabaseType, 1);
}

}  // namespace
