#pragma once
#include <memory>
#include <string>
#include <vector>

#include "peers/Process.h"
#include "support/TestEnv.h"

namespace peers {

// An MIT Kerberos KDC for the realm kRealm on 127.0.0.1 (UDP) from its own
// temporary folder. Every key is random: principals get their keys into
// keytabs, never a password.
class Kdc {
 public:
  static constexpr const char* kRealm = "EXAMPLE.TEST";

  Kdc();
  ~Kdc();
  Kdc(const Kdc&) = delete;
  Kdc& operator=(const Kdc&) = delete;

  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }
  // The krb5.conf that names this KDC (for KRB5_CONFIG).
  std::string ConfigFile() const { return dir_ / "krb5.conf"; }
  // KRB5_CONFIG and KRB5_KDC_PROFILE for a child process.
  std::vector<std::string> Env() const;

  // Adds `principal` (without realm) and writes its key into `keytab`.
  bool AddPrincipal(const std::string& principal, const std::string& keytab);
  // Gets the initial ticket of `principal` from its keytab into `cache`.
  bool Login(const std::string& principal, const std::string& keytab, const std::string& cache);

 private:
  bool Start();
  bool Admin(const std::string& query);

  testenv::TempDir dir_{false};
  std::unique_ptr<Process> process_;
  bool ok_ = false;
  std::string error_;
};

}  // namespace peers
