#include "common/AppCore.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <mutex>

#include "common/StrUtil.h"
#include "platform/Clock.h"
#include "platform/FileOps.h"

namespace {
CAppCore* g_current = nullptr;
std::mutex g_logMutex;

std::string TimeText(const char* fmt) {
  std::tm tm = platform::Clock::LocalNow();
  char buf[64];
  std::strftime(buf, sizeof buf, fmt, &tm);
  return buf;
}

void AppendToFile(const std::string& path, const std::string& header, const std::string& line) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::string data;
  if (!header.empty() && ::lseek(fd, 0, SEEK_END) == 0) data = header;
  data += line;
  const char* p = data.data();
  size_t n = data.size();
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w <= 0) break;
    p += w;
    n -= static_cast<size_t>(w);
  }
  ::close(fd);
}
}  // namespace

CAppCore::CAppCore() : previous_(g_current) { g_current = this; }

CAppCore::~CAppCore() {
  if (g_current == this) g_current = previous_;
}

CAppCore& AppCore() {
  if (g_current) return *g_current;
  static CAppCore fallback;
  return fallback;
}

std::string CAppCore::GetComputerNameString() {
  char buf[256] = {0};
  if (gethostname(buf, sizeof buf - 1) != 0) return std::string();
  std::string name = buf;
  auto dot = name.find('.');
  if (dot != std::string::npos) name.resize(dot);
  return ToUpperAscii(name);
}

std::string CAppCore::LogsFolder() const { return m_strDataFolder + "Logs"; }

void CAppCore::WriteOldLogEntry(int kind, const std::string& text, int) {
  if (!OldLogFormatOn()) return;
  const char* pattern = nullptr;
  switch (kind) {
    case LOG_RECEIVE: pattern = "%s/trovanixreceive_%s.log"; break;
    case LOG_SEND: pattern = "%s/trovanixsend_%s.log"; break;
    case LOG_RSS: pattern = "%s/trovanixrss_%s.log"; break;
    default: return;
  }
  std::lock_guard<std::mutex> lock(g_logMutex);
  std::string folder = LogsFolder();
  platform::MakeDirs(folder);
  std::string path = Format(pattern, folder.c_str(), TimeText("%Y-%m-%d").c_str());
  std::string header = "#Software: Brivane Trovanix\n" +
                       Format("#Version: %s\n", m_strVersionText.c_str()) +
                       Format("#Windows Version: %s\n", m_strOSVersionName.c_str()) +
                       TimeText("#Date: %Y-%m-%d %H:%M:%S\n") +
                       "#Fields: Date Time sendreceive status pop account bytes from to\n";
  AppendToFile(path, header, TimeText("%Y-%m-%d %H:%M:%S ") + " " + text + "\n");
}

void CAppCore::WriteTrafficLogEntry(const std::string& server, const std::string& account,
                                    int direction, long long bytes, const std::string& from,
                                    const std::string& to, int status) {
  auto field = [](const std::string& s) {
    std::string t = TrimWhite(s);
    if (t.empty()) return std::string("-");
    for (char& c : t)
      if (c == ' ') c = '_';
    return t;
  };
  std::lock_guard<std::mutex> lock(g_logMutex);
  std::string folder = LogsFolder();
  platform::MakeDirs(folder);
  std::string path = Format("%s/Trovanix_%s.log", folder.c_str(), TimeText("%Y-%m-%d").c_str());
  std::string line = TimeText("%Y-%m-%d %H:%M:%S ") + (direction == 1 ? "SEND " : "RETR ") +
                     Format("%d ", status) + field(server) + " " + field(account) + " " +
                     Format("%lld ", bytes) + field(from) + " " + field(to) + "\n";
  AppendToFile(path, std::string(), line);
}

void CAppCore::WriteTrafficLogHeader() {}

void CAppCore::WriteDebugLog(const std::string&) {}

void CAppCore::TrimLogFile(const std::string&) {}
