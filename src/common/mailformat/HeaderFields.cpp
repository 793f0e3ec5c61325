/*
 * Unfolds and walks RFC 5322 header fields. Continue gives the lead and rest that a continuation
 * line adds under each Unfolding rule, and AppendContinuation appends both. FieldReader steps
 * through the buffer with LineAt: NextField yields a field's first line and NextContinuation each
 * line after it that starts with a blank or a tab. NextField first drains any continuation lines
 * the caller left, so skipping them is allowed. inField_ is false until the first field, so
 * nothing is drained at the start.
 */
#include "common/mailformat/HeaderFields.h"

namespace mailformat {
namespace {

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string_view TrimWhite(std::string_view s) {
  const size_t b = s.find_first_not_of(" \t\r\n");
  if (b == npos) return std::string_view();
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

}  // namespace

Continuation Continue(std::string_view line, Unfolding unfolding) {
  switch (unfolding) {
    case Unfolding::kRemoveLineBreak: return {std::string_view(), line};
    // kOneBlank drops only the first character, the fold blank or tab. For example, "\t  x" gives
    // lead " " and rest "  x". The empty check keeps substr(1) from throwing on an empty line.
    case Unfolding::kOneBlank: return {" ", line.empty() ? line : line.substr(1)};
    case Unfolding::kTrimmedOneBlank: return {" ", TrimWhite(line)};
  }
  return {};
}

void AppendContinuation(std::string& field, std::string_view line, Unfolding unfolding) {
  const Continuation c = Continue(line, unfolding);
  field.append(c.lead);
  field.append(c.rest);
}

bool FieldReader::NextField(Line& line) {
  // Continuation lines the caller did not take belong to the field before.
  Line skipped;
  while (inField_ && NextContinuation(skipped)) {
  }
  if (pos_ >= text_.size()) return false;
  line = LineAt(text_, pos_, ends_);
  if (section_ == Section::kUntilEmptyLine && (!line.terminated || line.empty())) return false;
  pos_ = line.next;
  inField_ = true;
  return true;
}

bool FieldReader::NextContinuation(Line& line) {
  if (pos_ >= text_.size() || !IsFoldCharacter(text_[pos_])) return false;
  Line next = LineAt(text_, pos_, ends_);
  if (section_ == Section::kUntilEmptyLine && !next.terminated) {
    endedInContinuation_ = true;
    return false;
  }
  line = next;
  pos_ = line.next;
  return true;
}

bool FieldHasName(std::string_view line, std::string_view name) {
  if (line.size() <= name.size() || line[name.size()] != ':') return false;
  for (size_t i = 0; i < name.size(); ++i)
    if (LowerAscii(line[i]) != LowerAscii(name[i])) return false;
  return true;
}

}  // namespace mailformat
