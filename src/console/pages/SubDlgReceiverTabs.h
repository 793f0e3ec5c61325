#pragma once
#include <memory>
#include <string>
#include <vector>

#include "console/framework/PageTab.h"

class CExtResizablePropertyPage;
class CMasterConfig;

namespace Ui {
class CSubDlgReceiverFields;
class CSubDlgReceiverSettings;
}  // namespace Ui

// Tab "Preparsed" (dialog 765): the recipient headers, one row each with
// its active check box; built-in names cannot be changed or deleted.
class CSubDlgReceiverFields : public CPageTab<Ui::CSubDlgReceiverFields> {
  Q_OBJECT

 public:
  CSubDlgReceiverFields(CExtResizablePropertyPage& page, CMasterConfig& config);
  ~CSubDlgReceiverFields() override;

  void OnInitDialog();
  // Rows back into the configuration; false when no row is active.
  bool OnApply();
  void OnNewField();
  void OnDeleteField();

 private:
  void AddRow(int active, const std::string& header, bool builtIn);

  CExtResizablePropertyPage& m_Page;
};

// Tab "Limits" (dialog 627): size limit with its time window, count limit,
// attachment extraction with its lists of file types.
class CSubDlgReceiverSettings : public CPageTab<Ui::CSubDlgReceiverSettings> {
  Q_OBJECT

 public:
  CSubDlgReceiverSettings(CExtResizablePropertyPage& page, CMasterConfig& config);
  ~CSubDlgReceiverSettings() override;

  void OnInitDialog();
  void OnApply();
  void OnAddType();
  void OnDeleteType();

 private:
  std::vector<std::string>& ShownList();
  void InsertSorted(const QString& type);
  void FillList();
  void EnableSize();

  CExtResizablePropertyPage& m_Page;
  // The time fields edited since they were filled.
  bool m_bFromEdited = false;
  bool m_bToEdited = false;
};
