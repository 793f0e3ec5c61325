/*
 * Exercises the database side of CMasterConfig against an SQLite file and, when a shared
 * PostgreSQL peer is reachable, against a fresh PostgreSQL schema. It covers recording and looking
 * up pulled-mail keys, mailbox identities, the per-key retry counter, and the schema update that
 * adds that counter to an older table. It also covers connection-string building, password
 * masking, and how refusing or silent servers are reported. Most tests read the receive log in the
 * data folder at the end and expect it empty, or expect one line per failure. The clock is fixed
 * through platform::Clock so stored pull dates compare exactly, and the fixture restores it and
 * the database timeouts afterwards.
 */
#include <arpa/inet.h>
#include <glob.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <sstream>

#include "common/StrUtil.h"
#include "config/ConfigApp.h"
#include "peers/Postgres.h"
#include "peers/Process.h"
#include "platform/Clock.h"
#include "support/TestEnv.h"

namespace {

using RC = CMasterConfig::RetryCount;

const std::time_t kT1 = 1700000000;  // 2023-11-14
// Exactly 86400 s after kT1, so rows written at the two times have different dates.
const std::time_t kT2 = 1700086400;

// The lines of the receive logs, without their headers and time stamps.
std::vector<std::string> ReceiveLog(const CConfigApp& app) {
  std::vector<std::string> lines;
  glob_t g{};
  std::string pattern = app.m_strDataFolder + "Logs/trovanixreceive_*.log";
  // Every matching log file is read, so lines from logs of several days are gathered together.
  if (glob(pattern.c_str(), 0, nullptr, &g) == 0) {
    for (size_t i = 0; i < g.gl_pathc; ++i) {
      std::istringstream in(testenv::ReadFile(g.gl_pathv[i]));
      std::string line;
      while (std::getline(in, line))
        if (!line.empty() && line[0] != '#')
          lines.push_back(line.size() > 21 ? line.substr(21) : line);
    }
  }
  // Called even when glob failed or matched nothing; g was zero-initialised for this.
  globfree(&g);
  return lines;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string all;
  // A newline follows each line, so an empty log joins to "" and a non-empty one prints readably
  // in failure messages.
  for (const auto& l : lines) all += l + "\n";
  return all;
}

// The NrOfRetries values of a key's rows (-1 for NULL).
std::vector<long long> Retries(const DbConnectionPtr& db, const std::string& key) {
  std::vector<DbRow> rows;
  DbError e;
  // More than one value in the result would mean the key was stored twice; the tests compare
  // against one-element vectors.
  EXPECT_TRUE(db->Execute("SELECT \"NrOfRetries\" FROM \"PulledEmails\" WHERE \"File\" = ?",
                          {DbValue::Text(key)}, {DbType::Int}, &rows, 100, &e))
      << e.Text();
  std::vector<long long> out;
  for (const auto& r : rows) out.push_back(r[0].isNull ? -1 : r[0].number);
  return out;
}

// Each preparation gets a new numbered file in the temp folder, starting with pulled1.db, so
// preparing again within a test starts from a database not yet created. With oldTable, it creates
// the table without the NrOfRetries column.
struct SqliteBackend {
  bool Prepare(CMasterConfig& c, const testenv::TempDir& dir, bool oldTable, std::string* why) {
    c.m_DatabaseType = 1;
    c.m_AccessDatabase = dir / ("pulled" + std::to_string(++files) + ".db");
    if (!oldTable) return true;
    sqlite3* db = nullptr;
    sqlite3_open(c.m_AccessDatabase.c_str(), &db);
    int rc = sqlite3_exec(db, "CREATE TABLE \"PulledEmails\" (\"File\" TEXT, \"PullDate\" TEXT)",
                          nullptr, nullptr, nullptr);
    sqlite3_close(db);
    // Only the CREATE statement's result decides whether preparation succeeded.
    return rc == SQLITE_OK;
  }
  int files = 0;
};

// Each preparation uses a new schema on the shared server, so rows from earlier tests are never
// seen. The current table comes from the project's SQL script, and the old one from an inline
// statement without NrOfRetries.
struct PostgresBackend {
  bool Prepare(CMasterConfig& c, const testenv::TempDir&, bool oldTable, std::string* why) {
    auto& pg = peers::Postgres::Shared();
    if (!pg.ok()) {
      *why = "PostgreSQL: " + pg.error();
      return false;
    }
    std::string schema = pg.NewSchema();
    bool made =
        !schema.empty() &&
        (oldTable ? pg.Psql("CREATE TABLE \"PulledEmails\" (\"File\" varchar(4096), "
                            "\"PullDate\" timestamp)",
                            schema)
                  : pg.Psql(TROVANIX_SOURCE_DIR "/sql/postgresql/PulledEmails.sql", schema, true));
    if (!made) {
      *why = "could not create the table";
      return false;
    }
    c.m_DatabaseType = 0;
    c.m_UseSQLAuth = 0;
    c.m_SqlServerUser = pg.user();
    c.m_SqlServerPassword = pg.password();
    // The SET search_path setting makes the unqualified table name resolve inside the new schema.
    c.m_SqlServerName = pg.ServerString() + ";ConnSettings=SET search_path TO " + schema;
    c.m_SqlDatabase = pg.database();
    return true;
  }
};

// Each test gets its own temporary data folder, so logs and the default database file land there.
// The destructor undoes the process-wide clock and timeout changes the tests make.
class DatabaseTest : public ::testing::Test {
 protected:
  // The trailing slash is needed because paths are built by plain appending, as in m_strDataFolder
  // + "trovanix.db".
  DatabaseTest() { app.m_strDataFolder = dir.path() + "/"; }
  ~DatabaseTest() override {
    platform::Clock::Reset();
    SetDbTimeouts(DbTimeouts{});
  }
  CMasterConfig& cfg() { return app.m_Config; }

  testenv::TempDir dir;
  CConfigApp app;
};

template <class Backend>
class PulledEmailsTest : public DatabaseTest {
 protected:
  void SetUp() override {
    std::string why;
    bool ok = backend.Prepare(cfg(), dir, false, &why);
    REQUIRE_PEER(ok, why);
    // The clock is fixed before opening, so any write that does not set it again records kT1. An
    // open failure prints the receive log.
    platform::Clock::SetFixed(kT1);
    db = cfg().OpenDatabase();
    ASSERT_TRUE(db) << Joined(ReceiveLog(app));
  }
  // Drops the open connection, then points the config at a new database holding the old two-column
  // table. Callers open their own connection afterwards.
  void UseOldTable() {
    db.reset();
    std::string why;
    ASSERT_TRUE(backend.Prepare(cfg(), dir, true, &why)) << why;
  }

  Backend backend;
  DbConnectionPtr db;
};

using Backends = ::testing::Types<SqliteBackend, PostgresBackend>;
class BackendNames {
 public:
  // Names each typed instance after its backend, so failures read as SQLite or PostgreSQL.
  template <class T>
  static std::string GetName(int) {
    return std::is_same<T, SqliteBackend>::value ? "SQLite" : "PostgreSQL";
  }
};
TYPED_TEST_SUITE(PulledEmailsTest, Backends, BackendNames);

// The keys carry quotes, LIKE wildcards, brackets, a backslash, a comment marker and non-ASCII
// text. Each key is written, found, and read back with the date kT1.
TYPED_TEST(PulledEmailsTest, KeysWithQuotesWildcardsAndNonAsciiRoundTripExactly) {
  CMasterConfig& c = this->cfg();
  const std::vector<std::string> keys = {"/var/lib/acc/it's",      "/var/lib/acc/100%",
                                         "/var/lib/acc/a_b",       "/var/lib/acc/[x]",
                                         "/var/lib/Bücher/ÄÖ€",    "/var/lib/acc/back\\slash",
                                         "/var/lib/acc/q\"uote;--"};
  for (const auto& key : keys) {
    EXPECT_FALSE(c.IsMailPulled(key, this->db)) << key;
    EXPECT_TRUE(c.WriteMailIDToDB(key, this->db)) << key;
    EXPECT_TRUE(c.IsMailPulled(key, this->db)) << key;
    EXPECT_EQ(c.GetPullDate(key, this->db), std::optional<std::time_t>(kT1)) << key;
  }
  // What a pattern or a badly quoted statement would have matched.
  for (const char* other : {"/var/lib/acc/it", "/var/lib/acc/1000", "/var/lib/acc/aXb",
                            "/var/lib/acc/x", "/var/lib/Bücher/ÄÖ", "/var/lib/acc/q"}) {
    EXPECT_FALSE(c.IsMailPulled(other, this->db)) << other;
    EXPECT_FALSE(c.GetPullDate(other, this->db).has_value()) << other;
  }
  EXPECT_EQ(Joined(ReceiveLog(this->app)), "");
}

// A key fetched again from a mailbox that replaced the old one: whatever
// the clock showed when the change was seen, and when each row was
// written, the old mailbox's row never counts for the new one and the new
// one's always does, with its own date.
TYPED_TEST(PulledEmailsTest, RowsOfAReplacedMailboxNeverCountWhateverTheClockDid) {
  using Mailbox = CMasterConfig::MailboxIdentity;
  CMasterConfig& c = this->cfg();
  const std::time_t hours6 = 6 * 3600;
  // When the change was seen: with the clock 6 h behind, right, 6 h ahead.
  for (const std::time_t since : {kT1 - hours6, kT1, kT2 + hours6}) {
    SCOPED_TRACE(since);
    // The key differs in each pass, so rows from earlier passes cannot satisfy later checks.
    const std::string key = "/data/acc/" + std::to_string(since);
    const Mailbox old{17, 0, false};
    const Mailbox replacing{18, since, true};
    platform::Clock::SetFixed(kT1);
    ASSERT_TRUE(c.WriteMailIDToDB(key, this->db, &old));
    EXPECT_TRUE(c.IsMailPulled(key, this->db, &old));
    EXPECT_FALSE(c.IsMailPulled(key, this->db, &replacing));
    EXPECT_FALSE(c.GetPullDate(key, this->db, &replacing).has_value());

    // Fetched from the new mailbox with the clock set back.
    platform::Clock::SetFixed(kT1 - 2 * hours6);
    ASSERT_TRUE(c.WriteMailIDToDB(key, this->db, &replacing));
    EXPECT_TRUE(c.IsMailPulled(key, this->db, &replacing));
    EXPECT_EQ(c.GetPullDate(key, this->db, &replacing),
              std::optional<std::time_t>(kT1 - 2 * hours6));
    // A later mailbox again knows none of them.
    const Mailbox later{19, kT1 - 3 * hours6, true};
    EXPECT_FALSE(c.IsMailPulled(key, this->db, &later));
    EXPECT_FALSE(c.GetPullDate(key, this->db, &later).has_value());
    // Without the stored identity (a file that could not be read) its rows
    // still count, as the old ones do.
    const Mailbox unrecorded{18, 0, false};
    EXPECT_EQ(c.GetPullDate(key, this->db, &unrecorded),
              std::optional<std::time_t>(kT1 - 2 * hours6));
  }
  EXPECT_EQ(Joined(ReceiveLog(this->app)), "");
}

// A change an older version recorded, with the time it was seen: the rows
// it wrote keep the rule they were written under, rows pulled before that
// time are the old mailbox's; rows written now carry the value.
TYPED_TEST(PulledEmailsTest, ChangeRecordedByAnOlderVersionKeepsItsRows) {
  // The two rows below are written without an identity. The recorded identity carries change time
  // kT2 and a false flag.
  CMasterConfig& c = this->cfg();
  const std::string oldKey = "/data/acc/5", newKey = "/data/acc/6", nowKey = "/data/acc/7";
  ASSERT_TRUE(c.WriteMailIDToDB(oldKey, this->db));
  platform::Clock::SetFixed(kT2);
  ASSERT_TRUE(c.WriteMailIDToDB(newKey, this->db));
  const CMasterConfig::MailboxIdentity recorded{18, kT2, false};
  // oldKey was pulled at kT1, before kT2, so it belongs to the old mailbox. newKey was pulled at
  // exactly kT2 and counts.
  EXPECT_FALSE(c.IsMailPulled(oldKey, this->db, &recorded));
  EXPECT_FALSE(c.GetPullDate(oldKey, this->db, &recorded).has_value());
  EXPECT_TRUE(c.IsMailPulled(newKey, this->db, &recorded));
  EXPECT_EQ(c.GetPullDate(newKey, this->db, &recorded), std::optional<std::time_t>(kT2));

  platform::Clock::SetFixed(kT1);  // set back
  // The clock is back before the change time, yet the row counts for recorded and not without an
  // identity. The stored value, not the date, decides for rows written now.
  ASSERT_TRUE(c.WriteMailIDToDB(nowKey, this->db, &recorded));
  EXPECT_TRUE(c.IsMailPulled(nowKey, this->db, &recorded));
  EXPECT_FALSE(c.IsMailPulled(nowKey, this->db));
  EXPECT_EQ(Joined(ReceiveLog(this->app)), "");
}

// "12" is a prefix of "123", so any prefix match would mix up the two rows' dates and retry
// counts.
TYPED_TEST(PulledEmailsTest, KeyOfLocalId12NeverMatchesThatOf123) {
  CMasterConfig& c = this->cfg();
  // A limit of 5 means the single CountRetry below is counted, not exhausted.
  c.m_smtpretries = 5;
  const std::string k12 = "/data/acc/12", k123 = "/data/acc/123";
  ASSERT_TRUE(c.WriteMailIDToDB(k123, this->db));
  EXPECT_FALSE(c.IsMailPulled(k12, this->db));
  EXPECT_FALSE(c.GetPullDate(k12, this->db).has_value());

  platform::Clock::SetFixed(kT2);
  ASSERT_TRUE(c.WriteMailIDToDB(k12, this->db));
  EXPECT_EQ(c.GetPullDate(k12, this->db), std::optional<std::time_t>(kT2));
  EXPECT_EQ(c.GetPullDate(k123, this->db), std::optional<std::time_t>(kT1));

  EXPECT_EQ(c.CountRetry(k12, this->db), RC::Counted);
  EXPECT_EQ(Retries(this->db, k12), std::vector<long long>{1});
  EXPECT_EQ(Retries(this->db, k123), std::vector<long long>{0});
}

// With a limit of 3, the first three calls are counted and raise the count to 1, 2 and 3. Later
// calls are exhausted and leave it at 3.
TYPED_TEST(PulledEmailsTest, RetryCountRisesToTheLimitThenGivesUp) {
  CMasterConfig& c = this->cfg();
  c.m_smtpretries = 3;
  DbError e;
  ASSERT_TRUE(c.WriteMailIDToDB("/d/a/fetched", this->db));
  // This DbValue is the NULL count that the comment below describes; Retries reads it back as -1.
  ASSERT_TRUE(this->db->Execute(
      "INSERT INTO \"PulledEmails\" (\"File\", \"PullDate\", \"NrOfRetries\") VALUES (?, ?, ?)",
      {DbValue::Text("/d/a/null"), DbValue::Time(kT1), DbValue{DbType::Int, true, "", 0}}, &e))
      << e.Text();
  // A row from the receive pass, a row whose count is NULL, and no row at all
  // (a secured copy): each may be tried three times.
  for (const char* key : {"/d/a/fetched", "/d/a/null", "/d/a/secured"}) {
    for (int i = 1; i <= 3; ++i) {
      EXPECT_EQ(c.CountRetry(key, this->db), RC::Counted) << key << " attempt " << i;
      EXPECT_EQ(Retries(this->db, key), std::vector<long long>{i}) << key;
    }
    EXPECT_EQ(c.CountRetry(key, this->db), RC::Exhausted) << key;
    EXPECT_EQ(c.CountRetry(key, this->db), RC::Exhausted) << key;
    EXPECT_EQ(Retries(this->db, key), std::vector<long long>{3}) << key;
  }

  // A limit of 0 allows nothing: the call is exhausted at once, and no row is created for the key.
  c.m_smtpretries = 0;
  EXPECT_EQ(c.CountRetry("/d/a/never", this->db), RC::Exhausted);
  EXPECT_TRUE(Retries(this->db, "/d/a/never").empty());
  EXPECT_EQ(Joined(ReceiveLog(this->app)), "");
}

// Switching the database off overrides a working connection. The lookup says not pulled, the retry
// is exhausted, and the stored count stays 0.
TYPED_TEST(PulledEmailsTest, SwitchedOffDatabaseAnswersNoWithAnOpenConnection) {
  CMasterConfig& c = this->cfg();
  ASSERT_TRUE(c.WriteMailIDToDB("/d/a/1", this->db));
  c.m_UseDatabase = 0;
  EXPECT_FALSE(c.IsMailPulled("/d/a/1", this->db));
  EXPECT_EQ(c.CountRetry("/d/a/1", this->db), RC::Exhausted);
  EXPECT_EQ(Retries(this->db, "/d/a/1"), std::vector<long long>{0});
}

TYPED_TEST(PulledEmailsTest, OldTableGetsTheRetryColumnOnce) {
  this->UseOldTable();
  CMasterConfig& c = this->cfg();
  {
    // The inner block releases this connection before the schema update runs.
    DbConnectionPtr old = c.OpenDatabase();
    ASSERT_TRUE(old);
    DbError e;
    ASSERT_TRUE(old->Execute("INSERT INTO \"PulledEmails\" (\"File\", \"PullDate\") VALUES (?, ?)",
                             {DbValue::Text("/d/a/old"), DbValue::Time(kT1)}, &e))
        << e.Text();
    // No column yet: nothing is recorded, and the caller learns why.
    std::string why;
    // NotRecorded means no attempt was used up. The reason starts with "Error: " and names the
    // missing column, and the log stays empty.
    EXPECT_EQ(c.CountRetry("/d/a/old", old, &why), RC::NotRecorded);
    EXPECT_EQ(why.rfind("Error: ", 0), 0u) << why;
    EXPECT_NE(why.find("NrOfRetries"), std::string::npos) << why;
  }
  EXPECT_EQ(Joined(ReceiveLog(this->app)), "");

  // The first update adds the column and returns 0, logging one completion line. The second finds
  // nothing to add and returns 1.
  EXPECT_EQ(c.UpdateDatabase(), 0);
  EXPECT_EQ(c.UpdateDatabase(), 1);
  auto after = ReceiveLog(this->app);
  ASSERT_EQ(after.size(), 1u) << Joined(after);
  EXPECT_EQ(after[0], "Database Update 2 complete.");

  DbConnectionPtr db = c.OpenDatabase();
  // After the update, the old row starts counting from its new column; with a limit of 1, one call
  // is counted and the next is exhausted. The pull date written before the update is kept.
  c.m_smtpretries = 1;
  EXPECT_EQ(c.CountRetry("/d/a/old", db), RC::Counted);
  EXPECT_EQ(c.CountRetry("/d/a/old", db), RC::Exhausted);
  EXPECT_EQ(c.GetPullDate("/d/a/old", db), std::optional<std::time_t>(kT1));
}

// ---- the embedded file ----

TEST_F(DatabaseTest, EmbeddedFileIsCreatedInTheDataFolderOnlyWhenSwitchedOn) {
  // With no file set, the connection string is trovanix.db in the data folder. While the database
  // is off, UpdateDatabase returns 1 and creates no file.
  std::string file = app.m_strDataFolder + "trovanix.db";
  EXPECT_EQ(cfg().BuildConnectionString(), file);
  cfg().m_UseDatabase = 0;
  EXPECT_EQ(cfg().UpdateDatabase(), 1);
  EXPECT_NE(::access(file.c_str(), F_OK), 0);

  cfg().m_UseDatabase = 1;
  EXPECT_EQ(cfg().UpdateDatabase(), 1);  // created with the column: nothing to add
  EXPECT_EQ(::access(file.c_str(), F_OK), 0);
  DbConnectionPtr db = cfg().OpenDatabase();
  ASSERT_TRUE(db);
  EXPECT_TRUE(cfg().WriteMailIDToDB("/d/a/1", db));
  EXPECT_EQ(cfg().CountRetry("/d/a/1", db), RC::Counted);
  EXPECT_EQ(Joined(ReceiveLog(app)), "");
}

TEST_F(DatabaseTest, VersionOfTheConfigurationDecidesWhetherTheSchemaUpdateRuns) {
  struct Case {
    const char* version;
    int result;
  };
  SqliteBackend backend;
  std::string why;
  for (const Case& k : {Case{"8.0.1.1065", 1}, Case{"8.0.1.1060", 1}, Case{"8.0.1.999", 0},
                        Case{"7.5.0.1000", 0}, Case{"", 0}}) {
    ASSERT_TRUE(backend.Prepare(cfg(), dir, true, &why));
    cfg().m_trovanixVersion = k.version;
    EXPECT_EQ(cfg().UpdateDatabase(), k.result) << k.version;
  }
}

// A file of 4096 'J' bytes is not an SQLite database, so opening fails with exactly one log line.
TEST_F(DatabaseTest, FileThatIsNoDatabaseFailsWithOneLogLine) {
  cfg().m_AccessDatabase = dir / "trovanix.mdb";
  testenv::WriteFile(cfg().m_AccessDatabase, std::string(4096, 'J'));
  EXPECT_FALSE(cfg().OpenDatabase());
  auto log = ReceiveLog(app);
  ASSERT_EQ(log.size(), 1u) << Joined(log);
  EXPECT_EQ(log[0],
            "db exception Error: 26 Msg: file is not a database Description: file is not a "
            "database");
}

// A null connection makes reads answer no and writes fail. CountRetry depends on m_UseDatabase:
// NotRecorded while on, Exhausted while off.
TEST_F(DatabaseTest, WithoutConnectionEveryOperationIsNeutral) {
  DbConnectionPtr none;
  EXPECT_FALSE(cfg().IsMailPulled("/d/a/1", none));
  EXPECT_FALSE(cfg().GetPullDate("/d/a/1", none).has_value());
  EXPECT_FALSE(cfg().WriteMailIDToDB("/d/a/1", none));
  // With the database switched on, a missing connection records nothing:
  // that is no attempt used up.
  std::string why;
  EXPECT_EQ(cfg().CountRetry("/d/a/1", none, &why), RC::NotRecorded);
  EXPECT_EQ(why, "no connection to the database");
  cfg().m_UseDatabase = 0;
  EXPECT_EQ(cfg().CountRetry("/d/a/1", none), RC::Exhausted);
  EXPECT_EQ(Joined(ReceiveLog(app)), "");
}

// A connection whose statements fail as a full disk or a locked file makes
// them fail; `failFrom` is the first statement that fails (0: every one).
class FailingConnection : public CDbConnection {
 public:
  // Wraps a real connection and forwards every statement until the failing one.
  FailingConnection(DbConnectionPtr inner, int failFrom, DbError error)
      : inner_(std::move(inner)), failFrom_(failFrom), error_(std::move(error)) {}
  using CDbConnection::Execute;
  bool Execute(const std::string& sql, const std::vector<DbValue>& params,
               const std::vector<DbType>& columns, std::vector<DbRow>* rows, size_t maxRows,
               DbError* error) override {
    // Every statement is counted, failing ones included. With failFrom 1, statement 0 passes (0 >=
    // 1 is false) and statement 1 fails.
    if (statements_++ >= failFrom_) {
      if (error) *error = error_;
      return false;
    }
    return inner_->Execute(sql, params, columns, rows, maxRows, error);
  }
  void Close() override { inner_->Close(); }

 private:
  DbConnectionPtr inner_;
  int failFrom_;
  DbError error_;
  int statements_ = 0;
};

// With failFrom 1, the read passes and the following write fails, whether that is an update or the
// insert for a key without a row. With 0, the read itself fails. Each case returns NotRecorded
// with the error's text and leaves the stored counts untouched.
TEST_F(DatabaseTest, RetryCountThatCannotBeWrittenIsNotRecordedAndNamesTheError) {
  cfg().m_smtpretries = 3;
  DbConnectionPtr db = cfg().OpenDatabase();
  ASSERT_TRUE(db);
  ASSERT_TRUE(cfg().WriteMailIDToDB("/d/a/1", db));
  const DbError full{SQLITE_FULL, "database or disk is full", "database or disk is full"};
  const DbError busy{SQLITE_BUSY, "database is locked", "database is locked"};
  struct Case {
    const char* what;
    const char* key;
    int failFrom;
    DbError error;
  } cases[] = {
      {"disk full on the update", "/d/a/1", 1, full},
      {"disk full on the new row", "/d/a/secured", 1, full},
      {"locked on the read", "/d/a/1", 0, busy},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    auto failing = std::make_shared<FailingConnection>(db, k.failFrom, k.error);
    std::string why;
    EXPECT_EQ(cfg().CountRetry(k.key, failing, &why), RC::NotRecorded);
    EXPECT_EQ(why, k.error.Text());
  }
  EXPECT_EQ(Retries(db, "/d/a/1"), std::vector<long long>{0});
  EXPECT_TRUE(Retries(db, "/d/a/secured").empty());

  // A real lock held by another connection, with a short wait.
  SetDbTimeouts(DbTimeouts{15, 1});
  DbConnectionPtr waiting = cfg().OpenDatabase();
  ASSERT_TRUE(waiting);
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(cfg().BuildConnectionString().c_str(), &holder), SQLITE_OK);
  // BEGIN EXCLUSIVE on a separate handle holds the file lock, so the waiting connection's
  // statements fail with a locked error until the ROLLBACK.
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  std::string why;
  EXPECT_EQ(cfg().CountRetry("/d/a/1", waiting, &why), RC::NotRecorded);
  EXPECT_NE(why.find("locked"), std::string::npos) << why;
  sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
  // Once the lock is released, the same connection counts normally, so a locked failure leaves it
  // usable.
  EXPECT_EQ(cfg().CountRetry("/d/a/1", waiting), RC::Counted);
  EXPECT_EQ(Retries(db, "/d/a/1"), std::vector<long long>{1});
  EXPECT_EQ(Joined(ReceiveLog(app)), "");
}

// ---- connection strings ----

TEST(ConnectionStringTest, BuildsFromTheSettings) {
  struct Case {
    DbSettings s;
    const char* expected;
  };
  auto server = [](const char* name, int integrated, const char* user, const char* pw) {
    DbSettings s;
    s.DatabaseType = 0;
    s.UseSQLAuth = integrated;
    s.SqlServerName = name;
    s.SqlDatabase = "Mail";
    s.SqlServerUser = user;
    s.SqlServerPassword = pw;
    return s;
  };
  DbSettings file;
  file.AccessDatabase = "/srv/t.db";
  const Case cases[] = {
      {file, "/srv/t.db"},
      {server("db1", 1, "sa", "pw"),
       "Driver={FreeTDS};Server=db1;Database=Mail;TDS_Version=7.4;ClientCharset=UTF-8;"},
      {server("db1", 0, "sa", ""),
       "Driver={FreeTDS};Server=db1;Database=Mail;TDS_Version=7.4;ClientCharset=UTF-8;"},
      {server("db1\\SQLEXPRESS,1533", 0, "sa", "p;w}d"),
       "Driver={FreeTDS};Server=db1\\SQLEXPRESS;Port=1533;Database=Mail;TDS_Version=7.4;"
       "ClientCharset=UTF-8;UID=sa;PWD={p;w}}d};"},
      {server("Driver={PostgreSQL Unicode};Server=h", 0, "u", "pw"),
       "Driver={PostgreSQL Unicode};Server=h;Database=Mail;UID=u;PWD=pw;"},
      {server("DSN=mail;database=Other;pwd={x};", 0, "u", "pw"),
       "DSN=mail;database=Other;pwd={x};"},
      {server("DSN=mail", 1, "u", "pw"), "DSN=mail;Database=Mail;"},
  };
  for (const Case& k : cases) EXPECT_EQ(BuildDbConnectionString(k.s, "/data/"), k.expected);
}

// The value after every PWD or Password key is masked, in any letter case and with spaces before
// =. A braced value ends at its closing brace; an unbraced value runs to the next ;, or to the end
// when there is none, as the "in string" case shows.
TEST(ConnectionStringTest, MasksEveryPassword) {
  const std::pair<const char*, const char*> cases[] = {
      {"Server=h;UID=u;PWD={p;w}}d};Port=1", "Server=h;UID=u;PWD=***;Port=1"},
      {"Driver={x};Password=secret", "Driver={x};Password=***"},
      {"Pwd = secret;UID=u;pwd=again;", "Pwd =***;UID=u;pwd=***;"},
      {"Invalid attribute PWD=secret in string", "Invalid attribute PWD=***"},
      {"Server=h;UID=u", "Server=h;UID=u"},
  };
  for (const auto& k : cases) EXPECT_EQ(MaskConnectionString(k.first), k.second);
}

// ---- database servers that refuse or stay silent ----

// Accepts connections (the kernel completes them) and never answers.
class SilentServer {
 public:
  // Binding port 0 lets the kernel choose a free loopback port, which getsockname reads back.
  // port_ stays -1 if any step fails, and the test checks for that. The listen backlog lets
  // connections complete that nobody ever accepts.
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 16) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port_ = ntohs(a.sin_port);
  }
  ~SilentServer() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = -1;
};

// Sets a server-type configuration for user trovtest against the postgres database, with the
// password under test.
class ServerFailureTest : public DatabaseTest {
 protected:
  void UseServer(const std::string& name, const std::string& password) {
    cfg().m_DatabaseType = 0;
    cfg().m_UseSQLAuth = 0;
    cfg().m_SqlServerUser = "trovtest";
    cfg().m_SqlServerPassword = password;
    cfg().m_SqlServerName = name;
    cfg().m_SqlDatabase = "postgres";
  }
  // Opens and updates; each failure leaves one line that names the error
  // (`reason`, letter case ignored) and not the password.
  void ExpectOneLineFailure(const std::string& password, const char* reason) {
    EXPECT_FALSE(cfg().OpenDatabase());
    EXPECT_EQ(cfg().UpdateDatabase(), 1);
    auto log = ReceiveLog(app);
    // Expects two lines: one from OpenDatabase and one from UpdateDatabase, which opens its own
    // connection.
    ASSERT_EQ(log.size(), 2u) << Joined(log);
    EXPECT_EQ(log[0].rfind("db exception Error: ", 0), 0u) << log[0];
    EXPECT_EQ(log[1].rfind("Update DB Exception error.   Error: ", 0), 0u) << log[1];
    EXPECT_NE(ToLowerAscii(log[0]).find(reason), std::string::npos) << log[0];
    std::string all =
        testenv::ReadFile(app.m_strDataFolder + "Logs/" + "trovanixreceive_2023-11-14.log");
    // The whole file is searched, headers included, for the password and its first four
    // characters, so even a partly masked password fails the test.
    EXPECT_EQ(all.find(password), std::string::npos) << all;
    EXPECT_EQ(all.find(password.substr(0, 4)), std::string::npos) << all;
  }
};

TEST_F(ServerFailureTest, WrongPasswordFailsWithOneLineWithoutThePassword) {
  auto& pg = peers::Postgres::Shared();
  REQUIRE_PEER(pg.ok(), "PostgreSQL: " + pg.error());
  platform::Clock::SetFixed(kT1);
  // The password holds ;, } and =, so it needs bracing in the connection string and full masking
  // in the log.
  UseServer(pg.ServerString(), "Wr0ng;pw}=z");
  ExpectOneLineFailure("Wr0ng;pw}=z", "password authentication failed");
}

TEST_F(ServerFailureTest, QueryTimeoutEndsAStalledStatement) {
  auto& pg = peers::Postgres::Shared();
  REQUIRE_PEER(pg.ok(), "PostgreSQL: " + pg.error());
  SetDbTimeouts(DbTimeouts{15, 1});
  UseServer(pg.ServerString(), pg.password());
  DbConnectionPtr db = cfg().OpenDatabase();
  ASSERT_TRUE(db) << Joined(ReceiveLog(app));
  auto start = std::chrono::steady_clock::now();
  DbError e;
  // pg_sleep(30) runs far longer than the 15-second bound checked below, so only the statement
  // timeout can end it in time.
  EXPECT_FALSE(db->Execute("SELECT pg_sleep(30)", {}, &e));
  EXPECT_EQ(e.message, "57014") << e.Text();  // query_canceled
  EXPECT_LT(testenv::MsSince(start), 15000);
}

TEST_F(ServerFailureTest, SilentServerFailsWithinTheLoginTimeout) {
  std::string psqlodbc = peers::PsqlOdbcDriver();
  REQUIRE_PEER(!psqlodbc.empty(), "psqlODBC (odbc-postgresql)");
  REQUIRE_PEER(peers::OdbcDriverRegistered("FreeTDS"), "FreeTDS (tdsodbc)");
  SilentServer silent;
  ASSERT_GT(silent.port(), 0);
  // The two timeouts are short for the login and long for statements, so only the login wait can
  // end these attempts.
  SetDbTimeouts(DbTimeouts{2, 30});
  const std::string names[] = {
      "Driver=" + psqlodbc + ";Server=127.0.0.1;Port=" + std::to_string(silent.port()),
      "127.0.0.1," + std::to_string(silent.port()),  // FreeTDS
  };
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    testenv::TempDir logs(false);
    // A new data folder for each name, so each pass counts only its own log lines.
    app.m_strDataFolder = logs.path() + "/";
    platform::Clock::SetFixed(kT1);
    UseServer(name, "S1lent;pw");
    auto start = std::chrono::steady_clock::now();
    ExpectOneLineFailure("S1lent;pw", "timeout expired");
    // Two connection attempts of two seconds each; a hang would take minutes.
    EXPECT_LT(testenv::MsSince(start), 15000);
  }
}

TEST_F(ServerFailureTest, FreeTdsWithoutServerFails) {
  REQUIRE_PEER(peers::OdbcDriverRegistered("FreeTDS"), "FreeTDS (tdsodbc)");
  platform::Clock::SetFixed(kT1);
  // FreePort gives a port with nothing listening, so the connection is refused rather than left
  // waiting.
  UseServer("127.0.0.1," + std::to_string(peers::FreePort()), "N0server;pw");
  ExpectOneLineFailure("N0server;pw", "unable to connect");
}

}  // namespace
