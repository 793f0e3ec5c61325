/*
 * Runs tests/peers/feed_server.py as a child process on 127.0.0.1. The child serves the www folder
 * of a fresh temporary folder and logs the paths it is asked for to requests.txt beside it. The
 * constructor builds the command line, starts the child and waits for "ready" in its log. Put and
 * Requests then work on files in that folder while the child runs.
 */
#include "peers/FeedServer.h"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/FileOps.h"

namespace peers {

FeedServer::FeedServer(const std::string& tlsCert, const std::string& tlsKey,
                       const std::string& basicAuth) {
  // Without python3 nothing is made: dir_ stays empty and ok_ stays false.
  if (::access("/usr/bin/python3", X_OK) != 0) return;
  dir_ = std::make_unique<testenv::TempDir>(false);
  ::mkdir((dir_->path() + "/www").c_str(), 0755);
  port_ = FreePort();
  std::vector<std::string> argv{
      "/usr/bin/python3", std::string(TROVANIX_SOURCE_DIR) + "/tests/peers/feed_server.py",
      "--port",           std::to_string(port_),
      "--root",           dir_->path() + "/www",
      "--requests",       dir_->path() + "/requests.txt"};
  if (!tlsCert.empty()) {
    argv.insert(argv.end(), {"--tls-cert", tlsCert, "--tls-key", tlsKey});
    scheme_ = "https";
  }
  if (!basicAuth.empty()) argv.insert(argv.end(), {"--auth", basicAuth});
  const std::string log = dir_->path() + "/server.log";
  // ok_ is true only when the child started and its log showed "ready" within 20 s.
  ok_ = process_.Start(argv, log) && process_.WaitForLog(log, "ready", 20000);
}

FeedServer::~FeedServer() { process_.Stop(); }

FeedServer& FeedServer::Shared() {
  // Built on the first call with the default arguments, so plain HTTP without credentials, and
  // destroyed at program exit.
  static FeedServer server;
  return server;
}

std::string FeedServer::Url(const std::string& path) const {
  return scheme_ + "://127.0.0.1:" + std::to_string(port_) + "/" + path;
}

void FeedServer::Put(const std::string& name, const std::string& content) const {
  const std::string path = dir_->path() + "/www/" + name;
  // Makes the parent folders of the file, so Put("a/b.xml", ...) makes www/a first.
  platform::MakeDirs(path.substr(0, path.rfind('/')));
  testenv::WriteFile(path, content);
}

std::string FeedServer::Requests() const {
  return testenv::ReadFile(dir_->path() + "/requests.txt");
}

}  // namespace peers
