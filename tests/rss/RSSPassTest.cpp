#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RssTestSupport.h"
#include "config/RssLinksFile.h"
#include "peers/FeedServer.h"
#include "peers/MailParse.h"
#include "peers/SmtpSink.h"
#include "rss/RSSFeedManager.h"

using bvRSSFramework::CFeedSource;
using bvRSSFramework::CRSSFeedManager;
using rsstest::Item;
using rsstest::RecordingApp;
using rsstest::Rss2;

namespace {

peers::FeedServer& Server() { return peers::FeedServer::Shared(); }

peers::SmtpSink& Sink() { return peers::SmtpSink::Shared(); }

peers::SmtpSink& FailingSink() { return peers::SmtpSink::SharedFailing(); }

const char kPostmaster[] = "postmaster@example.com";

// A link as the RSS links file reader hands it to the pass.
void AddLink(CContext& context, std::vector<CFeedSource>& list, const std::string& url,
             const std::string& dest, const std::string& description = "News") {
  CFeedSource f;
  f.m_Link = url;
  f.m_Description = description;
  f.m_Schedule.m_RefreshRateText = "3";
  f.m_DestAddress = dest;
  rsslinks::SetUpSchedule(f, context);
  list.push_back(f);
}

std::string Subject(const peers::SinkMail& mail) {
  return peers::ParseMailText(mail.data)["header.Subject"];
}

std::vector<std::string> Subjects(const std::vector<peers::SinkMail>& mails) {
  std::vector<std::string> out;
  for (const auto& m : mails) out.push_back(Subject(m));
  return out;
}

using peers::FromHex;

class RssPass : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_PEER(Server().ok(), "python3 feed server");
    REQUIRE_PEER(Sink().ok(), "aiosmtpd sink");
    Sink().Clear();
    // Authentication is off on the entry, whatever its method says.
    config().m_SMTPServers.push_back(CSMTPConfig("local", "127.0.0.1", Sink().port(), kPostmaster,
                                                 0, AUTH_PLAIN, "user", "secret", 0, 1));
    config().m_smtptimeout = 10;
  }
  CMasterConfig& config() { return app_.m_Config; }
  CAccounts* Single(const std::string& name, const std::string& dest, int serverType = 0) {
    CAccounts* a = config().AddAccount(name);
    a->m_DEST = dest;
    a->m_SERVERTYPE = serverType;
    a->m_SMTPSERVER = 0;
    return a;
  }

  RecordingApp app_;
  CRSSFeedManager manager_{app_};
};

}  // namespace

TEST_F(RssPass, EachPassMailsOnlyTheItemsNewSinceTheLastOne) {
  Server().Put("grow.xml", Rss2({{"Two", "http://e/2", "Tue, 11 Jun 2024 10:00:00 GMT", ""},
                                 {"One", "http://e/1", "Mon, 10 Jun 2024 10:00:00 GMT", ""}}));
  CAccounts* account = Single("Single", "ann@example.com");
  AddLink(app_, account->m_RSSFeeds, Server().Url("grow.xml"), "ann@example.com");

  manager_.UpdateAllFeeds();
  EXPECT_EQ(Subjects(Sink().Mails()),
            (std::vector<std::string>{"RSS : News: Two  ", "RSS : News: One  "}));
  EXPECT_EQ(account->m_RSSFeeds[0].m_LastCheck, "Tue, 11 Jun 2024 10:00:00 GMT");
  EXPECT_EQ(account->m_RSSFeeds[0].m_bProcessed, 1);
  EXPECT_EQ(account->m_RSSFeeds[0].m_pTaskItem->m_bBusy, 0);

  Sink().Clear();
  Server().Put("grow.xml", Rss2({{"Three", "http://e/3", "Wed, 12 Jun 2024 10:00:00 GMT", ""},
                                 {"Two", "http://e/2", "Tue, 11 Jun 2024 10:00:00 GMT", ""},
                                 {"One", "http://e/1", "Mon, 10 Jun 2024 10:00:00 GMT", ""}}));
  manager_.UpdateAllFeeds();
  EXPECT_EQ(Subjects(Sink().Mails()), std::vector<std::string>{"RSS : News: Three  "});
  EXPECT_EQ(account->m_RSSFeeds[0].m_LastCheck, "Wed, 12 Jun 2024 10:00:00 GMT");

  Sink().Clear();
  manager_.UpdateAllFeeds();
  EXPECT_TRUE(Sink().Mails().empty());
  EXPECT_EQ(account->m_RSSFeeds[0].m_LastCheck, "Wed, 12 Jun 2024 10:00:00 GMT");
  EXPECT_EQ(testenv::CountOf(app_.RssLog(), "Update RSS Feed for Single : ann@example.com : " +
                                                Server().Url("grow.xml")),
            3);
}

// RSS sets no order. Each pass finds one new item and the oldest gone; where
// the items carry dates each is mailed once, whichever end the feed lists
// first. Without dates the positions decide, as they always did.
TEST_F(RssPass, RefreshedFeedMailsEachDatedItemOnceInEitherOrder) {
  // The instants rise with the number, the wall clocks do not.
  const char* const kDates[] = {nullptr,
                                "Mon, 10 Jun 2024 08:00:00 GMT",    // 08:00Z
                                "Mon, 10 Jun 2024 06:00:00 -0300",  // 09:00Z
                                "Mon, 10 Jun 2024 12:00:00 +0200",  // 10:00Z
                                "Mon, 10 Jun 2024 07:00:00 EDT",    // 11:00Z
                                "10 Jun 2024 12:00 GMT",            // 12:00Z
                                "Tue, 11 Jun 2024 00:30:00 +1200",  // 12:30Z
                                "Mon, 10 Jun 2024 09:30:00 -0400",  // 13:30Z
                                "Mon, 10 Jun 2024 07:00:00 PST",    // 15:00Z
                                "Mon, 10 Jun 24 16:00:00 UT"};      // 16:00Z
  struct Case {
    bool oldestFirst;
    bool dated;
    bool eachOnce;  // else every pass mails the whole feed
    std::string lastCheck;
  };
  const Case cases[] = {
      {false, true, true, kDates[9]},
      {true, true, true, kDates[9]},
      {false, false, true, "http://e/9"},
      {true, false, false, "http://e/5"},
  };
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "oldest first " << c.oldestFirst << ", dated " << c.dated);
    config().m_Accounts.clear();
    config().m_nAccounts = 0;
    const std::string file = "refresh" + std::to_string(row++) + ".xml";
    CAccounts* account = Single("Single", "ann@example.com");
    AddLink(app_, account->m_RSSFeeds, Server().Url(file), "ann@example.com");
    for (int pass = 0; pass < 5; ++pass) {
      std::vector<Item> items;
      std::vector<std::string> whole;
      for (int n = pass + 1; n <= pass + 5; ++n) {
        const std::string k = std::to_string(n);
        const Item item{"I" + k, "http://e/" + k, c.dated ? kDates[n] : "", ""};
        items.insert(c.oldestFirst ? items.end() : items.begin(), item);
        whole.insert(c.oldestFirst ? whole.end() : whole.begin(), "RSS : News: I" + k + "  ");
      }
      Server().Put(file, Rss2(items));
      Sink().Clear();
      manager_.UpdateAllFeeds();
      EXPECT_EQ(Subjects(Sink().Mails()),
                pass == 0 || !c.eachOnce
                    ? whole
                    : std::vector<std::string>{"RSS : News: I" + std::to_string(pass + 5) + "  "})
          << "pass " << pass;
    }
    EXPECT_EQ(account->m_RSSFeeds[0].m_LastCheck, c.lastCheck);
  }
}

// Feed texts are outside input: they never reach a header as more than one
// line, and only the description is taken as HTML.
TEST_F(RssPass, ItemMailHasTheSubjectAndAnEscapedBody) {
  Server().Put("mail.xml",
               Rss2({{"Only Title", "http://e/a?x=1&amp;y=\"2\"", "", ""},
                     {"Evil&#13;&#10;Bcc: victim@example.com", "javascript:alert(1)",
                      "\"&gt;&lt;img src=x&gt;",
                      "<author>&lt;script&gt;x&lt;/script&gt;</author><subject>Sub</subject>"
                      "<description><![CDATA[<b>bold</b>]]></description>"}}));
  CAccounts* account = Single("Single", "Ann <ann@example.com>");
  AddLink(app_, account->m_RSSFeeds, Server().Url("mail.xml"), "Ann <ann@example.com>", "Desc");
  manager_.UpdateAllFeeds();

  const auto mails = Sink().Mails();
  ASSERT_EQ(mails.size(), 2u);
  EXPECT_TRUE(Sink().Auths().empty());
  for (const auto& m : mails) {
    EXPECT_EQ(m.mailFrom, kPostmaster);
    EXPECT_EQ(m.rcptTos, std::vector<std::string>{"ann@example.com"});
  }

  auto plain = peers::ParseMailText(mails[0].data);
  EXPECT_EQ(plain["header.Subject"], "RSS : Desc: Only Title  ");
  EXPECT_EQ(plain["header.From"], "RssReader <postmaster@example.com>");
  EXPECT_EQ(plain["header.To"], "Ann <ann@example.com>");
  EXPECT_NE(plain["header.X-Mailer"], "");
  EXPECT_EQ(plain["part.0.type"], "multipart/mixed");
  EXPECT_EQ(plain["part.1.type"], "multipart/related");
  EXPECT_EQ(plain["part.2.type"], "text/html");
  EXPECT_EQ(plain["defects"], "0") << mails[0].data;
  EXPECT_EQ(FromHex(plain["part.2.payload"]),
            "<BR> Complete Article Link: <A href=\"http://e/a?x=1&amp;y=&quot;2&quot;\">"
            "http://e/a?x=1&amp;y=&quot;2&quot;</A><BR>");

  auto evil = peers::ParseMailText(mails[1].data);
  EXPECT_EQ(evil["header.Subject"], "RSS : Desc: Evil  Bcc: victim@example.com  Sub");
  EXPECT_EQ(evil.count("header.Bcc"), 0u);
  EXPECT_EQ(FromHex(evil["part.2.payload"]),
            "<BR> Article Description:<BR><BR> <b>bold</b> <BR>"
            "<BR> Complete Article Link: javascript:alert(1)<BR>"
            "<BR>Article Author: &lt;script&gt;x&lt;/script&gt; <BR>"
            "<BR> Article Date: &quot;&gt;&lt;img src=x&gt; <BR>");
}

TEST_F(RssPass, LinksOfEveryAccountKindGoToTheirOwners) {
  Server().Put("a.xml", Rss2({{"A", "http://e/a", "d1", ""}}));
  Server().Put("b.xml", Rss2({{"B", "http://e/b", "d1", ""}}));
  Server().Put("m.xml", Rss2({{"M", "http://e/m", "d1", ""}}));
  Server().Put("skip.xml", Rss2({{"Skipped", "http://e/s", "d1", ""}}));

  // POP3 over SSL is an account like any other here.
  CAccounts* single = Single("Single", "ann@example.com", 2);
  AddLink(app_, single->m_RSSFeeds, Server().Url("a.xml"), "ann@example.com", "First");
  AddLink(app_, single->m_RSSFeeds, Server().Url("b.xml"), "ann@example.com", "Second");
  AddLink(app_, single->m_RSSFeeds, Server().Url("skip.xml"), "ann@example.com", "Invalid");
  single->m_RSSFeeds[2].m_Status = "Invalid Link";
  AddLink(app_, single->m_RSSFeeds, Server().Url("skip.xml"), "ann@example.com", "Busy");
  single->m_RSSFeeds[3].m_pTaskItem->m_bBusy = 1;

  CAccounts* domain = config().AddAccount("Domain");
  domain->m_ISMULTIPLE = 1;
  domain->m_DEST = "example.org";
  domain->m_SMTPSERVER = 0;
  domain->m_SERVERTYPE = 3;
  // A member is its address; its display name only names it in the log.
  auto member = std::make_unique<DomainMember>();
  member->m_NAME = "Bob Builder";
  member->m_EMAIL = "bob@example.org";
  AddLink(app_, member->m_RSSFeeds, Server().Url("m.xml"), member->m_EMAIL, "Member");
  domain->m_Members.push_back(std::move(member));

  manager_.UpdateAllFeeds();
  const auto mails = Sink().Mails();
  ASSERT_EQ(Subjects(mails), (std::vector<std::string>{"RSS : First: A  ", "RSS : Second: B  ",
                                                       "RSS : Member: M  "}));
  EXPECT_EQ(mails[0].rcptTos, std::vector<std::string>{"ann@example.com"});
  EXPECT_EQ(mails[2].rcptTos, std::vector<std::string>{"bob@example.org"});

  const std::string log = app_.RssLog();
  const size_t first =
      log.find("Update RSS Feed for Single : ann@example.com : " + Server().Url("a.xml"));
  const size_t second =
      log.find("Update RSS Feed for Single : ann@example.com : " + Server().Url("b.xml"));
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  EXPECT_LT(first, second);
  EXPECT_NE(log.find("Update RSS Feed for Domain: Bob Builder : " + Server().Url("m.xml")),
            std::string::npos);
  EXPECT_EQ(log.find(Server().Url("skip.xml")), std::string::npos);
  EXPECT_EQ(single->m_RSSFeeds[2].m_LastCheck, "");
  EXPECT_EQ(single->m_RSSFeeds[3].m_LastCheck, "");
  EXPECT_EQ(single->m_RSSFeeds[3].m_pTaskItem->m_bBusy, 1);
}

TEST_F(RssPass, ServerIndexChoosesTheServerAndUnsentItemsStayNew) {
  // Entry 0 has nothing listening; entry 1, the default, is the sink.
  config().m_SMTPServers.insert(
      config().m_SMTPServers.begin(),
      CSMTPConfig("dead", "127.0.0.1", peers::FreePort(), kPostmaster, 0, 0, "", "", 0, 0));
  Server().Put("idx.xml", Rss2({{"I", "http://e/i", "d1", ""}}));
  struct Case {
    int index;
    int mails;
    const char* sendLog;
    const char* rssLog;
  };
  const Case cases[] = {
      {-1, 1, nullptr, nullptr},
      {1, 1, nullptr, nullptr},
      {2, 0, "invalid default smtp server index: 2 >= 2", nullptr},
      {0, 0, nullptr, "RSS Sender : Failed to connect to email server : "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    Sink().Clear();
    config().m_Accounts.clear();
    config().m_nAccounts = 0;
    CAccounts* account = Single("Single", "ann@example.com");
    account->m_SMTPSERVER = c.index;
    AddLink(app_, account->m_RSSFeeds, Server().Url("idx.xml"), "ann@example.com");
    manager_.UpdateAllFeeds();

    EXPECT_EQ(Sink().Mails().size(), static_cast<size_t>(c.mails));
    EXPECT_EQ(account->m_RSSFeeds[0].m_LastCheck, c.mails ? "d1" : "");
    if (c.sendLog) {
      EXPECT_NE(app_.SendLog().find(c.sendLog), std::string::npos);
    }
    if (c.rssLog) {
      EXPECT_NE(app_.RssLog().find(c.rssLog), std::string::npos);
    }
  }
}

TEST_F(RssPass, RejectedMailKeepsTheWatermarkSoTheNextPassSendsAgain) {
  REQUIRE_PEER(FailingSink().ok(), "aiosmtpd sink");
  FailingSink().Clear();
  config().m_SMTPServers[0].m_Port = FailingSink().port();
  Server().Put("rej.xml", Rss2({{"R1", "http://e/1", "d2", ""}, {"R2", "http://e/2", "d1", ""}}));
  CAccounts* account = Single("Single", "ann@example.com");
  AddLink(app_, account->m_RSSFeeds, Server().Url("rej.xml"), "ann@example.com");
  account->m_RSSFeeds[0].m_LastCheck = "d0";

  manager_.UpdateAllFeeds();
  EXPECT_EQ(FailingSink().Mails().size(), 1u);  // the rest of the link is not tried
  EXPECT_NE(app_.RssLog().find("Failed to send the SMTP message, error: 554 5.6.0 rejected"),
            std::string::npos);
  EXPECT_EQ(account->m_RSSFeeds[0].m_LastCheck, "d0");
  EXPECT_EQ(account->m_RSSFeeds[0].m_Status, "");

  config().m_SMTPServers[0].m_Port = Sink().port();
  manager_.UpdateAllFeeds();
  EXPECT_EQ(Subjects(Sink().Mails()),
            (std::vector<std::string>{"RSS : News: R1  ", "RSS : News: R2  "}));
  EXPECT_EQ(account->m_RSSFeeds[0].m_LastCheck, "d2");
}

TEST_F(RssPass, FailedDownloadMarksTheLinkInvalidForTheRestOfTheRun) {
  CAccounts* account = Single("Single", "ann@example.com");
  const std::string url = Server().Url("status/410");
  AddLink(app_, account->m_RSSFeeds, url, "ann@example.com");
  account->m_RSSFeeds[0].m_LastCheck = "kept";

  manager_.UpdateAllFeeds();
  const CFeedSource& link = account->m_RSSFeeds[0];
  EXPECT_EQ(link.m_Status, "Invalid Link");
  EXPECT_EQ(link.m_LastCheck, "kept");
  EXPECT_EQ(link.m_bProcessed, 1);
  ASSERT_EQ(app_.warnings.size(), 1u);
  EXPECT_EQ(app_.warnings[0].recipient, "ann@example.com");
  EXPECT_TRUE(Sink().Mails().empty());

  manager_.UpdateAllFeeds();
  EXPECT_EQ(app_.warnings.size(), 1u);
  EXPECT_EQ(testenv::CountOf(Server().Requests(), "/status/410"), 1);
}

// A link's user-info is a working credential: no log line shows it.
TEST_F(RssPass, LinkWithUserInfoLeavesNoPasswordInAnyLog) {
  Server().Put("auth.xml", Rss2({{"One", "http://e/1", "Mon, 10 Jun 2024 10:00:00 GMT", ""}}));
  const std::string password = "Feed-Pa55w0rd";
  const std::string host = Server().Url("").substr(7);  // "127.0.0.1:<port>/"
  CAccounts* account = Single("Single", "ann@example.com");
  AddLink(app_, account->m_RSSFeeds, "http://reader:" + password + "@" + host + "auth.xml",
          "ann@example.com");
  AddLink(app_, account->m_RSSFeeds, "http://reader:" + password + "@" + host + "status/404",
          "ann@example.com");
  manager_.UpdateAllFeeds();
  ASSERT_EQ(Sink().Mails().size(), 1u);
  const std::string logs = app_.Log("");
  EXPECT_NE(logs.find("Update RSS Feed for Single : ann@example.com : http://reader:***@" + host +
                      "auth.xml"),
            std::string::npos)
      << logs;
  EXPECT_NE(logs.find("rss exception on http://reader:***@"), std::string::npos) << logs;
  EXPECT_EQ(logs.find(password), std::string::npos) << logs;
}
