#pragma once
// Delimiter lines of a multipart body (RFC 2046 5.1.1).
#include <string_view>

namespace mailformat {

enum class Delimiter { kNone, kOpening, kClosing };

// Whether `line` (without its line end) is a delimiter of `boundary`: "--",
// the boundary in its exact letter case, "--" for the closing delimiter,
// then nothing but white space (blanks, tabs, stray CR or LF). A boundary
// of no characters delimits nothing.
inline Delimiter MatchDelimiter(std::string_view line, std::string_view boundary) {
  if (boundary.empty() || line.size() < 2 + boundary.size() || line.substr(0, 2) != "--" ||
      line.substr(2, boundary.size()) != boundary)
    return Delimiter::kNone;
  std::string_view rest = line.substr(2 + boundary.size());
  const bool closing = rest.substr(0, 2) == "--";
  if (closing) rest.remove_prefix(2);
  if (rest.find_first_not_of(" \t\r\n") != std::string_view::npos) return Delimiter::kNone;
  return closing ? Delimiter::kClosing : Delimiter::kOpening;
}

}  // namespace mailformat
