/*
 * Covers CFetchedMail's in-memory handling of a mail: the text set by SetText or LoadFromFile is
 * kept byte for byte, including NULs, and the header and body are split at the first empty line.
 * Header lookups, reply-address fallback, encoded-word decoding, address splitting and subject
 * tagging all work on that stored text. Most tests build a mail from a literal through the Mail
 * helper; the file test goes through a CConfigApp so failures can be read back from its receive
 * log.
 */
#include "transport/mailbox/FetchedMail.h"

#include <gtest/gtest.h>

#include "config/ConfigApp.h"
#include "support/TestEnv.h"
#include "transport/LogReader.h"

namespace {

// Returned by value; every test that uses it relies on the copy holding the same text.
CFetchedMail Mail(const std::string& text) {
  CFetchedMail m;
  m.SetText(text);
  return m;
}

TEST(FetchedMailTest, EmptyMailHasNoTextAndEmptyHeaders) {
  CFetchedMail m;
  EXPECT_FALSE(m.HasText());
  EXPECT_EQ(m.GetRawText(), nullptr);
  EXPECT_EQ(m.GetLength(), 0u);
  EXPECT_EQ(m.GetHeader(), "");
  EXPECT_EQ(m.GetSubject(), "");
}

TEST(FetchedMailTest, KeepsEveryByteIncludingNul) {
  // The explicit length of 19 keeps the embedded NUL; a C-string constructor would stop at "x".
  std::string text("Subject: a\r\n\r\nx\0y\r\n", 19);
  CFetchedMail m = Mail(text);
  EXPECT_EQ(m.GetLength(), text.size());
  EXPECT_EQ(m.GetText(), text);
  // The raw buffer holds a terminating NUL just past the stored length.
  EXPECT_EQ(m.GetRawText()[m.GetLength()], '\0');
}

TEST(FetchedMailTest, HeaderEndsAtFirstEmptyLine) {
  // The header excludes the CRLF ending its last line, and the body starts after the empty line.
  EXPECT_EQ(Mail("A: 1\r\nB: 2\r\n\r\nbody\r\n\r\nmore").GetHeader(), "A: 1\r\nB: 2");
  EXPECT_EQ(Mail("A: 1\r\nB: 2\r\n\r\nbody\r\n\r\nmore").GetBody(), "body\r\n\r\nmore");
  // Without an empty line the whole text is the header.
  EXPECT_EQ(Mail("A: 1\r\nB: 2\r\n").GetHeader(), "A: 1\r\nB: 2\r\n");
  EXPECT_EQ(Mail("A: 1\r\nB: 2\r\n").GetBody(), "");
}

struct ItemCase {
  const char* mail;
  const char* name;
  int n;
  const char* expected;
};

TEST(FetchedMailTest, HeaderItemLookup) {
  const ItemCase cases[] = {
      {"To: first@x\r\nFrom: f@x\r\n\r\n", "To", 0, "first@x"},
      {"X-To: no@x\r\nReply-To: no@x\r\nTo: yes@x\r\n\r\n", "To", 0, "yes@x"},
      {"X-To: no@x\r\nReply-To: no@x\r\n\r\n", "To", 0, ""},
      {"subject: lower\r\n\r\n", "Subject", 0, "lower"},
      {"Subject: one\r\n\ttwo\r\n  three\r\nX: y\r\n\r\n", "Subject", 0, "one two  three"},
      {"Subject:\tTabbed \t \r\n\r\n", "Subject", 0, "Tabbed"},
      {"To : spaced@x\r\n\r\n", "To", 0, ""},
      {"Received: a\r\nReceived: b\r\nReceived: c\r\n\r\n", "Received", 2, "c"},
      {"Received: a\r\n\r\n", "Received", 1, ""},
      {"From: f@x\r\n\r\nTo: inbody@x\r\n", "To", 0, ""},
      {"Subject: last line", "Subject", 0, "last line"},
  };
  // Names match whole field names at line starts, regardless of case; folded lines are joined; the
  // index counts repeated fields from 0; the search stops at the header's end.
  for (const auto& c : cases)
    EXPECT_EQ(Mail(c.mail).GetHeaderItem(c.name, c.n), c.expected) << c.mail;
}

TEST(FetchedMailTest, ReplyToFallsBackToFromSenderReturnPath) {
  // The first field found among Reply-To, From, Sender and Return-Path wins, in that order.
  EXPECT_EQ(Mail("From: f@x\r\nReply-To: r@x\r\n\r\n").GetReplyTo(), "r@x");
  EXPECT_EQ(Mail("Sender: s@x\r\nFrom: f@x\r\n\r\n").GetReplyTo(), "f@x");
  EXPECT_EQ(Mail("Return-Path: <p@x>\r\nSender: s@x\r\n\r\n").GetReplyTo(), "s@x");
  // Return-Path is returned as written, angle brackets included.
  EXPECT_EQ(Mail("Return-Path: <p@x>\r\n\r\n").GetReplyTo(), "<p@x>");
}

TEST(FetchedMailTest, DecodeHeaderText) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain text", "plain text"},
      {"  padded  ", "padded"},
      // Blanks between adjacent encoded words stay.
      {"=?us-ascii?Q?a?= =?us-ascii?Q?b?=", "a b"},
      // Latin-1 becomes UTF-8; "_" is a blank, "=5F" an underscore.
      {"=?ISO-8859-1?Q?caf=E9_bar=5Fbaz?=", "caf\xC3\xA9 bar_baz"},
      {"=?iso-8859-1?q?x=e9?=", "x\xC3\xA9"},
      // A trailing "=" with a single digit is dropped.
      {"=?us-ascii?Q?ab=4?=", "ab"},
      {"=?UTF-8?B?R3LDvMOfZQ==?=",
       "Gr\xC3\xBC\xC3\x9F"
       "e"},
      {"=?utf-8?b?R3LDvMOfZQ==?= und =?utf-8?q?mehr?=",
       "Gr\xC3\xBC\xC3\x9F"
       "e und mehr"},
      {"=?koi8-r?Q?=FF?=", "\xD0\xAA"},
      {"=?iso-2022-jp?B?GyRCRnxLXBsoQg==?=", "\xE6\x97\xA5\xE6\x9C\xAC"},
      // Unknown charset: bytes left as they are.
      {"=?x-unknown?Q?=E9?=", "\xE9"},
      // Invalid bytes of a known charset become U+FFFD.
      {"=?utf-8?Q?a=FFb?=",
       "a\xEF\xBF\xBD"
       "b"},
      // Unknown encoding letter leaves the text undecoded.
      {"=?us-ascii?X?a=41?=", "a=41"},
      // An encoded word without its end is copied literally.
      {"pre =?utf-8?Q?abc", "pre =?utf-8?Q?abc"},
      {"=?utf-8?Q?ok?= then =?utf-8?Q", "ok then =?utf-8?Q"},
      // "=" inside Q text does not end the word early.
      {"=?us-ascii?Q?=3D?=", "="},
      {"=?us-ascii?Q?"
       "?=",
       ""},
  };
  // Decoding is static and needs no mail text.
  for (const auto& c : cases)
    EXPECT_EQ(CFetchedMail::DecodeHeaderText(c.first), c.second) << c.first;
}

TEST(FetchedMailTest, AddressAndDisplayNameParts) {
  EXPECT_EQ(CFetchedMail::GetAddressPart("\"Ann B\" <ann@x.org>"), "ann@x.org");
  EXPECT_EQ(CFetchedMail::GetAddressPart("ann@x.org"), "ann@x.org");
  // Empty brackets yield the whole input unchanged.
  EXPECT_EQ(CFetchedMail::GetAddressPart("odd <>"), "odd <>");
  EXPECT_EQ(CFetchedMail::GetDisplayName("\"Ann B\" <ann@x.org>"), "Ann B");
  EXPECT_EQ(CFetchedMail::GetDisplayName("  Ann <ann@x.org>"), "Ann");
  // A bare address has no display name.
  EXPECT_EQ(CFetchedMail::GetDisplayName("ann@x.org"), "");
}

TEST(FetchedMailTest, TagSubjectAsSpamPrefixesTheValue) {
  CFetchedMail m = Mail("From: f@x\r\nSubject: Hello\r\n there\r\nTo: t@x\r\n\r\nbody\r\n");
  m.TagSubjectAsSpam();
  // The tag goes right after "Subject:", before the value's original blank; the continuation line
  // is left alone.
  EXPECT_EQ(m.GetText(),
            "From: f@x\r\nSubject:**SPAM** : Hello\r\n there\r\nTo: t@x\r\n\r\nbody\r\n");
  EXPECT_EQ(m.GetSubject(), "**SPAM** : Hello there");
}

TEST(FetchedMailTest, LoadFromFileReadsWholeFileOrLogs) {
  testenv::TempDir dir;
  CConfigApp app;
  app.m_strDataFolder = dir.path() + "/";
  // 19 bytes with a NUL near the end: the whole file must be read, not just up to the NUL.
  std::string text("Subject: s\r\n\r\n\0tail", 19);
  testenv::WriteFile(dir / "a.mail", text);
  CFetchedMail m;
  ASSERT_TRUE(m.LoadFromFile(dir / "a.mail", app));
  EXPECT_EQ(m.GetText(), text);
  EXPECT_FALSE(m.LoadFromFile(dir / "missing.mail", app));
  // A failed load leaves the mail with no text, even after an earlier successful load.
  EXPECT_FALSE(m.HasText());
  EXPECT_NE(transporttest::ReceiveLog(app).find("Fail to load from the email file."),
            std::string::npos);
}

}  // namespace
