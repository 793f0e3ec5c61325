/*
 * Holds one fetched message as a raw text and reads parts of it. The header is everything before
 * the first CRLF CRLF and the body everything after it. Header lookups walk CRLF-ended fields with
 * mailformat's FieldReader and unfold continuation lines. TagSubjectAsSpam rewrites the stored
 * text in place. The static helpers split an address line into its display name and its bracketed
 * address, and decode encoded words.
 */
#include "transport/mailbox/FetchedMail.h"

#include "common/StrUtil.h"
#include "common/mailformat/EncodedWords.h"
#include "common/mailformat/HeaderFields.h"
#include "platform/FileOps.h"

namespace {

using mailformat::Line;
using mailformat::LineEnds;

// The body starts 4 characters after the first occurrence of this sequence.
const char kBlankLine[] = "\r\n\r\n";

// Blanks (not tabs) removed at both ends.
std::string TrimSpaces(const std::string& s) {
  size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(' ');
  return s.substr(b, e - b + 1);
}

// The header is already cut before its empty line, and only CR LF ends a
// line (a bare LF is text of the line).
mailformat::FieldReader HeaderFields(const std::string& header) {
  return mailformat::FieldReader(header, 0, LineEnds::kCrLf, mailformat::Section::kWholeText);
}

}  // namespace

void CFetchedMail::SetText(std::string text) {
  m_sText = std::move(text);
  m_bHasText = true;
}

void CFetchedMail::Clear() {
  m_sText.clear();
  // Releases the buffer as well as emptying it.
  m_sText.shrink_to_fit();
  m_bHasText = false;
}

bool CFetchedMail::LoadFromFile(const std::string& path, CContext& log) {
  Clear();
  std::string data;
  // On failure the text stays cleared and m_bHasText false.
  if (!platform::ReadWholeFile(path, data)) {
    log.WriteOldLogEntry(LOG_RECEIVE, "Fail to load from the email file.");
    return false;
  }
  SetText(std::move(data));
  return true;
}

std::string CFetchedMail::GetHeader() const {
  size_t end = m_sText.find(kBlankLine);
  // Without an empty line the whole text counts as header, and the body is empty.
  return end == std::string::npos ? m_sText : m_sText.substr(0, end);
}

std::string CFetchedMail::GetBody() const {
  size_t end = m_sText.find(kBlankLine);
  return end == std::string::npos ? std::string() : m_sText.substr(end + 4);
}

std::string CFetchedMail::GetHeaderItem(const std::string& name, int n) const {
  if (name.empty()) return std::string();
  const std::string header = GetHeader();
  mailformat::FieldReader fields = HeaderFields(header);
  Line first, more;
  int seen = 0;
  while (fields.NextField(first)) {
    // seen advances only on matching names, so n counts matches from 0; n = 1 returns the second
    // Received field, for example.
    if (!mailformat::FieldHasName(first.In(header), name) || seen++ < n) continue;
    // The value starts one character past the name, on the assumption that the colon follows it
    // directly. "Subject: Hi" gives " Hi", trimmed to "Hi".
    const size_t start = first.begin + name.size() + 1;
    std::string value = header.substr(start, first.end - start);
    while (fields.NextContinuation(more))
      mailformat::AppendContinuation(value, more.In(header),
                                     mailformat::Unfolding::kRemoveLineBreak);
    // Tabs become blanks, and only blanks are trimmed.
    for (char& c : value)
      if (c == '\t') c = ' ';
    return TrimSpaces(value);
  }
  return std::string();
}

std::string CFetchedMail::GetReplyTo() const {
  // The first of these fields that has a non-empty value wins.
  for (const char* item : {"Reply-To", "From", "Sender", "Return-Path"}) {
    std::string v = GetHeaderItem(item, 0);
    if (!v.empty()) return v;
  }
  return std::string();
}

void CFetchedMail::TagSubjectAsSpam() {
  std::string header = GetHeader();
  mailformat::FieldReader fields = HeaderFields(header);
  Line first, more;
  // The search has always been for CR LF and "subject" in the header as it
  // is, so a Subject on the first line is never tagged; kept as it is.
  bool firstField = true;
  while (fields.NextField(first)) {
    size_t end = first.end;
    while (fields.NextContinuation(more)) end = more.end;
    const bool subject = !firstField && mailformat::FieldHasName(first.In(header), "subject");
    firstField = false;
    if (!subject) continue;
    // "Subject: hi" becomes "Subject:**SPAM** : hi". The value includes any continuation lines,
    // and the field name keeps its original case.
    const size_t start = first.begin + 8;  // after "subject:"
    const std::string value = header.substr(start, end - start);
    header.replace(start, end - start, "**SPAM** :" + value);
    std::string body = GetBody();
    // Only the first tagged field changes because of the return. A text that had no empty line
    // gains one here, followed by an empty body.
    SetText(header + kBlankLine + body);
    return;
  }
}

std::string CFetchedMail::DecodeHeaderText(const std::string& text) {
  // Encoded words are decoded before surrounding whitespace is trimmed.
  return TrimWhite(mailformat::DecodeEncodedWords(text));
}

std::string CFetchedMail::GetAddressPart(const std::string& text) {
  size_t lt = text.find('<');
  size_t gt = text.find('>');
  // At least one character must sit between the brackets; "<>" or a missing bracket returns the
  // text unchanged.
  if (lt != std::string::npos && gt != std::string::npos && gt > lt + 1)
    return text.substr(lt + 1, gt - lt - 1);
  return text;
}

std::string CFetchedMail::GetDisplayName(const std::string& text) {
  size_t lt = text.find('<');
  size_t gt = text.find('>');
  // Under the same bracket test the name is empty. Otherwise one leading and one trailing double
  // quote are removed, so "\"Ann Lee\" <a@b>" gives Ann Lee.
  if (lt == std::string::npos || gt == std::string::npos || gt <= lt + 1) return std::string();
  std::string name = TrimWhite(text.substr(0, lt));
  if (!name.empty() && name.back() == '"') name.pop_back();
  if (!name.empty() && name.front() == '"') name.erase(0, 1);
  return name;
}
