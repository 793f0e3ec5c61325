/*
 * Converts bytes from a named charset to UTF-8 with iconv, working in rounds through one fixed
 * buffer whose output is appended after every call. Each byte iconv rejects becomes one
 * replacement sequence. A truncated sequence at the end adds one replacement and stops. A charset
 * iconv cannot open returns the input unchanged.
 */
#include "common/mailformat/Charset.h"

#include <iconv.h>

#include <cerrno>

namespace mailformat {

std::string ToUtf8(std::string_view charset, std::string_view bytes) {
  // Only the part before "*" names the charset.
  std::string name(charset.substr(0, charset.find('*')));
  if (name.empty() || bytes.empty()) return std::string(bytes);
  iconv_t cd = iconv_open("UTF-8", name.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(bytes);
  static const char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  // The buffer allows four output bytes per input byte plus slack. If that still runs out, E2BIG
  // refills it in further rounds.
  std::string buf(bytes.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  for (;;) {
    char* o = &buf[0];
    size_t oLeft = buf.size();
    size_t r =
        inLeft ? iconv(cd, &in, &inLeft, &o, &oLeft) : iconv(cd, nullptr, nullptr, &o, &oLeft);
    out.append(buf.data(), buf.size() - oLeft);
    if (r != static_cast<size_t>(-1)) {
      if (inLeft == 0) {
        // Flush the shift state (ISO-2022-JP) once the input is used up.
        o = &buf[0];
        oLeft = buf.size();
        iconv(cd, nullptr, nullptr, &o, &oLeft);
        out.append(buf.data(), buf.size() - oLeft);
        break;
      }
      continue;
    }
    // The output so far was already appended above, so the loop just reuses the buffer.
    if (errno == E2BIG) continue;
    out += kReplacement;
    if (errno == EINVAL) break;  // truncated sequence at the end
    // Each invalid byte gives one replacement, and conversion goes on from the next byte.
    ++in;                        // EILSEQ: skip the offending byte
    --inLeft;
    if (inLeft == 0) break;
  }
  iconv_close(cd);
  return out;
}

}  // namespace mailformat
