/*
 * Tests CSmtpClient::ApplyRoutingRules on one fixed mail. RoutingEnv opens a mail with a known
 * From, Subject, Date and multipart Content-Type and gives it three recipients, kept both as names
 * and as SMTP addresses. AddRule appends a template and a rule that refers to it by ID, and Run
 * hands message, names and addresses to a new client. The tests then read back the address list,
 * the app's file-route mode and folder, and the send and receive logs. A mail-copy rule that
 * applies adds a fourth address, which is how the operator table tells whether a condition held.
 */
#include <gtest/gtest.h>

#include "EngineTestEnv.h"
#include "engine/mail/Message.h"
#include "engine/send/SmtpClient.h"

namespace {

using bvEmailFramework::CSMTPAddress;
using enginetest::AppEnv;
using testenv::CountOf;

// mustMatch 0 asks for the condition to be false, as the negated "~" case shows.
ConditionAttributeValue Cond(int type, int op, const std::string& data, int mustMatch = 1) {
  ConditionAttributeValue v;
  v.m_Type = type;
  v.m_Operator = op;
  v.m_Data = data;
  v.m_ConditionMustMatch = mustMatch;
  return v;
}

struct RoutingEnv : AppEnv {
  // Opened in the constructor; the length and the header values below come from this one file.
  CMessage message{app};
  std::vector<std::string> recipients{"a@example.com", "b@example.com", "c@example.com"};
  std::vector<CSMTPAddress> addresses;

  RoutingEnv() {
    const std::string text =
        "From: Sender <sender@example.net>\r\n"
        "Subject: Invoice 42 for you\r\n"
        "Date: Tue, 01 Jan 2008 10:20:30 +0000\r\n"
        "Content-Type: multipart/mixed; boundary=x\r\n"
        "\r\n"
        "--x--\r\n";
    EXPECT_EQ(message.Open(WriteMail("route.mail", text)), 0);
    // Addresses are built from recipients so the two lists start parallel; ApplyRoutingRules
    // changes only addresses.
    for (const std::string& r : recipients) addresses.emplace_back(r);
  }

  // Adds a template with that distribution and match mode, and a rule for
  // it; returns the rule.
  MailRoutingRule& AddRule(int distribution, int all, std::vector<ConditionAttributeValue> values,
                           const std::string& destination = "copy@example.com") {
    CMasterConfig& c = app.m_Config;
    // "all" 1 means every condition must hold, 0 means one is enough, as the two stop-early tests
    // show.
    CMailRoutingTemplate t(distribution, all, 1, 1);
    // IDs follow the template count: T0, T1 and so on, in the order rules are added.
    t.m_TemplateID = "T" + std::to_string(c.m_RoutingTemplates.size());
    c.m_RoutingTemplates.push_back(t);
    MailRoutingRule rule;
    rule.m_Active = 1;
    rule.m_TemplateID = t.m_TemplateID;
    rule.m_Destination = destination;
    rule.m_Values = std::move(values);
    c.m_RoutingRules.push_back(rule);
    // The reference lives in the config's vector and is valid only until the next AddRule grows
    // it, so tests change it right away.
    return c.m_RoutingRules.back();
  }

  void Run() {
    // A new client each time, but message, addresses and the app persist, so a second Run sees
    // what the first changed.
    CSmtpClient client(app);
    client.ApplyRoutingRules(message, recipients, addresses);
  }

  std::vector<std::string> Addresses() const {
    std::vector<std::string> out;
    for (const CSMTPAddress& a : addresses) out.push_back(a.m_sAddress);
    return out;
  }
};

TEST(RoutingRules, OperatorsCompareTheMailValue) {
  struct Case {
    const char* what;
    ConditionAttributeValue condition;
    int messageLength;  // -1: the file's own
    bool applies;
  };
  // Size cases set m_nLength: 500 is not greater than 500. "<" reads "%LIST%" as 0, so 499 < 0
  // fails. "%LIST%" with "=" or "~" tries m_KeywordList ("INVOICE 42 for you" equals the subject
  // ignoring case; "sender@" is in From), and with RegEx tries m_RegexList, where "c@.*" matches
  // the last recipient and the invalid "(" is passed over.
  const Case cases[] = {
      {"= ignores case", Cond(COND_MAILSUBJECT, OP_EQUAL, "invoice 42 FOR YOU"), -1, true},
      {"= needs the whole value", Cond(COND_MAILSUBJECT, OP_EQUAL, "Invoice 42"), -1, false},
      {"~ is case sensitive", Cond(COND_MAILSUBJECT, OP_CONTAINS, "invoice"), -1, false},
      {"~ finds a part", Cond(COND_MAILSUBJECT, OP_CONTAINS, "Invoice"), -1, true},
      {"~ negated holds when absent", Cond(COND_MAILSUBJECT, OP_CONTAINS, "invoice", 0), -1, true},
      {"size > 500 at 501 bytes", Cond(COND_MAILSIZE, OP_GREATER, "500"), 501, true},
      {"size > 500 at 500 bytes", Cond(COND_MAILSIZE, OP_GREATER, "500"), 500, false},
      {"size < 500 at 499 bytes", Cond(COND_MAILSIZE, OP_LESS, "500"), 499, true},
      {"< reads %LIST% as 0", Cond(COND_MAILSIZE, OP_LESS, "%LIST%"), 499, false},
      {"a date compares by its year", Cond(COND_DATE, OP_GREATER, "2007-12-31"), -1, true},
      {"time is the same date text", Cond(COND_TIME, OP_LESS, "2008"), -1, false},
      {"regex matches the whole value", Cond(COND_MAILFROM, OP_REGEX, ".*@example\\.net>"), -1,
       true},
      {"regex is anchored", Cond(COND_MAILFROM, OP_REGEX, "Sender"), -1, false},
      {"an invalid regex matches nothing", Cond(COND_MAILFROM, OP_REGEX, "(["), -1, false},
      {"MailRcpt compares the last recipient", Cond(COND_MAILRCPT, OP_EQUAL, "c@example.com"), -1,
       true},
      {"MailRcpt ignores the others", Cond(COND_MAILRCPT, OP_EQUAL, "a@example.com"), -1, false},
      {"MailHeader is the content type", Cond(COND_MAILHEADER, OP_CONTAINS, "multipart/mixed"), -1,
       true},
      {"MailBody is the content type too", Cond(COND_MAILBODY, OP_CONTAINS, "boundary=x"), -1,
       true},
      {"an unknown operator acts as =", Cond(COND_MAILSUBJECT, 9, "INVOICE 42 FOR YOU"), -1, true},
      {"an unknown operator has no list form", Cond(COND_MAILSUBJECT, 9, "%LIST%"), -1, false},
      {"= %LIST% ignores case", Cond(COND_MAILSUBJECT, OP_EQUAL, "%list%"), -1, true},
      {"~ %LIST% finds a keyword", Cond(COND_MAILFROM, OP_CONTAINS, "%LIST%"), -1, true},
      {"RegEx %LIST% tries every pattern", Cond(COND_MAILRCPT, OP_REGEX, "%LIST%"), -1, true},
  };
  for (const Case& c : cases) {
    RoutingEnv env;
    env.app.m_Config.m_KeywordList = {"nothing", "INVOICE 42 for you", "sender@"};
    env.app.m_Config.m_RegexList = {"(", "x+", "c@.*"};
    // -1 keeps the length that Open found for the file.
    if (c.messageLength >= 0) env.message.m_nLength = c.messageLength;
    env.AddRule(DIST_MAILCOPY, 1, {c.condition});
    env.Run();
    EXPECT_EQ(env.addresses.size(), c.applies ? 4u : 3u) << c.what;
  }
}

TEST(RoutingRules, AllConditionsStopAtTheFirstFalseOne) {
  RoutingEnv env;
  env.AddRule(DIST_MAILCOPY, 1,
              {Cond(COND_MAILSUBJECT, OP_CONTAINS, "nope"), Cond(COND_MAILFROM, OP_CONTAINS, "@")});
  env.Run();
  const std::string log = env.SendLog();
  // The second condition is never evaluated: only one "mail value" line is logged.
  EXPECT_EQ(CountOf(log, "mail value "), 1);
  EXPECT_EQ(CountOf(log, "all conditions must match, but one doesnt - break"), 1);
  EXPECT_EQ(CountOf(log, "apply rule"), 0);
  EXPECT_EQ(env.addresses.size(), 3u);
}

TEST(RoutingRules, OneConditionStopsAtTheFirstTrueOne) {
  RoutingEnv env;
  env.AddRule(DIST_MAILCOPY, 0,
              {Cond(COND_MAILSUBJECT, OP_CONTAINS, "nope"), Cond(COND_MAILFROM, OP_CONTAINS, "@"),
               Cond(COND_MAILSUBJECT, OP_CONTAINS, "never")});
  env.Run();
  const std::string log = env.SendLog();
  // The third condition is never evaluated once the second, true, ends the loop.
  EXPECT_EQ(CountOf(log, "mail value "), 2);
  EXPECT_NE(log.find("mail value Invoice 42 for you ~ nope condition value: 0, must match: 1"),
            std::string::npos);
  EXPECT_EQ(CountOf(log, "only one condition must match - break"), 1);
  EXPECT_NE(log.find("apply rule: MailCopy destination: copy@example.com"), std::string::npos);
  EXPECT_EQ(env.Addresses(), (std::vector<std::string>{"a@example.com", "b@example.com",
                                                       "c@example.com", "copy@example.com"}));
}

TEST(RoutingRules, AllMatchingConditionsApplyTheRule) {
  RoutingEnv env;
  env.AddRule(
      DIST_MAILDELETE, 1,
      {Cond(COND_MAILSUBJECT, OP_CONTAINS, "Invoice"), Cond(COND_MAILFROM, OP_CONTAINS, "@")});
  env.Run();
  // A delete rule that applies empties the address list.
  EXPECT_TRUE(env.addresses.empty());
}

TEST(RoutingRules, DistributionsApplyInRuleOrder) {
  const ConditionAttributeValue always = Cond(COND_MAILFROM, OP_CONTAINS, "@");
  RoutingEnv env;
  env.AddRule(DIST_MAILORIGINAL, 1, {always}, "boss@example.com");
  env.AddRule(DIST_MAILCOPY, 1, {always}, "Archive <archive@example.com>");
  env.AddRule(DIST_FILESYSTEMCOPY, 1, {always}, "/srv/copies");
  env.AddRule(DIST_FILESYSTEMMOVE, 1, {always}, "/srv/archive");
  // Distribution 7 is logged as a MailCopy with its destination, yet the expected address list
  // shows it adds none.
  env.AddRule(7, 1, {always}, "ignored");
  env.Run();
  // MailOriginal replaced the three recipients with boss; MailCopy appended the bare address from
  // "Archive <...>". The later file move overwrote the copy's mode and folder, leaving 1 and
  // "/srv/archive".
  EXPECT_EQ(env.Addresses(), (std::vector<std::string>{"boss@example.com", "archive@example.com"}));
  EXPECT_EQ(env.app.m_nFileRouteMode, 1);
  EXPECT_EQ(env.app.m_strFileRouteFolder, "/srv/archive");
  const std::string log = env.SendLog();
  EXPECT_NE(log.find("Start routing rules processing"), std::string::npos);
  EXPECT_NE(log.find("5 rules"), std::string::npos);
  EXPECT_NE(log.find("rule 4, 1 conditions"), std::string::npos);
  EXPECT_NE(log.find("apply rule: MailCopy destination: ignored"), std::string::npos);

  RoutingEnv copy;
  copy.AddRule(DIST_MAILCOPY, 1, {always}, "extra@example.com");
  copy.AddRule(DIST_MAILDELETE, 1, {always});
  copy.AddRule(DIST_FILESYSTEMCOPY, 1, {always}, "/srv/copies");
  copy.Run();
  // The delete after the copy removes the copied address too; the file copy then sets mode 0.
  EXPECT_TRUE(copy.addresses.empty());
  EXPECT_EQ(copy.app.m_nFileRouteMode, 0);
  EXPECT_EQ(copy.app.m_strFileRouteFolder, "/srv/copies");
}

TEST(RoutingRules, SkippedRulesAreNotEvaluated) {
  const ConditionAttributeValue always = Cond(COND_MAILFROM, OP_CONTAINS, "@");
  RoutingEnv env;
  // Three ways to skip a rule: the rule inactive, its template inactive, or its template ID
  // matching none.
  env.AddRule(DIST_MAILDELETE, 1, {always}).m_Active = 0;
  env.AddRule(DIST_MAILDELETE, 1, {always});
  // back() is the template just added for the second rule.
  env.app.m_Config.m_RoutingTemplates.back().m_Active = 0;
  env.AddRule(DIST_MAILDELETE, 1, {always}).m_TemplateID = "missing";
  env.Run();
  EXPECT_EQ(CountOf(env.SendLog(), "conditions\n"), 0);
  EXPECT_EQ(env.addresses.size(), 3u);
  // -1 is the mode left when no file rule applied.
  EXPECT_EQ(env.app.m_nFileRouteMode, -1);
}

// Files copied over from a Windows installation name folders such as
// "\\server\share": such a rule is skipped, named once in the receive log;
// a relative folder lies below the data folder, whatever the working folder.
TEST(RoutingRules, WindowsFoldersSkipTheRuleAndRelativeOnesLieBelowTheDataFolder) {
  const ConditionAttributeValue always = Cond(COND_MAILFROM, OP_CONTAINS, "@");
  RoutingEnv env;
  env.AddRule(DIST_FILESYSTEMCOPY, 1, {always}, "copies/in");
  env.AddRule(DIST_FILESYSTEMMOVE, 1, {always}, "\\\\server\\share\\mail");
  env.AddRule(DIST_FILESYSTEMMOVE, 1, {always}, "D:/Archive");
  env.Run();
  // Run twice so the count below shows each Windows path logged once, not once per run.
  env.Run();
  EXPECT_EQ(env.app.m_nFileRouteMode, 0);
  // The relative destination is joined to the data folder, which ends in a slash.
  EXPECT_EQ(env.app.m_strFileRouteFolder, env.app.m_strDataFolder + "copies/in");
  EXPECT_EQ(CountOf(env.SendLog(), "rule 0, 1 conditions"), 2);
  EXPECT_EQ(CountOf(env.SendLog(), "rule 1,"), 0);
  EXPECT_EQ(CountOf(env.SendLog(), "rule 2,"), 0);
  const std::string received = testenv::ReadLogs(env.app.m_strDataFolder, "trovanixreceive_");
  EXPECT_EQ(CountOf(received,
                    "RoutingRules Destination of rule 1: the Windows path "
                    "\\\\server\\share\\mail is not used here; the rule is skipped\n"),
            1)
      << received;
  EXPECT_EQ(CountOf(received, "RoutingRules Destination of rule 2: the Windows path D:/Archive"),
            1);
  // Skipping leaves the configured destination as written.
  EXPECT_EQ(env.app.m_Config.m_RoutingRules[1].m_Destination, "\\\\server\\share\\mail");
}

TEST(RoutingRules, RuleWithoutConditionsNeverApplies) {
  RoutingEnv env;
  env.AddRule(DIST_MAILCOPY, 1, {Cond(COND_MAILFROM, OP_CONTAINS, "@")}, "first@example.com");
  // With no conditions neither the delete nor the move applies, whether all or one must match;
  // only the first rule's copy is added.
  env.AddRule(DIST_MAILDELETE, 1, {});
  env.AddRule(DIST_FILESYSTEMMOVE, 0, {}, "/srv/move");
  env.Run();
  EXPECT_EQ(env.addresses.size(), 4u);
  EXPECT_EQ(env.app.m_nFileRouteMode, -1);
  EXPECT_NE(env.SendLog().find("rule 1, 0 conditions"), std::string::npos);
}

}  // namespace
