/*
 * Runs one feed GET on a handle from NewCurlTransfer and fills a FeedResponse. Both callbacks
 * reach the same stack-held Transfer through their user pointer. OnBody appends the body until
 * maxBytes would be passed. OnHeader keeps only the last response's status text and headers. After
 * the transfer, the status is read in every case, and on failure the body is emptied and
 * statusText holds the reason.
 */
#include "rss/FeedHttp.h"

#include "common/StrUtil.h"
#include "rss/CurlTransfer.h"

namespace bvRSSFramework {
namespace {

// Lives in HttpGetFeed's frame for the whole perform; tooLarge records an abort made by OnBody
// itself.
struct Transfer {
  FeedResponse* response;
  size_t maxBytes;
  bool tooLarge = false;
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  // Example: with an 8 MiB cap, a body of 8388600 bytes and a 16-byte chunk gives 8388616, over
  // the cap. Returning 0 instead of n makes libcurl stop with CURLE_WRITE_ERROR.
  if (t->response->body.size() + n > t->maxBytes) {
    t->tooLarge = true;
    return 0;  // aborts the transfer
  }
  t->response->body.append(data, n);
  return n;
}

// Header lines arrive one by one, those of every redirect response too; a
// status line starts the record of a new response.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* r = static_cast<Transfer*>(user)->response;
  const size_t n = size * count;
  const std::string line = TrimWhite(std::string(data, n));
  // "HTTP/1.1 301 Moved Permanently" gives "Moved Permanently". "HTTP/2 200" has no second space,
  // so statusText stays empty.
  if (line.compare(0, 5, "HTTP/") == 0) {
    r->statusText.clear();
    r->contentType.clear();
    r->lastModified.clear();
    r->etag.clear();
    const size_t code = line.find(' ');
    const size_t reason = code == std::string::npos ? code : line.find(' ', code + 1);
    if (reason != std::string::npos) r->statusText = TrimWhite(line.substr(reason + 1));
    return n;
  }
  // The blank line that ends each header block has no colon and is skipped here.
  const size_t colon = line.find(':');
  if (colon == std::string::npos) return n;
  const std::string name = TrimWhite(line.substr(0, colon));
  const std::string value = TrimWhite(line.substr(colon + 1));
  if (EqualsNoCase(name, "Content-Type"))
    r->contentType = value;
  else if (EqualsNoCase(name, "Last-Modified"))
    r->lastModified = value;
  else if (EqualsNoCase(name, "ETag"))
    r->etag = value;
  return n;
}

}  // namespace

FeedResponse HttpGetFeed(const std::string& url, const FeedFetchLimits& limits) {
  FeedResponse response;
  char error[CURL_ERROR_SIZE] = {0};

  CurlBounds bounds;
  // A zero or negative value falls back to 10 s.
  bounds.connectTimeoutMs = limits.connectTimeoutMs > 0 ? limits.connectTimeoutMs : 10000;
  bounds.totalTimeoutMs = limits.totalTimeoutMs;
  bounds.maxRedirects = limits.maxRedirects;
  bounds.maxBytes = limits.maxBytes;
  CurlHandle curl = NewCurlTransfer(url, bounds, error);
  if (!curl) {
    response.errorCode = CURLE_FAILED_INIT;
    response.statusText = curl_easy_strerror(CURLE_FAILED_INIT);
    return response;
  }
  CURL* c = curl.get();
  Transfer transfer{&response, limits.maxBytes};
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);

  const CURLcode rc = curl_easy_perform(c);
  // Read even on failure, so a status that arrived before the error is still reported.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  if (rc == CURLE_OK) {
    response.complete = true;
    return response;
  }
  response.errorCode = rc;
  // OnBody's abort and libcurl's own size cap both end here, and both get the same message.
  if (transfer.tooLarge || rc == CURLE_FILESIZE_EXCEEDED)
    response.statusText = Format("response larger than %zu bytes", limits.maxBytes);
  else
    response.statusText = error[0] ? TrimWhite(error) : curl_easy_strerror(rc);
  // Partial data is dropped, so a failed download never reaches the parser.
  response.body.clear();
  return response;
}

}  // namespace bvRSSFramework
