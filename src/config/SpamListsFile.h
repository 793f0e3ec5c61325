#pragma once
#include <string>

#include "common/Context.h"

// The scan-list file "QuorvexSpamLists.xml", read and written by
// CMasterConfig::LoadSpamListsXML and CMasterConfig::SaveSpamListsXML.
namespace spamlists {

// "<data folder>QuorvexSpamLists.xml" of the context's data folder.
std::string FilePath(const CContext& context);

}  // namespace spamlists
