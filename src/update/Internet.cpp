/*
 * Downloads one path over HTTPS with libcurl from the server named by Connect, into a file or into
 * a string. Open and Connect must come first; Connect publishes the configured passwords as
 * secrets to be masked until Close. Each Transfer builds the URL and runs Perform with fresh
 * Attempt state. The header and body callbacks of that state parse the status line and
 * Content-Range and write the body through the Sink. A 401 or 407 repeats the request with typed
 * credentials, up to kAuthRounds requests. Failures leave their reason in m_strLastError and show
 * it in a box, or write it to the receive log when there is no UI.
 */
#include "update/Internet.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "common/Context.h"
#include "common/SecretMask.h"
#include "common/StrUtil.h"
#include "common/Util.h"
#include "platform/FileOps.h"
#include "platform/FolderBelow.h"
#include "platform/WinError.h"
#include "rss/CurlTransfer.h"
#include "update/UpdateUi.h"

using bvRSSFramework::CurlBounds;
using bvRSSFramework::CurlHandle;

namespace {

// Credentials asked for or set after an authentication request are tried at
// most this often before the request counts as unanswered.
constexpr int kAuthRounds = 3;

// Allows only letters, digits and '.', '-', '_', ':', '[' and ']', up to 259 characters. A port or
// a bracketed IPv6 address passes; a path, user info or blank does not.
bool ValidServerName(const std::string& s) {
  if (s.empty() || s.size() > 259) return false;
  for (unsigned char c : s)
    if (!std::isalnum(c) && c != '.' && c != '-' && c != '_' && c != ':' && c != '[' && c != ']')
      return false;
  return true;
}

// AT_FDCWD means the name is used as given; otherwise it is taken relative to the open folder.
platform::UniqueFd OpenLocal(int folder, const std::string& name, int flags) {
  return folder == AT_FDCWD ? platform::OpenFile(name, flags)
                            : platform::OpenFileAt(folder, name, flags);
}

// A new file at the name, never one planted there (D45).
platform::UniqueFd CreateLocal(int folder, const std::string& name) {
  // Outside a folder, an existing entry is removed first and the open uses O_EXCL and O_NOFOLLOW,
  // so it fails rather than reuse or follow whatever is at the name. A missing file is fine; any
  // other removal error comes back in errno with an empty descriptor.
  if (folder != AT_FDCWD) return platform::CreateFileAt(folder, name);
  if (const int err = platform::RemoveFile(name); err != 0 && err != ENOENT) {
    errno = err;
    return platform::UniqueFd();
  }
  return platform::OpenFile(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW);
}

}  // namespace

// Where one transfer's body goes: the string when memory is set, otherwise the file, together with
// the limits and resume offset of that transfer.
struct CInternet::Sink {
  int folder = AT_FDCWD;
  std::string localFile;          // a name in `folder` unless that is AT_FDCWD
  std::string* memory = nullptr;  // in place of the file
  uint64_t maxBytes = 0;
  long timeoutMs = 0;
  uint32_t resumeOffset = 0;

  // What a failed transfer leaves: nothing.
  void Discard() const {
    // A memory sink is cleared; a file sink removes the named file, a partial file kept for
    // resuming included.
    if (memory)
      memory->clear();
    else if (folder == AT_FDCWD)
      platform::RemoveFile(localFile);
    else
      platform::RemoveFileAt(folder, localFile);
  }
  // The file a body goes into: a new one, or with `resume` the partial
  // file it is appended to.
  platform::UniqueFd Open(bool resume) const {
    // A resume opens the file without truncating it; OnBody then sets it to the resume offset
    // before appending.
    return resume ? OpenLocal(folder, localFile, O_WRONLY | O_CREAT)
                  : CreateLocal(folder, localFile);
  }
};

// One request and what came back.
struct CInternet::Attempt {
  std::string url;
  std::string path;  // as the caller passed it
  const Sink* sink = nullptr;
  ProgressFunc progress = nullptr;
  void* caller = nullptr;
  CInternet* self = nullptr;

  long status = 0;
  // The proxy's answer to CONNECT, so its 407 is told apart from the server's status.
  long proxyStatus = 0;
  std::string reason;
  // Taken from Content-Range of the latest header block; reset at each status line.
  bool hasRange = false;
  uint64_t rangeStart = 0;
  CURLcode rc = CURLE_OK;
  char error[CURL_ERROR_SIZE] = {0};

  platform::UniqueFd file;
  bool opened = false;
  // The progress callback asked to stop.
  bool stopped = false;
  std::string failure;  // set by the body handler when it aborts
  // Set when the failure must show no box, as after a failed write.
  bool failureShown = false;
  uint64_t done = 0;
  uint64_t total = 0;
  CURL* curl = nullptr;

  // The text of an errno value.
  std::string ErrorText(int err) const {
    return self->m_Context.Util().GetErrorText(platform::ErrnoToWinError(err));
  }
};

namespace {

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* a = static_cast<CInternet::Attempt*>(user);
  const size_t n = size * count;
  const std::string line = TrimWhite(std::string(data, n));
  // Each status line starts a new header block, so the range and reason of an earlier block are
  // dropped.
  if (line.compare(0, 5, "HTTP/") == 0) {
    a->hasRange = false;
    a->reason.clear();
    const size_t code = line.find(' ');
    // The reason phrase follows the second space, e.g. "HTTP/1.1 206 Partial Content" gives
    // "Partial Content"; without a second space it stays empty.
    const size_t reason = code == std::string::npos ? code : line.find(' ', code + 1);
    if (reason != std::string::npos) a->reason = TrimWhite(line.substr(reason + 1));
    return n;
  }
  const size_t colon = line.find(':');
  if (colon != std::string::npos &&
      EqualsNoCase(TrimWhite(line.substr(0, colon)), "Content-Range")) {
    // "bytes <first>-<last>/<length>"
    const std::string value = TrimWhite(line.substr(colon + 1));
    if (value.compare(0, 6, "bytes ") == 0) {
      a->hasRange = true;
      // Only the first byte position is kept: "bytes 100-199/500" gives 100, and text that is not
      // a number gives 0.
      a->rangeStart = std::strtoull(value.c_str() + 6, nullptr, 10);
    }
  }
  return n;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* a = static_cast<CInternet::Attempt*>(user);
  CInternet& net = *a->self;
  const CInternet::Sink& sink = *a->sink;
  const size_t n = size * count;
  // The first body block decides where the body goes; by then all headers of the answer have been
  // seen.
  if (!a->opened) {
    curl_easy_getinfo(a->curl, CURLINFO_RESPONSE_CODE, &a->status);
    // The body of any other answer is read away; the status decides later.
    if (a->status != 200 && a->status != 206) return n;
    // Appending needs both a 206 and a resume offset; a 206 without an offset writes a new file.
    const bool resume = a->status == 206 && sink.resumeOffset > 0;
    // A 206 must start at the offset asked for, or at 0 when none was asked. Returning less than n
    // makes curl abort the transfer with a write error.
    if (a->status == 206 && a->hasRange && a->rangeStart != (resume ? sink.resumeOffset : 0)) {
      a->failure = Format("Failed to retrieve a HTTP OK or partial content status, Error:%s\n",
                          "the partial content does not start at the requested offset");
      return 0;
    }
    curl_off_t length = -1;
    curl_easy_getinfo(a->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    // An unknown length leaves total at 0 for the progress callback.
    a->total = length > 0 ? static_cast<uint64_t>(length) : 0;
    // A resume answered with the whole file starts again from 0.
    if (sink.memory) {
      sink.memory->clear();
    } else {
      a->file = sink.Open(resume);
      if (!a->file.ok()) {
        a->failure = Format("Failed to open the file to download into, Error:%s\n",
                            a->ErrorText(errno).c_str());
        return 0;
      }
    }
    a->opened = true;
    // On a resume the open file is set to the resume offset before the body is appended; a nonzero
    // result is an errno value.
    if (int err = resume ? platform::TruncateAt(a->file.get(), sink.resumeOffset) : 0) {
      a->failure = Format("An exception occurred while set file pointer position, Error:%s\n",
                          a->ErrorText(err).c_str());
      return 0;
    }
  }
  // The limit counts bytes already in the file on a resume. E.g. offset 1000, 500 bytes done and a
  // 600-byte block make 2100 against maxBytes 2000, which aborts.
  const uint64_t before = (a->status == 206 ? sink.resumeOffset : 0) + a->done;
  if (sink.maxBytes > 0 && before + n > sink.maxBytes) {
    a->failure = Format(
        "Failed in call to SendRequest, Error:%s\n",
        Format("download larger than %llu bytes", static_cast<unsigned long long>(sink.maxBytes))
            .c_str());
    return 0;
  }
  if (sink.memory) {
    sink.memory->append(data, n);
  } else if (int err = platform::WriteAll(a->file.get(), data, n)) {
    // A failed write shows no box.
    a->failure = Format("An exception occured while writing to the download file, Error:%s\n",
                        a->ErrorText(err).c_str());
    a->failureShown = true;
    return 0;
  }
  a->done += n;
  // A nonzero return from the progress callback stops the transfer; Transfer then returns kStopped
  // without discarding.
  if (a->progress && a->progress(a->done, a->total, net.m_strServerName, a->path, a->caller)) {
    a->stopped = true;
    return 0;
  }
  return n;
}

// The credentials of the transfer under way and the secrets of its server
// setting, masked wherever a text shows them until the connection closes.
void PublishTransferSecrets(const std::string& server, std::vector<std::string> secrets) {
  // Adds whatever SecretsInValue finds in the server URL to the given passwords and sets the whole
  // list for the transfer source, as Close sets it empty.
  for (std::string& secret : SecretsInValue("https://" + server))
    secrets.push_back(std::move(secret));
  SetKnownSecrets(SecretSource::kTransfer, secrets);
}

}  // namespace

// A user name and password typed for one transfer; wiped when it ends.
struct CInternet::Credentials {
  std::string user, password;
  // OPENSSL_cleanse overwrites the bytes of both strings before they are freed.
  ~Credentials() {
    OPENSSL_cleanse(user.data(), user.size());
    OPENSSL_cleanse(password.data(), password.size());
  }
};

CInternet::CInternet(CContext& context) : m_Context(context) {}

CInternet::~CInternet() { Close(); }

bool CInternet::Open(const std::string& agent) {
  // Reopening first closes the previous session and clears its published secrets.
  Close();
  // Named-proxy mode with no proxy name cannot open.
  if (m_nOpenMode == kNamedProxy && m_strProxyName.empty()) return false;
  m_strAgent = agent;
  m_bOpen = true;
  return true;
}

bool CInternet::Connect(const std::string& server) {
  if (!m_bOpen) return false;
  m_bConnected = false;
  // The secrets are published before the name check, so masking knows them even when the connect
  // fails.
  PublishTransferSecrets(server, {m_strPassword, m_strHttpPassword});
  if (!ValidServerName(server)) {
    m_strLastError = Format("Failed to connect to updates server, Error:%s\n",
                            ("not a host name: " + server).c_str());
    ShowBox(CURLE_URL_MALFORMAT, curl_easy_strerror(CURLE_URL_MALFORMAT), "Connect to server");
    return false;
  }
  m_strServerName = server;
  m_bConnected = true;
  return true;
}

void CInternet::Close() {
  // Only an open instance clears the published transfer secrets.
  if (m_bOpen) SetKnownSecrets(SecretSource::kTransfer, {});
  m_bConnected = false;
  m_bOpen = false;
}

int CInternet::ReportError(long code, const std::string& context) {
  ShowBox(code, curl_easy_strerror(static_cast<CURLcode>(code)), context);
  return 1;
}

void CInternet::ShowBox(long code, const std::string& message, const std::string& context) {
  const std::string text =
      Format("%s error code: %ld\nMessage: %s\n", context.c_str(), code, message.c_str());
  if (m_pUi)
    m_pUi->ShowMessage(text);
  else
    m_Context.WriteOldLogEntry(LOG_RECEIVE, TrimWhite(text));
}

void CInternet::Perform(Attempt& a, const Credentials& server, const Credentials& proxy) {
  CurlBounds bounds;
  bounds.protocols = "https";
  bounds.connectTimeoutMs = m_nConnectTimeoutMs;
  bounds.totalTimeoutMs = a.sink->timeoutMs;
  bounds.maxBytes = static_cast<size_t>(a.sink->maxBytes);
  CurlHandle curl = bvRSSFramework::NewCurlTransfer(a.url, bounds, a.error);
  if (!curl) {
    a.rc = CURLE_FAILED_INIT;
    return;
  }
  CURL* c = a.curl = curl.get();
  curl_easy_setopt(c, CURLOPT_USERAGENT, m_strAgent.c_str());
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, static_cast<long>(kBlockSize));
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, kLowSpeed);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, m_nStallSeconds);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &a);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &a);
  struct curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Pragma: no-cache");
  headers = curl_slist_append(headers, "Cache-Control: no-cache");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  // A nonzero resume offset asks for everything from that byte on, e.g. a range of "1000-".
  const std::string range = Format("%u-", a.sink->resumeOffset);
  if (a.sink->resumeOffset > 0) curl_easy_setopt(c, CURLOPT_RANGE, range.c_str());
  // m_dRateLimit is scaled by 1000 into bytes per second, e.g. 50 gives 50000.
  if (m_dRateLimit > 0)
    curl_easy_setopt(c, CURLOPT_MAX_RECV_SPEED_LARGE, static_cast<curl_off_t>(m_dRateLimit * 1000));
  // An empty proxy makes curl use no proxy, not even one from the environment; other modes besides
  // a named proxy keep curl's default.
  if (m_nOpenMode == kDirect)
    curl_easy_setopt(c, CURLOPT_PROXY, "");
  else if (m_nOpenMode == kNamedProxy)
    curl_easy_setopt(c, CURLOPT_PROXY, m_strProxyName.c_str());
  // Typed proxy credentials take the place of the configured user name and password.
  const bool askedProxy = !proxy.user.empty();
  const std::string& proxyUser = askedProxy ? proxy.user : m_strUserName;
  if (!proxyUser.empty()) {
    curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, proxyUser.c_str());
    curl_easy_setopt(c, CURLOPT_PROXYPASSWORD,
                     askedProxy ? proxy.password.c_str() : m_strPassword.c_str());
    curl_easy_setopt(c, CURLOPT_PROXYAUTH, CURLAUTH_ANY);
  }
  // The server user is the typed one first, else the HTTP-specific user, else the general user;
  // the password always comes from the same source as the user.
  const std::string& user = !server.user.empty()        ? server.user
                            : m_strHttpUserName.empty() ? m_strUserName
                                                        : m_strHttpUserName;
  const std::string& password = !server.user.empty()        ? server.password
                                : m_strHttpUserName.empty() ? m_strPassword
                                                            : m_strHttpPassword;
  if (!user.empty()) {
    curl_easy_setopt(c, CURLOPT_USERNAME, user.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, password.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPAUTH, CURLAUTH_ANY);
  }
  // Status and CONNECT code are read even when perform failed, so Transfer can tell an
  // authentication request from other failures.
  a.rc = curl_easy_perform(c);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &a.status);
  curl_easy_getinfo(c, CURLINFO_HTTP_CONNECTCODE, &a.proxyStatus);
  curl_slist_free_all(headers);
  a.curl = nullptr;
}

int CInternet::Download(const std::string& path, const std::string& localFile,
                        ProgressFunc progress, void* caller) {
  return Download(path, AT_FDCWD, localFile, progress, caller);
}

int CInternet::Download(const std::string& path, int folder, const std::string& localFile,
                        ProgressFunc progress, void* caller) {
  // An empty file name fails before any request.
  if (localFile.empty()) return kFailed;
  Sink sink;
  sink.folder = folder;
  sink.localFile = localFile;
  sink.maxBytes = m_nMaxBytes;
  sink.timeoutMs = m_nTimeoutMs;
  sink.resumeOffset = m_nResumeOffset;
  return Transfer(path, sink, progress, caller);
}

int CInternet::DownloadToMemory(const std::string& path, std::string& body, uint64_t maxBytes,
                                long timeoutMs, ProgressFunc progress, void* caller) {
  body.clear();
  Sink sink;
  sink.memory = &body;
  sink.maxBytes = maxBytes;
  sink.timeoutMs = timeoutMs;
  return Transfer(path, sink, progress, caller);
}

int CInternet::Transfer(const std::string& path, const Sink& sink, ProgressFunc progress,
                        void* caller) {
  if (!m_bOpen || !m_bConnected || path.empty()) return kFailed;
  std::string object = path.substr(0, 259);
  if (object[0] != '/') object.insert(0, "/");
  std::string url = "https://" + m_strServerName;
  if (m_nPort) url += ":" + std::to_string(m_nPort);
  url += object;

  // Credentials typed in one round last into later rounds and are wiped when Transfer returns.
  Credentials server, proxy;
  // Each round is a fresh request; only an answered 401 or 407 loops back.
  for (int round = 0;; ++round) {
    Attempt a;
    a.self = this;
    a.url = url;
    a.path = path;
    a.sink = &sink;
    a.progress = progress;
    a.caller = caller;
    Perform(a, server, proxy);

    if (a.stopped) return kStopped;
    // A 407 from the proxy to CONNECT shows in proxyStatus; from a plain proxy it shows in status.
    const bool proxyAuth = a.status == 407 || a.proxyStatus == 407;
    if (a.status == 401 || proxyAuth) {
      const int ask = proxyAuth ? m_bAskProxyCredentials : m_bAskServerCredentials;
      Credentials typed;
      // With kAuthRounds 3, credentials are asked after the first and second request, and a third
      // 401 or 407 fails. A refused dialog or an empty user fails at once.
      if (round + 1 < kAuthRounds && ask && m_pUi &&
          m_pUi->AskCredentials(proxyAuth, typed.user, typed.password) && !typed.user.empty()) {
        // The typed pair takes the place of that side's earlier one. The old pair, now in typed,
        // is wiped when this round ends, and the new passwords are published for masking.
        std::swap(proxyAuth ? proxy : server, typed);
        PublishTransferSecrets(m_strServerName,
                               {m_strPassword, m_strHttpPassword, server.password, proxy.password});
        continue;
      }
      // An authentication request nobody answered is a failure, never an
      // empty download.
      m_strLastError = Format("Failed to retrieve a HTTP OK or partial content status, Error:%s\n",
                              Format("%ld %s", proxyAuth ? 407L : a.status,
                                     proxyAuth ? "Proxy Authentication Required" : a.reason.c_str())
                                  .c_str());
      ShowBox(proxyAuth ? 407 : a.status, "authentication required", m_strLastError);
      sink.Discard();
      return kFailed;
    }

    // A callback's own failure comes first; curl's code is then only the write error caused by the
    // abort.
    if (!a.failure.empty() || a.rc != CURLE_OK) {
      if (!a.failure.empty()) {
        m_strLastError = a.failure;
        if (!a.failureShown) ShowBox(a.rc, curl_easy_strerror(a.rc), m_strLastError);
      } else {
        // curl's error buffer text is preferred over the generic text of the code.
        const std::string why = a.error[0] ? TrimWhite(a.error) : curl_easy_strerror(a.rc);
        m_strLastError = Format("Failed in call to SendRequest, Error:%s\n", why.c_str());
        ShowBox(a.rc, curl_easy_strerror(a.rc), m_strLastError);
      }
      // The file is closed before Discard removes it.
      a.file.reset();
      sink.Discard();
      return kFailed;
    }
    // Any status other than 200 or 206 fails even when curl succeeded; its body was read away
    // without opening the sink.
    if (a.status != 200 && a.status != 206) {
      m_strLastError = Format("Failed to retrieve a HTTP OK or partial content status, Error:%s\n",
                              Format("%ld %s", a.status, a.reason.c_str()).c_str());
      ShowBox(a.status, a.reason, m_strLastError);
      sink.Discard();
      return kFailed;
    }
    // No body block arrived, so OnBody never opened the file; it is opened here, keeping the
    // partial file on a resume.
    if (!a.opened && !sink.memory) {
      // An empty body still makes an empty file.
      const platform::UniqueFd file = sink.Open(sink.resumeOffset > 0);
      if (!file.ok()) {
        m_strLastError = Format("Failed to open the file to download into, Error:%s\n",
                                a.ErrorText(errno).c_str());
        ShowBox(errno, a.ErrorText(errno), m_strLastError);
        return kFailed;
      }
    }
    return kDownloaded;
  }
}
