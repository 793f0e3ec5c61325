#pragma once
#include <cstddef>
#include <string>

namespace bvRSSFramework {

// Bounds of one feed download.
struct FeedFetchLimits {
  int connectTimeoutMs = 0;  // 0: 10 s (a feed processor puts the configured one)
  int totalTimeoutMs = 120000;
  size_t maxBytes = 8 * 1024 * 1024;
  int maxRedirects = 5;
};

struct FeedResponse {
  // The transfer ended normally with the whole body (redirects followed).
  bool complete = false;
  int errorCode = 0;  // the libcurl result, 0 when complete
  long status = 0;    // status of the last response; 0 when none arrived
  // Reason phrase of the last status line; when the transfer failed, the
  // reason of the failure instead.
  std::string statusText;
  std::string contentType;
  std::string lastModified;
  std::string etag;
  std::string body;
};

// A plain GET of `url`, without conditional headers: http and https only,
// redirects too; TLS peers verified against the system store (SSL_CERT_FILE
// and SSL_CERT_DIR honoured), with host-name check.
FeedResponse HttpGetFeed(const std::string& url, const FeedFetchLimits& limits);

}  // namespace bvRSSFramework
