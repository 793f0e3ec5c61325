/*
 * Builds a libcurl easy handle for one bounded GET and leaves the callbacks and the perform call
 * to the caller. libcurl's global setup runs once per process before the first handle. The handle
 * gets the URL, one scheme list for the first request and every redirect, limits on redirects,
 * time and size, certificate and host-name checks, optional CA paths from the environment, and the
 * caller's error buffer.
 */
#include "rss/CurlTransfer.h"

#include <cstdlib>
#include <mutex>

namespace bvRSSFramework {

CurlHandle NewCurlTransfer(const std::string& url, const CurlBounds& bounds, char* errorBuffer) {
  static std::once_flag once;
  // std::call_once makes the global setup run once, even when several threads make their first
  // handle together.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CurlHandle curl(curl_easy_init());
  if (!curl) return curl;
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, bounds.protocols);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, bounds.protocols);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, bounds.maxRedirects);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, bounds.connectTimeoutMs);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, bounds.totalTimeoutMs);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  // libcurl names its own CA bundle; the OpenSSL variables that redirect the
  // system store are passed on explicitly.
  if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file)
    curl_easy_setopt(c, CURLOPT_CAINFO, file);
  if (const char* dir = std::getenv("SSL_CERT_DIR"); dir && *dir)
    curl_easy_setopt(c, CURLOPT_CAPATH, dir);
  // Cleared first, so a caller can test the first byte to learn whether libcurl wrote a message.
  errorBuffer[0] = '\0';
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer);
  // A cap of 0 sets no option, so libcurl enforces no size limit on its own.
  if (bounds.maxBytes > 0)
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(bounds.maxBytes));
  return curl;
}

}  // namespace bvRSSFramework
