#pragma once
#include <string>

namespace peers {

// A test certificate authority and certificates it signs, made with the
// openssl command in a folder of the caller's. Tests point SSL_CERT_FILE at
// caFile() so the program's verification trusts it.
class TestCa {
 public:
  // Creates ca.pem/ca.key in `dir` (once per folder).
  explicit TestCa(const std::string& dir);
  bool ok() const { return ok_; }
  const std::string& caFile() const { return caFile_; }

  struct Cert {
    std::string certFile;
    std::string keyFile;
  };
  // A server certificate for `name` with subjectAltName DNS:localhost and
  // IP:127.0.0.1 (plus DNS:name). `days` < 0 makes one that has expired.
  Cert Issue(const std::string& name, int days = 30) const;

  // A self-contained CA that is NOT trusted, with a certificate for localhost.
  static Cert SelfSigned(const std::string& dir, const std::string& name);

  // Sets SSL_CERT_FILE to caFile() for this process and its children.
  void TrustForProcess() const;

 private:
  std::string dir_;
  std::string caFile_;
  std::string caKey_;
  bool ok_ = false;
};

}  // namespace peers
