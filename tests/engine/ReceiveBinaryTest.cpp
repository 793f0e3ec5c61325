// "trovanix /recv" against a real Dovecot, with the configuration written by
// the program's own SaveConfig and the data folder taken from the registry.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "EngineTestUtil.h"
#include "common/StrUtil.h"
#include "common/Util.h"
#include "config/Accounts.h"
#include "engine/app/TrovanixApp.h"
#include "peers/CutRelay.h"
#include "peers/Dovecot.h"
#include "peers/MailParse.h"
#include "peers/Process.h"
#include "peers/SmtpSink.h"
#include "platform/FileOps.h"
#include "platform/RegistryStore.h"

namespace {

using testenv::ReadLogs;

// Every test reaches the same shared mail server; each Box gets its own user from NewUser, so
// mailboxes never overlap between tests or loop passes.
peers::Dovecot& Server() { return peers::Dovecot::Shared(); }

peers::SmtpSink& Sink() { return peers::SmtpSink::Shared(); }

// Uses CRLF line ends; the tests compare fetched files byte for byte with this text, so any change
// here changes what every stored mail must contain.
const char kMail[] =
    "From: Ann <ann@example.org>\r\nTo: bob@example.org\r\nSubject: s\r\n\r\nHi\r\n";

// Describes one mailbox account; WriteConfig turns each Box into one account entry in the
// program's configuration.
struct Box {
  std::string name;
  int type = 0;  // 0 POP3, 1 IMAP, 2 POP3 over TLS, 3 IMAP over TLS
  std::string user;
  std::string password = "secret";
  int port = 0;
  int leaveMail = 0;
  // WriteConfig maps this to a flag and a day count: -1 gives the flag off and days std::max(-1,
  // 0) = 0, while 0 gives the flag on with zero days.
  int scheduledDays = -1;  // < 0: no scheduled deleting
  std::string dest;        // the account's local recipient
};

class ReceiveBinaryTest : public ::testing::Test {
 protected:
  // Skips the test when the server is down, then stores the temporary data folder under the
  // program's registry key so the binary reads and writes there.
  void SetUp() override {
    REQUIRE_PEER(Server().ok(), "dovecot: " + Server().error());
    Server().TrustCa();  // the program inherits SSL_CERT_FILE
    data_ = root_ / "data/";
    platform::RegistryStore registry;
    ASSERT_TRUE(registry.SetString(CTrovanixApp::kRegistryKey, "0099BP", data_));
  }

  void WriteConfig(const std::vector<Box>& boxes, int useDatabase = 1, int smtpPort = 0) {
    ASSERT_TRUE(enginetest::WriteMainConfig(data_, [&](CMasterConfig& c) {
      c.m_UseDatabase = useDatabase;
      c.m_poptimeout = 10;
      c.m_smtptimeout = 10;
      if (smtpPort)
        c.m_SMTPServers.emplace_back("s", "127.0.0.1", smtpPort, "pm@corp.example", 0, 0, "", "", 0,
                                     1);
      for (const Box& b : boxes) {
        CAccounts* a = c.AddAccount(b.name);
        enginetest::FetchFromDovecot(*a, Server(), b.type, b.user, b.password);
        // A zero port keeps the port FetchFromDovecot chose; the cut test sets a relay's port here
        // to route the session through it.
        if (b.port) a->m_PORT = b.port;
        a->m_LEAVEMAIL = b.leaveMail;
        a->m_USESCHEDULEDDELETING = b.scheduledDays >= 0;
        a->m_SCHEDULEDDELETINGDAYS = std::max(b.scheduledDays, 0);
        a->m_DEST = b.dest;
      }
    }));
  }

  // Runs the real binary and expects exit code 0; its output is printed only when that check
  // fails.
  void Recv() {
    std::string out;
    EXPECT_EQ(peers::Run({TROVANIX_BINARY, "/recv"}, &out, 90000), 0) << out;
  }

  void Send() {
    std::string out;
    EXPECT_EQ(peers::Run({TROVANIX_BINARY, "/send"}, &out, 90000), 0) << out;
  }

  // Names in an account folder, sorted.
  std::vector<std::string> Files(const std::string& account) const {
    std::vector<std::string> names;
    // data_ ends with a slash, so appending the account name yields that account's folder.
    for (const auto& e : platform::ListDirectory(data_ + account)) names.push_back(e.name);
    // Sorting lets callers compare against sorted expected lists regardless of directory order.
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string PopFile(const std::string& uidl) const {
    // POP3 mails are stored under the CRC32 of their UIDL in hex plus ".mail", while the IMAP
    // accounts in these tests produce "1.mail", "2.mail" and so on.
    return Format("%x.mail", static_cast<unsigned>(CUtil().CRC32(uidl)));
  }

  std::string ReceiveLog() const { return ReadLogs(data_, "trovanixreceive_"); }

  testenv::TempDir root_;
  std::string data_;
};

// Types 0 to 3 give plain POP3, plain IMAP and their TLS forms; each mailbox is seeded with two
// messages and the receive runs twice.
TEST_F(ReceiveBinaryTest, FetchesOverFourProtocolsAndASecondRunFetchesNothingNew) {
  std::vector<Box> boxes;
  const char* names[] = {"pop3", "imap", "pop3s", "imaps"};
  for (int type = 0; type < 4; ++type) {
    Box b;
    b.name = names[type];
    b.type = type;
    b.user = Server().NewUser();
    b.leaveMail = type < 2;  // the plain ones keep their mail, the TLS ones delete it
    ASSERT_TRUE(Server().Seed(b.user, "alpha", kMail));
    ASSERT_TRUE(Server().Seed(b.user, "bravo", kMail));
    boxes.push_back(b);
  }
  WriteConfig(boxes);

  // Sorted so it matches the sorted output of Files.
  std::vector<std::string> pop{PopFile("alpha"), PopFile("bravo")};
  std::sort(pop.begin(), pop.end());
  const std::vector<std::string> imap{"1.mail", "2.mail"};
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    Recv();
    for (const Box& b : boxes) {
      SCOPED_TRACE(b.name);
      // Odd types are the IMAP ones, which name files by message number instead of by UIDL
      // checksum.
      EXPECT_EQ(Files(b.name), b.type % 2 ? imap : pop);
      EXPECT_EQ(testenv::ReadFile(data_ + b.name + "/" + Files(b.name)[0]), kMail);
      // Kept mailboxes still hold both messages after each run; the others are empty after the
      // first.
      EXPECT_EQ(Server().Messages(b.user).size(), b.leaveMail ? 2u : 0u);
    }
  }
  // Each successful retrieve writes a "RETR 200 " entry; four accounts with two messages give 8,
  // so any refetch in the second run would push the count above 8.
  const std::string traffic = ReadLogs(data_, "Trovanix_");
  size_t fetched = 0;
  for (size_t p = traffic.find("RETR 200 "); p != std::string::npos;
       p = traffic.find("RETR 200 ", p + 1))
    ++fetched;
  EXPECT_EQ(fetched, 8u) << traffic;
}

TEST_F(ReceiveBinaryTest, ScheduledDeletingRemovesKeptMailAfterZeroDays) {
  // Runs once with the fetched-mail database and once without; account names carry the flag so the
  // two passes use separate folders.
  for (int useDatabase : {1, 0}) {
    SCOPED_TRACE(useDatabase);
    std::vector<Box> boxes;
    for (int type : {0, 3}) {
      Box b;
      b.name = Format("keep%d_%d", type, useDatabase);
      b.type = type;
      b.user = Server().NewUser();
      b.leaveMail = 1;
      b.scheduledDays = 0;
      ASSERT_TRUE(Server().Seed(b.user, "kept1", kMail));
      boxes.push_back(b);
    }
    WriteConfig(boxes, useDatabase);

    // With zero days the first run fetches and keeps the message; only the second run finds it old
    // enough and deletes it on the server, while the local file stays single.
    Recv();
    for (const Box& b : boxes) {
      EXPECT_EQ(Files(b.name).size(), 1u) << b.name;
      EXPECT_EQ(Server().Messages(b.user).size(), 1u) << b.name;
    }
    Recv();
    for (const Box& b : boxes) {
      EXPECT_EQ(Files(b.name).size(), 1u) << b.name;
      EXPECT_TRUE(Server().Messages(b.user).empty()) << b.name;
    }
  }
}

// POP3 ids of one, two and three characters ("-" is sent on as "2d") name
// their mails for good: a mail kept on the server is fetched and delivered
// once, however many runs meet it, with the fetched-mail database or without.
TEST_F(ReceiveBinaryTest, KeptMailsWithShortPopIdsAreDeliveredOnce) {
  REQUIRE_PEER(peers::SmtpSink::Available() && Sink().ok(), "aiosmtpd");
  const std::vector<std::string> uidls{"a", "-", "b2", "xyz"};
  for (int useDatabase : {1, 0}) {
    SCOPED_TRACE(useDatabase);
    Sink().Clear();
    Box b;
    b.name = Format("short%d", useDatabase);
    b.user = Server().NewUser();
    b.leaveMail = 1;
    b.dest = "alice@corp.example";
    for (const std::string& uidl : uidls)
      ASSERT_TRUE(Server().Seed(
          b.user, uidl,
          "From: ann@example.org\r\nTo: bob@example.org\r\nSubject: " + uidl + "\r\n\r\nkept\r\n"));
    // The destination plus the sink's port make Send deliver each received mail to the sink.
    WriteConfig({b}, useDatabase, Sink().port());

    // Three receive and send cycles meet the same kept mails three times; each must still reach
    // the sink exactly once.
    for (int run = 0; run < 3; ++run) {
      Recv();
      Send();
    }

    std::map<std::string, int> deliveries;
    for (const peers::SinkMail& mail : Sink().Mails())
      ++deliveries[peers::ParseMailText(mail.data)["header.Subject"]];
    EXPECT_EQ(deliveries, (std::map<std::string, int>{{"a", 1}, {"-", 1}, {"b2", 1}, {"xyz", 1}}));
    // leaveMail keeps all four messages on the server, so the delivery counts above come from
    // deduplication alone.
    EXPECT_EQ(Server().Messages(b.user).size(), uidls.size());
  }
}

TEST_F(ReceiveBinaryTest, ConnectionCutInARetrieveLeavesNoPartialFileAndDeletesNothing) {
  // A small message comes whole, the large one is cut in the middle; the
  // session ends there and the last one waits for the next run.
  const std::string large = "Subject: large\r\n\r\n" + std::string(200000, 'x') + "\r\n";
  std::vector<Box> boxes;
  std::vector<std::unique_ptr<peers::CutRelay>> relays;
  for (int type : {0, 1}) {
    Box b;
    b.name = type ? "imapcut" : "popcut";
    b.type = type;
    b.user = Server().NewUser();
    ASSERT_TRUE(Server().Seed(b.user, "small", kMail));
    ASSERT_TRUE(Server().Seed(b.user, "large", large));
    ASSERT_TRUE(Server().Seed(b.user, "tail", kMail));
    // One relay per account sits in front of the server port for that protocol, and the account is
    // pointed at the relay instead.
    relays.push_back(std::make_unique<peers::CutRelay>(Server().PortOf(type), 50000));
    ASSERT_TRUE(relays.back()->Start());
    b.port = relays.back()->port();
    boxes.push_back(b);
  }
  WriteConfig(boxes);

  Recv();

  for (size_t i = 0; i < boxes.size(); ++i) {
    const Box& b = boxes[i];
    SCOPED_TRACE(b.name);
    // Each session must have been cut exactly once.
    EXPECT_EQ(relays[i]->Cuts(), 1);
    // The small one's deletion did not take effect: it is pending.
    const std::string small = b.type ? "1.mail" : PopFile("small");
    // Only the small message was stored; its deletion was recorded in DeletionsPending.txt instead
    // of being applied.
    std::vector<std::string> files{small, "DeletionsPending.txt"};
    std::sort(files.begin(), files.end());
    EXPECT_EQ(Files(b.name), files);
    EXPECT_EQ(testenv::ReadFile(data_ + b.name + "/" + small), kMail);
    // All three messages remain on the server, listed in sorted name order.
    EXPECT_EQ(Server().Messages(b.user), (std::vector<std::string>{"large", "small", "tail"}));
  }
  // One line per account, with the real reason.
  const std::string log = ReceiveLog();
  for (const char* name : {"popcut", "imapcut"})
    EXPECT_EQ(testenv::CountOf(log, Format("Account %s: the session broke off at message 2 of 3 "
                                           "(the server closed the connection), the remaining "
                                           "messages stay on the server for the next run",
                                           name)),
              1)
        << log;
  EXPECT_EQ(testenv::CountOf(log, "Failed to retrieve"), 0) << log;

  // The deletions of the broken session never took effect: the next run
  // meets the small message again and must not queue it a second time. The
  // large one broke that session: it waits for the run after.
  for (Box& b : boxes) b.port = 0;
  WriteConfig(boxes);
  Recv();
  for (const Box& b : boxes) {
    SCOPED_TRACE(b.name);
    // The second run stores the tail, does not store the small one again, and deletes both; the
    // large message is left for the third run.
    std::vector<std::string> expected =
        b.type ? std::vector<std::string>{"1.mail", "3.mail"}
               : std::vector<std::string>{PopFile("small"), PopFile("tail")};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Files(b.name), expected);
    EXPECT_EQ(Server().Messages(b.user), std::vector<std::string>{"large"});
  }
  Recv();
  for (const Box& b : boxes) {
    SCOPED_TRACE(b.name);
    std::vector<std::string> expected =
        b.type ? std::vector<std::string>{"1.mail", "2.mail", "3.mail"}
               : std::vector<std::string>{PopFile("small"), PopFile("large"), PopFile("tail")};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Files(b.name), expected);
    // leaveMail is 0 here, so once everything is fetched the server mailbox ends up empty.
    EXPECT_TRUE(Server().Messages(b.user).empty());
  }
}

TEST_F(ReceiveBinaryTest, WrongPasswordSendsAWarningMailToThePostmaster) {
  REQUIRE_PEER(peers::SmtpSink::Available() && Sink().ok(), "aiosmtpd");
  Sink().Clear();
  Box b;
  b.name = "locked";
  b.user = Server().NewUser();
  // A wrong password makes the login fail, which should produce one warning mail instead of any
  // fetched message.
  b.password = "not the password";
  ASSERT_TRUE(Server().Seed(b.user, "waiting", kMail));
  WriteConfig({b}, 1, Sink().port());

  Recv();

  std::vector<peers::SinkMail> mails = Sink().Mails();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].rcptTos, std::vector<std::string>{"pm@corp.example"});
  peers::ParsedMail parsed = peers::ParseMailText(mails[0].data);
  EXPECT_EQ(parsed["header.Subject"], "Connection error");
  // The parsed payload is compared in hex form, so the expected text goes through ToHex before the
  // search.
  EXPECT_NE(parsed["part.1.payload"].find(
                peers::ToHex("Account 'locked'\r\n\r\nError on connecting to server localhost - ")),
            std::string::npos);
  EXPECT_NE(ReceiveLog().find("POP3-Host ist nicht erreichbar! Konnte keine Mail empfangen!"),
            std::string::npos);
  // The traffic log must also record a failed retrieve entry for this account.
  EXPECT_NE(ReadLogs(data_, "Trovanix_").find("RETR 400 localhost locked 0 - - \n"),
            std::string::npos);
  // Nothing was fetched, so the seeded message is still on the server.
  EXPECT_EQ(Server().Messages(b.user).size(), 1u);
}

}  // namespace
