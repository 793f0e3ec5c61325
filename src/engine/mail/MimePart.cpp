#include "engine/mail/MimePart.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <thread>

#include "common/StrUtil.h"
#include "common/TextSearch.h"
#include "common/mailformat/HeaderFields.h"
#include "common/mailformat/Lines.h"

namespace {

using mailformat::Line;
using mailformat::LineEnds;

struct HeaderName {
  const char* name;
  HeaderId id;
};

const HeaderName kHeaderNames[] = {
    {"To", HEADER_TO},
    {"From", HEADER_FROM},
    {"Content-Type", HEADER_CONTENT_TYPE},
    {"BCC", HEADER_BCC},
    {"CC", HEADER_CC},
    {"X-Quorvex-RCPT", HEADER_QUORVEX_RCPT},
    {"X-QuorvexAntispam", HEADER_QUORVEX_ANTISPAM},
    {"DomainKey-Signature", HEADER_DOMAINKEY_SIGNATURE},
    {"Subject", HEADER_SUBJECT},
    {"Date", HEADER_DATE},
    {"Message-ID", HEADER_MESSAGE_ID},
    {"X-RCPT-TO", HEADER_X_RCPT_TO},
    {"ENVELOPE-TO", HEADER_ENVELOPE_TO},
    {"X-RECIPIENT", HEADER_X_RECIPIENT},
    {"X-To", HEADER_X_TO},
    {"Reply-To", HEADER_REPLY_TO},
    {"Delivered-To", HEADER_DELIVERED_TO},
    {"Return-Path", HEADER_RETURN_PATH},
    {"X-ENVELOPE-TO", HEADER_X_ENVELOPE_TO},
    {"RECEIVED", HEADER_RECEIVED},
    {"X-ORIGINAL-TO", HEADER_X_ORIGINAL_TO},
    {"X-LYRIS", HEADER_X_LYRIS},
    {"x-sender", HEADER_X_SENDER},
    {"x-receiver", HEADER_X_RECEIVER},
};

constexpr size_t npos = std::string::npos;

// strtok-like walk over the tokens between runs of delimiters.
class Tokens {
 public:
  Tokens(const std::string& text, const char* delimiters) : text_(text), delims_(delimiters) {}
  bool Next(std::string& token) {
    size_t start = text_.find_first_not_of(delims_, pos_);
    if (start == npos) return false;
    size_t end = text_.find_first_of(delims_, start);
    if (end == npos) end = text_.size();
    token = text_.substr(start, end - start);
    pos_ = end;
    return true;
  }

 private:
  const std::string& text_;
  const char* delims_;
  size_t pos_ = 0;
};

// A decimal number at the start of the token, as atoi reads it (without
// its overflow), narrowed to the record's 16-bit fields.
int LeadingInt(const std::string& token) {
  size_t i = 0;
  bool negative = false;
  if (i < token.size() && (token[i] == '+' || token[i] == '-')) negative = token[i++] == '-';
  long long value = 0;
  for (; i < token.size() && token[i] >= '0' && token[i] <= '9'; ++i)
    value = std::min(value * 10 + (token[i] - '0'), 1LL << 40);
  return static_cast<int>(negative ? -value : value);
}

uint16_t Field(int value) { return static_cast<uint16_t>(value); }

int WeekdayNumber(const std::string& token) {
  static const char* const kShort[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kLong[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                      "Thursday", "Friday", "Saturday"};
  for (int i = 0; i < 7; ++i)
    if (EqualsNoCase(token, kShort[i]) || EqualsNoCase(token, kLong[i])) return i;
  return -1;
}

int MonthNumber(const std::string& token) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (int i = 0; i < 12; ++i)
    if (EqualsNoCase(token, kMonths[i])) return i + 1;
  return 0;
}

}  // namespace

HeaderId GetHeaderId(const std::string& name) {
  for (const HeaderName& h : kHeaderNames)
    if (EqualsNoCase(name, h.name)) return h.id;
  return HEADER_OTHER;
}

// Collects one unfolded header line piece by piece and keeps only what an
// item can hold, so a header folded over megabytes costs no more memory
// than a short one.
class CMimePart::LineBuilder {
 public:
  // Leading blanks and tabs do not count against the caps, so a value of
  // 2044 characters keeps all of them.
  void Append(const char* p, size_t n) {
    if (!colon_) {
      const void* c = std::memchr(p, ':', n);
      size_t before = c ? static_cast<size_t>(static_cast<const char*>(c) - p) : n;
      Keep(name_, p, before, MimeHeaderItem::kMaxName);
      if (!c) return;
      colon_ = true;
      p += before + 1;
      n -= before + 1;
    }
    Keep(value_, p, n, MimeHeaderItem::kMaxValue);
  }
  bool HasColon() const { return colon_; }
  const std::string& Name() const { return name_; }
  const std::string& Value() const { return value_; }

 private:
  static void Keep(std::string& into, const char* p, size_t n, size_t cap) {
    if (into.empty())
      while (n > 0 && (*p == ' ' || *p == '\t')) ++p, --n;
    into.append(p, std::min(n, cap - into.size()));
  }

  bool colon_ = false;
  std::string name_;
  std::string value_;
};

bool CMimePart::SetText(std::string text) {
  if (m_pRoot != this || m_nText != npos) return false;
  m_Buffer = std::move(text);
  return true;
}

const std::string* CMimePart::GetHeader(HeaderId id) const {
  for (const MimeHeaderItem& item : m_Headers)
    if (item.m_Id == id) return &item.m_Value;
  return nullptr;
}

void CMimePart::ParseHeaderLine(const std::string& line) {
  LineBuilder builder;
  builder.Append(line.data(), line.size());
  AddHeader(builder);
}

void CMimePart::AddHeader(const LineBuilder& line) {
  if (!line.HasColon() || m_pRoot->m_nTreeItems >= kMaxHeaderItems) return;
  try {
    MimeHeaderItem item;
    item.m_Name = line.Name();
    TrimBlanks(item.m_Name);
    item.m_Value = line.Value();
    TrimBlanks(item.m_Value);
    item.m_Id = GetHeaderId(item.m_Name);
    m_Headers.push_back(std::move(item));
    ++m_pRoot->m_nTreeItems;
  } catch (const std::bad_alloc&) {
    // Out of memory: the line is dropped.
  }
}

size_t CMimePart::ParseHeaders(size_t position) {
  size_t bodyStart = ParseHeaderSection(position);
  if (bodyStart == npos) return npos;
  return ParseBody(bodyStart);
}

size_t CMimePart::ParseHeaderSection(size_t position) {
  const std::string& text = Buffer();
  if (m_nText != npos || position > text.size()) return npos;
  m_nText = position;
  m_nTextEnd = text.size();
  const size_t n = text.size();
  // The section ends at the empty line, and a last line without a line end
  // is no header line; a bare LF ends a line as CR LF does.
  mailformat::FieldReader fields(text, position, LineEnds::kLfOrCrLf,
                                 mailformat::Section::kUntilEmptyLine);
  Line first;
  while (fields.NextField(first)) {
    LineBuilder line;
    line.Append(text.data() + first.begin, first.end - first.begin);
    Line more;
    while (fields.NextContinuation(more)) {
      const mailformat::Continuation c =
          mailformat::Continue(more.In(text), mailformat::Unfolding::kOneBlank);
      line.Append(c.lead.data(), c.lead.size());
      line.Append(c.rest.data(), c.rest.size());
    }
    AddHeader(line);
  }
  size_t pos = fields.Position();
  // The parser's own rule, kept: a continuation line without a line end is
  // not joined, but its first character is skipped, so the body walk
  // starts after it.
  if (fields.EndedInContinuation()) ++pos;
  if (pos >= n) return npos;
  FindBoundary();
  const Line line = mailformat::LineAt(text, pos, LineEnds::kLfOrCrLf);
  m_nBody = line.terminated && line.empty() ? line.next : pos;
  return m_nBody;
}

// The parser keeps its own reading of the boundary on purpose, not
// mailformat::ParseStructuredValue: "multipart" and "boundary" are found
// anywhere in the value (letter case ignored), the value runs to the first
// ";" after "boundary" with quotes taken as plain text, and only one pair of
// enclosing quotes is removed. Reading it the RFC 2045 way would split some
// stored mails differently for routing than the parser has so far.
void CMimePart::FindBoundary() {
  const std::string* type = GetHeader(HEADER_CONTENT_TYPE);
  if (!type || SearchSubstring(*type, "multipart", 0) == npos) return;
  size_t at = SearchSubstring(*type, "boundary", 0);
  if (at == npos) return;
  const size_t after = at + std::strlen("boundary");
  size_t equals = type->find('=', after);
  size_t semicolon = type->find(';', after);
  size_t start = equals == npos ? after : equals + 1;
  size_t end = semicolon == npos ? type->size() : semicolon;
  std::string boundary = start < end ? type->substr(start, end - start) : std::string();
  TrimBlanks(boundary);
  if (boundary.size() >= 2 && boundary.front() == '"' && boundary.back() == '"')
    boundary = boundary.substr(1, boundary.size() - 2);
  m_Boundary = boundary;
}

// The parser keeps its own delimiter test on purpose, not RFC 2046's
// (mailformat::MatchDelimiter): the boundary is a prefix of the line after
// "--", letter case ignored, whatever follows it. The tree it builds feeds
// routing, which has always seen mails split this way.
CMimePart* CMimePart::FindBoundaryPart(const char* line, size_t length) const {
  // Only the chain of first children is searched; its length is bounded by
  // kMaxDepth.
  for (CMimePart* part = m_pRoot; part;
       part = part->m_Children.empty() ? nullptr : part->m_Children.front().get()) {
    const std::string& b = part->m_Boundary;
    if (b.empty()) return nullptr;
    if (length >= b.size() && strncasecmp(line, b.data(), b.size()) == 0) return part;
  }
  return nullptr;
}

// Only the first end counts: the text of a part that the walk comes back to
// after a nested part has already ended.
void CMimePart::EndText(size_t lineStart) {
  m_nTextEnd = std::min(m_nTextEnd, mailformat::LineEndBefore(Buffer(), lineStart, m_nText));
}

CMimePart* CMimePart::AddChild(CMimePart* owner) {
  auto child = std::make_unique<CMimePart>();
  child->m_pRoot = m_pRoot;
  child->m_nDepth = owner->m_nDepth + 1;
  ++m_pRoot->m_nTreeParts;
  owner->m_Children.push_back(std::move(child));
  return owner->m_Children.back().get();
}

// The walk keeps its own stack of the parts whose text is being read, so
// neither many parts nor deep nesting grow the call stack. A closing line
// ends the innermost part being read, which then hands the walk back to the
// part that was read before it.
size_t CMimePart::ParseBody(size_t position) {
  const std::string& text = Buffer();
  const size_t n = text.size();
  const bool yield = n / 1024 > 1000;
  size_t lines = 0;
  std::vector<CMimePart*> reading{this};
  size_t pos = position;
  while (pos < n) {
    if (yield && ++lines % 51 == 0) std::this_thread::yield();
    const Line line = mailformat::LineAt(text, pos, LineEnds::kLfOrCrLf);
    const size_t end = line.end;
    const size_t next = line.next;
    if (end - pos >= 2 && text[pos] == '-' && text[pos + 1] == '-') {
      const char* rest = text.data() + pos + 2;
      const size_t restLength = end - pos - 2;
      if (CMimePart* owner = FindBoundaryPart(rest, restLength)) {
        const size_t b = owner->m_Boundary.size();
        const bool closing = restLength >= b + 2 && rest[b] == '-' && rest[b + 1] == '-';
        CMimePart* current = reading.back();
        if (closing) {
          current->EndText(pos);
          reading.pop_back();
          if (reading.empty()) return pos;
          pos = next;
          continue;
        }
        if (owner->m_nDepth < kMaxDepth && m_pRoot->m_nTreeParts < kMaxParts) {
          current->EndText(pos);
          CMimePart* child = AddChild(owner);
          size_t childBody = child->ParseHeaderSection(next);
          if (childBody == npos) return npos;
          reading.push_back(child);
          pos = childBody;
          continue;
        }
      }
    }
    pos = next;
  }
  return npos;
}

int CMimePart::GetDate(CalendarTime& date) const {
  date = CalendarTime{};
  const std::string* value = m_pRoot->GetHeader(HEADER_DATE);
  if (!value || value->size() <= 5) return 1;
  const char form = (*value)[3];
  Tokens tokens(*value, form == ',' || form == ' ' ? ", :" : ", :-");
  std::string t;
  if (!tokens.Next(t)) return 1;
  const int weekday = WeekdayNumber(t);
  if (weekday >= 0) date.wDayOfWeek = Field(weekday);
  int month = 0;
  auto readMonth = [&]() {
    if (weekday < 0) return;
    month = MonthNumber(t);
    date.wMonth = Field(month);
  };
  auto readTime = [&]() {
    for (uint16_t* field : {&date.wHour, &date.wMinute, &date.wSecond}) {
      if (!tokens.Next(t)) return false;
      *field = Field(LeadingInt(t));
    }
    return true;
  };
  if (form == ' ') {
    if (!tokens.Next(t)) return 1;
    readMonth();
    if (!tokens.Next(t)) return 1;
    date.wDay = Field(LeadingInt(t));
    if (!readTime()) return 1;
    if (!tokens.Next(t)) return 1;
    date.wYear = Field(LeadingInt(t));
  } else {
    if (!tokens.Next(t)) return 1;
    date.wDay = Field(LeadingInt(t));
    if (!tokens.Next(t)) return 1;
    readMonth();
    if (!tokens.Next(t)) return 1;
    int year = LeadingInt(t);
    if (form != ',') {
      if (year >= 0 && year <= 49)
        year += 2000;
      else if (year >= 50 && year <= 99)
        year += 1900;
    }
    date.wYear = Field(year);
    if (!readTime()) return 1;
  }
  return weekday >= 0 && month > 0 ? 0 : 1;
}
