#pragma once
#include <memory>

#include "console/framework/ExtResizablePropertyPageNew.h"

class CUtil;
namespace Ui {
class CSetupdlgMaillist;
}

// "Email Configuration::Mailinglists" (dialog 63, caption string 278): the
// configuration's mailing lists and their members. Every change is made in
// the configuration at once; its Apply is the base's. The configuration's
// two cursors hold the selected list and member.
class CSetupdlgMaillist : public CExtResizablePropertyPageNew {
  Q_OBJECT

 public:
  CSetupdlgMaillist(CMasterConfig& config, const CUtil& util, UiServices& ui);
  ~CSetupdlgMaillist() override;

  bool OnInitDialog() override;

 private:
  void FillLists();
  void OnSelectList();
  void OnSelectMember();
  void OnNewList();
  void OnDeleteList();
  void OnNewMember();
  void OnDeleteMember();
  // The text entered for prompt `promptId` when it is one address; shows
  // string 663 when it is not.
  bool AskAddress(unsigned promptId, std::string& address);

  const CUtil& m_Util;
  std::unique_ptr<Ui::CSetupdlgMaillist> m_ui;
};
