// Receiving one account into mail files, against a real Dovecot.

#include "engine/receive/ReceiveAccount.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "DeliveryTestEnv.h"
#include "EngineTestUtil.h"
#include "common/MD5Digest.h"
#include "common/StrUtil.h"
#include "common/StringTable.h"
#include "config/Accounts.h"
#include "engine/app/TrovanixApp.h"
#include "engine/receive/DeletionsPending.h"
#include "engine/receive/KeptMailsGone.h"
#include "engine/send/PendingRecipients.h"
#include "peers/CutRelay.h"
#include "peers/Dovecot.h"
#include "peers/FakeServer.h"
#include "peers/MailParse.h"
#include "peers/Process.h"
#include "peers/ScriptedPop3.h"
#include "peers/SmtpSink.h"
#include "platform/Clock.h"
#include "platform/FileOps.h"
#include "platform/RegistryStore.h"
#include "platform/UniqueFd.h"

namespace {

using testenv::ReadLogs;

using testenv::CountOf;

const char kPlain[] =
    "From: Ann <ann@example.org>\r\nTo: bob@example.org\r\nSubject: one\r\n\r\nHello\r\n";
// Lines a careless reader takes for the end of a reply, and a NUL byte.
const char kTrickyText[] =
    "From: c@example.org\r\nTo: d@example.org\r\nSubject: two\r\n\r\n.\r\n..x\r\n"
    "a001 OK Fetch completed\r\nnul:\0:end\r\n.\r\n";
const std::string kTricky(kTrickyText, sizeof kTrickyText - 1);

peers::Dovecot& Server() { return peers::Dovecot::Shared(); }

peers::SmtpSink& Sink() { return peers::SmtpSink::Shared(); }

using peers::FromHex;

class ReceiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_PEER(Server().ok(), "dovecot: " + Server().error());
    Server().TrustCa();
    app_.m_strDataFolder = dir_.path() + "/data/";
    platform::MakeDirs(app_.m_strDataFolder);
    app_.m_strVersionText = "8.0.1.1060 x86";
    app_.m_Config.m_poptimeout = 10;
    app_.m_Config.m_smtptimeout = 10;
  }
  void TearDown() override { platform::Clock::Reset(); }

  CAccounts* Account(int type, const std::string& user, const std::string& password = "secret") {
    CAccounts* a = app_.m_Config.AddAccount("box");
    enginetest::FetchFromDovecot(*a, Server(), type, user, password);
    return a;
  }

  std::string Folder() const { return app_.m_strDataFolder + "box/"; }
  std::string PopId(const std::string& uidl) const {
    return Format("%x", static_cast<unsigned>(app_.m_Util.CRC32(uidl)));
  }

  // Names in the account folder, sorted.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& e : platform::ListDirectory(Folder())) names.push_back(e.name);
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string ReceiveLog() const { return ReadLogs(app_.m_strDataFolder, "trovanixreceive_"); }
  std::string TrafficLog() const { return ReadLogs(app_.m_strDataFolder, "Trovanix_"); }
  static bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
  }

  testenv::TempDir dir_;
  CTrovanixApp app_;
};

TEST(ReceiveNames, OnlyTheThreeLocalIdFormsFormPaths) {
  struct IdRow {
    const char* id;
    bool valid;
  } ids[] = {
      {"352441c2", true},
      {"0", true},
      {"4294967295", true},
      {"0123456789ABCDEF0123456789ABCDEF", true},
      {"", false},
      {"352441C2", false},  // CRC ids are written in lower case
      {"123456789a", false},
      {"0123456789abcdef0123456789abcdef", false},
      {"../etc/passwd", false},
      {"1/2", false},
      {"12 ", false},
  };
  for (const IdRow& row : ids) {
    SCOPED_TRACE(row.id);
    EXPECT_EQ(IsValidLocalId(row.id), row.valid);
    EXPECT_EQ(LocalMailPath("/d/box/", row.id, ".mail").empty(), !row.valid);
  }
  EXPECT_EQ(LocalMailPath("/d/box/", "ab12", ".send"), "/d/box/ab12.send");

  EXPECT_FALSE(IsValidLocalId(std::string("12\0", 3)));
}

TEST(ReceiveNames, PopIdIsTheCrcOfTheUidlOrFreshWithoutOne) {
  CUtil util;
  struct Row {
    const char* uidl;
    const char* id;
  } rows[] = {{"abc", "352441c2"}, {"ab", "9e83486d"}, {"a", "e8b7be43"}, {"0", "f4dbdf21"}};
  for (const Row& row : rows) EXPECT_EQ(LocalIdFromUidl(util, row.uidl), row.id) << row.uidl;
  const std::string fresh = LocalIdFromUidl(util, "");
  EXPECT_EQ(fresh.size(), 32u);
  EXPECT_TRUE(IsValidLocalId(fresh)) << fresh;
  EXPECT_NE(LocalIdFromUidl(util, ""), fresh);
}

TEST(ReceiveSizeWindow, HoldsLargeMailsBackOnlyInsideTheWindow) {
  auto today = [](int hour, int minute) {
    std::time_t now = std::time(nullptr);
    std::tm tm = platform::LocalTime(now);
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = 0;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
  };
  struct Row {
    int on;
    long long size;
    const char* from;
    const char* to;
    std::time_t now;
    bool held;
  } rows[] = {
      {1, 2048 * 1024, "08:00:00", "18:00:00", today(12, 0), true},
      {1, 2048 * 1024, "08:00:00", "18:00:00", today(19, 0), false},
      {1, 2048 * 1024, "08:00:00", "18:00:00", today(8, 0), false},  // strictly after the start
      {1, 2048 * 1024, "08:00:00", "18:00:00", today(18, 0), false},
      {1, 1000 * 1024, "08:00:00", "18:00:00", today(12, 0), true},  // the limit itself is large
      {1, 500 * 1024, "08:00:00", "18:00:00", today(12, 0), false},
      {1, 2048 * 1024, "08:00:00", "18", today(19, 0), true},  // no colon: never fetched
      {1, 2048 * 1024, ":8", "18:00", today(3, 0), true},
      {1, 2048 * 1024, "8:30", "9:45:59", today(9, 45), false},  // seconds are ignored
      {1, 2048 * 1024, "8:30", "9:45:59", today(9, 44), true},
      {1, 2048 * 1024, "00:00:00", "00:00:00", today(12, 0), false},
      {1, 2048 * 1024, "18:00:00", "08:00:00", today(23, 0), false},
      {0, 2048 * 1024, "08:00:00", "18", today(12, 0), false},
      // The 12-hour form of a Windows installation.
      {1, 2048 * 1024, "6:30:00 AM", "7:00:00 AM", today(6, 45), true},
      {1, 2048 * 1024, "1:00:00 PM", "5:00:00 pm", today(14, 0), true},
      {1, 2048 * 1024, "1:00:00 PM", "5:00:00 PM", today(3, 0), false},
      {1, 2048 * 1024, "12:00:00 AM", "12:30:00 AM", today(0, 15), true},
      {1, 2048 * 1024, "12:00:00 PM", "1:00 PM", today(12, 30), true},
      // A time out of range is no time: never fetched, not rolled over into
      // another hour or day.
      {1, 2048 * 1024, "25:10", "18:00:00", today(3, 0), true},
      {1, 2048 * 1024, "-1:00", "18:00:00", today(19, 0), true},
      {1, 2048 * 1024, "56:", "18:00:00", today(12, 0), true},
      {1, 2048 * 1024, "08:00:00", "7:75", today(19, 0), true},
      {1, 2048 * 1024, "08:00:00", "6:30:99", today(19, 0), true},
      {1, 2048 * 1024, "99999999999:00", "18:00:00", today(19, 0), true},
      {1, 2048 * 1024, "08:00:00", "18:4294967296", today(19, 0), true},
  };
  CAppCore app;
  CMasterConfig config(app);
  config.m_MailSizeLength = 1000;
  for (const Row& r : rows) {
    SCOPED_TRACE(Format("%lld %s-%s", r.size, r.from, r.to));
    config.m_MailSizeOn = r.on;
    config.m_MailSizeFrom = r.from;
    config.m_MailSizeTo = r.to;
    EXPECT_EQ(IsHeldBackBySizeWindow(config, r.size, r.now), r.held);
  }
}

TEST(ReceiveFiles, NewMailFileIsWrittenWholeAndNeverReplacesOne) {
  testenv::TempDir dir;
  const std::string folder = dir.path() + "/";
  const std::string data("a\0b\r\n", 5);
  ASSERT_EQ(WriteNewMailFile(folder, folder + "1.mail", data), 0);
  EXPECT_EQ(testenv::ReadFile(folder + "1.mail"), data);
  EXPECT_EQ(WriteNewMailFile(folder, folder + "1.mail", "other"), EEXIST);
  EXPECT_EQ(testenv::ReadFile(folder + "1.mail"), data);
  EXPECT_NE(WriteNewMailFile(folder + "missing/", folder + "missing/2.mail", data), 0);
  std::vector<std::string> names;
  for (const auto& e : platform::ListDirectory(folder)) names.push_back(e.name);
  EXPECT_EQ(names, std::vector<std::string>{"1.mail"});  // no temporary file left
}

TEST(ReceiveFiles, GroupShowsItsFilesUnderTheirNamesOnlyOnceCommitted) {
  testenv::TempDir dir;
  const std::string folder = dir.path() + "/";
  auto names = [&] {
    std::vector<std::string> n;
    for (const auto& e : platform::ListDirectory(folder)) n.push_back(e.name);
    std::sort(n.begin(), n.end());
    return n;
  };
  testenv::WriteFile(folder + "taken.mail", "older");
  const std::string data("a\0b\r\n", 5);
  {
    CMailFileGroup group(folder);
    ASSERT_EQ(group.Add(folder + "1.mail", data), 0);
    ASSERT_EQ(group.Add(folder + "taken.mail", "newer"), 0);
    ASSERT_EQ(group.Add(folder + "2.mail", "two"), 0);
    EXPECT_TRUE(group.Holds(folder + "2.mail"));
    EXPECT_FALSE(group.Holds(folder + "3.mail"));
    EXPECT_EQ(group.Count(), 3u);
    EXPECT_EQ(group.Bytes(), 5 + 5 + 3);
    for (const std::string& name : names())  // only dot names while not durable
      EXPECT_TRUE(name == "taken.mail" || name[0] == '.') << name;

    EXPECT_EQ(group.Commit(), (std::vector<int>{0, EEXIST, 0}));
    EXPECT_EQ(names(), (std::vector<std::string>{"1.mail", "2.mail", "taken.mail"}));
    EXPECT_EQ(testenv::ReadFile(folder + "1.mail"), data);
    EXPECT_EQ(testenv::ReadFile(folder + "taken.mail"), "older");
    EXPECT_EQ(group.Count(), 0u);

    ASSERT_EQ(group.Add(folder + "3.mail", "never committed"), 0);
  }
  EXPECT_EQ(names(), (std::vector<std::string>{"1.mail", "2.mail", "taken.mail"}));
}

// A kept mail that is due is deleted on the server, which takes effect only
// when the session ends well: QUIT or the expunge answered. Until then the
// mail stays in the schedule, where the archive pass looks for mail still
// on the server.
TEST(ReceiveSessionEnd, DeletionsOfASessionThatDoesNotEndWellStayScheduled) {
  struct Row {
    const char* what;
    int type;
    const char* ending;  // the server's last replies; none: it closes
    bool deleted;
  } rows[] = {
      {"POP3, QUIT answered", 0, "+OK bye\r\n", true},
      {"POP3, connection closed before QUIT's answer", 0, nullptr, false},
      {"POP3, QUIT refused", 0, "-ERR some deleted messages not removed\r\n", false},
      {"IMAP, expunge answered", 1, "a006 OK expunged\r\n", true},
      {"IMAP, expunge refused", 1, "a006 NO expunge failed\r\n", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    testenv::TempDir dir;
    CTrovanixApp app;
    app.m_strDataFolder = dir.path() + "/";
    app.m_Config.m_UseDatabase = 0;
    app.m_Config.m_poptimeout = 5;
    const std::string id =
        row.type ? "7" : Format("%x", static_cast<unsigned>(app.m_Util.CRC32("kept")));
    platform::MakeDirs(app.m_strDataFolder + "box");
    testenv::WriteFile(app.m_strDataFolder + "box/" + id + ".send", "Subject: kept\r\n\r\nx\r\n");
    const std::string schedule = app.m_strDataFolder + "QuorvexScheduledDeleting.xml";
    testenv::WriteFile(schedule, "<ScheduledDeleting><box><EMAIL ID=\"" + id +
                                     "\" DATE=\"01.01.2020 00:00:00\"/></box></ScheduledDeleting>");

    peers::FakeServer server;
    if (row.type == 0) {
      server.Send("+OK ready\r\n").Expect("USER u").Send("+OK\r\n").Expect("PASS p");
      server.Send("+OK\r\n").Expect("STAT").Send("+OK 1 20\r\n").Expect("STAT");
      server.Send("+OK 1 20\r\n").Expect("UIDL").Send("+OK\r\n1 kept\r\n.\r\n");
      server.Expect("LIST").Send("+OK\r\n1 20\r\n.\r\n");
      server.Expect("DELE 1").Send("+OK\r\n").Expect("QUIT");
    } else {
      server.Send("* OK ready\r\n").Expect("a001 login \"u\" \"p\"").Send("a001 OK\r\n");
      server.Expect("a002 select inbox").Send("* 1 EXISTS\r\na002 OK [READ-WRITE] done\r\n");
      server.Expect("a003 fetch 1:* uid").Send("* 1 FETCH (UID 7)\r\na003 OK\r\n");
      server.Expect("a004 uid fetch 7 rfc822.size");
      server.Send("* 1 FETCH (UID 7 RFC822.SIZE 20)\r\na004 OK\r\n");
      server.Expect("a005 uid store 7 +flags (\\deleted)").Send("a005 OK\r\n");
      server.Expect("a006 expunge");
    }
    if (row.ending) server.Send(row.ending);
    if (row.ending && row.type == 1) server.Expect("a007 logout").Send("a007 OK\r\n");
    server.CloseConnection();
    ASSERT_TRUE(server.Start());

    CAccounts* account = app.m_Config.AddAccount("box");
    account->m_POPHOST = "127.0.0.1";
    account->m_PORT = server.port();
    account->m_SERVERTYPE = row.type;
    account->m_UID = "u";
    account->m_PWD = "p";
    account->m_LEAVEMAIL = 1;
    account->m_USESCHEDULEDDELETING = 1;
    account->m_SCHEDULEDDELETINGDAYS = 3;
    app.ReceiveAccountMails(*account);

    EXPECT_TRUE(server.WaitDone());
    EXPECT_EQ(server.Mismatches(), "");
    EXPECT_EQ(testenv::ReadFile(schedule).find("ID=\"" + id + "\"") == std::string::npos,
              row.deleted);
    const std::string log = ReadLogs(app.m_strDataFolder, "trovanixreceive_");
    EXPECT_EQ(
        testenv::CountOf(
            log, "account box: the session did not end well, its deletions stay scheduled (1)"),
        row.deleted ? 0 : 1)
        << log;
  }
}

// An IMAP server may answer the UID listing in any order: every message is
// fetched, once, in the first run, and a message not kept is deleted.
TEST(ReceiveListingOrder, EveryMessageComesInTheFirstRunWhateverTheListingsOrder) {
  const std::vector<int> uids{10, 20, 30, 40};
  struct Row {
    const char* what;
    std::vector<int> order;  // message numbers as the server lists them
  } rows[] = {{"descending", {4, 3, 2, 1}}, {"in swapped pairs", {2, 1, 4, 3}}};
  for (const Row& row : rows) {
    for (const bool keep : {true, false}) {
      SCOPED_TRACE(std::string(row.what) + (keep ? ", kept" : ", not kept"));
      testenv::TempDir dir;
      CTrovanixApp app;
      app.m_strDataFolder = dir.path() + "/";
      app.m_Config.m_UseDatabase = 0;
      app.m_Config.m_poptimeout = 5;

      peers::FakeServer server;
      server.Send("* OK ready\r\n").Expect("a001 login \"u\" \"p\"").Send("a001 OK\r\n");
      server.Expect("a002 select inbox").Send("* 4 EXISTS\r\na002 OK [READ-WRITE] done\r\n");
      std::string listing;
      for (int n : row.order) listing += Format("* %d FETCH (UID %d)\r\n", n, uids[n - 1]);
      server.Expect("a003 fetch 1:* uid").Send(listing + "a003 OK\r\n");
      int tag = 4;
      for (int uid : uids) {
        const std::string text = Format("Subject: mail %d\r\n\r\nx\r\n", uid);
        server.Expect(Format("a%03d uid fetch %d rfc822.size", tag, uid));
        server.Send(
            Format("* 1 FETCH (UID %d RFC822.SIZE %zu)\r\na%03d OK\r\n", uid, text.size(), tag));
        ++tag;
        server.Expect(Format("a%03d uid fetch %d rfc822", tag, uid));
        server.Send(Format("* 1 FETCH (UID %d RFC822 {%zu}\r\n", uid, text.size()) + text +
                    Format(")\r\na%03d OK\r\n", tag));
        ++tag;
      }
      if (!keep) {
        for (int uid : uids) {
          server.Expect(Format("a%03d uid store %d +flags (\\deleted)", tag, uid));
          server.Send(Format("a%03d OK\r\n", tag++));
        }
      }
      server.Expect(Format("a%03d expunge", tag)).Send(Format("a%03d OK\r\n", tag));
      ++tag;
      server.Expect(Format("a%03d logout", tag)).Send(Format("a%03d OK\r\n", tag));
      server.CloseConnection();
      ASSERT_TRUE(server.Start());

      CAccounts* account = app.m_Config.AddAccount("box");
      account->m_POPHOST = "127.0.0.1";
      account->m_PORT = server.port();
      account->m_SERVERTYPE = 1;
      account->m_UID = "u";
      account->m_PWD = "p";
      account->m_LEAVEMAIL = keep ? 1 : 0;
      app.ReceiveAccountMails(*account);

      EXPECT_TRUE(server.WaitDone());
      EXPECT_EQ(server.Mismatches(), "");
      std::vector<std::string> files;
      for (const auto& e : platform::ListDirectory(app.m_strDataFolder + "box/"))
        if (e.isFile) files.push_back(e.name);
      std::sort(files.begin(), files.end());
      EXPECT_EQ(files, (std::vector<std::string>{"10.mail", "20.mail", "30.mail", "40.mail"}));
      for (int uid : uids)
        EXPECT_EQ(testenv::ReadFile(app.m_strDataFolder + Format("box/%d.mail", uid)),
                  Format("Subject: mail %d\r\n\r\nx\r\n", uid));
    }
  }
}

// A deletion the server refuses (POP3 -ERR, IMAP NO) leaves the mail of an
// account that does not keep its mail pending: the next session deletes it
// without fetching it, and once that is confirmed nothing stays recorded.
TEST(ReceivePending, ARefusedDeletionIsDoneAgainWithoutAFetch) {
  const std::string mail = "Subject: x\r\n\r\nbody\r\n";
  for (int type : {0, 1}) {
    SCOPED_TRACE(type);
    testenv::TempDir dir;
    CTrovanixApp app;
    app.m_strDataFolder = dir.path() + "/";
    app.m_Config.m_UseDatabase = 0;
    app.m_Config.m_poptimeout = 5;
    const auto login = [&](peers::FakeServer& s) {
      if (type == 0) {
        s.Send("+OK ready\r\n").Expect("USER u").Send("+OK\r\n").Expect("PASS p");
        s.Send("+OK\r\n").Expect("STAT").Send("+OK 1 20\r\n").Expect("STAT");
        s.Send("+OK 1 20\r\n").Expect("UIDL").Send("+OK\r\n1 x%y\r\n.\r\n");
        s.Expect("LIST").Send(Format("+OK\r\n1 %zu\r\n.\r\n", mail.size()));
      } else {
        s.Send("* OK ready\r\n").Expect("a001 login \"u\" \"p\"").Send("a001 OK\r\n");
        s.Expect("a002 select inbox");
        s.Send("* 1 EXISTS\r\n* OK [UIDVALIDITY 5] ok\r\na002 OK [READ-WRITE] done\r\n");
        s.Expect("a003 fetch 1:* uid").Send("* 1 FETCH (UID 7)\r\na003 OK\r\n");
      }
    };
    peers::FakeServer first, second;
    login(first);
    login(second);
    if (type == 0) {
      first.Expect("RETR 1").Send("+OK\r\n" + mail + ".\r\n");
      first.Expect("DELE 1").Send("-ERR mailbox locked\r\n").Expect("QUIT").Send("+OK\r\n");
      // The header shows it is the mail recorded.
      second.Expect("TOP 1 0").Send("+OK\r\nSubject: x\r\n\r\n.\r\n");
      second.Expect("DELE 1").Send("+OK\r\n").Expect("QUIT").Send("+OK\r\n");
    } else {
      first.Expect("a004 uid fetch 7 rfc822.size");
      first.Send(Format("* 1 FETCH (UID 7 RFC822.SIZE %zu)\r\na004 OK\r\n", mail.size()));
      first.Expect("a005 uid fetch 7 rfc822");
      first.Send(Format("* 1 FETCH (UID 7 RFC822 {%zu}\r\n", mail.size()) + mail +
                 ")\r\na005 OK\r\n");
      first.Expect("a006 uid store 7 +flags (\\deleted)").Send("a006 NO not now\r\n");
      first.Expect("a007 expunge").Send("a007 OK\r\n");
      first.Expect("a008 logout").Send("a008 OK\r\n");
      second.Expect("a004 uid store 7 +flags (\\deleted)");
      second.Send("* 1 FETCH (UID 7 FLAGS (\\Deleted))\r\na004 OK\r\n");
      second.Expect("a005 expunge").Send("* 1 EXPUNGE\r\na005 OK\r\n");
      second.Expect("a006 logout").Send("a006 OK\r\n");
    }
    ASSERT_TRUE(first.Start());
    CAccounts* account = app.m_Config.AddAccount("box");
    account->m_POPHOST = "127.0.0.1";
    account->m_PORT = first.port();
    account->m_SERVERTYPE = type;
    account->m_UID = "u";
    account->m_PWD = "p";
    const std::string record = app.m_strDataFolder + "box/DeletionsPending.txt";

    app.ReceiveAccountMails(*account);
    EXPECT_TRUE(first.WaitDone());
    EXPECT_EQ(first.Mismatches(), "");
    EXPECT_EQ(testenv::ReadFile(record), type ? "imap 127.0.0.1 u 5/7\n"
                                              : Format("pop3 127.0.0.1 u x%%25y %zu %s\n",
                                                       mail.size(), HeaderDigest(mail).c_str()));

    ASSERT_TRUE(second.Start());
    account->m_PORT = second.port();
    app.ReceiveAccountMails(*account);
    EXPECT_TRUE(second.WaitDone());
    EXPECT_EQ(second.Mismatches(), "") << second.Received(0);
    EXPECT_FALSE(platform::PathExists(record));

    const std::string log = ReadLogs(app.m_strDataFolder, "trovanixreceive_");
    EXPECT_EQ(CountOf(log,
                      "account box: the server did not delete mail 1, the deletion did not "
                      "take effect\n"),
              1)
        << log;
    EXPECT_EQ(CountOf(log,
                      "account box: the deletion of mail 1 did not take effect, it is "
                      "deleted again and not fetched\n"),
              1)
        << log;
    EXPECT_EQ(CountOf(log, "Received : "), 1);
  }
}

// A POP3 listing that leaves a pending mail out once (a server that lags)
// does not end its record: listed again, the mail is deleted again, never
// fetched. Two sessions in a row that leave it out do.
TEST(ReceivePending, OneListingWithoutAPendingMailDoesNotEndIt) {
  const std::string mail = "Subject: x\r\n\r\nbody\r\n";
  for (const bool listedAgain : {true, false}) {
    SCOPED_TRACE(listedAgain);
    testenv::TempDir dir;
    CTrovanixApp app;
    app.m_strDataFolder = dir.path() + "/";
    app.m_Config.m_UseDatabase = 0;
    app.m_Config.m_poptimeout = 5;
    const auto login = [&](peers::FakeServer& s, bool listed) {
      s.Send("+OK ready\r\n").Expect("USER u").Send("+OK\r\n").Expect("PASS p").Send("+OK\r\n");
      if (listed) {
        s.Expect("STAT").Send("+OK 1 20\r\n").Expect("STAT").Send("+OK 1 20\r\n");
        s.Expect("UIDL").Send("+OK\r\n1 x%y\r\n.\r\n");
        s.Expect("LIST").Send(Format("+OK\r\n1 %zu\r\n.\r\n", mail.size()));
      } else {
        s.Expect("STAT").Send("+OK 0 0\r\n").Expect("STAT").Send("+OK 0 0\r\n");
        s.Expect("UIDL").Send("+OK\r\n.\r\n");
      }
    };
    peers::FakeServer first, lagging, last;
    login(first, true);
    first.Expect("RETR 1").Send("+OK\r\n" + mail + ".\r\n");
    first.Expect("DELE 1").Send("-ERR mailbox locked\r\n").Expect("QUIT").Send("+OK\r\n");
    login(lagging, false);
    lagging.Expect("QUIT").Send("+OK\r\n");
    login(last, listedAgain);
    if (listedAgain) {
      last.Expect("TOP 1 0").Send("+OK\r\nSubject: x\r\n\r\n.\r\n");
      last.Expect("DELE 1").Send("+OK\r\n");
    }
    last.Expect("QUIT").Send("+OK\r\n");

    CAccounts* account = app.m_Config.AddAccount("box");
    account->m_POPHOST = "127.0.0.1";
    account->m_UID = "u";
    account->m_PWD = "p";
    const std::string record = app.m_strDataFolder + "box/DeletionsPending.txt";
    for (peers::FakeServer* server : {&first, &lagging, &last}) {
      ASSERT_TRUE(server->Start());
      account->m_PORT = server->port();
      app.ReceiveAccountMails(*account);
      EXPECT_TRUE(server->WaitDone());
      EXPECT_EQ(server->Mismatches(), "");
      if (server == &lagging) {
        EXPECT_EQ(testenv::ReadFile(record),
                  Format("missed pop3 127.0.0.1 u x%%25y\npop3 127.0.0.1 u x%%25y %zu %s\n",
                         mail.size(), HeaderDigest(mail).c_str()));
      }
    }
    EXPECT_FALSE(platform::PathExists(record));
    EXPECT_EQ(CountOf(ReadLogs(app.m_strDataFolder, "trovanixreceive_"), "Received : "), 1);
  }
}

// The subjects of the mail files in `folder`, with how often each is there.
std::map<std::string, int> StoredSubjects(const std::string& folder) {
  std::map<std::string, int> count;
  for (const auto& e : platform::ListDirectory(folder)) {
    if (!EndsWithNoCase(e.name, ".mail")) continue;
    const std::string text = testenv::ReadFile(folder + e.name);
    const size_t at = text.find("Subject: ");
    if (at != std::string::npos) ++count[text.substr(at + 9, text.find('\r', at) - at - 9)];
  }
  return count;
}

peers::ScriptedPop3::Mail Numbered(const std::string& uidl, const std::string& subject) {
  return {uidl, "From: ann@example.org\r\nSubject: " + subject + "\r\n\r\nbody\r\n"};
}

// A data folder of its own and an account that does not keep its mail,
// fetching from a scripted POP3 server.
struct ScriptedBox {
  ScriptedBox(int useDatabase, int popTimeout) {
    app.m_strDataFolder = dir.path() + "/";
    app.m_Config.m_UseDatabase = useDatabase;
    app.m_Config.m_poptimeout = popTimeout;
    started = server.Start();
    account = app.m_Config.AddAccount("box");
    account->m_POPHOST = "127.0.0.1";
    account->m_PORT = server.port();
    account->m_UID = "u";
    account->m_PWD = "p";
    folder = app.m_strDataFolder + "box/";
  }
  void Receive() { app.ReceiveAccountMails(*account); }

  testenv::TempDir dir;
  CTrovanixApp app;
  peers::ScriptedPop3 server;
  bool started = false;
  CAccounts* account = nullptr;
  std::string folder;
};

// An account that does not keep its mail, a session whose deletions the
// server did not confirm, and a server that may have applied them anyway
// and then give the ids to new mails of the same sizes (message numbers as
// ids). A pending mail is deleted unread only when the server shows it is
// the mail recorded; any other mail under its id is new. A header by TOP
// that differs from the one RETR gave proves nothing: the mail is fetched
// and compared. Each mail is stored once and none is deleted unread.
TEST(ReceivePending, AnIdTheServerGivesAgainNamesANewMail) {
  using Quit = peers::ScriptedPop3::Quit;
  struct Row {
    const char* what;
    Quit quit;
    bool top;
    // After the first session: new mails under the ids "1" and "2" (when
    // the server applied the deletions), or beside the old ones.
    bool newMails;
    bool pendingLine;  // the first session ends with a pending record
    // A header line that RETR gives and TOP leaves out; the mails of the
    // first session are delivered and archived before the second.
    const char* retrOnly = "";
    bool uniqueIds = false;
  } rows[] = {
      {"QUIT unanswered, deletions applied, ids given again", Quit::kLost, true, true, true},
      {"the same, a server without TOP", Quit::kLost, false, true, true},
      {"QUIT unanswered, nothing applied", Quit::kDropped, true, false, true},
      {"the same, a server without TOP", Quit::kDropped, false, false, true},
      {"QUIT answered -ERR", Quit::kNotRemoved, true, false, true},
      {"QUIT answered after the time-out, ids given again", Quit::kLate, true, true, false},
      {"QUIT unanswered, nothing applied, RETR adds a line", Quit::kDropped, true, false, true,
       "Status: RO\r\n"},
      {"the same, unique ids", Quit::kDropped, true, false, true, "X-UIDL: 1\r\n", true},
  };
  for (const Row& row : rows) {
    for (int useDatabase : {0, 1}) {
      SCOPED_TRACE(std::string(row.what) + (useDatabase ? ", database" : ", no database"));
      ScriptedBox box(useDatabase, 1);
      ASSERT_TRUE(box.started);
      peers::ScriptedPop3& server = box.server;
      const std::string& folder = box.folder;
      server.SetTop(row.top);
      server.SetQuit(row.quit, 2500);
      server.SetRetrOnlyLine(row.retrOnly);
      const auto mail = [&row](const char* number, const char* subject) {
        return Numbered(row.uniqueIds ? std::string("id-") + subject : number, subject);
      };
      server.SetMails({mail("1", "A"), mail("2", "B")});

      box.Receive();
      EXPECT_EQ(platform::PathExists(folder + "DeletionsPending.txt"), row.pendingLine);
      const std::string archived = folder + "archived/";
      if (*row.retrOnly) {
        platform::MakeDirs(archived);
        for (const auto& e : platform::ListDirectory(folder)) {
          if (!EndsWithNoCase(e.name, ".mail")) continue;
          ASSERT_EQ(platform::MoveNoReplace(folder + e.name, archived + e.name), 0);
        }
      }
      const bool applied = row.quit == Quit::kLost || row.quit == Quit::kLate;
      EXPECT_EQ(server.Mails().empty(), applied);
      if (row.newMails)
        server.SetMails({Numbered("1", "C"), Numbered("2", "D")});
      else
        server.SetMails({mail("1", "A"), mail("2", "B"), mail("3", "C")});
      server.SetQuit(Quit::kOk);
      server.ClearCommands();
      box.Receive();

      std::map<std::string, int> expected{{"A", 1}, {"B", 1}, {"C", 1}};
      if (row.newMails) expected["D"] = 1;
      std::map<std::string, int> stored = StoredSubjects(folder);
      for (const auto& [subject, times] : StoredSubjects(archived)) stored[subject] += times;
      EXPECT_EQ(stored, expected);
      EXPECT_TRUE(server.Mails().empty());
      EXPECT_FALSE(platform::PathExists(folder + "DeletionsPending.txt"));
      const std::vector<std::string> commands = server.Commands();
      const auto sent = [&](const std::string& command) {
        return std::count(commands.begin(), commands.end(), command);
      };
      // The old mails are not fetched again where the server can show them.
      if (!row.newMails) {
        EXPECT_EQ(sent("RETR 1") + sent("RETR 2"), row.top && !*row.retrOnly ? 0 : 2);
        EXPECT_EQ(sent("RETR 3"), 1);
      }
      const std::string log = ReadLogs(box.app.m_strDataFolder, "trovanixreceive_");
      EXPECT_EQ(CountOf(log, "the session did not end well"), row.pendingLine ? 1 : 0) << log;
      EXPECT_EQ(CountOf(log, "it is deleted again"), row.newMails ? 0 : 2) << log;
      EXPECT_EQ(CountOf(log, "it is a new mail"), row.newMails && row.pendingLine ? 2 : 0) << log;
      if (!row.pendingLine) {
        EXPECT_EQ(CountOf(log, "did not take effect"), 0) << log;
      }
    }
  }
}

// A record that cannot be saved (its name taken by a folder) is not
// reported as saved: the log does not promise that the next run deletes
// the mails unread; that run fetches them and compares them with what was
// received, and each mail is still stored once.
TEST(ReceivePending, ARecordThatCannotBeSavedIsNotReportedAsSaved) {
  ScriptedBox box(0, 5);
  ASSERT_TRUE(box.started);
  box.server.SetMails({Numbered("1", "A"), Numbered("2", "B")});
  box.server.SetQuit(peers::ScriptedPop3::Quit::kDropped);
  platform::MakeDirs(box.folder + "DeletionsPending.txt/");
  box.Receive();
  const std::string log = ReadLogs(box.app.m_strDataFolder, "trovanixreceive_");
  const auto Has = [&log](const std::string& part) { return log.find(part) != std::string::npos; };
  EXPECT_TRUE(Has("account box: cannot save " + box.folder + "DeletionsPending.txt")) << log;
  EXPECT_TRUE(
      Has("account box: the session did not end well, the deletion of 2 mails did not "
          "take effect\n"))
      << log;
  EXPECT_FALSE(Has("deleted again at the next run")) << log;

  box.server.SetQuit(peers::ScriptedPop3::Quit::kOk);
  box.Receive();
  EXPECT_EQ(StoredSubjects(box.folder), (std::map<std::string, int>{{"A", 1}, {"B", 1}}));
  EXPECT_TRUE(box.server.Mails().empty());
}

// Lines of the record that name mails this program never fetched (an
// older version's line without what proves its mail, or one whose mail is
// another) keep nothing back: the mails are delivered. Lines of another
// mailbox (the host written another way) go after a session that ended
// well, unless another account receives into the same folder.
TEST(ReceivePending, LinesThatProveNoListedMailKeepNothingBack) {
  for (int useDatabase : {0, 1}) {
    for (bool shared : {false, true}) {
      SCOPED_TRACE(Format("database %d, shared %d", useDatabase, shared));
      ScriptedBox box(useDatabase, 5);
      ASSERT_TRUE(box.started);
      const std::string& folder = box.folder;
      const peers::ScriptedPop3::Mail e = Numbered("1", "E"), f = Numbered("2", "F");
      box.server.SetMails({e, f});
      if (shared) box.app.m_Config.AddAccount("other")->m_DATADIR = "box";
      platform::MakeDirs(folder);
      const std::string elsewhere =
          Format("broke pop3 Mail.Example.org u 4\npop3 Mail.Example.org u 1 %zu %s\n",
                 e.text.size(), HeaderDigest(e.text).c_str());
      ASSERT_EQ(
          platform::AtomicWriteFile(
              folder + "DeletionsPending.txt",
              elsewhere + Format("pop3 127.0.0.1 u 1\npop3 127.0.0.1 u 2 %zu %s\n", f.text.size(),
                                 HeaderDigest(Numbered("2", "G").text).c_str())),
          0);

      box.Receive();
      EXPECT_EQ(StoredSubjects(folder), (std::map<std::string, int>{{"E", 1}, {"F", 1}}));
      EXPECT_TRUE(box.server.Mails().empty());
      EXPECT_EQ(testenv::ReadFile(folder + "DeletionsPending.txt"), shared ? elsewhere : "");
    }
  }
}

// Three mails that each break every session (a session time limit): they
// stay on the server until a session ends well, so the mails behind them
// come within four runs, and each of those once.
TEST(ReceivePending, MailsBehindSeveralThatBreakEverySessionComeWithinFourRuns) {
  for (int useDatabase : {0, 1}) {
    SCOPED_TRACE(useDatabase);
    ScriptedBox box(useDatabase, 5);
    ASSERT_TRUE(box.started);
    peers::ScriptedPop3& server = box.server;
    const std::string& folder = box.folder;
    server.SetMails({Numbered("a", "a"), Numbered("x", "x"), Numbered("y", "y"), Numbered("z", "z"),
                     Numbered("b", "b"), Numbered("c", "c")});
    server.BreakOn({"x", "y", "z"});
    const std::map<std::string, int> all{{"a", 1}, {"b", 1}, {"c", 1}};
    int runs = 0;
    while (StoredSubjects(folder) != all && runs < 10) {
      ++runs;
      box.Receive();
    }
    EXPECT_LE(runs, 4);
    EXPECT_EQ(StoredSubjects(folder), all);
    // They are tried again after the session that ended well.
    box.Receive();
    box.Receive();
    EXPECT_EQ(StoredSubjects(folder), all);
    std::vector<std::string> left;
    for (const auto& mail : server.Mails()) left.push_back(mail.uidl);
    EXPECT_EQ(left, (std::vector<std::string>{"x", "y", "z"}));
  }
}

// A mail whose fetch broke off one session is left out until a session has
// gone through the other mails, whether or not that session then ends
// well: with a server whose QUIT never succeeds it still comes. A pending
// mail whose TOP ends every session is left out as one whose RETR does, so
// the mails behind it come. Each mail is stored once.
TEST(ReceivePending, AMailThatBrokeASessionComesThoughNoSessionEndsWell) {
  using Quit = peers::ScriptedPop3::Quit;
  struct Row {
    const char* what;
    Quit quit;  // after the first session
    bool topBreaks;
    int runs;  // at most, the first included
  } rows[] = {
      {"QUIT closed without a reply", Quit::kDropped, false, 3},
      {"QUIT answered -ERR", Quit::kNotRemoved, false, 3},
      {"every TOP ends the session", Quit::kOk, true, 4},
  };
  for (const Row& row : rows) {
    for (int useDatabase : {0, 1}) {
      SCOPED_TRACE(std::string(row.what) + (useDatabase ? ", database" : ", no database"));
      ScriptedBox box(useDatabase, 5);
      ASSERT_TRUE(box.started);
      peers::ScriptedPop3& server = box.server;
      std::map<std::string, int> all;
      if (row.topBreaks) {
        // Two mails left pending, and a new one behind them.
        server.SetMails({Numbered("a", "a"), Numbered("b", "b")});
        server.SetQuit(Quit::kDropped);
        box.Receive();
        server.SetMails({Numbered("a", "a"), Numbered("b", "b"), Numbered("c", "c")});
        all = {{"a", 1}, {"b", 1}, {"c", 1}};
      } else {
        // The first session breaks in the fetch of x, once.
        server.SetMails({Numbered("a", "a"), Numbered("x", "x"), Numbered("b", "b")});
        server.BreakOn({"x"});
        box.Receive();
        server.BreakOn({});
        all = {{"a", 1}, {"x", 1}, {"b", 1}};
      }
      server.SetQuit(row.quit);
      server.SetTopBreaks(row.topBreaks);
      int runs = 1;
      while (StoredSubjects(box.folder) != all && runs < 8) {
        ++runs;
        box.Receive();
      }
      EXPECT_LE(runs, row.runs);
      box.Receive();
      box.Receive();
      EXPECT_EQ(StoredSubjects(box.folder), all);
    }
  }
}

// Counts the whole writes of the pending record (each ends in a rename)
// into `rewrites` until the probe is cleared.
void CountRecordRewrites(int& rewrites) {
  platform::SetFileProbeForTest([&rewrites](const char* op, const std::string& path) {
    if (std::string(op) == "rename" && path.find("DeletionsPending") != std::string::npos)
      ++rewrites;
    return 0;
  });
}

// A session that only adds mails to the pending record appends their lines
// instead of writing the record again; a last line cut off by a kill
// proves nothing: its mail is fetched and compared, and each mail is still
// stored once. A last line that lacks only its line end (a hand edit) still
// proves its mail; the next change writes the record whole, never gluing a
// line onto it.
TEST(ReceivePending, TheRecordGrowsByItsNewLinesAndACutLastLineProvesNothing) {
  struct Row {
    const char* what;
    size_t cut;  // bytes taken off the end of the record
    long retrs;  // of the mails recorded
  } rows[] = {
      {"cut in its header digest", 20, 1},
      {"without its line end", 1, 0},
  };
  for (const Row& row : rows) {
    for (int useDatabase : {0, 1}) {
      SCOPED_TRACE(Format("%s, database %d", row.what, useDatabase));
      ScriptedBox box(useDatabase, 5);
      ASSERT_TRUE(box.started);
      std::vector<peers::ScriptedPop3::Mail> mails;
      std::map<std::string, int> all;
      for (int i = 0; i < 150; ++i) {
        mails.push_back(Numbered(Format("m%d", i), Format("m%d", i)));
        all[Format("m%d", i)] = 1;
      }
      box.server.SetMails(mails);
      box.server.SetQuit(peers::ScriptedPop3::Quit::kDropped);
      const std::string record = box.folder + "DeletionsPending.txt";
      int rewrites = 0;
      CountRecordRewrites(rewrites);
      box.Receive();
      EXPECT_EQ(rewrites, 1);
      EXPECT_EQ(ReadDeletionsPending(box.folder).size(), mails.size());

      std::string text = testenv::ReadFile(record);
      ASSERT_EQ(text.back(), '\n');
      text.resize(text.size() - row.cut);
      ASSERT_EQ(platform::AtomicWriteFile(record, text), 0);
      // A new mail, and the deletions left pending again.
      mails.push_back(Numbered("new", "new"));
      all["new"] = 1;
      box.server.SetMails(mails);
      box.server.ClearCommands();
      rewrites = 0;
      box.Receive();
      platform::SetFileProbeForTest(nullptr);
      EXPECT_EQ(rewrites, 1);
      bool whole = false;
      EXPECT_EQ(ReadDeletionsPending(box.folder, &whole).size(), mails.size());
      EXPECT_TRUE(whole);

      box.server.SetQuit(peers::ScriptedPop3::Quit::kOk);
      box.Receive();
      EXPECT_EQ(StoredSubjects(box.folder), all);
      EXPECT_TRUE(box.server.Mails().empty());
      const std::vector<std::string> commands = box.server.Commands();
      EXPECT_EQ(std::count_if(commands.begin(), commands.end(),
                              [](const std::string& c) { return c.rfind("RETR ", 0) == 0; }),
                row.retrs + 1);
    }
  }
}

// What a whole write of the record cut short by a kill left (its temporary
// file) goes when the next session starts, also when that session only
// appends; one that a live writer holds stays.
TEST(ReceivePending, AKilledWholeWriteOfTheRecordLeavesNothingBehind) {
  for (int useDatabase : {0, 1}) {
    SCOPED_TRACE(useDatabase);
    ScriptedBox box(useDatabase, 5);
    ASSERT_TRUE(box.started);
    box.server.SetMails({Numbered("a", "a")});
    box.server.SetQuit(peers::ScriptedPop3::Quit::kDropped);
    box.Receive();
    const std::string record = box.folder + "DeletionsPending.txt";
    const std::string stale = record + ".tmp0123456789abcdef";
    const std::string live = record + ".tmpfedcba9876543210";
    testenv::WriteFile(stale, "pop3 127.0.0.1 u a\n");
    testenv::WriteFile(live, "pop3 127.0.0.1 u a\n");
    const platform::UniqueFd held(::open(live.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);

    box.server.SetMails({Numbered("a", "a"), Numbered("b", "b")});
    int rewrites = 0;
    CountRecordRewrites(rewrites);
    box.Receive();
    platform::SetFileProbeForTest(nullptr);
    EXPECT_EQ(rewrites, 0);
    EXPECT_EQ(ReadDeletionsPending(box.folder).size(), 2u);
    EXPECT_FALSE(platform::PathExists(stale));
    EXPECT_TRUE(platform::PathExists(live));
  }
}

// A link in place of the record is replaced by the record, as a whole
// write replaces it, and never written through.
TEST(ReceivePending, ALinkInPlaceOfTheRecordIsNotWrittenThrough) {
  ScriptedBox box(0, 5);
  ASSERT_TRUE(box.started);
  box.server.SetMails({Numbered("a", "a")});
  box.server.SetQuit(peers::ScriptedPop3::Quit::kDropped);
  platform::MakeDirs(box.folder);
  const std::string elsewhere = box.dir.path() + "/elsewhere";
  const std::string line = "pop3 127.0.0.1 u old\n";
  testenv::WriteFile(elsewhere, line);
  const std::string record = box.folder + "DeletionsPending.txt";
  ASSERT_EQ(::symlink(elsewhere.c_str(), record.c_str()), 0);

  box.Receive();

  EXPECT_EQ(testenv::ReadFile(elsewhere), line);
  EXPECT_FALSE(platform::IsSymlink(record));
  EXPECT_EQ(ReadDeletionsPending(box.folder).size(), 2u);
}

class ReceiveProtocolTest : public ReceiveTest, public ::testing::WithParamInterface<int> {};

TEST_P(ReceiveProtocolTest, FetchesEveryMessageIntoItsMailFileAndDeletesItOnTheServer) {
  const int type = GetParam();
  const bool imap = type == 1 || type == 3;
  const std::string user = Server().NewUser();
  ASSERT_TRUE(Server().Seed(user, "first", kPlain));
  ASSERT_TRUE(Server().Seed(user, "second", kTricky));
  CAccounts* account = Account(type, user);

  app_.ReceiveAccountMails(*account);

  const std::string id1 = imap ? "1" : PopId("first");
  const std::string id2 = imap ? "2" : PopId("second");
  std::vector<std::string> expected{id1 + ".mail", id2 + ".mail"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Files(), expected);
  EXPECT_EQ(testenv::ReadFile(Folder() + id1 + ".mail"), kPlain);
  std::string tricky = kTricky;
  if (imap) std::replace(tricky.begin(), tricky.end(), '\0', '\x80');  // Dovecot's IMAP does this
  EXPECT_EQ(testenv::ReadFile(Folder() + id2 + ".mail"), tricky);
  EXPECT_TRUE(Server().Messages(user).empty());

  const std::string log = ReceiveLog();
  const size_t plain = sizeof kPlain - 1;
  EXPECT_TRUE(Has(log, "Receiving Mails of Account: box\n")) << log;
  EXPECT_TRUE(
      Has(log, imap ? "IMAP MailBox Have : 2 Emails \n" : "Pop3 MailBox Have : 2 Emails \n"))
      << log;
  EXPECT_TRUE(
      Has(log, Format("Mail 1 Received : localhost box\\%s : +OK %zu\n", id1.c_str(), plain)))
      << log;
  EXPECT_TRUE(Has(log, Format("OK 2 %s Mails Received, Size: %zu in ", imap ? "IMAP" : "POP3",
                              plain + kTricky.size())))
      << log;
  EXPECT_TRUE(Has(log, " : " + LoadResString(88) + "\n")) << log;
  const std::string traffic = TrafficLog();
  EXPECT_TRUE(
      Has(traffic,
          Format("RETR 200 localhost box %zu Ann_<ann@example.org> bob@example.org \n", plain)))
      << traffic;
  EXPECT_TRUE(Has(
      traffic, Format("RETR 200 localhost box %zu c@example.org d@example.org \n", kTricky.size())))
      << traffic;
}

std::string ProtocolName(const ::testing::TestParamInfo<int>& info) {
  static const char* const names[] = {"Pop3", "Imap", "Pop3Tls", "ImapTls"};
  return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(Protocols, ReceiveProtocolTest, ::testing::Values(0, 1, 2, 3),
                         ProtocolName);

// Kept mail, with the pull dates in the database or the schedule in the
// side file, over POP3 and IMAP.
struct KeepCase {
  const char* name;
  int useDatabase;
  int type;
};

class ReceiveKeepTest : public ReceiveTest, public ::testing::WithParamInterface<KeepCase> {};

TEST_P(ReceiveKeepTest, KeptMailIsFetchedOnceAndDeletedOnTheServerWhenDue) {
  const KeepCase& c = GetParam();
  app_.m_Config.m_UseDatabase = c.useDatabase;
  const std::string user = Server().NewUser();
  ASSERT_TRUE(Server().Seed(user, "kept", kPlain));
  CAccounts* account = Account(c.type, user);
  account->m_LEAVEMAIL = 1;
  account->m_USESCHEDULEDDELETING = 1;
  account->m_SCHEDULEDDELETINGDAYS = 3;
  const std::string id = c.type == 1 ? "1" : PopId("kept");
  const std::time_t t0 = std::time(nullptr);

  // Each run starts from what is stored, as a new process would.
  auto run = [&](std::time_t now) {
    platform::Clock::SetFixed(now);
    account->m_DeleteSchedule.clear();
    app_.ReceiveAccountMails(*account);
  };

  run(t0);
  EXPECT_EQ(Files(), std::vector<std::string>{id + ".mail"});
  EXPECT_EQ(Server().Messages(user).size(), 1u);
  if (!c.useDatabase) {
    EXPECT_TRUE(Has(ReceiveLog(), Format("account box: Add ID %s and deleteDate %s to array",
                                         id.c_str(), id.c_str())));
    EXPECT_TRUE(Has(testenv::ReadFile(app_.m_strDataFolder + "QuorvexScheduledDeleting.xml"),
                    "ID=\"" + id + "\""));
  }

  run(t0 + 86400);
  EXPECT_EQ(Files(), std::vector<std::string>{id + ".mail"});
  EXPECT_EQ(Server().Messages(user).size(), 1u);
  EXPECT_EQ(CountOf(ReceiveLog(), "Received : "), 1);

  run(t0 + 3 * 86400 + 1);
  EXPECT_EQ(Files(), std::vector<std::string>{id + ".mail"});
  EXPECT_TRUE(Server().Messages(user).empty());
  const std::string log = ReceiveLog();
  if (c.useDatabase) {
    EXPECT_TRUE(Has(log, Format("dtMail %s, dtNow %s, delete after 3 days",
                                DeleteSchedule::FormatDate(t0).c_str(),
                                DeleteSchedule::FormatDate(t0 + 3 * 86400 + 1).c_str())))
        << log;
    EXPECT_TRUE(Has(log, "account box: deleted mail " + Folder() + id + " from pop3 server"))
        << log;
  } else {
    EXPECT_TRUE(Has(log, "account box: mark Mail 0 as deleted in array")) << log;
    EXPECT_FALSE(Has(testenv::ReadFile(app_.m_strDataFolder + "QuorvexScheduledDeleting.xml"),
                     "ID=\"" + id + "\""));
  }
  EXPECT_EQ(CountOf(log, "Received : "), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Stores, ReceiveKeepTest,
    ::testing::Values(KeepCase{"DatabasePop3", 1, 0}, KeepCase{"DatabaseImap", 1, 1},
                      KeepCase{"SideFilePop3", 0, 0}, KeepCase{"SideFileImap", 0, 1}),
    [](const ::testing::TestParamInfo<KeepCase>& info) { return std::string(info.param.name); });

// Without the database, end to end: once two receives in a row no longer
// find a kept mail on the server, the next archive pass removes its file,
// which no receive needs any more, while the file of a mail still on the
// server stays. The pass runs in a process of its own.
TEST_F(ReceiveTest, KeptMailsFileGoesWithTheArchivePassAfterTheServerDeletedTheMail) {
  app_.m_Config.m_UseDatabase = 0;
  struct Box {
    int type;
    std::string user;
    CAccounts* account;
  };
  std::vector<Box> boxes;
  for (int type : {0, 1}) {
    Box b{type, Server().NewUser(), app_.m_Config.AddAccount(type ? "imap" : "pop")};
    enginetest::FetchFromDovecot(*b.account, Server(), type, b.user, "secret");
    b.account->m_LEAVEMAIL = 1;
    b.account->m_USESCHEDULEDDELETING = 1;
    b.account->m_SCHEDULEDDELETINGDAYS = 3;
    ASSERT_TRUE(Server().Seed(b.user, "first", kPlain));
    boxes.push_back(b);
  }
  const std::time_t t0 = std::time(nullptr);
  // Each run starts from what is stored, and the send pass delivers what
  // it fetched.
  const auto receive = [&](std::time_t now) {
    platform::Clock::SetFixed(now);
    for (const Box& b : boxes) {
      b.account->m_DeleteSchedule.clear();
      app_.ReceiveAccountMails(*b.account);
      const std::string folder = app_.m_strDataFolder + b.account->m_DATADIR + "/";
      for (const auto& e : platform::ListDirectory(folder)) {
        if (!EndsWithNoCase(e.name, ".mail")) continue;
        const std::string sent = folder + e.name.substr(0, e.name.size() - 5) + ".send";
        ASSERT_EQ(std::rename((folder + e.name).c_str(), sent.c_str()), 0);
      }
    }
  };
  receive(t0);
  for (const Box& b : boxes) ASSERT_TRUE(Server().Seed(b.user, "second", kPlain));
  receive(t0 + 2 * 86400);
  receive(t0 + 3 * 86400 + 60);
  for (const Box& b : boxes)
    EXPECT_EQ(Server().Messages(b.user), std::vector<std::string>{"second"});
  // A mail this program deleted in a session that ended well has left the
  // server: the first listing without it records it gone.
  receive(t0 + 3 * 86400 + 120);
  for (const Box& b : boxes) {
    const std::string first = b.type ? "1" : PopId("first");
    const GoneKeptMails gone = ReadGoneKeptMails(app_.m_strDataFolder + b.account->m_DATADIR + "/");
    EXPECT_EQ(gone.count(first), 1u) << b.account->m_sAccountName;
  }
  EXPECT_FALSE(Has(ReceiveLog(), "is not in the server's listing")) << ReceiveLog();
  receive(t0 + 3 * 86400 + 180);

  CTrovanixApp archive;
  archive.m_strDataFolder = app_.m_strDataFolder;
  archive.m_Config.m_UseDatabase = 0;
  archive.m_Config.m_ArchivingOn = 1;
  archive.m_Config.m_ArchivingDelete = 1;
  for (const Box& b : boxes) {
    CAccounts* a = archive.m_Config.AddAccount(b.account->m_sAccountName);
    a->m_LEAVEMAIL = 1;
    a->m_USESCHEDULEDDELETING = 1;
    a->m_SCHEDULEDDELETINGDAYS = 3;
  }
  archive.ReorgArchive();
  for (const Box& b : boxes) {
    SCOPED_TRACE(b.account->m_sAccountName);
    const std::string second = b.type ? "2.send" : PopId("second") + ".send";
    std::vector<std::string> left;
    for (const auto& e : platform::ListDirectory(app_.m_strDataFolder + b.account->m_DATADIR))
      if (EndsWithNoCase(e.name, ".send")) left.push_back(e.name);
    EXPECT_EQ(left, std::vector<std::string>{second});
  }
  EXPECT_TRUE(Has(ReceiveLog(), "Archiving Complete of 4 files")) << ReceiveLog();
}

// How often each subject went to `rcpt` alone.
std::map<std::string, int> DeliveredSubjects(const std::string& rcpt) {
  std::map<std::string, int> count;
  for (const peers::SinkMail& mail : Sink().Mails()) {
    if (mail.rcptTos != std::vector<std::string>{rcpt}) continue;
    const size_t at = mail.data.find("Subject: ");
    if (at != std::string::npos)
      ++count[mail.data.substr(at + 9, mail.data.find('\r', at) - at - 9)];
  }
  return count;
}

struct RenumberCase {
  const char* name;
  int useDatabase;
  bool keepMails;  // the old mails stay in the renumbered mailbox
};

// Receive tests whose mails are then delivered to the SMTP sink.
class ReceiveToSinkTest : public ReceiveTest {
 protected:
  void SetUp() override {
    ReceiveTest::SetUp();
    REQUIRE_PEER(peers::SmtpSink::Available() && Sink().ok(), "aiosmtpd");
    Sink().Clear();
    app_.m_Config.m_SMTPServers.emplace_back("s", "127.0.0.1", Sink().port(), "pm@corp.example", 0,
                                             0, "", "", 0, 1);
  }
};

class RenumberFixture : public ReceiveToSinkTest {
 protected:
  CAccounts* KeepingAccount(const std::string& user) {
    CAccounts* account = Account(1, user);
    account->m_DEST = "renumbered@corp.example";
    account->ParseDomains();
    account->m_LEAVEMAIL = 1;
    account->m_USESCHEDULEDDELETING = 1;
    account->m_SCHEDULEDDELETINGDAYS = 3;
    return account;
  }

  // One run of a new process: receive, then deliver.
  void Run(CAccounts* account, std::time_t now) {
    platform::Clock::SetFixed(now);
    account->m_DeleteSchedule.clear();
    app_.ReceiveAccountMails(*account);
    app_.SendAllLists();
  }

  // How often each subject was delivered.
  std::map<std::string, int> Delivered() const {
    return DeliveredSubjects("renumbered@corp.example");
  }
};

class ReceiveRenumberTest : public RenumberFixture,
                            public ::testing::WithParamInterface<RenumberCase> {};

std::string Subject(const std::string& subject) {
  return "From: a@example.org\r\nTo: b@example.org\r\nSubject: " + subject + "\r\n\r\nx\r\n";
}

// Kept mails, then the mailbox renumbered and new mails in it, with runs
// over the days their deletion falls due: every mail of the new mailbox is
// delivered once and deleted on the server only after it was delivered; no
// deletion of an old UID takes a new mail.
TEST_P(ReceiveRenumberTest, ANewUidValidityMakesEveryMailInTheMailboxNew) {
  const RenumberCase& c = GetParam();
  app_.m_Config.m_UseDatabase = c.useDatabase;
  app_.m_Config.m_MailLimitOn = 1;
  app_.m_Config.m_MailLimitCount = 2;  // the new mailbox takes two runs
  const std::string user = Server().NewUser();
  for (const char* s : {"old1", "old2", "old3"}) ASSERT_TRUE(Server().Seed(user, s, Subject(s)));
  CAccounts* account = KeepingAccount(user);
  const std::time_t t0 = std::time(nullptr);
  const std::time_t day = 86400;

  Run(account, t0);
  Run(account, t0 + 60);
  const std::string before = Server().UidValidity(user);
  ASSERT_TRUE(Server().Renumber(user, c.keepMails));
  for (const char* s : {"new1", "new2", "new3"}) ASSERT_TRUE(Server().Seed(user, s, Subject(s)));
  const std::string after = Server().UidValidity(user);
  ASSERT_NE(after, before);
  const std::vector<std::string> onServer = Server().Messages(user);

  Run(account, t0 + day);
  EXPECT_EQ(CountOf(ReceiveLog(),
                    Format("account box: the mailbox's UIDVALIDITY changed from %s to %s, every "
                           "mail in it is new\n",
                           before.c_str(), after.c_str())),
            1)
      << ReceiveLog();
  Run(account, t0 + day + 60);
  Run(account, t0 + 2 * day);
  if (c.keepMails) Run(account, t0 + 2 * day + 60);  // six mails, two a run

  // The old mails fell due now: nothing on the server goes.
  Run(account, t0 + 3 * day + 60);
  EXPECT_EQ(Server().Messages(user), onServer);

  // The new mailbox's mails fall due three days after their fetch.
  Run(account, t0 + 4 * day + 60);
  Run(account, t0 + 5 * day + 120);
  EXPECT_TRUE(Server().Messages(user).empty());
  ASSERT_TRUE(Server().Seed(user, "late", Subject("late")));
  Run(account, t0 + 5 * day + 180);
  Run(account, t0 + 5 * day + 240);  // the second listing without the mails deleted

  std::map<std::string, int> expected{{"old1", 1}, {"old2", 1}, {"old3", 1}, {"new1", 1},
                                      {"new2", 1}, {"new3", 1}, {"late", 1}};
  if (c.keepMails)
    for (const char* s : {"old1", "old2", "old3"}) expected[s] = 2;  // copied over: new mails
  EXPECT_EQ(Delivered(), expected);
  EXPECT_EQ(CountOf(ReceiveLog(), "UIDVALIDITY changed"), 1);

  // Every delivered mail, the old mailbox's too, is archived once; then its
  // file goes once its mail has left the server.
  CTrovanixApp archive;
  archive.m_strDataFolder = app_.m_strDataFolder;
  archive.m_Config.m_UseDatabase = c.useDatabase;
  archive.m_Config.m_ArchivingOn = 1;
  archive.m_Config.m_ArchivingDelete = 1;
  CAccounts* archived = archive.m_Config.AddAccount("box");
  archived->m_LEAVEMAIL = 1;
  archived->m_USESCHEDULEDDELETING = 1;
  archived->m_SCHEDULEDDELETINGDAYS = 3;
  archive.ReorgArchive();
  EXPECT_TRUE(Has(ReceiveLog(), Format("Archiving Complete of %d files", c.keepMails ? 10 : 7)))
      << ReceiveLog();
  std::vector<std::string> mailFiles;
  for (const std::string& name : Files())
    if (EndsWithNoCase(name, ".send") || EndsWithNoCase(name, ".mail")) mailFiles.push_back(name);
  const std::string lateFile = c.keepMails ? "7.send" : "4.send";
  EXPECT_EQ(mailFiles,
            c.useDatabase ? std::vector<std::string>{} : std::vector<std::string>{lateFile});
}

INSTANTIATE_TEST_SUITE_P(Stores, ReceiveRenumberTest,
                         ::testing::Values(RenumberCase{"DatabaseEmptied", 1, false},
                                           RenumberCase{"DatabaseMailsLeft", 1, true},
                                           RenumberCase{"SideFileEmptied", 0, false},
                                           RenumberCase{"SideFileMailsLeft", 0, true}),
                         [](const ::testing::TestParamInfo<RenumberCase>& info) {
                           return std::string(info.param.name);
                         });

// The clock at each step of a change of UIDVALIDITY, as epoch seconds.
struct ClockCase {
  const char* name;
  std::time_t oldAt;     // the old mailbox's mails are fetched
  std::time_t changeAt;  // the change is seen, the mails then in the new mailbox fetched
  std::time_t afterAt;   // a mail that came later is fetched
};

void PrintTo(const ClockCase& c, std::ostream* os) { *os << c.name; }

std::time_t Utc(int month, int day, int hour, int minute) {
  std::tm tm{};
  tm.tm_year = 2026 - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  return timegm(&tm);
}

class ReceiveRenumberClockTest : public RenumberFixture,
                                 public ::testing::WithParamInterface<ClockCase> {
 protected:
  void SetUp() override {
    RenumberFixture::SetUp();
    if (const char* tz = std::getenv("TZ")) oldTz_ = tz;
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
  }
  void TearDown() override {
    if (oldTz_)
      setenv("TZ", oldTz_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
    RenumberFixture::TearDown();
  }
  std::optional<std::string> oldTz_;
};

// With the fetched-mail database, which mailbox a row belongs to does not
// hang on the clock: the old mailbox's rows never take a new mail with the
// same UID, the new one's always count, and each mail is deleted on the
// server on the day its own row falls due. The archive removes delivered
// files meanwhile, so only the rows know what was fetched.
TEST_P(ReceiveRenumberClockTest, EveryMailOnceAndDeletedOnItsDayWhateverTheClockDid) {
  const ClockCase& c = GetParam();
  app_.m_Config.m_UseDatabase = 1;
  const std::string user = Server().NewUser();
  for (const char* s : {"old1", "old2"}) ASSERT_TRUE(Server().Seed(user, s, Subject(s)));
  CAccounts* account = KeepingAccount(user);
  const std::time_t day = 86400;
  Run(account, c.oldAt);

  const std::string before = Server().UidValidity(user);
  ASSERT_TRUE(Server().Renumber(user, false));
  for (const char* s : {"new1", "new2"}) ASSERT_TRUE(Server().Seed(user, s, Subject(s)));
  ASSERT_NE(Server().UidValidity(user), before);
  Run(account, c.changeAt);
  ASSERT_TRUE(Server().Seed(user, "new3", Subject("new3")));
  Run(account, c.afterAt);

  for (const std::string& name : Files())
    if (EndsWithNoCase(name, ".send")) platform::RemoveFile(Folder() + name);
  Run(account, c.afterAt + 60);

  const std::time_t firstDue = std::min(c.changeAt, c.afterAt) + 3 * day;
  const std::time_t lastDue = std::max(c.changeAt, c.afterAt) + 3 * day;
  Run(account, firstDue - 7200);
  EXPECT_EQ(Server().Messages(user), (std::vector<std::string>{"new1", "new2", "new3"}));
  Run(account, lastDue + 7200);
  EXPECT_TRUE(Server().Messages(user).empty());

  EXPECT_EQ(Delivered(), (std::map<std::string, int>{
                             {"old1", 1}, {"old2", 1}, {"new1", 1}, {"new2", 1}, {"new3", 1}}));
  EXPECT_EQ(CountOf(ReceiveLog(), "UIDVALIDITY changed"), 1) << ReceiveLog();
}

// Summer time in Berlin ends on 2026-10-25 at 01:00 UTC: 02:00 to 03:00
// local time comes twice.
INSTANTIATE_TEST_SUITE_P(
    Clocks, ReceiveRenumberClockTest,
    ::testing::Values(ClockCase{"AheadThenPutBack", Utc(10, 20, 10, 0), Utc(10, 21, 16, 0),
                                Utc(10, 21, 10, 5)},
                      ClockCase{"SummerTimeEndsAfterTheChange", Utc(10, 24, 10, 0),
                                Utc(10, 25, 0, 40), Utc(10, 25, 1, 10)},
                      ClockCase{"SummerTimeEndsBeforeTheChange", Utc(10, 25, 0, 50),
                                Utc(10, 25, 1, 10), Utc(10, 25, 1, 20)},
                      ClockCase{"SetBackForGoodAfterTheChange", Utc(10, 20, 10, 0),
                                Utc(10, 21, 10, 0), Utc(10, 21, 4, 5)},
                      ClockCase{"BehindWhenTheChangeIsSeen", Utc(10, 21, 9, 0), Utc(10, 21, 3, 10),
                                Utc(10, 21, 9, 20)}),
    [](const ::testing::TestParamInfo<ClockCase>& info) { return std::string(info.param.name); });

class ReceiveStoredValueTest : public ReceiveRenumberTest {};

// The first run that meets a mailbox without a stored UIDVALIDITY (the first
// after an upgrade) only stores it: the kept mails are not fetched again.
TEST_P(ReceiveStoredValueTest, TheFirstRunWithoutAStoredValueOnlyStoresIt) {
  app_.m_Config.m_UseDatabase = GetParam().useDatabase;
  const std::string user = Server().NewUser();
  for (const char* s : {"kept1", "kept2"}) ASSERT_TRUE(Server().Seed(user, s, Subject(s)));
  CAccounts* account = KeepingAccount(user);
  const std::time_t t0 = std::time(nullptr);

  Run(account, t0);
  // What an older version left: kept mails, no stored value.
  platform::RemoveFile(app_.m_strDataFolder + "QuorvexUidValidity.xml");
  Run(account, t0 + 60);
  EXPECT_TRUE(Has(testenv::ReadFile(app_.m_strDataFolder + "QuorvexUidValidity.xml"),
                  "VALUE=\"" + Server().UidValidity(user) + "\""));
  Run(account, t0 + 120);

  EXPECT_EQ(Delivered(), (std::map<std::string, int>{{"kept1", 1}, {"kept2", 1}}));
  EXPECT_EQ(Server().Messages(user).size(), 2u);
  EXPECT_EQ(CountOf(ReceiveLog(), "UIDVALIDITY changed"), 0);
}

// A run that sees the new value and breaks off before it fetched anything:
// the next runs still take every mail of the new mailbox as new.
TEST_P(ReceiveStoredValueTest, ARunCutShortAfterTheChangeKeepsIt) {
  app_.m_Config.m_UseDatabase = GetParam().useDatabase;
  const std::string user = Server().NewUser();
  for (const char* s : {"old1", "old2"}) ASSERT_TRUE(Server().Seed(user, s, Subject(s)));
  CAccounts* account = KeepingAccount(user);
  const std::time_t t0 = std::time(nullptr);
  const std::time_t day = 86400;
  Run(account, t0);

  ASSERT_TRUE(Server().Renumber(user, false));
  for (const char* s : {"new1", "new2"}) ASSERT_TRUE(Server().Seed(user, s, Subject(s)));
  const std::string value = Server().UidValidity(user);
  peers::FakeServer cut;
  cut.Send("* OK ready\r\n").Expect("a001 login \"" + user + "\" \"secret\"");
  cut.Send("a001 OK\r\n").Expect("a002 select inbox");
  cut.Send("* 2 EXISTS\r\n* OK [UIDVALIDITY " + value + "] UIDs valid\r\na002 OK done\r\n");
  cut.Expect("a003 fetch 1:* uid").CloseConnection();
  ASSERT_TRUE(cut.Start());
  account->m_POPHOST = "127.0.0.1";
  account->m_PORT = cut.port();
  Run(account, t0 + day);
  EXPECT_TRUE(cut.WaitDone());
  EXPECT_TRUE(Delivered().count("new1") == 0);

  enginetest::FetchFromDovecot(*account, Server(), 1, user, "secret");
  Run(account, t0 + day + 60);
  Run(account, t0 + 3 * day + 60);  // the old mails' deletion was due
  EXPECT_EQ(Server().Messages(user), (std::vector<std::string>{"new1", "new2"}));
  Run(account, t0 + 4 * day + 120);
  EXPECT_TRUE(Server().Messages(user).empty());

  EXPECT_EQ(Delivered(),
            (std::map<std::string, int>{{"old1", 1}, {"old2", 1}, {"new1", 1}, {"new2", 1}}));
  EXPECT_EQ(CountOf(ReceiveLog(), "UIDVALIDITY changed"), 1);
}

INSTANTIATE_TEST_SUITE_P(Stores, ReceiveStoredValueTest,
                         ::testing::Values(RenumberCase{"Database", 1, false},
                                           RenumberCase{"SideFile", 0, false}),
                         [](const ::testing::TestParamInfo<RenumberCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(ReceiveTest, KnownMessageOfAnAccountThatDoesNotKeepMailComesUnderAFreshId) {
  const std::string user = Server().NewUser();
  ASSERT_TRUE(Server().Seed(user, "again", kPlain));
  CAccounts* account = Account(0, user);
  platform::MakeDirs(Folder());
  const std::string old = Folder() + PopId("again") + ".mail";
  testenv::WriteFile(old, "an older mail with the same id");

  app_.ReceiveAccountMails(*account);

  std::vector<std::string> files = Files();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(testenv::ReadFile(old), "an older mail with the same id");
  const std::string fresh = files[0] == PopId("again") + ".mail" ? files[1] : files[0];
  EXPECT_EQ(fresh.size(), 32u + 5u) << fresh;
  EXPECT_EQ(testenv::ReadFile(Folder() + fresh), kPlain);
  EXPECT_TRUE(Server().Messages(user).empty());

  // A message whose deletion never took effect, met again after its file
  // was delivered: the same bytes are not queued a second time.
  const std::string again = Server().NewUser();
  ASSERT_TRUE(Server().Seed(again, "again", kPlain));
  const std::string sent = Folder() + PopId("again") + ".send";
  testenv::WriteFile(sent, kPlain);
  account->m_UID = again;

  app_.ReceiveAccountMails(*account);

  EXPECT_EQ(Files().size(), 3u);
  EXPECT_TRUE(Server().Messages(again).empty());
  EXPECT_TRUE(Has(ReceiveLog(), Format("Mail 1 is already stored as %s, deleted on the server",
                                       PopId("again").c_str())));
}

// A last line of the pending record cut off while it was appended names
// no mail: cut from ".../17", it would name UID 1, a mail never received,
// which would be deleted unread, and a POP3 line cut in its header digest
// proves nothing. Those mails are received. A POP3 line that lacks only its
// line end still proves its mail, received before and archived since: it
// is deleted, not delivered again.
TEST_F(ReceiveTest, ACutLastLineOfThePendingRecordNamesNoMail) {
  struct Row {
    const char* what;
    int type;
    size_t cut;  // bytes taken off the end of the whole line
    bool delivered;
  } rows[] = {
      {"IMAP, cut in its UID", 1, 1, true},
      {"POP3, cut in its header digest", 0, 10, true},
      {"POP3, without its line end", 0, 0, false},
  };
  int n = 0;
  for (const Row& row : rows) {
    for (int useDatabase : {0, 1}) {
      SCOPED_TRACE(Format("%s, database %d", row.what, useDatabase));
      app_.m_Config.m_UseDatabase = useDatabase;
      const std::string user = Server().NewUser();
      ASSERT_TRUE(Server().Seed(user, "a", kPlain));
      const std::string validity = Server().UidValidity(user);
      ASSERT_FALSE(validity.empty());
      CAccounts* account = app_.m_Config.AddAccount(Format("box%d", n++));
      enginetest::FetchFromDovecot(*account, Server(), row.type, user, "secret");
      const std::string folder = app_.m_strDataFolder + account->m_DATADIR + "/";
      platform::MakeDirs(folder);
      std::string text;
      if (row.type == 1) {
        const std::string prefix = "imap localhost " + user + " " + validity + "/";
        text = prefix + "5\n" + prefix + "17\n";
      } else {
        text = Format("pop3 localhost %s a %zu %s\n", user.c_str(), sizeof kPlain - 1,
                      HeaderDigest(kPlain).c_str());
      }
      text.resize(text.size() - row.cut - 1);
      testenv::WriteFile(folder + "DeletionsPending.txt", text);

      app_.ReceiveAccountMails(*account);

      EXPECT_TRUE(Server().Messages(user).empty());
      const std::string file = folder + (row.type == 1 ? "1" : PopId("a")) + ".mail";
      EXPECT_EQ(platform::PathExists(file), row.delivered);
      if (row.delivered) {
        EXPECT_EQ(testenv::ReadFile(file), kPlain);
      }
    }
  }
}

TEST_F(ReceiveTest, MailLimitCountsFetchedMailSoNewMailBeyondKeptMailArrives) {
  const std::string user = Server().NewUser();
  for (int i = 1; i <= 5; ++i)
    ASSERT_TRUE(Server().Seed(user, Format("msg%d", i), Format("Subject: %d\r\n\r\nx\r\n", i)));
  CAccounts* account = Account(0, user);
  account->m_LEAVEMAIL = 1;
  app_.m_Config.m_MailLimitOn = 1;
  app_.m_Config.m_MailLimitCount = 2;

  for (size_t expected : {2u, 4u, 5u, 5u}) {
    app_.ReceiveAccountMails(*account);
    EXPECT_EQ(Files().size(), expected);
  }
  EXPECT_EQ(Server().Messages(user).size(), 5u);
  EXPECT_EQ(CountOf(ReceiveLog(), "Mail number bigger than limit, pull only 2 mails"), 4);
}

TEST_F(ReceiveTest, SizeWindowLeavesALargeMessageOnTheServerUntouched) {
  const std::string user = Server().NewUser();
  ASSERT_TRUE(Server().Seed(user, "small", kPlain));
  ASSERT_TRUE(
      Server().Seed(user, "large", "Subject: big\r\n\r\n" + std::string(3000, 'x') + "\r\n"));
  CAccounts* account = Account(1, user);
  app_.m_Config.m_MailSizeOn = 1;
  app_.m_Config.m_MailSizeLength = 2;  // KB
  app_.m_Config.m_MailSizeFrom = "00:00:00";
  app_.m_Config.m_MailSizeTo = "no window";

  app_.ReceiveAccountMails(*account);

  EXPECT_EQ(Files(), std::vector<std::string>{"1.mail"});
  EXPECT_EQ(Server().Messages(user), std::vector<std::string>{"large"});
}

TEST_F(ReceiveTest, ExtractionOverPop3QueuesOnlyTheSecuredCopy) {
  const std::string withExe =
      "From: a@example.org\r\nTo: b@example.org\r\nSubject: att\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"zz\"\r\n\r\n--zz\r\n"
      "Content-Type: text/plain\r\n\r\nbody\r\n--zz\r\n"
      "Content-Type: application/octet-stream; name=\"tool.exe\"\r\n"
      "Content-Transfer-Encoding: base64\r\n"
      "Content-Disposition: attachment; filename=\"tool.exe\"\r\n\r\nTVqQAAMAAAAE\r\n--zz--\r\n";
  app_.m_Config.m_ExtractAttachments = 1;
  app_.m_Config.m_ScanAllExceptGoods = 0;
  app_.m_Config.m_BadAttachments = {"exe"};
  const std::string user = Server().NewUser();
  ASSERT_TRUE(Server().Seed(user, "plain", kPlain));
  ASSERT_TRUE(Server().Seed(user, "withexe", withExe));
  CAccounts* account = Account(0, user);
  // The clock was put back after the last archive run: the mail as fetched
  // counts as delivered, and is dated after that run.
  const std::time_t now = std::time(nullptr);
  platform::Clock::SetFixed(now);
  ASSERT_TRUE(platform::RegistryStore().SetDword(CTrovanixApp::kRegistryKey, "LastArchiveTime",
                                                 static_cast<uint32_t>(now + 3600)));

  app_.ReceiveAccountMails(*account);

  const std::string plain = PopId("plain"), exe = PopId("withexe");
  std::vector<std::string> expected{"Attachments", plain + ".mail", exe + ".send",
                                    exe + "_secured.mail"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Files(), expected);
  EXPECT_EQ(testenv::ReadFile(Folder() + exe + ".send"), withExe);
  struct stat st {};
  ASSERT_EQ(::stat((Folder() + exe + ".send").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, now + 3601);
  EXPECT_EQ(testenv::ReadFile(Folder() + "Attachments/" + exe + "_tool.exe"),
            std::string("MZ\x90\0\x03\0\0\0\x04", 9));
  EXPECT_FALSE(Has(testenv::ReadFile(Folder() + exe + "_secured.mail"), "TVqQ"));
  EXPECT_TRUE(Server().Messages(user).empty());

  // IMAP mail is never taken apart.
  const std::string imapUser = Server().NewUser();
  ASSERT_TRUE(Server().Seed(imapUser, "withexe", withExe));
  CAccounts* imap = Account(1, imapUser);
  imap->m_DATADIR = "ibox";
  app_.ReceiveAccountMails(*imap);
  std::vector<std::string> names;
  for (const auto& e : platform::ListDirectory(app_.m_strDataFolder + "ibox"))
    names.push_back(e.name);
  EXPECT_EQ(names, std::vector<std::string>{"1.mail"});
}

TEST_F(ReceiveTest, AMailFileThatCannotBeWrittenLeavesTheMessageOnTheServer) {
  const std::string user = Server().NewUser();
  ASSERT_TRUE(Server().Seed(user, "stays", kPlain));
  CAccounts* account = Account(0, user);
  testenv::WriteFile(app_.m_strDataFolder + "box", "a file where the folder should be");

  app_.ReceiveAccountMails(*account);

  EXPECT_EQ(Server().Messages(user), std::vector<std::string>{"stays"});
  const std::string key = Folder() + PopId("stays");
  EXPECT_TRUE(Has(ReceiveLog(), "Error : Cannot create file " + key + ".mail\n"));
  EXPECT_FALSE(app_.m_Config.IsMailPulled(key, app_.m_Config.OpenDatabase()));
  for (const auto& e : platform::ListDirectory(app_.m_strDataFolder))
    EXPECT_EQ(e.name.find(".recv-"), std::string::npos) << e.name;
}

int FailDirectorySync(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) ? EIO : 0;
}
int FailFileSync(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) ? 0 : EIO;
}

struct SyncFailureCase {
  const char* name;
  int type;
  CMailFileGroup::SyncFunction sync;
};

class ReceiveSyncFailureTest : public ReceiveTest,
                               public ::testing::WithParamInterface<SyncFailureCase> {
 protected:
  void TearDown() override {
    CMailFileGroup::SetSyncFunction(nullptr);
    ReceiveTest::TearDown();
  }
};

TEST_P(ReceiveSyncFailureTest, MailsNotMadeDurableStayOnTheServerAndComeInTheNextRun) {
  const SyncFailureCase& c = GetParam();
  const std::string user = Server().NewUser();
  ASSERT_TRUE(Server().Seed(user, "first", kPlain));
  ASSERT_TRUE(Server().Seed(user, "second", kTricky));
  CAccounts* account = Account(c.type, user);

  CMailFileGroup::SetSyncFunction(c.sync);
  app_.ReceiveAccountMails(*account);
  CMailFileGroup::SetSyncFunction(nullptr);

  EXPECT_TRUE(Files().empty());
  EXPECT_EQ(Server().Messages(user), (std::vector<std::string>{"first", "second"}));
  const std::string id = c.type == 1 ? "1" : PopId("first");
  EXPECT_FALSE(app_.m_Config.IsMailPulled(Folder() + id, app_.m_Config.OpenDatabase()));
  EXPECT_TRUE(Has(ReceiveLog(), "Error : Cannot create file " + Folder() + id + ".mail ("))
      << ReceiveLog();
  EXPECT_EQ(CountOf(ReceiveLog(), "left on the server"), 2);

  // A run killed before its commit leaves a temporary file behind.
  testenv::WriteFile(Folder() + ".recv-Kill3d", "half a mail");
  app_.ReceiveAccountMails(*account);

  EXPECT_EQ(Files().size(), 2u);
  EXPECT_TRUE(Server().Messages(user).empty());
  EXPECT_TRUE(app_.m_Config.IsMailPulled(Folder() + id, app_.m_Config.OpenDatabase()));
}

INSTANTIATE_TEST_SUITE_P(Failures, ReceiveSyncFailureTest,
                         ::testing::Values(SyncFailureCase{"Pop3Folder", 0, FailDirectorySync},
                                           SyncFailureCase{"Pop3Files", 0, FailFileSync},
                                           SyncFailureCase{"ImapFolder", 1, FailDirectorySync}),
                         [](const ::testing::TestParamInfo<SyncFailureCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(ReceiveTest, AccountFolderNamesThatLeaveTheDataFolderAreRefused) {
  const std::string user = Server().NewUser();
  ASSERT_TRUE(Server().Seed(user, "stays", kPlain));
  CAccounts* account = Account(0, user);
  for (const std::string& name : {std::string(""), std::string("."), std::string(".."),
                                  std::string("../x"), std::string("a/b")}) {
    SCOPED_TRACE(name);
    account->m_DATADIR = name;
    app_.ReceiveAccountMails(*account);
    EXPECT_TRUE(Has(ReceiveLog(), Format("account box: the folder name '%s' is not allowed, no "
                                         "mails received\n",
                                         name.c_str())));
  }
  EXPECT_EQ(Server().Messages(user), std::vector<std::string>{"stays"});
  EXPECT_FALSE(Has(TrafficLog(), "RETR"));
  EXPECT_FALSE(platform::PathExists(dir_ / "x"));
  EXPECT_FALSE(platform::PathExists(app_.m_strDataFolder + "a"));
}

TEST_F(ReceiveTest, ConnectionFailuresAreLoggedAndWarnThePostmaster) {
  REQUIRE_PEER(peers::SmtpSink::Available() && Sink().ok(), "aiosmtpd");
  app_.m_Config.m_SMTPServers.emplace_back("s", "127.0.0.1", Sink().port(), "pm@corp.example", 0, 0,
                                           "", "", 0, 1);
  const std::string user = Server().NewUser();
  struct Row {
    int type;
    const char* password;
    int notify;
  } rows[] = {{0, "wrong", 1}, {3, "wrong", 1}, {7, "secret", 1}, {2, "wrong", 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.type);
    Sink().Clear();
    app_.m_Config.m_SendNotificationsToPMPOP3 = row.notify;
    CAccounts* account = Account(row.type, user, row.password);
    const size_t before = ReceiveLog().size();

    app_.ReceiveAccountMails(*account);

    const std::string log = ReceiveLog().substr(before);
    EXPECT_TRUE(Has(log, "POP3-Host ist nicht erreichbar! Konnte keine Mail empfangen!\n\n"))
        << log;
    EXPECT_FALSE(Has(log, LoadResString(88))) << log;
    EXPECT_FALSE(platform::PathExists(Folder()));
    std::vector<peers::SinkMail> mails = Sink().Mails();
    if (!row.notify) {
      EXPECT_TRUE(mails.empty());
      continue;
    }
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].rcptTos, std::vector<std::string>{"pm@corp.example"});
    peers::ParsedMail parsed = peers::ParseMailText(mails[0].data);
    EXPECT_EQ(parsed["header.Subject"], "Connection error");
    const std::string body = FromHex(parsed["part.1.payload"]);
    EXPECT_TRUE(Has(body, "Account 'box'\r\n\r\nError on connecting to server localhost - "))
        << body;
  }
  EXPECT_EQ(CountOf(TrafficLog(), "RETR 400 localhost box 0 - - \n"), 4);
}

}  // namespace

// Kept on the server with deletion after 3 days, without the database: only
// the complete listings of two sessions in a row that ended well tell that a
// mail has left the server. Each row is a script of steps at simulated days (a
// receive is followed by the delivery of what it fetched; the archive pass
// runs in an application of its own, as "/archive" does, and deletes what
// it archives): every mail is delivered once, and what is left are the
// files and schedule entries of the mails the server still holds.
//   seed X: X arrives on the server (again: the server kept a copy after
//           DELE); gone X: another client deletes X; hide X/show X: the
//           server's listings leave X out until it is shown again (a
//           replica that lags); recv: a receive;
//   down: a receive that cannot reach the server; cuts: receives broken
//   off after every few bytes of the server's replies, until one is not;
//   archive: an archive pass; off/on: scheduled deletion switched;
//   save/restore: the schedule file copied aside and put back.
TEST_F(ReceiveTest, KeptMailsFileGoesOnlyWhenTheServerNoLongerListsItsMail) {
  struct Row {
    const char* what;
    const char* script;
    bool imapToo;
    std::vector<std::string> left;  // files and schedule entries
  } rows[] = {
      {"deletion switched on late, server unreachable for the pass",
       "0 seed aaa; 0 recv; 1 off; 1 seed bbb; 1 seed ccc; 1 recv; "
       "4 on; 4 down; 4 archive; 4.5 recv; 5 recv; 5.05 recv; 5.1 archive",
       true,
       {"bbb", "ccc"}},
      {"deletion switched on late, /archive alone",
       "0 seed aaa; 0 recv; 1 off; 1 seed bbb; 1 seed ccc; 1 recv; "
       "4 on; 4 archive; 4.5 recv; 5 recv; 5.05 recv; 5.1 archive",
       true,
       {"bbb", "ccc"}},
      {"schedule restored from an older copy",
       "0 seed aaa; 0 recv; 0 save; 1 seed bbb; 1 recv; "
       "4 restore; 4 archive; 4.5 recv; 5 recv; 5.05 recv; 5.1 archive",
       true,
       {"bbb"}},
      {"a server that keeps the mail after DELE, the deleting run archives too",
       "0 seed aaa; 0 recv; 2 seed bbb; 2 recv; "
       "3.5 recv; 3.5 seed aaa; 3.5 archive; 4 recv; 4.6 archive",
       false,
       {"aaa", "bbb"}},
      {"a mail deleted by another client",
       "0 seed aaa; 0 seed bbb; 0 recv; 1 gone aaa; 1.4 recv; 1.5 recv; 1.5 archive",
       true,
       {"bbb"}},
      {"the last mail deleted by another client",
       "0 seed aaa; 0 recv; 1 gone aaa; 1.4 recv; 1.5 recv; 1.5 archive",
       true,
       {}},
      {"listings that break off",
       "0 seed aaa; 0 seed bbb; 0 recv; 1 gone aaa; 1.5 cuts; 1.55 recv; 1.6 archive",
       true,
       {"bbb"}},
      // A new mailbox would number a mail shown again anew: POP3 only.
      {"one listing leaves a mail out in the run whose archive is due",
       "0 seed aaa; 0 seed bbb; 0 recv; 1 hide aaa; 1 recv; 1 archive; 1.2 show aaa; 1.5 recv; "
       "2.5 archive",
       false,
       {"aaa", "bbb"}},
      {"one listing leaves a mail out, twice with a listing that holds it between",
       "0 seed aaa; 0 recv; 1 hide aaa; 1 recv; 1 show aaa; 2 recv; 2.5 hide aaa; 2.5 recv; "
       "2.5 show aaa; 3.5 recv; 3.6 recv; 3.7 recv; 4.7 archive",
       false,
       {}},
  };
  const std::time_t t0 = std::time(nullptr);
  const char kKey[] = "SOFTWARE\\BRIVANE\\TROVANIX\\V3";
  int rowNumber = 0;
  for (const Row& row : testenv::RowGroup(rows)) {
    for (int type : {0, 1}) {
      if (type == 1 && !row.imapToo) continue;
      SCOPED_TRACE(std::string(row.what) + (type ? ", IMAP" : ", POP3"));
      CTrovanixApp app;
      app.m_strDataFolder = dir_.path() + "/row" + std::to_string(++rowNumber) + "/";
      platform::MakeDirs(app.m_strDataFolder);
      app.m_Config.m_UseDatabase = 0;
      app.m_Config.m_poptimeout = 10;
      const std::string user = Server().NewUser();
      CAccounts* account = app.m_Config.AddAccount("box");
      enginetest::FetchFromDovecot(*account, Server(), type, user, "secret");
      account->m_LEAVEMAIL = 1;
      account->m_USESCHEDULEDDELETING = 1;
      account->m_SCHEDULEDDELETINGDAYS = 3;
      const std::string folder = app.m_strDataFolder + "box/";
      const std::string schedule = app.m_strDataFolder + "QuorvexScheduledDeleting.xml";
      platform::RegistryStore registry;
      registry.SetString(kKey, "FirstArchive", "TRUE");
      registry.SetDword(kKey, "LastArchiveTime", static_cast<uint32_t>(t0 - 60));

      // Mail names and their local ids: the UIDL is the name, the IMAP UID
      // the order of arrival.
      std::map<std::string, std::string> ids;
      int arrivals = 0;
      const auto idOf = [&](const std::string& name) {
        return type ? ids[name] : Format("%x", static_cast<unsigned>(app.m_Util.CRC32(name)));
      };
      const auto receive = [&] {
        account->m_DeleteSchedule.clear();
        app.ReceiveAccountMails(*account);
        for (const auto& e : platform::ListDirectory(folder)) {
          if (!EndsWithNoCase(e.name, ".mail")) continue;
          const std::string sent = folder + e.name.substr(0, e.name.size() - 5) + ".send";
          ASSERT_EQ(std::rename((folder + e.name).c_str(), sent.c_str()), 0);
          ASSERT_EQ(platform::SetFileMTime(sent, platform::Clock::NowT()), 0);
        }
      };
      const auto scheduled = [&] {
        std::set<std::string> entries;
        const std::string text = testenv::ReadFile(schedule);
        for (size_t pos = text.find("ID=\""); pos != std::string::npos;
             pos = text.find("ID=\"", pos + 1))
          entries.insert(text.substr(pos + 4, text.find('"', pos + 4) - pos - 4));
        return entries;
      };
      const auto sent = [&] {
        std::set<std::string> files;
        for (const auto& e : platform::ListDirectory(folder))
          if (EndsWithNoCase(e.name, ".send")) files.insert(e.name);
        return files;
      };

      for (const std::string& step : SplitString(row.script, ';')) {
        std::istringstream words(step);
        double day = 0;
        std::string verb, name;
        words >> day >> verb >> name;
        SCOPED_TRACE(step);
        platform::Clock::SetFixed(t0 + static_cast<std::time_t>(day * 86400));
        if (verb == "seed") {
          ASSERT_TRUE(Server().Seed(user, name, "Subject: " + name + "\r\n\r\nbody\r\n"));
          if (!ids.count(name)) ids[name] = std::to_string(++arrivals);
        } else if (verb == "gone") {
          for (const char* sub : {"/new/", "/cur/"}) {
            const std::string box = Server().folder() + "/mail/" + user + sub;
            for (const auto& e : platform::ListDirectory(box)) {
              if (e.name == name || e.name.compare(0, name.size() + 1, name + ":") == 0) {
                ASSERT_EQ(std::remove((box + e.name).c_str()), 0);
              }
            }
          }
        } else if (verb == "hide" || verb == "show") {
          for (const char* sub : {"/new/", "/cur/"}) {
            const std::string box = Server().folder() + "/mail/" + user + sub;
            const std::string aside = dir_.path() + "/hidden-" + user + sub;
            platform::MakeDirs(aside);
            const std::string& from = verb == "hide" ? box : aside;
            const std::string& to = verb == "hide" ? aside : box;
            for (const auto& e : platform::ListDirectory(from)) {
              if (e.name == name || e.name.compare(0, name.size() + 1, name + ":") == 0) {
                ASSERT_EQ(std::rename((from + e.name).c_str(), (to + e.name).c_str()), 0);
              }
            }
          }
        } else if (verb == "recv") {
          receive();
        } else if (verb == "down") {
          const int port = account->m_PORT;
          account->m_PORT = peers::FreePort();
          receive();
          account->m_PORT = port;
        } else if (verb == "cuts") {
          const std::string host = account->m_POPHOST;
          const int port = account->m_PORT;
          account->m_POPHOST = "127.0.0.1";
          // Until the server has confirmed the session's end, nothing changes.
          const std::set<std::string> files = sent(), entries = scheduled();
          int cuts = 0;
          // IMAP's greeting and login take many more bytes than POP3's.
          const size_t step = type ? 23 : 5;
          for (size_t budget = 1; !platform::PathExists(folder + kKeptMailsGoneFile);
               budget += step) {
            peers::CutRelay relay(port, budget);
            ASSERT_TRUE(relay.Start());
            account->m_PORT = relay.port();
            receive();
            if (relay.Cuts() == 0) break;
            ++cuts;
            if (platform::PathExists(folder + kKeptMailsGoneFile)) break;
            EXPECT_EQ(scheduled(), entries) << budget;
            EXPECT_EQ(sent(), files) << budget;
          }
          EXPECT_GT(cuts, 10);
          account->m_POPHOST = host;
          account->m_PORT = port;
        } else if (verb == "archive") {
          CTrovanixApp archive;
          archive.m_strDataFolder = app.m_strDataFolder;
          archive.m_Config.m_UseDatabase = 0;
          archive.m_Config.m_ArchivingOn = 1;
          archive.m_Config.m_ArchivingDelete = 1;
          CAccounts* a = archive.m_Config.AddAccount("box");
          a->m_LEAVEMAIL = 1;
          a->m_USESCHEDULEDDELETING = account->m_USESCHEDULEDDELETING;
          a->m_SCHEDULEDDELETINGDAYS = 3;
          archive.ReorgArchive();
        } else if (verb == "off" || verb == "on") {
          account->m_USESCHEDULEDDELETING = verb == "on";
        } else if (verb == "save") {
          ASSERT_EQ(platform::CopyNoReplace(schedule, schedule + ".old"), 0);
        } else if (verb == "restore") {
          ASSERT_EQ(std::rename((schedule + ".old").c_str(), schedule.c_str()), 0);
        } else {
          FAIL() << "unknown step";
        }
      }

      const std::string log = ReadLogs(app.m_strDataFolder, "trovanixreceive_");
      std::set<std::string> files, entries;
      for (const auto& [name, id] : ids) {
        EXPECT_EQ(CountOf(log, "box\\" + idOf(name) + " : +OK"), 1) << name;
      }
      for (const std::string& name : row.left) {
        files.insert(idOf(name) + ".send");
        entries.insert(idOf(name));
      }
      EXPECT_EQ(sent(), files);
      EXPECT_EQ(scheduled(), entries);
    }
  }
}

namespace {

// A kept mail for carl and dana, a local SMTP server that refuses dana for
// now, and runs of a receive and a send pass, with the fetched-mail database
// and without. Each recipient gets the mail once and nobody else, from the
// mail's own sender; no receive after the first downloads it again; the side
// file follows its mail, also one moved back by hand or cut short while it
// moved to a new name; a side file planted beside the mail names no
// recipient, sender or folder the mail itself does not.
TEST_F(ReceiveTest, ARecipientRefusedForNowGetsTheKeptMailOnceAndNoReceiveDownloadsItAgain) {
  std::string big = "From: Ann <ann@example.org>\r\nTo: carl@corp.example\r\nSubject: big\r\n\r\n";
  while (big.size() < 200000) big += std::string(76, 'x') + "\r\n";
  const std::string small =
      "From: Ann <ann@example.org>\r\nTo: carl@corp.example\r\nSubject: two\r\n\r\nHello\r\n";
  const std::string fresh = "0123456789ABCDEF0123456789ABCDEF";

  struct Ctx {
    std::string dir;  // outside the data folder
    std::string folder;
    std::string user;
  };
  using Step = std::function<void(Ctx&)>;
  auto files = [](const std::string& folder, const char* ext) {
    std::vector<std::string> names;
    for (const auto& e : platform::ListDirectory(folder))
      if (EndsWithNoCase(e.name, ext)) names.push_back(e.name);
    std::sort(names.begin(), names.end());
    return names;
  };
  auto plant = [files](std::vector<std::string> to, std::string sender, int routeMode) -> Step {
    return [files, to, sender, routeMode](Ctx& c) {
      const std::vector<std::string> queued = files(c.folder, ".mail");
      ASSERT_EQ(queued.size(), 1u);
      const std::string mail = c.folder + queued[0];
      PendingRecipients note;
      note.recipients = to;
      note.sender = sender;
      note.routeMode = routeMode;
      note.routeFolder = c.dir + "/planted";
      note.size = platform::FileSize(mail);
      note.sha256 = Sha256OfFile(mail);
      ASSERT_EQ(note.Write(PendingRecipients::PathFor(mail)), 0);
    };
  };
  const Step moveBack = [files](Ctx& c) {
    const std::vector<std::string> parked = files(c.folder + "BadEmails/", ".mail");
    ASSERT_EQ(parked.size(), 1u);
    ASSERT_EQ(platform::MoveNoReplace(c.folder + "BadEmails/" + parked[0], c.folder + parked[0]),
              0);
  };
  // A new UIDVALIDITY, and a run killed after it moved one of the mail's
  // two files to a fresh name.
  auto renumberCut = [&small, &fresh](const char* moved) -> Step {
    return [&small, &fresh, moved](Ctx& c) {
      ASSERT_TRUE(Server().Renumber(c.user, false));
      ASSERT_TRUE(Server().Seed(c.user, "two", small));
      if (platform::PathExists(c.folder + "1" + moved)) {
        ASSERT_EQ(platform::MoveNoReplace(c.folder + "1" + moved, c.folder + fresh + moved), 0);
      }
    };
  };
  const std::vector<std::string> team{"carl@corp.example", "dana@corp.example"};
  const std::string eve = "eve@else.example";

  struct Row {
    const char* what;
    std::vector<int> types;  // 0 POP3, 1 IMAP
    std::string busy;        // the sink's 450 for dana
    int retries;
    int runs;
    std::map<int, Step> beforeSend;  // after the receive of a run
    std::map<int, Step> afterRun;
    int dana;             // deliveries of the mail to dana
    bool setAside;        // the mail ends in "BadEmails" with its side file
    bool renumbered;      // a second mail "two" for both
    std::string warning;  // the last warning that names dana holds it ({F}: the folder)
    int carl = 1;         // deliveries of the mail to carl
  } rows[] = {
      {"one recipient greylisted",
       {0, 1},
       "dana@corp.example:1",
       2,
       4,
       {},
       {},
       1,
       false,
       false,
       "dana@corp.example refused for now, kept in the queue: 450"},
      {"450 for days",
       {0, 1},
       "dana@corp.example",
       2,
       6,
       {},
       {},
       0,
       true,
       false,
       "dana@corp.example refused for now, set aside as {F}BadEmails/"},
      {"450 and no retry configured",
       {0, 1},
       "dana@corp.example",
       0,
       3,
       {},
       {},
       0,
       true,
       false,
       "dana@corp.example refused for now, set aside as {F}BadEmails/"},
      {"moved back by hand",
       {0, 1},
       "dana@corp.example:3",
       2,
       5,
       {},
       {{3, moveBack}},
       1,
       false,
       false,
       "dana@corp.example refused for now, set aside as {F}BadEmails/"},
      {"run killed in a UIDVALIDITY move after the mail",
       {1},
       "dana@corp.example:1",
       2,
       3,
       {},
       {{1, renumberCut(".mail")}},
       1,
       false,
       true,
       "dana@corp.example refused for now, kept in the queue: 450"},
      {"run killed in a UIDVALIDITY move after the side file",
       {1},
       "dana@corp.example:1",
       2,
       3,
       {},
       {{1, renumberCut(".rcpt")}},
       1,
       false,
       true,
       "dana@corp.example refused for now, kept in the queue: 450"},
      {"planted side file: an added outsider",
       {0, 1},
       "",
       2,
       2,
       {{1, plant({team[0], team[1], eve}, "ann@example.org", -1)}},
       {},
       1,
       false,
       false,
       ""},
      // The side file is the mail's own and names none of its recipients:
      // nobody is left to get it.
      {"planted side file: outsiders only",
       {0, 1},
       "",
       2,
       2,
       {{1, plant({eve}, "ann@example.org", -1)}},
       {},
       0,
       false,
       false,
       "",
       0},
      {"planted side file: a forged sender",
       {0, 1},
       "",
       2,
       2,
       {{1, plant(team, "boss@corp.example", -1)}},
       {},
       1,
       false,
       false,
       ""},
      {"planted side file: a routing folder",
       {0, 1},
       "",
       2,
       2,
       {{1, plant(team, "ann@example.org", 1)}},
       {},
       1,
       false,
       false,
       ""},
  };

  int combination = 0;
  for (const Row& row : testenv::RowGroup(rows)) {
    for (int useDatabase : {0, 1}) {
      for (int type : row.types) {
        SCOPED_TRACE(Format("%s, database %d, type %d", row.what, useDatabase, type));
        // A sink of its own for the refusals it counts.
        std::unique_ptr<peers::SmtpSink> own;
        if (!row.busy.empty()) {
          peers::SmtpSinkOptions options;
          options.busy = {row.busy};
          own = std::make_unique<peers::SmtpSink>(options);
        }
        peers::SmtpSink& sink = own ? *own : Sink();
        ASSERT_TRUE(sink.ok());
        sink.Clear();
        enginetest::RecordingApp app;
        Ctx c;
        c.dir = dir_.path() + Format("/c%d", ++combination);
        app.m_strDataFolder = c.dir + "/data/";
        platform::MakeDirs(app.m_strDataFolder);
        app.m_Config.m_poptimeout = 10;
        app.m_Config.m_smtptimeout = 10;
        app.m_Config.m_smtpretries = row.retries;
        app.m_Config.m_UseDatabase = useDatabase;
        app.m_Config.m_DatabaseType = 1;
        app.m_Config.m_AccessDatabase = c.dir + "/pulled.db";
        app.m_Config.m_SMTPServers.emplace_back("s", "127.0.0.1", sink.port(), "pm@corp.example", 0,
                                                0, "", "", 0, 1);
        c.user = Server().NewUser();
        ASSERT_TRUE(Server().Seed(c.user, "one", big));
        CAccounts* account = app.m_Config.AddAccount("box");
        enginetest::FetchFromDovecot(*account, Server(), type, c.user, "secret");
        peers::CutRelay relay(account->m_PORT, SIZE_MAX);
        ASSERT_TRUE(relay.Start());
        account->m_PORT = relay.port();
        account->m_DEST = "carl@corp.example;dana@corp.example";
        account->ParseDomains();
        account->m_LEAVEMAIL = 1;
        account->m_USESCHEDULEDDELETING = 1;
        account->m_SCHEDULEDDELETINGDAYS = 30;
        c.folder = app.m_strDataFolder + "box/";

        const std::time_t t0 = std::time(nullptr);
        for (int run = 1; run <= row.runs; ++run) {
          SCOPED_TRACE(run);
          platform::Clock::SetFixed(t0 + run * 3600);
          account->m_DeleteSchedule.clear();
          const size_t before = relay.Passed();
          app.ReceiveAccountMails(*account);
          const size_t downloaded = relay.Passed() - before;
          if (run == 1)
            EXPECT_GT(downloaded, big.size());
          else
            EXPECT_LT(downloaded, big.size() / 4);
          if (row.beforeSend.count(run)) row.beforeSend.at(run)(c);
          app.SendAllLists();
          if (row.afterRun.count(run)) row.afterRun.at(run)(c);
        }

        std::map<std::string, std::map<std::string, int>> delivered;
        for (const peers::SinkMail& mail : sink.Mails()) {
          const size_t at = mail.data.find("Subject: ");
          const std::string subject = mail.data.substr(at + 9, mail.data.find('\r', at) - at - 9);
          for (const std::string& to : mail.rcptTos) ++delivered[subject][to];
          EXPECT_EQ(mail.mailFrom, "ann@example.org");
        }
        std::map<std::string, std::map<std::string, int>> expected;
        if (row.carl) expected["big"]["carl@corp.example"] = row.carl;
        if (row.dana) expected["big"]["dana@corp.example"] = row.dana;
        if (row.renumbered) expected["two"] = {{"carl@corp.example", 1}, {"dana@corp.example", 1}};
        EXPECT_EQ(delivered, expected);

        EXPECT_TRUE(files(c.folder, ".mail").empty());
        EXPECT_TRUE(files(c.folder, ".rcpt").empty());
        EXPECT_EQ(files(c.folder + "BadEmails/", ".mail").size(), row.setAside ? 1u : 0u);
        EXPECT_EQ(files(c.folder + "BadEmails/", ".rcpt").size(), row.setAside ? 1u : 0u);
        EXPECT_EQ(files(c.folder, ".send").size(), row.setAside ? 0u : row.renumbered ? 2u : 1u);
        EXPECT_FALSE(platform::PathExists(c.dir + "/planted"));

        std::string last;
        for (const std::string& warning : app.warnings)
          if (warning.find("dana@corp.example") != std::string::npos) last = warning;
        std::string warning = row.warning;
        if (const size_t at = warning.find("{F}"); at != std::string::npos)
          warning.replace(at, 3, c.folder);
        EXPECT_NE(last.find(warning), std::string::npos) << last;
        if (row.warning.empty()) {
          EXPECT_TRUE(last.empty()) << last;
        }
      }
    }
  }
}

}  // namespace

namespace {

// An account that does not keep its mail, and a server that never confirms
// some deletion: a session cut inside a long RETR or FETCH (once, or in
// every session, as a session time limit does), an IMAP BYE in the middle
// of a fetch, a read-only mailbox. The runs go over two days with the daily
// archive pass, which removes the delivered files: each mail that comes is
// delivered once, and the log says the deletion did not take effect. The
// mail whose fetch breaks every session is left out of the run after, so
// that the mails behind it come.
struct PendingCase {
  const char* name;
  int useDatabase;
  int type;  // 0 POP3, 1 IMAP
  // "cut", "every", "bye", "readonly", "readonly-cut" (a read-only mailbox
  // whose EXPUNGE is answered NO, and a first session cut)
  const char* trouble;
  std::map<std::string, int> delivered;
  std::vector<std::string> left;  // on the server at the end
  const char* logged;
  // The first mail's name (its UIDL), and a mail that comes after the first
  // run.
  const char* first = "a";
  const char* late = nullptr;
};

class ReceivePendingTest : public ReceiveToSinkTest,
                           public ::testing::WithParamInterface<PendingCase> {
 protected:
  void TearDown() override {
    if (!readOnly_.empty())
      for (const char* sub : {"", "/cur", "/new", "/tmp"}) ::chmod((readOnly_ + sub).c_str(), 0700);
    ReceiveToSinkTest::TearDown();
  }

  std::map<std::string, int> Delivered() const { return DeliveredSubjects("pending@corp.example"); }

  std::string readOnly_;
};

// A server that speaks for the Dovecot mailbox of `user` (the same UIDs
// under the same UIDVALIDITY), sends the first mail, and says BYE in the
// middle of the fetch of the second.
void ScriptByeMidFetch(peers::FakeServer& s, const std::string& user, const std::string& validity,
                       const std::string& first) {
  s.Send("* OK ready\r\n").Expect("a001 login \"" + user + "\" \"secret\"").Send("a001 OK\r\n");
  s.Expect("a002 select inbox");
  s.Send("* 3 EXISTS\r\n* OK [UIDVALIDITY " + validity + "] ok\r\na002 OK [READ-WRITE] done\r\n");
  s.Expect("a003 fetch 1:* uid");
  s.Send("* 1 FETCH (UID 1)\r\n* 2 FETCH (UID 2)\r\n* 3 FETCH (UID 3)\r\na003 OK\r\n");
  s.Expect("a004 uid fetch 1 rfc822.size");
  s.Send(Format("* 1 FETCH (UID 1 RFC822.SIZE %zu)\r\na004 OK\r\n", first.size()));
  s.Expect("a005 uid fetch 1 rfc822");
  s.Send(Format("* 1 FETCH (UID 1 RFC822 {%zu}\r\n", first.size()) + first + ")\r\na005 OK\r\n");
  s.Expect("a006 uid fetch 2 rfc822.size").Send("* 2 FETCH (UID 2 RFC822.SIZE 90)\r\na006 OK\r\n");
  s.Expect("a007 uid fetch 2 rfc822").Send("* BYE shutting down\r\n").CloseConnection();
}

TEST_P(ReceivePendingTest, ADeletionThatDidNotTakeEffectIsNotANewMail) {
  const PendingCase& c = GetParam();
  const std::string trouble = c.trouble;
  app_.m_Config.m_UseDatabase = c.useDatabase;
  const std::string user = Server().NewUser();
  std::string big = Subject("b");
  while (big.size() < 300000) big += std::string(70, 'y') + "\r\n";
  ASSERT_TRUE(Server().Seed(user, c.first, Subject(c.first)));
  const bool cut = trouble == "cut" || trouble == "every" || trouble == "readonly-cut";
  ASSERT_TRUE(Server().Seed(user, "b", cut ? big : Subject("b")));
  ASSERT_TRUE(Server().Seed(user, "c", Subject("c")));
  CAccounts* account = Account(c.type, user);
  account->m_POPHOST = "127.0.0.1";
  account->m_DEST = "pending@corp.example";
  account->ParseDomains();
  const int port = account->m_PORT;
  if (trouble.rfind("readonly", 0) == 0) {
    readOnly_ = Server().folder() + "/mail/" + user;
    for (const char* sub : {"/cur", "/new", "/tmp", ""})
      ASSERT_EQ(::chmod((readOnly_ + sub).c_str(), 0555), 0);
  }
  const std::time_t t0 = std::time(nullptr);
  const std::time_t day = 86400;

  bool skipNext = false;
  // One run of a new process: receive, then deliver.
  auto run = [&](std::time_t now, bool troubled) {
    SCOPED_TRACE(now - t0);
    platform::Clock::SetFixed(now);
    account->m_PORT = port;
    std::unique_ptr<peers::CutRelay> relay;
    std::unique_ptr<peers::FakeServer> script;
    // A read-only mailbox whose EXPUNGE is answered NO: no session ends well.
    const bool refuse = trouble == "readonly-cut";
    if ((troubled && cut) || refuse) {
      relay = std::make_unique<peers::CutRelay>(port, troubled && cut ? 20000 : SIZE_MAX);
      if (refuse) relay->RefuseExpunge();
      ASSERT_TRUE(relay->Start());
      account->m_PORT = relay->port();
    } else if (troubled && trouble == "bye") {
      script = std::make_unique<peers::FakeServer>();
      ScriptByeMidFetch(*script, user, Server().UidValidity(user), Subject(c.first));
      ASSERT_TRUE(script->Start());
      account->m_PORT = script->port();
    }
    app_.ReceiveAccountMails(*account);
    app_.SendAllLists();
    if (relay) {
      // The run after a cut leaves the long mail out.
      EXPECT_EQ(relay->Cuts(), !troubled || (trouble == "every" && skipNext) ? 0 : 1);
      skipNext = trouble == "every" && !skipNext;
    }
    if (script) {
      EXPECT_TRUE(script->WaitDone());
      EXPECT_EQ(script->Mismatches(), "");
    }
  };
  auto archive = [&](std::time_t now) {
    platform::Clock::SetFixed(now);
    CTrovanixApp pass;
    pass.m_strDataFolder = app_.m_strDataFolder;
    pass.m_Config.m_UseDatabase = c.useDatabase;
    pass.m_Config.m_ArchivingOn = 1;
    pass.m_Config.m_ArchivingDelete = 1;
    pass.m_Config.AddAccount("box");
    pass.ReorgArchive();
  };

  const bool always = trouble == "every" || trouble == "readonly";
  run(t0, true);
  if (c.late) {
    ASSERT_TRUE(Server().Seed(user, c.late, Subject(c.late)));
  }
  archive(t0 + day);
  run(t0 + day + 60, always);
  run(t0 + day + 120, always);
  archive(t0 + 2 * day);
  run(t0 + 2 * day + 60, always);
  run(t0 + 2 * day + 120, always);
  if (!readOnly_.empty())
    for (const char* sub : {"", "/cur", "/new", "/tmp"}) ::chmod((readOnly_ + sub).c_str(), 0700);

  EXPECT_EQ(Delivered(), c.delivered);
  EXPECT_EQ(Server().Messages(user), c.left);
  const std::string log = ReceiveLog();
  EXPECT_TRUE(Has(log, c.logged)) << log;
  // What nothing can delete stays recorded; the rest is confirmed.
  EXPECT_EQ(platform::PathExists(Folder() + "DeletionsPending.txt"), !c.left.empty());
}

// Sessions cut at every few bytes of the server's replies, each run followed
// by the send pass and a daily archive pass, until a session passes whole:
// each mail is delivered once, wherever its session broke off.
class ReceiveCutAnywhereTest : public ReceivePendingTest {};

TEST_P(ReceiveCutAnywhereTest, EachMailIsDeliveredOnceWhereverTheSessionsAreCut) {
  const PendingCase& c = GetParam();
  app_.m_Config.m_UseDatabase = c.useDatabase;
  const std::string user = Server().NewUser();
  for (const char* name : {"a", "b", "c"}) ASSERT_TRUE(Server().Seed(user, name, Subject(name)));
  CAccounts* account = Account(c.type, user);
  account->m_POPHOST = "127.0.0.1";
  account->m_DEST = "pending@corp.example";
  account->ParseDomains();
  const int port = account->m_PORT;
  std::time_t now = std::time(nullptr);
  int cuts = 0;
  // IMAP's greeting and login take many more bytes than POP3's.
  const size_t step = c.type ? 41 : 11;
  for (size_t budget = 1;; budget += step) {
    SCOPED_TRACE(budget);
    now += 86400;
    platform::Clock::SetFixed(now);
    peers::CutRelay relay(port, budget);
    ASSERT_TRUE(relay.Start());
    account->m_PORT = relay.port();
    app_.ReceiveAccountMails(*account);
    app_.SendAllLists();
    CTrovanixApp pass;
    pass.m_strDataFolder = app_.m_strDataFolder;
    pass.m_Config.m_UseDatabase = c.useDatabase;
    pass.m_Config.m_ArchivingOn = 1;
    pass.m_Config.m_ArchivingDelete = 1;
    pass.m_Config.AddAccount("box");
    pass.ReorgArchive();
    if (relay.Cuts() == 0) break;
    ++cuts;
  }
  EXPECT_GT(cuts, 10);
  account->m_PORT = port;
  app_.ReceiveAccountMails(*account);
  app_.SendAllLists();

  EXPECT_EQ(Delivered(), c.delivered);
  EXPECT_TRUE(Server().Messages(user).empty());
  EXPECT_FALSE(platform::PathExists(Folder() + "DeletionsPending.txt"));
}

const std::map<std::string, int> kEachOnce{{"a", 1}, {"b", 1}, {"c", 1}};
const std::vector<std::string> kAll{"a", "b", "c"};
// Two UIDLs with one CRC-32.
const char kTwin1[] = "uablaijhsa";
const char kTwin2[] = "pfcxpytzcn";
const std::map<std::string, int> kTwinsOnce{{kTwin1, 1}, {"b", 1}, {"c", 1}, {kTwin2, 1}};
const char kSessionLine[] =
    "account box: the session did not end well, the deletion of 1 mails did not take effect; "
    "they are deleted again at the next run, not fetched\n";
const char kBrokeLine[] =
    "account box: mail 2 broke off an earlier session, it stays on the server until a session "
    "has gone through the other mails\n";
const std::map<std::string, int> kAllButTheLongOnce{{"a", 1}, {"c", 1}};
const char kReadOnlyLine[] =
    "account box: the mailbox is read-only, the deletion of its mails did not take effect, they "
    "stay on the server (3 received already, not fetched again)\n";

INSTANTIATE_TEST_SUITE_P(
    Troubles, ReceivePendingTest,
    ::testing::Values(
        PendingCase{"Pop3CutDatabase", 1, 0, "cut", kEachOnce, {}, kSessionLine},
        PendingCase{"Pop3CutSideFile", 0, 0, "cut", kEachOnce, {}, kSessionLine},
        PendingCase{"ImapCutDatabase", 1, 1, "cut", kEachOnce, {}, kSessionLine},
        PendingCase{"ImapCutSideFile", 0, 1, "cut", kEachOnce, {}, kSessionLine},
        PendingCase{
            "Pop3EverySessionDatabase", 1, 0, "every", kAllButTheLongOnce, {"b"}, kBrokeLine},
        PendingCase{
            "Pop3EverySessionSideFile", 0, 0, "every", kAllButTheLongOnce, {"b"}, kBrokeLine},
        PendingCase{
            "ImapEverySessionDatabase", 1, 1, "every", kAllButTheLongOnce, {"b"}, kBrokeLine},
        PendingCase{
            "ImapEverySessionSideFile", 0, 1, "every", kAllButTheLongOnce, {"b"}, kBrokeLine},
        PendingCase{"ImapByeDatabase", 1, 1, "bye", kEachOnce, {}, kSessionLine},
        PendingCase{"ImapByeSideFile", 0, 1, "bye", kEachOnce, {}, kSessionLine},
        PendingCase{"ImapReadOnlyDatabase", 1, 1, "readonly", kEachOnce, kAll, kReadOnlyLine},
        PendingCase{"ImapReadOnlySideFile", 0, 1, "readonly", kEachOnce, kAll, kReadOnlyLine},
        // No session ends well: the mail whose fetch broke the first one
        // comes.
        PendingCase{"ImapReadOnlyCutDatabase", 1, 1, "readonly-cut", kEachOnce, kAll,
                    kReadOnlyLine},
        PendingCase{"ImapReadOnlyCutSideFile", 0, 1, "readonly-cut", kEachOnce, kAll,
                    kReadOnlyLine},
        // Two UIDLs with one CRC-32, that is one local id: the pending one is
        // not fetched again, the other is fetched.
        PendingCase{"Pop3TwinsDatabase", 1, 0, "cut", kTwinsOnce, {}, kSessionLine, kTwin1, kTwin2},
        PendingCase{
            "Pop3TwinsSideFile", 0, 0, "cut", kTwinsOnce, {}, kSessionLine, kTwin1, kTwin2}),
    [](const ::testing::TestParamInfo<PendingCase>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Stores, ReceiveCutAnywhereTest,
    ::testing::Values(PendingCase{"Pop3Database", 1, 0, "", kEachOnce, {}, ""},
                      PendingCase{"Pop3SideFile", 0, 0, "", kEachOnce, {}, ""},
                      PendingCase{"ImapDatabase", 1, 1, "", kEachOnce, {}, ""},
                      PendingCase{"ImapSideFile", 0, 1, "", kEachOnce, {}, ""}),
    [](const ::testing::TestParamInfo<PendingCase>& info) { return std::string(info.param.name); });

}  // namespace
