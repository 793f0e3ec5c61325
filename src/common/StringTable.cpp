#include "common/StringTable.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

extern const char trovanix_strings_en[];
extern const unsigned long trovanix_strings_en_size;
extern const char trovanix_strings_de[];
extern const unsigned long trovanix_strings_de_size;

namespace {

std::atomic<UiLanguage> g_language{DetectUiLanguage()};

struct ActiveTables {
  std::mutex mutex;
  StringTableMap english;
  StringTableMap german;
  ActiveTables()
      : english(BuiltInStringTable(UiLanguage::English)),
        german(BuiltInStringTable(UiLanguage::German)) {}
  StringTableMap& For(UiLanguage language) {
    return language == UiLanguage::German ? german : english;
  }
};

ActiveTables& Active() {
  static ActiveTables tables;
  return tables;
}

bool Unescape(const std::string& in, std::string& out) {
  out.clear();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '\\') {
      out += in[i];
      continue;
    }
    if (++i == in.size()) return false;
    switch (in[i]) {
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case '\\': out += '\\'; break;
      case '"': out += '"'; break;
      default: return false;
    }
  }
  return true;
}

StringTableMap ParseBuiltIn(const char* data, unsigned long size) {
  StringTableMap table;
  // A broken resource file is a build mistake that the tests catch; here the
  // well-formed lines are still served.
  ParseStringTable(std::string(data, size), table);
  return table;
}

}  // namespace

UiLanguage DetectUiLanguage() {
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(var);
    if (v && *v) return std::strncmp(v, "de", 2) == 0 ? UiLanguage::German : UiLanguage::English;
  }
  return UiLanguage::English;
}

void SetUiLanguage(UiLanguage language) { g_language = language; }
UiLanguage GetUiLanguage() { return g_language; }

bool ParseStringTable(const std::string& text, StringTableMap& out, std::string* error) {
  bool ok = true;
  auto fail = [&](size_t lineNo, const char* why) {
    if (ok && error) *error = "line " + std::to_string(lineNo) + ": " + why;
    ok = false;
  };
  size_t pos = 0, lineNo = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    size_t tab = line.find('\t');
    if (tab == 0 || tab == std::string::npos) {
      fail(lineNo, "expected number<TAB>text");
      continue;
    }
    unsigned long id = 0;
    bool digits = tab <= 5;
    for (size_t i = 0; i < tab && digits; ++i) {
      if (line[i] < '0' || line[i] > '9')
        digits = false;
      else
        id = id * 10 + static_cast<unsigned>(line[i] - '0');
    }
    if (!digits || id > 65535) {
      fail(lineNo, "bad string number");
      continue;
    }
    std::string value;
    if (!Unescape(line.substr(tab + 1), value)) {
      fail(lineNo, "bad escape");
      continue;
    }
    if (!out.emplace(static_cast<unsigned>(id), std::move(value)).second)
      fail(lineNo, "repeated string number");
  }
  return ok;
}

const StringTableMap& BuiltInStringTable(UiLanguage language) {
  static const StringTableMap english = ParseBuiltIn(trovanix_strings_en, trovanix_strings_en_size);
  static const StringTableMap german = ParseBuiltIn(trovanix_strings_de, trovanix_strings_de_size);
  return language == UiLanguage::German ? german : english;
}

std::string LoadResString(unsigned id) { return LoadResString(id, g_language); }

std::string LoadResString(unsigned id, UiLanguage language) {
  ActiveTables& tables = Active();
  std::lock_guard<std::mutex> lock(tables.mutex);
  const StringTableMap& table = tables.For(language);
  auto it = table.find(id);
  return it == table.end() ? std::string() : it->second;
}

void SetStringTable(UiLanguage language, StringTableMap table) {
  ActiveTables& tables = Active();
  std::lock_guard<std::mutex> lock(tables.mutex);
  tables.For(language) = std::move(table);
}

void SetResString(UiLanguage language, unsigned id, std::string text) {
  ActiveTables& tables = Active();
  std::lock_guard<std::mutex> lock(tables.mutex);
  tables.For(language)[id] = std::move(text);
}

void ResetStringTables() {
  SetStringTable(UiLanguage::English, BuiltInStringTable(UiLanguage::English));
  SetStringTable(UiLanguage::German, BuiltInStringTable(UiLanguage::German));
}

ScopedStringTables::ScopedStringTables() : language_(g_language) {
  ActiveTables& tables = Active();
  std::lock_guard<std::mutex> lock(tables.mutex);
  english_ = tables.english;
  german_ = tables.german;
}

ScopedStringTables::~ScopedStringTables() {
  SetStringTable(UiLanguage::English, std::move(english_));
  SetStringTable(UiLanguage::German, std::move(german_));
  g_language = language_;
}

std::string FillTableFormat(const std::string& format, std::initializer_list<std::string> args) {
  std::string out;
  auto next = args.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size()) {
      if (format[i + 1] == 's') {
        if (next != args.end()) out += *next++;
        ++i;
        continue;
      }
      if (format[i + 1] == '%') {
        out += '%';
        ++i;
        continue;
      }
    }
    out += format[i];
  }
  return out;
}
