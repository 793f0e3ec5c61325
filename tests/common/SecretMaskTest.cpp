#include "common/SecretMask.h"

#include <gtest/gtest.h>

#include <string>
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
  SetKnownSecrets(SecretSource::kTransfer, {});
  EXPECT_EQ(MaskSecretsInText("typed Upd4te-pw"), "typed Upd4te-pw");
  EXPECT_EQ(MaskSecretsInText("S3/cr3t!x"), "***");
  SetKnownSecrets(SecretSource::kConfiguration, {});
  EXPECT_EQ(MaskSecretsInText("S3/cr3t!x"), "S3/cr3t!x");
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
