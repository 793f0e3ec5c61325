/*
 * Routing templates and rules. A template holds the condition types, operators, match mode, action
 * and category. A rule names its template by id and adds a compared value for each condition, plus
 * a destination. Rules hold no pointer to their template: each accessor looks it up again by id,
 * ignoring case, in the CMasterConfig passed, so a rule whose id matches no template reads as
 * having none. The display helpers join the rule's values with names that the configuration loads
 * from its string table.
 */
#include "config/MailRoutingModel.h"

#include "common/StrUtil.h"
#include "config/MasterConfig.h"

CMailRoutingTemplate::CMailRoutingTemplate(int distributionType, int allConditionsMustMatch,
                                           int category, int active)
    : m_AllConditionsMustMatch(allConditionsMustMatch),
      m_DistributionType(distributionType),
      m_Category(category),
      m_Active(active) {}

// Assigning a default-constructed template also clears the conditions and the id.
void CMailRoutingTemplate::Reset() { *this = CMailRoutingTemplate(); }

// Compares only type, operator and negation, so two conditions that agree on those three count as
// the same.
bool CMailRoutingTemplate::HasCondition(const ConditionAttributesInfo& condition) const {
  for (const auto& c : m_Conditions)
    if (c.m_Type == condition.m_Type && c.m_Operator == condition.m_Operator &&
        c.m_ConditionMustMatch == condition.m_ConditionMustMatch)
      return true;
  return false;
}

int CMailRoutingTemplate::GetDistributionTypeForID(const std::string& id) const {
  return EqualsNoCase(m_TemplateID, id) ? m_DistributionType : -1;
}

MailRoutingRule::MailRoutingRule(const CMasterConfig& config, const std::string& templateId)
    : m_TemplateID(templateId) {
  // Copies the template's active switch and category once, not kept in step, and one value per
  // condition with the condition's shape and an empty m_Data.
  if (const CMailRoutingTemplate* tmpl = FindTemplate(config)) {
    m_Active = tmpl->m_Active;
    m_Category = tmpl->m_Category;
    for (const auto& c : tmpl->m_Conditions) {
      ConditionAttributeValue value;
      value.m_Type = c.m_Type;
      value.m_Operator = c.m_Operator;
      value.m_ConditionMustMatch = c.m_ConditionMustMatch;
      m_Values.push_back(value);
    }
  } else {
    m_Active = 1;
    m_Category = 1;
  }
}

MailRoutingRule::~MailRoutingRule() = default;

void MailRoutingRule::Reset() { *this = MailRoutingRule(); }

CMailRoutingTemplate* MailRoutingRule::FindTemplate(CMasterConfig& config) const {
  return config.FindRoutingTemplate(m_TemplateID);
}

// Goes through the index because FindRoutingTemplate is not const.
const CMailRoutingTemplate* MailRoutingRule::FindTemplate(const CMasterConfig& config) const {
  const int index = config.FindRoutingTemplateIndex(m_TemplateID);
  return index < 0 ? nullptr : &config.m_RoutingTemplates[static_cast<size_t>(index)];
}

std::string MailRoutingRule::GetConditionText(const CMasterConfig& config) const {
  const CMailRoutingTemplate* tmpl = FindTemplate(config);
  // Without a template the conditions are joined with " & ", as if all must match.
  const char* joiner = (tmpl == nullptr || tmpl->m_AllConditionsMustMatch) ? " & " : " | ";
  std::string text;
  for (size_t i = 0; i < m_Values.size(); ++i) {
    const ConditionAttributeValue& v = m_Values[i];
    if (i > 0) text += joiner;
    text += config.GetConditionTypeName(v.m_Type);
    // A negated condition gets "!" between the type name and the operator, so a negated
    // contains-test of "offer" reads as the type name followed by "!~offer".
    if (v.m_ConditionMustMatch == 0) text += "!";
    text += config.GetOperatorSymbol(v.m_Operator);
    text += v.m_Data;
  }
  return text;
}

std::string MailRoutingRule::GetDistributionName(const CMasterConfig& config) const {
  const CMailRoutingTemplate* tmpl = FindTemplate(config);
  if (tmpl == nullptr) return std::string();
  return config.GetDistributionTypeName(tmpl->m_DistributionType);
}

int MailRoutingRule::IsTemplateActive(const CMasterConfig& config) const {
  const CMailRoutingTemplate* tmpl = FindTemplate(config);
  return tmpl ? tmpl->m_Active : 0;
}

int MailRoutingRule::IsTemplateAllMatch(const CMasterConfig& config) const {
  const CMailRoutingTemplate* tmpl = FindTemplate(config);
  return tmpl ? tmpl->m_AllConditionsMustMatch : 0;
}

int MailRoutingRule::GetTemplateDistributionType(const CMasterConfig& config) const {
  const CMailRoutingTemplate* tmpl = FindTemplate(config);
  return tmpl ? tmpl->m_DistributionType : 0;
}
