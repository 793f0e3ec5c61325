#pragma once
// RFC 2047 encoded words ("=?charset?B|Q?text?=") in header texts.
#include <string>
#include <string_view>

namespace mailformat {

// Decodes every encoded word (B and Q) and converts it from its charset to
// UTF-8 (ToUtf8). Text between words, white space included, is copied
// unchanged; an encoded word without its "?=" is copied literally with the
// rest of the text; an encoding other than B or Q leaves the word's text
// undecoded. Nothing is trimmed.
std::string DecodeEncodedWords(std::string_view text);

// Removes the white space between adjacent encoded words, which folding
// leaves in a parameter value (RFC 2047 6.2).
std::string JoinAdjacentEncodedWords(std::string_view text);

// The two encodings alone, as DecodeEncodedWords applies them.
// Q: "_" stands for a blank and "=XX" for a byte (a non-hex digit counts
// as 0); an "=" with fewer than two characters after it ends the text.
std::string DecodeQ(std::string_view in);
// B: groups of four characters, none skipped; a trailing short group is
// dropped and "=" ends the decoding.
std::string DecodeB(std::string_view in);

}  // namespace mailformat
