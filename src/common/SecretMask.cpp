#include "common/SecretMask.h"

#include <cctype>
#include <cstring>

namespace {

bool EndsAuthority(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return u <= ' ' || std::strchr("/?#\"'<>", c) != nullptr;
}

std::string MaskUserInfo(const std::string& text) {
  std::string out;
  size_t copied = 0;
  size_t next = 0;
  for (size_t p; (p = text.find("://", next)) != std::string::npos;) {
    const size_t begin = p + 3;
    size_t end = begin;
    while (end < text.size() && !EndsAuthority(text[end])) ++end;
    next = end;
    // The last '@' of the authority: an unencoded '@' in a password is part of it.
    const size_t at = end > begin ? text.rfind('@', end - 1) : std::string::npos;
    if (at == std::string::npos || at < begin) continue;
    const size_t colon = text.find(':', begin);
    out.append(text, copied, begin - copied);
    if (colon < at) out.append(text, begin, colon - begin + 1);
    out += "***";
    copied = at;
  }
  if (copied == 0) return text;
  out.append(text, copied, std::string::npos);
  return out;
}

bool IsKeyChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

bool IsPasswordKey(const std::string& text, size_t equals) {
  size_t end = equals;
  while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  size_t begin = end;
  while (begin > 0 && IsKeyChar(text[begin - 1])) --begin;
  std::string key;
  for (size_t i = begin; i < end; ++i)
    key += static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
  const auto endsWith = [&key](const char* word) {
    const size_t n = std::strlen(word);
    return key.size() >= n && key.compare(key.size() - n, n, word) == 0;
  };
  return endsWith("pwd") || endsWith("password");
}

// A value that begins with '{' runs to its matching '}' ("}}" stands for
// one '}'); every value then runs to ';' or the end of the line.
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

std::string MaskKeyValues(const std::string& text) {
  std::string out;
  size_t copied = 0;
  for (size_t eq = text.find('='); eq != std::string::npos; eq = text.find('=', eq + 1)) {
    if (!IsPasswordKey(text, eq)) continue;
    const size_t end = ValueEnd(text, eq + 1);
    out.append(text, copied, eq + 1 - copied);
    out += "***";
    copied = end;
    eq = end - 1;
  }
  if (copied == 0) return text;
  out.append(text, copied, std::string::npos);
  return out;
}

}  // namespace

std::string MaskSecretsInText(const std::string& text) {
  if (text.find('=') == std::string::npos && text.find("://") == std::string::npos) return text;
  return MaskKeyValues(MaskUserInfo(text));
}
