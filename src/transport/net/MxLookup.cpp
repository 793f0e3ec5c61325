/*
 * Finds mail exchangers and SRV targets through the C library resolver. RunQuery opens a resolver
 * state for one call, may point it at a single name server, and parses the raw answer, which
 * QueryMx and LookupSRVRecords walk record by record. That server is either the one set through
 * SetMxNameServer, kept in a mutex-guarded global shared by all threads, or one named by an
 * environment variable read on each query. Failed queries are turned into Windows DNS API status
 * numbers for the trace.
 */
#include "transport/net/MxLookup.h"

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netdb.h>
#include <netinet/in.h>
#include <resolv.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include "common/DebugOutput.h"
#include "common/NetPort.h"
#include "common/StrUtil.h"
#include "platform/WinError.h"

namespace bvEmailFramework {
namespace {

// Status numbers of the Windows DNS API, for the trace of a failed query.
constexpr unsigned kDnsServerFailure = 9002;
constexpr unsigned kDnsNameError = 9003;
constexpr unsigned kDnsRefused = 9005;
constexpr unsigned kDnsNoRecords = 9501;
constexpr unsigned kErrorCallNotImplemented = 120;
constexpr int kDnsPort = 53;

std::mutex g_serverMutex;
// An explicitly set server; when empty, the environment variable decides.
std::optional<sockaddr_in> g_server;

std::optional<sockaddr_in> ParseServer(const std::string& address, int port) {
  if (!IsValidPort(port)) return std::nullopt;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) return std::nullopt;
  return sa;
}

std::optional<sockaddr_in> NameServer() {
  {
    std::lock_guard<std::mutex> lock(g_serverMutex);
    // The explicit server takes precedence. The lock covers only this read, and the environment
    // path below touches no shared state.
    if (g_server) return g_server;
  }
  const char* env = std::getenv("TROVANIX_DNS_SERVER");
  if (!env || !*env) return std::nullopt;
  std::string spec = env;
  int port = kDnsPort;
  size_t colon = spec.find(':');
  if (colon != std::string::npos) {
    // A bad port in the variable falls back to 53 with a debug line, while a bad address gives no
    // server at all.
    port = PortOrDefault(PortNumber(spec.substr(colon + 1)), kDnsPort, "TROVANIX_DNS_SERVER",
                         DebugOutput);
    spec.resize(colon);
  }
  return ParseServer(spec, port);
}

struct ResolverState {
  struct __res_state st;
  bool open = false;
  // The state is zeroed before res_ninit, which fills only part of it.
  ResolverState() { std::memset(&st, 0, sizeof st); }
  ~ResolverState() {
    // res_nclose runs only after a successful res_ninit, which the open flag records.
    if (open) res_nclose(&st);
  }
};

unsigned StatusOf(int herr) {
  switch (herr) {
    case HOST_NOT_FOUND: return kDnsNameError;
    case NO_DATA: return kDnsNoRecords;
    case TRY_AGAIN: return kDnsServerFailure;
    // Any other resolver error, including a failed connection, is reported as refused.
    default: return kDnsRefused;
  }
}

// Runs one query of `type`; the parsed answer in `msg` (backed by
// `answer`), or the status of a failed query.
bool RunQuery(const std::string& name, int type, std::vector<unsigned char>& answer, ns_msg& msg,
              unsigned& status) {
  ResolverState rs;
  if (res_ninit(&rs.st) != 0) {
    status = kDnsServerFailure;
    return false;
  }
  rs.open = true;
  if (auto server = NameServer()) {
    // Replacing the server list after res_ninit sends the query only to that one server.
    rs.st.nscount = 1;
    rs.st.nsaddr_list[0] = *server;
  }

  // The largest DNS message; the resolver falls back to TCP for a
  // truncated answer and never writes past this buffer.
  answer.assign(65535, 0);
  int len = res_nquery(&rs.st, name.c_str(), ns_c_in, type, answer.data(),
                       static_cast<int>(answer.size()));
  if (len < 0) {
    status = StatusOf(rs.st.res_h_errno);
    return false;
  }
  // The length is clamped to the buffer before parsing.
  if (ns_initparse(answer.data(), std::min(len, static_cast<int>(answer.size())), &msg) != 0) {
    status = kDnsServerFailure;
    return false;
  }
  return true;
}

// Runs the MX query; the MX records of the answer in its order, or the
// status of a failed query.
bool QueryMx(const std::string& domain, std::vector<MXRecord>& out, unsigned& status) {
  std::vector<unsigned char> answer;
  ns_msg msg;
  if (!RunQuery(domain, ns_t_mx, answer, msg, status)) return false;
  int count = ns_msg_count(msg, ns_s_an);
  for (int i = 0; i < count; ++i) {
    ns_rr rr;
    // A record that fails to parse ends the walk, and the records found so far are kept.
    if (ns_parserr(&msg, ns_s_an, i, &rr) != 0) break;
    // MX rdata is a 2-byte preference followed by a domain name of at least one byte, hence the
    // minimum of 3.
    if (ns_rr_type(rr) != ns_t_mx || ns_rr_rdlen(rr) < 3) continue;
    char name[NS_MAXDNAME];
    // dn_expand gets the whole message because the exchange name may use compression pointers into
    // other parts of the answer.
    if (dn_expand(ns_msg_base(msg), ns_msg_end(msg), ns_rr_rdata(rr) + 2, name, sizeof name) < 0)
      continue;
    MXRecord rec;
    rec.preference = ns_get16(ns_rr_rdata(rr));
    rec.host = name;
    out.push_back(std::move(rec));
  }
  // An answer without any MX record is the "no records" status of the
  // Windows DNS API, which callers take as a failed lookup.
  if (out.empty()) {
    status = kDnsNoRecords;
    return false;
  }
  status = 0;
  return true;
}

bool IsDottedIPv4(const std::string& host) {
  in_addr a;
  return inet_pton(AF_INET, host.c_str(), &a) == 1;
}

std::string FirstIPv4(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return std::string();
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> guard(res, freeaddrinfo);
  char text[INET_ADDRSTRLEN] = "";
  const auto* sa = reinterpret_cast<const sockaddr_in*>(res->ai_addr);
  inet_ntop(AF_INET, &sa->sin_addr, text, sizeof text);
  return text;
}

}  // namespace

bool LookupMXRecords(const std::string& domain, std::vector<std::string>& hosts,
                     std::vector<uint16_t>& preferences, uint16_t, void*) {
  std::vector<MXRecord> records;
  unsigned status = 0;
  if (!QueryMx(domain, records, status)) return false;
  for (MXRecord& r : records) {
    hosts.push_back(std::move(r.host));
    preferences.push_back(static_cast<uint16_t>(r.preference));
  }
  return true;
}

bool LookupMXRecordsSorted(const std::string& domain, std::vector<MXRecord>& records, uint16_t,
                           void*, const MxLogFn& log) {
  std::vector<MXRecord> found;
  unsigned status = 0;
  if (!QueryMx(domain, found, status)) {
    if (log)
      log(1, Format("SMTP DnsQuery error :%s,%d", platform::FormatWinError(status).c_str(),
                    static_cast<int>(status)));
    return false;
  }
  for (MXRecord& r : found) {
    // An address that cannot be resolved stays empty, and its record is still kept.
    r.address = IsDottedIPv4(r.host) ? r.host : FirstIPv4(r.host);
    // upper_bound places a record after those of equal preference, so ties keep answer order. For
    // example, preferences 20, 10a, 10b become 10a, 10b, 20. Records already in `records` are
    // merged into the same order.
    auto at = std::upper_bound(
        records.begin(), records.end(), r,
        [](const MXRecord& a, const MXRecord& b) { return CompareMXPreference(a, b) < 0; });
    records.insert(at, std::move(r));
  }
  return true;
}

int CheckInternetConnection() {
  platform::SetLastWinError(kErrorCallNotImplemented);
  return 0;
}

int HangUpDialUpConnection() {
  platform::SetLastWinError(kErrorCallNotImplemented);
  return 0;
}

int CompareMXPreference(const MXRecord& a, const MXRecord& b) {
  return a.preference - b.preference;
}

bool SetMxNameServer(const std::string& address, int port) {
  auto server = ParseServer(address, port);
  if (!server) return false;
  std::lock_guard<std::mutex> lock(g_serverMutex);
  g_server = server;
  return true;
}

bool LookupSRVRecords(const std::string& name, std::vector<SRVRecord>& records) {
  std::vector<unsigned char> answer;
  ns_msg msg;
  unsigned status = 0;
  if (!RunQuery(name, ns_t_srv, answer, msg, status)) return false;
  std::vector<SRVRecord> found;
  int count = ns_msg_count(msg, ns_s_an);
  for (int i = 0; i < count; ++i) {
    ns_rr rr;
    if (ns_parserr(&msg, ns_s_an, i, &rr) != 0) break;
    // SRV rdata holds priority, weight and port as 2 bytes each, then the target name at offset 6,
    // so at least 7 bytes.
    if (ns_rr_type(rr) != ns_t_srv || ns_rr_rdlen(rr) < 7) continue;
    char target[NS_MAXDNAME];
    const unsigned char* rdata = ns_rr_rdata(rr);
    if (dn_expand(ns_msg_base(msg), ns_msg_end(msg), rdata + 6, target, sizeof target) < 0)
      continue;
    SRVRecord rec;
    rec.priority = ns_get16(rdata);
    rec.weight = ns_get16(rdata + 2);
    rec.port = ns_get16(rdata + 4);
    rec.target = target;
    // "." says the service is not offered at this domain.
    if (rec.target.empty() || rec.target == ".") continue;
    found.push_back(std::move(rec));
  }
  if (found.empty()) return false;
  // For example, (10, weight 5), (5, weight 1), (10, weight 60) sort to (5,1), (10,60), (10,5).
  // stable_sort keeps answer order for equal pairs.
  std::stable_sort(found.begin(), found.end(), [](const SRVRecord& a, const SRVRecord& b) {
    return a.priority != b.priority ? a.priority < b.priority : a.weight > b.weight;
  });
  records = std::move(found);
  return true;
}

void ClearMxNameServer() {
  std::lock_guard<std::mutex> lock(g_serverMutex);
  // Later queries go back to the environment variable or the system configuration.
  g_server.reset();
}

}  // namespace bvEmailFramework
