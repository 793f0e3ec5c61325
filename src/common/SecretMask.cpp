#include "common/SecretMask.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <utility>

#include "common/StrUtil.h"
#include "common/mailformat/Parameters.h"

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
  // `found`, when given, receives each masked value.
  explicit Rewriter(const std::string& text, std::vector<std::string>* found = nullptr)
      : text_(text), found_(found) {}
  void Mask(size_t begin, size_t end) {
    if (found_) found_->push_back(text_.substr(begin, end - begin));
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
  std::vector<std::string>* found_;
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
  for (const char* word : {"token", "apikey", "api_key", "access_token", "secret", "signature",
                           "passphrase", "credential", "credentials", "sessionid"})
    if (EndsInWord(name, word, false)) return true;
  // These end ordinary words too ("monkey", "compass").
  for (const char* word : {"key", "pass", "sig", "auth", "sid", "jwt", "session"})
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
// begins no password ("http://host:8080/x?to=a@b.example", "host:8080. ").
bool IsPortThenEnd(const std::string& text, size_t pos) {
  size_t i = pos;
  while (i < text.size() && i - pos <= 5 && IsDigit(text[i])) ++i;
  if (i == pos || i - pos > 5) return false;
  if (i + 1 < text.size() && In(text[i], ".:!?") && IsSpace(text[i + 1])) return true;
  return i == text.size() || IsSpace(text[i]) || In(text[i], "/?#;,)]}<>\"'&=.:!?");
}

// Where the user-info of a link that begins at `pos` ends at the latest:
// a line break or other control character, or the next link, so that every
// link of a text is examined (D44).
size_t UserInfoBound(const std::string& text, size_t pos) {
  size_t bound = text.find("://", pos);
  if (bound == npos) bound = text.size();
  while (bound > pos && IsSchemeChar(text[bound - 1])) --bound;
  for (size_t i = pos; i < bound; ++i)
    if (IsSpace(text[i]) && !IsBlank(text[i])) return i;
  return bound;
}

// The "@" that ends a password beginning at `pos`: an unencoded "@", "/",
// "?", "#", quote, angle bracket or blank may be part of it. The first "@"
// before a host when the password holds none of these; else the last one
// before the first blank; else the first one after it (an address later in
// the line is no host of the link).
size_t PasswordEnd(const std::string& text, size_t pos, size_t bound) {
  bool unusual = false;
  bool blank = false;
  size_t last = npos;
  for (size_t i = pos; i < bound; ++i) {
    const char c = text[i];
    // A password may begin with "@".
    if (c == '@' && i > pos && HostEnd(text, i + 1, false) != npos) {
      if (blank || !unusual) return i;
      last = i;
    } else if (IsBlank(c) && !blank) {
      if (last != npos) return last;
      blank = true;
    }
    if (In(c, "@/?#\"<>")) unusual = true;
  }
  return last;
}

// "scheme://user:password@host", "scheme://token@host"; the user name may
// itself be an address ("scheme://bob@example.org:password@host").
std::string MaskLinkUserInfo(const std::string& text, std::vector<std::string>* found = nullptr) {
  Rewriter out(text, found);
  for (size_t p = text.find("://"); p != npos; p = text.find("://", p + 3)) {
    const size_t begin = p + 3;
    const size_t bound = UserInfoBound(text, begin);
    size_t user = begin;
    size_t lastAt = npos;  // the last "@" of the user name before a host
    for (; user < bound && (IsUserChar(text[user]) || text[user] == '@'); ++user)
      if (text[user] == '@' && user > begin && HostEnd(text, user + 1, false) != npos)
        lastAt = user;
    size_t from = begin;
    size_t at = lastAt;
    // A colon followed by a blank or a port that ends the link begins no
    // password.
    if (user + 1 < bound && text[user] == ':' && !IsBlank(text[user + 1]) &&
        !IsPortThenEnd(text, user + 1)) {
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
  // The end of the current token's user name, found once per token so that
  // many "@" in one token cost no rescans.
  size_t colonOf = npos;
  size_t colon = 0;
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
    if (colonOf != token) {
      colonOf = token;
      for (colon = token; colon < text.size() && IsBareUserChar(text[colon]);) ++colon;
    }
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

// "name=value": a query or fragment parameter after "?", "#" or "&", or a
// connection-string key.
std::string MaskKeyValues(const std::string& text, std::vector<std::string>* found = nullptr) {
  Rewriter out(text, found);
  for (size_t eq = text.find('='); eq != npos; eq = text.find('=', eq + 1)) {
    size_t end = eq;
    while (end > 0 && IsBlank(text[end - 1])) --end;
    size_t begin = end;
    while (begin > 0 && IsNameChar(text[begin - 1])) --begin;
    if (begin == end || begin < out.Copied()) continue;
    const std::string name = text.substr(begin, end - begin);
    const bool query = begin > 0 && In(text[begin - 1], "?#&");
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

// ---- Known secrets

// Readings of a text as a wrapping holds it: each hands on the bytes it
// reads, one by one, with the stretch [begin, end) of the text each stands
// for.

// Quoted-printable: "=XX" (either letter case) stands for its byte, a soft
// line break ("=" CR LF) for nothing, and so does an "=" whose line break
// a log line dropped. Read `asBytes` false, every "=" is such a break: the
// one before "ed" in "F=ed" is no "=ED".
template <typename Next>
void ReadQuotedPrintable(std::string_view s, bool asBytes, Next& next) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '=') {
      next(s[i], i, i + 1);
    } else if (asBytes && i + 2 < s.size() && IsHexDigit(s[i + 1]) && IsHexDigit(s[i + 2])) {
      next(static_cast<char>(HexDigit(s[i + 1]) * 16 + HexDigit(s[i + 2])), i, i + 3);
      i += 2;
    } else {
      size_t j = i + 1;
      while (j < s.size() && IsBlank(s[j])) ++j;
      if (j < s.size() && (s[j] == '\r' || s[j] == '\n')) {
        while (j < s.size() && (s[j] == '\r' || s[j] == '\n')) ++j;
        i = j - 1;
      }
    }
  }
}

constexpr std::pair<std::string_view, char> kReferenceNames[] = {
    {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};

// The character that the HTML reference at the beginning of `s` ("&amp;",
// "&#39;", "&#x27;") stands for when it is all of `s`; 0 when it is not.
unsigned HtmlReference(std::string_view s) {
  size_t j = 1;
  unsigned cp = 0;
  if (j < s.size() && s[j] == '#') {
    const bool hex = ++j < s.size() && Lower(s[j]) == 'x';
    if (hex) ++j;
    const size_t digits = j;
    for (; j < s.size() && j - digits < 8 && (hex ? IsHexDigit(s[j]) : IsDigit(s[j])); ++j)
      cp = cp * (hex ? 16 : 10) + static_cast<unsigned>(HexDigit(s[j]));
    if (j == digits || cp > 0x10FFFF) return 0;
  } else {
    for (const auto& [name, c] : kReferenceNames) {
      size_t k = 0;
      while (k < name.size() && j + k < s.size() && Lower(s[j + k]) == name[k]) ++k;
      if (k < name.size()) continue;
      cp = static_cast<unsigned char>(c);
      j += name.size();
      break;
    }
  }
  return j + 1 == s.size() && s[j] == ';' ? cp : 0;
}

// Whether an "&" of `text` may begin an HTML reference, also after a
// quoted-printable "=" that follows it. Where none does, an HTML reading
// hands on the very bytes it reads.
bool MayHoldReference(const std::string& text) {
  for (size_t amp = text.find('&'); amp != npos && amp + 1 < text.size();
       amp = text.find('&', amp + 1)) {
    const char c = text[amp + 1];
    if (c == '#' || c == '=') return true;
    for (const auto& reference : kReferenceNames)
      if (Lower(c) == reference.first[0]) return true;
  }
  return false;
}

// HTML: a named or numeric character reference stands for its character,
// read from what a reading before it hands on.
template <typename Next>
class HtmlReader {
 public:
  explicit HtmlReader(Next& next) : next_(next) {}

  void operator()(char c, size_t begin, size_t end) {
    if (pending_.empty() && c != '&') {
      next_(c, begin, end);
      return;
    }
    pending_.push_back({c, begin, end});
    if (pending_.size() == 1 || ((IsAlnum(c) || c == '#') && pending_.size() < kLongest)) return;
    std::string text;
    for (const Byte& byte : pending_) text += byte.c;
    const unsigned cp = HtmlReference(text);
    if (cp == 0) {
      HandOnFirst();
      return;
    }
    const size_t from = pending_.front().begin;
    const size_t to = pending_.back().end;
    pending_.clear();
    std::string character;
    AppendUtf8(character, cp);
    for (char byte : character) next_(byte, from, to);
  }

  void Finish() {
    while (!pending_.empty()) HandOnFirst();
  }

 private:
  struct Byte {
    char c;
    size_t begin;
    size_t end;
  };
  static constexpr size_t kLongest = 12;  // "&#x0010FFFF;"

  // The "&" that begins no reference goes on as it is; what followed it is
  // read again, as it may hold the next "&".
  void HandOnFirst() {
    std::vector<Byte> held;
    held.swap(pending_);
    next_(held[0].c, held[0].begin, held[0].end);
    for (size_t i = 1; i < held.size(); ++i) (*this)(held[i].c, held[i].begin, held[i].end);
  }

  Next& next_;
  std::vector<Byte> pending_;
};

// The readings of a text, each searched on its own: a secret may hold what
// another reading would decode ("&#x41;" typed in quoted-printable text, "="
// in an HTML-escaped one).
struct Reading {
  bool qp;
  bool html;
  bool asBytes;  // quoted-printable: an "=" before two hex digits is a byte
};
// An "=" before two hex digits is a byte or a soft line break whose line
// break a log line dropped: both are read.
constexpr Reading kReadings[] = {
    {false, true, true},                        // HTML
    {true, false, true}, {true, false, false},  // quoted-printable
    {true, true, true},  {true, true, false},   // HTML in quoted-printable
};

// Hands `text` on as `reading` reads it.
template <typename Next>
void ReadWrapped(std::string_view text, const Reading& reading, Next& next) {
  if (!reading.html) {
    ReadQuotedPrintable(text, reading.asBytes, next);
    return;
  }
  HtmlReader<Next> reader(next);
  if (reading.qp) {
    ReadQuotedPrintable(text, reading.asBytes, reader);
  } else {
    for (size_t i = 0; i < text.size(); ++i) reader(text[i], i, i + 1);
  }
  reader.Finish();
}

using Ranges = std::vector<std::pair<size_t, size_t>>;

// Finds many secrets at once in one pass over a text (a trie whose nodes
// know where a failed match goes on), so masking stays linear however many
// secrets there are and whatever the text holds.
class SecretMatcher {
 public:
  explicit SecretMatcher(const std::vector<std::string>& secrets) {
    std::vector<std::vector<std::pair<char, int>>> edges(1);  // sorted
    nodes_.emplace_back();
    const auto child = [&edges](int node, char c) {
      const auto& list = edges[static_cast<size_t>(node)];
      const auto it = std::lower_bound(list.begin(), list.end(), std::make_pair(c, 0));
      return it != list.end() && it->first == c ? it->second : 0;
    };
    size_t deepest = 0;
    for (const std::string& secret : secrets) {
      int node = 0;
      for (char c : secret) {
        int next = child(node, c);
        if (next == 0) {
          next = static_cast<int>(nodes_.size());
          auto& list = edges[static_cast<size_t>(node)];
          list.insert(std::lower_bound(list.begin(), list.end(), std::make_pair(c, 0)), {c, next});
          edges.emplace_back();
          nodes_.emplace_back();
          nodes_[next].depth = nodes_[node].depth + 1;
        }
        node = next;
      }
      nodes_[node].longest = nodes_[node].depth;
      deepest = std::max(deepest, secret.size());
    }
    while (ring_ <= deepest) ring_ *= 2;
    // One array of edges, and the root's children by byte.
    for (size_t node = 0; node < nodes_.size(); ++node) {
      nodes_[node].firstEdge = static_cast<int>(edges_.size());
      nodes_[node].edgeCount = static_cast<int>(edges[node].size());
      edges_.insert(edges_.end(), edges[node].begin(), edges[node].end());
    }
    for (const auto& [c, next] : edges[0]) root_[static_cast<unsigned char>(c)] = next;
    // Breadth first: a node's fallback is shallower than the node.
    std::vector<int> queue{0};
    for (size_t q = 0; q < queue.size(); ++q) {
      const int node = queue[q];
      for (const auto& [c, next] : edges[static_cast<size_t>(node)]) {
        int fallback = nodes_[node].fallback;
        while (node != 0 && fallback != 0 && Child(fallback, c) == 0)
          fallback = nodes_[fallback].fallback;
        const int target = node == 0 ? 0 : Child(fallback, c);
        nodes_[next].fallback = target;
        if (nodes_[next].longest == 0) nodes_[next].longest = nodes_[target].longest;
        queue.push_back(next);
      }
    }
  }

  bool Empty() const { return nodes_.size() == 1; }

  // Masks every stretch of `text` that one or more secrets cover, as typed
  // or in a reading of it; false when there is none.
  bool Mask(const std::string& text, std::string& masked) const {
    Ranges ranges;
    {
      Walk walk(*this, ranges);
      for (size_t i = 0; i < text.size(); ++i) walk(text[i], i, i + 1);
    }
    const bool qp = text.find('=') != npos;
    const bool html = MayHoldReference(text);
    // Quoted-printable may write the "&" of HTML as "=26".
    const bool ampersandAsByte = qp && text.find("=26") != npos;
    const auto applies = [&](const Reading& reading) {
      if (!reading.qp) return html;
      return qp && (!reading.html || html || (reading.asBytes && ampersandAsByte));
    };
    for (const Reading& reading : kReadings) {
      if (!applies(reading)) continue;
      Ranges read;
      Walk walk(*this, read);
      ReadWrapped(text, reading, walk);
      ranges.insert(ranges.end(), read.begin(), read.end());
    }
    if (ranges.empty()) return false;
    std::sort(ranges.begin(), ranges.end());
    Rewriter out(text);
    for (size_t i = 0; i < ranges.size();) {
      auto [begin, end] = ranges[i];
      for (++i; i < ranges.size() && ranges[i].first < end; ++i)
        end = std::max(end, ranges[i].second);
      out.Mask(begin, end);
    }
    masked = out.Result();
    return true;
  }

 private:
  struct Node {
    int firstEdge = 0;
    int edgeCount = 0;
    int fallback = 0;
    int depth = 0;
    int longest = 0;  // the longest secret that ends here
  };

  // Takes the bytes of a reading and collects the stretches of the text
  // that secrets cover, in order, none inside another.
  class Walk {
   public:
    Walk(const SecretMatcher& matcher, Ranges& ranges)
        : matcher_(matcher), ranges_(ranges), begins_(matcher.ring_) {}

    void operator()(char c, size_t begin, size_t end) {
      const size_t mask = begins_.size() - 1;
      begins_[read_++ & mask] = begin;
      while (node_ != 0 && matcher_.Child(node_, c) == 0) node_ = matcher_.nodes_[node_].fallback;
      node_ = matcher_.Child(node_, c);
      const size_t length = static_cast<size_t>(matcher_.nodes_[node_].longest);
      if (length == 0) return;
      size_t from = begins_[(read_ - length) & mask];
      // A longer secret that ends here swallows the shorter ones before.
      while (!ranges_.empty() && ranges_.back().second > from) {
        from = std::min(from, ranges_.back().first);
        ranges_.pop_back();
      }
      ranges_.emplace_back(from, end);
    }

   private:
    const SecretMatcher& matcher_;
    Ranges& ranges_;
    std::vector<size_t> begins_;  // of the last bytes read, a ring
    size_t read_ = 0;
    int node_ = 0;
  };

  int Child(int node, char c) const {
    if (node == 0) return root_[static_cast<unsigned char>(c)];
    const auto first = edges_.begin() + nodes_[node].firstEdge;
    const auto last = first + nodes_[node].edgeCount;
    const auto it = std::lower_bound(first, last, std::make_pair(c, 0));
    return it != last && it->first == c ? it->second : 0;
  }

  std::vector<Node> nodes_;
  std::vector<std::pair<char, int>> edges_;
  int root_[256] = {};
  size_t ring_ = 1;  // a power of two above the longest secret
};

// `text` as `reading` hands it on.
std::string ReadAsWrapped(const std::string& text, const Reading& reading) {
  std::string out;
  const auto append = [&out](char c, size_t, size_t) { out += c; };
  ReadWrapped(text, reading, append);
  return out;
}

constexpr size_t kShortestKnownSecret = 4;

// UTF-8 characters: every byte but a continuation byte begins one.
size_t Characters(const std::string& value) {
  return static_cast<size_t>(std::count_if(value.begin(), value.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

std::string PercentEncoded(const std::string& value, const char* hex) {
  std::string out;
  for (char c : value) {
    if (IsAlnum(c) || In(c, "-._~")) {
      out += c;
    } else {
      const auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += hex[byte >> 4];
      out += hex[byte & 15];
    }
  }
  return out;
}

std::vector<std::string> KnownForms(const std::vector<std::string>& values) {
  std::vector<std::string> forms;
  for (const std::string& value : values) {
    if (Characters(value) < kShortestKnownSecret) continue;
    forms.push_back(value);
    forms.push_back(PercentEncoded(value, "0123456789ABCDEF"));
    forms.push_back(PercentEncoded(value, "0123456789abcdef"));
    // An "=" of the value reads as a quoted-printable byte or break
    // where the text around it is HTML or a log line, in each reading.
    if (value.find('=') == npos) continue;
    for (const std::string& typed : {value, HtmlEscape(value)})
      for (const Reading& reading : kReadings) {
        if (!reading.qp) continue;
        std::string read = ReadAsWrapped(typed, reading);
        if (Characters(read) >= kShortestKnownSecret) forms.push_back(std::move(read));
      }
  }
  return forms;
}

// The secrets of every source, and their matcher. The lists change under
// `listLock`, which masking never takes; a new matcher is built outside
// both locks and only swapped in under `lock`, a later list winning over an
// earlier one whose build ends after it. A masking thread keeps the
// matcher it took.
struct KnownSecrets {
  std::mutex listLock;
  std::set<std::string> configuration;  // every secret any configuration held
  std::vector<std::string> transfer;
  std::map<unsigned long long, std::vector<std::string>> inUse;
  unsigned long long nextInUse = 1;
  unsigned long long listVersion = 0;

  std::mutex lock;
  unsigned long long matcherVersion = 0;
  std::shared_ptr<const SecretMatcher> matcher;
};

KnownSecrets& Known() {
  static KnownSecrets known;
  return known;
}

// Takes the lists locked by `lists` and unlocks them.
void RebuildMatcher(KnownSecrets& known, std::unique_lock<std::mutex>& lists) {
  std::vector<std::string> all(known.configuration.begin(), known.configuration.end());
  all.insert(all.end(), known.transfer.begin(), known.transfer.end());
  for (const auto& [id, forms] : known.inUse) all.insert(all.end(), forms.begin(), forms.end());
  const unsigned long long version = ++known.listVersion;
  lists.unlock();
  auto matcher = std::make_shared<const SecretMatcher>(all);
  const std::lock_guard<std::mutex> hold(known.lock);
  if (version < known.matcherVersion) return;
  known.matcherVersion = version;
  known.matcher = matcher->Empty() ? nullptr : std::move(matcher);
}

std::shared_ptr<const SecretMatcher> CurrentMatcher() {
  KnownSecrets& known = Known();
  const std::lock_guard<std::mutex> hold(known.lock);
  return known.matcher;
}

}  // namespace

std::string MaskSecretsInText(const std::string& text) {
  const std::shared_ptr<const SecretMatcher> matcher = CurrentMatcher();
  std::string masked = text;
  // What a mask leaves next to "***" reads anew ("=4" of "=41"): masking
  // goes on until nothing changes.
  for (int round = 0; matcher && round < 8; ++round) {
    std::string next;
    if (!matcher->Mask(masked, next)) break;
    masked = std::move(next);
  }
  if (masked.find_first_of("@=:") == npos) return masked;
  // A masked value can complete a form that another rule then finds (a "/"
  // masked in a link's user name): masking goes on until nothing changes.
  for (int round = 0; round < 8; ++round) {
    std::string next =
        MaskLabelledValues(MaskKeyValues(MaskBareUserInfo(MaskLinkUserInfo(masked))));
    if (next == masked) break;
    masked = std::move(next);
  }
  return masked;
}

std::string MaskSecretsThenCut(const std::string& text, size_t length) {
  std::string masked = MaskSecretsInText(text);
  if (masked.size() > length) masked.resize(length);
  return masked;
}

void SetKnownSecrets(SecretSource source, const std::vector<std::string>& values) {
  KnownSecrets& known = Known();
  std::unique_lock<std::mutex> lists(known.listLock);
  std::vector<std::string> forms = KnownForms(values);
  if (source == SecretSource::kConfiguration)
    known.configuration.insert(forms.begin(), forms.end());
  else
    known.transfer = std::move(forms);
  RebuildMatcher(known, lists);
}

void ForgetKnownSecretsInTests() {
  KnownSecrets& known = Known();
  std::unique_lock<std::mutex> lists(known.listLock);
  known.configuration.clear();
  known.transfer.clear();
  RebuildMatcher(known, lists);
}

KnownSecretsInUse::KnownSecretsInUse(const std::vector<std::string>& values) {
  KnownSecrets& known = Known();
  std::unique_lock<std::mutex> lists(known.listLock);
  id_ = known.nextInUse++;
  known.inUse[id_] = KnownForms(values);
  RebuildMatcher(known, lists);
}

KnownSecretsInUse::~KnownSecretsInUse() {
  KnownSecrets& known = Known();
  std::unique_lock<std::mutex> lists(known.listLock);
  known.inUse.erase(id_);
  RebuildMatcher(known, lists);
}

std::vector<std::string> SecretsInValue(const std::string& value) {
  std::vector<std::string> found;
  // A link without a scheme is fetched over http.
  MaskLinkUserInfo(value.find("://") == npos ? "http://" + value : value, &found);
  MaskKeyValues(value, &found);
  const size_t written = found.size();
  for (size_t i = 0; i < written; ++i) {
    std::string decoded = mailformat::PercentDecode(found[i]);
    if (decoded != found[i]) found.push_back(std::move(decoded));
  }
  return found;
}
