#pragma once
#include <ctime>
#include <map>
#include <set>
#include <string>

// Without the fetched-mail database, the receive pass knows a mail it keeps
// on the server only by its file in the account folder, so that file must
// stay while the mail is there. Once the complete listings of two sessions
// in a row that ended well no longer hold the mail, it has left the server
// (one listing of a server that lags may leave it out): the file may go once
// it is in an archive. Such mails are recorded per account folder in
// "<folder>KeptMailsGone.txt", one "<id> <time>" a line, the time being when
// the mail was found gone: a file written after that is another mail's.
// A mail one listing has left out, as yet, has a line "<id> missed".
constexpr char kKeptMailsGoneFile[] = "KeptMailsGone.txt";

// Local id -> when its mail was found gone.
using GoneKeptMails = std::map<std::string, std::time_t>;
// Local ids that the last good listing left out and the one before it held.
using MissedKeptMails = std::set<std::string>;

// The record of `folder` (ends in '/'); empty when there is none. Lines that
// do not hold a local id and a time, or "missed", are passed over. The mails
// left out once go into `missed` when given.
GoneKeptMails ReadGoneKeptMails(const std::string& folder, MissedKeptMails* missed = nullptr);

// Replaces the record of `folder` atomically.
// 0 or an errno value; on failure the old record stays.
int SaveGoneKeptMails(const std::string& folder, const GoneKeptMails& gone,
                      const MissedKeptMails& missed);

// Whether the file "<id>.send" of a folder, modified at `mtime`, stands for a
// mail that the record says has left the server.
bool IsKeptMailGone(const GoneKeptMails& gone, const std::string& id, std::time_t mtime);
