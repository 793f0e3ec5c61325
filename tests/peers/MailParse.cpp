/*
 * Runs tests/peers/parse_mail.py on a mail file and turns its output lines "key<TAB>value" into a
 * ParsedMail map. ParseMailText first writes the text to a temporary file and removes it after the
 * parse. ToHex and FromHex convert payload bytes to and from lowercase hex.
 */
#include "peers/MailParse.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "peers/Process.h"

namespace peers {

bool PythonAvailable() { return ::access("/usr/bin/python3", X_OK) == 0; }

std::string ToHex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    // High nibble first: byte 0xA5 gives "a5".
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string FromHex(const std::string& hex) {
  std::string out;
  // A trailing odd digit is dropped, so "abc" gives the single byte 0xAB. std::stoi throws on a
  // pair that is not hex.
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

ParsedMail ParseMailFile(const std::string& path) {
  ParsedMail result;
  std::string output;
  const int rc = Run(
      {"/usr/bin/python3", std::string(TROVANIX_SOURCE_DIR) + "/tests/peers/parse_mail.py", path},
      &output, 60000);
  if (rc != 0) {
    result["error"] = "parse_mail.py exit " + std::to_string(rc) + ": " + output;
    return result;
  }
  size_t pos = 0;
  while (pos < output.size()) {
    size_t end = output.find('\n', pos);
    if (end == std::string::npos) end = output.size();
    const std::string line = output.substr(pos, end - pos);
    const size_t tab = line.find('\t');
    // Lines without a tab are skipped. The split is at the first tab, so a value may hold further
    // tabs, and a repeated key keeps its last value.
    if (tab != std::string::npos) result[line.substr(0, tab)] = line.substr(tab + 1);
    pos = end + 1;
  }
  return result;
}

ParsedMail ParseMailText(const std::string& text) {
  char name[] = "/tmp/trovmailXXXXXX";
  const int fd = ::mkstemp(name);
  if (fd < 0) return {{"error", "mkstemp"}};
  ::close(fd);
  {
    std::ofstream f(name, std::ios::binary);
    f << text;
  }
  ParsedMail result = ParseMailFile(name);
  ::unlink(name);
  return result;
}

}  // namespace peers
