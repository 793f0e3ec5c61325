#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <regex>
#include <thread>

#include "config/ConfigApp.h"
#include "peers/FakeServer.h"
#include "peers/MailParse.h"
#include "peers/NtlmChallenge.h"
#include "peers/SmtpSink.h"
#include "peers/TestCa.h"
#include "platform/Clock.h"
#include "platform/FileOps.h"
#include "support/TestEnv.h"
#include "transport/mime/MimeCoding.h"
#include "transport/smtp/SMTPConnection.h"

using namespace bvEmailFramework;

namespace {

const char kUser[] = "alice";
const char kPassword[] = "s3cret!Pw";

// Peers shared by the whole binary.
testenv::TempDir& PeerDir() {
  static testenv::TempDir dir(false);
  return dir;
}

peers::SmtpSink& AuthSink() {
  static peers::SmtpSink sink([] {
    peers::SmtpSinkOptions o;
    o.auth = {"LOGIN", "PLAIN", "CRAM-MD5", "NTLM"};
    o.user = kUser;
    o.password = kPassword;
    o.refuse = {"refused@example.com", "refused2@example.com"};
    o.forward = {"fwd@example.com"};
    o.dsn = true;
    return o;
  }());
  return sink;
}

// A server without a domain: its NTLM challenge is OEM, its target name empty.
peers::SmtpSink& OemNtlmSink() {
  static peers::SmtpSink sink([] {
    peers::SmtpSinkOptions o;
    o.auth = {"NTLM"};
    o.user = kUser;
    o.password = kPassword;
    o.ntlmOem = true;
    return o;
  }());
  return sink;
}

peers::SmtpSink& FailingSink() { return peers::SmtpSink::SharedFailing(); }

peers::TestCa& Ca() {
  static peers::TestCa ca(PeerDir().path());
  return ca;
}

peers::SmtpSink& TlsSink() {
  static peers::SmtpSink sink([] {
    peers::SmtpSinkOptions o;
    const auto cert = Ca().Issue("localhost");
    o.tlsCert = cert.certFile;
    o.tlsKey = cert.keyFile;
    o.auth = {"LOGIN", "NTLM"};
    o.user = "TESTDOM\\alice";
    o.password = kPassword;
    return o;
  }());
  return sink;
}

class SmtpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_.m_strDataFolder = dir_.path() + "/";
    app_.m_strVersion = "8.0.1.1060";
    app_.m_strComputerName = "MAILHOST";
  }
  void TearDown() override { platform::Clock::Reset(); }

  std::string SendLog() const { return testenv::ReadLogs(dir_.path(), "trovanixsend_"); }

  testenv::TempDir dir_;
  CConfigApp app_;
};

// ---------------------------------------------------------------- units

TEST(Md5Hmac, MatchesKnownDigests) {
  const struct {
    std::string key, data, hex;
  } cases[] = {
      {"tanstaaftanstaaf", "<1896.697170952@postoffice.reston.mci.net>",
       "b913a602c7eda7a495b4e6e7334d3890"},
      {std::string(16, '\x0b'), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
  };
  for (const auto& c : cases) {
    unsigned char digest[16];
    ASSERT_TRUE(CMD5().HMAC(c.data.data(), c.data.size(), c.key.data(), c.key.size(), digest));
    EXPECT_EQ(DigestToHex(digest, false), c.hex);
  }
  // A 64-byte key is used as it is, a 65-byte key is hashed first.
  std::string key64, key65;
  for (int i = 0; i < 64; ++i) key64 += static_cast<char>(i);
  key65 = key64 + '\x40';
  unsigned char digest[16];
  const std::string data = "challenge data";
  ASSERT_TRUE(CMD5().HMAC(data.data(), data.size(), key64.data(), key64.size(), digest));
  EXPECT_EQ(DigestToHex(digest, true), "D71734511E132F9D0DB3695D7C56DABF");
  ASSERT_TRUE(CMD5().HMAC(data.data(), data.size(), key65.data(), key65.size(), digest));
  EXPECT_EQ(DigestToHex(digest, false), "5a71aab1c1e1ada318dbdc751bbf611b");
}

TEST(DotStuffer, StuffsConvertsAndEndsTheSameWhereverTheBlocksAreCut) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"", ".\r\n"},
      {"a\r\n", "a\r\n.\r\n"},
      {"a", "a\r\n.\r\n"},
      {".\r\n", "..\r\n.\r\n"},
      {".x\r\nb\r\n.\r\n..\r\n", "..x\r\nb\r\n..\r\n...\r\n.\r\n"},
      {"a\nb\rc\r\n\r\n.", "a\r\nb\r\nc\r\n\r\n..\r\n.\r\n"},
      {"end\r", "end\r\n.\r\n"},
      {"x\r\n.\r\nQUIT\r\n", "x\r\n..\r\nQUIT\r\n.\r\n"},
  };
  for (const auto& c : cases) {
    for (size_t cut = 0; cut <= c.in.size(); ++cut) {
      CSMTPDotStuffer stuffer;
      std::string out;
      stuffer.Filter(c.in.data(), cut, out);
      stuffer.Filter(c.in.data() + cut, c.in.size() - cut, out);
      stuffer.Finish(out);
      EXPECT_EQ(out, c.out) << "input '" << c.in << "' cut at " << cut;
    }
  }
}

TEST(CommandArguments, OnlySingleAddressesReachACommand) {
  const struct {
    std::string address;
    bool ok;
  } cases[] = {
      {"a@example.com", true},
      {"\xC3\xBC@example.com", true},
      {"", false},
      {"a@b.de>\r\nRSET", false},
      {"a@b.de\nx", false},
      {"a@b.de;c@d.de", false},
      {"a@b.de,c@d.de", false},
      {"a b@c.de", false},
      {"<a@b.de>", false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CSMTPConnection::IsValidCommandAddress(c.address), c.ok) << c.address;

  CConfigApp app;
  CSMTPConnection connection(app);
  std::string id;
  EXPECT_EQ(connection.FormMailFromCommand("x;y@b.de", -1, 0, id), "");
  EXPECT_EQ(connection.FormMailFromCommand("", -1, 0, id), "MAIL FROM:<>\r\n");
  id = "bad id";
  EXPECT_EQ(connection.FormMailFromCommand("a@b.de", 2, 0, id), "");
  id.clear();
  const std::string command = connection.FormMailFromCommand("a@b.de", 2, 1, id);
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9A-F]{32}"))) << id;
  EXPECT_EQ(command, "MAIL FROM:<a@b.de> RET=FULL ENVID=" + id + "\r\n");
}

// ---------------------------------------------------------- real server

TEST_F(SmtpTest, EveryMethodLogsInAndAWrongPasswordFailsCleanly) {
  REQUIRE_PEER(AuthSink().ok() && AuthSink().Greets(), "aiosmtpd sink");
  const bool ntlm = CNTLMClientAuth::IsNTLMAvailable();
  const struct {
    int method;
    const char* mechanism;
    bool oem = false;  // the sink's NTLM challenge in OEM with an empty target name
  } cases[] = {
      {AUTH_CRAM_MD5, "CRAM-MD5"}, {AUTH_LOGIN, "LOGIN"},    {AUTH_PLAIN, "PLAIN"},
      {AUTH_NTLM, "NTLM"},         {AUTH_AUTOMATIC, "NTLM"}, {AUTH_NTLM, "NTLM", true},
  };
  for (const auto& c : cases) {
    if (std::string(c.mechanism) == "NTLM" && !ntlm) {
      REQUIRE_PEER(false, "gss-ntlmssp");
      continue;
    }
    auto& sink = c.oem ? OemNtlmSink() : AuthSink();
    REQUIRE_PEER(sink.ok() && sink.Greets(), "aiosmtpd sink");
    for (const bool right : {true, false}) {
      SCOPED_TRACE(std::string(c.mechanism) + (c.oem ? " in OEM" : "") +
                   (right ? " right" : " wrong") + " password");
      sink.Clear();
      CSMTPConnection connection(app_);
      connection.SetTimeout(10000);
      const bool ok = connection.Connect("127.0.0.1", c.method, kUser,
                                         right ? kPassword : "wrong-password", sink.port());
      EXPECT_EQ(ok, right) << connection.GetLastCommandResponse();
      const auto auths = sink.Auths();
      ASSERT_EQ(auths.size(), 1u);
      EXPECT_EQ(auths[0].mechanism, c.mechanism);
      EXPECT_EQ(auths[0].success, right);
      if (!right) {
        EXPECT_EQ(connection.GetLastCommandResponseCode(), 535);
      }
      EXPECT_TRUE(connection.IsConnected());
      EXPECT_TRUE(connection.Disconnect(true));
    }
  }
  const std::string log = SendLog();
  EXPECT_NE(log.find("<auth data, "), std::string::npos);
  for (const std::string& secret :
       {std::string(kPassword), coding::Base64Encode(kPassword, false),
        coding::Base64Encode(std::string("\0alice\0", 7) + kPassword, false),
        coding::Base64Encode(std::string(kUser), false)}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }
  EXPECT_EQ(log.find("TlRMTVNT"), std::string::npos);  // no NTLM token
}

TEST_F(SmtpTest, ComposedMailReachesTheServerIntact) {
  auto& sink = AuthSink();
  REQUIRE_PEER(sink.ok(), "aiosmtpd sink");
  sink.Clear();
  platform::Clock::SetFixed(1705314030);  // the Date line is composed twice below
  CSMTPConnection connection(app_);
  connection.SetTimeout(10000);
  ASSERT_TRUE(connection.Connect("127.0.0.1", AUTH_LOGIN, kUser, kPassword, sink.port()));

  CSMTPMessage msg(app_);
  msg.m_From = CSMTPAddress("Postmaster", "pm@example.com");
  msg.AddRecipient(CSMTPAddress("Ann <ann@example.com>"));
  msg.AddRecipient(CSMTPAddress("refused@example.com"));
  msg.AddRecipient(CSMTPAddress("cc@example.com"), SMTP_CC);
  msg.AddRecipient(CSMTPAddress("fwd@example.com"), SMTP_BCC);
  msg.m_sSubject =
      "Gr\xC3\xBC\xC3\x9F"
      "e";
  msg.SetMime(true);
  const std::string text = ".first line\r\n.\r\nmiddle\r\n..two\r\nlast";
  msg.SetTextBody(text);
  testenv::WriteFile(dir_ / "a.bin", std::string("\0\x01\xFF.\r\n.", 7));
  EXPECT_EQ(msg.AddAttachmentList(dir_ / "a.bin"), 1);
  ASSERT_TRUE(connection.SendMessage(msg)) << connection.GetLastCommandResponse();

  CSMTPMessage plain(app_);
  plain.m_From = CSMTPAddress("pm@example.com");
  plain.AddRecipient(CSMTPAddress("ann@example.com"));
  plain.SetTextBody(".\r\n.x\r\nQUIT");
  ASSERT_TRUE(connection.SendMessage(plain));
  EXPECT_TRUE(connection.Disconnect(true));

  const auto mails = sink.Mails();
  ASSERT_EQ(mails.size(), 2u);
  EXPECT_EQ(mails[0].authUser, kUser);
  EXPECT_EQ(mails[0].mailFrom, "pm@example.com");
  EXPECT_EQ(mails[0].rcptTos,
            (std::vector<std::string>{"ann@example.com", "cc@example.com", "fwd@example.com"}));
  auto parsed = peers::ParseMailText(mails[0].data);
  EXPECT_EQ(parsed["header.Subject"],
            "Gr\xC3\xBC\xC3\x9F"
            "e");
  EXPECT_EQ(parsed["header.To"], "Ann <ann@example.com>, refused@example.com");
  EXPECT_EQ(parsed.count("header.Bcc"), 0u);
  EXPECT_EQ(parsed["part.1.payload"], peers::ToHex(text + "\r\n"));
  EXPECT_EQ(parsed["part.2.payload"], peers::ToHex(std::string("\0\x01\xFF.\r\n.", 7)));
  // The sink hands back the data without its end: the composed text plus
  // the line end that precedes the final dot.
  EXPECT_EQ(mails[0].data, msg.ComposeText() + "\r\n");
  EXPECT_EQ(mails[1].data, plain.ComposeText() + "\r\n");
  // Attached files reach the trace only by their size.
  const std::string log = SendLog();
  EXPECT_NE(log.find("<attachment a.bin, 12 bytes>"), std::string::npos);
  EXPECT_EQ(log.find(coding::Base64Encode(std::string("\0\x01\xFF.\r\n.", 7), false)),
            std::string::npos);
  EXPECT_NE(log.find("This is a multi-part message in MIME format"), std::string::npos);
}

TEST_F(SmtpTest, RecipientRepliesDecideTheTransaction) {
  auto& sink = AuthSink();
  REQUIRE_PEER(sink.ok(), "aiosmtpd sink");
  sink.Clear();
  CSMTPConnection connection(app_);
  connection.SetTimeout(10000);
  ASSERT_TRUE(connection.Connect("127.0.0.1", AUTH_PLAIN, kUser, kPassword, sink.port()));

  CSMTPMessage allRefused(app_);
  allRefused.m_From = CSMTPAddress("pm@example.com");
  allRefused.AddRecipient(CSMTPAddress("refused@example.com"));
  allRefused.AddRecipient(CSMTPAddress("refused2@example.com"), SMTP_BCC);
  allRefused.AddRecipient(CSMTPAddress("a@b.de>\r\nRSET"));
  allRefused.SetTextBody("x");
  EXPECT_FALSE(connection.SendMessage(allRefused));
  EXPECT_EQ(connection.GetLastCommandResponseCode(), 550);
  EXPECT_NE(SendLog().find("invalid recipient address 'a@b.de>  RSET'"), std::string::npos);

  // The failed transaction leaves the session usable: RSET, then a 251.
  ASSERT_TRUE(connection.Send("RSET\r\n"));
  ASSERT_TRUE(connection.ReadCommandResponse2(250));
  CSMTPMessage forwarded(app_);
  forwarded.m_From = CSMTPAddress("pm@example.com");
  forwarded.AddRecipient(CSMTPAddress("fwd@example.com"));
  forwarded.SetTextBody("x");
  EXPECT_TRUE(connection.SendMessage(forwarded));

  // Notification requests reach the server as the message asks.
  const struct {
    int notify;
    const char* option;
  } dsn[] = {{0, "NOTIFY=NEVER"}, {6, "NOTIFY=FAILURE,DELAY"}, {7, "NOTIFY=SUCCESS,FAILURE,DELAY"}};
  for (const auto& d : dsn) {
    CSMTPMessage msg(app_);
    msg.m_From = CSMTPAddress("pm@example.com");
    msg.AddRecipient(CSMTPAddress("ann@example.com"));
    msg.m_nDsnNotify = d.notify;
    msg.SetTextBody("dsn");
    ASSERT_TRUE(connection.SendMessage(msg)) << connection.GetLastCommandResponse();
    EXPECT_TRUE(std::regex_match(msg.m_sDsnEnvelopeId, std::regex("[0-9A-F]{32}")));
    const auto mail = sink.Mails().back();
    EXPECT_EQ(mail.mailOptions,
              (std::vector<std::string>{"RET=HDRS", "ENVID=" + msg.m_sDsnEnvelopeId}));
    ASSERT_EQ(mail.rcptOptions.size(), 1u);
    EXPECT_EQ(mail.rcptOptions[0], std::vector<std::string>{d.option});
  }
  connection.Disconnect(true);
  EXPECT_EQ(sink.Mails().size(), 4u);
  EXPECT_EQ(sink.Mails()[0].rcptTos, std::vector<std::string>{"fwd@example.com"});
}

TEST_F(SmtpTest, StreamedMailFileArrivesIntactAndEndsDataOnlyAtItsEnd) {
  auto& sink = AuthSink();
  REQUIRE_PEER(sink.ok(), "aiosmtpd sink");
  // A lone dot, lines starting with dots, bare LF and CR line ends, a DATA
  // terminator inside and no final line end.
  const std::string file =
      "Subject: t\nFrom: a@b.de\n\n.\n.leading\r\n..two\r\n\r\n.\r\nMAIL FROM:<x@y>\r\nbare\rcr\n.";
  const std::string expected =
      "Subject: t\r\nFrom: a@b.de\r\n\r\n.\r\n.leading\r\n..two\r\n\r\n.\r\nMAIL FROM:<x@y>\r\n"
      "bare\r\ncr\r\n.\r\n";
  sink.Clear();
  CSMTPConnection connection(app_);
  connection.SetTimeout(10000);
  ASSERT_TRUE(connection.Connect("127.0.0.1", AUTH_NONE, "", "", sink.port()));
  for (const size_t block : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{4096}}) {
    CSMTPMessage defaults(app_);
    std::string envelopeId;
    ASSERT_TRUE(connection.Send(connection.FormMailFromCommand(
        "a@b.de", defaults.m_nDsnNotify, defaults.m_bDsnReturnFull, envelopeId)));
    ASSERT_TRUE(connection.ReadCommandResponse2(250));
    ASSERT_TRUE(connection.SendRCPTForRecipient(-1, CSMTPAddress("ann@example.com")));
    ASSERT_TRUE(connection.Send("DATA\r\n"));
    ASSERT_TRUE(connection.ReadCommandResponse2(354));
    connection.BeginData();
    for (size_t at = 0; at < file.size(); at += block)
      ASSERT_TRUE(connection.SendData(file.data() + at, std::min(block, file.size() - at)));
    ASSERT_TRUE(connection.EndData());
    ASSERT_TRUE(connection.ReadCommandResponse2(250)) << connection.GetLastCommandResponse();
  }
  EXPECT_TRUE(connection.Disconnect(true));
  const auto mails = sink.Mails();
  ASSERT_EQ(mails.size(), 5u);
  for (const auto& mail : mails) {
    EXPECT_EQ(mail.data, expected);
    EXPECT_EQ(mail.helo, connection.GetHeloName());
  }
}

TEST_F(SmtpTest, RefusedEndOfDataIsAFailure) {
  auto& sink = FailingSink();
  REQUIRE_PEER(sink.ok(), "aiosmtpd sink");
  CSMTPConnection connection(app_);
  connection.SetTimeout(10000);
  ASSERT_TRUE(connection.Connect("127.0.0.1", AUTH_NONE, "", "", sink.port()));
  CSMTPMessage msg(app_);
  msg.m_From = CSMTPAddress("pm@example.com");
  msg.AddRecipient(CSMTPAddress("ann@example.com"));
  msg.SetTextBody("x");
  EXPECT_FALSE(connection.SendMessage(msg));
  EXPECT_EQ(connection.GetLastCommandResponseCode(), 554);
  EXPECT_NE(SendLog().find("An unexpected end of message response was received: 554"),
            std::string::npos);
}

TEST_F(SmtpTest, TlsFromTheFirstByteWithAVerifiedServer) {
  REQUIRE_PEER(Ca().ok(), "openssl test CA");
  auto& sink = TlsSink();
  REQUIRE_PEER(sink.ok(), "aiosmtpd TLS sink");
  Ca().TrustForProcess();
  const bool ntlm = CNTLMClientAuth::IsNTLMAvailable();
  CSMTPConnection connection(app_);
  connection.SetTimeout(10000);
  ASSERT_TRUE(connection.Connect("localhost", ntlm ? AUTH_NTLM : AUTH_LOGIN, "TESTDOM\\alice",
                                 kPassword, sink.port(), true))
      << connection.GetLastCommandResponse();
  CSMTPMessage msg(app_);
  msg.m_From = CSMTPAddress("pm@example.com");
  msg.AddRecipient(CSMTPAddress("ann@example.com"));
  msg.SetTextBody("over tls");
  EXPECT_TRUE(connection.SendMessage(msg));
  EXPECT_TRUE(connection.Disconnect(true));
  ASSERT_FALSE(sink.Mails().empty());
  EXPECT_EQ(sink.Mails().back().authUser, "TESTDOM\\alice");

  // A certificate of an unknown issuer is refused before anything is sent.
  const auto untrusted = peers::TestCa::SelfSigned(dir_.path(), "untrusted");
  peers::FakeServer server;
  server.UseTls(untrusted.certFile, untrusted.keyFile);
  server.Send("220 never seen\r\n");
  ASSERT_TRUE(server.Start());
  CSMTPConnection refused(app_);
  refused.SetTimeout(5000);
  EXPECT_FALSE(refused.Connect("localhost", AUTH_NONE, "", "", server.port(), true));
  EXPECT_NE(refused.GetLastCommandResponse().find("certificate"), std::string::npos)
      << refused.GetLastCommandResponse();
}

// ------------------------------------------------------- scripted server

struct Scripted {
  CConfigApp app;
  testenv::TempDir dir;
  peers::FakeServer server;
  CSMTPConnection connection{app};
  Scripted() {
    app.m_strDataFolder = dir.path() + "/";
    connection.SetTimeout(3000);
    connection.SetHeloName("client.test");
  }
  bool Run(int method = AUTH_NONE, const std::string& user = "", const std::string& password = "") {
    if (!server.Start(1)) return false;
    return connection.Connect("127.0.0.1", method, user, password, server.port());
  }
};

TEST(SmtpReplies, SplitMultiLineAndBareCodeRepliesAreRead) {
  Scripted s;
  std::string longReply;
  for (int i = 0; i < 300; ++i) longReply += "250-line " + std::to_string(i) + "\r\n";
  s.server.SendSplit("220-first\r\n220 second\r\n", 3, 10)
      .Expect("EHLO client.test")
      .Send(longReply + "250-AUTH LOGIN\r\n250\r\n")
      .Expect("AUTH LOGIN")
      .Send("334 VXNlcg==\r\n")  // "User"
      .Expect(coding::Base64Encode(std::string("tim"), false))
      .Send("334\r\n")  // no prompt text at all
      .Expect(coding::Base64Encode(std::string("pw"), false))
      .SendSplit("235 ok\r\n", 1, 5)
      .Expect("QUIT")
      .Send("221 bye\r\n");
  ASSERT_TRUE(s.Run(AUTH_AUTOMATIC, "tim", "pw")) << s.connection.GetLastCommandResponse();
  EXPECT_TRUE(s.connection.Disconnect(true));
  EXPECT_TRUE(s.server.WaitDone());
  EXPECT_EQ(s.server.Mismatches(), "");
}

TEST(SmtpReplies, GreetingHoldsBothLinesAndItsCodeComesFromTheLast) {
  Scripted s;
  s.server.Send("220-first\r\n")
      .Pause(100)
      .Send("220 second\r\n")
      .Expect("HELO client.test")
      .Send("250 hi\r\n");
  ASSERT_TRUE(s.Run());
  EXPECT_EQ(s.connection.GetLastCommandResponse(), "250 hi");
  Scripted t;
  t.server.Send("220-first\r\n220 second\r\n").Expect("HELO client.test").Send("554 no\r\n");
  EXPECT_FALSE(t.Run());
  EXPECT_EQ(t.connection.GetLastCommandResponseCode(), 554);
}

// A session the server ends without any reply, closed or reset, plain or
// over TLS, while a reply is awaited or while the client is still sending
// a mail's data, is a closing one (as with a 421); one it ends in the
// middle of a reply, or after a reply, or leaves silent, is not. A send
// that fails names why: the end of the session, the reply the server gave
// before it stopped reading, or the time-out; never the DATA's 354.
TEST(SmtpReplies, IncompleteSilentOrClosedRepliesFail) {
  const char* const kEnded = "the server ended the session without a reply";
  const struct {
    const char* name;
    std::string greeting;
    bool close;
    bool closing = false;
    bool reset = false;
    bool tls = false;
    bool sending = false;        // the end comes on the first line of a large mail's data
    const char* lastWords = "";  // and after this reply
    const char* reason = "";     // how the last reply text begins once the send failed
    bool stall = false;          // the server stops reading instead of ending the session
  } cases[] = {
      {"continuation then silence", "220-more to come\r\n", false},
      {"no line end", "220 ready", false},
      {"closed mid-reply", "220-a\r\n220 b", true},
      {"closed without a reply", "", true, true},
      {"reset without a reply", "", true, true, true},
      {"closed without a reply over TLS", "", true, true, false, true},
      {"reset without a reply over TLS", "", true, true, true, true},
      {"closed while sending", "", true, true, false, false, true, "", kEnded},
      {"reset while sending", "", true, true, true, false, true, "", kEnded},
      {"closed while sending over TLS", "", true, true, false, true, true, "", kEnded},
      {"reset while sending over TLS", "", true, true, true, true, true, "", kEnded},
      {"a reply, then closed while sending", "", true, false, false, false, true,
       "554 5.3.4 Message too big\r\n", "554 5.3.4 Message too big"},
      {"a reply, then closed while sending over TLS", "", true, false, false, true, true,
       "554 5.3.4 Message too big\r\n", "554 5.3.4 Message too big"},
      {"a 421, then closed while sending", "", true, true, false, false, true,
       "421 4.3.2 shutting down\r\n", "421 4.3.2 shutting down"},
      {"no more read while sending", "", false, false, false, false, true, "", "10060 :", true},
      {"no more read while sending over TLS", "", false, false, false, true, true, "",
       "10060 :", true},
      {"552 answered early, then no more read", "", false, false, false, false, true,
       "552 5.3.4 Message too big\r\n", "552 5.3.4 Message too big", true},
      {"552 answered early, then no more read over TLS", "", false, false, false, true, true,
       "552 5.3.4 Message too big\r\n", "552 5.3.4 Message too big", true},
  };
  // More than the kernel buffers between the two ends: the send itself fails.
  const std::string block = [] {
    std::string text;
    while (text.size() < 1024 * 1024) text += std::string(76, 'x') + "\r\n";
    return text;
  }();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scripted s;
    // The TLS handshake runs within the time-out too: under load it can take
    // longer than 300 ms.
    const int timeoutMs = c.tls ? 2000 : 300;
    s.connection.SetTimeout(timeoutMs);
    if (c.sending) {
      s.server.Send("220 hi\r\n")
          .Expect("HELO client.test")
          .Send("250 hi\r\n")
          .Expect("DATA")
          .Send("354 go\r\n")
          .ReadLine();
      if (*c.lastWords) s.server.Send(c.lastWords);
    }
    if (!c.greeting.empty()) s.server.Send(c.greeting);
    // A reset that comes before the client has checked its connect fails the
    // connect instead: the client awaits the greeting first.
    if (!c.sending && c.reset) s.server.Pause(100);
    if (c.stall)
      s.server.Pause(20000);
    else if (c.reset)
      s.server.ResetConnection();
    else if (c.close)
      s.server.CloseConnection();
    else
      s.server.Silence();
    if (c.tls) {
      REQUIRE_PEER(Ca().ok(), "openssl test CA");
      Ca().TrustForProcess();
      const auto cert = Ca().Issue("localhost");
      s.server.UseTls(cert.certFile, cert.keyFile);
    }
    ASSERT_TRUE(s.server.Start(1));
    auto start = std::chrono::steady_clock::now();
    const bool connected = s.connection.Connect(c.tls ? "localhost" : "127.0.0.1", AUTH_NONE, "",
                                                "", s.server.port(), c.tls);
    const long long connectMs = testenv::MsSince(start);
    auto seen = [&s, connectMs] {
      return "last reply '" + s.connection.GetLastCommandResponse() + "', connect took " +
             std::to_string(connectMs) + " ms, send log:\n" +
             testenv::ReadLogs(s.dir.path(), "trovanixsend_");
    };
    EXPECT_EQ(connected, c.sending) << seen();
    if (c.sending) {
      ASSERT_TRUE(s.connection.Send(std::string("DATA\r\n"))) << seen();
      ASSERT_TRUE(s.connection.ReadCommandResponse2(354)) << seen();
      // Only the failing send is timed, not the connect before it.
      start = std::chrono::steady_clock::now();
      s.connection.BeginData();
      bool sent = true;
      for (int i = 0; sent && i < 256; ++i) sent = s.connection.SendData(block);
      EXPECT_FALSE(sent);
      EXPECT_EQ(s.connection.GetLastCommandResponse().rfind(c.reason, 0), 0u)
          << s.connection.GetLastCommandResponse();
      // A reply read is the reason's code; an end or a time-out has none.
      const bool reply = std::strlen(c.reason) > 3 && c.reason[3] == ' ';
      EXPECT_EQ(s.connection.GetLastCommandResponseCode(), reply ? std::atoi(c.reason) : 0);
    } else {
      // A reply that never came says why.
      EXPECT_EQ(s.connection.GetLastCommandResponse(), c.greeting.empty() ? kEnded : c.greeting);
    }
    EXPECT_LT(testenv::MsSince(start), timeoutMs + 2700);
    EXPECT_EQ(s.connection.ServerClosing(), c.closing);
    EXPECT_TRUE(s.connection.IsConnected());
    // A session the server ended, or whose send failed, is closed without a
    // QUIT at once, with one line that says why.
    const auto ending = std::chrono::steady_clock::now();
    EXPECT_FALSE(s.connection.Disconnect(true));
    if (c.sending) {
      EXPECT_LT(testenv::MsSince(ending), 300);
    }
    EXPECT_FALSE(s.connection.IsConnected());
    const std::string log = testenv::ReadLogs(s.dir.path(), "trovanixsend_");
    EXPECT_EQ(testenv::CountOf(log, "no QUIT: the server ended the session"), c.closing ? 1 : 0)
        << log;
    EXPECT_EQ(
        testenv::CountOf(log, std::string("no QUIT: a send of this session failed: ") + c.reason),
        c.sending && !c.closing ? 1 : 0)
        << log;
    if (c.closing || c.sending) {
      EXPECT_EQ(log.find("send QUIT"), std::string::npos) << log;
    }
  }
}

// A scripted TLS server writing to a client that has gone notes it; the
// write never kills the test binary with SIGPIPE.
TEST(SmtpReplies, AScriptedTlsServerOutlivesItsClient) {
  REQUIRE_PEER(Ca().ok(), "openssl test CA");
  Ca().TrustForProcess();
  const auto cert = Ca().Issue("localhost");
  Scripted s;
  s.server.UseTls(cert.certFile, cert.keyFile);
  const std::string block(1024 * 1024, 'x');
  s.server.Send("220 hi\r\n").ReadLine().Pause(1500).Send(block).Send(block);
  ASSERT_TRUE(s.server.Start(1));
  s.connection.SetTimeout(1000);
  EXPECT_FALSE(s.connection.Connect("localhost", AUTH_NONE, "", "", s.server.port(), true));
  s.connection.Disconnect(true);
  EXPECT_TRUE(s.server.WaitDone());
  EXPECT_NE(s.server.Mismatches().find("client gone while sending"), std::string::npos)
      << s.server.Mismatches();
}

TEST(SmtpReplies, AuthListOnTheLastLineAndEmptyPlainChallenge) {
  Scripted s;
  s.server.Send("220 hi\r\n")
      .Expect("EHLO client.test")
      .Send("250-hello\r\n250 AUTH PLAIN\r\n")
      .Expect("AUTH PLAIN")
      .Send("334 \r\n")
      .Expect(coding::Base64Encode(std::string("\0tim\0pw", 7), false))
      .Send("235 ok\r\n");
  EXPECT_TRUE(s.Run(AUTH_AUTOMATIC, "tim", "pw")) << s.connection.GetLastCommandResponse();
  EXPECT_TRUE(s.server.WaitDone());
  EXPECT_EQ(s.server.Mismatches(), "");
  EXPECT_EQ(coding::Base64Encode(std::string("\0tim\0pw", 7), false).size(), 12u);
}

TEST(SmtpReplies, AutoPrefersCramMd5AndSendsTheRfc2195Response) {
  Scripted s;
  s.server.Send("220 hi\r\n")
      .Expect("EHLO client.test")
      .Send("250-hello\r\n250-AUTH LOGIN PLAIN CRAM-MD5\r\n250 SIZE 1000\r\n")
      .Expect("AUTH CRAM-MD5")
      .Send("334 PDE4OTYuNjk3MTcwOTUyQHBvc3RvZmZpY2UucmVzdG9uLm1jaS5uZXQ+\r\n")
      .Expect("dGltIGI5MTNhNjAyYzdlZGE3YTQ5NWI0ZTZlNzMzNGQzODkw")
      .Send("235 ok\r\n");
  EXPECT_TRUE(s.Run(AUTH_AUTOMATIC, "tim", "tanstaaftanstaaf"));
  EXPECT_TRUE(s.server.WaitDone());
  EXPECT_EQ(s.server.Mismatches(), "");
}

TEST(SmtpReplies, AutoWithoutAUsableMechanismFails) {
  // NTLM needs a user on this system; without one, and with nothing else
  // offered, there is no method to use.
  Scripted s;
  s.server.Send("220 hi\r\n")
      .Expect("EHLO client.test")
      .Send("250-x\r\n250-AUTH NTLM\r\n250 y\r\n")
      .Expect("QUIT")
      .Send("221 bye\r\n");
  EXPECT_FALSE(s.Run(AUTH_AUTOMATIC, "", ""));
  EXPECT_TRUE(s.connection.Disconnect(true));
  EXPECT_EQ(s.server.Mismatches(), "");
}

// The NTLM mechanism reads a server's CHALLENGE only once its structure is
// checked: a malformed one (an empty Unicode target name where the flags
// name a domain crashed the mechanism) fails the login with a line that
// says what was wrong, and the session ends. A well-formed one is answered.
TEST(SmtpReplies, AMalformedNtlmChallengeFailsTheLoginNotTheProcess) {
  if (!CNTLMClientAuth::IsNTLMAvailable()) {
    REQUIRE_PEER(false, "gss-ntlmssp");
    return;
  }
  using namespace peers::ntlm;
  const struct {
    const char* what;
    std::function<void(std::string&)> change;
    const char* problem;  // empty: answered, the login goes on
  } rows[] = {
      {"well formed", [](std::string&) {}, ""},
      {"an empty target name with the domain flag",
       [](std::string& m) { SetField(m, kTargetNameLength, 204u << 16, 4); },
       "its flags (0xA2898205) say it names a domain, but its target name is empty"},
      {"an empty target name at offset 0",
       [](std::string& m) {
         SetField(m, kTargetNameLength, 0, 4);
         SetField(m, kTargetNameOffset, 0, 4);
       },
       "its flags (0xA2898205) say it names a domain, but its target name is empty"},
      {"a target name past the end of the message",
       [](std::string& m) {
         SetField(m, kTargetNameOffset, static_cast<uint32_t>(m.size()) - 4, 4);
       },
       "its target name (8 bytes at offset 154) lies outside the payload of the 158-byte message, "
       "which begins at byte 56"},
      {"target info pairs past their field",
       [](std::string& m) { SetField(m, kFirstPairLength, 0x400, 2); },
       "its target info pair 2 of 1024 bytes runs past its field of 94 bytes"},
      {"target info without its end pair",
       [](std::string& m) { SetField(m, kTargetInfoLength, 90, 2); },
       "its target info pairs run past their field of 90 bytes without an end pair"},
      {"no signature", [](std::string& m) { m[0] = 'X'; }, "it has no NTLMSSP signature"},
      // The mechanism reads an empty name in OEM safely: a server without a
      // domain sends one.
      {"an empty OEM target name with the domain flag",
       [](std::string& m) {
         SetField(m, kTargetNameLength, 0, 4);
         SetField(m, 20, 0xA2898206u, 4);  // OEM instead of UNICODE
       },
       ""},
  };
  for (const bool tls : {false, true}) {
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(row.what) + (tls ? " over TLS" : ""));
      Scripted s;
      std::string challenge = Challenge();
      row.change(challenge);
      peers::OfferNtlm(s.server, challenge);
      const bool answered = !*row.problem;
      if (answered) s.server.ReadLine().Send("235 ok\r\n");
      s.server.Expect("QUIT").Send("221 bye\r\n");
      if (tls) {
        REQUIRE_PEER(Ca().ok(), "openssl test CA");
        Ca().TrustForProcess();
        const auto cert = Ca().Issue("localhost");
        s.server.UseTls(cert.certFile, cert.keyFile);
      }
      ASSERT_TRUE(s.server.Start(1));
      EXPECT_EQ(s.connection.Connect(tls ? "localhost" : "127.0.0.1", AUTH_NTLM, "CORP\\tim", "pw",
                                     s.server.port(), tls),
                answered);
      const std::string line =
          std::string("the server's NTLM challenge was malformed: ") + row.problem;
      if (!answered) {
        EXPECT_EQ(s.connection.GetLastCommandResponse(), line);
      }
      s.connection.Disconnect(true);
      EXPECT_TRUE(s.server.WaitDone());
      EXPECT_EQ(s.server.Mismatches(), "");
      const std::string log = testenv::ReadLogs(s.dir.path(), "trovanixsend_");
      EXPECT_EQ(testenv::CountOf(log, "ConnectESMTP, NTLM authentication failed: " + line),
                answered ? 0 : 1)
          << log;
    }
  }
}

// A server may scan a mail before it answers its end: that reply alone is
// awaited past the reply time-out, ten minutes at least. Feed items and the
// support report end their data here; the program's warnings, without the
// scan wait, are bounded by the reply time-out.
TEST(SmtpReplies, OnlyTheEndOfDataIsAwaitedPastTheReplyTimeout) {
  const struct {
    const char* what;
    int mailPauseMs;
    int dotPauseMs;
    bool scanWait;
    bool sent;
  } rows[] = {
      {"end of data answered late", 0, 1500, true, true},
      {"MAIL answered late", 1500, 0, true, false},
      {"end of data answered late, without the scan wait", 0, 1500, false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Scripted s;
    s.connection.SetTimeout(300);
    s.connection.SetScanWait(row.scanWait);
    s.server.Send("220 hi\r\n").Expect("HELO client.test").Send("250 ok\r\n");
    s.server.ReadLine().Pause(row.mailPauseMs).Send("250 ok\r\n");  // MAIL
    s.server.ReadLine().Send("250 ok\r\n").ReadLine().Send("354 go\r\n");
    s.server.ReadUntil("\r\n.\r\n").Pause(row.dotPauseMs).Send("250 queued\r\n");
    // The reply after the end of data is bounded again.
    s.server.Expect("QUIT").Pause(1500).Send("221 bye\r\n");
    ASSERT_TRUE(s.Run());
    CSMTPMessage msg(s.app);
    msg.m_From = CSMTPAddress("pm@example.com");
    msg.AddRecipient(CSMTPAddress("ann@example.com"));
    msg.SetTextBody("x");
    EXPECT_EQ(s.connection.SendMessage(msg), row.sent);
    // A reply that never came says why.
    const char* const kSilent = "no reply from the server within 0.3 s";
    if (row.sent) {
      EXPECT_FALSE(s.connection.Disconnect(true));
      EXPECT_EQ(
          testenv::CountOf(testenv::ReadLogs(s.dir.path(), "trovanixsend_"),
                           std::string("an unexpected QUIT response was received: ") + kSilent),
          1);
    } else {
      EXPECT_EQ(s.connection.GetLastCommandResponse(), kSilent);
    }
  }
  CConfigApp app;
  CSMTPConnection connection(app);
  connection.SetTimeout(60000);
  EXPECT_EQ(connection.DataEndTimeoutMs(), 10 * 60 * 1000);
  connection.SetTimeout(15 * 60 * 1000);
  EXPECT_EQ(connection.DataEndTimeoutMs(), 15 * 60 * 1000);
  connection.SetScanWait(false);
  EXPECT_EQ(connection.DataEndTimeoutMs(), 15 * 60 * 1000);
  connection.SetTimeout(60000);
  EXPECT_EQ(connection.DataEndTimeoutMs(), 60000);
}

// A composed mail (a warning, a feed item) whose RCPT is answered only
// after the time-out: a late reply would be read as the next command's, so
// nothing more goes on the session (no next RCPT, no DATA, no QUIT), and
// the failure names the RCPT.
TEST(SmtpReplies, ARcptAnsweredAfterTheTimeoutEndsTheSession) {
  for (const bool second : {false, true}) {
    SCOPED_TRACE(second ? "the second RCPT" : "the first RCPT");
    Scripted s;
    s.server.Send("220 hi\r\n").Expect("HELO client.test").Send("250 ok\r\n");
    s.server.ReadLine().Send("250 ok\r\n");  // MAIL
    if (second) s.server.ReadLine().Send("250 ok\r\n");
    // The late reply comes as long after the time-out as the reply table
    // allows a starved client.
    s.server.ReadLine().Pause(300 + 2700).Send("250 2.1.5 Ok\r\n").ReadLine();
    // The server greets under the usual time-out; the short one is for the
    // RCPT.
    const auto connecting = std::chrono::steady_clock::now();
    ASSERT_TRUE(s.Run()) << "last reply '" << s.connection.GetLastCommandResponse()
                         << "', connect took " << testenv::MsSince(connecting) << " ms";
    s.connection.SetTimeout(300);
    CSMTPMessage msg(s.app);
    msg.m_From = CSMTPAddress("pm@example.com");
    msg.AddRecipient(CSMTPAddress("ann@example.com"));
    msg.AddRecipient(CSMTPAddress("bob@example.com"));
    msg.SetTextBody("x");
    const auto sending = std::chrono::steady_clock::now();
    EXPECT_FALSE(s.connection.SendMessage(msg));
    EXPECT_LT(testenv::MsSince(sending), 300 + 2700);
    const std::string rcpt = second ? "RCPT TO:<bob@example.com>" : "RCPT TO:<ann@example.com>";
    const std::string failure = rcpt + " got no reply: no reply from the server within 0.3 s";
    EXPECT_EQ(s.connection.GetLastCommandResponse(), failure);
    // Whatever would go next fails at once with the same reason.
    EXPECT_FALSE(s.connection.Send(std::string("RSET\r\n")));
    EXPECT_EQ(s.connection.GetLastCommandResponse(), failure);
    EXPECT_FALSE(s.connection.Disconnect(true));
    EXPECT_TRUE(s.server.WaitDone());
    const std::string received = s.server.Received();
    const size_t at = received.find(rcpt);
    ASSERT_NE(at, std::string::npos) << received;
    EXPECT_EQ(received.substr(at), rcpt + "\r\n");
    const std::string log = testenv::ReadLogs(s.dir.path(), "trovanixsend_");
    EXPECT_EQ(testenv::CountOf(log, "SendMessage, " + failure), 1) << log;
    EXPECT_EQ(log.find("no recipients accepted"), std::string::npos) << log;
  }
}

// A server may send a reply and its own 421 at once (Postfix at its error
// limit, a server shutting down): each is the reply it is. A mail the
// server took stays taken, and the 421 answers the next command. A line
// without a code inside a reply does not end it.
TEST(SmtpReplies, AReplyAndA421SentAtOnceAreTwoReplies) {
  Scripted refused;
  refused.server.Send("220 hi\r\n").Expect("HELO client.test").Send("250 ok\r\n");
  refused.server.ReadLine().Send("250 ok\r\n");  // MAIL
  refused.server.ReadLine().Send("550 5.1.1 unknown\r\n421 4.7.0 too many errors\r\n");
  refused.server.CloseConnection();
  ASSERT_TRUE(refused.Run());
  ASSERT_TRUE(refused.connection.Send(std::string("MAIL FROM:<pm@example.com>\r\n")));
  ASSERT_TRUE(refused.connection.ReadCommandResponse2(250));
  EXPECT_FALSE(refused.connection.SendRCPTForRecipient(-1, CSMTPAddress("gone@example.com")));
  EXPECT_EQ(refused.connection.GetLastCommandResponse(), "550 5.1.1 unknown");
  EXPECT_FALSE(refused.connection.ServerClosing());
  EXPECT_FALSE(refused.connection.SendRCPTForRecipient(-1, CSMTPAddress("ann@example.com")));
  EXPECT_EQ(refused.connection.GetLastCommandResponse(), "421 4.7.0 too many errors");
  EXPECT_TRUE(refused.connection.ServerClosing());

  Scripted taken;
  taken.server.Send("220 hi\r\n").Expect("HELO client.test");
  taken.server.Send("250-hello\r\nnot a code\r\n250 ok\r\n");
  taken.server.ReadLine().Send("250 ok\r\n").ReadLine().Send("250 ok\r\n");  // MAIL, RCPT
  taken.server.ReadLine().Send("354 go\r\n").ReadUntil("\r\n.\r\n");
  taken.server.Send("250 queued\r\n421 4.3.2 closing\r\n").CloseConnection();
  ASSERT_TRUE(taken.Run());
  EXPECT_EQ(taken.connection.GetLastCommandResponse(), "250-hello\r\nnot a code\r\n250 ok");
  CSMTPMessage msg(taken.app);
  msg.m_From = CSMTPAddress("pm@example.com");
  msg.AddRecipient(CSMTPAddress("ann@example.com"));
  msg.SetTextBody("x");
  EXPECT_TRUE(taken.connection.SendMessage(msg));
  EXPECT_EQ(taken.connection.GetLastCommandResponse(), "250 queued");
  EXPECT_FALSE(taken.connection.ServerClosing());
  EXPECT_FALSE(taken.connection.Disconnect(true));
  EXPECT_EQ(taken.connection.GetLastCommandResponse(), "421 4.3.2 closing");
}

TEST(SmtpReplies, ConnectionStatesAreKeptStraight) {
  CConfigApp app;
  testenv::TempDir dir;
  app.m_strDataFolder = dir.path() + "/";
  // Nobody listening: false at once, the session counts as open until
  // Disconnect, which sends no QUIT: no connection was made.
  CSMTPConnection nobody(app);
  nobody.SetTimeout(2000);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(nobody.Connect("127.0.0.1", AUTH_NONE, "", "", peers::FreePort()));
  EXPECT_LT(testenv::MsSince(start), 2000);
  EXPECT_FALSE(nobody.GetLastCommandResponse().empty());
  EXPECT_TRUE(nobody.IsConnected());
  EXPECT_FALSE(nobody.Disconnect(true));
  EXPECT_FALSE(nobody.IsConnected());
  const std::string log = testenv::ReadLogs(app.m_strDataFolder, "trovanixsend_");
  EXPECT_EQ(log.find("QUIT"), std::string::npos) << log;
  EXPECT_EQ(log.find("ended the session"), std::string::npos) << log;
  EXPECT_FALSE(CSMTPConnection(app).Disconnect(true));

  Scripted s;
  s.server.Send("220 hi\r\n")
      .Expect("HELO client.test")
      .Send("250 ok\r\n")
      .Expect("QUIT")
      .Send("500 what\r\n");
  ASSERT_TRUE(s.Run());
  EXPECT_FALSE(s.connection.Connect("127.0.0.1", AUTH_NONE, "", "", s.server.port()));
  EXPECT_FALSE(s.connection.Disconnect(true));  // QUIT not answered 221
  EXPECT_FALSE(s.connection.IsConnected());
  EXPECT_TRUE(s.server.WaitDone());
  EXPECT_EQ(s.server.Mismatches(), "");

  // A reply the program stopped waiting for says so, not a time-out.
  Scripted stopped;
  stopped.connection.SetTimeout(30000);
  stopped.server.Send("220 hi\r\n").Silence();
  ASSERT_TRUE(stopped.server.Start(1));
  std::thread stopper([&stopped] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stopped.connection.Abort();
  });
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_FALSE(stopped.connection.Connect("127.0.0.1", AUTH_NONE, "", "", stopped.server.port()));
  stopper.join();
  EXPECT_LT(testenv::MsSince(asked), 10000);
  EXPECT_EQ(stopped.connection.GetLastCommandResponse(),
            "the connection was stopped by the program");
  EXPECT_FALSE(stopped.connection.ReplyTimedOut());
}

}  // namespace
