#include "engine/receive/DeletionsPending.h"

#include <cerrno>
#include <sstream>

#include "common/StrUtil.h"
#include "platform/FileOps.h"

namespace {

// Bytes outside the visible ASCII range, and '%', as "%XX": an id is kept
// whole, a field never holds a blank or a line end.
std::string Escape(const std::string& field) {
  std::string out;
  for (char c : field) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b >= 0x7f || c == '%')
      out += Format("%%%02X", static_cast<unsigned>(b));
    else
      out += c;
  }
  return out;
}

}  // namespace

std::string PendingMailboxPrefix(const char* protocol, const std::string& host,
                                 const std::string& user) {
  return std::string(protocol) + " " + Escape(host) + " " + Escape(user) + " ";
}

std::string PendingMailKey(const std::string& prefix, const std::string& serverId) {
  return serverId.empty() ? std::string() : prefix + Escape(serverId);
}

std::set<std::string> ReadDeletionsPending(const std::string& folder) {
  std::set<std::string> pending;
  std::string text;
  if (!platform::ReadWholeFile(folder + kDeletionsPendingFile, text)) return pending;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line))
    if (!line.empty()) pending.insert(line);
  return pending;
}

int SaveDeletionsPending(const std::string& folder, const std::set<std::string>& pending) {
  const std::string path = folder + kDeletionsPendingFile;
  if (pending.empty()) {
    const int err = platform::RemoveFile(path);
    return err == ENOENT ? 0 : err;
  }
  std::string text;
  for (const std::string& line : pending) text += line + "\n";
  return platform::AtomicWriteFile(path, text);
}
