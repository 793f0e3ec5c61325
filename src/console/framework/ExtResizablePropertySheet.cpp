/*
 * A dialog that stacks its pages in one area and shows one at a time, with OK, Cancel and Apply,
 * or with Back, Next, Finish and Cancel as a wizard. Pages come in through AddOwnedPage; Create
 * builds the controls and activates the start page. SetActivePage lets the current page go (commit
 * the typed cell, OnKillActive), runs OnInitDialog once on the new page, and then runs
 * OnSetActive. Apply, OK and Cancel go over the pages that have been created, in page order.
 * m_nActive is the index that every handler shares.
 */
#include "console/framework/ExtResizablePropertySheet.h"

#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

#include "console/framework/ConsoleStrings.h"
#include "console/framework/OpenEditors.h"
#include "console/framework/UiServices.h"
#include "console/framework/UiText.h"

namespace {

// The smallest page area: a property page of the original was about 320 x
// 240 dialog units.
constexpr int kMinPageWidth = 480;
constexpr int kMinPageHeight = 360;

// Lays every page over its whole area and asks for the size of the largest.
class CPageArea : public QWidget {
 public:
  explicit CPageArea(QWidget* parent) : QWidget(parent) {}

  // The sheet's size follows the largest page, and never falls below the minimum area.
  QSize sizeHint() const override {
    QSize size(kMinPageWidth, kMinPageHeight);
    for (const auto* page : findChildren<CExtResizablePropertyPage*>(Qt::FindDirectChildrenOnly))
      size = size.expandedTo(page->sizeHint());
    return size;
  }
  // Equal to sizeHint, so the layout cannot squeeze the area below the largest page.
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    // Hidden pages are resized too, so a page is already the right size when it is shown.
    for (auto* page : findChildren<CExtResizablePropertyPage*>(Qt::FindDirectChildrenOnly))
      page->setGeometry(rect());
    QWidget::resizeEvent(event);
  }
};

QPushButton* MakeButton(QWidget* row, QHBoxLayout* layout, int id, unsigned text) {
  auto* button = new QPushButton(ResText(text), row);
  // The object name is "c" followed by the id, so code can find a button by its id through
  // findChild.
  button->setObjectName(QStringLiteral("c%1").arg(id));
  layout->addWidget(button);
  return button;
}

}  // namespace

CExtResizablePropertySheet::CExtResizablePropertySheet(UiServices& ui, QWidget* parent)
    : QDialog(parent), m_Ui(ui), m_pPageArea(new CPageArea(this)) {}

CExtResizablePropertySheet::~CExtResizablePropertySheet() {
  // Destroying the window may still end a cell's input on a page (the
  // focus leaves it); the pages must not report to a sheet half gone.
  for (CExtResizablePropertyPage* page : m_pages) page->disconnect(this);
}

void CExtResizablePropertySheet::AddOwnedPage(std::unique_ptr<CExtResizablePropertyPage> page) {
  // The page area becomes the page's Qt parent and so owns it.
  CExtResizablePropertyPage* added = page.release();
  added->setParent(m_pPageArea);
  added->hide();
  added->setGeometry(m_pPageArea->rect());
  added->m_pSheet = this;
  m_pages.push_back(added);
  connect(added, &CExtResizablePropertyPage::modifiedChanged, this,
          [this] { UpdateApplyButton(); });
  // A page added after Create is announced through OnPageAdded; before Create the pages wait for
  // it.
  if (m_bCreated) OnPageAdded();
}

CExtResizablePropertyPage* CExtResizablePropertySheet::GetPage(int index) const {
  // Out of range, including the -1 that GetPageIndex gives for an unknown page, answers null.
  return index >= 0 && index < GetPageCount() ? m_pages[index] : nullptr;
}

int CExtResizablePropertySheet::GetPageIndex(const CExtResizablePropertyPage* page) const {
  auto it = std::find(m_pages.begin(), m_pages.end(), page);
  return it == m_pages.end() ? -1 : static_cast<int>(it - m_pages.begin());
}

bool CExtResizablePropertySheet::SetActivePage(int index) {
  CExtResizablePropertyPage* page = GetPage(index);
  if (!page) return false;
  // Before Create only the start index is recorded; Create clamps it to the last page.
  if (!m_bCreated) {
    m_nStartPage = index;
    return true;
  }
  CExtResizablePropertyPage* current = GetActivePage();
  // The current page must give up first. If its typed cell or OnKillActive refuses, nothing
  // changes. Activating the page that is already current skips this step and runs OnSetActive
  // again.
  if (current && current != page && !LetActivePageGo()) return false;
  if (!page->m_bCreated) {
    page->m_bCreated = true;
    page->OnInitDialog();
  }
  // If the new page refuses, the old page stays shown and current.
  if (!page->OnSetActive()) return false;
  if (current && current != page) current->hide();
  page->show();
  m_nActive = index;
  OnActivePageChanged();
  return true;
}

bool CExtResizablePropertySheet::SetActivePage(CExtResizablePropertyPage* page) {
  return SetActivePage(GetPageIndex(page));
}

bool CExtResizablePropertySheet::SetActivePageById(int dialogId) {
  for (int i = 0; i < GetPageCount(); ++i)
    if (m_pages[i]->GetDialogId() == dialogId) return SetActivePage(i);
  return false;
}

void CExtResizablePropertySheet::HideActivePage() {
  // Only hides it: no OnKillActive, and m_nActive stays, so IsActivePageShown then answers false.
  if (CExtResizablePropertyPage* page = GetActivePage()) page->hide();
}

bool CExtResizablePropertySheet::LetActivePageGo() {
  CExtResizablePropertyPage* page = GetActivePage();
  // No active page lets go at once. The typed cell is committed before OnKillActive reads the
  // controls; a refused cell skips OnKillActive.
  return !page || (CommitOpenEditors(page) && page->OnKillActive());
}

bool CExtResizablePropertySheet::IsActivePageShown() const {
  const CExtResizablePropertyPage* page = GetActivePage();
  return page && !page->isHidden();
}

void CExtResizablePropertySheet::SetWizardButtons(int flags) {
  // Only wizards have these buttons.
  if (!m_pBack) return;
  m_pBack->setEnabled(flags & PSWIZB_BACK);
  // Either finish flag puts Finish in Next's place. With PSWIZB_BACK|PSWIZB_FINISH, Back is
  // enabled, Next is hidden, and Finish is shown, enabled and default.
  const bool finish = flags & (PSWIZB_FINISH | PSWIZB_DISABLEDFINISH);
  m_pNext->setVisible(!finish);
  m_pNext->setEnabled(flags & PSWIZB_NEXT);
  m_pFinish->setVisible(finish);
  m_pFinish->setEnabled(flags & PSWIZB_FINISH);
  (finish ? m_pFinish : m_pNext)->setDefault(true);
}

bool CExtResizablePropertySheet::Create() {
  // A second call does nothing, so DoModal can run on a sheet created earlier.
  if (m_bCreated) return false;
  m_bCreated = true;
  CreateControls();
  if (!m_pages.empty()) SetActivePage(std::min(m_nStartPage, GetPageCount() - 1));
  OnInitDialog();
  // Runs after the pages and the sheet have initialised, so edits made during set-up show in
  // Apply.
  UpdateApplyButton();
  // The console has a fixed size: no sizing border, no size grip.
  if (layout()) layout()->activate();
  // The layout is activated first so the size hint includes the largest page.
  setFixedSize(sizeHint());
  return true;
}

int CExtResizablePropertySheet::DoModal() {
  Create();
  // Over a window that is not shown yet (the console while it starts), the
  // sheet would be placed by that window's unset geometry, in a corner.
  const QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
  if (owner && !owner->isVisible()) {
    const QScreen* screen = owner->screen() ? owner->screen() : QGuiApplication::primaryScreen();
    if (screen) move(screen->availableGeometry().center() - rect().center());
  }
  // Returns the code that done gave: IDOK, IDCANCEL or ID_WIZFINISH.
  return m_Ui.Exec(*this);
}

void CExtResizablePropertySheet::CreateControls() {
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_pPageArea);
  if (m_bWizard) {
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    layout->addWidget(line);
  }
  CreateButtons();
  layout->addWidget(m_pButtonRow);
}

void CExtResizablePropertySheet::CreateButtons() {
  m_pButtonRow = new QWidget(this);
  auto* row = new QHBoxLayout(m_pButtonRow);
  row->setContentsMargins(0, 0, 0, 0);
  // The stretch pushes the buttons to the right.
  row->addStretch(1);
  if (m_bWizard) {
    m_pBack = MakeButton(m_pButtonRow, row, 0x3023, IDS_WIN_BACK);
    m_pNext = MakeButton(m_pButtonRow, row, 0x3024, IDS_WIN_NEXT);
    m_pFinish = MakeButton(m_pButtonRow, row, 0x3025, IDS_WIN_FINISH);
    m_pCancel = MakeButton(m_pButtonRow, row, IDCANCEL, IDS_WIN_CANCEL);
    // Return is Next or Finish whichever button has the focus: none of them
    // takes the default over when it gets the focus.
    for (QPushButton* button : {m_pBack, m_pNext, m_pFinish, m_pCancel})
      button->setAutoDefault(false);
    connect(m_pBack, &QPushButton::clicked, this, &CExtResizablePropertySheet::PressBack);
    connect(m_pNext, &QPushButton::clicked, this, &CExtResizablePropertySheet::PressNext);
    connect(m_pFinish, &QPushButton::clicked, this, &CExtResizablePropertySheet::PressFinish);
    SetWizardButtons(PSWIZB_NEXT);
  } else {
    m_pOk = MakeButton(m_pButtonRow, row, IDOK, IDS_WIN_OK);
    m_pCancel = MakeButton(m_pButtonRow, row, IDCANCEL, IDS_WIN_CANCEL);
    m_pApply = MakeButton(m_pButtonRow, row, 0x3021, IDS_WIN_APPLY);
    m_pOk->setDefault(true);
    connect(m_pOk, &QPushButton::clicked, this, &CExtResizablePropertySheet::PressOk);
    // The result of Apply is dropped here; a refusal just leaves the sheet as it is.
    connect(m_pApply, &QPushButton::clicked, this, [this] { Apply(); });
  }
  connect(m_pCancel, &QPushButton::clicked, this, &CExtResizablePropertySheet::PressCancel);
}

void CExtResizablePropertySheet::UpdateApplyButton() {
  // Wizards have no Apply button.
  if (!m_pApply) return;
  const bool modified = std::any_of(m_pages.begin(), m_pages.end(),
                                    [](const auto* page) { return page->IsModified(); });
  m_pApply->setEnabled(modified);
}

bool CExtResizablePropertySheet::Apply() {
  if (!LetActivePageGo()) return false;
  // The first page that refuses stops the run. Later pages are not applied and no flag is cleared.
  for (CExtResizablePropertyPage* page : m_pages)
    if (page->IsCreated() && !page->OnApply()) return false;
  // Clearing the flags emits modifiedChanged, which disables Apply.
  for (CExtResizablePropertyPage* page : m_pages) page->SetModified(false);
  return true;
}

void CExtResizablePropertySheet::PressOk() {
  // A refused Apply keeps the sheet open.
  if (Apply()) done(IDOK);
}

void CExtResizablePropertySheet::PressCancel() { reject(); }

void CExtResizablePropertySheet::reject() {
  // QDialog also routes Escape and the close box here, so every way out resets the created pages.
  for (CExtResizablePropertyPage* page : m_pages)
    if (page->IsCreated()) page->OnReset();
  done(IDCANCEL);
}

void CExtResizablePropertySheet::PressBack() { MoveInWizard(-1); }

void CExtResizablePropertySheet::PressNext() { MoveInWizard(+1); }

void CExtResizablePropertySheet::MoveInWizard(int step) {
  CExtResizablePropertyPage* page = GetActivePage();
  // The typed cell must count before the page decides where to go.
  if (!page || !CommitOpenEditors(page)) return;
  // -1 stays put, 0 steps to the adjacent page, and any other value is a dialog number. From index
  // 2, Next answering 0 goes to index 3. Past either end GetPage gives null, and nothing moves.
  const int target = step < 0 ? page->OnWizardBack() : page->OnWizardNext();
  if (target == -1) return;
  if (target)
    SetActivePageById(target);
  else
    SetActivePage(m_nActive + step);
}

void CExtResizablePropertySheet::PressFinish() {
  CExtResizablePropertyPage* page = GetActivePage();
  // Finish closes only if the typed cell is accepted and the page agrees.
  if (page && CommitOpenEditors(page) && page->OnWizardFinish()) done(ID_WIZFINISH);
}
