#pragma once
#include <memory>
#include <string>

// One member address of a mailing list (a node of the list's member chain).
struct MailingListMember {
  MailingListMember() = default;
  explicit MailingListMember(const std::string& address) : m_Address(address) {}
  ~MailingListMember();  // frees the rest of the chain without recursion
  MailingListMember(const MailingListMember&) = delete;
  MailingListMember& operator=(const MailingListMember&) = delete;

  std::string m_Address;
  std::unique_ptr<MailingListMember> m_pNext;
};

// One mailing list: a local address whose mail also goes to its members.
// The configuration holds a head node whose m_pNext is the first list.
struct MailingList {
  MailingList() = default;
  explicit MailingList(const std::string& name) : m_Name(name) {}
  ~MailingList();  // frees the rest of the chain without recursion
  MailingList(const MailingList&) = delete;
  MailingList& operator=(const MailingList&) = delete;

  std::string m_Name;  // the list's own address
  int m_nMembers = 0;  // kept in step by whoever adds or removes a member
  int m_nReserved = 0;
  std::unique_ptr<MailingListMember> m_pMembers;  // first member
  std::unique_ptr<MailingList> m_pNext;
};
