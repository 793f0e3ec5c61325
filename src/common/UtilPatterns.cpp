// Pattern tests of the utility object. Matching runs on Boost.Regex over
// wide characters: the UTF-8 text becomes code points (a byte that is not
// part of a valid UTF-8 sequence stands for itself, as in Latin-1), so a
// "\xHH" escape names a code point and "." one character. Boost's
// backtracking has a work limit and no recursion, so a long mail header
// ends in an exception, which answers false, never in a crash.
#include <boost/regex.hpp>
#include <locale>

#include "common/StrUtil.h"
#include "common/Util.h"

namespace {

const boost::regex_constants::syntax_option_type kSyntax =
    boost::regex::ECMAScript | boost::regex::no_mod_m;
const boost::regex_constants::match_flag_type kMatch =
    boost::match_default | boost::match_not_dot_newline;

// UTF-8 to code points; invalid bytes map to themselves.
std::wstring ToWide(const std::string& s) {
  std::wstring out;
  out.reserve(s.size());
  unsigned cp;
  for (size_t i = 0; i < s.size();) {
    size_t n = DecodeUtf8(s, i, cp);
    if (n == 0) {
      out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(s[i])));
      ++i;
    } else {
      out.push_back(static_cast<wchar_t>(cp));
      i += n;
    }
  }
  return out;
}

// The classic locale keeps "\w" and "\d" to ASCII whatever locale the
// process sets.
boost::wregex Compile(const std::wstring& pattern) {
  boost::wregex re;
  re.imbue(std::locale::classic());
  re.assign(pattern, kSyntax);
  return re;
}

enum class MatchResult { Match, NoMatch, Empty, Invalid };

MatchResult MatchWide(const std::wstring& pattern, const std::wstring& text) {
  if (text.empty() || pattern.empty()) return MatchResult::Empty;
  try {
    boost::wregex re = Compile(pattern);
    return boost::regex_match(text, re, kMatch) ? MatchResult::Match : MatchResult::NoMatch;
  } catch (...) {
    return MatchResult::Invalid;
  }
}

MatchResult Match(const std::string& pattern, const std::string& text) {
  return MatchWide(ToWide(pattern), ToWide(text));
}

// The fixed patterns are compiled once; boost::wregex is safe to share for
// matching.
bool MatchCompiled(const boost::wregex& re, const std::string& text) {
  if (text.empty()) return false;
  try {
    return boost::regex_match(ToWide(text), re, kMatch);
  } catch (...) {
    return false;
  }
}

const char kAddressListPattern[] =
    R"re(^(([A-Za-z0-9]+_+)|([A-Za-z0-9]+\-+)|([A-Za-z0-9]+\.+)|([A-Za-z0-9]+\++))*[A-Za-z0-9]+@((\w+\-+)|(\w+\.))*\w{1,63}\.[a-zA-Z]{2,6}(;(([A-Za-z0-9]+_+)|([A-Za-z0-9]+\-+)|([A-Za-z0-9]+\.+)|([A-Za-z0-9]+\++))*[A-Za-z0-9]+@((\w+\-+)|(\w+\.))*\w{1,63}\.[a-zA-Z]{2,6})*$)re";

const char kDomainPattern[] = R"re(^((\w+\-+)|(\w+\.))*\w{1,63}\.[a-zA-Z]{2,6}$)re";

const char kFileNamePattern[] =
    R"re(^(?!^(PRN|AUX|CLOCK\$|NUL|CON|COM\d|LPT\d|\..*)(\..+)?$)[^\x00-\x1f\\?*:\";|/]{1,255}$)re";

std::string BuildAddrSpecPattern() {
  const std::string quotedPair = R"re((\\[\x00-\x7F]))re";
  const std::string qtext = R"re([\x00-\x0C\x0E-\x21\x23-\x5B\x5D-\x7F])re";
  const std::string quotedString = Format(R"re(("(%s|%s)*"))re", qtext.c_str(), quotedPair.c_str());
  const std::string atom = R"re(([\x23-\x27\x2A\x2B\x2D\x2F-\x39\x3D\x3F\x41-\x5A\x5E-\x7E]+))re";
  const std::string word = Format("(%s|%s)", atom.c_str(), quotedString.c_str());
  const std::string localPart = Format("(%s([.]%s)*)", word.c_str(), word.c_str());
  const std::string dtext = R"re([\x00-\x0C\x0E-\x5A\x5E-\x7F])re";
  const std::string domainLiteral =
      Format(R"re((\[(%s|%s)*\]))re", quotedPair.c_str(), dtext.c_str());
  const std::string subDomain = Format("(%s|%s)", atom.c_str(), domainLiteral.c_str());
  const std::string domain = Format("(%s([.]%s)*)", subDomain.c_str(), subDomain.c_str());
  return Format("(^%s@%s$)", localPart.c_str(), domain.c_str());
}

struct FixedPatterns {
  boost::wregex addrSpec, addressList, domain, fileName;
};

const FixedPatterns& Fixed(const std::string& addrSpec) {
  static const FixedPatterns patterns{
      Compile(ToWide(addrSpec)),
      Compile(ToWide(kAddressListPattern)),
      Compile(ToWide(kDomainPattern)),
      Compile(ToWide(kFileNamePattern)),
  };
  return patterns;
}

}  // namespace

CUtil::CUtil() : m_AddrSpecPattern(BuildAddrSpecPattern()) {}

bool CUtil::RegexMatch(const std::string& pattern, const std::string& text) const {
  return Match(pattern, text) == MatchResult::Match;
}

std::string CUtil::RegexTest(const std::string& pattern, const std::string& sample) const {
  switch (Match(pattern, sample)) {
    case MatchResult::Match: return "match";
    case MatchResult::NoMatch: return "no match";
    case MatchResult::Empty: return "empty regex or string";
    case MatchResult::Invalid: break;
  }
  return "invalid regex";
}

bool CUtil::IsValidRegex(const std::string& pattern) const {
  try {
    Compile(ToWide(pattern));
    return true;
  } catch (...) {
    return false;
  }
}

bool CUtil::IsValidEmailAddress(const std::string& address) const {
  if (MatchCompiled(Fixed(m_AddrSpecPattern).addrSpec, address)) return true;
  return IsValidAddressList(address);
}

bool CUtil::IsSingleEmailAddress(const std::string& address) const {
  if (address.empty()) return false;
  for (unsigned char c : address)
    if (c <= 0x20 || c == 0x7F || c == ';' || c == '<' || c == '>') return false;
  return IsValidEmailAddress(address);
}

bool CUtil::IsValidAddressList(const std::string& text) const {
  return MatchCompiled(Fixed(m_AddrSpecPattern).addressList, text);
}

bool CUtil::IsValidDomain(const std::string& domain) const {
  return MatchCompiled(Fixed(m_AddrSpecPattern).domain, domain);
}

bool CUtil::IsValidFileName(const std::string& name) const {
  // The pattern counts characters; Linux allows 255 bytes in a name.
  if (name.size() > 255) return false;
  return MatchCompiled(Fixed(m_AddrSpecPattern).fileName, name);
}
