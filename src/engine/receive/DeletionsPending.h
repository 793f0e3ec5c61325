#pragma once
#include <set>
#include <string>

// For an account that does not keep its mail, a mail whose file is durable
// is deleted on the server, and the deletion takes effect only when the
// server confirms it (POP3: the DELE, then QUIT answered; IMAP: the STORE,
// then the expunge answered), or the mail is no longer listed. Until then
// the mail is pending: listed again, it is deleted again and never fetched. Pending mails are recorded per account folder in
// "<folder>DeletionsPending.txt", one a line: the mailbox (protocol, host,
// user) and the server's whole id of the mail (the POP3 UIDL, or the IMAP
// UIDVALIDITY and UID), each field escaped so that it holds no blank.
constexpr char kDeletionsPendingFile[] = "DeletionsPending.txt";

// A line may also be a mark followed by a mail's line: a mail whose fetch
// broke off the last session, left on the server for one run so that the
// mails behind it come; a pending POP3 mail that the last complete listing
// left out.
constexpr char kBrokeMark[] = "broke ";
constexpr char kMissedMark[] = "missed ";

// "<protocol> <host> <user> ": the start of the lines of one mailbox.
std::string PendingMailboxPrefix(const char* protocol, const std::string& host,
                                 const std::string& user);

// The line of a mail of the mailbox `prefix` by its server id.
std::string PendingMailKey(const std::string& prefix, const std::string& serverId);

// The record of `folder` (ends in '/'); empty when there is none.
std::set<std::string> ReadDeletionsPending(const std::string& folder);

// Replaces the record of `folder` atomically (none left when `pending` is
// empty). 0 or an errno value; on failure the old record stays.
int SaveDeletionsPending(const std::string& folder, const std::set<std::string>& pending);
