#include "common/AppCore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>

#include "common/DebugOutput.h"
#include "common/StrUtil.h"
#include "platform/Clock.h"
#include "platform/FileOps.h"
#include "platform/WinError.h"

namespace {
CAppCore* g_current = nullptr;
// Serialises the log writers of this process; an flock on the file keeps
// the header check and the line of another process apart.
std::mutex g_logMutex;

std::string TimeText(const std::tm& tm, const char* fmt) {
  char buf[64];
  if (std::strftime(buf, sizeof buf, fmt, &tm) == 0) return std::string();
  return buf;
}

int OpenForAppend(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
}

// Appends `line`, preceded by `header` when the file is empty, in one write.
void AppendLocked(int fd, const std::string& header, const std::string& line) {
  ::flock(fd, LOCK_EX);
  struct stat st {};
  std::string data;
  if (!header.empty() && ::fstat(fd, &st) == 0 && st.st_size == 0) data = header;
  data += line;
  platform::WriteAll(fd, data.data(), data.size());
  ::flock(fd, LOCK_UN);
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
  // A NetBIOS name has at most 15 characters.
  if (name.size() > 15) name.resize(15);
  return ToUpperAscii(name);
}

std::string CAppCore::LogsFolder() const { return m_strDataFolder + "Logs"; }

std::string CAppCore::LogHeader(const std::tm& tm) const {
  std::string version = m_strVersionText;
  for (char& c : version)
    if (c == ',') c = '.';
  return "#Software: Brivane Trovanix\n" + Format("#Version: %s\n", version.c_str()) +
         Format("#Windows Version: %s\n", m_strOSVersionName.c_str()) +
         TimeText(tm, "#Date: %Y-%m-%d %H:%M:%S\n") +
         "#Fields: Date Time sendreceive status pop account bytes from to\n";
}

std::string CAppCore::EnsureLogsFolder(bool reportFailure) {
  std::string folder = LogsFolder();
  if (!m_Util.DirectoryExists(folder) && ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST &&
      reportFailure) {
    DebugOutput(Format("WriteOldLogEntry create dir error %s",
                       m_Util.GetErrorText(platform::ErrnoToWinError(errno)).c_str()));
  }
  return folder;
}

void CAppCore::WriteOldLogEntry(int kind, const std::string& text, int) {
  const std::tm tm = platform::Clock::LocalNow();
  if (!OldLogFormatOn()) return;
  if (kind != LOG_RECEIVE && kind != LOG_ZIP && kind != LOG_SEND && kind != LOG_WARNING &&
      kind != LOG_RSS) {
    DebugOutput(Format("WriteOldLogEntry no log of kind %d", kind));
    return;
  }
  std::lock_guard<std::mutex> lock(g_logMutex);
  const std::string folder = EnsureLogsFolder(true);
  const std::string date = TimeText(tm, "%Y-%m-%d");
  std::string path;
  if (kind == LOG_SEND || kind == LOG_WARNING)
    path = Format("%s/trovanixsend_%s.log", folder.c_str(), date.c_str());
  else if (kind == LOG_RSS)
    path = Format("%s/trovanixrss_%s.log", folder.c_str(), date.c_str());
  else
    path = Format("%s/trovanixreceive_%s.log", folder.c_str(), date.c_str());
  platform::UniqueFd file(OpenForAppend(path));
  if (!file.ok()) {
    DebugOutput(Format("WriteOldLogEntry open log error %s",
                       m_Util.GetErrorText(platform::ErrnoToWinError(errno)).c_str()));
    return;
  }
  // A line ends in one line feed: a CR of a protocol line or of a CR LF in
  // the text never reaches the file.
  std::string entry = TimeText(tm, "%Y-%m-%d %H:%M:%S  ");
  for (char c : text)
    if (c != '\r') entry += c;
  entry += '\n';
  AppendLocked(file.get(), LogHeader(tm), entry);
}

void CAppCore::WriteTrafficLogEntry(const std::string& server, const std::string& account,
                                    int direction, long long bytes, const std::string& from,
                                    const std::string& to, int status) {
  const std::tm tm = platform::Clock::LocalNow();
  std::string line = TimeText(tm, "%Y-%m-%d %H:%M:%S ");
  line += direction == 1 ? "SEND " : "RETR ";
  line += Format("%d", status);
  line += " " + m_Util.SanitizeName(server);
  line += " " + m_Util.SanitizeName(account);
  line += Format(" %lld", bytes);
  line += " " + m_Util.SanitizeName(from);
  line += " " + m_Util.SanitizeName(to);
  line += " \n";
  AppendTrafficLog(tm, std::string(), line);
}

void CAppCore::WriteTrafficLogHeader() {
  const std::tm tm = platform::Clock::LocalNow();
  AppendTrafficLog(tm, LogHeader(tm), std::string());
}

void CAppCore::AppendTrafficLog(const std::tm& tm, const std::string& header,
                                const std::string& line) {
  std::lock_guard<std::mutex> lock(g_logMutex);
  std::string folder = EnsureLogsFolder(false);
  platform::UniqueFd file(OpenForAppend(TrafficLogPath(folder, tm)));
  if (!file.ok()) {
    DebugOutput(m_Util.GetErrorText(platform::ErrnoToWinError(errno)));
    return;
  }
  AppendLocked(file.get(), header, line);
}

std::string CAppCore::TrafficLogPath(const std::string& folder, const std::tm& tm) {
  return Format("%s/Trovanix_%s.log", folder.c_str(), TimeText(tm, "%Y-%m-%d").c_str());
}

void CAppCore::WriteDebugLog(const std::string&) {}

void CAppCore::TrimLogFile(const std::string& path) {
  if (path.empty()) return;
  std::lock_guard<std::mutex> lock(g_logMutex);
  std::FILE* in = std::fopen(path.c_str(), "rbe");
  if (!in) {
    DebugOutput(m_Util.GetErrorText(platform::ErrnoToWinError(errno)));
    return;
  }
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> inGuard(in, std::fclose);
  struct stat st {};
  if (::fstat(::fileno(in), &st) != 0) return;
  const long long length = st.st_size;
  const long long limit = static_cast<long long>(ShortenLogLength()) * 1000;
  if (length < limit) return;

  const std::string bak = path + ".bak";
  platform::UniqueFd out(::open(bak.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!out.ok()) return;
  const std::string header = LogHeader(platform::Clock::LocalNow());
  bool ok = platform::WriteAll(out.get(), header.data(), header.size()) == 0;

  // The running count is the end offset of each line, so the copy keeps
  // the lines that end in the newest half of the limit.
  const long long keepAfter = length - limit / 2;
  long long count = 0;
  char* line = nullptr;
  size_t capacity = 0;
  std::string kept;
  ssize_t n;
  while (ok && (n = ::getline(&line, &capacity, in)) > 0) {
    count += n;
    if (count <= keepAfter) continue;
    size_t len = static_cast<size_t>(n);
    if (line[len - 1] == '\n') --len;
    kept.assign(line, len);
    kept += '\n';
    ok = platform::WriteAll(out.get(), kept.data(), kept.size()) == 0;
  }
  std::free(line);
  if (!ok || std::ferror(in) || ::fsync(out.get()) != 0 ||
      std::rename(bak.c_str(), path.c_str()) != 0) {
    ::unlink(bak.c_str());
  }
}
