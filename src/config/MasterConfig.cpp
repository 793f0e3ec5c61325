/*
 * The central configuration object: accounts, SMTP servers, searched recipient headers, routing
 * templates and mailing lists, with lookups over them. m_Accounts owns the accounts, but only the
 * first m_nAccounts count. SelectAccount copies one account's fields into the flat current-account
 * members. Mailing lists form a singly linked chain after the head node m_MailingLists, and two
 * cursors walk it, which ClearMailingLists must reset. PublishKnownSecrets gathers passwords and
 * secrets found in links for SetKnownSecrets, and LoadLegacyConfig calls it once reading is done.
 */
#include "config/MasterConfig.h"

#include <algorithm>
#include <climits>
#include <cstddef>

#include "common/AppCore.h"
#include "common/SecretMask.h"
#include "common/StrUtil.h"
#include "common/StringTable.h"

namespace {

// The order matters: InitDefaultPreparsed switches on only the first three entries and walks
// exactly these 12.
const char* const kRecipientHeaders[12] = {
    "TO",   "CC",           "BCC",         "X-RCPT-TO", "X-ENVELOPE-TO",      "X-RECIPIENT",
    "X-TO", "DELIVERED-TO", "ENVELOPE-TO", "RECEIVED",  "X-LYRIS-Message-ID", "X-ORIGINAL-TO"};

struct KeyHeader {
  const char* key;
  const char* header;
};
// Short keys mapped to header names. PreparsedKeyToHeader returns any key not listed here
// unchanged.
const KeyHeader kPreparsedKeys[] = {
    {"xrcptto", "X-RCPT-TO"},         {"xenvto", "X-ENVELOPE-TO"},
    {"xrcpt", "X-RECIPIENT"},         {"xto", "X-TO"},
    {"delto", "DELIVERED-TO"},        {"envto", "ENVELOPE-TO"},
    {"xlyris", "X-LYRIS-Message-ID"}, {"xoriginalto", "X-ORIGINAL-TO"}};

// String-table numbers of the routing texts.
constexpr unsigned kDistributionTypeText = 5;  // 5..9
constexpr unsigned kMatchAllText = 10;
constexpr unsigned kMatchOneText = 11;
// The numbers are consecutive, so a type value is added to the base, e.g. condition type 3 reads
// string 19.
constexpr unsigned kConditionTypeText = 16;  // 16..23
constexpr unsigned kOperatorText = 24;       // 24..27

// Characters that can continue a domain label. They tell "@x.com" apart from "@x.community".
bool IsDomainChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

}  // namespace

CMasterConfig::CMasterConfig(CContext& context)
    : m_CurMailSizeOn(m_MailSizeOn), m_CurMailSizeLength(m_MailSizeLength), m_Context(context) {}

// m_Members holds raw pointers to members owned by the accounts, so it is cleared before the
// accounts are freed.
CMasterConfig::~CMasterConfig() {
  m_Members.clear();
  m_Accounts.clear();
  ClearMailingLists();
}

void CMasterConfig::PublishKnownSecrets() const {
  // Secrets found in the database connection string come first. The global password, the SQL
  // Server password, and each account's password, feed links and unread links follow, then the
  // server passwords.
  std::vector<std::string> secrets = SecretsInValue(BuildConnectionString());
  secrets.push_back(m_PWD);
  secrets.push_back(m_SqlServerPassword);
  const auto addLink = [&secrets](const std::string& link) {
    for (std::string& secret : SecretsInValue(link)) secrets.push_back(std::move(secret));
  };
  const auto addLinks = [&addLink](const std::vector<bvRSSFramework::CFeedSource>& links) {
    for (const auto& link : links) addLink(link.m_Link);
  };
  // Links that nobody reads are still in the links file.
  const auto addUnread = [&addLink](const std::vector<UnreadLinksElement>& elements) {
    for (const UnreadLinksElement& element : elements)
      for (const std::string& link : element.links) addLink(link);
  };
  for (const auto& account : m_Accounts) {
    if (!account) continue;
    secrets.push_back(account->m_PWD);
    addLinks(account->m_RSSFeeds);
    for (const auto& member : account->m_Members)
      if (member) addLinks(member->m_RSSFeeds);
    addUnread(account->m_UnreadRSSElements);
  }
  addUnread(m_UnreadRSSElements);
  for (const CSMTPConfig& server : m_SMTPServers) secrets.push_back(server.m_Pass);
  SetKnownSecrets(SecretSource::kConfiguration, secrets);
}

// ---------------------------------------------------------------- accounts

bool CMasterConfig::SelectAccount(int index) {
  // GetAccount rejects any index outside the counted accounts, so an uncounted account cannot be
  // selected.
  CAccounts* account = GetAccount(index);
  if (account == nullptr) return false;
  m_nCurAccount = index;
  m_SERVERTYPE = account->m_SERVERTYPE;
  m_POPHOST = account->m_POPHOST;
  m_UID = account->m_UID;
  m_PWD = account->m_PWD;
  m_DEST = account->m_DEST;
  // These are non-owning pointers to the selected account's members, valid only while that account
  // exists.
  m_Members.clear();
  for (const auto& member : account->m_Members) m_Members.push_back(member.get());
  m_datadir = account->m_DATADIR;
  m_sAccountName = account->m_sAccountName;
  m_LEAVEMAIL = account->m_LEAVEMAIL;
  m_ISMULTIPLE = account->m_ISMULTIPLE;
  m_PORT = account->m_PORT;
  m_PULL = account->m_PULL;
  m_ALLOWANONYMOUS = account->m_ALLOWANONYMOUS;
  m_SENDTOPOSTMASTER = account->m_SENDTOPOSTMASTER;
  m_SMTPSERVER = account->m_SMTPSERVER;
  return true;
}

// Names are compared ignoring case, and the first match is selected.
bool CMasterConfig::SelectAccountByName(const std::string& name) {
  for (int i = 0; i < m_nAccounts; ++i) {
    CAccounts* account = GetAccount(i);
    if (account && EqualsNoCase(account->m_sAccountName, name)) return SelectAccount(i);
  }
  return false;
}

CAccounts* CMasterConfig::GetAccount(int index) const {
  // Both limits are checked because the count and the vector's size need not agree.
  if (index < 0 || index >= m_nAccounts || static_cast<size_t>(index) >= m_Accounts.size())
    return nullptr;
  return m_Accounts[static_cast<size_t>(index)].get();
}

CAccounts* CMasterConfig::FindAccountByName(const std::string& name) const {
  for (int i = 0; i < m_nAccounts; ++i) {
    CAccounts* account = GetAccount(i);
    if (account && EqualsNoCase(account->m_sAccountName, name)) return account;
  }
  return nullptr;
}

CAccounts* CMasterConfig::AddAccount(const std::string& name) {
  // After the counted accounts: an account whose reading was cut short
  // stays behind them, uncounted.
  const size_t at = std::min(static_cast<size_t>(std::max(m_nAccounts, 0)), m_Accounts.size());
  auto added = m_Accounts.insert(m_Accounts.begin() + static_cast<std::ptrdiff_t>(at),
                                 std::make_unique<CAccounts>(name));
  ++m_nAccounts;
  return added->get();
}

bool CMasterConfig::IsAccountNameUnique(const std::string& text) const {
  for (int i = 0; i < m_nAccounts; ++i) {
    CAccounts* account = GetAccount(i);
    if (account && EqualsNoCase(account->m_DATADIR, text)) return false;
  }
  return true;
}

CAccounts* CMasterConfig::FindAccountByAddress(const std::string& address) const {
  size_t at = address.find('@');
  // Without "@", the whole text is taken as the domain.
  const std::string domain = at == std::string::npos ? address : address.substr(at + 1);
  for (int i = 0; i < m_nAccounts; ++i) {
    CAccounts* account = GetAccount(i);
    // Accounts of server type 2 are never matched.
    if (account == nullptr || account->m_SERVERTYPE == 2) continue;
    const std::string& dest = account->m_DEST;
    bool match;
    if (!account->m_ISMULTIPLE)
      match = EqualsNoCase(dest, address);
    else if (dest.find('@') != std::string::npos)
      match = EqualsNoCase(dest, domain);
    else
      match = EqualsNoCase(dest, address) || EqualsNoCase(dest, domain);
    if (match) return account;
  }
  return nullptr;
}

// ------------------------------------------------------------ SMTP servers

CSMTPConfig* CMasterConfig::GetDefaultSMTPServer() {
  return GetSMTPServer(GetDefaultSMTPServerIndex());
}

// The first server flagged as default wins. When none is flagged the result is -1, which
// GetSMTPServer turns into nullptr.
int CMasterConfig::GetDefaultSMTPServerIndex() const {
  for (size_t i = 0; i < m_SMTPServers.size(); ++i)
    if (m_SMTPServers[i].m_DefaultServer) return static_cast<int>(i);
  return -1;
}

CSMTPConfig* CMasterConfig::GetSMTPServer(int index) {
  if (index < 0 || static_cast<size_t>(index) >= m_SMTPServers.size()) return nullptr;
  return &m_SMTPServers[static_cast<size_t>(index)];
}

// ------------------------------------------------------- recipient headers

bool CMasterConfig::IsRecipientHeader(const std::string& header) {
  for (const char* name : kRecipientHeaders)
    if (EqualsNoCase(header, name)) return true;
  return false;
}

// Headers are unique ignoring case. A duplicate is dropped, so the first entry and its active
// switch stay.
void CMasterConfig::AddPreparsed(const CustomPreparsed& entry) {
  for (const auto& p : m_Preparsed)
    if (EqualsNoCase(p.m_Header, entry.m_Header)) return;
  m_Preparsed.push_back(entry);
}

bool CMasterConfig::IsPreparsedHeaderActive(const std::string& header) const {
  for (const auto& p : m_Preparsed)
    if (p.m_Active && EqualsNoCase(p.m_Header, header)) return true;
  return false;
}

std::string CMasterConfig::PreparsedKeyToHeader(const std::string& key) {
  for (const auto& k : kPreparsedKeys)
    if (EqualsNoCase(key, k.key)) return k.header;
  return key;
}

// When called after the file's headers are read, as the legacy loader does, it only adds built-in
// headers not yet present, so the configured switches are kept.
void CMasterConfig::InitDefaultPreparsed() {
  for (size_t i = 0; i < 12; ++i) {
    CustomPreparsed entry;
    entry.m_Header = kRecipientHeaders[i];
    entry.m_Active = i < 3 ? 1 : 0;  // TO, CC and BCC are searched by default
    entry.m_Default = 1;
    AddPreparsed(entry);
  }
}

// Each piece is reduced to its address and trimmed. It is added only if it is a single valid
// address not already in the list, ignoring case.
void CMasterConfig::SplitAddressList(const std::string& value,
                                     std::vector<std::string>& list) const {
  const CUtil& util = Context().Util();
  auto consider = [&list, &util](const std::string& piece) {
    std::string candidate = TrimWhite(util.ExtractAddress(piece));
    if (util.IsSingleEmailAddress(candidate) && !util.ArrayContainsNoCase(candidate, list))
      list.push_back(candidate);
  };
  auto splitAt = [&consider](const std::string& text, char sep) {
    size_t start = 0;
    for (size_t p; (p = text.find(sep, start)) != std::string::npos; start = p + 1)
      consider(text.substr(start, p - start));
    consider(text.substr(start));
  };
  splitAt(value, ',');
  if (value.find(';') != std::string::npos) splitAt(value, ';');
}

int CMasterConfig::FindDomainAddresses(const std::string& domain, const std::string& text,
                                       std::vector<std::string>& list) const {
  // Matching is done on lowercased text, so the addresses found come out lowercase.
  const std::string needle = ToLowerAscii(TrimWhite(Format("@%s", domain.c_str())));
  const std::string lowered = ToLowerAscii(text);
  std::string collected;
  for (size_t pos = lowered.find(needle); pos != std::string::npos;
       pos = lowered.find(needle, pos + 1)) {
    // A needle followed by more of a domain name ("@example.com.evil.net")
    // names another domain.
    const size_t after = pos + needle.size();
    if (after < lowered.size()) {
      char c = lowered[after];
      if (IsDomainChar(c)) continue;
      // A dot counts as part of the domain only when a domain character follows it, so "@x.com."
      // at the end of a sentence still matches.
      if (c == '.' && after + 1 < lowered.size() && IsDomainChar(lowered[after + 1])) continue;
    }
    // The address runs back to white space or a list separator, so that
    // "a@x.com,b@x.com" yields both addresses.
    size_t start = pos;
    while (start > 0 && !IsSpace(lowered[start - 1]) && lowered[start - 1] != ',' &&
           lowered[start - 1] != ';')
      --start;
    size_t end = lowered.find_first_of(" \t\r\n\v\f,;", start);
    if (end == std::string::npos) end = lowered.size();
    // Each hit is followed by "; " so that SplitAddressList sees separate pieces. An address found
    // twice is gathered twice but added once.
    collected += Format("%s; ", lowered.substr(start, end - start).c_str());
  }
  if (!collected.empty()) SplitAddressList(collected, list);
  return 0;
}

// ----------------------------------------------------------- routing model

CMailRoutingTemplate* CMasterConfig::FindRoutingTemplate(const std::string& id) {
  int index = FindRoutingTemplateIndex(id);
  return index < 0 ? nullptr : &m_RoutingTemplates[static_cast<size_t>(index)];
}

// Ids are compared ignoring case, and the first match wins.
int CMasterConfig::FindRoutingTemplateIndex(const std::string& id) const {
  for (size_t i = 0; i < m_RoutingTemplates.size(); ++i)
    if (EqualsNoCase(m_RoutingTemplates[i].m_TemplateID, id)) return static_cast<int>(i);
  return -1;
}

// skipIndex lets an edited template be compared with every template but itself.
bool CMasterConfig::IsDuplicateTemplate(int distributionType, int allConditionsMustMatch,
                                        const std::vector<ConditionAttributesInfo>& conditions,
                                        int skipIndex) const {
  for (size_t i = 0; i < m_RoutingTemplates.size(); ++i) {
    if (static_cast<int>(i) == skipIndex) continue;
    const CMailRoutingTemplate& t = m_RoutingTemplates[i];
    if (t.m_DistributionType != distributionType ||
        t.m_AllConditionsMustMatch != allConditionsMustMatch)
      continue;
    // With no conditions given, any template with the same action and match mode counts as a
    // duplicate.
    if (conditions.empty()) return true;
    bool same = true;
    for (const auto& c : conditions)
      if (t.m_Conditions.size() != conditions.size() || !t.HasCondition(c)) {
        same = false;
        break;
      }
    if (same) return true;
  }
  return false;
}

std::string CMasterConfig::GetDistributionTypeName(int type) const {
  // Out-of-range types fall back to entry 0, e.g. type 9 reads string 5.
  if (type < 0 || type > 4) type = 0;
  return LoadResString(kDistributionTypeText + static_cast<unsigned>(type));
}

std::string CMasterConfig::GetConditionMatchText(int allConditionsMustMatch) const {
  return LoadResString(allConditionsMustMatch ? kMatchAllText : kMatchOneText);
}

std::string CMasterConfig::GetConditionTypeName(int type) const {
  if (type < 0 || type > 7) type = 0;
  return LoadResString(kConditionTypeText + static_cast<unsigned>(type));
}

std::string CMasterConfig::GetOperatorName(int op) const {
  // Operator 4 is answered with fixed text. Only operators 0 to 3 read the string table (24 to
  // 27).
  if (op == 4) return "Regex";
  if (op < 0 || op > 3) op = 0;
  return LoadResString(kOperatorText + static_cast<unsigned>(op));
}

// Unknown operators show as "=", the same as operator 0.
std::string CMasterConfig::GetOperatorSymbol(int op) const {
  switch (op) {
    case 1: return "~";
    case 2: return "<";
    case 3: return ">";
    case 4: return "RegEx";
    default: return "=";
  }
}

// ----------------------------------------------------------- mailing lists

MailingList* CMasterConfig::AddMailingList(const std::string& name) {
  // The head node carries no list of its own. A new list goes at the end, found by walking the
  // chain, so each addition takes time linear in the number of lists.
  MailingList* last = &m_MailingLists;
  while (last->m_pNext) last = last->m_pNext.get();
  last->m_pNext = std::make_unique<MailingList>(name);
  return last->m_pNext.get();
}

MailingListMember* CMasterConfig::AddMailingListMember(MailingList* list,
                                                       const std::string& address,
                                                       MailingListMember* last) {
  if (list == nullptr) return nullptr;
  // Starting from `last`, when given, saves walking from the first member. The loop still moves on
  // to the real end if `last` is not the tail.
  std::unique_ptr<MailingListMember>* link = last ? &last->m_pNext : &list->m_pMembers;
  while (*link) link = &(*link)->m_pNext;
  *link = std::make_unique<MailingListMember>(address);
  // The count is raised here only; code that removes members must lower it itself.
  ++list->m_nMembers;
  return link->get();
}

MailingList* CMasterConfig::FindMailingList(const std::string& name) const {
  // The wanted name is trimmed, but list names are compared as stored.
  const std::string wanted = TrimWhite(name);
  for (MailingList* list = m_MailingLists.m_pNext.get(); list; list = list->m_pNext.get())
    if (EqualsNoCase(list->m_Name, wanted)) return list;
  return nullptr;
}

void CMasterConfig::ClearMailingLists() {
  // Resetting the head's next pointer frees every list and, through their destructors, every
  // member.
  m_MailingLists.m_pNext.reset();
  m_MailingLists.m_nMembers = 0;
  // The cursors pointed into the freed chain.
  m_pCurMailingList = nullptr;
  m_pCurMailingListMember = nullptr;
}

// The members of each recipient that names a list are appended. Only the original recipients are
// scanned, so a member that is itself a list is not expanded.
void CMasterConfig::ApplyMailingLists(std::vector<std::string>& recipients) {
  CContext& context = Context();
  context.WriteOldLogEntry(LOG_SEND, "Apply mailing list ");
  std::vector<std::string> collected;
  const size_t count = recipients.size();
  for (size_t i = 0; i < count; ++i) {
    m_pCurMailingList = FindMailingList(recipients[i]);
    if (m_pCurMailingList == nullptr) continue;
    // After each list the member cursor ends at nullptr, while m_pCurMailingList stays on the last
    // list found.
    for (m_pCurMailingListMember = m_pCurMailingList->m_pMembers.get(); m_pCurMailingListMember;
         m_pCurMailingListMember = m_pCurMailingListMember->m_pNext.get()) {
      collected.push_back(m_pCurMailingListMember->m_Address);
      context.WriteOldLogEntry(LOG_SEND, Format("Add mailing list member %s",
                                                m_pCurMailingListMember->m_Address.c_str()));
    }
  }
  // Each member is checked against the growing recipients, ignoring case, so an address in two
  // lists or already present is added once.
  for (const std::string& address : collected)
    if (!context.Util().ArrayContainsNoCase(address, recipients)) recipients.push_back(address);
}

// Converts seconds to milliseconds in 64-bit arithmetic, clamped to 1..INT_MAX. Zero or negative
// seconds give 1, and 3000000 seconds give INT_MAX.
int CMasterConfig::TimeoutMs(int seconds) {
  const long long ms = static_cast<long long>(seconds) * 1000;
  if (ms < 1) return 1;
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}
