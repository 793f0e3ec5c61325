// The scan-list file "QuorvexSpamLists.xml": regular expressions, keywords
// and the GOOD and BAD attachment types.
#include <string>
#include <vector>

#include "common/StrUtil.h"
#include "config/MasterConfig.h"
#include "config/SideFile.h"
#include "config/SpamListsFile.h"
#include "config/XmlDocument.h"

namespace {

// The root element's name; SaveSpamListsXML passes it to LoadForUpdate, which moves aside a file
// whose root differs.
const char kFileName[] = "QuorvexSpamLists.xml";
const char kRoot[] = "Trovanix";

// One kind of entry: each child element named `element` holds one value in its attribute
// `attribute`, and `list` points at the CMasterConfig member holding those values.
struct Entries {
  const char* element;
  const char* attribute;
  std::vector<std::string> CMasterConfig::*list;
};

// A child element of the root; `changed` points at the member flag that makes SaveSpamListsXML
// rewrite this section.
struct Section {
  const char* element;
  int CMasterConfig::*changed;
  std::vector<Entries> entries;  // written in this order
};

// Built on the first call. Load and save walk it in the same order, so an attachment section is
// written with all GOOD entries before all BAD ones.
const std::vector<Section>& Sections() {
  static const std::vector<Section> sections = {
      {"RegexList",
       &CMasterConfig::m_bRegexListChanged,
       {{"REGEX", "EXPRESSION", &CMasterConfig::m_RegexList}}},
      {"KeywordList",
       &CMasterConfig::m_bKeywordListChanged,
       {{"KEYWORD", "WORD", &CMasterConfig::m_KeywordList}}},
      {"AttachmentList",
       &CMasterConfig::m_bAttachmentListsChanged,
       {{"GOOD", "TYPE", &CMasterConfig::m_GoodAttachments},
        {"BAD", "TYPE", &CMasterConfig::m_BadAttachments}}},
  };
  return sections;
}

}  // namespace

std::string spamlists::FilePath(const CContext& context) {
  return sidefile::DataFolderPath(context, kFileName);
}

bool CMasterConfig::LoadSpamListsXML() {
  xmlfile::XmlDocument xml;
  if (!sidefile::LoadForReading(Context(), xml, spamlists::FilePath(Context()), "LoadSpamListsXML"))
    return false;
  // A failed read returns before this loop, so the lists keep their values. Each list is cleared
  // first, so a section missing from the file leaves it empty.
  for (const Section& section : Sections()) {
    for (const Entries& e : section.entries) {
      std::vector<std::string>& list = this->*e.list;
      list.clear();
      for (pugi::xml_node node :
           xmlfile::SelectAll(xml.Doc(), {kRoot, section.element, e.element})) {
        std::string value;
        // An entry element without its attribute is skipped.
        if (xmlfile::ReadTextAttr(node, e.attribute, value)) list.push_back(value);
      }
    }
  }
  return true;
}

bool CMasterConfig::SaveSpamListsXML() {
  const std::string path = spamlists::FilePath(Context());
  xmlfile::XmlDocument xml;
  // A file that cannot be moved aside stops the save, and the changed flags stay set.
  if (!sidefile::LoadForUpdate(Context(), xml, path, kRoot)) return false;
  pugi::xml_node root = xml.DocumentElement();
  if (!root) root = xmlfile::AppendElement(xml.Doc(), kRoot);

  for (const Section& section : Sections()) {
    // Unchanged sections keep whatever the file holds.
    if (!(this->*section.changed)) continue;
    while (pugi::xml_node old = root.child(section.element)) root.remove_child(old);
    pugi::xml_node element = xmlfile::AppendElement(root, section.element);
    for (const Entries& e : section.entries) {
      for (const std::string& value : this->*e.list) {
        xmlfile::AppendAttribute(xmlfile::AppendElement(element, e.element), e.attribute, value);
      }
    }
  }

  if (!sidefile::Save(Context(), xml, path)) return false;
  // The flags are cleared only after a successful save.
  for (const Section& section : Sections()) this->*section.changed = 0;
  return true;
}
