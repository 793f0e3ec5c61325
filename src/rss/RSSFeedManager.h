#pragma once
#include <string>
#include <vector>

#include "config/ConfigContext.h"
#include "config/feeds/FeedSource.h"
#include "rss/FeedHttp.h"

class CAccounts;
class DomainMember;

namespace bvRSSFramework {

// The RSS pass: every feed link of every account and member is fetched and
// its new items are mailed to the link's owner; the new check state is
// written back into the configuration's feed lists (saved afterwards by the
// caller with the RSS links file).
class CRSSFeedManager {
 public:
  // `context` gives the accounts and their links, and takes the log lines.
  explicit CRSSFeedManager(CConfigContext& context);
  virtual ~CRSSFeedManager();

  void UpdateAllFeeds();

  // Bounds of every feed download of the pass.
  FeedFetchLimits m_Limits;

 private:
  // `member`: the link is this member's; null for an account's link.
  void UpdateFeed(CAccounts& account, std::vector<CFeedSource>& feeds, size_t index,
                  const DomainMember* member);

  CConfigContext& m_Context;
};

}  // namespace bvRSSFramework
