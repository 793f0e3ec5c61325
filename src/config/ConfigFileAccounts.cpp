/*
 * Reads and writes the account elements under "accounts" of the main configuration file.
 * WriteAccounts writes each counted account as one element named by AccountElementName, with one
 * child per field and a "members" element per member of a multiple account. ReadAccounts groups
 * the account elements of every "trovx/accounts" element by raw name first, because ReadAccount
 * takes members from that grouping. It then makes a CAccounts for each child of the first one and
 * has ReadAccount fill it. Fields the file lacks get fixed defaults, and the schedule fields are
 * never stored but reset on each load.
 */
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/AppCore.h"
#include "common/StrUtil.h"
#include "config/ConfigFile.h"
#include "config/ConfigFileParts.h"
#include "config/MasterConfig.h"
#include "config/XmlDocument.h"
#include "platform/Clock.h"

namespace configfile {
namespace parts {

namespace {

// Indexed by m_SERVERTYPE: the writer writes the name at that index and the reader stores the
// index of the name it finds. kDefaultPorts holds each type's port at the same index, e.g. index
// 1, "IMAP", gets 143.
const char* const kServerTypes[] = {"POP3", "IMAP", "SPOP3", "SIMAP"};
const int kDefaultPorts[] = {110, 143, 995, 993};

// Current local time as "HH:MM:SS", e.g. "14:05:09"; the eight characters and the terminator fit
// the buffer.
std::string TimeOfDay() {
  std::tm tm = platform::Clock::LocalNow();
  char buf[16];
  std::strftime(buf, sizeof buf, "%H:%M:%S", &tm);
  return buf;
}

void WriteAccount(const CMasterConfig& config, const CAccounts& a, pugi::xml_node accounts) {
  pugi::xml_node e = xmlfile::AppendElement(accounts, AccountElementName(a.m_sAccountName));
  if (!e) return;
  using xmlfile::AppendTextElement;
  using xmlfile::BoolToString;
  using xmlfile::NumberToString;
  // Stored inverted: "on" is true for a single account (m_ISMULTIPLE 0), and ReadAccount turns it
  // back.
  xmlfile::AppendAttribute(xmlfile::AppendElement(e, "singleaccount"), "on",
                           BoolToString(a.m_ISMULTIPLE == 0));
  xmlfile::AppendAttribute(xmlfile::AppendElement(e, "leavemail"), "on",
                           BoolToString(a.m_LEAVEMAIL));
  AppendTextElement(e, "datadir", a.m_DATADIR);
  AppendTextElement(e, "dest", a.m_DEST);
  AppendTextElement(e, "pophost", a.m_POPHOST);
  bool known = a.m_SERVERTYPE >= 0 && a.m_SERVERTYPE < 4;
  AppendTextElement(e, "servertype", known ? kServerTypes[a.m_SERVERTYPE] : "");
  AppendTextElement(e, "pwd", StoredPassword(config, a.m_PWD));
  AppendTextElement(e, "uid", a.m_UID);
  AppendTextElement(e, "pull", BoolToString(a.m_PULL));
  AppendTextElement(e, "allowanonymous", BoolToString(a.m_ALLOWANONYMOUS));
  AppendTextElement(e, "sendtopostmaster", BoolToString(a.m_SENDTOPOSTMASTER));
  AppendTextElement(e, "ADImportOnlyPrimary", BoolToString(a.m_ADIMPORTONLYPRIMARY));
  AppendTextElement(e, "SMTPServer", NumberToString(a.m_SMTPSERVER));
  AppendTextElement(e, "port", NumberToString(a.m_PORT));
  AppendTextElement(e, "usescheduleddeleting", BoolToString(a.m_USESCHEDULEDDELETING));
  AppendTextElement(e, "scheduleddeletingdays", NumberToString(a.m_SCHEDULEDDELETINGDAYS));
  // Members are written only for a multiple account; a single account's member list stays out of
  // the file.
  if (a.m_ISMULTIPLE) {
    for (const auto& m : a.m_Members) {
      if (!m) continue;
      pugi::xml_node member = xmlfile::AppendElement(e, "members");
      xmlfile::AppendAttribute(member, "EMAIL", m->m_EMAIL);
      // A display name comes back as it was; links files written before
      // D41 file a member's links under it.
      if (m->m_NAME != m->m_EMAIL) xmlfile::AppendAttribute(member, "NAME", m->m_NAME);
    }
  }
}

// Fills `a` from the children of `element`, matching child names without regard to letter case and
// ignoring unknown ones; `elementName` is the account name ReadAccounts settled on.
void ReadAccount(CMasterConfig& config, CAccounts& a, const xmlfile::ElementsByKey& byName,
                 pugi::xml_node element, const std::string& elementName) {
  bool seenScheduled = false, seenDays = false, seenAnonymous = false, seenPostmaster = false;
  for (pugi::xml_node child : xmlfile::ChildElements(element)) {
    const std::string key = xmlfile::ElementName(child);
    const std::string value = xmlfile::Text(child);
    // Starts at 0 for each child, so a "singleaccount" whose "on" is not read makes the account
    // multiple.
    int on = 0;
    xmlfile::ReadSwitchAttr(child, "on", on);
    auto is = [&key](const char* k) { return EqualsNoCase(key, k); };
    if (is("singleaccount")) {
      a.m_ISMULTIPLE = on ? 0 : 1;
    } else if (is("leavemail")) {
      a.m_LEAVEMAIL = on;
    } else if (is("datadir")) {
      a.m_DATADIR = value;
      // The file's folder is kept only when it equals the account name apart from letter case,
      // e.g. "sales" for account "Sales"; any other folder becomes the account name.
      if (!EqualsNoCase(a.m_DATADIR, elementName)) a.m_DATADIR = elementName;
    } else if (is("dest")) {
      a.m_DEST = value;
      a.ParseDomains();
    } else if (is("pophost")) {
      a.m_POPHOST = value;
    } else if (is("pwd")) {
      a.m_PWD = PlainPassword(config, value);
    } else if (is("uid")) {
      a.m_UID = value;
    } else if (is("servertype")) {
      // The names are distinct, so at most one matches. SPOP3 and SIMAP (indices 2 and 3) switch
      // SSL on, and the others switch it off. An unknown name leaves type and SSL as they were.
      for (int t = 0; t < 4; ++t) {
        if (EqualsNoCase(value, kServerTypes[t])) {
          a.m_SERVERTYPE = t;
          a.m_USESSL = t >= 2 ? 1 : 0;
        }
      }
    } else if (is("port")) {
      a.m_PORT = xmlfile::ParseNumber(value);
    } else if (is("pull")) {
      a.m_PULL = xmlfile::StringToBool(value);
    } else if (is("usescheduleddeleting")) {
      a.m_USESCHEDULEDDELETING = xmlfile::StringToBool(value);
      seenScheduled = true;
    } else if (is("scheduleddeletingdays")) {
      a.m_SCHEDULEDDELETINGDAYS = xmlfile::ParseNumber(value);
      seenDays = true;
    } else if (is("allowanonymous")) {
      a.m_ALLOWANONYMOUS = xmlfile::StringToBool(value);
      seenAnonymous = true;
    } else if (is("sendtopostmaster")) {
      a.m_SENDTOPOSTMASTER = xmlfile::StringToBool(value);
      seenPostmaster = true;
    } else if (is("SMTPServer")) {
      a.m_SMTPSERVER = xmlfile::ParseNumber(value);
    } else if (is("ADImportOnlyPrimary")) {
      a.m_ADIMPORTONLYPRIMARY = xmlfile::StringToBool(value);
    }
  }

  // Selected by name, so two elements of one name share their members. An
  // address already listed, in any letter case, is dropped.
  a.m_Members.clear();
  std::unordered_set<std::string> addresses;
  for (pugi::xml_node same : xmlfile::GroupOf(byName, element.name())) {
    for (pugi::xml_node m = same.child("members"); m; m = m.next_sibling("members")) {
      if (m.type() != pugi::node_element) continue;
      pugi::xml_attribute email = m.attribute("EMAIL");
      if (!email || !addresses.insert(ToLowerAscii(std::string(email.value()))).second) continue;
      auto member = std::make_unique<DomainMember>();
      member->m_EMAIL = email.value();
      pugi::xml_attribute name = m.attribute("NAME");
      // A member without NAME takes its address as name, matching the writer, which leaves NAME
      // out in that case.
      member->m_NAME = name ? name.value() : email.value();
      member->m_Active = 1;
      a.m_Members.push_back(std::move(member));
    }
  }

  // Applied after the loop so that a value the file had wins; e.g. a file without
  // "scheduleddeletingdays" gets 3.
  if (!seenScheduled) a.m_USESCHEDULEDDELETING = 0;
  if (!seenDays) a.m_SCHEDULEDDELETINGDAYS = 3;
  if (!seenAnonymous) a.m_ALLOWANONYMOUS = 1;
  if (!seenPostmaster) a.m_SENDTOPOSTMASTER = 1;

  // A port is 1-65535 (D42), up to the end of the range.
  if (a.m_SERVERTYPE >= 0 && a.m_SERVERTYPE < 4)
    a.m_PORT =
        FilePort(config, a.m_PORT, kDefaultPorts[a.m_SERVERTYPE], "Account " + a.m_sAccountName);

  // The schedule is not in the file: every load sets a daily schedule with no weekdays, and start,
  // stop and at all take this one time.
  const std::string now = TimeOfDay();
  a.m_intervall = 1;
  a.m_checktime = "5";
  a.m_start = now;
  a.m_stop = now;
  a.m_at = now;
  a.m_schedule_daily = 1;
  a.m_schedule_weekly = 0;
  a.m_MO = a.m_DI = a.m_MI = a.m_DO = a.m_FR = a.m_SA = a.m_SO = 0;
  a.m_schedule_monthly = 0;
  a.m_day_of_month = "1";
}

}  // namespace

void WriteAccounts(const CMasterConfig& config, pugi::xml_node root) {
  pugi::xml_node accounts = xmlfile::AppendElement(root, "accounts");
  for (int i = 0; i < config.m_nAccounts && static_cast<size_t>(i) < config.m_Accounts.size();
       ++i) {
    if (config.m_Accounts[static_cast<size_t>(i)])
      WriteAccount(config, *config.m_Accounts[static_cast<size_t>(i)], accounts);
  }
}

void ReadAccounts(CMasterConfig& config, pugi::xml_node doc) {
  // Accounts come only from the first "trovx/accounts" element, though members are grouped from
  // all of them.
  pugi::xml_node accounts = xmlfile::SelectFirst(doc, "trovx/accounts");
  if (!accounts) return;
  // The account elements by their name as it stands: an account takes the
  // members of every element of its name.
  const xmlfile::ElementsByKey byName = xmlfile::GroupChildElements(
      xmlfile::SelectAll(doc, "trovx/accounts"),
      [](pugi::xml_node element) { return std::string(element.name()); });
  for (pugi::xml_node element : xmlfile::ChildElements(accounts)) {
    std::string name = xmlfile::ElementName(element);
    // A name that is no valid folder name falls back to the element's raw name, and the change is
    // logged.
    if (!CAccounts::IsValidFolderName(name)) {
      config.Log(
          Format("Account name %s is not a folder name, kept as %s", name.c_str(), element.name()));
      name = element.name();
    }
    // Appended without clearing m_Accounts. The count rises only after ReadAccount returns, so a
    // probe that throws leaves the new account in m_Accounts but outside m_nAccounts.
    config.m_Accounts.push_back(std::make_unique<CAccounts>(name));
    CAccounts& account = *config.m_Accounts.back();
    Probe("account");
    ReadAccount(config, account, byName, element, name);
    config.m_nAccounts++;
  }
}

}  // namespace parts
}  // namespace configfile
