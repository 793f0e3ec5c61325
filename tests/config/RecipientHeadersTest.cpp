/*
 * Tests CMasterConfig's recipient-header rules and its address parsing. The static checks
 * IsRecipientHeader and PreparsedKeyToHeader need no instance. The preparsed-list and address
 * tests build a CMasterConfig over a CAppCore and inspect m_Preparsed or an output vector
 * directly. InitDefaultPreparsed is expected to merge the built-in names into entries added before
 * it runs, and the address helpers to append each address at most once.
 */
#include <gtest/gtest.h>

#include "common/AppCore.h"
#include "config/MasterConfig.h"

namespace {

using Strings = std::vector<std::string>;

// The order matters: the InitDefaultPreparsed test expects the appended defaults in exactly this
// order.
const char* const kBuiltIn[] = {
    "TO",   "CC",           "BCC",         "X-RCPT-TO", "X-ENVELOPE-TO",      "X-RECIPIENT",
    "X-TO", "DELIVERED-TO", "ENVELOPE-TO", "RECEIVED",  "X-LYRIS-Message-ID", "X-ORIGINAL-TO"};

// The cast to unsigned char keeps std::tolower defined for bytes above 127, such as those of UTF-8
// text.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

TEST(RecipientHeaders, TheTwelveBuiltInNamesAreRecognisedInAnyCase) {
  for (const char* name : kBuiltIn) {
    EXPECT_TRUE(CMasterConfig::IsRecipientHeader(name)) << name;
    EXPECT_TRUE(CMasterConfig::IsRecipientHeader(Lower(name))) << name;
  }
  // A trailing blank makes "TO " a different name, so matching ignores case but not whitespace;
  // the empty name is rejected too.
  for (const char* other : {"FROM", "SUBJECT", "X-QUORVEX-RCPT", "", "TO "})
    EXPECT_FALSE(CMasterConfig::IsRecipientHeader(other)) << other;
}

TEST(RecipientHeaders, InitDefaultPreparsedAddsOnlyTheMissingNames) {
  CAppCore app;
  CMasterConfig c(app);
  CustomPreparsed own;
  own.m_Header = "to";
  own.m_Active = 0;
  c.AddPreparsed(own);
  CustomPreparsed custom;
  custom.m_Header = "X-Quorvex-RCPT";
  custom.m_Active = 1;
  c.AddPreparsed(custom);

  c.InitDefaultPreparsed();
  // 13 entries are the two added ones plus eleven defaults, since the configured "to" already
  // stands for "TO" regardless of case.
  ASSERT_EQ(c.m_Preparsed.size(), 13u);
  EXPECT_EQ(c.m_Preparsed[0].m_Header, "to");  // kept as configured
  EXPECT_EQ(c.m_Preparsed[0].m_Active, 0);
  EXPECT_EQ(c.m_Preparsed[1].m_Header, "X-Quorvex-RCPT");
  // kBuiltIn[i] lands at index i + 1 because the configured "to" takes the place of kBuiltIn[0]
  // and the custom entry occupies slot 1.
  for (size_t i = 1; i < 12; ++i) {
    const CustomPreparsed& p = c.m_Preparsed[i + 1];
    EXPECT_EQ(p.m_Header, kBuiltIn[i]);
    EXPECT_EQ(p.m_Default, 1) << p.m_Header;
    // Only CC and BCC (i = 1 and 2) are switched on by default.
    EXPECT_EQ(p.m_Active, i < 3 ? 1 : 0) << p.m_Header;
  }
  // A second call finds every name present and adds nothing.
  c.InitDefaultPreparsed();
  EXPECT_EQ(c.m_Preparsed.size(), 13u);
}

TEST(RecipientHeaders, ActiveLookupPassesOverSwitchedOffEntries) {
  CAppCore app;
  CMasterConfig c(app);
  CustomPreparsed off;
  off.m_Header = "X-TO";
  c.m_Preparsed.push_back(off);
  // A default-constructed entry counts as switched off here, so the header is not active.
  EXPECT_FALSE(c.IsPreparsedHeaderActive("x-to"));
  CustomPreparsed on = off;
  on.m_Active = 1;
  c.m_Preparsed.push_back(on);  // the same name listed twice, the second switched on
  // One active entry of the name is enough, even when an earlier entry of that name is off.
  EXPECT_TRUE(c.IsPreparsedHeaderActive("x-to"));
  EXPECT_FALSE(c.IsPreparsedHeaderActive("CC"));
}

// Keys match ignoring case, so xrcptto and XENVTO both map; unknown keys and the empty key come
// back unchanged.
TEST(RecipientHeaders, OldKeysMapToHeaderNames) {
  const std::pair<const char*, const char*> rows[] = {
      {"xrcptto", "X-RCPT-TO"},         {"XENVTO", "X-ENVELOPE-TO"},
      {"xrcpt", "X-RECIPIENT"},         {"XTO", "X-TO"},
      {"delto", "DELIVERED-TO"},        {"envto", "ENVELOPE-TO"},
      {"xlyris", "X-LYRIS-Message-ID"}, {"xoriginalto", "X-ORIGINAL-TO"},
      {"X-Custom", "X-Custom"},         {"", ""},
  };
  for (const auto& r : rows) EXPECT_EQ(CMasterConfig::PreparsedKeyToHeader(r.first), r.second);
}

// Each row starts from its before list. An address equal to one already listed, ignoring case, is
// skipped and the earlier spelling is kept. Entries without a usable address add nothing.
TEST(AddressLists, SplitAddressListAppendsSingleNewAddresses) {
  struct Row {
    const char* value;
    Strings before;
    Strings after;
  } rows[] = {
      {"John Doe <John@Example.com>, jane@example.org",
       {},
       {"John@Example.com", "jane@example.org"}},
      {"John Doe <John@Example.com>; jane@example.org",
       {},
       {"John@Example.com", "jane@example.org"}},
      // A joined list is never one entry: each address once.
      {"a@example.com;b@example.org", {}, {"a@example.com", "b@example.org"}},
      {"a@example.com; b@example.org", {}, {"a@example.com", "b@example.org"}},
      {"JOHN@example.com", {"john@EXAMPLE.com"}, {"john@EXAMPLE.com"}},
      {"x@example.com, x@example.com", {}, {"x@example.com"}},
      {"'quoted'@example.com", {}, {"quoted@example.com"}},
      {"not an address, <>, @example.com", {"keep@example.com"}, {"keep@example.com"}},
      {"\"a b\"@example.com", {}, {}},
      {"", {}, {}},
  };
  CAppCore app;
  CMasterConfig c(app);
  for (const auto& r : rows) {
    Strings list = r.before;
    c.SplitAddressList(r.value, list);
    EXPECT_EQ(list, r.after) << r.value;
  }
}

// Found addresses come back lowercased, and the domain must end the address, so
// example.com.evil.net and example.community do not count. The requested domain is trimmed and
// compared ignoring case; an empty domain finds nothing.
TEST(AddressLists, FindDomainAddressesTakesOnlyAddressesOfThatDomain) {
  struct Row {
    const char* domain;
    const char* text;
    Strings found;
  } rows[] = {
      {"example.com",
       "Alice <Alice@Example.com>, bob@other.org, \"C\" <c@example.com>",
       {"alice@example.com", "c@example.com"}},
      {"example.com",
       "a@example.com,b@example.com;c@example.com",
       {"a@example.com", "b@example.com", "c@example.com"}},
      {"example.com", "user@example.com.evil.net", {}},
      {"example.com", "user@example.community", {}},
      {"example.com", "user@example.com-evil.net", {}},
      {"example.com",
       "from relay by mx (for <rcpt@example.com>); Tue, 1 Oct 2024",
       {"rcpt@example.com"}},
      {"example.com", "user@example.com.evil.net, real@example.com", {"real@example.com"}},
      {"Example.COM ", "To: x@example.com", {"x@example.com"}},
      {"example.com", "nothing of that domain here", {}},
      {"", "a@example.com", {}},
  };
  CAppCore app;
  CMasterConfig c(app);
  for (const auto& r : rows) {
    Strings list;
    // The return value is 0 in every row, whether or not anything was found.
    EXPECT_EQ(c.FindDomainAddresses(r.domain, r.text, list), 0);
    EXPECT_EQ(list, r.found) << r.text;
  }
}

}  // namespace
