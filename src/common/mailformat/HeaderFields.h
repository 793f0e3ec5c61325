#pragma once
// Header fields (RFC 5322 2.2): a field is a line with a name and a colon,
// and the continuation lines after it that begin with a blank or a tab.
#include <cstddef>
#include <string>
#include <string_view>

#include "common/mailformat/Lines.h"

namespace mailformat {

// How a continuation line joins the line before it. RFC 5322 2.2.3 only
// removes the line break; the readers that came before this core each
// joined in their own way, and what they read reaches logs, routing and
// file names, so each caller names the join it keeps.
enum class Unfolding {
  // The line break goes; the white space that begins the continuation
  // stays (RFC 5322 2.2.3; the fetched mail's header items).
  kRemoveLineBreak,
  // The line break and the continuation's first character become one
  // blank; further white space stays (the mail file parser).
  kOneBlank,
  // The continuation is trimmed of white space and joined after one blank
  // (the attachment extraction).
  kTrimmedOneBlank,
};

// What a continuation line adds to the field before it: `lead`, then
// `rest`. `line` comes without its line end (the trimmed join takes it
// either way).
struct Continuation {
  std::string_view lead;
  std::string_view rest;
};
Continuation Continue(std::string_view line, Unfolding unfolding);
// Appends the continuation line to the unfolded field.
void AppendContinuation(std::string& field, std::string_view line, Unfolding unfolding);

// Where the header section ends.
enum class Section {
  // At the first empty line; a line without a line end is no header line
  // and ends the section too (the mail file parser).
  kUntilEmptyLine,
  // The text is the header alone, already cut before its empty line: every
  // line counts, the last one without a line end too (the fetched mail).
  kWholeText,
};

// Walks the fields of a header section in a buffer, line by line; the
// caller unfolds them with the rule its Part gives.
//
//   FieldReader fields(text, 0, LineEnds::kCrLf, Section::kWholeText);
//   Line first, more;
//   while (fields.NextField(first))
//     while (fields.NextContinuation(more)) ...
class FieldReader {
 public:
  FieldReader(std::string_view text, size_t pos, LineEnds ends, Section section)
      : text_(text), pos_(pos), ends_(ends), section_(section) {}

  // The first line of the next field, after any continuation lines of the
  // field before that were not taken; false at the end of the section.
  bool NextField(Line& line);
  // The next continuation line of the current field; false when the field
  // has no more.
  bool NextContinuation(Line& line);
  // Where the walk stands: after the last line taken; at the end of the
  // section, the start of the line that ended it (the empty line, or one
  // without a line end).
  size_t Position() const { return pos_; }
  // Whether the section ended at a continuation line without a line end
  // (Section::kUntilEmptyLine only); it starts at Position().
  bool EndedInContinuation() const { return endedInContinuation_; }

 private:
  std::string_view text_;
  size_t pos_;
  LineEnds ends_;
  Section section_;
  bool inField_ = false;
  bool endedInContinuation_ = false;
};

// Whether `line` begins with `name` and a colon, letters compared without
// regard to case (ASCII only).
bool FieldHasName(std::string_view line, std::string_view name);

}  // namespace mailformat
