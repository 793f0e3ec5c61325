#include "common/SecretMask.h"

#include <cstring>
#include <utility>

namespace {

constexpr size_t npos = std::string::npos;

bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool IsAlpha(char c) { return IsLower(c) || IsUpper(c); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool IsAlnum(char c) { return IsAlpha(c) || IsDigit(c); }
// Blanks and control characters.
bool IsSpace(char c) { return static_cast<unsigned char>(c) <= ' ' || c == '\x7f'; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool In(char c, const char* set) { return c != '\0' && std::strchr(set, c) != nullptr; }
char Lower(char c) { return IsUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

// The text with chosen ranges replaced by "***", each range after the
// last.
class Rewriter {
 public:
  explicit Rewriter(const std::string& text) : text_(text) {}
  void Mask(size_t begin, size_t end) {
    out_.append(text_, copied_, begin - copied_);
    out_ += "***";
    copied_ = end;
    changed_ = true;
  }
  // Where the text is still as it came.
  size_t Copied() const { return copied_; }
  std::string Result() {
    if (!changed_) return text_;
    out_.append(text_, copied_, npos);
    return out_;
  }

 private:
  const std::string& text_;
  std::string out_;
  size_t copied_ = 0;
  bool changed_ = false;
};

// ---- Names of secret values

bool IsNameChar(char c) { return IsAlnum(c) || In(c, "_-."); }

// `name` ends in `word` (lower case), letter case ignored. A word `alone`
// must also stand on its own: the whole name, after a non-letter, or a
// capital after a small letter ("apiKey").
bool EndsInWord(const std::string& name, const char* word, bool alone) {
  const size_t n = std::strlen(word);
  if (name.size() < n) return false;
  const size_t at = name.size() - n;
  for (size_t i = 0; i < n; ++i)
    if (Lower(name[at + i]) != word[i]) return false;
  if (!alone || at == 0) return true;
  const char before = name[at - 1];
  return !IsAlpha(before) || (IsLower(before) && IsUpper(name[at]));
}

bool IsPasswordName(const std::string& name) {
  for (const char* word : {"pwd", "passwd", "password"})
    if (EndsInWord(name, word, false)) return true;
  return false;
}

bool IsSecretQueryName(const std::string& name) {
  if (IsPasswordName(name)) return true;
  for (const char* word : {"token", "apikey", "api_key", "access_token", "secret", "signature"})
    if (EndsInWord(name, word, false)) return true;
  // These end ordinary words too ("monkey", "compass").
  for (const char* word : {"key", "pass", "sig", "auth"})
    if (EndsInWord(name, word, true)) return true;
  return false;
}

// ---- User-info

bool IsSchemeChar(char c) { return IsAlnum(c) || In(c, "+-."); }
bool IsHostChar(char c) { return IsAlnum(c) || In(c, "-._~%"); }
bool IsUserChar(char c) { return !IsSpace(c) && !In(c, ":@/?#[]\"<>\\"); }

// The end of the host, and its port, that begins at `pos`, when what
// follows them cannot be more of a user-info; npos when there is no such
// host.
size_t HostEnd(const std::string& text, size_t pos, bool needPort) {
  const size_t n = text.size();
  size_t i = pos;
  if (i < n && text[i] == '[') {
    ++i;
    while (i < n && (IsHexDigit(text[i]) || In(text[i], ":."))) ++i;
    if (i == pos + 1 || i == n || text[i] != ']') return npos;
    ++i;
  } else {
    while (i < n && IsHostChar(text[i])) ++i;
    if (i == pos) return npos;
  }
  bool port = false;
  if (i + 1 < n && text[i] == ':' && IsDigit(text[i + 1])) {
    i += 2;
    while (i < n && IsDigit(text[i])) ++i;
    port = true;
  }
  if (needPort && !port) return npos;
  if (i < n && (text[i] == '@' || IsHostChar(text[i]))) return npos;
  return i;
}

// A port and the end of the authority: the colon after a link's host that
// begins no password ("http://host:8080/x?to=a@b.example").
bool IsPortThenEnd(const std::string& text, size_t pos) {
  size_t i = pos;
  while (i < text.size() && i - pos <= 5 && IsDigit(text[i])) ++i;
  if (i == pos || i - pos > 5) return false;
  return i == text.size() || IsSpace(text[i]) || In(text[i], "/?#;,)]}<>\"'&=");
}

// Where the user-info of a link that begins at `pos` ends at the latest:
// a control character, a quote or angle bracket, or the next link, so that
// every link of a text is examined (D44).
size_t UserInfoBound(const std::string& text, size_t pos) {
  size_t bound = text.find("://", pos);
  if (bound == npos) bound = text.size();
  while (bound > pos && IsSchemeChar(text[bound - 1])) --bound;
  for (size_t i = pos; i < bound; ++i)
    if ((IsSpace(text[i]) && text[i] != ' ') || In(text[i], "\"<>")) return i;
  return bound;
}

// The "@" that ends a password beginning at `pos`: an unencoded "@", "/",
// "?", "#" or blank may be part of it. The first "@" before a host when
// the password holds none of these; else the last one before the first
// blank; else the first one after it (an address later in the line is no
// host of the link).
size_t PasswordEnd(const std::string& text, size_t pos, size_t bound) {
  bool unusual = false;
  bool blank = false;
  size_t last = npos;
  for (size_t i = pos; i < bound; ++i) {
    const char c = text[i];
    if (c == '@' && HostEnd(text, i + 1, false) != npos) {
      if (blank || !unusual) return i;
      last = i;
    } else if (c == ' ' && !blank) {
      if (last != npos) return last;
      blank = true;
    }
    if (In(c, "@/?#")) unusual = true;
  }
  return last;
}

// "scheme://user:password@host", "scheme://token@host".
std::string MaskLinkUserInfo(const std::string& text) {
  Rewriter out(text);
  for (size_t p = text.find("://"); p != npos; p = text.find("://", p + 3)) {
    const size_t begin = p + 3;
    const size_t bound = UserInfoBound(text, begin);
    size_t user = begin;
    while (user < bound && IsUserChar(text[user])) ++user;
    if (user == bound) continue;
    size_t from = begin;
    size_t at = npos;
    if (text[user] == '@') {
      if (user > begin && HostEnd(text, user + 1, false) != npos) at = user;
    } else if (text[user] == ':' && !IsPortThenEnd(text, user + 1)) {
      from = user + 1;
      at = PasswordEnd(text, from, bound);
    }
    if (at == npos || at == from) continue;
    out.Mask(from, at);
  }
  return out.Result();
}

bool IsBareTokenChar(char c) { return !IsSpace(c) && !In(c, "\"'<>()[]{},;=&"); }
bool IsBareUserChar(char c) { return IsAlnum(c) || In(c, "._-~%+!$"); }

// "user:password@host:port" without a scheme, as a proxy is written. The
// port tells it from a header such as "To:bob@example.org".
std::string MaskBareUserInfo(const std::string& text) {
  Rewriter out(text);
  size_t token = 0;
  size_t link = npos;  // the last "://"
  for (size_t i = 0; i < text.size(); ++i) {
    if (!IsBareTokenChar(text[i])) {
      token = i + 1;
      continue;
    }
    if (text.compare(i, 3, "://") == 0) link = i;
    // A link's user-info is the link masking's.
    if (text[i] != '@' || token < out.Copied() || (link != npos && link >= token) ||
        HostEnd(text, i + 1, true) == npos)
      continue;
    size_t colon = token;
    while (colon < i && IsBareUserChar(text[colon])) ++colon;
    if (colon == token || colon + 1 >= i || text[colon] != ':') continue;
    out.Mask(colon + 1, i);
  }
  return out.Result();
}

// ---- Values of named keys

// A connection-string value: one that begins with '{' runs to its matching
// '}' ("}}" stands for one '}'); every value then runs to ';' or the end of
// the line.
size_t ValueEnd(const std::string& text, size_t begin) {
  size_t i = begin;
  while (i < text.size() && text[i] == ' ') ++i;
  if (i < text.size() && text[i] == '{') {
    for (++i; i < text.size(); ++i) {
      if (text[i] != '}') continue;
      if (i + 1 < text.size() && text[i + 1] == '}') {
        ++i;
        continue;
      }
      ++i;
      break;
    }
  }
  while (i < text.size() && text[i] != ';' && text[i] != '\n' && text[i] != '\r') ++i;
  return i;
}

size_t EndAt(const std::string& text, size_t i, const char* stops) {
  while (i < text.size() && !IsSpace(text[i]) && !In(text[i], stops)) ++i;
  return i;
}

size_t LineEnd(const std::string& text, size_t i) {
  while (i < text.size() && text[i] != '\n' && text[i] != '\r') ++i;
  return i;
}

// The closing quote of a JSON string whose text begins at `i` (or the end
// of the line).
size_t StringEnd(const std::string& text, size_t i) {
  for (; i < text.size() && text[i] != '"' && text[i] != '\n' && text[i] != '\r'; ++i)
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] != '\n' && text[i + 1] != '\r') ++i;
  return i;
}

// "name=value": a query parameter after "?" or "&", or a connection-string
// key.
std::string MaskKeyValues(const std::string& text) {
  Rewriter out(text);
  for (size_t eq = text.find('='); eq != npos; eq = text.find('=', eq + 1)) {
    size_t end = eq;
    while (end > 0 && IsBlank(text[end - 1])) --end;
    size_t begin = end;
    while (begin > 0 && IsNameChar(text[begin - 1])) --begin;
    if (begin == end || begin < out.Copied()) continue;
    const std::string name = text.substr(begin, end - begin);
    const bool query = begin > 0 && In(text[begin - 1], "?&");
    if (query ? !IsSecretQueryName(name) : !IsPasswordName(name)) continue;
    const size_t valueEnd = query ? EndAt(text, eq + 1, "&;#\"'<>") : ValueEnd(text, eq + 1);
    if (valueEnd == eq + 1) continue;
    out.Mask(eq + 1, valueEnd);
    eq = valueEnd - 1;
  }
  return out.Result();
}

// "Password: x" to the end of the line, "Password: \"x\"", and JSON
// "password": "x".
std::string MaskLabelledValues(const std::string& text) {
  Rewriter out(text);
  for (size_t colon = text.find(':'); colon != npos; colon = text.find(':', colon + 1)) {
    size_t end = colon;
    while (end > 0 && IsBlank(text[end - 1])) --end;
    const bool quoted = end > 0 && text[end - 1] == '"';
    if (quoted) --end;
    size_t begin = end;
    while (begin > 0 && IsNameChar(text[begin - 1])) --begin;
    if (begin == end || begin < out.Copied()) continue;
    // Not the user name of a link ("ftp://pwd:x@host").
    if (quoted ? begin == 0 || text[begin - 1] != '"' : begin > 0 && text[begin - 1] == '/')
      continue;
    if (!IsPasswordName(text.substr(begin, end - begin))) continue;
    size_t value = colon + 1;
    while (value < text.size() && IsBlank(text[value])) ++value;
    size_t valueEnd;
    if (value < text.size() && text[value] == '"')
      valueEnd = StringEnd(text, ++value);
    else
      valueEnd = quoted ? EndAt(text, value, ",}]") : LineEnd(text, value);
    if (valueEnd == value) continue;
    out.Mask(value, valueEnd);
    colon = valueEnd - 1;
  }
  return out.Result();
}

}  // namespace

std::string MaskSecretsInText(const std::string& text) {
  if (text.find_first_of("@=:") == npos) return text;
  // A masked value can complete a form that another rule then finds (a "/"
  // masked in a link's user name): masking goes on until nothing changes.
  std::string masked = text;
  for (int round = 0; round < 8; ++round) {
    std::string next =
        MaskLabelledValues(MaskKeyValues(MaskBareUserInfo(MaskLinkUserInfo(masked))));
    if (next == masked) break;
    masked = std::move(next);
  }
  return masked;
}
