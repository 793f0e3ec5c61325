#pragma once
#include <string>

// `text` with every secret that sits inside another value masked ("***"),
// so that masking a masked text changes nothing:
// - the user-info of a link, up to the last "@" before its host whatever
//   the password holds ("https://user:pw@host/" -> "https://user:***@host/",
//   a lone name or token "***@"), every link of the text examined;
// - "user:pw@host:port" without a scheme (a proxy setting);
// - the value of a query parameter (after "?" or "&") whose name is or ends
//   in token, key, apikey, api_key, access_token, secret, sig, signature,
//   auth, pass, passwd, password or pwd, letter case ignored; the short
//   words key, pass, sig and auth only as a word of their own ("api_key",
//   "apiKey", not "monkey" or "compass");
// - the value of a connection-string key that ends in PWD, PASSWD or
//   PASSWORD ("PWD=x;" -> "PWD=***;", a braced value included), which runs
//   to ";" or the end of its line;
// - "Password: x" (to the end of the line) and JSON "password": "x".
// Every log line, trace, warning mail and copy that leaves the program
// passes through here.
std::string MaskSecretsInText(const std::string& text);
