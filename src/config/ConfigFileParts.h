#pragma once
#include <pugixml.hpp>

#include <string>

class CMasterConfig;

// The subtrees of the main configuration file, shared by the files that
// make up its reader and writer. `doc` is the document node, `root` the
// "trovx" element.
namespace configfile {
namespace parts {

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

// Stored-password forms: Base64 when the file carries a version, else the
// older scrambled form.
std::string StoredPassword(const std::string& plain);
std::string PlainPassword(const CMasterConfig& config, const std::string& stored);

// Runs the test probe, if one is set.
void Probe(const char* step);

}  // namespace parts
}  // namespace configfile
