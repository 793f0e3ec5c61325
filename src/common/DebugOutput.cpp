#include "common/DebugOutput.h"

#include <syslog.h>

void DebugOutput(const std::string& text) { ::syslog(LOG_DEBUG, "%s", text.c_str()); }
