#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// MX lookups over the system's DNS resolver, the part of the SMTP
// connection that finds a domain's mail exchangers.
namespace bvEmailFramework {

// Queries the MX records of `domain` and appends each record's exchange
// host and preference to the two arrays, in the order of the answer (no
// sorting); other records of the answer are skipped. FALSE when the query
// fails, including a domain that does not exist or has no MX record; the
// arrays are then unchanged. `options` and `extra` are accepted for the
// callers' sake and not used.
bool LookupMXRecords(const std::string& domain, std::vector<std::string>& hosts,
                     std::vector<uint16_t>& preferences, uint16_t options = 0,
                     void* extra = nullptr);

struct MXRecord {
  int index = -1;
  int preference = 0;
  std::string host;
  std::string address;  // dotted IPv4, empty when not resolved
};

// Trace sink of the sorted lookup (the connection's Log: level, text).
using MxLogFn = std::function<void(int level, const std::string& text)>;

// The same query into `records`, kept in ascending order of preference;
// each host that is no dotted IPv4 address is resolved to its first IPv4
// address. A failed query writes "SMTP DnsQuery error :%s,%d" at level 1.
bool LookupMXRecordsSorted(const std::string& domain, std::vector<MXRecord>& records,
                           uint16_t options = 0, void* extra = nullptr,
                           const MxLogFn& log = nullptr);

// First record's preference minus the second's.
int CompareMXPreference(const MXRecord& a, const MXRecord& b);

// The resolver is part of the C library, so lookups are always available.
inline bool IsDnsLookupAvailable() { return true; }

// The dial-up connection state of WinInet has no counterpart on Linux, so
// both answer as with a missing function: 0, with the thread's last error
// 120 (ERROR_CALL_NOT_IMPLEMENTED).
int CheckInternetConnection();
int HangUpDialUpConnection();

struct SRVRecord {
  int priority = 0;
  int weight = 0;
  int port = 0;
  std::string target;
};

// Queries the SRV records of `name` (such as "_ldap._tcp.example.com") over
// the same resolver as the MX lookups, ordered by ascending priority and,
// within one priority, descending weight. Records whose target is "." are
// left out. FALSE when the query fails or leaves no record; `records` is
// then unchanged.
bool LookupSRVRecords(const std::string& name, std::vector<SRVRecord>& records);

// Sends the lookups to one IPv4 name server instead of those of
// /etc/resolv.conf (tests run their own). Without it, the environment
// variable TROVANIX_DNS_SERVER ("address" or "address:port") does the same.
// False when the address is no IPv4 address or the port is outside
// 1-65535; a port outside it in the variable gives 53 with a debug line.
bool SetMxNameServer(const std::string& address, int port = 53);
void ClearMxNameServer();

}  // namespace bvEmailFramework
