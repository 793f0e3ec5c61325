#pragma once
#include <string>

namespace bvRSSFramework {

// One item parsed from a feed.
class CFeedItem {
 public:
  CFeedItem() = default;
  CFeedItem(const CFeedItem&) = default;
  CFeedItem(CFeedItem&&) = default;
  CFeedItem& operator=(const CFeedItem&) = default;
  CFeedItem& operator=(CFeedItem&&) = default;
  virtual ~CFeedItem();

  std::string m_Author;  // "author" or "dc:creator", the later one in the item
  std::string m_Category;
  std::string m_Description;  // HTML as the feed gives it
  std::string m_Link;
  std::string m_PubDate;
  std::string m_Subject;
  std::string m_Title;
  std::string m_Guid;  // identifies an item that carries no publication date
  std::string m_Reserved;
};

}  // namespace bvRSSFramework
