/*
 * Passes transport text to the context's log, minus one trailing line feed.
 */
#include "transport/TransportLog.h"

namespace bvEmailFramework {

void WriteTransportLog(CContext& log, int nLogKind, std::string text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  log.WriteOldLogEntry(nLogKind, text);
}

}  // namespace bvEmailFramework
