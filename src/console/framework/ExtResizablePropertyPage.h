#pragma once
#include <QIcon>
#include <QString>
#include <QWidget>

class CExtResizablePropertySheet;

// A page of a property sheet or of a wizard: the Prof-UIS resizable
// property page of the original, on a QWidget. Pages that only show
// text or run actions derive from it directly; pages that edit the
// configuration derive from CExtResizablePropertyPageNew, whose Apply saves
// the main file. How a page is added: src/console/README.md.
//
// Lifecycle, driven by the sheet (CExtResizablePropertySheet):
//   constructor     builds the form (setupUi, SetStringTexts); no data yet
//   OnInitDialog    once, before the page is first shown: fill the controls
//                   from the configuration ("the window comes to life")
//   OnSetActive     each time the page becomes the current page
//   OnKillActive    before it stops being current (another page is chosen,
//                   a branch without page is selected, Apply, OK); write
//                   the controls back into the configuration; false keeps
//                   the page and the tree selection where they are
//   OnApply         Apply and OK, for every page that has been shown, in
//                   page order; false stops the Apply (and keeps OK open)
//   OnReset         Cancel, for every page that has been shown
//   SetModified     an edit that should enable the sheet's Apply button
// Wizard pages also answer OnWizardBack, OnWizardNext and OnWizardFinish.
class CExtResizablePropertyPage : public QWidget {
  Q_OBJECT

 public:
  // A page built from dialog template `dialogId` whose caption (its tree
  // path in the tree) is string `captionId`; 0 means no caption string
  // (wizard pages carry their template's caption).
  CExtResizablePropertyPage(int dialogId, unsigned captionId);
  ~CExtResizablePropertyPage() override;

  int GetDialogId() const { return m_nDialogId; }
  unsigned GetCaptionId() const { return m_nCaptionId; }
  // The caption: the text of the caption string in the current language,
  // or what SetTitle gave.
  const QString& GetTitle() const { return m_strTitle; }
  void SetTitle(const QString& title) { m_strTitle = title; }
  const QIcon& GetIcon() const { return m_icon; }
  void SetIcon(const QIcon& icon) { m_icon = icon; }

  virtual bool OnInitDialog();
  virtual bool OnSetActive();
  virtual bool OnKillActive();
  virtual bool OnApply();
  virtual void OnReset();
  // 0 goes to the previous (next) page, -1 stays, another value is the
  // dialog number of the page to go to.
  virtual int OnWizardBack();
  virtual int OnWizardNext();
  // True ends the wizard with Finish.
  virtual bool OnWizardFinish();

  void SetModified(bool changed = true);
  bool IsModified() const { return m_bModified; }
  // True once the page's window exists (OnInitDialog has run).
  bool IsCreated() const { return m_bCreated; }
  // The sheet the page was added to, or null.
  CExtResizablePropertySheet* GetSheet() const { return m_pSheet; }

 signals:
  void modifiedChanged(bool modified);

 private:
  friend class CExtResizablePropertySheet;

  int m_nDialogId;
  unsigned m_nCaptionId;
  QString m_strTitle;
  QIcon m_icon;
  bool m_bModified = false;
  bool m_bCreated = false;
  CExtResizablePropertySheet* m_pSheet = nullptr;
};
