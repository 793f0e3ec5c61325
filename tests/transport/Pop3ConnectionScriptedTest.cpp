// CPop3Connection against a scripted server: what real servers rarely do
// (split replies, broken listings, negative answers, silence).

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "common/StrUtil.h"
#include "config/ConfigApp.h"
#include "peers/FakeServer.h"
#include "peers/TestCa.h"
#include "support/TestEnv.h"
#include "transport/LogReader.h"
#include "transport/mailbox/Pop3Connection.h"

using bvEmailFramework::CPop3Connection;

namespace {

class ScriptedTest : public ::testing::Test {
 protected:
  void SetUp() override { app_.m_strDataFolder = dir_.path() + "/"; }

  // Scripts the greeting and the USER and PASS exchange that Connect performs with the credentials
  // "u" and "p". It returns the server so further steps can be chained on.
  static peers::FakeServer& PopLogin(peers::FakeServer& s) {
    return s.Send("+OK ready\r\n")
        .Expect("USER u")
        .Send("+OK\r\n")
        .Expect("PASS p")
        .Send("+OK\r\n");
  }
  // Scripts the login, with user and password in quotes, and the select of the inbox, which
  // reports 3 messages. Tags a001 and a002 are used here, so test scripts carry on from a003.
  static peers::FakeServer& ImapLogin(peers::FakeServer& s) {
    return s.Send("* OK ready\r\n")
        .Expect("a001 login \"u\" \"p\"")
        .Send("a001 OK logged in\r\n")
        .Expect("a002 select inbox")
        .Send("* 3 EXISTS\r\na002 OK [READ-WRITE] selected\r\n");
  }

  bool Connect(CPop3Connection& c, const peers::FakeServer& s, int protocol, int timeoutMs = 3000) {
    c.SetTimeout(timeoutMs);
    return c.Connect("127.0.0.1", "u", "p", s.port(), protocol);
  }

  std::string Log() { return transporttest::ReceiveLog(app_); }

  testenv::TempDir dir_;
  CConfigApp app_;
};

TEST_F(ScriptedTest, GreetingSplitAcrossReadsIsReadWhole) {
  peers::FakeServer s;
  // The greeting arrives in two pieces 100 ms apart, so the reader must keep reading until CRLF
  // before it checks for +OK.
  s.Send("+O").Pause(100).Send("K ready\r\n").Expect("USER u").Send("+OK\r\n");
  s.Expect("PASS p").Send("+OK\r\n").Expect("QUIT").Send("+OK bye\r\n");
  ASSERT_TRUE(s.Start());
  CPop3Connection c(app_);
  ASSERT_TRUE(Connect(c, s, 1)) << c.GetLastErrorText();
  EXPECT_TRUE(c.DisConnect(1));
  // WaitDone waits for the script to finish, and an empty Mismatches means every Expect matched
  // what was received.
  EXPECT_TRUE(s.WaitDone());
  EXPECT_EQ(s.Mismatches(), "");
}

TEST_F(ScriptedTest, ErrGreetingFailsConnectAndStillSendsQuit) {
  peers::FakeServer s;
  // The script still expects a QUIT after the -ERR greeting.
  s.Send("-ERR go away\r\n").Expect("QUIT").Send("+OK\r\n");
  ASSERT_TRUE(s.Start());
  CPop3Connection c(app_);
  EXPECT_FALSE(Connect(c, s, 1));
  const std::string text = "Failed while connected to read a command response from the POP3 server";
  EXPECT_EQ(c.GetLastErrorText(), text);
  EXPECT_EQ(c.GetLastCommandResponse(), "-ERR go away");
  EXPECT_FALSE(c.IsPOP3Connected());
  // The test expects this error text to be logged exactly twice.
  EXPECT_EQ(testenv::CountOf(Log(), text), 2);
  EXPECT_TRUE(s.WaitDone());
  EXPECT_EQ(s.Mismatches(), "");
}

TEST_F(ScriptedTest, SelectGivesTheMailboxsUidValidityWhenItCarriesOne) {
  // A UIDVALIDITY value is taken only from an untagged OK response code, matched without regard to
  // case and within 1..4294967295. Zero, values past 32 bits, a sign, trailing characters, a NO
  // response or a code inside a FETCH all leave the value at 0.
  struct Row {
    const char* untagged;
    unsigned long long value;
  } rows[] = {
      {"* 3 EXISTS\r\n* OK [UIDVALIDITY 3857529045] UIDs valid\r\n", 3857529045ull},
      {"* ok [uidvalidity 7]\r\n* 1 EXISTS\r\n", 7},
      {"* OK [UIDVALIDITY 4294967295]\r\n", 4294967295ull},
      {"* 3 EXISTS\r\n", 0},
      {"* OK [UIDVALIDITY 0]\r\n", 0},
      {"* OK [UIDVALIDITY 4294967296]\r\n", 0},
      {"* OK [UIDVALIDITY 99999999999999999999999]\r\n", 0},
      {"* OK [UIDVALIDITY -5]\r\n", 0},
      {"* OK [UIDVALIDITY 12x]\r\n", 0},
      {"* NO [UIDVALIDITY 5]\r\n", 0},
      {"* 1 FETCH (FLAGS ()) [UIDVALIDITY 5]\r\n", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.untagged);
    peers::FakeServer s;
    s.Send("* OK ready\r\n").Expect("a001 login \"u\" \"p\"").Send("a001 OK\r\n");
    s.Expect("a002 select inbox").Send(std::string(row.untagged) + "a002 OK [READ-WRITE] done\r\n");
    // The server closes after the select, so the test ends with Abort rather than a logout.
    s.CloseConnection();
    ASSERT_TRUE(s.Start());
    CPop3Connection c(app_);
    ASSERT_TRUE(Connect(c, s, 2)) << c.GetLastErrorText();
    EXPECT_EQ(c.GetUidValidity(), row.value);
    c.Abort();
    EXPECT_TRUE(s.WaitDone());
    EXPECT_EQ(s.Mismatches(), "");
  }
}

TEST_F(ScriptedTest, RetrUnstuffsDotsSplitAcrossReads) {
  // The message contains a NUL byte, so both strings are built with an explicit length instead of
  // stopping at the NUL. 37 is the message's length: 12 + 2 + 3 + 5 + 7 + 3 + 5.
  static const char kMessage[] = "Subject: x\r\n\r\n.\r\n..y\r\nz\0w .\r\n.\r\nend\r\n";
  // This is kMessage with a dot added to every line that starts with a dot, as POP3 sends it.
  static const char kStuffed[] = "Subject: x\r\n\r\n..\r\n...y\r\nz\0w .\r\n..\r\nend\r\n";
  const std::string message(kMessage, sizeof kMessage - 1);
  const std::string reply =
      "+OK 37 octets\r\n" + std::string(kStuffed, sizeof kStuffed - 1) + ".\r\n";
  // Chunk sizes of 1, 2, 3 and 7 bytes split the stuffed dots and the final ".\r\n" across reads;
  // the last size sends the whole reply at once.
  for (size_t chunk : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, reply.size()}) {
    peers::FakeServer s;
    // The script shows that Retrieve first needs STAT and LIST before it sends RETR.
    PopLogin(s).Expect("STAT").Send("+OK 1 37\r\n").Expect("LIST").Send("+OK\r\n1 37\r\n.\r\n");
    s.Expect("RETR 1").SendSplit(reply, chunk, 1).Expect("NOOP").Send("+OK\r\n");
    ASSERT_TRUE(s.Start());
    CPop3Connection c(app_);
    ASSERT_TRUE(Connect(c, s, 1));
    CFetchedMail mail;
    ASSERT_TRUE(c.Retrieve(1, mail)) << chunk;
    EXPECT_EQ(mail.GetText(), message) << chunk;
    // Only the status line is kept as the last response, not the message text.
    EXPECT_EQ(c.GetLastCommandResponse(), "+OK 37 octets");
    // The terminator was taken whole: the next reply is read in step.
    EXPECT_TRUE(c.Noop()) << chunk;
    EXPECT_EQ(s.Mismatches(), "");
  }
}

TEST_F(ScriptedTest, RepliesLargerThanTheReadBufferArriveWhole) {
  // Sizes around the reader's 128 KiB block, so the terminator falls on,
  // just before and just after a block boundary.
  for (size_t total :
       {size_t{131072}, size_t{131073}, size_t{131074}, size_t{131075}, size_t{400000}}) {
    std::string body = "Subject: big\r\n\r\n";
    const std::string status = "+OK\r\n";
    while (status.size() + body.size() + 3 < total) body += 'a';
    body.resize(total - status.size() - 3 - 2);
    body += "\r\n";
    const std::string size = std::to_string(body.size());
    peers::FakeServer s;
    PopLogin(s).Expect("STAT").Send("+OK 1 " + size + "\r\n");
    s.Expect("LIST").Send("+OK\r\n1 " + size + "\r\n.\r\n");
    s.Expect("RETR 1").Send(status + body + ".\r\n").Expect("NOOP").Send("+OK\r\n");
    ASSERT_TRUE(s.Start());
    CPop3Connection c(app_);
    ASSERT_TRUE(Connect(c, s, 1));
    CFetchedMail mail;
    ASSERT_TRUE(c.Retrieve(1, mail)) << total;
    EXPECT_TRUE(mail.GetText() == body) << total;
    EXPECT_TRUE(c.Noop()) << total;
  }
}

TEST_F(ScriptedTest, UidlIdsFollowTheirMessageNumbers) {
  peers::FakeServer s;
  // The listing skips message 2 and gives the third id as a raw non-ASCII byte.
  PopLogin(s).Expect("STAT").Send("+OK 3 300\r\n").Expect("UIDL");
  s.Send("+OK\r\n1 AB-12.x\r\n3 \xE9z\r\n.\r\n");
  ASSERT_TRUE(s.Start());
  CPop3Connection c(app_);
  ASSERT_TRUE(Connect(c, s, 1));
  ASSERT_TRUE(c.ListUniqueIds());
  // Message 2 is in range but not listed, so it succeeds with an empty id. The ids come back in
  // escaped form, for example "AB-12.x" as "AB2d122ex".
  const std::pair<int, const char*> cases[] = {{1, "AB2d122ex"}, {2, ""}, {3, "ffffffe9z"}};
  for (const auto& k : cases) {
    std::string id = "unset";
    EXPECT_TRUE(c.GetUniqueId(k.first, id)) << k.first;
    EXPECT_EQ(id, k.second) << k.first;
  }
  std::string id;
  // Numbers 0 and 4 lie outside the STAT count of 3.
  EXPECT_FALSE(c.GetUniqueId(0, id));
  EXPECT_FALSE(c.GetUniqueId(4, id));
  // FindUniqueId matches the id as the server sent it, with case kept, and returns -1 when nothing
  // matches.
  EXPECT_EQ(c.FindUniqueId("AB-12.x"), 1);
  EXPECT_EQ(c.FindUniqueId("\xE9z"), 3);
  EXPECT_EQ(c.FindUniqueId("ab-12.x"), -1);
}

// Listings in any order, with numbers given twice or out of range: the
// first entry of a number counts, whatever the size of the listing.
TEST_F(ScriptedTest, ListingsKeepTheFirstEntryOfEachMessageNumber) {
  // Every number is listed twice in descending order; only the first entries, "u n" and a size of
  // n*10, may count.
  constexpr int kLarge = 50000;
  std::string uidl, list;
  for (int n = kLarge; n >= 1; --n) {
    uidl += Format("%d u%d\r\n%d again%d\r\n", n, n, n, n);
    list += Format("%d %d\r\n%d 1\r\n", n, n * 10, n);
  }
  struct Case {
    int count;
    std::string uidl, list;
    // In the first case, 9 and 0 lie outside the count of 5 and are dropped, the duplicate "2 dup"
    // and "1 99" entries are ignored, message 4 gets an empty id, and message 2 has no size.
    std::vector<std::pair<int, const char*>> ids;  // id "-": none listed
    std::vector<std::pair<int, int>> sizes;        // size -1: none listed
  } cases[] = {
      {5,
       "5 e\r\n2 b\r\n2 dup\r\n1 a\r\n9 out\r\n0 zero\r\n3 c\r\n",
       "3 30\r\n1 10\r\n1 99\r\n5 50\r\n6 60\r\n",
       {{1, "a"}, {2, "b"}, {3, "c"}, {4, "-"}, {5, "e"}},
       {{1, 10}, {2, -1}, {3, 30}, {5, 50}}},
      {kLarge,
       uidl,
       list,
       {{1, "u1"}, {kLarge / 2, "u25000"}, {kLarge, "u50000"}},
       {{1, 10}, {kLarge, kLarge * 10}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.count);
    peers::FakeServer s;
    // The STAT count sets which message numbers in the listings are in range.
    PopLogin(s).Expect("STAT").Send(Format("+OK %d 300\r\n", k.count));
    s.Expect("UIDL").Send("+OK\r\n" + k.uidl + ".\r\n").Expect("LIST");
    s.Send("+OK\r\n" + k.list + ".\r\n");
    ASSERT_TRUE(s.Start());
    CPop3Connection c(app_);
    ASSERT_TRUE(Connect(c, s, 1));
    ASSERT_TRUE(c.ListUniqueIds());
    for (const auto& [n, expected] : k.ids) {
      std::string id = "unset";
      EXPECT_TRUE(c.GetUniqueId(n, id)) << n;
      EXPECT_EQ(id, std::string(expected) == "-" ? "" : expected) << n;
    }
    for (const auto& [n, expected] : k.sizes) {
      unsigned int size = 0;
      EXPECT_EQ(c.GetMessageSize(n, size), expected >= 0) << n;
      if (expected >= 0) {
        EXPECT_EQ(size, static_cast<unsigned int>(expected)) << n;
      }
    }
  }
}

TEST_F(ScriptedTest, StatMustBeginWithCapitalOk) {
  peers::FakeServer s;
  // The lowercase "+ok" is refused; the second STAT then succeeds, which shows the failure left
  // the session in step.
  PopLogin(s).Expect("STAT").Send("+ok 2 320\r\n").Expect("STAT").Send("+OK 2 320\r\n");
  ASSERT_TRUE(s.Start());
  CPop3Connection c(app_);
  ASSERT_TRUE(Connect(c, s, 1));
  int count = 0;
  long long size = 0;
  EXPECT_FALSE(c.Statistics(count, size));
  EXPECT_NE(Log().find("POP3 server did not respond correctly to the STAT response"),
            std::string::npos);
  ASSERT_TRUE(c.Statistics(count, size));
  EXPECT_EQ(count, 2);
  EXPECT_EQ(size, 320);
}

TEST_F(ScriptedTest, ErrAnswerToMultiLineCommandEndsAtThatLine) {
  peers::FakeServer s;
  PopLogin(s).Expect("STAT").Send("+OK 2 320\r\n");
  // Both GetMessageSize and Delete try to load the size list, so LIST is sent twice and each
  // attempt fails on its single -ERR line.
  s.Expect("LIST").Send("-ERR busy\r\n").Expect("LIST").Send("-ERR busy\r\n");
  s.Expect("TOP 9 0").Send("-ERR no such message\r\n").Expect("NOOP").Send("+OK\r\n");
  ASSERT_TRUE(s.Start());
  CPop3Connection c(app_);
  ASSERT_TRUE(Connect(c, s, 1, 10000));
  auto start = std::chrono::steady_clock::now();
  unsigned int size = 0;
  EXPECT_FALSE(c.GetMessageSize(1, size));
  // No DELE goes out while the size list cannot be loaded.
  EXPECT_FALSE(c.Delete(1));
  CFetchedMail mail;
  mail.SetText("previous");
  // The failed TOP leaves the mail's earlier text in place.
  EXPECT_FALSE(c.GetMessageHeader(9, mail, 100));
  EXPECT_EQ(mail.GetText(), "previous");
  EXPECT_EQ(c.GetLastCommandResponse(), "-ERR no such message");
  // Each negative answer was one line: the session is still in step.
  EXPECT_TRUE(c.Noop());
  // With a 10 s timeout, finishing in under 5 s shows that no read waited for a multi-line end
  // that never came.
  EXPECT_LT(testenv::MsSince(start), 5000);
  EXPECT_EQ(s.Received().find("DELE"), std::string::npos);
  EXPECT_EQ(s.Mismatches(), "");
}

TEST_F(ScriptedTest, SilentServerFailsTheReadWithALogLine) {
  peers::FakeServer s;
  // After USER the server stays silent, so the 300 ms read timeout is the only way the call can
  // end.
  s.Send("+OK ready\r\n").Expect("USER u").Silence();
  ASSERT_TRUE(s.Start());
  CPop3Connection c(app_);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(Connect(c, s, 1, 300));
  // The whole connect, timeout included, must end well under 3 s.
  EXPECT_LT(testenv::MsSince(start), 3000);
  EXPECT_EQ(c.GetLastErrorText(),
            "Failed while connected to read a USER command response from the POP3 server");
  EXPECT_NE(Log().find("no reply from the server within 300 ms"), std::string::npos);
}

TEST_F(ScriptedTest, ReplyBrokenOffLeavesTheSessionOutOfStep) {
  peers::FakeServer s;
  PopLogin(s).Expect("STAT").Send("+OK 1 100\r\n").Expect("LIST").Send("+OK\r\n1 100\r\n.\r\n");
  // Half of the RETR reply arrives, then the server pauses for 600 ms, longer than the 300 ms
  // timeout.
  s.Expect("RETR 1").Send("+OK\r\nSubject: part\r\n").Pause(600);
  // The rest, which looks like a complete reply, arrives after the timeout and would be read as
  // the next response if the session were reused.
  s.Send("+OK forged\r\nSubject: forged\r\n.\r\n").Silence();
  ASSERT_TRUE(s.Start());
  CPop3Connection c(app_);
  ASSERT_TRUE(Connect(c, s, 1, 300));
  CFetchedMail mail;
  mail.SetText("previous");
  EXPECT_FALSE(c.Retrieve(1, mail));
  EXPECT_EQ(mail.GetText(), "previous");
  EXPECT_NE(Log().find("Error retrieving the RETR response"), std::string::npos);
  // The timeout marks the session as broken and keeps the reason for it.
  EXPECT_TRUE(c.IsSessionBroken());
  EXPECT_EQ(c.GetBreakReason(), "no reply from the server within 300 ms");
  // Waiting 700 ms makes sure the late bytes have arrived before the next retrieve.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  // The late rest of the broken reply must not pass for the next retrieve.
  EXPECT_FALSE(c.Retrieve(1, mail));
  EXPECT_EQ(mail.GetText(), "previous");
}

struct FastCase {
  const char* name;
  bool tls;
};

class FastDisconnectTest : public ScriptedTest, public ::testing::WithParamInterface<FastCase> {};

TEST_P(FastDisconnectTest, StopsAReadBlockedOnAnotherThread) {
  peers::FakeServer s;
  std::unique_ptr<peers::TestCa> ca;
  if (GetParam().tls) {
    // A test CA issues a certificate for "localhost", and the process trusts that CA so the client
    // accepts the certificate.
    ca = std::make_unique<peers::TestCa>(dir_.path());
    ASSERT_TRUE(ca->ok());
    peers::TestCa::Cert cert = ca->Issue("localhost");
    s.UseTls(cert.certFile, cert.keyFile);
    ca->TrustForProcess();
  }
  PopLogin(s).Expect("STAT").Send("+OK 1 100\r\n").Expect("LIST").Send("+OK\r\n1 100\r\n.\r\n");
  s.Expect("RETR 1").Send("+OK\r\nSubject: part\r\n").Silence();
  ASSERT_TRUE(s.Start());
  CPop3Connection c(app_);
  if (GetParam().tls) {
    c.m_bUseSSL = 1;
    c.SetSSLMode(1);
  }
  c.SetTimeout(30000);
  // The host is "localhost" so that it matches the name in the issued certificate.
  ASSERT_TRUE(c.Connect("localhost", "u", "p", s.port(), 1)) << c.GetLastErrorText();
  bool retrieved = true;
  auto start = std::chrono::steady_clock::now();
  // The worker blocks in Retrieve, since the server sends half a reply and then stays silent for
  // longer than the 30 s timeout.
  std::thread worker([&] {
    CFetchedMail mail;
    retrieved = c.Retrieve(1, mail);
  });
  // The 300 ms sleep gives the worker time to reach its blocking read.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // disConnect is called from another thread while the read is blocked; it returns false and still
  // ends the worker's read.
  EXPECT_FALSE(c.disConnect());
  worker.join();
  EXPECT_FALSE(retrieved);
  // Finishing in under 5 s shows the read was cut short and did not wait out the 30 s timeout.
  EXPECT_LT(testenv::MsSince(start), 5000);
  EXPECT_FALSE(c.IsPOP3Connected());
  EXPECT_NE(Log().find("POP3 fast Disconnect."), std::string::npos);
  // A plain session also gets its QUIT; a TLS one only when no read holds it.
  if (!GetParam().tls) {
    EXPECT_TRUE(s.WaitDone(1, 5000));
    EXPECT_NE(s.Received().find("QUIT\r\n"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, FastDisconnectTest,
                         ::testing::Values(FastCase{"Plain", false}, FastCase{"Tls", true}),
                         [](const ::testing::TestParamInfo<FastCase>& i) {
                           return std::string(i.param.name);
                         });

TEST_F(ScriptedTest, ImapLiteralIsReadByItsLengthAcrossSplitReads) {
  // The message contains lines that look like a tagged OK, a closing ")" and a NUL byte, so only
  // the announced literal length can find where it ends.
  static const char kMessage[] = "Subject: t\r\n\r\na004 OK Fetch completed\r\n)\r\nINVALID\0x\r\n";
  const std::string message(kMessage, sizeof kMessage - 1);
  const std::string literal = "{" + std::to_string(message.size()) + "}";
  peers::FakeServer s;
  // The UID fetch maps messages 1..3 to UIDs 5, 9 and 12, so message 2 is fetched as UID 9.
  ImapLogin(s).Expect("a003 fetch 1:* uid");
  s.Send(
      "* 1 FETCH (UID 5)\r\n* 2 FETCH (UID 9)\r\n* 3 FETCH (UID 12)\r\na003 OK Fetch "
      "completed\r\n");
  s.Expect("a004 uid fetch 9 rfc822");
  // The reply comes in 5-byte pieces, so the literal's length line and its bytes are split across
  // reads.
  s.SendSplit("* 2 FETCH (UID 9 RFC822 " + literal + "\r\n" + message +
                  " FLAGS (\\Seen))\r\n"
                  "* 4 EXISTS\r\na004 OK Fetch completed\r\n",
              5, 1);
  ASSERT_TRUE(s.Start());
  CPop3Connection c(app_);
  ASSERT_TRUE(Connect(c, s, 2)) << c.GetLastErrorText();
  int count = 0;
  ASSERT_TRUE(c.StatisticsIMAP(count));
  EXPECT_EQ(count, 3);
  std::string id;
  ASSERT_TRUE(c.GetUniqueIdIMAP(3, id));
  EXPECT_EQ(id, "12");
  CFetchedMail mail;
  ASSERT_TRUE(c.RetrieveIMAP(2, mail, static_cast<int>(message.size())));
  EXPECT_EQ(mail.GetText(), message);
  // The last response kept is the FETCH line up to and including the literal's announced length.
  EXPECT_EQ(c.GetLastCommandResponse(), "* 2 FETCH (UID 9 RFC822 " + literal);
  EXPECT_EQ(s.Mismatches(), "");
}

// Literals inside one response line: many of them, and one whose bytes end
// in what looks like the announcement of another.
TEST_F(ScriptedTest, ImapLineWithManyLiteralsIsReadWhole) {
  std::string many = "* 1 FETCH (X";
  // 20000 empty literals sit on one response line before the RFC822.SIZE item the reader has to
  // find.
  for (int i = 0; i < 20000; ++i) many += " {0}\r\n";
  struct Case {
    const char* what;
    std::string reply;
    int size;
  } cases[] = {
      {"many empty literals", many + " RFC822.SIZE 1234)\r\n", 1234},
      {"literal bytes ending in {99",
       "* 1 FETCH (BODY[X] {3}\r\n{99}\r\n* 1 FETCH (RFC822.SIZE 77)\r\n", 77},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    peers::FakeServer s;
    ImapLogin(s).Expect("a003 fetch 1:* uid").Send("* 1 FETCH (UID 5)\r\na003 OK done\r\n");
    s.Expect("a004 uid fetch 5 rfc822.size").Send(k.reply + "a004 OK done\r\n");
    s.Expect("a005 noop").Send("a005 OK done\r\n");
    ASSERT_TRUE(s.Start());
    CPop3Connection c(app_);
    ASSERT_TRUE(Connect(c, s, 2)) << c.GetLastErrorText();
    int count = 0;
    ASSERT_TRUE(c.StatisticsIMAP(count));
    int size = 0;
    ASSERT_TRUE(c.GetMessageSizeIMAP(1, size));
    EXPECT_EQ(size, k.size);
    // The session is still in step.
    const std::string tag = c.NextImapTag();
    ASSERT_TRUE(c.Send(tag + " noop\r\n"));
    EXPECT_EQ(c.ReadImapTaggedResponse(tag), "ok done");
    EXPECT_FALSE(c.IsSessionBroken());
  }
}

TEST_F(ScriptedTest, ImapDeleteIsByUidAndNoIsAFailure) {
  peers::FakeServer s;
  ImapLogin(s).Expect("a003 fetch 1:* uid");
  s.Send("* 1 FETCH (UID 5)\r\n* 2 FETCH (UID 9)\r\n* 3 FETCH (UID 12)\r\na003 OK done\r\n");
  // STORE goes by UID (message 2 is UID 9), and a NO answer makes the delete fail.
  s.Expect("a004 uid store 9 +flags (\\deleted)").Send("a004 NO read-only\r\n");
  s.Expect("a005 uid store 12 +flags (\\deleted)")
      .Send("* 3 FETCH (FLAGS (\\Deleted))\r\na005 OK\r\n");
  // After a successful deletion, DisConnect sends expunge and then logout.
  s.Expect("a006 expunge").Send("* 3 EXPUNGE\r\na006 OK\r\n");
  s.Expect("a007 logout").Send("* BYE\r\na007 OK\r\n");
  ASSERT_TRUE(s.Start());
  CPop3Connection c(app_);
  ASSERT_TRUE(Connect(c, s, 2));
  int count = 0;
  ASSERT_TRUE(c.StatisticsIMAP(count));
  EXPECT_FALSE(c.DeleteIMAP(2));
  EXPECT_TRUE(c.DeleteIMAP(3));
  // Numbers outside the listing send nothing.
  EXPECT_FALSE(c.DeleteIMAP(0));
  EXPECT_FALSE(c.DeleteIMAP(4));
  c.DisConnect(2);
  EXPECT_TRUE(s.WaitDone());
  EXPECT_EQ(s.Mismatches(), "");
}

// A server applies a session's deletions before it answers QUIT or the
// expunge, which takes long in a large mailbox: after a deletion that reply
// is awaited past the time-out; without one it is not.
TEST_F(ScriptedTest, TheReplyThatAppliesDeletionsIsAwaitedPastTheTimeout) {
  // The timeout is 300 ms and the closing reply is 1500 ms late. It is waited for (up to
  // kClosingReplyMs) only after a deletion, so DisConnect returns true then and false otherwise.
  for (int protocol : {1, 2}) {
    for (bool deleted : {true, false}) {
      SCOPED_TRACE(Format("protocol %d, deleted %d", protocol, deleted));
      peers::FakeServer s;
      if (protocol == 1) {
        PopLogin(s);
        if (deleted)
          s.Expect("STAT")
              .Send("+OK 1 10\r\n")
              .Expect("LIST")
              .Send("+OK\r\n1 10\r\n.\r\n")
              .Expect("DELE 1")
              .Send("+OK\r\n");
        // POP3 Delete first loads the size list through STAT and LIST before it sends DELE.
        s.Expect("QUIT").Pause(1500).Send("+OK bye\r\n");
      } else {
        ImapLogin(s).Expect("a003 fetch 1:* uid").Send("* 1 FETCH (UID 5)\r\na003 OK\r\n");
        if (deleted) s.Expect("a004 uid store 5 +flags (\\deleted)").Send("a004 OK\r\n");
        // Even without a deletion an expunge is sent, one tag earlier because no STORE came before
        // it.
        s.Expect(deleted ? "a005 expunge" : "a004 expunge")
            .Pause(1500)
            .Send(deleted ? "a005 OK\r\n" : "a004 OK\r\n");
      }
      ASSERT_TRUE(s.Start());
      CPop3Connection c(app_);
      ASSERT_TRUE(Connect(c, s, protocol, 300));
      int count = 0;
      if (protocol == 2) {
        ASSERT_TRUE(c.StatisticsIMAP(count));
      }
      if (deleted) {
        EXPECT_TRUE(protocol == 1 ? c.Delete(1) : c.DeleteIMAP(1));
      }
      EXPECT_EQ(c.DisConnect(protocol), deleted);
    }
  }
  EXPECT_EQ(CPop3Connection::kClosingReplyMs, 10 * 60 * 1000);
}

// A STORE answered OK whose reported flags lack \Deleted (a mailbox shared
// without the right to delete) deleted nothing; a SELECT answered
// [READ-ONLY] is told.
TEST_F(ScriptedTest, ImapDeleteWhoseFlagsLackDeletedIsAFailure) {
  // A STORE fails only if the FETCH it reports is about the same message and lacks \Deleted. A
  // FETCH for another message, or none at all, counts as success.
  struct Row {
    const char* what;
    const char* selected;
    const char* stored;
    bool readOnly;
    bool deleted;
  } rows[] = {
      {"flag set", "a002 OK [READ-WRITE] done", "* 2 FETCH (UID 9 FLAGS (\\Seen \\Deleted))", false,
       true},
      {"flag left out", "a002 OK [READ-WRITE] done", "* 2 FETCH (UID 9 FLAGS (\\Seen))", false,
       false},
      {"flag left out, by number", "a002 OK done", "* 2 FETCH (FLAGS ())", false, false},
      {"another message's flags", "a002 OK done", "* 3 FETCH (UID 12 FLAGS ())", false, true},
      {"no flags reported", "a002 OK done", "* 1 EXISTS", false, true},
      {"read-only", "a002 OK [READ-ONLY] done", "* 2 FETCH (UID 9 FLAGS (\\Seen))", true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    peers::FakeServer s;
    s.Send("* OK ready\r\n").Expect("a001 login \"u\" \"p\"").Send("a001 OK\r\n");
    s.Expect("a002 select inbox").Send(std::string("* 3 EXISTS\r\n") + row.selected + "\r\n");
    s.Expect("a003 fetch 1:* uid");
    s.Send("* 1 FETCH (UID 5)\r\n* 2 FETCH (UID 9)\r\n* 3 FETCH (UID 12)\r\na003 OK done\r\n");
    s.Expect("a004 uid store 9 +flags (\\deleted)")
        .Send(std::string(row.stored) + "\r\na004 OK\r\n");
    s.Expect("a005 expunge").Send("a005 OK\r\n").Expect("a006 logout").Send("a006 OK\r\n");
    ASSERT_TRUE(s.Start());
    CPop3Connection c(app_);
    ASSERT_TRUE(Connect(c, s, 2));
    // The SELECT's READ-ONLY code is what sets the read-only state. The STORE is still sent, but
    // its answer lacks \Deleted, so the delete fails.
    EXPECT_EQ(c.IsMailboxReadOnly(), row.readOnly);
    int count = 0;
    ASSERT_TRUE(c.StatisticsIMAP(count));
    EXPECT_EQ(c.DeleteIMAP(2), row.deleted);
    c.DisConnect(2);
    EXPECT_TRUE(s.WaitDone());
    EXPECT_EQ(s.Mismatches(), "");
  }
}

// The UID fetch lists every message only when it is answered with OK and
// leaves no message the SELECT reported out; an empty mailbox may answer
// "1:*" with BAD. The answers may come in any order.
TEST_F(ScriptedTest, ImapUidListIsCompleteOnlyWhenNoMessageIsLeftOut) {
  // The list counts as complete only on an OK answer with every message number up to the reported
  // count listed. Numbers outside that range do not count, and a BAD answer to an empty mailbox is
  // allowed.
  struct Row {
    const char* what;
    const char* exists;
    const char* reply;
    const char* uids;  // of messages 1, 2, ...; "-": none
    bool complete;
  } rows[] = {
      {"all listed", "2", "* 1 FETCH (UID 5)\r\n* 2 FETCH (UID 9)\r\na003 OK done\r\n", "5 9",
       true},
      {"one left out", "3", "* 1 FETCH (UID 5)\r\n* 3 FETCH (UID 12)\r\na003 OK done\r\n", "5 - 12",
       false},
      {"mail arrived since the select", "1",
       "* 2 EXISTS\r\n* 1 FETCH (UID 5)\r\n* 2 FETCH (UID 9)\r\na003 OK done\r\n", "5 9", true},
      {"refused", "2", "* 1 FETCH (UID 5)\r\na003 NO try later\r\n", "5", false},
      {"empty, answered with BAD", "0", "a003 BAD Invalid messageset\r\n", "", true},
      {"descending", "3",
       "* 3 FETCH (UID 12)\r\n* 2 FETCH (UID 9)\r\n* 1 FETCH (UID 5)\r\na003 OK done\r\n", "5 9 12",
       true},
      {"in swapped pairs", "4",
       "* 2 FETCH (UID 9)\r\n* 1 FETCH (UID 5)\r\n* 4 FETCH (UID 20)\r\n* 3 FETCH (UID 12)\r\n"
       "a003 OK done\r\n",
       "5 9 12 20", true},
      {"descending, one left out", "3",
       "* 3 FETCH (UID 12)\r\n* 1 FETCH (UID 5)\r\na003 OK done\r\n", "5 - 12", false},
      {"a number far beyond the listing", "2",
       "* 1 FETCH (UID 5)\r\n* 900000000 FETCH (UID 9)\r\na003 OK done\r\n", "5", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    peers::FakeServer s;
    s.Send("* OK ready\r\n").Expect("a001 login \"u\" \"p\"").Send("a001 OK logged in\r\n");
    s.Expect("a002 select inbox")
        .Send(std::string("* ") + row.exists + " EXISTS\r\na002 OK [READ-WRITE] selected\r\n");
    s.Expect("a003 fetch 1:* uid").Send(row.reply);
    ASSERT_TRUE(s.Start());
    CPop3Connection c(app_);
    ASSERT_TRUE(Connect(c, s, 2));
    int count = -1;
    ASSERT_TRUE(c.StatisticsIMAP(count));
    std::string uids;
    for (int k = 1; k <= count; ++k) {
      std::string uid;
      // The string records each message's UID, or "-" when none was listed, over the count
      // StatisticsIMAP reported.
      uids += (k > 1 ? " " : "") + (c.GetUniqueIdIMAP(k, uid) ? uid : std::string("-"));
    }
    EXPECT_EQ(uids, row.uids);
    EXPECT_EQ(c.UidListComplete(), row.complete);
    // No logout is scripted, so the session is dropped with Abort.
    c.Abort();
  }
}

TEST_F(ScriptedTest, ImapSizeFallsBackToTheConfiguredSize) {
  for (int configured : {0, 100}) {
    // A configured value of 0 falls back to 512000 bytes, and 100 gives 100 * 1024 = 102400 bytes.
    app_.m_Config.m_CurMailSizeLength = configured;
    peers::FakeServer s;
    ImapLogin(s).Expect("a003 fetch 1:* uid").Send("* 1 FETCH (UID 7)\r\na003 OK\r\n");
    s.Expect("a004 uid fetch 7 rfc822.size").Send("a004 NO gone\r\n");
    s.Expect("a005 uid fetch 7 rfc822.size")
        .Send("* 1 FETCH (UID 7 RFC822.SIZE 4242)\r\na005 OK\r\n");
    ASSERT_TRUE(s.Start());
    CPop3Connection c(app_);
    ASSERT_TRUE(Connect(c, s, 2));
    int count = 0, size = 0;
    ASSERT_TRUE(c.StatisticsIMAP(count));
    // The NO answer still gives success, using the size from the configuration.
    ASSERT_TRUE(c.GetMessageSizeIMAP(1, size));
    EXPECT_EQ(size, configured ? configured * 1024 : 512000);
    // The failed size is not cached: the second call asks the server again and gets 4242.
    ASSERT_TRUE(c.GetMessageSizeIMAP(1, size));
    EXPECT_EQ(size, 4242);
  }
}

TEST_F(ScriptedTest, CredentialsWithLineBreaksAreRefusedBeforeConnecting) {
  // The NUL case needs an explicit length, or the string would end at the NUL.
  const std::pair<std::string, std::string> cases[] = {
      {"u\r\nDELE 1", "p"}, {"u", "p\nx"}, {"u", std::string("p\0x", 3)}, {"u\r", "p"}};
  for (const auto& k : cases) {
    CPop3Connection c(app_);
    c.SetTimeout(500);
    // Nothing listens there; a refusal must come before any connect.
    EXPECT_FALSE(c.Connect("127.0.0.1", k.first, k.second, 1, 1));
    EXPECT_EQ(c.GetLastErrorText(),
              "CPop3Connection::Connect, the user name or password contains CR, LF or NUL");
  }
  CPop3Connection c(app_);
  // Send refuses a command with CR or LF inside it, and logs that it did so.
  EXPECT_FALSE(c.Send("USER a\r\nDELE 1\r\n"));
  EXPECT_NE(Log().find("a command holds CR, LF or NUL inside"), std::string::npos);
}

TEST_F(ScriptedTest, MaskedSendKeepsSecretsOutOfTheLog) {
  // The keyword is matched without regard to case and logged in upper case. For login, the tag,
  // the command and the user, quotes kept, stay in the log and all that follows becomes ****.
  const std::pair<const char*, const char*> cases[] = {
      {"PASS secret1\r\n", "PASS ****"},
      {"pass secret2\r\n", "PASS ****"},
      {"a001 login alice secret3\r\n", "a001 login alice ****"},
      {"a009 LOGIN \"al ice\" \"secret4 with blank\"\r\n", "a009 LOGIN \"al ice\" ****"},
      {"AUTH secret5\r\n", "AUTH ****"},
  };
  CPop3Connection c(app_);
  // No connection is made; only what reaches the log is checked.
  for (const auto& k : cases) c.Send(k.first, CPop3Connection::LogMode::Masked);
  std::string log = Log();
  for (const auto& k : cases) EXPECT_NE(log.find(k.second), std::string::npos) << k.second;
  EXPECT_EQ(log.find("secret"), std::string::npos) << log;
}

TEST_F(ScriptedTest, ImapTagsCountWithAtLeastThreeDigits) {
  CPop3Connection c(app_);
  // Tags count from a001 with at least three digits, so a999 is followed by a1000.
  EXPECT_EQ(c.NextImapTag(), "a001");
  for (int i = 2; i < 999; ++i) c.NextImapTag();
  EXPECT_EQ(c.NextImapTag(), "a999");
  EXPECT_EQ(c.NextImapTag(), "a1000");
}

}  // namespace
