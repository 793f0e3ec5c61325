/*
 * Tests CRSSFeedProcessor, which does its whole job in its constructor. It downloads the link of a
 * CFeedSource within the given limits and parses the document. It fills m_Source with the channel
 * fields, the new LastCheck watermark, m_bChanged and m_Status, and it fills m_Items with the
 * items that are newer than the watermark. Failures are reported through RecordingApp: download
 * failures as one warning mail plus log lines, and unparsable documents as log lines only. Feeds
 * are served by a shared local server under names given to Put. Tests that fix the clock rely on
 * TearDown to reset it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RssTestSupport.h"
#include "peers/FeedServer.h"
#include "peers/TestCa.h"
#include "platform/Clock.h"
#include "rss/RSSFeedProcessor.h"

using bvRSSFramework::CFeedItem;
using bvRSSFramework::CFeedSource;
using bvRSSFramework::CRSSFeedProcessor;
using bvRSSFramework::FeedFetchLimits;
using rsstest::Item;
using rsstest::RecordingApp;
using rsstest::Rss2;

namespace {

// One server is shared by every test, so a document put under a name stays there until it is put
// again.
peers::FeedServer& Server() { return peers::FeedServer::Shared(); }

// The 64 * 1024 = 65536 byte cap is the number quoted by the oversized-response case. The total
// timeout is what ends the stalled and slow downloads.
FeedFetchLimits ShortLimits() {
  FeedFetchLimits limits;
  limits.connectTimeoutMs = 2000;
  limits.totalTimeoutMs = 1500;
  limits.maxBytes = 64 * 1024;
  return limits;
}

// An empty lastCheck means a first fetch. m_DestAddress is where the failure warning is expected
// to go.
CFeedSource Link(const std::string& url, const std::string& lastCheck = "") {
  CFeedSource f;
  f.m_Link = url;
  f.m_LastCheck = lastCheck;
  f.m_Description = "News";
  f.m_DestAddress = "owner@example.com";
  return f;
}

std::vector<std::string> Titles(const std::vector<CFeedItem>& items) {
  std::vector<std::string> out;
  for (const CFeedItem& i : items) out.push_back(i.m_Title);
  return out;
}

// The three dates are a day apart, newest first, and serve as item dates and as watermarks.
const char kDate1[] = "Wed, 12 Jun 2024 10:00:00 GMT";
const char kDate2[] = "Tue, 11 Jun 2024 10:00:00 GMT";
const char kDate3[] = "Mon, 10 Jun 2024 10:00:00 GMT";

// Covers every channel and image field, CDATA content, items that carry both author and dc:creator
// in either order, and pubDate spelled in three letter cases.
const char kFullFeed[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<rss version=\"2.0\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><channel>"
    "<title>Channel Title</title><link>http://example.com/</link><description>cd</description>"
    "<language>en-us</language><copyright>(c) Example</copyright>"
    "<webMaster>wm@example.com</webMaster><lastBuildDate>LB</lastBuildDate><ttl>60</ttl>"
    "<generator>Gen 1</generator>"
    "<image><title>Img</title><url>http://example.com/i.png</url><link>http://example.com/</link>"
    "<width>88</width><height>31</height><description>Image text</description></image>"
    "<item><title>One</title><link>http://example.com/1</link>"
    "<pubDate>Wed, 12 Jun 2024 10:00:00 GMT</pubDate><author>a@example.com (A)</author>"
    "<dc:creator>Later Creator</dc:creator><category>C1</category><subject>S1</subject>"
    "<description><![CDATA[<p>Hello <b>world</b></p>]]></description></item>\n"
    "<item><title>Two</title><link>http://example.com/2</link>"
    "<PUBDATE>Tue, 11 Jun 2024 10:00:00 GMT</PUBDATE>"
    "<dc:creator>Early Creator</dc:creator><author>Late Author</author></item>\n"
    "<item><title>Three</title><link>http://example.com/3</link>"
    "<pubdate>Mon, 10 Jun 2024 10:00:00 GMT</pubdate></item>\n"
    "</channel></rss>\n";

class FeedFetch : public ::testing::Test {
 protected:
  // Every test needs the shared feed server; REQUIRE_PEER checks its readiness before the body
  // runs.
  void SetUp() override { REQUIRE_PEER(Server().ok(), "python3 feed server"); }
  // Resetting here keeps a clock fixed by one test from reaching the next.
  void TearDown() override { platform::Clock::Reset(); }
  // Records the warnings and the RSS log text that the processor sends to the application.
  RecordingApp app_;
};

}  // namespace

TEST_F(FeedFetch, FirstFetchCollectsEveryItemWithChannelAndImage) {
  Server().Put("full.xml", kFullFeed);
  CRSSFeedProcessor p(app_, "acct", Link(Server().Url("full.xml")), ShortLimits());

  const CFeedSource& s = p.m_Source;
  EXPECT_EQ(s.m_Status, "");
  // The watermark after a first fetch is the date of the newest item.
  EXPECT_EQ(s.m_LastCheck, kDate1);
  EXPECT_EQ(s.m_bChanged, 1);
  EXPECT_EQ(s.m_Title, "Channel Title");
  EXPECT_EQ(s.m_Language, "en-us");
  EXPECT_EQ(s.m_Copyright, "(c) Example");
  EXPECT_EQ(s.m_Webmaster, "wm@example.com");
  EXPECT_EQ(s.m_LastBuildDate, "LB");
  EXPECT_EQ(s.m_Ttl, "60");
  EXPECT_EQ(s.m_Generator, "Gen 1");
  EXPECT_EQ(s.m_ImageTitle, "Img");
  EXPECT_EQ(s.m_ImageUrl, "http://example.com/i.png");
  EXPECT_EQ(s.m_ImageLink, "http://example.com/");
  EXPECT_EQ(s.m_ImageWidth, "88");
  EXPECT_EQ(s.m_ImageHeight, "31");
  EXPECT_EQ(s.m_ImageDescription, "Image text");

  ASSERT_EQ(Titles(p.m_Items), (std::vector<std::string>{"One", "Two", "Three"}));
  const CFeedItem& first = p.m_Items[0];
  EXPECT_EQ(first.m_Link, "http://example.com/1");
  EXPECT_EQ(first.m_PubDate, kDate1);
  EXPECT_EQ(first.m_Author, "Later Creator");  // the later of author and dc:creator
  EXPECT_EQ(first.m_Category, "C1");
  EXPECT_EQ(first.m_Subject, "S1");
  // The CDATA text is kept as written, with its markup as text and not as parsed elements.
  EXPECT_EQ(first.m_Description, "<p>Hello <b>world</b></p>");
  // For item Two, author comes after dc:creator and wins, which matches item One where dc:creator
  // came later.
  EXPECT_EQ(p.m_Items[1].m_Author, "Late Author");
  EXPECT_EQ(p.m_Items[1].m_PubDate, kDate2);  // element names in any letter case
  EXPECT_EQ(p.m_Items[2].m_PubDate, kDate3);
  EXPECT_TRUE(app_.warnings.empty());
}

// LastCheck is the watermark of the newest item mailed: its date, else its
// link, else its guid.
TEST_F(FeedFetch, LastCheckWatermarkDecidesWhichItemsAreNew) {
  const std::string dated = Rss2({{"One", "http://e/1", kDate1, ""},
                                  {"Two", "http://e/2", kDate2, ""},
                                  {"Three", "http://e/3", kDate3, ""}});
  const std::string linked = Rss2({{"One", "http://e/1", "", ""}, {"Two", "http://e/2", "", ""}});
  const std::string guids =
      Rss2({{"One", "", "", "<guid>g1</guid>"}, {"Two", "", "", "<guid>g2</guid>"}});
  // These items have no date, link or guid, so the watermark has to come from the clock.
  const std::string bare = Rss2({{"One", "", "", ""}, {"Two", "", "", ""}});
  // The same items as dated, but listed oldest first.
  const std::string rising = Rss2({{"Three", "http://e/3", kDate3, ""},
                                   {"Two", "http://e/2", kDate2, ""},
                                   {"One", "http://e/1", kDate1, ""}});
  // The middle item has no date, so the dates of the other two cannot decide alone.
  const std::string mixed = Rss2({{"One", "http://e/1", kDate1, ""},
                                  {"Two", "http://e/2", "", ""},
                                  {"Three", "http://e/3", kDate3, ""}});
  Server().Put("dated.xml", dated);
  Server().Put("rising.xml", rising);
  Server().Put("mixed.xml", mixed);
  Server().Put("linked.xml", linked);
  Server().Put("guids.xml", guids);
  Server().Put("bare.xml", bare);

  struct Case {
    const char* file;
    std::string lastCheck;
    std::vector<std::string> titles;
    std::string newLastCheck;
    int changed;
  };
  // Each row gives the feed, the stored LastCheck, the expected new titles in feed order, the
  // LastCheck afterwards and m_bChanged, which is 1 in every row. For example, the watermark
  // kDate2 leaves only One, the single item dated after it, and moves the watermark to kDate1.
  const Case cases[] = {
      {"dated.xml", "", {"One", "Two", "Three"}, kDate1, 1},
      {"dated.xml", kDate2, {"One"}, kDate1, 1},
      {"dated.xml", kDate1, {}, kDate1, 1},
      {"dated.xml", "WED, 12 JUN 2024 10:00:00 gmt", {}, kDate1, 1},
      // The item of the watermark has left the feed: all are new, and the
      // watermark still moves on.
      {"dated.xml", "Sun, 09 Jun 2024 10:00:00 GMT", {"One", "Two", "Three"}, kDate1, 1},
      // Dates are compared as instants: 11:00 at +0200 is between kDate2 and kDate1.
      {"dated.xml", "Wed, 12 Jun 2024 11:00:00 +0200", {"One"}, kDate1, 1},
      {"dated.xml", "12 Jun 24 04:59 EST", {"One"}, kDate1, 1},
      // The newest item was withdrawn: nothing is new and the watermark stays.
      {"dated.xml", "Thu, 13 Jun 2024 10:00:00 GMT", {}, "Thu, 13 Jun 2024 10:00:00 GMT", 1},
      // Listed oldest first: the dates decide, and the watermark is the newest date.
      {"rising.xml", "", {"Three", "Two", "One"}, kDate1, 1},
      {"rising.xml", kDate2, {"One"}, kDate1, 1},
      {"rising.xml", kDate1, {}, kDate1, 1},
      // A watermark that is no date leaves this run to the positions; the
      // next run has a date.
      {"rising.xml", "http://e/2", {"Three", "Two", "One"}, kDate1, 1},
      {"rising.xml", "Wednesday June 12 2024 10", {"Three", "Two", "One"}, kDate1, 1},
      // An item without a date leaves the whole feed to the positions.
      {"mixed.xml", kDate3, {"One", "Two"}, kDate1, 1},
      {"mixed.xml", "http://e/2", {"One"}, kDate1, 1},
      {"linked.xml", "", {"One", "Two"}, "http://e/1", 1},
      {"linked.xml", "http://e/2", {"One"}, "http://e/1", 1},
      {"guids.xml", "g2", {"One"}, "g1", 1},
      {"guids.xml", "g1", {}, "g1", 1},
      // Nothing identifies these items: the first fetch stamps the hour.
      {"bare.xml", "", {"One", "Two"}, "Wednesday June 12 2024 10", 1},
  };
  // The clock is fixed because the bare row expects the watermark to be the current hour, written
  // as text.
  platform::Clock::SetFixed(testenv::LocalMoment(2024, 6, 12, 10, 20));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " / " + c.lastCheck);
    // A new processor for each row runs the whole fetch-and-compare once, starting from that row's
    // watermark.
    CRSSFeedProcessor p(app_, "acct", Link(Server().Url(c.file), c.lastCheck), ShortLimits());
    EXPECT_EQ(Titles(p.m_Items), c.titles);
    EXPECT_EQ(p.m_Source.m_LastCheck, c.newLastCheck);
    EXPECT_EQ(p.m_Source.m_bChanged, c.changed);
  }
}

TEST_F(FeedFetch, RdfItemsBesideTheChannelAreFoundAndAtomEntriesAreNot) {
  // In RDF the items are siblings of channel under the root, not its children.
  Server().Put("rdf.xml",
               "<?xml version=\"1.0\"?>\n"
               "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" "
               "xmlns=\"http://purl.org/rss/1.0/\">"
               "<channel><title>RDF Channel</title><link>http://e/</link></channel>"
               "<item><title>R1</title><link>http://e/r1</link></item>"
               "<item><title>R2</title><link>http://e/r2</link></item></rdf:RDF>");
  CRSSFeedProcessor rdf(app_, "acct", Link(Server().Url("rdf.xml")), ShortLimits());
  EXPECT_EQ(Titles(rdf.m_Items), (std::vector<std::string>{"R1", "R2"}));
  EXPECT_EQ(rdf.m_Source.m_Title, "RDF Channel");
  // The RDF items have no dates, so the first item's link becomes the watermark.
  EXPECT_EQ(rdf.m_Source.m_LastCheck, "http://e/r1");

  Server().Put("atom.xml",
               "<?xml version=\"1.0\"?>\n<feed xmlns=\"http://www.w3.org/2005/Atom\">"
               "<title>Atom Title</title><entry><title>E1</title><updated>x</updated></entry>"
               "</feed>");
  // An Atom document is fetched and parsed, but no element is taken as an item.
  CRSSFeedProcessor atom(app_, "acct", Link(Server().Url("atom.xml")), ShortLimits());
  EXPECT_TRUE(atom.m_Items.empty());
  EXPECT_NE(atom.m_Source.m_Title, "Atom Title");  // a child of the root is not the channel's
  EXPECT_EQ(atom.m_Source.m_LastCheck, "");
  // With nothing found, the source is not marked changed and not marked invalid.
  EXPECT_EQ(atom.m_Source.m_bChanged, 0);
  EXPECT_EQ(atom.m_Source.m_Status, "");
}

TEST_F(FeedFetch, EightBitFeedsAreConvertedToUtf8) {
  struct Case {
    const char* file;
    std::string bytes;
    std::string title;
  };
  // The first two cases declare an 8-bit encoding. The third declares none and still expects its
  // high bytes to come out as multi-byte UTF-8. Each expected title is the UTF-8 form of the same
  // text.
  const Case cases[] = {
      {"latin1.xml",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><rss><channel><item><title>Caf\xE9"
       "</title></item></channel></rss>",
       "Caf\xC3\xA9"},
      {"cp1252.xml",
       "<?xml version=\"1.0\" encoding=\"windows-1252\"?><rss><channel><item><title>\x80 5 "
       "caf\xE9</title></item></channel></rss>",
       "\xE2\x82\xAC 5 caf\xC3\xA9"},
      {"undeclared.xml", "<rss><channel><item><title>\x93quoted\x94</title></item></channel></rss>",
       "\xE2\x80\x9Cquoted\xE2\x80\x9D"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Server().Put(c.file, c.bytes);
    CRSSFeedProcessor p(app_, "acct", Link(Server().Url(c.file)), ShortLimits());
    ASSERT_EQ(p.m_Items.size(), 1u);
    EXPECT_EQ(p.m_Items[0].m_Title, c.title);
  }
}

TEST_F(FeedFetch, RedirectToAFeedIsFollowed) {
  Server().Put("moved.xml", Rss2({{"Moved", "http://e/m", kDate1, ""}}));
  // The server's redirect endpoint answers with a redirect to the URL in its query, and the
  // processor has to follow it to reach the items.
  CRSSFeedProcessor p(app_, "acct", Link(Server().Url("redirect?to=") + Server().Url("moved.xml")),
                      ShortLimits());
  EXPECT_EQ(Titles(p.m_Items), std::vector<std::string>{"Moved"});
  EXPECT_EQ(p.m_Source.m_Status, "");
}

TEST_F(FeedFetch, FailedDownloadWarnsTheOwnerAndMarksTheLinkInvalid) {
  // A free port has no listener, so connecting to it is refused.
  const int closedPort = peers::FreePort();
  const std::string refused = "http://127.0.0.1:" + std::to_string(closedPort) + "/feed.xml";
  struct Case {
    std::string url;
    std::string statusLine;  // start of the first log line
    bool transportError;     // the second line carries a non-zero code
  };
  // Each case is one way a download fails: an HTTP error status (304 counts too), a refused
  // connection, an unknown host, a non-HTTP scheme, a redirect to a file URL, a stall, a slow
  // body, or a body over maxBytes. Only the HTTP status cases log code 0 after the URL.
  const Case cases[] = {
      {Server().Url("status/404"), "RSS Failed to download HTTP status 404 returned: Not Found",
       false},
      {Server().Url("status/503"),
       "RSS Failed to download HTTP status 503 returned: Service Unavailable", false},
      {Server().Url("status/304"), "RSS Failed to download HTTP status 304 returned: Not Modified",
       false},
      {refused, "RSS Failed to download HTTP status 0 returned: ", true},
      {"http://no-such-host.invalid/feed.xml",
       "RSS Failed to download HTTP status 0 returned: ", true},
      {"file:///etc/hostname", "RSS Failed to download HTTP status 0 returned: ", true},
      {"ftp://127.0.0.1/feed.xml", "RSS Failed to download HTTP status 0 returned: ", true},
      {Server().Url("redirect?to=file:///etc/hostname"),
       "RSS Failed to download HTTP status 302 returned: ", true},
      {Server().Url("stall/5"), "RSS Failed to download HTTP status 0 returned: ", true},
      {Server().Url("slow/5/full.xml"), "RSS Failed to download HTTP status 200 returned: ", true},
      {Server().Url("big/1000000"),
       "RSS Failed to download HTTP status 200 returned: response larger than 65536 bytes", true},
  };
  Server().Put("full.xml", kFullFeed);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // Cleared so that each case must produce exactly one warning of its own.
    app_.warnings.clear();
    // Taking the log so far lets the search below look only at what this case appended.
    const std::string before = app_.RssLog();
    // A failed download must leave the stored watermark "kept" untouched.
    CRSSFeedProcessor p(app_, "acct", Link(c.url, "kept"), ShortLimits());

    EXPECT_EQ(p.m_Source.m_Status, "Invalid Link");
    EXPECT_TRUE(p.m_Items.empty());
    EXPECT_EQ(p.m_Source.m_LastCheck, "kept");
    ASSERT_EQ(app_.warnings.size(), 1u);
    const rsstest::Warning& w = app_.warnings[0];
    EXPECT_EQ(w.recipient, "owner@example.com");
    EXPECT_EQ(w.subject, "Invalid Rss Link");
    EXPECT_EQ(w.kind, 5);
    EXPECT_EQ(w.text, "\n Your Rss Link : " + c.url +
                          " \t was not downloaded succesfull. Check if still exist.");
    EXPECT_EQ(w.text2, "RSS");
    EXPECT_EQ(w.flag, 1);
    EXPECT_FALSE(w.hasAccount);

    // Only the text this case appended is searched.
    const std::string log = app_.RssLog().substr(before.size());
    const size_t status = log.find(c.statusLine);
    ASSERT_NE(status, std::string::npos) << log;
    const size_t exception = log.find("rss exception on " + c.url + " ", status);
    ASSERT_NE(exception, std::string::npos) << log;
    // "rss exception on " has 17 characters, and the URL is followed by one space, so 18 plus the
    // URL length is the position of the first character of the code.
    const std::string code = log.substr(exception + 18 + c.url.size(), 1);
    if (c.transportError)
      EXPECT_NE(code, "0") << log;
    else
      EXPECT_EQ(code, "0") << log;
  }
}

TEST_F(FeedFetch, HttpsFeedNeedsATrustedCertificate) {
  testenv::TempDir certs(false);
  // The CA is created under a temporary folder and issues a certificate for localhost. The second
  // server uses a self-signed certificate that nothing trusts.
  peers::TestCa ca(certs.path());
  REQUIRE_PEER(ca.ok(), "openssl test CA");
  const auto issued = ca.Issue("localhost");
  const auto untrusted = peers::TestCa::SelfSigned(certs.path(), "untrusted");
  peers::FeedServer good(issued.certFile, issued.keyFile);
  peers::FeedServer bad(untrusted.certFile, untrusted.keyFile);
  REQUIRE_PEER(good.ok() && bad.ok(), "python3 https feed servers");
  // Trust has to be in place before the first HTTPS fetch below.
  ca.TrustForProcess();
  good.Put("feed.xml", Rss2({{"Secure", "https://e/s", kDate1, ""}}));
  bad.Put("feed.xml", Rss2({{"Secure", "https://e/s", kDate1, ""}}));

  CRSSFeedProcessor ok(app_, "acct", Link(good.Url("feed.xml")), ShortLimits());
  EXPECT_EQ(Titles(ok.m_Items), std::vector<std::string>{"Secure"});
  EXPECT_TRUE(app_.warnings.empty());

  // A certificate that fails verification takes the download-failure path: status "Invalid Link"
  // and one warning.
  CRSSFeedProcessor refused(app_, "acct", Link(bad.Url("feed.xml")), ShortLimits());
  EXPECT_TRUE(refused.m_Items.empty());
  EXPECT_EQ(refused.m_Source.m_Status, "Invalid Link");
  EXPECT_EQ(app_.warnings.size(), 1u);
}

TEST_F(FeedFetch, UnreadableDocumentIsLoggedAndLeavesTheLinkValid) {
  std::string deep = "<rss><channel><item><title>Shallow</title></item>";
  // 100000 opening tags of 3 bytes and 100000 closing tags of 4 bytes make about 700000 bytes of
  // nesting around the Deep item.
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  deep += "<item><title>Deep</title></item>";
  for (int i = 0; i < 100000; ++i) deep += "</a>";
  deep += "</channel></rss>";
  // The item element is never closed, so the document is not well-formed.
  Server().Put("broken.xml", "<rss><channel><item><title>x</title></channel></rss>");
  Server().Put("html.xml", "<html><body>not a feed");
  Server().Put("deep.xml", deep);

  // For both documents, parsing fails after a successful download. The link keeps its watermark,
  // is not marked invalid, and no mail goes out, but the log names the URL.
  for (const char* file : {"broken.xml", "html.xml"}) {
    SCOPED_TRACE(file);
    const std::string url = Server().Url(file);
    CRSSFeedProcessor p(app_, "acct", Link(url, "kept"), ShortLimits());
    EXPECT_TRUE(p.m_Items.empty());
    EXPECT_EQ(p.m_Source.m_Status, "");
    EXPECT_EQ(p.m_Source.m_LastCheck, "kept");
    EXPECT_EQ(p.m_Source.m_bChanged, 0);
    EXPECT_NE(app_.RssLog().find("rss exception on " + url + " c00ce5"), std::string::npos);
  }
  EXPECT_TRUE(app_.warnings.empty());

  // Nesting beyond any feed's is not walked, and does not bring the walk down.
  FeedFetchLimits roomy = ShortLimits();
  // Raised to 4 MiB because the deep document, at about 700000 bytes, is far over the short limit
  // of 65536.
  roomy.maxBytes = 4 * 1024 * 1024;
  CRSSFeedProcessor p(app_, "acct", Link(Server().Url("deep.xml")), roomy);
  // Only the item outside the deep nesting is reported.
  EXPECT_EQ(Titles(p.m_Items), std::vector<std::string>{"Shallow"});
}
