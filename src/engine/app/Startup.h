#pragma once
#include <ctime>
#include <string>

// The DNS domain of the computer as resolv.conf gives it: the value of the
// last "domain" line, else the names of the last "search" line; lowered,
// and of a list only its last element (see LastListElement). Empty when
// neither yields a name.
std::string DnsDomainFromResolvConf(const std::string& text);

// Lowers `value` and, as long as its first comma stands after the first
// character, drops the text up to and including that comma, so that the
// last element of a comma-separated list remains.
std::string LastListElement(const std::string& value);

// "%sQuorvexTrovanix_backup_%s.xml" in the data folder for a local time.
std::string ConfigBackupPath(const std::string& dataFolder, const std::tm& time);
