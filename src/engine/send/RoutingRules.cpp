/*
 * Applies the configured routing rules to one outgoing message. For each active rule with an
 * active template, every condition takes a value from the message (MailValue) and tests it with
 * its operator (Evaluate). The template's all-or-any setting then decides whether the rule
 * applies. A rule that applies either changes the address list or sets the app's file-route mode
 * and folder. Rules run in config order, so a later rule can clear addresses an earlier one added,
 * and the last matching file rule's folder wins.
 */
#include <algorithm>
#include <optional>

#include "common/StrUtil.h"
#include "engine/app/TrovanixApp.h"
#include "engine/mail/Message.h"
#include "engine/send/SmtpClient.h"

namespace {

// The decimal number at the start of a text, as atoi reads it; a date text
// therefore compares by its year.
long long LeadingNumber(const std::string& text) {
  // Skips leading whitespace the way atoi does; text that is empty or only blanks gives 0.
  size_t i = text.find_first_not_of(" \t\r\n\v\f");
  if (i == std::string::npos) return 0;
  bool negative = false;
  if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    value = std::min(value * 10 + (text[i] - '0'), 1LL << 53);
  return negative ? -value : value;
}

std::string MailValue(int type, const CMessage& message,
                      const std::vector<std::string>& recipients) {
  switch (type) {
    case COND_MAILHEADER:
    case COND_MAILBODY:  // the body text is not read
      return message.m_strContentType;
    // Only the last recipient is tested; with no recipients the value is empty text.
    case COND_MAILRCPT: return recipients.empty() ? std::string() : recipients.back();
    case COND_MAILFROM: return message.m_strFrom;
    case COND_MAILSUBJECT: return message.m_strSubject;
    // The size is turned into decimal text, so OP_LESS and OP_GREATER compare it through
    // LeadingNumber.
    case COND_MAILSIZE: return Format("%d", message.m_nLength);
    case COND_DATE:
    case COND_TIME: return message.m_strDate;
    default: return std::string();
  }
}

bool Evaluate(const ConditionAttributeValue& condition, const std::string& value,
              const CMasterConfig& config, const CUtil& util) {
  // "%LIST%", in any letter case, tests the value against the configured keyword or regex list
  // instead of the literal data; any one entry matching is enough, and an empty list never
  // matches.
  const bool list = EqualsNoCase(condition.m_Data, "%LIST%");
  switch (condition.m_Operator) {
    case OP_CONTAINS:
      if (list)
        return std::any_of(
            config.m_KeywordList.begin(), config.m_KeywordList.end(),
            [&](const std::string& k) { return value.find(k) != std::string::npos; });
      return value.find(condition.m_Data) != std::string::npos;
    // The numeric operators ignore "%LIST%" and compare only the leading numbers.
    case OP_LESS: return LeadingNumber(value) < LeadingNumber(condition.m_Data);
    case OP_GREATER: return LeadingNumber(value) > LeadingNumber(condition.m_Data);
    case OP_REGEX:
      if (list)
        return std::any_of(config.m_RegexList.begin(), config.m_RegexList.end(),
                           [&](const std::string& p) { return util.RegexMatch(p, value); });
      return util.RegexMatch(condition.m_Data, value);
    case OP_EQUAL:
      if (list)
        return std::any_of(config.m_KeywordList.begin(), config.m_KeywordList.end(),
                           [&](const std::string& k) { return EqualsNoCase(value, k); });
      return EqualsNoCase(value, condition.m_Data);
    // An unknown operator falls back to case-insensitive equality.
    default: return EqualsNoCase(value, condition.m_Data);
  }
}

}  // namespace

void CSmtpClient::ApplyRoutingRules(const CMessage& message,
                                    const std::vector<std::string>& recipients,
                                    std::vector<bvEmailFramework::CSMTPAddress>& addresses) {
  CTrovanixApp& app = m_App;
  const CMasterConfig& config = app.m_Config;
  Log("Start routing rules processing");
  Log(Format("%d rules", static_cast<int>(config.m_RoutingRules.size())));

  for (size_t index = 0; index < config.m_RoutingRules.size(); ++index) {
    const MailRoutingRule& rule = config.m_RoutingRules[index];
    const CMailRoutingTemplate* tmpl = rule.FindTemplate(config);
    if (!rule.m_Active || !tmpl || !tmpl->m_Active) continue;
    const bool toFolder = tmpl->m_DistributionType == DIST_FILESYSTEMCOPY ||
                          tmpl->m_DistributionType == DIST_FILESYSTEMMOVE;
    std::optional<std::string> folder;
    if (toFolder) {
      // A Windows folder: skipped like an inactive rule (named in the receive log).
      folder = config.RoutingRuleFolder(index);
      // A file rule whose folder RoutingRuleFolder cannot give is dropped before its conditions
      // run, so *folder below is always set.
      if (!folder) continue;
    }
    Log(Format("rule %d, %d conditions", static_cast<int>(index),
               static_cast<int>(rule.m_Values.size())));

    // Cleared for every rule, so a rule without conditions never applies.
    bool matched = false;
    for (const ConditionAttributeValue& condition : rule.m_Values) {
      const std::string value = MailValue(condition.m_Type, message, recipients);
      bool result = Evaluate(condition, value, config, app.m_Util);
      Log(Format("mail value %s %s %s condition value: %d, must match: %d", value.c_str(),
                 config.GetOperatorSymbol(condition.m_Operator).c_str(), condition.m_Data.c_str(),
                 result ? 1 : 0, condition.m_ConditionMustMatch));
      // A must-match flag of 0 inverts the test, so the condition requires a non-match.
      if (condition.m_ConditionMustMatch == 0) result = !result;
      // matched keeps the last tested result. All-mode stops at the first false, and any-mode
      // stops at the first true. For example, in any-mode the results false then true break on the
      // true, and the rule applies.
      matched = result;
      if (!result && tmpl->m_AllConditionsMustMatch) {
        Log("all conditions must match, but one doesnt - break");
        break;
      }
      if (result && !tmpl->m_AllConditionsMustMatch) {
        Log("only one condition must match - break");
        break;
      }
    }
    if (!matched) continue;

    Log(Format("apply rule: %s destination: %s",
               config.GetDistributionTypeName(tmpl->m_DistributionType).c_str(),
               rule.m_Destination.c_str()));
    switch (tmpl->m_DistributionType) {
      // A copy adds an address, original replaces the whole list, and delete empties it; a later
      // rule can still add addresses back.
      case DIST_MAILCOPY: addresses.emplace_back(rule.m_Destination); break;
      case DIST_MAILORIGINAL:
        addresses.clear();
        addresses.emplace_back(rule.m_Destination);
        break;
      case DIST_MAILDELETE: addresses.clear(); break;
      case DIST_FILESYSTEMCOPY:
        // Mode 0 copies and mode 1 moves the delivered file into the folder after sending.
        app.m_nFileRouteMode = 0;
        app.m_strFileRouteFolder = *folder;
        break;
      case DIST_FILESYSTEMMOVE:
        app.m_nFileRouteMode = 1;
        app.m_strFileRouteFolder = *folder;
        break;
      default: break;
    }
  }
}
