#pragma once
#include <memory>
#include <string>
#include <vector>

#include "peers/Process.h"
#include "support/TestEnv.h"

namespace peers {

// An OpenLDAP slapd on 127.0.0.1 from its own temporary folder, shaped like
// a domain directory: a test schema adds "proxyAddresses", the root DSE's
// "defaultNamingContext" (kSuffix) and a "user" object class (an
// inetOrgPerson). back_mdb, loaded with slapadd; anonymous read; referrals
// are not configured. The server's size limit is 1,000 entries per search,
// as on common directory servers, while paged searches may go on past it.
class Slapd {
 public:
  static constexpr const char* kSuffix = "dc=example,dc=test";

  // Starts a server whose database holds the base entry (kSuffix) and the
  // entries of `ldif` (full entries, separated by blank lines).
  // `globalConfig` adds lines to slapd.conf's global section (such as
  // access rules or SASL settings); `env` is added to slapd's environment.
  explicit Slapd(const std::string& ldif, const std::string& globalConfig = std::string(),
                 const std::vector<std::string>& env = {});
  ~Slapd();
  Slapd(const Slapd&) = delete;
  Slapd& operator=(const Slapd&) = delete;

  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }
  int port() const { return port_; }
  std::string Uri() const { return "ldap://127.0.0.1:" + std::to_string(port_) + "/"; }

  // Runs ldapsearch against the server (anonymous); returns its exit status.
  int Search(const std::vector<std::string>& arguments, std::string* output = nullptr) const;

 private:
  bool Start(const std::string& ldif, const std::string& globalConfig,
             const std::vector<std::string>& env);

  testenv::TempDir dir_{false};
  std::unique_ptr<Process> process_;
  int port_ = 0;
  bool ok_ = false;
  std::string error_;
};

}  // namespace peers
