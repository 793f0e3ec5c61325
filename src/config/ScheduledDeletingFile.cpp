// The scheduled-deleting file "QuorvexScheduledDeleting.xml": per account
// the messages kept on its server and when to delete them there. Used only
// while the fetched-mail database is off.
//
// Message ids and account names are compared in code, never put into a
// query, so any id (an apostrophe included) can be found and removed.
#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/StrUtil.h"
#include "config/MasterConfig.h"
#include "config/SideFile.h"
#include "config/XmlDocument.h"
#include "platform/FileOps.h"

namespace {

const char kFileName[] = "QuorvexScheduledDeleting.xml";
const char kRoot[] = "ScheduledDeleting";
const char kEmail[] = "EMAIL";

bool Qualifies(const CAccounts& a) {
  return a.m_USESCHEDULEDDELETING && a.m_LEAVEMAIL && a.m_PULL == 0;
}

std::string Folded(const std::string& text) { return ToLowerAscii(text); }

// The EMAIL elements of an account's elements by their folded id.
xmlfile::ElementsByKey EmailsById(const std::vector<pugi::xml_node>& accountElements) {
  xmlfile::ElementsByKey out;
  for (pugi::xml_node element : accountElements) {
    for (pugi::xml_node email : element.children(kEmail)) {
      pugi::xml_attribute a = email.attribute("ID");
      if (a) out[Folded(a.value())].push_back(email);
    }
  }
  return out;
}

// The entries the accounts' lists hold together.
size_t EntryCount(const CMasterConfig& config) {
  size_t count = 0;
  for (int i = 0; i < config.m_nAccounts; ++i)
    if (const CAccounts* account = config.GetAccount(i)) count += account->m_DeleteSchedule.size();
  return count;
}

}  // namespace

bool CMasterConfig::LoadScheduledDeletingXML() {
  const std::string path = sidefile::DataFolderPath(Context(), kFileName);
  ScheduledDeletingSeen& seen = m_ScheduledDeletingSeen;
  const std::optional<platform::FileIdentity> file = platform::GetFileIdentity(path);
  if (file && file == seen.file && seen.accounts == m_nAccounts &&
      seen.entries == EntryCount(*this)) {
    for (const std::string& name : seen.unknownAccounts)
      sidefile::Log(Context(), Format("Account %s not found", name.c_str()));
    return true;
  }
  seen.file.reset();
  xmlfile::XmlDocument xml;
  if (!sidefile::LoadForReading(Context(), xml, path, "LoadScheduledDeletingXML")) return false;
  std::vector<std::string> unknown;
  pugi::xml_node root = xmlfile::SelectFirst(xml.Doc(), kRoot);
  if (root) {
    // By name, letter case ignored, the first account of a name.
    std::unordered_map<std::string, int> accounts;
    for (int i = m_nAccounts - 1; i >= 0; --i)
      if (const CAccounts* account = GetAccount(i)) accounts[Folded(account->m_sAccountName)] = i;
    // The ids the accounts' lists hold, letter case ignored, as
    // "<account index>/<id>"; an account's list is taken in when first met.
    std::unordered_set<std::string> listed;
    std::vector<bool> taken(static_cast<size_t>(std::max(m_nAccounts, 0)));
    auto key = [](int index, const std::string& id) {
      return std::to_string(index) + '/' + Folded(id);
    };
    for (pugi::xml_node child : xmlfile::ChildElements(root)) {
      const std::string name = xmlfile::ElementName(child);
      const auto found = accounts.find(Folded(name));
      if (found == accounts.end()) {
        sidefile::Log(Context(), Format("Account %s not found", name.c_str()));
        unknown.push_back(name);
        continue;
      }
      const int index = found->second;
      CAccounts* account = GetAccount(index);
      if (!taken[static_cast<size_t>(index)]) {
        taken[static_cast<size_t>(index)] = true;
        for (const DeleteSchedule& entry : account->m_DeleteSchedule)
          listed.insert(key(index, entry.m_ID));
      }
      for (pugi::xml_node email : child.children(kEmail)) {
        DeleteSchedule entry;
        if (!xmlfile::ReadTextAttr(email, "ID", entry.m_ID)) continue;
        // Every receive of an account loads the file again: a message the
        // list already holds is not added twice.
        if (!listed.insert(key(index, entry.m_ID)).second) continue;
        xmlfile::ReadTextAttr(email, "DATE", entry.m_DATE);
        entry.m_State = DeleteSchedule::kStored;
        account->m_DeleteSchedule.push_back(std::move(entry));
      }
    }
  }
  seen.file = file;
  seen.accounts = m_nAccounts;
  seen.entries = EntryCount(*this);
  seen.unknownAccounts = std::move(unknown);
  return true;
}

bool CMasterConfig::SaveScheduledDeletingXML() {
  const std::string path = sidefile::DataFolderPath(Context(), kFileName);
  ScheduledDeletingSeen& seen = m_ScheduledDeletingSeen;
  const std::optional<platform::FileIdentity> before = platform::GetFileIdentity(path);
  // Built on the file last read, the saved file holds no entry the lists
  // lack.
  const bool fromSeen = before && before == seen.file && seen.accounts == m_nAccounts;
  xmlfile::XmlDocument xml;
  if (!sidefile::LoadForUpdate(Context(), xml, path, kRoot)) return false;
  pugi::xml_node root = xml.DocumentElement();
  if (!root) root = xmlfile::AppendElement(xml.Doc(), kRoot);

  // The account elements by name, letter case ignored, each list in
  // document order (the one new entries go into first) as elements are
  // added and moved behind the others.
  xmlfile::ElementsByKey accountElements = xmlfile::GroupChildElements(
      {root}, [](pugi::xml_node child) { return Folded(xmlfile::ElementName(child)); });
  std::vector<CAccounts*> written;
  for (int i = 0; i < m_nAccounts; ++i) {
    CAccounts* account = GetAccount(i);
    if (!account || !Qualifies(*account)) continue;
    std::vector<pugi::xml_node>& elements = accountElements[Folded(account->m_sAccountName)];
    if (elements.empty()) {
      pugi::xml_node created = xmlfile::AppendElement(root, account->m_sAccountName);
      if (!created) continue;  // an empty name cannot be stored
      elements.push_back(created);
    }
    xmlfile::ElementsByKey emails = EmailsById(elements);
    for (const DeleteSchedule& entry : account->m_DeleteSchedule) {
      std::vector<pugi::xml_node>& found = emails[Folded(entry.m_ID)];
      if (entry.m_State == DeleteSchedule::kDeleted) {
        for (pugi::xml_node email : found) email.parent().remove_child(email);
        found.clear();
      } else if (found.empty()) {
        // New entries, and stored ones the file no longer holds (it was
        // lost or could not be read), are written.
        pugi::xml_node email = xmlfile::AppendElement(elements.front(), kEmail);
        xmlfile::AppendAttribute(email, "ID", entry.m_ID);
        xmlfile::AppendAttribute(email, "DATE", entry.m_DATE);
        found.push_back(email);
      }
    }
    root.append_move(elements.front());
    std::rotate(elements.begin(), elements.begin() + 1, elements.end());
    written.push_back(account);
  }

  seen.file.reset();
  if (!sidefile::Save(Context(), xml, path)) return false;
  // Only a saved file moves the states on; after a failure the next save
  // tries the same changes again.
  for (CAccounts* account : written) {
    auto& list = account->m_DeleteSchedule;
    list.erase(std::remove_if(list.begin(), list.end(),
                              [](const DeleteSchedule& entry) {
                                return entry.m_State == DeleteSchedule::kDeleted;
                              }),
               list.end());
    for (DeleteSchedule& entry : list) entry.m_State = DeleteSchedule::kStored;
  }
  if (fromSeen) {
    seen.file = platform::GetFileIdentity(path);
    seen.entries = EntryCount(*this);
  }
  return true;
}

bool CMasterConfig::DropScheduledDeletes(CAccounts& account) {
  account.m_DeleteSchedule.clear();
  const std::string path = sidefile::DataFolderPath(Context(), kFileName);
  if (!platform::PathExists(path)) return true;
  xmlfile::XmlDocument xml;
  if (!sidefile::LoadForUpdate(Context(), xml, path, kRoot)) return false;
  bool dropped = false;
  for (pugi::xml_node element : xmlfile::ChildElements(xml.DocumentElement())) {
    if (Folded(xmlfile::ElementName(element)) != Folded(account.m_sAccountName)) continue;
    while (pugi::xml_node email = element.child(kEmail)) {
      element.remove_child(email);
      dropped = true;
    }
  }
  if (!dropped) return true;
  m_ScheduledDeletingSeen.file.reset();
  return sidefile::Save(Context(), xml, path);
}
