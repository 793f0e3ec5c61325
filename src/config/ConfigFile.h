#pragma once
#include <functional>
#include <string>
#include <vector>

class CContext;
class CMasterConfig;

// The main configuration file "QuorvexTrovanix.xml". Its readers and writers
// are the CMasterConfig operations LoadConfig and SaveConfig; this header
// offers what other files and tests need of the format.
namespace configfile {

// "QuorvexTrovanix.xml" in the data folder of `context`.
std::string MainConfigPath(const CContext& context);

// The element name an account is stored under in the main file and the RSS
// links file: "Account" for an empty name, "A" put in front of a name whose
// first byte (signed) lies outside "A".."z", every blank made "_".
// The XML layer encodes what is still no valid name when it writes.
std::string AccountElementName(const std::string& accountName);

// The version text a saved file carries: the configuration's program
// version, else the application's, else the compiled one; never empty.
std::string VersionToWrite(const CMasterConfig& config);

// Form of a global setting in the main file.
enum class Form { Switch, Number, Text };

// One global setting: an element's text (attribute null) or one attribute
// of an attribute element. The writer writes the rows in table order
// (consecutive rows of one element form that element); the reader reads the
// rows before the database settings, then the others.
struct GlobalSetting {
  const char* element;
  const char* attribute;  // null: the element's text
  Form form;
  int CMasterConfig::*number;        // Switch and Number
  std::string CMasterConfig::*text;  // Text
  bool beforeDatabase;               // written and read before "DataBase"
  const char* absent;                // the member's value when the file lacks it
};

const std::vector<GlobalSetting>& GlobalSettings();

// Called by the reader at the start of each step it reads ("account"
// before each account); a test throws from it to cut the reading short.
void SetReadProbeForTest(std::function<void(const char* step)> probe);

}  // namespace configfile
