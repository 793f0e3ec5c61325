#pragma once
#include <string>

// The scan-list file "QuorvexSpamLists.xml", read and written by
// CMasterConfig::LoadSpamListsXML and CMasterConfig::SaveSpamListsXML.
namespace spamlists {

// "<data folder>QuorvexSpamLists.xml" of the current application.
std::string FilePath();

}  // namespace spamlists
