/*
 * Implements the account records: folder name checks, the domain list of a domain account, member
 * and scheduled-delete lookups, and the local-time dates of the delete schedule. Reset returns an
 * account to new-account defaults. Before releasing its members, it removes them from the
 * configuration's m_Members, so that vector keeps no pointer into freed members. IsLocalAddress
 * parses m_DEST into m_Domains only while that list is empty. After m_DEST changes, ParseDomains
 * must therefore be called again for the new domains to count.
 */
#include "config/Accounts.h"

#include <time.h>

#include <algorithm>
#include <cstring>

#include "common/StrUtil.h"
#include "config/MasterConfig.h"
#include "platform/Clock.h"

DomainMember::~DomainMember() = default;

bool CAccounts::IsValidFolderName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

std::string DeleteSchedule::FormatDate(std::time_t t) {
  std::tm tm = platform::LocalTime(t);
  char buf[64];
  size_t n = std::strftime(buf, sizeof buf, kDateFormat, &tm);
  return std::string(buf, n);
}

bool DeleteSchedule::ParseDate(const std::string& text, std::time_t* t) {
  std::tm tm{};
  const char* end = ::strptime(text.c_str(), kDateFormat, &tm);
  // A text strptime cannot read, or one with anything after the format, is not a date.
  if (end == nullptr || *end != '\0') return false;
  const int day = tm.tm_mday, month = tm.tm_mon, year = tm.tm_year;
  // tm_isdst -1 lets mktime decide whether daylight-saving time applies to that local time.
  tm.tm_isdst = -1;
  std::time_t result = std::mktime(&tm);
  if (result == static_cast<std::time_t>(-1)) return false;
  // mktime moves a day that the month does not have (31.02.) into the next
  // month: such a text is not a date.
  if (tm.tm_mday != day || tm.tm_mon != month || tm.tm_year != year) return false;
  *t = result;
  return true;
}

CAccounts::CAccounts(const std::string& name) : m_DATADIR(name), m_sAccountName(name) {}

CAccounts::~CAccounts() = default;

void CAccounts::Reset(CMasterConfig& config) {
  m_POPHOST.clear();
  m_UID.clear();
  m_PWD.clear();
  m_DATADIR.clear();
  m_DEST.clear();
  m_Domains.clear();
  // The selected-account copy must not keep pointers to members released here.
  auto& selected = config.m_Members;
  // Every pointer in the configuration's m_Members that is owned by this account is erased.
  // Pointers of other accounts stay.
  selected.erase(std::remove_if(selected.begin(), selected.end(),
                                [this](DomainMember* m) {
                                  for (const auto& own : m_Members)
                                    if (own.get() == m) return true;
                                  return false;
                                }),
                 selected.end());
  m_Members.clear();
  m_sAccountName.clear();
  m_LEAVEMAIL = 0;
  m_ISMULTIPLE = 0;
  m_SERVERTYPE = 0;
  m_USESSL = 0;
  m_PULL = 0;
  m_USESCHEDULEDDELETING = 0;
  // 110 is the POP3 port, which matches the server type 0 set above.
  m_PORT = 110;
  m_SCHEDULEDDELETINGDAYS = 3;
  m_ALLOWANONYMOUS = 1;
  m_SENDTOPOSTMASTER = 1;
  m_SMTPSERVER = config.GetDefaultSMTPServerIndex();
  m_ADIMPORTONLYPRIMARY = 1;
}

void CAccounts::ParseDomains() {
  m_Domains.clear();
  for (const std::string& piece : SplitString(m_DEST, ';')) {
    std::string domain = TrimWhite(piece);
    if (!domain.empty()) m_Domains.push_back(domain);
  }
}

bool CAccounts::HasDomain(const std::string& domain) const {
  for (const std::string& d : m_Domains)
    if (EqualsNoCase(d, domain)) return true;
  return false;
}

bool CAccounts::IsLocalAddress(const std::string& address) {
  size_t at = address.find('@');
  // An address without "@" is taken whole as the domain.
  std::string domain = at == std::string::npos ? address : address.substr(at + 1);
  if (m_Domains.empty()) ParseDomains();
  return HasDomain(domain);
}

bool CAccounts::HasMember(const std::string& address) const {
  for (const auto& member : m_Members)
    if (member && EqualsNoCase(member->m_EMAIL, address)) return true;
  return false;
}

DomainMember* CAccounts::FindMember(const std::string& name) const {
  int index = FindMemberIndex(name);
  // A negative index from FindMemberIndex means no member of that name, compared without regard to
  // case.
  return index < 0 ? nullptr : m_Members[static_cast<size_t>(index)].get();
}

int CAccounts::FindMemberIndex(const std::string& name) const {
  for (size_t i = 0; i < m_Members.size(); ++i)
    if (m_Members[i] && EqualsNoCase(m_Members[i]->m_NAME, name)) return static_cast<int>(i);
  return -1;
}

int CAccounts::FindScheduledDelete(const std::string& mailId) const {
  for (size_t i = 0; i < m_DeleteSchedule.size(); ++i)
    if (EqualsNoCase(m_DeleteSchedule[i].m_ID, mailId)) return static_cast<int>(i);
  return -1;
}

void CAccounts::AddMailToSchedule(const std::string& mailId) {
  // Whole calendar days: the clock time stays the same across a change of
  // daylight-saving time.
  const std::time_t now = platform::Clock::NowT();
  std::tm tm = platform::LocalTime(now);
  // tm_mday may pass the month's last day; mktime normalizes it. For example, 30 January plus 3
  // days becomes 2 February at the same clock time.
  tm.tm_mday += m_SCHEDULEDDELETINGDAYS;
  tm.tm_isdst = -1;
  std::time_t due = std::mktime(&tm);
  // If mktime fails, the due time falls back to whole 86400-second days from now, which can differ
  // by an hour across a daylight-saving change.
  if (due == static_cast<std::time_t>(-1))
    due = now + static_cast<std::time_t>(m_SCHEDULEDDELETINGDAYS) * 86400;
  DeleteSchedule entry;
  entry.m_ID = mailId;
  entry.m_DATE = DeleteSchedule::FormatDate(due);
  entry.m_State = DeleteSchedule::kAdded;
  m_DeleteSchedule.push_back(std::move(entry));
}

DeleteSchedule* CAccounts::MarkScheduledDeleted(int index) {
  // A negative index or one past the end leaves the schedule untouched.
  if (index < 0 || static_cast<size_t>(index) >= m_DeleteSchedule.size()) return nullptr;
  DeleteSchedule& entry = m_DeleteSchedule[static_cast<size_t>(index)];
  entry.m_State = DeleteSchedule::kDeleted;
  return &entry;
}

MailboxAccess MailboxAccessOf(int serverType) {
  // Types 0 and 2 are POP3, 1 and 3 are IMAP, and 2 and 3 add TLS. Any other value gives protocol
  // 0 without TLS.
  switch (serverType) {
    case 0: return {1, false};
    case 1: return {2, false};
    case 2: return {1, true};
    case 3: return {2, true};
    default: return {};
  }
}
