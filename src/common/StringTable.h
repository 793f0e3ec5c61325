#pragma once
#include <initializer_list>
#include <map>
#include <string>

// The numbered texts the program shows or writes, in English (1033) and
// German (language-neutral), embedded from resources/strings/ at build time.
enum class UiLanguage { English, German };

using StringTableMap = std::map<unsigned, std::string>;

// German when LC_ALL, LC_MESSAGES or LANG (the first one set) starts with "de".
UiLanguage DetectUiLanguage();
void SetUiLanguage(UiLanguage language);
UiLanguage GetUiLanguage();

// Text of string number `id` in the current language; empty when none.
std::string LoadResString(unsigned id);
std::string LoadResString(unsigned id, UiLanguage language);

// A format of the string table filled with texts: each "%s" takes the next
// text, "%%" is a percent sign; anything else is copied. A table text never
// reaches printf.
std::string FillTableFormat(const std::string& format, std::initializer_list<std::string> args);

// Reads "number<TAB>text" lines (C escapes \n \r \t \\ \" in the text; '#'
// comments and empty lines skipped). False with a message naming the line
// on a malformed line or a repeated number.
bool ParseStringTable(const std::string& text, StringTableMap& out, std::string* error = nullptr);

// The table as built into the program.
const StringTableMap& BuiltInStringTable(UiLanguage language);

// For tests: replace a whole table or one entry of the active tables, and
// go back to the built-in ones.
void SetStringTable(UiLanguage language, StringTableMap table);
void SetResString(UiLanguage language, unsigned id, std::string text);
void ResetStringTables();

// Keeps the active tables and the language while it lives and puts them
// back when it goes, so a test's replacements do not leak into the next.
class ScopedStringTables {
 public:
  ScopedStringTables();
  ~ScopedStringTables();
  ScopedStringTables(const ScopedStringTables&) = delete;
  ScopedStringTables& operator=(const ScopedStringTables&) = delete;

 private:
  StringTableMap english_, german_;
  UiLanguage language_;
};
