/*
 * Writes and reads the side file that lists a queued mail's remaining recipients, as lines of "key
 * value" text. Text puts the lines in a fixed order under a first line that names the format.
 * Parse takes keys in any order and skips keys it does not know. It requires size, route, a
 * 64-character sha256, a sender and at least one "to" line. Write refuses any field holding a line
 * end or NUL before it writes the file atomically, so Parse gets back the same lines.
 */
#include "engine/send/PendingRecipients.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "common/StrUtil.h"
#include "platform/FileOps.h"

namespace {

constexpr char kFirstLine[] = "Trovanix pending recipients 1";

// A value a line can hold: no line end, no NUL.
bool FitsALine(const std::string& text) {
  // The length 3 is what puts the NUL into the set; a plain "\r\n\0" literal would end at the NUL.
  return text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

bool ReadNumber(const std::string& text, long long& out) {
  if (text.empty() || text.size() > 19) return false;
  // One leading '-' is allowed, but "-" alone or any other non-digit is refused, so strtoll reads
  // the whole text.
  size_t i = text[0] == '-' ? 1 : 0;
  if (i == text.size()) return false;
  for (; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  out = std::strtoll(text.c_str(), nullptr, 10);
  return true;
}

}  // namespace

std::string PendingRecipients::PathFor(const std::string& mailPath) {
  return platform::ReplaceExtension(mailPath, kExtension);
}

std::string PendingRecipients::Text() const {
  std::string text = std::string(kFirstLine) + "\n";
  text += Format("size %lld\n", size);
  text += "sha256 " + sha256 + "\n";
  text += "sender " + sender + "\n";
  text += Format("route %d ", routeMode) + routeFolder + "\n";
  // Tries is written only when positive; Parse leaves 0 when the line is absent, so a zero count
  // reads back unchanged.
  if (tries > 0) text += Format("tries %d\n", tries);
  for (const std::string& recipient : recipients) text += "to " + recipient + "\n";
  return text;
}

bool PendingRecipients::Parse(const std::string& text, PendingRecipients& out) {
  const std::vector<std::string> lines = SplitString(text, '\n');
  // The last piece is what follows the final line end: nothing.
  if (lines.size() < 2 || lines[0] != kFirstLine || !lines.back().empty()) return false;
  PendingRecipients read;
  bool haveSize = false, haveRoute = false;
  // Skips the first line and the empty last piece. A repeated key overwrites the earlier value,
  // except "to", which adds each recipient.
  for (size_t i = 1; i + 1 < lines.size(); ++i) {
    const std::string& line = lines[i];
    const size_t blank = line.find(' ');
    if (blank == std::string::npos) return false;
    const std::string key = line.substr(0, blank);
    const std::string value = line.substr(blank + 1);
    if (key == "size") {
      haveSize = ReadNumber(value, read.size) && read.size > 0;
      if (!haveSize) return false;
    } else if (key == "sha256") {
      read.sha256 = value;
    } else if (key == "sender") {
      read.sender = value;
    } else if (key == "route") {
      const size_t next = value.find(' ');
      long long mode = 0;
      // The value is "<mode> <folder>" with mode -1, 0 or 1; the folder is the rest, so "route 1 a
      // b" gives folder "a b".
      if (next == std::string::npos || !ReadNumber(value.substr(0, next), mode) || mode < -1 ||
          mode > 1)
        return false;
      read.routeMode = static_cast<int>(mode);
      read.routeFolder = value.substr(next + 1);
      haveRoute = true;
    } else if (key == "tries") {
      long long tries = 0;
      if (!ReadNumber(value, tries) || tries < 0 || tries > INT_MAX) return false;
      read.tries = static_cast<int>(tries);
    } else if (key == "to") {
      if (value.empty()) return false;
      read.recipients.push_back(value);
    }
    // Other keys belong to a later version and are passed over.
  }
  // Only the sha256 length is checked here, not its characters.
  if (!haveSize || !haveRoute || read.sha256.size() != 64 || read.sender.empty() ||
      read.recipients.empty())
    return false;
  out = std::move(read);
  return true;
}

PendingRecipients::ReadResult PendingRecipients::Read(const std::string& sidePath,
                                                      PendingRecipients& out) {
  if (!platform::PathExists(sidePath)) return ReadResult::Missing;
  std::string text;
  if (!platform::IsRegularFile(sidePath) || !platform::ReadWholeFile(sidePath, text) ||
      !Parse(text, out))
    return ReadResult::Unreadable;
  return ReadResult::Read;
}

int PendingRecipients::Write(const std::string& sidePath) const {
  if (!FitsALine(sender) || !FitsALine(routeFolder) || !FitsALine(sha256)) return EINVAL;
  for (const std::string& recipient : recipients)
    if (!FitsALine(recipient)) return EINVAL;
  return platform::AtomicWriteFile(sidePath, Text());
}
