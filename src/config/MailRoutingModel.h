#pragma once
#include <string>
#include <vector>

class CMasterConfig;

// Condition types of the routing model.
enum RoutingConditionType {
  COND_MAILHEADER = 0,
  COND_MAILRCPT = 1,
  COND_MAILFROM = 2,
  COND_MAILSUBJECT = 3,
  COND_MAILBODY = 4,
  COND_MAILSIZE = 5,
  COND_DATE = 6,
  COND_TIME = 7,
};

// Operators of a routing condition.
enum RoutingOperator {
  OP_EQUAL = 0,     // "="
  OP_CONTAINS = 1,  // "~"
  OP_LESS = 2,      // "<"
  OP_GREATER = 3,   // ">"
  OP_REGEX = 4,     // "RegEx"
};

// Actions of a routing rule.
enum RoutingDistributionType {
  DIST_MAILCOPY = 0,
  DIST_MAILORIGINAL = 1,
  DIST_MAILDELETE = 2,
  DIST_FILESYSTEMCOPY = 3,
  DIST_FILESYSTEMMOVE = 4,
};

// One condition of a routing template.
struct ConditionAttributesInfo {
  int m_Type = 0;
  int m_Operator = 0;
  int m_ConditionMustMatch = 0;  // 0 negates the condition
};

// One condition of a rule, with the value the mail is compared with.
struct ConditionAttributeValue {
  int m_Type = 0;
  int m_Operator = 0;
  int m_ConditionMustMatch = 0;
  std::string m_Data;  // "%LIST%" tests the scan lists instead
};

// What a routing rule tests and what it does.
class CMailRoutingTemplate {
 public:
  // Without arguments the values of Reset.
  CMailRoutingTemplate(int distributionType = -1, int allConditionsMustMatch = 1, int category = -1,
                       int active = 1);

  // No conditions, empty id, distribution type -1, match mode 1,
  // category -1, active 1.
  void Reset();
  bool HasCondition(const ConditionAttributesInfo& condition) const;
  // The distribution type when `id` is this template's id (letter case
  // ignored), else -1.
  int GetDistributionTypeForID(const std::string& id) const;

  std::vector<ConditionAttributesInfo> m_Conditions;
  int m_AllConditionsMustMatch = 1;  // 0: one condition is enough
  int m_DistributionType = -1;
  int m_Category = -1;
  std::string m_TemplateID;
  int m_Active = 1;
};

// A rule: names its template by id and supplies one value per template
// condition and the destination of the action. Templates are looked up in
// the configuration passed.
class MailRoutingRule {
 public:
  MailRoutingRule() = default;
  // A new rule for the template of `config`: its active switch, category and
  // one empty value per condition; without a template active 1, category 1,
  // no values.
  MailRoutingRule(const CMasterConfig& config, const std::string& templateId);
  MailRoutingRule(const MailRoutingRule&) = default;
  MailRoutingRule(MailRoutingRule&&) = default;
  MailRoutingRule& operator=(const MailRoutingRule&) = default;
  MailRoutingRule& operator=(MailRoutingRule&&) = default;
  virtual ~MailRoutingRule();

  void Reset();
  CMailRoutingTemplate* FindTemplate(CMasterConfig& config) const;
  const CMailRoutingTemplate* FindTemplate(const CMasterConfig& config) const;
  // The conditions as one text, e.g. "MailSubject!~offer & MailFrom=a@b.c".
  std::string GetConditionText(const CMasterConfig& config) const;
  // Name of the template's distribution type; empty without a template.
  std::string GetDistributionName(const CMasterConfig& config) const;
  // The template's values; 0 without a template.
  int IsTemplateActive(const CMasterConfig& config) const;
  int IsTemplateAllMatch(const CMasterConfig& config) const;
  int GetTemplateDistributionType(const CMasterConfig& config) const;

  std::vector<ConditionAttributeValue> m_Values;
  int m_Active = 0;
  std::string m_TemplateID;
  std::string m_Destination;  // target address or folder
  int m_Category = -1;
};
