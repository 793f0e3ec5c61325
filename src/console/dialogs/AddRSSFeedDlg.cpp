/*
 * Runs the add-feed dialog. On OK, accept copies the fields, refuses an empty description or a
 * link that LinkRefusal rejects, then test-downloads the link through FetchURL within m_Limits.
 * The dialog closes only when the reply's root element names an RSS, RDF or Atom document.
 */
#include "console/dialogs/AddRSSFeedDlg.h"

#include "ui_AddRSSFeedDlg.h"

#include <QUrl>

#include "common/StrUtil.h"
#include "config/XmlDocument.h"
#include "console/framework/UiServices.h"
#include "console/framework/UiText.h"

CAddRSSFeedDlg::CAddRSSFeedDlg(UiServices& ui, QWidget* parent)
    : CExtResizableDialog(parent), m_Ui(ui), m_ui(std::make_unique<Ui::CAddRSSFeedDlg>()) {
  m_ui->setupUi(this);
  SetStringTexts(this);
  // Caps the description field at 255 characters.
  m_ui->c335->setMaxLength(255);
}

CAddRSSFeedDlg::~CAddRSSFeedDlg() = default;

// The connect limit and the total limit are both 30000 ms.
bvRSSFramework::FeedFetchLimits CAddRSSFeedDlg::DefaultLimits() {
  bvRSSFramework::FeedFetchLimits limits;
  limits.connectTimeoutMs = 30000;
  limits.totalTimeoutMs = 30000;
  return limits;
}

void CAddRSSFeedDlg::OnInitDialog() {
  m_ui->c1056->setText(m_strLink);
  m_ui->c335->setText(m_strDescription);
  // Always built fresh: it opens with "daily".
  m_ui->c1057->setChecked(true);
}

// The members are updated before validation, so a refused OK still leaves the edited values in
// them. Each refusal returns before the base accept, which keeps the dialog open.
void CAddRSSFeedDlg::accept() {
  m_strLink = m_ui->c1056->text().trimmed();
  m_strDescription = m_ui->c335->text().trimmed();
  m_bDaily = m_ui->c1057->isChecked() ? 1 : 0;
  m_bFiveMinutes = m_ui->c1059->isChecked() ? 1 : 0;
  m_bHourly = m_ui->c1058->isChecked() ? 1 : 0;
  if (m_strDescription.isEmpty()) {
    m_Ui.MessageBox(this, ResText(643));
    return;
  }
  if (const unsigned refusal = LinkRefusal(m_strLink)) {
    m_Ui.MessageBox(this, ResText(refusal));
    return;
  }
  if (!FetchURL(m_strLink, true)) {
    m_Ui.MessageBox(this, ResText(698));
    return;
  }
  CExtResizableDialog::accept();
}

unsigned CAddRSSFeedDlg::LinkRefusal(const QString& link) {
  const QString trimmed = link.trimmed();
  if (trimmed.isEmpty()) return 643;
  const QUrl url(trimmed, QUrl::TolerantMode);
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || url.host().isEmpty() ||
      (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
    return 698;
  return 0;
}

bool CAddRSSFeedDlg::FetchURL(const QString& link, bool httpOnly) {
  const QUrl url(link, QUrl::TolerantMode);
  if (!url.isValid() || url.host().isEmpty()) return false;
  // With httpOnly false, any scheme that QUrl accepts with a host is handed to HttpGetFeed.
  if (httpOnly && LinkRefusal(link) != 0) return false;
  const bvRSSFramework::FeedResponse response =
      bvRSSFramework::HttpGetFeed(url.toString(QUrl::FullyEncoded).toStdString(), m_Limits);
  if (!response.complete || response.status != 200) return false;
  // A page that is no feed would only fail in every later RSS pass.
  xmlfile::XmlDocument document;
  if (!document.LoadBytes(response.body)) return false;
  // Any namespace prefix is dropped after lowercasing, so rdf:RDF yields rdf. A document with no
  // element gives an empty name and fails.
  std::string root = ToLowerAscii(document.DocumentElement().name());
  const size_t colon = root.find(':');
  if (colon != std::string::npos) root.erase(0, colon + 1);
  return root == "rss" || root == "rdf" || root == "feed";
}
