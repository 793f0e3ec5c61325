// Waits out the ten minutes a queued mail's end of data is given: a test
// file of its own, started first (tests/CMakeLists.txt gives it a high cost).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "config/Accounts.h"
#include "engine/app/TrovanixApp.h"
#include "peers/SmtpSink.h"
#include "platform/FileOps.h"
#include "support/TestEnv.h"

namespace {

using V = std::vector<std::string>;

// A content scanner stuck on every mail: the server takes each mail's data
// and never answers its end. The first mail's end is awaited ten minutes,
// its failed attempt is counted and its warning, which goes to the same
// server, is given up after the reply time-out; then the pass ends, and the
// other mails wait for the next pass. One pass takes about ten minutes,
// not twenty for every queued mail.
TEST(SendStuckScanner, OnePassEndsWithinAboutElevenMinutes) {
  peers::SmtpSinkOptions options;
  options.dataDelayMs = 3 * 60 * 60 * 1000;
  peers::SmtpSink sink(options);
  REQUIRE_PEER(sink.ok(), "aiosmtpd SMTP sink");

  testenv::TempDir dir;
  CTrovanixApp app;
  app.m_strDataFolder = dir.path() + "/";
  CMasterConfig& config = app.m_Config;
  config.m_smtptimeout = 5;
  config.m_UseDatabase = 1;
  config.m_DatabaseType = 1;
  config.m_AccessDatabase = dir / "pulled.db";
  config.m_smtpretries = 3;
  config.m_SMTPServers.emplace_back("local", "127.0.0.1", sink.port(), "postmaster@corp.example", 0,
                                    0, "", "", 0, 1);
  CAccounts* account = config.AddAccount("box");
  account->m_DEST = "alice@corp.example";
  account->ParseDomains();
  const std::string folder = app.m_strDataFolder + "box/";
  platform::MakeDirs(folder);
  for (const char* name : {"1", "2", "3"})
    testenv::WriteFile(
        folder + name + ".mail",
        std::string("From: sender@ext.example\r\nSubject: ") + name + "\r\n\r\nbody\r\n");

  const auto start = std::chrono::steady_clock::now();
  app.SendAllLists();
  const long long took = testenv::MsSince(start);
  EXPECT_GE(took, 10 * 60 * 1000);
  EXPECT_LT(took, 11 * 60 * 1000);

  // The first mail and the warning about it reached the scanner.
  const auto mails = sink.Mails();
  ASSERT_EQ(mails.size(), 2u);
  EXPECT_EQ(mails[0].rcptTos, V{"alice@corp.example"});
  EXPECT_EQ(mails[1].rcptTos, V{"postmaster@corp.example"});
  V files;
  for (const auto& entry : platform::ListDirectory(folder))
    if (entry.isFile) files.push_back(entry.name);
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (V{"1.mail", "2.mail", "3.mail"}));
  const std::string log = testenv::ReadLogs(app.m_strDataFolder, "trovanixsend_");
  EXPECT_EQ(testenv::CountOf(log, "Processing email "), 1) << log;
  DbConnectionPtr db = config.OpenDatabase();
  std::vector<DbRow> rows;
  DbError error;
  ASSERT_TRUE(db && db->Execute("SELECT \"File\", \"NrOfRetries\" FROM \"PulledEmails\"", {},
                                {DbType::Text, DbType::Int}, &rows, 10, &error));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0].text, folder + "1");
  EXPECT_EQ(rows[0][1].number, 1);
}

}  // namespace
