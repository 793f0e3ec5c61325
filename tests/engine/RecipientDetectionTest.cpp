/*
 * Tests CMessage::DetectRecipients against a domain account. Each call builds the mail from the
 * given headers, opens it, runs detection and renders every accepted destination as
 * "address/member index", so the cases can compare whole lists. DomainEnv sets up the enabled
 * headers, the two domains and the members once, and each test changes only the multiple and
 * anonymous flags before it calls Detect. Further tests cover the recipient limit and its log
 * line, a single account, the "all recipients" log line, and the zero result without an account or
 * an opened message.
 */
#include <gtest/gtest.h>

#include "EngineTestEnv.h"
#include "common/StrUtil.h"
#include "engine/mail/Message.h"

namespace {

using enginetest::AppEnv;

// A domain account for example.com and example.org with two members, and
// the recipient headers To, CC, X-RCPT-TO and Received enabled (X-To off).
struct DomainEnv : AppEnv {
  // Points into app.m_Config; tests change its flags between construction and Detect.
  CAccounts* account;

  DomainEnv() {
    CMasterConfig& c = app.m_Config;
    // The first field is 1 for these four and 0 only for X-TO, which the "disabled header" case
    // relies on.
    for (const char* name : {"TO", "CC", "X-RCPT-TO", "RECEIVED"})
      c.m_Preparsed.push_back({1, name, 1});
    c.m_Preparsed.push_back({0, "X-TO", 1});
    account = c.AddAccount("domain");
    account->m_ISMULTIPLE = 1;
    account->m_DEST = "example.com;example.org";
    // ParseDomains reads m_DEST, so it must follow the assignment; "sub.example.com" is later
    // shown not to count as one of these domains.
    account->ParseDomains();
    // Member indices follow push order, alice 0 and bob 1, matching the "/0" and "/1" in the
    // expectations; "/-1" marks an accepted address that is no member.
    for (const char* address : {"alice@example.com", "bob@example.org"}) {
      auto member = std::make_unique<DomainMember>();
      member->m_NAME = member->m_EMAIL = address;
      account->m_Members.push_back(std::move(member));
    }
  }

  // The accepted recipients as "address/member index".
  std::vector<std::string> Detect(const std::string& headers, int* result = nullptr) {
    CMessage m(app);
    // Each header case ends in CRLF, so the extra CRLF here closes the header block before the
    // body.
    EXPECT_EQ(m.Open(WriteMail("r.mail", headers + "\r\nbody\r\n")), 0);
    int r = m.DetectRecipients(account);
    if (result) *result = r;
    std::vector<std::string> out;
    for (const _MessageDestinations& d : m.m_Destinations) {
      EXPECT_EQ(d.m_Kind, "email");
      out.push_back(d.m_Address + "/" + std::to_string(d.m_nMemberIndex));
    }
    // Checked on every call: the result is 1 when at least one destination was accepted and 0 when
    // none was.
    EXPECT_EQ(r, out.empty() ? 0 : 1);
    return out;
  }
};

using Found = std::vector<std::string>;

TEST(RecipientDetection, HeadersGiveTheAccountsRecipients) {
  struct Case {
    const char* what;
    const char* headers;
    int anonymous;
    Found found;
  };
  // The "X-Quorvex-RCPT" cases show that header read without regard to case, with angle brackets
  // removed, and ahead of every other recipient header unless it is empty.
  const Case cases[] = {
      {"X-Quorvex-RCPT alone is the source",
       "X-Quorvex-RCPT: alice@example.com\r\nX-RCPT-TO: bob@example.org\r\n"
       "To: bob@example.org\r\n",
       1,
       {"alice@example.com/0"}},
      {"X-Quorvex-RCPT names several, enabled or not",
       "To: bob@example.org\r\nx-quorvex-rcpt: <alice@example.com>, nobody@example.org\r\n",
       1,
       {"alice@example.com/0", "nobody@example.org/-1"}},
      {"an empty X-Quorvex-RCPT falls back to the recipient headers",
       "X-Quorvex-RCPT:\r\nX-RCPT-TO: bob@example.org\r\n",
       1,
       {"bob@example.org/1"}},
      {"Received: the address in the for clause, lowered",
       "Received: from mx.example.net by in.example.com\r\n\tfor <ALICE@EXAMPLE.COM>; "
       "Tue, 1 Jan 2008 10:00:00 +0000\r\n",
       0,
       {"alice@example.com/0"}},
      {"one address in two headers is found once",
       "To: Alice <alice@example.com>\r\nCC: ALICE@example.com, bob@example.org\r\n",
       0,
       {"alice@example.com/0", "bob@example.org/1"}},
      {"a local non-member is dropped without anonymous recipients",
       "To: carol@example.com, alice@example.com\r\n",
       0,
       {"alice@example.com/0"}},
      {"a local non-member stays with anonymous recipients",
       "To: carol@example.com, alice@example.com\r\n",
       1,
       {"carol@example.com/-1", "alice@example.com/0"}},
      {"a foreign domain is dropped even with anonymous recipients",
       "To: dave@example.net, eve@sub.example.com\r\n",
       1,
       {}},
      {"a disabled header is not read", "X-To: alice@example.com\r\n", 1, {}},
      {"invalid addresses are dropped", "To: not an address, @example.com\r\n", 1, {}},
      {"no recipient header at all", "Subject: hello\r\n", 1, {}},
  };
  for (const Case& c : cases) {
    // A fresh environment per case, so one case's flags and mail file never reach the next.
    DomainEnv env;
    env.account->m_ALLOWANONYMOUS = c.anonymous;
    EXPECT_EQ(env.Detect(c.headers), c.found) << c.what;
  }
}

TEST(RecipientDetection, AddressesBeyondTheRecipientLimitAreIgnored) {
  DomainEnv env;
  env.account->m_ALLOWANONYMOUS = 1;
  const size_t total = CMessage::kMaxRecipients + 500;
  std::string headers = "To: alice@example.com\r\n";
  // Each CC line repeats ALICE first, a duplicate of the To address, then up to 90 new addresses.
  // With k = kMaxRecipients, alice plus u0 through u(k-2) fill the k places, so duplicates take
  // none.
  for (size_t n = 0; n < total;) {
    headers += "CC: ALICE@example.com";
    for (size_t i = 0; i < 90 && n < total; ++i, ++n) headers += Format(", u%zu@example.com", n);
    headers += "\r\n";
  }
  const Found found = env.Detect(headers);
  ASSERT_EQ(found.size(), CMessage::kMaxRecipients);
  EXPECT_EQ(found.front(), "alice@example.com/0");
  EXPECT_EQ(found[1], "u0@example.com/-1");
  EXPECT_EQ(found.back(), Format("u%zu@example.com/-1", CMessage::kMaxRecipients - 2));
  EXPECT_NE(
      env.SendLog().find(Format("more than %zu recipients in the mail, the others are ignored",
                                CMessage::kMaxRecipients)),
      std::string::npos);
}

// With m_ISMULTIPLE 0 even the foreign domain is kept, both with index -1, although anonymous
// recipients are off.
TEST(RecipientDetection, SingleAccountAcceptsEveryCandidate) {
  DomainEnv env;
  env.account->m_ISMULTIPLE = 0;
  env.account->m_ALLOWANONYMOUS = 0;
  EXPECT_EQ(env.Detect("To: alice@example.com, dave@example.net\r\n"),
            (Found{"alice@example.com/-1", "dave@example.net/-1"}));
}

TEST(RecipientDetection, LogsEveryCandidateAndNeedsAnAccount) {
  DomainEnv env;
  env.account->m_ALLOWANONYMOUS = 0;
  env.Detect("To: alice@example.com, dave@example.net\r\n");
  EXPECT_NE(env.SendLog().find("all recipients: alice@example.com, dave@example.net\n"),
            std::string::npos);

  CMessage m(env.app);
  ASSERT_EQ(m.Open(env.WriteMail("n.mail", "To: alice@example.com\r\n\r\n")), 0);
  // A null account yields 0 and leaves the destinations empty, even for a mail that names a
  // member.
  EXPECT_EQ(m.DetectRecipients(nullptr), 0);
  EXPECT_TRUE(m.m_Destinations.empty());

  CMessage unopened(env.app);
  // A message never opened also yields 0.
  EXPECT_EQ(unopened.DetectRecipients(env.account), 0);
}

}  // namespace
