#include "config/MailingList.h"

// Unlinking node by node keeps a long chain from being destroyed recursively.
MailingListMember::~MailingListMember() {
  std::unique_ptr<MailingListMember> next = std::move(m_pNext);
  while (next) next = std::move(next->m_pNext);
}

MailingList::~MailingList() {
  std::unique_ptr<MailingList> next = std::move(m_pNext);
  while (next) next = std::move(next->m_pNext);
}
