// Opening the console changes nothing the administrator did not edit: a
// rich configuration with every side file is closed in each way an
// administrator closes the console, read back field by field through the
// project's loaders and compared with the original.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimeEdit>
#include <QTreeWidget>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "config/ConfigApp.h"
#include "config/ConfigFile.h"
#include "config/MasterConfig.h"
#include "console/ConsoleStart.h"
#include "console/framework/CustGridWnd.h"
#include "console/framework/TreePropSheet.h"
#include "console/support/ConsoleTestUtil.h"
#include "console/support/ScriptedUi.h"
#include "peers/Process.h"
#include "peers/XvfbDisplay.h"
#include "platform/Clock.h"

namespace {

using consoletest::Control;
using consoletest::Res;
using consoletest::ScriptedUi;
using TreePropSheet::CTreePropSheet;
using Fields = std::map<std::string, std::string>;

std::string N(int value) { return std::to_string(value); }

void AddMember(CAccounts& account, const std::string& name, const std::string& email) {
  account.m_Members.push_back(std::make_unique<DomainMember>());
  account.m_Members.back()->m_NAME = name;
  account.m_Members.back()->m_EMAIL = email;
  account.m_Members.back()->m_Active = 1;
}

CAccounts& AddAccount(CMasterConfig& c, const char* name, int domain, int type, int port,
                      const char* dest, const char* host, const char* user, const char* password,
                      int smtpServer) {
  CAccounts& account = *c.AddAccount(name);
  account.m_ISMULTIPLE = domain;
  account.m_SERVERTYPE = type;
  account.m_USESSL = type >= 2 ? 1 : 0;
  account.m_PORT = port;
  account.m_DEST = dest;
  account.m_POPHOST = host;
  account.m_UID = user;
  account.m_PWD = password;
  account.m_SMTPSERVER = smtpServer;
  return account;
}

bvRSSFramework::CFeedSource Link(const std::string& url, int rate, const std::string& lastCheck) {
  bvRSSFramework::CFeedSource link;
  link.m_Description = "News of " + url;
  link.m_Link = url;
  link.m_RefreshRate = rate;
  link.m_LastCheck = lastCheck;
  link.m_CurrentCheck = "3:7:15";
  return link;
}

// One account of each server type, both kinds, members with display names
// and links, a server for each authentication method, routing rules of
// every kind, both forms of a limit time, Windows paths and values, and
// every side file, as a Windows installation leaves them.
void WriteFixture(const std::string& dataFolder) {
  CConfigApp writer;
  writer.m_strDataFolder = dataFolder;
  CMasterConfig& c = writer.m_Config;
  c.m_ProgramVersion = "8.0.1.1060";
  c.m_ArchivingOn = 1;
  c.m_ArchivingPeriod = 1;
  c.m_ArchivingFolder = "C:\\Trovanix\\Archives";
  c.m_ArchivingDelete = 1;
  c.m_LogArchivingOn = 1;
  c.m_LogArchivingPeriod = 2;
  c.m_LogArchivingFolder = "Logs/Old";
  c.m_LogArchivingDeleteOnly = 1;
  c.m_HyperlinkOn = c.m_AutoUpdateOn = c.m_AutoResendOn = 1;
  c.m_datadirSetting = "MAILDATA";
  c.m_ExtractAttachments = c.m_ExtractAttachmentsNotifyUser = c.m_ExtractAttachmentsNotifyPM = 1;
  c.m_ScanAllExceptGoods = 0;
  c.m_sendfrompm = 1;
  c.m_poptimeout = 90;
  c.m_connecttimeout = 20;
  c.m_smtptimeout = 120;
  c.m_smtpretries = 3;
  c.m_ShortenLogOn = 1;
  c.m_ShortenLogLength = 2048;
  c.m_MailSizeOn = 1;
  c.m_MailSizeLength = 5120;
  c.m_MailSizeFrom = "6:30:00 AM";
  c.m_MailSizeTo = "18:00:00";
  c.m_MailLimitOn = 1;
  c.m_MailLimitCount = 250;
  c.m_CmdLineStart = "/opt/trovanix/start.sh";
  c.m_CmdLineEnd = "C:\\Tools\\Ende \xc3\xbc.cmd";
  c.m_CmdLineVirusCheck = "/usr/bin/clamdscan";
  c.m_SendNotificationsToPMPOP3 = 0;
  c.m_DatabaseType = 1;
  c.m_AccessDatabase = "C:\\Program Files\\Trovanix\\trovanix.mdb";
  c.m_UseSQLAuth = 0;
  c.m_SqlServerName = "SQL01\\TROVANIX";
  c.m_SqlServerUser = "sa";
  c.m_SqlServerPassword = "p\xc3\xa4ss";
  c.m_SqlDatabase = "mails";

  c.InitDefaultPreparsed();
  c.m_Preparsed[1].m_Active = 0;
  c.m_Preparsed.push_back({1, "X-Custom-Rcpt", 0});

  CAccounts& office = AddAccount(c, "Office", 0, 0, 110, "Boss@Corp.example", "POP.Corp.example",
                                 "boss", "P\xc3\xa4sswort1", 1);
  office.m_RSSFeeds = {Link("http://news.example/rss", 1, "Mon, 01 Jul 2030 08:00:00 GMT"),
                       Link("https://blog.example/feed", 3, "")};
  CAccounts& corp = AddAccount(c, "Corp", 1, 1, 143, "corp.example;corp.net", "imap.corp.example",
                               "catchall", "Catch-1", -1);
  AddMember(corp, "John Smith", "john@corp.example");
  AddMember(corp, "J\xc3\xb6rg M\xc3\xbcller", "joerg@corp.example");
  AddMember(corp, "sales@corp.example", "sales@corp.example");
  corp.m_Members[0]->m_RSSFeeds = {Link("http://john.example/rss", 2, "")};
  corp.m_Members[2]->m_RSSFeeds = {Link("http://offers.example/rss", 1, "")};
  CAccounts& secure = AddAccount(c, "Secure", 0, 2, 995, "secure@corp.example",
                                 "pop.secure.example", "sec", "Sec-1", 5);
  secure.m_LEAVEMAIL = secure.m_USESCHEDULEDDELETING = 1;
  secure.m_SCHEDULEDDELETINGDAYS = 14;
  secure.m_ALLOWANONYMOUS = secure.m_SENDTOPOSTMASTER = secure.m_ADIMPORTONLYPRIMARY = 0;
  secure.m_intervall = 0;
  secure.m_checktime = "15";
  secure.m_start = "08:00:00";
  secure.m_stop = "18:00:00";
  secure.m_at = "12:00:00";
  secure.m_schedule_weekly = secure.m_MO = secure.m_FR = 1;
  secure.m_day_of_month = "15";
  CAccounts& branch = AddAccount(c, "Branch", 1, 3, 10993, "branch.example", "imap.branch.example",
                                 "branch", "Branch-1", 0);
  branch.m_PULL = 1;
  AddMember(branch, "ann@branch.example", "ann@branch.example");

  MailingList* team = c.AddMailingList("team@corp.example");
  c.AddMailingListMember(team, "john@corp.example");
  c.AddMailingListMember(team, "ann@branch.example");

  const char* destinations[] = {"copy@corp.example", "boss@corp.example", "", "/srv/mail/copies",
                                "C:\\Mail\\Moved"};
  const char* values[] = {"X-Spam: yes", "%LIST%", "^.*@spam\\.example$", "invoice", "5000"};
  for (int type = 0; type < 5; ++type) {
    CMailRoutingTemplate t(type, type % 2, type, 1);
    t.m_TemplateID = "{T" + N(type) + "}";
    t.m_Conditions = {{type, type, 1}};
    c.m_RoutingTemplates.push_back(t);
    MailRoutingRule rule;
    rule.m_TemplateID = t.m_TemplateID;
    rule.m_Destination = destinations[type];
    rule.m_Active = type != 2;
    rule.m_Category = type;
    rule.m_Values = {{type, type, 1, values[type]}};
    c.m_RoutingRules.push_back(rule);
  }

  // Authentication methods 0 to 5; the automatic one is the default server.
  const char* names[] = {"Plain", "Cram", "Login", "PlainAuth", "Ntlm", "Auto"};
  for (int method = 0; method <= 5; ++method)
    c.m_SMTPServers.emplace_back(names[method], "mx" + N(method) + ".corp.example",
                                 method == 5 ? 465 : 25, "PostMaster@Corp.example", method > 0,
                                 method, method > 0 && method != 4 ? "user" + N(method) : "",
                                 method > 0 && method != 4 ? "pass" + N(method) : "", method == 5,
                                 method == 5);

  c.m_RegexList = {"^free money$", "[0-9]{5}"};
  c.m_KeywordList = {"viagra", "Gewinn"};
  c.m_GoodAttachments = {".pdf"};
  c.m_BadAttachments = {".exe", ".scr"};
  c.m_bRegexListChanged = c.m_bKeywordListChanged = c.m_bAttachmentListsChanged = 1;

  ASSERT_TRUE(c.SaveConfig());
  ASSERT_TRUE(c.SaveSpamListsXML());
  ASSERT_TRUE(c.SaveRSSXML());
  ASSERT_TRUE(c.SaveServiceScheduleXML());
  testenv::WriteFile(dataFolder + "QuorvexScheduledDeleting.xml",
                     "<ScheduledDeleting><Secure>"
                     "<EMAIL ID=\"1a2b3c4d\" DATE=\"02.08.2030 14:05:09\"/>"
                     "<EMAIL ID=\"5e6f7a8b\" DATE=\"03.08.2030 09:00:00\"/>"
                     "</Secure></ScheduledDeleting>");
}

std::string Join(const std::vector<std::string>& list) {
  std::string text;
  for (const std::string& entry : list) text += entry + ";";
  return text;
}

std::string LinkText(const bvRSSFramework::CFeedSource& link) {
  return link.m_Description + " | " + link.m_Link + " | " + N(link.m_RefreshRate) + " | " +
         link.m_LastCheck + " | " + link.m_CurrentCheck;
}

// Every stored value of the configuration and its side files, named by
// where it lives.
Fields FieldsOf(const CMasterConfig& c) {
  Fields f;
  for (const configfile::GlobalSetting& s : configfile::GlobalSettings())
    f[std::string(s.element) + (s.attribute ? std::string("/") + s.attribute : "")] =
        s.form == configfile::Form::Text ? c.*s.text : N(c.*s.number);
  f["DataBase/use"] = N(c.m_UseDatabase);
  f["DataBase/type"] = N(c.m_DatabaseType);
  f["DataBase/sqlauth"] = N(c.m_UseSQLAuth);
  f["DataBase/file"] = c.m_AccessDatabase;
  f["DataBase/server"] = c.m_SqlServerName;
  f["DataBase/user"] = c.m_SqlServerUser;
  f["DataBase/password"] = c.m_SqlServerPassword;
  f["DataBase/database"] = c.m_SqlDatabase;
  for (size_t i = 0; i < c.m_Preparsed.size(); ++i) {
    const CustomPreparsed& p = c.m_Preparsed[i];
    f["preparsed/" + N(static_cast<int>(i))] =
        p.m_Header + " | " + N(p.m_Active) + " | " + N(p.m_Default);
  }
  for (int i = 0; i < c.m_nAccounts; ++i) {
    const CAccounts& a = *c.GetAccount(i);
    const std::string at = "accounts/" + N(i) + "/";
    f[at + "name"] = a.m_sAccountName;
    f[at + "singleaccount"] = N(a.m_ISMULTIPLE);
    f[at + "leavemail"] = N(a.m_LEAVEMAIL);
    f[at + "datadir"] = a.m_DATADIR;
    f[at + "dest"] = a.m_DEST;
    f[at + "pophost"] = a.m_POPHOST;
    f[at + "servertype"] = N(a.m_SERVERTYPE) + " ssl " + N(a.m_USESSL);
    f[at + "pwd"] = a.m_PWD;
    f[at + "uid"] = a.m_UID;
    f[at + "pull"] = N(a.m_PULL);
    f[at + "allowanonymous"] = N(a.m_ALLOWANONYMOUS);
    f[at + "sendtopostmaster"] = N(a.m_SENDTOPOSTMASTER);
    f[at + "ADImportOnlyPrimary"] = N(a.m_ADIMPORTONLYPRIMARY);
    f[at + "SMTPServer"] = N(a.m_SMTPSERVER);
    f[at + "port"] = N(a.m_PORT);
    f[at + "usescheduleddeleting"] = N(a.m_USESCHEDULEDDELETING);
    f[at + "scheduleddeletingdays"] = N(a.m_SCHEDULEDDELETINGDAYS);
    for (size_t j = 0; j < a.m_Members.size(); ++j)
      f[at + "members/" + N(static_cast<int>(j))] =
          a.m_Members[j]->m_NAME + " <" + a.m_Members[j]->m_EMAIL + ">";
    for (size_t j = 0; j < a.m_RSSFeeds.size(); ++j)
      f[at + "links/" + N(static_cast<int>(j))] = LinkText(a.m_RSSFeeds[j]);
    for (size_t j = 0; j < a.m_Members.size(); ++j)
      for (size_t k = 0; k < a.m_Members[j]->m_RSSFeeds.size(); ++k)
        f[at + "members/" + N(static_cast<int>(j)) + "/links/" + N(static_cast<int>(k))] =
            LinkText(a.m_Members[j]->m_RSSFeeds[k]);
    for (size_t j = 0; j < a.m_DeleteSchedule.size(); ++j)
      f[at + "scheduleddeleting/" + N(static_cast<int>(j))] =
          a.m_DeleteSchedule[j].m_ID + " " + a.m_DeleteSchedule[j].m_DATE;
    f[at + "schedule"] = N(a.m_intervall) + " " + a.m_checktime + " " + a.m_start + " " + a.m_stop +
                         " " + a.m_at + " " + N(a.m_schedule_daily) + " " + N(a.m_schedule_weekly) +
                         " " + N(a.m_MO) + N(a.m_DI) + N(a.m_MI) + N(a.m_DO) + N(a.m_FR) +
                         N(a.m_SA) + N(a.m_SO) + " " + N(a.m_schedule_monthly) + " " +
                         a.m_day_of_month;
  }
  for (const MailingList* l = c.m_MailingLists.m_pNext.get(); l; l = l->m_pNext.get()) {
    std::string members;
    for (const MailingListMember* m = l->m_pMembers.get(); m; m = m->m_pNext.get())
      members += m->m_Address + ";";
    f["mailinglists/" + l->m_Name] = members;
  }
  for (const CMailRoutingTemplate& t : c.m_RoutingTemplates) {
    std::string conditions;
    for (const ConditionAttributesInfo& k : t.m_Conditions)
      conditions += N(k.m_Type) + "," + N(k.m_Operator) + "," + N(k.m_ConditionMustMatch) + ";";
    f["templates/" + t.m_TemplateID] = N(t.m_DistributionType) + " | " +
                                       N(t.m_AllConditionsMustMatch) + " | " + N(t.m_Category) +
                                       " | " + N(t.m_Active) + " | " + conditions;
  }
  for (size_t i = 0; i < c.m_RoutingRules.size(); ++i) {
    const MailRoutingRule& r = c.m_RoutingRules[i];
    std::string values;
    for (const ConditionAttributeValue& v : r.m_Values)
      values += N(v.m_Type) + "," + N(v.m_Operator) + "," + N(v.m_ConditionMustMatch) + "," +
                v.m_Data + ";";
    f["rules/" + N(static_cast<int>(i))] = r.m_TemplateID + " | " + r.m_Destination + " | " +
                                           N(r.m_Active) + " | " + N(r.m_Category) + " | " + values;
  }
  for (size_t i = 0; i < c.m_SMTPServers.size(); ++i) {
    const CSMTPConfig& s = c.m_SMTPServers[i];
    const std::string at = "SMTPServer/" + N(static_cast<int>(i)) + "/";
    f[at + "name"] = s.m_Name;
    f[at + "host"] = s.m_Host;
    f[at + "port"] = N(s.m_Port);
    f[at + "postmaster"] = s.m_Postmaster;
    f[at + "ssl"] = N(s.m_UseSSL);
    f[at + "auth"] = N(s.m_UseAuthentication);
    f[at + "method"] = N(s.m_AuthMethod);
    f[at + "user"] = s.m_User;
    f[at + "pass"] = s.m_Pass;
    f[at + "default"] = N(s.m_DefaultServer);
  }
  f["scan/REGEX"] = Join(c.m_RegexList);
  f["scan/KEYWORD"] = Join(c.m_KeywordList);
  f["scan/GOOD"] = Join(c.m_GoodAttachments);
  f["scan/BAD"] = Join(c.m_BadAttachments);
  return f;
}

// The data folder's files as the project's loaders read them.
Fields Load(const std::string& dataFolder) {
  CConfigApp reader;
  reader.m_strDataFolder = dataFolder;
  CMasterConfig& c = reader.m_Config;
  EXPECT_TRUE(c.LoadConfig());
  EXPECT_TRUE(c.LoadSpamListsXML());
  c.ReadRSSXML();
  EXPECT_TRUE(c.LoadScheduledDeletingXML());
  EXPECT_TRUE(c.LoadServiceScheduleXML());
  return FieldsOf(c);
}

// The fields whose values differ, with both values.
std::map<std::string, std::string> Differences(const Fields& before, const Fields& after) {
  std::map<std::string, std::string> out;
  for (const auto& [key, value] : before) {
    auto it = after.find(key);
    if (it == after.end())
      out[key] = "'" + value + "' -> missing";
    else if (it->second != value)
      out[key] = "'" + value + "' -> '" + it->second + "'";
  }
  for (const auto& [key, value] : after)
    if (!before.count(key)) out[key] = "missing -> '" + value + "'";
  return out;
}

std::set<std::string> Keys(const std::map<std::string, std::string>& differences) {
  std::set<std::string> keys;
  for (const auto& entry : differences) keys.insert(entry.first);
  return keys;
}

const char* const kFiles[] = {"QuorvexTrovanix.xml", "QuorvexSpamLists.xml",
                              "QuorvexTrovanixRss.xml", "QuorvexScheduledDeleting.xml",
                              "QuorvexTrovanixSch.xml"};

// How the administrator works the console.
void SelectRow(QListWidget* list, int row) {
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                    list->visualItemRect(list->item(row)).center());
}

void SelectTreeItem(QTreeWidget* tree, QTreeWidgetItem* item) {
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(item).center());
}

// Selects the account in the accounts page's tree and retypes a field of
// its editor.
void RetypeAccountField(CTreePropSheet& sheet, const char* account, int control, const char* text) {
  ASSERT_TRUE(sheet.SetActivePageById(769));
  auto* tree = Control<QTreeWidget>(sheet.GetActivePage(), 1085);
  SelectTreeItem(
      tree,
      tree->findItems(QString::fromUtf8(account), Qt::MatchExactly | Qt::MatchRecursive).value(0));
  auto* edit = Control<QLineEdit>(sheet.GetActivePage(), control);
  edit->setFocus();
  consoletest::Retype(edit, QString::fromUtf8(text));
}

// Selects the account in the accounts page's tree and shows its members
// tab; answers the page.
QWidget* MembersOf(CTreePropSheet& sheet, const char* account) {
  EXPECT_TRUE(sheet.SetActivePageById(769));
  QWidget* page = sheet.GetActivePage();
  auto* tree = Control<QTreeWidget>(page, 1085);
  SelectTreeItem(tree, tree->findItems(QString::fromUtf8(account), Qt::MatchExactly |
                                                                       Qt::MatchRecursive)
                           .value(0));
  Control<QTabWidget>(page, 1019)->setCurrentIndex(1);
  return page;
}

template <class T = QWidget>
T* On(CTreePropSheet& sheet, int pageId, int control) {
  EXPECT_TRUE(sheet.SetActivePageById(pageId));
  return Control<T>(sheet.GetActivePage(), control);
}

// Every page, every SMTP server and every account, as a look round does.
void VisitEverything(CTreePropSheet& sheet) {
  for (int i = 0; i < sheet.GetPageCount(); ++i) {
    ASSERT_TRUE(sheet.SetActivePage(i));
    CExtResizablePropertyPage* page = sheet.GetActivePage();
    if (page->GetDialogId() == 263) {
      auto* servers = Control<QListWidget>(page, 1184);
      for (int row = 0; row < servers->count(); ++row) SelectRow(servers, row);
    } else if (page->GetDialogId() == 769) {
      auto* tree = Control<QTreeWidget>(page, 1085);
      QTreeWidgetItem* root = tree->topLevelItem(0);
      for (int child = 0; child < root->childCount(); ++child)
        SelectTreeItem(tree, root->child(child));
    }
  }
}

class ConsoleRoundTripTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::Clock::SetFixed(testenv::LocalMoment(2030, 7, 16, 10, 7, 30)); }
  void TearDown() override { platform::Clock::Reset(); }
};

TEST_F(ConsoleRoundTripTest, OnlyWhatTheAdministratorEditedChanges) {
  enum class End { Ok, ApplyThenCancel, Cancel };
  struct Case {
    const char* name;
    std::function<void(CTreePropSheet&)> work;
    End end;
    std::set<std::string> changed;
    std::vector<unsigned> messages;
  };
  const unsigned kNotSaved = 2050;
  const std::vector<Case> cases = {
      {"OK untouched", nullptr, End::Ok, {}, {}},
      // The postmaster edit takes letters in lower case: a shown server is
      // saved with its postmaster so.
      {"every page then OK",
       VisitEverything,
       End::Ok,
       {"SMTPServer/0/postmaster", "SMTPServer/1/postmaster", "SMTPServer/2/postmaster",
        "SMTPServer/3/postmaster", "SMTPServer/4/postmaster", "SMTPServer/5/postmaster"},
       {670, 670}},
      {"Cancel after an edit",
       [](CTreePropSheet& sheet) {
         consoletest::Retype(On<QLineEdit>(sheet, 605, 316), QStringLiteral("30"));
       },
       End::Cancel,
       {},
       {kNotSaved}},
      {"the host of an account on the default server",
       [](CTreePropSheet& sheet) { RetypeAccountField(sheet, "Corp", 346, "mail.corp.example"); },
       End::ApplyThenCancel,
       {"accounts/1/pophost"},
       {kNotSaved}},
      // Host and destination edits take letters in lower case: an edited
      // account is saved with them so.
      {"the user name of an account with capitals in host and destination",
       [](CTreePropSheet& sheet) { RetypeAccountField(sheet, "Office", 1097, "chief"); },
       End::ApplyThenCancel,
       {"accounts/0/uid", "accounts/0/pophost", "accounts/0/dest"},
       {kNotSaved}},
      // Members keep their display names and their links (D41).
      {"a box on the members tab",
       [](CTreePropSheet& sheet) {
         auto* box = Control<QCheckBox>(MembersOf(sheet, "Corp"), 1155);
         QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(box->height() / 2, box->height() / 2));
       },
       End::ApplyThenCancel,
       {"accounts/1/sendtopostmaster"},
       {kNotSaved}},
      {"an address on the members tab",
       [](CTreePropSheet& sheet) {
         ASSERT_TRUE(consoletest::EnterInCell(
             Control<CCustGridWnd>(MembersOf(sheet, "Corp"), 1050), 0, 0,
             QStringLiteral("johnny@corp.example")));
       },
       End::ApplyThenCancel,
       {"accounts/1/members/0"},
       {kNotSaved}},
      {"the retries on the SMTP page",
       [](CTreePropSheet& sheet) {
         consoletest::Retype(On<QLineEdit>(sheet, 263, 1206), QStringLiteral("5"));
       },
       End::ApplyThenCancel,
       {"smtpretries", "SMTPServer/5/postmaster"},
       {670, kNotSaved}},
      {"the count limit on the receiver settings page",
       [](CTreePropSheet& sheet) {
         consoletest::Retype(On<QLineEdit>(sheet, 595, 1137), QStringLiteral("300"));
       },
       End::ApplyThenCancel,
       {"MailLimit/count"},
       {kNotSaved}},
      {"the end of the size window",
       [](CTreePropSheet& sheet) { QTest::keyClick(On<QTimeEdit>(sheet, 595, 1134), Qt::Key_Up); },
       End::ApplyThenCancel,
       {"MailSize/to"},
       {kNotSaved}},
      {"a bad type, then the scan lists page",
       [](CTreePropSheet& sheet) {
         QTest::keyClicks(On<QLineEdit>(sheet, 595, 1215), QStringLiteral(".bat"));
         QTest::mouseClick(Control<QPushButton>(sheet.GetActivePage(), 1212), Qt::LeftButton);
         ASSERT_TRUE(sheet.SetActivePageById(780));
       },
       End::Ok,
       {"scan/BAD"},
       {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    consoletest::ConsoleApp console;
    WriteFixture(console.DataFolder());
    const Fields before = Load(console.DataFolder());
    std::map<std::string, std::string> bytes;
    for (const char* file : kFiles) bytes[file] = testenv::ReadFile(console.DataFolder() + file);

    // As start-up leaves the configuration for the console.
    ASSERT_TRUE(console.app.m_Config.LoadConfig());
    ScriptedUi ui;
    ui.dialogScripts.push_back([&k](QDialog& dialog) {
      auto& sheet = static_cast<CTreePropSheet&>(dialog);
      if (k.work) k.work(sheet);
      switch (k.end) {
        case End::Ok: sheet.PressOk(); break;
        case End::ApplyThenCancel:
          EXPECT_TRUE(sheet.Apply());
          sheet.PressCancel();
          break;
        case End::Cancel: sheet.PressCancel(); break;
      }
      return sheet.result();
    });
    ASSERT_EQ(StartAdminConsole(console.app, ui), 0);

    QStringList messages;
    for (unsigned id : k.messages) messages << Res(id);
    EXPECT_EQ(ui.TextsOf(ScriptedUi::Kind::MessageBox), messages);
    const auto differences = Differences(before, Load(console.DataFolder()));
    EXPECT_EQ(Keys(differences), k.changed) << [&differences] {
      std::string text;
      for (const auto& [key, change] : differences) text += "\n  " + key + ": " + change;
      return text;
    }();
    if (k.end == End::Cancel) {
      for (const char* file : kFiles)
        EXPECT_EQ(testenv::ReadFile(console.DataFolder() + file), bytes[file]) << file;
    }
  }
}

// The real program under a display, driven from the keyboard: the four
// navigation keys take it through every page, Enter presses OK and answers
// the message boxes.
TEST_F(ConsoleRoundTripTest, TheRealProgramThroughEveryPageThenOk) {
  consoletest::ConsoleApp console;
  peers::XvfbDisplay display;
  REQUIRE_PEER(display.Start(console.root.path()), display.why());
  const std::string xdotool = testenv::FindProgram("xdotool");
  REQUIRE_PEER(!xdotool.empty(), "xdotool is not installed");
  WriteFixture(console.DataFolder());
  // The links' next due times are worked out anew by every reader at the
  // time it reads; this program reads at the real time.
  auto withoutDueTimes = [](Fields fields) {
    for (auto& [key, value] : fields)
      if (key.find("/links/") != std::string::npos) value.erase(value.rfind(" | "));
    return fields;
  };
  const Fields before = withoutDueTimes(Load(console.DataFolder()));

  const std::vector<std::string> env = {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + display.display(),
                                        "XAUTHORITY=" + display.authFile()};
  auto xdo = [&](std::vector<std::string> args, std::string* out = nullptr) {
    args.insert(args.begin(), xdotool);
    return peers::Run(args, out, 60000, env);
  };
  peers::Process program;
  const std::string log = console.root / "console.out";
  ASSERT_TRUE(program.Start({TROVANIX_BINARY, "/admin"}, log, env));
  std::string window;
  ASSERT_EQ(
      xdo({"search", "--sync", "--onlyvisible", "--name", "^Quorvex Trovanix 2008 v"}, &window), 0)
      << testenv::ReadFile(log);
  window = window.substr(0, window.find('\n'));
  ASSERT_EQ(xdo({"windowfocus", "--sync", window}), 0);
  std::vector<std::string> keys = {"key", "--delay", "150"};
  for (int page = 1; page < 17; ++page) keys.push_back("ctrl+Next");
  keys.push_back("Return");
  ASSERT_EQ(xdo(keys), 0);
  // OK applies every page: the message boxes it shows are answered.
  int status = -2;
  for (int i = 0; i < 60 && (status = program.Wait(500)) == -2; ++i) xdo({"key", "Return"});
  EXPECT_EQ(status, 0) << testenv::ReadFile(log);

  const auto differences = Differences(before, withoutDueTimes(Load(console.DataFolder())));
  // The SMTP page was applied: it saved its shown server.
  EXPECT_EQ(Keys(differences), std::set<std::string>{"SMTPServer/5/postmaster"}) << [&] {
    std::string text;
    for (const auto& [key, change] : differences) text += "\n  " + key + ": " + change;
    return text;
  }();
}

}  // namespace
