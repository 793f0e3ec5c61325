#include <unordered_set>

#include "common/StrUtil.h"
#include "config/ConfigApp.h"
#include "engine/mail/Message.h"

int CMessage::DetectRecipients(CAccounts* account) {
  if (!account) return 0;
  const CMasterConfig& config = m_App.m_Config;

  // Both collecting services keep a list free of doubles (letter case
  // ignored) and of invalid addresses, but they compare with every entry of
  // the list they are given. Each header is therefore collected on its own
  // (a value holds a few hundred addresses at most) and merged here, so a
  // mail with many recipient headers costs linear time.
  std::vector<std::string> candidates;
  std::unordered_set<std::string> seen;
  std::vector<std::string> found;
  bool full = false;
  auto merge = [&]() {
    for (std::string& address : found) {
      if (candidates.size() >= kMaxRecipients) {
        full = true;
        break;
      }
      if (seen.insert(ToLowerAscii(address)).second) candidates.push_back(std::move(address));
    }
    found.clear();
  };
  const std::string* forced = m_pRoot ? m_pRoot->GetHeader(HEADER_QUORVEX_RCPT) : nullptr;
  if (forced && !forced->empty()) {
    config.SplitAddressList(*forced, found);
    merge();
  } else {
    for (const RecipientHeaderEntry& entry : m_RecipientHeaders) {
      if (full) break;
      if (EqualsNoCase(entry.m_Header, "RECEIVED")) {
        for (const std::string& domain : account->m_Domains) {
          config.FindDomainAddresses(domain, entry.m_Value, found);
          merge();
        }
      } else {
        config.SplitAddressList(entry.m_Value, found);
        merge();
      }
    }
  }
  if (full)
    m_App.WriteOldLogEntry(LOG_SEND,
                           Format("more than %d recipients in the mail, the others are ignored",
                                  static_cast<int>(kMaxRecipients)));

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
      if (memberIndex < 0 && !account->m_ALLOWANONYMOUS) continue;
    }
    _MessageDestinations destination;
    destination.m_Address = address;
    destination.m_nMemberIndex = memberIndex;
    m_Destinations.push_back(std::move(destination));
  }
  m_App.WriteOldLogEntry(LOG_SEND, logText);
  return m_Destinations.empty() ? 0 : 1;
}
