#pragma once
#include <map>
#include <string>

namespace peers {

// A mail as Python's email package sees it (tests/peers/parse_mail.py):
// "header.<Name>", "part.<i>.type|charset|cte|filename|boundary|payload"
// (payload as hex of the decoded bytes) and "defects". Empty when the parse
// could not run; "error" holds the reason then.
using ParsedMail = std::map<std::string, std::string>;

ParsedMail ParseMailFile(const std::string& path);
ParsedMail ParseMailText(const std::string& text);

// Hex of bytes, as the parser writes payloads, and back.
std::string ToHex(const std::string& bytes);
std::string FromHex(const std::string& hex);

// True when /usr/bin/python3 with the email package can run.
bool PythonAvailable();

}  // namespace peers
