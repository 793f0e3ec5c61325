#pragma once
#include <curl/curl.h>

#include <cstddef>
#include <memory>
#include <string>

namespace bvRSSFramework {

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

// Bounds and schemes of one transfer.
struct CurlBounds {
  const char* protocols = "http,https";  // for the first request and every redirect
  long connectTimeoutMs = 10000;
  long totalTimeoutMs = 120000;
  long maxRedirects = 5;
  size_t maxBytes = 0;  // 0: no cap
};

// A GET of `url` with the bounds set, TLS peers verified against the system
// store (SSL_CERT_FILE and SSL_CERT_DIR honoured) with host-name check, and
// failure texts written to `errorBuffer` (CURL_ERROR_SIZE bytes). Null when
// libcurl cannot make a handle.
CurlHandle NewCurlTransfer(const std::string& url, const CurlBounds& bounds, char* errorBuffer);

}  // namespace bvRSSFramework
