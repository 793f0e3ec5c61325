/*
 * Starts one PostgreSQL server for the test binary and lets tests run SQL on it. Start finds
 * initdb, psql and the psqlODBC driver, creates a cluster with a password file under a temporary
 * folder, then starts it with pg_ctl on a free loopback port. Shared builds a single instance on
 * first use, and its constructor stores Start's result in ok_. When the process is root, as_ holds
 * a runuser prefix that is put before initdb, pg_ctl start and pg_ctl stop. Psql gives the
 * password through the environment, and NewSchema uses Psql.
 */
#include "peers/Postgres.h"

#include <glob.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "peers/Process.h"

namespace peers {
namespace {

// Matches are sorted lexicographically, so callers' back() is the last path in byte order; for
// example, .../14/bin/initdb sorts before .../16/bin/initdb. When nothing matches, glob returns
// nonzero and the list is empty.
std::vector<std::string> Glob(const std::string& pattern) {
  std::vector<std::string> out;
  glob_t g{};
  if (glob(pattern.c_str(), 0, nullptr, &g) == 0)
    for (size_t i = 0; i < g.gl_pathc; ++i) out.push_back(g.gl_pathv[i]);
  globfree(&g);
  std::sort(out.begin(), out.end());
  return out;
}

// Keeps the last n bytes for error messages; with the default of 600, a 1000-byte text keeps bytes
// 400 to 999.
std::string Tail(const std::string& text, size_t n = 600) {
  return text.size() > n ? text.substr(text.size() - n) : text;
}

}  // namespace

bool OdbcDriverRegistered(const std::string& name) {
  std::string odbcinst = testenv::FindProgram("odbcinst");
  std::string out;
  // A missing odbcinst or a nonzero exit counts as not registered.
  if (odbcinst.empty() || Run({odbcinst, "-q", "-d"}, &out, 10000) != 0) return false;
  // odbcinst -q -d lists each driver section as "[Name]", so only the exact bracketed name
  // matches.
  return out.find("[" + name + "]") != std::string::npos;
}

std::string PsqlOdbcDriver() {
  // The braces make the registered name usable as a Driver= value in a connection string.
  if (OdbcDriverRegistered("PostgreSQL Unicode")) return "{PostgreSQL Unicode}";
  auto libs = Glob("/usr/lib/*/odbc/psqlodbcw.so");
  return libs.empty() ? std::string() : libs.back();
}

Postgres& Postgres::Shared() {
  static Postgres instance;
  return instance;
}

Postgres::Postgres() { ok_ = Start(); }

Postgres::~Postgres() {
  // Only set once initdb has succeeded. The stop uses the same runuser prefix as the start, and -w
  // waits until the server is down.
  if (started_) {
    std::vector<std::string> stop = {bin_ + "/pg_ctl", "-D", dataDir_, "-m", "fast", "-w", "stop"};
    stop.insert(stop.begin(), as_.begin(), as_.end());
    Run(stop, nullptr, 60000);
  }
}

bool Postgres::Start() {
  auto initdbs = Glob("/usr/lib/postgresql/*/bin/initdb");
  if (!initdbs.empty()) {
    // bin_ is the folder part of the path, for example /usr/lib/postgresql/16/bin.
    bin_ = initdbs.back().substr(0, initdbs.back().rfind('/'));
  } else {
    std::string initdb = testenv::FindProgram("initdb");
    if (initdb.empty()) return error_ = "initdb not found (package postgresql)", false;
    bin_ = initdb.substr(0, initdb.rfind('/'));
  }
  psql_ = testenv::FindProgram("psql");
  // A psql on PATH is preferred; otherwise the one next to initdb is used if it is executable.
  if (psql_.empty() && ::access((bin_ + "/psql").c_str(), X_OK) == 0) psql_ = bin_ + "/psql";
  if (psql_.empty()) return error_ = "psql not found", false;
  driver_ = PsqlOdbcDriver();
  if (driver_.empty()) return error_ = "psqlODBC not installed (package odbc-postgresql)", false;

  std::string folder = dir_ / "pg";
  ::mkdir(folder.c_str(), 0700);
  dataDir_ = folder + "/data";
  std::string pwFile = folder + "/pw";
  // initdb reads the superuser password from this file through --pwfile.
  testenv::WriteFile(pwFile, password_ + "\n");
  // initdb refuses to run as root: the server runs as postgres then.
  if (geteuid() == 0) {
    passwd* pw = getpwnam("postgres");
    if (!pw) return error_ = "user postgres missing", false;
    // The postgres user must own the folder to create data/ in it, and the password file to read
    // it.
    for (const std::string& path : {folder, pwFile})
      if (::chown(path.c_str(), pw->pw_uid, pw->pw_gid) != 0) return error_ = "chown failed", false;
    std::string runuser = testenv::FindProgram("runuser");
    if (runuser.empty()) return error_ = "runuser not found", false;
    as_ = {runuser, "-u", "postgres", "--"};
  }

  std::string out;
  std::vector<std::string> initdb = as_;
  initdb.insert(initdb.end(),
                {bin_ + "/initdb", "-D", dataDir_, "-U", user_, "--auth=scram-sha-256",
                 "--pwfile=" + pwFile, "-E", "UTF8", "--locale=C", "--no-sync"});
  if (Run(initdb, &out, 120000) != 0) return error_ = "initdb failed: " + Tail(out), false;

  started_ = true;  // from here on a stop at exit is due, whatever start reports
  // Up to three ports are tried, because a port from FreePort can be taken before the server binds
  // it. -k puts the Unix socket in the folder, and fsync=off makes writes faster.
  for (int attempt = 0; attempt < 3; ++attempt) {
    port_ = FreePort();
    std::vector<std::string> start = as_;
    start.insert(start.end(),
                 {bin_ + "/pg_ctl", "-D", dataDir_, "-w", "-t", "60", "-l", folder + "/log", "-o",
                  "-p " + std::to_string(port_) + " -k " + folder +
                      " -c listen_addresses=127.0.0.1 -c fsync=off",
                  "start"});
    if (Run(start, nullptr, 90000) == 0) return true;
  }
  return error_ = "pg_ctl start failed: " + Tail(testenv::ReadFile(folder + "/log")), false;
}

std::string Postgres::ServerString() const {
  return "Driver=" + driver_ + ";Server=127.0.0.1;Port=" + std::to_string(port_);
}

std::string Postgres::NewSchema() {
  // Names run t1, t2 and so on. The counter advances even when CREATE fails, so a failed call uses
  // up its number.
  std::string name = "t" + std::to_string(++schemas_);
  if (!Psql("CREATE SCHEMA " + name, "")) return std::string();
  return name;
}

bool Postgres::Psql(const std::string& sqlOrFile, const std::string& schema, bool isFile,
                    std::string* output) {
  // PGPASSWORD stops psql from prompting; PGOPTIONS sets search_path for the whole session.
  std::vector<std::string> env = {"PGPASSWORD=" + password_};
  if (!schema.empty()) env.push_back("PGOPTIONS=-c search_path=" + schema);
  std::string out;
  // -X skips any psqlrc. ON_ERROR_STOP makes psql exit nonzero on the first failing statement, so
  // rc reports SQL errors.
  int rc =
      Run({psql_, "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", "127.0.0.1", "-p",
           std::to_string(port_), "-U", user_, "-d", database_, isFile ? "-f" : "-c", sqlOrFile},
          &out, 60000, env);
  if (output) *output = out;
  return rc == 0;
}

}  // namespace peers
