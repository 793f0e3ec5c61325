// The service schedule of every account in "QuorvexTrovanixSch.xml": one
// element per account below "QuorvexTrovanix", named after the account
// (encoded where the name is no XML name).
#include <cstring>
#include <ctime>
#include <exception>

#include "common/AppCore.h"
#include "common/StrUtil.h"
#include "config/MasterConfig.h"
#include "config/SideFile.h"
#include "config/XmlDocument.h"
#include "platform/Clock.h"

namespace {

const char kFileName[] = "QuorvexTrovanixSch.xml";
const char kRoot[] = "QuorvexTrovanix";

// One schedule setting: an element's text (attribute null) or an attribute
// of an empty element. Exactly one of `flag` and `text` is set. `absent` is
// the value without a file; null stands for the present time of day.
struct Field {
  const char* element;
  const char* attribute;
  int CAccounts::*flag;
  std::string CAccounts::*text;
  const char* absent;
};

using A = CAccounts;
// In file order.
const Field kFields[] = {
    {"intervall", nullptr, &A::m_intervall, nullptr, "1"},
    {"checktime", nullptr, nullptr, &A::m_checktime, "5"},
    {"start", nullptr, nullptr, &A::m_start, nullptr},
    {"stop", nullptr, nullptr, &A::m_stop, nullptr},
    {"at", nullptr, nullptr, &A::m_at, nullptr},
    {"schedule_daily", nullptr, &A::m_schedule_daily, nullptr, "1"},
    {"schedule_weekly", "on", &A::m_schedule_weekly, nullptr, "0"},
    {"schedule_weekly", "MO", &A::m_MO, nullptr, "0"},
    {"schedule_weekly", "DI", &A::m_DI, nullptr, "0"},
    {"schedule_weekly", "MI", &A::m_MI, nullptr, "0"},
    {"schedule_weekly", "DO", &A::m_DO, nullptr, "0"},
    {"schedule_weekly", "FR", &A::m_FR, nullptr, "0"},
    {"schedule_weekly", "SA", &A::m_SA, nullptr, "0"},
    {"schedule_weekly", "SO", &A::m_SO, nullptr, "0"},
    {"schedule_monthly", "on", &A::m_schedule_monthly, nullptr, "0"},
    {"schedule_monthly", "day_of_month", nullptr, &A::m_day_of_month, "1"},
};

std::string PresentTimeOfDay() {
  std::tm tm = platform::Clock::LocalNow();
  char buf[64];
  size_t n = std::strftime(buf, sizeof buf, "%X", &tm);
  return std::string(buf, n);
}

void SetDefaults(CAccounts& account, const std::string& now) {
  for (const Field& f : kFields) {
    const std::string value = f.absent ? f.absent : now;
    if (f.flag)
      account.*f.flag = xmlfile::ParseNumber(value);
    else
      account.*f.text = value;
  }
}

void WriteAccount(const CAccounts& account, pugi::xml_node root) {
  pugi::xml_node e = xmlfile::AppendElement(root, account.m_sAccountName);
  if (!e) return;  // an empty name cannot be stored
  pugi::xml_node patternElement;
  for (const Field& f : kFields) {
    const std::string value = f.flag ? xmlfile::BoolToString(account.*f.flag) : account.*f.text;
    if (!f.attribute) {
      // An empty text is written as an empty element, which reads back empty.
      xmlfile::AppendTextElement(e, f.element, value);
      continue;
    }
    if (!patternElement || std::strcmp(patternElement.name(), f.element) != 0)
      patternElement = xmlfile::AppendElement(e, f.element);
    xmlfile::AppendAttribute(patternElement, f.attribute, value);
  }
}

void ReadAccount(CAccounts& account, pugi::xml_node doc) {
  // Looked up under the account's own name: an element that matched it only
  // without regard to letter case gives nothing.
  const std::string name = xmlfile::EncodeName(account.m_sAccountName);
  for (const Field& f : kFields) {
    pugi::xml_node e = xmlfile::SelectFirst(doc, {kRoot, name, f.element});
    if (!e) continue;
    std::string value;
    if (!f.attribute)
      value = xmlfile::Text(e);
    else if (!xmlfile::ReadTextAttr(e, f.attribute, value))
      continue;
    if (f.flag)
      account.*f.flag = xmlfile::StringToBool(value);
    else
      account.*f.text = value;
  }
  // One pattern only: monthly before weekly before daily.
  if (account.m_schedule_monthly) {
    account.m_schedule_daily = 0;
    account.m_schedule_weekly = 0;
  } else if (account.m_schedule_weekly) {
    account.m_schedule_monthly = 0;
    account.m_schedule_daily = 0;
  }
}

}  // namespace

bool CMasterConfig::SaveServiceScheduleXML() {
  const std::string path = sidefile::DataFolderPath(Context(), kFileName);
  try {
    xmlfile::XmlDocument xml;
    pugi::xml_node root = xmlfile::AppendElement(xml.Doc(), kRoot);
    for (int i = 0; i < m_nAccounts; ++i) {
      if (const CAccounts* account = GetAccount(i)) WriteAccount(*account, root);
    }
    Log("Trovanix Schedule Dialog: SaveServiceScheduleXML saving document");
    if (!sidefile::Save(Context(), xml, path)) return false;
  } catch (const std::exception&) {
    Log("Trovanix Schedule Dialog: MSXML EXCEPTION (SaveServiceScheduleXML) !");
    return false;
  }
  return true;
}

bool CMasterConfig::LoadServiceScheduleXML() {
  const std::string path = sidefile::DataFolderPath(Context(), kFileName);
  if (!Context().Util().FileExists(path)) {
    const std::string now = PresentTimeOfDay();
    for (int i = 0; i < m_nAccounts; ++i) {
      if (CAccounts* account = GetAccount(i)) SetDefaults(*account, now);
    }
    return true;
  }
  xmlfile::XmlDocument xml;
  if (!xml.Load(path)) {
    Log(Format("Error loading XML document file %s :", path.c_str()) + xml.ParseErrorText());
    return false;
  }
  try {
    pugi::xml_node doc = xml.Doc();
    pugi::xml_node root = xmlfile::SelectFirst(doc, kRoot);
    for (pugi::xml_node child : xmlfile::ChildElements(root)) {
      if (CAccounts* account = FindAccountByName(xmlfile::ElementName(child)))
        ReadAccount(*account, doc);
    }
  } catch (const std::exception&) {
    Log("Trovanix Schedule Dialog : MSXML EXCEPTION (LoadServiceScheduleXML)!");
    return false;
  }
  return true;
}
