#pragma once
#include <string>

#include "common/Context.h"

namespace bvEmailFramework {

// Log kind of a socket's channel: 0 the receive log, anything else the send log.
inline int LogKindOfChannel(int nLogChannel) { return nLogChannel == 0 ? 0 : 1; }

// Writes one log line. The log writer ends every entry with its own line
// feed, so one trailing "\n" of the text is dropped to avoid empty lines.
void WriteTransportLog(CContext& log, int nLogKind, std::string text);

}  // namespace bvEmailFramework
