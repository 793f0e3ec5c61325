/*
 * Runs an MIT Kerberos KDC for kRealm from a temporary folder. Start writes a krb5.conf and a
 * kdc.conf that point at a free port, creates the database with a random master key, launches
 * krb5kdc and waits for its log line. AddPrincipal and Login then drive kadmin.local and kinit.
 * Every child gets Env(), so the tools read these files and not the system's configuration. Each
 * failure leaves its reason in error_.
 */
#include "peers/Kdc.h"

#include <fstream>
#include <iomanip>
#include <sstream>

namespace peers {

Kdc::Kdc() { ok_ = Start(); }

Kdc::~Kdc() {
  if (process_) process_->Stop();
}

std::vector<std::string> Kdc::Env() const {
  return {"KRB5_CONFIG=" + ConfigFile(), "KRB5_KDC_PROFILE=" + (dir_ / "kdc.conf")};
}

bool Kdc::Admin(const std::string& query) {
  std::string out;
  // A zero exit is not enough: output containing "rror" (Error or error) also counts as a failure.
  // The comma expression stores the message and returns false.
  if (Run({testenv::FindProgram("kadmin.local"), "-r", kRealm, "-q", query}, &out, 60000, Env()) !=
          0 ||
      out.find("rror") != std::string::npos)
    return error_ = "kadmin.local " + query + ": " + out, false;
  return true;
}

bool Kdc::Start() {
  // All four tools must be found before anything is written.
  for (const char* program : {"krb5kdc", "kdb5_util", "kadmin.local", "kinit"})
    if (testenv::FindProgram(program).empty())
      return error_ = std::string(program) +
                      " not found (packages krb5-kdc, krb5-admin-server, krb5-user)",
             false;
  const int port = FreePort();
  const std::string address = "127.0.0.1:" + std::to_string(port);
  testenv::WriteFile(ConfigFile(), "[libdefaults]\n  default_realm = " + std::string(kRealm) +
                                       "\n  dns_lookup_kdc = false\n  dns_lookup_realm = false\n"
                                       "  rdns = false\n[realms]\n  " +
                                       kRealm + " = {\n    kdc = " + address + "\n  }\n");
  // An empty kdc_tcp_listen leaves the KDC listening on UDP at the address only.
  testenv::WriteFile(dir_ / "kdc.conf", "[kdcdefaults]\n  kdc_listen = " + address +
                                            "\n  kdc_tcp_listen = \"\"\n"
                                            "[realms]\n  " +
                                            kRealm +
                                            " = {\n    database_name = " + (dir_ / "principal") +
                                            "\n    key_stash_file = " + (dir_ / "stash") +
                                            "\n    acl_file = " + (dir_ / "kadm5.acl") +
                                            "\n  }\n"
                                            "[logging]\n  kdc = FILE:" +
                                            (dir_ / "kdc.log") + "\n");

  // The master key only lives as long as this folder.
  std::ifstream random("/dev/urandom", std::ios::binary);
  std::ostringstream master;
  // 24 bytes from /dev/urandom, each written as two hex digits, give a 48-character master
  // password.
  for (int i = 0; i < 24; ++i)
    master << std::hex << std::setw(2) << std::setfill('0') << random.get();
  std::string out;
  if (Run({testenv::FindProgram("kdb5_util"), "create", "-s", "-r", kRealm, "-P", master.str()},
          &out, 60000, Env()) != 0)
    return error_ = "kdb5_util create failed: " + out, false;

  process_ = std::make_unique<Process>();
  // -n keeps krb5kdc in the foreground so process_ can stop it. It counts as ready when the line
  // "commencing operation" appears in kdc.log within 20 s.
  if (!process_->Start({testenv::FindProgram("krb5kdc"), "-n", "-r", kRealm}, dir_ / "kdc.out",
                       Env()) ||
      !process_->WaitForLog(dir_ / "kdc.log", "commencing operation", 20000))
    return error_ = "krb5kdc did not start: " + testenv::ReadFile(dir_ / "kdc.log"), false;
  return true;
}

bool Kdc::AddPrincipal(const std::string& principal, const std::string& keytab) {
  // ktadd runs only when addprinc succeeded; -randkey means the principal never has a password.
  return Admin("addprinc -randkey " + principal) && Admin("ktadd -k " + keytab + " " + principal);
}

bool Kdc::Login(const std::string& principal, const std::string& keytab, const std::string& cache) {
  std::vector<std::string> env = Env();
  // KRB5CCNAME sends the ticket to the given cache file.
  env.push_back("KRB5CCNAME=FILE:" + cache);
  std::string out;
  if (Run({testenv::FindProgram("kinit"), "-k", "-t", keytab, principal}, &out, 60000, env) != 0)
    return error_ = "kinit failed: " + out, false;
  return true;
}

}  // namespace peers
