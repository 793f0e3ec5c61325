#pragma once
#include <set>
#include <string>

// For an account that does not keep its mail, a mail whose file is durable
// is deleted on the server, and the deletion takes effect only when the
// server confirms it (POP3: the DELE, then QUIT answered; IMAP: the STORE,
// then the expunge answered), or the mail is no longer listed. Until then
// the mail is pending: listed again, it is deleted again and never fetched. Pending mails are
// recorded per account folder in
// "<folder>DeletionsPending.txt", one a line: the mailbox (protocol, host,
// user) and the server's whole id of the mail (the POP3 UIDL, or the IMAP
// UIDVALIDITY and UID), each field escaped so that it holds no blank.
// A POP3 line goes on with what shows the mail to be the one recorded: the
// size the server listed and the SHA-256 of its header. A POP3 id names its
// mail only while the mail exists (RFC 1939): once the server has removed
// it, it may give the id to a new mail.
constexpr char kDeletionsPendingFile[] = "DeletionsPending.txt";

// A line may also be a mark followed by a mail's key: a mail whose fetch
// (or header) broke off a session, left on the server until a session has
// gone through every listed mail or ends well, so that the mails behind it
// come; a pending POP3 mail that the last complete listing left out.
constexpr char kBrokeMark[] = "broke ";
constexpr char kMissedMark[] = "missed ";

// "<protocol> <host> <user> ": the start of the lines of one mailbox.
std::string PendingMailboxPrefix(const char* protocol, const std::string& host,
                                 const std::string& user);

// The line of a mail of the mailbox `prefix` by its server id.
std::string PendingMailKey(const std::string& prefix, const std::string& serverId);

// What a POP3 line records of its mail; unknown in a line without it.
struct PendingProof {
  long long size = -1;
  std::string header;
  bool Known() const { return size >= 0 && !header.empty(); }
  bool operator==(const PendingProof& other) const {
    return size == other.size && header == other.header;
  }
};

// The SHA-256 of a mail's header as "TOP n 0" gives it: the lines before
// the first empty one, whatever their line ends.
std::string HeaderDigest(const std::string& text);

// The line of the mail `key`, with its proof when that is known.
std::string PendingLine(const std::string& key, const PendingProof& proof);

// The key a line of a mail begins with (its first four fields).
std::string PendingLineKey(const std::string& line);

// The line of `pending` that records the mail `key`, if any.
const std::string* FindPendingLine(const std::set<std::string>& pending, const std::string& key);

// The proof a line of a mail holds.
PendingProof ProofOfLine(const std::string& line);

// The record of `folder` (ends in '/'); empty when there is none. A last
// line without its line end may have been cut off while it was appended:
// it is kept only when its form is whole (a POP3 line with its size and
// every digit of its header digest), else it proves nothing and is left
// out. `whole`, when given, tells whether the file exists and every line
// ends in its line end, so that lines may be appended to it.
std::set<std::string> ReadDeletionsPending(const std::string& folder, bool* whole = nullptr);

// Replaces the record of `folder` atomically (none left when `pending` is
// empty). 0 or an errno value; on failure the old record stays.
int SaveDeletionsPending(const std::string& folder, const std::set<std::string>& pending);

// Appends `lines` (each ending in a line end) to the record of `folder`,
// which must exist and hold only whole lines, and syncs it; a link in its
// place is not followed. 0 or an errno value; on failure the record may end
// in part of a line.
int AppendDeletionsPending(const std::string& folder, const std::string& lines);
