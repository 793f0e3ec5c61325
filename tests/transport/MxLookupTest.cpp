#include "transport/net/MxLookup.h"

#include <cstdlib>

#include "common/DebugOutput.h"
#include "peers/DnsServer.h"
#include "platform/WinError.h"
#include "support/TestEnv.h"

using namespace bvEmailFramework;

namespace {

// Each name maps to its answer records or to a failure code; order.example mixes CNAME and A
// records in with its MX records so the lookup must skip them.
const char* kZone = R"({
  "order.example": [["CNAME", "alias.order.example"],
                    ["MX", 20, "mx20.order.example"],
                    ["A", "192.0.2.7"],
                    ["MX", 10, "mx10.order.example"],
                    ["MX", 30, "mx30.order.example"]],
  "empty.example": [],
  "aonly.example": [["A", "192.0.2.9"], ["CNAME", "elsewhere.example"]],
  "fail.example": "SERVFAIL",
  "_ldap._tcp.srv.example": [["SRV", 20, 5, 3268, "gc.srv.example"], ["A", "192.0.2.1"],
                             ["SRV", 10, 10, 389, "dc2.srv.example"],
                             ["SRV", 10, 60, 389, "dc1.srv.example"]],
  "_ldap._tcp.none.example": [["SRV", 0, 0, 0, "."]],
  "sorted.example": [["MX", 30, "192.0.2.30"], ["MX", 10, "localhost"],
                     ["MX", 20, "192.0.2.20"], ["MX", 10, "192.0.2.11"]]
})";

// One scripted DNS server for the whole binary.
struct DnsPeer {
  // Members are initialized in declaration order, so `ok` and `port` are read from the server
  // after it has started.
  peers::DnsServer server{kZone};
  bool ok = server.ok();
  int port = server.port();
};

DnsPeer& Peer() {
  // A function-local static: started on first use and shared by all tests.
  static DnsPeer peer;
  return peer;
}

class MxLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_PEER(Peer().ok, "dns_server.py with python3-dnslib");
    // The port is narrowed to 16 bits for the setter.
    ASSERT_TRUE(SetMxNameServer("127.0.0.1", static_cast<uint16_t>(Peer().port)));
  }
  void TearDown() override { ClearMxNameServer(); }
};

}  // namespace

TEST_F(MxLookup, AppendsMxRecordsInAnswerOrderAndSkipsOthers) {
  // Existing entries stay at the front; new records are appended.
  std::vector<std::string> hosts{"kept.example"};
  std::vector<uint16_t> prefs{99};
  ASSERT_TRUE(LookupMXRecords("order.example", hosts, prefs, 0, nullptr));
  EXPECT_EQ(hosts, (std::vector<std::string>{"kept.example", "mx20.order.example",
                                             "mx10.order.example", "mx30.order.example"}));
  // Preferences are appended in answer order, 20, 10, 30, not sorted.
  EXPECT_EQ(prefs, (std::vector<uint16_t>{99, 20, 10, 30}));
}

TEST_F(MxLookup, FailedLookupsLeaveTheArraysAlone) {
  for (const char* domain :
       {"nxdomain.example", "empty.example", "aonly.example", "fail.example", ""}) {
    std::vector<std::string> hosts{"kept.example"};
    std::vector<uint16_t> prefs{5};
    EXPECT_FALSE(LookupMXRecords(domain, hosts, prefs)) << domain;
    EXPECT_EQ(hosts, std::vector<std::string>{"kept.example"}) << domain;
    EXPECT_EQ(prefs, std::vector<uint16_t>{5}) << domain;
  }
}

TEST_F(MxLookup, NameServerComesFromTheEnvironmentWithoutSetter) {
  // Without a setter value the lookup reads the name server from the environment.
  ClearMxNameServer();
  std::string spec = "127.0.0.1:" + std::to_string(Peer().port);
  setenv("TROVANIX_DNS_SERVER", spec.c_str(), 1);
  std::vector<std::string> hosts;
  std::vector<uint16_t> prefs;
  bool found = LookupMXRecords("order.example", hosts, prefs);
  unsetenv("TROVANIX_DNS_SERVER");
  EXPECT_TRUE(found);
  // order.example has three MX records.
  EXPECT_EQ(hosts.size(), 3u);
  // The setter refuses "::1".
  EXPECT_FALSE(SetMxNameServer("::1"));
}

// A name server's port is 1-65535 (D42): the setter refuses one outside
// it, the variable's takes 53 with a debug line; neither wraps to the peer.
TEST_F(MxLookup, NameServerPortsOutsideTheRangeAreNotWrapped) {
  const int port = Peer().port;
  // port + 65536 would become the peer's port if narrowed to 16 bits, so the setter must refuse it
  // rather than wrap.
  for (int bad : {port + 65536, 0, -1}) EXPECT_FALSE(SetMxNameServer("127.0.0.1", bad)) << bad;
  // 4294967296 + port would become the peer's port if cut to 32 bits; each bad value must fall
  // back to 53 and so not reach the peer.
  for (long long bad : {port + 65536LL, 0LL, 4294967296LL + port}) {
    SCOPED_TRACE(bad);
    ClearMxNameServer();
    std::vector<std::string> lines;
    // Captures debug output so the fallback message can be checked.
    SetDebugOutputForTest([&](const std::string& line) { lines.push_back(line); });
    const std::string spec = "127.0.0.1:" + std::to_string(bad);
    setenv("TROVANIX_DNS_SERVER", spec.c_str(), 1);
    std::vector<std::string> hosts;
    std::vector<uint16_t> prefs;
    EXPECT_FALSE(LookupMXRecords("order.example", hosts, prefs));
    unsetenv("TROVANIX_DNS_SERVER");
    SetDebugOutputForTest(nullptr);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "TROVANIX_DNS_SERVER: the port " + std::to_string(bad) +
                            " is outside 1-65535, the port 53 is used");
  }
}

TEST_F(MxLookup, SortedLookupOrdersByPreferenceAndResolvesHosts) {
  std::vector<MXRecord> records;
  std::vector<std::string> lines;
  auto log = [&](int level, const std::string& text) {
    lines.push_back(std::to_string(level) + " " + text);
  };
  ASSERT_TRUE(LookupMXRecordsSorted("sorted.example", records, 0, nullptr, log));
  ASSERT_EQ(records.size(), 4u);
  const char* hosts[] = {"localhost", "192.0.2.11", "192.0.2.20", "192.0.2.30"};
  const int prefs[] = {10, 10, 20, 30};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(records[i].host, hosts[i]);
    EXPECT_EQ(records[i].preference, prefs[i]);
    // -1 is the index each record comes back with from this lookup.
    EXPECT_EQ(records[i].index, -1);
  }
  // A host name is resolved; an address literal is taken as it is.
  EXPECT_EQ(records[0].address, "127.0.0.1");
  EXPECT_EQ(records[3].address, "192.0.2.30");
  EXPECT_TRUE(lines.empty());

  EXPECT_FALSE(LookupMXRecordsSorted("nxdomain.example", records, 0, nullptr, log));
  // A failed lookup keeps the earlier records.
  EXPECT_EQ(records.size(), 4u);
  ASSERT_EQ(lines.size(), 1u);
  // One line, at level 1, whose start and end both carry the same error code.
  EXPECT_EQ(lines[0].rfind("1 SMTP DnsQuery error :9003 :", 0), 0u) << lines[0];
  EXPECT_EQ(lines[0].substr(lines[0].size() - 5), ",9003");
}

TEST(DialUpState, MissingOnLinuxAnswersZeroWithError120) {
  struct Case {
    const char* name;
    int (*operation)();
  } cases[] = {{"CheckInternetConnection", CheckInternetConnection},
               {"HangUpDialUpConnection", HangUpDialUpConnection}};
  for (const auto& c : cases) {
    // Reset first, so the error checked below comes from the call.
    platform::SetLastWinError(0);
    EXPECT_EQ(c.operation(), 0) << c.name;
    EXPECT_EQ(platform::GetLastWinError(), 120u) << c.name;
  }
}

TEST_F(MxLookup, SrvRecordsComeByPriorityThenWeight) {
  std::vector<SRVRecord> records;
  // Records are ordered by priority, then by higher weight: dc1 (10, 60), dc2 (10, 10), gc (20,
  // 5); the A record is skipped.
  ASSERT_TRUE(LookupSRVRecords("_ldap._tcp.srv.example", records));
  std::vector<std::string> got;
  for (const auto& r : records) got.push_back(r.target + ":" + std::to_string(r.port));
  EXPECT_EQ(got, (std::vector<std::string>{"dc1.srv.example:389", "dc2.srv.example:389",
                                           "gc.srv.example:3268"}));

  // "." offers no service; a failed query leaves the list alone.
  for (const char* name :
       {"_ldap._tcp.none.example", "_ldap._tcp.nxdomain.example", "fail.example"}) {
    // A pre-filled entry shows whether the list is touched.
    std::vector<SRVRecord> kept(1);
    EXPECT_FALSE(LookupSRVRecords(name, kept)) << name;
    EXPECT_EQ(kept.size(), 1u) << name;
  }
}
