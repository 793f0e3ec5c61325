#pragma once
// Parameters of structured header values: Content-Type (RFC 2045 5.1) and
// Content-Disposition (RFC 2183), with quoted strings and RFC 2231
// continuations and charsets.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace mailformat {

// How a quoted value ends.
enum class Quoting {
  // An RFC 5322 quoted-string: a backslash takes the next character as it is.
  kQuotedString,
  // At the next double quote; a backslash is text (the attachment
  // extraction's reading).
  kToNextQuote,
};

// Reads one value at `pos`, after blanks and tabs: from a double quote to
// its end by `quoting` (the rest of the text when no quote closes it),
// otherwise up to the first character of `tokenEnds` or the end of the
// text. Leaves `pos` after the value (after its closing quote).
std::string ReadValue(std::string_view text, size_t& pos, Quoting quoting,
                      std::string_view tokenEnds);

struct Parameter {
  std::string name;   // lower case, without RFC 2231 "*" marks
  std::string value;  // unquoted; sections joined; RFC 2231 charset converted to UTF-8
};

// A structured value: the leading value and its parameters in order.
struct StructuredValue {
  std::string value;  // "multipart/mixed", "attachment": trimmed, letter case kept
  std::vector<Parameter> parameters;

  // The value of the parameter of that name (letter case ignored), or null.
  const std::string* Find(std::string_view name) const;
};

// Parses a Content-Type or Content-Disposition value (after the colon,
// unfolded). Lenient where mail in the wild is: an unquoted value runs to
// the next ";" and is trimmed; a parameter without "=" is skipped. RFC 2231:
// "name*=charset'language'%XX" is percent-decoded and converted to UTF-8;
// "name*0", "name*1*", ... are joined in order up to the first missing
// section; either form replaces a plain "name=" of the same name.
StructuredValue ParseStructuredValue(std::string_view text);

// "%XX" escapes of an RFC 2231 value decoded; a "%" without two hex digits
// stays as it is.
std::string PercentDecode(std::string_view text);

}  // namespace mailformat
