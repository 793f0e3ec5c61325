#pragma once
// Helpers of the text module on zero-terminated 8-bit texts: encoded
// words, letter case, bounded copies, keywords, HTML text, string lists,
// wildcards and trimming.
#include <cstddef>
#include <string>
#include <vector>

// RFC 2047 "Q" form of `text` into `out`: letters, digits and ! * + - /
// stay, a blank becomes "_", every other byte "=XX". Writes whole
// characters while they and a terminating NUL fit in `outSize`; answers the
// output length.
size_t QEncodeText(const char* text, char* out, size_t outSize);
// Decodes, in place, every encoded word "=?charset?Q|B?text?=" (charset of
// 1 to 80 characters, Q or B in either case) with the Q and Base64
// decoders of Base64.h; the character-set name is dropped. Text between
// the words and anything that is no complete encoded word stays.
void DecodeEncodedWords(char* text);

// First occurrence of `pattern`, ASCII letters compared without case
// (SearchSubstring with its case flag zero); null when there is none.
const char* StrIStr(const char* text, const char* pattern);
const char* FindNoCase(const char* text, const char* pattern);

// Lowers A-Z in place.
void StrLower(char* text);
// The same result as TrimBlanks.
void TrimBlanksShift(char* text);
// Removes `c`, or any character of `set`, from both ends in place.
void TrimChar(char* text, char c);
void TrimCharSet(char* text, const char* set);

// Bounded copy and append (BSD strlcpy/strlcat): the result always ends
// with a NUL when `size` is not 0; answer the length the full result would
// have.
size_t StrLCpy(char* dst, const char* src, size_t size);
size_t StrLCat(char* dst, const char* src, size_t size);

// 22 when `token` is not all digits, begins with a letter, a digit, "$" or
// "#" (a leading digit needs "%" as its last character but one), and
// `prefix` followed by `token` (control characters and 127 made "z"),
// lower-cased, equals `text`; otherwise 0.
int MatchPrefixedKeyword(const char* token, const char* prefix, const char* text);

// In place: drops every tag from "<" to ">" (an unclosed one to the end),
// writing CR LF for "<br>" (any letter case), and makes "&nbsp;" a blank.
void HtmlToText(char* text);

// Appends `add` (at most `n` characters of it) to a heap text; answers the
// text's capacity afterwards.
size_t StrCatGrow(std::string& text, const char* add);
size_t StrNCatGrow(std::string& text, const char* add, size_t n);

// Splits at every character of `delimiters`; empty pieces are kept, as with
// SplitString of StrUtil.h. A null text gives no pieces.
std::vector<std::string> SplitString(const char* text, const char* delimiters);
void FreeStringList(std::vector<std::string>& list);
// strtok: the first call passes the text, later ones null. The position is
// kept per thread.
char* StrTokNext(char* text, const char* delimiters);
// Copies the text up to and including its first character of `set` into
// `head` and the rest into `rest`, each cut to its buffer size. Without
// such a character `head` gets the whole text, `rest` is empty, and the
// answer is false.
bool SplitAtFirstOf(const char* text, const char* set, char* head, size_t headSize, char* rest,
                    size_t restSize);

// Length of a zero-terminated UTF-16 text; 0 for null.
size_t WideLength(const char16_t* text);

// "*" any run of characters, "?" one character, compared byte by byte; the
// NoCase form raises a-z in both first.
bool WildcardMatch(const char* pattern, const char* text);
bool WildcardMatchNoCase(const char* pattern, const char* text);
