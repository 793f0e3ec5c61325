#pragma once
#include <string>

// Conversions and tests the main-file reader and writer need of the utility
// object; kept here until the utility object offers them, then forwarded.
namespace configfile {

// One line of Base64, "=" filled, no line breaks.
std::string Base64Encode(const std::string& text);
// The decoded bytes up to the first zero byte; characters outside the
// alphabet are skipped.
std::string Base64Decode(const std::string& text);
// Recovers a password stored in the older scrambled form of files without a
// version: the characters from last to first, each lowered by one offset.
std::string Unscramble(const std::string& stored);
// The inverse of Unscramble (tests make old files with it).
std::string Scramble(const std::string& password);
// The address test of the configuration loaders.
bool IsValidEmail(const std::string& address);

}  // namespace configfile
