/*
 * Turns the database settings into a connection string and opens either the embedded SQLite file
 * or an ODBC server connection. For a nonzero DatabaseType the string is a resolved file path.
 * Otherwise a server name holding '=' is extended with database and login pairs, using ParsePairs
 * to see which keys it already names, and any other name becomes a FreeTDS string built from host
 * and optional port. OpenDbConnection calls a test opener first when one is set, and reads the
 * time-outs from process-wide atomics only for a real backend.
 */
#include "config/PulledEmailsDb.h"

#include <atomic>

#include "common/AppCore.h"
#include "common/SecretMask.h"
#include "common/StrUtil.h"
#include "config/DbBackends.h"
#include "platform/ConfiguredPath.h"

namespace {

// Atomic, so SetDbTimeouts and GetDbTimeouts need no lock between threads; the two values are
// loaded separately.
std::atomic<int> g_loginSeconds{15};
std::atomic<int> g_querySeconds{30};

// Built on first use; an empty function here means the real backends are used.
DbOpener& TestOpener() {
  static DbOpener opener;
  return opener;
}

// One "key=value" pair of a connection string, as offsets into it.
struct Pair {
  std::string key;  // trimmed, upper case
  size_t valueBegin;
  size_t valueEnd;
};

// Splits an ODBC connection string into its pairs. A value that begins with
// '{' runs to the matching '}', where "}}" stands for one '}'.
std::vector<Pair> ParsePairs(const std::string& s) {
  std::vector<Pair> pairs;
  size_t i = 0;
  while (i < s.size()) {
    size_t eq = s.find('=', i);
    size_t semi = s.find(';', i);
    // A piece with no '=' before the next ';' is skipped whole, e.g. "Trusted;Server=x" yields
    // only SERVER.
    if (eq == std::string::npos || (semi != std::string::npos && semi < eq)) {
      if (semi == std::string::npos) break;
      i = semi + 1;  // a piece without '=' carries no value
      continue;
    }
    Pair p;
    p.key = ToUpperAscii(TrimWhite(s.substr(i, eq - i)));
    size_t v = eq + 1;
    while (v < s.size() && s[v] == ' ') ++v;
    size_t end = v;
    // A braced value may hold ';': in "PWD={a;}}b};UID=u" the scan skips "}}", stops after the
    // lone '}', and only then looks for the separating ';'.
    if (v < s.size() && s[v] == '{') {
      end = v + 1;
      while (end < s.size()) {
        if (s[end] == '}') {
          if (end + 1 < s.size() && s[end + 1] == '}') {
            end += 2;
            continue;
          }
          ++end;
          break;
        }
        ++end;
      }
    }
    // An unclosed brace leaves end at the string's size, so find returns npos and the value runs
    // to the end.
    end = s.find(';', end);
    if (end == std::string::npos) end = s.size();
    // The value span starts right after '=', so it includes any leading blanks and the braces.
    p.valueBegin = eq + 1;
    p.valueEnd = end;
    pairs.push_back(p);
    i = end + 1;
  }
  return pairs;
}

bool HasKey(const std::string& s, const char* key) {
  for (const auto& p : ParsePairs(s))
    if (p.key == key) return true;
  return false;
}

bool AllDigits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

std::string DbError::Text() const {
  return Format("Error: %ld Msg: %s Description: %s", code, message.c_str(), description.c_str());
}

std::string DefaultDbFile(const std::string& dataFolder) { return dataFolder + "trovanix.db"; }

std::string QuoteOdbcValue(const std::string& value) {
  // Leading or trailing blanks also force quoting; e.g. "a}b" becomes "{a}}b}", doubling each '}'.
  bool needs = !value.empty() && (value.front() == ' ' || value.back() == ' ');
  for (char c : value)
    if (c == ';' || c == '{' || c == '}') needs = true;
  if (!needs) return value;
  std::string out = "{";
  for (char c : value) {
    out += c;
    if (c == '}') out += '}';
  }
  return out + "}";
}

std::string BuildDbConnectionString(const DbSettings& settings, const std::string& dataFolder) {
  if (settings.DatabaseType != 0) {
    // The one path rule: a Windows path falls back to the default file, a
    // relative one lies below the data folder, whatever folder the run began in.
    const std::string file = platform::ResolveConfiguredPath(settings.AccessDatabase, dataFolder);
    return file.empty() ? DefaultDbFile(dataFolder) : file;
  }

  // No UID/PWD is written when UseSQLAuth is set or either credential is empty.
  bool integrated = settings.UseSQLAuth != 0 || settings.SqlServerUser.empty() ||
                    settings.SqlServerPassword.empty();
  std::string login = integrated ? std::string()
                                 : "UID=" + QuoteOdbcValue(settings.SqlServerUser) +
                                       ";PWD=" + QuoteOdbcValue(settings.SqlServerPassword) + ";";
  const std::string& name = settings.SqlServerName;

  if (name.find('=') != std::string::npos) {
    std::string s = name;
    if (!s.empty() && s.back() != ';') s += ';';
    if (!settings.SqlDatabase.empty() && !HasKey(s, "DATABASE"))
      s += "Database=" + QuoteOdbcValue(settings.SqlDatabase) + ";";
    // Login is appended only when neither UID nor PWD appears, so a string naming one of them
    // keeps its own.
    if (!login.empty() && !HasKey(s, "UID") && !HasKey(s, "PWD")) s += login;
    return s;
  }

  std::string host = name;
  std::string port;
  // Only a digits-only tail after the last comma is a port: "db1\SQL,1433" splits into host and
  // "1433", while "a,b" stays whole.
  size_t comma = name.rfind(',');
  if (comma != std::string::npos && AllDigits(TrimWhite(name.substr(comma + 1)))) {
    host = name.substr(0, comma);
    port = TrimWhite(name.substr(comma + 1));
  }
  // FreeTDS's automatic protocol choice never gives up on a server that
  // accepts the connection but stays silent; a fixed version keeps the
  // login time-out working.
  std::string s = "Driver={FreeTDS};Server=" + QuoteOdbcValue(TrimWhite(host)) + ";";
  if (!port.empty()) s += "Port=" + port + ";";
  if (!settings.SqlDatabase.empty()) s += "Database=" + QuoteOdbcValue(settings.SqlDatabase) + ";";
  s += "TDS_Version=7.4;ClientCharset=UTF-8;";
  return s + login;
}

std::string MaskConnectionString(const std::string& connection) {
  return MaskSecretsInText(connection);
}

DbConnectionPtr OpenDbConnection(const DbSettings& settings, const std::string& dataFolder,
                                 DbError* error) {
  // The test opener receives the settings directly; no string is built and no time-outs are read.
  if (TestOpener()) return TestOpener()(settings, error);
  std::string connection = BuildDbConnectionString(settings, dataFolder);
  DbTimeouts timeouts = GetDbTimeouts();
  // A nonzero DatabaseType makes connection a file path rather than an ODBC string.
  if (settings.DatabaseType != 0) return OpenSqliteConnection(connection, timeouts, error);
  return OpenOdbcConnection(connection, timeouts, error);
}

DbTimeouts GetDbTimeouts() { return DbTimeouts{g_loginSeconds.load(), g_querySeconds.load()}; }

void SetDbOpenerForTest(DbOpener opener) { TestOpener() = std::move(opener); }

void SetDbTimeouts(const DbTimeouts& timeouts) {
  g_loginSeconds = timeouts.loginSeconds;
  g_querySeconds = timeouts.querySeconds;
}
