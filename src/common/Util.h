#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pugi {
struct xml_parse_result;
}

// What a parser reports about a document that did not load.
struct XmlParseErrorInfo {
  unsigned long code = 0;
  long line = 0;     // 1-based
  long linepos = 0;  // 1-based
  std::string reason;
};

// The utility object: validators, error texts, conversions, unique ids,
// checksums and file checks. One instance lives in the application object;
// it is immutable after construction and its operations may run on any
// thread.
class CUtil {
 public:
  CUtil();

  // --- Patterns and validators -------------------------------------------
  // The anchored addr-spec pattern of the mail-address grammar.
  std::string m_AddrSpecPattern;

  // True when the whole text matches the ECMAScript pattern. An empty text
  // or pattern, a pattern that does not compile and a match that exhausts
  // the engine all answer false.
  bool RegexMatch(const std::string& pattern, const std::string& text) const;
  // "match", "no match", "empty regex or string" or "invalid regex".
  std::string RegexTest(const std::string& pattern, const std::string& sample) const;
  // True when the pattern compiles as RegexMatch compiles it.
  bool IsValidRegex(const std::string& pattern) const;

  bool IsValidEmailAddress(const std::string& address) const;
  bool IsValidEmail(const std::string& address) const { return IsValidEmailAddress(address); }
  // Exactly one address, as RCPT TO takes it: no ";" list, no blanks, no
  // angle brackets.
  bool IsSingleEmailAddress(const std::string& address) const;
  // One or more simple addresses separated by ";" without blanks.
  bool IsValidAddressList(const std::string& text) const;
  bool IsValidDomain(const std::string& domain) const;
  // A file name without folder: 1 to 255 characters and at most 255 bytes,
  // no control characters, none of \ ? * : " ; | /, no device name, no
  // leading dot.
  bool IsValidFileName(const std::string& name) const;

  // --- Identifiers and checksums -----------------------------------------
  // 32 upper-case hex digits: the local-time number of this second, then
  // three 32-bit values from a generator seeded once per process.
  std::string MakeUniqueId() const;
  // A fresh random GUID, lower-case 8-4-4-4-12 without braces.
  std::string NewGuidString() const;
  // CRC-32 (ISO-HDLC, as zlib and ZIP).
  uint32_t CRC32(const void* data, size_t count) const;
  uint32_t CRC32(const std::string& data) const { return CRC32(data.data(), data.size()); }

  // --- Files ---------------------------------------------------------------
  // True when anything matches the path; "*" and "?" are allowed in its
  // last component.
  bool FileExists(const std::string& path) const;
  bool FileExistsWithSize(const std::string& path, long long size, int compare) const;
  // True when the path is a folder that can be entered. Never changes the
  // working directory.
  bool DirectoryExists(const std::string& path, const std::string& unused = std::string()) const;
  // The program's own version for the running executable; empty for any
  // other file (Linux executables carry no version resource).
  std::string GetFileVersion(const std::string& path) const;
  // Returns freed heap memory to the system; 1 when memory was released.
  int TrimWorkingSet() const;

  // --- Error texts ---------------------------------------------------------
  // "%u :%s" with the code and the system's message; empty when the code
  // has no message.
  std::string GetErrorText(unsigned code) const;
  // The XML texts hold no state: the XML layer calls them without an object.
  static std::string FormatXmlParseError(const XmlParseErrorInfo& error);
  // The result of a failed pugixml load of `source`.
  static std::string FormatXmlParseError(const pugi::xml_parse_result& result,
                                         const std::string& source);
  std::string FormatComError(long code, const std::string& source,
                             const std::string& description) const;

  // --- Conversions ---------------------------------------------------------
  // Current local time as "%d/%m/%Y %H:%M:%S".
  std::string NowString() const;
  // A blank-free log field: trimmed, "-" when empty, blanks made "_".
  std::string SanitizeName(const std::string& text) const;
  // Every character other than '-', digits, ASCII letters and '_' made '_'.
  std::string SanitizeChars(const std::string& text) const;
  // The switch forms of the configuration files; they hold no state.
  static std::string BoolToString(int flag) { return flag ? "true" : "false"; }
  // False only for "false" in any letter case.
  static int StringToBool(const std::string& text);
  bool ArrayContainsNoCase(const std::string& text, const std::vector<std::string>& array) const;

  // The address part of "Name <address>" or of a bare address.
  std::string ExtractAddress(const std::string& text) const;
  // The same address part; the display name goes to `name`.
  std::string ExtractName(const std::string& text, std::string& name) const;

  // Stored-password forms of the configuration files.
  std::string Base64EncodeString(const std::string& text) const;
  std::string Base64DecodeString(const std::string& text) const;
  // Byte offset of the older scrambled password form.
  static constexpr unsigned char kScrambleOffset = 3;
  // Reverses the characters of the stored text and lowers each by
  // kScrambleOffset.
  std::string Unscramble(const std::string& stored) const;

  // Decodes the quoted-printable body lines of one MIME part (each with its
  // line end) and writes the bytes to `fd`. The line end of the last line
  // belongs to the boundary delimiter and is not written. An "=" that is
  // not a soft line break and not followed by two hex digits stays as it
  // is. False when the write fails.
  bool WriteDecodedLines(const std::vector<std::string>& lines, int fd) const;
  // The bytes WriteDecodedLines writes.
  std::string DecodeQuotedPrintableLines(const std::vector<std::string>& lines) const;

  // UTF-8 form of `length` UTF-16 units: a surrogate pair becomes one
  // four-byte sequence, a lone surrogate a three-byte one. With `out` null
  // it only counts the bytes needed; otherwise it writes whole sequences
  // while they fit in `outSize` bytes (no terminator). Answers the bytes
  // counted or written.
  size_t EncodeUtf8(const char16_t* text, size_t length, char* out, size_t outSize) const;

  // Value of a hexadecimal text (either letter case); -1 when the text is
  // empty or holds anything else.
  int HexToInt(const std::string& hex) const;
  // 0 for base 0 (also with exponent 0), else base^exponent in 32 bits.
  int IntPower(int base, unsigned exponent) const;
};

// The stateless pieces of the utility object that value types without a
// context (a composed mail's address and parts) take directly.
// A fresh random GUID, lower-case 8-4-4-4-12 without braces.
std::string NewGuidText();
// The address part of "Name <address>" or of a bare address; the display
// name goes to `name`.
std::string ExtractAddressAndName(const std::string& text, std::string& name);
