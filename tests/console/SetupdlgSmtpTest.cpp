// The SMTP servers page: the list, the checks on save, the default server,
// the renumbering after a delete, the NTLM choice and the test connection
// against aiosmtpd.

#include "console/pages/SetupdlgSmtp.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include "config/Accounts.h"
#include "config/ConfigApp.h"
#include "console/framework/UiText.h"
#include "console/support/ConsoleTestUtil.h"
#include "console/support/ScriptedUi.h"
#include "peers/FakeServer.h"
#include "peers/NtlmChallenge.h"
#include "peers/Process.h"
#include "peers/SmtpSink.h"
#include "peers/TestCa.h"
#include "platform/FileOps.h"
#include "support/TestEnv.h"
#include "transport/smtp/NTLMClientAuth.h"

namespace {

using consoletest::Control;
using consoletest::Res;
using consoletest::ScriptedUi;
using Kind = ScriptedUi::Kind;

// Builds an entry whose host is the name plus ".example.org", on port 25, with a postmaster
// address; Server("two", 1) gives host two.example.org marked as the default.
CSMTPConfig Server(const std::string& name, int isDefault = 0) {
  return CSMTPConfig(name, name + ".example.org", 25, "postmaster@example.org", 0, 0, "", "", 0,
                     isDefault);
}

// Tests the page on its own, without a property sheet: SetUp gives it three servers, the last one
// the default, and calls OnInitDialog. Tests replace the static NTLM check, so saved_ keeps the
// value it had when the fixture was built, and TearDown puts it back.
class SetupdlgSmtpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config().m_SMTPServers = {Server("zero"), Server("one"), Server("two", 1)};
    page_.OnInitDialog();
  }
  void TearDown() override { CSetupdlgSmtp::s_pfnNtlmAvailable = saved_; }

  CMasterConfig& config() { return console_.app.m_Config; }
  template <class T = QWidget>
  T* c(int number) {
    return Control<T>(&page_, number);
  }
  void Select(int row) { c<QListWidget>(1184)->setCurrentRow(row); }
  void Type(int number, const QString& text) {
    c<QLineEdit>(number)->clear();
    QTest::keyClicks(c<QLineEdit>(number), text);
  }
  // setCurrentIndex alone does not emit activated, so the signal is raised by hand for the page to
  // react as to a user's pick.
  void Choose(int method) {
    c<QComboBox>(813)->setCurrentIndex(method);
    emit c<QComboBox>(813)->activated(method);
  }

  consoletest::ConsoleApp console_;
  ScriptedUi ui_;
  CSetupdlgSmtp page_{console_.app.m_Config, ui_};
  bool (*saved_)() = CSetupdlgSmtp::s_pfnNtlmAvailable;
};

TEST_F(SetupdlgSmtpTest, ShowsTheDefaultServerAndWritesEditsBackOnApply) {
  EXPECT_EQ(c<QListWidget>(1184)->count(), 3);
  EXPECT_EQ(c<QListWidget>(1184)->currentRow(), 2);
  EXPECT_EQ(c<QLineEdit>(844)->text(), "two.example.org");
  EXPECT_TRUE(c<QCheckBox>(1187)->isChecked());
  // The method list stays disabled while authentication is off.
  EXPECT_FALSE(c<QComboBox>(813)->isEnabled());

  Type(844, "mx.example.org");
  Type(810, "2525");
  QTest::mouseClick(c<QCheckBox>(883), Qt::LeftButton);
  Choose(2);
  Type(881, "alice");
  Type(330, "pw");
  QTest::mouseClick(c<QCheckBox>(1191), Qt::LeftButton);  // notifications off
  // With notifications off, the check box that depends on them is disabled.
  EXPECT_FALSE(c<QCheckBox>(1192)->isEnabled());
  Type(1206, "4");
  EXPECT_TRUE(page_.IsModified());
  // OnApply writes the config; a fresh reader then checks the server's fields and the page-wide
  // settings.
  ASSERT_TRUE(page_.OnApply());
  EXPECT_EQ(ui_.CountOf(Kind::MessageBox), 0);

  CConfigApp reader;
  reader.m_strDataFolder = console_.DataFolder();
  ASSERT_TRUE(reader.m_Config.LoadConfig());
  ASSERT_EQ(reader.m_Config.m_SMTPServers.size(), 3u);
  const CSMTPConfig& two = reader.m_Config.m_SMTPServers[2];
  EXPECT_EQ(two.m_Host, "mx.example.org");
  EXPECT_EQ(two.m_Port, 2525);
  EXPECT_EQ(two.m_UseAuthentication, 1);
  EXPECT_EQ(two.m_AuthMethod, 2);
  EXPECT_EQ(two.m_User, "alice");
  EXPECT_EQ(two.m_Pass, "pw");
  EXPECT_EQ(reader.m_Config.m_SendNotificationsToPMOn, 0);
  EXPECT_EQ(reader.m_Config.m_smtpretries, 4);
}

TEST_F(SetupdlgSmtpTest, SavingAnEntryWarnsAboutWhatIsMissing) {
  struct Case {
    const char* host;
    bool auth;
    int method;
    const char* user;
    const char* postmaster;
    std::vector<unsigned> warnings;
  } cases[] = {
      {"", false, 0, "", "pm@example.org", {668}},
      {"mx", true, 1, "", "pm@example.org", {669}},
      {"mx", true, 0, "bob", "nobody", {670, 671}},
      {"mx", true, 4, "", "pm@example.org", {}},  // NTLM needs no user
      {"", false, 0, "", "", {668, 671}},
  };
  // Forced to report NTLM as present, so method 4 stays picked instead of being reset.
  CSetupdlgSmtp::s_pfnNtlmAvailable = [] { return true; };
  // Each case edits server 0 and saves it by selecting another row; the expected messages are
  // listed in the order they appear.
  for (const Case& k : cases) {
    Select(0);
    ui_.asked.clear();
    Type(844, k.host);
    Type(1121, k.postmaster);
    if (c<QCheckBox>(883)->isChecked() != k.auth)
      QTest::mouseClick(c<QCheckBox>(883), Qt::LeftButton);
    Type(881, k.user);  // before the method: None and NTLM disable it
    Choose(k.method);
    Select(1);  // leaving the entry saves it
    QStringList expected;
    for (unsigned id : k.warnings) expected << Res(id);
    EXPECT_EQ(ui_.TextsOf(Kind::MessageBox), expected) << k.host << "/" << k.method;
    EXPECT_EQ(config().m_SMTPServers[0].m_Host, k.host);  // kept although warned
  }
}

// A method the list cannot show (automatic, unknown) or shows as another
// ("None" for -1) is what the entry keeps until a line is picked.
TEST_F(SetupdlgSmtpTest, AStoredMethodStaysUntilAnotherIsPicked) {
  struct Case {
    const char* name;
    int stored;
    bool auth;
    int line;  // the line shown
    std::function<void()> act;
    int method;  // stored after leaving the entry
    int useAuth;
    std::vector<unsigned> warnings;
  } cases[] = {
      {"automatic, untouched", 5, true, -1, nullptr, 5, 1, {670}},
      {"automatic, other fields edited", 5, true, -1, [this] { Type(881, "bob"); }, 5, 1, {670}},
      {"automatic, authentication off",
       5,
       true,
       -1,
       [this] { QTest::mouseClick(c<QCheckBox>(883), Qt::LeftButton); },
       5,
       0,
       {}},
      {"automatic, LOGIN picked", 5, true, -1, [this] { Choose(2); }, 2, 1, {}},
      {"unknown method", 9, false, -1, nullptr, 9, 0, {}},
      {"none as -1", -1, false, 0, nullptr, -1, 0, {}},
      {"none as -1, authentication on",
       -1,
       false,
       0,
       [this] { QTest::mouseClick(c<QCheckBox>(883), Qt::LeftButton); },
       -1,
       1,
       {670}},
      {"PLAIN", 3, true, 3, nullptr, 3, 1, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The case values go straight into the config and reach the page when row 0 is selected.
    CSMTPConfig& entry = config().m_SMTPServers[0];
    entry.m_AuthMethod = k.stored;
    entry.m_UseAuthentication = k.auth ? 1 : 0;
    entry.m_User = "alice";
    Select(0);
    EXPECT_EQ(c<QComboBox>(813)->currentIndex(), k.line);
    ui_.asked.clear();
    if (k.act) k.act();
    Select(2);  // leaving the entry saves it
    QStringList expected;
    for (unsigned id : k.warnings) expected << Res(id);
    EXPECT_EQ(ui_.TextsOf(Kind::MessageBox), expected);
    EXPECT_EQ(config().m_SMTPServers[0].m_AuthMethod, k.method);
    EXPECT_EQ(config().m_SMTPServers[0].m_UseAuthentication, k.useAuth);
  }
}

TEST_F(SetupdlgSmtpTest, DeletingAServerRenumbersWhatPointsAtTheOthers) {
  // Accounts point at servers 0, 1 and 2, and at none (-1).
  const int before[] = {0, 1, 2, -1};
  for (int i = 0; i < 4; ++i)
    config().AddAccount("acc" + std::to_string(i))->m_SMTPSERVER = before[i];

  Select(0);
  QTest::mouseClick(c<QPushButton>(1186), Qt::LeftButton);
  ASSERT_EQ(config().m_SMTPServers.size(), 2u);
  EXPECT_EQ(config().m_SMTPServers[0].m_Name, "one");
  EXPECT_EQ(c<QListWidget>(1184)->count(), 2);
  EXPECT_EQ(c<QListWidget>(1184)->currentRow(), 1);  // the last line is shown
  // Deleting server 0 sets the account that used it to -1, moves the higher indexes down by one
  // and leaves -1 as it is.
  const int after[] = {-1, 0, 1, -1};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(config().GetAccount(i)->m_SMTPSERVER, after[i]) << i;

  // The default server stays; unchecking the default re-checks it.
  QTest::mouseClick(c<QPushButton>(1186), Qt::LeftButton);
  // Row 1 is now the default server, so the second delete leaves both entries.
  EXPECT_EQ(config().m_SMTPServers.size(), 2u);
  QTest::mouseClick(c<QCheckBox>(1187), Qt::LeftButton);
  EXPECT_TRUE(c<QCheckBox>(1187)->isChecked());

  // Making another entry the default moves the mark.
  Select(0);
  // Checking row 0 moves the default there and clears the mark on row 1, leaving one default.
  QTest::mouseClick(c<QCheckBox>(1187), Qt::LeftButton);
  EXPECT_EQ(config().GetDefaultSMTPServerIndex(), 0);
  EXPECT_EQ(config().m_SMTPServers[1].m_DefaultServer, 0);
}

TEST_F(SetupdlgSmtpTest, NewEntriesStartEmptyAndOnlyTheFirstBecomesDefault) {
  config().m_SMTPServers = {Server("zero")};
  CSetupdlgSmtp page(config(), ui_);
  page.OnInitDialog();
  // With no server marked default, no row is selected and control 925 starts disabled.
  EXPECT_EQ(Control<QListWidget>(&page, 1184)->currentRow(), -1);
  EXPECT_FALSE(Control<QWidget>(&page, 925)->isEnabled());
  // Adding with an empty name does nothing, while the same name given twice is accepted.
  QTest::mouseClick(Control<QPushButton>(&page, 1185), Qt::LeftButton);  // empty name
  EXPECT_EQ(config().m_SMTPServers.size(), 1u);
  for (const char* name : {"new", "new"}) {
    Control<QLineEdit>(&page, 1188)->setText(name);
    QTest::mouseClick(Control<QPushButton>(&page, 1185), Qt::LeftButton);
  }
  ASSERT_EQ(config().m_SMTPServers.size(), 3u);
  // Only the first new entry becomes the default, because no entry was the default before it.
  EXPECT_EQ(config().m_SMTPServers[1].m_DefaultServer, 1);
  EXPECT_EQ(config().m_SMTPServers[2].m_DefaultServer, 0);
  EXPECT_EQ(Control<QLineEdit>(&page, 810)->text(), "25");
  EXPECT_EQ(Control<QComboBox>(&page, 813)->currentText(), Res(2283));
}

TEST_F(SetupdlgSmtpTest, NtlmIsOfferedOnlyWhereTheMechanismExists) {
  QTest::mouseClick(c<QCheckBox>(883), Qt::LeftButton);
  for (bool available : {false, true}) {
    // The unary plus turns each captureless lambda into a function pointer, so both branches of
    // the conditional have one type.
    CSetupdlgSmtp::s_pfnNtlmAvailable = available ? +[] { return true; } : +[] { return false; };
    ui_.asked.clear();
    Choose(4);
    // Without NTLM, picking it resets the method to 0 and shows a message; the user field is
    // disabled in both cases.
    EXPECT_EQ(config().m_SMTPServers[2].m_AuthMethod, available ? 4 : 0);
    EXPECT_EQ(c<QComboBox>(813)->currentIndex(), available ? 4 : 0);
    EXPECT_EQ(ui_.TextsOf(Kind::MessageBox), available ? QStringList() : QStringList{Res(701)});
    EXPECT_FALSE(c<QLineEdit>(881)->isEnabled());
  }
  // The real check answers without failing.
  saved_();
}

TEST_F(SetupdlgSmtpTest, TestConnectsWithTheValuesOnScreen) {
  // Static, so one sink with LOGIN and PLAIN authentication serves the process; the last case uses
  // a free port that nothing listens on.
  static peers::SmtpSink sink([] {
    peers::SmtpSinkOptions o;
    o.auth = {"LOGIN", "PLAIN"};
    o.user = "alice";
    o.password = "s3cret";
    return o;
  }());
  REQUIRE_PEER(sink.ok(), "aiosmtpd");
  config().m_smtptimeout = 5;
  const int closed = peers::FreePort();
  struct Case {
    int port;
    bool auth;
    const char* password;
    bool ok;
  } cases[] = {
      {sink.port(), false, "", true},
      {sink.port(), true, "s3cret", true},
      {sink.port(), true, "wrong", false},
      {closed, false, "", false},
  };
  for (const Case& k : cases) {
    ui_.asked.clear();
    Type(844, "127.0.0.1");
    Type(810, QString::number(k.port));
    if (c<QCheckBox>(883)->isChecked() != k.auth)
      QTest::mouseClick(c<QCheckBox>(883), Qt::LeftButton);
    Choose(2);
    Type(881, "alice");
    Type(330, k.password);
    // Each click connects once and shows one message: the success text, or the failure text
    // followed by the reason, and never the password.
    QTest::mouseClick(c<QPushButton>(1130), Qt::LeftButton);
    const QStringList shown = ui_.TextsOf(Kind::MessageBox);
    ASSERT_EQ(shown.size(), 1);
    if (k.ok)
      EXPECT_EQ(shown[0], Res(666));
    else
      EXPECT_TRUE(shown[0].startsWith(Res(772))) << shown[0].toStdString();
    EXPECT_FALSE(shown[0].contains("s3cret"));
    EXPECT_EQ(config().m_SMTPServers[2].m_Port, k.port);  // stored by the test
  }
}

// A server whose NTLM challenge is malformed fails the test with why, plain
// and over TLS; the page lives on.
TEST_F(SetupdlgSmtpTest, TestOfAServerWithAMalformedNtlmChallengeSaysWhy) {
  if (!bvEmailFramework::CNTLMClientAuth::IsNTLMAvailable()) {
    REQUIRE_PEER(false, "gss-ntlmssp");
    return;
  }
  // Static, so the temporary folder and the test CA are made once and kept for the later pass.
  static testenv::TempDir dir(false);
  static peers::TestCa ca(dir.path());
  config().m_smtptimeout = 5;
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "over TLS" : "plain");
    peers::FakeServer server;
    std::string challenge = peers::ntlm::Challenge();
    // Sets the challenge's target name length to zero while its flags still claim a domain.
    peers::ntlm::SetField(challenge, peers::ntlm::kTargetNameLength, 0, 4);
    peers::OfferNtlm(server, challenge);
    // After the failed authentication the page must send QUIT, which WaitDone and Mismatches
    // check.
    server.Expect("QUIT").Send("221 bye\r\n");
    if (tls) {
      REQUIRE_PEER(ca.ok(), "openssl test CA");
      ca.TrustForProcess();
      const auto cert = ca.Issue("localhost");
      server.UseTls(cert.certFile, cert.keyFile);
    }
    ASSERT_TRUE(server.Start(1));
    ui_.asked.clear();
    Type(844, tls ? "localhost" : "127.0.0.1");
    Type(810, QString::number(server.port()));
    // Switches TLS to match the case, and turns authentication on if it is off.
    if (c<QCheckBox>(884)->isChecked() != tls) QTest::mouseClick(c<QCheckBox>(884), Qt::LeftButton);
    if (!c<QCheckBox>(883)->isChecked()) QTest::mouseClick(c<QCheckBox>(883), Qt::LeftButton);
    Choose(2);
    Type(881, "CORP\\tim");  // before the method: NTLM disables it
    Type(330, "pw");
    Choose(4);
    QTest::mouseClick(c<QPushButton>(1130), Qt::LeftButton);
    const QStringList shown = ui_.TextsOf(Kind::MessageBox);
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0], Res(772) +
                            "the server's NTLM challenge was malformed: its flags "
                            "(0xA2898205) say it names a domain, but its target name is "
                            "empty");
    EXPECT_TRUE(server.WaitDone());
    EXPECT_EQ(server.Mismatches(), "");
  }
}

// A server that takes the test's plain connection and says goodbye. Each
// reply takes a moment: a time-out cut to a millisecond misses it.
void ScriptSmtp(peers::FakeServer& server) {
  // Greets, answers the client's first line with 250, then answers the next line with 221.
  server.Pause(100).Send("220 ready\r\n").ReadLine().Pause(100).Send("250 hello\r\n");
  server.ReadLine().Send("221 bye\r\n");
}

// A port is 1-65535 (D42): what else the field holds is refused with a
// message, by the test and by Apply, and is never connected to or stored;
// the field shows the stored port again.
TEST_F(SetupdlgSmtpTest, PortsOutsideOneTo65535AreRefused) {
  peers::FakeServer server;
  ScriptSmtp(server);
  ASSERT_TRUE(server.Start());
  config().m_smtptimeout = 5;
  Type(844, "127.0.0.1");
  const QString stored = c<QLineEdit>(810)->text();
  // Port plus 65536 lands on the server's own port if cut to 16 bits: 40000 becomes 105536, whose
  // low 16 bits are 40000 again, so Connections staying 0 shows no such cut.
  const QString wrapped = QString::number(server.port() + 65536);  // 65536 on is no port
  for (const QString& typed : {wrapped, QStringLiteral("0"), QStringLiteral("65536"),
                               QStringLiteral(""), QStringLiteral("99999999999")}) {
    SCOPED_TRACE(typed.toStdString());
    ui_.asked.clear();
    Type(810, typed);
    QTest::mouseClick(c<QPushButton>(1130), Qt::LeftButton);
    EXPECT_EQ(ui_.TextsOf(Kind::MessageBox), QStringList{Res(2342)});
    // The test button puts the stored port back into the field, here the 25 from SetUp.
    EXPECT_EQ(c<QLineEdit>(810)->text(), stored);

    Type(810, typed);
    EXPECT_FALSE(page_.OnApply());
    // Apply shows the same message a second time and returns false without writing.
    EXPECT_EQ(ui_.TextsOf(Kind::MessageBox), QStringList(2, Res(2342)));
    EXPECT_EQ(config().m_SMTPServers[2].m_Port, 25);
    EXPECT_FALSE(platform::PathExists(console_.MainFile()));
  }
  EXPECT_EQ(server.Connections(), 0);

  ui_.asked.clear();
  // A port in range connects once, and Apply then stores it.
  Type(810, QString::number(server.port()));
  QTest::mouseClick(c<QPushButton>(1130), Qt::LeftButton);
  EXPECT_EQ(ui_.TextsOf(Kind::MessageBox), QStringList{Res(666)});
  EXPECT_EQ(server.Connections(), 1);
  EXPECT_TRUE(page_.OnApply());
  EXPECT_EQ(config().m_SMTPServers[2].m_Port, server.port());
}

// Seconds become milliseconds without overflow (D42): a time-out beyond
// what milliseconds in an int hold waits as long as it can.
TEST_F(SetupdlgSmtpTest, TestWithAVeryLongTimeoutConnects) {
  // 2147484 seconds is 2147484000 milliseconds, just over INT_MAX of 2147483647, so it and INT_MAX
  // are the values that overflow when multiplied in an int; 60 is an ordinary case.
  for (int seconds : {60, 2147484, INT_MAX}) {
    SCOPED_TRACE(seconds);
    peers::FakeServer server;
    ScriptSmtp(server);
    ASSERT_TRUE(server.Start());
    config().m_smtptimeout = seconds;
    ui_.asked.clear();
    Type(844, "127.0.0.1");
    Type(810, QString::number(server.port()));
    QTest::mouseClick(c<QPushButton>(1130), Qt::LeftButton);
    EXPECT_EQ(ui_.TextsOf(Kind::MessageBox), QStringList{Res(666)});
  }
}

}  // namespace
