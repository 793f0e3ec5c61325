/*
 * Writes the application's log files: the dated receive, send and RSS logs of the old format, the
 * dated traffic log, and the trimming of a log that grew too large. Each writer takes g_logMutex,
 * creates the Logs folder when it is missing, opens the day's file for appending and passes the
 * header and the line to platform::AppendLocked, which writes the header only into an empty file.
 * TrimLogFile streams a log through TailCopy into a ".bak" file and puts that file in place of the
 * log only when every step succeeded. The time is read once per entry, so the file name, the
 * header date and the line time all agree.
 */
#include "common/AppCore.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>

#include "common/DebugOutput.h"
#include "common/SecretMask.h"
#include "common/StrUtil.h"
#include "platform/Clock.h"
#include "platform/FileOps.h"
#include "platform/WinError.h"

namespace {
// Serialises the log writers of this process; an flock on the file keeps
// the header check and the line of another process apart.
std::mutex g_logMutex;

// strftime returns 0 when the text does not fit the 64 bytes, and the buffer is then undefined, so
// an empty string is returned instead.
std::string TimeText(const std::tm& tm, const char* fmt) {
  char buf[64];
  if (std::strftime(buf, sizeof buf, fmt, &tm) == 0) return std::string();
  return buf;
}

// O_APPEND puts every write at the current end even while other processes append, and 0600 makes a
// new file readable by its owner only.
platform::UniqueFd OpenForAppend(const std::string& path) {
  return platform::OpenFile(path, O_WRONLY | O_CREAT | O_APPEND, 0600);
}

// Keeps the lines of a log that end after `keepAfter` bytes, each ended by
// "\n", writing them to `out`. False when a write fails.
class TailCopy {
 public:
  // keepAfter is a byte offset in the log, and a line is written only when its end lies beyond it.
  // With keepAfter 100 and lines of 60 bytes, the first line ends at 60 and is dropped; the second
  // ends at 120 and is kept whole, although it straddles the cut.
  TailCopy(int out, long long keepAfter) : out_(out), keepAfter_(keepAfter) {}
  // The next bytes of the log.
  bool Feed(const char* data, size_t size) {
    // A line may span two buffers: the bytes after the last "\n" of this chunk stay in line_ until
    // a later Feed or Finish completes them.
    size_t start = 0;
    for (size_t i = 0; i < size; ++i) {
      if (data[i] != '\n') continue;
      line_.append(data + start, i + 1 - start);
      start = i + 1;
      if (!Line()) return false;
    }
    line_.append(data + start, size - start);
    return true;
  }
  // The end of the log: its last line may lack the "\n".
  bool Finish() { return line_.empty() || Line(); }

 private:
  bool Line() {
    // Dropped lines are counted too, so count_ stays the offset of the line's end in the source
    // file.
    count_ += static_cast<long long>(line_.size());
    bool ok = true;
    if (count_ > keepAfter_) {
      if (line_.back() != '\n') line_ += '\n';
      ok = platform::WriteAll(out_, line_.data(), line_.size()) == 0;
    }
    line_.clear();
    return ok;
  }

  int out_;
  long long keepAfter_;
  long long count_ = 0;  // end offset of the current line
  std::string line_;
};
}  // namespace

// The host name is cut at its first dot and at 15 characters, then upper-cased. The zeroed buffer
// and the size minus one keep a truncated name terminated, and a gethostname failure gives an
// empty name.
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
  int err = 0;
  // EEXIST is tolerated because another process may create the folder between the check and
  // MakeDir. The folder is returned even when it is missing, and the open that follows then fails
  // and reports.
  if (!m_Util.DirectoryExists(folder) && (err = platform::MakeDir(folder)) != 0 && err != EEXIST &&
      reportFailure) {
    DebugOutput(Format("WriteOldLogEntry create dir error %s",
                       m_Util.GetErrorText(platform::ErrnoToWinError(err)).c_str()));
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
  // LOG_WARNING shares the send log, and LOG_RECEIVE and LOG_ZIP share the receive log.
  if (kind == LOG_SEND || kind == LOG_WARNING)
    path = Format("%s/trovanixsend_%s.log", folder.c_str(), date.c_str());
  else if (kind == LOG_RSS)
    path = Format("%s/trovanixrss_%s.log", folder.c_str(), date.c_str());
  else
    path = Format("%s/trovanixreceive_%s.log", folder.c_str(), date.c_str());
  const platform::UniqueFd file = OpenForAppend(path);
  if (!file.ok()) {
    DebugOutput(Format("WriteOldLogEntry open log error %s",
                       m_Util.GetErrorText(platform::ErrnoToWinError(errno)).c_str()));
    return;
  }
  // A line ends in one line feed: a CR of a protocol line or of a CR LF in
  // the text never reaches the file.
  std::string entry = TimeText(tm, "%Y-%m-%d %H:%M:%S  ");
  for (char c : MaskSecretsInText(text))
    if (c != '\r') entry += c;
  entry += '\n';
  platform::AppendLocked(file.get(), LogHeader(tm), entry);
}

void CAppCore::WriteTrafficLogEntry(const std::string& server, const std::string& account,
                                    int direction, long long bytes, const std::string& from,
                                    const std::string& to, int status) {
  const std::tm tm = platform::Clock::LocalNow();
  std::string line = TimeText(tm, "%Y-%m-%d %H:%M:%S ");
  // Any direction other than 1 is written as RETR.
  line += direction == 1 ? "SEND " : "RETR ";
  line += Format("%d", status);
  line += " " + m_Util.SanitizeName(server);
  line += " " + m_Util.SanitizeName(account);
  line += Format(" %lld", bytes);
  line += " " + m_Util.SanitizeName(from);
  line += " " + m_Util.SanitizeName(to);
  line += " \n";
  // The empty header means an entry never adds the header lines; only WriteTrafficLogHeader writes
  // them.
  AppendTrafficLog(tm, std::string(), MaskSecretsInText(line));
}

void CAppCore::WriteTrafficLogHeader() {
  const std::tm tm = platform::Clock::LocalNow();
  AppendTrafficLog(tm, LogHeader(tm), std::string());
}

void CAppCore::AppendTrafficLog(const std::tm& tm, const std::string& header,
                                const std::string& line) {
  std::lock_guard<std::mutex> lock(g_logMutex);
  std::string folder = EnsureLogsFolder(false);
  const platform::UniqueFd file = OpenForAppend(TrafficLogPath(folder, tm));
  if (!file.ok()) {
    DebugOutput(m_Util.GetErrorText(platform::ErrnoToWinError(errno)));
    return;
  }
  platform::AppendLocked(file.get(), header, line);
}

std::string CAppCore::TrafficLogPath(const std::string& folder, const std::tm& tm) {
  return Format("%s/Trovanix_%s.log", folder.c_str(), TimeText(tm, "%Y-%m-%d").c_str());
}

void CAppCore::WriteDebugLog(const std::string&) {}

void CAppCore::TrimLogFile(const std::string& path) {
  if (path.empty()) return;
  std::lock_guard<std::mutex> lock(g_logMutex);
  const platform::UniqueFd in = platform::OpenFile(path, O_RDONLY);
  if (!in.ok()) {
    DebugOutput(m_Util.GetErrorText(platform::ErrnoToWinError(errno)));
    return;
  }
  platform::FileStatus st;
  if (platform::StatFile(in.get(), st) != 0) return;
  const long long length = st.size;
  // ShortenLogLength() counts thousands of bytes. When it is 0, no file is below the limit, so
  // every log is rewritten with the header alone.
  const long long limit = static_cast<long long>(ShortenLogLength()) * 1000;
  if (length < limit) return;

  const std::string bak = path + ".bak";
  const platform::UniqueFd out = platform::OpenFile(bak, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!out.ok()) return;
  const std::string header = LogHeader(platform::Clock::LocalNow());
  bool ok = platform::WriteAll(out.get(), header.data(), header.size()) == 0;

  // The lines that end in the newest half of the limit are kept.
  TailCopy copy(out.get(), length - limit / 2);
  char buffer[1 << 16];
  bool readFailed = false;
  while (ok) {
    const ssize_t n = platform::ReadFull(in.get(), buffer, sizeof buffer);
    if (n <= 0) {
      readFailed = n < 0;
      break;
    }
    ok = copy.Feed(buffer, static_cast<size_t>(n));
  }
  if (ok && !readFailed) ok = copy.Finish();
  // The log is replaced only after the copy is complete and synced. On any failure the .bak file
  // is removed and the log stays as it was.
  if (!ok || readFailed || platform::SyncFile(out.get()) != 0 ||
      platform::ReplaceFile(bak, path) != 0) {
    platform::RemoveFile(bak);
  }
}
