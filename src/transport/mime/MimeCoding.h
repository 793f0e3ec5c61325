#pragma once
#include <cstddef>
#include <string>

#include "common/Base64.h"

namespace bvEmailFramework {
namespace coding {

// Base64 through CBase64Buffer: 76-character lines joined by CRLF, or one line.
inline std::string Base64Encode(const void* data, size_t length, bool lineBreaks) {
  CBase64Buffer buffer;
  buffer.Encode(data, length, lineBreaks ? BASE64_FLAG_NONE : BASE64_FLAG_NOCRLF);
  return buffer.Str();
}
inline std::string Base64Encode(const std::string& s, bool lineBreaks) {
  return Base64Encode(s.data(), s.size(), lineBreaks);
}
inline std::string Base64Decode(const std::string& text) {
  CBase64Buffer buffer;
  buffer.Decode(text.data(), text.size());
  return buffer.Str();
}

}  // namespace coding
}  // namespace bvEmailFramework
