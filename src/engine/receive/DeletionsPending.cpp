/*
 * Keeps a folder's deletions-pending file, one line per mail: a key of the protocol and the
 * escaped host, user and server id, optionally followed by the mail's size and a digest of its
 * header section. Lines are held as a sorted set; FindPendingLine finds a line by its key and
 * ProofOfLine reads the size and digest back. Reading drops a torn last line except a POP3 line
 * with a whole proof; saving rewrites the file atomically or removes it when the set is empty;
 * appending adds lines and syncs them.
 */
#include "engine/receive/DeletionsPending.h"

#include <fcntl.h>

#include <cerrno>
#include <sstream>

#include "common/MD5Digest.h"
#include "common/StrUtil.h"
#include "common/mailformat/Lines.h"
#include "platform/FileOps.h"

namespace {

// Bytes outside the visible ASCII range, and '%', as "%XX": an id is kept
// whole, a field never holds a blank or a line end.
std::string Escape(const std::string& field) {
  std::string out;
  for (char c : field) {
    const unsigned char b = static_cast<unsigned char>(c);
    // A blank becomes "%20" and '%' becomes "%25", so escaped fields hold no byte at or below a
    // blank and split cleanly at blanks.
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
  // An empty server id gives an empty key, which FindPendingLine never matches.
  return serverId.empty() ? std::string() : prefix + Escape(serverId);
}

std::string HeaderDigest(const std::string& text) {
  std::string header;
  // The header section up to the first empty line, each line rejoined with CR LF, so LF and CR LF
  // copies of one mail give the same digest.
  for (mailformat::Line line = mailformat::LineAt(text, 0, mailformat::LineEnds::kLfOrCrLf);
       !line.empty(); line = mailformat::LineAt(text, line.next, mailformat::LineEnds::kLfOrCrLf))
    header.append(line.In(text)).append("\r\n");
  return Sha256OfText(header);
}

std::string PendingLine(const std::string& key, const PendingProof& proof) {
  return proof.Known() ? Format("%s %lld %s", key.c_str(), proof.size, proof.header.c_str()) : key;
}

std::string PendingLineKey(const std::string& line) {
  size_t at = std::string::npos;
  // The key ends before the fourth blank: "pop3 h u 17 120 X" gives "pop3 h u 17"; a line with
  // fewer blanks is all key.
  for (int field = 0; field < 4; ++field) {
    at = line.find(' ', at == std::string::npos ? 0 : at + 1);
    if (at == std::string::npos) return line;
  }
  return line.substr(0, at);
}

const std::string* FindPendingLine(const std::set<std::string>& pending, const std::string& key) {
  if (key.empty()) return nullptr;
  // Lines of this key sort at or after the key itself and, since escaped ids hold no byte at or
  // below a blank, before any line whose id only begins with the same characters, so lower_bound
  // finds the only candidate.
  const auto found = pending.lower_bound(key);
  if (found == pending.end() || PendingLineKey(*found) != key) return nullptr;
  return &*found;
}

PendingProof ProofOfLine(const std::string& line) {
  PendingProof proof;
  const std::string key = PendingLineKey(line);
  std::istringstream fields(line.substr(key.size()));
  long long size = -1;
  std::string header;
  // The proof is taken only with a size of 0 or more and exactly 64 upper-case hex digits;
  // otherwise it stays default.
  if (fields >> size >> header && size >= 0 && header.size() == 64 &&
      header.find_first_not_of("0123456789ABCDEF") == std::string::npos) {
    proof.size = size;
    proof.header = header;
  }
  return proof;
}

std::set<std::string> ReadDeletionsPending(const std::string& folder, bool* whole) {
  std::set<std::string> pending;
  std::string text;
  const bool read = platform::ReadWholeFile(folder + kDeletionsPendingFile, text);
  if (whole) *whole = read && (text.empty() || text.back() == '\n');
  if (!read) return pending;
  // With no LF, find_last_of gives npos and npos + 1 is 0, so the whole text is the last piece.
  const size_t end = text.find_last_of('\n') + 1;
  // Only a POP3 line ends in a field of fixed length: cut anywhere, it
  // lacks digits of that field. An IMAP line cut inside its UID looks whole.
  const std::string last = text.substr(end);
  const PendingProof proof = ProofOfLine(last);
  // Rebuilding the line from its key and proof must give back the same text, which rules out extra
  // or malformed fields.
  if (last.rfind("pop3 ", 0) == 0 && proof.Known() &&
      PendingLine(PendingLineKey(last), proof) == last)
    pending.insert(last);
  text.erase(end);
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
    // A file that is already absent counts as success.
    return err == ENOENT ? 0 : err;
  }
  std::string text;
  // Each line ends in LF, so the next read finds the file whole.
  for (const std::string& line : pending) text += line + "\n";
  return platform::AtomicWriteFile(path, text);
}

int AppendDeletionsPending(const std::string& folder, const std::string& lines) {
  const std::string path = folder + kDeletionsPendingFile;
  if (const int err = platform::AskFileProbe("write", path)) return err;
  // Without O_CREAT a missing file fails with its errno; O_NOFOLLOW refuses a symbolic link as the
  // last path component.
  const platform::UniqueFd fd = platform::OpenFile(path, O_WRONLY | O_APPEND | O_NOFOLLOW);
  if (!fd.ok()) return errno;
  if (const int err = platform::WriteAll(fd.get(), lines.data(), lines.size())) return err;
  if (const int err = platform::AskFileProbe("sync", path)) return err;
  return platform::SyncFile(fd.get());
}
