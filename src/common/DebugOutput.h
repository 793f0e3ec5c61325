#pragma once
#include <functional>
#include <string>

// Where Windows sent text to the debugger: the system log at debug level,
// secrets masked (MaskSecretsInText).
void DebugOutput(const std::string& text);

// Sends the lines to `sink` in place of the system log, for a test that
// reads them; an empty function restores the system log.
void SetDebugOutputForTest(std::function<void(const std::string&)> sink);
