/*
 * Tests the updater page against a local HTTPS peer. Each test publishes a signed update list and
 * zip archives on the peer, and points the updater at it through a registry value. It then clicks
 * the search and install buttons and checks the result list, the status labels, the files on disk,
 * and the prompts recorded by the scripted UI. A credentials test adds a password-protected server
 * and an authenticating proxy. It checks that the login dialog appears once per transfer and that
 * the answer is neither stored, logged nor shown.
 */
#include "console/pages/UpdaterDlg.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <functional>
#include <regex>

#include "common/MD5Digest.h"
#include "common/Registry.h"
#include "console/support/ConsoleTestUtil.h"
#include "console/support/ScriptedUi.h"
#include "peers/ProxyPeers.h"
#include "platform/FileOps.h"
#include "platform/Root.h"
#include "update/UpdateTestEnv.h"
#include "update/Updater.h"

namespace {

using consoletest::Control;
using consoletest::Res;
using consoletest::ScriptedUi;
using updatetest::HttpsPeer;

// The update list and the archives sit under this path on the server; archives are found by the
// base name of each list entry.
const std::string kServerPath = "dwnld/updates/trovanix8/x86/";

// With -r, openssl prints the hex digest followed by the file name; the first 64 characters are
// the 256-bit digest in hex.
std::string Sha256(const std::string& path) {
  std::string out;
  peers::Run({"openssl", "dgst", "-sha256", "-r", path}, &out);
  return out.substr(0, 64);
}

class UpdaterDlgTest : public ::testing::Test {
 protected:
  // Before each test the updater gets the peer's public key so list signatures verify, uses a
  // direct connection, and targets the peer's port. The old program file that a successful install
  // must replace is written too.
  void SetUp() override {
    REQUIRE_PEER(Peer().ok(), "python3 https server and openssl");
    updater_.m_strPublicKey = Peer().PublicKey();
    updater_.m_Internet.m_nOpenMode = CInternet::kDirect;
    SetServer("127.0.0.1:" + std::to_string(Peer().server->port()));
    testenv::WriteFile(Prog("trovanix"), "old program");
  }
  static HttpsPeer& Peer() { return HttpsPeer::Shared(); }
  std::string Prog(const std::string& rel) const { return console_.app.m_strProgramFolder + rel; }
  static void SetServer(const std::string& host) {
    CRegistry registry;
    registry.SetCompanyKey("BRIVANE\\TROVANIX");
    registry.WriteString("V3", CUpdater::kServerValue, host);
  }
  // Publishes a signed list of archives, each holding one file: (list
  // file name, file in the archive, content); with `tamper` the archives
  // on the server change after signing.
  void Publish(const std::vector<std::array<std::string, 3>>& entries, bool tamper = false,
               const peers::FeedServer* server = nullptr) {
    if (!server) server = Peer().server.get();
    // The list is a [UPDATES] section with num=N, followed by sections [1] to [N], one per entry.
    std::string list = "[UPDATES]\nnum=" + std::to_string(entries.size()) + "\n";
    int n = 0;
    for (const auto& [filename, inside, content] : entries) {
      const std::string zip = console_.root / "made.zip";
      // For "Updater\\helper.bin" the name is "helper.bin" and the base is "helper", so the
      // archive is helper.zip. For "trovanix" both rfind calls return npos, so name and base are
      // the whole string.
      const std::string name = filename.substr(filename.rfind('\\') + 1);
      const std::string base = name.substr(0, name.rfind('.'));
      updatetest::MakeZip(zip, {{inside, content}});
      // MD5 covers the extracted content and SHA256 covers the archive as first built; with
      // `tamper` the archive is rebuilt after hashing, so the file served no longer matches its
      // listed SHA256.
      list += "[" + std::to_string(++n) + "]\nTitle=t\nVersion=8.0.2\nFilename=" + filename +
              "\nMD5=" + CMD5Digest().DigestString(content) + "\nSHA256=" + Sha256(zip) + "\n";
      if (tamper) updatetest::MakeZip(zip, {{inside, "tampered"}});
      server->Put(kServerPath + base + ".zip", testenv::ReadFile(zip));
    }
    server->Put(kServerPath + "updates.txt", list);
    // The signature covers exactly this list text, so any later change to updates.txt invalidates
    // it.
    server->Put(kServerPath + "updates.txt.sig", Peer().Sign(list));
  }
  // The page, shown as the sheet shows it.
  std::unique_ptr<CUpdaterDlg> Page() {
    // OnInitDialog is called by hand, as the sheet would do, and the page is shown so that
    // isHidden checks mean something.
    auto page = std::make_unique<CUpdaterDlg>(updater_, ui_);
    page->OnInitDialog();
    page->show();
    return page;
  }
  static QStringList Lines(const QWidget* page) {
    QStringList lines;
    auto* list = Control<QListWidget>(page, 1068);
    for (int i = 0; i < list->count(); ++i) lines << list->item(i)->text();
    return lines;
  }
  static void Click(const QWidget* page, int number) {
    QTest::mouseClick(Control<QPushButton>(page, number), Qt::LeftButton);
  }

  consoletest::ConsoleApp console_;
  ScriptedUi ui_;
  // Members are initialised in declaration order, so console_ must stay declared before updater_,
  // which reads console_.app.
  CUpdater updater_{console_.app, console_.app.m_nOsMajor, console_.app.m_nOsMinor};
};

TEST_F(UpdaterDlgTest, FirstDisplayShowsTheLastCheckTime) {
  auto page = Page();
  // With no check recorded, the time label starts empty.
  EXPECT_EQ(Control<QLabel>(page.get(), 339)->text(), "");
  EXPECT_TRUE(Control<QPushButton>(page.get(), 1090)->isHidden());
  EXPECT_EQ(Control<QPushButton>(page.get(), 886)->text(), Res(611));
  updater_.SetLastCheckTime();
  page = Page();
  EXPECT_TRUE(std::regex_match(Control<QLabel>(page.get(), 339)->text().toStdString(),
                               std::regex(R"(\d\d:\d\d:\d\d \d\d-\d\d-\d{4})")));
}

TEST_F(UpdaterDlgTest, SearchListsOfferedFilesNewestLastThenInstallsThem) {
  Publish(
      {{"trovanix", "trovanix", "new program"}, {"Updater\\helper.bin", "helper.bin", "helper"}});
  auto page = Page();
  Click(page.get(), 886);
  // The list shows the entries in the reverse of their published order.
  EXPECT_EQ(Lines(page.get()),
            QStringList({"Updater\\helper.bin Version 8.0.2", "trovanix Version 8.0.2"}));
  EXPECT_FALSE(Control<QPushButton>(page.get(), 1090)->isHidden());
  // The busy cursor must be restored once the search ends.
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);

  Click(page.get(), 1090);
  EXPECT_EQ(Control<QLabel>(page.get(), 339)->text(), Res(651));
  EXPECT_EQ(Control<QLabel>(page.get(), 355)->text(),
            "Downloading /dwnld/updates/trovanix8/x86/helper.zip");
  EXPECT_EQ(Control<QProgressBar>(page.get(), 356)->value(), 100);
  EXPECT_EQ(testenv::ReadFile(Prog("trovanix")), "new program");
  // The replaced program is kept with a .old suffix, and the temporary updates folder is removed
  // afterwards.
  EXPECT_EQ(testenv::ReadFile(Prog("trovanix.old")), "old program");
  EXPECT_EQ(testenv::ReadFile(Prog("Updater/helper.bin")), "helper");
  EXPECT_FALSE(platform::PathExists(Prog("updates")));
  EXPECT_TRUE(Lines(page.get()).isEmpty());
  EXPECT_FALSE(Control<QPushButton>(page.get(), 1090)->isEnabled());
  EXPECT_TRUE(page->IsModified());
  EXPECT_FALSE(updater_.GetLastCheckTime().empty());
}

// All rows run in one fixture, so a row's setup stays in place for later rows; the package-manager
// row, for example, still has the unreachable host left by the previous row.
TEST_F(UpdaterDlgTest, SearchOutcomes) {
  struct Row {
    const char* name;
    std::function<void()> prepare;
    QStringList lines;
    int messageBoxes;
    bool checkTimeStored;
  };
  const std::vector<Row> rows = {
      {"nothing offered",
       [&] {
         // The installed program is the one on offer.
         Publish({{"trovanix", "trovanix", "old program"}});
         testenv::WriteFile(Prog("trovanix"), "old program");
       },
       {Res(650)},
       0,
       true},
      {"list without signature",
       [&] {
         Publish({{"trovanix", "trovanix", "new program"}});
         Peer().server->Put(kServerPath + "updates.txt.sig", "");
       },
       {Res(2094)},
       0,
       true},
      {"signed list larger than 1 MiB",
       [&] {
         // The list carries 1 << 20 = 1,048,576 filler characters on top of its header and is
         // validly signed, so only its size can cause the rejection.
         const std::string list = "[UPDATES]\nnum=0\n" + std::string(1 << 20, '#');
         Peer().server->Put(kServerPath + "updates.txt", list);
         Peer().server->Put(kServerPath + "updates.txt.sig", Peer().Sign(list));
       },
       {Res(650)},
       1,
       true},
      {"no connection", [] { SetServer("not a host"); }, {Res(647).replace("%d", "2")}, 1, false},
      {"files of the package manager",
       [&] {
         // A package-manager file list naming the program path marks the program as installed that
         // way.
         platform::MakeDirs(platform::MachinePath("var/lib/dpkg/info"));
         testenv::WriteFile(platform::MachinePath("var/lib/dpkg/info/trovanix.list"),
                            Prog("trovanix") + "\n");
       },
       {Res(2090)},
       0,
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    row.prepare();
    CRegistry registry;
    registry.SetCompanyKey("BRIVANE\\TROVANIX");
    // Clears this registry value before every row, so the stored check time reflects only that
    // row's search.
    registry.WriteBinary("V3", "6", nullptr, 0, false);
    ui_.asked.clear();
    auto page = Page();
    Click(page.get(), 886);
    EXPECT_EQ(Lines(page.get()), row.lines);
    EXPECT_TRUE(Control<QPushButton>(page.get(), 1090)->isHidden());
    EXPECT_EQ(ui_.CountOf(ScriptedUi::Kind::MessageBox), row.messageBoxes);
    EXPECT_EQ(!updater_.GetLastCheckTime().empty(), row.checkTimeStored);
    // No outcome in this table may replace the installed program.
    EXPECT_EQ(testenv::ReadFile(Prog("trovanix")), "old program");
  }
}

TEST_F(UpdaterDlgTest, TamperedArchiveIsNotReportedAsSuccess) {
  Publish({{"trovanix", "trovanix", "new program"}}, true);
  auto page = Page();
  Click(page.get(), 886);
  ASSERT_FALSE(Control<QPushButton>(page.get(), 1090)->isHidden());
  Click(page.get(), 1090);
  // The hashes in the list were computed before the archive was rebuilt, so the install must fail
  // with this status and leave both the program and the folder state unchanged.
  EXPECT_EQ(Control<QLabel>(page.get(), 339)->text(), Res(2091));
  EXPECT_EQ(testenv::ReadFile(Prog("trovanix")), "old program");
  EXPECT_FALSE(platform::PathExists(Prog("updates")));
}

TEST_F(UpdaterDlgTest, CredentialsAreAskedWithAHiddenPasswordAndServeOneTransfer) {
  const std::string password = "Upd-Pa55w0rd";
  const peers::TestCa::Cert cert = Peer().ca.Issue("auth");
  peers::FeedServer authServer(cert.certFile, cert.keyFile, "reader:" + password);
  REQUIRE_PEER(authServer.ok(), "python3 https server");
  testenv::TempDir proxyDir(false);
  peers::TinyproxyPeer proxy;
  REQUIRE_PEER(proxy.Start(proxyDir.path(), "reader", password), "tinyproxy with auth");
  Publish({{"trovanix", "trovanix", "new program"}});
  // The list is published on both servers, so it is reachable through the proxy route and through
  // the protected server.
  Publish({{"trovanix", "trovanix", "new program"}}, false, &authServer);

  struct Row {
    bool proxy;  // a 407 of the proxy, else a 401 of the server
    bool answered;
  };
  // Each kind of challenge, a 401 from the server or a 407 from the proxy, is answered in one row
  // and cancelled in another.
  for (const Row& row : {Row{false, true}, Row{false, false}, Row{true, true}, Row{true, false}}) {
    SCOPED_TRACE(std::string(row.proxy ? "407" : "401") +
                 (row.answered ? " answered" : " cancelled"));
    CInternet& net = updater_.m_Internet;
    if (row.proxy) {
      SetServer("127.0.0.1:" + std::to_string(Peer().server->port()));
      net.m_nOpenMode = CInternet::kNamedProxy;
      net.m_strProxyName = "127.0.0.1:" + std::to_string(proxy.port());
    } else {
      SetServer("127.0.0.1:" + std::to_string(authServer.port()));
      net.m_nOpenMode = CInternet::kDirect;
    }
    ui_.asked.clear();
    // The list and its signature are two transfers: each asks.
    for (int i = 0; row.answered && i < 2; ++i)
      ui_.dialogScripts.push_back([&](QDialog& dialog) {
        auto* user = dialog.findChild<QLineEdit*>(QStringLiteral("user"));
        auto* secret = dialog.findChild<QLineEdit*>(QStringLiteral("password"));
        EXPECT_EQ(secret->echoMode(), QLineEdit::Password);
        EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("prompt"))->text(),
                  Res(row.proxy ? 2097 : 2096));
        EXPECT_EQ(dialog.windowTitle(), Res(2095));
        QTest::keyClicks(user, "reader");
        QTest::keyClicks(secret, QString::fromStdString(password));
        QTest::mouseClick(Control<QPushButton>(&dialog, 1), Qt::LeftButton);
        // The result reflects the click on button 1 in the login dialog.
        return dialog.result();
      });
    auto page = Page();
    Click(page.get(), 886);
    EXPECT_EQ(ui_.CountOf(ScriptedUi::Kind::Dialog), row.answered ? 2 : 1);
    // Every queued script was consumed, so each transfer asked exactly once.
    EXPECT_TRUE(ui_.dialogScripts.empty());
    if (row.answered) {
      EXPECT_EQ(Lines(page.get()), QStringList({"trovanix Version 8.0.2"}));
      EXPECT_EQ(ui_.CountOf(ScriptedUi::Kind::MessageBox), 0);
    } else {
      EXPECT_EQ(Lines(page.get()), QStringList({Res(650)}));
      EXPECT_EQ(ui_.CountOf(ScriptedUi::Kind::MessageBox), 1);
    }
    // Neither kept nor logged nor shown.
    EXPECT_EQ(net.m_strUserName + net.m_strPassword + net.m_strHttpUserName + net.m_strHttpPassword,
              "");
    EXPECT_EQ(testenv::ReadLogs(console_.DataFolder(), "").find(password), std::string::npos);
    for (const QString& text : ui_.TextsOf(ScriptedUi::Kind::MessageBox))
      EXPECT_FALSE(text.contains(QString::fromStdString(password))) << text.toStdString();
  }
}

}  // namespace
