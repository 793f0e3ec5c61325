#pragma once
#include <string>
#include <vector>

#include "support/TestEnv.h"

namespace peers {

// A PostgreSQL server on 127.0.0.1 for this test binary: initdb into a
// temporary folder, pg_ctl start on a free port, pg_ctl stop at exit.
// Reached by the program through psqlODBC and by the tests through psql.
class Postgres {
 public:
  // The shared server, started on first use; check ok() (error() says why not).
  static Postgres& Shared();

  ~Postgres();
  Postgres(const Postgres&) = delete;
  Postgres& operator=(const Postgres&) = delete;

  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }
  int port() const { return port_; }
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }
  const std::string& database() const { return database_; }

  // "Driver=...;Server=127.0.0.1;Port=N": the server part of a connection
  // string; the program adds the database and the login.
  std::string ServerString() const;

  // Creates an empty schema of its own and returns its name.
  std::string NewSchema();

  // Runs SQL (a command or, with `isFile`, a script) through psql with
  // `schema` as the search path. Returns true on success; psql's output
  // goes to `output` when given.
  bool Psql(const std::string& sqlOrFile, const std::string& schema, bool isFile = false,
            std::string* output = nullptr);

 private:
  Postgres();
  bool Start();

  testenv::TempDir dir_{false};
  std::string bin_;              // folder of initdb and pg_ctl
  std::vector<std::string> as_;  // runs a command as postgres when we are root
  std::string dataDir_;
  std::string psql_;
  std::string driver_;  // the ODBC Driver= value
  std::string user_ = "trovtest";
  std::string password_ = "Tr0v;pw}=x";  // needs brace-quoting in a connection string
  std::string database_ = "postgres";
  int port_ = -1;
  int schemas_ = 0;
  bool started_ = false;
  bool ok_ = false;
  std::string error_;
};

// The ODBC Driver= value for psqlODBC's Unicode driver: its registered name,
// or the library's path when it is not registered; empty when not installed.
std::string PsqlOdbcDriver();

// True when unixODBC has a driver of this name registered.
bool OdbcDriverRegistered(const std::string& name);

}  // namespace peers
