#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "RssTestSupport.h"
#include "common/MD5Digest.h"
#include "common/StrUtil.h"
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

// RSS sets no order. Each pass finds one new item and the oldest gone; each
// item is mailed once, whichever end the feed lists first, with or without
// dates.
TEST_F(RssPass, RefreshedFeedMailsEachItemOnceInEitherOrder) {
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
    std::string lastCheck;
  };
  const Case cases[] = {
      {false, true, kDates[9]},
      {true, true, kDates[9]},
      {false, false, "http://e/9"},
      {true, false, "http://e/5"},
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
                pass == 0
                    ? whole
                    : std::vector<std::string>{"RSS : News: I" + std::to_string(pass + 5) + "  "})
          << "pass " << pass;
    }
    EXPECT_EQ(account->m_RSSFeeds[0].m_LastCheck, c.lastCheck);
  }
}

namespace {

// One item of a refreshed feed; `key` is who it is to the test.
struct Entry {
  int key = 0;
  std::string title;
  std::string link;
  std::string date;
  std::string guid;
  std::string description = {};
};

using DateOf = std::function<std::string(int)>;

// Stands for the address the feed is fetched from, in a link or guid.
const char kFeedAddress[] = "@feed";

// Item n is n hours after 10 June 2024 00:00 UTC.
std::string Hourly(int n) { return Format("%02d Jun 2024 %02d:00:00 GMT", 10 + n / 24, n % 24); }

// Items first..last titled "I<n>", linked "http://e/<n>" when `linked`,
// dated by `date` (none when it gives ""), newest first unless `oldestFirst`.
std::vector<Entry> Window(int first, int last, const DateOf& date, bool oldestFirst = false,
                          bool linked = true) {
  std::vector<Entry> out;
  for (int n = first; n <= last; ++n) {
    const std::string k = std::to_string(n);
    const Entry e{n, "I" + k, linked ? "http://e/" + k : "", date(n), ""};
    out.insert(oldestFirst ? out.end() : out.begin(), e);
  }
  return out;
}

// Six refreshes: items 1-5, then one added and the oldest dropped each time.
std::vector<std::vector<Entry>> Sliding(const DateOf& date, bool oldestFirst = false,
                                        bool linked = true) {
  std::vector<std::vector<Entry>> passes;
  for (int p = 0; p < 6; ++p) passes.push_back(Window(p + 1, p + 5, date, oldestFirst, linked));
  return passes;
}

// A Mailed record's digest as earlier versions wrote it: 64 bits of the
// SHA-256 of the item's guid, else its link, in 11 characters.
std::string EarlierDigest(const std::string& text) {
  const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  unsigned long long bits = std::stoull(Sha256OfText(text).substr(0, 16), nullptr, 16);
  std::string out;
  for (int i = 0; i < 11; ++i, bits >>= 6) out += alphabet[bits & 63];
  return out;
}

// How many items a Mailed record holds: each is one 11-character digest,
// with or without its title and date ("~" and 12 characters); the record
// starts with the longest document ("#" and a number).
size_t RememberedItems(const std::string& record) {
  std::istringstream in(record);
  size_t items = 0;
  for (std::string token; in >> token;)
    if (token[0] != '~' && token[0] != '#') {
      EXPECT_EQ(token.size(), 11u) << record;
      ++items;
    }
  return items;
}

std::vector<Item> Items(const std::vector<Entry>& entries) {
  std::vector<Item> out;
  for (const Entry& e : entries)
    out.push_back(
        {e.title, e.link, e.date,
         (e.guid.empty() ? "" : "<guid>" + e.guid + "</guid>") +
             (e.description.empty() ? "" : "<description>" + e.description + "</description>")});
  return out;
}

}  // namespace

// Each item is mailed once, in the pass that first lists it, whatever its
// date, zone or place; only a link saved before the Mailed record leaves its
// first pass to LastCheck.
TEST_F(RssPass, EachItemOfARefreshedFeedIsMailedOnceAndNeverLost) {
  const DateOf none = [](int) { return std::string(); };
  const DateOf hourly = Hourly;
  // One item dated far ahead, in a zone the reader does not know, or at a
  // wall clock that a site's local zone repeats.
  auto oneOff = [](int odd, const std::string& text) -> DateOf {
    return [odd, text](int n) { return n == odd ? text : Hourly(n); };
  };
  // Half-hourly from 26 Oct 2024 22:00 UTC, in the site's zone over the end
  // of summer time (01:00 UTC): 00:30 CEST .. 02:30 CEST, 02:00 CET, ...
  auto overSummerTimeEnd = [](const char* summer, const char* winter) -> DateOf {
    return [summer, winter](int n) {
      const int utc = 22 * 60 + 30 * n;  // minutes after 26 Oct 00:00 UTC
      const bool isSummer = utc < 25 * 60;
      const int local = utc + (isSummer ? 120 : 60);
      return Format("%02d Oct 2024 %02d:%02d:00 %s", 26 + local / 1440, local % 1440 / 60,
                    local % 60, isSummer ? summer : winter);
    };
  };
  const DateOf dayOnly = [](int n) { return Format("%02d Jun 2024 00:00:00 GMT", 10 + n / 2); };
  const DateOf sameDate = [](int) { return std::string("Mon, 10 Jun 2024 10:00:00 GMT"); };

  // LastCheck keeps this date, as the earlier version does.
  const std::string farAhead = "Thu, 01 Jan 2062 00:00:00 GMT";
  std::vector<std::vector<Entry>> corrected = Sliding(oneOff(3, farAhead));
  for (size_t p = 1; p < corrected.size(); ++p)
    for (Entry& e : corrected[p])
      if (e.key == 3) e.date = Hourly(3);

  // A post backdated before the newest, added at the top of the third refresh.
  std::vector<std::vector<Entry>> backdated = Sliding(hourly);
  for (size_t p = 2; p < backdated.size(); ++p)
    backdated[p].insert(backdated[p].begin(), Entry{99, "Back", "http://e/back", Hourly(4), ""});

  std::vector<std::vector<Entry>> shuffled = Sliding(hourly);
  for (auto& pass : shuffled)
    std::stable_sort(pass.begin(), pass.end(),
                     [](const Entry& a, const Entry& b) { return a.key * 3 % 5 < b.key * 3 % 5; });

  // Item 4 is left out of the second refresh and back in the third.
  std::vector<std::vector<Entry>> droppedAndBack = Sliding(hourly);
  droppedAndBack[1].erase(std::remove_if(droppedAndBack[1].begin(), droppedAndBack[1].end(),
                                         [](const Entry& e) { return e.key == 4; }),
                          droppedAndBack[1].end());

  std::vector<std::vector<Entry>> pinned = Sliding(hourly);
  for (auto& pass : pinned)
    pass.insert(pass.begin(),
                Entry{0, "Pinned", "http://e/pinned", "Wed, 01 Jan 2020 00:00:00 GMT", ""});

  // A feed of 200 items from an earlier version's file: each refresh adds
  // one and drops the oldest, and the last lists item 3 again at its end.
  std::vector<std::vector<Entry>> large = {Window(1, 200, hourly), Window(2, 201, hourly),
                                           Window(3, 202, hourly), Window(4, 203, hourly)};
  large.back().push_back(Window(3, 3, hourly)[0]);

  // Items told by their guids; item 4's title is edited.
  std::vector<std::vector<Entry>> edited = Sliding(hourly, false, false);
  for (size_t p = 0; p < edited.size(); ++p)
    for (Entry& e : edited[p]) {
      e.guid = "tag:e," + std::to_string(e.key);
      if (e.key == 4 && p >= 2) e.title = "I4 edited";
    }

  // Items that a site lists with one link, or one guid, for all: their
  // titles and dates tell them apart. A recent post listed a second time
  // (pinned) is still one item.
  std::vector<std::vector<Entry>> oneLink = Sliding(hourly);
  std::vector<std::vector<Entry>> oneGuid = Sliding(hourly);
  for (size_t p = 0; p < oneLink.size(); ++p) {
    for (Entry& e : oneLink[p]) e.link = "http://e/news";
    for (Entry& e : oneGuid[p]) e.guid = "http://e/";
  }
  // The same without what would tell an item from an edit of another: no
  // dates, no titles, one title for all, neither title nor date (only the
  // description tells those apart).
  std::vector<std::vector<Entry>> oneLinkUndated = Sliding(none);
  std::vector<std::vector<Entry>> oneGuidUntitled = Sliding(hourly, false, false);
  std::vector<std::vector<Entry>> oneLinkRecurringTitle = Sliding(hourly);
  std::vector<std::vector<Entry>> oneLinkNeither = Sliding(none, true);
  for (size_t p = 0; p < oneLink.size(); ++p) {
    for (Entry& e : oneLinkUndated[p]) e.link = "http://e/news";
    for (Entry& e : oneGuidUntitled[p]) {
      e.guid = "http://e/feed.xml";
      e.title.clear();
    }
    for (Entry& e : oneLinkRecurringTitle[p]) {
      e.link = "http://e/news";
      e.title = "Service notice";
    }
    for (Entry& e : oneLinkNeither[p]) {
      e.link = "http://e/news";
      e.description = "Notice " + e.title;
      e.title.clear();
    }
  }
  // Items each of their own link or guid, with neither title nor date,
  // whose descriptions change at every refresh (a comment counter): ten
  // listed, one added and the oldest dropped each time.
  std::vector<std::vector<Entry>> neitherRetold;
  for (int p = 0; p < 8; ++p) {
    neitherRetold.push_back(Window(p + 1, p + 10, none));
    for (Entry& e : neitherRetold.back()) {
      if (e.key % 2 == 0) {
        e.guid = "tag:e," + std::to_string(e.key);
        e.link.clear();
      }
      e.description = e.title + ", " + std::to_string(p) + " comments";
      e.title.clear();
    }
  }
  // The site's page (the channel's link, http://example.com/ in Rss2) and
  // the feed's own address name no single post: a site that lists only its
  // latest post, with neither title nor date, under either, and one that
  // keeps a notice under its page (given without the slash) among its
  // posts, replaced at every refresh.
  std::vector<std::vector<Entry>> latestUnderSite;
  std::vector<std::vector<Entry>> latestUnderFeed;
  std::vector<std::vector<Entry>> noticeUnderSite = Sliding(hourly);
  for (int p = 0; p < 6; ++p) {
    const std::string post = "Post " + std::to_string(p);
    latestUnderSite.push_back({{p, "", "http://example.com/", "", "", post}});
    latestUnderFeed.push_back({{p, "", "", "", kFeedAddress, post}});
    noticeUnderSite[p].push_back({100 + p, "", "http://example.com", "", "", "Notice " + post});
  }
  std::vector<std::vector<Entry>> pinnedAgain = Sliding(hourly);
  for (size_t p = 2; p < pinnedAgain.size(); ++p)
    pinnedAgain[p].insert(pinnedAgain[p].begin(), Window(6, 6, hourly)[0]);

  // A site that serves its newest item alone for one refresh between two
  // of its usual 40, or 10 other items for one refresh between its 50.
  const std::vector<std::vector<Entry>> shortBetween = {
      Window(1, 40, hourly), Window(40, 40, hourly), Window(1, 41, hourly)};
  const std::vector<std::vector<Entry>> otherBetween = {
      Window(1, 50, hourly), Window(101, 110, hourly), Window(1, 50, hourly)};

  // A site that lists only its latest post, under one link, or one guid, for
  // all. A post whose title, or whose date, is edited is still the one post.
  auto latestOnly = [](const std::string& link, const std::string& guid) {
    const std::vector<Entry> posts = {{1, "I1", link, Hourly(1), guid},
                                      {2, "I2", link, Hourly(2), guid},
                                      {2, "I2 edited", link, Hourly(2), guid},
                                      {2, "I2 edited", link, "10 Jun 2024 02:30 GMT", guid},
                                      {3, "I3", link, Hourly(4), guid},
                                      {4, "I4", link, Hourly(5), guid},
                                      {4, "I4", link, "10 Jun 2024 05:30 GMT", guid},
                                      {4, "I4 again", link, "10 Jun 2024 05:30 GMT", guid},
                                      {5, "I5", link, Hourly(6), guid}};
    std::vector<std::vector<Entry>> passes;
    for (const Entry& post : posts) passes.push_back({post});
    return passes;
  };

  // Records of the earlier version: a digest of each item's link, and for a
  // site of one link for all that version's single digest of the link.
  std::string earlierRecord;
  for (int n = 5; n >= 1; --n)
    earlierRecord += EarlierDigest("http://e/" + std::to_string(n)) + " ";
  // Items that shared their link in a document were recorded by guid, link,
  // title and date together.
  std::string earlierSharedRecord;
  for (const Entry& e : oneLink[0])
    earlierSharedRecord +=
        EarlierDigest(e.guid + '\0' + e.link + '\0' + e.title + '\0' + e.date) + " ";
  // A record of a feed's 50 items and 50 that have left it, written by a
  // version that did not record the longest document.
  std::string earlierTwiceRecord;
  for (int n = 50; n >= 1; --n)
    earlierTwiceRecord += EarlierDigest("http://e/" + std::to_string(n)) + " ";
  for (int n = 1050; n >= 1001; --n)
    earlierTwiceRecord += EarlierDigest("http://e/" + std::to_string(n)) + " ";
  std::vector<std::vector<Entry>> latestAfterUpgrade = latestOnly("http://e/news", "");
  latestAfterUpgrade.erase(latestAfterUpgrade.begin());

  std::vector<std::vector<Entry>> guids = Sliding(none, false, false);
  for (auto& pass : guids)
    for (Entry& e : pass) e.guid = "g" + std::to_string(e.key);

  struct Case {
    const char* name;
    std::vector<std::vector<Entry>> passes;
    std::string lastCheck;            // stored by the earlier version
    std::vector<int> firstPass = {};  // what it mails first, when it stored one
    std::string finalLastCheck = {};  // when checked
    std::string mailed = {};          // a Mailed record of the earlier version
  };
  const Case cases[] = {
      {"newest first", Sliding(hourly), "", {}, Hourly(10)},
      {"oldest first", Sliding(hourly, true), "", {}, Hourly(10)},
      {"random order", shuffled, ""},
      {"a year 2062", Sliding(oneOff(3, farAhead)), "", {}, farAhead},
      {"a year 49", Sliding(oneOff(3, "Fri, 01 Jan 49 00:00:00 GMT")), ""},
      {"a far date corrected", corrected, ""},
      {"AEST", Sliding(oneOff(3, "10 Jun 2024 13:00:00 AEST")), ""},
      {"+10:00", Sliding(oneOff(3, "10 Jun 2024 13:00:00 +10:00")), ""},
      {"CEST then CET", Sliding(overSummerTimeEnd("CEST", "CET")), ""},
      {"+02:00 then +01:00", Sliding(overSummerTimeEnd("+02:00", "+01:00")), ""},
      {"dated by the day", Sliding(dayOnly), ""},
      {"one date for all", Sliding(sameDate), ""},
      {"a backdated post", backdated, ""},
      {"no dates, oldest first", Sliding(none, true), ""},
      {"no dates, newest first", Sliding(none), ""},
      {"titles and dates only", Sliding(hourly, false, false), ""},
      {"titles only, oldest first", Sliding(none, true, false), ""},
      {"dropped and back", droppedAndBack, ""},
      {"a pinned old item", pinned, ""},
      {"an edited item", edited, ""},
      {"one link for all", oneLink, ""},
      {"one guid for all", oneGuid, ""},
      {"one link for all, no dates", oneLinkUndated, ""},
      {"one guid for all, no titles", oneGuidUntitled, ""},
      {"one link and one title for all", oneLinkRecurringTitle, ""},
      {"one link for all, neither titles nor dates", oneLinkNeither, ""},
      {"neither titles nor dates, descriptions retold", neitherRetold, ""},
      {"latest only, neither title nor date, under the site's page", latestUnderSite, ""},
      {"latest only, neither title nor date, under the feed's address", latestUnderFeed, ""},
      {"a notice under the site's page, replaced", noticeUnderSite, ""},
      {"a recent post pinned", pinnedAgain, ""},
      {"a short document between", shortBetween, ""},
      {"10 other items between", otherBetween, ""},
      {"latest only, one link for all", latestOnly("http://e/news", ""), ""},
      {"latest only, one guid for all", latestOnly("", "tag:e,news"), ""},
      {"latest only, one guid and link for all", latestOnly("http://e/news", "tag:e,news"), ""},
      {"upgrade, a record", Sliding(hourly), Hourly(5), {}, Hourly(10), earlierRecord},
      {"upgrade, a record of items sharing a link",
       oneLink,
       Hourly(5),
       {},
       {},
       earlierSharedRecord},
      {"upgrade, a record of twice the feed",
       {Window(1, 50, hourly), Window(51, 100, hourly), Window(101, 150, hourly)},
       Hourly(50),
       {},
       Hourly(150),
       earlierTwiceRecord},
      {"upgrade, a record of one link for all",
       latestAfterUpgrade,
       Hourly(2),
       {},
       {},
       EarlierDigest("http://e/news")},
      {"upgrade, a date", Sliding(hourly), Hourly(3), {5, 4}, Hourly(10)},
      {"upgrade, a link", Sliding(none), "http://e/3", {5, 4}, "http://e/10"},
      {"upgrade, a guid", guids, "g3", {5, 4}, "g10"},
      {"upgrade, oldest first", Sliding(hourly, true), Hourly(3), {4, 5}, Hourly(10)},
      {"upgrade, 200 items", large, Hourly(200), {}, Hourly(203)},
  };
  int row = 0;
  for (const Case& c : testenv::RowGroup(cases)) {
    SCOPED_TRACE(c.name);
    config().m_Accounts.clear();
    config().m_nAccounts = 0;
    const std::string file = "once" + std::to_string(row++) + ".xml";
    CAccounts* account = Single("Single", "ann@example.com");
    AddLink(app_, account->m_RSSFeeds, Server().Url(file), "ann@example.com");
    account->m_RSSFeeds[0].m_LastCheck = c.lastCheck;
    account->m_RSSFeeds[0].m_Mailed = c.mailed;
    account->m_RSSFeeds[0].m_bMailedKnown = !c.mailed.empty();
    std::set<int> listed;
    // What the earlier version's record holds was mailed.
    if (!c.mailed.empty())
      for (const Entry& e : c.passes[0]) listed.insert(e.key);
    size_t longest = 0;
    for (size_t p = 0; p < c.passes.size(); ++p) {
      std::vector<std::string> expected;
      for (const Entry& e : c.passes[p]) {
        const bool due = p == 0 && !c.lastCheck.empty() && c.mailed.empty()
                             ? std::count(c.firstPass.begin(), c.firstPass.end(), e.key) > 0
                             : !listed.count(e.key);
        if (due) expected.push_back("RSS : News: " + e.title + "  ");
        listed.insert(e.key);
      }
      std::vector<Entry> document = c.passes[p];
      for (Entry& e : document)
        for (std::string* address : {&e.link, &e.guid})
          if (*address == kFeedAddress) *address = Server().Url(file);
      Server().Put(file, Rss2(Items(document)));
      Sink().Clear();
      manager_.UpdateAllFeeds();
      EXPECT_EQ(Subjects(Sink().Mails()), expected) << "pass " << p;
      // A short digest for each item remembered, a small multiple of the
      // longest document's.
      longest = std::max(longest, c.passes[p].size());
      const std::string& mailed = account->m_RSSFeeds[0].m_Mailed;
      const size_t remembered = RememberedItems(mailed);
      if (c.mailed.empty()) {
        EXPECT_GE(remembered, std::min<size_t>(listed.size(), 32)) << mailed;
      }
      EXPECT_LE(remembered, std::max<size_t>(2 * longest, 32)) << mailed;
    }
    // LastCheck is kept as before, for readers of earlier versions.
    if (!c.finalLastCheck.empty()) {
      EXPECT_EQ(account->m_RSSFeeds[0].m_LastCheck, c.finalLastCheck);
    }
  }
}

// A Mailed record that cannot be read is no record: the log says so, naming
// the link, and LastCheck decides that pass, as for a link of an older
// file; the next pass has a record again.
TEST_F(RssPass, AMailedRecordThatCannotBeReadIsLoggedAndTheItemsAreTakenByLastCheck) {
  const char* const damages[] = {"",
                                 "  ",
                                 "\x01\x7f\xff\xfe\x80 binary",
                                 "#5 AAAAAAAAAAA ~AAAAAA",
                                 "#5 AAAAAAAAAAA BBBBBBBBB",
                                 "AAAAAAAAAAA ~AAAAAABBBBBB ~AAAAAABBBBBB"};
  int row = 0;
  for (const char* damage : damages) {
    SCOPED_TRACE(testing::PrintToString(std::string(damage)));
    config().m_Accounts.clear();
    config().m_nAccounts = 0;
    const std::string file = "damaged" + std::to_string(row++) + ".xml";
    CAccounts* account = Single("Single", "ann@example.com");
    AddLink(app_, account->m_RSSFeeds, Server().Url(file), "ann@example.com");
    const std::string line =
        "RSS the record of the items mailed for " + Server().Url(file) + " cannot be read";
    for (int p = 0; p < 3; ++p) {
      std::vector<Item> items;
      for (int n = p + 5; n > p; --n)
        items.push_back({"I" + std::to_string(n), "http://e/" + std::to_string(n), Hourly(n), ""});
      Server().Put(file, Rss2(items));
      if (p == 1) account->m_RSSFeeds[0].m_Mailed = damage;
      Sink().Clear();
      manager_.UpdateAllFeeds();
      EXPECT_EQ(Subjects(Sink().Mails()).size(), p == 0 ? 5u : 1u) << "pass " << p;
      EXPECT_EQ(testenv::CountOf(app_.RssLog(), line), p == 0 ? 0 : 1) << "pass " << p;
    }
    EXPECT_EQ(Subjects(Sink().Mails()), std::vector<std::string>{"RSS : News: I7  "});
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

  // Once the link remembers what it mailed, a rejected item is still new.
  Server().Put("rej.xml", Rss2({{"R3", "http://e/3", "d3", ""},
                                {"R1", "http://e/1", "d2", ""},
                                {"R2", "http://e/2", "d1", ""}}));
  config().m_SMTPServers[0].m_Port = FailingSink().port();
  manager_.UpdateAllFeeds();
  EXPECT_EQ(FailingSink().Mails().size(), 2u);
  EXPECT_EQ(account->m_RSSFeeds[0].m_LastCheck, "d2");
  config().m_SMTPServers[0].m_Port = Sink().port();
  Sink().Clear();
  manager_.UpdateAllFeeds();
  EXPECT_EQ(Subjects(Sink().Mails()), std::vector<std::string>{"RSS : News: R3  "});
  EXPECT_EQ(account->m_RSSFeeds[0].m_LastCheck, "d3");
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
