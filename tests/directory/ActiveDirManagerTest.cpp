/*
 * Tests CActiveDirManager against a real slapd, which is filled from an LDIF built here and shared
 * by the fixture's tests. Each fixture test points libldap's process-wide default URI at that
 * server and gives Kerberos a ticket cache that does not exist, so binds are anonymous. TearDown
 * restores the library defaults for the tests that follow. RunImport captures what the import
 * prints, so tests can check it. Further tests find the server through a DNS SRV record, try
 * servers that cannot be reached, bind with a Kerberos ticket from a test KDC, and map result
 * codes to texts.
 */
#include "console/directory/ActiveDirManager.h"

#include <gtest/gtest.h>
#include <ldap.h>
#include <netdb.h>
#include <unistd.h>

#include <cstdlib>
#include <map>

#include "peers/FakeServer.h"
#include "peers/Kdc.h"
#include "peers/Process.h"
#include "peers/Slapd.h"
#include "support/TestEnv.h"
#include "transport/net/MxLookup.h"

namespace {

// The machine's ldap.conf must not steer the tests; each test names its
// server through the library's defaults, as ldap.conf would.
const bool kNoInit = (setenv("LDAPNOINIT", "1", 1), true);

// Builds one LDIF user entry with sn equal to cn; the trailing empty line ends the entry.
std::string User(const std::string& dn, const std::string& cn,
                 const std::vector<std::string>& attributes = {}) {
  std::string out = "dn: " + dn + "\nobjectClass: user\ncn: " + cn + "\nsn: " + cn + "\n";
  for (const auto& a : attributes) out += a + "\n";
  return out + "\n";
}

std::string Unit(const std::string& dn, const std::string& ou) {
  return "dn: " + dn + "\nobjectClass: organizationalUnit\nou: " + ou + "\n\n";
}

const std::string kBase = peers::Slapd::kSuffix;
const std::string kStaff = "OU=Staff," + kBase;
// The name holds filter characters, to check that they reach no other entry.
const std::string kEveDn = "CN=Eve *)(uid=*," + kStaff;
// More users than the server returns from one unpaged search, so only a paged search can bring all
// of them.
constexpr int kBulkUsers = 3000;

// Laid out so that every import rule has a user to show it: qualifying and non-qualifying units,
// address forms with and without prefixes, skipped unit names, and a bulk unit.
std::string Directory() {
  std::string ldif;
  ldif += "dn: CN=Users," + kBase + "\nobjectClass: organizationalRole\ncn: Users\n\n";
  ldif += User("CN=Default User,CN=Users," + kBase, "Default User",
               {"mail: default@example.test", "proxyAddresses: SMTP:default@example.test"});
  ldif += Unit(kStaff, "Staff");
  ldif += User("CN=Alice Smith," + kStaff, "Alice Smith",
               {"mail: alice@example.test", "proxyAddresses: SMTP:alice@example.test",
                "proxyAddresses: smtp:a.smith@example.test",
                "proxyAddresses: X500:/o=Example/ou=Staff/cn=alice"});
  ldif += User("CN=Bob Jones," + kStaff, "Bob Jones");
  ldif += User("CN=Carol King," + kStaff, "Carol King",
               {"mail: carol at example", "proxyAddresses: smtp:carol@example.test"});
  ldif += User("CN=Dave Brown," + kStaff, "Dave Brown",
               {"mail: dave@example.test", "proxyAddresses: dave.b@example.test",
                "proxyAddresses: sip:dave@voice.example.test"});
  ldif += User(kEveDn, "Eve *)(uid=*",
               {"mail: eve@example.test", "proxyAddresses: X400:c=US;a= ;p=Example;o=Eve"});
  ldif += User("CN=Frank Other," + kStaff, "Frank Other",
               {"mail: frank@other.test", "proxyAddresses: SMTP:frank@other.test"});
  ldif += Unit("OU=Computers," + kStaff, "Computers");
  ldif += User("CN=Host One,OU=Computers," + kStaff, "Host One", {"mail: host1@example.test"});
  // LDAP names ignore case: the lower-case unit needs a parent of its own.
  ldif += Unit("OU=Branch," + kBase, "Branch");
  ldif += Unit("ou=computers,OU=Branch," + kBase, "computers");
  // Expected to be imported, unlike Host One below "OU=Computers".
  ldif += User("CN=Kiosk,ou=computers,OU=Branch," + kBase, "Kiosk",
               {"mail: kiosk@example.test", "proxyAddresses: SMTP:kiosk@example.test"});
  // Each of these units holds one user named "Left", whom the tests expect the import to skip.
  for (const char* skipped : {"Inaktive", "Workstations", "Domain Controllers"}) {
    ldif += Unit(std::string("OU=") + skipped + "," + kBase, skipped);
    ldif += User(std::string("CN=Left,OU=") + skipped + "," + kBase, "Left",
                 {"mail: left@example.test"});
  }
  ldif += Unit("OU=Bulk," + kBase, "Bulk");
  for (int i = 0; i < kBulkUsers; ++i) {
    // Names run from u10000 to u12999, so the number after the "u" minus 10000 is the user's
    // index.
    std::string n = "u" + std::to_string(10000 + i);
    ldif += User("CN=" + n + ",OU=Bulk," + kBase, n, {"mail: " + n + "@bulk.example.test"});
  }
  return ldif;
}

// Started on first use and shared by every fixture test in the binary; the directory is built only
// once.
peers::Slapd& Server() {
  static peers::Slapd server(Directory());
  return server;
}

// Points the library's default server (what ldap.conf sets) at `uri`;
// nullptr restores the library's own default.
void UseServer(const char* uri) {
  // An ASSERT here ends only this function, not the calling test.
  ASSERT_EQ(ldap_set_option(nullptr, LDAP_OPT_URI, uri), LDAP_OPT_SUCCESS);
}

// The time-outs ldap.conf would set; nullptr: none.
void UseTimeouts(const timeval* tv) {
  // Sets both the operation time-out and the connect time-out; their results are not checked.
  ldap_set_option(nullptr, LDAP_OPT_TIMEOUT, tv);
  ldap_set_option(nullptr, LDAP_OPT_NETWORK_TIMEOUT, tv);
}

struct Import {
  // -1 stands for an import that never ran.
  long result = -1;
  std::vector<ImportedADUsers> users;
  std::string output;
};

Import RunImport(bool primaryOnly, std::string domain = std::string(),
                 std::vector<ImportedADUsers> before = {}) {
  Import import;
  import.users = std::move(before);
  CActiveDirManager manager(std::move(domain));
  // Captures only what is written between the capture calls, so each Import holds the output of
  // its own run.
  testing::internal::CaptureStdout();
  import.result = primaryOnly ? manager.GetUsersMail(import.users)
                              : manager.GetUsersProxyAddresses(import.users);
  import.output = testing::internal::GetCapturedStdout();
  return import;
}

class ActiveDirManager : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_PEER(Server().ok(), "slapd: " + Server().error());
    UseServer(Server().Uri().c_str());
    // No Kerberos ticket: the bind is anonymous.
    setenv("KRB5CCNAME", (dir_ / "no-ticket").c_str(), 1);
  }
  void TearDown() override {
    UseServer(nullptr);
    UseTimeouts(nullptr);
  }
  testenv::TempDir dir_{false};
};

// Addresses per user name, in the order they arrived; bulk users left out.
std::map<std::string, std::vector<std::string>> ByName(const std::vector<ImportedADUsers>& users) {
  std::map<std::string, std::vector<std::string>> out;
  for (const auto& u : users)
    if (u.m_Email.find("@bulk.") == std::string::npos) out[u.m_Name].push_back(u.m_Email);
  return out;
}

}  // namespace

TEST_F(ActiveDirManager, ImportsQualifyingUsersAsTheRulesSay) {
  Import mail = RunImport(true);
  Import proxy = RunImport(false);
  ASSERT_EQ(mail.result, 1);
  ASSERT_EQ(proxy.result, 1);
  auto mailBy = ByName(mail.users);
  auto proxyBy = ByName(proxy.users);

  using List = std::vector<std::string>;
  struct Row {
    const char* name;
    List mail;
    List proxy;
  } rows[] = {
      // The default container holds no "OU=": never imported.
      {"Default User", {}, {}},
      // Both "SMTP:" cases lose their prefix; an X500 address is replaced
      // by the user's own "mail".
      {"Alice Smith",
       {"alice@example.test"},
       {"alice@example.test", "a.smith@example.test", "alice@example.test"}},
      {"Bob Jones", {}, {}},
      // A "mail" that is no address has no address to fall back on.
      {"Carol King", {}, {"carol@example.test"}},
      // A value without ':' is taken whole; any other type loses its prefix.
      {"Dave Brown", {"dave@example.test"}, {"dave.b@example.test", "dave@voice.example.test"}},
      // Filter characters in the name reach no other user.
      {"Eve *)(uid=*", {"eve@example.test"}, {"eve@example.test"}},
      // Addresses of other domains arrive too; the members page sorts them out.
      {"Frank Other", {"frank@other.test"}, {"frank@other.test"}},
      {"Host One", {}, {}},                                       // OU=Computers
      {"Kiosk", {"kiosk@example.test"}, {"kiosk@example.test"}},  // ou=computers
      {"Left", {}, {}},  // OU=Inaktive, OU=Workstations, OU=Domain Controllers
  };
  size_t expected = 0;
  for (const Row& row : rows) {
    EXPECT_EQ(mailBy[row.name], row.mail) << row.name;
    EXPECT_EQ(proxyBy[row.name], row.proxy) << row.name;
    // Adds up to 9 for these rows (Alice 3, Carol 1, Dave 2, Eve 1, Frank 1, Kiosk 1).
    expected += row.proxy.size();
  }
  EXPECT_EQ(proxy.users.size(), expected);  // the bulk users have no proxy addresses

  // One separator line per user row the directory delivered.
  const int userRows = kBulkUsers + 12;
  EXPECT_EQ(testenv::CountOf(mail.output, "------------------------------\n"), userRows);
}

TEST_F(ActiveDirManager, PagedSearchBringsEveryUserPastTheSizeLimit) {
  // The server itself cuts an unpaged search at 1,000 entries.
  std::string out;
  // A plain search of the bulk unit is expected to end with status 4 instead of success; the
  // output is printed when it does not.
  EXPECT_EQ(Server().Search({"-b", "OU=Bulk," + kBase, "(objectClass=user)", "1.1"}, &out), 4)
      << out;

  Import import = RunImport(true);
  ASSERT_EQ(import.result, 1);
  std::vector<bool> seen(kBulkUsers, false);
  int bulk = 0;
  for (const auto& u : import.users) {
    if (u.m_Email.find("@bulk.") == std::string::npos) continue;
    ++bulk;
    // Turns, for example, "u10042" into index 42. The ASSERT rejects a number outside the range or
    // a user delivered twice.
    int i = std::atoi(u.m_Name.c_str() + 1) - 10000;
    ASSERT_TRUE(i >= 0 && i < kBulkUsers && !seen[i]) << u.m_Name;
    seen[i] = true;
    EXPECT_EQ(u.m_Email, u.m_Name + "@bulk.example.test");
  }
  EXPECT_EQ(bulk, kBulkUsers);
}

TEST_F(ActiveDirManager, SearchUsersReadsOnlyTheUserItNames) {
  CActiveDirManager manager;
  EXPECT_EQ(manager.SearchUsers(kEveDn), "eve@example.test");
  EXPECT_EQ(manager.SearchUsers("CN=Alice Smith," + kStaff), "alice@example.test");
  // Names with wildcards or filter text, a unit's name, and an empty name must all find no
  // address.
  for (const std::string& dn :
       {std::string("CN=Bob Jones,") + kStaff,   // no mail
        std::string("CN=Carol King,") + kStaff,  // mail is no address
        std::string("CN=*,") + kStaff, std::string("*)(objectClass=*"), kStaff, std::string()})
    EXPECT_EQ(manager.SearchUsers(dn), "") << dn;
}

TEST_F(ActiveDirManager, ServerFromTheDomainsSrvRecordWhenNoneIsConfigured) {
  const std::string python = "/usr/bin/python3";
  REQUIRE_PEER(peers::Run({python, "-c", "import dnslib"}) == 0, "python3-dnslib");
  // The SRV record names the slapd port on the loopback address for the domain the import is
  // given.
  testenv::WriteFile(dir_ / "zone.json", "{\"_ldap._tcp.corp.example.test\": [[\"SRV\", 0, 100, " +
                                             std::to_string(Server().port()) +
                                             ", \"127.0.0.1\"]]}");
  peers::Process dns;
  const int port = peers::FreePort();
  ASSERT_TRUE(dns.Start({python, std::string(TROVANIX_SOURCE_DIR) + "/tests/peers/dns_server.py",
                         "--port", std::to_string(port), "--zone", dir_ / "zone.json"},
                        dir_ / "dns.log") &&
              peers::WaitForPort(port));
  // Sends the lookups to the local DNS server. The default URI is then cleared, so the SRV record
  // is the only way to find the directory.
  ASSERT_TRUE(bvEmailFramework::SetMxNameServer("127.0.0.1", static_cast<uint16_t>(port)));
  UseServer(nullptr);

  Import import = RunImport(true, "corp.example.test");
  // Restored before the checks, so later tests use the normal name servers.
  bvEmailFramework::ClearMxNameServer();
  EXPECT_EQ(import.result, 1);
  EXPECT_EQ(ByName(import.users)["Alice Smith"], std::vector<std::string>{"alice@example.test"});
}

TEST_F(ActiveDirManager, UnreachableServersGiveAnEmptyImportWithoutHanging) {
  const timeval second{1, 0};
  // One-second time-outs keep each of the three failing connections short.
  UseTimeouts(&second);
  peers::FakeServer silent;
  silent.Silence();
  ASSERT_TRUE(silent.Start());
  peers::FullBacklogListener full;
  const std::string down = "ldap://127.0.0.1:" + std::to_string(peers::FreePort()) + "/";
  // The three addresses are: nothing listening on a free port, a server that accepts but never
  // answers, and a listener whose backlog is full.
  for (const std::string& uri : {down, "ldap://127.0.0.1:" + std::to_string(silent.port()) + "/",
                                 "ldap://127.0.0.1:" + std::to_string(full.port()) + "/"}) {
    UseServer(uri.c_str());
    for (bool primaryOnly : {true, false}) {
      // Starts from one kept entry, which must still be the only entry after the failed bind.
      Import import = RunImport(primaryOnly, "", {{"kept@example.test", "Kept"}});
      EXPECT_EQ(import.result, 0) << uri;
      EXPECT_EQ(import.output, "Cannot execute query. Cannot bind to LDAP://rootDSE.\n") << uri;
      ASSERT_EQ(import.users.size(), 1u) << uri;
      EXPECT_EQ(CActiveDirManager().SearchUsers(kEveDn), "") << uri;
    }
  }
}

// The machine's canonical name, as libldap finds it.
std::string MachineName() {
  char name[256] = "";
  // Passing one less than the buffer size keeps the final byte of the zeroed buffer as a
  // terminator, even when the name is truncated.
  gethostname(name, sizeof name - 1);
  addrinfo hints{};
  hints.ai_flags = AI_CANONNAME;
  addrinfo* res = nullptr;
  std::string out = name;
  // Without a canonical name the plain host name is used.
  if (getaddrinfo(name, nullptr, &hints, &res) == 0 && res) {
    if (res->ai_canonname) out = res->ai_canonname;
    freeaddrinfo(res);
  }
  return out;
}

// A directory that lets only authenticated users read: the import binds
// with the running user's Kerberos ticket, and without one sees nobody.
TEST(ActiveDirManagerKerberos, BindsWithTheUsersTicket) {
  // Static so the KDC is set up only once per run.
  static peers::Kdc kdc;
  REQUIRE_PEER(kdc.ok(), "Kerberos KDC: " + kdc.error());
  testenv::TempDir dir(false);
  // libldap names the service of a loopback server after this machine.
  const std::string host = MachineName();
  ASSERT_TRUE(kdc.AddPrincipal("ldap/" + host, dir / "ldap.keytab")) << kdc.error();
  ASSERT_TRUE(kdc.AddPrincipal("alice", dir / "alice.keytab")) << kdc.error();
  ASSERT_TRUE(kdc.Login("alice", dir / "alice.keytab", dir / "ticket")) << kdc.error();
  // Anyone may read the root entry, but only authenticated users may read entries. The server gets
  // its own keytab and the KDC's configuration.
  peers::Slapd server(
      Unit(kStaff, "Staff") +
          User("CN=Alice Smith," + kStaff, "Alice Smith", {"mail: alice@example.test"}),
      "sasl-host " + host + "\nsasl-realm " + peers::Kdc::kRealm +
          "\naccess to dn.base=\"\" by * read\naccess to * by users read by * none\n",
      {"KRB5_KTNAME=FILE:" + (dir / "ldap.keytab"), "KRB5_CONFIG=" + kdc.ConfigFile()});
  REQUIRE_PEER(server.ok(), "slapd: " + server.error());

  UseServer(server.Uri().c_str());
  setenv("KRB5_CONFIG", kdc.ConfigFile().c_str(), 1);

  setenv("KRB5CCNAME", ("FILE:" + (dir / "ticket")).c_str(), 1);
  Import withTicket = RunImport(true);
  // Points at a ticket file that does not exist, so this second import binds anonymously.
  setenv("KRB5CCNAME", ("FILE:" + (dir / "none")).c_str(), 1);
  Import anonymous = RunImport(true);
  unsetenv("KRB5CCNAME");
  unsetenv("KRB5_CONFIG");
  UseServer(nullptr);

  EXPECT_EQ(withTicket.result, 1);
  ASSERT_EQ(withTicket.users.size(), 1u);
  EXPECT_EQ(withTicket.users[0].m_Email, "alice@example.test");
  EXPECT_EQ(withTicket.users[0].m_Name, "Alice Smith");
  EXPECT_EQ(anonymous.result, 1);
  // An anonymous bind still succeeds, but the access rules hide every user from it.
  EXPECT_TRUE(anonymous.users.empty());
}

TEST(ActiveDirManagerText, ErrorTexts) {
  CActiveDirManager manager;
  // Codes are built from 32-bit patterns cast to a signed value. For example, 0x80070005 becomes
  // -2147024891, which is the number in its "Error" text.
  const struct {
    long code;
    const char* text;
  } rows[] = {
      {0, "Success"},
      {1, "Success"},
      {static_cast<long>(static_cast<int32_t>(0x80005000u)), "E_ADS_BAD_PATHNAME"},
      {CActiveDirManager::kPropertyNotFound, "E_ADS_PROPERTY_NOT_FOUND"},
      {static_cast<long>(static_cast<int32_t>(0x80005010u)), "E_ADS_COLUMN_NOT_SET"},
      {static_cast<long>(static_cast<int32_t>(0x80005014u)), "E_ADS_INVALID_FILTER"},
      {static_cast<long>(static_cast<int32_t>(0x80005011u)), ""},
      {CActiveDirManager::LdapFailure(LDAP_NO_SUCH_OBJECT), "No such object (LDAP 32)"},
      {CActiveDirManager::LdapFailure(LDAP_SERVER_DOWN), "Can't contact LDAP server (LDAP -1)"},
      {-7, ""},  // holds the bits of the directory's codes, but is none of them
      {static_cast<long>(static_cast<int32_t>(0x80070005u)), "Error -2147024891"},
  };
  for (const auto& row : rows) EXPECT_EQ(manager.GetErrorText(row.code), row.text) << row.code;
}
