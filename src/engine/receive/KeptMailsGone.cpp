/*
 * Reads and rewrites a folder's record of kept mails found gone from the server, and tells whether
 * a mail file predates its gone time; each line is an id followed by either a time or "missed".
 */
#include "engine/receive/KeptMailsGone.h"

#include <sstream>

#include "engine/receive/ReceiveAccount.h"
#include "platform/FileOps.h"

namespace {
const char kMissed[] = "missed";
}  // namespace

GoneKeptMails ReadGoneKeptMails(const std::string& folder, MissedKeptMails* missed) {
  GoneKeptMails gone;
  std::string text;
  if (!platform::ReadWholeFile(folder + kKeptMailsGoneFile, text)) return gone;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string id, word;
    long long when = 0;
    if (!(fields >> id) || !IsValidLocalId(id)) continue;
    if (fields >> when) {
      gone.emplace(id, static_cast<std::time_t>(when));
      continue;
    }
    // The failed read of a time set the stream's fail bit; clearing it lets the same field be read
    // as a word.
    fields.clear();
    if (missed && fields >> word && word == kMissed) missed->insert(id);
  }
  return gone;
}

int SaveGoneKeptMails(const std::string& folder, const GoneKeptMails& gone,
                      const MissedKeptMails& missed) {
  std::string text;
  for (const auto& [id, when] : gone)
    text += id + " " + std::to_string(static_cast<long long>(when)) + "\n";
  for (const std::string& id : missed)
    if (gone.count(id) == 0) text += id + " " + kMissed + "\n";
  return platform::AtomicWriteFile(folder + kKeptMailsGoneFile, text);
}

bool IsKeptMailGone(const GoneKeptMails& gone, const std::string& id, std::time_t mtime) {
  const auto found = gone.find(id);
  // A file modified after the recorded time (mtime 1000, gone at 900) is another mail's; an equal
  // time still counts as gone.
  return found != gone.end() && mtime <= found->second;
}
