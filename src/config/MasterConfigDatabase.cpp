#include <cstdlib>
#include <string>
#include <vector>

#include "common/AppCore.h"
#include "config/MasterConfig.h"
#include "platform/Clock.h"

namespace {

DbSettings SettingsOf(const CMasterConfig& c) {
  DbSettings s;
  s.DatabaseType = c.m_DatabaseType;
  s.UseSQLAuth = c.m_UseSQLAuth;
  // Resolved here, so a Windows path is named in the log (once) when it is used.
  s.AccessDatabase = c.m_DatabaseType != 0 ? c.DatabaseFilePath() : c.m_AccessDatabase;
  s.SqlServerUser = c.m_SqlServerUser;
  s.SqlServerPassword = c.m_SqlServerPassword;
  s.SqlServerName = c.m_SqlServerName;
  s.SqlDatabase = c.m_SqlDatabase;
  return s;
}

void LogDbException(const CMasterConfig& config, const DbError& e) {
  config.Log("db exception " + e.Text());
}

// A configuration written by version 8 at build 1060 or later has the
// retry column already.
bool VersionHasRetryColumn(const std::string& version) {
  std::string last = version.size() > 4 ? version.substr(version.size() - 4) : version;
  return std::atoi(last.c_str()) >= 1060 && std::atoi(version.substr(0, 1).c_str()) == 8;
}

const char* const kSelectFile = "SELECT \"File\" FROM \"PulledEmails\" WHERE ";
const char* const kSelectPullDate = "SELECT \"PullDate\" FROM \"PulledEmails\" WHERE ";
const char* const kSelectRetries =
    "SELECT \"NrOfRetries\" FROM \"PulledEmails\" WHERE \"File\" = ?";
const char* const kInsert =
    "INSERT INTO \"PulledEmails\" (\"File\", \"PullDate\", \"NrOfRetries\") VALUES (?, ?, ?)";
const char* const kUpdateRetries =
    "UPDATE \"PulledEmails\" SET \"NrOfRetries\" = ? WHERE \"File\" = ?";
const char* const kProbeRetryColumn = "SELECT \"NrOfRetries\" FROM \"PulledEmails\" WHERE 1 = 0";
const char* const kAddRetryColumn = "ALTER TABLE \"PulledEmails\" ADD \"NrOfRetries\" INTEGER NULL";

}  // namespace

std::string CMasterConfig::BuildConnectionString() const {
  return BuildDbConnectionString(SettingsOf(*this), Context().DataFolder());
}

DbConnectionPtr CMasterConfig::OpenDatabase(std::string* errorText) {
  DbError error;
  DbConnectionPtr db = OpenDbConnection(SettingsOf(*this), Context().DataFolder(), &error);
  if (!db) {
    LogDbException(*this, error);
    if (errorText) *errorText = error.Text();
  }
  return db;
}

namespace {

using Mailbox = CMasterConfig::MailboxIdentity;

// The key a row of the mailbox's mail is written under. A mailbox that
// replaced another writes its UIDVALIDITY into the key: its rows are told
// from the old mailbox's by what they hold, not by when they were written.
std::string KeyWithValue(const std::string& key, const Mailbox& mailbox) {
  return key + "#" + std::to_string(mailbox.uidValidity);
}

std::string RowKey(const std::string& key, const Mailbox* mailbox) {
  if (!mailbox || mailbox->uidValidity == 0 || (!mailbox->keyed && mailbox->since <= 0)) return key;
  return KeyWithValue(key, *mailbox);
}

// The condition for the rows of the key's mail in the mailbox.
std::string RowsOf(const std::string& key, const Mailbox* mailbox, std::vector<DbValue>& params) {
  if (!mailbox || mailbox->uidValidity == 0) {
    params.push_back(DbValue::Text(key));
    return "\"File\" = ?";
  }
  params.push_back(DbValue::Text(KeyWithValue(key, *mailbox)));
  if (mailbox->keyed) return "\"File\" = ?";
  // Rows without the value are this mailbox's too: it replaced none, or its
  // stored identity went. Once an older version recorded a change, only
  // those pulled since then.
  params.push_back(DbValue::Text(key));
  if (mailbox->since <= 0) return "(\"File\" = ? OR \"File\" = ?)";
  params.push_back(DbValue::Time(mailbox->since));
  return "(\"File\" = ? OR (\"File\" = ? AND \"PullDate\" >= ?))";
}

}  // namespace

bool CMasterConfig::IsMailPulled(const std::string& key, const DbConnectionPtr& db,
                                 const MailboxIdentity* mailbox) {
  if (!db || !m_UseDatabase) return false;
  std::vector<DbRow> rows;
  DbError error;
  std::vector<DbValue> params;
  const std::string where = RowsOf(key, mailbox, params);
  if (!db->Execute(kSelectFile + where, params, {DbType::Text}, &rows, 1, &error)) {
    LogDbException(*this, error);
    return false;
  }
  return !rows.empty();
}

std::optional<std::time_t> CMasterConfig::GetPullDate(const std::string& key,
                                                      const DbConnectionPtr& db,
                                                      const MailboxIdentity* mailbox) {
  if (!db) return std::nullopt;
  std::vector<DbRow> rows;
  DbError error;
  std::vector<DbValue> params;
  const std::string where = RowsOf(key, mailbox, params);
  if (!db->Execute(kSelectPullDate + where + " ORDER BY \"PullDate\"", params, {DbType::Timestamp},
                   &rows, 1, &error)) {
    LogDbException(*this, error);
    return std::nullopt;
  }
  if (rows.empty() || rows[0][0].isNull) return std::nullopt;
  return static_cast<std::time_t>(rows[0][0].number);
}

bool CMasterConfig::WriteMailIDToDB(const std::string& key, const DbConnectionPtr& db,
                                    const MailboxIdentity* mailbox) {
  if (!db) return false;
  DbError error;
  if (!db->Execute(kInsert,
                   {DbValue::Text(RowKey(key, mailbox)), DbValue::Time(platform::Clock::NowT()),
                    DbValue::Int(0)},
                   &error)) {
    Log("WriteMailIDToDB Exception, error:   " + error.Text());
    return false;
  }
  return true;
}

CMasterConfig::RetryCount CMasterConfig::CountRetry(const std::string& key,
                                                    const DbConnectionPtr& db,
                                                    std::string* errorText) {
  if (!m_UseDatabase) return RetryCount::Exhausted;
  auto notRecorded = [errorText](const std::string& text) {
    if (errorText) *errorText = text;
    return RetryCount::NotRecorded;
  };
  if (!db) return notRecorded("no connection to the database");
  std::vector<DbRow> rows;
  DbError error;
  if (!db->Execute(kSelectRetries, {DbValue::Text(key)}, {DbType::Int}, &rows, 1, &error))
    return notRecorded(error.Text());
  long long count = 0;
  if (!rows.empty() && !rows[0][0].isNull && rows[0][0].number >= 0) count = rows[0][0].number;
  if (count >= m_smtpretries) return RetryCount::Exhausted;

  // A mail without a row (a secured copy, a re-queued file) gets one now, so
  // the limit holds for it too.
  bool ok = rows.empty() ? db->Execute(kInsert,
                                       {DbValue::Text(key), DbValue::Time(platform::Clock::NowT()),
                                        DbValue::Int(count + 1)},
                                       &error)
                         : db->Execute(kUpdateRetries,
                                       {DbValue::Int(count + 1), DbValue::Text(key)}, &error);
  if (!ok) return notRecorded(error.Text());
  return RetryCount::Counted;
}

int CMasterConfig::UpdateDatabase() {
  if (VersionHasRetryColumn(m_trovanixVersion) || !m_UseDatabase) return 1;
  DbError error;
  DbConnectionPtr db = OpenDbConnection(SettingsOf(*this), Context().DataFolder(), &error);
  int result = 1;
  if (db && db->Execute(kProbeRetryColumn, {}, &error)) {
    db->Close();
    return 1;
  }
  if (db && db->Execute(kAddRetryColumn, {}, &error)) {
    Log("Database Update 2 complete.");
    result = 0;
  } else {
    Log("Update DB Exception error.   " + error.Text());
  }
  if (db) db->Close();
  return result;
}
