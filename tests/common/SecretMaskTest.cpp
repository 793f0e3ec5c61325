#include "common/SecretMask.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>

#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

TEST(SecretMask, PasswordsInsideOtherValuesAreMasked) {
  const std::pair<const char*, const char*> cases[] = {
      // The user-info of a link.
      {"https://user:password@host/feed.xml", "https://user:***@host/feed.xml"},
      {"Update RSS Feed for a : b : http://u:p@h:8080/x?y=z",
       "Update RSS Feed for a : b : "
       "http://u:***@h:8080/x?y=z"},
      {"https://token@host/", "https://***@host/"},
      {"https://u:p@ss@host/", "https://u:***@host/"},
      {"two https://a:1@h1/ and ftp://b:2@h2", "two https://a:***@h1/ and ftp://b:***@h2"},
      {"<link>https://u:p@h</link>", "<link>https://u:***@h</link>"},
      {"http://u:pw@[::1]:8080/", "http://u:***@[::1]:8080/"},
      // A password holding what ends a user-info elsewhere: up to the last
      // '@' before the host.
      {"http://u:Hash#Pw@host/", "http://u:***@host/"},
      {"http://u:a/b?c@host/feed", "http://u:***@host/feed"},
      {"http://u:two words@host/feed", "http://u:***@host/feed"},
      {"\n Your Rss Link : http://u:Hash#Pw@host/ \t was not downloaded",
       "\n Your Rss Link : http://u:***@host/ \t was not downloaded"},
      // A user name that is an address; a password holding a quote, an
      // angle bracket or a tab, or beginning with "@".
      {"http://user@corp.example:pw@host/feed", "http://user@corp.example:***@host/feed"},
      {"http://bob@corp.example@host:8080/feed", "http://***@host:8080/feed"},
      {"http://user@host:8080/feed", "http://***@host:8080/feed"},
      {"http://u:a\"b@host/feed", "http://u:***@host/feed"},
      {"<a href=\"http://u:x<y>z@host/\">", "<a href=\"http://u:***@host/\">"},
      {"http://u:a\tb@host/feed", "http://u:***@host/feed"},
      {"http://u:@pw@host/feed", "http://u:***@host/feed"},
      {"http://u:@Hash#pw@host/feed", "http://u:***@host/feed"},
      {"http://u:@p w@host/feed", "http://u:***@host/feed"},
      {"\"http://u:p@h/\" <bob@example.org>", "\"http://u:***@h/\" <bob@example.org>"},
      // ... but an address later in the text is no host of the link.
      {"http://u:pw@host/x?mail=a@b.example", "http://u:***@host/x?mail=a@b.example"},
      {"http://u:pw@h1/ mailed to bob@example.org", "http://u:***@h1/ mailed to bob@example.org"},
      {"http://u:a b@h1/ mailed to bob@example.org", "http://u:***@h1/ mailed to bob@example.org"},
      // Every link is examined, also one right after a link without a path.
      {"Proxy=http://proxy.example:3128;Feed=https://user:S3cret@feeds.example/rss",
       "Proxy=http://proxy.example:3128;Feed=https://user:***@feeds.example/rss"},
      {"http://a.example,https://user:S3cret@b.example/",
       "http://a.example,https://user:***@b.example/"},
      {"http://a.example=https://user:S3cret@b.example/",
       "http://a.example=https://user:***@b.example/"},
      {"http://a.example(https://user:S3cret@b.example/)",
       "http://a.example(https://user:***@b.example/)"},
      {"http://a.example https://user:S3cret@b.example/",
       "http://a.example https://user:***@b.example/"},
      {"http://a.example:8080,https://user:S3cret@b.example/",
       "http://a.example:8080,https://user:***@b.example/"},
      // Without a scheme: the colon-password and the port make it a secret.
      {"proxy u:pw@proxy:3128 failed", "proxy u:***@proxy:3128 failed"},
      {"Proxy=u:p@ss/x@proxy.example:3128;", "Proxy=u:***@proxy.example:3128;"},
      {"u:pw@[::1]:1080", "u:***@[::1]:1080"},
      // An '@' after the authority is no user-info, nor is an address.
      {"https://host/users/@me?mail=a@b.example", "https://host/users/@me?mail=a@b.example"},
      {"http://host:8080/feed?to=a@b.example", "http://host:8080/feed?to=a@b.example"},
      {"http://host:8080 for bob@example.org", "http://host:8080 for bob@example.org"},
      {"mailto:a@b.example and a://", "mailto:a@b.example and a://"},
      {"RCPT TO:<bob@example.org>", "RCPT TO:<bob@example.org>"},
      {"To:bob@example.org", "To:bob@example.org"},
      {"MAIL FROM:bob@example.org SIZE=10", "MAIL FROM:bob@example.org SIZE=10"},
      {"user@example.org:25", "user@example.org:25"},
      // A colon after a host that begins no password.
      {"http://feeds.example.org: bob@example.com", "http://feeds.example.org: bob@example.com"},
      {"http://mail.example.com:8080. bob@example.com",
       "http://mail.example.com:8080. bob@example.com"},
      {"see http://h.example:80: a@b.example", "see http://h.example:80: a@b.example"},
      {"<http://h.example/feed> <bob@example.org> 10:00:01 [::1]:995 <a1.b@host.example>",
       "<http://h.example/feed> <bob@example.org> 10:00:01 [::1]:995 <a1.b@host.example>"},
      // Query parameters whose name is or ends in a secret word.
      {"https://h/rss?token=abc123&x=1", "https://h/rss?token=***&x=1"},
      {"https://h/rss?x=1&api_key=abc#top", "https://h/rss?x=1&api_key=***#top"},
      {"https://h/rss?pass=abc", "https://h/rss?pass=***"},
      {"https://h/rss?passwd=abc&secret=def", "https://h/rss?passwd=***&secret=***"},
      {"https://h/?access_token=a&apikey=b&apiKey=c&X-Amz-Signature=d&sig=e&auth=f&PWD=g",
       "https://h/?access_token=***&apikey=***&apiKey=***&X-Amz-Signature=***&sig=***&auth=***"
       "&PWD=***"},
      {"feeds.example/rss?user_pass=abc def", "feeds.example/rss?user_pass=*** def"},
      {"https://h/feed?password=abc;x=1", "https://h/feed?password=***;x=1"},
      // ... after "#" as after "?", and session identifiers.
      {"https://h/feed.xml#access_token=abc123", "https://h/feed.xml#access_token=***"},
      {"https://h/feed#x=1&token=abc", "https://h/feed#x=1&token=***"},
      {"https://h/?session=a&SessionId=b&sid=c&jwt=d&passphrase=e&credential=f&credentials=g",
       "https://h/?session=***&SessionId=***&sid=***&jwt=***&passphrase=***&credential=***"
       "&credentials=***"},
      {"https://h/?consider=1&possession=2&jwtx=3", "https://h/?consider=1&possession=2&jwtx=3"},
      // ... and near misses: a word that only contains one, a value that is
      // no secret.
      {"https://h/rss?passage=1&compass=north&monkey=2&keyword=k&author=a&bypass=1",
       "https://h/rss?passage=1&compass=north&monkey=2&keyword=k&author=a&bypass=1"},
      {"https://h/rss?sort=key&q=token", "https://h/rss?sort=key&q=token"},
      {"https://h/rss?token=", "https://h/rss?token="},
      // Connection-string password keys, a braced value included.
      {"Driver={x};Server=h;UID=u;PWD=secret;Port=1", "Driver={x};Server=h;UID=u;PWD=***;Port=1"},
      {"Server=h;UID=u;PWD={p;w}}d};Port=1", "Server=h;UID=u;PWD=***;Port=1"},
      {"Driver={x};Password=secret", "Driver={x};Password=***"},
      {"Pwd = secret;UID=u;pwd=again;", "Pwd =***;UID=u;pwd=***;"},
      {"Invalid attribute PWD=secret in string", "Invalid attribute PWD=***"},
      {"ProxyPassword=x;Keep=1", "ProxyPassword=***;Keep=1"},
      {"a=1\nPWD=line one\nb=2", "a=1\nPWD=***\nb=2"},
      {"Server=h;UID=u;PasswordLength=8;compass=1;Token=t",
       "Server=h;UID=u;PasswordLength=8;compass=1;Token=t"},
      // "Password: x" and JSON.
      {"Password: hunter 2\nnext", "Password: ***\nnext"},
      {"user: bob, proxy-passwd:x", "user: bob, proxy-passwd:***"},
      {"Password: \"a b\" kept", "Password: \"***\" kept"},
      {"{\"user\":\"bob\",\"password\":\"x\\\"y\"}", "{\"user\":\"bob\",\"password\":\"***\"}"},
      {"{\"db_password\" : \"x\", \"n\": 1}", "{\"db_password\" : \"***\", \"n\": 1}"},
      {"{\"pwd\": 12345}", "{\"pwd\": ***}"},
      {"ftp://password:x@host/", "ftp://password:***@host/"},
      {"Password:", "Password:"},
      {"PasswordLength: 8, passage: x", "PasswordLength: 8, passage: x"},
      // Nothing to mask.
      {"PASS ****", "PASS ****"},
      {"a001 login \"bob\" ****", "a001 login \"bob\" ****"},
      {"2024-06-10 10:00:00 Mail 1 Received : host box\\1 : +OK 12",
       "2024-06-10 10:00:00 Mail 1 Received : host box\\1 : +OK 12"},
      {"", ""},
  };
  for (const auto& [text, masked] : cases) {
    EXPECT_EQ(MaskSecretsInText(text), masked) << text;
    EXPECT_EQ(MaskSecretsInText(masked), masked) << masked;
  }
}

// The configuration's secrets are masked wherever they stand, also in forms
// no pattern knows; short values are left alone.
TEST(SecretMask, KnownSecretsAreMaskedByValue) {
  const std::string unknownForm = "feed reader:Bl4nk Pw=x@h.example:8080/feed";
  EXPECT_EQ(MaskSecretsInText(unknownForm), unknownForm);
  SetKnownSecrets(SecretSource::kConfiguration,
                  {"pw with blank=&;,(", "S3/cr3t!x", "S3/cr3t!x-longer", "abc", "Bl4nk Pw=x"});
  SetKnownSecrets(SecretSource::kTransfer, {"Upd4te-pw"});
  const std::pair<const char*, const char*> cases[] = {
      {"proxy u:pw with blank=&;,(@proxy:3128 failed", "proxy u:***@proxy:3128 failed"},
      {"-ERR password S3/cr3t!x rejected", "-ERR password *** rejected"},
      {"x S3%2Fcr3t%21x y S3%2fcr3t%21x", "x *** y ***"},
      {"S3/cr3t!x-longer and S3/cr3t!x", "*** and ***"},
      {"S3/cr3t!S3/cr3t!x", "S3/cr3t!***"},
      {"typed Upd4te-pw", "typed ***"},
      {unknownForm.c_str(), "feed reader:***@h.example:8080/feed"},
      {"abc and ab", "abc and ab"},
  };
  for (const auto& [text, masked] : cases) {
    EXPECT_EQ(MaskSecretsInText(text), masked) << text;
    EXPECT_EQ(MaskSecretsInText(masked), masked) << masked;
  }
  // A transfer's secrets go with it; a configuration's stay known after
  // the configuration replaced them.
  SetKnownSecrets(SecretSource::kTransfer, {});
  EXPECT_EQ(MaskSecretsInText("typed Upd4te-pw"), "typed Upd4te-pw");
  SetKnownSecrets(SecretSource::kConfiguration, {"N3w-S3cret"});
  SetKnownSecrets(SecretSource::kConfiguration, {"N3w-S3cret"});
  EXPECT_EQ(MaskSecretsInText("S3/cr3t!x N3w-S3cret"), "*** ***");
  ForgetKnownSecretsInTests();
  EXPECT_EQ(MaskSecretsInText("S3/cr3t!x"), "S3/cr3t!x");
}

// The limit of 4 counts characters: a two-character password of
// three-byte characters leaves those characters alone.
TEST(SecretMask, ShortSecretsAreCountedInCharacters) {
  SetKnownSecrets(SecretSource::kConfiguration, {"\xe6\x97\xa5\xe6\x9c\xac", "\xc3\xb1" "a\xc3\xb1" "a"});
  EXPECT_EQ(MaskSecretsInText("\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e \xc3\xb1" "a\xc3\xb1" "a"),
            "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e ***");
  ForgetKnownSecretsInTests();
}

std::string Hex(unsigned char byte, const char* digits) {
  return {digits[byte >> 4], digits[byte & 15]};
}

// Quoted-printable as an encoder writes it: "=" and bytes outside ASCII as
// "=XX"; `all` encodes every byte but letters and digits.
std::string QuotedPrintable(const std::string& text, const char* digits, bool all = false) {
  std::string out;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool alnum = std::isalnum(byte) != 0 && byte < 0x80;
    if (c == '=' || byte >= 0x80 || (all && !alnum))
      out += "=" + Hex(byte, digits);
    else
      out += c;
  }
  return out;
}

std::string HtmlEscaped(const std::string& text, bool numeric) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += numeric ? "&#38;" : "&amp;"; break;
      case '<': out += numeric ? "&#x3C;" : "&lt;"; break;
      case '>': out += numeric ? "&#x3e;" : "&gt;"; break;
      case '"': out += numeric ? "&#34;" : "&quot;"; break;
      case '\'': out += numeric ? "&#39;" : "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

// `text` with `lineBreak` after its first `at` bytes, where a
// quoted-printable encoder may break a line: never inside "=XX".
std::string SoftBreakAt(const std::string& text, size_t at, const std::string& lineBreak) {
  return text.substr(0, at) + lineBreak + text.substr(at);
}

bool InsideEncodedByte(const std::string& text, size_t at) {
  return (at >= 1 && text[at - 1] == '=') || (at >= 2 && text[at - 2] == '=');
}

// A log file keeps a soft line break as a lone "="; before two hex digits,
// in a text that also holds "=XX", it reads either way.
bool Ambiguous(const std::string& text, size_t at, const std::string& lineBreak) {
  return lineBreak == "=" && at + 1 < text.size() && std::isxdigit(text[at]) != 0 &&
         std::isxdigit(text[at + 1]) != 0 && text.find('=') != std::string::npos;
}

// `form` with a soft line break at every position, in each form a text may
// hold it: as sent, as the send log's trace has it with its line feeds
// removed, and as the log file keeps it.
std::vector<std::string> SoftBrokenEverywhere(const std::string& form) {
  std::vector<std::string> broken;
  for (const std::string lineBreak : {"=\r\n", "=\r", "=\n", "=", "= \r\n"})
    for (size_t at = 1; at < form.size(); ++at)
      if (!InsideEncodedByte(form, at) && !Ambiguous(form, at, lineBreak))
        broken.push_back(SoftBreakAt(form, at, lineBreak));
  return broken;
}

// `form` of a known secret is masked whole between each of `arounds`, and
// masking the masked text changes nothing.
void ExpectMaskedBetween(const std::string& form, const std::vector<std::string>& arounds) {
  for (const std::string& around : arounds) {
    const std::string text = around + form + "\r\n" + around;
    const std::string masked = MaskSecretsInText(text);
    EXPECT_EQ(masked, around + "***\r\n" + around) << text;
    EXPECT_EQ(MaskSecretsInText(masked), masked) << masked;
  }
}

// A known secret is masked however the text around it was wrapped or
// escaped: quoted-printable with a soft line break at every position,
// HTML-escaped, and both, as an item mail holds it.
TEST(SecretMask, KnownSecretsAreMaskedInEveryWrapping) {
  const std::vector<std::string> secrets = {
      "Fe'ed&Pw-77x", "eyJhbGciOi.J9-Tok3n_ab", "P\xc3\xa4ss=w\xc3\xb6rd<1>\"", "DEADbeef0123"};
  SetKnownSecrets(SecretSource::kConfiguration, secrets);
  for (const std::string& secret : secrets) {
    std::vector<std::string> forms = {
        QuotedPrintable(secret, "0123456789ABCDEF"),
        QuotedPrintable(secret, "0123456789abcdef"),
        QuotedPrintable(secret, "0123456789ABCDEF", true),
        HtmlEscaped(secret, false),
        HtmlEscaped(secret, true),
        QuotedPrintable(HtmlEscaped(secret, false), "0123456789ABCDEF"),
        QuotedPrintable(HtmlEscaped(secret, true), "0123456789abcdef"),
    };
    // Soft line breaks only in the quoted-printable forms.
    for (const size_t f : {0, 1, 2, 5, 6})
      for (std::string& broken : SoftBrokenEverywhere(forms[f])) forms.push_back(std::move(broken));
    for (const std::string& form : forms) ExpectMaskedBetween(form, {"x ", "a=b&c ", ""});
  }
  // Soft line breaks and escapes elsewhere stay as they are.
  const std::string wrapped =
      "<p>Tom &amp; Jerry&#39;s caf=C3=A9 =\r\nis open</p> a=3Db &lt;x&gt; &#0; &bogus;";
  EXPECT_EQ(MaskSecretsInText(wrapped), wrapped);
  ForgetKnownSecretsInTests();
}

// Each reading of a text finds a secret on its own, whatever the others
// need: a secret that holds a literal HTML reference in quoted-printable
// text, an HTML-escaped secret that holds "=", an "&" written "=26", and
// HTML escaping inside or outside quoted-printable.
TEST(SecretMask, EachReadingOfATextFindsASecretOnItsOwn) {
  const std::vector<std::string> secrets = {"Ty&#x41;ped-Pw-46", "=B'L", "Fe'ed&Pw-77x",
                                            "Lit&amp;=3D\"Pw"};
  SetKnownSecrets(SecretSource::kConfiguration, secrets);
  const char* const upper = "0123456789ABCDEF";
  const char* const lower = "0123456789abcdef";
  for (const std::string& secret : secrets) {
    // Quoted-printable forms, to be broken at every position.
    const std::vector<std::string> quoted = {
        QuotedPrintable(secret, upper), QuotedPrintable(secret, lower, true),
        QuotedPrintable(HtmlEscaped(secret, false), upper),
        QuotedPrintable(HtmlEscaped(secret, true), upper, true),  // "&" as "=26"
    };
    std::vector<std::string> forms = {secret, HtmlEscaped(secret, false),
                                      HtmlEscaped(secret, true)};
    forms.insert(forms.end(), quoted.begin(), quoted.end());
    for (const std::string& form : quoted)
      for (std::string& broken : SoftBrokenEverywhere(form)) forms.push_back(std::move(broken));
    // HTML-escaped after it was quoted-printable.
    for (const std::string& broken : SoftBrokenEverywhere(QuotedPrintable(secret, upper)))
      forms.push_back(HtmlEscaped(broken, true));
    for (const std::string& form : forms)
      ExpectMaskedBetween(form, {"x ", "a=3Db &amp; ", "a=b&c ", ""});
  }
  // What a secret's references stand for, and its near misses, are no
  // secret.
  for (const std::string ordinary :
       {"TyAped-Pw-46 Ty&#x42;ped-Pw-46 Ty=26#x41;ped-Pw-47", "=B&#39;K =3DB'K B'L",
        "Fe&#39;ed&amp;Pw-78x Fe=27ed&Pw-77 Lit&amp;=3D\"Pv"}) {
    EXPECT_EQ(MaskSecretsInText(ordinary), ordinary);
  }
  ForgetKnownSecretsInTests();
}

// A text cut for a log, a mail or a screen is masked whole first: an echoed
// secret across the cut leaves none of its beginning.
TEST(SecretMask, TextsAreMaskedBeforeTheyAreCut) {
  const std::string secret = "Ech0ed-Passw0rd-1";
  SetKnownSecrets(SecretSource::kConfiguration, {secret});
  const size_t cut = 40;
  for (size_t at = 0; at <= cut; ++at) {
    const std::string before(at, '.');
    const std::string text = "-ERR " + before + secret + " rejected";
    const std::string expected = ("-ERR " + before + "*** rejected").substr(0, cut);
    EXPECT_EQ(MaskSecretsThenCut(text, cut), expected) << at;
  }
  EXPECT_EQ(MaskSecretsThenCut("short", cut), "short");
  ForgetKnownSecretsInTests();
}

// A typed password is known while the check that uses it runs, also when
// checks overlap.
TEST(SecretMask, SecretsInUseAreKnownWhileTheyAreUsed) {
  {
    const KnownSecretsInUse first({"Typ3d-first"});
    {
      const KnownSecretsInUse second({"Typ3d-second", "ab"});
      EXPECT_EQ(MaskSecretsInText("Typ3d-first Typ3d-second ab"), "*** *** ab");
    }
    EXPECT_EQ(MaskSecretsInText("Typ3d-first Typ3d-second"), "*** Typ3d-second");
  }
  EXPECT_EQ(MaskSecretsInText("Typ3d-first"), "Typ3d-first");
}

// Lists set from two threads at once, one slow to build, while a third
// masks: what masks at the end is what the lists at the end make, whichever
// build ended last.
TEST(SecretMask, TheLastListWinsOverOverlappingRebuilds) {
  std::vector<std::string> slow;
  for (int i = 0; i < 20000; ++i) slow.push_back("Many-" + std::to_string(i));
  slow.push_back("Sl0w-list");
  const std::string text = "Sl0w-list F4st-list";
  for (int round = 0; round < 10; ++round) {
    std::atomic<bool> built{false};
    std::thread masker([&] {
      while (!built) EXPECT_NE(MaskSecretsInText(text), "");
    });
    std::thread first([&] { SetKnownSecrets(SecretSource::kTransfer, slow); });
    std::thread second([] { SetKnownSecrets(SecretSource::kTransfer, {"F4st-list"}); });
    first.join();
    second.join();
    built = true;
    masker.join();
    const std::string masked = MaskSecretsInText(text);
    { const KnownSecretsInUse rebuild({}); }
    EXPECT_EQ(MaskSecretsInText(text), masked) << round;
  }
  SetKnownSecrets(SecretSource::kTransfer, {});
}

TEST(SecretMask, SecretsInAValueAreTheValuesThePatternsMask) {
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"https://u:p%40ss@h/feed?x=1&token=t0k#access_token=frag",
       {"p%40ss", "t0k", "frag", "p@ss"}},
      {"http://user@corp.example:pw@host/feed", {"pw"}},
      {"https://tok@host/", {"tok"}},
      {"reader:Bl4nk Pw=x@h.example:8080/feed", {"Bl4nk Pw=x"}},
      {"https://feeds.example:8080/rss?q=1#top", {}},
      {"Driver={x};Server=db;UID=u;PWD={p;w}}d};Port=1", {"{p;w}}d}"}},
  };
  for (const auto& [link, secrets] : cases) EXPECT_EQ(SecretsInValue(link), secrets) << link;
}

}  // namespace
