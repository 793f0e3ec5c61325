#pragma once
#include <cstdarg>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// printf-style formatting into a std::string. Only ever called with a
// literal format: outside text is passed as an argument, never as the format.
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string FormatV(const char* fmt, va_list ap);

// ASCII-only letter case helpers (lookups fold A-Z only); bytes above 127
// are never changed.
char ToLowerAscii(char c);
char ToUpperAscii(char c);
std::string ToLowerAscii(std::string s);
std::string ToUpperAscii(std::string s);
bool EqualsNoCase(const std::string& a, const std::string& b);
// True when `s` begins (ends) with `affix`; every text begins and ends with "".
bool StartsWithNoCase(const std::string& s, const std::string& affix);
bool EndsWithNoCase(const std::string& s, const std::string& affix);

// Removes blanks, tabs, CR and LF at both ends.
std::string TrimWhite(const std::string& s);

// Splits at every character of `separators`; empty pieces are kept, so n
// separators give n + 1 pieces.
std::vector<std::string> SplitAtAnyOf(std::string_view s, std::string_view separators);
std::vector<std::string> SplitString(const std::string& s, char sep);

// Decodes the UTF-8 sequence at `i` into `cp`; answers its length, or 0 for
// a byte that starts no valid sequence (overlong forms, surrogates and
// values past U+10FFFF included). `i` must lie inside `s`.
size_t DecodeUtf8(const std::string& s, size_t i, unsigned& cp);
// Appends the UTF-8 form of the code point `cp`.
void AppendUtf8(std::string& out, unsigned cp);

// The value of a hexadecimal digit (either case), or -1.
int HexDigit(char c);

// `text` with "&", "<", ">", '"' and "'" written as HTML references.
std::string HtmlEscape(const std::string& text);
