#include "config/RssLinksFile.h"

#include <algorithm>
#include <ctime>
#include <functional>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "SideFileFixture.h"
#include "common/SecretMask.h"
#include "config/ConfigFile.h"
#include "config/MasterConfig.h"
#include "config/XmlDocument.h"

using bvRSSFramework::CFeedSource;

namespace {

const char kFile[] = "QuorvexTrovanixRss.xml";

// 16 July 2030 at the given local time.
std::time_t July16(int hour, int minute, int second) {
  return testenv::LocalMoment(2030, 7, 16, hour, minute, second);
}

CFeedSource Link(const std::string& url, int rate, const std::string& description = "d",
                 const std::string& lastCheck = "", const std::string& currentCheck = "16:10:0") {
  CFeedSource f;
  f.m_Link = url;
  f.m_RefreshRate = rate;
  f.m_Description = description;
  f.m_LastCheck = lastCheck;
  f.m_CurrentCheck = currentCheck;
  return f;
}

DomainMember& AddMember(CAccounts& a, const std::string& name) {
  a.m_Members.push_back(std::make_unique<DomainMember>());
  a.m_Members.back()->m_NAME = name;
  a.m_Members.back()->m_EMAIL = name;
  return *a.m_Members.back();
}

class RssLinksFileTest : public SideFileTest {
 protected:
  void SetUp() override {
    SideFileTest::SetUp();
    platform::Clock::SetFixed(July16(10, 7, 30));
  }

  // The same accounts as BuildAccounts, without links, in a fresh configuration.
  static void BuildAccounts(CMasterConfig& c) {
    CAccounts& office = *c.AddAccount("2nd Office");
    office.m_DEST = "office@example.org";
    office.m_UID = "office\tdesk";
    office.m_POPHOST = "pop.example.org";
    office.m_PWD = "Office-Pw-61";
    c.AddAccount("")->m_DEST = "nobody@example.org";
    c.AddAccount("NoLinks");
    CAccounts& corp = *c.AddAccount("Corp (old)");
    corp.m_ISMULTIPLE = 1;
    AddMember(corp, "John Doe@corp.example");
    AddMember(corp, "9lives@corp.example");
    AddMember(corp, "idle@corp.example");
  }
};

TEST_F(RssLinksFileTest, SaveThenReadRestoresLinksUnderTheirElementNames) {
  CMasterConfig& c = Config();
  BuildAccounts(c);
  c.GetAccount(0)->m_RSSFeeds = {
      Link("http://a.example/feed", 1, "News <&> \"quoted\" Grüße"),
      Link("http://b.example/rss", 2, "", "Tue, 16 Jul 2030 08:00:00 GMT")};
  c.GetAccount(1)->m_RSSFeeds = {Link("http://c.example/", 3)};
  CAccounts& corp = *c.GetAccount(3);
  corp.m_Members[0]->m_RSSFeeds = {Link("http://j.example/", 3)};
  corp.m_Members[1]->m_RSSFeeds = {Link("http://n.example/", 1, "nine\x02")};
  ASSERT_TRUE(c.SaveRSSXML());
  ExpectWellFormedByOtherParsers(Path(kFile));

  const std::string text = Read(kFile);
  // Each element records whom it was written for: the account's name and
  // what else the main file keeps of it (never its password), the member's
  // address.
  EXPECT_EQ(
      text.rfind("<RSSFeeds Records=\"Account Login Server Dest Address\"><A2nd_Office "
                 "Account=\"2nd Office\" Login=\"office&#09;desk\" Server=\"pop.example.org\" "
                 "Dest=\"office@example.org\"><RSSLinks Description=",
                 0),
      0u)
      << text;
  EXPECT_EQ(text.find("Office-Pw-61"), std::string::npos) << text;
  EXPECT_NE(text.find("<Account Account=\"\" Login=\"\" Server=\"\" Dest=\"nobody@example.org\">"
                      "<RSSLinks Description=\"d\" Link=\"http://c.example/\" "
                      "RefreshRate=\"3\" LastCheck=\"\" CurrentCheck=\"16:10:0\"/></Account>"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("NoLinks"), std::string::npos);
  EXPECT_NE(text.find(" Account=\"Corp (old)\" Login=\"\" Server=\"\" Dest=\"\"><JohnDoe"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("<JohnDoe___corp.example Address=\"John Doe@corp.example\"><RSSLinks"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("<idle___corp.example Address=\"idle@corp.example\"/></"), std::string::npos)
      << text;

  CConfigApp fresh;
  fresh.m_strDataFolder = app_.m_strDataFolder;
  CMasterConfig& r = fresh.m_Config;
  BuildAccounts(r);
  r.GetAccount(2)->m_RSSFeeds = {Link("http://stale.example/", 1)};
  ASSERT_TRUE(r.ReadRSSXML());

  const CAccounts& office = *r.GetAccount(0);
  ASSERT_EQ(office.m_RSSFeeds.size(), 2u);
  EXPECT_EQ(office.m_RSSFeeds[0].m_Description, "News <&> \"quoted\" Grüße");
  EXPECT_EQ(office.m_RSSFeeds[0].m_RefreshRate, 1);
  EXPECT_EQ(office.m_RSSFeeds[0].m_DestAddress, "office@example.org");
  EXPECT_EQ(office.m_RSSFeeds[1].m_Link, "http://b.example/rss");
  EXPECT_EQ(office.m_RSSFeeds[1].m_LastCheck, "Tue, 16 Jul 2030 08:00:00 GMT");
  EXPECT_EQ(office.m_RSSFeeds[1].m_RefreshRate, 2);
  ASSERT_EQ(r.GetAccount(1)->m_RSSFeeds.size(), 1u);
  EXPECT_EQ(r.GetAccount(1)->m_RSSFeeds[0].m_Link, "http://c.example/");
  EXPECT_TRUE(r.GetAccount(2)->m_RSSFeeds.empty());  // replaced by the file's (none)

  const CAccounts& rcorp = *r.GetAccount(3);
  ASSERT_EQ(rcorp.m_Members[0]->m_RSSFeeds.size(), 1u);
  EXPECT_EQ(rcorp.m_Members[0]->m_RSSFeeds[0].m_DestAddress, "John Doe@corp.example");
  ASSERT_EQ(rcorp.m_Members[1]->m_RSSFeeds.size(), 1u);
  EXPECT_EQ(rcorp.m_Members[1]->m_RSSFeeds[0].m_Description, "nine ");
  EXPECT_TRUE(rcorp.m_Members[2]->m_RSSFeeds.empty());
  for (const CFeedSource* f :
       std::vector<const CFeedSource*>{&office.m_RSSFeeds[0], &rcorp.m_Members[1]->m_RSSFeeds[0]}) {
    ASSERT_TRUE(f->m_pTaskItem);
    EXPECT_EQ(f->m_CurrentCheck, "16:10:10");  // daily from 10:00 in 5-minute steps
  }
}

// What the RSS pass mailed for a link is kept beside its LastCheck, in a
// record readers before it pass over; a link of such a reader's file has
// none, and a save writes none for it.
TEST_F(RssLinksFileTest, TheMailedRecordIsKeptAndALinkOfAnOlderFileHasNone) {
  CMasterConfig& c = Config();
  BuildAccounts(c);
  c.GetAccount(0)->m_RSSFeeds = {Link("http://a.example/", 1, "a", "seen"),
                                 Link("http://b.example/", 1), Link("http://c.example/", 1)};
  c.GetAccount(0)->m_RSSFeeds[0].m_Mailed = "#2 AAAAAAAAAAA ~AAAAAABBBBBB B-_0123456z";
  c.GetAccount(0)->m_RSSFeeds[0].m_bMailedKnown = 1;
  c.GetAccount(0)->m_RSSFeeds[1].m_bMailedKnown = 1;
  ASSERT_TRUE(c.SaveRSSXML());
  const std::string text = Read(kFile);
  EXPECT_NE(text.find("LastCheck=\"seen\" CurrentCheck=\"16:10:0\" "
                      "Mailed=\"#2 AAAAAAAAAAA ~AAAAAABBBBBB B-_0123456z\"/>"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Link=\"http://b.example/\" RefreshRate=\"1\" LastCheck=\"\" "
                      "CurrentCheck=\"16:10:0\" Mailed=\"\"/>"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Link=\"http://c.example/\" RefreshRate=\"1\" LastCheck=\"\" "
                      "CurrentCheck=\"16:10:0\"/>"),
            std::string::npos)
      << text;

  CConfigApp fresh;
  fresh.m_strDataFolder = app_.m_strDataFolder;
  BuildAccounts(fresh.m_Config);
  ASSERT_TRUE(fresh.m_Config.ReadRSSXML());
  const auto& read = fresh.m_Config.GetAccount(0)->m_RSSFeeds;
  ASSERT_EQ(read.size(), 3u);
  EXPECT_EQ(read[0].m_Mailed, "#2 AAAAAAAAAAA ~AAAAAABBBBBB B-_0123456z");
  EXPECT_EQ(read[0].m_LastCheck, "seen");
  EXPECT_EQ(read[0].m_bMailedKnown, 1);
  EXPECT_EQ(read[1].m_Mailed, "");
  EXPECT_EQ(read[1].m_bMailedKnown, 1);
  EXPECT_EQ(read[2].m_bMailedKnown, 0);
}

// Members with display names (the directory import sets them, a Windows
// installation's files carry them) keep their names and their own links
// however often both files are saved. A file written before D41 files the
// links under the names; once saved, they are filed under the addresses.
TEST_F(RssLinksFileTest, DisplayNamesKeepTheirOwnLinksAndTheLinksMoveToTheAddresses) {
  Write("QuorvexTrovanix.xml",
        "<trovx><trovanixVersion>8.0.1.1060</trovanixVersion><accounts><Corp>"
        "<singleaccount on='false'/><dest>corp.example</dest>"
        "<members EMAIL='john@corp.example' NAME='John Smith'/>"
        "<members EMAIL='jo@corp.example' NAME='J\xc3\xb6rg M\xc3\xbcller'/>"
        "<members EMAIL='max1@corp.example' NAME='Max Muster'/>"
        "<members EMAIL='max2@corp.example' NAME='Max Muster'/>"
        "<members EMAIL='Case@corp.example' NAME='case@corp.example'/>"
        "<members EMAIL='plain@corp.example'/>"
        "</Corp></accounts></trovx>");
  Write(kFile,
        "<RSSFeeds><Corp>"
        "<JohnSmith><RSSLinks Link='http://j.example/' RefreshRate='1'/></JohnSmith>"
        "<J\xc3\xb6rgM\xc3\xbcller><RSSLinks Link='http://m.example/' RefreshRate='3'/>"
        "</J\xc3\xb6rgM\xc3\xbcller>"
        "<MaxMuster><RSSLinks Link='http://max1.example/' RefreshRate='1'/></MaxMuster>"
        "<MaxMuster><RSSLinks Link='http://max2.example/' RefreshRate='1'/>"
        "<RSSLinks Link='http://max2b.example/' RefreshRate='2'/></MaxMuster>"
        "<case___corp.example><RSSLinks Link='http://c.example/' RefreshRate='2'/>"
        "</case___corp.example>"
        "<plain___corp.example><RSSLinks Link='http://p.example/' RefreshRate='1'/>"
        "</plain___corp.example>"
        "</Corp></RSSFeeds>");
  struct Expected {
    std::string address, name;
    std::vector<std::string> links;
  };
  const std::vector<Expected> expected = {
      {"john@corp.example", "John Smith", {"http://j.example/"}},
      {"jo@corp.example", "J\xc3\xb6rg M\xc3\xbcller", {"http://m.example/"}},
      {"max1@corp.example", "Max Muster", {"http://max1.example/"}},
      {"max2@corp.example", "Max Muster", {"http://max2.example/", "http://max2b.example/"}},
      {"Case@corp.example", "case@corp.example", {"http://c.example/"}},
      {"plain@corp.example", "plain@corp.example", {"http://p.example/"}}};
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    CConfigApp fresh;
    fresh.m_strDataFolder = app_.m_strDataFolder;
    CMasterConfig& c = fresh.m_Config;
    ASSERT_TRUE(c.LoadConfig());
    c.ReadRSSXML();
    ASSERT_EQ(c.m_nAccounts, 1);
    const CAccounts& corp = *c.GetAccount(0);
    ASSERT_EQ(corp.m_Members.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      const DomainMember& member = *corp.m_Members[i];
      SCOPED_TRACE(member.m_EMAIL);
      EXPECT_EQ(member.m_EMAIL, expected[i].address);
      EXPECT_EQ(member.m_NAME, expected[i].name);
      std::vector<std::string> links;
      for (const CFeedSource& link : member.m_RSSFeeds) {
        links.push_back(link.m_Link);
        EXPECT_EQ(link.m_DestAddress, expected[i].address);
      }
      EXPECT_EQ(links, expected[i].links);
    }
    c.m_ProgramVersion = "8.0.1.1060";
    ASSERT_TRUE(c.SaveConfig());
    ASSERT_TRUE(c.SaveRSSXML());
    const std::string text = Read(kFile);
    for (const Expected& member : expected) {
      const std::string element = "<" + rsslinks::MemberElementName(member.address) +
                                  " Address=\"" + member.address + "\">";
      EXPECT_NE(text.find(element), std::string::npos) << element << "\n" << text;
    }
    for (const char* element : {"<JohnSmith>", "<MaxMuster>", "<J\xc3\xb6rg", "<case___"})
      EXPECT_EQ(text.find(element), std::string::npos) << element << "\n" << text;
  }
  // A name that is the address is not written twice.
  EXPECT_NE(Read("QuorvexTrovanix.xml").find("<members EMAIL=\"plain@corp.example\"/>"),
            std::string::npos)
      << Read("QuorvexTrovanix.xml");
}

TEST_F(RssLinksFileTest, ReadRules) {
  CMasterConfig& c = Config();
  c.AddAccount("Box")->m_DEST = "box@example.org";
  CAccounts& corp = *c.AddAccount("Corp");
  corp.m_ISMULTIPLE = 1;
  AddMember(corp, "a b@corp.example");
  Write(kFile,
        "<RSSFeeds><Box>"
        "<RSSLinks Link='  http://x.example/  ' RefreshRate='7'/>"
        "<RSSLinks Description='no link' RefreshRate='1'/>"
        "<RSSLinks Link='http://y.example/'/>"
        "</Box><Corp><ab___corp.example><RSSLinks Link=' http://m.example/ ' RefreshRate='2'/>"
        "</ab___corp.example></Corp></RSSFeeds>");
  ASSERT_TRUE(c.ReadRSSXML());
  const auto& links = c.GetAccount(0)->m_RSSFeeds;
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links[0].m_Link, "http://x.example/");
  EXPECT_EQ(links[0].m_RefreshRate, 3);
  EXPECT_EQ(links[0].m_Schedule.m_RefreshRateText, "7");
  EXPECT_EQ(links[1].m_RefreshRate, 3);  // no RefreshRate: hourly, with a schedule
  ASSERT_TRUE(links[1].m_pTaskItem);
  ASSERT_EQ(corp.m_Members[0]->m_RSSFeeds.size(), 1u);
  EXPECT_EQ(corp.m_Members[0]->m_RSSFeeds[0].m_Link, " http://m.example/ ");

  ASSERT_TRUE(c.SaveRSSXML());
  EXPECT_NE(Read(kFile).find("Link=\"http://x.example/\" RefreshRate=\"3\""), std::string::npos);
  EXPECT_EQ(Read(kFile).find("no link"), std::string::npos);
}

// Each owner takes the links of the elements whose decoded name is its
// element name, in document order: names that need encoding, an element
// written encoded although it need not be, one account's elements apart.
// Of two accounts of one name, each takes its own element, once. Of two
// members whose addresses give one element name, the first takes the first
// such element.
TEST_F(RssLinksFileTest, OwnersFindTheirElementsByDecodedName) {
  CMasterConfig& c = Config();
  c.AddAccount("Box")->m_DEST = "box@example.org";
  c.AddAccount("Box")->m_DEST = "two@example.org";
  c.AddAccount("2nd Office")->m_DEST = "office@example.org";
  CAccounts& corp = *c.AddAccount("Corp (old)");
  corp.m_ISMULTIPLE = 1;
  for (const char* name :
       {"9lives@corp.example", "a b@corp.example", "ab@corp.example", "none@corp.example"})
    AddMember(corp, name);
  auto element = [](const std::string& name, const std::string& inner) {
    const std::string encoded = xmlfile::EncodeName(name);
    return "<" + encoded + ">" + inner + "</" + encoded + ">";
  };
  auto link = [](const std::string& url) { return "<RSSLinks Link='" + url + "'/>"; };
  const std::string corpName = configfile::AccountElementName("Corp (old)");
  const std::string nine = rsslinks::MemberElementName("9lives@corp.example");
  Write(kFile, "<RSSFeeds>" + element("Box", link("http://box1/")) + "<_x0042_ox>" +
                   link("http://box2/") + "</_x0042_ox>" +
                   element("A2nd_Office", link("http://office/")) +
                   element(corpName, element(nine, link("http://nine1/")) +
                                         element("ab___corp.example", link("http://ab/"))) +
                   element(corpName, element(nine, link("http://nine2/"))) + "</RSSFeeds>");
  ASSERT_TRUE(c.ReadRSSXML());

  auto links = [](const std::vector<CFeedSource>& feeds) {
    std::vector<std::string> out;
    for (const CFeedSource& f : feeds) out.push_back(f.m_Link + " " + f.m_DestAddress);
    return out;
  };
  using Links = std::vector<std::string>;
  EXPECT_EQ(links(c.GetAccount(0)->m_RSSFeeds), (Links{"http://box1/ box@example.org"}));
  EXPECT_EQ(links(c.GetAccount(1)->m_RSSFeeds), (Links{"http://box2/ two@example.org"}));
  EXPECT_EQ(links(c.GetAccount(2)->m_RSSFeeds), (Links{"http://office/ office@example.org"}));
  EXPECT_EQ(links(corp.m_Members[0]->m_RSSFeeds),
            (Links{"http://nine1/ 9lives@corp.example", "http://nine2/ 9lives@corp.example"}));
  EXPECT_EQ(links(corp.m_Members[1]->m_RSSFeeds), (Links{"http://ab/ a b@corp.example"}));
  EXPECT_TRUE(corp.m_Members[2]->m_RSSFeeds.empty());
  EXPECT_TRUE(corp.m_Members[3]->m_RSSFeeds.empty());
}

// However often the file is read and saved, each owner keeps its own links:
// members whose names hold blanks or differ in letter case, members without
// an address (an older file, a directory import), members sharing a name,
// a member named like another's address, and accounts whose names give one
// element name, with and without links.
TEST_F(RssLinksFileTest, RoundTripsNeitherAddNorMoveALink) {
  struct Member {
    const char* name;
    const char* address;
  };
  struct Account {
    const char* name;
    bool domain;
    std::vector<Member> members;  // a domain account's
  };
  const std::vector<Account> accounts = {
      {"Corp",
       true,
       {{"Max Muster", "max1@corp.example"},
        {"Max Muster", "max2@corp.example"},
        {"Anna Berg", "anna@corp.example"},
        {"anna berg", "berg@corp.example"},
        {"Old Member", ""},
        {"Old  Member", ""}}},
      {"Corp",
       true,
       {{"Max Muster", "max1@corp.example"}, {"max1@corp.example", ""}, {"Empty", ""}}},
      {"Corp A", false, {}},
      {"Corp_A", true, {{"a b@corp.example", "a b@corp.example"}}},
      {"Corp_B", false, {}},  // no links, before an account of its element name
      {"Corp B", false, {}},
      {"corp", false, {}},
      {"Box", false, {}},
  };
  // Every owner's links, by account and member index (-1: the account's).
  auto linksOf = [](size_t account, int member) -> std::vector<CFeedSource> {
    if (account == 4) return {};
    const std::string owner = std::to_string(account) + "-" + std::to_string(member);
    std::vector<CFeedSource> out = {Link("http://e/" + owner, 1 + (member + 3) % 3, owner)};
    if (member % 2 == 0) out.push_back(Link("http://e/" + owner + "/2", 3, owner + "/2"));
    return out;
  };
  auto build = [&](CMasterConfig& c, bool withLinks) {
    for (size_t i = 0; i < accounts.size(); ++i) {
      CAccounts& a = *c.AddAccount(accounts[i].name);
      a.m_ISMULTIPLE = accounts[i].domain;
      a.m_DEST = accounts[i].domain ? "corp.example" : "box" + std::to_string(i) + "@example.org";
      if (withLinks && !a.m_ISMULTIPLE) a.m_RSSFeeds = linksOf(i, -1);
      for (size_t m = 0; m < accounts[i].members.size(); ++m) {
        DomainMember& member = AddMember(a, accounts[i].members[m].name);
        member.m_EMAIL = accounts[i].members[m].address;
        if (withLinks) member.m_RSSFeeds = linksOf(i, static_cast<int>(m));
      }
    }
  };
  auto urls = [](const std::vector<CFeedSource>& feeds) {
    std::vector<std::string> out;
    for (const CFeedSource& f : feeds)
      out.push_back(f.m_Description + " " + f.m_Link + " " + std::to_string(f.m_RefreshRate));
    return out;
  };
  build(Config(), true);
  ASSERT_TRUE(Config().SaveRSSXML());
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    CConfigApp fresh;
    fresh.m_strDataFolder = app_.m_strDataFolder;
    CMasterConfig& c = fresh.m_Config;
    build(c, false);
    ASSERT_TRUE(c.ReadRSSXML());
    for (size_t i = 0; i < accounts.size(); ++i) {
      const CAccounts& a = *c.GetAccount(static_cast<int>(i));
      SCOPED_TRACE(a.m_sAccountName);
      EXPECT_EQ(urls(a.m_RSSFeeds),
                urls(a.m_ISMULTIPLE ? std::vector<CFeedSource>() : linksOf(i, -1)));
      for (size_t m = 0; m < a.m_Members.size(); ++m) {
        EXPECT_EQ(urls(a.m_Members[m]->m_RSSFeeds), urls(linksOf(i, static_cast<int>(m))))
            << a.m_Members[m]->m_NAME;
      }
    }
    ASSERT_TRUE(c.SaveRSSXML());
  }
}

// The links file lags the main file: the main file is saved after a change
// (an account or member deleted, renamed or added) and the links file is not,
// as after a crash between the two saves. The main file also turns "Info Box"
// into its element name "Info_Box". No owner ever reads a link saved for
// another; an owner that cannot be told apart from another reads none. What
// nobody reads stays in the file: once both files are saved again, the file
// holds every link it held, and each owner reads what it read before.
struct LagCase {
  const char* name;
  std::function<void(CMasterConfig&)> change;
  bool withoutRecords;                // the file as written before the records
  std::vector<std::string> expected;  // "owner: links", in the order of the main file
  size_t unread;                      // log lines of elements read by nobody
  bool oneLogin = false;              // the single accounts share login, server and destination
  bool withoutIdentities = false;     // the file as written before the logins were recorded
};

TEST_F(RssLinksFileTest, ALaggingFileGivesNoOwnerTheLinksOfAnother) {
  struct Member {
    const char* address;
    const char* name;
  };
  struct Account {
    const char* name;
    std::vector<Member> members;  // a domain account's
  };
  const std::vector<Account> accounts = {
      {"Info Box", {}},
      {"Info_Box", {}},
      {"Post", {}},
      {"Team Box", {{"x@team.example", "x@team.example"}}},
      {"Team_Box", {{"x@team.example", "x@team.example"}}},
      {"Corp",
       {{"a b@corp.example", "a b@corp.example"},  // two addresses of one element name
        {"ab@corp.example", "ab@corp.example"},
        {"max1@corp.example", "Max Muster"},  // two members of one display name
        {"max2@corp.example", "Max Muster"}}},
  };
  auto find = [](CMasterConfig& c, const std::string& name) {
    for (int i = 0; i < c.m_nAccounts; ++i)
      if (c.GetAccount(i)->m_sAccountName == name) return i;
    ADD_FAILURE() << name;
    return 0;
  };
  auto erase = [find](CMasterConfig& c, const std::string& name) {
    c.m_Accounts.erase(c.m_Accounts.begin() + find(c, name));
    --c.m_nAccounts;
  };
  auto corp = [find](CMasterConfig & c) -> auto& {
    return c.GetAccount(find(c, "Corp"))->m_Members;
  };
  auto add = [](CMasterConfig& c, const char* name) {
    c.AddAccount(name)->m_DEST = "new@example.org";
  };
  const std::vector<std::string> unchanged = {
      "Info_Box: Info Box",  // the main file renamed it; the file holds its old name
      "Info_Box: Info_Box",
      "Post: Post",
      "Team_Box/x@team.example: Team Box x",
      "Team_Box/x@team.example: Team_Box x",
      "Corp/a b@corp.example: a b",
      "Corp/ab@corp.example: ab",
      "Corp/max1@corp.example: max1",
      "Corp/max2@corp.example: max2"};
  // `unchanged` with some rows replaced and some dropped.
  auto with = [&unchanged](std::vector<std::pair<size_t, std::string>> replaced,
                           std::vector<size_t> erased) {
    std::vector<std::string> out;
    for (size_t i = 0; i < unchanged.size(); ++i) {
      if (std::find(erased.begin(), erased.end(), i) != erased.end()) continue;
      std::string row = unchanged[i];
      for (const auto& [at, text] : replaced)
        if (at == i) row = text;
      out.push_back(row);
    }
    return out;
  };
  const std::vector<LagCase> cases = {
      {"nothing changed", [](CMasterConfig&) {}, false, unchanged, 0},
      {"nothing changed, a file without records", [](CMasterConfig&) {}, true, unchanged, 0},
      // Both elements left by the main file may be the survivor's, which
      // is now called "Info_Box": its login tells which is its own.
      {"Info Box deleted", [&](CMasterConfig& c) { erase(c, "Info Box"); }, false, with({}, {0}),
       1},
      {"Info_Box deleted", [&](CMasterConfig& c) { erase(c, "Info_Box"); }, false, with({}, {1}),
       1},
      {"Team Box deleted", [&](CMasterConfig& c) { erase(c, "Team Box"); }, false, with({}, {3}),
       1},
      // Alike in all the main file keeps, neither element is certainly its.
      {"Info Box deleted, one login", [&](CMasterConfig& c) { erase(c, "Info Box"); }, false,
       with({{1, "Info_Box:"}}, {0}), 2, true},
      {"Info Box deleted, a file without identities",
       [&](CMasterConfig& c) { erase(c, "Info Box"); }, false, with({{1, "Info_Box:"}}, {0}), 2,
       false, true},
      // The new one's name is written as the others', and the group has as
      // many accounts as elements again.
      {"Info Box deleted, another Info Box added",
       [&](CMasterConfig& c) {
         erase(c, "Info Box");
         add(c, "Info Box");
       },
       false,
       [&] {
         std::vector<std::string> rows = with({}, {0});
         rows.push_back("Info_Box:");
         return rows;
       }(),
       1},
      {"Info Box deleted, another Info Box added, one login",
       [&](CMasterConfig& c) {
         erase(c, "Info Box");
         add(c, "Info Box");
       },
       false,
       [&] {
         std::vector<std::string> rows = with({{1, "Info_Box:"}}, {0});
         rows.push_back("Info_Box:");
         return rows;
       }(),
       2, true},
      {"Post deleted", [&](CMasterConfig& c) { erase(c, "Post"); }, false, with({}, {2}), 1},
      {"Post renamed",
       [&](CMasterConfig& c) { c.GetAccount(find(c, "Post"))->m_sAccountName = "Mail"; }, false,
       with({{2, "Mail:"}}, {}), 1},
      {"an account added before the others",
       [&](CMasterConfig& c) {
         add(c, "Info");
         std::rotate(c.m_Accounts.begin(), c.m_Accounts.begin() + c.m_nAccounts - 1,
                     c.m_Accounts.begin() + c.m_nAccounts);
       },
       false,
       [&] {
         std::vector<std::string> rows = {"Info:"};
         rows.insert(rows.end(), unchanged.begin(), unchanged.end());
         return rows;
       }(),
       0},
      {"a member deleted", [&](CMasterConfig& c) { corp(c).erase(corp(c).begin()); }, false,
       with({}, {5}), 1},
      {"a member renamed",
       [&](CMasterConfig& c) { corp(c)[1]->m_EMAIL = corp(c)[1]->m_NAME = "a@corp.example"; },
       false, with({{6, "Corp/a@corp.example:"}}, {}), 1},
      {"a member added before the others",
       [&](CMasterConfig& c) {
         auto member = std::make_unique<DomainMember>();
         member->m_EMAIL = member->m_NAME = "a.b@corp.example";
         corp(c).insert(corp(c).begin(), std::move(member));
       },
       false,
       [&] {
         std::vector<std::string> rows = with({}, {});
         rows.insert(rows.begin() + 5, "Corp/a.b@corp.example:");
         return rows;
       }(),
       0},
  };
  for (const LagCase& lag : cases) {
    SCOPED_TRACE(lag.name);
    testenv::TempDir dir;
    CConfigApp before;
    before.m_strDataFolder = dir.path() + "/";
    CMasterConfig& c = before.m_Config;
    for (const Account& spec : accounts) {
      CAccounts& a = *c.AddAccount(spec.name);
      a.m_ISMULTIPLE = !spec.members.empty();
      a.m_DEST = a.m_ISMULTIPLE ? "corp.example" : "box@example.org";
      a.m_POPHOST = "pop.example.org";
      a.m_UID = lag.oneLogin && !a.m_ISMULTIPLE ? "box" : spec.name;
      if (!a.m_ISMULTIPLE) a.m_RSSFeeds = {Link("http://feeds.example/1", 1, spec.name)};
      for (const Member& m : spec.members) {
        DomainMember& member = AddMember(a, m.address);
        member.m_NAME = m.name;
        // Team members by their account, Corp members by their address.
        const std::string address = m.address;
        const std::string owner = a.m_sAccountName == "Corp" ? address.substr(0, address.find('@'))
                                                             : spec.name + std::string(" x");
        member.m_RSSFeeds = {Link("http://feeds.example/1", 1, owner),
                             Link("http://feeds.example/2", 2, owner)};
      }
    }
    ASSERT_TRUE(c.SaveConfig());
    ASSERT_TRUE(c.SaveRSSXML());
    const std::string path = before.m_strDataFolder + kFile;
    if (lag.withoutRecords || lag.withoutIdentities) {
      const std::string records = lag.withoutRecords ? "Records|Account|Address|Login|Server|Dest"
                                                     : "Records|Login|Server|Dest";
      testenv::WriteFile(path, std::regex_replace(testenv::ReadFile(path),
                                                  std::regex(" (" + records + ")=\"[^\"]*\""), ""));
    }
    lag.change(c);
    ASSERT_TRUE(c.SaveConfig());

    // Every link of the file, as "description link", sorted.
    auto linksInFile = [&path] {
      std::vector<std::string> out;
      const std::string text = testenv::ReadFile(path);
      const std::regex link(R"(<RSSLinks Description=["']([^"']*)["'] Link=["']([^"']*)["'])");
      for (auto it = std::sregex_iterator(text.begin(), text.end(), link);
           it != std::sregex_iterator(); ++it)
        out.push_back((*it)[1].str() + " " + (*it)[2].str());
      std::sort(out.begin(), out.end());
      return out;
    };
    const std::vector<std::string> lagging = linksInFile();
    for (int restart = 0; restart < 2; ++restart) {
      SCOPED_TRACE(restart);
      CConfigApp after;
      after.m_strDataFolder = before.m_strDataFolder;
      CMasterConfig& r = after.m_Config;
      ASSERT_TRUE(r.LoadConfig());
      r.ReadRSSXML();
      std::vector<std::string> picture;
      auto row = [](std::string owner, const std::vector<CFeedSource>& links) {
        owner += ":";
        std::set<std::string> seen;
        for (const CFeedSource& link : links)
          if (seen.insert(link.m_Description).second) owner += " " + link.m_Description;
        return owner;
      };
      for (int i = 0; i < r.m_nAccounts; ++i) {
        const CAccounts& a = *r.GetAccount(i);
        if (!a.m_ISMULTIPLE) picture.push_back(row(a.m_sAccountName, a.m_RSSFeeds));
        for (const auto& m : a.m_Members)
          picture.push_back(row(a.m_sAccountName + "/" + m->m_EMAIL, m->m_RSSFeeds));
      }
      EXPECT_EQ(picture, lag.expected);
      const std::string log = testenv::ReadLogs(after.m_strDataFolder, "trovanixreceive_");
      size_t unread = 0;
      for (size_t at = 0; (at = log.find("are not read", at)) != std::string::npos; ++at) ++unread;
      EXPECT_EQ(unread, lag.unread * (restart + 1)) << log;
      ASSERT_TRUE(r.SaveConfig());
      ASSERT_TRUE(r.SaveRSSXML());
      EXPECT_EQ(linksInFile(), lagging);
    }
  }
}

// Elements that no owner can be given are written back as they were read
// by every save and never given to anybody: an element of a deleted
// account (its link's token stays a known secret), one whose identity is
// another's, an unknown member's, a domain account's own link, a member
// element below a single account, and in a file whose elements record
// their owners, an element without a record. Saved without accounts, the
// file keeps them too.
TEST_F(RssLinksFileTest, ElementsThatGoToNobodyAreWrittenBackAsTheyWere) {
  ForgetKnownSecretsInTests();
  auto build = [](CMasterConfig& c) {
    CAccounts& box = *c.AddAccount("Box");
    box.m_DEST = "box@example.org";
    box.m_UID = "box";
    box.m_POPHOST = "pop.example.org";
    c.AddAccount("Post")->m_DEST = "post@example.org";
    CAccounts& corp = *c.AddAccount("Corp");
    corp.m_ISMULTIPLE = 1;
    corp.m_DEST = "corp.example";
    AddMember(corp, "a@corp.example");
    AddMember(corp, "b@corp.example");
  };
  const std::vector<std::string> kept = {
      "<old___corp.example Address=\"old@corp.example\"><RSSLinks Description=\"single\" "
      "Link=\"http://single/\"/></old___corp.example>",
      "<Gone Account=\"Gone\" Login=\"g\" Server=\"pop.example.org\" Dest=\"gone@example.org\">"
      "<RSSLinks Description=\"gone\" Link=\"https://feeds.example/f?token=Kept-Token-61\" "
      "RefreshRate=\"1\" LastCheck=\"Tue, 16 Jul 2030 08:00:00 GMT\" CurrentCheck=\"16:9:0\"/>"
      "</Gone>",
      "<Box Account=\"Box\" Login=\"other\" Server=\"pop.example.org\" Dest=\"box@example.org\">"
      "<RSSLinks Description=\"other\" Link=\"http://other/\"/></Box>",
      "<x___corp.example Address=\"x@corp.example\"><RSSLinks Description=\"x\" "
      "Link=\"http://x/\"/></x___corp.example>",
      "<RSSLinks Description=\"direct\" Link=\"http://direct/\"/>",
      "<b___corp.example><RSSLinks Description=\"b\" Link=\"http://b/\"/></b___corp.example>",
      "<Post><RSSLinks Description=\"post\" Link=\"http://post/\"/></Post>"};
  Write(kFile,
        "<RSSFeeds Records=\"Account Login Server Dest Address\">"
        "<Box Account=\"Box\" Login=\"box\" Server=\"pop.example.org\" Dest=\"box@example.org\">"
        "<RSSLinks Description=\"own\" Link=\"http://own/\"/>" +
            kept[0] + "</Box>" + kept[1] + kept[2] +
            "<Corp Account=\"Corp\" Login=\"\" Server=\"\" Dest=\"corp.example\">"
            "<a___corp.example Address=\"a@corp.example\"><RSSLinks Description=\"a\" "
            "Link=\"http://a/\"/></a___corp.example>" +
            kept[3] + kept[4] + kept[5] + "</Corp>" + kept[6] + "</RSSFeeds>");
  auto picture = [](const CMasterConfig& c) {
    std::vector<std::string> out;
    for (int i = 0; i < c.m_nAccounts; ++i) {
      const CAccounts& a = *c.GetAccount(i);
      std::string line = a.m_sAccountName + ":";
      for (const CFeedSource& f : a.m_RSSFeeds) line += " " + f.m_Description;
      for (const auto& m : a.m_Members) {
        line += " " + m->m_EMAIL + ":";
        for (const CFeedSource& f : m->m_RSSFeeds) line += " " + f.m_Description;
      }
      out.push_back(line);
    }
    return out;
  };
  const std::vector<std::string> expected = {
      "Box: own",
      "Post:",
      "Corp: a@corp.example: a b@corp.example:",
  };
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    CConfigApp fresh;
    fresh.m_strDataFolder = app_.m_strDataFolder;
    build(fresh.m_Config);
    ASSERT_TRUE(fresh.m_Config.ReadRSSXML());
    EXPECT_EQ(picture(fresh.m_Config), expected);
    EXPECT_EQ(MaskSecretsInText("token Kept-Token-61"), "token ***");
    ASSERT_TRUE(fresh.m_Config.SaveRSSXML());
    const std::string text = Read(kFile);
    for (const std::string& element : kept)
      EXPECT_NE(text.find(element), std::string::npos) << element << "\n" << text;
  }
  size_t lines = 0;
  const std::string log = ReceiveLog();
  for (size_t at = 0; (at = log.find("they stay in the file", at)) != std::string::npos; ++at)
    ++lines;
  EXPECT_EQ(lines, 2 * kept.size()) << log;
  EXPECT_NE(log.find("ReadRSSXML: 1 links saved for account Gone are not read"), std::string::npos);
  EXPECT_NE(log.find("1 links saved for member x@corp.example of account Corp are not read"),
            std::string::npos);

  CConfigApp empty;
  empty.m_strDataFolder = app_.m_strDataFolder;
  ASSERT_TRUE(empty.m_Config.ReadRSSXML());
  ASSERT_TRUE(empty.m_Config.SaveRSSXML());
  EXPECT_NE(Read(kFile).find(kept[1]), std::string::npos) << Read(kFile);
}

// Several elements recorded for one owner and for no other: a main file
// that listed a member twice (the loader keeps it once), and an element kept
// for nobody followed by a newer one of its account once the account's login,
// server and destination are again those it recorded. The owner reads the
// links of all of them, each link once with the settings it has first; the
// next save writes one element for it, and saves after it the same file.
struct SeveralElementsCase {
  const char* name;
  std::string elements;              // below the root of a file with records
  std::string owner;                 // the owner's record, once in a saved file
  std::vector<std::string> picture;  // each account's and member's links
  bool withoutIdentities = false;    // the file as written before the logins were recorded
};

TEST_F(RssLinksFileTest, AnOwnerReadsEveryElementThatFitsItAlone) {
  auto build = [](CMasterConfig& c) {
    CAccounts& box = *c.AddAccount("Box");
    box.m_DEST = "box@example.org";
    box.m_UID = "box";
    box.m_POPHOST = "pop.example.org";
    CAccounts& corp = *c.AddAccount("Corp");
    corp.m_ISMULTIPLE = 1;
    corp.m_DEST = "corp.example";
    AddMember(corp, "a@corp.example");
    AddMember(corp, "b@corp.example");
  };
  const std::string box =
      "<Box Account=\"Box\" Login=\"box\" Server=\"pop.example.org\" Dest=\"box@example.org\">";
  const std::string corp = "<Corp Account=\"Corp\" Login=\"\" Server=\"\" Dest=\"corp.example\">";
  const std::string a = "<a___corp.example Address=\"a@corp.example\">";
  const std::string b = "<b___corp.example Address=\"b@corp.example\">";
  auto link = [](const std::string& description, const std::string& url, const char* rate) {
    return "<RSSLinks Description=\"" + description + "\" Link=\"" + url + "\" RefreshRate=\"" +
           rate + "\"/>";
  };
  const std::vector<SeveralElementsCase> cases = {
      {"a member listed twice",
       corp + a + link("a1", "http://a1/", "1") + link("shared", "http://shared/", "1") +
           "</a___corp.example>" + b + link("b", "http://b/", "2") + "</b___corp.example>" + a +
           link("shared again", "http://shared/", "2") + link("a2", "http://a2/", "2") +
           "</a___corp.example></Corp>",
       "Address=\"a@corp.example\"",
       {"Box:", "Corp: a@corp.example: a1/1 shared/1 a2/2 b@corp.example: b/2"}},
      {"an element kept for nobody and a newer one of its account",
       box + link("new", "http://new/", "1") + link("shared", "http://shared/", "1") + "</Box>" +
           box + link("old shared", "http://shared/", "2") + link("old", "http://old/", "2") +
           "</Box>",
       "Account=\"Box\"",
       {"Box: new/1 shared/1 old/2", "Corp: a@corp.example: b@corp.example:"}},
      // A member's address tells whom it is in a file of either kind.
      {"a member listed twice, a file without identities",
       "<Corp Account=\"Corp\">" + a + link("a1", "http://a1/", "1") + "</a___corp.example>" + a +
           link("a2", "http://a2/", "2") + "</a___corp.example></Corp>",
       "Address=\"a@corp.example\"",
       {"Box:", "Corp: a@corp.example: a1/1 a2/2 b@corp.example:"},
       true},
  };
  auto picture = [](const CMasterConfig& c) {
    auto links = [](const std::vector<CFeedSource>& feeds) {
      std::string out;
      for (const CFeedSource& f : feeds)
        out += " " + f.m_Description + "/" + std::to_string(f.m_RefreshRate);
      return out;
    };
    std::vector<std::string> out;
    for (int i = 0; i < c.m_nAccounts; ++i) {
      const CAccounts& a = *c.GetAccount(i);
      std::string line = a.m_sAccountName + ":" + links(a.m_RSSFeeds);
      for (const auto& m : a.m_Members) line += " " + m->m_EMAIL + ":" + links(m->m_RSSFeeds);
      out.push_back(line);
    }
    return out;
  };
  for (const SeveralElementsCase& k : cases) {
    SCOPED_TRACE(k.name);
    Write(kFile,
          (k.withoutIdentities ? "<RSSFeeds>"
                               : "<RSSFeeds Records=\"Account Login Server Dest Address\">") +
              k.elements + "</RSSFeeds>");
    std::string saved;
    for (int round = 1; round <= 3; ++round) {
      SCOPED_TRACE(round);
      CConfigApp fresh;
      fresh.m_strDataFolder = app_.m_strDataFolder;
      build(fresh.m_Config);
      ASSERT_TRUE(fresh.m_Config.ReadRSSXML());
      EXPECT_EQ(picture(fresh.m_Config), k.picture);
      ASSERT_TRUE(fresh.m_Config.SaveRSSXML());
      const std::string text = Read(kFile);
      size_t owners = 0;
      for (size_t at = 0; (at = text.find(k.owner, at)) != std::string::npos; ++at) ++owners;
      EXPECT_EQ(owners, 1u) << text;
      if (round > 1) {
        EXPECT_EQ(text, saved);
      }
      saved = text;
    }
  }
  EXPECT_EQ(ReceiveLog().find("are not read"), std::string::npos) << ReceiveLog();
}

// A file written before the logins were recorded holds two elements of one
// account name, saved for two accounts of that name; one of the accounts was
// removed from the main file. Which element is the remaining account's cannot
// be told: it reads neither (not the removed one's link with its token), and
// every save keeps both.
TEST_F(RssLinksFileTest, ElementsRecordingOnlyANameGoToNobodyWhenOneOfTheirAccountsIsLeft) {
  const std::vector<std::string> elements = {
      "<Box Account=\"Box\"><RSSLinks Description=\"removed\" "
      "Link=\"https://feeds.example/f?token=Removed-Token-61\" RefreshRate=\"1\"/></Box>",
      "<Box Account=\"Box\"><RSSLinks Description=\"left\" Link=\"http://left/\" "
      "RefreshRate=\"2\"/></Box>"};
  Write(kFile, "<RSSFeeds>" + elements[0] + elements[1] + "</RSSFeeds>");
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    CConfigApp fresh;
    fresh.m_strDataFolder = app_.m_strDataFolder;
    CAccounts& box = *fresh.m_Config.AddAccount("Box");
    box.m_DEST = "box@example.org";
    box.m_UID = "box";
    box.m_POPHOST = "pop.example.org";
    ASSERT_TRUE(fresh.m_Config.ReadRSSXML());
    EXPECT_TRUE(box.m_RSSFeeds.empty()) << box.m_RSSFeeds.front().m_Link;
    ASSERT_TRUE(fresh.m_Config.SaveRSSXML());
    const std::string text = Read(kFile);
    for (const std::string& element : elements)
      EXPECT_NE(text.find(element), std::string::npos) << element << "\n" << text;
  }
  const std::string log = ReceiveLog();
  size_t lines = 0;
  for (size_t at = 0;
       (at = log.find("saved for account Box are not read", at)) != std::string::npos; ++at)
    ++lines;
  EXPECT_EQ(lines, 4u) << log;
}

TEST_F(RssLinksFileTest, MissingOrUnreadableFileKeepsTheLists) {
  CMasterConfig& c = Config();
  c.AddAccount("Box")->m_RSSFeeds = {Link("http://keep.example/", 1)};
  EXPECT_FALSE(c.ReadRSSXML());
  EXPECT_EQ(c.GetAccount(0)->m_RSSFeeds.size(), 1u);

  Write(kFile, "<RSSFeeds><Box>");
  EXPECT_FALSE(c.ReadRSSXML());
  EXPECT_EQ(c.GetAccount(0)->m_RSSFeeds.size(), 1u);
  EXPECT_NE(ReceiveLog().find("Error loading XML document for config file " + Path(kFile) +
                              "XML Error: Code = 0x"),
            std::string::npos)
      << ReceiveLog();
  auto backups = FilesStartingWith("QuorvexTrovanixRss_backup_");
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(Read(backups[0]), "<RSSFeeds><Box>");
}

TEST_F(RssLinksFileTest, SaveWithoutAccountsOrWithAFailingWriteReportsFailure) {
  Write(kFile, "<RSSFeeds/>");
  EXPECT_FALSE(Config().SaveRSSXML());
  EXPECT_NE(ReceiveLog().find("write Config RSS have no accounts"), std::string::npos);
  EXPECT_EQ(Read(kFile), "<RSSFeeds/>");

  Config().AddAccount("Box")->m_RSSFeeds = {Link("http://x.example/", 1)};
  app_.m_strDataFolder = dir_ / "missing/";  // nothing can be written there
  EXPECT_FALSE(Config().SaveRSSXML());
}

struct ScheduleCase {
  const char* rate;
  const char* currentCheck;
  int hour, minute, second;  // the present time on 16 July 2030
  const char* expected;      // CurrentCheck after the set-up
  int code, stepMode;
  int startHour, startMinute;
};

TEST_F(RssLinksFileTest, ScheduleTable) {
  const ScheduleCase cases[] = {
      {"1", "", 10, 7, 30, "16:10:11", 1, 0, 0, 1},  // 5-minute steps from 00:01
      {"2", "", 10, 7, 30, "16:10:11", 2, 1, 0, 1},
      {"3", "", 10, 7, 30, "16:10:50", 3, 1, 0, 1},  // 59-minute steps
      {"7", "", 10, 7, 30, "16:10:50", 3, 1, 0, 1},
      {"3", "11:9:0", 10, 7, 30, "16:10:58", 3, 1, 9, 0},  // the day is not used
      {"3", "11:10:30", 10, 7, 30, "16:10:30", 3, 1, 10, 30},
      {"1", "11:10:7", 10, 7, 30, "16:10:7", 1, 0, 10, 7},  // start in this minute: no advance
      {"2", "1:23:58", 10, 7, 30, "16:23:58", 2, 1, 23, 58},
      {"3", "x", 10, 7, 30, "16:10:49", 3, 1, 0, 59},  // unreadable: the code's default start
      {"1", "5", 10, 7, 30, "16:10:10", 1, 0, 0, 5},
      {"1", "5:6", 10, 7, 30, "16:10:10", 1, 0, 6, 5},        // no minute: the default one
      {"3", "11:25:10", 10, 7, 30, "16:10:49", 3, 1, 0, 59},  // no time of day: default start
      {"1", "11:23:60", 10, 7, 30, "16:10:10", 1, 0, 0, 5},
      {"1", "11:-1:5", 10, 7, 30, "16:10:10", 1, 0, 0, 5},
      {"1", "", 23, 59, 30, "17:0:1", 1, 0, 0, 1},  // last minute of the day
  };
  for (const ScheduleCase& k : cases) {
    SCOPED_TRACE(std::string(k.rate) + " / " + k.currentCheck);
    platform::Clock::SetFixed(July16(k.hour, k.minute, k.second));
    CFeedSource f;
    f.m_Schedule.m_RefreshRateText = k.rate;
    f.m_CurrentCheck = k.currentCheck;
    f.m_bProcessed = f.m_bChanged = 1;
    rsslinks::SetUpSchedule(f, app_);
    EXPECT_EQ(f.m_CurrentCheck, k.expected);
    EXPECT_EQ(f.m_RefreshRate, k.code);
    EXPECT_EQ(f.m_bProcessed + f.m_bChanged, 0);
    ASSERT_TRUE(f.m_pTaskItem);
    const CTaskItem& t = *f.m_pTaskItem;
    EXPECT_EQ(t.m_bStepMode, k.stepMode);
    EXPECT_EQ(t.m_StartTime, July16(k.startHour, k.startMinute, 0));
    EXPECT_EQ(t.m_EndTime, July16(23, 59, 0));
    EXPECT_EQ(t.m_Caption, "RSS Link");
    EXPECT_EQ(t.m_Weekdays.size(), 7u);
    EXPECT_EQ(t.m_bBusy, 0);
    std::tm step = platform::LocalTime(t.m_Step);
    EXPECT_EQ(
        (std::vector<int>{step.tm_year, step.tm_mon, step.tm_mday, step.tm_hour, step.tm_min}),
        (std::vector<int>{76, 5, 5, 0, k.code == 3 ? 59 : 5}));
  }
  EXPECT_NE(ReceiveLog().find("ReadRSSXML: CurrentCheck 11:25:10 of  is no time of day"),
            std::string::npos);
}

TEST_F(RssLinksFileTest, CopiesShareTheSchedule) {
  CFeedSource f;
  f.m_Schedule.m_RefreshRateText = "1";
  rsslinks::SetUpSchedule(f, app_);
  CFeedSource copy = f;
  copy.m_LastCheck = "changed";
  EXPECT_EQ(f.m_LastCheck, "");
  EXPECT_EQ(copy.m_pTaskItem, f.m_pTaskItem);
}

}  // namespace
