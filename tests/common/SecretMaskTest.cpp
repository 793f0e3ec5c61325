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
      // An '@' after the authority is no user-info.
      {"https://host/users/@me?mail=a@b.example", "https://host/users/@me?mail=a@b.example"},
      {"mailto:a@b.example and a://", "mailto:a@b.example and a://"},
      // Connection-string password keys, a braced value included.
      {"Driver={x};Server=h;UID=u;PWD=secret;Port=1", "Driver={x};Server=h;UID=u;PWD=***;Port=1"},
      {"Server=h;UID=u;PWD={p;w}}d};Port=1", "Server=h;UID=u;PWD=***;Port=1"},
      {"Driver={x};Password=secret", "Driver={x};Password=***"},
      {"Pwd = secret;UID=u;pwd=again;", "Pwd =***;UID=u;pwd=***;"},
      {"Invalid attribute PWD=secret in string", "Invalid attribute PWD=***"},
      {"ProxyPassword=x;Keep=1", "ProxyPassword=***;Keep=1"},
      {"a=1\nPWD=line one\nb=2", "a=1\nPWD=***\nb=2"},
      {"https://h/feed?password=abc;x=1", "https://h/feed?password=***;x=1"},
      // Nothing to mask.
      {"Server=h;UID=u;PasswordLength=8", "Server=h;UID=u;PasswordLength=8"},
      {"PASS ****", "PASS ****"},
      {"", ""},
  };
  for (const auto& [text, masked] : cases) EXPECT_EQ(MaskSecretsInText(text), masked) << text;
}

}  // namespace
