// The road of a mail through the real program: Dovecot mailboxes, one run
// of `trovanix` (receive, send, ...), the aiosmtpd sink. Each test has its
// own TROVANIX_ROOT; the configuration is written by the program's own
// SaveConfig and the data folder is taken from the registry.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../engine/ZipReader.h"
#include "common/StrUtil.h"
#include "config/Accounts.h"
#include "config/MailRoutingModel.h"
#include "engine/EngineTestUtil.h"
#include "engine/app/TrovanixApp.h"
#include "peers/Dovecot.h"
#include "peers/FakeServer.h"
#include "peers/FeedServer.h"
#include "peers/MailParse.h"
#include "peers/Postfix.h"
#include "peers/Process.h"
#include "peers/SmtpSink.h"
#include "platform/FileOps.h"
#include "platform/RegistryStore.h"
#include "update/support/SupportReport.h"

namespace {

using enginetest::Canonical;
using V = std::vector<std::string>;

peers::Dovecot& Server() { return peers::Dovecot::Shared(); }

peers::SmtpSink& Sink() { return peers::SmtpSink::SharedRefusing(); }

const char* const kTypeNames[] = {"pop3", "imap", "pop3s", "imaps"};

// One mailbox and the account that fetches it.
struct Box {
  std::string name;
  int type = 0;  // 0 POP3, 1 IMAP, 2 POP3 over TLS, 3 IMAP over TLS
  int domain = 0;
  int leaveMail = 0;
  std::string dest = "alice@corp.example";
  std::string user;
  V messages;  // as seeded
};

// A mail with the lines that trip up a careless DATA stream and 8-bit headers.
std::string Sample(const std::string& tag, const std::string& to) {
  return "From: Ann Sender <ann@ext.example>\r\n"
         "To: " +
         to +
         "\r\n"
         "Subject: sample " +
         tag +
         " Gr\xc3\xbc\xc3\x9f\x65 \xe9t\xe9\r\n"
         "Message-ID: <" +
         tag +
         "@ext.example>\r\n"
         "X-Note: caf\xe9 \xff\r\n"
         "\r\n"
         "first line\r\n"
         ".\r\n"
         ".starts with a dot\r\n"
         "..two dots\r\n"
         "\r\n"
         ".\r\n"
         "last line of " +
         tag + "\r\n";
}

class EndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_PEER(Server().ok(), "dovecot: " + Server().error());
    REQUIRE_PEER(peers::SmtpSink::Available() && Sink().ok(), "aiosmtpd SMTP sink");
    Server().TrustCa();  // the program inherits SSL_CERT_FILE
    Sink().Clear();
    data_ = root_ / "data/";
    platform::RegistryStore registry;
    ASSERT_TRUE(registry.SetString(CTrovanixApp::kRegistryKey, "0099BP", data_));
  }

  // Builds the support report of the data folder and mails it through the
  // configuration's SMTP server.
  void SendSupportReport() {
    CTrovanixApp app;
    app.m_strDataFolder = data_;
    app.m_strVersionText = "8.0.1.1060 x86";
    app.m_strSupportAddress = "support@report.example";
    app.m_Config.LoadConfig();
    app.m_Config.ReadRSSXML();
    CSupportReport report(app);
    report.m_nTimeoutMs = 10000;
    EXPECT_TRUE(report
                    .BuildSupportReport(CSupportReport::NewSupportId(), "sender@corp.example",
                                        "today", "It stopped.")
                    .sent);
  }

  // The members of the ZIP archives that a mail carries, each as its name
  // and text.
  V ArchiveMembers(const std::string& mail) {
    V members;
    std::map<std::string, std::string> parts = peers::ParseMailText(mail);
    for (const auto& [key, value] : parts) {
      if (key.find(".filename") == std::string::npos || value.find(".zip") == std::string::npos)
        continue;
      const std::string zip = root_ / "report.zip";
      testenv::WriteFile(zip, peers::FromHex(parts[key.substr(0, key.size() - 9) + ".payload"]));
      bool ok = false;
      for (const auto& [name, bytes] : ziptest::ReadZip(zip, &ok))
        members.push_back(name + ":\n" + bytes);
      EXPECT_TRUE(ok);
      platform::RemoveFile(zip);
    }
    return members;
  }

  // A mailbox with `count` sample mails (or `contents`); returns the box.
  Box NewBox(const std::string& name, int type, int domain, int count = 2, V contents = {}) {
    Box b;
    b.name = name;
    b.type = type;
    b.domain = domain;
    if (domain) b.dest = "corp.example";
    b.user = Server().NewUser();
    for (int i = 0; i < count; ++i)
      contents.push_back(
          Sample(Format("%s-%d", name.c_str(), i),
                 domain ? "Bob <bob@corp.example>, someone@else.example" : "whoever@ext.example"));
    int n = 0;
    for (const std::string& text : contents) {
      EXPECT_TRUE(Server().Seed(b.user, Format("m%03d", n++), text, contents.size() < 20));
      b.messages.push_back(text);
    }
    return b;
  }

  void WriteConfig(const std::vector<Box>& boxes, int smtpPort, int useDatabase = 1,
                   const std::function<void(CMasterConfig&)>& more = {}) {
    ASSERT_TRUE(enginetest::WriteMainConfig(data_, [&](CMasterConfig& c) {
      c.m_UseDatabase = useDatabase;
      c.m_AccessDatabase = data_ + "pulled.db";
      c.m_poptimeout = 20;
      c.m_smtptimeout = 20;
      c.m_SMTPServers.emplace_back("local", "127.0.0.1", smtpPort, "pm@corp.example", 0, 0, "", "",
                                   0, 1);
      for (const Box& b : boxes) {
        CAccounts* a = c.AddAccount(b.name);
        enginetest::FetchFromDovecot(*a, Server(), b.type, b.user, "secret");
        a->m_LEAVEMAIL = b.leaveMail;
        a->m_ISMULTIPLE = b.domain;
        a->m_DEST = b.dest;
        if (b.domain) {
          auto member = std::make_unique<DomainMember>();
          member->m_NAME = member->m_EMAIL = "bob@corp.example";
          a->m_Members.push_back(std::move(member));
        }
      }
      if (more) more(c);
    }));
  }

  // One engine pass of the program; its exit code.
  int RunEngine() {
    std::string out;
    const int status = peers::Run({TROVANIX_BINARY}, &out, 120000);
    EXPECT_EQ(status, 0) << out;
    return status;
  }

  V Files(const std::string& account, const std::string& sub = "") const {
    V names;
    for (const auto& e : platform::ListDirectory(data_ + account + sub))
      if (e.isFile) names.push_back(e.name);
    std::sort(names.begin(), names.end());
    return names;
  }

  // Files of the account folder whose names end in `ext`.
  size_t CountFiles(const std::string& account, const std::string& ext) const {
    size_t n = 0;
    for (const std::string& name : Files(account))
      if (name.size() > ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0)
        ++n;
    return n;
  }

  // Every seeded mail of the boxes arrived exactly once, unchanged, with
  // the account's envelope; and nothing else arrived.
  void ExpectEachDeliveredOnce(const std::vector<Box>& boxes) {
    const std::vector<peers::SinkMail> mails = Sink().Mails();
    std::map<std::string, const peers::SinkMail*> byData;
    std::map<std::string, int> seen;
    for (const peers::SinkMail& m : mails) {
      ++seen[m.data];
      byData[m.data] = &m;
    }
    size_t expected = 0;
    for (const Box& b : boxes) {
      std::string missing, twice;
      for (size_t i = 0; i < b.messages.size(); ++i) {
        ++expected;
        const std::string canonical = Canonical(b.messages[i]);
        const int count = seen[canonical];
        if (count == 0) missing += Format(" %zu", i);
        if (count > 1) twice += Format(" %zu(x%d)", i, count);
        if (count == 0) continue;
        const peers::SinkMail& m = *byData[canonical];
        EXPECT_EQ(m.mailFrom, "ann@ext.example") << b.name << " mail " << i;
        EXPECT_EQ(m.rcptTos, b.domain ? V{"bob@corp.example"} : V{b.dest}) << b.name << " " << i;
      }
      EXPECT_EQ(missing, "") << b.name << ": mails not delivered (or changed)";
      EXPECT_EQ(twice, "") << b.name << ": mails delivered more than once";
    }
    EXPECT_EQ(mails.size(), expected);
  }

  std::string SendLog() const { return testenv::ReadLogs(data_, "trovanixsend_"); }

  testenv::TempDir root_;
  std::string data_;
};

TEST_F(EndToEndTest, EveryProtocolAndAccountKindDeliversEachMailOnceUnchanged) {
  std::vector<Box> boxes;
  for (int type = 0; type < 4; ++type) {
    boxes.push_back(NewBox(Format("single-%s", kTypeNames[type]), type, 0));
    boxes.push_back(NewBox(Format("domain-%s", kTypeNames[type]), type, 1));
  }
  Box keep = NewBox("kept-pop3", 0, 0);
  keep.leaveMail = 1;
  boxes.push_back(keep);
  Box keepImap = NewBox("kept-imaps", 3, 1);
  keepImap.leaveMail = 1;
  boxes.push_back(keepImap);
  WriteConfig(boxes, Sink().port());

  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    RunEngine();
    ExpectEachDeliveredOnce(boxes);
    for (const Box& b : boxes) {
      EXPECT_EQ(Server().Messages(b.user).size(), b.leaveMail ? 2u : 0u) << b.name;
      EXPECT_EQ(CountFiles(b.name, ".send"), 2u) << b.name;
      EXPECT_EQ(CountFiles(b.name, ".mail"), 0u) << b.name;
    }
  }
}

TEST_F(EndToEndTest, LargeAttachmentAndBareLineEndsArriveUnchanged) {
  // 20 MB of attachment, Base64 in lines of 76.
  std::string big =
      "From: ann@ext.example\r\nTo: whoever@ext.example\r\nSubject: big\r\n"
      "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
      "--b1\r\nContent-Type: text/plain\r\n\r\nsee attachment\r\n.\r\n"
      "--b1\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n"
      "Content-Disposition: attachment; filename=\"big.bin\"\r\n\r\n";
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const size_t encoded = 20u * 1024 * 1024 / 3 * 4;
  unsigned x = 12345;
  std::string line;
  for (size_t i = 0; i < encoded; ++i) {
    x = x * 1103515245u + 12345u;
    line += alphabet[(x >> 16) & 63];
    if (line.size() == 76) {
      big += line + "\r\n";
      line.clear();
    }
  }
  big += line + "\r\n--b1--\r\n";
  const std::string bare = "From: ann@ext.example\nSubject: bare\n\nline one\n.\nline\rtwo\n";

  std::string bigImap = big;
  bigImap.replace(bigImap.find("Subject: big"), 12, "Subject: BIG");
  std::vector<Box> boxes{NewBox("big-pop3", 0, 0, 0, {big, bare}),
                         NewBox("big-imap", 1, 0, 0, {bigImap})};
  WriteConfig(boxes, Sink().port());
  RunEngine();

  ExpectEachDeliveredOnce(boxes);
  for (const Box& b : boxes) EXPECT_TRUE(Server().Messages(b.user).empty()) << b.name;
}

TEST_F(EndToEndTest, SmtpServerDownKeepsMailQueuedUntilANextRunDeliversIt) {
  std::vector<Box> boxes{NewBox("down-pop3", 0, 0, 3), NewBox("down-imap", 1, 1, 2)};
  WriteConfig(boxes, peers::FreePort());
  RunEngine();

  for (const Box& b : boxes) {
    EXPECT_TRUE(Server().Messages(b.user).empty()) << b.name;
    EXPECT_EQ(CountFiles(b.name, ".mail"), b.messages.size()) << b.name;
  }
  EXPECT_NE(SendLog().find("SMTP-Error - sending cancelled"), std::string::npos);
  EXPECT_TRUE(Sink().Mails().empty());

  WriteConfig(boxes, Sink().port());
  RunEngine();
  ExpectEachDeliveredOnce(boxes);
  for (const Box& b : boxes) EXPECT_EQ(CountFiles(b.name, ".send"), b.messages.size()) << b.name;
}

TEST_F(EndToEndTest, RefusedRecipientIsRetriedThenMovedToBadEmailsWithWarnings) {
  Box b = NewBox("refused", 0, 0, 1);
  b.dest = "refused@corp.example";
  WriteConfig({b}, Sink().port());

  RunEngine();  // the first failure is counted: the mail stays queued
  EXPECT_EQ(CountFiles(b.name, ".mail"), 1u);
  RunEngine();  // no attempt left
  EXPECT_EQ(CountFiles(b.name, ".mail"), 0u);
  EXPECT_EQ(Files(b.name, "/BadEmails").size(), 1u);
  EXPECT_EQ(testenv::ReadFile(data_ + b.name + "/BadEmails/" + Files(b.name, "/BadEmails")[0]),
            b.messages[0]);

  // Only the two warnings reached the server, both for the postmaster.
  const std::vector<peers::SinkMail> mails = Sink().Mails();
  ASSERT_EQ(mails.size(), 2u);
  for (const peers::SinkMail& m : mails) {
    EXPECT_EQ(m.rcptTos, V{"pm@corp.example"});
    peers::ParsedMail parsed = peers::ParseMailText(m.data);
    EXPECT_EQ(parsed["header.Subject"], "Mail delivery error");
    EXPECT_NE(parsed["part.1.payload"].find(peers::ToHex(
                  "Trovanix SMTPConnection::SendMessage, SendRCPTForRecipient no recipients")),
              std::string::npos);
  }
}

// A rule "MailDelete" for every mail whose subject contains "drop": it is
// delivered to nobody, so its delivery fails as any refused delivery does.
TEST_F(EndToEndTest, MailDeleteRuleFailsTheMatchingMailUntilItGoesToBadEmails) {
  auto deleteDropped = [](CMasterConfig& c) {
    c.m_smtpretries = 2;
    CMailRoutingTemplate drop(DIST_MAILDELETE, 1, 1, 1);
    drop.m_TemplateID = "drop";
    drop.m_Conditions.push_back({COND_MAILSUBJECT, OP_CONTAINS, 1});
    c.m_RoutingTemplates.push_back(drop);
    MailRoutingRule rule(c, "drop");
    rule.m_Values.push_back({COND_MAILSUBJECT, OP_CONTAINS, 1, "drop"});
    c.m_RoutingRules.push_back(rule);
  };
  const struct {
    int useDatabase;
    int queuedRuns;  // runs after which the mail is still queued
  } rows[] = {{1, 2}, {0, 0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.useDatabase ? "with the fetched-mail table" : "without it");
    Sink().Clear();
    const std::string name = row.useDatabase ? "table" : "no-table";
    Box b =
        NewBox(name, 0, 0, 0,
               {Sample("drop-" + name, "x@ext.example"), Sample("keep-" + name, "x@ext.example")});
    WriteConfig({b}, Sink().port(), row.useDatabase, deleteDropped);

    for (int run = 1; run <= row.queuedRuns; ++run) {
      RunEngine();
      EXPECT_EQ(CountFiles(b.name, ".mail"), 1u) << "run " << run;
      EXPECT_TRUE(Files(b.name, "/BadEmails").empty()) << "run " << run;
    }
    RunEngine();
    EXPECT_EQ(CountFiles(b.name, ".mail"), 0u);
    const V bad = Files(b.name, "/BadEmails");
    ASSERT_EQ(bad.size(), 1u);
    EXPECT_EQ(testenv::ReadFile(data_ + b.name + "/BadEmails/" + bad[0]), b.messages[0]);

    // The other mail went its way once; each failed attempt warned the
    // postmaster.
    int warnings = 0;
    for (const peers::SinkMail& m : Sink().Mails()) {
      if (m.data == Canonical(b.messages[1])) {
        EXPECT_EQ(m.rcptTos, V{b.dest});
        continue;
      }
      ++warnings;
      EXPECT_EQ(m.rcptTos, V{"pm@corp.example"});
      peers::ParsedMail parsed = peers::ParseMailText(m.data);
      EXPECT_EQ(parsed["header.Subject"], "Mail delivery error");
      EXPECT_NE(parsed["part.1.payload"].find(peers::ToHex(
                    "Trovanix SMTPConnection::SendMessage, SendRCPTForRecipient no recipients "
                    "accepted.")),
                std::string::npos);
    }
    EXPECT_EQ(warnings, row.queuedRuns + 1);
    EXPECT_EQ(Sink().Mails().size(), static_cast<size_t>(warnings) + 1);
  }
}

// A kept mail without the fetched-mail table, refused for good by the local
// server: the first run sets it aside and warns; every later run fetches it
// again and tries it again, and while it fails it stays that one copy, told
// of once. Once the server takes it (a greylisting one at its second try),
// it is delivered once and the copy set aside goes, so that sending that
// copy again cannot deliver it twice.
TEST_F(EndToEndTest, AKeptMailSetAsideIsKeptOnceToldOnceAndDeliveredOnce) {
  peers::SmtpSink& taking = peers::SmtpSink::Shared();
  REQUIRE_PEER(taking.ok(), "aiosmtpd SMTP sink");
  static peers::SmtpSink greylisting([] {
    peers::SmtpSinkOptions o;
    o.busy = {"grey@corp.example:1"};
    return o;
  }());
  REQUIRE_PEER(greylisting.ok() && greylisting.Greets(), "aiosmtpd SMTP sink");
  REQUIRE_PEER(peers::Postfix::Available(), "postfix");
  peers::Postfix postfix(taking.port(), {"alice@corp.example", "pm@corp.example"}, "corp.example",
                         0, 0, 200000);
  ASSERT_TRUE(postfix.ok()) << postfix.error();
  std::string padding;
  for (int i = 0; i < 4000; ++i) padding += std::string(78, 'p') + "\r\n";
  const std::vector<peers::SmtpSink*> sinks{&Sink(), &taking, &greylisting};

  const struct {
    const char* what;
    int type;
    const char* dest;
    int port;         // the server of the failing runs
    int failingRuns;  // then the server that takes mail
    int takingPort;
    std::string extra;
  } rows[] = {
      {"a refused recipient, POP3", 0, "refused@corp.example", Sink().port(), 4, taking.port(), ""},
      {"over the size limit, IMAP over TLS", 3, "alice@corp.example", postfix.port(), 4,
       taking.port(), padding},
      {"greylisted once, POP3 over TLS", 2, "grey@corp.example", greylisting.port(), 1,
       greylisting.port(), ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    for (peers::SmtpSink* sink : sinks) sink->Clear();
    Box b = NewBox(Format("kept-%s", kTypeNames[row.type]), row.type, 0, 0,
                   {Sample(Format("kept-%s", kTypeNames[row.type]), row.dest) + row.extra});
    b.leaveMail = 1;
    b.dest = row.dest;
    const std::string mail = Canonical(b.messages[0]);
    auto count = [&](const std::function<bool(const peers::SinkMail&)>& which) {
      if (row.port == postfix.port()) {
        EXPECT_TRUE(postfix.WaitForEmptyQueue()) << postfix.Log();
      }
      int n = 0;
      for (peers::SmtpSink* sink : sinks)
        for (const peers::SinkMail& m : sink->Mails()) n += which(m) ? 1 : 0;
      return n;
    };
    auto warnings = [&] {
      return count([](const peers::SinkMail& m) {
        return m.rcptTos == V{"pm@corp.example"} &&
               peers::ParseMailText(m.data)["header.Subject"] == "Mail delivery error";
      });
    };
    auto delivered = [&] {
      return count([&](const peers::SinkMail& m) { return m.data == mail; });
    };

    const char* const kAgain = "failed again: the same mail stays set aside";
    const int againBefore = testenv::CountOf(SendLog(), kAgain);
    WriteConfig({b}, row.port, 0);
    for (int run = 1; run <= row.failingRuns; ++run) {
      SCOPED_TRACE(run);
      RunEngine();
      EXPECT_EQ(Server().Messages(b.user).size(), 1u);
      EXPECT_EQ(Files(b.name, "/BadEmails").size(), 1u);
      for (const std::string& name : Files(b.name, "/BadEmails"))
        EXPECT_EQ(Canonical(testenv::ReadFile(data_ + b.name + "/BadEmails/" + name)), mail);
      for (const char* ext : {".mail", ".bad", ".send"})
        EXPECT_EQ(CountFiles(b.name, ext), 0u) << ext;
      EXPECT_EQ(warnings(), 1);
      EXPECT_EQ(delivered(), 0);
      EXPECT_EQ(testenv::CountOf(SendLog(), kAgain) - againBefore, run - 1);
    }

    WriteConfig({b}, row.takingPort, 0);
    for (int run = 1; run <= 2; ++run) {
      SCOPED_TRACE(Format("the server takes mail, run %d", run));
      RunEngine();
      EXPECT_EQ(delivered(), 1);
      EXPECT_EQ(warnings(), 1);
      EXPECT_EQ(Files(b.name, "/BadEmails"), V{});
      EXPECT_EQ(CountFiles(b.name, ".send"), 1u);
      EXPECT_EQ(CountFiles(b.name, ".mail"), 0u);
    }
  }
}

// Waits until `done` holds, up to `ms`.
template <typename F>
bool WaitFor(F done, int ms) {
  for (int waited = 0; waited < ms; waited += 2) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return done();
}

TEST_F(EndToEndTest, EngineKilledWhileDeliveringLosesNothingAndDeliversNothingTwice) {
  // A server that takes the whole first mail and never answers it.
  peers::FakeServer stall;
  stall.Send("220 stall\r\n").ReadLine().Send("250 hi\r\n").ReadLine().Send("250 ok\r\n");
  stall.ReadLine().Send("250 ok\r\n").ReadLine().Send("354 go\r\n").ReadUntil("\r\n.\r\n");
  stall.Silence();
  ASSERT_TRUE(stall.Start(1));
  std::vector<Box> boxes{NewBox("killed-pop3", 0, 0, 3), NewBox("killed-imap", 1, 1, 3)};
  WriteConfig(boxes, stall.port());

  peers::Process engine;
  ASSERT_TRUE(engine.Start({TROVANIX_BINARY}, root_ / "engine.out"));
  EXPECT_TRUE(
      WaitFor([&] { return stall.Received().find("\r\n.\r\n") != std::string::npos; }, 30000));
  engine.Stop(0);

  for (const Box& b : boxes) {
    EXPECT_TRUE(Server().Messages(b.user).empty()) << b.name;
    EXPECT_EQ(CountFiles(b.name, ".mail"), b.messages.size()) << b.name;
  }
  WriteConfig(boxes, Sink().port());
  RunEngine();
  ExpectEachDeliveredOnce(boxes);
}

// The messages stored before the kill are still on the server (their
// deletion was never committed); the next run must recognise them.
TEST_F(EndToEndTest, EngineKilledWhileReceivingLosesNothingAndDeliversNothingTwice) {
  std::string padding;
  for (int i = 0; i < 25; ++i) padding += std::string(78, 'z') + "\r\n";
  std::vector<Box> boxes;
  for (int type : {0, 1}) {
    V contents;
    for (int i = 0; i < 300; ++i)
      contents.push_back(Sample(Format("%s-%d", kTypeNames[type], i), "x@ext.example") + padding);
    boxes.push_back(NewBox(Format("cut-%s", kTypeNames[type]), type, 0, 0, contents));
  }
  WriteConfig(boxes, Sink().port());

  for (const Box& b : boxes) {
    SCOPED_TRACE(b.name);
    // Kill once this box has some of its mail on disk, none delivered yet.
    peers::Process engine;
    ASSERT_TRUE(engine.Start({TROVANIX_BINARY, "/recv"}, root_ / "engine.out"));
    EXPECT_TRUE(WaitFor([&] { return CountFiles(b.name, ".mail") >= 40; }, 30000));
    engine.Stop(0);
    EXPECT_LT(CountFiles(b.name, ".mail"), b.messages.size());
  }
  RunEngine();
  ExpectEachDeliveredOnce(boxes);
  for (const Box& b : boxes) EXPECT_TRUE(Server().Messages(b.user).empty()) << b.name;
}

}  // namespace

// The passwords of the configuration and the secrets of its links, in the
// forms the patterns miss and in one no pattern knows (a scheme-less link
// whose password holds a blank and "="): after a receive run, an RSS run
// with failing links and the support report, no file but the stored
// configuration, no mail and no member of the report's archive holds one,
// whether as typed, percent-encoded or in Base64.
TEST_F(EndToEndTest, NoSecretOfTheConfigurationLeavesTheProgramInClear) {
  peers::FeedServer& feeds = peers::FeedServer::Shared();
  REQUIRE_PEER(feeds.ok(), "python3 feed server");
  static peers::SmtpSink authSink([] {
    peers::SmtpSinkOptions o;
    o.auth = {"LOGIN", "PLAIN"};
    o.user = "mailer";
    o.password = "Smtp-Pa55!word";
    return o;
  }());
  REQUIRE_PEER(authSink.ok(), "aiosmtpd SMTP sink");
  authSink.Clear();
  const std::string host = feeds.Url("").substr(7);  // "127.0.0.1:<port>/"
  feeds.Put("private.xml",
            "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>C</title>"
            "<link>http://example.com/</link><description>d</description><item><title>One"
            "</title><link>http://e/1</link><pubDate>d1</pubDate></item></channel></rss>");
  const std::string accountPass = "Acc0unt-Pa55";
  const std::string unknownForm = "Bl4nk Pw=x";
  const V secrets = {accountPass,    "Wr0ng Pa55=&;,(", "Smtp-Pa55!word",
                     "Addr-Us3r-Pw", "Qu0te\"<Pw>",     "@At-Pw1",
                     "Fr4g-T0ken",   "S3ssion-Id",      unknownForm};
  const std::string fetchedUser = Server().NewUser(accountPass);
  ASSERT_TRUE(Server().Seed(fetchedUser, "m000", Sample("kept", "whoever@ext.example"), true));
  const std::string lockedUser = Server().NewUser(accountPass);
  ASSERT_TRUE(enginetest::WriteMainConfig(data_, [&](CMasterConfig& c) {
    c.m_UseDatabase = 0;
    c.m_poptimeout = 20;
    c.m_smtptimeout = 20;
    c.m_SMTPServers.emplace_back("local", "127.0.0.1", authSink.port(), "pm@corp.example", 1,
                                 AUTH_LOGIN, "mailer", "Smtp-Pa55!word", 0, 1);
    CAccounts* fetched = c.AddAccount("fetched");
    enginetest::FetchFromDovecot(*fetched, Server(), 0, fetchedUser, accountPass);
    fetched->m_DEST = "alice@corp.example";
    CAccounts* wrong = c.AddAccount("locked");
    enginetest::FetchFromDovecot(*wrong, Server(), 0, lockedUser, "Wr0ng Pa55=&;,(");
    wrong->m_DEST = "alice@corp.example";
    for (const std::string& url : {
             "http://reader@corp.example:Addr-Us3r-Pw@" + host + "private.xml",
             "http://reader:Qu0te\"<Pw>@" + host + "private.xml",
             "http://reader:@At-Pw1@" + host + "private.xml",
             "http://" + host + "private.xml#access_token=Fr4g-T0ken",
             "http://" + host + "status/404?x=1&sessionid=S3ssion-Id",  // fails: a warning
             "reader:" + unknownForm + "@" + host + "private.xml",
         }) {
      bvRSSFramework::CFeedSource link;
      link.m_Link = url;
      link.m_Description = "News";
      link.m_RefreshRate = 3;
      fetched->m_RSSFeeds.push_back(link);
    }
    ASSERT_TRUE(c.SaveRSSXML());
  }));
  for (const char* command : {"/recv", "/rss"}) {
    std::string out;
    EXPECT_EQ(peers::Run({TROVANIX_BINARY, command}, &out, 120000), 0) << out;
  }
  const std::string rssLog = testenv::ReadLogs(data_, "trovanixrss_");
  EXPECT_NE(rssLog.find("reader:***@" + host + "private.xml"), std::string::npos) << rssLog;
  std::vector<peers::SinkMail> mails = authSink.Mails();
  EXPECT_TRUE(Server().Messages(fetchedUser).empty());
  size_t warnings = 0;
  for (const auto& mail : mails)
    warnings += peers::ParseMailText(mail.data)["header.Subject"] == "Invalid Rss Link";
  EXPECT_GE(warnings, 1u);

  authSink.Clear();
  SendSupportReport();
  for (const auto& mail : authSink.Mails()) mails.push_back(mail);

  V texts =
      testenv::ReadFilesBelow(root_.path(), {"QuorvexTrovanix.xml", "QuorvexTrovanixRss.xml"});
  size_t members = 0;
  for (const auto& mail : mails) {
    texts.push_back(mail.data);
    for (const auto& [key, value] : peers::ParseMailText(mail.data))
      texts.push_back(key.find(".payload") != std::string::npos ? peers::FromHex(value) : value);
    for (std::string& member : ArchiveMembers(mail.data)) {
      texts.push_back(std::move(member));
      ++members;
    }
  }
  EXPECT_GT(members, 2u);
  V forms;
  for (const std::string& secret : secrets)
    for (std::string& form : testenv::SecretForms(secret)) forms.push_back(std::move(form));
  for (const std::string& text : texts)
    for (const std::string& form : forms) EXPECT_EQ(text.find(form), std::string::npos) << text;
}

// Secrets whose text is no longer in one piece where it is logged: the
// items of a private feed repeat the configured link's token and
// user-info, which the item mails carry HTML-escaped and quoted-printable
// with soft line breaks anywhere; a POP3 server echoes the password inside
// an error reply longer than the receive log keeps. The mails arrive as
// the feed wrote them; no log file and no member of the support report
// holds any secret, as typed, unwrapped or as any 12 characters of it.
TEST_F(EndToEndTest, WrappedEscapedAndCutSecretsReachNoLogAndNoReportMember) {
  peers::FeedServer& feeds = peers::FeedServer::Shared();
  REQUIRE_PEER(feeds.ok(), "python3 feed server");
  peers::SmtpSink& sink = peers::SmtpSink::Shared();
  REQUIRE_PEER(sink.ok(), "aiosmtpd SMTP sink");
  sink.Clear();
  const std::string host = feeds.Url("").substr(7);  // "127.0.0.1:<port>/"
  const std::string token =
      "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJyZWFkZXIiLCJmZWVkIjoibmV3cyJ9.Wr4pped-T0ken-S1gnature-x";
  const std::string userPass = "Fe'ed&Pw-77x";
  const std::string popPass = "Ech0ed-P0p3-Passw0rd-77";
  feeds.Put("wrapped.xml",
            "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>C</title>"
            "<link>http://example.com/</link><description>d</description>"
            "<item><title>One</title><link>http://news.example/article/1?x=1&amp;jwt=" +
                token +
                "</link><pubDate>d1</pubDate></item>"
                "<item><title>Two</title><link>http://reader:Fe&apos;ed&amp;Pw-77x@news.example/"
                "article/2</link><pubDate>d2</pubDate></item></channel></rss>");
  // The password starts 15 characters before the log's cut at 999.
  std::string reply = "-ERR " + std::string(979, 'x') + popPass;
  reply += std::string(1500 - reply.size(), 'y') + "\r\n";
  peers::FakeServer pop;
  pop.Send("+OK ready\r\n").ReadLine().Send("+OK\r\n").ReadLine().Send(reply).CloseConnection();
  ASSERT_TRUE(pop.Start());
  ASSERT_TRUE(enginetest::WriteMainConfig(data_, [&](CMasterConfig& c) {
    c.m_UseDatabase = 0;
    c.m_poptimeout = 20;
    c.m_smtptimeout = 20;
    c.m_SMTPServers.emplace_back("local", "127.0.0.1", sink.port(), "pm@corp.example", 0, 0, "", "",
                                 0, 1);
    CAccounts* echoed = c.AddAccount("echoed");
    echoed->m_POPHOST = "127.0.0.1";
    echoed->m_PORT = pop.port();
    echoed->m_UID = "echo-user";
    echoed->m_PWD = popPass;
    echoed->m_DEST = "alice@corp.example";
    for (const std::string& url : {"http://" + host + "wrapped.xml?jwt=" + token,
                                   "http://reader:" + userPass + "@" + host + "wrapped.xml"}) {
      bvRSSFramework::CFeedSource link;
      link.m_Link = url;
      link.m_Description = "News";
      link.m_RefreshRate = 3;
      echoed->m_RSSFeeds.push_back(link);
    }
    ASSERT_TRUE(c.SaveRSSXML());
  }));
  for (const char* command : {"/recv", "/rss"}) {
    std::string out;
    EXPECT_EQ(peers::Run({TROVANIX_BINARY, command}, &out, 120000), 0) << out;
  }
  EXPECT_GE(pop.Connections(), 1);
  const std::string receiveLog = testenv::ReadLogs(data_, "trovanixreceive_");
  EXPECT_NE(receiveLog.find("-ERR xxx"), std::string::npos) << receiveLog;
  // Delivered as the feed wrote it: the members receive the feed's content.
  std::string delivered;
  for (const auto& mail : sink.Mails())
    for (const auto& [key, value] : peers::ParseMailText(mail.data))
      if (key.find(".payload") != std::string::npos) delivered += peers::FromHex(value);
  EXPECT_NE(delivered.find("jwt=" + token), std::string::npos) << delivered;
  EXPECT_NE(delivered.find("reader:Fe&#39;ed&amp;Pw-77x@"), std::string::npos) << delivered;

  sink.Clear();
  SendSupportReport();
  V texts;
  for (std::string& text : testenv::ReadFilesBelow(data_, {}))
    if (text.find(".log:\n") != std::string::npos) texts.push_back(std::move(text));
  EXPECT_GE(texts.size(), 3u);
  size_t members = 0;
  for (const auto& mail : sink.Mails())
    for (std::string& member : ArchiveMembers(mail.data)) {
      texts.push_back(std::move(member));
      ++members;
    }
  EXPECT_GT(members, 2u);
  for (const std::string& text : texts)
    for (const std::string& secret : {token, userPass, popPass})
      EXPECT_EQ(testenv::SecretLeak(text, secret), "") << text;
}
