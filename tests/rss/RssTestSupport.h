#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "config/ConfigApp.h"
#include "support/TestEnv.h"

namespace rsstest {

struct Warning {
  std::string recipient;
  std::string subject;
  int kind = 0;
  std::string text;
  std::string text2;
  int flag = 0;
  bool hasAccount = false;
};

// An application object whose data folder is a temporary folder and which
// records warning mails instead of sending them.
class RecordingApp : public CConfigApp {
 public:
  RecordingApp() { m_strDataFolder = dir.path() + "/"; }

  bool SendWarningEmail(const std::string& recipient, const std::string& subject, int kind,
                        const std::string& text, const std::string& text2, int flag,
                        CAccounts* account) override {
    warnings.push_back({recipient, subject, kind, text, text2, flag, account != nullptr});
    return true;
  }

  // All lines written so far to the logs whose file names start with
  // `prefix` ("trovanixrss_", "trovanixsend_").
  std::string Log(const std::string& prefix) const {
    std::string all;
    const std::string folder = dir.path() + "/Logs";
    if (!std::filesystem::exists(folder)) return all;
    for (const auto& e : std::filesystem::directory_iterator(folder))
      if (e.path().filename().string().rfind(prefix, 0) == 0)
        all += testenv::ReadFile(e.path().string());
    return all;
  }
  std::string RssLog() const { return Log("trovanixrss_"); }
  std::string SendLog() const { return Log("trovanixsend_"); }

  testenv::TempDir dir;
  std::vector<Warning> warnings;
};

struct Item {
  std::string title;
  std::string link;
  std::string pubDate;
  std::string extra;  // further child elements, as XML
};

// An RSS 2.0 document with the items in the given order.
inline std::string Rss2(const std::vector<Item>& items, const std::string& channelExtra = "") {
  std::string x =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rss version=\"2.0\"><channel>"
      "<title>Channel</title><link>http://example.com/</link><description>d</description>" +
      channelExtra;
  for (const Item& i : items) {
    x += "<item>";
    if (!i.title.empty()) x += "<title>" + i.title + "</title>";
    if (!i.link.empty()) x += "<link>" + i.link + "</link>";
    if (!i.pubDate.empty()) x += "<pubDate>" + i.pubDate + "</pubDate>";
    x += i.extra + "</item>\n";
  }
  return x + "</channel></rss>\n";
}

}  // namespace rsstest
