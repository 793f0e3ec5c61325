#pragma once
#include <cstddef>
#include <string>
#include <vector>

// `text` with every secret that sits inside another value masked ("***"),
// so that masking a masked text changes nothing:
// - the user-info of a link, up to the last "@" before its host whatever
//   the password holds ("https://user:pw@host/" -> "https://user:***@host/",
//   a lone name or token "***@"), every link of the text examined;
// - "user:pw@host:port" without a scheme (a proxy setting);
// - the value of a query or fragment parameter (after "?", "#" or "&")
//   whose name is or ends in token, key, apikey, api_key, access_token,
//   secret, sig, signature, auth, pass, passwd, password, pwd, passphrase,
//   credential(s), session, sessionid, sid or jwt, letter case ignored; the
//   words key, pass, sig, auth, sid, jwt and session only as a word of
//   their own ("api_key", "apiKey", not "monkey", "compass", "possession");
// - the value of a connection-string key that ends in PWD, PASSWD or
//   PASSWORD ("PWD=x;" -> "PWD=***;", a braced value included), which runs
//   to ";" or the end of its line;
// - "Password: x" (to the end of the line) and JSON "password": "x";
// - before all these, every known secret (SetKnownSecrets) wherever it
//   stands, as typed and percent-encoded, also quoted-printable ("=3D",
//   "=C3=A9", a soft line break "=" CR LF anywhere inside it),
//   HTML-escaped ("&amp;", "&#39;", "&#x27;") and both, each reading of
//   the text searched on its own.
// Every log line, trace, warning mail and copy that leaves the program
// passes through here. Any thread may call it; it takes time linear in the
// length of the text.
std::string MaskSecretsInText(const std::string& text);

// `text` masked whole, then cut to at most `length` bytes: a cut never
// leaves the beginning of a secret behind.
std::string MaskSecretsThenCut(const std::string& text, size_t length);

// Who holds a list of known secrets: the loaded configuration, or one
// update transfer.
enum class SecretSource { kConfiguration, kTransfer };

// Sets the secrets known from `source`. A configuration's secrets add to
// those of the configurations before it: a replaced password stays known
// until the process ends. A transfer's replace the last transfer's. Values
// under 4 characters (not bytes) are left to the pattern rules, so that
// ordinary words are never masked.
void SetKnownSecrets(SecretSource source, const std::vector<std::string>& values);

// For tests only: forgets the secrets of every source but those in use, as
// a new process would start.
void ForgetKnownSecretsInTests();

// Makes `values` known secrets for as long as it lives: a password typed on
// a page and used before Apply is known for the check that uses it. Values
// under 4 characters are left to the pattern rules, as above.
class KnownSecretsInUse {
 public:
  explicit KnownSecretsInUse(const std::vector<std::string>& values);
  ~KnownSecretsInUse();
  KnownSecretsInUse(const KnownSecretsInUse&) = delete;
  KnownSecretsInUse& operator=(const KnownSecretsInUse&) = delete;

 private:
  unsigned long long id_;
};

// The secrets that the pattern rules find in a configured value: a link's
// user-info password (or lone token) and the values of its secret query and
// fragment parameters, each as written and percent-decoded; a connection
// string's passwords.
std::vector<std::string> SecretsInValue(const std::string& value);
