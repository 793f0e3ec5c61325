// The scheduled-deleting file "QuorvexScheduledDeleting.xml": per account
// the messages kept on its server and when to delete them there. Used only
// while the fetched-mail database is off.
//
// Message ids and account names are compared in code, never put into a
// query, so any id (an apostrophe included) can be found and removed.
#include <string>
#include <vector>

#include "common/StrUtil.h"
#include "config/MasterConfig.h"
#include "config/SideFile.h"
#include "config/XmlDocument.h"

namespace {

const char kFileName[] = "QuorvexScheduledDeleting.xml";
const char kRoot[] = "ScheduledDeleting";
const char kEmail[] = "EMAIL";

bool Qualifies(const CAccounts& a) {
  return a.m_USESCHEDULEDDELETING && a.m_LEAVEMAIL && a.m_PULL == 0;
}

// The account's elements, first the one new entries go into.
std::vector<pugi::xml_node> AccountElements(pugi::xml_node root, const std::string& accountName) {
  std::vector<pugi::xml_node> out;
  for (pugi::xml_node child : xmlfile::ChildElements(root))
    if (EqualsNoCase(xmlfile::ElementName(child), accountName)) out.push_back(child);
  return out;
}

std::vector<pugi::xml_node> EmailsWithId(const std::vector<pugi::xml_node>& accountElements,
                                         const std::string& id) {
  std::vector<pugi::xml_node> out;
  for (pugi::xml_node element : accountElements) {
    for (pugi::xml_node email : element.children(kEmail)) {
      pugi::xml_attribute a = email.attribute("ID");
      if (a && EqualsNoCase(a.value(), id)) out.push_back(email);
    }
  }
  return out;
}

}  // namespace

bool CMasterConfig::LoadScheduledDeletingXML() {
  xmlfile::XmlDocument xml;
  if (!sidefile::LoadForReading(Context(), xml, sidefile::DataFolderPath(Context(), kFileName),
                                "LoadScheduledDeletingXML"))
    return false;
  pugi::xml_node root = xmlfile::SelectFirst(xml.Doc(), kRoot);
  if (!root) return true;
  for (pugi::xml_node child : xmlfile::ChildElements(root)) {
    const std::string name = xmlfile::ElementName(child);
    CAccounts* account = FindAccountByName(name);
    if (!account) {
      sidefile::Log(Context(), Format("Account %s not found", name.c_str()));
      continue;
    }
    for (pugi::xml_node email : child.children(kEmail)) {
      DeleteSchedule entry;
      if (!xmlfile::ReadTextAttr(email, "ID", entry.m_ID)) continue;
      // Every receive of an account loads the file again: a message the
      // list already holds is not added twice.
      if (account->FindScheduledDelete(entry.m_ID) >= 0) continue;
      xmlfile::ReadTextAttr(email, "DATE", entry.m_DATE);
      entry.m_State = DeleteSchedule::kStored;
      account->m_DeleteSchedule.push_back(std::move(entry));
    }
  }
  return true;
}

bool CMasterConfig::SaveScheduledDeletingXML() {
  const std::string path = sidefile::DataFolderPath(Context(), kFileName);
  xmlfile::XmlDocument xml;
  if (!sidefile::LoadForUpdate(Context(), xml, path, kRoot)) return false;
  pugi::xml_node root = xml.DocumentElement();
  if (!root) root = xmlfile::AppendElement(xml.Doc(), kRoot);

  std::vector<CAccounts*> written;
  for (int i = 0; i < m_nAccounts; ++i) {
    CAccounts* account = GetAccount(i);
    if (!account || !Qualifies(*account)) continue;
    std::vector<pugi::xml_node> elements = AccountElements(root, account->m_sAccountName);
    if (elements.empty()) {
      pugi::xml_node created = xmlfile::AppendElement(root, account->m_sAccountName);
      if (!created) continue;  // an empty name cannot be stored
      elements.push_back(created);
    }
    for (const DeleteSchedule& entry : account->m_DeleteSchedule) {
      std::vector<pugi::xml_node> found = EmailsWithId(elements, entry.m_ID);
      if (entry.m_State == DeleteSchedule::kDeleted) {
        for (pugi::xml_node email : found) email.parent().remove_child(email);
      } else if (found.empty()) {
        // New entries, and stored ones the file no longer holds (it was
        // lost or could not be read), are written.
        pugi::xml_node email = xmlfile::AppendElement(elements.front(), kEmail);
        xmlfile::AppendAttribute(email, "ID", entry.m_ID);
        xmlfile::AppendAttribute(email, "DATE", entry.m_DATE);
      }
    }
    root.append_move(elements.front());
    written.push_back(account);
  }

  if (!sidefile::Save(Context(), xml, path)) return false;
  // Only a saved file moves the states on; after a failure the next save
  // tries the same changes again.
  for (CAccounts* account : written) {
    auto& list = account->m_DeleteSchedule;
    for (size_t k = 0; k < list.size();) {
      if (list[k].m_State == DeleteSchedule::kDeleted) {
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(k));
        continue;
      }
      list[k].m_State = DeleteSchedule::kStored;
      ++k;
    }
  }
  return true;
}
