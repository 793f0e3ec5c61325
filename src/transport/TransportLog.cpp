#include "transport/TransportLog.h"

#include "common/AppCore.h"

namespace bvEmailFramework {

void WriteTransportLog(int nLogKind, std::string text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  AppCore().WriteOldLogEntry(nLogKind, text);
}

}  // namespace bvEmailFramework
