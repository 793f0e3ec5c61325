#pragma once
#include <string>
#include <vector>

#include "config/PulledEmailsDb.h"

// The one configuration object of the program. Every part of the program
// reads and writes its members directly.
//
// The scalar settings are complete; the record members (accounts, members,
// SMTP servers, recipient headers, routing model, mailing lists) and the
// operations arrive with their records.
class CMasterConfig {
 public:
  CMasterConfig() = default;
  virtual ~CMasterConfig() = default;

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
  std::string m_datadir = "MAIL";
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
  int m_LEAVEMAIL = 0;
  std::string m_PWD;
  std::string m_UID;
  int m_PULL = 0;
  std::string m_POPHOST;
  int m_SMTPSERVER = 0;
  int m_smtpretries = 1;
  std::string m_DEST;
  int m_nAccounts = 0;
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
  int m_CurMailSizeOn = 0;
  int m_CurMailSizeLength = 0;
  int m_bConfigLoaded = 0;
  std::string m_LoadError;
  int m_bModified = 0;
  std::string m_NewRuleTemplateID;
  std::vector<std::string> m_RegexList;
  int m_bRegexListChanged = 0;
  std::vector<std::string> m_KeywordList;
  int m_bKeywordListChanged = 0;
  int m_SendNotificationsToPMOn = 1;
  int m_SendNotificationsToPMPOP3 = 1;
  int m_SendNotificationsToPMSMTP = 1;
  int m_sendfrompm = 0;
  int m_DatabaseType = 1;
  int m_UseSQLAuth = 1;
  std::string m_AccessDatabase;
  std::string m_SqlServerUser;
  std::string m_SqlServerPassword;
  std::string m_SqlServerName;
  std::string m_SqlDatabase;
  int m_UseDatabase = 1;
  int m_bSendInBlocks = 1;

  // ---- Fetched-mail table (MasterConfigDatabase.cpp) ----
  // A null connection means no database. No operation throws or fails its
  // caller: a database error is one receive-log line and a neutral result.
  std::string BuildConnectionString() const;
  DbConnectionPtr OpenDatabase();
  bool IsMailPulled(const std::string& key, const DbConnectionPtr& db);
  // The pull date of the key's row; none without a row (or a database).
  std::optional<std::time_t> GetPullDate(const std::string& key, const DbConnectionPtr& db);
  bool WriteMailIDToDB(const std::string& key, const DbConnectionPtr& db);
  bool CountRetry(const std::string& key, const DbConnectionPtr& db);
  int UpdateDatabase();
};
