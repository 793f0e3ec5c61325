#pragma once
#include <string>

// The numbered texts the program shows or writes, in English (1033) and
// German (language-neutral), embedded from resources/ at build time.
enum class UiLanguage { English, German };

// German when LC_ALL, LC_MESSAGES or LANG (the first one set) starts with "de".
UiLanguage DetectUiLanguage();
void SetUiLanguage(UiLanguage language);
UiLanguage GetUiLanguage();

// Text of string number `id` in the current language; empty when none.
std::string LoadResString(unsigned id);
