// The file "QuorvexUidValidity.xml": for each IMAP account that keeps its
// mail on the server, the UIDVALIDITY of the mailbox its kept mails came
// from and since when they are known by their UIDs; one element per
// account, found by its name with letter case ignored. KEYED="1": the
// mailbox replaced another, and its fetched-mail rows carry VALUE in their
// keys (a file without it comes from an older version):
// <UidValidity><ACCOUNT NAME="box" VALUE="17" SINCE="1765000000" KEYED="1"/></UidValidity>
#include <cstdlib>
#include <string>

#include "common/StrUtil.h"
#include "config/MasterConfig.h"
#include "config/SideFile.h"
#include "config/XmlDocument.h"
#include "platform/FileOps.h"

namespace {

const char kFileName[] = "QuorvexUidValidity.xml";
const char kRoot[] = "UidValidity";
const char kAccount[] = "ACCOUNT";

bool ReadNumber(pugi::xml_node element, const char* name, unsigned long long& out) {
  std::string text;
  if (!xmlfile::ReadTextAttr(element, name, text) || text.empty() || text.size() > 20) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  out = std::strtoull(text.c_str(), nullptr, 10);
  return true;
}

}  // namespace

std::optional<CMasterConfig::MailboxIdentity> CMasterConfig::LoadMailboxIdentity(
    const std::string& accountName) {
  MailboxIdentitiesSeen& seen = m_MailboxIdentitiesSeen;
  const std::string path = sidefile::DataFolderPath(Context(), kFileName);
  const std::optional<platform::FileIdentity> file = platform::GetFileIdentity(path);
  if (!file || file != seen.file) {
    seen.file.reset();
    seen.byAccount.clear();
    xmlfile::XmlDocument xml;
    if (file && !sidefile::LoadForReading(Context(), xml, path, "LoadUidValidityXML"))
      return std::nullopt;
    pugi::xml_node root = xml.DocumentElement();
    if (root && std::string(root.name()) != kRoot) root = pugi::xml_node();
    for (pugi::xml_node element : xmlfile::ChildElements(root)) {
      std::string name;
      MailboxIdentity identity;
      unsigned long long since = 0;
      if (xmlfile::ElementName(element) != kAccount ||
          !xmlfile::ReadTextAttr(element, "NAME", name) ||
          !ReadNumber(element, "VALUE", identity.uidValidity) || identity.uidValidity == 0)
        continue;
      if (ReadNumber(element, "SINCE", since)) identity.since = static_cast<std::time_t>(since);
      unsigned long long keyed = 0;
      identity.keyed = ReadNumber(element, "KEYED", keyed) && keyed == 1;
      seen.byAccount.emplace(ToLowerAscii(name), identity);  // the first of a name
    }
    seen.file = file;
  }
  const auto found = seen.byAccount.find(ToLowerAscii(accountName));
  if (found == seen.byAccount.end()) return std::nullopt;
  return found->second;
}

bool CMasterConfig::SaveMailboxIdentity(const std::string& accountName,
                                        const MailboxIdentity& identity) {
  MailboxIdentitiesSeen& seen = m_MailboxIdentitiesSeen;
  const std::string path = sidefile::DataFolderPath(Context(), kFileName);
  xmlfile::XmlDocument xml;
  seen.file.reset();
  if (!sidefile::LoadForUpdate(Context(), xml, path, kRoot)) return false;
  pugi::xml_node root = xml.DocumentElement();
  if (!root) root = xmlfile::AppendElement(xml.Doc(), kRoot);
  const std::string folded = ToLowerAscii(accountName);
  for (pugi::xml_node element : xmlfile::ChildElements(root)) {
    std::string name;
    if (xmlfile::ElementName(element) == kAccount && xmlfile::ReadTextAttr(element, "NAME", name) &&
        ToLowerAscii(name) == folded)
      root.remove_child(element);
  }
  pugi::xml_node element = xmlfile::AppendElement(root, kAccount);
  xmlfile::AppendAttribute(element, "NAME", accountName);
  xmlfile::AppendAttribute(element, "VALUE", Format("%llu", identity.uidValidity));
  xmlfile::AppendAttribute(element, "SINCE",
                           Format("%lld", static_cast<long long>(identity.since)));
  if (identity.keyed) xmlfile::AppendAttribute(element, "KEYED", "1");
  return sidefile::Save(Context(), xml, path);
}
