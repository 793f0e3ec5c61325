// A main configuration file copied over from a Windows installation, as that
// installation wrote it, run by the real program from two different working
// folders (as from cron and from a shell): Windows paths are named in the
// receive log and left alone, relative ones lie below the data folder, and
// both runs share one fetched-mail table in the data folder.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/StrUtil.h"
#include "peers/Dovecot.h"
#include "peers/Process.h"
#include "peers/SmtpSink.h"
#include "platform/FileOps.h"
#include "platform/Root.h"
#include "support/TestEnv.h"

namespace {

using V = std::vector<std::string>;

peers::Dovecot& Server() { return peers::Dovecot::Shared(); }
peers::SmtpSink& Sink() { return peers::SmtpSink::Shared(); }

const char kMdb[] = R"(C:\Program Files\Brivane\Quorvex Trovanix 2008\trovanix.mdb)";
const char kArchive[] = R"(D:\Archiv\)";
const char kLogArchive[] = R"(C:/ProgramData/Brivane/Quorvex Trovanix 2008/LogArchiv)";
const char kShare[] = R"(\\fileserver\mail\eingang)";

// The file as the Windows program writes it: every element, passwords in
// Base64, and the paths of that machine.
std::string WindowsMainFile(const std::string& user, int popPort, int smtpPort) {
  const std::string always =
      R"(<ConditionAttribute Type="2" Operator="1" ConditionMustMatch="true"/>)";
  const std::string data =
      R"(<ConditionAttributeData Type="2" Operator="1" ConditionMustMatch="true" Data="@"/>)";
  auto tmpl = [&](const char* id, int type) {
    return Format(R"(<RoutingRulesTemplate TemplateID="%s" DistributionType="%d" )"
                  R"(AllConditionsMustMatch="true" Active="true" Category="1">)",
                  id, type) +
           always + "</RoutingRulesTemplate>";
  };
  auto rule = [&](const char* id, const std::string& destination) {
    return Format(R"(<RoutingRules TemplateID="%s" Destination="%s" Active="true" Category="1">)",
                  id, destination.c_str()) +
           data + "</RoutingRules>";
  };
  return std::string(R"(<trovx><trovanixVersion>8.0.1.1065</trovanixVersion>)") +
         R"(<preparsed TO="true" CC="true" BCC="true"/>)" +
         Format(
             R"(<Archiving on="true" period="0" folder="%s" delete="false" deleteonly="false"/>)",
             kArchive) +
         Format(R"(<LogArchiving on="true" period="1" folder="%s" delete="false" )"
                R"(deleteonly="false"/>)",
                kLogArchive) +
         "<DataBase><UseDatabase>true</UseDatabase><DatabaseType>ACCESSDB</DatabaseType>"
         "<SqlServerName></SqlServerName><AccessDatabase>" +
         kMdb +
         "</AccessDatabase><SqlDatabase></SqlDatabase><UseSQLAuth>true</UseSQLAuth>"
         "<SqlServerUser></SqlServerUser><SqlServerPassword></SqlServerPassword></DataBase>"
         R"(<Hyperlink on="false"/><AutoUpdate on="false"/><AutoResend on="false"/>)"
         "<datadir>MAIL</datadir><ExtractAttachments>false</ExtractAttachments>"
         "<ExtractAttachmentsNotifyUser>false</ExtractAttachmentsNotifyUser>"
         "<ExtractAttachmentsNotifyPM>false</ExtractAttachmentsNotifyPM>"
         "<ScanAllExceptGoods>true</ScanAllExceptGoods><sendfrompm>false</sendfrompm>"
         "<poptimeout>20</poptimeout><connecttimeout>10</connecttimeout>"
         "<smtptimeout>20</smtptimeout><smtpretries>1</smtpretries>"
         R"(<ShortenLog on="false" length="0"/><OldLogFormat on="true"/>)"
         R"(<MailSize on="false" length="0" from="00:00:00" to="00:00:00"/>)"
         R"(<MailLimit on="false" count="0"/><CmdLineStart></CmdLineStart>)"
         "<CmdLineEnd></CmdLineEnd><CmdLineVirusCheck></CmdLineVirusCheck>"
         R"(<SendNotificationsToPM on="true" POP3="true" SMTP="true"/>)"
         R"(<accounts><postfach><singleaccount on="true"/><leavemail on="true"/>)"
         "<datadir>postfach</datadir><dest>alice@corp.example</dest><pophost>localhost</pophost>"
         "<servertype>POP3</servertype><pwd>c2VjcmV0</pwd><uid>" +
         user +
         "</uid><pull>false</pull><allowanonymous>true</allowanonymous>"
         "<sendtopostmaster>true</sendtopostmaster><ADImportOnlyPrimary>true</ADImportOnlyPrimary>"
         "<SMTPServer>-1</SMTPServer><port>" +
         std::to_string(popPort) +
         "</port><usescheduleddeleting>false</usescheduleddeleting>"
         "<scheduleddeletingdays>3</scheduleddeletingdays></postfach></accounts>"
         "<MailingLists></MailingLists><Routing>" +
         tmpl("copy", 0) + tmpl("fscopy", 3) + tmpl("fsmove", 4) +
         rule("copy", "copy@corp.example") + rule("fscopy", "Kopien") + rule("fsmove", kShare) +
         "</Routing><SMTPServerList>" +
         Format(R"(<SMTPServer Name="local" DefaultServer="true" Host="127.0.0.1" Port="%d" )"
                R"(UseSSL="false" Postmaster="pm@corp.example" UseAuthentication="false" )"
                R"(AuthMethod="-1" User="" Pass=""/>)",
                smtpPort) +
         "</SMTPServerList></trovx>";
}

// Every path below `dir`, relative to it.
void Walk(const std::string& dir, const std::string& prefix, V& out) {
  for (const auto& e : platform::ListDirectory(dir)) {
    out.push_back(prefix + e.name);
    if (e.isDir) Walk(dir + "/" + e.name, prefix + e.name + "/", out);
  }
}

V FilesIn(const std::string& dir) {
  V names;
  for (const auto& e : platform::ListDirectory(dir))
    if (e.isFile) names.push_back(e.name);
  std::sort(names.begin(), names.end());
  return names;
}

class WindowsConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_PEER(Server().ok(), "dovecot: " + Server().error());
    REQUIRE_PEER(peers::SmtpSink::Available() && Sink().ok(), "aiosmtpd SMTP sink");
    Sink().Clear();
    data_ = platform::CommonAppDataFolder() + "brivane/Quorvex Trovanix 2008/";
    platform::MakeDirs(data_);
  }

  // One engine pass of the program started in `workDir`.
  void RunIn(const std::string& workDir) {
    platform::MakeDirs(workDir);
    std::string out;
    EXPECT_EQ(peers::Run({"/usr/bin/env", "-C", workDir, TROVANIX_BINARY}, &out, 120000), 0) << out;
  }

  testenv::TempDir root_;
  std::string data_;
};

TEST_F(WindowsConfigTest, CarriedOverMainFileRunsAlikeFromEveryWorkingFolder) {
  const std::string user = Server().NewUser();
  V mails;
  for (int i = 0; i < 2; ++i) {
    mails.push_back(
        Format("From: ann@ext.example\r\nTo: alice@corp.example\r\n"
               "Subject: carried over %d\r\nMessage-ID: <w%d@ext.example>\r\n\r\n"
               "body %d\r\n",
               i, i, i));
    ASSERT_TRUE(Server().Seed(user, Format("w%03d", i), mails.back()));
  }
  const std::string file = WindowsMainFile(user, Server().PortOf(0), Sink().port());
  testenv::WriteFile(data_ + "QuorvexTrovanix.xml", file);

  // As from cron and from an administrator's shell.
  RunIn(root_ / "cron");
  RunIn(root_ / "home/admin");

  // The mails stay on the server; the shared table keeps the second run
  // from fetching them again. The copy rule worked, the share rule did not
  // take the mails anywhere.
  const std::vector<peers::SinkMail> sent = Sink().Mails();
  ASSERT_EQ(sent.size(), 2u);
  for (const peers::SinkMail& m : sent)
    EXPECT_EQ(m.rcptTos, (V{"alice@corp.example", "copy@corp.example"}));
  EXPECT_EQ(Server().Messages(user).size(), 2u);
  const V delivered = FilesIn(data_ + "postfach");
  ASSERT_EQ(delivered.size(), 2u);
  for (const std::string& name : delivered) EXPECT_NE(name.find(".send"), std::string::npos);
  EXPECT_EQ(FilesIn(data_ + "Kopien"), delivered);
  EXPECT_EQ(FilesIn(data_ + "Archives").size(), 1u);

  // One table, in the data folder; nothing anywhere else, nothing named
  // after a Windows path, both working folders left empty.
  V all;
  Walk(root_.path(), "", all);
  V tables;
  for (const std::string& p : all) {
    EXPECT_EQ(p.find('\\'), std::string::npos) << p;
    EXPECT_EQ(p.find(':'), std::string::npos) << p;
    if (p.find(".db") != std::string::npos || p.find(".mdb") != std::string::npos)
      tables.push_back(p);
  }
  const std::string dataRel = data_.substr(root_.path().size() + 1);
  EXPECT_EQ(tables, V{dataRel + "trovanix.db"});
  EXPECT_TRUE(platform::ListDirectory(root_ / "cron").empty());
  EXPECT_TRUE(platform::ListDirectory(root_ / "home/admin").empty());

  // Each Windows path named once per run, by its setting and its value.
  const std::string log = testenv::ReadLogs(data_, "trovanixreceive_");
  const V lines = {
      std::string("AccessDatabase: the Windows path ") + kMdb +
          " is not used here; the database is " + data_ + "trovanix.db\n",
      std::string("Archiving folder: the Windows path ") + kArchive +
          " is not used here; archives go to " + data_ + "Archives\n",
      std::string("LogArchiving folder: the Windows path ") + kLogArchive +
          " is not used here; log archives go to " + data_ + "Archives\n",
      std::string("RoutingRules Destination of rule 2: the Windows path ") + kShare +
          " is not used here; the rule is skipped\n",
  };
  for (const std::string& line : lines) EXPECT_EQ(testenv::CountOf(log, line), 2) << line << log;
  const std::string sendLog = testenv::ReadLogs(data_, "trovanixsend_");
  EXPECT_EQ(testenv::CountOf(sendLog, "rule 2,"), 0) << sendLog;
  EXPECT_EQ(testenv::CountOf(sendLog, "rule 1, 1 conditions"), 2) << sendLog;

  // The file is as it came, ready to go back.
  EXPECT_EQ(testenv::ReadFile(data_ + "QuorvexTrovanix.xml"), file);
}

}  // namespace
