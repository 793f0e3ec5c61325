#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "RssTestSupport.h"
#include "common/StrUtil.h"
#include "config/ConfigApp.h"
#include "peers/FeedServer.h"
#include "peers/MailParse.h"
#include "peers/Process.h"
#include "peers/SmtpSink.h"
#include "platform/FileOps.h"
#include "platform/Root.h"

using bvRSSFramework::CFeedSource;
using rsstest::Rss2;

namespace {

peers::FeedServer& Server() { return peers::FeedServer::Shared(); }

// The subjects of the mails a run handed over. A run that mailed nothing is
// shown with what it printed, its feed log and the sink's log: the program
// exits 0 also when it could not hand a mail over.
struct Mailed {
  std::vector<std::string> subjects;
  std::string logs;
  bool empty() const { return subjects.empty(); }
  bool operator==(const std::vector<std::string>& expected) const { return subjects == expected; }
};

void PrintTo(const Mailed& mailed, std::ostream* os) {
  *os << ::testing::PrintToString(mailed.subjects);
  if (mailed.subjects.empty()) *os << "\n" << mailed.logs;
}

peers::SmtpSink& Sink() { return peers::SmtpSink::Shared(); }

// The real program, run with "/rss" on a temporary root whose configuration
// was written by the program's own writers.
class RssBinary : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_PEER(Server().ok(), "python3 feed server");
    REQUIRE_PEER(Sink().ok(), "aiosmtpd sink");
    Sink().Clear();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) ::unsetenv(name);
    data_ = platform::CommonAppDataFolder() + "brivane/Quorvex Trovanix 2008/";
    platform::MakeDirs(data_);
  }

  // The links of a single account; with a member's address, the links of
  // that member of a domain account instead.
  void WriteConfiguration(const std::vector<std::string>& urls,
                          const std::string& memberAddress = "",
                          const std::string& memberName = "") {
    const bool member = !memberAddress.empty();
    CConfigApp app;
    app.m_strDataFolder = data_;
    CMasterConfig& c = app.m_Config;
    c.m_UseDatabase = 0;
    c.m_SMTPServers.push_back(CSMTPConfig("sink", "127.0.0.1", Sink().port(),
                                          "postmaster@example.com", 0, 0, "", "", 0, 1));
    CAccounts* account = c.AddAccount("Feeds");
    account->m_DEST = member ? "example.org" : "ann@example.com";
    account->m_ISMULTIPLE = member ? 1 : 0;
    account->m_SMTPSERVER = 0;
    if (member) {
      account->m_Members.push_back(std::make_unique<DomainMember>());
      account->m_Members.back()->m_EMAIL = memberAddress;
      account->m_Members.back()->m_NAME = memberName;
    }
    for (const std::string& url : urls) {
      CFeedSource link;
      link.m_Link = url;
      link.m_Description = "News";
      link.m_RefreshRate = 3;
      (member ? account->m_Members.back()->m_RSSFeeds : account->m_RSSFeeds).push_back(link);
    }
    c.SaveConfig();
    ASSERT_TRUE(c.SaveRSSXML());
  }

  // The LastCheck of the one link as the program left it in the links file.
  std::string StoredLastCheck() {
    CConfigApp app;
    app.m_strDataFolder = data_;
    app.m_Config.LoadConfig();
    app.m_Config.ReadRSSXML();
    CAccounts* account = app.m_Config.FindAccountByName("Feeds");
    if (!account || account->m_RSSFeeds.size() != 1) return "<no link>";
    return account->m_RSSFeeds[0].m_LastCheck;
  }

  Mailed RunAndCollectSubjects() {
    Sink().Clear();
    const std::string rssLog = testenv::ReadLogs(data_, "trovanixrss_");
    const std::string sinkLog = Sink().LogText();
    std::string out;
    EXPECT_EQ(peers::Run({TROVANIX_BINARY, "/rss"}, &out, 60000), 0) << out;
    Mailed mailed;
    for (const auto& m : Sink().Mails())
      mailed.subjects.push_back(peers::ParseMailText(m.data)["header.Subject"]);
    auto since = [](const std::string& before, const std::string& now) {
      return now.compare(0, before.size(), before) == 0 ? now.substr(before.size()) : now;
    };
    mailed.logs = "the program printed:\n" + out + "\nits feed log of the run:\n" +
                  since(rssLog, testenv::ReadLogs(data_, "trovanixrss_")) +
                  "\nthe SMTP sink's log of the run:\n" + since(sinkLog, Sink().LogText());
    return mailed;
  }

  testenv::TempDir root_;
  std::string data_;
};

}  // namespace

TEST_F(RssBinary, RssRunsMailEachItemOnceAcrossRuns) {
  Server().Put("bin.xml", Rss2({{"Two", "http://e/2", "Tue, 11 Jun 2024 10:00:00 GMT", ""},
                                {"One", "http://e/1", "Mon, 10 Jun 2024 10:00:00 GMT", ""}}));
  WriteConfiguration({Server().Url("bin.xml")});

  EXPECT_EQ(RunAndCollectSubjects(),
            (std::vector<std::string>{"RSS : News: Two  ", "RSS : News: One  "}));
  EXPECT_EQ(StoredLastCheck(), "Tue, 11 Jun 2024 10:00:00 GMT");

  Server().Put("bin.xml", Rss2({{"Three", "http://e/3", "Wed, 12 Jun 2024 10:00:00 GMT", ""},
                                {"Two", "http://e/2", "Tue, 11 Jun 2024 10:00:00 GMT", ""},
                                {"One", "http://e/1", "Mon, 10 Jun 2024 10:00:00 GMT", ""}}));
  EXPECT_EQ(RunAndCollectSubjects(), std::vector<std::string>{"RSS : News: Three  "});
  EXPECT_EQ(StoredLastCheck(), "Wed, 12 Jun 2024 10:00:00 GMT");

  EXPECT_TRUE(RunAndCollectSubjects().empty());
  EXPECT_EQ(StoredLastCheck(), "Wed, 12 Jun 2024 10:00:00 GMT");
  const std::string requests = Server().Requests();
  size_t fetches = 0;
  for (size_t p = requests.find("/bin.xml"); p != std::string::npos;
       p = requests.find("/bin.xml", p + 1))
    ++fetches;
  EXPECT_EQ(fetches, 3u);
}

// What the runs mailed is kept in the links file from one run to the next:
// a feed that lists its oldest item first and has no dates mails each once.
TEST_F(RssBinary, RunsRememberTheItemsTheyMailed) {
  Server().Put("oldest.xml", Rss2({{"One", "http://e/1", "", ""}, {"Two", "http://e/2", "", ""}}));
  WriteConfiguration({Server().Url("oldest.xml")});
  EXPECT_EQ(RunAndCollectSubjects(),
            (std::vector<std::string>{"RSS : News: One  ", "RSS : News: Two  "}));
  Server().Put("oldest.xml", Rss2({{"One", "http://e/1", "", ""},
                                   {"Two", "http://e/2", "", ""},
                                   {"Three", "http://e/3", "", ""}}));
  EXPECT_EQ(RunAndCollectSubjects(), std::vector<std::string>{"RSS : News: Three  "});
  EXPECT_TRUE(RunAndCollectSubjects().empty());
  EXPECT_EQ(StoredLastCheck(), "http://e/1");
}

// A member with a display name is its address: the item mails and the
// warning of a link that cannot be downloaded go there; the log names the
// member by its name.
TEST_F(RssBinary, AMembersMailsGoToItsAddressAndTheLogNamesIt) {
  Server().Put("member.xml", Rss2({{"Item", "http://e/i", "Tue, 11 Jun 2024 10:00:00 GMT", ""}}));
  for (const char* path : {"member.xml", "status/410"}) {
    SCOPED_TRACE(path);
    WriteConfiguration({Server().Url(path)}, "john@example.org", "John Smith");
    const Mailed mailed = RunAndCollectSubjects();
    const auto mails = Sink().Mails();
    ASSERT_EQ(mails.size(), 1u) << mailed.logs;
    EXPECT_EQ(mailed.subjects[0],
              std::string(path) == "member.xml" ? "RSS : News: Item  " : "Invalid Rss Link");
    EXPECT_EQ(mails[0].rcptTos, std::vector<std::string>{"john@example.org"});

    const std::string log = testenv::ReadLogs(data_, "trovanixrss_");
    EXPECT_NE(log.find("Update RSS Feed for Feeds: John Smith : " + Server().Url(path)),
              std::string::npos)
        << log;
  }
}

// Private feeds carry their credentials in the link, in every form an
// administrator types. A run writes none of them into any file but the
// stored configuration, and no mail holds them: neither an item mail nor
// the warning about a link that fails.
TEST_F(RssBinary, SecretsInFeedLinksReachNoFileAndNoMail) {
  Server().Put("private.xml", Rss2({{"One", "http://e/1", "d1", ""}}));
  const std::string host = Server().Url("").substr(7);  // "127.0.0.1:<port>/"
  const std::vector<std::string> secrets = {"T0ken-Value", "K3y-Value", "Hash#Pw0rd",
                                            "Pa55 w0rd",   "Pr0xy-Pw",  "Us3r-Pw"};
  WriteConfiguration({
      "http://" + host + "private.xml?token=T0ken-Value&x=1",  // fetched and mailed
      "http://reader:Us3r-Pw@" + host + "private.xml",         // fetched and mailed
      "http://" + host + "status/404?x=1&api_key=K3y-Value",   // fails: 404
      "http://reader:Hash#Pw0rd@" + host + "private.xml",      // fails: no such host
      "http://reader:Pa55 w0rd@" + host + "private.xml",       // fails: no valid link
      "reader:Pr0xy-Pw@" + host + "private.xml",               // http by default
  });
  EXPECT_EQ(
      RunAndCollectSubjects(),
      (std::vector<std::string>{"RSS : News: One  ", "RSS : News: One  ", "Invalid Rss Link",
                                "Invalid Rss Link", "Invalid Rss Link", "RSS : News: One  "}));

  std::vector<std::string> forms;
  for (const std::string& secret : secrets)
    for (std::string& form : testenv::SecretForms(secret)) forms.push_back(std::move(form));
  // The stored links keep their credentials; everything else is searched.
  std::vector<std::string> texts =
      testenv::ReadFilesBelow(root_.path(), {"QuorvexTrovanix.xml", "QuorvexTrovanixRss.xml"});
  for (const auto& mail : Sink().Mails()) {
    texts.push_back(mail.data);
    for (const auto& [key, value] : peers::ParseMailText(mail.data))
      texts.push_back(key.find(".payload") != std::string::npos ? peers::FromHex(value) : value);
  }
  const std::string rssLog = testenv::ReadLogs(data_, "trovanixrss_");
  EXPECT_NE(rssLog.find("private.xml?token=***&x=1"), std::string::npos) << rssLog;
  EXPECT_NE(rssLog.find("http://reader:***@" + host + "private.xml"), std::string::npos) << rssLog;
  for (const std::string& text : texts)
    for (const std::string& form : forms) EXPECT_EQ(text.find(form), std::string::npos) << text;
}

// Elements of the links file that no account can be given (another account
// of the same name, a deleted one) are fetched for nobody, mailed to nobody,
// and still in the file after the pass.
TEST_F(RssBinary, LinksOfNobodyAreNotFetchedAndStayInTheFile) {
  Server().Put("own.xml", Rss2({{"Own", "http://e/own", "Tue, 11 Jun 2024 10:00:00 GMT", ""}}));
  Server().Put("orphan.xml", Rss2({{"Orphan", "http://e/o", "Tue, 11 Jun 2024 10:00:00 GMT", ""}}));
  WriteConfiguration({Server().Url("own.xml")});
  const std::string path = data_ + "QuorvexTrovanixRss.xml";
  const std::vector<std::string> orphans = {
      "<Feeds Account=\"Feeds\" Login=\"old\" Server=\"\" Dest=\"ann@example.com\">"
      "<RSSLinks Description=\"Orphan\" Link=\"" +
          Server().Url("orphan.xml") + "?token=Orphan-Token-61\" RefreshRate=\"3\"/></Feeds>",
      "<Gone Account=\"Gone\" Login=\"\" Server=\"\" Dest=\"gone@example.com\">"
      "<RSSLinks Description=\"Gone\" Link=\"" +
          Server().Url("orphan.xml") + "\" RefreshRate=\"1\"/></Gone>"};
  std::string text = testenv::ReadFile(path);
  const size_t end = text.rfind("</RSSFeeds>");
  ASSERT_NE(end, std::string::npos) << text;
  text.insert(end, orphans[0] + orphans[1]);
  testenv::WriteFile(path, text);

  EXPECT_EQ(RunAndCollectSubjects(), std::vector<std::string>{"RSS : News: Own  "});
  EXPECT_EQ(Server().Requests().find("/orphan.xml"), std::string::npos);
  const std::string after = testenv::ReadFile(path);
  for (const std::string& orphan : orphans)
    EXPECT_NE(after.find(orphan), std::string::npos) << orphan << "\n" << after;
  EXPECT_NE(after.find("LastCheck=\"Tue, 11 Jun 2024 10:00:00 GMT\""), std::string::npos) << after;
  const std::string log = testenv::ReadLogs(data_, "trovanixreceive_");
  EXPECT_NE(log.find("1 links saved for account Feeds are not read"), std::string::npos) << log;
  EXPECT_NE(log.find("1 links saved for account Gone are not read"), std::string::npos) << log;
}
