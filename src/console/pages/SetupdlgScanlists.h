#pragma once
#include <memory>
#include <string>
#include <vector>

#include "console/framework/ExtResizablePropertyPageNew.h"
#include "console/framework/PageTab.h"

class CUtil;
class QLineEdit;
class QListWidget;
class QString;
class UiServices;
namespace Ui {
class CSetupdlgScanlists;
class CSubDlgRegexlist;
class CSubDlgKeywordlist;
}  // namespace Ui

// One scan list of the configuration in a tab of the scan-lists page: list
// box index i is entry i. Every edit changes the list at once, sets its
// changed flag and marks the page modified.
class CScanList {
 public:
  CScanList(std::vector<std::string>& list, int& changed, CExtResizablePropertyPage& page);
  virtual ~CScanList() = default;

  // Fills the list box from the list.
  void OnInitDialog();
  // Appends the edit's text; an empty text does nothing.
  void OnNewEntry();
  // Removes the selected entry.
  void OnDeleteEntry();
  // The selected entry gives way to the edit's text (empty included), which
  // goes to the end of the list.
  void OnChangeEntry();

 protected:
  // The list box and the edit of the form, once it is built.
  void Bind(QListWidget* box, QLineEdit* edit);
  // The check of a text before New or Change stores it; a refusal has said
  // why and stores nothing.
  virtual bool AcceptEntry(const QString&) { return true; }

 private:
  void Changed();

  std::vector<std::string>& m_List;
  int& m_bChanged;
  CExtResizablePropertyPage& m_Page;
  QListWidget* m_pBox = nullptr;
  QLineEdit* m_pEdit = nullptr;
};

// The regular-expression list (dialog 779), with a test of an expression
// against a sample text. Only an expression the routing could compile is
// stored.
class CSubDlgRegexlist : public CPageTab<Ui::CSubDlgRegexlist>, public CScanList {
  Q_OBJECT

 public:
  CSubDlgRegexlist(CMasterConfig& config, const CUtil& util, UiServices& ui,
                   CExtResizablePropertyPage& page);
  ~CSubDlgRegexlist() override;

  void OnTest();

 private:
  // D35: the condition values dialog's check.
  bool AcceptEntry(const QString& text) override;

  const CUtil& m_Util;
  UiServices& m_Ui;
};

// The keyword list (dialog 781).
class CSubDlgKeywordlist : public CPageTab<Ui::CSubDlgKeywordlist>, public CScanList {
  Q_OBJECT

 public:
  CSubDlgKeywordlist(CMasterConfig& config, CExtResizablePropertyPage& page);
  ~CSubDlgKeywordlist() override;
};

// "Advanced settings::Scan Lists" (dialog 780, caption string 38): the
// regular expressions and keywords that routing conditions use with the
// value %LIST%. The lists are read again from the scan-list file when the
// page is first shown; Apply writes the changed lists to that file, then
// the main file.
class CSetupdlgScanlists : public CExtResizablePropertyPageNew {
  Q_OBJECT

 public:
  CSetupdlgScanlists(CMasterConfig& config, const CUtil& util, UiServices& ui);
  ~CSetupdlgScanlists() override;

  bool OnInitDialog() override;
  bool OnApply() override;

 private:
  std::unique_ptr<Ui::CSetupdlgScanlists> m_ui;
  CSubDlgRegexlist* m_pRegexlist;
  CSubDlgKeywordlist* m_pKeywordlist;
};
