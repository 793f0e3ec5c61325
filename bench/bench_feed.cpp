// The CPU time of one refresh of a large feed whose items share one link and
// have neither title nor date, so that only their descriptions tell them
// apart. The link has remembered every item of the document before; the
// refresh lists one new item at the top and drops the oldest. The document
// is served by the feed server of the tests. Prints the CPU seconds of this
// process for the fetch with its matching, for recording what was mailed,
// and the items found new (1).
//
//   bench_feed [items=100000]
//
// Goal: a few seconds for 100,000 items.

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "config/ConfigApp.h"
#include "peers/FeedServer.h"
#include "rss/RSSFeedProcessor.h"
#include "support/TestEnv.h"

using bvRSSFramework::CFeedSource;
using bvRSSFramework::CRSSFeedProcessor;
using bvRSSFramework::FeedFetchLimits;

namespace {

double CpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Items first..last, newest first, under one link.
std::string Document(int first, int last) {
  std::string x =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rss version=\"2.0\"><channel>"
      "<title>Channel</title><link>http://example.com/</link><description>d</description>\n";
  for (int n = last; n >= first; --n)
    x += "<item><link>http://example.com/news</link><description>Notice " + std::to_string(n) +
         "</description></item>\n";
  return x + "</channel></rss>\n";
}

}  // namespace

int main(int argc, char** argv) {
  const int items = argc > 1 ? std::atoi(argv[1]) : 100000;
  if (items < 1) {
    std::printf("usage: bench_feed [items=100000]\n");
    return 2;
  }
  peers::FeedServer server;
  if (!server.ok()) {
    std::printf("the feed server did not start\n");
    return 1;
  }
  testenv::TempDir dir;
  CConfigApp app;
  app.m_strDataFolder = dir.path() + "/";
  FeedFetchLimits limits;
  limits.maxBytes = 1024 * 1024 * 1024;

  CFeedSource source;
  source.m_Link = server.Url("feed.xml");
  source.m_DestAddress = "ann@example.com";
  // The first refresh: every item is taken as mailed.
  server.Put("feed.xml", Document(1, items));
  {
    CRSSFeedProcessor first(app, "Single", source, limits);
    first.m_nSent = first.m_Items.size();
    first.RememberMailed();
    source = first.m_Source;
  }
  if (!source.m_bMailedKnown) {
    std::printf("the first refresh left no record\n");
    return 1;
  }

  server.Put("feed.xml", Document(2, items + 1));
  const double start = CpuSeconds();
  CRSSFeedProcessor refresh(app, "Single", source, limits);
  const double fetched = CpuSeconds();
  refresh.m_nSent = refresh.m_Items.size();
  refresh.RememberMailed();
  const double remembered = CpuSeconds();
  std::printf("refresh of %d items under one link, neither title nor date:\n", items);
  std::printf("  fetch and match   %.2f s CPU\n", fetched - start);
  std::printf("  record            %.2f s CPU\n", remembered - fetched);
  std::printf("  whole refresh     %.2f s CPU (goal: a few seconds at 100,000)\n",
              remembered - start);
  std::printf("  items found new   %zu (expected 1)\n", refresh.m_Items.size());
  return refresh.m_Items.size() == 1 ? 0 : 1;
}
