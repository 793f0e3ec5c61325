// CPop3Connection against a real Dovecot over POP3, POP3S, IMAP and IMAPS.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "config/ConfigApp.h"
#include "peers/Dovecot.h"
#include "support/TestEnv.h"
#include "transport/LogReader.h"
#include "transport/mailbox/Pop3Connection.h"

using bvEmailFramework::CPop3Connection;

namespace {

struct Mode {
  const char* name;
  int protocol;  // 1 POP3, 2 IMAP
  bool ssl;
};

// Any protocol value other than 1 falls through to the IMAP ports, and ssl then picks the TLS
// listener of that protocol.
int PortOf(const peers::Dovecot& d, const Mode& m) {
  if (m.protocol == 1) return m.ssl ? d.pop3sPort() : d.pop3Port();
  return m.ssl ? d.imapsPort() : d.imapPort();
}

// A minimal message whose From and To lines are checked again after a second fetch of message 1.
const char kPlain[] =
    "From: Ann <ann@example.org>\r\nTo: bob@example.org\r\nSubject: one\r\n\r\nHello\r\n";
// Lines that a careless reader mistakes for the end of a reply: "." alone,
// "..", words the IMAP reader must not stop at, a ")" line, and the tags
// the retrieve commands of the tests use.
const char kTricky[] =
    "From: c@example.org\r\nSubject: =?ISO-8859-1?Q?caf=E9?=\r\n\r\n.\r\n..x\r\n...\r\n"
    "COMPLETED\r\nis INVALID\r\n)\r\na007 OK Fetch completed\r\na008 OK\r\n.\r\nend\r\n";
// Over POP3 this message comes back with a CRLF added at its end; over IMAP it comes back exactly
// as stored.
const char kNoFinalCrlf[] = "Subject: three\r\n\r\nno line end at the end";

// The shared Dovecot, trusted, and an application with its own data folder.
template <class Base>
class DovecotFixture : public Base {
 protected:
  // The peer is checked before TrustCa so that no test runs against a server that failed to start.
  // The data folder gets a trailing slash, and Log() later reads the receive log back through this
  // same app_.
  void SetUp() override {
    dovecot_ = &peers::Dovecot::Shared();
    REQUIRE_PEER(dovecot_->ok(), "dovecot: " + dovecot_->error());
    dovecot_->TrustCa();
    app_.m_strDataFolder = dir_.path() + "/";
  }
  testenv::TempDir dir_;
  CConfigApp app_;
  // Points at the process-wide shared server; the fixture does not own it.
  peers::Dovecot* dovecot_ = nullptr;
};

class DovecotTest : public DovecotFixture<::testing::TestWithParam<Mode>> {
 protected:
  // For SSL modes both the flag and the SSL mode must be set; the 10 s timeout leaves room for the
  // large-message test.
  void Prepare(CPop3Connection& c) {
    c.SetTimeout(10000);
    if (GetParam().ssl) {
      c.m_bUseSSL = 1;
      c.SetSSLMode(1);
    }
  }

  bool Connect(CPop3Connection& c, const std::string& user, const std::string& password) {
    Prepare(c);
    return c.Connect("localhost", user, password, PortOf(*dovecot_, GetParam()),
                     GetParam().protocol);
  }

  // For IMAP only the message count is asked for; the POP3 total size is read and then discarded.
  bool Count(CPop3Connection& c, int& n) {
    if (GetParam().protocol == 2) return c.StatisticsIMAP(n);
    long long size = 0;
    return c.Statistics(n, size);
  }

  // An IMAP retrieve needs the message size first, so a failed size query stops the fetch before
  // any RFC822 request goes out.
  bool Fetch(CPop3Connection& c, int msg, CFetchedMail& mail) {
    if (GetParam().protocol == 1) return c.Retrieve(msg, mail);
    int size = 0;
    return c.GetMessageSizeIMAP(msg, size) && c.RetrieveIMAP(msg, mail, size);
  }

  bool Header(CPop3Connection& c, int msg, CFetchedMail& mail) {
    if (GetParam().protocol == 1) return c.GetMessageHeader(msg, mail);
    return c.GetMessageHeaderIMAP(msg, mail, 0);
  }

  bool Id(CPop3Connection& c, int msg, std::string& id) {
    return GetParam().protocol == 1 ? c.GetUniqueId(msg, id) : c.GetUniqueIdIMAP(msg, id);
  }

  bool Remove(CPop3Connection& c, int msg) {
    return GetParam().protocol == 1 ? c.Delete(msg) : c.DeleteIMAP(msg);
  }

  std::string Log() { return transporttest::ReceiveLog(app_); }
};

TEST_P(DovecotTest, RetrievesEveryMessageByteForByte) {
  std::string user = dovecot_->NewUser("S3cr3t-pw");
  ASSERT_TRUE(dovecot_->Seed(user, "msg-1.a", kPlain)) << dovecot_->error();
  ASSERT_TRUE(dovecot_->Seed(user, "m2", kTricky));
  ASSERT_TRUE(dovecot_->Seed(user, "m3", kNoFinalCrlf));

  CPop3Connection c(app_);
  ASSERT_TRUE(Connect(c, user, "S3cr3t-pw")) << c.GetLastErrorText() << dovecot_->Log();
  int count = 0;
  ASSERT_TRUE(Count(c, count));
  EXPECT_EQ(count, 3);

  // POP3 ids are the seeded file names in escaped form: "msg-1.a" comes back as "msg2d12ea", so
  // '-' shows as 2d and '.' as 2e. IMAP ids are the UIDs, given in seed order.
  const std::vector<std::string> ids = GetParam().protocol == 1
                                           ? std::vector<std::string>{"msg2d12ea", "m2", "m3"}
                                           : std::vector<std::string>{"1", "2", "3"};
  const std::string seeded[] = {kPlain, kTricky, kNoFinalCrlf};
  for (int k = 1; k <= 3; ++k) {
    std::string id;
    ASSERT_TRUE(Id(c, k, id));
    EXPECT_EQ(id, ids[k - 1]);
    CFetchedMail mail;
    ASSERT_TRUE(Fetch(c, k, mail)) << k << " " << c.GetLastCommandResponse();
    // As stored, POP3 byte-stuffing removed. POP3 cannot tell a last line
    // without a line end: the server adds one before its "." line.
    std::string expected = seeded[k - 1];
    // For example, "...no line end at the end" is expected over POP3 as "...no line end at the
    // end\r\n".
    if (k == 3 && GetParam().protocol == 1) expected += "\r\n";
    EXPECT_EQ(mail.GetText(), expected) << k;
  }
  // Fetching message 1 again after message 3 shows that earlier fetches leave no state behind that
  // would spoil a later one.
  CFetchedMail mail;
  ASSERT_TRUE(Fetch(c, 1, mail));
  EXPECT_EQ(mail.GetFrom(), "Ann <ann@example.org>");
  EXPECT_EQ(mail.GetTo(), "bob@example.org");

  if (GetParam().protocol == 1) {
    unsigned int size = 0;
    ASSERT_TRUE(c.GetMessageSize(2, size));
    // The size reported is the stored length of kTricky, without any dot-stuffing counted in.
    EXPECT_EQ(size, std::string(kTricky).size());
    // Number 4 lies past the count of 3, so both the size query and the retrieve must fail.
    EXPECT_FALSE(c.GetMessageSize(4, size));
    EXPECT_FALSE(c.Retrieve(4, mail));
  } else {
    int size = 0;
    ASSERT_TRUE(c.GetMessageSizeIMAP(2, size));
    EXPECT_EQ(size, static_cast<int>(std::string(kTricky).size()));
    EXPECT_FALSE(c.GetMessageSizeIMAP(4, size));
    // Message numbers start at 1, so number 0 must fail even though a size is given.
    EXPECT_FALSE(c.RetrieveIMAP(0, mail, 100));
  }

  CFetchedMail header;
  ASSERT_TRUE(Header(c, 2, header));
  // The header text runs up to and including the blank line, and no body bytes follow it.
  EXPECT_EQ(header.GetText(), "From: c@example.org\r\nSubject: =?ISO-8859-1?Q?caf=E9?=\r\n\r\n");
  // The Q-encoded ISO-8859-1 word is decoded to its UTF-8 bytes.
  EXPECT_EQ(CFetchedMail::DecodeHeaderText(header.GetSubject()), "caf\xC3\xA9");

  c.DisConnect(GetParam().protocol);
  // After DisConnect neither connection flag may still be set, whichever protocol was in use.
  EXPECT_FALSE(c.IsPOP3Connected() || c.IsIMAPConnected());
  // Nothing was deleted.
  EXPECT_EQ(dovecot_->Messages(user).size(), 3u);

  // The password must never appear in the log. The login line is logged with the secret replaced
  // by ****, and over IMAP the user name is logged in quotes.
  std::string log = Log();
  EXPECT_EQ(log.find("S3cr3t-pw"), std::string::npos) << log;
  if (GetParam().protocol == 1)
    EXPECT_NE(log.find("PASS ****"), std::string::npos);
  else
    EXPECT_NE(log.find("a001 login \"" + user + "\" ****"), std::string::npos) << log;
}

TEST_P(DovecotTest, DeletedMessageLeavesTheServerAtDisconnect) {
  std::string user = dovecot_->NewUser();
  ASSERT_TRUE(dovecot_->Seed(user, "keep1", kPlain));
  ASSERT_TRUE(dovecot_->Seed(user, "gone2", kPlain));
  ASSERT_TRUE(dovecot_->Seed(user, "keep3", kPlain));
  {
    CPop3Connection c(app_);
    ASSERT_TRUE(Connect(c, user, "secret")) << c.GetLastErrorText();
    int count = 0;
    ASSERT_TRUE(Count(c, count));
    ASSERT_EQ(count, 3);
    std::string id;
    ASSERT_TRUE(Id(c, 2, id));
    // On both protocols the message is only marked here; it is removed when the session ends.
    EXPECT_TRUE(Remove(c, 2));
    // Numbering stays as it was until the session ends.
    ASSERT_TRUE(Id(c, 3, id));
    EXPECT_EQ(id, GetParam().protocol == 1 ? "keep3" : "3");
    // Leaving the connection without DisConnect ends the session gracefully too.
  }
  // The scope has closed, so the destructor ended the session and the server applied the deletion
  // of message 2.
  EXPECT_EQ(dovecot_->Messages(user), (std::vector<std::string>{"keep1", "keep3"}));
}

TEST_P(DovecotTest, EmptyMailboxHasNoMessages) {
  std::string user = dovecot_->NewUser();
  CPop3Connection c(app_);
  ASSERT_TRUE(Connect(c, user, "secret")) << c.GetLastErrorText();
  // The count starts at -1 so the test can show that Count actually wrote 0.
  int count = -1;
  ASSERT_TRUE(Count(c, count));
  EXPECT_EQ(count, 0);
  std::string id;
  CFetchedMail mail;
  // In an empty mailbox every per-message call on number 1 must fail, and the fetch must leave the
  // mail without text.
  EXPECT_FALSE(Id(c, 1, id));
  EXPECT_FALSE(Fetch(c, 1, mail));
  EXPECT_FALSE(mail.HasText());
  EXPECT_FALSE(Remove(c, 1));
  c.DisConnect(GetParam().protocol);
}

TEST_P(DovecotTest, WrongPasswordFailsAndKeepsTheReason) {
  std::string user = dovecot_->NewUser("right");
  CPop3Connection c(app_);
  EXPECT_FALSE(Connect(c, user, "wrong"));
  EXPECT_FALSE(c.IsPOP3Connected() || c.IsIMAPConnected());
  if (GetParam().protocol == 1) {
    EXPECT_EQ(c.GetLastErrorText(),
              "Failed while connected to read a PASS command response from the POP3 server");
    EXPECT_NE(c.GetLastCommandResponse().find("-ERR"), std::string::npos);
  } else {
    EXPECT_EQ(c.GetLastErrorText(), "LOGIN fehlgeschlagen IMAP server");
  }
  // The wrong password must not reach the log either.
  EXPECT_EQ(Log().find("wrong"), std::string::npos);
}

TEST_P(DovecotTest, PasswordsNeedingQuotesOrLiteralsLogIn) {
  // The first password holds a quote, a backslash and a blank, and the second holds non-ASCII
  // UTF-8 bytes. A fresh user is created for each one.
  for (const std::string& password :
       {std::string("p\"a\\ss word"), std::string("p\xC3\xA4sswort")}) {
    std::string user = dovecot_->NewUser(password);
    CPop3Connection c(app_);
    EXPECT_TRUE(Connect(c, user, password)) << c.GetLastErrorText();
    c.DisConnect(GetParam().protocol);
    EXPECT_EQ(Log().find(password), std::string::npos);
  }
}

TEST_P(DovecotTest, TwentyMegabyteMessageArrivesWhole) {
  std::string user = dovecot_->NewUser();
  std::string big = "Subject: big\r\n\r\n";
  // Each line is 1000 bytes with its CRLF, the usual mail line limit.
  std::string line(998, 'x');
  line += "\r\n";
  big.reserve(20u << 20);
  // Lines are added while one more line still fits under 20 MiB (20971520 bytes), so the message
  // ends just below that size.
  for (size_t i = 0; big.size() + line.size() < (20u << 20); ++i) {
    // Some lines begin with a dot so the stuffing is exercised at scale.
    big += (i % 97 == 0) ? "." + line.substr(1) : line;
  }
  ASSERT_TRUE(dovecot_->Seed(user, "big", big));
  CPop3Connection c(app_);
  ASSERT_TRUE(Connect(c, user, "secret"));
  int count = 0;
  ASSERT_TRUE(Count(c, count));
  ASSERT_EQ(count, 1);
  CFetchedMail mail;
  ASSERT_TRUE(Fetch(c, 1, mail)) << c.GetLastCommandResponse();
  EXPECT_EQ(mail.GetLength(), big.size());
  // EXPECT_TRUE is used on the comparison so that a failure does not print 20 MiB of text.
  EXPECT_TRUE(mail.GetText() == big);
  c.DisConnect(GetParam().protocol);
}

// Each mode's name becomes the suffix of the test name.
INSTANTIATE_TEST_SUITE_P(AllModes, DovecotTest,
                         ::testing::Values(Mode{"Pop3", 1, false}, Mode{"Pop3s", 1, true},
                                           Mode{"Imap", 2, false}, Mode{"Imaps", 2, true}),
                         [](const ::testing::TestParamInfo<Mode>& info) {
                           return std::string(info.param.name);
                         });

using DovecotSessionTest = DovecotFixture<::testing::Test>;

TEST_F(DovecotSessionTest, UntrustedCertificateFailsTheConnect) {
  std::string user = dovecot_->NewUser();
  // The current value is saved so it can be put back right after the connect, before any other
  // test needs the trusted CA.
  std::string saved = std::getenv("SSL_CERT_FILE") ? std::getenv("SSL_CERT_FILE") : "";
  testenv::WriteFile(dir_ / "empty.pem", "");
  // With an empty bundle file no certificate authority is trusted, so the server certificate
  // cannot be verified.
  setenv("SSL_CERT_FILE", (dir_ / "empty.pem").c_str(), 1);
  CPop3Connection c(app_);
  c.SetTimeout(5000);
  c.m_bUseSSL = 1;
  c.SetSSLMode(1);
  bool ok = c.Connect("localhost", user, "secret", dovecot_->pop3sPort(), 1);
  setenv("SSL_CERT_FILE", saved.c_str(), 1);
  EXPECT_FALSE(ok);
  EXPECT_NE(c.GetLastErrorText().find("Could not connect to the POP3 server"), std::string::npos)
      << c.GetLastErrorText();
}

TEST_F(DovecotSessionTest, ConnectWithoutLoginLeavesTheDialogueToTheCaller) {
  std::string user = dovecot_->NewUser();
  ASSERT_TRUE(dovecot_->Seed(user, "only", kPlain));
  CPop3Connection pop(app_);
  pop.SetTimeout(5000);
  // This overload of Connect only reads the greeting, so the test sends USER and PASS by hand.
  ASSERT_TRUE(pop.Connect("127.0.0.1", dovecot_->pop3Port(), 1));
  EXPECT_TRUE(pop.IsPOP3Connected());
  EXPECT_NE(pop.GetLastCommandResponse().find("+OK"), std::string::npos);
  EXPECT_TRUE(pop.Send("USER " + user + "\r\n"));
  EXPECT_TRUE(pop.ReadCommandResponse());
  // Masked keeps the password out of the log for a command sent by hand.
  EXPECT_TRUE(pop.Send("PASS secret\r\n", CPop3Connection::LogMode::Masked));
  EXPECT_TRUE(pop.ReadCommandResponse());
  int count = 0;
  long long size = 0;
  EXPECT_TRUE(pop.Statistics(count, size));
  EXPECT_EQ(count, 1);
  EXPECT_EQ(size, static_cast<long long>(std::string(kPlain).size()));
  EXPECT_TRUE(pop.DisConnect(1));

  CPop3Connection imap(app_);
  imap.SetTimeout(5000);
  ASSERT_TRUE(imap.Connect("127.0.0.1", dovecot_->imapPort(), 2));
  EXPECT_TRUE(imap.IsIMAPConnected());
  // One tag is used up by the greeting.
  std::string tag = imap.NextImapTag();
  // The greeting took a001, so the first tag handed out is a002.
  EXPECT_EQ(tag, "a002");
  EXPECT_TRUE(imap.Send(tag + " login " + user + " secret\r\n", CPop3Connection::LogMode::Masked));
  // The reply is returned with its tag stripped and in lower case, so "OK" is compared as "ok".
  EXPECT_EQ(imap.ReadImapTaggedResponse(tag).substr(0, 2), "ok");
  imap.DisConnect(2);
}

}  // namespace
