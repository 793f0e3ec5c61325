// The feed parser: a feed document fetched by CRSSFeedProcessor from a
// loopback HTTP server, walked into channel fields and new items, and each
// item's mail subject and body, and the record of the items mailed. The
// input's first line is the link's LastCheck watermark and, for an input of
// odd length, its record of the items mailed; the rest is the document.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "common/StrUtil.h"
#include "rss/RSSFeedProcessor.h"

using bvRSSFramework::CFeedSource;
using bvRSSFramework::CRSSFeedProcessor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::App app(true);
  static fuzz::ScriptServer server;
  fuzz::EmptyFolder(app.Folder());
  const std::string input = fuzz::Text(data, size);
  const size_t newline = input.find('\n');
  const std::string lastCheck =
      newline == std::string::npos ? std::string() : input.substr(0, newline);
  const std::string body = newline == std::string::npos ? input : input.substr(newline + 1);
  fuzz::Session session;
  session.turns.push_back(Format("HTTP/1.1 200 OK\r\nContent-Type: application/rss+xml\r\n"
                                 "Content-Length: %zu\r\nConnection: close\r\n\r\n",
                                 body.size()) +
                          body);
  server.Serve(std::move(session));
  CFeedSource source;
  source.m_Link = Format("http://127.0.0.1:%d/feed.xml", server.port());
  source.m_DestAddress = "boss@corp.example";
  source.m_Description = "Feed";
  source.m_LastCheck = lastCheck;
  source.m_Mailed = lastCheck;
  source.m_bMailedKnown = size % 2;
  bvRSSFramework::FeedFetchLimits limits;
  limits.connectTimeoutMs = 5000;
  limits.totalTimeoutMs = 10000;
  {
    CRSSFeedProcessor processor(app, "Box", source, limits);
    if (processor.m_Source.m_Status == "Invalid Link") fuzz::Fail("the loopback download failed");
    for (const auto& item : processor.m_Items) {
      CRSSFeedProcessor::ItemMailSubject(processor.m_Source.m_Description, item);
      CRSSFeedProcessor::ItemMailBody(item);
    }
    processor.m_nSent = processor.m_Items.size() / 2;
    processor.RememberMailed();
  }
  server.Finish();
  return 0;
}
