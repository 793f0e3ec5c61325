/*
 * Shows the accounts as items under one root in a tree and hands the selected account to three
 * tabs: the account editor, the members editor and the POP3/IMAP admin. Each item stores a pointer
 * to its account in its user-role data, so AccountOf maps an item back to its account and maps the
 * root to null. Before the shown account changes, any modified tab is saved. A right click holds
 * back that change until a left click or a delete clears the way. Apply saves the tabs, then
 * rewrites or removes the RSS links file when accounts were deleted or recorded fields changed.
 */
#include "console/pages/SetupdlgAccountsContainer.h"

#include "ui_SetupdlgAccountsContainer.h"

#include <QLayout>
#include <QMouseEvent>
#include <algorithm>

#include "common/StrUtil.h"
#include "config/MasterConfig.h"
#include "config/RssLinksFile.h"
#include "console/dialogs/DlgPop3Admin.h"
#include "console/framework/ConsoleStrings.h"
#include "console/framework/SaveFailure.h"
#include "console/framework/UiServices.h"
#include "console/framework/UiText.h"
#include "console/pages/AccountFields.h"
#include "console/pages/SetupdlgAccounts.h"
#include "console/pages/SubDlgAccountsMembers.h"
#include "engine/app/TrovanixApp.h"
#include "platform/FileOps.h"

// Lets QVariant carry a CAccounts pointer, which the setData and value calls on tree items rely
// on.
Q_DECLARE_METATYPE(CAccounts*)

CSetupdlgAccountsContainer::CSetupdlgAccountsContainer(CTrovanixApp& app, UiServices& ui)
    : CExtResizablePropertyPageNew(769, 166, app.m_Config, ui),
      m_App(app),
      m_ui(std::make_unique<Ui::CSetupdlgAccountsContainer>()),
      m_pEditor(new CSetupdlgAccounts(app.m_Config, app.m_Util, app.m_bNoConfig, ui)),
      m_pMembers(new CSubDlgAccountsMembers(app.m_Config, app.m_Util, ui)),
      m_pAdmin(new CDlgPop3Admin(app.m_Config, ui)) {
  m_ui->setupUi(this);
  SetStringTexts(this);
  // Turns the admin dialog into a plain child widget so it can sit inside a tab instead of opening
  // as its own window.
  m_pAdmin->setWindowFlags(Qt::Widget);
  // The order of these addTab calls must match the Tab enum (settings 0, members 1, admin 2),
  // because setTabEnabled and currentIndex are compared against those values.
  m_ui->c1019->addTab(m_pEditor, ResText(712));
  m_ui->c1019->addTab(m_pMembers, ResText(275));
  m_ui->c1019->addTab(m_pAdmin, ResText(144));
  m_ui->c1085->setSelectionMode(QAbstractItemView::SingleSelection);
  m_ui->c1085->setContextMenuPolicy(Qt::CustomContextMenu);
  // Mouse presses reach the viewport, not the tree widget itself, so the filter that tracks right
  // clicks is installed there.
  m_ui->c1085->viewport()->installEventFilter(this);
  connect(m_ui->c1085, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem* item) { OnSelchangedTree(item); });
  connect(m_ui->c1085, &QTreeWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { OnContextMenu(pos); });
  connect(m_pEditor, &CSetupdlgAccounts::modified, this, [this] { SetModified(); });
  connect(m_pMembers, &CSubDlgAccountsMembers::modified, this, [this] { SetModified(); });
  // The members tab follows the editor's domain choice, and loads the account the editor now shows
  // as soon as it turns into a domain.
  connect(m_pEditor, &CSetupdlgAccounts::domainChosen, this, [this](bool domain) {
    m_ui->c1019->setTabEnabled(kMembersTab, domain);
    if (domain) ShowMembers(m_pEditor->GetShownAccount());
  });
}

CSetupdlgAccountsContainer::~CSetupdlgAccountsContainer() = default;

CAccounts* CSetupdlgAccountsContainer::AccountOf(const QTreeWidgetItem* item) const {
  // Null stands for both "nothing selected" and "the root", and callers treat either as having no
  // account.
  return item && item != m_hRoot ? item->data(0, Qt::UserRole).value<CAccounts*>() : nullptr;
}

bool CSetupdlgAccountsContainer::OnInitDialog() {
  bRClick = bDelete = false;
  m_ui->c1085->clear();
  // clear() deleted the old root, so a new one is made on every init and m_hRoot is replaced.
  m_hRoot = new QTreeWidgetItem(m_ui->c1085, QStringList(ResText(673)));
  m_pAdmin->EnsureInitialised();
  // As a tab it fills the tab, unlike the dialog's fixed size.
  m_pAdmin->layout()->setSizeConstraint(QLayout::SetDefaultConstraint);
  // The editor starts empty, and stays that way until a selection reaches OnSelchangedTree.
  m_pEditor->ShowAccountControls(nullptr);
  if (m_App.m_bNoConfig) {
    // With no configuration the wizard runs at once; if it is cancelled, the tree holds only the
    // root.
    if (CAccounts* account = m_pEditor->RunAccountWizard()) {
      AddAccountItem(account);
      SetModified();
    }
    return true;
  }
  QTreeWidgetItem* last = nullptr;
  for (int i = 0; i < m_Config.m_nAccounts; ++i) {
    CAccounts* account = m_Config.m_Accounts[i].get();
    last =
        new QTreeWidgetItem(m_hRoot, QStringList(QString::fromStdString(account->m_sAccountName)));
    last->setData(0, Qt::UserRole, QVariant::fromValue(account));
  }
  m_hRoot->setExpanded(true);
  // Selecting the last item fires currentItemChanged, and OnSelchangedTree then fills the tabs;
  // with no accounts nothing is selected.
  if (last) m_ui->c1085->setCurrentItem(last);
  return true;
}

void CSetupdlgAccountsContainer::AddAccountItem(CAccounts* account) {
  auto* item =
      new QTreeWidgetItem(m_hRoot, QStringList(QString::fromStdString(account->m_sAccountName)));
  item->setData(0, Qt::UserRole, QVariant::fromValue(account));
  m_hRoot->setExpanded(true);
  // This selection runs OnSelchangedTree, unless a right click is still pending.
  m_ui->c1085->setCurrentItem(item);
}

void CSetupdlgAccountsContainer::ShowMembers(CAccounts* account) {
  m_pMembers->ShowImportControls(false, account);
}

void CSetupdlgAccountsContainer::SaveTabs() {
  // Only tabs marked modified are saved. Callers run this before m_pCurrent changes, so the edits
  // go to the account they were made on.
  if (m_pEditor->IsModified()) m_pEditor->SaveAccount();
  if (m_pMembers->IsModified()) m_pMembers->SaveAccount();
}

bool CSetupdlgAccountsContainer::eventFilter(QObject* watched, QEvent* event) {
  // Every press resets the flags: a right press sets bRClick, and any other button clears it. The
  // event is still passed on to the tree.
  if (watched == m_ui->c1085->viewport() && event->type() == QEvent::MouseButtonPress) {
    // A right click selects the item under the cursor before its menu
    // opens; that selection is not taken until the next left click.
    if (static_cast<QMouseEvent*>(event)->button() == Qt::RightButton) {
      bRClick = true;
      bDelete = false;
    } else {
      bRClick = bDelete = false;
    }
  }
  return CExtResizablePropertyPageNew::eventFilter(watched, event);
}

void CSetupdlgAccountsContainer::OnSelchangedTree(QTreeWidgetItem* item) {
  // A selection made by a right click is ignored, so the tabs keep the earlier account while the
  // menu is open. bDelete lets the reselection during a delete through.
  if (bRClick && !bDelete) return;
  QTabWidget* tabs = m_ui->c1019;
  // The current tab is put back below, so enabling or disabling tabs does not leave the user on
  // another tab.
  const int tab = tabs->currentIndex();
  SaveTabs();
  m_pCurrent = AccountOf(item);
  // For the root, all three tabs are disabled. For an account that is not multiple, settings and
  // admin are enabled and members is disabled.
  const bool parent = m_pCurrent == nullptr;
  const bool domain = !parent && m_pCurrent->m_ISMULTIPLE;
  tabs->setTabEnabled(kSettingsTab, !parent);
  tabs->setTabEnabled(kMembersTab, domain);
  tabs->setTabEnabled(kAdminTab, !parent);
  m_pEditor->ShowAccountControls(m_pCurrent);
  if (domain) ShowMembers(m_pCurrent);
  tabs->setCurrentIndex(tab);
  // Stops a listing of the account shown until now.
  m_pAdmin->OnSelchangeCmbAccountSelect(
      parent, parent ? QString() : QString::fromStdString(m_pCurrent->m_sAccountName),
      tab == kAdminTab);
}

void CSetupdlgAccountsContainer::OnContextMenu(const QPoint& pos) {
  QTreeWidgetItem* item = m_ui->c1085->itemAt(pos);
  if (!item) return;
  // The right press has already set bRClick, so this selection does not switch the tabs. The
  // commands then act on currentItem.
  m_ui->c1085->setCurrentItem(item);
  const QPoint global = m_ui->c1085->viewport()->mapToGlobal(pos);
  if (item == m_hRoot) {
    // The root offers only "new". Account items offer delete (0) and check (1), and any other
    // answer, such as dismissing the menu, does nothing.
    if (m_Ui.ContextMenu(this, global, {ResText(IDS_ACCOUNT_NEW)}) == 0) OnAccountNew();
    return;
  }
  switch (
      m_Ui.ContextMenu(this, global, {ResText(IDS_ACCOUNT_DELETE), ResText(IDS_ACCOUNT_CHECK)})) {
    case 0: OnAccountDelete(); break;
    case 1: OnTestAccount(); break;
    default: break;
  }
}

void CSetupdlgAccountsContainer::OnAccountNew() {
  // Clears bRClick so that AddAccountItem's selection of the new item reaches OnSelchangedTree.
  bRClick = false;
  if (CAccounts* account = m_pEditor->RunAccountWizard()) AddAccountItem(account);
  SetModified();
}

void CSetupdlgAccountsContainer::OnAccountDelete() {
  if (m_Ui.MessageBox(this, ResText(143), UiServices::Buttons::YesNo, UiServices::Icon::Question) ==
      UiServices::Answer::Yes) {
    QTreeWidgetItem* item = m_ui->c1085->currentItem();
    if (CAccounts* account = AccountOf(item)) {
      // bDelete is set before the item goes. The selection changes while it is removed, and the
      // move to the root, then pass OnSelchangedTree even after a right click: it saves the tabs
      // and points the editor at nothing before the account is erased.
      bDelete = true;
      delete item;
      m_ui->c1085->setCurrentItem(m_hRoot);
      // The editor shows the root now and holds the account no more.
      auto& accounts = m_Config.m_Accounts;
      // The search is bounded by m_nAccounts, clamped to zero and to the vector size. For example,
      // a count of 5 with 3 entries searches 3.
      const auto end =
          accounts.begin() + std::min<size_t>(std::max(m_Config.m_nAccounts, 0), accounts.size());
      const auto it = std::find_if(accounts.begin(), end,
                                   [account](const auto& a) { return a.get() == account; });
      if (it != end) {
        // The members tab must not keep the account being released.
        if (m_pMembers->GetShownAccount() == account)
          m_pMembers->ShowImportControls(false, nullptr);
        // An entry is erased and the count lowered only when it is found, so m_nAccounts stays in
        // step with the entries.
        accounts.erase(it);
        --m_Config.m_nAccounts;
        m_bAccountsDeleted = true;
      }
      SetModified();
    }
  }
  // The root is selected again whether or not the delete was confirmed.
  m_ui->c1085->setCurrentItem(m_hRoot);
}

void CSetupdlgAccountsContainer::OnTestAccount() {
  QTreeWidgetItem* item = m_ui->c1085->currentItem();
  const CAccounts* account = AccountOf(item);
  if (!account) return;
  const QString result = CheckConnection(m_Config, account->m_POPHOST, account->m_UID,
                                         account->m_PWD, account->m_PORT, account->m_SERVERTYPE);
  // An empty result shows no message. Otherwise the text reads "<item text> : <result>".
  if (result.isEmpty()) return;
  m_Ui.MessageBox(this, QStringLiteral("%1 : %2").arg(item->text(0), result));
}

bool CSetupdlgAccountsContainer::OnSetActive() {
  auto& names = m_App.m_arrNewAccountNames;
  // If the shown account's name is among the new names (compared without regard to case), its
  // members are reloaded. The list is emptied on every activation.
  if (m_pCurrent)
    for (const std::string& name : names)
      if (EqualsNoCase(name, m_pCurrent->m_sAccountName)) ShowMembers(m_pCurrent);
  names.clear();
  m_pEditor->RefreshSMTPServers();
  return CExtResizablePropertyPageNew::OnSetActive();
}

bool CSetupdlgAccountsContainer::OnKillActive() {
  // Tabs are saved before the page is left, so edits are not lost when another page becomes
  // active.
  SaveTabs();
  m_pAdmin->OnKillActive();
  return CExtResizablePropertyPageNew::OnKillActive();
}

bool CSetupdlgAccountsContainer::OnApply() {
  m_Config.m_bModified = 1;
  SaveTabs();
  // If the base Apply fails, the flags stay set and the links file is handled on the next Apply.
  if (!CExtResizablePropertyPageNew::OnApply()) return false;
  // The links file records the account and member each link was saved for:
  // once the main file lacks one, holds another address or another login,
  // server or destination, the links file follows, so that the next start
  // gives nobody links it cannot place and every account its own.
  if (m_bAccountsDeleted || m_pMembers->AddressesChanged() || m_pEditor->RecordedFieldsChanged()) {
    // If writing fails, the page stays modified and the flags stay set, so a later Apply tries
    // again.
    if (!SaveLinksFile()) {
      ShowSaveFailure(m_Ui, this, rsslinks::FilePath(m_Config.Context()));
      SetModified(true);
      return false;
    }
    // The change flags are cleared only after the links file was written.
    m_bAccountsDeleted = false;
    m_pMembers->ClearAddressesChanged();
    m_pEditor->ClearRecordedFieldsChanged();
  }
  return true;
}

bool CSetupdlgAccountsContainer::SaveLinksFile() {
  // Links that went to nobody stay, in a file of their own once no account
  // is left.
  if (m_Config.m_nAccounts > 0 || !m_Config.m_UnreadRSSElements.empty())
    return m_Config.SaveRSSXML();
  // Without accounts nothing is written: the links of the last one go with
  // the file, or an account of that name made later would read them.
  const std::string path = rsslinks::FilePath(m_Config.Context());
  // A missing file counts as success, and RemoveFile returns 0 on success.
  return !platform::PathExists(path) || platform::RemoveFile(path) == 0;
}

void CSetupdlgAccountsContainer::OnReset() {
  // The sheet closes: the listing ends now, not when the page is destroyed.
  m_pAdmin->StopListing(false);
  CExtResizablePropertyPageNew::OnReset();
}
