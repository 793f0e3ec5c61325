#pragma once
#include <cstdint>
#include <string>

class CContext;
class CUpdateUi;

// A small blocking HTTPS client that fetches one server path into one local
// file. The update page opens and connects it; the updater downloads the
// list and the archives through it. Only https is spoken, peers are
// verified, redirects go to https only and at most five times, and every
// transfer has time-outs and a size cap. Besides its result it keeps the
// text of its last failure, and shows most failures through the UI.
class CInternet {
 public:
  // Called after every written block with the bytes received in this
  // transfer, the announced length (0 when none), the server, the path as
  // passed and the caller's value; non-zero stops the transfer.
  using ProgressFunc = int (*)(uint64_t done, uint64_t total, const std::string& server,
                               const std::string& path, void* caller);

  enum DownloadResult { kDownloaded = 0, kFailed = 1, kStopped = 2 };
  enum OpenMode { kPreconfig = 0, kDirect = 1, kNamedProxy = 2 };
  static constexpr size_t kBlockSize = 5120;

  // Failures without a UI go to the receive log of `context`.
  explicit CInternet(CContext& context);
  virtual ~CInternet();
  CInternet(const CInternet&) = delete;
  CInternet& operator=(const CInternet&) = delete;

  // Mode kPreconfig takes the proxies of the environment (https_proxy,
  // no_proxy), kDirect uses none, kNamedProxy m_strProxyName.
  bool Open(const std::string& agent);
  bool Connect(const std::string& server);
  // 0 when the whole body was written, 1 failed (the target file is
  // removed), 2 stopped by the progress function (what arrived is kept).
  // Credentials asked for after a 401 or 407 answer serve this transfer
  // only: they are neither kept nor logged.
  int Download(const std::string& path, const std::string& localFile, ProgressFunc progress,
               void* caller);
  // The same into the file `name` of the open folder `folder`; a link at
  // that name is never followed.
  int Download(const std::string& path, int folder, const std::string& name, ProgressFunc progress,
               void* caller);
  // The same into `body` (emptied on failure), which never holds more than
  // `maxBytes`; the transfer ends after `timeoutMs` in all.
  int DownloadToMemory(const std::string& path, std::string& body, uint64_t maxBytes,
                       long timeoutMs, ProgressFunc progress, void* caller);
  void Close();
  // Shows "<context> error code: <code>\nMessage: <libcurl's text>\n".
  int ReportError(long code, const std::string& context);

  bool IsOpen() const { return m_bOpen; }
  struct Sink;     // where a transfer goes, and its bounds
  struct Attempt;  // one request and what came back
  bool IsConnected() const { return m_bConnected; }

  std::string m_strServerName;
  uint16_t m_nPort = 0;  // 0: the https default
  int m_nOpenMode = kPreconfig;
  std::string m_strProxyName;
  // Proxy credentials, and server credentials while no HTTP user is set.
  std::string m_strUserName, m_strPassword;
  std::string m_strHttpUserName, m_strHttpPassword;
  int m_bAskProxyCredentials = 1;
  int m_bAskServerCredentials = 1;
  double m_dRateLimit = 0.0;  // bytes per millisecond; 0 or less: none
  uint32_t m_nResumeOffset = 0;
  std::string m_strLastError;

  // Bounds of one transfer.
  long m_nConnectTimeoutMs = 30000;
  long m_nTimeoutMs = 30 * 60 * 1000;
  long m_nStallSeconds = 60;               // slower than kLowSpeed for this long ends the transfer
  static constexpr long kLowSpeed = 1024;  // bytes per second
  uint64_t m_nMaxBytes = 512ull * 1024 * 1024;

  // Where messages and credential questions go; null: the receive log.
  CUpdateUi* m_pUi = nullptr;

 private:
  struct Credentials;
  int Transfer(const std::string& path, const Sink& sink, ProgressFunc progress, void* caller);
  void Perform(Attempt& a, const Credentials& server, const Credentials& proxy);
  void ShowBox(long code, const std::string& message, const std::string& context);

  CContext& m_Context;
  bool m_bOpen = false;
  bool m_bConnected = false;
  std::string m_strAgent;
};
