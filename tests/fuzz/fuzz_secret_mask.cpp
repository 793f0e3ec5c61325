// The masking of secrets in every text that leaves the program: an input is
// any text. Masking a masked text changes nothing, a password written in
// one of the forms the mask covers is masked whatever text stands before
// and after it (the first and second half of the input), so is a known
// secret quoted-printable with a soft line break where the input's first
// byte says, HTML-escaped, and HTML inside quoted-printable, and a text
// made only of ordinary log fragments, chosen by the input's bytes, comes
// back unchanged.
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "FuzzSupport.h"
#include "common/SecretMask.h"
#include "common/StrUtil.h"

namespace {

const char kSecret[] = "Zq7SecretZq7";

// Each form holds kSecret in place of its "%s".
const char* const kForms[] = {
    "https://user:%s@feeds.example/rss",
    "https://user:Hash#%s@feeds.example:8080/rss",
    "http://user:two words %s@feeds.example/rss?to=a@b.example",
    "https://%s@feeds.example/",
    "https://feeds.example/rss?x=1&token=%s&y=2",
    "https://feeds.example/rss?API_KEY=%s#top",
    "user:%s@proxy.example:3128",
    "Driver={x};UID=u;PWD=%s;Port=1",
    "\nPassword: %s\n",
    "{\"user\": \"bob\", \"password\": \"%s\"}",
    "https://feeds.example/rss.xml#x=1&access_token=%s",
    "http://bob@corp.example:%s@feeds.example/rss",
    "http://bob:@%s#x@feeds.example/rss",
    "http://bob:\"<%s>\"@feeds.example/rss",
};

// Known secrets: one as typed and HTML-escaped, one that holds a literal
// HTML reference, each also with a soft line break; one that holds "=".
const char kKnown[] = "Zq7Kn0wn'&Pw-x";
const char kLiteralReference[] = "Zq7Ty&#x41;ped-Pw-x";
const char kWithEquals[] = "Zq7=Kn'Pw-x";
const char* const kKnownForms[] = {
    "%s",
    "Zq7Kn0wn&#39;&amp;Pw-x",
    "Zq7Kn0wn&apos;&#x26;Pw-x",
    kLiteralReference,
};
const char* const kSoftBreaks[] = {"=\r\n", "=\r", "="};
// Forms whole: the "&" of HTML written "=26" in quoted-printable, and the
// HTML-escaped "=" secret alone and in quoted-printable.
const char* const kWholeForms[] = {
    "Zq7Kn0wn=26#39;=26amp;Pw-x",
    "Zq7=Kn&#39;Pw-x",
    "Zq7=3DKn=26#39;Pw-x",
};

// The form with a soft line break inside it, after the byte `at` chooses.
std::string Broken(const std::string& form, size_t at, const char* lineBreak) {
  at = 1 + at % (form.size() - 1);
  return form.substr(0, at) + lineBreak + form.substr(at);
}

// What log lines hold besides secrets, and what stands between them.
const char* const kFragments[] = {
    "bob@example.org",
    "<alice.b+tag@mail.example.com>",
    "<20260610.1a2b@mail.example.org>",
    "RCPT TO:<bob@example.org>",
    "MAIL FROM:<alice@example.org> SIZE=2048",
    "10:00:01",
    "2026-06-10",
    "Wed, 10 Jun 2026 10:00:01 +0200",
    "192.0.2.10:110",
    "[2001:db8::1]:995",
    "2001:db8::1",
    "pop.example.org:995",
    "https://feeds.example.org/rss.xml",
    "http://mail.example.com:8080",
    "https://h.example:8443/feed?lang=en&page=2#top",
    "http://feeds.example.org",
    "Mail 12 Received",
    "+OK 2048 octets",
    "250 2.0.0 Ok",
    "user=bob",
    "box\\1",
};
const char* const kSeparators[] = {" ", ". ", ", ", ": ", " : ", "; ", "\n", "\t", " - "};

// The fragments and separators that the input's bytes choose in turn.
std::string OrdinaryText(const uint8_t* data, size_t size) {
  std::string text;
  for (size_t i = 0; i < size; ++i) {
    if (i > 0) text += kSeparators[data[i] / 16 % std::size(kSeparators)];
    text += kFragments[data[i] % std::size(kFragments)];
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool known =
      (SetKnownSecrets(SecretSource::kConfiguration, {kKnown, kLiteralReference, kWithEquals}),
       true);
  (void)known;
  const std::string ordinary = OrdinaryText(data, size);
  if (MaskSecretsInText(ordinary) != ordinary)
    fuzz::Fail("an ordinary text changes:\n" + ordinary + "\n->\n" + MaskSecretsInText(ordinary));
  const std::string text = fuzz::Text(data, size);
  const std::string masked = MaskSecretsInText(text);
  if (MaskSecretsInText(masked) != masked)
    fuzz::Fail("masking the masked text changes it:\n" + masked + "\n" + MaskSecretsInText(masked));
  if (text.find(kSecret) != std::string::npos || text.find("Zq7") != std::string::npos ||
      text.find("Pw-x") != std::string::npos)
    return 0;
  const std::string before = text.substr(0, text.size() / 2) + " ";
  const std::string after = " " + text.substr(text.size() / 2);
  for (const char* form : kForms) {
    const std::string withSecret = before + Format(form, kSecret) + after;
    const std::string result = MaskSecretsInText(withSecret);
    if (result.find(kSecret) != std::string::npos)
      fuzz::Fail("the password stays in:\n" + withSecret + "\n->\n" + result);
  }
  const auto expectMasked = [&before, &after](const std::string& form) {
    const std::string withSecret = before + form + after;
    const std::string result = MaskSecretsInText(withSecret);
    if (result.find("Zq7") != std::string::npos || result.find("Pw-x") != std::string::npos)
      fuzz::Fail("the known secret stays in:\n" + withSecret + "\n->\n" + result);
  };
  for (const char* form : kKnownForms) {
    const std::string typed = Format(form, kKnown);
    for (const char* lineBreak : kSoftBreaks)
      expectMasked(Broken(typed, size > 0 ? data[0] : 0, lineBreak));
  }
  for (const char* form : kWholeForms) expectMasked(form);
  return 0;
}
