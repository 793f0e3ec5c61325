#include "engine/send/WarningMail.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "EngineTestUtil.h"
#include "common/StringTable.h"
#include "config/Accounts.h"
#include "engine/app/TrovanixApp.h"
#include "peers/FakeServer.h"
#include "peers/MailParse.h"
#include "peers/Process.h"
#include "peers/SmtpSink.h"
#include "platform/Clock.h"

namespace {

using testenv::ReadLogs;

// Peers shared by the whole binary.
peers::SmtpSink& Sink() { return peers::SmtpSink::Shared(); }

peers::SmtpSink& FailingSink() { return peers::SmtpSink::SharedFailing(); }

peers::SmtpSink& AuthSink() {
  static peers::SmtpSink sink([] {
    peers::SmtpSinkOptions o;
    o.auth = {"LOGIN"};
    o.user = "warn";
    o.password = "pa ss";
    o.authRequired = true;
    return o;
  }());
  return sink;
}

using peers::FromHex;

// A port where nothing listens.
int DeadPort() { return peers::FreePort(); }

std::string LocalTimeText(std::time_t t) {
  std::tm tm = platform::LocalTime(t);
  char buf[64];
  std::strftime(buf, sizeof buf, "%d.%m.%Y %H:%M:%S", &tm);
  return buf;
}

TEST(WarningServerOrder, AccountServerThenDefaultThenTheRest) {
  using V = std::vector<int>;
  struct Row {
    bool hasAccount;
    int accountServer, defaultIndex, count;
    V order;
  } rows[] = {
      {true, 1, 0, 3, V{1, 0, 2}},   {false, -1, -1, 0, V{}},     {false, -1, 1, 3, V{1, 0, 2}},
      {true, -1, 0, 2, V{-1, 0, 1}}, {true, 0, 0, 2, V{0, 0, 1}}, {true, 5, -1, 2, V{5, 0, 1}},
  };
  for (const Row& r : rows)
    EXPECT_EQ(WarningServerOrder(r.hasAccount, r.accountServer, r.defaultIndex, r.count), r.order);
}

TEST(WarningMailBody, EachKindHasItsText) {
  CAccounts account("Sales Box");
  WarningMailRequest r{"dest@corp.example", "s", 0, "TEXT1", "TEXT2", 1, &account};
  const std::string v = "8.0.1.1060 x86", t = "01.02.2024 03:04:05\n", pc = "HOST";
  struct Row {
    int kind;
    std::string body;
  } rows[] = {
      {5,
       "TEXT1 TEXT2 was tried to download by Quorvex Trovanix 2008 8.0.1.1060 x86 at "
       "01.02.2024 03:04:05\n.\n \r\n"},
      {6,
       "Account 'Sales Box'\r\n\r\nTEXT1\r\n\r\nQuorvex Trovanix 2008 8.0.1.1060 x86 at "
       "01.02.2024 03:04:05\n.\r\n"},
      {7,
       "Account 'Sales Box'\r\n\r\nTEXT1\r\n\r\nQuorvex Trovanix 2008 8.0.1.1060 x86 at "
       "01.02.2024 03:04:05\n.\r\n"},
      {8,
       "Account 'Sales Box', destination 'dest@corp.example'\r\n\r\nTEXT1\r\n\r\nQuorvex "
       "Trovanix 2008 8.0.1.1060 x86 at 01.02.2024 03:04:05\n on machine HOST.\r\n"},
      {3, "TEXT1 TEXT2 was blocked by Quorvex Trovanix 2008 at 01.02.2024 03:04:05\n.\n \r\n"},
      {4, "TEXT2 deleted on POP3/IMAP Server!\r\n"},
      {2, "TEXT2 <file:\\\\HOST\\TEXT1> \r\n"},
      {1, ""},
      {9, ""},
  };
  ScopedStringTables tables;
  SetUiLanguage(UiLanguage::English);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.kind);
    r.kind = row.kind;
    EXPECT_EQ(WarningMailBody(r, v, t, pc), row.body);
  }
}

class WarningMailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_.m_strDataFolder = dir_.path() + "/";
    app_.m_strVersion = "8.0.1.1060";
    app_.m_strVersionText = "8.0.1.1060 x86";
    app_.m_Config.m_smtptimeout = 10;
  }
  void TearDown() override { platform::Clock::Reset(); }

  void AddServer(const std::string& host, int port, const std::string& postmaster,
                 int isDefault = 0) {
    app_.m_Config.m_SMTPServers.emplace_back("s", host, port, postmaster, 0, 0, "", "", 0,
                                             isDefault);
  }

  // The one mail the sink got since it was cleared.
  peers::SinkMail OnlyMail(peers::SmtpSink& sink) {
    std::vector<peers::SinkMail> mails = sink.Mails();
    EXPECT_EQ(mails.size(), 1u);
    return mails.empty() ? peers::SinkMail() : mails.front();
  }

  testenv::TempDir dir_;
  CTrovanixApp app_;
};

TEST_F(WarningMailTest, MailboxWarningTriesServersInOrderAndGoesToThePostmaster) {
  REQUIRE_PEER(peers::SmtpSink::Available() && Sink().ok() && FailingSink().ok(), "aiosmtpd");
  Sink().Clear();
  platform::Clock::SetFixed(1700000000);
  AddServer("127.0.0.1", 25, "", 1);                                 // default, no postmaster
  AddServer("127.0.0.1", DeadPort(), "pm1@corp.example");            // the account's, unreachable
  AddServer("127.0.0.1", FailingSink().port(), "pm2@corp.example");  // refuses the data
  AddServer("127.0.0.1:1", Sink().port(), "pm3@corp.example");       // host written with a port
  CAccounts* account = app_.m_Config.AddAccount("box");
  account->m_SMTPSERVER = 1;

  EXPECT_TRUE(app_.SendWarningEmail(WarningMailRequest{"someone@outside.example",
                                                       "Connection error", WARN_MAILBOX_CONNECTION,
                                                       "POP3 server gone", "", 0, account}));

  const std::string send = ReadLogs(app_.m_strDataFolder, "trovanixsend_");
  const size_t p1 = send.find("SendWarningEmail: begin send warning  to pm1@corp.example\n");
  const size_t p0 = send.find("SendWarningEmail: begin send warning  to \n");
  const size_t p2 = send.find("SendWarningEmail: begin send warning  to pm2@corp.example\n");
  const size_t p3 = send.find("SendWarningEmail: begin send warning  to pm3@corp.example\n");
  ASSERT_NE(p1, std::string::npos) << send;
  ASSERT_NE(p3, std::string::npos) << send;
  EXPECT_TRUE(p1 < p0 && p0 < p2 && p2 < p3) << send;
  const std::string recv = ReadLogs(app_.m_strDataFolder, "trovanixreceive_");
  EXPECT_NE(recv.find("Warning Sender : Failed to connect to email server : "), std::string::npos)
      << recv;
  EXPECT_NE(recv.find("Failed to send the SMTP message, error: 554"), std::string::npos) << recv;

  peers::SinkMail mail = OnlyMail(Sink());
  EXPECT_EQ(mail.mailFrom, "pm3@corp.example");
  EXPECT_EQ(mail.rcptTos, std::vector<std::string>{"pm3@corp.example"});
  peers::ParsedMail parsed = peers::ParseMailText(mail.data);
  EXPECT_EQ(parsed["header.From"], "Trovanix Admin <pm3@corp.example>");
  EXPECT_EQ(parsed["header.To"], "pm3@corp.example");
  EXPECT_EQ(parsed["header.Subject"], "Connection error");
  EXPECT_EQ(
      FromHex(parsed["part.1.payload"]),
      "Account 'box'\r\n\r\nPOP3 server gone\r\n\r\nQuorvex Trovanix 2008 8.0.1.1060 x86 at " +
          LocalTimeText(1700000000) + "\r\n.\r\n");
}

TEST_F(WarningMailTest, AttachmentWarningGoesToTheMailsAddressOnlyWhenTheAccountServesIt) {
  REQUIRE_PEER(peers::SmtpSink::Available() && Sink().ok(), "aiosmtpd");
  AddServer("127.0.0.1", Sink().port(), "pm@corp.example");
  CAccounts* domain = app_.m_Config.AddAccount("domain");
  domain->m_ISMULTIPLE = 1;
  domain->m_DEST = "corp.example;Branch.example";
  domain->m_Members.push_back(std::make_unique<DomainMember>());
  domain->m_Members.back()->m_EMAIL = "boss@home.example";
  CAccounts* single = app_.m_Config.AddAccount("single");
  single->m_DEST = "me@solo.example";

  struct Row {
    CAccounts* account;
    const char* recipient;
    const char* rcpt;
  } rows[] = {
      {domain, "user@corp.example", "user@corp.example"},
      {domain, "User <user@branch.EXAMPLE>", "user@branch.EXAMPLE"},
      {domain, "Boss <boss@home.example>", "boss@home.example"},
      {domain, "forged@outside.example", "pm@corp.example"},
      {domain, "", "pm@corp.example"},
      {single, "me@solo.example", "me@solo.example"},
      {single, "other@solo.example", "pm@corp.example"},
      {nullptr, "user@corp.example", "pm@corp.example"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.recipient);
    Sink().Clear();
    // Through the configuration layer's entry, as the attachment extraction calls it.
    CConfigContext& context = app_;
    EXPECT_TRUE(context.SendWarningEmail(row.recipient, "Attachment extracted", WARN_ATTACHMENT,
                                         "file.exe taken out", "", 1, row.account));
    peers::SinkMail mail = OnlyMail(Sink());
    EXPECT_EQ(mail.rcptTos, std::vector<std::string>{row.rcpt});
    const std::string body = FromHex(peers::ParseMailText(mail.data)["part.1.payload"]);
    EXPECT_NE(body.find(std::string("destination '") + row.recipient + "'"), std::string::npos)
        << body;
  }
}

TEST_F(WarningMailTest, RssWarningWithoutRecipientKeepsTheFirstTriedPostmaster) {
  REQUIRE_PEER(peers::SmtpSink::Available() && Sink().ok(), "aiosmtpd");
  Sink().Clear();
  AddServer("127.0.0.1", DeadPort(), "first@corp.example");
  AddServer("127.0.0.1", Sink().port(), "second@corp.example");
  EXPECT_TRUE(app_.SendWarningEmail(WarningMailRequest{"", "Invalid Rss Link", WARN_RSS_DOWNLOAD,
                                                       "http://feed.example/rss", "", 1, nullptr}));
  peers::SinkMail mail = OnlyMail(Sink());
  EXPECT_EQ(mail.mailFrom, "second@corp.example");
  EXPECT_EQ(mail.rcptTos, std::vector<std::string>{"first@corp.example"});
}

TEST_F(WarningMailTest, TextsFromOutsideNeverAddHeaderLines) {
  REQUIRE_PEER(peers::SmtpSink::Available() && Sink().ok(), "aiosmtpd");
  Sink().Clear();
  AddServer("127.0.0.1", Sink().port(), "pm@corp.example");
  EXPECT_TRUE(app_.SendWarningEmail(
      WarningMailRequest{"feed@corp.example", "Invalid Rss Link\r\nBcc: victim@else.example",
                         WARN_RSS_DOWNLOAD, "http://x.example/\r\nX-Injected: 1", "", 1, nullptr}));
  peers::SinkMail mail = OnlyMail(Sink());
  EXPECT_EQ(mail.rcptTos, std::vector<std::string>{"feed@corp.example"});
  peers::ParsedMail parsed = peers::ParseMailText(mail.data);
  EXPECT_EQ(parsed.count("header.Bcc"), 0u);
  EXPECT_EQ(parsed.count("header.X-Injected"), 0u);
  EXPECT_NE(parsed["header.Subject"].find("victim@else.example"), std::string::npos);
}

// A warning quotes what failed: a link, a connection string, a server's
// reply. Whatever the kind, the mail holds no password of it.
TEST_F(WarningMailTest, EveryKindMasksTheSecretsItQuotes) {
  REQUIRE_PEER(peers::SmtpSink::Available() && Sink().ok(), "aiosmtpd");
  AddServer("127.0.0.1", Sink().port(), "pm@corp.example");
  CAccounts* account = app_.m_Config.AddAccount("box");
  account->m_DEST = "box@corp.example";
  account->m_SMTPSERVER = 0;
  const std::string text =
      "\n Your Rss Link : https://reader:Hash#Pw0rd@feeds.example/rss?token=T0ken-Value \t "
      "via u:Pr0xy-Pw@proxy.example:3128, PWD=Db-Secr3t;";
  for (int kind : {WARN_RSS_DOWNLOAD, WARN_MAILBOX_CONNECTION, WARN_DELIVERY, WARN_ATTACHMENT}) {
    SCOPED_TRACE(kind);
    Sink().Clear();
    EXPECT_TRUE(app_.SendWarningEmail(
        WarningMailRequest{"box@corp.example", "Failed: https://reader:Hash#Pw0rd@feeds.example/",
                           kind, text, "RSS", 1, account}));
    const peers::SinkMail mail = OnlyMail(Sink());
    peers::ParsedMail parsed = peers::ParseMailText(mail.data);
    const std::string body = FromHex(parsed["part.1.payload"]);
    EXPECT_NE(body.find("https://reader:***@feeds.example/rss?token=*** \t via "
                        "u:***@proxy.example:3128, PWD=***;"),
              std::string::npos)
        << body;
    EXPECT_EQ(parsed["header.Subject"], "Failed: https://reader:***@feeds.example/");
    for (const char* secret : {"Pw0rd", "T0ken-Value", "Pr0xy-Pw", "Db-Secr3t"}) {
      EXPECT_EQ(mail.data.find(secret), std::string::npos) << secret;
      EXPECT_EQ(body.find(secret), std::string::npos) << secret;
    }
  }
}

TEST_F(WarningMailTest, AuthenticatingServerGetsItsCredentials) {
  REQUIRE_PEER(peers::SmtpSink::Available() && AuthSink().ok(), "aiosmtpd");
  AuthSink().Clear();
  app_.m_Config.m_SMTPServers.emplace_back("auth", "127.0.0.1", AuthSink().port(),
                                           "pm@corp.example", 1, 2, "warn", "pa ss", 0, 1);
  CAccounts* account = app_.m_Config.AddAccount("box");
  EXPECT_TRUE(app_.SendWarningEmail(WarningMailRequest{"", "Mail delivery error", WARN_DELIVERY,
                                                       "550 no such user", "", 0, account}));
  EXPECT_EQ(OnlyMail(AuthSink()).authUser, "warn");
}

// A warning often goes to the server it tells of. One whose scanner is
// stuck gets the end of the warning's data awaited as long as any other
// reply, not the ten minutes a queued mail's scan may take.
TEST_F(WarningMailTest, TheEndOfAWarningsDataIsAwaitedAsAnyOtherReply) {
  peers::FakeServer server;
  server.Send("220 hi\r\n").ReadLine().Send("250 ok\r\n");             // HELO
  server.ReadLine().Send("250 ok\r\n").ReadLine().Send("250 ok\r\n");  // MAIL, RCPT
  server.ReadLine().Send("354 go\r\n").ReadUntil("\r\n.\r\n");
  server.Pause(20000).Send("250 queued\r\n");
  ASSERT_TRUE(server.Start(1));
  app_.m_Config.m_smtptimeout = 1;
  AddServer("127.0.0.1", server.port(), "pm@corp.example", 1);

  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(app_.SendWarningEmail(WarningMailRequest{"", "Mail delivery error", WARN_DELIVERY,
                                                        "scanner stuck", "", 0, nullptr}));
  EXPECT_LT(testenv::MsSince(start), 10000);
  EXPECT_NE(server.Received().find("scanner stuck"), std::string::npos);
}

// A warning whose data the server cuts short names what cut it, not the
// DATA's go-ahead: the end of the session, or the reply the server gave
// before it stopped reading.
TEST_F(WarningMailTest, AWarningCutInItsDataNamesWhatCutIt) {
  std::string text;
  while (text.size() < 8 * 1024 * 1024) text += std::string(76, 'w') + "\r\n";
  const struct {
    const char* what;
    const char* lastWords;  // sent before the server ends the session
    const char* reason;
    bool whole = false;  // a small warning, its end read; no last words: silence
  } rows[] = {
      {"reset", "", "the server ended the session without a reply"},
      {"552, then closed", "552 5.3.4 Message too big\r\n", "552 5.3.4 Message too big"},
      // A reply that never came says why.
      {"closed after the end", "", "the server ended the session without a reply", true},
      {"silent after the end", "", "no reply from the server within 1 s", true},
  };
  app_.m_Config.m_smtptimeout = 1;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    peers::FakeServer server;
    server.Send("220 hi\r\n").ReadLine().Send("250 ok\r\n");             // HELO
    server.ReadLine().Send("250 ok\r\n").ReadLine().Send("250 ok\r\n");  // MAIL, RCPT
    server.ReadLine().Send("354 go\r\n");
    if (row.whole) {
      server.ReadUntil("\r\n.\r\n");
      if (std::string(row.what).find("closed") != std::string::npos)
        server.CloseConnection();
      else
        server.Pause(3000);
    } else if (*row.lastWords) {
      server.ReadBytes(1000).Send(row.lastWords).CloseConnection();
    } else {
      server.ReadBytes(1000).ResetConnection();
    }
    ASSERT_TRUE(server.Start(1));
    app_.m_Config.m_SMTPServers.clear();
    AddServer("127.0.0.1", server.port(), "pm@corp.example", 1);

    const size_t logged = ReadLogs(app_.m_strDataFolder, "trovanixreceive_").size();
    EXPECT_FALSE(app_.SendWarningEmail(WarningMailRequest{
        "", "Mail delivery error", WARN_DELIVERY, row.whole ? "cut short" : text, "", 0, nullptr}));
    const std::string log = ReadLogs(app_.m_strDataFolder, "trovanixreceive_").substr(logged);
    EXPECT_NE(log.find(std::string("Failed to send the SMTP message, error: ") + row.reason),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("error: 354"), std::string::npos) << log;
  }
}

TEST_F(WarningMailTest, NothingToTryIsLoggedAndReportedAsNotSent) {
  EXPECT_FALSE(
      app_.SendWarningEmail(WarningMailRequest{"", "x", WARN_RSS_DOWNLOAD, "", "", 1, nullptr}));
  EXPECT_NE(ReadLogs(app_.m_strDataFolder, "trovanixsend_")
                .find("SendWarningEmail: could not get smtp server"),
            std::string::npos);

  // Servers that all fail: not sent either.
  AddServer("", 25, "pm@corp.example");
  AddServer("127.0.0.1", DeadPort(), "pm@corp.example");
  EXPECT_FALSE(app_.SendWarningEmail(WarningMailRequest{"", "x", WARN_MAILBOX_CONNECTION, "t", "",
                                                        0, app_.m_Config.AddAccount("box")}));
  const std::string send = ReadLogs(app_.m_strDataFolder, "trovanixsend_");
  EXPECT_NE(send.find("SendWarningEmail: invalid smtp server index -1"), std::string::npos) << send;
  EXPECT_NE(send.find("Warning Sender : Invalid SMTP server "), std::string::npos) << send;
}

}  // namespace
