#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "UpdateTestEnv.h"
#include "peers/ProxyPeers.h"
#include "platform/FileOps.h"
#include "platform/WinError.h"
#include "update/Internet.h"

using updatetest::HttpsPeer;
using updatetest::RecordingUi;

namespace {

std::string Pattern(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>('a' + (i * 7) % 26);
  return s;
}

const std::string kFile = Pattern(20000);

std::string Escape(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c)) {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

struct Call {
  uint64_t done, total;
  std::string server, path;
};

struct Recorder {
  std::vector<Call> calls;
  int stopAfter = 0;  // calls; 0: never stop
};

int Record(uint64_t done, uint64_t total, const std::string& server, const std::string& path,
           void* caller) {
  auto* r = static_cast<Recorder*>(caller);
  r->calls.push_back({done, total, server, path});
  return r->stopAfter && static_cast<int>(r->calls.size()) >= r->stopAfter;
}

class Internet : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_PEER(Peer().ok(), "python3 https server and openssl");
    Peer().server->Put("file.bin", kFile);
    net.m_pUi = &ui;
    net.m_nOpenMode = CInternet::kDirect;
    ASSERT_TRUE(net.Open("trovanix8"));
    net.m_nPort = static_cast<uint16_t>(Peer().server->port());
    ASSERT_TRUE(net.Connect("127.0.0.1"));
  }
  static HttpsPeer& Peer() { return HttpsPeer::Shared(); }
  std::string Url(const std::string& path) const { return Peer().server->Url(path); }

  testenv::TempDir dir;
  RecordingUi ui;
  CAppCore app;
  CInternet net{app};
  std::string target = dir / "target";
};

TEST_F(Internet, DownloadsWholeFileInBlocksWithProgress) {
  Recorder r;
  // A path without "/" is requested with one.
  EXPECT_EQ(net.Download("file.bin", target, Record, &r), CInternet::kDownloaded);
  EXPECT_EQ(testenv::ReadFile(target), kFile);
  EXPECT_NE(Peer().server->Requests().find("/file.bin\n"), std::string::npos);
  ASSERT_GE(r.calls.size(), 4u);
  uint64_t last = 0;
  for (const Call& c : r.calls) {
    EXPECT_LE(c.done - last, CInternet::kBlockSize);
    EXPECT_EQ(c.total, kFile.size());
    EXPECT_EQ(c.server, "127.0.0.1");
    EXPECT_EQ(c.path, "file.bin");
    last = c.done;
  }
  EXPECT_EQ(last, kFile.size());
  EXPECT_TRUE(ui.messages.empty());
}

TEST_F(Internet, ProgressFunctionStopsAndKeepsWhatArrived) {
  Recorder r;
  r.stopAfter = 1;
  EXPECT_EQ(net.Download("/file.bin", target, Record, &r), CInternet::kStopped);
  ASSERT_EQ(r.calls.size(), 1u);
  EXPECT_EQ(testenv::ReadFile(target), kFile.substr(0, r.calls[0].done));
}

TEST_F(Internet, ResumeAppendsPartialContentAndRestartsOnWholeAnswer) {
  // Bytes past the offset are cut before the tail is written.
  testenv::WriteFile(target, kFile.substr(0, 1000) + "junk past the offset");
  net.m_nResumeOffset = 1000;
  Recorder r;
  EXPECT_EQ(net.Download("/file.bin", target, Record, &r), CInternet::kDownloaded);
  EXPECT_EQ(testenv::ReadFile(target), kFile);
  EXPECT_EQ(r.calls.back().done, kFile.size() - 1000);

  // A server that ignores the range sends the whole file: it starts from 0.
  testenv::WriteFile(target, std::string(1000, 'x'));
  EXPECT_EQ(net.Download("/norange/file.bin", target, nullptr, nullptr), CInternet::kDownloaded);
  EXPECT_EQ(testenv::ReadFile(target), kFile);
}

TEST_F(Internet, FailuresRemoveTheTargetAndKeepTheirText) {
  struct Row {
    std::string path;
    std::string lastError;
    uint64_t maxBytes = 0;
    long stallSeconds = 60;
  };
  const std::vector<Row> rows = {
      {"/status/404", "Failed to retrieve a HTTP OK or partial content status, Error:404"},
      {"/status/401", "Failed to retrieve a HTTP OK or partial content status, Error:401"},
      {"/status/500", "Failed to retrieve a HTTP OK or partial content status, Error:500"},
      {"/redirect?to=" + Url("file.bin").replace(0, 5, "http"), "Failed in call to SendRequest"},
      {"/short/file.bin", "Failed in call to SendRequest"},
      {"/file.bin", "Failed in call to SendRequest", 10000},
      {"/big/200000", "Failed in call to SendRequest, Error:download larger than 50000", 50000},
      {"/stall/4", "Failed in call to SendRequest", 0, 1},
      // 20 bytes a second for 10 seconds: slower than 1 KB/s for 2 seconds.
      {"/drip/0.05/200", "Failed in call to SendRequest", 0, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    testenv::WriteFile(target, "earlier content");
    net.m_nMaxBytes = row.maxBytes ? row.maxBytes : 1 << 20;
    net.m_nStallSeconds = row.stallSeconds;
    ui.messages.clear();
    EXPECT_EQ(net.Download(row.path, target, nullptr, nullptr), CInternet::kFailed);
    EXPECT_FALSE(platform::PathExists(target));
    EXPECT_EQ(net.m_strLastError.rfind(row.lastError, 0), 0u) << net.m_strLastError;
    EXPECT_EQ(ui.messages.size(), 1u);
  }
}

TEST_F(Internet, ATargetThatCannotBeOpenedIsNamedByItsSystemError) {
  // A folder stands where the file should go: the text names that failure,
  // not the error that happens to share its number.
  const std::string folder = dir / "folder";
  platform::MakeDirs(folder);
  EXPECT_EQ(net.Download("/file.bin", folder, nullptr, nullptr), CInternet::kFailed);
  EXPECT_EQ(net.m_strLastError, "Failed to open the file to download into, Error:" +
                                    app.m_Util.GetErrorText(platform::ErrnoToWinError(EISDIR)) +
                                    "\n");
  EXPECT_TRUE(platform::IsDirectory(folder));
}

TEST_F(Internet, AuthenticationRequestsAreAskedBoundedlyThenFail) {
  struct AskingUi : RecordingUi {
    bool AskCredentials(bool proxy, std::string& user, std::string& password) override {
      ++asked;
      user = "admin";
      password = "hunter2";
      return true;
    }
    int asked = 0;
  } asking;
  net.m_pUi = &asking;
  EXPECT_EQ(net.Download("/status/401", target, nullptr, nullptr), CInternet::kFailed);
  EXPECT_EQ(asking.asked, 2);
  // What was typed served that transfer only.
  EXPECT_EQ(net.m_strHttpUserName, "");
  EXPECT_EQ(net.m_strHttpPassword, "");
  ASSERT_EQ(asking.messages.size(), 1u);
  EXPECT_EQ(asking.messages[0].find("hunter2"), std::string::npos);
  EXPECT_FALSE(platform::PathExists(target));

  net.m_bAskServerCredentials = 0;
  asking.asked = 0;
  EXPECT_EQ(net.Download("/status/401", target, nullptr, nullptr), CInternet::kFailed);
  EXPECT_EQ(asking.asked, 0);
}

TEST_F(Internet, RedirectsOnlyToHttpsAndAtMostFive) {
  EXPECT_EQ(net.Download("/redirect?to=" + Url("file.bin"), target, nullptr, nullptr),
            CInternet::kDownloaded);
  EXPECT_EQ(testenv::ReadFile(target), kFile);

  std::string chain = Url("file.bin");
  for (int i = 0; i < 6; ++i) chain = Url("redirect?to=") + Escape(chain);
  EXPECT_EQ(net.Download(chain.substr(chain.find("/redirect")), target, nullptr, nullptr),
            CInternet::kFailed);
}

TEST_F(Internet, UntrustedServerIsRefused) {
  testenv::TempDir other(false);
  peers::TestCa otherCa(other.path());
  ASSERT_TRUE(otherCa.ok());
  const std::string trusted = std::getenv("SSL_CERT_FILE");
  otherCa.TrustForProcess();
  EXPECT_EQ(net.Download("/file.bin", target, nullptr, nullptr), CInternet::kFailed);
  setenv("SSL_CERT_FILE", trusted.c_str(), 1);
  EXPECT_NE(net.m_strLastError.find("SendRequest"), std::string::npos);
}

TEST_F(Internet, OpenModesChooseTheProxy) {
  peers::TinyproxyPeer proxy;
  peers::TinyproxyPeer authProxy;
  REQUIRE_PEER(proxy.Start(dir.path()), "tinyproxy");
  testenv::TempDir authDir(false);
  REQUIRE_PEER(authProxy.Start(authDir.path(), "px", "secret"), "tinyproxy with auth");
  unsetenv("no_proxy");
  unsetenv("NO_PROXY");
  // The environment names a proxy that is not there.
  setenv("https_proxy", "http://127.0.0.1:1", 1);

  net.m_nOpenMode = CInternet::kPreconfig;
  ASSERT_TRUE(net.Open("trovanix8") && net.Connect("127.0.0.1"));
  EXPECT_EQ(net.Download("/file.bin", target, nullptr, nullptr), CInternet::kFailed);

  net.m_nOpenMode = CInternet::kDirect;
  ASSERT_TRUE(net.Open("trovanix8") && net.Connect("127.0.0.1"));
  EXPECT_EQ(net.Download("/file.bin", target, nullptr, nullptr), CInternet::kDownloaded);

  net.m_nOpenMode = CInternet::kNamedProxy;
  net.m_strProxyName = "127.0.0.1:" + std::to_string(proxy.port());
  ASSERT_TRUE(net.Open("trovanix8") && net.Connect("127.0.0.1"));
  EXPECT_EQ(net.Download("/file.bin", target, nullptr, nullptr), CInternet::kDownloaded);
  EXPECT_EQ(testenv::ReadFile(target), kFile);

  // A proxy that asks for credentials nobody gives fails the download.
  net.m_strProxyName = "127.0.0.1:" + std::to_string(authProxy.port());
  EXPECT_EQ(net.Download("/file.bin", target, nullptr, nullptr), CInternet::kFailed);
  EXPECT_NE(net.m_strLastError.find("407"), std::string::npos) << net.m_strLastError;
  net.m_strUserName = "px";
  net.m_strPassword = "secret";
  EXPECT_EQ(net.Download("/file.bin", target, nullptr, nullptr), CInternet::kDownloaded);
  unsetenv("https_proxy");
}

TEST_F(Internet, ConnectNeedsOpenAndAHostName) {
  CInternet fresh(app);
  fresh.m_pUi = &ui;
  EXPECT_FALSE(fresh.Connect("127.0.0.1"));
  EXPECT_EQ(fresh.Download("/file.bin", target, nullptr, nullptr), CInternet::kFailed);
  EXPECT_TRUE(ui.messages.empty());
  ASSERT_TRUE(fresh.Open("trovanix8"));
  EXPECT_FALSE(fresh.Connect("evil.example.com/path?x"));
  EXPECT_EQ(fresh.m_strLastError.rfind("Failed to connect to updates server, Error:", 0), 0u);
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].rfind("Connect to server error code: ", 0), 0u);
}

}  // namespace
