// The connection test page against Dovecot (POP3, POP3S, IMAP, IMAPS) and
// aiosmtpd (plain, TLS, AUTH), with failed logins, a certificate nobody
// trusts, a port with nothing listening and servers that stay silent.

#include <gtest/gtest.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "config/Accounts.h"
#include "console/pages/SetupdlgTest.h"
#include "console/support/ConsoleTestUtil.h"
#include "console/support/ScriptedUi.h"
#include "peers/Dovecot.h"
#include "peers/FakeServer.h"
#include "peers/Process.h"
#include "peers/SmtpSink.h"
#include "peers/TestCa.h"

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
    QStringList block;
    int i = -1;
    for (int k = 0; k <= n; ++k) i = lines.indexOf(from, i + 1);
    for (; i >= 0 && i < lines.size(); ++i) {
      block << lines[i];
      if (lines[i].startsWith("Connection time:")) break;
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
                .filter(QRegularExpression("^a\\d+ login " + QString::fromStdString(user_) +
                                           " \\*\\*\\*\\*$"))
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

  Account(0, dovecot_->pop3Port(), "wrong");
  Account(1, dovecot_->imapPort(), "wrong");
  Account(2, badCert.port());
  Account(0, peers::FreePort());
  Account(0, silent.port());
  const QStringList lines = Run();

  const QStringList pop3 = Block(lines, lines.filter("Connecting to localhost")[0]);
  ASSERT_GE(pop3.size(), 6) << pop3.join('\n').toStdString();
  EXPECT_TRUE(pop3[3].startsWith("PASS "));
  EXPECT_TRUE(pop3[4].startsWith("-ERR"));
  EXPECT_EQ(pop3[5], Res(772));
  EXPECT_TRUE(pop3.filter("STAT").isEmpty());

  EXPECT_EQ(lines.count("LOGIN fehlgeschlagen IMAP server"), 1);
  // The certificate, the closed port and the silent server: nothing after
  // the connecting line but the time.
  EXPECT_EQ(lines.filter("Connection time:").size(), 5);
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
  EXPECT_TRUE(block("127.0.0.1", 1).filter("235").size() >= 1);
  EXPECT_TRUE(lines.filter("s3cret").isEmpty());
  EXPECT_TRUE(lines.filter("nope").isEmpty());
  EXPECT_TRUE(lines.filter("unused").isEmpty());
  EXPECT_EQ(plain.Auths().size(), 0u);  // authentication off: no AUTH
  EXPECT_EQ(lines.filter(Res(632)).size(), 1);
}

// The test goes on from the event loop, one account at a time: Start
// returns at once, the console answers meanwhile, and a page closed in the
// middle ends it without harm.
TEST_F(ConnectionTestPageTest, RunsAccountByAccountFromTheEventLoop) {
  const int closed = peers::FreePort();
  for (int i = 0; i < 3; ++i) Account(0, closed);
  auto page = std::make_unique<CSetupdlgTest>(console_.app.m_Config, ui_);
  page->OnInitDialog();
  auto* start = Control<QPushButton>(page.get(), 306);
  QTest::mouseClick(start, Qt::LeftButton);
  EXPECT_TRUE(page->IsRunning());
  EXPECT_FALSE(start->isEnabled());
  EXPECT_EQ(Lines(*page), QStringList({Res(770), ""}));
  EXPECT_NE(QApplication::overrideCursor(), nullptr);

  QApplication::processEvents();  // one account
  const QStringList some = Lines(*page);
  EXPECT_EQ(some.filter("Connection time:").size(), 1) << some.join('\n').toStdString();
  EXPECT_TRUE(page->IsRunning());
  QTest::mouseClick(start, Qt::LeftButton);  // no second run while one goes on

  ASSERT_TRUE(QTest::qWaitFor([&] { return !page->IsRunning(); }, 60000));
  EXPECT_EQ(Lines(*page).filter("Connection time:").size(), 3);
  EXPECT_EQ(Lines(*page).filter(Res(632)).size(), 1);
  EXPECT_TRUE(start->isEnabled());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);

  QTest::mouseClick(start, Qt::LeftButton);
  QApplication::processEvents();
  page.reset();  // closed while it runs
  QApplication::processEvents();
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

}  // namespace
