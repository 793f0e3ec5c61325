#pragma once
#include <string>
#include <string_view>

namespace mailformat {

// Converts `bytes` from `charset` to UTF-8. An RFC 2231 language suffix
// ("utf-8*en") is ignored. An empty or unknown charset leaves the bytes as
// they are; bytes that are not valid in a known charset become U+FFFD, so
// the result of a known charset is always valid UTF-8.
std::string ToUtf8(std::string_view charset, std::string_view bytes);

}  // namespace mailformat
