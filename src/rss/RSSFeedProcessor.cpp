#include "rss/RSSFeedProcessor.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "common/DateCalc.h"
#include "common/MD5Digest.h"
#include "common/StrUtil.h"
#include "config/MasterConfig.h"
#include "config/XmlDocument.h"
#include "platform/Clock.h"

namespace bvRSSFramework {
namespace {

const char kInvalidLink[] = "Invalid Link";

// Deeper nodes are not walked: a hostile document must not exhaust the stack.
constexpr int kMaxWalkDepth = 256;

// The text of an element and all its descendants, trimmed.
std::string NodeText(pugi::xml_node element) {
  std::string out;
  pugi::xml_node node = element.first_child();
  while (node && node != element) {
    if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) out += node.value();
    if (node.first_child()) {
      node = node.first_child();
      continue;
    }
    while (node != element && !node.next_sibling()) node = node.parent();
    if (node != element) node = node.next_sibling();
  }
  return TrimWhite(out);
}

std::string LowerName(pugi::xml_node node) { return ToLowerAscii(node.name()); }

std::string TimeStamp() {
  const std::tm tm = platform::Clock::LocalNow();
  char buf[128];
  const size_t n = std::strftime(buf, sizeof buf, "%A %B %d %Y %H", &tm);
  return std::string(buf, n);
}

bool AllDigits(const std::string& s, size_t min, size_t max) {
  return s.size() >= min && s.size() <= max &&
         std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// An RFC 822 date as RSS writes it ("Sat, 07 Sep 2002 00:00:01 GMT"; the
// weekday and the seconds may be left out) as seconds in universal time;
// nothing for any other text, such as an older link's watermark.
std::optional<long long> PubDateInstant(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> t;
  for (std::string token; in >> token;) t.push_back(token);
  size_t i = 0;
  int unused = 0;
  if (!t.empty() && t[0].back() == ',' && WeekdayFromName(t[0].c_str(), unused)) i = 1;
  if (t.size() < i + 5) return std::nullopt;
  const std::string& day = t[i];
  const std::string& year = t[i + 2];
  DateAndTime d;
  if (!AllDigits(day, 1, 2) || !MonthFromName(t[i + 1].c_str(), d.month) ||
      !(AllDigits(year, 2, 2) || AllDigits(year, 4, 4)))
    return std::nullopt;
  d.day = std::stoi(day);
  d.year = std::stoi(year);
  if (year.size() == 2) d.year += d.year < 50 ? 2000 : 1900;
  const std::string& clock = t[i + 3];
  int end = 0;
  if (std::sscanf(clock.c_str(), "%2d:%2d%n:%2d%n", &d.hour, &d.minute, &end, &d.second, &end) <
          2 ||
      end != static_cast<int>(clock.size()))
    return std::nullopt;
  if (d.day < 1 || d.day > 31 || d.hour < 0 || d.hour > 23 || d.minute < 0 || d.minute > 59 ||
      d.second < 0 || d.second > 60)
    return std::nullopt;
  ToUniversalTime(d, t[i + 4].c_str());
  const long long days = DateToJulianDay(d.year, d.month, d.day);
  return ((days * 24 + d.hour) * 60 + d.minute) * 60 + d.second;
}

bool IsWebLink(const std::string& link) {
  const std::string lower = ToLowerAscii(link);
  return lower.compare(0, 7, "http://") == 0 || lower.compare(0, 8, "https://") == 0;
}

// Digests in the Mailed record: 64 bits in 11 characters of this alphabet.
const char kDigestAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr size_t kDigestLength = 11;

bool IsDigest(const std::string& token) {
  return token.size() == kDigestLength &&
         token.find_first_not_of(kDigestAlphabet) == std::string::npos;
}

// 64 bits of the SHA-256 of `text` in the record's alphabet.
std::string TextDigest(const std::string& text) {
  unsigned long long bits = 0;
  const std::string sha = Sha256OfText(text);
  if (sha.size() >= 16) {
    bits = std::stoull(sha.substr(0, 16), nullptr, 16);
  } else {
    // FNV-1a, should the digest be unavailable.
    bits = 14695981039346656037ULL;
    for (unsigned char c : text) bits = (bits ^ c) * 1099511628211ULL;
  }
  std::string out;
  for (size_t i = 0; i < kDigestLength; ++i, bits >>= 6) out += kDigestAlphabet[bits & 63];
  return out;
}

// An item told by its guid, link, title and date together.
std::string FullIdentity(const CFeedItem& item) {
  return item.m_Guid + '\0' + item.m_Link + '\0' + item.m_Title + '\0' + item.m_PubDate;
}

// What tells an item from the others of its document: its full identity,
// and where it has neither title nor date its description, as its record
// entry holds it.
std::string ItemKey(const CFeedItem& item) {
  std::string key = FullIdentity(item);
  if (item.m_Title.empty() && item.m_PubDate.empty()) key += '\0' + item.m_Description;
  return key;
}

// The identities that items of one document share without being one item:
// a site that gives every item one link, or one guid.
std::unordered_set<std::string> SharedIdentities(const std::vector<CFeedItem>& items) {
  std::unordered_map<std::string, std::string> first;
  std::unordered_set<std::string> shared;
  for (const CFeedItem& item : items) {
    const auto held = first.emplace(CRSSFeedProcessor::ItemIdentity(item), ItemKey(item));
    if (!held.second && held.first->second != ItemKey(item)) shared.insert(held.first->first);
  }
  return shared;
}

// The items of a document, each once: a post listed twice is one item.
std::vector<const CFeedItem*> DistinctItems(const std::vector<CFeedItem>& items) {
  std::vector<const CFeedItem*> out;
  std::unordered_set<std::string> seen;
  for (const CFeedItem& item : items)
    if (seen.insert(ItemKey(item)).second) out.push_back(&item);
  return out;
}

// Title and date of an item in the record: 36 bits of each, so that an item
// whose guid or link others share is told by them (the description stands
// in for a title when there is neither title nor date).
constexpr size_t kPartLength = 6;
const char kTitleDateMark = '~';
const char kLongestMark = '#';

std::string TitleDate(const CFeedItem& item) {
  const std::string& title =
      item.m_Title.empty() && item.m_PubDate.empty() ? item.m_Description : item.m_Title;
  return TextDigest(title).substr(0, kPartLength) +
         TextDigest(item.m_PubDate).substr(0, kPartLength);
}

// One item of a Mailed record: its identity's digest (or, written by an
// earlier version for an item whose identity others shared, the digest of
// its full identity) and its title and date, which earlier versions did not
// write.
struct MailedEntry {
  std::string digest;
  std::string titleDate;  // empty: an earlier version's entry
};

// "#<longest> <digest> ~<title and date> <digest> ...": the longest document
// the link listed, then the items, latest listed first. Earlier versions
// read only the digests and pass over the rest.
struct MailedRecord {
  bool readable = true;
  std::optional<size_t> longest;
  std::vector<MailedEntry> entries;
};

// An address as a feed gives it, but for one trailing slash: sites give
// their page both with and without it. Nothing looser: a post's own link
// taken for the site's would have its edits mailed as new posts.
std::string_view BareAddress(std::string_view address) {
  if (!address.empty() && address.back() == '/') address.remove_suffix(1);
  return address;
}

MailedRecord ReadMailed(const std::string& text) {
  MailedRecord record;
  std::istringstream in(text);
  bool any = false;
  for (std::string token; in >> token;) {
    any = true;
    if (IsDigest(token)) {
      record.entries.push_back({token, {}});
    } else if (token.size() == 1 + 2 * kPartLength && token[0] == kTitleDateMark &&
               token.find_first_not_of(kDigestAlphabet, 1) == std::string::npos &&
               !record.entries.empty() && record.entries.back().titleDate.empty()) {
      record.entries.back().titleDate = token.substr(1);
    } else if (token.size() >= 2 && token.size() <= 10 && token[0] == kLongestMark &&
               !record.longest && AllDigits(token.substr(1), 1, 9)) {
      record.longest = std::stoul(token.substr(1));
    } else {
      record.readable = false;
    }
  }
  if (!any) record.readable = false;
  return record;
}

// Which entries of a record the distinct items of a document are. An item
// is its entry when the digest, title and date agree; an earlier version's
// entry is taken as it meant it. Then an item left over is an entry left
// over of its digest whose title it has, or else whose date, when that
// entry is the only one of its digest to hold it (the other edited); an
// item without that title or date, or whose title or date other entries of
// its digest hold too (one link for all and recurring titles), is a new
// one. An item with neither title nor date, where no other such item of
// the document has its digest and its guid or link is its own (not one of
// `siteAddresses`), is the entry left over of its digest that alone has no
// date (its description edited). Each entry is one item's only; items
// alike in all three share theirs.
struct MailedMatch {
  std::vector<std::optional<size_t>> entryOf;  // by distinct item
  std::vector<bool> claimed;                   // by entry
};

MailedMatch MatchMailed(const MailedRecord& record, const std::vector<const CFeedItem*>& items,
                        const std::unordered_set<std::string>& shared,
                        const std::vector<std::string>& siteAddresses) {
  MailedMatch match;
  match.entryOf.resize(items.size());
  match.claimed.assign(record.entries.size(), false);
  // Looked up, never scanned: a link that all items share has as many
  // entries as the record. The first entry of each digest, title and date;
  // an earlier version's entries of each digest, taken in their order.
  std::unordered_map<std::string, size_t> byTitleDate;
  struct Earlier {
    std::vector<size_t> entries;
    size_t next = 0;  // those before are claimed
  };
  std::unordered_map<std::string, Earlier> earlier;
  for (size_t e = 0; e < record.entries.size(); ++e) {
    const MailedEntry& m = record.entries[e];
    if (m.titleDate.empty())
      earlier[m.digest].entries.push_back(e);
    else
      byTitleDate.emplace(m.digest + m.titleDate, e);
  }
  auto earlierOf = [&](const std::string& digest) -> std::optional<size_t> {
    const auto it = earlier.find(digest);
    if (it == earlier.end()) return std::nullopt;
    Earlier& of = it->second;
    while (of.next < of.entries.size() && match.claimed[of.entries[of.next]]) ++of.next;
    if (of.next == of.entries.size()) return std::nullopt;
    return of.entries[of.next];
  };
  std::vector<std::string> digests;
  std::vector<std::string> titleDates;
  for (size_t i = 0; i < items.size(); ++i) {
    const CFeedItem& item = *items[i];
    const std::string digest = CRSSFeedProcessor::ItemDigest(item);
    const std::string titleDate = TitleDate(item);
    digests.push_back(digest);
    titleDates.push_back(titleDate);
    std::optional<size_t> e;
    const auto exact = byTitleDate.find(digest + titleDate);
    if (exact != byTitleDate.end()) e = exact->second;
    if (!e) e = earlierOf(TextDigest(FullIdentity(item)));
    if (!e && !shared.count(CRSSFeedProcessor::ItemIdentity(item))) e = earlierOf(digest);
    if (e) match.claimed[*e] = true;
    match.entryOf[i] = e;
  }
  // How many entries of each digest hold a title, or a date, and the first.
  auto titleOf = [](const std::string& digest, const std::string& titleDate) {
    return digest + 't' + titleDate.substr(0, kPartLength);
  };
  auto dateOf = [](const std::string& digest, const std::string& titleDate) {
    return digest + 'd' + titleDate.substr(kPartLength);
  };
  struct Holders {
    size_t count = 0;
    size_t entry = 0;
  };
  std::unordered_map<std::string, Holders> holders;
  for (size_t e = 0; e < record.entries.size(); ++e) {
    const MailedEntry& m = record.entries[e];
    if (m.titleDate.empty()) continue;
    for (const std::string& key : {titleOf(m.digest, m.titleDate), dateOf(m.digest, m.titleDate)}) {
      Holders& h = holders[key];
      if (h.count++ == 0) h.entry = e;
    }
  }
  auto soleHolder = [&](const std::string& key) -> std::optional<size_t> {
    const auto it = holders.find(key);
    if (it == holders.end() || it->second.count != 1 || match.claimed[it->second.entry])
      return std::nullopt;
    return it->second.entry;
  };
  // Items with neither title nor date under a guid or link of their own:
  // the site's page and the feed's own address name no single post.
  std::vector<bool> neither(items.size());
  std::unordered_map<std::string, size_t> neitherOf;
  for (size_t i = 0; i < items.size(); ++i) {
    const CFeedItem& item = *items[i];
    if (!item.m_Title.empty() || !item.m_PubDate.empty()) continue;
    const std::string_view own =
        BareAddress(item.m_Guid.empty() ? std::string_view(item.m_Link) : item.m_Guid);
    neither[i] = std::none_of(siteAddresses.begin(), siteAddresses.end(),
                              [&](const std::string& a) { return BareAddress(a) == own; });
    if (neither[i]) ++neitherOf[digests[i]];
  }
  for (size_t i = 0; i < items.size(); ++i) {
    if (match.entryOf[i]) continue;
    std::optional<size_t> e;
    if (!items[i]->m_Title.empty()) e = soleHolder(titleOf(digests[i], titleDates[i]));
    if (!e && (!items[i]->m_PubDate.empty() || (neither[i] && neitherOf[digests[i]] == 1)))
      e = soleHolder(dateOf(digests[i], titleDates[i]));
    if (e) match.claimed[*e] = true;
    match.entryOf[i] = e;
  }
  return match;
}

}  // namespace

CRSSFeedProcessor::CRSSFeedProcessor(CConfigContext& context, const std::string& owner,
                                     const CFeedSource& source, const FeedFetchLimits& limits)
    : m_Source(source), m_Limits(limits), m_Context(context) {
  m_Source.m_bChanged = 0;
  DownloadFeed(m_Source.m_Link, owner, m_Source.m_DestAddress);
}

CRSSFeedProcessor::~CRSSFeedProcessor() = default;

void CRSSFeedProcessor::DownloadFeed(const std::string& link, const std::string& owner,
                                     const std::string& destAddress) {
  (void)owner;
  m_nItemCount = 0;
  FeedFetchLimits limits = m_Limits;
  if (limits.connectTimeoutMs <= 0) {
    const long long configured =
        static_cast<long long>(m_Context.Settings().m_connecttimeout) * 1000;
    limits.connectTimeoutMs = static_cast<int>(std::min<long long>(configured, INT_MAX));
  }
  const FeedResponse response = HttpGetFeed(link, limits);
  if (!response.complete || response.status >= 400 || response.status == 304) {
    RssLog(Format("RSS Failed to download HTTP status %ld returned: %s", response.status,
                  response.statusText.c_str()));
    m_Context.SendWarningEmail(
        destAddress, "Invalid Rss Link", WARN_RSS_DOWNLOAD,
        Format("\n Your Rss Link : %s \t was not downloaded succesfull. Check if still exist.",
               link.c_str()),
        "RSS", 1, nullptr);
    m_Source.m_Status = kInvalidLink;
    RssLog(
        Format("rss exception on %s %x", link.c_str(), static_cast<unsigned>(response.errorCode)));
    return;
  }

  xmlfile::XmlDocument document;
  if (!document.LoadBytes(response.body)) {
    RssLog(Format("rss exception on %s %lx", link.c_str(), document.ParseError().code));
    return;
  }
  const std::string seen = m_Source.m_LastCheck;
  ParseChannel(document.Doc());

  if (m_nItemCount > 0 && !m_bLastCheckWasEmpty && !m_bReachedLastCheck &&
      m_Source.m_LastCheck != m_strNewestDate) {
    // The item of the old watermark has left the feed: every item was new,
    // and the next run starts from the newest one.
    m_Source.m_LastCheck = m_strNewestDate;
    m_Source.m_bChanged = 1;
  }
  ApplyDateRule(seen);
  if (m_Source.m_bMailedKnown && !ReadMailed(m_Source.m_Mailed).readable) {
    // Taken as no record: LastCheck decides this pass, as for a link of an
    // older file, and the record starts again from this document.
    RssLog(
        Format("RSS the record of the items mailed for %s cannot be read; the items after its "
               "last check are taken as new and the record is written again",
               link.c_str()));
    m_Source.m_Mailed.clear();
    m_Source.m_bMailedKnown = 0;
  }
  if (m_Source.m_bMailedKnown) CollectUnmailed();
}

// The items the link has not mailed, once each; LastCheck has no say.
void CRSSFeedProcessor::CollectUnmailed() {
  const std::vector<const CFeedItem*> items = DistinctItems(m_AllItems);
  const MailedMatch match = MatchMailed(ReadMailed(m_Source.m_Mailed), items,
                                        SharedIdentities(m_AllItems), SiteAddresses());
  m_Items.clear();
  for (size_t i = 0; i < items.size(); ++i)
    if (!match.entryOf[i]) m_Items.push_back(*items[i]);
}

std::vector<std::string> CRSSFeedProcessor::SiteAddresses() const {
  std::vector<std::string> out;
  for (const std::string& a : {m_ChannelLink, TrimWhite(m_Source.m_Link)})
    if (!BareAddress(a).empty()) out.push_back(a);
  return out;
}

void CRSSFeedProcessor::RememberMailed() {
  // A document without items (a site's passing fault) keeps what was mailed:
  // its items are not new when they come back.
  if (m_AllItems.empty()) return;
  const std::vector<const CFeedItem*> items = DistinctItems(m_AllItems);
  const MailedRecord before =
      m_Source.m_bMailedKnown ? ReadMailed(m_Source.m_Mailed) : MailedRecord();
  const MailedMatch match =
      MatchMailed(before, items, SharedIdentities(m_AllItems), SiteAddresses());
  std::unordered_set<std::string> unsent;
  for (size_t i = m_nSent; i < m_Items.size(); ++i) unsent.insert(ItemKey(m_Items[i]));
  // A document shorter than the site's usual one (a passing fault, another
  // list for a while) does not make the link forget the items of the usual
  // one. A record of an earlier version, which does not name its longest
  // document, holds twice that document already.
  const size_t longest =
      std::max(before.longest ? *before.longest : (before.entries.size() + 1) / 2, items.size());
  const size_t bound = std::max(2 * longest, kMinRemembered);
  std::unordered_set<std::string> kept;
  std::string record = kLongestMark + std::to_string(longest);
  auto keep = [&](const MailedEntry& entry) {
    if (kept.size() >= bound || !kept.insert(entry.digest + entry.titleDate).second) return;
    record += ' ' + entry.digest;
    if (!entry.titleDate.empty()) record += std::string(" ") + kTitleDateMark + entry.titleDate;
  };
  for (const CFeedItem* item : items)
    if (!unsent.count(ItemKey(*item))) keep({ItemDigest(*item), TitleDate(*item)});
  // Entries of the document's items give way to what they are now.
  for (size_t e = 0; e < before.entries.size(); ++e)
    if (!match.claimed[e]) keep(before.entries[e]);
  if (m_Source.m_bMailedKnown && record == m_Source.m_Mailed) return;
  m_Source.m_Mailed = record;
  m_Source.m_bMailedKnown = 1;
  m_Source.m_bChanged = 1;
}

// RSS sets no order, so where every item carries a readable date the dates
// decide what is new, not the positions. A watermark that is no date (a link,
// a guid or a time stamp of an older run) leaves this run to the positional
// rule; the watermark becomes a date for the next one.
void CRSSFeedProcessor::ApplyDateRule(const std::string& seen) {
  if (m_AllItems.empty()) return;
  std::vector<long long> instants;
  size_t newest = 0;
  for (const CFeedItem& item : m_AllItems) {
    const std::optional<long long> instant = PubDateInstant(item.m_PubDate);
    if (!instant) return;
    if (!instants.empty() && *instant > instants[newest]) newest = instants.size();
    instants.push_back(*instant);
  }
  const std::optional<long long> last = PubDateInstant(seen);
  if (last) {
    m_Items.clear();
    for (size_t i = 0; i < m_AllItems.size(); ++i)
      if (instants[i] > *last) m_Items.push_back(m_AllItems[i]);
  }
  // A watermark later than every item (the newest one withdrawn) stays.
  m_Source.m_LastCheck = !last || instants[newest] >= *last ? m_AllItems[newest].m_PubDate : seen;
  m_Source.m_bChanged = 1;
}

void CRSSFeedProcessor::ParseChannel(pugi::xml_node node) {
  ++m_nDepth;
  if (m_nDepth <= kMaxWalkDepth) {
    if (node.type() == pugi::node_element) {
      const std::string name = LowerName(node);
      if (name == "copyright") {
        m_Source.m_Copyright = NodeText(node);
      } else if (name == "title") {
        // An RDF item is a sibling of the channel, so its title is at the
        // depth of the channel's own title too.
        if (m_nDepth == 4 && LowerName(node.parent()) != "item") m_Source.m_Title = NodeText(node);
      } else if (name == "link") {
        if (m_nDepth == 4 && LowerName(node.parent()) == "channel" && m_ChannelLink.empty())
          m_ChannelLink = NodeText(node);
      } else if (name == "language") {
        m_Source.m_Language = NodeText(node);
      } else if (name == "webmaster") {
        m_Source.m_Webmaster = NodeText(node);
      } else if (name == "lastbuilddate") {
        m_Source.m_LastBuildDate = NodeText(node);
      } else if (name == "ttl") {
        m_Source.m_Ttl = NodeText(node);
      } else if (name == "generator") {
        m_Source.m_Generator = NodeText(node);
      } else if (name == "image") {
        ParseImage(node);
      } else if (name == "item") {
        // Items past the watermark are read too: their dates may be newer.
        if (m_nItemCount == 0) m_bFirstItem = 1;
        ++m_nItemCount;
        ParseItem(node);
      }
    }
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling())
      ParseChannel(child);
  }
  --m_nDepth;
}

void CRSSFeedProcessor::ParseImage(pugi::xml_node node) {
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element) continue;
    const std::string name = LowerName(child);
    if (name == "title")
      m_Source.m_ImageTitle = NodeText(child);
    else if (name == "url")
      m_Source.m_ImageUrl = NodeText(child);
    else if (name == "link")
      m_Source.m_ImageLink = NodeText(child);
    else if (name == "width")
      m_Source.m_ImageWidth = NodeText(child);
    else if (name == "height")
      m_Source.m_ImageHeight = NodeText(child);
    else if (name == "description")
      m_Source.m_ImageDescription = NodeText(child);
  }
}

void CRSSFeedProcessor::ParseItem(pugi::xml_node node) {
  CFeedItem item;
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element) continue;
    const std::string name = LowerName(child);
    if (name == "title")
      item.m_Title = NodeText(child);
    else if (name == "description")
      item.m_Description = NodeText(child);
    else if (name == "link")
      item.m_Link = NodeText(child);
    else if (name == "author" || name == "dc:creator")
      item.m_Author = NodeText(child);
    else if (name == "category")
      item.m_Category = NodeText(child);
    else if (name == "pubdate")
      item.m_PubDate = NodeText(child);
    else if (name == "subject")
      item.m_Subject = NodeText(child);
    else if (name == "guid")
      item.m_Guid = NodeText(child);
  }

  m_AllItems.push_back(item);
  const std::string mark = ItemMark(item);
  if (m_bFirstItem) {
    m_bFirstItem = 0;
    m_strNewestDate = mark.empty() ? TimeStamp() : mark;
    if (m_Source.m_LastCheck.empty()) {
      m_Source.m_LastCheck = m_strNewestDate;
      m_Source.m_bChanged = 1;
      m_bLastCheckWasEmpty = 1;
    }
  }
  if (!mark.empty() && EqualsNoCase(m_Source.m_LastCheck, mark)) {
    if (m_bLastCheckWasEmpty != 1) m_bCollecting = 0;
    m_bReachedLastCheck = 1;
    m_Source.m_LastCheck = m_strNewestDate;
    m_Source.m_bChanged = 1;
  }
  if (m_bCollecting == 1) m_Items.push_back(item);
}

std::string CRSSFeedProcessor::ItemMark(const CFeedItem& item) {
  if (!item.m_PubDate.empty()) return item.m_PubDate;
  if (!item.m_Link.empty()) return item.m_Link;
  return item.m_Guid;
}

std::string CRSSFeedProcessor::ItemIdentity(const CFeedItem& item) {
  if (!item.m_Guid.empty()) return item.m_Guid;
  if (!item.m_Link.empty()) return item.m_Link;
  // '\0' is in no XML text, so no title and date run into another pair.
  std::string identity = item.m_Title + '\0' + item.m_PubDate;
  if (item.m_Title.empty() && item.m_PubDate.empty()) identity += '\0' + item.m_Description;
  return identity;
}

std::string CRSSFeedProcessor::ItemDigest(const CFeedItem& item) {
  return TextDigest(ItemIdentity(item));
}

std::string CRSSFeedProcessor::ItemMailSubject(const std::string& description,
                                               const CFeedItem& item) {
  return Format("RSS : %s: %s  %s", description.c_str(), item.m_Title.c_str(),
                item.m_Subject.c_str());
}

std::string CRSSFeedProcessor::ItemMailBody(const CFeedItem& item) {
  std::string body;
  if (!item.m_Description.empty())
    body += Format("<BR> Article Description:<BR><BR> %s <BR>", item.m_Description.c_str());
  if (!item.m_Link.empty()) {
    const std::string link = HtmlEscape(item.m_Link);
    if (IsWebLink(item.m_Link))
      body += Format("<BR> Complete Article Link: <A href=\"%s\">%s</A><BR>", link.c_str(),
                     link.c_str());
    else
      body += Format("<BR> Complete Article Link: %s<BR>", link.c_str());
  }
  if (!item.m_Author.empty())
    body += Format("<BR>Article Author: %s <BR>", HtmlEscape(item.m_Author).c_str());
  if (!item.m_PubDate.empty())
    body += Format("<BR> Article Date: %s <BR>", HtmlEscape(item.m_PubDate).c_str());
  return body;
}

}  // namespace bvRSSFramework
