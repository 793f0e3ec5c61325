/*
 * Makes a throwaway certificate authority with the openssl command line and issues server
 * certificates from it. The constructor reuses ca.pem and ca.key from dir or creates a self-signed
 * CA with an unencrypted key. Issue signs a fresh key per name with that CA, and TrustForProcess
 * points OpenSSL's default trust file at ca.pem.
 */
#include "peers/TestCa.h"

#include <cstdlib>
#include <fstream>

#include "peers/Process.h"

namespace peers {
namespace {

bool Exists(const std::string& p) { return std::ifstream(p).good(); }

bool Openssl(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string out;
  // Output is captured and discarded; only a zero exit status counts as success.
  return Run(argv, &out, 60000) == 0;
}

}  // namespace

TestCa::TestCa(const std::string& dir)
    : dir_(dir), caFile_(dir + "/ca.pem"), caKey_(dir + "/ca.key") {
  // Reusing existing files lets several TestCa objects on one folder share a single CA.
  if (Exists(caFile_) && Exists(caKey_)) {
    ok_ = true;
    return;
  }
  ok_ = Openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", caKey_, "-out",
                 caFile_, "-days", "30", "-subj", "/CN=Trovanix Test CA", "-addext",
                 "basicConstraints=critical,CA:TRUE", "-addext",
                 "keyUsage=critical,keyCertSign,cRLSign"});
}

TestCa::Cert TestCa::Issue(const std::string& name, int days) const {
  Cert c{dir_ + "/" + name + ".pem", dir_ + "/" + name + ".key"};
  std::string csr = dir_ + "/" + name + ".csr";
  std::string ext = dir_ + "/" + name + ".ext";
  std::ofstream(ext) << "subjectAltName=DNS:localhost,IP:127.0.0.1,DNS:" << name << "\n"
                     << "extendedKeyUsage=serverAuth\n";
  Openssl({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", c.keyFile, "-out", csr, "-subj",
           "/CN=" + name});
  // A negative validity gives a certificate that expired before it was issued.
  Openssl({"x509", "-req", "-in", csr, "-CA", caFile_, "-CAkey", caKey_, "-CAcreateserial", "-out",
           c.certFile, "-days", std::to_string(days == 0 ? 1 : days), "-extfile", ext});
  return c;
}

TestCa::Cert TestCa::SelfSigned(const std::string& dir, const std::string& name) {
  Cert c{dir + "/" + name + ".pem", dir + "/" + name + ".key"};
  Openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", c.keyFile, "-out",
           c.certFile, "-days", "30", "-subj", "/CN=localhost", "-addext",
           "subjectAltName=DNS:localhost,IP:127.0.0.1"});
  return c;
}

// Overwrites any earlier value; it holds for this process and for children started after the call.
void TestCa::TrustForProcess() const { setenv("SSL_CERT_FILE", caFile_.c_str(), 1); }

}  // namespace peers
