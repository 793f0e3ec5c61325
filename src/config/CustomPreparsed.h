#pragma once
#include <string>

// One recipient header that delivery searches for local recipients.
struct CustomPreparsed {
  int m_Active = 0;      // the header is searched
  std::string m_Header;  // header name, letter case as configured
  int m_Default = 0;     // 1 for a built-in header (the console keeps such rows)
};
