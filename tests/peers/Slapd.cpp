/*
 * Builds an LDAP server in its own temporary folder for tests. Start writes the schema, root DSE,
 * slapd.conf and data, checks the configuration with slaptest, and loads the data offline with
 * slapadd. Only then does it launch slapd on a free port and wait until that port accepts. Any
 * failure leaves a reason in error_ and ok() false. Search runs ldapsearch against the running
 * server.
 */
#include "peers/Slapd.h"

#include <sys/stat.h>

namespace peers {
namespace {

// Private test OIDs under the documentation enterprise number (RFC 5612).
const char* kSchema = R"(attributetype ( 1.3.6.1.4.1.32473.1.1.1 NAME 'proxyAddresses'
  EQUALITY caseIgnoreMatch SUBSTR caseIgnoreSubstringsMatch
  SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 )
attributetype ( 1.3.6.1.4.1.32473.1.1.2 NAME 'defaultNamingContext'
  EQUALITY distinguishedNameMatch
  SYNTAX 1.3.6.1.4.1.1466.115.121.1.12 SINGLE-VALUE )
objectclass ( 1.3.6.1.4.1.32473.1.2.1 NAME 'user' SUP inetOrgPerson STRUCTURAL
  MAY proxyAddresses )
)";

// Keeps only the last n characters, where tools report their failure; a 1,000-character output
// gives characters 200 to 999.
std::string Tail(const std::string& text, size_t n = 800) {
  return text.size() > n ? text.substr(text.size() - n) : text;
}

}  // namespace

Slapd::Slapd(const std::string& ldif, const std::string& globalConfig,
             const std::vector<std::string>& env) {
  ok_ = Start(ldif, globalConfig, env);
}

Slapd::~Slapd() {
  // process_ is empty when Start gave up before launching slapd.
  if (process_) process_->Stop();
}

bool Slapd::Start(const std::string& ldif, const std::string& globalConfig,
                  const std::vector<std::string>& env) {
  const std::string slapd = testenv::FindProgram("slapd");
  const std::string slaptest = testenv::FindProgram("slaptest");
  const std::string slapadd = testenv::FindProgram("slapadd");
  if (slapd.empty() || slaptest.empty() || slapadd.empty())
    return error_ = "slapd not found (package slapd)", false;
  if (testenv::FindProgram("ldapsearch").empty())
    return error_ = "ldapsearch not found (package ldap-utils)", false;

  const std::string db = dir_ / "db";
  ::mkdir(db.c_str(), 0700);
  testenv::WriteFile(dir_ / "test.schema", kSchema);
  // The rootDSE directive adds this entry's attributes to what slapd reports for the root DSE;
  // "dn:" with an empty value names the root DSE itself.
  testenv::WriteFile(dir_ / "rootdse.ldif",
                     std::string("dn:\ndefaultNamingContext: ") + kSuffix + "\n");
  testenv::WriteFile(dir_ / "slapd.conf",
                     "include /etc/ldap/schema/core.schema\n"
                     "include /etc/ldap/schema/cosine.schema\n"
                     "include /etc/ldap/schema/inetorgperson.schema\n"
                     "include " +
                         (dir_ / "test.schema") +
                         "\n"
                         "modulepath /usr/lib/ldap\n"
                         "moduleload back_mdb\n"
                         "pidfile " +
                         (dir_ / "slapd.pid") +
                         "\n"
                         "rootDSE " +
                         (dir_ / "rootdse.ldif") +
                         "\n"
                         "sizelimit size.soft=1000 size.hard=1000 size.prtotal=unlimited\n" +
                         globalConfig +
                         "\n"
                         "database mdb\n"
                         "suffix \"" +
                         kSuffix +
                         "\"\n"
                         "directory " +
                         db +
                         "\n"
                         "maxsize 268435456\n");
  // The base entry comes first so that the entries of ldif find their parent when slapadd loads
  // them; the blank line separates it from them.
  testenv::WriteFile(dir_ / "data.ldif", std::string("dn: ") + kSuffix +
                                             "\nobjectClass: dcObject\nobjectClass: organization\n"
                                             "dc: example\no: Example\n\n" +
                                             ldif);
  std::string out;
  // slaptest -u checks the configuration without needing the database to open, so a bad
  // globalConfig is reported before slapadd runs.
  if (Run({slaptest, "-f", dir_ / "slapd.conf", "-u"}, &out, 30000) != 0)
    return error_ = "slaptest failed: " + Tail(out), false;
  if (Run({slapadd, "-f", dir_ / "slapd.conf", "-l", dir_ / "data.ldif", "-q"}, &out, 120000) != 0)
    return error_ = "slapadd failed: " + Tail(out), false;

  // The port FreePort returns can be taken before slapd binds it, so up to three ports are tried.
  // Each try gets a fresh Process, after the failed one is stopped.
  for (int attempt = 0; attempt < 3; ++attempt) {
    port_ = FreePort();
    process_ = std::make_unique<Process>();
    if (process_->Start({slapd, "-f", dir_ / "slapd.conf", "-h", Uri(), "-d", "0"},
                        dir_ / "slapd.log", env) &&
        WaitForPort(port_))
      return true;
    process_->Stop();
  }
  return error_ = "slapd did not start: " + Tail(testenv::ReadFile(dir_ / "slapd.log")), false;
}

int Slapd::Search(const std::vector<std::string>& arguments, std::string* output) const {
  std::vector<std::string> argv = {testenv::FindProgram("ldapsearch"), "-x", "-LLL", "-H", Uri()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  // -x makes a simple anonymous bind and -LLL prints plain LDIF. LDAPNOINIT=1 makes libldap ignore
  // ldap.conf and .ldaprc, so local client settings cannot change the result.
  return Run(argv, output, 60000, {"LDAPNOINIT=1"});
}

}  // namespace peers
