#pragma once
#include <cstddef>
#include <string>

namespace bvEmailFramework {

// Turns mail text into the DATA stream of SMTP, block by block: a "." at the
// start of a line is doubled, a bare CR or LF becomes CRLF, and Finish ends
// the stream with CRLF "." CRLF (adding the CRLF only when the text did not
// end with one). State is kept across blocks.
class CSMTPDotStuffer {
 public:
  void Reset() {
    m_bLineStart = true;
    m_bPendingCR = false;
  }
  // Appends the converted block to `out`.
  void Filter(const char* data, size_t length, std::string& out);
  void Finish(std::string& out);

 private:
  bool m_bLineStart = true;
  bool m_bPendingCR = false;
};

}  // namespace bvEmailFramework
