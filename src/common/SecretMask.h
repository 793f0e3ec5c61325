#pragma once
#include <string>

// `text` with every password that sits inside another value masked: the
// user-info of a URL ("https://user:pw@host/" -> "https://user:***@host/",
// a lone name or token "***@") and the value of a connection-string key
// that ends in PWD or PASSWORD ("PWD=x;" -> "PWD=***;", a braced value
// included). The value of a key runs to ";" or the end of its line.
// Every log line, trace and copy that leaves the program passes through
// here.
std::string MaskSecretsInText(const std::string& text);
