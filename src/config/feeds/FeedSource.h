#pragma once
#include <array>
#include <memory>
#include <string>

#include "config/feeds/TaskItem.h"

namespace bvRSSFramework {

// Schedule descriptor of a feed source. Only the RefreshRate text is ever
// set; nothing reads the other fields.
struct CFeedSchedule {
  int m_nReserved = 0;
  std::string m_RefreshRateText;  // the RefreshRate value exactly as read
  std::string m_Text2;
  std::string m_Text3;
  std::array<int, 10> m_Values{};
  std::string m_Text4;
};

// One RSS link of a single account or of a member of a domain account, with
// its check state and the channel data of its last fetch. Copies share the
// schedule object: the lists replace records by assignment and the schedule
// must survive that.
class CFeedSource {
 public:
  CFeedSource() = default;
  CFeedSource(const CFeedSource&) = default;
  CFeedSource(CFeedSource&&) = default;
  CFeedSource& operator=(const CFeedSource&) = default;
  CFeedSource& operator=(CFeedSource&&) = default;
  virtual ~CFeedSource();

  std::string m_Copyright;
  std::string m_Description;  // side-file key "Description"
  std::string m_Generator;
  std::string m_Language;
  std::string m_LastBuildDate;
  std::string m_Link;  // side-file key "Link"
  std::string m_Title;
  std::string m_Ttl;
  std::string m_Webmaster;
  std::string m_ImageDescription;
  std::string m_ImageHeight;
  std::string m_ImageWidth;
  std::string m_ImageLink;
  std::string m_ImageTitle;
  std::string m_ImageUrl;
  std::string m_Reserved;      // nothing reads or writes it
  std::string m_LastModified;  // HTTP validator "Last-Modified"
  std::string m_DestAddress;   // where the item mails and warnings go
  std::string m_LastCheck;     // side-file key "LastCheck"
  std::string m_ETag;          // HTTP validator "ETag"
  std::string m_CurrentCheck;  // side-file key "CurrentCheck", "%d:%d:%d"
  std::string m_Status;        // "Invalid Link" after a failed download
  // Side-file key "Mailed": the items already mailed for this link, a short
  // digest of each with its title and date, the latest listed first, and
  // the longest document the link listed. A link of an older file has none
  // yet (m_bMailedKnown 0), and its LastCheck decides once.
  std::string m_Mailed;
  int m_bMailedKnown = 0;
  int m_bProcessed = 0;
  int m_bChanged = 0;
  int m_RefreshRate = 0;  // 1 daily, 2 every 5 minutes, 3 every hour
  CFeedSchedule m_Schedule;
  std::shared_ptr<CTaskItem> m_pTaskItem;  // null until the links are read
};

}  // namespace bvRSSFramework
