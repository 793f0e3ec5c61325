// The side-file readers of the data folder: the first byte chooses the file
// (scan lists, scheduled deleting, RSS links, service schedule, UIDVALIDITY
// values), the rest is
// its content, read for a configuration with a single, a domain and a
// keeping account, then saved (which reads the file again for the update).
// Scan lists read from a file must survive that save as the writer keeps
// them.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "FuzzSupport.h"
#include "config/XmlDocument.h"

namespace {

void AddAccounts(CMasterConfig& config) {
  CAccounts* single = config.AddAccount("Box");
  single->m_DEST = "boss@corp.example";
  CAccounts* domain = config.AddAccount("Domain Box");
  domain->m_ISMULTIPLE = 1;
  domain->m_DEST = "corp.example";
  domain->ParseDomains();
  for (const char* address : {"ann@corp.example", "bob x@corp.example"}) {
    auto member = std::make_unique<DomainMember>();
    member->m_NAME = member->m_EMAIL = address;
    domain->m_Members.push_back(std::move(member));
  }
  CAccounts* keep = config.AddAccount("Keep");
  keep->m_LEAVEMAIL = 1;
  keep->m_USESCHEDULEDDELETING = 1;
  keep->m_SCHEDULEDDELETINGDAYS = 3;
}

const char* const kFiles[] = {"QuorvexSpamLists.xml", "QuorvexScheduledDeleting.xml",
                              "QuorvexTrovanixRss.xml", "QuorvexTrovanixSch.xml",
                              "QuorvexUidValidity.xml"};

// The scan lists as a file holds them: control characters that XML 1.0
// cannot hold are blanks there (xmlfile::XmlText).
std::vector<std::vector<std::string>> SpamLists(const CMasterConfig& c) {
  std::vector<std::vector<std::string>> lists = {c.m_BadAttachments, c.m_GoodAttachments,
                                                 c.m_RegexList, c.m_KeywordList};
  for (auto& list : lists)
    for (std::string& value : list) value = xmlfile::XmlText(value);
  return lists;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::App app;
  if (size == 0) return 0;
  const int kind = data[0] % 5;
  fuzz::EmptyFolder(app.Folder());
  fuzz::WriteFile(app.Folder() + kFiles[kind], data + 1, size - 1);

  CMasterConfig config(app);
  AddAccounts(config);
  switch (kind) {
    case 0: {
      if (!config.LoadSpamListsXML()) break;
      config.m_bAttachmentListsChanged = config.m_bRegexListChanged = 1;
      config.m_bKeywordListChanged = 1;
      if (!config.SaveSpamListsXML()) fuzz::Fail("scan lists read were not saved");
      CMasterConfig again(app);
      if (!again.LoadSpamListsXML()) fuzz::Fail("saved scan lists were not read");
      if (SpamLists(again) != SpamLists(config)) fuzz::Fail("scan lists changed on their way");
      break;
    }
    case 1:
      config.LoadScheduledDeletingXML();
      config.GetAccount(2)->AddMailToSchedule("0A1B2C3D");
      config.SaveScheduledDeletingXML();
      config.LoadScheduledDeletingXML();
      break;
    case 2:
      config.ReadRSSXML();
      config.SaveRSSXML();
      break;
    case 3:
      config.LoadServiceScheduleXML();
      config.SaveServiceScheduleXML();
      break;
    case 4: {
      config.LoadMailboxIdentity("Box");
      if (!config.SaveMailboxIdentity("keep", {4294967295ull, 1700000000, true})) break;
      const auto stored = config.LoadMailboxIdentity("Keep");
      if (!stored || stored->uidValidity != 4294967295ull || stored->since != 1700000000 ||
          !stored->keyed)
        fuzz::Fail("a saved UIDVALIDITY was not read back");
      break;
    }
  }
  return 0;
}
