/*
 * Drives the SMTP client through the delivery of single queued mails and checks what each server
 * received, what was logged and which warnings were raised. The server is either the shared sink
 * or a scripted FakeServer whose port replaces the first configured server's. SetUp gives each
 * test a fresh DeliveryEnv bound to the sink's port, and Deliver runs Connect, SendMessage,
 * WarnOfOpenRecipients and Disconnect in that order, as a send pass does for a mail that stays
 * queued. The sink and the app's warnings persist across the rows of a table test, so each row
 * clears them before it delivers.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DeliveryTestEnv.h"
#include "EngineTestEnv.h"
#include "EngineTestUtil.h"
#include "engine/send/PendingRecipients.h"
#include "engine/send/SmtpClient.h"
#include "peers/FakeServer.h"
#include "peers/NtlmChallenge.h"
#include "peers/Process.h"
#include "peers/SmtpSink.h"
#include "peers/TestCa.h"
#include "transport/smtp/NTLMClientAuth.h"

namespace {

using enginetest::Canonical;
using enginetest::Crlf;
using enginetest::DeliveryEnv;
using testenv::CountOf;
using V = std::vector<std::string>;

peers::SmtpSink& Sink() { return peers::SmtpSink::SharedRefusing(); }

// Both statics are built on the first call only, so only the TLS row of the NTLM test pays for
// creating the CA. The directory is constructed first and is therefore destroyed after the CA that
// lives in it.
peers::TestCa& Ca() {
  static testenv::TempDir dir(false);
  static peers::TestCa ca(dir.path());
  return ca;
}

// Neither header address is a recipient: for a single account, delivery goes to the account's
// destinations only, and the first test checks that.
const std::string kMail = Crlf(
    "From: Sender <sender@ext.example>\n"
    "To: carol@else.example\n"
    "X-RCPT-TO: dave@corp.example\n"
    "Subject: hello\n"
    "\n"
    "body\n");

class SmtpClientTest : public ::testing::Test {
 protected:
  // Clearing first keeps mails from earlier tests out of Mails(); the environment is rebuilt on
  // the sink's port so configuration changed by one test never reaches the next.
  void SetUp() override {
    REQUIRE_PEER(Sink().ok(), "aiosmtpd SMTP sink");
    Sink().Clear();
    env_ = std::make_unique<DeliveryEnv>(Sink().port());
  }

  // Connect and SendMessage for the account at `index`, as the send pass
  // does for a mail that stays queued; -1 when Connect failed.
  int Deliver(const std::string& path, int index = 0) {
    // The account is selected in the configuration before the client connects for it, as the send
    // pass does.
    env_->config.SelectAccount(index);
    CAccounts& account = *env_->config.GetAccount(index);
    CSmtpClient client(env_->app);
    // -1 keeps a failed Connect apart from SendMessage's own 0 for a failed delivery.
    if (!client.Connect(account)) return -1;
    const int result = client.SendMessage(path, account);
    // Called after every send, so recipients left open turn into the single warning the tests
    // count, and WarnOfOpenRecipients runs even when the send failed.
    client.WarnOfOpenRecipients(account, "kept in the queue");
    client.m_Connection.Disconnect(true);
    return result;
  }

  std::unique_ptr<DeliveryEnv> env_;
};

// ParseDomains splits m_DEST on ';' into the two RCPT addresses. The stored bytes arrive
// unchanged, the traffic log gets a "SEND 200" line and no warning is raised.
TEST_F(SmtpClientTest, SingleAccountDeliversToEachDestinationNeverToHeaderAddresses) {
  env_->account->m_DEST = "alice@corp.example;bob@corp.example";
  env_->account->ParseDomains();
  const std::string path = env_->Queue("1.mail", kMail);

  EXPECT_EQ(Deliver(path), 1);
  auto mails = Sink().Mails();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].mailFrom, "sender@ext.example");
  EXPECT_EQ(mails[0].rcptTos, (V{"alice@corp.example", "bob@corp.example"}));
  EXPECT_EQ(mails[0].data, kMail);
  EXPECT_NE(env_->TrafficLog().find("SEND 200"), std::string::npos) << env_->TrafficLog();
  EXPECT_TRUE(env_->app.warnings.empty());
}

TEST_F(SmtpClientTest, StreamedDataArrivesAsStoredWhateverItsDotsAndLineEnds) {
  // A line beginning with "." right at the start of a 32 KB read block, and
  // a CR LF split between two blocks.
  std::string large = Crlf("From: a@ext.example\n\n");
  // Pads with 72-byte lines of 70 'x' plus CR LF while another whole line fits, then tops up with
  // 'y' to exactly `size` bytes.
  auto fillTo = [&large](size_t size) {
    while (large.size() + 72 < size) large += std::string(70, 'x') + "\r\n";
    large += std::string(size - large.size(), 'y');
  };
  // After fillTo(32766) the appended CR LF takes bytes 32766 and 32767, so ".dot" starts at byte
  // 32768, the first byte of the second 32 KB block.
  fillTo(32768 - 2);
  large += "\r\n.dot at the block start\r\n";
  // After fillTo(65535) the appended CR sits at byte 65535 and its LF at byte 65536, so the line
  // end is split between the second and third blocks.
  fillTo(2 * 32768 - 1);
  large += "\r\n.\r\nend\r\n";

  struct Row {
    const char* what;
    std::string stored;
    std::string expected;  // empty: Canonical(stored)
  } rows[] = {
      {"dot lines", Crlf("From: a@ext.example\n\n.\n..\n.x\nmid . line\n.\n"), ""},
      {"bare LF and bare CR", "From: a@ext.example\n\nline1\nline2\rline3\n", ""},
      {"no final line end", Crlf("From: a@ext.example\n\nlast line without end"), ""},
      {"a NUL byte", Crlf("From: a@ext.example\n\nbefore") + std::string(1, '\0') + "after\r\n",
       ""},
      {"8-bit header", Crlf("From: a@ext.example\nSubject: Gr\xc3\xbc\xc3\x9f\x65\n\nx\n"), ""},
      {"large with dots on block edges", large, ""},
      {"short, leading blank", " \tFrom: a@ext.example\r\n\r\nbody\r\n\t ",
       "From: a@ext.example\r\n\r\nbody\r\n"},
      {"long, leading white space", " \r\n" + large, ""},
  };
  // The long row must arrive like the large row with its leading " \r\n" removed, which makes its
  // expectation the same as row 5's.
  rows[7].expected = Canonical(large);

  // Every row queues a new file name, so an earlier row's file can never be the one that is sent.
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Sink().Clear();
    const std::string path = env_->Queue(std::to_string(++n) + ".mail", row.stored);
    ASSERT_EQ(Deliver(path), 1) << env_->SendLog();
    auto mails = Sink().Mails();
    ASSERT_EQ(mails.size(), 1u);
    const std::string expected = row.expected.empty() ? Canonical(row.stored) : row.expected;
    // Comparing the sizes first and then the equality through EXPECT_TRUE means a failure on the
    // large rows prints two lengths instead of tens of kilobytes of data.
    EXPECT_EQ(mails[0].data.size(), expected.size());
    EXPECT_TRUE(mails[0].data == expected);
  }
}

// Rows: one plain address is used as MAIL FROM. No From header, two addresses or a non-address
// fall back to the configured postmaster only when m_sendfrompm is set. Otherwise the result is 0,
// nothing is sent and one warning quotes the raw From text.
TEST_F(SmtpClientTest, SenderCheckFallsBackToPostmasterOnlyWhenAllowed) {
  struct Row {
    const char* from;  // null: no From header
    int sendFromPostmaster;
    int result;
    const char* mailFrom;
  } rows[] = {
      {"Name <bob@ext.example>", 0, 1, "bob@ext.example"},
      {nullptr, 1, 1, "postmaster@corp.example"},
      {"a@ext.example;b@ext.example", 1, 1, "postmaster@corp.example"},
      {"not an address", 1, 1, "postmaster@corp.example"},
      {nullptr, 0, 0, nullptr},
      {"a@ext.example;b@ext.example", 0, 0, nullptr},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.from ? row.from : "(none)");
    Sink().Clear();
    env_->app.warnings.clear();
    // The switch is set again on every row because the rows alternate between on and off.
    env_->config.m_sendfrompm = row.sendFromPostmaster;
    const std::string text =
        (row.from ? "From: " + std::string(row.from) + "\r\n" : "") + "Subject: s\r\n\r\nbody\r\n";
    const std::string path = env_->Queue(std::to_string(++n) + ".mail", text);
    EXPECT_EQ(Deliver(path), row.result);
    auto mails = Sink().Mails();
    if (row.result) {
      ASSERT_EQ(mails.size(), 1u);
      EXPECT_EQ(mails[0].mailFrom, row.mailFrom);
      EXPECT_TRUE(env_->app.warnings.empty());
    } else {
      EXPECT_TRUE(mails.empty());
      ASSERT_EQ(env_->app.warnings.size(), 1u);
      // An empty string stands for a missing From header in the warning's quoted sender.
      EXPECT_EQ(env_->app.warnings[0], Format("7|Mail delivery error|invalid or empty sender '%s'",
                                              row.from ? row.from : ""));
    }
  }
  // One "SEND 400" per failed row: the two rows with result 0 give 2, and the four successful rows
  // add none.
  EXPECT_EQ(CountOf(env_->TrafficLog(), "SEND 400"), 2);
}

TEST_F(SmtpClientTest, DomainAccountDeliversToLocalRecipientsAndExpandsMailingLists) {
  CAccounts* corp = env_->AddAccount("corp", "corp.example", 1);
  corp->m_ALLOWANONYMOUS = 1;
  MailingList* team = env_->config.AddMailingList("team@corp.example");
  env_->config.AddMailingListMember(team, "bob@corp.example");
  env_->config.AddMailingListMember(team, "alice@corp.example");
  // Without the default preparsed headers the To header would not be read for recipients;
  // StartupTest shows that TO is the first of them.
  env_->config.InitDefaultPreparsed();
  const std::string path = env_->Queue(
      "1.mail",
      Crlf("From: x@ext.example\nTo: alice@corp.example, team@corp.example, y@else.example\n\nb\n"),
      "corp");

  EXPECT_EQ(Deliver(path, 1), 1);
  auto mails = Sink().Mails();
  ASSERT_EQ(mails.size(), 1u);
  // The order follows the header, with list members appended after it. alice, who is both named
  // directly and a list member, is asked for only once.
  EXPECT_EQ(mails[0].rcptTos, (V{"alice@corp.example", "team@corp.example", "bob@corp.example"}));
}

TEST_F(SmtpClientTest, DomainMailWithoutLocalRecipientGoesToPostmasterOnlyWhenSwitchedOn) {
  CAccounts* corp = env_->AddAccount("corp", "corp.example", 1);
  env_->config.InitDefaultPreparsed();
  const std::string text = Crlf("From: x@ext.example\nTo: y@else.example\n\nb\n");
  // On (1) the mail goes to the domain's postmaster and Deliver returns 1. Off (0) sends nothing,
  // returns 0 and raises one warning.
  for (int toPostmaster : {1, 0}) {
    SCOPED_TRACE(toPostmaster);
    Sink().Clear();
    env_->app.warnings.clear();
    corp->m_SENDTOPOSTMASTER = toPostmaster;
    const std::string path = env_->Queue(std::to_string(toPostmaster) + ".mail", text, "corp");
    EXPECT_EQ(Deliver(path, 1), toPostmaster);
    auto mails = Sink().Mails();
    if (toPostmaster) {
      ASSERT_EQ(mails.size(), 1u);
      EXPECT_EQ(mails[0].rcptTos, V{"postmaster@corp.example"});
    } else {
      EXPECT_TRUE(mails.empty());
      EXPECT_EQ(env_->app.warnings, V{"7|Mail delivery error| SendMessage, no destinations found"});
    }
  }
}

// Row 1: the sink refuses one of three recipients, so delivery still succeeds with the other two.
// Row 2: every recipient is refused, so the result is 0 and the mail is never sent.
TEST_F(SmtpClientTest, RefusedRecipientsAreSkippedAndNoneAcceptedFails) {
  struct Row {
    const char* dest;
    int result;
    V accepted;
  } rows[] = {
      {"alice@corp.example;refused@corp.example;bob@corp.example", 1,
       V{"alice@corp.example", "bob@corp.example"}},
      {"refused@corp.example;nobody@corp.example", 0, V{}},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.dest);
    Sink().Clear();
    env_->app.warnings.clear();
    env_->account->m_DEST = row.dest;
    env_->account->ParseDomains();
    EXPECT_EQ(Deliver(env_->Queue(std::to_string(++n) + ".mail", kMail)), row.result);
    auto mails = Sink().Mails();
    if (row.result) {
      ASSERT_EQ(mails.size(), 1u);
      EXPECT_EQ(mails[0].rcptTos, row.accepted);
    } else {
      EXPECT_TRUE(mails.empty());
      EXPECT_EQ(env_->app.warnings, V{"7|Mail delivery error|Trovanix SMTPConnection::SendMessage, "
                                      "SendRCPTForRecipient no recipients accepted."});
    }
  }
  // The refusal is written to the send log with the server's 550 code, whichever row produced it.
  EXPECT_NE(env_->SendLog().find("SendRCPTForRecipient refused@corp.example not accepted err (550"),
            std::string::npos);
}

// The rule links to the template through the ID "T1". Its single condition, subject contains
// "hello", matches kMail, and the mail-delete template then leaves no recipient, so Deliver
// returns 0 and the sink receives nothing.
TEST_F(SmtpClientTest, MailDeleteRuleLeavesNoRecipient) {
  CMailRoutingTemplate t(DIST_MAILDELETE, 1, 1, 1);
  t.m_TemplateID = "T1";
  env_->config.m_RoutingTemplates.push_back(t);
  MailRoutingRule rule;
  rule.m_Active = 1;
  rule.m_TemplateID = "T1";
  ConditionAttributeValue any;
  any.m_Type = COND_MAILSUBJECT;
  any.m_Operator = OP_CONTAINS;
  any.m_Data = "hello";
  any.m_ConditionMustMatch = 1;
  rule.m_Values.push_back(any);
  env_->config.m_RoutingRules.push_back(rule);

  EXPECT_EQ(Deliver(env_->Queue("1.mail", kMail)), 0);
  EXPECT_TRUE(Sink().Mails().empty());
}

// A port after the host is 1-65535 (D42): one outside it, also one that
// would wrap to the sink's port, takes 25 with a line in the send log.
TEST_F(SmtpClientTest, HostWithPortConnectsToThatPortOrTakes25) {
  // The sink's port is held as a long long so that adding 2^32 does not overflow. That suffix
  // equals the sink's port modulo 2^32 and must still be treated as out of range.
  const long long sink = Sink().port();
  const struct {
    std::string suffix;
    int port;
  } rows[] = {{std::to_string(sink), Sink().port()},
              {std::to_string(sink + 4294967296LL), 25},
              {"0", 25},
              {"70000", 25},
              {"-1", 25}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.suffix);
    Sink().Clear();
    // A fresh environment for every row, because delivery rewrites m_Port, which the row checks.
    env_ = std::make_unique<DeliveryEnv>(Sink().port());
    CSMTPConfig& server = env_->config.m_SMTPServers[0];
    server.m_Host = "127.0.0.1:" + row.suffix;
    // A value no row expects, so the check below proves that m_Port was overwritten with either
    // the parsed port or 25.
    server.m_Port = 2;
    const int result = Deliver(env_->Queue("1.mail", kMail));
    EXPECT_EQ(server.m_Port, row.port);
    // Nothing listens for the sink on port 25, so those rows get no mail and their result is left
    // unchecked. The valid row must deliver.
    const bool valid = row.port != 25;
    EXPECT_EQ(Sink().Mails().size(), valid ? 1u : 0u);
    EXPECT_TRUE(!valid || result == 1);
    EXPECT_EQ(CountOf(env_->SendLog(),
                      ": the port " + row.suffix + " is outside 1-65535, the port 25 is used"),
              valid ? 0 : 1)
        << env_->SendLog();
  }
}

TEST_F(SmtpClientTest, UnreachableServerFailsConnectWithWarningAndTrafficLine) {
  // An unused port, so Connect is refused at once.
  const int dead = peers::FreePort();
  env_->config.m_SMTPServers[0].m_Port = dead;
  env_->config.SelectAccount(0);
  CSmtpClient client(env_->app);
  EXPECT_EQ(client.Connect(*env_->account), 0);
  // rfind(prefix, 0) == 0 is a starts-with test: the status begins with the host, the dead port
  // and "Error: ".
  EXPECT_EQ(client.m_strStatus.rfind(Format("SMTP Host: 127.0.0.1:%d\r\nError: ", dead), 0), 0u)
      << client.m_strStatus;
  ASSERT_EQ(env_->app.warnings.size(), 1u);
  EXPECT_EQ(env_->app.warnings[0].rfind("7|Mail delivery error|SMTP Host: ", 0), 0u);
  EXPECT_NE(env_->TrafficLog().find("SEND 400"), std::string::npos);
}

// A server whose NTLM challenge is malformed (an empty target name where
// the flags name a domain crashed the mechanism) fails the login: the
// session ends, the send pass stops as for any refused login, and the mail
// stays queued.
TEST_F(SmtpClientTest, AMalformedNtlmChallengeEndsTheSessionAndKeepsTheMailQueued) {
  if (!bvEmailFramework::CNTLMClientAuth::IsNTLMAvailable()) {
    REQUIRE_PEER(false, "gss-ntlmssp");
    return;
  }
  const std::string path = env_->Queue("1.mail", kMail);
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "over TLS" : "plain");
    peers::FakeServer server;
    std::string challenge = peers::ntlm::Challenge();
    // Alters the challenge's target-name length field; the log line expected below is the message
    // the client must give for the resulting challenge.
    peers::ntlm::SetField(challenge, peers::ntlm::kTargetNameLength, 204u << 16, 4);
    peers::OfferNtlm(server, challenge);
    // After the failed login the client must still say QUIT, and the server answers it.
    server.Expect("QUIT").Send("221 bye\r\n");
    if (tls) {
      REQUIRE_PEER(Ca().ok(), "openssl test CA");
      // The client is made to trust the CA before the certificate is issued and the session
      // starts, so the TLS handshake can succeed.
      Ca().TrustForProcess();
      const auto cert = Ca().Issue("localhost");
      server.UseTls(cert.certFile, cert.keyFile);
    }
    ASSERT_TRUE(server.Start(1));
    CSMTPConfig& smtp = env_->config.m_SMTPServers[0];
    smtp.m_Port = server.port();
    smtp.m_UseSSL = tls ? 1 : 0;
    smtp.m_UseAuthentication = 1;
    smtp.m_AuthMethod = AUTH_AUTOMATIC;
    smtp.m_User = "CORP\\tim";
    smtp.m_Pass = "pw";
    // Only log text after this offset belongs to this row, since the log also holds the earlier
    // row's lines.
    const size_t logged = env_->SendLog().size();

    // A whole send pass, not Deliver, so the check covers the pass stopping and leaving the mail
    // in the queue.
    env_->app.SendAllLists();

    // The mail is still the only file in the account folder.
    EXPECT_EQ(env_->Files(env_->AccountFolder()), V{"1.mail"});
    EXPECT_EQ(CountOf(env_->SendLog().substr(logged),
                      "NTLM authentication failed: the server's NTLM challenge was malformed: its "
                      "flags (0xA2898205) say it names a domain, but its target name is empty"),
              1)
        << env_->SendLog();
    // The server's whole script, up to the QUIT, ran with no unexpected command.
    EXPECT_TRUE(server.WaitDone());
    EXPECT_EQ(server.Mismatches(), "");
  }
}

TEST_F(SmtpClientTest, NoDefaultServerFailsConnect) {
  env_->config.m_SMTPServers[0].m_DefaultServer = 0;
  env_->config.SelectAccount(0);
  CSmtpClient client(env_->app);
  EXPECT_EQ(client.Connect(*env_->account), 0);
  // With the only server no longer the default one, the index found is -1, which is checked
  // against the count of servers, 1.
  EXPECT_EQ(client.m_strStatus, "invalid default smtp server index: -1 >= 1");
}

// Servers that fail part-way, scripted.
TEST_F(SmtpClientTest, ServerFailuresAfterConnectFailTheDelivery) {
  // Lines of 40 digits plus CR LF (42 bytes) until the mail reaches 16 MiB.
  std::string big = Crlf("From: a@ext.example\n\n");
  while (big.size() < 16 * 1024 * 1024) big += "0123456789012345678901234567890123456789\r\n";

  // The server answers in the data, before its end, then closes.
  auto answersEarly = [](std::string reply) {
    return [reply](peers::FakeServer& s) {
      // Continues after the shared prefix at the loop's start: accepts MAIL, reads RCPT and
      // accepts it, reads DATA and answers 354.
      s.Send("250 ok\r\n").ReadLine().Send("250 ok\r\n").ReadLine().Send("354 go\r\n");
      // Only 1000 bytes of the data are read before the reply, so the client is still sending when
      // the reply arrives.
      s.ReadBytes(1000).Send(reply).CloseConnection();
    };
  };
  // The server answers a RCPT (the first or the second of two) only after
  // the client's time-out of 1 s, as long after it as the reply table
  // allows a starved client, then reads whatever the client sent meanwhile.
  auto answersLate = [](bool second, std::string reply) {
    return [second, reply](peers::FakeServer& s) {
      // Answers MAIL; for the late second RCPT, the first is read and accepted on time.
      s.Send("250 ok\r\n");
      if (second) s.ReadLine().Send("250 ok\r\n");
      // Waits 3700 ms, well past the 1 s time-out, before replying; the final read picks up
      // anything the client sent in the meantime.
      s.ReadLine().Pause(1000 + 2700).Send(reply).ReadLine();
    };
  };
  struct Row {
    const char* what;
    std::function<void(peers::FakeServer&)> script;
    const char* trace;
    bool stall = false;    // the server stops reading
    bool closing = false;  // the server's 421 closes the session: the mail stays queued
    bool small = false;    // an ordinary small mail, sent whole
    // The mail goes to alice and carl; this RCPT is answered late.
    const char* late = nullptr;
    // The reply time-out, in seconds: room for a server that reads a large
    // data slowly on a loaded machine.
    int timeout = 1;
  } rows[] = {
      {"MAIL refused",
       [](peers::FakeServer& s) { s.Send("550 5.7.1 no\r\n").ReadLine().Send("221 bye\r\n"); },
       " SendMessage, An unexpected MAIL command a@ext.example:550 5.7.1 no"},
      {"DATA refused",
       [](peers::FakeServer& s) {
         s.Send("250 ok\r\n").ReadLine().Send("250 ok\r\n").ReadLine().Send("554 no data\r\n");
       },
       " SendMessage, An unexpected DATA response  : 554 no data"},
      {"end of data refused",
       [](peers::FakeServer& s) {
         s.Send("250 ok\r\n").ReadLine().Send("250 ok\r\n").ReadLine().Send("354 go\r\n");
         s.ReadUntil("\r\n.\r\n").Send("554 5.6.0 rejected\r\n");
       },
       " SendMessage, An unexpected  message response was received : 554 5.6.0 rejected", false,
       false, false, nullptr, 60},
      // A reply that never came says why.
      {"closed after the end of data",
       [](peers::FakeServer& s) {
         s.Send("250 ok\r\n").ReadLine().Send("250 ok\r\n").ReadLine().Send("354 go\r\n");
         s.ReadUntil("\r\n.\r\n").CloseConnection();
       },
       " SendMessage, An unexpected  message response was received : the server ended the "
       "session without a reply",
       false, false, true},
      // A data that could not be finished names what ended it, never the 354.
      {"connection reset during the data",
       [](peers::FakeServer& s) {
         s.Send("250 ok\r\n").ReadLine().Send("250 ok\r\n").ReadLine().Send("354 go\r\n");
         s.ReadBytes(1000).ResetConnection();
       },
       " SendMessage, Failed in call to send end of message indicator : the server ended the "
       "session without a reply"},
      {"552 answered early in the data, then closed", answersEarly("552 5.3.4 Message too big\r\n"),
       " SendMessage, Failed in call to send end of message indicator : 552 5.3.4 Message too "
       "big"},
      {"421 answered early in the data, then closed", answersEarly("421 4.3.2 shutting down\r\n"),
       " SendMessage, Failed in call to send end of message indicator : 421 4.3.2 shutting down",
       false, true},
      {"no more read in the data",
       [](peers::FakeServer& s) {
         s.Send("250 ok\r\n").ReadLine().Send("250 ok\r\n").ReadLine().Send("354 go\r\n");
         s.ReadBytes(1000).Pause(20000);
       },
       " SendMessage, Failed in call to send end of message indicator : 10060 :", true},
      {"552 answered early, then no more read",
       [](peers::FakeServer& s) {
         s.Send("250 ok\r\n").ReadLine().Send("250 ok\r\n").ReadLine().Send("354 go\r\n");
         s.ReadBytes(1000).Send("552 5.3.4 Message too big\r\n").Pause(20000);
       },
       " SendMessage, Failed in call to send end of message indicator : 552 5.3.4 Message too "
       "big",
       true},
      // A late reply would be read as the next command's: after a time-out
      // nothing more goes on the session.
      {"the first RCPT answered 451 after the time-out",
       answersLate(false, "451 4.3.5 Server configuration problem\r\n"),
       " SendMessage, RCPT TO:<alice@corp.example> got no reply: no reply from the server within "
       "1 s",
       false, false, false, "RCPT TO:<alice@corp.example>"},
      {"the first RCPT answered 250 after the time-out", answersLate(false, "250 2.1.5 Ok\r\n"),
       " SendMessage, RCPT TO:<alice@corp.example> got no reply: no reply from the server within "
       "1 s",
       false, false, false, "RCPT TO:<alice@corp.example>"},
      {"the second RCPT answered 451 after the time-out",
       answersLate(true, "451 4.3.5 Server configuration problem\r\n"),
       " SendMessage, RCPT TO:<carl@corp.example> got no reply: no reply from the server within "
       "1 s",
       false, false, false, "RCPT TO:<carl@corp.example>"},
      {"the second RCPT answered 250 after the time-out", answersLate(true, "250 2.1.5 Ok\r\n"),
       " SendMessage, RCPT TO:<carl@corp.example> got no reply: no reply from the server within "
       "1 s",
       false, false, false, "RCPT TO:<carl@corp.example>"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Every row uses 1 s except "end of data refused", which allows 60 s for the server to read 4
    // MiB.
    env_->config.m_smtptimeout = row.timeout;
    env_->app.warnings.clear();
    // The late-RCPT rows need two recipients, so that a second RCPT can be the one answered late.
    env_->account->m_DEST =
        row.late ? "alice@corp.example;carl@corp.example" : "alice@corp.example";
    env_->account->ParseDomains();
    peers::FakeServer server;
    // Greeting, HELO and its reply, then the MAIL line; each row's script continues from there.
    server.Send("220 fake\r\n").ReadLine().Send("250 fake\r\n").ReadLine();  // HELO, MAIL
    row.script(server);
    ASSERT_TRUE(server.Start(1));
    env_->config.m_SMTPServers[0].m_Port = server.port();
    const size_t logged = env_->SendLog().size();
    // A server that stops reading takes more than the kernel buffers hold.
    const std::string mail = row.stall ? big : row.small ? kMail : big.substr(0, 4 * 1024 * 1024);
    // A default time point means "not logged". The hook stamps the moment the end-of-data failure
    // or the late RCPT's send appears in the log.
    std::chrono::steady_clock::time_point failed{}, asked{};
    env_->app.onSendLog = [&failed, &asked, &row](const std::string& line) {
      if (line.find("Failed in call to send end of message indicator") != std::string::npos)
        failed = std::chrono::steady_clock::now();
      if (row.late && line.find(std::string("send ") + row.late) != std::string::npos)
        asked = std::chrono::steady_clock::now();
    };
    // -1: the server did not greet in time.
    EXPECT_EQ(Deliver(env_->Queue("big.mail", mail)), 0) << env_->SendLog().substr(logged);
    // The hook captures locals of this iteration and has to be cleared before they go away.
    env_->app.onSendLog = nullptr;
    // A failed send ends the session at once: no QUIT that could only wait.
    if (row.stall) {
      ASSERT_NE(failed, std::chrono::steady_clock::time_point{});
      // Under 500 ms from the logged failure to Deliver's return shows that no QUIT reply was
      // waited for.
      EXPECT_LT(testenv::MsSince(failed), 500);
    }
    if (row.late) {
      // One time-out, then the session ends with nothing more sent: the
      // late reply is never read as another command's.
      ASSERT_NE(asked, std::chrono::steady_clock::time_point{});
      // Under 3700 ms shows the client gave up before the late reply was even sent.
      EXPECT_LT(testenv::MsSince(asked), 1000 + 2700);
      EXPECT_TRUE(server.WaitDone());
      const std::string received = server.Received();
      const size_t at = received.rfind(row.late);
      ASSERT_NE(at, std::string::npos) << received;
      // The late RCPT line is the last thing the server received, so nothing followed it on the
      // session.
      EXPECT_EQ(received.substr(at), std::string(row.late) + "\r\n");
      const std::string log = env_->SendLog().substr(logged);
      EXPECT_NE(log.find(row.trace), std::string::npos) << log;
      // Neither the log nor any warning may read the late reply as an answer to a later command.
      for (const char* wrong : {"no recipients accepted", "An unexpected DATA response"}) {
        EXPECT_EQ(log.find(wrong), std::string::npos) << log;
        for (const std::string& warning : env_->app.warnings)
          EXPECT_EQ(warning.find(wrong), std::string::npos) << warning;
      }
    }
    // Only the three rows whose names contain "refused" end with a QUIT; every other failure drops
    // the session without one.
    EXPECT_EQ(CountOf(env_->SendLog().substr(logged), "send QUIT"),
              std::string(row.what).find("refused") != std::string::npos ? 1 : 0)
        << env_->SendLog().substr(logged);
    ASSERT_EQ(env_->app.warnings.size(), 1u);
    EXPECT_NE(env_->app.warnings[0].find(row.trace), std::string::npos) << env_->app.warnings[0];
    // A 421 read in the data is a closing server, not an end without a
    // reply: the mail is not sent once more at once.
    EXPECT_EQ(CountOf(env_->SendLog().substr(logged),
                      "The SMTP server is closing (421 4.3.2 shutting down): " +
                          env_->AccountFolder() + "big.mail stays queued"),
              row.closing ? 1 : 0);
    // Only a stream sent whole is ended.
    const bool ended = server.Received().find("\r\n.\r\n") != std::string::npos;
    // The data terminator reaches the server only for the small mail and for the "end of data
    // refused" row, whose server reads up to it.
    EXPECT_EQ(ended, row.small || std::string(row.what) == "end of data refused");
  }
}

// The server closes (421) after the transaction of the first recipients:
// the mail stays queued for the others only, and a recipient refused for
// good on the way is asked for again. Whether the 421 was this mail's only
// the rest of the pass can tell: the warning is held for the pass.
TEST_F(SmtpClientTest, ServerClosingAfterAFirstTransactionKeepsTheMailForTheRestOnly) {
  // Script: carl is accepted, dana refused for good (550) and erin deferred (452 too many
  // recipients), so fred is never asked. The data is accepted, and the next MAIL gets 421 before
  // the server closes.
  env_->account->m_DEST = "carl@corp.example;dana@corp.example;erin@corp.example;fred@corp.example";
  env_->account->ParseDomains();
  peers::FakeServer server;
  server.Send("220 fake\r\n").ReadLine().Send("250 fake\r\n");  // HELO
  server.ReadLine().Send("250 ok\r\n");                         // MAIL
  server.ReadLine().Send("250 ok\r\n");                         // RCPT carl
  server.ReadLine().Send("550 5.1.1 no such user\r\n");         // RCPT dana
  server.ReadLine().Send("452 4.5.3 Error: too many recipients\r\n");
  server.ReadLine().Send("354 go\r\n").ReadUntil("\r\n.\r\n").Send("250 queued\r\n");
  server.ReadLine().Send("421 4.3.2 shutting down\r\n").CloseConnection();
  ASSERT_TRUE(server.Start(1));
  env_->config.m_SMTPServers[0].m_Port = server.port();
  const std::string path = env_->Queue("1.mail", kMail);

  env_->config.SelectAccount(0);
  CSmtpClient client(env_->app);
  ASSERT_TRUE(client.Connect(*env_->account));
  // 2 is the result this script must give: a first transaction that went through, then a closing
  // server.
  EXPECT_EQ(client.SendMessage(path, *env_->account), 2);
  EXPECT_TRUE(client.m_Connection.ServerClosing());
  EXPECT_TRUE(client.TookMail());
  // No warning yet: it is held until WarnOfOpenRecipients, because only the rest of the pass can
  // tell whether the 421 concerned this mail.
  EXPECT_EQ(env_->app.warnings, V{});
  client.WarnOfOpenRecipients(*env_->account, "kept in the queue");
  ASSERT_EQ(env_->app.warnings.size(), 1u);
  for (const char* who : {"erin", "fred"})
    EXPECT_NE(env_->app.warnings[0].find(std::string(who) +
                                         "@corp.example not reached, kept in the queue:  "
                                         "SendMessage, An unexpected MAIL command "
                                         "sender@ext.example:421 4.3.2 shutting down"),
              std::string::npos)
        << env_->app.warnings[0];

  PendingRecipients kept;
  ASSERT_EQ(PendingRecipients::Read(PendingRecipients::PathFor(path), kept),
            PendingRecipients::ReadResult::Read);
  // erin and fred stay open, and dana, refused for good, is listed again after them. carl, already
  // delivered, is missing, and the original sender is kept for the retry.
  EXPECT_EQ(kept.recipients, (V{"erin@corp.example", "fred@corp.example", "dana@corp.example"}));
  EXPECT_EQ(kept.sender, "sender@ext.example");
  EXPECT_NE(env_->SendLog().find("The SMTP server is closing (421 4.3.2 shutting down): " + path +
                                 " stays queued"),
            std::string::npos);
  // carl was asked for only once, in the first transaction.
  EXPECT_EQ(CountOf(server.Received(), "RCPT TO:<carl@corp.example>"), 1);
}

}  // namespace
