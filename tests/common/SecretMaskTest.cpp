#include "common/SecretMask.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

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

}  // namespace
