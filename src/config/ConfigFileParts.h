#pragma once
#include <pugixml.hpp>

#include <exception>
#include <string>

class CMasterConfig;

namespace xmlfile {
class XmlDocument;
}

// The subtrees of the main configuration file, shared by the files that
// make up its reader and writer. `doc` is the document node, `root` the
// "trovx" element.
namespace configfile {
struct GlobalSetting;

namespace parts {

// Loads the file at `path`; on failure sets m_LoadError and logs it.
bool OpenDocument(CMasterConfig& config, xmlfile::XmlDocument& xml, const std::string& path);
// "trovanixVersion" into m_trovanixVersion and m_bHasVersion.
void ReadVersion(CMasterConfig& config, pugi::xml_node doc);
// One row of the global settings table, in the form the row gives it.
void ReadGlobal(CMasterConfig& config, pugi::xml_node doc, const GlobalSetting& setting);
// The older form of the archiving switch and period ("adv_nolokalremove").
void ReadNoLocalRemove(CMasterConfig& config, pugi::xml_node doc);
// The mail size window and the mail folder take effect when the file has them.
void TakeOverCurrentSettings(CMasterConfig& config, pugi::xml_node doc);

void ReadPreparsed(CMasterConfig& config, pugi::xml_node doc);
void WritePreparsed(const CMasterConfig& config, pugi::xml_node root);
void ReadDatabase(CMasterConfig& config, pugi::xml_node doc);
void WriteDatabase(const CMasterConfig& config, pugi::xml_node root);
void ReadAccounts(CMasterConfig& config, pugi::xml_node doc);
void WriteAccounts(const CMasterConfig& config, pugi::xml_node root);
void ReadMailingLists(CMasterConfig& config, pugi::xml_node doc);
void WriteMailingLists(const CMasterConfig& config, pugi::xml_node root);
void ReadRoutingTemplates(CMasterConfig& config, pugi::xml_node doc);
void ReadRoutingRules(CMasterConfig& config, pugi::xml_node doc);
void WriteRouting(const CMasterConfig& config, pugi::xml_node root);
void ReadSmtpServers(CMasterConfig& config, pugi::xml_node doc);
void WriteSmtpServers(const CMasterConfig& config, pugi::xml_node root);

// A port read from a file: PortOrDefault with its line in the receive log.
int FilePort(const CMasterConfig& config, long long port, int fallback, const std::string& owner);

// Stored-password forms: Base64 when the file carries a version, else the
// older scrambled form.
std::string StoredPassword(const CMasterConfig& config, const std::string& plain);
std::string PlainPassword(const CMasterConfig& config, const std::string& stored);

// The fixed line of an exception that cut the reading of `fileName` short;
// the exception's own text follows on a line of its own.
void LogReadException(const CMasterConfig& config, const char* fileName, const std::exception& e);

// Runs the test probe, if one is set.
void Probe(const char* step);

}  // namespace parts
}  // namespace configfile
