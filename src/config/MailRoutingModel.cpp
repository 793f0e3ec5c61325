#include "config/MailRoutingModel.h"

#include "common/StrUtil.h"
#include "config/ConfigApp.h"

CMailRoutingTemplate::CMailRoutingTemplate(int distributionType, int allConditionsMustMatch,
                                           int category, int active)
    : m_AllConditionsMustMatch(allConditionsMustMatch),
      m_DistributionType(distributionType),
      m_Category(category),
      m_Active(active) {}

void CMailRoutingTemplate::Reset() { *this = CMailRoutingTemplate(); }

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

MailRoutingRule::MailRoutingRule(const std::string& templateId) : m_TemplateID(templateId) {
  if (const CMailRoutingTemplate* tmpl = FindTemplate()) {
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

CMailRoutingTemplate* MailRoutingRule::FindTemplate() const {
  return ConfigApp().m_Config.FindRoutingTemplate(m_TemplateID);
}

std::string MailRoutingRule::GetConditionText() const {
  const CMailRoutingTemplate* tmpl = FindTemplate();
  const char* joiner = (tmpl == nullptr || tmpl->m_AllConditionsMustMatch) ? " & " : " | ";
  const CMasterConfig& config = ConfigApp().m_Config;
  std::string text;
  for (size_t i = 0; i < m_Values.size(); ++i) {
    const ConditionAttributeValue& v = m_Values[i];
    if (i > 0) text += joiner;
    text += config.GetConditionTypeName(v.m_Type);
    if (v.m_ConditionMustMatch == 0) text += "!";
    text += config.GetOperatorSymbol(v.m_Operator);
    text += v.m_Data;
  }
  return text;
}

std::string MailRoutingRule::GetDistributionName() const {
  const CMailRoutingTemplate* tmpl = FindTemplate();
  if (tmpl == nullptr) return std::string();
  return ConfigApp().m_Config.GetDistributionTypeName(tmpl->m_DistributionType);
}

int MailRoutingRule::IsTemplateActive() const {
  const CMailRoutingTemplate* tmpl = FindTemplate();
  return tmpl ? tmpl->m_Active : 0;
}

int MailRoutingRule::IsTemplateAllMatch() const {
  const CMailRoutingTemplate* tmpl = FindTemplate();
  return tmpl ? tmpl->m_AllConditionsMustMatch : 0;
}

int MailRoutingRule::GetTemplateDistributionType() const {
  const CMailRoutingTemplate* tmpl = FindTemplate();
  return tmpl ? tmpl->m_DistributionType : 0;
}
