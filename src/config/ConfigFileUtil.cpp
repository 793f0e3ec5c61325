/*
 * Text helpers for the configuration files: a Base64 encoder and decoder over the standard
 * 64-character alphabet, a reversible scramble and an address test by regular expression.
 * Base64Decode maps each character to its 6-bit value through Sextet. Scramble and Unscramble undo
 * each other exactly, because both reverse the string and the byte arithmetic wraps modulo 256.
 * The only state kept between calls is the compiled pattern in IsValidEmail.
 */
#include "config/ConfigFileUtil.h"

#include <boost/regex.hpp>

namespace configfile {

namespace {
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const unsigned char kScrambleOffset = 0x13;

// Gives the 6-bit value of a Base64 character. Anything else, including the "=" padding, gives -1.
int Sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
}  // namespace

std::string Base64Encode(const std::string& text) {
  std::string out;
  // Each started group of three bytes yields four characters, e.g. 4 bytes reserve (4 + 2) / 3 * 4
  // = 8.
  out.reserve((text.size() + 2) / 3 * 4);
  size_t i = 0;
  // The condition i + 2 < size keeps text[i + 2] in range, so only whole groups are handled here
  // and one or two bytes are left for the tail.
  for (; i + 2 < text.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(text[i]) << 16) |
                 (static_cast<unsigned char>(text[i + 1]) << 8) |
                 static_cast<unsigned char>(text[i + 2]);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // A tail of one byte gives two characters and "==", and a tail of two gives three characters and
  // "=". For example, "M" (0x4D) gives values 19 and 16, so it encodes as "TQ==".
  if (i < text.size()) {
    unsigned v = static_cast<unsigned char>(text[i]) << 16;
    bool two = i + 1 < text.size();
    if (two) v |= static_cast<unsigned char>(text[i + 1]) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += two ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string Base64Decode(const std::string& text) {
  std::string out;
  unsigned acc = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=') break;
    int v = Sextet(c);
    if (v < 0) continue;
    // Bits pile up six at a time. Once eight are held, the top eight above the remainder form the
    // next byte, so "TQ" gives 12 bits, one byte and 4 leftover bits, which are ignored.
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      char byte = static_cast<char>((acc >> bits) & 0xFF);
      if (byte == '\0') return out;
      out += byte;
    }
  }
  return out;
}

std::string Unscramble(const std::string& stored) {
  std::string out(stored.rbegin(), stored.rend());
  // Unsigned arithmetic wraps, so bytes below the offset come back high and Scramble restores them
  // exactly.
  for (char& c : out) c = static_cast<char>(static_cast<unsigned char>(c) - kScrambleOffset);
  return out;
}

std::string Scramble(const std::string& password) {
  std::string out(password.rbegin(), password.rend());
  for (char& c : out) c = static_cast<char>(static_cast<unsigned char>(c) + kScrambleOffset);
  return out;
}

bool IsValidEmail(const std::string& address) {
  static const boost::regex simple(
      R"(^(([A-Za-z0-9]+_+)|([A-Za-z0-9]+\-+)|([A-Za-z0-9]+\.+)|([A-Za-z0-9]+\++))*[A-Za-z0-9]+@((\w+\-+)|(\w+\.))*\w{1,63}\.[a-zA-Z]{2,6}$)",
      boost::regex::ECMAScript);
  try {
    // The pattern is anchored at both ends and requires a final dot followed by 2 to 6 letters.
    // Any exception thrown while matching counts as not valid.
    return boost::regex_match(address, simple);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace configfile
