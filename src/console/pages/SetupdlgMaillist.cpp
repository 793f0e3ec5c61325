/*
 * Edits mailing lists and their members. Both are kept as singly linked chains of unique_ptr nodes
 * in the configuration, and the list chain starts after the head node m_MailingLists. The selected
 * list and member are stored in the configuration's m_pCurMailingList and m_pCurMailingListMember,
 * and the delete commands act on those. The list widgets are refilled with their signals blocked,
 * so a refill does not run the selection handlers again.
 */
#include "console/pages/SetupdlgMaillist.h"

#include "ui_SetupdlgMaillist.h"

#include <QSignalBlocker>

#include "common/StrUtil.h"
#include "common/Util.h"
#include "config/MasterConfig.h"
#include "console/framework/ConsoleStrings.h"
#include "console/framework/UiServices.h"
#include "console/framework/UiText.h"

namespace {

// Removes every node of the chain starting at `link` whose `key` equals
// `value` without regard to case; answers how many went.
template <class Node>
int RemoveAll(std::unique_ptr<Node>* link, std::string Node::*key, const std::string& value) {
  // `link` points at the owning pointer, so a removal rewires it to the next node and `link` stays
  // put; it moves on only past a kept node. For example, with "A", "b", "a" and value "a", the
  // result is 2 and "b" is left.
  int removed = 0;
  while (*link) {
    if (EqualsNoCase((**link).*key, value)) {
      // `next` is taken out first, because assigning to *link destroys the node that owns m_pNext.
      std::unique_ptr<Node> next = std::move((*link)->m_pNext);
      *link = std::move(next);
      ++removed;
    } else {
      link = &(*link)->m_pNext;
    }
  }
  return removed;
}

}  // namespace

CSetupdlgMaillist::CSetupdlgMaillist(CMasterConfig& config, const CUtil& util, UiServices& ui)
    : CExtResizablePropertyPageNew(63, 278, config, ui),
      m_Util(util),
      m_ui(std::make_unique<Ui::CSetupdlgMaillist>()) {
  m_ui->setupUi(this);
  SetStringTexts(this);
  m_ui->c1109->setText(WithLineBreaks(m_ui->c1109->text()));
  connect(m_ui->c387, &QListWidget::itemSelectionChanged, this, [this] { OnSelectList(); });
  connect(m_ui->c393, &QListWidget::itemSelectionChanged, this, [this] { OnSelectMember(); });
  connect(m_ui->c397, &QPushButton::clicked, this, [this] { OnNewList(); });
  connect(m_ui->c399, &QPushButton::clicked, this, [this] { OnDeleteList(); });
  connect(m_ui->c402, &QPushButton::clicked, this, [this] { OnNewMember(); });
  connect(m_ui->c873, &QPushButton::clicked, this, [this] { OnDeleteMember(); });
}

CSetupdlgMaillist::~CSetupdlgMaillist() = default;

bool CSetupdlgMaillist::OnInitDialog() {
  FillLists();
  return true;
}

void CSetupdlgMaillist::FillLists() {
  const QSignalBlocker lists(m_ui->c387);
  const QSignalBlocker members(m_ui->c393);
  m_ui->c387->clear();
  // The members list is emptied too, while the configuration's current list and member are left as
  // they are.
  m_ui->c393->clear();
  for (const MailingList* list = m_Config.m_MailingLists.m_pNext.get(); list;
       list = list->m_pNext.get())
    m_ui->c387->addItem(Q(list->m_Name));
}

void CSetupdlgMaillist::OnSelectList() {
  const QList<QListWidgetItem*> selected = m_ui->c387->selectedItems();
  if (selected.isEmpty()) return;
  // FindMailingList looks the list up by the selected text. If nothing matches, the members list
  // keeps its old contents.
  m_Config.m_pCurMailingList = m_Config.FindMailingList(selected.front()->text().toStdString());
  m_Config.m_pCurMailingListMember = nullptr;
  if (!m_Config.m_pCurMailingList) return;
  const QSignalBlocker members(m_ui->c393);
  m_ui->c393->clear();
  for (const MailingListMember* member = m_Config.m_pCurMailingList->m_pMembers.get(); member;
       member = member->m_pNext.get())
    m_ui->c393->addItem(Q(member->m_Address));
}

void CSetupdlgMaillist::OnSelectMember() {
  const QList<QListWidgetItem*> selected = m_ui->c393->selectedItems();
  if (!m_Config.m_pCurMailingList || selected.isEmpty()) return;
  const std::string address = selected.front()->text().toStdString();
  m_Config.m_pCurMailingListMember = nullptr;
  // With duplicate addresses, the first match without regard to case becomes the current member.
  for (MailingListMember* member = m_Config.m_pCurMailingList->m_pMembers.get(); member;
       member = member->m_pNext.get())
    if (EqualsNoCase(member->m_Address, address)) {
      m_Config.m_pCurMailingListMember = member;
      break;
    }
}

bool CSetupdlgMaillist::AskAddress(unsigned promptId, std::string& address) {
  QString value;
  if (!m_Ui.InputBox(this, ResText(167), ResText(promptId), value)) return false;
  // One address: a ";" list would be delivered as one recipient.
  address = value.toStdString();
  // False both on cancel and on an address that does not pass the check; only the second case
  // shows a message.
  if (m_Util.IsSingleEmailAddress(address)) return true;
  m_Ui.MessageBox(this, ResText(663));
  return false;
}

void CSetupdlgMaillist::OnNewList() {
  std::string name;
  // List names must also pass the single-address check.
  if (!AskAddress(635, name)) return;
  // D43: delivery and the boxes find a list by its name, the first of a
  // name only.
  if (m_Config.FindMailingList(name)) {
    m_Ui.MessageBox(this, ResText(IDS_MAILING_LIST_EXISTS));
    return;
  }
  m_Config.m_pCurMailingList = m_Config.AddMailingList(name);
  m_Config.m_pCurMailingListMember = nullptr;
  // Blocking the signals keeps setCurrentItem from running OnSelectList, so the current list is
  // set directly above and the members list is cleared by hand.
  const QSignalBlocker lists(m_ui->c387);
  auto* item = new QListWidgetItem(Q(name));
  m_ui->c387->addItem(item);
  m_ui->c387->setCurrentItem(item);
  m_ui->c393->clear();
}

void CSetupdlgMaillist::OnDeleteList() {
  if (!m_Config.m_pCurMailingList) return;
  const std::string name = m_Config.m_pCurMailingList->m_Name;
  if (m_Ui.MessageBox(this, ResFormat(634, {Q(name)}), UiServices::Buttons::YesNo,
                      UiServices::Icon::Error) != UiServices::Answer::Yes)
    return;
  // The current pointers are cleared before RemoveAll destroys the nodes they point to. Every list
  // with that name, compared without regard to case, is removed.
  m_Config.m_pCurMailingList = nullptr;
  m_Config.m_pCurMailingListMember = nullptr;
  RemoveAll(&m_Config.m_MailingLists.m_pNext, &MailingList::m_Name, name);
  FillLists();
}

void CSetupdlgMaillist::OnNewMember() {
  MailingList* list = m_Config.m_pCurMailingList;
  if (!list) return;
  std::string address;
  if (!AskAddress(637, address)) return;
  m_Config.m_pCurMailingListMember = m_Config.AddMailingListMember(list, address);
  // With the signals blocked, the new member is made current directly rather than through
  // OnSelectMember.
  const QSignalBlocker members(m_ui->c393);
  auto* item = new QListWidgetItem(Q(address));
  m_ui->c393->addItem(item);
  m_ui->c393->setCurrentItem(item);
}

void CSetupdlgMaillist::OnDeleteMember() {
  MailingList* list = m_Config.m_pCurMailingList;
  if (!list || !m_Config.m_pCurMailingListMember) return;
  const std::string address = m_Config.m_pCurMailingListMember->m_Address;
  if (m_Ui.MessageBox(this, ResFormat(636, {Q(address)}), UiServices::Buttons::YesNo,
                      UiServices::Icon::Error) != UiServices::Answer::Yes)
    return;
  m_Config.m_pCurMailingListMember = nullptr;
  // m_nMembers drops by the number removed: an address listed twice lowers it by 2.
  list->m_nMembers -= RemoveAll(&list->m_pMembers, &MailingListMember::m_Address, address);
  // The current list is cleared and FillLists empties the members list, so the list has to be
  // selected again.
  m_Config.m_pCurMailingList = nullptr;
  FillLists();
}
