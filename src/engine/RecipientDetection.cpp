/*
 * Collects the recipients of a message for one account and adds them to m_Destinations.
 */
#include "common/StrUtil.h"
#include "config/ConfigApp.h"
#include "engine/Message.h"

int CMessage::DetectRecipients(CAccounts* account) {
  if (!account) return 0;
  const CMasterConfig& config = ConfigApp().m_Config;

  // Both collecting services keep the list free of doubles (letter case
  // ignored) and of invalid addresses.
  std::vector<std::string> candidates;
  // A non-empty forced recipient header takes precedence over every other recipient header.
  const std::string* forced = m_pRoot ? m_pRoot->GetHeader(HEADER_QUORVEX_RCPT) : nullptr;
  if (forced && !forced->empty()) {
    config.SplitAddressList(*forced, candidates);
  } else {
    for (const RecipientHeaderEntry& entry : m_RecipientHeaders) {
      // "Received" headers are not split as address lists. Instead, each domain of the account is
      // searched for in the header's value.
      if (EqualsNoCase(entry.m_Header, "RECEIVED")) {
        for (const std::string& domain : account->m_Domains)
          config.FindDomainAddresses(domain, entry.m_Value, candidates);
      } else {
        config.SplitAddressList(entry.m_Value, candidates);
      }
    }
  }

  std::string logText;
  for (const std::string& address : candidates) {
    logText += logText.empty() ? Format("all recipients: %s", address.c_str()) : ", " + address;
    int memberIndex = -1;
    if (account->m_ISMULTIPLE) {
      size_t at = address.find('@');
      const std::string domain = at == std::string::npos ? address : address.substr(at + 1);
      if (!account->HasDomain(domain)) continue;
      for (size_t i = 0; i < account->m_Members.size(); ++i) {
        if (EqualsNoCase(account->m_Members[i]->m_EMAIL, address)) {
          memberIndex = static_cast<int>(i);
          break;
        }
      }
      // On a multiple account, an address that matches no member (compared ignoring letter case)
      // is dropped unless the account allows anonymous recipients.
      if (memberIndex < 0 && !account->m_ALLOWANONYMOUS) continue;
    }
    _MessageDestinations destination;
    destination.m_Address = address;
    destination.m_nMemberIndex = memberIndex;
    m_Destinations.push_back(std::move(destination));
  }
  AppCore().WriteOldLogEntry(LOG_SEND, logText);
  // m_Destinations is appended to, not cleared, so this answers 1 whenever the list holds any
  // entry, including entries from before this call.
  return m_Destinations.empty() ? 0 : 1;
}
