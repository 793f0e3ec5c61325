#pragma once
#include <QDialog>
#include <memory>
#include <vector>

#include "console/framework/ExtResizablePropertyPage.h"

class QPushButton;
class UiServices;

// A property sheet or wizard: the original's Prof-UIS resizable property
// sheet, on a QDialog of fixed size. It holds the pages (and owns
// them), shows one at a time, and runs the Apply, OK and Cancel rules of
// the pages' lifecycle (ExtResizablePropertyPage.h):
// - Changing the page asks the current page to let go: what is being typed
//   on it is committed and checked first (CommitOpenEditors), then
//   OnKillActive; a refusal of either keeps it.
// - Apply asks the current page to let go, then applies every page that has
//   been shown, in page order, and stops at the first refusal; when all
//   agreed, no page counts as modified any more. OK is Apply, then the end
//   with IDOK. Cancel, Escape and the close box reset the shown pages and
//   end with IDCANCEL.
// - In wizard mode the buttons are Back, Next or Finish, and Cancel; the
//   pages set which are available (SetWizardButtons), and Finish ends the
//   run with ID_WIZFINISH.
//
// Control names: OK c1, Cancel c2, Apply c12321, Back c12323, Next c12324,
// Finish c12325 (the Windows identifiers).
class CExtResizablePropertySheet : public QDialog {
  Q_OBJECT

 public:
  enum Result { IDOK = 1, IDCANCEL = 2, ID_WIZFINISH = 0x3025 };
  enum WizardButtons {
    PSWIZB_BACK = 1,
    PSWIZB_NEXT = 2,
    PSWIZB_FINISH = 4,
    PSWIZB_DISABLEDFINISH = 8,
  };

  explicit CExtResizablePropertySheet(UiServices& ui, QWidget* parent = nullptr);
  ~CExtResizablePropertySheet() override;

  // Appends a page; the sheet owns it. Answers the page.
  template <class Page>
  Page* AddPage(std::unique_ptr<Page> page) {
    Page* added = page.get();
    AddOwnedPage(std::unique_ptr<CExtResizablePropertyPage>(page.release()));
    return added;
  }
  int GetPageCount() const { return static_cast<int>(m_pages.size()); }
  CExtResizablePropertyPage* GetPage(int index) const;
  int GetPageIndex(const CExtResizablePropertyPage* page) const;
  int GetActiveIndex() const { return m_nActive; }
  CExtResizablePropertyPage* GetActivePage() const { return GetPage(m_nActive); }

  // Makes a page the current one (before Create: the page shown first).
  // False when the current page refuses to be left or the new one refuses
  // to become active.
  bool SetActivePage(int index);
  bool SetActivePage(CExtResizablePropertyPage* page);
  bool SetActivePageById(int dialogId);

  void SetWizardMode() { m_bWizard = true; }
  bool IsWizard() const { return m_bWizard; }
  // PSWIZB_* flags: which wizard buttons are available.
  void SetWizardButtons(int flags);

  // Builds the window and activates the first page, without running it
  // (tests work with the sheet so). False when it already exists.
  bool Create();
  bool IsCreated() const { return m_bCreated; }
  // Create, then the modal run through UiServices::Exec; answers IDOK,
  // IDCANCEL or ID_WIZFINISH.
  int DoModal();

  // The buttons, as the user presses them.
  bool Apply();
  void PressOk();
  void PressCancel();
  void PressBack();
  void PressNext();
  void PressFinish();

  // Sheet and wizard buttons, null when the sheet has none of that kind.
  QPushButton* OkButton() const { return m_pOk; }
  QPushButton* CancelButton() const { return m_pCancel; }
  QPushButton* ApplyButton() const { return m_pApply; }
  QPushButton* BackButton() const { return m_pBack; }
  QPushButton* NextButton() const { return m_pNext; }
  QPushButton* FinishButton() const { return m_pFinish; }

  void reject() override;

 protected:
  // Builds the window's controls and layout. The default lays out the page
  // area over the buttons of a sheet or of a wizard; the tree sheet puts a
  // tree and a page frame in their place.
  virtual void CreateControls();
  // Runs after CreateControls, once the first page is active.
  virtual void OnInitDialog() {}
  // A page became the current page.
  virtual void OnActivePageChanged() {}
  // A page was added after the window exists.
  virtual void OnPageAdded() {}

  // The widget the pages live in; it lays every page over its whole area
  // and asks for the size of the largest.
  QWidget* PageArea() const { return m_pPageArea; }
  UiServices& Ui() const { return m_Ui; }
  // Makes the row of buttons of a sheet (OK, Cancel, Apply) or of a wizard
  // (Back, Next, Finish, Cancel) and connects them.
  void CreateButtons();
  QWidget* ButtonRow() const { return m_pButtonRow; }
  // Hides the current page (a branch without page is selected); the page
  // stays the current one.
  void HideActivePage();
  // The current page lets go (see above); false keeps it.
  bool LetActivePageGo();
  bool IsActivePageShown() const;

 private:
  void AddOwnedPage(std::unique_ptr<CExtResizablePropertyPage> page);
  // Back (-1) or Next (+1): the page may choose another page or stay.
  void MoveInWizard(int step);
  void UpdateApplyButton();

  UiServices& m_Ui;
  std::vector<CExtResizablePropertyPage*> m_pages;  // children of m_pPageArea
  QWidget* m_pPageArea;
  QWidget* m_pButtonRow = nullptr;
  int m_nActive = -1;
  int m_nStartPage = 0;
  bool m_bWizard = false;
  bool m_bCreated = false;
  QPushButton* m_pOk = nullptr;
  QPushButton* m_pCancel = nullptr;
  QPushButton* m_pApply = nullptr;
  QPushButton* m_pBack = nullptr;
  QPushButton* m_pNext = nullptr;
  QPushButton* m_pFinish = nullptr;
};
