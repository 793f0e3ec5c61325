#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DeliveryTestEnv.h"
#include "EngineTestEnv.h"
#include "common/MD5Digest.h"
#include "common/StringTable.h"
#include "engine/send/PendingRecipients.h"
#include "peers/FakeServer.h"
#include "peers/Postfix.h"
#include "peers/Process.h"
#include "peers/SmtpSink.h"
#include "peers/TestCa.h"
#include "support/FilePermissions.h"

namespace {

using enginetest::Crlf;
using enginetest::DeliveryEnv;
using testenv::CountOf;
using V = std::vector<std::string>;

peers::SmtpSink& Sink() { return peers::SmtpSink::SharedRefusing(); }

peers::TestCa& Ca() {
  static testenv::TempDir dir(false);
  static peers::TestCa ca(dir.path());
  return ca;
}

std::string Mail(const std::string& subject) {
  return Crlf("From: sender@ext.example\nSubject: " + subject + "\n\nbody\n");
}

// The account folder's files, then those set aside in its "BadEmails".
V QueueAndBadEmails(const DeliveryEnv& env, const std::string& account = "box") {
  V files = env.Files(env.AccountFolder(account));
  for (const std::string& name : env.Files(env.AccountFolder(account) + "BadEmails"))
    files.push_back("BadEmails/" + name);
  return files;
}

class SendPassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_PEER(Sink().ok(), "aiosmtpd SMTP sink");
    Sink().Clear();
    env_ = std::make_unique<DeliveryEnv>(Sink().port());
    SetUiLanguage(UiLanguage::English);
  }

  V Subjects() const {
    V out;
    for (const auto& mail : Sink().Mails()) {
      const size_t at = mail.data.find("Subject: ");
      out.push_back(mail.data.substr(at + 9, mail.data.find('\r', at) - at - 9));
    }
    return out;
  }

  long long Retries(const std::string& key) {
    DbConnectionPtr db = env_->config.OpenDatabase();
    std::vector<DbRow> rows;
    DbError error;
    if (!db || !db->Execute("SELECT \"NrOfRetries\" FROM \"PulledEmails\" WHERE \"File\" = ?",
                            {DbValue::Text(key)}, {DbType::Int}, &rows, 10, &error))
      return -1;
    return rows.size() == 1 ? rows[0][0].number : -static_cast<long long>(rows.size());
  }

  ScopedStringTables tables_;
  std::unique_ptr<DeliveryEnv> env_;
};

TEST_F(SendPassTest, DeliversEveryQueuedFileByNameAndRenamesOnlyItsExtension) {
  env_->AddAccount("shop.mail", "bob@corp.example");
  env_->Queue("b.mail", Mail("b"));
  env_->Queue("a.mail", Mail("a"));
  env_->Queue("c_secured.mail", Mail("c"));
  env_->Queue("x.send", Mail("old"));
  env_->Queue("notes.txt", "not a mail");
  platform::MakeDirs(env_->AccountFolder() + "dir.mail");
  env_->Queue("a.mail", Mail("shop"), "shop.mail");

  env_->app.SendAllLists();

  EXPECT_EQ(Subjects(), (V{"a", "b", "c", "shop"}));
  EXPECT_EQ(env_->Files(env_->AccountFolder()),
            (V{"a.send", "b.send", "c_secured.send", "notes.txt", "x.send"}));
  EXPECT_EQ(env_->Files(env_->AccountFolder("shop.mail")), V{"a.send"});
  const std::string log = env_->SendLog();
  EXPECT_NE(log.find("Begin email forwarding for shop.mail"), std::string::npos);
  EXPECT_NE(log.find("Datei " + env_->AccountFolder() + "a.mail übermittelt."), std::string::npos);
  EXPECT_NE(log.find("Das Versenden der Mails ist abgeschlossen.\n\n"), std::string::npos);
  EXPECT_NE(log.find("send . : len 3\n"), std::string::npos);
  EXPECT_EQ(log.find('\r'), std::string::npos);
}

// The send pass delivers for the account it selected, also when an earlier
// account's name differs from it only in letter case.
TEST_F(SendPassTest, AnAccountWhoseNameDiffersOnlyInCaseDeliversToItsOwnDestination) {
  env_->AddAccount("BOX", "bob@corp.example");
  env_->Queue("a.mail", Mail("upper"), "BOX");

  env_->app.SendAllLists();

  const auto mails = Sink().Mails();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].rcptTos, V{"bob@corp.example"});
  EXPECT_EQ(env_->Files(env_->AccountFolder("BOX")), V{"a.send"});
}

// The loader keeps a folder name that differs from the account name only in
// letter case; the files are where the receive pass put them.
TEST_F(SendPassTest, SendsFromTheAccountFolderEvenWhenItsCaseDiffersFromTheName) {
  env_->AddAccount("Shop", "bob@corp.example")->m_DATADIR = "shop";
  env_->Queue("1.mail", Mail("shop"), "shop");

  env_->app.SendAllLists();

  EXPECT_EQ(Subjects(), V{"shop"});
  EXPECT_EQ(env_->Files(env_->AccountFolder("shop")), V{"1.send"});
}

TEST_F(SendPassTest, FailedFileIsRetriedUpToTheLimitThenMovedToBadEmails) {
  env_->UseDatabase();
  env_->config.m_smtpretries = 3;
  env_->account->m_DEST = "refused@corp.example";
  env_->account->ParseDomains();
  const std::string path = env_->Queue("42.mail", Mail("x"));
  const std::string key = env_->AccountFolder() + "42";

  for (int pass = 1; pass <= 3; ++pass) {
    env_->app.SendAllLists();
    EXPECT_TRUE(platform::IsRegularFile(path)) << pass;
    EXPECT_EQ(Retries(key), pass);
  }
  EXPECT_EQ(CountOf(env_->SendLog(),
                    "E-Mail is kept in delivery queue and will be sent on next "
                    "trovanix start: " +
                        path),
            3);
  env_->app.SendAllLists();
  EXPECT_FALSE(platform::PathExists(path));
  EXPECT_TRUE(platform::IsRegularFile(env_->AccountFolder() + "BadEmails/42.mail"));
  EXPECT_EQ(env_->app.warnings.size(), 4u);
  EXPECT_TRUE(Sink().Mails().empty());
}

// One mail to several recipients, a local server that refuses some of them
// for now (450), for good (550) or takes only so many in one transaction
// (452). Each recipient gets the mail once; those refused for now get it at
// a later pass, counted as attempts of a whole mail; the postmaster hears
// of every recipient that did not get it.
TEST_F(SendPassTest, RefusedRecipientsGetTheMailOnceLaterOrTheirRefusalIsReported) {
  const V team{"carl@corp.example", "dana@corp.example", "erin@corp.example"};
  struct Row {
    const char* what;
    std::function<void(peers::SmtpSinkOptions&)> sink;
    V recipients;
    int passes;
    std::vector<V> transactions;  // recipients of each mail the sink took, over all passes
    V afterFirstPass;             // the account folder after the first pass
    V atEnd;                      // the account folder and "BadEmails" after the last pass
    long long retries;            // attempts counted for the mail
    V warnings;                   // a text each warning holds, in order ({F}: the folder)
  } rows[] = {
      {"452 after the first RCPT",
       [](peers::SmtpSinkOptions& o) { o.rcptLimit = 1; },
       team,
       1,
       {V{"carl@corp.example"}, V{"dana@corp.example"}, V{"erin@corp.example"}},
       V{"1.send"},
       V{"1.send"},
       0,
       V{}},
      {"452 after the second RCPT",
       [](peers::SmtpSinkOptions& o) { o.rcptLimit = 2; },
       V{"carl@corp.example", "dana@corp.example", "erin@corp.example", "fred@corp.example",
         "gina@corp.example"},
       1,
       {V{"carl@corp.example", "dana@corp.example"}, V{"erin@corp.example", "fred@corp.example"},
        V{"gina@corp.example"}},
       V{"1.send"},
       V{"1.send"},
       0,
       V{}},
      {"552, RFC 821's code of the limit, after the second RCPT",
       [](peers::SmtpSinkOptions& o) {
         o.rcptLimit = 2;
         o.rcptLimitReply = "552 5.5.3 Error: too many recipients";
       },
       team,
       1,
       {V{"carl@corp.example", "dana@corp.example"}, V{"erin@corp.example"}},
       V{"1.send"},
       V{"1.send"},
       0,
       V{}},
      {"450 for one, accepted at the next pass",
       [](peers::SmtpSinkOptions& o) { o.busy = {"dana@corp.example:1"}; },
       team,
       2,
       {V{"carl@corp.example", "erin@corp.example"}, V{"dana@corp.example"}},
       V{"1.mail", "1.rcpt"},
       V{"1.send"},
       1,
       V{"dana@corp.example refused for now, kept in the queue: 450 4.2.1 <dana@corp.example>: "
         "mailbox busy"}},
      {"450 for one until the retry limit",
       [](peers::SmtpSinkOptions& o) { o.busy = {"dana@corp.example"}; },
       team,
       4,
       {V{"carl@corp.example", "erin@corp.example"}},
       V{"1.mail", "1.rcpt"},
       V{"BadEmails/1.mail", "BadEmails/1.rcpt"},
       3,
       V{"dana@corp.example refused for now, kept in the queue: 450",
         "dana@corp.example refused for now, kept in the queue: 450",
         "dana@corp.example refused for now, kept in the queue: 450",
         "dana@corp.example refused for now, set aside as {F}BadEmails/1.mail: 450"}},
      {"550 for one",
       [](peers::SmtpSinkOptions& o) { o.refuse = {"dana@corp.example"}; },
       team,
       1,
       {V{"carl@corp.example", "erin@corp.example"}},
       V{"1.send"},
       V{"1.send"},
       0,
       V{"dana@corp.example refused for good: 550 5.1.1 <dana@corp.example>: recipient refused "
         "by the sink"}},
      {"all refused",
       [](peers::SmtpSinkOptions& o) {
         o.refuse = {"carl@corp.example", "dana@corp.example"};
       },
       V{"carl@corp.example", "dana@corp.example"},
       1,
       {},
       V{"1.mail"},
       V{"1.mail"},
       1,
       V{"no recipients accepted"}},
      {"none refused",
       [](peers::SmtpSinkOptions&) {},
       team,
       1,
       {team},
       V{"1.send"},
       V{"1.send"},
       0,
       V{}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    peers::SmtpSinkOptions options;
    row.sink(options);
    peers::SmtpSink sink(options);
    ASSERT_TRUE(sink.ok());
    DeliveryEnv env(sink.port());
    env.UseDatabase();
    env.config.m_smtpretries = 3;
    std::string dest;
    for (const std::string& r : row.recipients) dest += (dest.empty() ? "" : ";") + r;
    env.account->m_DEST = dest;
    env.account->ParseDomains();
    const std::string mail = Mail(row.what);
    env.Queue("1.mail", mail);

    for (int pass = 1; pass <= row.passes; ++pass) {
      env.app.SendAllLists();
      if (pass == 1) {
        EXPECT_EQ(QueueAndBadEmails(env), row.afterFirstPass);
      }
    }

    std::vector<V> transactions;
    for (const auto& taken : sink.Mails()) {
      transactions.push_back(taken.rcptTos);
      EXPECT_EQ(taken.data, mail);
      EXPECT_EQ(taken.mailFrom, "sender@ext.example");
    }
    EXPECT_EQ(transactions, row.transactions);
    EXPECT_EQ(QueueAndBadEmails(env), row.atEnd);
    DbConnectionPtr db = env.config.OpenDatabase();
    std::vector<DbRow> counted;
    DbError error;
    ASSERT_TRUE(db && db->Execute("SELECT \"NrOfRetries\" FROM \"PulledEmails\" WHERE \"File\" = ?",
                                  {DbValue::Text(env.AccountFolder() + "1")}, {DbType::Int},
                                  &counted, 10, &error));
    EXPECT_EQ(counted.empty() ? 0 : counted[0][0].number, row.retries);
    EXPECT_EQ(env.app.warnings.size(), row.warnings.size())
        << testing::PrintToString(env.app.warnings);
    for (size_t i = 0; i < std::min(row.warnings.size(), env.app.warnings.size()); ++i) {
      std::string text = row.warnings[i];
      if (const size_t at = text.find("{F}"); at != std::string::npos)
        text.replace(at, 3, env.AccountFolder());
      EXPECT_EQ(env.app.warnings[i].rfind("7|Mail delivery error|", 0), 0u);
      EXPECT_NE(env.app.warnings[i].find(text), std::string::npos) << env.app.warnings[i];
    }
  }
}

// What a run cut short leaves beside the mails, and a side file that does
// not belong to the mail beside it.
TEST_F(SendPassTest, SideFilesOfMailsNoLongerQueuedAreTidiedAndAStrangerIsNotTrusted) {
  const std::string box = env_->AccountFolder();
  platform::MakeDirs(box + "BadEmails");
  PendingRecipients note;
  note.sender = "sender@ext.example";
  note.recipients = {"dana@corp.example"};
  note.size = 5;
  note.sha256 = std::string(64, 'A');
  env_->Queue("a.send", Mail("a"));            // went to its last recipient
  env_->Queue("BadEmails/b.mail", Mail("b"));  // moved aside without its side file
  const std::string stranger = env_->Queue("c.mail", Mail("c"));
  env_->Queue("d.bad", Mail("d"));
  for (const char* name : {"a.rcpt", "b.rcpt", "c.rcpt", "d.rcpt"})
    ASSERT_EQ(note.Write(box + name), 0);
  env_->Queue("e.mail", Mail("e"));
  env_->Queue("e.rcpt", "not a list of recipients");

  env_->app.SendAllLists();

  const auto mails = Sink().Mails();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].rcptTos, V{"alice@corp.example"});
  EXPECT_EQ(Subjects(), V{"c"});
  EXPECT_EQ(env_->Files(box), (V{"a.send", "c.send", "d.bad", "d.rcpt"}));
  EXPECT_EQ(env_->Files(box + "BadEmails"), (V{"b.mail", "b.rcpt", "e.mail", "e.rcpt"}));
  const std::string log = env_->SendLog();
  EXPECT_NE(log.find(box + "c.rcpt was written for another mail than " + stranger),
            std::string::npos);
  EXPECT_EQ(env_->app.warnings,
            V{"7|Mail delivery error| SendMessage, the recipients still to get the mail cannot be "
              "read from " +
              box + "e.rcpt"});
}

TEST_F(SendPassTest, WithoutDatabaseFirstFailureGoesToBadEmailsNeverOverAnOlderFile) {
  env_->account->m_DEST = "refused@corp.example";
  env_->account->ParseDomains();
  platform::MakeDirs(env_->AccountFolder() + "BadEmails");
  const std::string older = env_->Queue("BadEmails/2.mail", "older");
  env_->Queue("1.mail", Mail("1"));
  env_->Queue("2.mail", Mail("2"));

  env_->app.SendAllLists();

  EXPECT_EQ(env_->Files(env_->AccountFolder()), V{"2.bad"});
  EXPECT_EQ(env_->Files(env_->AccountFolder() + "BadEmails"), (V{"1.mail", "2.mail"}));
  EXPECT_EQ(testenv::ReadFile(older), "older");
  EXPECT_NE(env_->SendLog().find("moved " + env_->AccountFolder() + "1.mail to BadEmails"),
            std::string::npos);
}

// Without the database a kept mail set aside in "BadEmails" is fetched again
// under the same name and tried again. Beside a copy set aside whole with
// the same bytes, a failure leaves that copy as the one, untold; a delivery,
// to all or to some, takes it away (sent again, it would reach them twice).
// A copy with other bytes, with a side file or behind a link, and the
// database, prove nothing: those go as before. Nor is a mail that some
// recipients took failed again, whether or not its side file was written.
TEST_F(SendPassTest, AMailTriedAgainBesideItsCopySetAsideIsKeptOnceAndToldOnce) {
  auto sinkOptions = [](bool tls) {
    peers::SmtpSinkOptions options;
    options.refuse = {"refused@corp.example"};
    options.busy = {"dana@corp.example"};
    if (tls) {
      const peers::TestCa::Cert cert = Ca().Issue("localhost");
      options.tlsCert = cert.certFile;
      options.tlsKey = cert.keyFile;
    }
    return options;
  };
  static peers::SmtpSink plainSink(sinkOptions(false));
  static peers::SmtpSink tlsSink(sinkOptions(true));
  REQUIRE_PEER(plainSink.ok() && plainSink.Greets(), "aiosmtpd SMTP sink");
  REQUIRE_PEER(tlsSink.ok(), "aiosmtpd SMTP sink over TLS");
  const std::string mail = Mail("kept");
  testenv::TempDir elsewhere(false);
  const std::string outside = elsewhere / "1.mail";
  testenv::WriteFile(outside, mail);
  // kLinkToQueued and kLinkOutside: "BadEmails/1.mail" is a symbolic link to
  // the queued file, or to a file with its bytes outside the data folder.
  enum Copy { kSame, kOther, kWithSide, kLinkToQueued, kLinkOutside };
  // The queued mail's side file: none, one written for another mail, or
  // none as its write fails.
  enum Side { kNoSide, kForeignSide, kSideFails };
  struct Row {
    const char* what;
    const char* dest;
    Copy copy;
    bool database;
    bool oneAccount;  // the pass of one account (a failed mail stays queued)
    int passes;
    V atEnd;  // the account folder and "BadEmails"
    int warnings;
    const char* line;  // in the send log ({F}: the account folder)
    int delivered;     // transactions the server took
    Side side = kNoSide;
    bool tls = false;
    const char* absent = nullptr;  // not in the send log
  } rows[] = {
      {"refused again", "refused@corp.example", kSame, false, false, 2, V{"BadEmails/1.mail"}, 0,
       "{F}1.mail failed again: the same mail stays set aside as {F}BadEmails/1.mail, no second "
       "copy and no second warning",
       0},
      {"refused again in the pass of one account", "refused@corp.example", kSame, false, true, 1,
       V{"BadEmails/1.mail"}, 0, "{F}1.mail failed again", 0},
      {"refused for now again", "dana@corp.example", kSame, false, false, 1, V{"BadEmails/1.mail"},
       0, "{F}1.mail failed again", 0},
      {"refused beside a copy with other bytes", "refused@corp.example", kOther, false, false, 1,
       V{"1.bad", "BadEmails/1.mail"}, 1, "renaming to .bad now", 0},
      {"refused beside a copy set aside after some recipients", "refused@corp.example", kWithSide,
       false, false, 1, V{"1.bad", "BadEmails/1.mail", "BadEmails/1.rcpt"}, 1,
       "renaming to .bad now", 0},
      {"refused with the database", "refused@corp.example", kSame, true, false, 1,
       V{"1.mail", "BadEmails/1.mail"}, 1, "kept in delivery queue", 0},
      {"delivered", "alice@corp.example", kSame, false, false, 1, V{"1.send"}, 0,
       "Removed {F}BadEmails/1.mail: the same mail was delivered as {F}1.send", 1},
      {"delivered in the pass of one account", "alice@corp.example", kSame, false, true, 1,
       V{"1.send"}, 0, "Removed {F}BadEmails/1.mail", 1},
      {"delivered beside a copy with other bytes", "alice@corp.example", kOther, false, false, 1,
       V{"1.send", "BadEmails/1.mail"}, 0, "übermittelt", 1},
      {"delivered with the database", "alice@corp.example", kSame, true, false, 1,
       V{"1.send", "BadEmails/1.mail"}, 0, "übermittelt", 1},
      // Its side file holds who is still to get it; set aside after its
      // last try, it lies there alone.
      {"taken by one, the other refused for now until no try is left",
       "alice@corp.example;dana@corp.example", kSame, false, false, 2,
       V{"BadEmails/1.mail", "BadEmails/1.rcpt"}, 2,
       "Removed {F}BadEmails/1.mail: some recipients took the same mail, queued as {F}1.mail for "
       "those still to get it",
       1},
      {"refused beside a link to the queued file", "refused@corp.example", kLinkToQueued, false,
       false, 1, V{"1.bad"}, 1, "renaming to .bad now", 0, kNoSide, false, "failed again"},
      {"refused beside a link to a file with its bytes", "refused@corp.example", kLinkOutside,
       false, false, 1, V{"1.bad", "BadEmails/1.mail"}, 1, "renaming to .bad now", 0, kNoSide,
       false, "failed again"},
      {"refused beside a link to the queued file, over TLS", "refused@corp.example", kLinkToQueued,
       false, false, 1, V{"1.bad"}, 1, "renaming to .bad now", 0, kNoSide, true, "failed again"},
      {"delivered beside a link to a file with its bytes", "alice@corp.example", kLinkOutside,
       false, false, 1, V{"1.send", "BadEmails/1.mail"}, 0, "übermittelt", 1, kNoSide, false,
       "Removed {F}BadEmails/1.mail"},
      {"taken by one, the other refused for now, its side file not written",
       "alice@corp.example;dana@corp.example", kSame, false, false, 1, V{"BadEmails/1.mail"}, 1,
       "Removed {F}BadEmails/1.mail: some recipients took the same mail, queued as {F}1.mail "
       "without the list of those still to get it",
       1, kSideFails, false, "failed again"},
      {"taken by one, the other refused for now, its side file not written, over TLS",
       "alice@corp.example;dana@corp.example", kSame, false, false, 1, V{"BadEmails/1.mail"}, 1,
       "dana@corp.example refused for now, set aside as {F}BadEmails/1.mail", 1, kSideFails, true,
       "failed again"},
      {"refused again beside a side file written for another mail", "refused@corp.example", kSame,
       false, false, 1, V{"BadEmails/1.mail"}, 0,
       "{F}1.mail failed again: the same mail stays set aside as {F}BadEmails/1.mail, no second "
       "copy and no second warning",
       0, kForeignSide},
      {"refused again beside a side file written for another mail, over TLS",
       "refused@corp.example", kSame, false, false, 1, V{"BadEmails/1.mail"}, 0,
       "{F}1.rcpt was written for another mail than {F}1.mail", 0, kForeignSide, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    peers::SmtpSink& sink = row.tls ? tlsSink : plainSink;
    sink.Clear();
    DeliveryEnv env(sink.port());
    if (row.tls) {
      Ca().TrustForProcess();
      env.config.m_SMTPServers[0].m_UseSSL = 1;
    }
    if (row.database) env.UseDatabase();
    env.config.m_smtpretries = 1;
    env.account->m_DEST = row.dest;
    env.account->ParseDomains();
    const std::string box = env.AccountFolder();
    platform::MakeDirs(box + "BadEmails");
    const std::string copy = box + "BadEmails/1.mail";
    if (row.copy == kLinkToQueued || row.copy == kLinkOutside)
      ASSERT_EQ(::symlink(row.copy == kLinkOutside ? outside.c_str() : (box + "1.mail").c_str(),
                          copy.c_str()),
                0);
    else
      env.Queue("BadEmails/1.mail", row.copy == kOther ? Mail("x") : mail);
    if (row.side == kForeignSide) {
      PendingRecipients note;
      note.sender = "sender@ext.example";
      note.recipients = {"refused@corp.example"};
      note.size = static_cast<long long>(mail.size());
      note.sha256 = std::string(64, 'A');
      ASSERT_EQ(note.Write(box + "1.rcpt"), 0);
    }
    if (row.copy == kWithSide) {
      PendingRecipients note;
      note.sender = "sender@ext.example";
      note.recipients = {"dana@corp.example"};
      note.size = platform::FileSize(copy);
      note.sha256 = Sha256OfFile(copy);
      ASSERT_EQ(note.Write(PendingRecipients::PathFor(copy)), 0);
    }
    const std::string copyBefore = row.copy == kLinkToQueued ? mail : testenv::ReadFile(copy);

    for (int pass = 1; pass <= row.passes; ++pass) {
      // The receive pass queues the mail again while the server keeps it.
      if (!platform::PathExists(box + "1.mail") && !platform::PathExists(box + "1.send"))
        env.Queue("1.mail", mail);
      if (row.side == kSideFails)
        platform::SetFileProbeForTest([](const char* op, const std::string& path) {
          return std::string(op) == "rename" && path.find(".rcpt") != std::string::npos ? EIO : 0;
        });
      if (row.oneAccount)
        env.app.SendAccountList(0);
      else
        env.app.SendAllLists();
      platform::SetFileProbeForTest(nullptr);
    }

    EXPECT_EQ(QueueAndBadEmails(env), row.atEnd);
    if (row.copy == kLinkToQueued || row.copy == kLinkOutside) {
      EXPECT_TRUE(platform::IsSymlink(copy));
      EXPECT_EQ(testenv::ReadFile(outside), mail);
    }
    if (std::count(row.atEnd.begin(), row.atEnd.end(), "1.bad")) {
      EXPECT_EQ(testenv::ReadFile(box + "1.bad"), mail);
    }
    if (row.absent) {
      EXPECT_EQ(env.SendLog().find(row.absent), std::string::npos) << env.SendLog();
    }
    if (platform::PathExists(copy)) {
      EXPECT_EQ(testenv::ReadFile(copy), copyBefore);
    }
    EXPECT_EQ(env.app.warnings.size(), static_cast<size_t>(row.warnings))
        << testing::PrintToString(env.app.warnings);
    std::string line = row.line;
    for (size_t at; (at = line.find("{F}")) != std::string::npos;) line.replace(at, 3, box);
    EXPECT_NE(env.SendLog().find(line), std::string::npos) << env.SendLog();
    const auto taken = sink.Mails();
    EXPECT_EQ(taken.size(), static_cast<size_t>(row.delivered));
    for (const auto& m : taken) EXPECT_EQ(m.data, mail);
  }
}

// A run cut short between a delivery and the removal of the copy set aside
// leaves that copy, as earlier versions did: the next pass takes it away
// when the delivered file holds its bytes.
TEST_F(SendPassTest, ACopySetAsideOfADeliveredMailGoesAtTheNextPass) {
  for (const bool database : {false, true}) {
    SCOPED_TRACE(database ? "with the database" : "without it");
    DeliveryEnv env(Sink().port());
    if (database) env.UseDatabase();
    const std::string box = env.AccountFolder();
    platform::MakeDirs(box + "BadEmails");
    env.Queue("1.send", Mail("1"));
    env.Queue("BadEmails/1.mail", Mail("1"));
    env.Queue("2.send", Mail("2"));
    env.Queue("BadEmails/2.mail", Mail("2, other bytes"));
    env.Queue("3.send", Mail("3"));
    env.Queue("BadEmails/3.mail", Mail("3"));
    PendingRecipients note;
    note.sender = "sender@ext.example";
    note.recipients = {"dana@corp.example"};
    note.size = platform::FileSize(box + "BadEmails/3.mail");
    note.sha256 = Sha256OfFile(box + "BadEmails/3.mail");
    ASSERT_EQ(note.Write(box + "BadEmails/3.rcpt"), 0);

    env.app.SendAllLists();

    const V left =
        database ? V{"1.mail", "2.mail", "3.mail", "3.rcpt"} : V{"2.mail", "3.mail", "3.rcpt"};
    EXPECT_EQ(env.Files(box + "BadEmails"), left);
    EXPECT_EQ(CountOf(env.SendLog(), "Removed " + box +
                                         "BadEmails/1.mail: the same mail was "
                                         "delivered as " +
                                         box + "1.send"),
              database ? 0 : 1);
    EXPECT_TRUE(env.app.warnings.empty());
  }
}

// A retry count that cannot be recorded uses up no attempt: the file stays
// queued, with one line that names the database error.
TEST_F(SendPassTest, DatabaseThatCannotBeOpenedKeepsFailedFilesQueued) {
  env_->UseDatabase();
  env_->config.m_smtpretries = 1;
  testenv::WriteFile(env_->config.m_AccessDatabase, std::string(4096, 'J'));
  env_->account->m_DEST = "refused@corp.example";
  env_->account->ParseDomains();
  const std::string path = env_->Queue("7.mail", Mail("x"));

  for (int pass = 1; pass <= 2; ++pass) {
    SCOPED_TRACE(pass);
    env_->app.SendAllLists();
    EXPECT_EQ(env_->Files(env_->AccountFolder()), V{"7.mail"});
    EXPECT_FALSE(platform::PathExists(env_->AccountFolder() + "BadEmails"));
    EXPECT_EQ(CountOf(env_->SendLog(),
                      "The retry count of " + path +
                          " could not be recorded, the file stays queued for the next run: "
                          "database error Error: 26 Msg: file is not a database"),
              pass);
  }
  EXPECT_EQ(CountOf(env_->SendLog(), "kept in delivery queue"), 0);
}

TEST_F(SendPassTest, TakenSendNameFallsBackToBadNamesWithoutOverwriting) {
  env_->Queue("1.mail", Mail("1"));
  env_->Queue("1.send", "delivered earlier");
  env_->Queue("2.mail", Mail("2"));
  env_->Queue("2.send", "delivered earlier");
  env_->Queue("2.bad", "bad earlier");

  env_->app.SendAllLists();

  EXPECT_EQ(Subjects(), (V{"1", "2"}));
  EXPECT_EQ(env_->Files(env_->AccountFolder()),
            (V{"1.bad", "1.send", "2.bad", "2.send", "2_1.bad"}));
  EXPECT_EQ(testenv::ReadFile(env_->AccountFolder() + "2.bad"), "bad earlier");
  EXPECT_EQ(testenv::ReadFile(env_->AccountFolder() + "2_1.bad"), Mail("2"));
  EXPECT_NE(env_->SendLog().find("(rename to .send) error"), std::string::npos);
}

TEST_F(SendPassTest, RoutingFolderGetsTheDeliveredFileMovedOrCopied) {
  CMasterConfig& c = env_->config;
  for (int type : {DIST_FILESYSTEMMOVE, DIST_FILESYSTEMCOPY}) {
    CMailRoutingTemplate t(type, 1, 1, 1);
    t.m_TemplateID = "T" + std::to_string(type);
    c.m_RoutingTemplates.push_back(t);
    MailRoutingRule rule;
    rule.m_Active = 1;
    rule.m_TemplateID = t.m_TemplateID;
    rule.m_Destination = env_->dir / (type == DIST_FILESYSTEMMOVE ? "moved/" : "copies");
    ConditionAttributeValue subject;
    subject.m_Type = COND_MAILSUBJECT;
    subject.m_Operator = OP_EQUAL;
    subject.m_Data = type == DIST_FILESYSTEMMOVE ? "move" : "copy";
    subject.m_ConditionMustMatch = 1;
    rule.m_Values.push_back(subject);
    c.m_RoutingRules.push_back(rule);
  }
  env_->Queue("1.mail", Mail("move"));
  env_->Queue("2.mail", Mail("copy"));
  env_->Queue("3.mail", Mail("copy"));
  platform::MakeDirs(env_->dir / "copies");
  testenv::WriteFile(env_->dir / "copies/3.send", "already there");

  env_->app.SendAllLists();

  EXPECT_EQ(Subjects(), (V{"move", "copy", "copy"}));
  EXPECT_EQ(env_->Files(env_->AccountFolder()), (V{"2.send", "3.send"}));
  EXPECT_EQ(env_->Files(env_->dir / "moved"), V{"1.send"});
  EXPECT_EQ(env_->Files(env_->dir / "copies"), (V{"2.send", "3.send"}));
  EXPECT_EQ(testenv::ReadFile(env_->dir / "copies/2.send"), Mail("copy"));
  EXPECT_EQ(testenv::ReadFile(env_->dir / "copies/3.send"), "already there");
  EXPECT_EQ(env_->app.m_nFileRouteMode, 0) << "the decision of the last file stays";
}

TEST_F(SendPassTest, UnreachableServerStopsThePassAndTouchesNoFile) {
  env_->config.m_SMTPServers[0].m_Port = peers::FreePort();
  env_->AddAccount("second", "bob@corp.example");
  env_->Queue("1.mail", Mail("1"));
  env_->Queue("2.mail", Mail("2"));
  env_->Queue("1.mail", Mail("1"), "second");

  env_->app.SendAllLists();

  EXPECT_EQ(env_->Files(env_->AccountFolder()), (V{"1.mail", "2.mail"}));
  EXPECT_EQ(env_->Files(env_->AccountFolder("second")), V{"1.mail"});
  const std::string log = env_->SendLog();
  EXPECT_EQ(CountOf(log, "SMTP-Error - sending cancelled"), 1);
  EXPECT_EQ(log.find("Begin email forwarding for second"), std::string::npos);
}

// A local server that scans each mail for longer than the reply time-out
// before it answers the end of the data, or that is closing (421) at MAIL,
// at RCPT or after the data for two runs and then works again, or that ends
// a session in the data of mail 1 once (a restart; after a 452, in the
// transaction of the recipient left for it, whose one more try may meet a
// 421 too). Each recipient gets each mail once, nothing is set aside,
// nobody is warned of a mail that arrived, and no attempt is counted: the
// server took no mail while it closed the sessions; the mail's own first
// transaction is not other mail. A mail sent once more at once is not
// logged as one that stays queued, and no session the server ended gets a
// QUIT. Where the recipients still to go cannot be written down (a
// read-only account folder, a full disk), the mail is not sent once more at
// once: it waits for the next pass, which sends it to all of its
// recipients, with nothing counted whatever other mail the server took.
TEST_F(SendPassTest, ALateEndOfDataReplyOrAClosingServerDeliversEachMailOnce) {
  auto tls = [](std::function<void(peers::SmtpSinkOptions&)> sink) {
    return [sink](peers::SmtpSinkOptions& o) {
      sink(o);
      const peers::TestCa::Cert cert = Ca().Issue("localhost");
      o.tlsCert = cert.certFile;
      o.tlsKey = cert.keyFile;
    };
  };
  // After a 452, the data of mail 1 to dana reset once, and `closing`.
  auto split = [](std::vector<std::string> closing) {
    return [closing](peers::SmtpSinkOptions& o) {
      o.rcptLimit = 1;
      o.resetDataTo = {"dana@corp.example:1"};
      o.closing = closing;
    };
  };
  const V team{"carl@corp.example", "dana@corp.example"};
  struct Row {
    const char* what;
    std::function<void(peers::SmtpSinkOptions&)> sink;
    int passes;
    V afterFirstPass;       // the account folder and "BadEmails" after the first pass
    bool alone = false;     // mail 1 is the only mail queued
    bool readOnly = false;  // the account folder is read-only for the first pass
    V mail1 = {};           // who got mail 1, over all transactions, when not each once
    // Mail 0, which an earlier pass left for carl alone, goes first, and the
    // disk is full for side files in the first pass.
    bool beforeAndFull = false;
  } rows[] = {
      {"end of data answered after 1.5 s", [](peers::SmtpSinkOptions& o) { o.dataDelayMs = 1500; },
       2, V{"1.send", "2.send"}},
      {"421 at MAIL", [](peers::SmtpSinkOptions& o) { o.closing = {"MAIL:4"}; }, 3,
       V{"1.mail", "2.mail"}},
      {"421 at the first RCPT", [](peers::SmtpSinkOptions& o) { o.closing = {"RCPT:4"}; }, 3,
       V{"1.mail", "2.mail"}},
      {"421 at RCPT after one was accepted",
       [](peers::SmtpSinkOptions& o) { o.closing = {"RCPT2:4"}; }, 3, V{"1.mail", "2.mail"}},
      {"421 after the data", [](peers::SmtpSinkOptions& o) { o.closing = {"DOT:4"}; }, 3,
       V{"1.mail", "2.mail"}},
      {"the data of mail 1 reset once",
       [](peers::SmtpSinkOptions& o) { o.resetDataTo = {"carl@corp.example:1"}; }, 1,
       V{"1.send", "2.send"}},
      {"the data of mail 1 reset once, over TLS",
       tls([](peers::SmtpSinkOptions& o) { o.resetDataTo = {"carl@corp.example:1"}; }), 1,
       V{"1.send", "2.send"}},
      {"a 452 after one recipient, the data of mail 1 to the other reset once", split({}), 1,
       V{"1.send", "2.send"}},
      {"a mail alone split by a 452, the data to the other reset once, its try closed at MAIL",
       split({"MAIL@3"}), 2, V{"1.mail", "1.rcpt"}, true},
      {"a mail alone split by a 452, the data to the other reset once, its try closed at MAIL, "
       "over TLS",
       tls(split({"MAIL@3"})), 2, V{"1.mail", "1.rcpt"}, true},
      {"a mail alone split by a 452, the data to the other reset once, its try closed after its "
       "dot",
       split({"DOT@2"}), 2, V{"1.mail", "1.rcpt"}, true},
      {"a mail alone split by a 452, the data to the other reset once, the account folder "
       "read-only",
       split({}), 2, V{"1.mail"}, true, true,
       V{"carl@corp.example", "carl@corp.example", "dana@corp.example"}},
      {"a mail alone split by a 452, the data to the other reset once, the account folder "
       "read-only, over TLS",
       tls(split({})), 2, V{"1.mail"}, true, true,
       V{"carl@corp.example", "carl@corp.example", "dana@corp.example"}},
      {"a mail between two taken, split by a 452, the data to the other reset once, the disk "
       "full",
       split({}), 2, V{"0.send", "1.mail", "2.send"}, false, false,
       V{"carl@corp.example", "carl@corp.example", "dana@corp.example"}, true},
      {"a mail between two taken, split by a 452, the data to the other reset once, the disk "
       "full, over TLS",
       tls(split({})), 2, V{"0.send", "1.mail", "2.send"}, false, false,
       V{"carl@corp.example", "carl@corp.example", "dana@corp.example"}, true},
  };
  for (const Row& row : testenv::RowGroup(rows)) {
    for (const bool database : {false, true}) {
      SCOPED_TRACE(std::string(row.what) + (database ? ", with the database" : ""));
      peers::SmtpSinkOptions options;
      row.sink(options);
      peers::SmtpSink sink(options);
      ASSERT_TRUE(sink.ok());
      DeliveryEnv env(sink.port());
      env.config.m_smtptimeout = 1;
      if (!options.tlsCert.empty()) {
        Ca().TrustForProcess();
        env.config.m_SMTPServers[0].m_UseSSL = 1;
      }
      if (database) {
        env.UseDatabase();
        env.config.m_smtpretries = 3;
      }
      env.account->m_DEST = "carl@corp.example;dana@corp.example";
      env.account->ParseDomains();
      // More than the kernel buffers hold: a reset in its data fails a send.
      std::string large = Mail("1");
      while (!options.resetDataTo.empty() && large.size() < 8 * 1024 * 1024)
        large += std::string(76, 'b') + "\r\n";
      env.Queue("1.mail", large);
      if (!row.alone) env.Queue("2.mail", Mail("2"));
      if (row.beforeAndFull) {
        PendingRecipients note;
        note.sender = "sender@ext.example";
        const std::string before = env.Queue("0.mail", Mail("0"));
        note.size = static_cast<long long>(Mail("0").size());
        note.sha256 = Sha256OfFile(before);
        note.recipients = {"carl@corp.example"};
        ASSERT_EQ(note.Write(PendingRecipients::PathFor(before)), 0);
      }
      // Where the recipients still to go cannot be written down.
      const bool unwritten = row.readOnly || row.beforeAndFull;

      const std::string box = env.AccountFolder();
      for (int pass = 1; pass <= row.passes; ++pass) {
        if (pass == 1 && row.readOnly) {
          ASSERT_EQ(::chmod(box.c_str(), 0555), 0);
          {
            testenv::ScopedFilePermissions asUser;
            env.app.SendAllLists();
          }
          ASSERT_EQ(::chmod(box.c_str(), 0755), 0);
        } else if (pass == 1 && row.beforeAndFull) {
          platform::SetFileProbeForTest([](const char* op, const std::string& path) {
            return std::string(op) == "create" && path.find(".rcpt") != std::string::npos ? ENOSPC
                                                                                          : 0;
          });
          env.app.SendAllLists();
          platform::SetFileProbeForTest(nullptr);
        } else {
          env.app.SendAllLists();
        }
        if (pass == 1) {
          EXPECT_EQ(QueueAndBadEmails(env), row.afterFirstPass);
        }
      }
      // A 421 ends its session, not the pass: the next mail is tried over a
      // new connection.
      const std::string log = env.SendLog();
      EXPECT_EQ(CountOf(log, "Processing email " + box + "2.mail"),
                row.alone ? 0 : (row.passes == 3 ? 3 : 1));
      EXPECT_EQ(CountOf(log, "SMTP-Error - sending cancelled"), 0);

      std::map<std::string, V> got;  // the recipients of each mail, by subject
      for (const auto& taken : sink.Mails()) {
        V& to = got[taken.data.substr(taken.data.find("Subject: ") + 9, 1)];
        to.insert(to.end(), taken.rcptTos.begin(), taken.rcptTos.end());
      }
      std::map<std::string, V> each{{"1", row.mail1.empty() ? team : row.mail1}};
      if (!row.alone) each["2"] = team;
      if (row.beforeAndFull) each["0"] = {"carl@corp.example"};
      EXPECT_EQ(got, each);
      V delivered = row.alone ? V{"1.send"} : (V{"1.send", "2.send"});
      if (row.beforeAndFull) delivered.insert(delivered.begin(), "0.send");
      EXPECT_EQ(QueueAndBadEmails(env), delivered);
      EXPECT_EQ(env.app.warnings, V{});
      if (database) {
        DbConnectionPtr db = env.config.OpenDatabase();
        std::vector<DbRow> counted;
        DbError error;
        ASSERT_TRUE(db && db->Execute("SELECT \"NrOfRetries\" FROM \"PulledEmails\"", {},
                                      {DbType::Int}, &counted, 10, &error));
        for (const DbRow& r : counted) EXPECT_EQ(r[0].number, 0);
      }

      // What the log says becomes of mail 1 is what does.
      const bool reset = !options.resetDataTo.empty();
      EXPECT_EQ(CountOf(log, "The SMTP server ended the session in the data of " + box +
                                 "1.mail: it goes once more over a new connection"),
                reset && !unwritten ? 1 : 0);
      EXPECT_EQ(CountOf(log, "The SMTP server is closing (it ended the session without a reply): " +
                                 box + "1.mail stays queued"),
                unwritten ? 1 : 0);
      EXPECT_EQ(CountOf(log, box + "1.mail stays queued, no attempt counted: the SMTP server ended "
                                   "its session in the data without a reply"),
                unwritten ? 1 : 0);
      EXPECT_EQ(CountOf(log, "QUIT response"), 0);
      EXPECT_EQ(CountOf(log, "send QUIT command"), 0);
      EXPECT_EQ(log.find("no QUIT: the server ended the session") != std::string::npos,
                unwritten || !options.closing.empty());
    }
  }
}

// A 421 that belongs to one mail ends that mail's session, not the pass. A
// real Postfix answers it once the members who left a list reach its error
// limit (20 refusals in a session); a content filter answers it after the
// data of the one mail it fails on. The other mails go at the first pass,
// over new connections, and while the server takes other mail (one more
// arrives for each later pass) that mail counts one failed attempt a pass,
// with a warning that says where it is and who did not get it, until it is
// set aside. A server closing at every MAIL for two passes takes no mail:
// nothing is counted, and the third pass delivers each mail once. A server
// that closes several sessions in a row after the last mail it took (a
// failing before-queue filter whose 421 Postfix passes on) has stopped
// taking mail: those mails count nothing, where mails closed before one it
// took still count, and so do mails whose own recipients the server refused
// before it closed at a command of the envelope (its error limit), wherever
// they stand; a 421 after the data is the filter's, refusals or not. A
// session the server ends without a reply ("postfix stop" while it is open)
// is a closing one too. One it ends while a mail's data is still being sent
// is asked about at once over a new connection: refused, the mail stays
// queued and the pass stops; ended again in that mail's data, the mail
// counts as failed; taken, it is delivered.
TEST_F(SendPassTest, A421EndsTheSessionItCameInNotThePass) {
  REQUIRE_PEER(peers::Postfix::Available(), "postfix");
  peers::SmtpSink relayed;
  ASSERT_TRUE(relayed.ok());
  const V valid{"carl@corp.example", "dana@corp.example", "team@corp.example", "pair@corp.example"};
  peers::Postfix postfix(relayed.port(), valid);
  ASSERT_TRUE(postfix.ok()) << postfix.error();

  auto resetDana = [](bool tls) {
    return [tls](peers::SmtpSinkOptions& o) {
      o.resetDataTo = {"dana@corp.example"};
      if (!tls) return;
      const peers::TestCa::Cert cert = Ca().Issue("localhost");
      o.tlsCert = cert.certFile;
      o.tlsKey = cert.keyFile;
    };
  };
  const char* const kEndedInData =
      "Failed in call to send end of message indicator : the server ended the session without "
      "a reply";

  struct Row {
    const char* what;
    std::function<void(peers::SmtpSinkOptions&)> sink;  // none: Postfix, relaying to `relayed`
    // The mails the close belongs to: the list mails with Postfix, the mails to dana whose data
    // the sink resets.
    std::vector<int> own;
    const char* reason;             // the reply their warnings quote
    std::vector<int> queued = {};   // left queued, nothing counted, by the first pass
    std::vector<int> counted = {};  // counting one attempt at the first pass only
    bool filter = false;       // `sink` is the before-queue filter of a Postfix of the row's own
    int stopAt = 0;            // Postfix is stopped once the client is connected for this mail,
    bool startAtOnce = false;  // and started again at once, in its first attempt of every pass;
                               // else after the first pass
    // Mail `stopAt` and the `own` mails are 8 MB, more than the kernel buffers, and Postfix stops
    // (or the sink resets the connection) on the first line of the data of `stopAt`.
    bool inData = false;
    int errorLimit = 0;  // Postfix's hard error limit, on a Postfix of the row's own
    int first = 1;       // the first of the mails queued up to 7
    int oneLeft = 0;     // this mail goes to a list of carl and one member who has left
  } rows[] = {
      {"Postfix, the list mail first",
       nullptr,
       {1},
       "421 4.7.0 postfix.test Error: too many errors"},
      {"Postfix, the list mail in the middle",
       nullptr,
       {4},
       "421 4.7.0 postfix.test Error: too many errors"},
      {"Postfix of error limit 5, two list mails last",
       nullptr,
       {6, 7},
       "421 4.7.0 postfix.test Error: too many errors",
       {},
       {},
       false,
       0,
       false,
       false,
       5},
      {"a filter's 421 after the data of the last mail",
       [](peers::SmtpSinkOptions& o) { o.closingData = "Subject: 7\r\n"; },
       {7},
       "421 4.3.2 Service shutting down"},
      {"421 at every MAIL for two passes",
       [](peers::SmtpSinkOptions& o) { o.closing = {"MAIL:14"}; },
       {},
       "",
       {1, 2, 3, 4, 5, 6, 7}},
      {"Postfix passing on its filter's 421 for mails 3 and 4, then from mail 6 on",
       [](peers::SmtpSinkOptions& o) { o.closing = {"DOT@3,4,6,7"}; },
       {},
       "421 4.3.2 Service shutting down",
       {6, 7},
       {3, 4},
       true},
      {"Postfix stopped at the MAIL of mail 4 and started again",
       nullptr,
       {4},
       "An unexpected MAIL command",
       {},
       {},
       false,
       4,
       true},
      {"Postfix stopped at the MAIL of mail 4 and started after the pass",
       nullptr,
       {},
       "",
       {4, 5, 6, 7},
       {},
       false,
       4},
      {"Postfix stopped in the data of mail 4 and started after the pass",
       nullptr,
       {},
       "",
       {4, 5, 6, 7},
       {},
       false,
       4,
       false,
       true},
      {"a reset in the data of mail 4, connections refused until the next pass",
       [](peers::SmtpSinkOptions& o) { o.resetData = 4; },
       {},
       "",
       {4, 5, 6, 7},
       {},
       false,
       4,
       false,
       true},
      {"a reset in the data of the last mail, connections refused until the next pass",
       [](peers::SmtpSinkOptions& o) { o.resetData = 7; },
       {},
       "",
       {7},
       {},
       false,
       7,
       false,
       true},
      {"Postfix restarted in the data of mail 4", nullptr, {}, "", {}, {}, false, 4, true, true},
      {"Postfix whose filter stops after mail 1, a list mail with one departed member third",
       [](peers::SmtpSinkOptions& o) { o.closing = {"DOT@2,3,4,5,6,7"}; },
       {},
       "",
       {2, 3, 4, 5, 6, 7},
       {},
       true,
       0,
       false,
       false,
       0,
       1,
       3},
      // The sink resets the data of every mail to dana at every attempt, and
      // takes the other mails.
      {"a mail alone whose data is reset at every attempt",
       resetDana(false),
       {7},
       kEndedInData,
       {},
       {},
       false,
       0,
       false,
       true,
       0,
       7},
      {"a mail alone whose data is reset at every attempt, over TLS",
       resetDana(true),
       {7},
       kEndedInData,
       {},
       {},
       false,
       0,
       false,
       true,
       0,
       7},
      {"two mails last whose data is reset at every attempt",
       resetDana(false),
       {6, 7},
       kEndedInData,
       {},
       {},
       false,
       0,
       false,
       true},
  };
  V team{"carl@corp.example"};
  for (int i = 1; i <= 22; ++i) team.push_back(Format("left%02d@corp.example", i));
  team.push_back("dana@corp.example");
  auto has = [](const std::vector<int>& mails, int n) {
    return std::find(mails.begin(), mails.end(), n) != mails.end();
  };

  for (const Row& row : testenv::RowGroup(rows)) {
    for (const bool database : {false, true}) {
      SCOPED_TRACE(std::string(row.what) + (database ? ", with the database" : ""));
      std::unique_ptr<peers::SmtpSink> own;
      peers::SmtpSinkOptions options;
      if (row.sink) {
        row.sink(options);
        own = std::make_unique<peers::SmtpSink>(options);
        ASSERT_TRUE(own->ok());
      }
      // The mails of `own` go to dana, whose data the sink resets.
      const bool dropped = !options.resetDataTo.empty();
      peers::SmtpSink& sink = own ? *own : relayed;
      sink.Clear();
      std::unique_ptr<peers::Postfix> ownPostfix;
      if (row.filter || row.errorLimit) {
        ownPostfix = std::make_unique<peers::Postfix>(relayed.port(), valid, "corp.example",
                                                      row.filter ? sink.port() : 0, row.errorLimit);
        ASSERT_TRUE(ownPostfix->ok()) << ownPostfix->error();
      }
      peers::Postfix& server = ownPostfix ? *ownPostfix : postfix;
      const bool list = !row.sink && !row.stopAt;
      DeliveryEnv env(row.filter || !own ? server.port() : sink.port());
      if (!options.tlsCert.empty()) {
        Ca().TrustForProcess();
        env.config.m_SMTPServers[0].m_UseSSL = 1;
      }
      env.config.m_smtpretries = 2;
      if (database) env.UseDatabase();
      env.AddAccount("corp", "corp.example", 1)->m_ALLOWANONYMOUS = 1;
      MailingList* mailingList = env.config.AddMailingList("team@corp.example");
      for (const std::string& member : team) env.config.AddMailingListMember(mailingList, member);
      MailingList* pair = env.config.AddMailingList("pair@corp.example");
      for (const char* member : {"carl@corp.example", "left01@corp.example"})
        env.config.AddMailingListMember(pair, member);
      env.config.InitDefaultPreparsed();
      auto queue = [&](int n) {
        std::string to = "carl";
        if (n == row.oneLeft) to = "pair";
        if (has(row.own, n) && (list || dropped)) to = list ? "team" : "dana";
        std::string body = "b\n";
        while (row.inData && (n == row.stopAt || has(row.own, n)) && body.size() < 8 * 1024 * 1024)
          body += std::string(76, 'b') + "\n";
        env.Queue(Format("%d.mail", n),
                  Crlf(Format("From: sender@ext.example\nTo: %s@corp.example\nSubject: %d\n\n",
                              to.c_str(), n) +
                       body),
                  "corp");
      };
      for (int n = row.first; n <= 7; ++n) queue(n);
      const int last = row.own.empty() ? 7 : 9;
      const std::string folder = env.AccountFolder("corp");
      // Where mail n is after the first pass, or at the end, as
      // QueueAndBadEmails lists it.
      auto place = [&](int n, bool end) {
        const std::string parked = Format("BadEmails/%d.mail", n);
        if (has(row.own, n)) return end || !database ? parked : Format("%d.mail", n);
        if (has(row.counted, n)) return database ? Format(end ? "%d.send" : "%d.mail", n) : parked;
        return Format(has(row.queued, n) && !end ? "%d.mail" : "%d.send", n);
      };
      auto expected = [&](int upTo, bool end) {
        V queued, parked;
        for (int n = row.first; n <= upTo; ++n) {
          const std::string where = place(n, end);
          (where.rfind("BadEmails/", 0) == 0 ? parked : queued).push_back(where);
        }
        std::sort(queued.begin(), queued.end());
        std::sort(parked.begin(), parked.end());
        queued.insert(queued.end(), parked.begin(), parked.end());
        return queued;
      };

      int pass = 0;
      int armedIn = 0;     // the pass whose first attempt of mail `stopAt` stops Postfix
      bool armed = false;  // mail `stopAt` is under way
      if (row.stopAt && !row.sink) {
        const std::string stopping =
            Format("Processing email %s%d.mail", folder.c_str(), row.stopAt);
        env.app.onSendLog = [&, stopping](const std::string& line) {
          if (pass > 1 && !row.startAtOnce) return;
          if (line.find(stopping) != std::string::npos && armedIn != pass) {
            ASSERT_TRUE(postfix.WaitForEmptyQueue()) << postfix.Log();
            armedIn = pass;
            armed = true;
          }
          if (!armed ||
              (row.inData && line.find("ReadCommandResponse2, 354 <-> 354") == std::string::npos))
            return;
          armed = false;
          postfix.Stop();
          if (row.startAtOnce) {
            ASSERT_TRUE(postfix.Start()) << postfix.error();
          }
        };
      }
      for (pass = 1; pass <= 3; ++pass) {
        if (pass > 1 && !row.own.empty()) queue(6 + pass);
        env.app.SendAllLists();
        if (pass == 1 && row.stopAt && !row.startAtOnce) {
          if (own) {
            ASSERT_TRUE(own->Listen());
          } else {
            ASSERT_TRUE(postfix.Start()) << postfix.error();
          }
        }
        if (!own) {
          ASSERT_TRUE(server.WaitForEmptyQueue()) << server.Log();
        }
        if (pass == 1) {
          EXPECT_EQ(QueueAndBadEmails(env, "corp"), expected(7, false));
        }
      }

      V subjects, others;
      for (const peers::SinkMail& mail : sink.Mails()) {
        const std::string subject = mail.data.substr(mail.data.find("Subject: ") + 9, 1);
        EXPECT_EQ(mail.rcptTos, std::atoi(subject.c_str()) == row.oneLeft
                                    ? (V{"pair@corp.example", "carl@corp.example"})
                                    : V{"carl@corp.example"});
        subjects.push_back(subject);
      }
      std::sort(subjects.begin(), subjects.end());
      for (int n = row.first; n <= last; ++n)
        if (!has(row.own, n) && (database || !has(row.counted, n)))
          others.push_back(std::to_string(n));
      EXPECT_EQ(subjects, others);
      EXPECT_EQ(QueueAndBadEmails(env, "corp"), expected(last, true));
      if (database) {
        DbConnectionPtr db = env.config.OpenDatabase();
        std::vector<DbRow> counted;
        DbError error;
        ASSERT_TRUE(db && db->Execute("SELECT \"File\", \"NrOfRetries\" FROM \"PulledEmails\"", {},
                                      {DbType::Text, DbType::Int}, &counted, 10, &error));
        for (const DbRow& r : counted) {
          const int n = std::atoi(r[0].text.substr(folder.size()).c_str());
          EXPECT_EQ(r[1].number, has(row.own, n) ? 2 : has(row.counted, n) ? 1 : 0) << r[0].text;
        }
      }

      // One warning a counted attempt: kept in the queue, then set aside,
      // with who did not get the mail; a mail whose data the server ended
      // twice is warned of as a failed delivery. A server that cannot be
      // reached is a warning of its own.
      auto notReached = [&](int n, const std::string& where) {
        V parts{Format("The mail %s%d.mail did not reach every recipient", folder.c_str(), n),
                "carl@corp.example not reached, " + where, row.reason};
        if (list) {
          parts.push_back(Format("left%02d@corp.example refused for good: 550 5.1.1",
                                 row.errorLimit ? row.errorLimit : 20));
          parts.push_back("dana@corp.example not reached, " + where);
        }
        return parts;
      };
      std::vector<V> warned;
      for (int n : row.counted)
        warned.push_back(notReached(
            n, database ? "kept in the queue"
                        : Format("set aside as %sBadEmails/%d.mail", folder.c_str(), n)));
      const size_t attempts = database ? 3 : 1;
      for (size_t i = 0; i < attempts; ++i)
        for (int n : row.own)
          warned.push_back(
              dropped ? V{"|Mail delivery error| SendMessage, " + std::string(row.reason)}
                      : notReached(n, i + 1 < attempts ? std::string("kept in the queue")
                                                       : Format("set aside as %sBadEmails/%d.mail",
                                                                folder.c_str(), n)));
      if (row.oneLeft)
        warned.push_back(
            {Format("The mail %s%d.mail did not reach every recipient:\r\n"
                    "left01@corp.example refused for good: 550 5.1.1",
                    folder.c_str(), row.oneLeft)});
      V warnings;
      int unreachable = 0;
      for (const std::string& warning : env.app.warnings) {
        if (warning.find("|SMTP Host: ") != std::string::npos)
          ++unreachable;
        else
          warnings.push_back(warning);
      }
      EXPECT_EQ(unreachable, row.stopAt && !row.startAtOnce ? 1 : 0);
      EXPECT_EQ(warnings.size(), warned.size()) << testing::PrintToString(warnings);
      for (size_t i = 0; i < std::min(warnings.size(), warned.size()); ++i)
        for (const std::string& part : warned[i])
          EXPECT_NE(warnings[i].find(part), std::string::npos) << warnings[i];

      // A session ended in a mail's data quotes no reply as the reason of its
      // close, and the mail that goes once more at once is not said to stay
      // queued; a connection refused had no session to end. No session the
      // server ended gets a QUIT.
      const std::string log = env.SendLog();
      if (row.inData) {
        for (int n : row.stopAt ? std::vector<int>{row.stopAt} : row.own) {
          const std::string path = Format("%s%d.mail", folder.c_str(), n);
          EXPECT_NE(log.find("The SMTP server ended the session in the data of " + path +
                             ": it goes once more over a new connection"),
                    std::string::npos);
          EXPECT_EQ(log.find("The SMTP server is closing (it ended the session without a reply): " +
                             path + " stays queued"),
                    std::string::npos);
          if (row.stopAt && !row.startAtOnce) {
            EXPECT_NE(log.find(path + " stays queued, no attempt counted: the SMTP server could "
                                      "not be reached"),
                      std::string::npos);
          }
        }
      }
      EXPECT_EQ(log.find("The SMTP server is closing (354"), std::string::npos);
      EXPECT_EQ(CountOf(log, "QUIT response"), 0);
      EXPECT_EQ(CountOf(log, "send QUIT command"), 0);
      EXPECT_EQ(log.find("no QUIT: the server ended the session") != std::string::npos,
                !(row.inData && row.stopAt));
      if (row.stopAt && !row.startAtOnce) {
        const size_t refused = log.find("\nError: ");
        EXPECT_NE(refused, std::string::npos);
        const std::string after =
            refused == std::string::npos
                ? std::string()
                : log.substr(refused, log.find("Processing email", refused) - refused);
        EXPECT_EQ(after.find("QUIT"), std::string::npos) << after;
        EXPECT_EQ(after.find("ended the session"), std::string::npos) << after;
      }
    }
  }
}

// One pass covers several accounts. A mail whose session a server closed
// counts once that server takes another account's mail; mail another
// server takes proves nothing of it.
TEST_F(SendPassTest, AClosedSessionCountsOnlyWhenItsOwnServerTakesOtherMail) {
  peers::SmtpSinkOptions options;
  options.closingData = "Subject: filtered\r\n";
  peers::SmtpSink filtering(options);
  ASSERT_TRUE(filtering.ok());
  for (const bool sameServer : {true, false}) {
    SCOPED_TRACE(sameServer ? "one server" : "another server for the second account");
    DeliveryEnv env(filtering.port());
    env.config.m_SMTPServers.emplace_back("other", "127.0.0.1", Sink().port(),
                                          "postmaster@corp.example", 0, 0, "", "", 0, 0);
    env.AddAccount("second", "bob@corp.example")->m_SMTPSERVER = sameServer ? 0 : 1;
    const std::string path = env.Queue("1.mail", Mail("filtered"));
    env.Queue("1.mail", Mail("other"), "second");

    env.app.SendAllLists();

    EXPECT_EQ(env.Files(env.AccountFolder("second")), V{"1.send"});
    EXPECT_EQ(QueueAndBadEmails(env), sameServer ? V{"BadEmails/1.mail"} : V{"1.mail"});
    if (sameServer) {
      ASSERT_EQ(env.app.warnings.size(), 1u);
      EXPECT_NE(env.app.warnings[0].find("alice@corp.example not reached, set aside as " +
                                         env.AccountFolder() + "BadEmails/1.mail"),
                std::string::npos)
          << env.app.warnings[0];
    } else {
      EXPECT_EQ(env.app.warnings, V{});
      EXPECT_NE(env.SendLog().find(path + " stays queued, no attempt counted: the SMTP server "
                                          "took no other mail in this pass"),
                std::string::npos);
    }
  }
}

// A server that leaves a reply unanswered in time would hold every queued
// mail as long: the pass ends after the mail it did not answer, which
// counts a failed attempt (without the database its only one), and the
// rest waits for the next pass. Its late reply would be read as the next
// command's: nothing more goes on the session, not even DATA for the
// recipient it took, and the failure names the RCPT it left unanswered.
TEST_F(SendPassTest, AServerThatLeavesAReplyUnansweredEndsThePass) {
  for (const bool database : {false, true}) {
    for (const bool tls : {false, true}) {
      SCOPED_TRACE(std::string(database ? "with" : "without") + " the database" +
                   (tls ? ", over TLS" : ""));
      peers::FakeServer server;
      server.Send("220 fake\r\n").ReadLine().Send("250 fake\r\n");         // HELO
      server.ReadLine().Send("250 ok\r\n").ReadLine().Send("250 ok\r\n");  // MAIL, RCPT alice
      // RCPT carl answered after the time-out of 1 s, as after a slow policy
      // service, as long after it as the reply table allows a starved client.
      server.ReadLine()
          .Pause(1000 + 2700)
          .Send("451 4.3.5 Server configuration problem\r\n")
          .ReadLine();
      if (tls) {
        REQUIRE_PEER(Ca().ok(), "openssl test CA");
        Ca().TrustForProcess();
        const peers::TestCa::Cert cert = Ca().Issue("localhost");
        server.UseTls(cert.certFile, cert.keyFile);
      }
      ASSERT_TRUE(server.Start());
      env_ = std::make_unique<DeliveryEnv>(server.port());
      env_->config.m_SMTPServers[0].m_UseSSL = tls ? 1 : 0;
      env_->config.m_smtptimeout = 1;
      if (database) env_->UseDatabase();
      env_->config.m_smtpretries = 3;
      env_->account->m_DEST = "alice@corp.example;carl@corp.example";
      env_->account->ParseDomains();
      env_->AddAccount("second", "bob@corp.example");
      env_->Queue("1.mail", Mail("1"));
      env_->Queue("2.mail", Mail("2"));
      env_->Queue("3.mail", Mail("3"), "second");

      const auto start = std::chrono::steady_clock::now();
      env_->app.SendAllLists();
      EXPECT_LT(testenv::MsSince(start), 10000);

      EXPECT_TRUE(server.WaitDone());
      EXPECT_EQ(server.Connections(), 1);
      const std::string received = server.Received();
      const size_t asked = received.find("RCPT TO:<carl");
      ASSERT_NE(asked, std::string::npos) << received << "\nsend log:\n" << env_->SendLog();
      EXPECT_EQ(received.substr(asked), "RCPT TO:<carl@corp.example>\r\n");
      if (database) {
        EXPECT_EQ(env_->Files(env_->AccountFolder()), (V{"1.mail", "2.mail"}));
        EXPECT_EQ(Retries(env_->AccountFolder() + "1"), 1);
        EXPECT_EQ(Retries(env_->AccountFolder() + "2"), 0);
      } else {
        EXPECT_EQ(QueueAndBadEmails(*env_), (V{"2.mail", "BadEmails/1.mail"}));
      }
      EXPECT_EQ(env_->Files(env_->AccountFolder("second")), V{"3.mail"});
      const char* const kUnanswered =
          "RCPT TO:<carl@corp.example> got no reply: no reply from the server within 1 s";
      ASSERT_EQ(env_->app.warnings.size(), 1u);
      EXPECT_NE(env_->app.warnings[0].find(kUnanswered), std::string::npos)
          << env_->app.warnings[0];
      const std::string log = env_->SendLog();
      EXPECT_NE(log.find(kUnanswered), std::string::npos) << log;
      EXPECT_EQ(log.find("no recipients accepted"), std::string::npos) << log;
      EXPECT_EQ(CountOf(log, "Processing email "), 1);
      EXPECT_NE(log.find("The SMTP server did not reply in time to " + env_->AccountFolder() +
                         "1.mail: the other mails wait for the next pass"),
                std::string::npos);
    }
  }
}

// A list member refused for now, then taken off the list: the side file
// that is the mail's own names none of its recipients now, so nobody is
// left to get it, and nobody gets it twice.
TEST_F(SendPassTest, AMemberTakenOffTheListAfterARefusalForNowLeavesNobodyToGetTheMailAgain) {
  for (const bool database : {false, true}) {
    SCOPED_TRACE(database ? "with the database" : "without the database");
    peers::SmtpSinkOptions options;
    options.busy = {"dana@corp.example"};
    peers::SmtpSink sink(options);
    ASSERT_TRUE(sink.ok());
    DeliveryEnv env(sink.port());
    env.config.m_smtpretries = 3;
    if (database) env.UseDatabase();
    env.AddAccount("corp", "corp.example", 1)->m_ALLOWANONYMOUS = 1;
    auto makeList = [&env](const V& members) {
      env.config.ClearMailingLists();
      MailingList* list = env.config.AddMailingList("team@corp.example");
      for (const std::string& member : members) env.config.AddMailingListMember(list, member);
      env.config.InitDefaultPreparsed();
    };
    makeList({"bob@corp.example", "carl@corp.example", "dana@corp.example"});
    const std::string path = env.Queue(
        "1.mail", Crlf("From: sender@ext.example\nTo: team@corp.example\nSubject: s\n\nb\n"),
        "corp");

    env.app.SendAllLists();
    EXPECT_EQ(env.Files(env.AccountFolder("corp")), (V{"1.mail", "1.rcpt"}));
    makeList({"bob@corp.example", "carl@corp.example"});
    env.app.SendAllLists();
    env.app.SendAllLists();

    std::vector<V> transactions;
    for (const peers::SinkMail& mail : sink.Mails()) transactions.push_back(mail.rcptTos);
    EXPECT_EQ(transactions,
              (std::vector<V>{{"team@corp.example", "bob@corp.example", "carl@corp.example"}}));
    EXPECT_EQ(env.Files(env.AccountFolder("corp")), V{"1.send"});
    EXPECT_NE(env.SendLog().find(env.AccountFolder("corp") +
                                 "1.rcpt names none of the present recipients of " + path +
                                 ": nobody is left to get it, the mail is done"),
              std::string::npos);
    ASSERT_EQ(env.app.warnings.size(), 1u);
    EXPECT_NE(env.app.warnings[0].find("dana@corp.example refused for now, kept in the queue"),
              std::string::npos);
  }
}

TEST_F(SendPassTest, OneAccountPassLeavesFailedFilesQueued) {
  env_->AddAccount("second", "refused@corp.example");
  env_->Queue("1.mail", Mail("1"), "second");
  env_->Queue("2.mail", Mail("2"), "box");

  env_->app.SendAccountList(1);

  EXPECT_EQ(env_->Files(env_->AccountFolder("second")), V{"1.mail"});
  EXPECT_FALSE(platform::PathExists(env_->AccountFolder("second") + "BadEmails"));
  EXPECT_EQ(env_->Files(env_->AccountFolder("box")), V{"2.mail"}) << "other accounts untouched";
  EXPECT_NE(env_->SendLog().find("(Fehler beim versenden; Verbindung wird zurückgesetzt!)"),
            std::string::npos);
}

}  // namespace
