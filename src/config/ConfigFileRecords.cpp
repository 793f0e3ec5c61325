/*
 * Reads and writes the recipient headers, database settings, mailing lists, routing templates and
 * rules, and SMTP servers of the main configuration file. Each Write function appends one element
 * under `root` and fills it from CMasterConfig. Each Read function finds its elements under
 * "trovx" in `doc` and appends to or overwrites the matching members. The routing and SMTP readers
 * skip a record that lacks its key attribute and read the remaining attributes over the values
 * Reset gave. ReadPreparsed depends on m_trovanixVersion, so the version has to be read before it.
 */
#include "common/AppCore.h"
#include "common/StrUtil.h"
#include "config/ConfigFileParts.h"
#include "config/MasterConfig.h"
#include "config/PulledEmailsDb.h"
#include "config/XmlDocument.h"

namespace configfile {
namespace parts {

using xmlfile::AppendAttribute;
using xmlfile::AppendElement;
using xmlfile::AppendTextElement;
using xmlfile::BoolToString;
using xmlfile::NumberToString;

// ---- recipient headers ----------------------------------------------------

void ReadPreparsed(CMasterConfig& config, pugi::xml_node doc) {
  pugi::xml_node e = xmlfile::SelectFirst(doc, "trovx/preparsed");
  if (!e) return;
  // Only a version starting with 7, 8 or 9 uses header names as keys. Any other version, or a
  // missing one (read as '0'), has keys that PreparsedKeyToHeader turns into headers, e.g. version
  // "6.2".
  char first = config.m_trovanixVersion.empty() ? '0' : config.m_trovanixVersion[0];
  bool legacyKeys = !(first >= '7' && first <= '9');
  for (pugi::xml_attribute a : e.attributes()) {
    CustomPreparsed entry;
    entry.m_Header = xmlfile::AttributeName(a);
    if (legacyKeys) entry.m_Header = CMasterConfig::PreparsedKeyToHeader(entry.m_Header);
    entry.m_Active = xmlfile::StringToBool(a.value());
    // m_Default is not stored: it is 1 exactly for the headers IsRecipientHeader accepts.
    entry.m_Default = CMasterConfig::IsRecipientHeader(entry.m_Header) ? 1 : 0;
    // Appended in the file's attribute order, without clearing what m_Preparsed already held.
    config.m_Preparsed.push_back(entry);
  }
}

void WritePreparsed(const CMasterConfig& config, pugi::xml_node root) {
  pugi::xml_node e = AppendElement(root, "preparsed");
  // A header listed twice is written once: a repeated attribute would make
  // the file unreadable.
  for (const CustomPreparsed& p : config.m_Preparsed)
    AppendAttribute(e, p.m_Header, BoolToString(p.m_Active));
}

// ---- database -------------------------------------------------------------

void ReadDatabase(CMasterConfig& config, pugi::xml_node doc) {
  // Reads one "trovx/DataBase" child's text into `out`. When the file lacks it, `out` is left as
  // it was and false comes back, so missing settings keep their current value.
  auto text = [&doc](const char* name, std::string& out) {
    pugi::xml_node e = xmlfile::SelectFirst(doc, {"trovx", "DataBase", name});
    if (!e) return false;
    out = xmlfile::Text(e);
    return true;
  };
  std::string v;
  if (text("UseDatabase", v)) config.m_UseDatabase = xmlfile::StringToBool(v);
  // Only "SQL_SERVER", in any letter case, gives 0; any other text gives 1, as the writer's
  // "ACCESSDB" does.
  if (text("DatabaseType", v)) config.m_DatabaseType = EqualsNoCase(v, "SQL_SERVER") ? 0 : 1;
  text("SqlServerName", config.m_SqlServerName);
  text("AccessDatabase", config.m_AccessDatabase);
  text("SqlDatabase", config.m_SqlDatabase);
  // Stored inverted: "true" in the file means m_UseSQLAuth 0, and WriteDatabase writes true for 0.
  if (text("UseSQLAuth", v)) config.m_UseSQLAuth = xmlfile::StringToBool(v) ? 0 : 1;
  text("SqlServerUser", config.m_SqlServerUser);
  text("SqlServerPassword", config.m_SqlServerPassword);
  // The program folder is read-only once installed: the default database
  // file lives in the data folder.
  if (config.m_AccessDatabase.empty())
    config.m_AccessDatabase = DefaultDbFile(config.Context().DataFolder());
}

// Writes all eight settings, empty ones included, so reading the file back restores each of them.
void WriteDatabase(const CMasterConfig& config, pugi::xml_node root) {
  pugi::xml_node e = AppendElement(root, "DataBase");
  AppendTextElement(e, "UseDatabase", BoolToString(config.m_UseDatabase));
  AppendTextElement(e, "DatabaseType", config.m_DatabaseType ? "ACCESSDB" : "SQL_SERVER");
  AppendTextElement(e, "SqlServerName", config.m_SqlServerName);
  AppendTextElement(e, "AccessDatabase", config.m_AccessDatabase);
  AppendTextElement(e, "SqlDatabase", config.m_SqlDatabase);
  AppendTextElement(e, "UseSQLAuth", BoolToString(config.m_UseSQLAuth == 0));
  AppendTextElement(e, "SqlServerUser", config.m_SqlServerUser);
  AppendTextElement(e, "SqlServerPassword", config.m_SqlServerPassword);
}

// ---- mailing lists --------------------------------------------------------

void ReadMailingLists(CMasterConfig& config, pugi::xml_node doc) {
  pugi::xml_node lists = xmlfile::SelectFirst(doc, "trovx/MailingLists");
  if (!lists) return;
  // Every child of "MailingLists" is a list whatever its name; the writer's MailList1, MailList2
  // names are not read back.
  for (pugi::xml_node candidate : xmlfile::ChildElements(lists)) {
    std::string name;
    pugi::xml_node list = candidate.child("List");
    if (list && list.type() == pugi::node_element) xmlfile::ReadTextAttr(list, "Name", name);
    // The list and all its addresses are skipped unless its name passes IsValidEmail.
    if (!config.Context().Util().IsValidEmail(name)) continue;
    MailingList* added = config.AddMailingList(name);
    MailingListMember* last = nullptr;
    for (pugi::xml_node child : xmlfile::ChildElements(candidate)) {
      // Address children match in any letter case, and invalid addresses are dropped. `last` is
      // the member the previous add returned; it is handed to the next add, starting from null.
      if (!EqualsNoCase(xmlfile::ElementName(child), "address")) continue;
      std::string address = xmlfile::Text(child);
      if (config.Context().Util().IsValidEmail(address))
        last = config.AddMailingListMember(added, address, last);
    }
  }
}

void WriteMailingLists(const CMasterConfig& config, pugi::xml_node root) {
  pugi::xml_node lists = AppendElement(root, "MailingLists");
  int position = 0;
  // m_MailingLists is a head node: the first list is its m_pNext, and the head itself is not
  // written.
  for (const MailingList* list = config.m_MailingLists.m_pNext.get(); list;
       list = list->m_pNext.get()) {
    // Lists are numbered from 1 in chain order, e.g. the third list becomes "MailList3".
    pugi::xml_node e = AppendElement(lists, Format("MailList%i", ++position));
    AppendAttribute(AppendElement(e, "List"), "Name", list->m_Name);
    for (const MailingListMember* m = list->m_pMembers.get(); m; m = m->m_pNext.get())
      AppendTextElement(e, "Address", m->m_Address);
  }
}

// ---- routing --------------------------------------------------------------

void ReadRoutingTemplates(CMasterConfig& config, pugi::xml_node doc) {
  // Template elements are read from every "Routing" element. Element names match exactly here, as
  // do the condition names below.
  for (pugi::xml_node e : xmlfile::SelectAll(doc, "trovx/Routing/RoutingRulesTemplate")) {
    CMailRoutingTemplate t;
    t.Reset();
    // A template without TemplateID is dropped; its other attributes keep what Reset set when the
    // file lacks them.
    if (!xmlfile::ReadTextAttr(e, "TemplateID", t.m_TemplateID)) continue;
    xmlfile::ReadNumberAttr(e, "DistributionType", t.m_DistributionType);
    xmlfile::ReadSwitchAttr(e, "AllConditionsMustMatch", t.m_AllConditionsMustMatch);
    xmlfile::ReadSwitchAttr(e, "Active", t.m_Active);
    xmlfile::ReadNumberAttr(e, "Category", t.m_Category);
    for (pugi::xml_node c : xmlfile::ChildElements(e)) {
      if (std::string(c.name()) != "ConditionAttribute") continue;
      // Every condition starts afresh: an attribute a hand-made file lacks
      // reads as an "equals" condition that must hold.
      ConditionAttributesInfo info;
      info.m_Operator = 0;
      info.m_ConditionMustMatch = 1;
      if (!xmlfile::ReadNumberAttr(c, "Type", info.m_Type)) continue;
      xmlfile::ReadNumberAttr(c, "Operator", info.m_Operator);
      xmlfile::ReadSwitchAttr(c, "ConditionMustMatch", info.m_ConditionMustMatch);
      t.m_Conditions.push_back(info);
    }
    config.m_RoutingTemplates.push_back(t);
  }
}

void ReadRoutingRules(CMasterConfig& config, pugi::xml_node doc) {
  for (pugi::xml_node e : xmlfile::SelectAll(doc, "trovx/Routing/RoutingRules")) {
    MailRoutingRule r;
    r.Reset();
    // Rules follow the templates' pattern: a missing TemplateID drops the rule, a missing Type
    // drops a value, and Data may be absent.
    if (!xmlfile::ReadTextAttr(e, "TemplateID", r.m_TemplateID)) continue;
    xmlfile::ReadTextAttr(e, "Destination", r.m_Destination);
    xmlfile::ReadSwitchAttr(e, "Active", r.m_Active);
    xmlfile::ReadNumberAttr(e, "Category", r.m_Category);
    for (pugi::xml_node c : xmlfile::ChildElements(e)) {
      if (std::string(c.name()) != "ConditionAttributeData") continue;
      ConditionAttributeValue value;
      value.m_Operator = 0;
      value.m_ConditionMustMatch = 1;
      if (!xmlfile::ReadNumberAttr(c, "Type", value.m_Type)) continue;
      xmlfile::ReadNumberAttr(c, "Operator", value.m_Operator);
      xmlfile::ReadSwitchAttr(c, "ConditionMustMatch", value.m_ConditionMustMatch);
      xmlfile::ReadTextAttr(c, "Data", value.m_Data);
      r.m_Values.push_back(value);
    }
    config.m_RoutingRules.push_back(r);
  }
}

void WriteRouting(const CMasterConfig& config, pugi::xml_node root) {
  pugi::xml_node routing = AppendElement(root, "Routing");
  // Templates go first, then rules, all under one "Routing" element; the readers select each kind
  // by name, so reading does not depend on this order.
  for (const CMailRoutingTemplate& t : config.m_RoutingTemplates) {
    pugi::xml_node e = AppendElement(routing, "RoutingRulesTemplate");
    AppendAttribute(e, "TemplateID", t.m_TemplateID);
    AppendAttribute(e, "DistributionType", NumberToString(t.m_DistributionType));
    AppendAttribute(e, "AllConditionsMustMatch", BoolToString(t.m_AllConditionsMustMatch));
    AppendAttribute(e, "Active", BoolToString(t.m_Active));
    AppendAttribute(e, "Category", NumberToString(t.m_Category));
    for (const ConditionAttributesInfo& c : t.m_Conditions) {
      pugi::xml_node ce = AppendElement(e, "ConditionAttribute");
      AppendAttribute(ce, "Type", NumberToString(c.m_Type));
      AppendAttribute(ce, "Operator", NumberToString(c.m_Operator));
      AppendAttribute(ce, "ConditionMustMatch", BoolToString(c.m_ConditionMustMatch));
    }
  }
  for (const MailRoutingRule& r : config.m_RoutingRules) {
    pugi::xml_node e = AppendElement(routing, "RoutingRules");
    AppendAttribute(e, "TemplateID", r.m_TemplateID);
    AppendAttribute(e, "Destination", r.m_Destination);
    AppendAttribute(e, "Active", BoolToString(r.m_Active));
    AppendAttribute(e, "Category", NumberToString(r.m_Category));
    for (const ConditionAttributeValue& v : r.m_Values) {
      pugi::xml_node ve = AppendElement(e, "ConditionAttributeData");
      AppendAttribute(ve, "Type", NumberToString(v.m_Type));
      AppendAttribute(ve, "Operator", NumberToString(v.m_Operator));
      AppendAttribute(ve, "ConditionMustMatch", BoolToString(v.m_ConditionMustMatch));
      AppendAttribute(ve, "Data", v.m_Data);
    }
  }
}

// ---- SMTP servers ---------------------------------------------------------

void ReadSmtpServers(CMasterConfig& config, pugi::xml_node doc) {
  std::vector<pugi::xml_node> servers = xmlfile::SelectAll(doc, "trovx/SMTPServerList/SMTPServer");
  // With no SMTPServer element the current list is kept. Otherwise the list is replaced, and
  // servers without Name are left out, so it can end up empty.
  if (servers.empty()) return;
  config.m_SMTPServers.clear();
  for (pugi::xml_node e : servers) {
    CSMTPConfig s;
    s.Reset();
    if (!xmlfile::ReadTextAttr(e, "Name", s.m_Name)) continue;
    xmlfile::ReadSwitchAttr(e, "DefaultServer", s.m_DefaultServer);
    xmlfile::ReadTextAttr(e, "Host", s.m_Host);
    // FilePort runs only when the file has a Port, with 25 as fallback; without one, m_Port keeps
    // the value Reset gave.
    if (xmlfile::ReadNumberAttr(e, "Port", s.m_Port))
      s.m_Port = FilePort(config, s.m_Port, 25, "SMTP server " + s.m_Name);
    xmlfile::ReadSwitchAttr(e, "UseSSL", s.m_UseSSL);
    xmlfile::ReadTextAttr(e, "Postmaster", s.m_Postmaster);
    xmlfile::ReadSwitchAttr(e, "UseAuthentication", s.m_UseAuthentication);
    xmlfile::ReadNumberAttr(e, "AuthMethod", s.m_AuthMethod);
    xmlfile::ReadTextAttr(e, "User", s.m_User);
    std::string stored;
    // Pass is decoded from the stored form that StoredPassword makes when writing.
    if (xmlfile::ReadTextAttr(e, "Pass", stored)) s.m_Pass = PlainPassword(config, stored);
    config.m_SMTPServers.push_back(s);
  }
}

void WriteSmtpServers(const CMasterConfig& config, pugi::xml_node root) {
  pugi::xml_node list = AppendElement(root, "SMTPServerList");
  for (const CSMTPConfig& s : config.m_SMTPServers) {
    pugi::xml_node e = AppendElement(list, "SMTPServer");
    AppendAttribute(e, "Name", s.m_Name);
    AppendAttribute(e, "DefaultServer", BoolToString(s.m_DefaultServer));
    AppendAttribute(e, "Host", s.m_Host);
    AppendAttribute(e, "Port", NumberToString(s.m_Port));
    AppendAttribute(e, "UseSSL", BoolToString(s.m_UseSSL));
    AppendAttribute(e, "Postmaster", s.m_Postmaster);
    AppendAttribute(e, "UseAuthentication", BoolToString(s.m_UseAuthentication));
    AppendAttribute(e, "AuthMethod", NumberToString(s.m_AuthMethod));
    AppendAttribute(e, "User", s.m_User);
    // The password is written in stored form, while the port is written as held, unchecked.
    AppendAttribute(e, "Pass", StoredPassword(config, s.m_Pass));
  }
}

}  // namespace parts
}  // namespace configfile
