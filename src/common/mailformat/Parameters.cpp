/*
 * Parses Content-Type and Content-Disposition values into a leading value and named parameters.
 * ParseStructuredValue splits the text at ";" and reads each value with ReadValue. ReadSection
 * recognizes the RFC 2231 pieces "name*", "name*N" and "name*N*". These are gathered per parameter
 * in `extended`, a vector kept index for index with result.parameters. They are joined by
 * JoinSections only after the whole text is read, so sections may arrive in any order.
 * JoinSections percent-decodes extended sections and converts the bytes from the charset named in
 * section 0 to UTF-8.
 */
#include "common/mailformat/Parameters.h"

#include <algorithm>

#include "common/StrUtil.h"
#include "common/mailformat/Charset.h"

namespace mailformat {
namespace {

constexpr size_t npos = std::string_view::npos;
constexpr size_t kMaxSection = 999;  // RFC 2231 sections taken of one parameter

std::string_view Trim(std::string_view s) {
  const size_t b = s.find_first_not_of(" \t\r\n");
  if (b == npos) return std::string_view();
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

std::string Lower(std::string_view s) { return ToLowerAscii(std::string(s)); }

// One "name*..." piece of an RFC 2231 parameter.
struct Section {
  std::string name;  // without the "*" marks, lower case
  size_t number = 0;
  bool extended = false;  // percent-encoded (the name ended in "*")
  std::string value;
};

// Splits an RFC 2231 parameter name; false for a plain name.
bool ReadSection(const std::string& name, std::string_view value, Section& s) {
  const size_t star = name.find('*');
  // A name with no star, or one starting with a star such as "*0", stays a plain name.
  if (star == std::string::npos || star == 0) return false;
  std::string_view rest = std::string_view(name).substr(star + 1);
  s.name = name.substr(0, star);
  s.value = std::string(value);
  if (rest.empty()) {  // "name*": one extended section
    s.extended = true;
    return true;
  }
  s.extended = rest.back() == '*';
  if (s.extended) rest.remove_suffix(1);
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  // At most three digits keeps stoul from overflowing and the number within kMaxSection. For
  // example, "title*1000" or "title*x" is taken as a plain name with that whole text.
  if (rest.empty() || rest.size() > 3 || !std::all_of(rest.begin(), rest.end(), digit))
    return false;
  s.number = static_cast<size_t>(std::stoul(std::string(rest)));
  return s.number <= kMaxSection;
}

// Joins the sections of one parameter from number 0 up to the first gap.
std::string JoinSections(std::vector<Section>& sections) {
  // stable_sort keeps repeated numbers in arrival order. The loop ends at the first number that is
  // not the expected one, so sections 0, 1, 3 join only 0 and 1. A repeated 0 ends the join at its
  // second copy.
  std::stable_sort(sections.begin(), sections.end(),
                   [](const Section& a, const Section& b) { return a.number < b.number; });
  std::string charset, bytes;
  size_t expected = 0;
  for (const Section& s : sections) {
    if (s.number != expected) break;
    std::string_view v = s.value;
    if (s.number == 0 && s.extended) {
      // charset'language'text; the language is not used.
      const size_t q1 = v.find('\'');
      const size_t q2 = q1 == npos ? npos : v.find('\'', q1 + 1);
      // Without two quotes, the whole text of section 0 is decoded as bytes and charset stays
      // empty.
      if (q2 != npos) {
        charset = std::string(v.substr(0, q1));
        v = v.substr(q2 + 1);
      }
    }
    bytes += s.extended ? PercentDecode(v) : std::string(v);
    ++expected;
  }
  return ToUtf8(charset, bytes);
}

}  // namespace

std::string ReadValue(std::string_view text, size_t& pos, Quoting quoting,
                      std::string_view tokenEnds) {
  while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
  std::string value;
  if (pos < text.size() && text[pos] == '"') {
    for (++pos; pos < text.size(); ++pos) {
      const char c = text[pos];
      if (c == '"') {
        ++pos;
        return value;
      }
      // Under kQuotedString the backslash is skipped and the character after it is taken. A
      // backslash as the last character is kept as text.
      if (c == '\\' && quoting == Quoting::kQuotedString && pos + 1 < text.size()) ++pos;
      value += text[pos];
    }
    // An unclosed quote takes the rest of the text and leaves pos at its end.
    return value;
  }
  // When no end character follows, find_first_of returns npos and min turns it into the text size.
  const size_t end = std::min(text.find_first_of(tokenEnds, pos), text.size());
  value = std::string(text.substr(pos, end - pos));
  pos = end;
  return value;
}

const std::string* StructuredValue::Find(std::string_view name) const {
  const std::string lower = Lower(name);
  for (const Parameter& p : parameters)
    if (p.name == lower) return &p.value;
  return nullptr;
}

StructuredValue ParseStructuredValue(std::string_view text) {
  StructuredValue result;
  size_t pos = std::min(text.find(';'), text.size());
  result.value = std::string(Trim(text.substr(0, pos)));
  std::vector<std::vector<Section>> extended;  // per parameter, for RFC 2231 names
  while (pos < text.size()) {
    ++pos;  // the ";"
    const size_t equals = text.find_first_of("=;", pos);
    // A piece with no "=" before the next ";" or the end is skipped. pos lands on that ";" so the
    // loop's ++pos steps over it.
    if (equals == npos || text[equals] == ';') {
      pos = equals == npos ? text.size() : equals;
      continue;
    }
    const std::string name = Lower(Trim(text.substr(pos, equals - pos)));
    pos = text.find_first_not_of(" \t", equals + 1);
    if (pos == npos) pos = text.size();
    const bool quoted = pos < text.size() && text[pos] == '"';
    std::string value = ReadValue(text, pos, Quoting::kQuotedString, ";");
    // An unquoted value is trimmed; after a quoted one, anything up to the
    // next ";" is dropped.
    if (quoted)
      pos = std::min(text.find(';', pos), text.size());
    else
      value = std::string(Trim(value));
    // An empty name is dropped only after its value was read, so pos has already moved past that
    // value.
    if (name.empty()) continue;
    Section section;
    const bool sectioned = ReadSection(name, value, section);
    const std::string& plain = sectioned ? section.name : name;
    auto at = std::find_if(result.parameters.begin(), result.parameters.end(),
                           [&](const Parameter& p) { return p.name == plain; });
    // A name seen for the first time gets a Parameter and an empty section list at the same index.
    // A sectioned name's value stays empty until the join.
    if (at == result.parameters.end()) {
      result.parameters.push_back({plain, sectioned ? std::string() : value});
      extended.emplace_back();
      at = result.parameters.end() - 1;
    }
    const size_t index = static_cast<size_t>(at - result.parameters.begin());
    // A plain name given twice keeps its first value.
    if (sectioned) extended[index].push_back(std::move(section));
  }
  // Any joined sections replace a plain value of the same name, whether the plain one came first
  // or later.
  for (size_t i = 0; i < result.parameters.size(); ++i)
    if (!extended[i].empty()) result.parameters[i].value = JoinSections(extended[i]);
  return result;
}

std::string PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // i + 2 < size keeps both hex digits inside the text. For example, "%41" becomes one byte
    // 0x41, while a trailing "%4" is copied as it is.
    if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 &&
        HexDigit(text[i + 2]) >= 0) {
      out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace mailformat
