#pragma once
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/Context.h"
#include "config/Accounts.h"
#include "config/CustomPreparsed.h"
#include "config/MailRoutingModel.h"
#include "config/MailingList.h"
#include "config/PulledEmailsDb.h"
#include "config/SMTPConfig.h"
#include "platform/FileOps.h"

// The one configuration object of the program. Every part of the program
// reads and writes its members directly; there is no lock.
//
// Accounts: every loop over the accounts runs from 0 to m_nAccounts - 1.
// Whoever appends an account to m_Accounts raises m_nAccounts, whoever
// removes one lowers it.
//
// Selected account: SelectAccount copies one account's values into the
// selected-account members (m_datadir, m_sAccountName, m_ISMULTIPLE, ...),
// which delivery and the archive pass read. m_datadir therefore names the
// selected account's folder; the configured "datadir" setting lives in
// m_datadirSetting, which the main-file reader sets together with m_datadir
// and the main-file writer writes.
class CMasterConfig {
 public:
  // Its log lines go to `context`, which also names the data folder that
  // its files lie in and the utility object its readers use.
  explicit CMasterConfig(CContext& context);
  virtual ~CMasterConfig();
  CMasterConfig(const CMasterConfig&) = delete;
  CMasterConfig& operator=(const CMasterConfig&) = delete;

  // Head of the mailing-list chain: m_MailingLists.m_pNext is the first list.
  MailingList m_MailingLists;
  MailingList* m_pCurMailingList = nullptr;
  MailingListMember* m_pCurMailingListMember = nullptr;
  int m_ArchivingOn = 0;
  int m_ArchivingPeriod = 0;
  std::string m_ArchivingFolder;
  int m_ArchivingDelete = 0;
  int m_ArchivingDeleteOnly = 0;
  int m_LogArchivingOn = 0;
  int m_LogArchivingPeriod = 0;
  std::string m_LogArchivingFolder;
  int m_LogArchivingDelete = 0;
  int m_LogArchivingDeleteOnly = 0;
  std::string m_ProgramVersion;
  std::string m_trovanixVersion;
  std::string m_datadir = "MAIL";  // the selected account's folder after SelectAccount
  // The configured "datadir" setting: the main-file reader sets it together
  // with m_datadir, the main-file writer writes it; SelectAccount leaves it.
  std::string m_datadirSetting = "MAIL";
  std::string m_sAccountName;
  int m_poptimeout = 60;
  int m_smtptimeout = 60;
  int m_connecttimeout = 10;
  int m_ShortenLogOn = 0;
  int m_ShortenLogLength = 0;
  int m_bHasVersion = 0;
  std::string m_DomainName;
  std::vector<std::string> m_BadAttachments;
  std::vector<std::string> m_GoodAttachments;
  int m_ScanAllExceptGoods = 1;
  int m_bAttachmentListsChanged = 0;
  int m_ISMULTIPLE = 0;
  int m_ALLOWANONYMOUS = 1;
  int m_SENDTOPOSTMASTER = 1;
  int m_nCurAccount = 0;
  std::vector<std::unique_ptr<CAccounts>> m_Accounts;  // file order; owned
  int m_LEAVEMAIL = 0;
  std::string m_PWD;
  std::string m_UID;
  int m_PULL = 0;
  std::string m_POPHOST;
  int m_SMTPSERVER = 0;
  int m_smtpretries = 1;
  std::string m_DEST;
  std::vector<DomainMember*> m_Members;  // the selected account's members; not owned
  int m_nAccounts = 0;
  // Elements of the RSS links file that went to no account when it was read.
  std::vector<UnreadLinksElement> m_UnreadRSSElements;
  int m_SERVERTYPE = 0;
  int m_PORT = 0;
  std::string m_CmdLineStart;
  std::string m_CmdLineEnd;
  std::string m_CmdLineVirusCheck;
  int m_HyperlinkOn = 0;
  int m_AutoUpdateOn = 0;
  int m_ExtractAttachments = 0;
  int m_ExtractAttachmentsNotifyUser = 0;
  int m_ExtractAttachmentsNotifyPM = 0;
  int m_OldLogFormatOn = 1;
  int m_MailSizeOn = 0;
  int m_MailSizeLength = 0;
  std::string m_MailSizeFrom = "00:00:00";
  std::string m_MailSizeTo = "00:00:00";
  int m_AutoResendOn = 0;
  int m_MailLimitOn = 0;
  int m_MailLimitCount = 0;
  // Copies of m_MailSizeOn / m_MailSizeLength taken at construction and when
  // a file is read; the IMAP retrieval reads these.
  int m_CurMailSizeOn = 0;
  int m_CurMailSizeLength = 0;
  int m_bConfigLoaded = 0;
  std::string m_LoadError;
  std::vector<CustomPreparsed> m_Preparsed;
  int m_bModified = 0;
  std::vector<CMailRoutingTemplate> m_RoutingTemplates;
  std::vector<ConditionAttributesInfo> m_EditTemplateConditions;
  std::vector<MailRoutingRule> m_RoutingRules;
  std::vector<ConditionAttributeValue> m_EditRuleValues;
  MailRoutingRule* m_pEditRule = nullptr;
  std::string m_NewRuleTemplateID;
  std::vector<std::string> m_RegexList;
  int m_bRegexListChanged = 0;
  std::vector<std::string> m_KeywordList;
  int m_bKeywordListChanged = 0;
  std::vector<CSMTPConfig> m_SMTPServers;
  int m_SendNotificationsToPMOn = 1;
  int m_SendNotificationsToPMPOP3 = 1;
  int m_SendNotificationsToPMSMTP = 1;
  int m_sendfrompm = 0;
  int m_DatabaseType = 1;  // 1 Jet file (SQLite here), 0 SQL Server (ODBC)
  int m_UseSQLAuth = 1;    // 1 integrated security, 0 user and password
  std::string m_AccessDatabase;
  std::string m_SqlServerUser;
  std::string m_SqlServerPassword;
  std::string m_SqlServerName;
  std::string m_SqlDatabase;
  int m_UseDatabase = 1;
  int m_bSendInBlocks = 1;

  // A configured time-out in seconds as the milliseconds a connection waits:
  // at least 1 and never overflowing, so no setting makes a wait endless.
  static int TimeoutMs(int seconds);

  // Accounts.
  int GetAccountCount() const { return m_nAccounts; }
  bool SelectAccount(int index);
  bool SelectAccountByName(const std::string& name);
  CAccounts* GetAccount(int index) const;
  CAccounts* FindAccountByName(const std::string& name) const;
  // Creates, appends and counts an account; returns it.
  CAccounts* AddAccount(const std::string& name);
  bool IsAccountNameUnique(const std::string& text) const;
  CAccounts* FindAccountByAddress(const std::string& address) const;

  // SMTP servers; pointers stay valid until m_SMTPServers changes.
  CSMTPConfig* GetDefaultSMTPServer();
  int GetDefaultSMTPServerIndex() const;
  CSMTPConfig* GetSMTPServer(int index);

  // Recipient headers and address lists.
  static bool IsRecipientHeader(const std::string& header);
  void AddPreparsed(const CustomPreparsed& entry);
  bool IsPreparsedHeaderActive(const std::string& header) const;
  static std::string PreparsedKeyToHeader(const std::string& key);
  // Appends the twelve built-in headers that are missing.
  void InitDefaultPreparsed();
  // Appends the single valid addresses of a header value that the list does
  // not hold yet (letter case ignored). An address list joined by ";" never
  // reaches the list as one entry.
  void SplitAddressList(const std::string& value, std::vector<std::string>& list) const;
  // Appends, in lower case, the addresses of `domain` found in `text`;
  // an address whose domain merely begins with `domain` is not one. Returns 0.
  int FindDomainAddresses(const std::string& domain, const std::string& text,
                          std::vector<std::string>& list) const;

  // Routing model. The texts come from the string table.
  CMailRoutingTemplate* FindRoutingTemplate(const std::string& id);
  int FindRoutingTemplateIndex(const std::string& id) const;
  bool IsDuplicateTemplate(int distributionType, int allConditionsMustMatch,
                           const std::vector<ConditionAttributesInfo>& conditions,
                           int skipIndex) const;
  std::string GetDistributionTypeName(int type) const;
  std::string GetConditionMatchText(int allConditionsMustMatch) const;
  std::string GetConditionTypeName(int type) const;
  std::string GetOperatorName(int op) const;
  std::string GetOperatorSymbol(int op) const;

  // Mailing lists.
  MailingList* AddMailingList(const std::string& name);
  // `last`, when given, is the list's last member: appending after it spares
  // the walk to the end (a reader appending many).
  MailingListMember* AddMailingListMember(MailingList* list, const std::string& address,
                                          MailingListMember* last = nullptr);
  MailingList* FindMailingList(const std::string& name) const;
  void ClearMailingLists();
  // Adds the members of every list named among the recipients; writes
  // "Apply mailing list " and one "Add mailing list member %s" per member
  // into the send log.
  void ApplyMailingLists(std::vector<std::string>& recipients);

  // Configuration files; defined by the configuration file layer.
  bool LoadConfig();
  bool SaveConfig();
  bool LoadLegacyConfig(const std::string& path);
  bool LoadSpamListsXML();
  bool SaveSpamListsXML();
  bool LoadScheduledDeletingXML();
  bool SaveScheduledDeletingXML();
  // Empties the account's delete schedule, in its list and in the file
  // (saved at once); false when the file could not be saved.
  bool DropScheduledDeletes(CAccounts& account);
  // The mailbox an IMAP account that keeps its mail fetched from: its
  // UIDVALIDITY, and since when the mails fetched from it are known by
  // their UIDs (0: since ever), in the file "QuorvexUidValidity.xml"
  // (UidValidityFile.cpp). None for an account with nothing stored, or
  // when the file cannot be read. A mailbox that replaced another is
  // `keyed`: the keys of its fetched-mail rows carry its UIDVALIDITY. One
  // stored without (by an older version) with `since` knows its rows by
  // their pull date.
  struct MailboxIdentity {
    unsigned long long uidValidity = 0;
    std::time_t since = 0;
    bool keyed = false;
  };
  std::optional<MailboxIdentity> LoadMailboxIdentity(const std::string& accountName);
  // Stores the account's identity, the file saved atomically; false when it
  // could not be saved.
  bool SaveMailboxIdentity(const std::string& accountName, const MailboxIdentity& identity);
  bool ReadRSSXML();
  bool SaveRSSXML();
  bool LoadServiceScheduleXML();
  bool SaveServiceScheduleXML();
  // Hands every password of the configuration and the secrets of every
  // configured link to the masking of outgoing texts; called whenever the
  // configuration is read or written.
  void PublishKnownSecrets() const;

  // ---- Fetched-mail table (MasterConfigDatabase.cpp) ----
  // A null connection means no database. No operation throws or fails its
  // caller: a database error is one receive-log line and a neutral result
  // (CountRetry hands its error to the caller instead).
  std::string BuildConnectionString() const;
  // Null on failure, with the error's text in `errorText` when given.
  DbConnectionPtr OpenDatabase(std::string* errorText = nullptr);
  // With a `mailbox`, only rows of that mailbox count: not those of one it
  // replaced, whose mails had the same keys.
  bool IsMailPulled(const std::string& key, const DbConnectionPtr& db,
                    const MailboxIdentity* mailbox = nullptr);
  // The pull date of the key's row; none without a row (or a database).
  std::optional<std::time_t> GetPullDate(const std::string& key, const DbConnectionPtr& db,
                                         const MailboxIdentity* mailbox = nullptr);
  bool WriteMailIDToDB(const std::string& key, const DbConnectionPtr& db,
                       const MailboxIdentity* mailbox = nullptr);
  // Counts one more failed delivery of the key's mail. Counted: an attempt
  // was left and is now recorded. Exhausted: no attempt is left (with the
  // database switched off none is ever kept). NotRecorded: the database is
  // configured but the count could not be read or written (no connection,
  // disk full, locked, unreachable); `errorText` then says why when given.
  enum class RetryCount { Counted, Exhausted, NotRecorded };
  RetryCount CountRetry(const std::string& key, const DbConnectionPtr& db,
                        std::string* errorText = nullptr);
  int UpdateDatabase();

  // Where the configuration's log lines go and where its data folder lies.
  CContext& Context() const { return m_Context; }
  void Log(const std::string& text) const { Context().WriteOldLogEntry(LOG_RECEIVE, text); }

  // ---- Paths read from the configuration files (ConfiguredPaths.cpp) ----
  // Where a folder or file setting points on this machine, by the one rule of
  // platform::ClassifyConfiguredPath: a relative path lies below the data
  // folder; a Windows path is never used: the database and the archive
  // folders fall back to their defaults in the data folder and a file-routing
  // rule is skipped, each named once per run by a receive-log line. The
  // settings keep their values, so a save writes them back unchanged.
  std::string DatabaseFilePath() const;        // the embedded database file
  std::string ArchivingFolderPath() const;     // default: data folder + "Archives"
  std::string LogArchivingFolderPath() const;  // default: data folder + "Archives"
  // The folder of file-routing rule `index` ("" when it names none);
  // nullopt for a Windows folder: the rule is skipped.
  std::optional<std::string> RoutingRuleFolder(size_t index) const;
  // Names, once, every Windows path among the settings in use; the loaders
  // call it, so a run reports them also when it does not use them.
  void ReportWindowsPaths() const;

 private:
  CContext& m_Context;
  // The scheduled-deleting file as this run last read or wrote it, and the
  // accounts and entries it was read into. The receive pass loads the file
  // for every account; while neither changed but by receiving, a load finds
  // nothing the lists lack (ScheduledDeletingFile.cpp).
  struct ScheduledDeletingSeen {
    std::optional<platform::FileIdentity> file;
    int accounts = 0;
    size_t entries = 0;
    std::vector<std::string> unknownAccounts;  // their lines are written by every load
  };
  ScheduledDeletingSeen m_ScheduledDeletingSeen;
  // The identities file as last read or written, by folded account name.
  struct MailboxIdentitiesSeen {
    std::optional<platform::FileIdentity> file;
    std::map<std::string, MailboxIdentity> byAccount;
  };
  MailboxIdentitiesSeen m_MailboxIdentitiesSeen;
  // The Windows-path lines written so far in this run.
  mutable std::set<std::string> m_ReportedWindowsPaths;
  // The fallback for a setting: its resolved path, or `fallback` with one
  // receive-log line (`instead` says what happens) when it is a Windows path.
  std::string LocalPathOf(const char* setting, const std::string& value,
                          const std::string& fallback, const std::string& instead) const;
  void ReportWindowsPath(const std::string& setting, const std::string& value,
                         const std::string& instead) const;
};
