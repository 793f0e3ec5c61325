/*
 * Two tabs of the receiver page. The fields tab keeps grid row i in step with the configuration's
 * preparsed entry i: New and Delete change both at once, while the active flags and header names
 * are copied back on apply. The limits tab shows the size limit with its time window, the count
 * limit and attachment extraction. The extraction's file-type lists are edited in the
 * configuration at once and are only sorted for display. Stored times are shown through
 * ShowStoredTime and written back only when their field was edited, so a text that cannot be
 * parsed survives an apply untouched.
 */
#include "console/pages/SubDlgReceiverTabs.h"

#include <QTime>
#include <QTimeEdit>
#include <cstdlib>

#include "config/MasterConfig.h"
#include "config/StoredTime.h"
#include "console/framework/CustGridWnd.h"
#include "console/framework/EditStyles.h"
#include "console/framework/ExtResizablePropertyPage.h"
#include "console/framework/UiText.h"
#include "ui_SubDlgReceiverFields.h"
#include "ui_SubDlgReceiverSettings.h"

namespace {

// Times of day the administrator sets are stored in one form whatever the
// locale, as they are read.
const QString kTimeFormat = QStringLiteral("HH:mm:ss");

// A stored time as the receive pass reads it; a text it cannot read stands
// in the field as it is (the field's special text at its minimum time)
// until the field is edited.
void ShowStoredTime(QTimeEdit* field, const std::string& text) {
  // When the text cannot be read, time stays a null QTime, which is invalid. The field then shows
  // the raw text as its special value text, which the widget displays while its time is at the
  // minimum.
  StoredTimeOfDay read;
  QTime time;
  if (ReadStoredTimeOfDay(text, read)) time = QTime(read.hour, read.minute, read.second);
  field->setSpecialValueText(time.isValid() ? QString() : Q(text));
  field->setTime(time.isValid() ? time : field->minimumTime());
}

}  // namespace

CSubDlgReceiverFields::CSubDlgReceiverFields(CExtResizablePropertyPage& page, CMasterConfig& config)
    : CPageTab(config), m_Page(page) {
  // The grid marks the page modified at the end of each cell input.
  CCustGridWnd* grid = m_ui->c1020;
  grid->SetOwnerPageId(765);
  // AddRow fills column 0 with the active check box and column 1 with the header name.
  grid->AddColumn(624, 50);
  grid->AddColumn(626, 250);
  connect(m_ui->c1131, &QPushButton::clicked, this, [this] { OnNewField(); });
  connect(m_ui->c1133, &QPushButton::clicked, this, [this] { OnDeleteField(); });
}

CSubDlgReceiverFields::~CSubDlgReceiverFields() = default;

void CSubDlgReceiverFields::AddRow(int active, const std::string& header, bool builtIn) {
  CCustGridWnd* grid = m_ui->c1020;
  const int row = grid->InsertGridRow();
  grid->SetBoolCell(row, 0, active != 0);
  grid->SetCell(row, 1, CCustGridWnd::Cell::String, Q(header));
  // A built-in header keeps its name read-only, but its check box stays editable.
  if (builtIn) grid->SetCellReadOnly(row, 1, true);
}

void CSubDlgReceiverFields::OnInitDialog() {
  // The rows are rebuilt from scratch so that their indexes match the configured entries one for
  // one.
  m_ui->c1020->setRowCount(0);
  for (const CustomPreparsed& entry : m_Config.m_Preparsed)
    AddRow(entry.m_Active, entry.m_Header, entry.m_Default != 0);
  m_ui->c1020->FinishFilling();
}

bool CSubDlgReceiverFields::OnApply() {
  const CCustGridWnd* grid = m_ui->c1020;
  bool anyActive = false;
  // Rows past the end of the configured list are not copied. A row and its entry share an index
  // because New and Delete always change both.
  for (int row = 0; row < grid->rowCount() && row < static_cast<int>(m_Config.m_Preparsed.size());
       ++row) {
    CustomPreparsed entry;
    entry.m_Active = grid->GetCellChecked(row, 0) ? 1 : 0;
    entry.m_Header = grid->GetCellText(row, 1).toStdString();
    // The built-in mark is derived again from the header text, not from the row's read-only state.
    entry.m_Default = CMasterConfig::IsRecipientHeader(entry.m_Header) ? 1 : 0;
    anyActive = anyActive || entry.m_Active;
    m_Config.m_Preparsed[static_cast<size_t>(row)] = entry;
  }
  // The caller gets false when every row is unchecked; the entries are stored either way.
  return anyActive;
}

void CSubDlgReceiverFields::OnNewField() {
  CustomPreparsed entry;
  entry.m_Active = 1;
  // The new entry goes into the configuration at once, active and with the placeholder text; apply
  // later reads its edited name from the grid.
  entry.m_Header = ResText(629).toStdString();
  m_Config.m_Preparsed.push_back(entry);
  AddRow(1, entry.m_Header, false);
  m_ui->c1020->FinishFilling();
  m_Page.SetModified();
}

void CSubDlgReceiverFields::OnDeleteField() {
  const int row = m_ui->c1020->currentRow();
  // Nothing is removed when no row is current or when the current row is built-in, but the page is
  // still marked modified.
  if (row >= 0 && row < static_cast<int>(m_Config.m_Preparsed.size()) &&
      m_Config.m_Preparsed[static_cast<size_t>(row)].m_Default == 0) {
    // The grid row and the entry are removed together, so the indexes after them still match.
    m_ui->c1020->RemoveGridRow(row);
    m_Config.m_Preparsed.erase(m_Config.m_Preparsed.begin() + row);
  }
  m_Page.SetModified();
}

CSubDlgReceiverSettings::CSubDlgReceiverSettings(CExtResizablePropertyPage& page,
                                                 CMasterConfig& config)
    : CPageTab(config), m_Page(page) {
  SetDigitsOnlyEntry(m_ui->c870);
  SetDigitsOnlyEntry(m_ui->c1137);
  auto modified = [&page] { page.SetModified(); };
  connect(m_ui->c842, &QCheckBox::clicked, this, [this, modified] {
    EnableSize();
    modified();
  });
  connect(m_ui->c1128, &QCheckBox::clicked, this, [this, modified](bool on) {
    m_ui->c1137->setEnabled(on);
    modified();
  });
  connect(m_ui->c1137, &QLineEdit::textEdited, &page, modified);
  // Any change of a time field, whether by the user or by code, marks it edited and drops the
  // special text that showed an unreadable stored time. OnInitDialog blocks these signals while it
  // fills the fields.
  auto watchTime = [this, modified](QTimeEdit* field, bool* edited) {
    connect(field, &QTimeEdit::timeChanged, this, [field, edited, modified] {
      *edited = true;
      field->setSpecialValueText(QString());
      modified();
    });
  };
  watchTime(m_ui->c871, &m_bFromEdited);
  watchTime(m_ui->c1134, &m_bToEdited);
  connect(m_ui->c1129, &QCheckBox::clicked, this, [this, modified](bool on) {
    // This list must match the one in OnInitDialog, which sets the enabled state of the same
    // controls from the stored switch.
    for (QWidget* w :
         std::initializer_list<QWidget*>{m_ui->c1130, m_ui->c1131, m_ui->c1214, m_ui->c1210,
                                         m_ui->c1211, m_ui->c1212, m_ui->c1186})
      w->setEnabled(on);
    modified();
  });
  connect(m_ui->c1130, &QCheckBox::clicked, &page, modified);
  connect(m_ui->c1131, &QCheckBox::clicked, &page, modified);
  // Switching between the two radio buttons changes which list ShownList returns, so the box is
  // refilled.
  connect(m_ui->c1210, &QRadioButton::clicked, this, [this, modified] {
    FillList();
    modified();
  });
  connect(m_ui->c1211, &QRadioButton::clicked, this, [this, modified] {
    FillList();
    modified();
  });
  connect(m_ui->c1212, &QPushButton::clicked, this, [this] { OnAddType(); });
  connect(m_ui->c1186, &QPushButton::clicked, this, [this] { OnDeleteType(); });
}

CSubDlgReceiverSettings::~CSubDlgReceiverSettings() = default;

std::vector<std::string>& CSubDlgReceiverSettings::ShownList() {
  // When c1211 is checked the good list is used, otherwise the bad one; OnApply stores the same
  // choice as ScanAllExceptGoods.
  return m_ui->c1211->isChecked() ? m_Config.m_GoodAttachments : m_Config.m_BadAttachments;
}

// The list box sorts without regard to letter case; the lists keep the
// order in which types were added.
void CSubDlgReceiverSettings::InsertSorted(const QString& type) {
  // The loop walks past every item that compares less than or equal, ignoring case, so a new type
  // goes after its equals. For example, with doc and EXE shown, exe lands after EXE, at row 2.
  QListWidget* list = m_ui->c1208;
  int row = 0;
  while (row < list->count() && list->item(row)->text().compare(type, Qt::CaseInsensitive) <= 0)
    ++row;
  list->insertItem(row, type);
}

void CSubDlgReceiverSettings::FillList() {
  m_ui->c1208->clear();
  for (const std::string& type : ShownList()) InsertSorted(Q(type));
}

void CSubDlgReceiverSettings::EnableSize() {
  const bool on = m_ui->c842->isChecked();
  m_ui->c870->setEnabled(on);
  m_ui->c871->setEnabled(on);
  m_ui->c1134->setEnabled(on);
}

void CSubDlgReceiverSettings::OnInitDialog() {
  // The signals are blocked so that setting the stored times neither marks the fields edited nor
  // clears the special text ShowStoredTime sets.
  const QSignalBlocker quietFrom(m_ui->c871);
  const QSignalBlocker quietTo(m_ui->c1134);
  m_ui->c842->setChecked(m_Config.m_MailSizeOn != 0);
  m_ui->c1129->setChecked(m_Config.m_ExtractAttachments != 0);
  m_ui->c1130->setChecked(m_Config.m_ExtractAttachmentsNotifyUser != 0);
  m_ui->c1131->setChecked(m_Config.m_ExtractAttachmentsNotifyPM != 0);
  for (QWidget* w :
       std::initializer_list<QWidget*>{m_ui->c1130, m_ui->c1131, m_ui->c1214, m_ui->c1210,
                                       m_ui->c1211, m_ui->c1212, m_ui->c1186})
    w->setEnabled(m_Config.m_ExtractAttachments != 0);
  m_ui->c1211->setChecked(m_Config.m_ScanAllExceptGoods != 0);
  m_ui->c1210->setChecked(m_Config.m_ScanAllExceptGoods == 0);
  FillList();
  m_ui->c870->setText(QString::number(m_Config.m_MailSizeLength));
  m_ui->c1128->setChecked(m_Config.m_MailLimitOn != 0);
  m_ui->c1137->setText(QString::number(m_Config.m_MailLimitCount));
  m_ui->c1137->setEnabled(m_Config.m_MailLimitOn != 0);
  ShowStoredTime(m_ui->c871, m_Config.m_MailSizeFrom);
  ShowStoredTime(m_ui->c1134, m_Config.m_MailSizeTo);
  // The flags are cleared after the fill, so only later edits count.
  m_bFromEdited = m_bToEdited = false;
  EnableSize();
}

void CSubDlgReceiverSettings::OnApply() {
  m_Config.m_MailSizeOn = m_ui->c842->isChecked() ? 1 : 0;
  m_Config.m_ExtractAttachments = m_ui->c1129->isChecked() ? 1 : 0;
  m_Config.m_ExtractAttachmentsNotifyUser = m_ui->c1130->isChecked() ? 1 : 0;
  m_Config.m_ExtractAttachmentsNotifyPM = m_ui->c1131->isChecked() ? 1 : 0;
  m_Config.m_ScanAllExceptGoods = m_ui->c1211->isChecked() ? 1 : 0;
  // atoi gives 0 for an empty or non-numeric text; the digits-only entry limits what can be typed.
  m_Config.m_MailSizeLength = std::atoi(m_ui->c870->text().toStdString().c_str());
  // A stored time stays as it stands until its field is edited.
  if (m_bToEdited) m_Config.m_MailSizeTo = m_ui->c1134->time().toString(kTimeFormat).toStdString();
  if (m_bFromEdited)
    m_Config.m_MailSizeFrom = m_ui->c871->time().toString(kTimeFormat).toStdString();
  m_Config.m_MailLimitOn = m_ui->c1128->isChecked() ? 1 : 0;
  m_Config.m_MailLimitCount = std::atoi(m_ui->c1137->text().toStdString().c_str());
}

void CSubDlgReceiverSettings::OnAddType() {
  const QString type = m_ui->c1215->text();
  // An empty entry is ignored. A type that is already listed is added again, both to the box and
  // to the list.
  if (type.isEmpty()) return;
  InsertSorted(type);
  ShownList().push_back(type.toStdString());
  m_ui->c1215->clear();
  m_Page.SetModified();
  // The list in the configuration has already changed, not waiting for apply; this flag marks that
  // change.
  m_Config.m_bAttachmentListsChanged = 1;
}

void CSubDlgReceiverSettings::OnDeleteType() {
  QListWidgetItem* item = m_ui->c1208->currentItem();
  // Nothing happens unless the current item is also selected.
  if (!item || !item->isSelected()) return;
  const std::string type = item->text().toStdString();
  delete item;
  std::vector<std::string>& list = ShownList();
  // Only the first entry equal to the text is removed, so one of two duplicates remains. The
  // comparison is case-sensitive, unlike the box's sort.
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (*it == type) {
      list.erase(it);
      break;
    }
  }
  m_Page.SetModified();
  m_Config.m_bAttachmentListsChanged = 1;
}
