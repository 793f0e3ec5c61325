/*
 * Exercises the routing model. CMailRoutingTemplate holds a distribution type, a match mode, a
 * category, an active flag and conditions. A MailRoutingRule is built from a template ID, taking
 * one empty value per condition, and later finds its template in CMasterConfig again to produce
 * texts and flags. The fixture installs string tables and English before each test. AddTemplate
 * appends to the configuration's vector, so a reference it returns may not survive the next
 * append. The text tests switch the UI language midway and override string resources to show which
 * resource number each enum value reads.
 */
#include <gtest/gtest.h>

#include "common/StringTable.h"
#include "config/ConfigApp.h"
#include "config/MailRoutingModel.h"

namespace {

// mustMatch is the flag for this one condition, separate from the template's all-conditions mode.
ConditionAttributesInfo Cond(int type, int op, int mustMatch) {
  ConditionAttributesInfo c;
  c.m_Type = type;
  c.m_Operator = op;
  c.m_ConditionMustMatch = mustMatch;
  return c;
}

class Routing : public ::testing::Test {
 protected:
  void SetUp() override { SetUiLanguage(UiLanguage::English); }

  // Every template added here has category 7 and is inactive. The returned reference points into
  // m_RoutingTemplates and is valid only until the next push_back.
  CMailRoutingTemplate& AddTemplate(const std::string& id, int dist, int allMatch,
                                    std::vector<ConditionAttributesInfo> conditions) {
    CMailRoutingTemplate t(dist, allMatch, 7, 0);
    t.m_TemplateID = id;
    t.m_Conditions = std::move(conditions);
    config().m_RoutingTemplates.push_back(t);
    return config().m_RoutingTemplates.back();
  }
  CMasterConfig& config() { return app_.m_Config; }

  // Declared before app_, so the string tables are built first and destroyed last.
  ScopedStringTables tables_;
  CConfigApp app_;
};

// The argument constructor and Reset give different values. Reset sets type -1, all-match 1,
// category -1 and active 1. A default rule starts inactive with category -1, and its Reset keeps
// those values while clearing values and destination.
TEST_F(Routing, ConstructorsAndResetsHaveTheirOwnDefaults) {
  CMailRoutingTemplate fromArgs(DIST_FILESYSTEMMOVE, 0, 12, 0);
  EXPECT_EQ(fromArgs.m_DistributionType, DIST_FILESYSTEMMOVE);
  EXPECT_EQ(fromArgs.m_AllConditionsMustMatch, 0);
  EXPECT_EQ(fromArgs.m_Category, 12);
  EXPECT_EQ(fromArgs.m_Active, 0);
  EXPECT_TRUE(fromArgs.m_Conditions.empty());
  EXPECT_EQ(fromArgs.m_TemplateID, "");

  fromArgs.m_Conditions.push_back(Cond(COND_MAILFROM, OP_EQUAL, 1));
  fromArgs.m_TemplateID = "T";
  fromArgs.Reset();
  EXPECT_TRUE(fromArgs.m_Conditions.empty());
  EXPECT_EQ(fromArgs.m_TemplateID, "");
  EXPECT_EQ(fromArgs.m_DistributionType, -1);
  EXPECT_EQ(fromArgs.m_AllConditionsMustMatch, 1);
  EXPECT_EQ(fromArgs.m_Category, -1);
  EXPECT_EQ(fromArgs.m_Active, 1);

  MailRoutingRule rule;
  EXPECT_EQ(rule.m_Active, 0);
  EXPECT_EQ(rule.m_Category, -1);
  rule.m_Values.emplace_back();
  rule.m_Destination = "x@example.com";
  rule.m_Active = 1;
  rule.Reset();
  EXPECT_TRUE(rule.m_Values.empty());
  EXPECT_EQ(rule.m_Destination, "");
  EXPECT_EQ(rule.m_Active, 0);
  EXPECT_EQ(rule.m_Category, -1);
}

TEST_F(Routing, RuleForATemplateTakesOneEmptyValuePerCondition) {
  AddTemplate("Tmpl-1", DIST_MAILCOPY, 1,
              {Cond(COND_MAILSUBJECT, OP_CONTAINS, 0), Cond(COND_MAILFROM, OP_EQUAL, 1),
               Cond(COND_MAILSIZE, OP_GREATER, 1)});
  // The lookup ignores letter case, but the rule keeps the ID as passed. The category 7 and the
  // inactive flag come from the template.
  MailRoutingRule rule(config(), "tmpl-1");  // letter case ignored
  EXPECT_EQ(rule.m_TemplateID, "tmpl-1");
  EXPECT_EQ(rule.m_Active, 0);
  EXPECT_EQ(rule.m_Category, 7);
  EXPECT_EQ(rule.m_Destination, "");
  ASSERT_EQ(rule.m_Values.size(), 3u);
  EXPECT_EQ(rule.m_Values[0].m_Type, COND_MAILSUBJECT);
  EXPECT_EQ(rule.m_Values[0].m_Operator, OP_CONTAINS);
  EXPECT_EQ(rule.m_Values[0].m_ConditionMustMatch, 0);
  EXPECT_EQ(rule.m_Values[2].m_Type, COND_MAILSIZE);
  for (const auto& v : rule.m_Values) EXPECT_EQ(v.m_Data, "");
  EXPECT_EQ(rule.FindTemplate(config()), &config().m_RoutingTemplates[0]);
  EXPECT_EQ(rule.GetDistributionName(config()), "MailCopy");
  EXPECT_EQ(rule.IsTemplateAllMatch(config()), 1);
}

TEST_F(Routing, RuleForAnUnknownTemplateFallsBack) {
  // With no template, the rule is active with category 1 and has no values. Every template query
  // gives an empty or zero result, so the three ints must sum to 0.
  MailRoutingRule rule(config(), "missing");
  EXPECT_EQ(rule.m_Active, 1);
  EXPECT_EQ(rule.m_Category, 1);
  EXPECT_TRUE(rule.m_Values.empty());
  EXPECT_EQ(rule.FindTemplate(config()), nullptr);
  EXPECT_EQ(rule.GetConditionText(config()), "");
  EXPECT_EQ(rule.GetDistributionName(config()), "");
  EXPECT_EQ(rule.IsTemplateActive(config()) + rule.IsTemplateAllMatch(config()) +
                rule.GetTemplateDistributionType(config()),
            0);
}

// Each value is written as the type name, then "!" if its condition need not match, then the
// operator symbol and then the data. Values are joined by " & " in all-match templates and by " |
// " otherwise. For example, subject, contains and mustMatch 0 with "offer" give
// "MailSubject!~offer".
TEST_F(Routing, ConditionTextJoinsByTheTemplatesMatchMode) {
  AddTemplate("all", DIST_MAILORIGINAL, 1,
              {Cond(COND_MAILSUBJECT, OP_CONTAINS, 0), Cond(COND_MAILFROM, OP_EQUAL, 1)});
  AddTemplate("one", DIST_MAILDELETE, 0,
              {Cond(COND_MAILSIZE, OP_GREATER, 1), Cond(COND_MAILBODY, OP_REGEX, 1)});
  MailRoutingRule all(config(), "all");
  all.m_Values[0].m_Data = "offer";
  all.m_Values[1].m_Data = "a@example.com";
  EXPECT_EQ(all.GetConditionText(config()), "MailSubject!~offer & MailFrom=a@example.com");

  MailRoutingRule one(config(), "one");
  one.m_Values[0].m_Data = "100";
  one.m_Values[1].m_Data = "%LIST%";
  EXPECT_EQ(one.GetConditionText(config()), "MailSize>100 | MailBodyRegEx%LIST%");

  // The same values without their template are joined by " & ".
  one.m_TemplateID = "gone";
  EXPECT_EQ(one.GetConditionText(config()), "MailSize>100 & MailBodyRegEx%LIST%");

  // In German, MailSubject and MailFrom read the same, and only the date type's name changes.
  SetUiLanguage(UiLanguage::German);
  EXPECT_EQ(all.GetConditionText(config()), "MailSubject!~offer & MailFrom=a@example.com");
  all.m_Values[0].m_Type = COND_DATE;
  EXPECT_EQ(all.GetConditionText(config()), "Datum!~offer & MailFrom=a@example.com");
}

// Assignment replaces all five target values with the source's single value, and later edits to
// the copy do not reach the source.
TEST_F(Routing, CopiedRulesShareNoValues) {
  AddTemplate("t", DIST_MAILCOPY, 1, {Cond(COND_MAILRCPT, OP_EQUAL, 1)});
  MailRoutingRule source(config(), "t");
  source.m_Values[0].m_Data = "a@example.com";
  source.m_Destination = "dest@example.com";
  MailRoutingRule target;
  target.m_Values.resize(5);
  target = source;
  ASSERT_EQ(target.m_Values.size(), 1u);
  EXPECT_EQ(target.m_Destination, "dest@example.com");
  target.m_Values[0].m_Data = "changed";
  EXPECT_EQ(source.m_Values[0].m_Data, "a@example.com");
  MailRoutingRule copied(source);
  EXPECT_EQ(copied.m_Values[0].m_Data, "a@example.com");
}

// A duplicate has the same distribution type, the same match mode and the same conditions in any
// order, each compared by type, operator and must-match. The last argument is the index of a
// template to skip. A subset of the conditions, or one condition with a different must-match flag,
// does not count.
TEST_F(Routing, DuplicateTemplatesMakeTheSameTest) {
  AddTemplate("a", DIST_MAILCOPY, 1,
              {Cond(COND_MAILFROM, OP_EQUAL, 1), Cond(COND_MAILSUBJECT, OP_CONTAINS, 0)});
  const std::vector<ConditionAttributesInfo> reordered = {Cond(COND_MAILSUBJECT, OP_CONTAINS, 0),
                                                          Cond(COND_MAILFROM, OP_EQUAL, 1)};
  EXPECT_TRUE(config().IsDuplicateTemplate(DIST_MAILCOPY, 1, reordered, -1));
  EXPECT_FALSE(config().IsDuplicateTemplate(DIST_MAILCOPY, 1, reordered, 0));  // itself skipped
  EXPECT_FALSE(config().IsDuplicateTemplate(DIST_MAILCOPY, 0, reordered, -1));
  EXPECT_FALSE(config().IsDuplicateTemplate(DIST_MAILDELETE, 1, reordered, -1));
  EXPECT_FALSE(config().IsDuplicateTemplate(DIST_MAILCOPY, 1, {reordered[0]}, -1));
  EXPECT_FALSE(config().IsDuplicateTemplate(DIST_MAILCOPY, 1,
                                            {reordered[0], Cond(COND_MAILFROM, OP_EQUAL, 0)}, -1));
  // With no conditions any template of that action and mode counts.
  EXPECT_TRUE(config().IsDuplicateTemplate(DIST_MAILCOPY, 1, {}, -1));

  // Template lookup by ID ignores letter case, both for the index and for the distribution type.
  EXPECT_EQ(config().FindRoutingTemplateIndex("A"), 0);
  EXPECT_EQ(config().FindRoutingTemplate("b"), nullptr);
  EXPECT_EQ(config().m_RoutingTemplates[0].GetDistributionTypeForID("A"), DIST_MAILCOPY);
  EXPECT_EQ(config().m_RoutingTemplates[0].GetDistributionTypeForID("b"), -1);
}

// Out-of-range values fall back: type 8 and -1 give MailHeader, distribution 5 gives MailCopy,
// operator 9 gives Equals and symbol 7 gives "=". The match text is All for 1 and for -3, and One
// only for 0.
TEST_F(Routing, EnumerationTextsInBothLanguages) {
  struct Row {
    // A pointer to a const getter of CMasterConfig, so one table can drive all five text methods.
    std::string (CMasterConfig::*get)(int) const;
    int value;
    const char* english;
    const char* german;
  } rows[] = {
      {&CMasterConfig::GetConditionTypeName, 0, "MailHeader", "MailHeader"},
      {&CMasterConfig::GetConditionTypeName, 5, "MailSize", "Mail Größe"},
      {&CMasterConfig::GetConditionTypeName, 7, "Time", "Uhrzeit"},
      {&CMasterConfig::GetConditionTypeName, 8, "MailHeader", "MailHeader"},
      {&CMasterConfig::GetConditionTypeName, -1, "MailHeader", "MailHeader"},
      {&CMasterConfig::GetOperatorName, 1, "Contains", "Enthält"},
      {&CMasterConfig::GetOperatorName, 3, "Bigger", "Größer"},
      {&CMasterConfig::GetOperatorName, 4, "Regex", "Regex"},
      {&CMasterConfig::GetOperatorName, 9, "Equals", "Gleich"},
      {&CMasterConfig::GetDistributionTypeName, 0, "MailCopy", "MailCopy"},
      {&CMasterConfig::GetDistributionTypeName, 4, "FilesystemMove", "FilesystemMove"},
      {&CMasterConfig::GetDistributionTypeName, 5, "MailCopy", "MailCopy"},
      {&CMasterConfig::GetConditionMatchText, 1, "All", "Alle"},
      {&CMasterConfig::GetConditionMatchText, -3, "All", "Alle"},
      {&CMasterConfig::GetConditionMatchText, 0, "One", "Eine"},
      {&CMasterConfig::GetOperatorSymbol, 0, "=", "="},
      {&CMasterConfig::GetOperatorSymbol, 1, "~", "~"},
      {&CMasterConfig::GetOperatorSymbol, 2, "<", "<"},
      {&CMasterConfig::GetOperatorSymbol, 3, ">", ">"},
      {&CMasterConfig::GetOperatorSymbol, 4, "RegEx", "RegEx"},
      {&CMasterConfig::GetOperatorSymbol, 7, "=", "="},
  };
  for (const auto& r : rows) {
    SetUiLanguage(UiLanguage::English);
    EXPECT_EQ((config().*r.get)(r.value), r.english) << r.english << " " << r.value;
    SetUiLanguage(UiLanguage::German);
    EXPECT_EQ((config().*r.get)(r.value), r.german) << r.german << " " << r.value;
  }
}

// Each English resource is set to "#" plus its number, so the text shows which resource was read.
// Distribution types 0-4 use 5-9, match modes 1 and 0 use 10 and 11, condition types 0-7 use 16-23
// and operators 0-3 use 24-27.
TEST_F(Routing, EnumerationTextsComeFromTheirStringNumbers) {
  for (unsigned id :
       {5u, 6u, 7u, 8u, 9u, 10u, 11u, 16u, 17u, 18u, 19u, 20u, 21u, 22u, 23u, 24u, 25u, 26u, 27u})
    SetResString(UiLanguage::English, id, "#" + std::to_string(id));
  for (int i = 0; i <= 4; ++i)
    EXPECT_EQ(config().GetDistributionTypeName(i), "#" + std::to_string(5 + i));
  EXPECT_EQ(config().GetConditionMatchText(1), "#10");
  EXPECT_EQ(config().GetConditionMatchText(0), "#11");
  for (int i = 0; i <= 7; ++i)
    EXPECT_EQ(config().GetConditionTypeName(i), "#" + std::to_string(16 + i));
  for (int i = 0; i <= 3; ++i) EXPECT_EQ(config().GetOperatorName(i), "#" + std::to_string(24 + i));
}

}  // namespace
