#pragma once
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

class CExtResizablePropertyPage;
class CMasterConfig;

namespace Ui {
class CSubDlgReceiverFields;
class CSubDlgReceiverSettings;
}  // namespace Ui

// Tab "Preparsed" (dialog 765): the recipient headers, one row each with
// its active check box; built-in names cannot be changed or deleted.
class CSubDlgReceiverFields : public QWidget {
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
  CMasterConfig& m_Config;
  std::unique_ptr<Ui::CSubDlgReceiverFields> m_ui;
};

// Tab "Limits" (dialog 627): size limit with its time window, count limit,
// attachment extraction with its lists of file types.
class CSubDlgReceiverSettings : public QWidget {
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
  CMasterConfig& m_Config;
  std::unique_ptr<Ui::CSubDlgReceiverSettings> m_ui;
  // The time fields edited since they were filled.
  bool m_bFromEdited = false;
  bool m_bToEdited = false;
};
