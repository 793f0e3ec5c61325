/*
 * Base64 and quoted-printable conversion in three forms. CBase64Buffer encodes into a line-broken
 * or single-line string and decodes leniently, keeping one result string per call. CBase64Coder
 * keeps both the plain and the encoded bytes in zero-filled vectors grown in 4096-byte steps, so
 * each result is followed by NUL bytes. Its decoder first filters the input into the encoded
 * buffer and then decodes that copy in groups of four. The free functions decode from one buffer
 * into another, which may be the same buffer, and close the output with a NUL.
 */
#include "common/Base64.h"

#include <array>
#include <cstring>

namespace {

// The standard Base64 alphabet: a 6-bit value indexes it directly, and AlphabetIndex is its
// inverse.
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Position in the alphabet, or -1.
int AlphabetIndex(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The decode table of CBase64Coder: 254 for a stray byte, 255 for "=";
// a byte with its top bit set maps like the byte without it.
const std::array<unsigned char, 256>& CoderTable() {
  // Built once, on the first call, as a function-local static. Every byte starts at 254, and only
  // the 64 alphabet bytes, '=' and their top-bit twins are overwritten.
  static const std::array<unsigned char, 256> table = [] {
    std::array<unsigned char, 256> t;
    t.fill(254);
    for (int i = 0; i < 64; ++i) {
      auto c = static_cast<unsigned char>(kAlphabet[i]);
      t[c] = static_cast<unsigned char>(i);
      t[c | 0x80] = static_cast<unsigned char>(i);
    }
    t['='] = 255;
    t['=' | 0x80] = 255;
    return t;
  }();
  return table;
}

// Bytes 7 to 13 (bell through carriage return) and the blank.
bool IsIgnorable(unsigned char c) { return (c >= 7 && c <= 13) || c == ' '; }

int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

// ---------------------------------------------------------------- CBase64Buffer

void CBase64Buffer::Encode(const void* data, size_t count, int flags) {
  const auto* src = static_cast<const unsigned char*>(data);
  const bool crlf = (flags & BASE64_FLAG_NOCRLF) == 0;
  const bool pad = (flags & BASE64_FLAG_NOPAD) == 0;
  std::string out;
  // Capacity estimate: four characters per three bytes, two more for the CR LF of each 57-byte
  // line, plus slack for the last group.
  out.reserve(count / 3 * 4 + count / 57 * 2 + 8);

  // Whole groups of three bytes in lines of 19 groups; every line, also
  // the last (possibly empty) one, gets CR LF, and the very last CR LF is
  // taken back. The remainder follows without a line break.
  const size_t groups = count / 3;
  const size_t lines = groups / 19;
  size_t g = 0;
  for (size_t line = 0; line <= lines; ++line) {
    size_t inLine = line == lines ? groups % 19 : 19;
    for (size_t j = 0; j < inLine; ++j, ++g) {
      // Packs three bytes into 24 bits; each output character takes six of them, high bits first.
      unsigned v = (src[3 * g] << 16) | (src[3 * g + 1] << 8) | src[3 * g + 2];
      out += kAlphabet[(v >> 18) & 63];
      out += kAlphabet[(v >> 12) & 63];
      out += kAlphabet[(v >> 6) & 63];
      out += kAlphabet[v & 63];
    }
    if (crlf) out += "\r\n";
  }
  // There are always two characters to remove, since the loop above runs at least once and adds a
  // CR LF each time.
  if (crlf) out.resize(out.size() - 2);

  size_t rest = count % 3;
  if (rest) {
    // One leftover byte gives two characters (12 bits, the low four zero) and two leftover bytes
    // give three; with padding the group is filled to four with '='. Example: the single byte 0x4D
    // gives 'T', 'Q', '=', '='.
    unsigned v = src[3 * groups] << 16;
    if (rest == 2) v |= src[3 * groups + 1] << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    if (rest == 2)
      out += kAlphabet[(v >> 6) & 63];
    else if (pad)
      out += '=';
    if (pad) out += '=';
  }
  m_Buffer = std::move(out);
}

void CBase64Buffer::Encode(const char* text, int flags) {
  // A null text encodes as zero bytes, giving an empty result.
  Encode(text, text ? std::strlen(text) : 0, flags);
}

void CBase64Buffer::Decode(const void* data, size_t count) {
  const auto* src = static_cast<const unsigned char*>(data);
  std::string out;
  out.reserve(count / 4 * 3 + 3);
  unsigned acc = 0;
  int have = 0;
  // Decoding stops at the count or at the first NUL, whichever comes first. '=' is skipped like
  // any other byte outside the alphabet, so padding changes nothing here.
  for (size_t i = 0; i < count && src[i] != 0; ++i) {
    int v = AlphabetIndex(src[i]);
    if (v < 0) continue;
    // Six bits are added per character; after four characters acc holds 24 bits, which leave as
    // three bytes, high byte first.
    acc = (acc << 6) | static_cast<unsigned>(v);
    if (++have == 4) {
      out += static_cast<char>((acc >> 16) & 0xFF);
      out += static_cast<char>((acc >> 8) & 0xFF);
      out += static_cast<char>(acc & 0xFF);
      acc = 0;
      have = 0;
    }
  }
  // Two leftover characters hold 12 bits, whose top 8 are one byte; three hold 18 bits, giving two
  // bytes. A single leftover character is dropped.
  if (have == 2) {
    out += static_cast<char>((acc >> 4) & 0xFF);
  } else if (have == 3) {
    out += static_cast<char>((acc >> 10) & 0xFF);
    out += static_cast<char>((acc >> 2) & 0xFF);
  }
  m_Buffer = std::move(out);
}

void CBase64Buffer::Decode(const char* text) { Decode(text, text ? std::strlen(text) : 0); }

// ----------------------------------------------------------------- CBase64Coder

void CBase64Coder::AllocEncoded(size_t size) {
  // Grows to the next multiple of 4096 strictly above size, so at least one zero byte follows size
  // bytes (4096 grows to 8192). A larger existing buffer is kept, and the whole buffer is zeroed
  // either way.
  if (size >= m_Encoded.size()) m_Encoded.resize((size / 4096 + 1) * 4096);
  std::fill(m_Encoded.begin(), m_Encoded.end(), 0);
  m_EncodedSize = 0;
}

void CBase64Coder::AllocDecoded(size_t size) {
  if (size >= m_Plain.size()) m_Plain.resize((size / 4096 + 1) * 4096);
  std::fill(m_Plain.begin(), m_Plain.end(), 0);
  m_PlainSize = 0;
}

void CBase64Coder::Encode(const char* text) {
  if (text) Encode(text, std::strlen(text));
}

void CBase64Coder::Encode(const void* data, size_t count) {
  const auto* src = static_cast<const unsigned char*>(data);
  // The plain input is kept as well, so DecodedMessage returns the data just encoded.
  AllocDecoded(count);
  if (count) std::memcpy(m_Plain.data(), src, count);
  m_PlainSize = static_cast<int>(count);
  // count * 2 + 4 covers the four characters of every started three-byte group.
  AllocEncoded(count * 2 + 4);
  size_t o = 0;
  // No line breaks; the last group pads with '=' whenever fewer than three bytes remain.
  for (size_t i = 0; i < count; i += 3) {
    size_t n = count - i < 3 ? count - i : 3;
    unsigned v = src[i] << 16;
    if (n > 1) v |= src[i + 1] << 8;
    if (n > 2) v |= src[i + 2];
    m_Encoded[o++] = static_cast<unsigned char>(kAlphabet[(v >> 18) & 63]);
    m_Encoded[o++] = static_cast<unsigned char>(kAlphabet[(v >> 12) & 63]);
    m_Encoded[o++] = n > 1 ? static_cast<unsigned char>(kAlphabet[(v >> 6) & 63]) : '=';
    m_Encoded[o++] = n > 2 ? static_cast<unsigned char>(kAlphabet[v & 63]) : '=';
  }
  // The zeroed buffer leaves a NUL after the text, so EncodedMessage reads as a C string.
  m_EncodedSize = static_cast<int>(o);
}

void CBase64Coder::Decode(const char* text) {
  if (text) Decode(text, std::strlen(text));
}

void CBase64Coder::Decode(const void* data, size_t count) {
  const auto& table = CoderTable();
  const auto* src = static_cast<const unsigned char*>(data);

  // The encoded buffer keeps the alphabet characters and "=" only: line
  // ends, blanks and stray bytes are skipped alike.
  AllocEncoded(count);
  size_t n = 0;
  for (size_t i = 0; i < count; ++i)
    if (!IsIgnorable(src[i]) && table[src[i]] != 254) m_Encoded[n++] = src[i];
  m_EncodedSize = static_cast<int>(n);

  // count + 3 leaves room for the three bytes each group writes before it is known how many of
  // them it keeps.
  AllocDecoded(count + 3);
  auto decodeGroup = [&](const unsigned char* chars, size_t len) {
    unsigned v[4] = {0, 0, 0, 0};
    size_t firstPad = len;
    for (size_t k = 0; k < len; ++k) {
      // A '=' leaves its value at zero. Values after a '=' still enter v, but the count below
      // drops their bytes.
      unsigned char t = table[chars[k]];
      if (t == 255) {
        if (firstPad == len) firstPad = k;
      } else {
        v[k] = t;
      }
    }
    // All three bytes are written at m_PlainSize. Only the carried ones are kept, by advancing
    // m_PlainSize, so the next group overwrites the rest.
    auto* out = &m_Plain[static_cast<size_t>(m_PlainSize)];
    out[0] = static_cast<unsigned char>((v[0] << 2) | (v[1] >> 4));
    out[1] = static_cast<unsigned char>(((v[1] & 0x0F) << 4) | (v[2] >> 2));
    out[2] = static_cast<unsigned char>(((v[2] & 0x03) << 6) | v[3]);
    // A group carries one byte less than its characters before the first
    // "="; a "=" in the first two positions carries none.
    int carried = static_cast<int>(firstPad) - 1;
    // Example: 'QQ==' has firstPad 2 and keeps one byte; a trailing group 'QUI' without '=' has
    // firstPad 3 and keeps two.
    if (carried > 0) m_PlainSize += carried;
  };
  size_t i = 0;
  // Full groups come first, then any one to three leftover characters as a short group.
  for (; i + 4 <= n; i += 4) decodeGroup(&m_Encoded[i], 4);
  if (i < n) decodeGroup(&m_Encoded[i], n - i);
  // Clears the bytes written past the kept ones, leaving a NUL after the result.
  std::fill(m_Plain.begin() + m_PlainSize, m_Plain.end(), 0);
}

// -------------------------------------------------------------- in-place coders

size_t Base64DecodeTo(const char* in, size_t length, char* out) {
  if (!in || !out) return 0;
  size_t o = 0;
  unsigned char group[4];
  int have = 0;
  for (size_t i = 0; i < length; ++i) {
    auto c = static_cast<unsigned char>(in[i]);
    if (c == 0) break;
    // Only alphabet bytes and '=' enter the group; all other bytes are skipped.
    if (AlphabetIndex(c) >= 0 || c == '=') group[have++] = c;
    // A group is decoded when it has four characters or when the length runs out. A partial group
    // cut off by a NUL is dropped by the break above.
    if (have == 4 || (have > 0 && i + 1 == length)) {
      // A short final group is padded, so 'QQ' decodes like 'QQ=='.
      for (int k = have; k < 4; ++k) group[k] = '=';
      have = 0;
      // A '=' in either of the first two positions yields no byte and ends decoding; a later '='
      // ends it after the bytes that group does carry.
      if (group[0] == '=' || group[1] == '=') break;
      unsigned v0 = static_cast<unsigned>(AlphabetIndex(group[0]));
      unsigned v1 = static_cast<unsigned>(AlphabetIndex(group[1]));
      // Each group writes fewer bytes than the characters it read, so the write position stays
      // behind the read position and in-place decoding never overwrites unread input.
      out[o++] = static_cast<char>((v0 << 2) | (v1 >> 4));
      if (group[2] == '=') break;
      unsigned v2 = static_cast<unsigned>(AlphabetIndex(group[2]));
      out[o++] = static_cast<char>(((v1 & 0x0F) << 4) | (v2 >> 2));
      if (group[3] == '=') break;
      unsigned v3 = static_cast<unsigned>(AlphabetIndex(group[3]));
      out[o++] = static_cast<char>(((v2 & 0x03) << 6) | v3);
    }
  }
  // The NUL lands at out[o], one past the output.
  out[o] = 0;
  return o;
}

size_t QDecodeTo(const char* in, size_t length, char* out, bool encodedWord) {
  if (!in || !out) return 0;
  size_t i = 0, o = 0;
  while (i < length && in[i] != 0) {
    char c = in[i];
    if (c == '=') {
      // c1 and c2 read as 0 past the length or after a NUL, so a trailing '=' falls to the literal
      // case.
      char c1 = i + 1 < length ? in[i + 1] : 0;
      char c2 = c1 != 0 && i + 2 < length ? in[i + 2] : 0;
      if (c1 == '\r' && c2 == '\n') {
        i += 3;
        continue;
      }
      if (c1 == '\n') {
        i += 2;
        continue;
      }
      // Example: '=3D' gives h 3 and l 13, the byte 0x3D; hex digits count in either case.
      int h = HexValue(static_cast<unsigned char>(c1));
      int l = HexValue(static_cast<unsigned char>(c2));
      if (h >= 0 && l >= 0) {
        // A NUL would end the text, so "=00" yields nothing.
        if (h * 16 + l != 0) out[o++] = static_cast<char>(h * 16 + l);
        i += 3;
        continue;
      }
      // Not a hex pair: the '=' is copied and the following characters are read as plain text, so
      // '=4G' comes out unchanged.
      out[o++] = '=';
      ++i;
      continue;
    }
    // Each step writes at most one byte for the one or three it read, so the output never gets
    // ahead of the input and the in-place callers work.
    out[o++] = c == '_' && encodedWord ? ' ' : c;
    ++i;
  }
  out[o] = 0;
  return o;
}

void Base64DecodeInPlace(char* text) {
  if (text) Base64DecodeTo(text, std::strlen(text), text);
}

void QDecodeInPlace(char* text, bool encodedWord) {
  if (text) QDecodeTo(text, std::strlen(text), text, encodedWord);
}

void Base64DecodeInPlace(std::string& text) {
  // The size bounds the read and the returned count becomes the new size, so NUL bytes inside the
  // decoded data are kept.
  text.resize(Base64DecodeTo(text.data(), text.size(), &text[0]));
}

void QDecodeInPlace(std::string& text, bool encodedWord) {
  text.resize(QDecodeTo(text.data(), text.size(), &text[0], encodedWord));
}
