/*
 * Opens a SQLite file as a CDbConnection that runs one statement at a time, with bound parameters
 * and typed result columns. It also converts timestamps to and from local-time text.
 * OpenSqliteConnection opens or creates the file, sets the lock wait, journal and sync modes, and
 * creates the PulledEmails table and its index. From then on the SqliteConnection object owns the
 * handle and closes it on Close or destruction. Execute prepares, binds, steps and reads rows, in
 * that order, and reports any failure through FillError.
 */
#include <sqlite3.h>

#include <cstdio>

#include "config/DbBackends.h"
#include "platform/Clock.h"

namespace {

const char* const kCreateTable =
    "CREATE TABLE IF NOT EXISTS \"PulledEmails\" ("
    "\"File\" TEXT NOT NULL, \"PullDate\" TEXT NOT NULL, \"NrOfRetries\" INTEGER NULL)";
const char* const kCreateIndex =
    "CREATE INDEX IF NOT EXISTS \"PulledEmails_File\" ON \"PulledEmails\" (\"File\")";

// Does nothing without `error`. It prefers the handle's extended code and falls back to `rc` when
// there is no handle or the handle reports OK. Without a handle the description repeats the
// generic text.
void FillError(sqlite3* db, int rc, DbError* error) {
  if (!error) return;
  int code = db ? sqlite3_extended_errcode(db) : rc;
  if (code == SQLITE_OK) code = rc;
  error->code = code;
  error->message = sqlite3_errstr(code);
  error->description = db ? sqlite3_errmsg(db) : sqlite3_errstr(code);
}

class SqliteConnection : public CDbConnection {
 public:
  explicit SqliteConnection(sqlite3* db) : db_(db) {}
  ~SqliteConnection() override { Close(); }
  using CDbConnection::Execute;

  bool Execute(const std::string& sql, const std::vector<DbValue>& params,
               const std::vector<DbType>& columns, std::vector<DbRow>* rows, size_t maxRows,
               DbError* error) override {
    if (!db_) {
      if (error) *error = DbError{SQLITE_MISUSE, "connection closed", ""};
      return false;
    }
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &raw, nullptr);
    // The statement is finalized on every return below, including after a failed prepare.
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmt(raw, sqlite3_finalize);
    if (rc != SQLITE_OK) {
      FillError(db_, rc, error);
      return false;
    }
    for (size_t i = 0; i < params.size(); ++i) {
      const DbValue& p = params[i];
      // SQLite numbers parameters from 1, so params[0] binds to ?1.
      int index = static_cast<int>(i + 1);
      if (p.isNull) {
        rc = sqlite3_bind_null(raw, index);
      } else if (p.type == DbType::Int) {
        rc = sqlite3_bind_int64(raw, index, p.number);
      } else {
        // SQLITE_TRANSIENT makes SQLite copy the text, which is needed because `text` ends with
        // this block.
        std::string text = p.type == DbType::Timestamp ? DbTimeText(p.number) : p.text;
        rc = sqlite3_bind_text(raw, index, text.data(), static_cast<int>(text.size()),
                               SQLITE_TRANSIENT);
      }
      if (rc != SQLITE_OK) {
        FillError(db_, rc, error);
        return false;
      }
    }
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
      // Stepping stops at the first row that cannot be stored: no buffer, no columns, or `maxRows`
      // reached (0 stores none). The statement is not run further, and rc stays SQLITE_ROW, which
      // counts as success below.
      if (!rows || columns.empty() || rows->size() >= maxRows) break;
      DbRow row;
      for (size_t c = 0; c < columns.size(); ++c) {
        DbValue v;
        v.type = columns[c];
        int col = static_cast<int>(c);
        // A NULL column is null whatever type was asked for.
        if (sqlite3_column_type(raw, col) == SQLITE_NULL) {
          v.isNull = true;
        } else if (v.type == DbType::Int) {
          v.number = sqlite3_column_int64(raw, col);
        } else {
          const unsigned char* t = sqlite3_column_text(raw, col);
          v.text.assign(reinterpret_cast<const char*>(t), sqlite3_column_bytes(raw, col));
          if (v.type == DbType::Timestamp) {
            // Timestamp text that does not parse gives a null value; the text is kept in `text`.
            v.number = DbParseTime(v.text);
            v.isNull = v.number == -1;
          }
        }
        row.push_back(std::move(v));
      }
      rows->push_back(std::move(row));
    }
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
      FillError(db_, rc, error);
      return false;
    }
    return true;
  }

  // The handle is cleared, so the destructor does nothing after an explicit Close.
  void Close() override {
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
  }

 private:
  sqlite3* db_;
};

}  // namespace

// Local time, 19 characters, for example "YYYY-MM-DD HH:MM:SS" filled in; buf has room.
std::string DbTimeText(std::time_t t) {
  std::tm tm = platform::LocalTime(t);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// Accepts a space or a 'T' between date and time and ignores anything after the seconds. Returns
// -1 on a mismatch, and mktime also returns -1 when it fails. tm_isdst -1 lets mktime decide
// daylight saving.
std::time_t DbParseTime(const std::string& text) {
  std::tm tm{};
  char sep = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                  &sep, &tm.tm_hour, &tm.tm_min, &tm.tm_sec) != 7 ||
      (sep != ' ' && sep != 'T'))
    return -1;
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

DbConnectionPtr OpenSqliteConnection(const std::string& path, const DbTimeouts& timeouts,
                                     DbError* error) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // Made before the check, so a handle that sqlite3_open_v2 returns on failure is closed when
  // `conn` goes away.
  auto conn = std::make_shared<SqliteConnection>(db);  // owns db, also after a failed open
  if (rc != SQLITE_OK) {
    FillError(db, rc, error);
    return nullptr;
  }
  // A double-quoted name must never fall back to a string literal: the
  // retry-column probe would then succeed on a table without the column.
  sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
  // Another process (the console, a second pass) may hold the file's lock.
  sqlite3_busy_timeout(db, timeouts.querySeconds * 1000);
  // A row lost to a power failure loses no mail: the mail file is durable
  // before its row is written, and the server deletes only at the session's
  // end. Without the per-commit fsyncs, a row costs microseconds.
  sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
  // Both statements use IF NOT EXISTS, so reopening an existing file changes nothing. On failure
  // the returned null drops `conn`, which closes the handle.
  if (!conn->Execute(kCreateTable, {}, error) || !conn->Execute(kCreateIndex, {}, error))
    return nullptr;
  return conn;
}
