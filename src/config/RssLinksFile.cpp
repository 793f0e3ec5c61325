#include "config/RssLinksFile.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/StrUtil.h"
#include "config/ConfigFile.h"
#include "config/MasterConfig.h"
#include "config/SideFile.h"
#include "config/XmlDocument.h"
#include "platform/Clock.h"
#include "platform/FileOps.h"

using bvRSSFramework::CFeedSource;

namespace rsslinks {

namespace {

const char kFileName[] = "QuorvexTrovanixRss.xml";
const char kRoot[] = "RSSFeeds";
const char kLink[] = "RSSLinks";
// Whom an element was written for: an account's name, a member's address.
// Readers before these records pass over them.
const char kAccountRecord[] = "Account";
const char kMemberRecord[] = "Address";
// The main file writes some names alike ("Info Box" and "Info_Box"), so an
// account element also records what else the main file keeps of its
// account; never a secret.
struct IdentityField {
  const char* attribute;
  std::string CAccounts::*field;
};
const IdentityField kIdentity[] = {
    {"Login", &CAccounts::m_UID}, {"Server", &CAccounts::m_POPHOST}, {"Dest", &CAccounts::m_DEST}};
// On the root of a file whose account elements record the fields above.
// In such a file an element without them was kept for nobody from an older
// file and goes to nobody.
const char kRootRecord[] = "Records";
const char kRootRecordValue[] = "Account Login Server Dest Address";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads "%d:%d:%d" as scanf would, without its overflow: up to three
// numbers; returns how many were read. Large values saturate.
int ScanNumbers(const std::string& s, long long values[3]) {
  size_t i = 0;
  int n = 0;
  for (; n < 3; ++n) {
    if (n > 0) {
      if (i >= s.size() || s[i] != ':') break;
      ++i;
    }
    while (i < s.size() && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    if (i >= s.size() || !IsDigit(s[i])) break;
    long long v = 0;
    for (; i < s.size() && IsDigit(s[i]); ++i) {
      v = v * 10 + (s[i] - '0');
      if (v > 1000000000LL) v = 1000000000LL;
    }
    values[n] = negative ? -v : v;
  }
  return n;
}

std::time_t LocalMoment(std::tm tm, int hour, int minute) {
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = 0;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

std::string DayHourMinute(std::time_t t) {
  std::tm tm = platform::LocalTime(t);
  return Format("%d:%d:%d", tm.tm_mday, tm.tm_hour, tm.tm_min);
}

void AppendLink(pugi::xml_node parent, const CFeedSource& link) {
  pugi::xml_node e = xmlfile::AppendElement(parent, kLink);
  xmlfile::AppendAttribute(e, "Description", link.m_Description);
  xmlfile::AppendAttribute(e, "Link", link.m_Link);
  xmlfile::AppendAttribute(e, "RefreshRate", xmlfile::NumberToString(link.m_RefreshRate));
  xmlfile::AppendAttribute(e, "LastCheck", link.m_LastCheck);
  xmlfile::AppendAttribute(e, "CurrentCheck", link.m_CurrentCheck);
  // Readers before this record pass over it.
  if (link.m_bMailedKnown) xmlfile::AppendAttribute(e, "Mailed", link.m_Mailed);
}

// The link elements below `owners`, in document order.
std::vector<pugi::xml_node> LinksBelow(const std::vector<pugi::xml_node>& owners) {
  std::vector<pugi::xml_node> out;
  for (pugi::xml_node owner : owners)
    for (pugi::xml_node child : xmlfile::ChildElements(owner))
      if (xmlfile::ElementName(child) == kLink) out.push_back(child);
  return out;
}

// Replaces `list` by the links below `owners`. A link that several of them
// hold is read once, as the first gives it.
void ReadLinks(CContext& context, const std::vector<pugi::xml_node>& owners,
               const std::string& ownerAddress, bool trimLink, std::vector<CFeedSource>& list) {
  list.clear();
  std::unordered_map<std::string, pugi::xml_node> firstHolder;
  for (pugi::xml_node node : LinksBelow(owners)) {
    CFeedSource link;
    if (!xmlfile::ReadTextAttr(node, "Link", link.m_Link)) continue;
    if (trimLink) link.m_Link = TrimWhite(link.m_Link);
    const auto held = firstHolder.emplace(link.m_Link, node.parent());
    if (!held.second && held.first->second != node.parent()) continue;
    xmlfile::ReadTextAttr(node, "Description", link.m_Description);
    xmlfile::ReadTextAttr(node, "LastCheck", link.m_LastCheck);
    xmlfile::ReadTextAttr(node, "CurrentCheck", link.m_CurrentCheck);
    xmlfile::ReadTextAttr(node, "RefreshRate", link.m_Schedule.m_RefreshRateText);
    link.m_bMailedKnown = xmlfile::ReadTextAttr(node, "Mailed", link.m_Mailed) ? 1 : 0;
    link.m_DestAddress = ownerAddress;
    SetUpSchedule(link, context);
    list.push_back(std::move(link));
  }
}

// Elements each with a name: their decoded element name or their record.
using NamedElements = std::vector<std::pair<std::string, pugi::xml_node>>;
using Owned = std::vector<std::vector<pugi::xml_node>>;

// A name or an address as a record holds it once written.
std::string RecordKey(const std::string& name) { return xmlfile::XmlText(name); }

// One identity field as a record holds it, appended to `identity`. White
// space is compared as blanks: the main file and an attribute may bring a
// tab or a line break back as a blank.
void AppendIdentityField(std::string& identity, const std::string& value) {
  std::string text = xmlfile::XmlText(value);
  std::replace_if(
      text.begin(), text.end(), [](char c) { return c == '\t' || c == '\r' || c == '\n'; }, ' ');
  identity += text;
  identity += '\0';
}

// The identity fields of an account, joined as a record holds them.
std::string IdentityOf(const CAccounts& account) {
  std::string out;
  for (const IdentityField& f : kIdentity) AppendIdentityField(out, account.*f.field);
  return out;
}

// The identity an account element records, or nothing when it lacks one.
std::optional<std::string> RecordedIdentity(pugi::xml_node element) {
  std::string out;
  for (const IdentityField& f : kIdentity) {
    const pugi::xml_attribute a = element.attribute(f.attribute);
    if (!a) return std::nullopt;
    AppendIdentityField(out, a.value());
  }
  return out;
}

// Whether an element recording account name `record`, of element name
// `name`, may be the account now called `current`: the same name, or the
// element name the main file turned its name into.
bool NameFits(const std::string& record, const std::string& current, const std::string& name) {
  return record == RecordKey(current) ||
         (current == name && configfile::AccountElementName(record) == name);
}

// The elements of `elements` that carry `record`, with it.
NamedElements Recorded(const std::vector<pugi::xml_node>& elements, const char* record) {
  NamedElements out;
  for (pugi::xml_node element : elements)
    if (pugi::xml_attribute a = element.attribute(record)) out.emplace_back(a.value(), element);
  return out;
}
NamedElements Recorded(const NamedElements& elements, const char* record) {
  std::vector<pugi::xml_node> nodes;
  for (const auto& named : elements) nodes.push_back(named.second);
  return Recorded(nodes, record);
}

// Owners each with the key a record names them by, by their index.
using KeyedOwners = std::vector<std::pair<std::string, size_t>>;

// Gives each recorded element to an owner of its record's key, when the key
// is not `doubtful`: of one key, every element to its only owner when the
// key is whom the owner is (a member's address), or the n-th element to the
// n-th owner when there are as many of both. Otherwise whose element is
// whose cannot be told and none of them is given: elements recording only a
// name may have been saved for another account of that name.
void ClaimByRecord(const KeyedOwners& owners, const NamedElements& elements,
                   const std::string* doubtful, bool keyIsOwner, Owned& owned) {
  std::unordered_map<std::string, std::pair<std::vector<size_t>, size_t>> byKey;
  for (const auto& [key, owner] : owners) byKey[key].first.push_back(owner);
  for (const auto& [key, element] : elements) ++byKey[key].second;
  std::unordered_map<std::string, size_t> seen;
  for (const auto& [key, element] : elements) {
    const auto& [keyOwners, count] = byKey[key];
    if (doubtful && key == *doubtful) continue;
    if (keyIsOwner && keyOwners.size() == 1)
      owned[keyOwners[0]].push_back(element);
    else if (keyOwners.size() == count)
      owned[keyOwners[seen[key]++]].push_back(element);
  }
}

// The member elements below a domain account's elements, each with its
// decoded name, in document order.
NamedElements MemberElementsBelow(const std::vector<pugi::xml_node>& accountElements) {
  NamedElements out;
  for (pugi::xml_node owner : accountElements)
    for (pugi::xml_node child : xmlfile::ChildElements(owner))
      out.emplace_back(xmlfile::ElementName(child), child);
  return out;
}

// The element name of a member (D41): its address, or its name when it has
// none (an older file, a directory import).
std::string MemberElementOf(const DomainMember& member) {
  return MemberElementName(member.m_EMAIL.empty() ? member.m_NAME : member.m_EMAIL);
}

// Who owns the n-th element of one name among `owners` (in their order):
// the n-th owner, and the first owner any element beyond them, so each
// element is read once and owners sharing a name keep their own links.
size_t NthOwner(const std::vector<size_t>& owners, size_t n) {
  return owners[n < owners.size() ? n : 0];
}

// The member elements each member of `account` owns: those recording its
// address; in files without records the elements of its element name,
// and an element that is no member's goes by a member's name. In a marked
// file an element without a record goes to nobody.
Owned OwnedMemberElements(const CAccounts& account, const NamedElements& elements, bool marked) {
  const auto& members = account.m_Members;
  Owned owned(members.size());
  const NamedElements recorded = Recorded(elements, kMemberRecord);
  if (marked || !recorded.empty()) {
    KeyedOwners keyed;
    for (size_t i = 0; i < members.size(); ++i)
      if (members[i]) keyed.emplace_back(RecordKey(members[i]->m_EMAIL), i);
    ClaimByRecord(keyed, recorded, nullptr, true, owned);
    return owned;
  }
  using Owners = std::unordered_map<std::string, std::vector<size_t>>;
  Owners byElement, byName;
  for (size_t i = 0; i < members.size(); ++i) {
    if (!members[i]) continue;
    byElement[MemberElementOf(*members[i])].push_back(i);
    byName[MemberElementName(members[i]->m_NAME)].push_back(i);
  }
  auto find = [](const Owners& owners, const std::string& name) -> const std::vector<size_t>* {
    const auto it = owners.find(name);
    return it == owners.end() ? nullptr : &it->second;
  };
  std::unordered_map<std::string, size_t> seen;
  for (const auto& [name, element] : elements) {
    const std::vector<size_t>* owners = find(byElement, name);
    if (!owners) owners = find(byName, name);
    if (!owners) continue;
    owned[NthOwner(*owners, seen[name]++)].push_back(element);
  }
  return owned;
}

// Gives the elements of account element name `name` in a marked file to
// `owners`, the accounts giving that name, in their order: an element goes
// to an account whose name it may have been saved under and whose identity
// it records. While the owners are as many as the elements and each fits
// its own, none was added or removed and the n-th element is the n-th
// owner's (two accounts alike in everything the main file keeps keep their
// own this way). Otherwise an element goes to the one owner it fits, when
// the elements that fit that owner all record one name: elements recording
// two names were saved for two accounts, and which is its own cannot be told.
void ClaimByIdentity(const CMasterConfig& config, const std::string& name,
                     const std::vector<size_t>& owners, const std::vector<pugi::xml_node>& elements,
                     Owned& owned) {
  auto accountOf = [&config](size_t i) -> const CAccounts& {
    return *config.GetAccount(static_cast<int>(i));
  };
  auto nameFits = [&](pugi::xml_node element, size_t owner) {
    const pugi::xml_attribute record = element.attribute(kAccountRecord);
    return record && NameFits(record.value(), accountOf(owner).m_sAccountName, name);
  };
  std::vector<std::optional<std::string>> recorded;
  for (pugi::xml_node element : elements) recorded.push_back(RecordedIdentity(element));
  bool inOrder = elements.size() == owners.size();
  for (size_t n = 0; inOrder && n < owners.size(); ++n)
    inOrder = recorded[n] == IdentityOf(accountOf(owners[n])) && nameFits(elements[n], owners[n]);
  if (inOrder) {
    for (size_t n = 0; n < owners.size(); ++n) owned[owners[n]].push_back(elements[n]);
    return;
  }
  std::unordered_map<std::string, std::vector<size_t>> byIdentity;
  for (size_t owner : owners) byIdentity[IdentityOf(accountOf(owner))].push_back(owner);
  std::vector<std::vector<size_t>> fitting(elements.size());
  std::unordered_map<size_t, std::unordered_set<std::string>> fittedNames;
  for (size_t e = 0; e < elements.size(); ++e) {
    if (!recorded[e]) continue;
    const auto same = byIdentity.find(*recorded[e]);
    if (same == byIdentity.end()) continue;
    for (size_t owner : same->second) {
      if (!nameFits(elements[e], owner)) continue;
      fitting[e].push_back(owner);
      fittedNames[owner].insert(elements[e].attribute(kAccountRecord).value());
    }
  }
  for (size_t e = 0; e < elements.size(); ++e)
    if (fitting[e].size() == 1 && fittedNames[fitting[e][0]].size() == 1)
      owned[fitting[e][0]].push_back(elements[e]);
}

// Gives the elements of account element name `name` to `owners`, the
// accounts giving that name, in their order. Without records the n-th
// element goes to the n-th owner (any beyond them to the first). With them
// an element goes to the account its record names. The main file stores a
// name as its element name, so an account read from it may hold the element
// name although its links were saved under the name it had: while the
// owners are as many as the elements and each holds the name its element
// records or the element name, none was added or removed and the n-th
// element is the n-th owner's. Otherwise an owner holding the element name
// cannot be told from one renamed so, and takes nothing when another name
// is recorded.
void ClaimAccountElements(const CMasterConfig& config, const std::string& name,
                          const std::vector<size_t>& owners,
                          const std::vector<pugi::xml_node>& elements, bool marked, Owned& owned) {
  if (marked) {
    ClaimByIdentity(config, name, owners, elements, owned);
    return;
  }
  const NamedElements recorded = Recorded(elements, kAccountRecord);
  if (recorded.empty()) {
    for (size_t n = 0; n < elements.size(); ++n) owned[NthOwner(owners, n)].push_back(elements[n]);
    return;
  }
  auto nameOf = [&config](size_t i) -> const std::string& {
    return config.GetAccount(static_cast<int>(i))->m_sAccountName;
  };
  bool unchanged = recorded.size() == owners.size();
  for (size_t n = 0; unchanged && n < owners.size(); ++n) {
    const std::string& record = recorded[n].first;
    unchanged = NameFits(record, nameOf(owners[n]), name);
  }
  if (unchanged) {
    for (size_t n = 0; n < owners.size(); ++n) owned[owners[n]].push_back(recorded[n].second);
    return;
  }
  KeyedOwners keyed;
  for (size_t i : owners) keyed.emplace_back(RecordKey(nameOf(i)), i);
  const bool otherNames = std::any_of(recorded.begin(), recorded.end(),
                                      [&name](const auto& r) { return r.first != name; });
  ClaimByRecord(keyed, recorded, otherNames ? &name : nullptr, false, owned);
}

// The account elements each account owns.
Owned OwnedAccountElements(const CMasterConfig& config, const xmlfile::ElementsByKey& byName,
                           bool marked) {
  std::unordered_map<std::string, std::vector<size_t>> accounts;
  for (int i = 0; i < config.m_nAccounts; ++i)
    if (const CAccounts* account = config.GetAccount(i))
      accounts[configfile::AccountElementName(account->m_sAccountName)].push_back(
          static_cast<size_t>(i));
  Owned owned(static_cast<size_t>(config.m_nAccounts));
  for (const auto& [name, owners] : accounts)
    ClaimAccountElements(config, name, owners, xmlfile::GroupOf(byName, name), marked, owned);
  return owned;
}

// The element children of `parents` that are not `taken`, in document order.
std::vector<pugi::xml_node> Leftovers(const std::vector<pugi::xml_node>& parents,
                                      const std::function<bool(pugi::xml_node)>& taken) {
  std::vector<pugi::xml_node> out;
  for (pugi::xml_node parent : parents)
    for (pugi::xml_node child : xmlfile::ChildElements(parent))
      if (!taken(child)) out.push_back(child);
  return out;
}

// Whether an element is one of those in `owned`.
std::function<bool(pugi::xml_node)> OneOf(const Owned& owned) {
  auto claimed = std::make_shared<std::unordered_set<const pugi::xml_node_struct*>>();
  for (const auto& elements : owned)
    for (pugi::xml_node element : elements) claimed->insert(element.internal_object());
  return [claimed](pugi::xml_node node) { return claimed->count(node.internal_object()) > 0; };
}

// The link elements in `element` and below it, at any depth.
std::vector<pugi::xml_node> LinksWithin(pugi::xml_node element) {
  struct Walker : pugi::xml_tree_walker {
    std::vector<pugi::xml_node> links;
    bool for_each(pugi::xml_node& node) override {
      if (node.type() == pugi::node_element && xmlfile::ElementName(node) == kLink)
        links.push_back(node);
      return true;
    }
  } walker;
  if (xmlfile::ElementName(element) == kLink) walker.links.push_back(element);
  element.traverse(walker);
  return walker.links;
}

// Keeps `elements`, which go to nobody, as they are for the next save; one
// log line for each that holds links, saved for whom `whom` names.
std::vector<UnreadLinksElement> KeepUnread(CContext& context,
                                           const std::vector<pugi::xml_node>& elements,
                                           const std::function<std::string(pugi::xml_node)>& whom) {
  std::vector<UnreadLinksElement> out;
  for (pugi::xml_node element : elements) {
    UnreadLinksElement kept;
    std::ostringstream xml;
    element.print(xml, "", pugi::format_raw, pugi::encoding_utf8);
    kept.xml = xml.str();
    const std::vector<pugi::xml_node> links = LinksWithin(element);
    for (pugi::xml_node link : links)
      if (pugi::xml_attribute url = link.attribute("Link")) kept.links.push_back(url.value());
    if (!links.empty())
      sidefile::Log(context,
                    Format("ReadRSSXML: %zu links saved for %s are not read: no account of the "
                           "configuration is certainly theirs; they stay in the file",
                           links.size(), whom(element).c_str()));
    out.push_back(std::move(kept));
  }
  return out;
}

// Whom an element was saved for: its record, else its decoded name.
std::string RecordedOwner(pugi::xml_node element, const char* record) {
  const pugi::xml_attribute a = element.attribute(record);
  return a ? std::string(a.value()) : xmlfile::ElementName(element);
}

// Writes the kept elements into `parent` again.
void WriteUnread(CContext& context, pugi::xml_node parent,
                 const std::vector<UnreadLinksElement>& elements) {
  for (const UnreadLinksElement& element : elements) {
    const pugi::xml_parse_result result = parent.append_buffer(
        element.xml.data(), element.xml.size(), pugi::parse_default | pugi::parse_ws_pcdata_single,
        pugi::encoding_utf8);
    if (!result)
      sidefile::Log(context, std::string("SaveRSSXML: links kept for nobody cannot be written: ") +
                                 result.description());
  }
}

}  // namespace

std::string MemberElementName(const std::string& address) {
  std::string out;
  for (char c : address) {
    if (c == '@')
      out += "___";
    else if (c != ' ')
      out += c;
  }
  return out;
}

void SetUpSchedule(CFeedSource& link, CContext& context) {
  auto task = std::make_shared<CTaskItem>(7);
  task->m_nReserved1 = 0;
  task->m_nReserved2 = 0;
  task->m_bBusy = 0;
  task->m_Caption = "RSS Link";
  task->m_nReserved4 = 100;

  const std::string& rate = link.m_Schedule.m_RefreshRateText;
  int stepMinutes = 59;
  if (rate == "1") {
    link.m_RefreshRate = 1, stepMinutes = 5, task->m_bStepMode = 0;
  } else if (rate == "2") {
    link.m_RefreshRate = 2, stepMinutes = 5, task->m_bStepMode = 1;
  } else {
    link.m_RefreshRate = 3, stepMinutes = 59, task->m_bStepMode = 1;
  }

  const std::time_t now = platform::Clock::NowT();
  const std::tm today = platform::LocalTime(now);
  const int presetHour = stepMinutes / 60, presetMinute = stepMinutes % 60;
  long long hour = presetHour, minute = presetMinute;
  if (link.m_CurrentCheck.empty()) {
    hour = 0, minute = 1;
  } else {
    long long v[3] = {0, 0, 0};
    int n = ScanNumbers(link.m_CurrentCheck, v);
    if (n >= 2) hour = v[1];
    if (n >= 3) minute = v[2];
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59) {
      sidefile::Log(context, Format("ReadRSSXML: CurrentCheck %s of %s is no time of day",
                                    link.m_CurrentCheck.c_str(), link.m_Link.c_str()));
      hour = presetHour, minute = presetMinute;
    }
  }

  task->m_StartTime = LocalMoment(today, static_cast<int>(hour), static_cast<int>(minute));
  task->m_EndTime = LocalMoment(today, 23, 59);
  std::tm stepDay{};
  stepDay.tm_year = 76, stepDay.tm_mon = 5, stepDay.tm_mday = 5;
  task->m_Step = LocalMoment(stepDay, stepMinutes / 60, stepMinutes % 60);
  task->m_NextRun = task->m_StartTime;

  const std::tm start = platform::LocalTime(task->m_NextRun);
  if (start.tm_hour != today.tm_hour || start.tm_min != today.tm_min) {
    const std::time_t span = static_cast<std::time_t>(task->m_bStepMode ? stepMinutes : 5) * 60;
    while (task->m_NextRun <= now) task->m_NextRun += span;
  }
  link.m_CurrentCheck = DayHourMinute(task->m_NextRun);
  link.m_bProcessed = 0;
  link.m_bChanged = 0;
  link.m_pTaskItem = std::move(task);
}

std::string FilePath(const CContext& context) {
  return sidefile::DataFolderPath(context, kFileName);
}

}  // namespace rsslinks

bool CMasterConfig::SaveRSSXML() {
  PublishKnownSecrets();
  if (m_nAccounts <= 0 && m_UnreadRSSElements.empty()) {
    sidefile::Log(Context(), "write Config RSS have no accounts");
    return false;
  }
  std::vector<std::string> names(static_cast<size_t>(std::max(m_nAccounts, 0)));
  std::unordered_map<std::string, int> sharing;
  for (int i = 0; i < m_nAccounts; ++i) {
    const CAccounts* account = GetAccount(i);
    if (!account) continue;
    names[static_cast<size_t>(i)] = configfile::AccountElementName(account->m_sAccountName);
    ++sharing[names[static_cast<size_t>(i)]];
  }
  xmlfile::XmlDocument xml;
  pugi::xml_node root = xmlfile::AppendElement(xml.Doc(), rsslinks::kRoot);
  xmlfile::AppendAttribute(root, rsslinks::kRootRecord, rsslinks::kRootRecordValue);
  for (int i = 0; i < m_nAccounts; ++i) {
    const CAccounts* account = GetAccount(i);
    if (!account) continue;
    const std::string& name = names[static_cast<size_t>(i)];
    // Accounts sharing an element name are told apart by the order of their
    // elements where the records are not read, so each of them writes one.
    if (!account->m_ISMULTIPLE && account->m_RSSFeeds.empty() && sharing[name] < 2 &&
        account->m_UnreadRSSElements.empty())
      continue;
    pugi::xml_node element = xmlfile::AppendElement(root, name);
    xmlfile::AppendAttribute(element, rsslinks::kAccountRecord, account->m_sAccountName);
    for (const rsslinks::IdentityField& f : rsslinks::kIdentity)
      xmlfile::AppendAttribute(element, f.attribute, account->*f.field);
    if (account->m_ISMULTIPLE) {
      for (const auto& member : account->m_Members) {
        if (!member) continue;
        pugi::xml_node m = xmlfile::AppendElement(element, rsslinks::MemberElementOf(*member));
        if (!m) continue;
        xmlfile::AppendAttribute(m, rsslinks::kMemberRecord, member->m_EMAIL);
        for (const CFeedSource& link : member->m_RSSFeeds) rsslinks::AppendLink(m, link);
      }
    } else {
      for (const CFeedSource& link : account->m_RSSFeeds) rsslinks::AppendLink(element, link);
    }
    rsslinks::WriteUnread(Context(), element, account->m_UnreadRSSElements);
  }
  rsslinks::WriteUnread(Context(), root, m_UnreadRSSElements);
  return sidefile::Save(Context(), xml, rsslinks::FilePath(Context()));
}

bool CMasterConfig::ReadRSSXML() {
  const std::string path = rsslinks::FilePath(Context());
  if (!platform::PathExists(path)) return false;
  xmlfile::XmlDocument xml;
  if (!xml.Load(path)) {
    sidefile::Log(Context(), Format("Error loading XML document for config file %s", path.c_str()) +
                                 xml.ParseErrorText());
    // The links are written again after the RSS pass; keep the file that
    // could not be read instead of overwriting it.
    sidefile::MoveAside(Context(), path);
    return false;
  }
  // Every name decoded once, so an owner is found without a walk over its
  // siblings.
  const std::vector<pugi::xml_node> roots = xmlfile::SelectAll(xml.Doc(), rsslinks::kRoot);
  const bool marked = std::any_of(roots.begin(), roots.end(), [](pugi::xml_node root) {
    return static_cast<bool>(root.attribute(rsslinks::kRootRecord));
  });
  const rsslinks::Owned owned = rsslinks::OwnedAccountElements(
      *this, xmlfile::GroupChildElements(roots, xmlfile::ElementName), marked);
  // What goes to nobody stays in the file: the next save writes it back.
  m_UnreadRSSElements = rsslinks::KeepUnread(
      Context(), rsslinks::Leftovers(roots, rsslinks::OneOf(owned)), [](pugi::xml_node element) {
        return "account " + rsslinks::RecordedOwner(element, rsslinks::kAccountRecord);
      });
  for (int i = 0; i < m_nAccounts; ++i) {
    CAccounts* account = GetAccount(i);
    if (!account) continue;
    const std::vector<pugi::xml_node>& elements = owned[static_cast<size_t>(i)];
    std::function<bool(pugi::xml_node)> taken;
    if (account->m_ISMULTIPLE) {
      const rsslinks::Owned members =
          rsslinks::OwnedMemberElements(*account, rsslinks::MemberElementsBelow(elements), marked);
      for (size_t m = 0; m < account->m_Members.size(); ++m) {
        DomainMember* member = account->m_Members[m].get();
        if (!member) continue;
        rsslinks::ReadLinks(Context(), members[m], member->m_EMAIL, false, member->m_RSSFeeds);
      }
      taken = rsslinks::OneOf(members);
    } else {
      rsslinks::ReadLinks(Context(), elements, account->m_DEST, true, account->m_RSSFeeds);
      taken = [](pugi::xml_node child) { return xmlfile::ElementName(child) == rsslinks::kLink; };
    }
    const std::string& name = account->m_sAccountName;
    account->m_UnreadRSSElements = rsslinks::KeepUnread(
        Context(), rsslinks::Leftovers(elements, taken), [&name](pugi::xml_node element) {
          if (xmlfile::ElementName(element) == rsslinks::kLink) return "account " + name;
          return "member " + rsslinks::RecordedOwner(element, rsslinks::kMemberRecord) +
                 " of account " + name;
        });
  }
  PublishKnownSecrets();
  return true;
}
