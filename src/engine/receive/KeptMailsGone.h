#pragma once
#include <ctime>
#include <map>
#include <string>

// Without the fetched-mail database, the receive pass knows a mail it keeps
// on the server only by its file in the account folder, so that file must
// stay while the mail is there. Once the complete listing of a session that
// ended well no longer holds the mail, it has left the server: the file may
// go once it is in an archive. Such mails are recorded per account folder in
// "<folder>KeptMailsGone.txt", one "<id> <time>" a line, the time being when
// the mail was found gone: a file written after that is another mail's.
constexpr char kKeptMailsGoneFile[] = "KeptMailsGone.txt";

// Local id -> when its mail was found gone.
using GoneKeptMails = std::map<std::string, std::time_t>;

// The record of `folder` (ends in '/'); empty when there is none. Lines that
// do not hold a local id and a time are passed over.
GoneKeptMails ReadGoneKeptMails(const std::string& folder);

// Replaces the record of `folder` atomically.
// 0 or an errno value; on failure the old record stays.
int SaveGoneKeptMails(const std::string& folder, const GoneKeptMails& gone);

// Whether the file "<id>.send" of a folder, modified at `mtime`, stands for a
// mail that the record says has left the server.
bool IsKeptMailGone(const GoneKeptMails& gone, const std::string& id, std::time_t mtime);
