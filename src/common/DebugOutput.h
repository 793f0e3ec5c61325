#pragma once
#include <string>

// Where Windows sent text to the debugger: the system log at debug level.
void DebugOutput(const std::string& text);
