#pragma once
#include <cstddef>
#include <string>
#include <vector>

// Flags of CBase64Buffer::Encode.
enum : int {
  BASE64_FLAG_NONE = 0,    // lines of 76 characters separated by CR LF
  BASE64_FLAG_NOPAD = 1,   // no "=" fill characters
  BASE64_FLAG_NOCRLF = 2,  // one line
};

// Holds one Base64 result (always followed by a NUL byte).
class CBase64Buffer {
 public:
  CBase64Buffer() = default;
  CBase64Buffer(const CBase64Buffer&) = delete;
  CBase64Buffer& operator=(const CBase64Buffer&) = delete;

  // Line-broken form: no line end after the last line, except that the text
  // ends with CR LF when the data length is a whole multiple of 57 bytes.
  void Encode(const void* data, size_t count, int flags);
  void Encode(const char* text, int flags);
  // Takes the alphabet characters in order and skips everything else;
  // stops at a NUL or the end of the count. A final group of two or three
  // characters gives one or two bytes.
  void Decode(const void* data, size_t count);
  void Decode(const char* text);

  const char* Buffer() const { return m_Buffer.c_str(); }
  int Length() const { return static_cast<int>(m_Buffer.size()); }
  const std::string& Str() const { return m_Buffer; }

 private:
  std::string m_Buffer;
};

// Base64 decoder for attachment bodies: line ends, blanks and any other
// character outside the alphabet are skipped; a character with its top bit
// set counts as the same character without it.
class CBase64Coder {
 public:
  CBase64Coder() = default;
  virtual ~CBase64Coder() = default;

  void Encode(const char* text);
  void Encode(const void* data, size_t count);
  void Decode(const char* text);
  void Decode(const void* data, size_t count);

  const char* DecodedMessage() const { return reinterpret_cast<const char*>(m_Plain.data()); }
  const char* EncodedMessage() const { return reinterpret_cast<const char*>(m_Encoded.data()); }
  int DecodedMessageSize() const { return m_PlainSize; }
  int EncodedMessageSize() const { return m_EncodedSize; }

 private:
  void AllocEncoded(size_t size);
  void AllocDecoded(size_t size);

  std::vector<unsigned char> m_Plain;
  std::vector<unsigned char> m_Encoded;
  int m_PlainSize = 0;
  int m_EncodedSize = 0;
};

// Decoders over at most `length` bytes of `in` (ending earlier at a NUL),
// writing from `out`, which may be `in` itself. They write a NUL after the
// output, so `out` needs room for the output and one byte more. They return
// the number of bytes written before that NUL.
//
// Base64: non-alphabet bytes are skipped; decoding ends at the first padded
// group.
size_t Base64DecodeTo(const char* in, size_t length, char* out);
// Quoted-printable: "=" CR LF (or "=" LF) is a soft line break; "=" and two
// hex digits is that byte (nothing for 00); any other "=" stays as it is.
// With `encodedWord` (RFC 2047 Q form) "_" is a blank as well.
size_t QDecodeTo(const char* in, size_t length, char* out, bool encodedWord = false);

void Base64DecodeInPlace(char* text);
void QDecodeInPlace(char* text, bool encodedWord = false);
// The same over a string, which keeps the exact decoded bytes.
void Base64DecodeInPlace(std::string& text);
void QDecodeInPlace(std::string& text, bool encodedWord = false);
