#pragma once
#include <cstdio>
#include <string>

// Why an XML file could not be loaded. Self-contained (no library headers)
// so that the utility object below the configuration layer can format it too.
struct XmlParseError {
  unsigned long code = 0;  // 0: no error
  long line = 0;           // 1-based; 0 when the file could not be read
  long linepos = 0;        // 1-based column in bytes of the UTF-8 text
  std::string reason;
};

// "XML Error: Code = 0x%x Source = Line : %ld; Char : %ld Description = %s\n"
inline std::string FormatXmlParseError(const XmlParseError& e) {
  const char* fmt = "XML Error: Code = 0x%lx Source = Line : %ld; Char : %ld Description = %s\n";
  int n = std::snprintf(nullptr, 0, fmt, e.code, e.line, e.linepos, e.reason.c_str());
  if (n <= 0) return std::string();
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(&out[0], out.size(), fmt, e.code, e.line, e.linepos, e.reason.c_str());
  out.resize(static_cast<size_t>(n));
  return out;
}
