#pragma once
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "config/feeds/FeedSource.h"

class CMasterConfig;

// An element of the RSS links file that went to no owner when it was read.
// Every save writes it back as it was read; nobody reads its links.
struct UnreadLinksElement {
  std::string xml;                 // the element as read
  std::vector<std::string> links;  // the Link values inside it, for the masking
};

// One member of a domain account.
class DomainMember {
 public:
  DomainMember() = default;
  virtual ~DomainMember();

  std::string m_NAME;   // a caption, usually the address; the member is its address (D41)
  std::string m_EMAIL;  // the member's mail address; names its RSS element
  int m_Active = 0;     // 1 for members read from the main file; nothing tests it
  std::vector<bvRSSFramework::CFeedSource> m_RSSFeeds;
};

// One message kept on a server and due for deletion later.
class DeleteSchedule {
 public:
  // m_DATE is always written and read in this fixed form, local time,
  // never in the locale's form.
  static constexpr const char* kDateFormat = "%d.%m.%Y %H:%M:%S";

  enum State { kAdded = 0, kStored = 1, kDeleted = 2 };

  std::string m_ID;    // the message's local id
  std::string m_DATE;  // local due time in kDateFormat
  int m_State = kAdded;

  // Local time `t` in kDateFormat.
  static std::string FormatDate(std::time_t t);
  // Reads a text in kDateFormat as local time; false when it is not one.
  static bool ParseDate(const std::string& text, std::time_t* t);
  // The due time of this entry; false when m_DATE cannot be read.
  bool GetDueTime(std::time_t* t) const { return ParseDate(m_DATE, t); }
};

// One mail account: a mailbox on an external POP3 or IMAP server and where
// its mail goes. A single account delivers to m_DEST; a domain account
// (m_ISMULTIPLE) serves the local domains listed in m_DEST and has members.
class CAccounts {
 public:
  explicit CAccounts(const std::string& name);
  virtual ~CAccounts();
  CAccounts(const CAccounts&) = delete;
  CAccounts& operator=(const CAccounts&) = delete;

  // False for a folder name that would leave the data folder: empty, ".",
  // "..", or holding '/' or NUL.
  static bool IsValidFolderName(const std::string& name);

  int m_ISMULTIPLE = 0;
  int m_LEAVEMAIL = 0;
  int m_PULL = 0;  // non-zero: received only by the pull-now run
  int m_USESCHEDULEDDELETING = 0;
  int m_SCHEDULEDDELETINGDAYS = 0;
  int m_ALLOWANONYMOUS = 0;
  int m_SENDTOPOSTMASTER = 0;
  std::string m_DEST;                  // destination address, or local domains separated by ";"
  std::vector<std::string> m_Domains;  // m_DEST split by ParseDomains
  std::string m_DATADIR;               // the account's folder in the data folder
  std::string m_sAccountName;
  std::string m_PWD;  // plain text in memory
  std::string m_UID;
  std::string m_POPHOST;
  int m_SERVERTYPE = 0;  // 0 POP3, 1 IMAP, 2 POP3 over SSL, 3 IMAP over SSL
  int m_PORT = 0;
  int m_USESSL = 0;                                     // 1 for server types 2 and 3
  std::vector<bvRSSFramework::CFeedSource> m_RSSFeeds;  // links of a single account
  std::vector<DeleteSchedule> m_DeleteSchedule;
  std::vector<std::unique_ptr<DomainMember>> m_Members;  // owned
  // Children of this account's element in the RSS links file that no member
  // (or, for a single account, no link) took when it was read.
  std::vector<UnreadLinksElement> m_UnreadRSSElements;
  // Service schedule.
  int m_intervall = 0;
  std::string m_checktime;
  std::string m_start;
  std::string m_stop;
  std::string m_at;
  int m_schedule_daily = 0;
  int m_schedule_weekly = 0;
  int m_MO = 0;
  int m_DI = 0;
  int m_MI = 0;
  int m_DO = 0;
  int m_FR = 0;
  int m_SA = 0;
  int m_SO = 0;
  int m_schedule_monthly = 0;
  std::string m_day_of_month;
  int m_SMTPSERVER = -1;  // index into CMasterConfig::m_SMTPServers
  int m_ADIMPORTONLYPRIMARY = 1;

  // Defaults of a new account in `config`. Members are released (and
  // dropped from the configuration's selected-account copy); the RSS links,
  // the delete schedule and the service schedule stay.
  void Reset(CMasterConfig& config);
  // Rebuilds m_Domains from m_DEST: split at ";", pieces trimmed of blanks
  // and tabs, empty pieces dropped.
  void ParseDomains();
  bool HasDomain(const std::string& domain) const;
  bool IsLocalAddress(const std::string& address);
  bool HasMember(const std::string& address) const;
  DomainMember* FindMember(const std::string& name) const;
  int FindMemberIndex(const std::string& name) const;
  int FindScheduledDelete(const std::string& mailId) const;
  // Appends an entry due m_SCHEDULEDDELETINGDAYS calendar days from now at
  // the same clock time.
  void AddMailToSchedule(const std::string& mailId);
  // Marks the entry deleted; null and no effect when the index is outside the list.
  DeleteSchedule* MarkScheduledDeleted(int index);
};

// How a mailbox of server type `serverType` (CAccounts::m_SERVERTYPE) is
// reached: protocol 1 POP3 or 2 IMAP, 0 for a type that is none of the
// four; TLS from the first byte for types 2 and 3.
struct MailboxAccess {
  int protocol = 0;
  bool tls = false;
};
MailboxAccess MailboxAccessOf(int serverType);
