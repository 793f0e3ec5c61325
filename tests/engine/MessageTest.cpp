/*
 * Tests of the mail parser. CMessage::Open reads a file into a tree of CMimePart nodes: each part
 * splits its header section into name/value items with an id from GetHeaderId, and multipart
 * bodies become child parts at their boundary lines. The message then fills its fields from the
 * first matching root headers and lists enabled recipient headers. Further tests cover date forms,
 * open failures, and limits on depth, part count, header items and item sizes for large or hostile
 * files. The helpers at the top copy parsed items into plain records and compare them item by
 * item.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "EngineTestEnv.h"
#include "common/StrUtil.h"
#include "engine/mail/Message.h"

namespace {

using enginetest::AppEnv;

// A plain copy of one parsed header item, so expected lists can be written as brace lists.
struct Item {
  std::string name;
  std::string value;
  HeaderId id;
};

struct HeaderCase {
  const char* what;
  std::string text;
  std::vector<Item> items;
};

// Copies the part's items in their parsed order; no ids are recomputed.
std::vector<Item> ItemsOf(const CMimePart& part) {
  std::vector<Item> out;
  for (const MimeHeaderItem& h : part.m_Headers) out.push_back({h.m_Name, h.m_Value, h.m_Id});
  return out;
}

void ExpectItems(const std::vector<Item>& got, const std::vector<Item>& want, const char* what) {
  // The sizes are asserted first, so the loop never indexes past `got`.
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].name, want[i].name) << what << " item " << i;
    EXPECT_EQ(got[i].value, want[i].value) << what << " item " << i;
    EXPECT_EQ(got[i].id, want[i].id) << what << " item " << i;
  }
}

TEST(MessageParser, HeaderSectionsBecomeItems) {
  // Both strings are longer than the limits of 2044 value characters and 254 name characters that
  // one case checks.
  const std::string long3000(3000, 'v');
  const std::string longName(300, 'N');
  const HeaderCase cases[] = {
      {"no empty line after the headers",
       "To: a@example.com\r\nSubject: hi\r\n",
       {{"To", "a@example.com", HEADER_TO}, {"Subject", "hi", HEADER_SUBJECT}}},
      {"folded over three lines",
       "Subject: one\r\n\ttwo\r\n\tthree\r\nFrom: f@example.com\r\n\r\nbody\r\n",
       {{"Subject", "one two three", HEADER_SUBJECT}, {"From", "f@example.com", HEADER_FROM}}},
      {"further leading white space of a fold stays",
       "Subject: a\r\n \t b\r\n\r\n",
       {{"Subject", "a \t b", HEADER_SUBJECT}}},
      {"bare LF line ends",
       "To: a@example.com\nSubject: one\n two\n\nbody\n",
       {{"To", "a@example.com", HEADER_TO}, {"Subject", "one two", HEADER_SUBJECT}}},
      {"names in any case; unknown names; blanks and tabs trimmed",
       "x-rcpt-to: r@example.com\r\nX-Mailer:\t m \r\nreceived \t: by x\r\n\r\n",
       {{"x-rcpt-to", "r@example.com", HEADER_X_RCPT_TO},
        {"X-Mailer", "m", HEADER_OTHER},
        {"received", "by x", HEADER_RECEIVED}}},
      {"a line without a colon is ignored",
       "Garbage line\r\nTo: a@example.com\r\n\r\n",
       {{"To", "a@example.com", HEADER_TO}}},
      {"a last line without line end is no header",
       "To: a@example.com\r\nSubject: cut",
       {{"To", "a@example.com", HEADER_TO}}},
      {"an unterminated fold is not appended",
       "Subject: a\r\n tail",
       {{"Subject", "a", HEADER_SUBJECT}}},
      {"the value is cut to 2044 characters, the name to 254",
       "Subject: " + long3000 + "\r\n" + longName + ": x\r\n\r\n",
       {{"Subject", long3000.substr(0, 2044), HEADER_SUBJECT},
        {longName.substr(0, 254), "x", HEADER_OTHER}}},
      {"a cut falls before the trim",
       "X-A: " + std::string(2040, 'v') + "      tail\r\n\r\n",
       {{"X-A", std::string(2040, 'v'), HEADER_OTHER}}},
      {"the first colon splits; the empty line ends the section",
       "Message-ID: <a:b@c>\r\n\r\nTo: late@example.com\r\n",
       {{"Message-ID", "<a:b@c>", HEADER_MESSAGE_ID}}},
  };
  // One folder serves every case. Each case gets a fresh CMessage and overwrites the same file
  // name.
  AppEnv env;
  for (const HeaderCase& c : cases) {
    CMessage m(env.app);
    // Besides the items, each case checks that there are no children (no multipart type) and that
    // the length equals the file size. GetText must return the file unchanged, so parsing never
    // alters the stored text.
    ASSERT_EQ(m.Open(env.WriteMail("m.mail", c.text)), 0) << c.what;
    ExpectItems(ItemsOf(*m.m_pRoot), c.items, c.what);
    EXPECT_TRUE(m.m_pRoot->m_Children.empty()) << c.what;
    EXPECT_EQ(m.m_nLength, static_cast<int32_t>(c.text.size())) << c.what;
    EXPECT_EQ(m.GetText(), c.text) << c.what;
  }
}

TEST(MessageParser, HeaderIdsFollowTheNameTable) {
  const std::pair<const char*, HeaderId> names[] = {
      {"TO", HEADER_TO},
      {"from", HEADER_FROM},
      {"content-type", HEADER_CONTENT_TYPE},
      {"Bcc", HEADER_BCC},
      {"Cc", HEADER_CC},
      {"x-quorvex-rcpt", HEADER_QUORVEX_RCPT},
      {"X-QuorvexAntispam", HEADER_QUORVEX_ANTISPAM},
      {"DomainKey-Signature", HEADER_DOMAINKEY_SIGNATURE},
      {"SUBJECT", HEADER_SUBJECT},
      {"Date", HEADER_DATE},
      {"Message-Id", HEADER_MESSAGE_ID},
      {"X-RCPT-TO", HEADER_X_RCPT_TO},
      {"Envelope-To", HEADER_ENVELOPE_TO},
      {"X-Recipient", HEADER_X_RECIPIENT},
      {"X-To", HEADER_X_TO},
      {"Reply-To", HEADER_REPLY_TO},
      {"Delivered-To", HEADER_DELIVERED_TO},
      {"Return-Path", HEADER_RETURN_PATH},
      {"X-Envelope-To", HEADER_X_ENVELOPE_TO},
      {"Received", HEADER_RECEIVED},
      {"X-Original-To", HEADER_X_ORIGINAL_TO},
      {"X-Lyris", HEADER_X_LYRIS},
      {"X-Sender", HEADER_X_SENDER},
      {"X-Receiver", HEADER_X_RECEIVER},
      {"X-Mailer", HEADER_OTHER},
      {"To2", HEADER_OTHER},
      {"", HEADER_OTHER},
  };
  // Names match regardless of case, but the whole name must match: "To2" and the empty name give
  // HEADER_OTHER.
  for (const auto& [name, id] : names) EXPECT_EQ(GetHeaderId(name), id) << name;
}

TEST(MessageParser, FieldsTakeTheFirstHeaderAndDecodeOnlyTheirFour) {
  AppEnv env;
  CMessage m(env.app);
  const std::string text =
      "To: =?utf-8?Q?J=C3=BCrgen?= <j@example.com>\r\n"
      "To: second@example.com\r\n"
      "From: =?iso-8859-1?B?SvxyZ2Vu?= <f@example.com>\r\n"
      "CC: =?utf-8?Q?C=C3=A9?= <c@example.com>\r\n"
      "BCC: =?utf-8?Q?B=C3=A9?= <b@example.com>\r\n"
      "Subject: =?utf-8?Q?caf=C3=A9?= au lait\r\n"
      "Message-ID: <id@x>\r\n"
      "Content-Type: text/plain\r\n"
      "DomainKey-Signature: a=rsa\r\n"
      "Reply-To: r@example.com\r\n"
      "Return-Path: <bounce@example.com>\r\n"
      "\r\nbody\r\n";
  // Of the two To headers only the first is used. To, From, Bcc and Subject come back decoded,
  // while CC keeps its encoded word as written.
  ASSERT_EQ(m.Open(env.WriteMail("f.mail", text)), 0);
  EXPECT_EQ(m.m_strTo, "J\xC3\xBCrgen <j@example.com>");
  EXPECT_EQ(m.m_strFrom, "J\xC3\xBCrgen <f@example.com>");
  EXPECT_EQ(m.m_strBcc, "B\xC3\xA9 <b@example.com>");
  EXPECT_EQ(m.m_strSubject, "caf\xC3\xA9 au lait");
  EXPECT_EQ(m.m_strCc, "=?utf-8?Q?C=C3=A9?= <c@example.com>");
  EXPECT_EQ(m.m_strMessageId, "<id@x>");
  EXPECT_EQ(m.m_strContentType, "text/plain");
  EXPECT_EQ(m.m_strDomainKey, "a=rsa");
  EXPECT_EQ(m.m_strReplyTo, "r@example.com");
  EXPECT_EQ(m.m_strReturnPath, "<bounce@example.com>");
  // The mail has no Date header, so the date text stays at its all-zero form.
  EXPECT_EQ(m.m_strDate, "0-0-0 0:0:0");

  // Close drops the tree, the length, the fields and the text.
  m.Close();
  EXPECT_EQ(m.m_pRoot, nullptr);
  EXPECT_EQ(m.m_nLength, 0);
  EXPECT_TRUE(m.m_strTo.empty());
  EXPECT_TRUE(m.GetText().empty());
}

TEST(MessageParser, OnlyEnabledRecipientHeadersAreListedInFileOrder) {
  AppEnv env;
  CMasterConfig& config = env.app.m_Config;
  // Content-Type and X-QuorvexAntispam are enabled too, yet they are absent from the expected
  // list; CC is present in the mail but disabled.
  for (const char* name : {"To", "X-RCPT-TO", "Content-Type", "X-QuorvexAntispam", "Received"})
    config.m_Preparsed.push_back({1, name, 0});
  config.m_Preparsed.push_back({0, "CC", 1});
  CMessage m(env.app);
  ASSERT_EQ(m.Open(env.WriteMail("r.mail",
                                 "Received: by a\r\n"
                                 "to: one@example.com\r\n"
                                 "CC: off@example.com\r\n"
                                 "Content-Type: text/plain\r\n"
                                 "X-QuorvexAntispam: x\r\n"
                                 "x-rcpt-to: two@example.com\r\n"
                                 "To: three@example.com\r\n"
                                 "\r\n")),
            0);
  std::vector<std::string> got;
  for (const RecipientHeaderEntry& e : m.m_RecipientHeaders) {
    got.push_back(e.m_Header + "=" + e.m_Value);
    EXPECT_EQ(e.m_Enabled, 1);
    EXPECT_EQ(e.m_HeaderId, GetHeaderId(e.m_Header));
  }
  // Listed headers keep file order and the name's case as written, so "to" and "x-rcpt-to" still
  // match their enabled entries.
  EXPECT_EQ(got, (std::vector<std::string>{"Received=by a", "to=one@example.com",
                                           "x-rcpt-to=two@example.com", "To=three@example.com"}));
}

// The quoted value of a mixed-case "Boundary" key is used. The upper-case "--ABC" line still
// starts the second part, and the nested value " inner " is trimmed and ends at ';'.
TEST(MessageParser, QuotedBoundaryOpensAndClosesParts) {
  AppEnv env;
  const std::string text =
      "Content-Type: Multipart/Mixed; Boundary=\"abc\"\r\n"
      "\r\n"
      "preamble\r\n"
      "--abc\r\n"
      "Content-Type: text/plain\r\n"
      "\r\n"
      "one\r\n"
      "--ABC\r\n"
      "Content-Type: multipart/alternative; boundary= inner ; charset=x\r\n"
      "\r\n"
      "--inner\r\n"
      "Content-Type: text/html\r\n"
      "\r\n"
      "<p>two</p>\r\n"
      "--inner--\r\n"
      "--abc--\r\n"
      "epilogue\r\n";
  CMessage m(env.app);
  ASSERT_EQ(m.Open(env.WriteMail("mp.mail", text)), 0);
  const CMimePart& root = *m.m_pRoot;
  EXPECT_EQ(root.m_Boundary, "abc");
  ASSERT_EQ(root.m_Children.size(), 2u);
  const CMimePart& first = *root.m_Children[0];
  EXPECT_EQ(first.m_pRoot, &root);
  EXPECT_EQ(*first.GetHeader(HEADER_CONTENT_TYPE), "text/plain");
  // The body of the first part ends before the CRLF that precedes the next boundary line, giving
  // exactly "one".
  EXPECT_EQ(text.substr(first.m_nBody, first.m_nTextEnd - first.m_nBody), "one");
  const CMimePart& second = *root.m_Children[1];
  // Only the first child's boundary is searched: the second part's own
  // boundary lines are text.
  EXPECT_EQ(second.m_Boundary, "inner");
  EXPECT_TRUE(second.m_Children.empty());
}

// A multipart as the first part does get its own children, unlike the second part in the test
// above.
TEST(MessageParser, NestedMultipartAsFirstPartBuildsATree) {
  AppEnv env;
  const std::string text =
      "Content-Type: multipart/mixed; boundary=outer\r\n"
      "\r\n"
      "--outer\r\n"
      "Content-Type: multipart/alternative; boundary=\"inner\"\r\n"
      "\r\n"
      "--inner\r\n"
      "\r\n"
      "plain\r\n"
      "--inner\r\n"
      "\r\n"
      "html\r\n"
      "--inner--\r\n"
      "--outer\r\n"
      "Content-Type: application/pdf\r\n"
      "\r\n"
      "pdf\r\n"
      "--outer--\r\n";
  CMessage m(env.app);
  ASSERT_EQ(m.Open(env.WriteMail("n.mail", text)), 0);
  const CMimePart& root = *m.m_pRoot;
  ASSERT_EQ(root.m_Children.size(), 2u);
  const CMimePart& alt = *root.m_Children[0];
  ASSERT_EQ(alt.m_Children.size(), 2u);
  // The grandchildren sit two levels below the root.
  EXPECT_EQ(alt.m_Children[0]->m_nDepth, 2);
  EXPECT_EQ(text.substr(alt.m_Children[1]->m_nBody,
                        alt.m_Children[1]->m_nTextEnd - alt.m_Children[1]->m_nBody),
            "html");
  EXPECT_EQ(*root.m_Children[1]->GetHeader(HEADER_CONTENT_TYPE), "application/pdf");
}

TEST(MessageParser, DateFormsGiveTheDateText) {
  struct DateCase {
    const char* value;
    const char* text;
    int result;
  };
  // RFC 822, RFC 850 and asctime forms all parse. Two-digit years 94 and 08 become 1994 and 2008,
  // and the text has no zero padding. GetDate returns 0 only for a full parse: an unknown month, a
  // missing time or a missing field returns 1, and the fields it could not read stay 0.
  const DateCase cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", "1994-11-6 8:49:37", 0},
      {"Sunday, 06-Nov-94 08:49:37 GMT", "1994-11-6 8:49:37", 0},
      {"Sun Nov  6 08:49:37 1994", "1994-11-6 8:49:37", 0},
      {"Tuesday, 01-Jan-08 10:00:00 GMT", "2008-1-1 10:0:0", 0},
      {"wed, 1 jan 2025 00:00:01 +0000", "2025-1-1 0:0:1", 0},
      // No weekday: the month is not looked up and the tokens shift.
      {"06 Nov 1994 08:49:37", "2008-0-0 49:37:0", 1},
      {"Sun, 06 Foo 1994 08:49:37", "1994-0-6 8:49:37", 1},
      {"Sun, 06 Nov 1994", "1994-11-6 0:0:0", 1},
      {"Sun,", "0-0-0 0:0:0", 1},
      {"", "0-0-0 0:0:0", 1},
  };
  AppEnv env;
  for (const DateCase& c : cases) {
    CMessage m(env.app);
    ASSERT_EQ(m.Open(env.WriteMail("d.mail", std::string("Date: ") + c.value + "\r\n\r\n")), 0);
    EXPECT_EQ(m.m_strDate, c.text) << c.value;
    CalendarTime t;
    EXPECT_EQ(m.m_pRoot->GetDate(t), c.result) << c.value;
  }
}

TEST(MessageParser, OpenFailuresReturnOneAndLogWhenTheFileIsUnusable) {
  AppEnv env;
  CMessage m(env.app);
  const std::string missing = env.dir / "missing.mail";
  // A missing file returns 1 with no tree and logs the errno value 2 (ENOENT) in its message.
  EXPECT_EQ(m.Open(missing), 1);
  EXPECT_EQ(m.m_pRoot, nullptr);
  EXPECT_NE(env.SendLog().find("CMessage Open mail file " + missing + "  failed 2 :"),
            std::string::npos);

  // A sparse file of exactly 2 GiB is refused without being read.
  const std::string big = env.dir / "big.mail";
  int fd = ::open(big.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  // The file is 0x80000000 bytes, which is 2^31, created by truncation so the test needs no disk
  // space for it.
  ASSERT_EQ(::ftruncate(fd, 0x80000000LL), 0);
  ::close(fd);
  EXPECT_EQ(m.Open(big), 1);
  EXPECT_NE(env.SendLog().find("CMessage Open mail file " + big + "  failed file too large"),
            std::string::npos);

  // A folder path also returns 1.
  EXPECT_EQ(m.Open(env.dir.path()), 1);  // a folder cannot be read

  // A failed open releases what an earlier one held.
  ASSERT_EQ(m.Open(env.WriteMail("ok.mail", "Subject: s\r\n\r\n")), 0);
  EXPECT_EQ(m.Open(missing), 1);
  EXPECT_TRUE(m.m_strSubject.empty());
  EXPECT_EQ(m.m_pRoot, nullptr);
}

// An empty file still opens with 0 and gives a root part with no header items.
TEST(MessageParser, EmptyFileParsesToNothing) {
  AppEnv env;
  CMessage m(env.app);
  ASSERT_EQ(m.Open(env.WriteMail("e.mail", "")), 0);
  EXPECT_TRUE(m.m_pRoot->m_Headers.empty());
  EXPECT_EQ(m.m_nLength, 0);
}

TEST(MessageParser, APartParsesOnlyOnce) {
  CMimePart part;
  // The first SetText is accepted. The second is refused, and a repeated ParseHeaders adds no
  // second item, so a part keeps its first text and items.
  ASSERT_TRUE(part.SetText("To: a@b.c\r\n\r\nbody\r\n"));
  EXPECT_EQ(part.ParseHeaders(0), CMimePart::npos);
  EXPECT_EQ(part.m_Headers.size(), 1u);
  EXPECT_FALSE(part.SetText("X: y\r\n"));
  EXPECT_EQ(part.ParseHeaders(0), CMimePart::npos);
  EXPECT_EQ(part.m_Headers.size(), 1u);
}

// --- Large and hostile files: they must finish with the expected tree. ---

TEST(MessageParserLimits, DeepNestingStopsAtTheDepthLimit) {
  // Each of the 20000 levels makes the first part of the level above another multipart with a new
  // boundary.
  AppEnv env;
  std::string text;
  const int levels = 20000;
  for (int i = 0; i < levels; ++i) {
    text += Format("Content-Type: multipart/mixed; boundary=\"b%06d\"\r\n\r\n", i);
    text += Format("--b%06d\r\n", i);
  }
  text += "\r\nleaf\r\n";
  CMessage m(env.app);
  ASSERT_EQ(m.Open(env.WriteMail("deep.mail", text)), 0);
  int depth = 0;
  for (const CMimePart* p = m.m_pRoot.get(); !p->m_Children.empty();
       p = p->m_Children.front().get()) {
    // Every level down to the limit holds exactly one child; below kMaxDepth no further part is
    // made.
    ASSERT_EQ(p->m_Children.size(), 1u) << "depth " << depth;
    ++depth;
  }
  EXPECT_EQ(depth, CMimePart::kMaxDepth);
}

// A part per boundary line would hold far more than the file: the tree
// stops growing at its part limit, and the later boundary lines are text of
// the last part.
TEST(MessageParserLimits, ManySiblingPartsStopAtThePartLimit) {
  // 200000 "--sep" parts would give far more part objects than the file's size suggests.
  AppEnv env;
  std::string text = "Content-Type: multipart/mixed; boundary=sep\r\n\r\n";
  const int parts = 200000;
  for (int i = 0; i < parts; ++i) text += "--sep\r\nX-N: 1\r\n\r\nx\r\n";
  const std::string closing = "\r\n--sep--\r\n";
  // The closing line is written without its leading CRLF, because the last part's own "x\r\n"
  // supplies it.
  text += closing.substr(2);
  CMessage m(env.app);
  ASSERT_EQ(m.Open(env.WriteMail("wide.mail", text)), 0);
  const auto& children = m.m_pRoot->m_Children;
  ASSERT_EQ(children.size(), CMimePart::kMaxParts);
  // The last part kept in the tree still parsed its "X-N: 1" header. Its text ends just before the
  // CRLF before "--sep--", which is text.size() - closing.size().
  EXPECT_EQ(*children.back()->GetHeader(HEADER_OTHER), "1");
  EXPECT_EQ(children.back()->m_nTextEnd, text.size() - closing.size());
}

TEST(MessageParserLimits, TinyHeaderLinesStopAtTheItemLimit) {
  AppEnv env;
  std::string text;
  const size_t lines = CMimePart::kMaxHeaderItems + 100;
  text.reserve(lines * 4 + 64);
  // Each "a:" line is a valid header with an empty value, so every line would become an item.
  for (size_t i = 0; i < lines; ++i) text += "a:\r\n";
  text += "From: late@example.com\r\n\r\n";
  CMessage m(env.app);
  ASSERT_EQ(m.Open(env.WriteMail("tiny.mail", text)), 0);
  EXPECT_EQ(m.m_pRoot->m_Headers.size(), CMimePart::kMaxHeaderItems);
  // The From line comes after the item limit, so it is never parsed and the field stays empty.
  EXPECT_EQ(m.m_strFrom, "");
}

TEST(MessageParserLimits, HundredMegabyteHeaderOnlyFile) {
  AppEnv env;
  // One Subject folded over 50 MB, then 50 MB of short header lines, no body.
  std::string text = "Subject: start\r\n";
  // Each fold is 101 bytes, so 52428800 / 101 gives 519097 folds. Each filler line is 100 bytes,
  // giving 524288 lines.
  const std::string fold = "\t" + std::string(98, 'f') + "\r\n";
  const size_t folds = 50u * 1024 * 1024 / fold.size();
  text.reserve(105u * 1024 * 1024);
  for (size_t i = 0; i < folds; ++i) text += fold;
  const std::string line = "X-Filler: " + std::string(88, 'x') + "\r\n";
  const size_t lines = 50u * 1024 * 1024 / line.size();
  for (size_t i = 0; i < lines; ++i) text += line;
  text += "From: last@example.com\r\n";
  const std::string path = env.WriteMail("huge.mail", text);
  // The test's own copy is released before parsing, so the roughly 100 MB text is not held twice.
  text.clear();
  text.shrink_to_fit();

  CMessage m(env.app);
  ASSERT_EQ(m.Open(path), 0);
  const CMimePart& root = *m.m_pRoot;
  // The items are the folded Subject, every filler line and the final From. There is no empty
  // line, but the From line ends in CRLF, so it counts.
  ASSERT_EQ(root.m_Headers.size(), 1 + lines + 1);
  EXPECT_EQ(root.m_Headers[0].m_Value.size(), MimeHeaderItem::kMaxValue);
  // The fold's line break and tab become one blank after "start", and the joined value is cut at
  // kMaxValue.
  EXPECT_EQ(root.m_Headers[0].m_Value.substr(0, 7), "start f");
  EXPECT_EQ(m.m_strFrom, "last@example.com");
  EXPECT_TRUE(root.m_Children.empty());
}

}  // namespace
