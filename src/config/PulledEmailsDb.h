#pragma once
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The fetched-mail table lives either in an embedded SQLite file or on a
// database server reached through unixODBC. Both sit behind CDbConnection;
// the table logic itself is in CMasterConfig (MasterConfigDatabase.cpp).

// The database settings of the configuration, or of the console's database
// tab when it tests values that are not saved yet.
struct DbSettings {
  int DatabaseType = 1;        // not 0: embedded file; 0: database server
  int UseSQLAuth = 1;          // not 0: integrated authentication (no UID/PWD)
  std::string AccessDatabase;  // embedded file; empty or a Windows path: DefaultDbFile();
                               // relative: below the data folder
  std::string SqlServerUser;
  std::string SqlServerPassword;
  std::string SqlServerName;  // host[\instance][,port], or a full ODBC connection string
  std::string SqlDatabase;
};

// One failed database call, in the pieces the log lines print.
struct DbError {
  long code = 0;
  std::string message;
  std::string description;

  // "Error: <code> Msg: <message> Description: <description>"
  std::string Text() const;
};

enum class DbType { Text, Int, Timestamp };

// A statement parameter or a result cell. Timestamps travel as time_t and
// are stored as local time, as the table always has.
struct DbValue {
  DbType type = DbType::Text;
  bool isNull = false;
  std::string text;
  long long number = 0;

  static DbValue Text(std::string s) { return DbValue{DbType::Text, false, std::move(s), 0}; }
  static DbValue Int(long long n) { return DbValue{DbType::Int, false, std::string(), n}; }
  static DbValue Time(std::time_t t) { return DbValue{DbType::Timestamp, false, std::string(), t}; }
};
using DbRow = std::vector<DbValue>;

// An open connection. Statements use '?' placeholders and double-quoted
// identifiers on every backend.
class CDbConnection {
 public:
  virtual ~CDbConnection() = default;

  // Runs one statement. When `columns` is not empty, up to `maxRows` rows are
  // read into `rows`, one value per listed column type.
  virtual bool Execute(const std::string& sql, const std::vector<DbValue>& params,
                       const std::vector<DbType>& columns, std::vector<DbRow>* rows, size_t maxRows,
                       DbError* error) = 0;
  bool Execute(const std::string& sql, const std::vector<DbValue>& params, DbError* error) {
    return Execute(sql, params, {}, nullptr, 0, error);
  }

  virtual void Close() = 0;
};
using DbConnectionPtr = std::shared_ptr<CDbConnection>;

// "trovanix.db" in the data folder: the embedded file when none is named.
std::string DefaultDbFile(const std::string& dataFolder);

// The connection string for the settings: the file path for the embedded
// database; for a server an ODBC connection string. A server name holding '='
// is taken as a connection string of its own, to which the database, and for
// a server login UID and PWD, are added unless it names them; otherwise it is
// host[\instance][,port] of a SQL Server reached through FreeTDS. Values are
// brace-quoted where they hold characters the string syntax reserves. A
// relative or missing embedded file lies in `dataFolder`.
std::string BuildDbConnectionString(const DbSettings& settings, const std::string& dataFolder);

// The connection string with every password value replaced by "***", the
// only form in which a connection string may reach a log.
std::string MaskConnectionString(const std::string& connection);

// Brace-quotes an ODBC connection-string value when it needs quoting.
std::string QuoteOdbcValue(const std::string& value);

// Opens the database of the settings (an embedded file relative to
// `dataFolder`); null with `error` filled on failure. The embedded file and
// its table are created when missing.
DbConnectionPtr OpenDbConnection(const DbSettings& settings, const std::string& dataFolder,
                                 DbError* error);

// Replaces what OpenDbConnection opens, for a test or fuzz target whose
// configuration must reach no database (a read configuration may name any
// file or server); an empty function restores the real backends.
using DbOpener = std::function<DbConnectionPtr(const DbSettings&, DbError*)>;
void SetDbOpenerForTest(DbOpener opener);

// Login and query time-outs in seconds (15 and 30 unless changed).
struct DbTimeouts {
  int loginSeconds = 15;
  int querySeconds = 30;
};
DbTimeouts GetDbTimeouts();
void SetDbTimeouts(const DbTimeouts& timeouts);  // tests shorten them
