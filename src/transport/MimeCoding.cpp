/*
 * Gives the SMTP layer Base64 coding, GUID text and address splitting. Encoding works on 3-byte
 * groups, filling missing bytes with "=". Decoding accumulates 6-bit values and emits each whole
 * byte, ignoring characters outside the alphabet. ExtractName splits a "Name <address>" line into
 * a display name and an address stripped of quotes and surrounding whitespace.
 */
#include "transport/MimeCoding.h"

#include <uuid/uuid.h>

#include <cstring>

#include "common/StrUtil.h"

namespace bvEmailFramework {
namespace coding {
namespace {
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Returns -1 for "=", whitespace and anything else outside the alphabet, which the decoder then
// skips.
int Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Text made up only of the listed characters yields an empty string.
std::string TrimChars(const std::string& s, const char* chars) {
  const size_t b = s.find_first_not_of(chars);
  if (b == std::string::npos) return std::string();
  return s.substr(b, s.find_last_not_of(chars) - b + 1);
}

std::string Without(std::string s, const char* chars) {
  std::string out;
  for (char c : s)
    if (!std::strchr(chars, c)) out += c;
  return out;
}
}  // namespace

std::string Base64Encode(const void* data, size_t length, bool lineBreaks) {
  const auto* p = static_cast<const unsigned char*>(data);
  std::string out;
  out.reserve(length / 3 * 4 + length / 57 * 2 + 8);
  size_t onLine = 0;
  for (size_t i = 0; i < length; i += 3) {
    const unsigned b0 = p[i];
    // Missing bytes count as zero, and their output positions become "=". For example, the single
    // byte 0x4D gives "TQ==".
    const unsigned b1 = i + 1 < length ? p[i + 1] : 0;
    const unsigned b2 = i + 2 < length ? p[i + 2] : 0;
    out += kAlphabet[b0 >> 2];
    out += kAlphabet[((b0 & 3) << 4) | (b1 >> 4)];
    out += i + 1 < length ? kAlphabet[((b1 & 15) << 2) | (b2 >> 6)] : '=';
    out += i + 2 < length ? kAlphabet[b2 & 63] : '=';
    onLine += 4;
    // onLine grows by 4 per 3-byte group, so 76 characters means 19 groups, or 57 bytes. The break
    // therefore also follows the last group when the length is a multiple of 57.
    if (lineBreaks && onLine == 76) {
      out += "\r\n";
      onLine = 0;
    }
  }
  return out;
}

std::string Base64Decode(const std::string& text) {
  std::string out;
  out.reserve(text.size() / 4 * 3 + 3);
  unsigned acc = 0;
  int bits = 0;
  for (unsigned char c : text) {
    // Stops at an embedded NUL even when the string continues past it.
    if (c == '\0') break;
    const int v = Value(c);
    if (v < 0) continue;
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    // Fewer than 8 bits left at the end are dropped, so padding never yields a byte; shifting out
    // the high bits of acc loses nothing that is still needed.
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

std::string NewGuidString() {
  uuid_t id;
  uuid_generate(id);
  // 36 characters of hex and dashes plus the terminating NUL.
  char text[37];
  uuid_unparse_lower(id, text);
  return text;
}

std::string ExtractName(const std::string& text, std::string& name) {
  std::string address;
  name.clear();
  const size_t lt = text.find('<');
  // Without "<", the address is the text up to the first blank and the name stays empty. With "<",
  // the name is the text before it, and the address is taken only when a ">" follows.
  if (lt == std::string::npos) {
    const size_t blank = text.find(' ');
    address = blank == std::string::npos ? text : text.substr(0, blank);
  } else {
    const size_t gt = text.find('>');
    if (gt != std::string::npos && gt > lt) address = text.substr(lt + 1, gt - lt - 1);
    name = text.substr(0, lt);
  }
  const size_t comma = address.find(',');
  // Only the first address of a list survives; "a@x, b@y" gives "a@x".
  if (comma != std::string::npos) address.resize(comma);
  const char* white = " \t\r\n\v\f";
  address = Without(TrimChars(address, white), "'");
  name = Without(TrimChars(name, white), "\"'");
  return address;
}

}  // namespace coding
}  // namespace bvEmailFramework
