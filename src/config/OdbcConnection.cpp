/*
 * Gives the program its ODBC database connection. OpenOdbcConnection creates an OdbcConnection,
 * connects it with a driver connection string and timeouts, and returns it, or null on failure.
 * Handle owns one ODBC handle. The connection keeps an environment handle and a connection handle,
 * and each Execute makes its own statement handle that is freed when the call returns. Execute
 * prepares the statement, binds the parameters in order, runs it and fetches typed rows. FillError
 * turns a handle's diagnostics into a DbError.
 */
#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <cstring>
#include <deque>

#include "common/StrUtil.h"
#include "config/DbBackends.h"
#include "platform/Clock.h"

namespace {

// Owns one ODBC handle together with its type. Copying is deleted, so only one Handle ever frees a
// given handle.
class Handle {
 public:
  Handle() = default;
  ~Handle() { Free(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  bool Alloc(SQLSMALLINT type, SQLHANDLE parent) {
    // Freeing first means a second Alloc on the same object does not leak the earlier handle.
    // type_ is set before allocating, so Free later passes the matching type.
    Free();
    type_ = type;
    return SQL_SUCCEEDED(SQLAllocHandle(type, parent, &h_));
  }
  void Free() {
    if (h_ != SQL_NULL_HANDLE) SQLFreeHandle(type_, h_);
    h_ = SQL_NULL_HANDLE;
  }
  SQLHANDLE get() const { return h_; }
  SQLSMALLINT type() const { return type_; }

 private:
  SQLSMALLINT type_ = 0;
  SQLHANDLE h_ = SQL_NULL_HANDLE;
};

// The diagnostics of a handle as one error: the first record's native code
// and SQLSTATE, every record's text on one line.
void FillError(const Handle& handle, const char* fallback, DbError* error) {
  if (!error) return;
  *error = DbError{};
  std::string text;
  // Reads at most eight diagnostic records and stops at the first one SQLGetDiagRec does not
  // return.
  for (SQLSMALLINT i = 1; i <= 8; ++i) {
    // A SQLSTATE is five characters, so six bytes hold it with its terminator.
    SQLCHAR state[6] = {0};
    SQLINTEGER native = 0;
    SQLCHAR msg[1024] = {0};
    SQLSMALLINT len = 0;
    SQLRETURN rc =
        SQLGetDiagRec(handle.type(), handle.get(), i, state, &native, msg, sizeof msg, &len);
    if (!SQL_SUCCEEDED(rc)) break;
    if (i == 1) {
      error->code = native;
      error->message = reinterpret_cast<char*>(state);
    }
    std::string piece = TrimWhite(reinterpret_cast<char*>(msg));
    if (piece.empty()) continue;
    if (!text.empty()) text += "; ";
    text += piece;
  }
  // The fallback is used only when no record gave a state or any text.
  if (error->message.empty() && text.empty()) text = fallback;
  // Line breaks and tabs become spaces so the error stays on one log line, and masking keeps
  // connection-string secrets out of the description.
  for (char& c : text)
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
  error->description = MaskConnectionString(text);
}

SQL_TIMESTAMP_STRUCT ToTimestamp(std::time_t t) {
  // tm_year counts from 1900 and tm_mon from 0, so tm_mon 0 becomes month 1. Fractional seconds
  // stay zero.
  std::tm tm = platform::LocalTime(t);
  SQL_TIMESTAMP_STRUCT ts{};
  ts.year = static_cast<SQLSMALLINT>(tm.tm_year + 1900);
  ts.month = static_cast<SQLUSMALLINT>(tm.tm_mon + 1);
  ts.day = static_cast<SQLUSMALLINT>(tm.tm_mday);
  ts.hour = static_cast<SQLUSMALLINT>(tm.tm_hour);
  ts.minute = static_cast<SQLUSMALLINT>(tm.tm_min);
  ts.second = static_cast<SQLUSMALLINT>(tm.tm_sec);
  return ts;
}

std::time_t FromTimestamp(const SQL_TIMESTAMP_STRUCT& ts) {
  std::tm tm{};
  tm.tm_year = ts.year - 1900;
  tm.tm_mon = ts.month - 1;
  tm.tm_mday = ts.day;
  tm.tm_hour = ts.hour;
  tm.tm_min = ts.minute;
  tm.tm_sec = ts.second;
  // -1 lets mktime work out daylight saving itself for the local time being read back.
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

class OdbcConnection : public CDbConnection {
 public:
  ~OdbcConnection() override { Close(); }
  using CDbConnection::Execute;

  bool Connect(const std::string& connection, const DbTimeouts& timeouts, DbError* error) {
    querySeconds_ = timeouts.querySeconds;
    // The ODBC 3 version attribute is set on the environment before the connection handle is
    // allocated from it.
    if (!env_.Alloc(SQL_HANDLE_ENV, SQL_NULL_HANDLE) ||
        !SQL_SUCCEEDED(SQLSetEnvAttr(env_.get(), SQL_ATTR_ODBC_VERSION,
                                     reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0)) ||
        !dbc_.Alloc(SQL_HANDLE_DBC, env_.get())) {
      if (error) *error = DbError{0, "HY001", "Could not allocate an ODBC handle"};
      return false;
    }
    // The login timeout must be set before SQLDriverConnect to affect connecting.
    SQLSetConnectAttr(dbc_.get(), SQL_ATTR_LOGIN_TIMEOUT,
                      reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(timeouts.loginSeconds)),
                      0);
    // The completed connection string holds the password: it is not asked for.
    SQLRETURN rc = SQLDriverConnect(
        dbc_.get(), nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(connection.c_str())),
        SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    if (!SQL_SUCCEEDED(rc)) {
      FillError(dbc_, "Could not connect", error);
      return false;
    }
    // This is set before the quoting statement below, because Execute refuses to run while
    // connected_ is false.
    connected_ = true;
    SQLSetConnectAttr(dbc_.get(), SQL_ATTR_CONNECTION_TIMEOUT,
                      reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(timeouts.querySeconds)),
                      0);
    char dbms[128] = {0};
    SQLSMALLINT len = 0;
    SQLGetInfo(dbc_.get(), SQL_DBMS_NAME, dbms, sizeof dbms, &len);
    // The statements quote identifiers the standard way.
    if (std::strstr(dbms, "SQL Server") && !Execute("SET QUOTED_IDENTIFIER ON", {}, error))
      return false;
    return true;
  }

  bool Execute(const std::string& sql, const std::vector<DbValue>& params,
               const std::vector<DbType>& columns, std::vector<DbRow>* rows, size_t maxRows,
               DbError* error) override {
    if (!connected_) {
      if (error) *error = DbError{0, "08003", "Connection not open"};
      return false;
    }
    // The statement handle is freed on every return path when stmt leaves scope.
    Handle stmt;
    if (!stmt.Alloc(SQL_HANDLE_STMT, dbc_.get())) {
      FillError(dbc_, "Could not allocate a statement", error);
      return false;
    }
    SQLSetStmtAttr(stmt.get(), SQL_ATTR_QUERY_TIMEOUT,
                   reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(querySeconds_)), 0);
    if (!SQL_SUCCEEDED(SQLPrepare(
            stmt.get(), reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS))) {
      FillError(stmt, "Could not prepare the statement", error);
      return false;
    }
    // Bound buffers must stay where they are until the statement has run.
    std::deque<SQLLEN> lengths;
    std::deque<SQLINTEGER> ints;
    std::deque<SQL_TIMESTAMP_STRUCT> stamps;
    for (size_t i = 0; i < params.size(); ++i) {
      const DbValue& p = params[i];
      // ODBC numbers parameters from 1.
      SQLUSMALLINT index = static_cast<SQLUSMALLINT>(i + 1);
      SQLRETURN rc;
      if (p.isNull) {
        lengths.push_back(SQL_NULL_DATA);
        rc = SQLBindParameter(stmt.get(), index, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_WVARCHAR, 1, 0,
                              nullptr, 0, &lengths.back());
      } else if (p.type == DbType::Int) {
        ints.push_back(static_cast<SQLINTEGER>(p.number));
        lengths.push_back(0);
        rc = SQLBindParameter(stmt.get(), index, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0,
                              &ints.back(), 0, &lengths.back());
      } else if (p.type == DbType::Timestamp) {
        stamps.push_back(ToTimestamp(static_cast<std::time_t>(p.number)));
        lengths.push_back(sizeof(SQL_TIMESTAMP_STRUCT));
        rc = SQLBindParameter(stmt.get(), index, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP,
                              SQL_TYPE_TIMESTAMP, 19, 0, &stamps.back(), 0, &lengths.back());
      } else {
        // Wide on the server side, so a UTF-8 key survives any server code page.
        lengths.push_back(static_cast<SQLLEN>(p.text.size()));
        // The column size is kept at least 1, so an empty text is bound with size 1 and length 0.
        rc = SQLBindParameter(stmt.get(), index, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_WVARCHAR,
                              p.text.empty() ? 1 : p.text.size(), 0,
                              const_cast<char*>(p.text.data()), static_cast<SQLLEN>(p.text.size()),
                              &lengths.back());
      }
      if (!SQL_SUCCEEDED(rc)) {
        FillError(stmt, "Could not bind a parameter", error);
        return false;
      }
    }
    SQLRETURN rc = SQLExecute(stmt.get());
    // SQL_NO_DATA counts as success: under ODBC 3 an UPDATE that touches no row returns it.
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
      FillError(stmt, "Could not execute the statement", error);
      return false;
    }
    // Statements without columns to read, or callers that pass no rows vector, stop here. Fetched
    // rows are appended after any already in rows.
    if (!rows || columns.empty()) return true;
    // maxRows counts the rows already in the vector. A caller passing 1 with an empty vector reads
    // only the first row.
    while (rows->size() < maxRows) {
      rc = SQLFetch(stmt.get());
      if (rc == SQL_NO_DATA) break;
      if (!SQL_SUCCEEDED(rc)) {
        FillError(stmt, "Could not fetch a row", error);
        return false;
      }
      DbRow row;
      for (size_t c = 0; c < columns.size(); ++c) {
        DbValue v;
        if (!ReadColumn(stmt, static_cast<SQLUSMALLINT>(c + 1), columns[c], &v)) {
          FillError(stmt, "Could not read a column", error);
          return false;
        }
        row.push_back(std::move(v));
      }
      rows->push_back(std::move(row));
    }
    return true;
  }

  void Close() override {
    // The connection handle is freed before the environment, its parent. Closing twice does
    // nothing more.
    if (connected_) SQLDisconnect(dbc_.get());
    connected_ = false;
    dbc_.Free();
    env_.Free();
  }

 private:
  // Reads one column of the current row into v. The caller reads the columns in increasing order,
  // as SQLGetData expects.
  static bool ReadColumn(const Handle& stmt, SQLUSMALLINT col, DbType type, DbValue* v) {
    v->type = type;
    SQLLEN ind = 0;
    SQLRETURN rc;
    if (type == DbType::Int) {
      SQLINTEGER n = 0;
      rc = SQLGetData(stmt.get(), col, SQL_C_SLONG, &n, sizeof n, &ind);
      // For a NULL column, number stays 0 and isNull is set below.
      v->number = n;
    } else if (type == DbType::Timestamp) {
      SQL_TIMESTAMP_STRUCT ts{};
      rc = SQLGetData(stmt.get(), col, SQL_C_TYPE_TIMESTAMP, &ts, sizeof ts, &ind);
      if (SQL_SUCCEEDED(rc) && ind != SQL_NULL_DATA) v->number = FromTimestamp(ts);
    } else {
      // Reads text in pieces of up to 1023 characters plus a terminator. SQL_SUCCESS_WITH_INFO
      // means more remains, so a 2500-character value arrives as 1023, then 1023, then 454.
      char buf[1024];
      while (true) {
        rc = SQLGetData(stmt.get(), col, SQL_C_CHAR, buf, sizeof buf, &ind);
        // SQL_NO_DATA after the last piece ends the read successfully.
        if (rc == SQL_NO_DATA) {
          rc = SQL_SUCCESS;
          break;
        }
        if (!SQL_SUCCEEDED(rc) || ind == SQL_NULL_DATA) break;
        // ind gives the length still remaining. When that is unknown or larger than the buffer,
        // the buffer came back full, minus its terminator.
        size_t got = (ind == SQL_NO_TOTAL || ind >= static_cast<SQLLEN>(sizeof buf))
                         ? sizeof buf - 1
                         : static_cast<size_t>(ind);
        v->text.append(buf, got);
        if (rc == SQL_SUCCESS) break;
      }
    }
    if (!SQL_SUCCEEDED(rc)) return false;
    // isNull comes from the last indicator that SQLGetData set.
    v->isNull = ind == SQL_NULL_DATA;
    return true;
  }

  Handle env_;
  Handle dbc_;
  bool connected_ = false;
  // Stays at 30 seconds until Connect copies the configured query timeout.
  int querySeconds_ = 30;
};

}  // namespace

DbConnectionPtr OpenOdbcConnection(const std::string& connection, const DbTimeouts& timeouts,
                                   DbError* error) {
  auto conn = std::make_shared<OdbcConnection>();
  // On failure Connect has already filled error, and the half-built connection is closed when the
  // shared pointer drops it.
  if (!conn->Connect(connection, timeouts, error)) return nullptr;
  return conn;
}
