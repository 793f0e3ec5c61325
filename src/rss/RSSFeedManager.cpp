#include "rss/RSSFeedManager.h"

#include <ctime>
#include <memory>

#include "common/StrUtil.h"
#include "config/MasterConfig.h"
#include "platform/Clock.h"
#include "rss/RSSFeedProcessor.h"

namespace bvRSSFramework {
namespace {

const char kInvalidLink[] = "Invalid Link";

std::string NowText() {
  const std::tm tm = platform::Clock::LocalNow();
  char buf[32];
  const size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return std::string(buf, n);
}

}  // namespace

CRSSFeedManager::CRSSFeedManager(CConfigContext& context) : m_Context(context) {}

CRSSFeedManager::~CRSSFeedManager() = default;

void CRSSFeedManager::UpdateAllFeeds() {
  CMasterConfig& config = m_Context.Settings();
  for (int i = 0; i < config.m_nAccounts; ++i) {
    CAccounts* account = config.GetAccount(i);
    if (!account) continue;
    if (account->m_ISMULTIPLE) {
      for (auto& member : account->m_Members) {
        if (!member) continue;
        for (size_t j = 0; j < member->m_RSSFeeds.size(); ++j)
          UpdateFeed(*account, member->m_RSSFeeds, j, member.get());
      }
    } else {
      for (size_t j = 0; j < account->m_RSSFeeds.size(); ++j)
        UpdateFeed(*account, account->m_RSSFeeds, j, nullptr);
    }
  }
}

// Every valid link is fetched in every pass; the items it has not mailed
// are new.
void CRSSFeedManager::UpdateFeed(CAccounts& account, std::vector<CFeedSource>& feeds, size_t index,
                                 const DomainMember* member) {
  const std::shared_ptr<CTaskItem> task = feeds[index].m_pTaskItem;
  if (task && task->m_bBusy != 0) return;
  if (feeds[index].m_Status == kInvalidLink) return;

  // A member is its address; the log names it by its caption (D41).
  const std::string& recipient = member ? member->m_EMAIL : account.m_DEST;
  if (member)
    m_Context.WriteOldLogEntry(LOG_RSS,
                               Format("%s Update RSS Feed for %s: %s : %s\n", NowText().c_str(),
                                      account.m_sAccountName.c_str(), member->m_NAME.c_str(),
                                      feeds[index].m_Link.c_str()),
                               1);
  else
    m_Context.WriteOldLogEntry(
        LOG_RSS,
        Format("%s Update RSS Feed for %s : %s : %s", NowText().c_str(),
               account.m_sAccountName.c_str(), account.m_DEST.c_str(), feeds[index].m_Link.c_str()),
        1);

  if (task) task->m_bBusy = 1;
  {
    CRSSFeedProcessor processor(m_Context, account.m_sAccountName, feeds[index], m_Limits);
    CFeedSource& copy = processor.m_Source;
    bool mailed = true;
    if (copy.m_Status == kInvalidLink) {
      copy.m_bChanged = 1;
    } else {
      mailed = processor.SendItemMails(recipient, 1, account.m_SMTPSERVER);
      processor.RememberMailed();
    }
    if (copy.m_bProcessed == 0) copy.m_bProcessed = 1;

    if (copy.m_bChanged == 1) {
      CFeedSource updated;
      updated = feeds[index];
      updated.m_bProcessed = copy.m_bProcessed;
      // Items that did not go out are mailed again by the next pass: a
      // duplicate is better than a loss. The Mailed record holds only those
      // that went out.
      if (mailed) updated.m_LastCheck = copy.m_LastCheck;
      updated.m_Status = copy.m_Status;
      updated.m_Mailed = copy.m_Mailed;
      updated.m_bMailedKnown = copy.m_bMailedKnown;
      feeds[index] = updated;
    }
  }
  if (task) task->m_bBusy = 0;
}

}  // namespace bvRSSFramework
