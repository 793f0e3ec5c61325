// "trovanix /send" against an SMTP server that answers every mail with a
// temporary refusal, while the fetched-mail table cannot be written; and a
// run killed in the middle of a mail that went to some of its recipients.

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "EngineTestUtil.h"
#include "config/ConfigApp.h"
#include "engine/app/TrovanixApp.h"
#include "peers/FakeServer.h"
#include "peers/Process.h"
#include "peers/SmtpSink.h"
#include "platform/FileOps.h"
#include "platform/RegistryStore.h"

namespace {

using testenv::CountOf;
using testenv::ReadLogs;
using V = std::vector<std::string>;

peers::SmtpSink& TryLater() {
  static peers::SmtpSink sink([] {
    peers::SmtpSinkOptions o;
    o.dataReply = "451 4.3.0 try again later";
    return o;
  }());
  return sink;
}

// Makes a file immutable, so that not even root may write it, until the
// object goes; errno of the failure, or 0.
class Immutable {
 public:
  explicit Immutable(const std::string& path) : path_(path) { error_ = Set(true); }
  ~Immutable() { Set(false); }
  Immutable(const Immutable&) = delete;
  Immutable& operator=(const Immutable&) = delete;
  int error() const { return error_; }

 private:
  int Set(bool on) {
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    int flags = 0;
    int rc = ::ioctl(fd, FS_IOC_GETFLAGS, &flags);
    if (rc == 0) {
      flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
      rc = ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    const int err = rc == 0 ? 0 : errno;
    ::close(fd);
    return err;
  }

  std::string path_;
  int error_ = 0;
};

class SendBinaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_PEER(peers::SmtpSink::Available() && TryLater().ok(), "aiosmtpd SMTP sink");
    TryLater().Clear();
    data_ = root_ / "data/";
    platform::RegistryStore registry;
    ASSERT_TRUE(registry.SetString(CTrovanixApp::kRegistryKey, "0099BP", data_));
  }

  void Send() {
    std::string out;
    EXPECT_EQ(peers::Run({TROVANIX_BINARY, "/send"}, &out, 60000), 0) << out;
  }

  std::vector<std::string> Files(const std::string& folder) const {
    std::vector<std::string> names;
    for (const auto& e : platform::ListDirectory(folder))
      if (e.isFile) names.push_back(e.name);
    std::sort(names.begin(), names.end());
    return names;
  }

  // The retry count of a mail key, read as the program reads it.
  long long Retries(const std::string& db, const std::string& key) const {
    CConfigApp app;
    app.m_strDataFolder = data_;
    app.m_Config.m_AccessDatabase = db;
    DbConnectionPtr conn = app.m_Config.OpenDatabase();
    std::vector<DbRow> rows;
    DbError error;
    if (!conn || !conn->Execute("SELECT \"NrOfRetries\" FROM \"PulledEmails\" WHERE \"File\" = ?",
                                {DbValue::Text(key)}, {DbType::Int}, &rows, 10, &error))
      return -1;
    return rows.size() == 1 ? rows[0][0].number : -static_cast<long long>(rows.size());
  }

  testenv::TempDir root_;
  std::string data_;
};

TEST_F(SendBinaryTest, UnwritableDatabaseKeepsATemporarilyRefusedMailQueued) {
  const std::string db = data_ + "pulled.db";
  ASSERT_TRUE(enginetest::WriteMainConfig(data_, [&](CMasterConfig& c) {
    c.m_UseDatabase = 1;
    c.m_DatabaseType = 1;
    c.m_AccessDatabase = db;
    c.m_smtpretries = 1;
    c.m_smtptimeout = 10;
    c.m_SMTPServers.emplace_back("s", "127.0.0.1", TryLater().port(), "pm@corp.example", 0, 0, "",
                                 "", 0, 1);
    CAccounts* a = c.AddAccount("box");
    a->m_DEST = "alice@corp.example";
  }));
  {  // The table as the program makes it, then the file made unwritable.
    CConfigApp app;
    app.m_strDataFolder = data_;
    app.m_Config.m_AccessDatabase = db;
    DbConnectionPtr conn = app.m_Config.OpenDatabase();
    ASSERT_TRUE(conn);
    conn->Close();
  }
  const std::string folder = data_ + "box/";
  platform::MakeDirs(folder);
  const std::string mail = "From: ann@ext.example\r\nSubject: s\r\n\r\nbody\r\n";
  testenv::WriteFile(folder + "5.mail", mail);
  const std::string kept = "The retry count of " + folder +
                           "5.mail could not be recorded, the file stays queued for the next run: "
                           "database error Error: 8 Msg: attempt to write a readonly database";
  {
    Immutable frozen(db);
    REQUIRE_PEER(frozen.error() == 0, std::string("an immutable file (FS_IOC_SETFLAGS): ") +
                                          std::strerror(frozen.error()));
    for (int run = 1; run <= 2; ++run) {
      SCOPED_TRACE(run);
      Send();
      EXPECT_EQ(Files(folder), V{"5.mail"});
      EXPECT_EQ(testenv::ReadFile(folder + "5.mail"), mail);
      const std::string log = ReadLogs(data_, "trovanixsend_");
      EXPECT_EQ(CountOf(log, kept), run) << log;
      EXPECT_NE(log.find("451 4.3.0 try again later"), std::string::npos) << log;
    }
  }
  EXPECT_FALSE(platform::PathExists(folder + "BadEmails"));

  // Writable again: the next failure is counted, and with the one attempt
  // used up the one after gives the mail up.
  Send();
  EXPECT_EQ(Files(folder), V{"5.mail"});
  EXPECT_EQ(Retries(db, folder + "5"), 1);
  Send();
  EXPECT_EQ(Files(folder + "BadEmails"), V{"5.mail"});
  EXPECT_EQ(CountOf(ReadLogs(data_, "trovanixsend_"), "could not be recorded"), 2);
}

// The server took the mail for carl, then reached its recipient limit; the
// run is killed while it waits on the transaction for dana. The next run
// sends the mail to dana alone, also when the account names others by then.
TEST_F(SendBinaryTest, RunKilledBetweenTwoTransactionsSendsTheRestOnlyOnce) {
  peers::FakeServer server;
  server.Send("220 fake\r\n").ReadLine().Send("250 fake\r\n");  // HELO
  server.ReadLine().Send("250 ok\r\n");                         // MAIL
  server.ReadLine().Send("250 ok\r\n");                         // RCPT carl
  server.ReadLine().Send("452 4.5.3 Error: too many recipients\r\n");
  server.ReadLine().Send("354 go\r\n").ReadUntil("\r\n.\r\n").Send("250 queued\r\n");
  server.ReadLine().Silence();  // the MAIL of the next transaction
  ASSERT_TRUE(server.Start(1));
  auto writeConfig = [&](int port, const std::string& dest) {
    return enginetest::WriteMainConfig(data_, [&](CMasterConfig& c) {
      c.m_smtptimeout = 30;
      c.m_SMTPServers.emplace_back("s", "127.0.0.1", port, "pm@corp.example", 0, 0, "", "", 0, 1);
      CAccounts* a = c.AddAccount("box");
      a->m_DEST = dest;
    });
  };
  ASSERT_TRUE(writeConfig(server.port(), "carl@corp.example;dana@corp.example"));
  const std::string folder = data_ + "box/";
  platform::MakeDirs(folder);
  const std::string mail = "From: ann@ext.example\r\nSubject: s\r\n\r\nbody\r\n";
  testenv::WriteFile(folder + "5.mail", mail);

  peers::Process run;
  ASSERT_TRUE(run.Start({TROVANIX_BINARY, "/send"}));
  bool waiting = false;
  for (int i = 0; i < 3000 && !waiting; ++i) {
    waiting = CountOf(server.Received(), "MAIL FROM:") == 2;
    if (!waiting) ::usleep(10000);
  }
  ASSERT_TRUE(waiting) << server.Received();
  ::kill(run.pid(), SIGKILL);
  run.Wait(10000);
  EXPECT_EQ(Files(folder), (V{"5.mail", "5.rcpt"}));

  {
    peers::SmtpSink sink;
    ASSERT_TRUE(sink.ok());
    ASSERT_TRUE(writeConfig(sink.port(), "carl@corp.example;dana@corp.example;zoe@corp.example"));
    Send();
    const auto mails = sink.Mails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].rcptTos, V{"dana@corp.example"});
    EXPECT_EQ(mails[0].mailFrom, "ann@ext.example");
    EXPECT_EQ(mails[0].data, mail);
  }
  EXPECT_EQ(Files(folder), V{"5.send"});
}

}  // namespace
