// The connection test page against Dovecot (POP3, POP3S, IMAP, IMAPS) and
// aiosmtpd (plain, TLS, AUTH), with failed logins, a certificate nobody
// trusts, a port with nothing listening and servers that stay silent; how a
// run ends with its page or the console.

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <climits>
#include <iterator>
#include <vector>

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include "config/Accounts.h"
#include "console/AdminConsole.h"
#include "console/framework/ConsoleContext.h"
#include "console/framework/TreePropSheet.h"
#include "console/pages/SetupdlgTest.h"
#include "console/support/ConsoleTestUtil.h"
#include "console/support/ScriptedUi.h"
#include "peers/Dovecot.h"
#include "peers/FakeServer.h"
#include "peers/Process.h"
#include "peers/SilentResolver.h"
#include "peers/SmtpSink.h"
#include "peers/TestCa.h"
#include "transport/mailbox/Pop3Connection.h"

namespace {

using consoletest::Control;
using consoletest::Res;

const char kPassword[] = "pa55word";

class ConnectionTestPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dovecot_ = &peers::Dovecot::Shared();
    REQUIRE_PEER(dovecot_->ok(), "dovecot: " + dovecot_->error());
    dovecot_->TrustCa();
  }

  CAccounts& Account(int serverType, int port, const std::string& password = kPassword) {
    CAccounts* account = console_.app.m_Config.AddAccount("acc" + std::to_string(++accounts_));
    account->m_SERVERTYPE = serverType;
    account->m_USESSL = serverType >= 2 ? 1 : 0;
    account->m_POPHOST = "localhost";
    account->m_PORT = port;
    account->m_UID = user_;
    account->m_PWD = password;
    return *account;
  }

  static int Entries(const char* folder) {
    int n = 0;
    if (DIR* dir = ::opendir(folder)) {
      while (const dirent* entry = ::readdir(dir)) n += entry->d_name[0] != '.';
      ::closedir(dir);
    }
    return n;
  }

  static QStringList Lines(const CSetupdlgTest& page) {
    return Control<QPlainTextEdit>(&page, 337)->toPlainText().split('\n');
  }

  // The transcript of one Start, once the test has ended.
  QStringList Run() {
    CSetupdlgTest page(console_.app.m_Config, ui_);
    page.OnInitDialog();
    QTest::mouseClick(Control<QPushButton>(&page, 306), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !page.IsRunning(); }, 300000));
    EXPECT_TRUE(Control<QPushButton>(&page, 306)->isEnabled());
    return Lines(page);
  }

  // The lines from the n-th line `from` up to the next connection time.
  static QStringList Block(const QStringList& lines, const QString& from, int n = 0) {
    int i = -1;
    for (int k = 0; k <= n; ++k) i = lines.indexOf(from, i + 1);
    return BlockAt(lines, i);
  }
  static QStringList BlockAt(const QStringList& lines, int i) {
    const QString time = Res(745).left(Res(745).indexOf('%'));
    QStringList block;
    for (; i >= 0 && i < lines.size(); ++i) {
      block << lines[i];
      if (lines[i].startsWith(time)) break;
    }
    return block;
  }

  consoletest::ConsoleApp console_;
  consoletest::ScriptedUi ui_;
  peers::Dovecot* dovecot_ = nullptr;
  std::string user_ =
      peers::Dovecot::Shared().ok() ? peers::Dovecot::Shared().NewUser(kPassword) : std::string();
  int accounts_ = 0;
};

TEST_F(ConnectionTestPageTest, EachProtocolLogsInAndThePasswordNeverShows) {
  for (int type : {0, 1, 2, 3}) Account(type, dovecot_->PortOf(type));
  const QStringList lines = Run();
  const QString connecting = Res(633)
                                 .replace("%s, ", "localhost, ")
                                 .replace("'%s'", "'" + QString::fromStdString(user_) + "'");

  EXPECT_EQ(lines.first(), Res(770));
  EXPECT_EQ(lines.count("------------------------- POP3-SERVER ---------------------"), 2);
  EXPECT_EQ(lines.count("------------------------- IMAP-SERVER ---------------------"), 2);
  EXPECT_EQ(lines.count(connecting), 4);
  EXPECT_EQ(lines.count("PASS " + QString(int(sizeof kPassword) - 1, '*')), 2);
  EXPECT_EQ(lines
                .filter(QRegularExpression("^a\\d+ login \"" + QString::fromStdString(user_) +
                                           "\" \\*\\*\\*\\*$"))
                .size(),
            2);
  EXPECT_EQ(lines.count("IMAP Disconnect."), 2);
  EXPECT_EQ(lines.filter(QRegularExpression("^\\+OK")).size(), 2 * 4);  // USER PASS STAT QUIT
  EXPECT_EQ(lines.count(Res(772)), 0);
  EXPECT_EQ(lines.filter("Connection time:").size(), 4);
  EXPECT_TRUE(lines.filter(kPassword).isEmpty());
  EXPECT_EQ(lines.filter(Res(632)).size(), 1);
}

TEST_F(ConnectionTestPageTest, FailuresEndEachDialogueAndTheNextGoesOn) {
  testenv::TempDir dir(false);
  const peers::TestCa::Cert untrusted = peers::TestCa::SelfSigned(dir.path(), "localhost");
  peers::FakeServer badCert;
  badCert.UseTls(untrusted.certFile, untrusted.keyFile);
  badCert.Silence();
  ASSERT_TRUE(badCert.Start());
  peers::FakeServer silent;  // greets, then says nothing
  silent.Send("+OK ready\r\n").Silence();
  ASSERT_TRUE(silent.Start());
  peers::FakeServer mutePop3, muteImap;  // accept, and never greet
  mutePop3.Silence();
  muteImap.Silence();
  ASSERT_TRUE(mutePop3.Start() && muteImap.Start());

  Account(0, dovecot_->pop3Port(), "wrong");
  Account(1, dovecot_->imapPort(), "wrong");
  Account(2, badCert.port());
  Account(0, peers::FreePort());
  Account(0, silent.port());
  Account(0, mutePop3.port());
  Account(1, muteImap.port());
  const QStringList lines = Run();
  const QString connecting = lines.filter("Connecting to localhost")[0];

  const QStringList pop3 = Block(lines, connecting);
  ASSERT_GE(pop3.size(), 6) << pop3.join('\n').toStdString();
  EXPECT_TRUE(pop3[3].startsWith("PASS "));
  EXPECT_TRUE(pop3[4].startsWith("-ERR"));
  EXPECT_EQ(pop3[5], Res(772));
  EXPECT_TRUE(pop3.filter("STAT").isEmpty());

  EXPECT_EQ(lines.count("LOGIN fehlgeschlagen IMAP server"), 1);
  // The certificate and the closed port: why, and the failure.
  const struct {
    int n;
    const char* reason;
  } refused[] = {{2, "not accepted"}, {3, "actively refused"}};
  for (const auto& row : refused) {
    const QStringList block = Block(lines, connecting, row.n);
    ASSERT_EQ(block.size(), 5) << block.join('\n').toStdString();
    EXPECT_TRUE(block[1].contains(row.reason)) << block[1].toStdString();
    EXPECT_EQ(block[2], Res(772));
  }
  // A server silent after its greeting or before it: the time-out that
  // ended the dialogue and the failure, after one time-out each.
  const QString timedOut = "no reply from the server within 5000 ms";
  for (int n : {4, 5, 6}) {
    const QStringList block = Block(lines, connecting, n);
    EXPECT_EQ(block.count(timedOut), 1) << n << block.join('\n').toStdString();
    EXPECT_EQ(block.count(Res(772)), 1) << n;
  }
  const std::string log = testenv::ReadLogs(console_.DataFolder(), "trovanixreceive_");
  EXPECT_EQ(testenv::CountOf(log, timedOut.toStdString()), 3) << log;
  EXPECT_EQ(lines.filter("Connection time:").size(), 7);
  EXPECT_EQ(lines.filter(QRegularExpression("^USER ")).size(), 2);
  EXPECT_TRUE(lines.filter("wrong").isEmpty());
  EXPECT_EQ(lines.filter(Res(632)).size(), 1);
}

TEST_F(ConnectionTestPageTest, SmtpServersShowTheirReplyAndAuthDataStaysMasked) {
  static peers::SmtpSink plain;
  static peers::SmtpSink withAuth([] {
    peers::SmtpSinkOptions o;
    o.auth = {"LOGIN"};
    o.user = "alice";
    o.password = "s3cret";
    return o;
  }());
  REQUIRE_PEER(plain.ok() && withAuth.ok(), "aiosmtpd");
  testenv::TempDir dir(false);
  peers::TestCa ca(dir.path());
  const peers::TestCa::Cert cert = ca.Issue("localhost");
  peers::SmtpSinkOptions tlsOptions;
  tlsOptions.tlsCert = cert.certFile;
  tlsOptions.tlsKey = cert.keyFile;
  peers::SmtpSink tls(tlsOptions);
  ASSERT_TRUE(tls.ok());
  ca.TrustForProcess();
  peers::FakeServer silent;
  silent.Silence();
  ASSERT_TRUE(silent.Start());

  auto& servers = console_.app.m_Config.m_SMTPServers;
  servers.emplace_back("plain", "127.0.0.1", plain.port(), "", 0, 2, "x", "unused", 0, 1);
  servers.emplace_back("auth", "127.0.0.1", withAuth.port(), "", 1, 2, "alice", "s3cret", 0, 0);
  servers.emplace_back("tls", "localhost", tls.port(), "", 0, 0, "", "", 1, 0);
  servers.emplace_back("badauth", "127.0.0.1", withAuth.port(), "", 1, 2, "alice", "nope", 0, 0);
  servers.emplace_back("closed", "127.0.0.1", peers::FreePort(), "", 0, 0, "", "", 0, 0);
  servers.emplace_back("silent", "127.0.0.1", silent.port(), "", 0, 0, "", "", 0, 0);
  console_.app.m_Config.m_smtptimeout = 1;
  const QStringList lines = Run();

  auto block = [&](const char* host, int n) {
    return Block(lines, Res(747).replace("%s", host), n);
  };
  for (int n : {0, 1}) EXPECT_EQ(block("127.0.0.1", n).count(Res(772)), 0) << n;
  EXPECT_EQ(block("localhost", 0).count(Res(772)), 0);
  EXPECT_EQ(block("127.0.0.1", 2).count(Res(772)), 1);
  EXPECT_EQ(block("127.0.0.1", 3).count(Res(772)), 1);
  EXPECT_EQ(block("127.0.0.1", 4).count(Res(772)), 1);
  // The silent server: the time-out that ended the test, once (no QUIT that
  // would wait for another), no reply code, and the reply that never came
  // shown as what happened.
  const QStringList mute = block("127.0.0.1", 4);
  EXPECT_EQ(mute.filter("no reply from the server within 1000 ms").size(), 1)
      << mute.join('\n').toStdString();
  EXPECT_EQ(lines.filter("no reply from the server within 1000 ms").size(), 1);
  EXPECT_TRUE(mute.contains("no reply from the server within 1 s"))
      << mute.join('\n').toStdString();
  EXPECT_TRUE(mute.filter("unexpected").isEmpty()) << mute.join('\n').toStdString();
  EXPECT_EQ(silent.Received(0).find("QUIT"), std::string::npos);
  EXPECT_TRUE(block("127.0.0.1", 1).filter("235").size() >= 1);
  EXPECT_TRUE(lines.filter("s3cret").isEmpty());
  EXPECT_TRUE(lines.filter("nope").isEmpty());
  EXPECT_TRUE(lines.filter("unused").isEmpty());
  EXPECT_EQ(plain.Auths().size(), 0u);  // authentication off: no AUTH
  EXPECT_EQ(lines.filter(Res(632)).size(), 1);
}

// Seconds become milliseconds without overflow (D42): a time-out beyond
// what milliseconds in an int hold waits as long as it can.
TEST_F(ConnectionTestPageTest, SmtpServersWithAVeryLongTimeoutConnect) {
  for (int seconds : {2147484, INT_MAX}) {
    SCOPED_TRACE(seconds);
    peers::FakeServer server;
    // Each reply takes a moment: a time-out cut to a millisecond misses it.
    server.Pause(100).Send("220 ready\r\n").ReadLine().Pause(100).Send("250 hello\r\n");
    server.ReadLine().Send("221 bye\r\n");
    ASSERT_TRUE(server.Start());
    console_.app.m_Config.m_SMTPServers = {
        CSMTPConfig("s", "127.0.0.1", server.port(), "", 0, 0, "", "", 0, 1)};
    console_.app.m_Config.m_smtptimeout = seconds;
    const QStringList lines = Run();
    EXPECT_TRUE(lines.contains("250 hello")) << lines.join('\n').toStdString();
    EXPECT_EQ(lines.count(Res(772)), 0);
  }
}

// The test runs beside the console: Start returns at once, the console
// answers meanwhile, a second Start does nothing, and the end of the run
// gives the cursor and Start back.
TEST_F(ConnectionTestPageTest, RunsBesideTheConsole) {
  peers::FakeServer silent;  // holds the first account for its time-out
  silent.Send("+OK ready\r\n").Silence();
  ASSERT_TRUE(silent.Start());
  Account(0, silent.port());
  Account(0, dovecot_->pop3Port());
  auto page = std::make_unique<CSetupdlgTest>(console_.app.m_Config, ui_);
  page->OnInitDialog();
  auto* start = Control<QPushButton>(page.get(), 306);
  QTest::mouseClick(start, Qt::LeftButton);
  EXPECT_TRUE(page->IsRunning());
  EXPECT_FALSE(start->isEnabled());
  EXPECT_NE(QApplication::overrideCursor(), nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !silent.Received(0).empty(); }, 20000));
  // The console answers while the account waits: its line is shown.
  EXPECT_TRUE(
      QTest::qWaitFor([&] { return !Lines(*page).filter("Connecting to").isEmpty(); }, 20000));
  EXPECT_FALSE(silent.WaitDone(1, 0));
  EXPECT_EQ(Lines(*page).filter("Connecting to").size(), 1);
  QTest::mouseClick(start, Qt::LeftButton);  // no second run while one goes on
  EXPECT_TRUE(page->IsRunning());

  ASSERT_TRUE(QTest::qWaitFor([&] { return !page->IsRunning(); }, 60000));
  const QStringList lines = Lines(*page);
  EXPECT_EQ(lines.filter("Connection time:").size(), 2);
  EXPECT_EQ(lines.filter(Res(632)).size(), 1);
  EXPECT_TRUE(start->isEnabled());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// Cancel, OK, the close box and the page's destruction each end a run at
// once, also while it waits for a server that greeted and then went silent:
// the blocked connection is stopped, not waited for (the SMTP time-out here
// is days), nothing further is connected and the cursor comes back.
TEST_F(ConnectionTestPageTest, EndsAtOnceWithThePageOrTheConsole) {
  enum class End { Cancel, Ok, CloseBox, Destroy };
  const struct {
    const char* name;
    End end;
    bool inSmtp;  // stopped in an SMTP dialogue, else in an account's
  } rows[] = {
      {"Cancel, account", End::Cancel, false},      {"OK, account", End::Ok, false},
      {"close box, account", End::CloseBox, false}, {"page gone, account", End::Destroy, false},
      {"Cancel, SMTP", End::Cancel, true},          {"OK, SMTP", End::Ok, true},
      {"close box, SMTP", End::CloseBox, true},     {"page gone, SMTP", End::Destroy, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    consoletest::ConsoleApp console;
    consoletest::ScriptedUi ui;
    CMasterConfig& config = console.app.m_Config;
    peers::FakeServer silent, laterAccount, laterServer;
    silent.Send(row.inSmtp ? "220 ready\r\n" : "+OK ready\r\n").Silence();
    laterAccount.Send("+OK ready\r\n").Silence();
    laterServer.Send("220 ready\r\n").Silence();
    ASSERT_TRUE(silent.Start() && laterAccount.Start() && laterServer.Start());
    auto addAccount = [&](int port) {
      CAccounts* account = config.AddAccount("acc" + std::to_string(config.m_nAccounts));
      account->m_POPHOST = "127.0.0.1";
      account->m_PORT = port;
      account->m_UID = "u";
      account->m_PWD = "p";
    };
    if (row.inSmtp) {
      config.m_SMTPServers.emplace_back("s", "127.0.0.1", silent.port(), "", 0, 0, "", "", 0, 1);
    } else {
      addAccount(silent.port());
      addAccount(laterAccount.port());
    }
    config.m_SMTPServers.emplace_back("l", "127.0.0.1", laterServer.port(), "", 0, 0, "", "", 0, 0);
    config.m_smtptimeout = 1000000;

    std::unique_ptr<TreePropSheet::CTreePropSheet> sheet = BuildAdminConsole(console.app, ui);
    ASSERT_TRUE(consoletest::ShowAtPage(*sheet, 72));
    auto* page = static_cast<CSetupdlgTest*>(sheet->GetActivePage());
    QTest::mouseClick(Control<QPushButton>(page, 306), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !silent.Received(0).empty(); }, 20000));

    switch (row.end) {
      case End::Cancel: sheet->PressCancel(); break;
      case End::Ok: sheet->PressOk(); break;
      case End::CloseBox: EXPECT_TRUE(sheet->close()); break;
      case End::Destroy: sheet.reset(); break;
    }
    if (sheet) {
      EXPECT_FALSE(sheet->isVisible());
      EXPECT_FALSE(page->IsRunning());
      EXPECT_TRUE(Control<QPushButton>(page, 306)->isEnabled());
    }
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(silent.WaitDone(1));  // the client closed the blocked connection
    QTest::qWait(300);                // what a run still going on would do meanwhile
    EXPECT_EQ(laterAccount.Connections(), 0);
    EXPECT_EQ(laterServer.Connections(), 0);
  }
}

// A connection that cannot be made shows why and the failure line, as a
// silent server does, in either language: a port nothing listens on, a
// name that does not exist, a server that refuses the TLS handshake.
TEST_F(ConnectionTestPageTest, ConnectionsThatCannotBeMadeShowWhyAndFail) {
  peers::SilentResolver resolver(true);  // no name exists
  REQUIRE_PEER(resolver.ok(), "resolver: " + resolver.error());
  peers::FakeServer tlsRefused;  // a fatal handshake_failure alert, whatever is asked
  tlsRefused.Send(std::string("\x15\x03\x03\x00\x02\x02\x28", 7)).Silence();
  ASSERT_TRUE(tlsRefused.Start());
  const int closed = peers::FreePort();
  const struct {
    int serverType;
    const char* host;
    int port;
    const char* reason;
  } rows[] = {
      {0, "127.0.0.1", closed, "10061 :No connection could be made"},
      {1, "127.0.0.1", closed, "10061 :No connection could be made"},
      {0, "mail.trovanix.invalid", 110, "11001 :No such host is known."},
      {1, "mail.trovanix.invalid", 143, "11001 :No such host is known."},
      {2, "127.0.0.1", tlsRefused.port(), "alert handshake failure"},
      {3, "127.0.0.1", tlsRefused.port(), "alert handshake failure"},
  };
  for (UiLanguage language : {UiLanguage::English, UiLanguage::German}) {
    console_.SetLanguage(language);
    console_.app.m_Config.m_Accounts.clear();
    console_.app.m_Config.m_nAccounts = 0;
    for (const auto& row : rows) Account(row.serverType, row.port).m_POPHOST = row.host;
    const QStringList lines = Run();
    const QString connecting = Res(633).left(Res(633).indexOf('%'));
    std::vector<int> starts;
    for (int i = 0; i < lines.size(); ++i)
      if (lines[i].startsWith(connecting)) starts.push_back(i);
    ASSERT_EQ(starts.size(), std::size(rows)) << lines.join('\n').toStdString();
    for (size_t k = 0; k < starts.size(); ++k) {
      SCOPED_TRACE(k);
      // Connecting, why, the failure, and the time as before.
      const QStringList block = BlockAt(lines, starts[k]);
      ASSERT_EQ(block.size(), 5) << block.join('\n').toStdString();
      EXPECT_TRUE(block[1].contains(rows[k].reason)) << block[1].toStdString();
      EXPECT_EQ(block[2], Res(772));
    }
    EXPECT_EQ(lines.filter(Res(632)).size(), 1);
  }
  EXPECT_GE(resolver.Queries(), 4);  // the names were looked up
}

// A server whose name the resolver never answers holds the run in the name
// lookup, which nothing can interrupt: Cancel, OK, the close box and the
// page's destruction still end the run at once, without waiting for the
// resolver (it has not even asked again), and the stop writes no log line
// per attempt.
TEST_F(ConnectionTestPageTest, EndsAtOnceWhileTheResolverIsSilent) {
  enum class End { Cancel, Ok, CloseBox, Destroy };
  const struct {
    const char* name;
    End end;
    bool inSmtp;  // looking up an SMTP server, else an account's
  } rows[] = {
      {"Cancel, account", End::Cancel, false},
      {"OK, SMTP", End::Ok, true},
      {"close box, account", End::CloseBox, false},
      {"page gone, SMTP", End::Destroy, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    peers::SilentResolver resolver;
    REQUIRE_PEER(resolver.ok(), "silent resolver: " + resolver.error());
    consoletest::ConsoleApp console;
    consoletest::ScriptedUi ui;
    CMasterConfig& config = console.app.m_Config;
    peers::FakeServer laterServer;
    laterServer.Send("220 ready\r\n").Silence();
    ASSERT_TRUE(laterServer.Start());
    const std::string silentName = "mail.silent.test";
    if (row.inSmtp) {
      config.m_SMTPServers.emplace_back("s", silentName, 25, "", 0, 0, "", "", 0, 1);
    } else {
      CAccounts* account = config.AddAccount("acc");
      account->m_POPHOST = silentName;
      account->m_PORT = 110;
      account->m_UID = "u";
      account->m_PWD = "p";
    }
    config.m_SMTPServers.emplace_back("l", "127.0.0.1", laterServer.port(), "", 0, 0, "", "", 0, 0);

    std::unique_ptr<TreePropSheet::CTreePropSheet> sheet = BuildAdminConsole(console.app, ui);
    ASSERT_TRUE(consoletest::ShowAtPage(*sheet, 72));
    auto* page = static_cast<CSetupdlgTest*>(sheet->GetActivePage());
    QTest::mouseClick(Control<QPushButton>(page, 306), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return resolver.Queries() > 0; }, 20000));

    switch (row.end) {
      case End::Cancel: sheet->PressCancel(); break;
      case End::Ok: sheet->PressOk(); break;
      case End::CloseBox: EXPECT_TRUE(sheet->close()); break;
      case End::Destroy: sheet.reset(); break;
    }
    EXPECT_EQ(resolver.Queries(), 1);  // the resolver still waits for its first answer
    if (sheet) {
      EXPECT_FALSE(page->IsRunning());
      EXPECT_TRUE(Control<QPushButton>(page, 306)->isEnabled());
    }
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    QTest::qWait(300);  // what a run still going on would do meanwhile
    EXPECT_EQ(laterServer.Connections(), 0);
    const std::string log = testenv::ReadLogs(console.DataFolder(), "trovanixreceive_");
    EXPECT_LE(testenv::CountOf(log, "Already disconnected"), 2) << log;
  }
}

// The run follows the accounts it was started with: one deleted on the
// accounts page meanwhile leaves no other untested.
TEST_F(ConnectionTestPageTest, AnAccountDeletedDuringARunSkipsNoOther) {
  peers::FakeServer silent;
  silent.Send("+OK ready\r\n").Silence();
  ASSERT_TRUE(silent.Start());
  CAccounts& first = Account(0, silent.port());
  first.m_UID = "userA";
  CAccounts& second = Account(0, dovecot_->pop3Port());
  second.m_UID = dovecot_->NewUser(kPassword);
  CAccounts& third = Account(0, dovecot_->pop3Port());
  third.m_UID = dovecot_->NewUser(kPassword);
  const QString users[] = {QStringLiteral("userA"), QString::fromStdString(second.m_UID),
                           QString::fromStdString(third.m_UID)};

  std::unique_ptr<TreePropSheet::CTreePropSheet> sheet = BuildAdminConsole(console_.app, ui_);
  ASSERT_TRUE(consoletest::ShowAtPage(*sheet, 72));
  auto* page = static_cast<CSetupdlgTest*>(sheet->GetActivePage());
  QTest::mouseClick(Control<QPushButton>(page, 306), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !silent.Received(0).empty(); }, 20000));

  // The first account goes, through the accounts tree's menu.
  ASSERT_TRUE(sheet->SetActivePageById(769));
  auto* tree = Control<QTreeWidget>(sheet->GetActivePage(), 1085);
  QTreeWidgetItem* root = tree->topLevelItem(0);
  QTreeWidgetItem* item = nullptr;
  for (int i = 0; i < root->childCount(); ++i)
    if (root->child(i)->data(0, Qt::UserRole).value<CAccounts*>() == &first) item = root->child(i);
  ASSERT_NE(item, nullptr);
  ui_.menuAnswers.push_back(0);  // "Delete"
  ui_.messageAnswers.push_back(UiServices::Answer::Yes);
  const QPoint at = tree->visualItemRect(item).center();
  QTest::mouseClick(tree->viewport(), Qt::RightButton, {}, at);
  emit tree->customContextMenuRequested(at);
  ASSERT_EQ(console_.app.m_Config.m_nAccounts, 2);
  ASSERT_TRUE(sheet->SetActivePageById(72));

  ASSERT_TRUE(QTest::qWaitFor([&] { return !page->IsRunning(); }, 60000));
  const QStringList lines = Lines(*page);
  const QStringList connecting = lines.filter("Connecting to");
  ASSERT_EQ(connecting.size(), 3) << lines.join('\n').toStdString();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(connecting[i].contains("'" + users[i] + "'")) << i;
  EXPECT_EQ(lines.filter(QRegularExpression("^\\+OK")).size(), 2 * 4);  // USER PASS STAT QUIT
}

// The IMAP login is sent as the receive pass sends it, user name and
// password quoted (D13): the test passes exactly when the receive pass
// logs in, and the password shows nowhere.
TEST_F(ConnectionTestPageTest, ImapLoginIsQuotedAsTheReceivePassQuotesIt) {
  const struct {
    const char* name;
    std::string user;
    std::string stored;  // the password Dovecot knows, empty: no such user
    std::string typed;
    bool loggedIn;
  } rows[] = {
      {"blank, quote and backslash", "", "pa ss\"w\\rd", "pa ss\"w\\rd", true},
      {"wrong password with a blank", "", "right", "wro ng", false},
      {"user beginning with a quote", "\"bob", "", "hunter2", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string user = row.user.empty() ? dovecot_->NewUser(row.stored) : row.user;
    console_.app.m_Config.m_Accounts.clear();
    console_.app.m_Config.m_nAccounts = 0;
    CAccounts& account = Account(1, dovecot_->imapPort(), row.typed);
    account.m_UID = user;
    const QStringList lines = Run();

    CConsoleContext context(console_.app.m_Config);
    bvEmailFramework::CPop3Connection receive(context);
    const bool received = receive.Connect("localhost", user, row.typed, dovecot_->imapPort(), 2);
    if (received) receive.DisConnect(2);
    const bool passed = lines.count("IMAP Disconnect.") == 1 && lines.count(Res(772)) == 0 &&
                        lines.count("LOGIN fehlgeschlagen IMAP server") == 0;
    EXPECT_EQ(received, row.loggedIn);
    EXPECT_EQ(passed, received) << lines.join('\n').toStdString();

    QString quoted = QString::fromStdString(user);
    quoted.replace("\"", "\\\"");
    const QStringList login = lines.filter(QRegularExpression("^a\\d+ login "));
    ASSERT_EQ(login.size(), 1) << lines.join('\n').toStdString();
    EXPECT_TRUE(login[0].endsWith(" login \"" + quoted + "\" ****")) << login[0].toStdString();
    EXPECT_TRUE(lines.filter(QString::fromStdString(row.typed)).isEmpty());
    const std::string log = testenv::ReadLogs(console_.DataFolder(), "trovanixreceive_");
    EXPECT_EQ(log.find(row.typed), std::string::npos);
  }
}

// A user name that would carry a second command is not sent at all.
TEST_F(ConnectionTestPageTest, ImapLoginWithALineBreakIsNotSent) {
  peers::FakeServer server;
  server.Send("* OK ready\r\n").Silence();
  ASSERT_TRUE(server.Start());
  CAccounts& account = Account(1, server.port());
  account.m_UID = "bob\r\na002 delete inbox";
  const QStringList lines = Run();
  EXPECT_EQ(lines.count("Failed to send the LOGIN command to the IMAP server"), 1);
  EXPECT_EQ(server.Received(0).find("login"), std::string::npos);
  EXPECT_EQ(server.Received(0).find("delete"), std::string::npos);
}

// Start and Stop pressed again and again while the resolver is silent: each
// stop ends the run at once, the lookups it leaves behind are capped, and
// the next waits for one of them to end, so threads and descriptors stay
// bounded all along (a slow run sees the resolver give up on the first ones
// after a minute and others take their place). No lookup fails: a stop that
// waited for the resolver, or for a place, would let its lookup fail and log
// why.
TEST_F(ConnectionTestPageTest, StartAndStopPressedOftenUnderASilentResolverStayBounded) {
  peers::SilentResolver resolver;
  REQUIRE_PEER(resolver.ok(), "silent resolver: " + resolver.error());
  CAccounts& account = Account(0, 110);
  account.m_POPHOST = "mail.silent.test";
  CSetupdlgTest page(console_.app.m_Config, ui_);
  page.OnInitDialog();
  const int threads = Entries("/proc/self/task");
  const int descriptors = Entries("/proc/self/fd");
  int mostThreads = threads;
  int mostDescriptors = descriptors;
  const auto log = [&] { return testenv::ReadLogs(console_.DataFolder(), "trovanixreceive_"); };
  // A run is in its lookup once the resolver has the query or the lookup
  // waits for an earlier one to end.
  const auto inLookup = [&] { return resolver.Queries() + testenv::CountOf(log(), " waits: "); };
  const int kPresses = 600;
  for (int press = 1; press <= kPresses; ++press) {
    const int before = inLookup();
    QTest::mouseClick(Control<QPushButton>(&page, 306), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return inLookup() > before; }, 20000)) << press;
    page.Stop();
    ASSERT_FALSE(page.IsRunning()) << press;
    mostThreads = std::max(mostThreads, Entries("/proc/self/task"));
    mostDescriptors = std::max(mostDescriptors, Entries("/proc/self/fd"));
  }
  const int cap = bvEmailFramework::CWSocket::kMaxPendingLookups;
  EXPECT_GE(testenv::CountOf(log(), " waits: "), 1);
  // One more thread may be ending after it gave its slot up.
  EXPECT_LE(mostThreads, threads + cap + 1);
  // Each lookup holds the descriptor its caller waited on and the
  // resolver's socket; the few more are the process's own (a log file, the
  // slots).
  EXPECT_LE(mostDescriptors, descriptors + 2 * cap + 4);
  const std::string text = log();
  EXPECT_EQ(testenv::CountOf(text, "linsten socket error"), 0);  // no lookup failed
  EXPECT_EQ(testenv::CountOf(text, "is not started"), 0);
  EXPECT_TRUE(Control<QPushButton>(&page, 306)->isEnabled());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

}  // namespace
