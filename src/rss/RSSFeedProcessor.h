#pragma once
#include <pugixml.hpp>

#include <string>
#include <vector>

#include "config/ConfigContext.h"
#include "config/feeds/FeedItem.h"
#include "config/feeds/FeedSource.h"
#include "rss/FeedHttp.h"

namespace bvRSSFramework {

// One fetch of one feed link: construction downloads the feed, walks it,
// fills the channel fields of its copy of the link, collects the items to
// mail and moves LastCheck to the newest item. SendItemMails then mails the
// collected items, and RememberMailed records them in the copy.
//
// An item is new when the link's Mailed record does not hold it, whatever
// its date or place. The record knows an item by its guid, else its link,
// else its title and date, and holds its title and date beside (for an item
// with neither, its description): an item that comes with a remembered guid
// or link but another title and another date is a new one (sites that give
// every item one link or one guid); an edit of one of them is not, where
// the item has the other and no other remembered item of that guid or link
// has it too; nor is an item with neither, the only one of its guid or
// link in the document, where one remembered item alone of them has no
// date and that guid or link is the item's own: the channel's <link> and
// the feed's own address name no single post. A link without that record
// (one of an older file), or whose record cannot be read, is decided once
// by its LastCheck, which is still kept for such readers: the publication
// date of the newest item seen, or for an item without one its link (else
// its guid).
// Where every item carries a readable date, the items dated later than
// LastCheck are new, in whatever order the feed lists them. Otherwise items
// are taken to come newest first; those before the item that matches
// LastCheck are new. When no item matches, every item is new and LastCheck
// still moves to the newest one.
class CRSSFeedProcessor {
 public:
  // `context` gives the settings and takes the log lines and warning mails;
  // `owner` is the account name; `source` the link with its check state.
  CRSSFeedProcessor(CConfigContext& context, const std::string& owner, const CFeedSource& source,
                    const FeedFetchLimits& limits = FeedFetchLimits());
  virtual ~CRSSFeedProcessor();
  CRSSFeedProcessor(const CRSSFeedProcessor&) = delete;
  CRSSFeedProcessor& operator=(const CRSSFeedProcessor&) = delete;

  // The fetch; a failed download logs, sends the warning mail of kind 5 to
  // `destAddress` and marks the copy "Invalid Link".
  void DownloadFeed(const std::string& link, const std::string& owner,
                    const std::string& destAddress);
  void ParseChannel(pugi::xml_node node);
  void ParseImage(pugi::xml_node node);
  void ParseItem(pugi::xml_node node);

  // One HTML mail per collected item, each over its own SMTP connection to
  // the server at `smtpServer` (a negative index: the default server).
  // True when every item was sent; false after the first failure (the rest
  // is not sent) or when the index names no server.
  bool SendItemMails(const std::string& recipient, int unused, int smtpServer);

  // After SendItemMails: the copy's Mailed record holds every item of the
  // document but those collected and not sent, then as many of the items
  // it held before as keep it within twice the longest document the link
  // listed (at least kMinRemembered), which it records too. A document
  // without items changes nothing.
  void RememberMailed();
  static constexpr size_t kMinRemembered = 32;

  // The item's watermark: its publication date, else its link, else its guid.
  static std::string ItemMark(const CFeedItem& item);
  // What tells an item from the others of its feed, and its short digest as
  // the Mailed record holds it.
  static std::string ItemIdentity(const CFeedItem& item);
  static std::string ItemDigest(const CFeedItem& item);
  // The subject and HTML body of an item's mail.
  static std::string ItemMailSubject(const std::string& description, const CFeedItem& item);
  static std::string ItemMailBody(const CFeedItem& item);

  CFeedSource m_Source;
  std::vector<CFeedItem> m_Items;
  std::vector<CFeedItem> m_AllItems;  // every item of the document, in its order
  int m_nReserved1 = 0;
  int m_bFirstItem = 0;
  int m_bLastCheckWasEmpty = 0;
  int m_bCollecting = 1;
  std::string m_strNewestDate;  // watermark of the first item of the document
  int m_nItemCount = 0;
  int m_nDepth = 0;
  int m_bReachedLastCheck = 0;
  size_t m_nSent = 0;  // items of m_Items that SendItemMails sent

 private:
  void ApplyDateRule(const std::string& seen);
  void CollectUnmailed();
  std::vector<std::string> SiteAddresses() const;
  void RssLog(const std::string& text) { m_Context.WriteOldLogEntry(LOG_RSS, text, 1); }

  std::string m_ChannelLink;  // the channel's own <link>, the site's page
  FeedFetchLimits m_Limits;
  CConfigContext& m_Context;
};

}  // namespace bvRSSFramework
