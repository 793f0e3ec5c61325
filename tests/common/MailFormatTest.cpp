// The mail-format core: lines, header fields, parameters, encoded words.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "common/mailformat/Charset.h"
#include "common/mailformat/EncodedWords.h"
#include "common/mailformat/HeaderFields.h"
#include "common/mailformat/Lines.h"
#include "common/mailformat/Multipart.h"
#include "common/mailformat/Parameters.h"

namespace mf = mailformat;

namespace {

// Every line of `text` as "content|" plus "$" when it had no line end.
std::string Lines(const std::string& text, mf::LineEnds ends) {
  std::string out;
  for (size_t pos = 0; pos < text.size();) {
    const mf::Line line = mf::LineAt(text, pos, ends);
    out += std::string(line.In(text)) + (line.terminated ? "|" : "$");
    pos = line.next;
  }
  return out;
}

TEST(MailFormatLines, LineEndsByMode) {
  const struct {
    const char* text;
    const char* crlf;
    const char* lf;
  } cases[] = {
      {"a\r\nb\r\n", "a|b|", "a|b|"},
      {"a\nb\r\nc", "a\nb|c$", "a|b|c$"},  // bare LF: text, or a line end
      {"a\r\r\nb", "a\r|b$", "a\r|b$"},    // only the CR right before the LF goes
      {"a\rb\r", "a\rb\r$", "a\rb\r$"},    // a bare CR never ends a line
      {"\r\n\n", "|\n$", "||"},
      {"x", "x$", "x$"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Lines(c.text, mf::LineEnds::kCrLf), c.crlf) << c.text;
    EXPECT_EQ(Lines(c.text, mf::LineEnds::kLfOrCrLf), c.lf) << c.text;
  }
  const mf::Line past = mf::LineAt("ab", 2, mf::LineEnds::kLfOrCrLf);
  EXPECT_TRUE(past.empty());
  EXPECT_FALSE(past.terminated);
  EXPECT_EQ(past.next, 2u);
}

TEST(MailFormatLines, LineEndBeforeAndWithoutLineEnd) {
  EXPECT_EQ(mf::LineEndBefore("ab\r\ncd", 4, 0), 2u);
  EXPECT_EQ(mf::LineEndBefore("ab\ncd", 3, 0), 2u);
  EXPECT_EQ(mf::LineEndBefore("ab\ncd", 3, 3), 3u);  // never before the floor
  EXPECT_EQ(mf::LineEndBefore("ab\r\ncd", 4, 3), 3u);
  EXPECT_EQ(mf::WithoutLineEnd("ab\r\n"), "ab");
  EXPECT_EQ(mf::WithoutLineEnd("ab\n"), "ab");
  EXPECT_EQ(mf::WithoutLineEnd("ab\r"), "ab");  // a last line cut before its LF
  EXPECT_EQ(mf::WithoutLineEnd("ab\n\n"), "ab\n");
  EXPECT_TRUE(mf::ContinuesField(" x"));
  EXPECT_TRUE(mf::ContinuesField("\tx"));
  EXPECT_FALSE(mf::ContinuesField("x "));
  EXPECT_FALSE(mf::ContinuesField(""));
}

// A source that hands out `text` a few bytes at a time, failing once with
// EINTR, and with `error` at its end when that is not 0.
struct ChunkSource {
  std::string text;
  size_t chunk;
  int error = 0;
  size_t pos = 0;
  bool interrupted = false;
  long operator()(char* buffer, size_t size) {
    if (!interrupted) {
      interrupted = true;
      errno = EINTR;
      return -1;
    }
    if (pos == text.size()) {
      if (error == 0) return 0;
      errno = error;
      return -1;
    }
    const size_t n = std::min({chunk, size, text.size() - pos});
    text.copy(buffer, n, pos);
    pos += n;
    return static_cast<long>(n);
  }
};

TEST(MailFormatLines, LineReaderJoinsBlocksAndKeepsLineEnds) {
  for (size_t chunk : {1u, 2u, 3u, 1000u}) {
    mf::LineReader reader(ChunkSource{"one\r\ntwo\nthree\r", chunk});
    std::vector<std::string> lines;
    std::string line;
    while (reader.Next(line)) lines.push_back(line);
    EXPECT_EQ(lines, (std::vector<std::string>{"one\r\n", "two\n", "three\r"})) << chunk;
    EXPECT_EQ(reader.failed(), 0);
  }
  mf::LineReader failing(ChunkSource{"a\nb", 1, EIO});
  std::string line;
  ASSERT_TRUE(failing.Next(line));
  EXPECT_EQ(line, "a\n");
  ASSERT_TRUE(failing.Next(line));  // what came before the failure
  EXPECT_EQ(line, "b");
  EXPECT_FALSE(failing.Next(line));
  EXPECT_EQ(failing.failed(), EIO);
}

// Fields as "first line" plus "+continuation" for each continuation, then
// "@position" and "~" when the section ended in a continuation.
std::string Fields(const std::string& text, mf::LineEnds ends, mf::Section section) {
  mf::FieldReader fields(text, 0, ends, section);
  std::string out;
  mf::Line first, more;
  while (fields.NextField(first)) {
    out += "[" + std::string(first.In(text));
    while (fields.NextContinuation(more)) out += "+" + std::string(more.In(text));
    out += "]";
  }
  out += "@" + std::to_string(fields.Position());
  if (fields.EndedInContinuation()) out += "~";
  return out;
}

TEST(MailFormatFields, SectionsEndByTheirRule) {
  const mf::LineEnds lf = mf::LineEnds::kLfOrCrLf, crlf = mf::LineEnds::kCrLf;
  const mf::Section untilEmpty = mf::Section::kUntilEmptyLine, whole = mf::Section::kWholeText;
  const struct {
    const char* text;
    mf::LineEnds ends;
    mf::Section section;
    const char* fields;
  } cases[] = {
      {"A: 1\r\nB: 2\r\n\r\nbody", lf, untilEmpty, "[A: 1][B: 2]@12"},
      {"A: 1\r\n\tx\r\n  y\r\nB: 2\n\nbody", lf, untilEmpty, "[A: 1+\tx+  y][B: 2]@20"},
      {"A: 1\r\nB: 2", lf, untilEmpty, "[A: 1]@6"},  // a last line without end is no field
      {"A: 1\r\n c", lf, untilEmpty, "[A: 1]@6~"},   // nor is a last continuation
      {"\r\nA: 1\r\n", lf, untilEmpty, "@0"},        // an empty first line ends it at once
      {" A: 1\r\n b\r\n\r\n", lf, untilEmpty,
       "[ A: 1+ b]@11"},  // a first line is a field whatever it starts with
      {"A: 1\nB: 2", crlf, whole, "[A: 1\nB: 2]@9"},           // a bare LF is text
      {"A: 1\r\n c", crlf, whole, "[A: 1+ c]@8"},              // the last line counts
      {"\r\nA: 1\r\n\r\nB", crlf, whole, "[][A: 1][][B]@11"},  // empty lines too
  };
  for (const auto& c : cases) EXPECT_EQ(Fields(c.text, c.ends, c.section), c.fields) << c.text;
}

TEST(MailFormatFields, NextFieldPassesOverUntakenContinuations) {
  const std::string text = "A: 1\r\n x\r\n y\r\nB: 2\r\n\r\n";
  mf::FieldReader fields(text, 0, mf::LineEnds::kLfOrCrLf, mf::Section::kUntilEmptyLine);
  mf::Line line;
  ASSERT_TRUE(fields.NextField(line));
  ASSERT_TRUE(fields.NextField(line));
  EXPECT_EQ(line.In(text), "B: 2");
  EXPECT_FALSE(fields.NextField(line));
}

TEST(MailFormatFields, UnfoldingRules) {
  const struct {
    const char* first;
    const char* continuation;
    mf::Unfolding unfolding;
    const char* joined;
  } cases[] = {
      {"Subject: a", "\t\tb ", mf::Unfolding::kRemoveLineBreak, "Subject: a\t\tb "},
      {"Subject: a", "\t\tb ", mf::Unfolding::kOneBlank, "Subject: a \tb "},
      {"Subject: a", "\t\tb \r\n", mf::Unfolding::kTrimmedOneBlank, "Subject: a b"},
      {"Subject: a", " ", mf::Unfolding::kTrimmedOneBlank, "Subject: a "},
      {"Subject: a", " ", mf::Unfolding::kOneBlank, "Subject: a "},
  };
  for (const auto& c : cases) {
    std::string field = c.first;
    mf::AppendContinuation(field, c.continuation, c.unfolding);
    EXPECT_EQ(field, c.joined) << c.continuation << " rule " << static_cast<int>(c.unfolding);
  }
}

TEST(MailFormatFields, FieldHasName) {
  EXPECT_TRUE(mf::FieldHasName("To: a", "To"));
  EXPECT_TRUE(mf::FieldHasName("tO:a", "To"));
  EXPECT_TRUE(mf::FieldHasName("To:", "To"));
  EXPECT_FALSE(mf::FieldHasName("To : a", "To"));  // nothing between name and colon
  EXPECT_FALSE(mf::FieldHasName("X-To: a", "To"));
  EXPECT_FALSE(mf::FieldHasName("To", "To"));
  EXPECT_FALSE(mf::FieldHasName("\xC4o: a", "\xE4o"));  // only ASCII letters fold
}

TEST(MailFormatMultipart, DelimiterLines) {
  const struct {
    const char* line;
    const char* boundary;
    mf::Delimiter kind;
  } cases[] = {
      {"--b1", "b1", mf::Delimiter::kOpening},
      {"--b1--", "b1", mf::Delimiter::kClosing},
      {"--b1 \t", "b1", mf::Delimiter::kOpening},  // transport padding
      {"--b1--  ", "b1", mf::Delimiter::kClosing},
      {"--b1\r", "b1", mf::Delimiter::kOpening},  // a stray CR before the line end
      {"--B1", "b1", mf::Delimiter::kNone},       // letter case counts
      {"--b1x", "b1", mf::Delimiter::kNone},
      {"--b1--x", "b1", mf::Delimiter::kNone},
      {"-b1", "b1", mf::Delimiter::kNone},
      {"--", "", mf::Delimiter::kNone},
      {" --b1", "b1", mf::Delimiter::kNone},
  };
  for (const auto& c : cases) EXPECT_EQ(mf::MatchDelimiter(c.line, c.boundary), c.kind) << c.line;
}

TEST(MailFormatParameters, ReadValue) {
  const struct {
    const char* text;
    mf::Quoting quoting;
    const char* ends;
    const char* value;
    size_t pos;
  } cases[] = {
      {"  abc; x", mf::Quoting::kQuotedString, ";", "abc", 5},
      {"a b c;x", mf::Quoting::kQuotedString, ";", "a b c", 5},
      {"a b c;x", mf::Quoting::kToNextQuote, "; \t", "a", 1},
      {"\"a;b\" ;x", mf::Quoting::kQuotedString, ";", "a;b", 5},
      {"\"a\\\"b\"c", mf::Quoting::kQuotedString, ";", "a\"b", 6},  // escaped quote
      {"\"a\\\"b\"c", mf::Quoting::kToNextQuote, ";", "a\\", 4},    // a backslash is text
      {"\"open", mf::Quoting::kQuotedString, ";", "open", 5},       // no closing quote
      {"\"ends\\", mf::Quoting::kQuotedString, ";", "ends\\", 6},
      {"", mf::Quoting::kQuotedString, ";", "", 0},
  };
  for (const auto& c : cases) {
    size_t pos = 0;
    EXPECT_EQ(mf::ReadValue(c.text, pos, c.quoting, c.ends), c.value) << c.text;
    EXPECT_EQ(pos, c.pos) << c.text;
  }
}

// The parameters as "name=value;" in order.
std::string Params(const mf::StructuredValue& v) {
  std::string out = v.value + "|";
  for (const mf::Parameter& p : v.parameters) out += p.name + "=" + p.value + ";";
  return out;
}

TEST(MailFormatParameters, StructuredValues) {
  const struct {
    const char* text;
    const char* parsed;
  } cases[] = {
      {"text/plain", "text/plain|"},
      {" Multipart/Mixed ; Boundary=\"=_a;b\" ; charset=utf-8 ",
       "Multipart/Mixed|boundary==_a;b;charset=utf-8;"},
      {"attachment; filename=\"a \\\"b\\\".pdf\"", "attachment|filename=a \"b\".pdf;"},
      {"attachment; filename=a b.pdf ; size=3",
       "attachment|filename=a b.pdf;size=3;"},  // lenient token
      {"attachment; filename=\"q.pdf\" junk; size=3", "attachment|filename=q.pdf;size=3;"},
      {"inline;; novalue; =x; a=1; A=2",
       "inline|a=1;"},  // empty, valueless and unnamed skipped; first wins
      {"a; x=\"", "a|x=;"},
      // RFC 2231: charset and language, percent escapes, sections in any order.
      {"attachment; filename*=iso-8859-1'de'caf%E9.txt", "attachment|filename=caf\xC3\xA9.txt;"},
      {"attachment; filename*=utf-8''%e2%82%ac%zz.txt", "attachment|filename=\xE2\x82\xAC%zz.txt;"},
      {"attachment; filename*=''plain%20name", "attachment|filename=plain name;"},
      {"a; name*1=\"b c\"; name*0=\"a \"; name*2=d", "a|name=a b cd;"},
      {"a; name*0*=utf-8'en'%C3%A9; name*1*=%C3%A9; name*2=%41", "a|name=\xC3\xA9\xC3\xA9%41;"},
      {"a; name*0=x; name*2=z", "a|name=x;"},  // up to the first missing section
      {"a; name=plain; name*=utf-8''ext", "a|name=ext;"},
      {"a; name*=utf-8''ext; name=plain", "a|name=ext;"},
      {"a; name*x=1; b**=2; c*0001=3", "a|name*x=1;b**=2;c*0001=3;"},  // not RFC 2231 names
      {"a; title*=x-unknown''%FF", "a|title=\xFF;"},  // unknown charset: bytes as they are
  };
  for (const auto& c : cases)
    EXPECT_EQ(Params(mf::ParseStructuredValue(c.text)), c.parsed) << c.text;

  const mf::StructuredValue v = mf::ParseStructuredValue("multipart/mixed; BOUNDARY=b1");
  ASSERT_NE(v.Find("boundary"), nullptr);
  EXPECT_EQ(*v.Find("Boundary"), "b1");
  EXPECT_EQ(v.Find("charset"), nullptr);
}

TEST(MailFormatParameters, PercentDecode) {
  EXPECT_EQ(mf::PercentDecode("a%20b%2"), "a b%2");
  EXPECT_EQ(mf::PercentDecode("%4a%4A%g1%"), "JJ%g1%");
}

TEST(MailFormatEncodedWords, DecodeAndJoin) {
  const std::pair<std::string, std::string> cases[] = {
      {"=?us-ascii?Q?a?= =?us-ascii?Q?b?=", "a b"},            // white space between words stays
      {"  =?ISO-8859-1?q?caf=E9_x?=  ", "  caf\xC3\xA9 x  "},  // nothing trimmed
      {"=?UTF-8?b?4oKs?=", "\xE2\x82\xAC"},
      {"=?utf-8*en?Q?=C3=A9?=", "\xC3\xA9"},  // RFC 2231 language in a word
      {"=?x?Y?abc?=", "abc"},
      {"=?utf-8?Q?open", "=?utf-8?Q?open"},
  };
  for (const auto& c : cases) EXPECT_EQ(mf::DecodeEncodedWords(c.first), c.second) << c.first;

  EXPECT_EQ(mf::JoinAdjacentEncodedWords("=?a?Q?x?= \t =?a?Q?y?= z =?a?Q?w?="),
            "=?a?Q?x?==?a?Q?y?= z =?a?Q?w?=");
  EXPECT_EQ(mf::DecodeQ("a_b=3D=4"), "a b=");
  EXPECT_EQ(mf::DecodeQ("=zz"), std::string(1, '\0'));  // non-hex digits count as 0
  EXPECT_EQ(mf::DecodeB("QUJD"), "ABC");
  EXPECT_EQ(mf::DecodeB("QUI=QUJD"), "AB");  // "=" ends the decoding
  EXPECT_EQ(mf::DecodeB("QUJDQQ"), "ABC");   // a short last group is dropped
}

TEST(MailFormatCharset, ToUtf8) {
  EXPECT_EQ(mf::ToUtf8("iso-8859-1", "\xE9"), "\xC3\xA9");
  EXPECT_EQ(mf::ToUtf8("ISO-8859-1*fr", "\xE9"), "\xC3\xA9");
  EXPECT_EQ(mf::ToUtf8("", "\xE9"), "\xE9");
  EXPECT_EQ(mf::ToUtf8("no-such-charset", "\xE9"), "\xE9");
  EXPECT_EQ(mf::ToUtf8("utf-8",
                       "a\xFF"
                       "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(mf::ToUtf8("utf-8", "a\xC3"), "a\xEF\xBF\xBD");  // cut at the end
  EXPECT_EQ(mf::ToUtf8("koi8-r", "\xFF"), "\xD0\xAA");
}

}  // namespace
