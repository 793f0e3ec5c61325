#pragma once
#include <zip.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/AppCore.h"
#include "peers/FeedServer.h"
#include "peers/Process.h"
#include "peers/TestCa.h"
#include "support/TestEnv.h"
#include "update/UpdateUi.h"

namespace updatetest {

// The HTTPS server of a test binary, with certificates of its own test CA
// (trusted through SSL_CERT_FILE), and an Ed25519 key pair for signing
// update lists, all made once.
struct HttpsPeer {
  HttpsPeer() : dir(false), ca(dir.path()) {
    if (!ca.ok()) return;
    ca.TrustForProcess();
    const auto cert = ca.Issue("updates");
    server = std::make_unique<peers::FeedServer>(cert.certFile, cert.keyFile);
    keyOk = MakeKey("test") && MakeKey("other");
  }
  bool ok() const { return server && server->ok() && keyOk; }

  bool MakeKey(const std::string& name) {
    const std::string key = dir / (name + ".key");
    return peers::Run({"openssl", "genpkey", "-algorithm", "ed25519", "-out", key}) == 0 &&
           peers::Run({"openssl", "pkey", "-in", key, "-pubout", "-out", dir / (name + ".pub")}) ==
               0;
  }
  std::string PublicKey(const std::string& name = "test") const {
    return testenv::ReadFile(dir / (name + ".pub"));
  }
  // The detached signature of `text` made with the key `name`.
  std::string Sign(const std::string& text, const std::string& name = "test") const {
    testenv::WriteFile(dir / "tosign", text);
    peers::Run({"openssl", "pkeyutl", "-sign", "-inkey", dir / (name + ".key"), "-rawin", "-in",
                dir / "tosign", "-out", dir / "sig"});
    return testenv::ReadFile(dir / "sig");
  }

  static HttpsPeer& Shared() {
    static HttpsPeer peer;
    return peer;
  }

  testenv::TempDir dir;
  peers::TestCa ca;
  std::unique_ptr<peers::FeedServer> server;
  bool keyOk = false;
};

// A ZIP archive of (name, content) pairs; a name ending in "@" is stored
// as a symbolic link (without the "@") whose target is the content.
inline std::string MakeZip(const std::string& path,
                           const std::vector<std::pair<std::string, std::string>>& files) {
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  for (const auto& [name, content] : files) {
    const bool link = !name.empty() && name.back() == '@';
    zip_source_t* src = zip_source_buffer(z, content.data(), content.size(), 0);
    const zip_int64_t i = zip_file_add(z, (link ? name.substr(0, name.size() - 1) : name).c_str(),
                                       src, ZIP_FL_ENC_RAW);
    const zip_uint32_t mode = link ? (0120777u << 16) : (0100755u << 16);
    zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_UNIX, mode);
  }
  zip_close(z);
  return testenv::ReadFile(path);
}

// What the updater and its client showed.
struct RecordingUi : CUpdateUi {
  void ShowMessage(const std::string& text) override { messages.push_back(text); }
  void SetDownloadingText(const std::string& text) override { downloading = text; }
  void SetAmountText(const std::string& text) override { amount = text; }
  void SetProgressPercent(int percent) override { this->percent = percent; }
  std::vector<std::string> messages;
  std::string downloading, amount;
  int percent = -1;
};

}  // namespace updatetest
