#include "update/support/SupportReport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "../engine/ZipReader.h"
#include "common/StrUtil.h"
#include "common/StringTable.h"
#include "engine/app/TrovanixApp.h"
#include "peers/DnsServer.h"
#include "peers/MailParse.h"
#include "peers/SmtpSink.h"
#include "platform/Clock.h"
#include "platform/FileOps.h"
#include "transport/net/MxLookup.h"

namespace {

using peers::FromHex;
using testenv::ReadLogs;
using testenv::WriteFile;

const char kSmtpPass[] = "Smtp-Pa55word!";
const char kAccountPass[] = "Acc0unt-Geheim";
const char kSqlPass[] = "Sql-Kennw0rt";
const char kSideSecret[] = "Side-Secr3t-Value";
// Passwords inside other values, in comments and entity declarations.
const char kConnPass[] = "ConnStr-Pa55w0rd";
const char kFeedPass[] = "Feed-Pa55w0rd";
const char kFeedToken[] = "Feed-T0ken-Value";
const char kCommentSecret[] = "Comment-Secr3t";
const char kEntitySecret[] = "Entity-Secr3t";

// The older stored-password form.
std::string Scramble(const std::string& password) {
  std::string out(password.rbegin(), password.rend());
  for (char& c : out) c = static_cast<char>(static_cast<unsigned char>(c) + CUtil::kScrambleOffset);
  return out;
}

// Offers AUTH without requiring it, so a session without AUTH is seen too.
peers::SmtpSink& AuthSink() {
  static peers::SmtpSink sink([] {
    peers::SmtpSinkOptions o;
    o.auth = {"LOGIN", "PLAIN"};
    o.user = "reporter";
    o.password = kSmtpPass;
    return o;
  }());
  return sink;
}

peers::DnsServer& Dns() {
  static peers::DnsServer dns(R"({
    "report.example": [["MX", 10, "127.0.0.1"], ["MX", 5, "192.0.2.1"]],
    "nomx.example": []
  })");
  return dns;
}

class SupportReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = dir_ / "data/";
    platform::MakeDirs(data_);
    platform::MakeDirs(dir_ / "tmp");
    const char* old = std::getenv("TMPDIR");
    hadTmp_ = old != nullptr;
    if (old) oldTmp_ = old;
    ::setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);
    app_.m_strDataFolder = data_;
    app_.m_strVersionText = "8.0.1.1060 x86";
    app_.m_strSupportAddress = "support@report.example";
  }
  void TearDown() override {
    bvEmailFramework::ClearMxNameServer();
    if (hadTmp_)
      ::setenv("TMPDIR", oldTmp_.c_str(), 1);
    else
      ::unsetenv("TMPDIR");
  }

  // A data folder with the main file, side files (one unreadable), logs and
  // an account folder with a mail file and extracted attachments.
  void WriteDataFolder(const std::string& host, int port, int useAuth, int method) {
    app_.m_Config.m_SMTPServers.emplace_back("s", host, port, "pm@corp.example", useAuth, method,
                                             "reporter", kSmtpPass, 0, 1);
    CAccounts* account = app_.m_Config.AddAccount("box");
    account->m_UID = "user";
    account->m_PWD = kAccountPass;
    app_.m_Config.m_SqlServerPassword = kSqlPass;
    // The database server field holds a whole connection string.
    app_.m_Config.m_SqlServerName =
        std::string("Driver={PostgreSQL Unicode};Server=db;UID=u;PWD=") + kConnPass + ";";
    bvRSSFramework::CFeedSource feed;
    feed.m_Link = std::string("https://feeduser:") + kFeedPass + "@feeds.example/feed.xml";
    feed.m_Description = "News";
    account->m_RSSFeeds.push_back(feed);
    bvRSSFramework::CFeedSource privateFeed;
    privateFeed.m_Link =
        std::string("https://feeds.example/private.xml?x=1&access_token=") + kFeedToken;
    privateFeed.m_Description = "Private";
    account->m_RSSFeeds.push_back(privateFeed);
    ASSERT_TRUE(app_.m_Config.SaveConfig());
    ASSERT_TRUE(app_.m_Config.SaveRSSXML());
    WriteFile(data_ + "QuorvexSide.xml",
              std::string("<?xml version=\"1.0\"?>\n<!DOCTYPE side [<!ENTITY e \"") +
                  kEntitySecret + "\">]>\n<!-- " + kCommentSecret + " -->\n<side token=\"" +
                  Scramble(kSmtpPass) + "\"><ApiSecret>" + kSideSecret +
                  "</ApiSecret><Keep>visible</Keep><Note><!-- " + kCommentSecret +
                  " --></Note></side>");
    // A log line written before the log writers masked such values.
    platform::MakeDirs(data_ + "Logs");
    WriteFile(data_ + "Logs/trovanixrss_2020-01-02.log",
              std::string("2020-01-02 03:04:05  Update RSS Feed for box : a@corp.example : ") +
                  feed.m_Link + "\n");
    app_.WriteOldLogEntry(LOG_RSS, "Update RSS Feed for box : a@corp.example : " + feed.m_Link);
    // A logged quoted-printable text whose soft line break inside the token
    // ends the log's first 64 KiB, where the copy is masked in pieces.
    const std::string token = kFeedToken;
    std::string wrapped = std::string(65536 - 7, 'q') + "\n" + token.substr(0, 4) + "=\n";
    wrapped += token.substr(4) + "\n";
    WriteFile(data_ + "Logs/trovanixsend_2020-01-03.log", wrapped);
    WriteFile(data_ + "Broken.xml", "<trovx><unclosed>");
    app_.WriteOldLogEntry(LOG_RECEIVE, "receive line before the report");
    platform::MakeDirs(data_ + "box");
    WriteFile(data_ + "box/1.mail", "Subject: private\r\n\r\nmail text\r\n");
    WriteFile(data_ + "box/invoice.xml", "<invoice/>");
    WriteFile(data_ + "box/extracted.log", "attachment");
  }

  CSupportReport::Result Build() {
    CSupportReport report(app_);
    report.m_nTimeoutMs = 10000;
    id_ = CSupportReport::NewSupportId();
    return report.BuildSupportReport(id_, " sender@corp.example ", "today, twice",
                                     "It stopped.\nTwice.");
  }

  // The one mail of the sink: the report with its archive, and no secret
  // in any form, neither in the mail nor in the unpacked archive.
  void ExpectReport(peers::SmtpSink& sink) {
    std::vector<peers::SinkMail> mails = sink.Mails();
    ASSERT_EQ(mails.size(), 1u);
    const peers::SinkMail& mail = mails.front();
    EXPECT_EQ(mail.mailFrom, "sender@corp.example");
    EXPECT_EQ(mail.rcptTos, std::vector<std::string>{"support@report.example"});
    peers::ParsedMail parsed = peers::ParseMailText(mail.data);
    EXPECT_EQ(parsed["header.Subject"], "Trovanix Support Report");
    EXPECT_EQ(parsed["header.X-Mailer"], "Quorvex Trovanix 2008 Version : 8.0.1.1060 x86");
    std::string body = FromHex(parsed["part.1.payload"]);
    body.erase(std::remove(body.begin(), body.end(), '\r'), body.end());  // CRLF on the wire
    EXPECT_NE(body.find("\nSupportID: " + id_ +
                        "\n\nVersion: 8.0.1.1060 x86\n\nDatum & Zeit "
                        "des Fehlers: today, twice\n\nFehlerbeschreibung:\n\nIt stopped."),
              std::string::npos)
        << body;
    EXPECT_NE(body.find("Broken.xml"), std::string::npos) << body;
    EXPECT_EQ(parsed["part.2.filename"], CSupportReport::ArchiveName(platform::Clock::NowT()));

    WriteFile(dir_ / "got.zip", FromHex(parsed["part.2.payload"]));
    bool ok = false;
    std::map<std::string, std::string> entries = ziptest::ReadZip(dir_ / "got.zip", &ok);
    ASSERT_TRUE(ok);
    std::vector<std::string> names;
    bool receiveLog = false;
    for (const auto& [name, bytes] : entries) {
      names.push_back(name);
      if (name.rfind("Logs/trovanixreceive_", 0) == 0)
        receiveLog = bytes.find("receive line before the report") != std::string::npos;
    }
    EXPECT_TRUE(receiveLog) << ::testing::PrintToString(names);
    EXPECT_EQ(entries.count("QuorvexTrovanix.xml"), 1u) << ::testing::PrintToString(names);
    EXPECT_EQ(entries.count("Broken.xml"), 0u);
    for (const std::string& name : names) EXPECT_EQ(name.find("box/"), std::string::npos) << name;
    const std::string side = entries["QuorvexSide.xml"];
    EXPECT_NE(side.find("<Keep>visible</Keep>"), std::string::npos) << side;
    EXPECT_NE(side.find("token=\"********\""), std::string::npos) << side;
    EXPECT_NE(entries["QuorvexTrovanix.xml"].find("reporter"), std::string::npos);
    // The values that held the passwords are there, masked.
    EXPECT_NE(entries["QuorvexTrovanix.xml"].find("UID=u;PWD=***;"), std::string::npos);
    EXPECT_NE(entries["QuorvexTrovanixRss.xml"].find("https://feeduser:***@feeds.example/feed.xml"),
              std::string::npos)
        << entries["QuorvexTrovanixRss.xml"];
    EXPECT_EQ(side.find("<!"), std::string::npos) << side;
    EXPECT_NE(entries["Logs/trovanixrss_2020-01-02.log"].find("feeduser:***@"), std::string::npos);
    const std::string wrapped = entries["Logs/trovanixsend_2020-01-03.log"];
    EXPECT_NE(wrapped.find("\n***\n"), std::string::npos);
    EXPECT_EQ(testenv::Unwrapped(wrapped).find(kFeedToken), std::string::npos);

    for (const char* secret : {kSmtpPass, kAccountPass, kSqlPass, kSideSecret, kConnPass, kFeedPass,
                               kFeedToken, kCommentSecret, kEntitySecret})
      for (const std::string& form :
           {std::string(secret), app_.m_Util.Base64EncodeString(secret), Scramble(secret)}) {
        EXPECT_EQ(mail.data.find(form), std::string::npos) << form;
        for (const auto& [name, bytes] : entries)
          EXPECT_EQ(bytes.find(form), std::string::npos) << form << " in " << name;
      }
  }

  // Nothing is left of the private folder, nor an archive in the data folder.
  void ExpectNothingLeft() {
    EXPECT_TRUE(platform::ListDirectory(dir_ / "tmp").empty());
    for (const platform::DirEntry& e : platform::ListDirectory(data_))
      EXPECT_EQ(e.name.find("Trovanix_Support_"), std::string::npos) << e.name;
  }

  testenv::TempDir dir_;
  CTrovanixApp app_;
  std::string data_;
  std::string id_;
  bool hadTmp_ = false;
  std::string oldTmp_;
};

TEST_F(SupportReportTest, GoesThroughTheConfiguredServerWithItsCredentialsOnly) {
  REQUIRE_PEER(peers::SmtpSink::Available() && AuthSink().ok(), "aiosmtpd");
  // With authentication off the entry's method stays unchosen (-1).
  struct Row {
    int useAuth, method;
    size_t auths;
  } rows[] = {{1, AUTH_LOGIN, 1}, {0, AUTH_NOT_CHOSEN, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.useAuth);
    app_.m_Config.m_SMTPServers.clear();
    WriteDataFolder("127.0.0.1", AuthSink().port(), row.useAuth, row.method);
    AuthSink().Clear();
    const CSupportReport::Result result = Build();
    EXPECT_TRUE(result.archived);
    EXPECT_TRUE(result.sent);
    EXPECT_EQ(result.message,
              LoadResString(740) + "\r\n" + LoadResString(742) + ": support@report.example");
    std::vector<peers::SinkAuth> auths = AuthSink().Auths();
    ASSERT_EQ(auths.size(), row.auths);
    if (!auths.empty()) {
      EXPECT_TRUE(auths.front().success);
    }
    ExpectReport(AuthSink());
    ExpectNothingLeft();
  }
  EXPECT_NE(ReadLogs(data_, "trovanixreceive_")
                .find(Format("Support Report E-Mail successfully sent to support@report.example "
                             "from sender@corp.example with server 127.0.0.1 on port %d",
                             AuthSink().port())),
            std::string::npos);
}

TEST_F(SupportReportTest, WithoutHostGoesToTheFirstExchangerOfTheSupportDomainWithoutAuth) {
  REQUIRE_PEER(peers::SmtpSink::Available() && AuthSink().ok(), "aiosmtpd");
  REQUIRE_PEER(Dns().ok(), "dns_server.py with python3-dnslib");
  ASSERT_TRUE(bvEmailFramework::SetMxNameServer("127.0.0.1", static_cast<uint16_t>(Dns().port())));
  WriteDataFolder("", AuthSink().port(), 1, AUTH_LOGIN);
  AuthSink().Clear();
  const CSupportReport::Result result = Build();
  EXPECT_TRUE(result.sent);
  EXPECT_TRUE(AuthSink().Auths().empty());
  ExpectReport(AuthSink());
  ExpectNothingLeft();

  // A domain without exchanger: nothing is sent, and the message says so.
  app_.m_strSupportAddress = "support@nomx.example";
  AuthSink().Clear();
  const CSupportReport::Result none = Build();
  EXPECT_TRUE(none.archived);
  EXPECT_FALSE(none.sent);
  EXPECT_EQ(none.message, LoadResString(740) + "\r\n" +
                              LoadResString(CSupportReport::kNotSentText) +
                              ": support@nomx.example");
  EXPECT_TRUE(AuthSink().Mails().empty());
  EXPECT_NE(ReadLogs(data_, "trovanixsend_")
                .find("Unable to perform a DNS MX lookup for the domain \"nomx.example\""),
            std::string::npos);
  ExpectNothingLeft();
}

TEST_F(SupportReportTest, RefusedMailIsReportedAsNotSent) {
  peers::SmtpSink& failing = peers::SmtpSink::SharedFailing();
  REQUIRE_PEER(peers::SmtpSink::Available() && failing.ok(), "aiosmtpd");
  WriteDataFolder("127.0.0.1", failing.port(), 0, AUTH_NOT_CHOSEN);
  const CSupportReport::Result result = Build();
  EXPECT_TRUE(result.archived);
  EXPECT_FALSE(result.sent);
  EXPECT_EQ(result.message, LoadResString(740) + "\r\n" +
                                LoadResString(CSupportReport::kNotSentText) +
                                ": support@report.example");
  EXPECT_NE(ReadLogs(data_, "trovanixreceive_").find("Failed to send the SMTP message, error: 554"),
            std::string::npos);
  ExpectNothingLeft();
}

TEST_F(SupportReportTest, AttachmentsAreAListOfWholePathsAndASenderIsOneAddress) {
  peers::SmtpSink& sink = peers::SmtpSink::Shared();
  REQUIRE_PEER(peers::SmtpSink::Available() && sink.ok(), "aiosmtpd");
  app_.m_Config.m_SMTPServers.emplace_back("s", "127.0.0.1", sink.port(), "pm@corp.example", 0,
                                           AUTH_NOT_CHOSEN, "", "", 0, 1);
  const std::string odd = dir_ / "a,b;c.txt";
  WriteFile(odd, "odd name");
  CSupportReport report(app_);
  report.m_nTimeoutMs = 10000;

  sink.Clear();
  ASSERT_EQ(report.SendSupportReport("S", "me@corp.example", "text", {odd}), 0);
  std::vector<peers::SinkMail> mails = sink.Mails();
  ASSERT_EQ(mails.size(), 1u);
  peers::ParsedMail parsed = peers::ParseMailText(mails.front().data);
  EXPECT_EQ(parsed["part.2.filename"], "a,b;c.txt");
  EXPECT_EQ(FromHex(parsed["part.2.payload"]), "odd name");

  sink.Clear();
  for (const char* sender : {"", "a@corp.example;b@corp.example", "x@corp.example>"})
    EXPECT_EQ(report.SendSupportReport("S", sender, "text", {odd}), 1) << sender;
  EXPECT_EQ(report.SendSupportReport("S", "me@corp.example", "text", {dir_ / "gone.zip"}), 1);
  EXPECT_TRUE(sink.Mails().empty());
  EXPECT_NE(
      ReadLogs(data_, "trovanixreceive_").find("Attachment File Not found " + dir_ / "gone.zip"),
      std::string::npos);
}

TEST(SupportReportFields, FirstFailingFieldNamesItsMessage) {
  struct Row {
    const char* sender;
    const char* when;
    const char* description;
    unsigned id;
    const char* text;
  } rows[] = {
      {"", "w", "d", 663, "Please specify a valid email address."},
      {"no-at-sign", "", "", 663, "Please specify a valid email address."},
      {"a@corp.example;b@corp.example", "w", "d", 663, "Please specify a valid email address."},
      {"a@corp.example", " ", "d", 705, "Please enter when and/or how often the error occured!"},
      {"a@corp.example", "w", "\r\n", 706, "Please describe the error as detailled as possible!"},
      {" a@corp.example ", "w", "d", 0, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.sender);
    EXPECT_EQ(CSupportReport::CheckFields(CUtil(), r.sender, r.when, r.description), r.id);
    EXPECT_EQ(LoadResString(r.id, UiLanguage::English), r.text);
  }
}

TEST(SupportReportFields, EachIdIsFreshAndEachArchiveNamedByItsDay) {
  const std::string a = CSupportReport::NewSupportId(), b = CSupportReport::NewSupportId();
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
  EXPECT_TRUE(std::regex_match(a, form)) << a;
  EXPECT_NE(a, b);
  EXPECT_EQ(CSupportReport::ArchiveName(testenv::LocalMoment(2024, 3, 7, 23, 59)),
            "Trovanix_Support_2024_03_07.zip");
}

}  // namespace
