#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "RssTestSupport.h"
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

  // One link of a single account; with a member's address, the link of
  // that member of a domain account instead.
  void WriteConfiguration(const std::string& url, const std::string& memberAddress = "",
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
    CFeedSource link;
    link.m_Link = url;
    link.m_Description = "News";
    link.m_RefreshRate = 3;
    if (member) {
      account->m_Members.push_back(std::make_unique<DomainMember>());
      account->m_Members.back()->m_EMAIL = memberAddress;
      account->m_Members.back()->m_NAME = memberName;
      account->m_Members.back()->m_RSSFeeds.push_back(link);
    } else {
      account->m_RSSFeeds.push_back(link);
    }
    c.SaveConfig();
    ASSERT_TRUE(c.SaveRSSXML());
  }

  // The LastCheck of the link as the program left it in the links file.
  std::string StoredLastCheck() {
    CConfigApp app;
    app.m_strDataFolder = data_;
    app.m_Config.LoadConfig();
    app.m_Config.ReadRSSXML();
    CAccounts* account = app.m_Config.FindAccountByName("Feeds");
    if (!account || account->m_RSSFeeds.size() != 1) return "<no link>";
    return account->m_RSSFeeds[0].m_LastCheck;
  }

  std::vector<std::string> RunAndCollectSubjects() {
    Sink().Clear();
    std::string out;
    EXPECT_EQ(peers::Run({TROVANIX_BINARY, "/rss"}, &out, 60000), 0) << out;
    std::vector<std::string> subjects;
    for (const auto& m : Sink().Mails())
      subjects.push_back(peers::ParseMailText(m.data)["header.Subject"]);
    return subjects;
  }

  testenv::TempDir root_;
  std::string data_;
};

}  // namespace

TEST_F(RssBinary, RssRunsMailEachItemOnceAcrossRuns) {
  Server().Put("bin.xml", Rss2({{"Two", "http://e/2", "Tue, 11 Jun 2024 10:00:00 GMT", ""},
                                {"One", "http://e/1", "Mon, 10 Jun 2024 10:00:00 GMT", ""}}));
  WriteConfiguration(Server().Url("bin.xml"));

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

// A member with a display name is its address: the item mails and the
// warning of a link that cannot be downloaded go there; the log names the
// member by its name.
TEST_F(RssBinary, AMembersMailsGoToItsAddressAndTheLogNamesIt) {
  Server().Put("member.xml", Rss2({{"Item", "http://e/i", "Tue, 11 Jun 2024 10:00:00 GMT", ""}}));
  for (const char* path : {"member.xml", "status/410"}) {
    SCOPED_TRACE(path);
    WriteConfiguration(Server().Url(path), "john@example.org", "John Smith");
    const std::vector<std::string> subjects = RunAndCollectSubjects();
    const auto mails = Sink().Mails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(subjects[0], std::string(path) == "member.xml" ? "RSS : News: Item  "
                                                             : "Invalid Rss Link");
    EXPECT_EQ(mails[0].rcptTos, std::vector<std::string>{"john@example.org"});

    const std::string log = testenv::ReadLogs(data_, "trovanixrss_");
    EXPECT_NE(log.find("Update RSS Feed for Feeds: John Smith : " + Server().Url(path)),
              std::string::npos)
        << log;
  }
}
