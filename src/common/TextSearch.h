#pragma once
#include <cstddef>
#include <string>

// Quick search (Sunday) for `pattern` in the zero-terminated `text`.
// With `matchCase` zero, ASCII letters compare without regard to case
// (bytes above 127 are never folded). Returns the first occurrence, or
// null; an empty pattern matches at the start of any non-empty text.
const char* SearchSubstring(const char* text, const char* pattern, int matchCase);
char* SearchSubstring(char* text, const char* pattern, int matchCase);
// The same on strings: the position of the first occurrence, or npos.
size_t SearchSubstring(const std::string& text, const std::string& pattern, int matchCase);

// Removes blanks and tabs at both ends, in place.
void TrimBlanks(char* text);
void TrimBlanks(std::string& text);
