#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DeliveryTestEnv.h"
#include "EngineTestEnv.h"
#include "common/StringTable.h"
#include "engine/send/PendingRecipients.h"
#include "peers/Process.h"
#include "peers/SmtpSink.h"

namespace {

using enginetest::Crlf;
using enginetest::DeliveryEnv;
using testenv::CountOf;
using V = std::vector<std::string>;

peers::SmtpSink& Sink() { return peers::SmtpSink::SharedRefusing(); }

std::string Mail(const std::string& subject) {
  return Crlf("From: sender@ext.example\nSubject: " + subject + "\n\nbody\n");
}

// The account folder's files, then those set aside in its "BadEmails".
V QueueAndBadEmails(const DeliveryEnv& env) {
  V files = env.Files(env.AccountFolder());
  for (const std::string& name : env.Files(env.AccountFolder() + "BadEmails"))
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
  env_->config.m_UseDatabase = 1;
  env_->config.m_DatabaseType = 1;
  env_->config.m_AccessDatabase = env_->dir / "pulled.db";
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
    V warnings;                   // a text each warning holds, in order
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
       V{"dana@corp.example refused for now", "no recipients accepted", "no recipients accepted",
         "no recipients accepted"}},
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
    env.config.m_UseDatabase = 1;
    env.config.m_DatabaseType = 1;
    env.config.m_AccessDatabase = env.dir / "pulled.db";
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
      EXPECT_EQ(env.app.warnings[i].rfind("7|Mail delivery error|", 0), 0u);
      EXPECT_NE(env.app.warnings[i].find(row.warnings[i]), std::string::npos)
          << env.app.warnings[i];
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

// A retry count that cannot be recorded uses up no attempt: the file stays
// queued, with one line that names the database error.
TEST_F(SendPassTest, DatabaseThatCannotBeOpenedKeepsFailedFilesQueued) {
  env_->config.m_UseDatabase = 1;
  env_->config.m_DatabaseType = 1;
  env_->config.m_AccessDatabase = env_->dir / "pulled.db";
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
// at RCPT or after the data for two runs and then works again. Each mail
// arrives once, nothing is set aside, nobody is warned of a mail that
// arrived, and no attempt is counted.
TEST_F(SendPassTest, ALateEndOfDataReplyOrAClosingServerDeliversEachMailOnce) {
  struct Row {
    const char* what;
    std::function<void(peers::SmtpSinkOptions&)> sink;
    int passes;
    V afterFirstPass;  // the account folder and "BadEmails" after the first pass
  } rows[] = {
      {"end of data answered after 1.5 s", [](peers::SmtpSinkOptions& o) { o.dataDelayMs = 1500; },
       2, V{"1.send", "2.send"}},
      {"421 at MAIL", [](peers::SmtpSinkOptions& o) { o.closing = {"MAIL:2"}; }, 3,
       V{"1.mail", "2.mail"}},
      {"421 at the first RCPT", [](peers::SmtpSinkOptions& o) { o.closing = {"RCPT:2"}; }, 3,
       V{"1.mail", "2.mail"}},
      {"421 at RCPT after one was accepted",
       [](peers::SmtpSinkOptions& o) { o.closing = {"RCPT2:2"}; }, 3, V{"1.mail", "2.mail"}},
      {"421 after the data", [](peers::SmtpSinkOptions& o) { o.closing = {"DOT:2"}; }, 3,
       V{"1.mail", "2.mail"}},
  };
  const V team{"carl@corp.example", "dana@corp.example"};
  for (const Row& row : rows) {
    for (const bool database : {false, true}) {
      SCOPED_TRACE(std::string(row.what) + (database ? ", with the database" : ""));
      peers::SmtpSinkOptions options;
      row.sink(options);
      peers::SmtpSink sink(options);
      ASSERT_TRUE(sink.ok());
      DeliveryEnv env(sink.port());
      env.config.m_smtptimeout = 1;
      if (database) {
        env.config.m_UseDatabase = 1;
        env.config.m_DatabaseType = 1;
        env.config.m_AccessDatabase = env.dir / "pulled.db";
        env.config.m_smtpretries = 3;
      }
      env.account->m_DEST = "carl@corp.example;dana@corp.example";
      env.account->ParseDomains();
      env.Queue("1.mail", Mail("1"));
      env.Queue("2.mail", Mail("2"));

      for (int pass = 1; pass <= row.passes; ++pass) {
        env.app.SendAllLists();
        if (pass == 1) {
          EXPECT_EQ(QueueAndBadEmails(env), row.afterFirstPass);
          // A closing server is not given the next mail.
          EXPECT_EQ(CountOf(env.SendLog(), "Processing email " + env.AccountFolder() + "2.mail"),
                    row.passes == 3 ? 0 : 1);
        }
      }
      EXPECT_EQ(CountOf(env.SendLog(), "SMTP-Error - sending cancelled"), row.passes == 3 ? 2 : 0);

      V subjects;
      for (const auto& taken : sink.Mails()) {
        EXPECT_EQ(taken.rcptTos, team);
        subjects.push_back(taken.data.substr(taken.data.find("Subject: ") + 9, 1));
      }
      EXPECT_EQ(subjects, (V{"1", "2"}));
      EXPECT_EQ(QueueAndBadEmails(env), (V{"1.send", "2.send"}));
      EXPECT_EQ(env.app.warnings, V{});
      if (database) {
        DbConnectionPtr db = env.config.OpenDatabase();
        std::vector<DbRow> counted;
        DbError error;
        ASSERT_TRUE(db && db->Execute("SELECT \"NrOfRetries\" FROM \"PulledEmails\"", {},
                                      {DbType::Int}, &counted, 10, &error));
        for (const DbRow& r : counted) EXPECT_EQ(r[0].number, 0);
      }
    }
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
