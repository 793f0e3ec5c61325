#pragma once
#include <QString>
#include <memory>

#include "console/framework/ExtResizableDialog.h"
#include "rss/FeedHttp.h"

class UiServices;
namespace Ui {
class CAddRSSFeedDlg;
}

// Dialog 46 "Add New RSS Feed": a description, the feed's link and a refresh
// period. OK closes it only when both texts are given and the link answers
// with a feed.
class CAddRSSFeedDlg : public CExtResizableDialog {
  Q_OBJECT

 public:
  explicit CAddRSSFeedDlg(UiServices& ui, QWidget* parent = nullptr);
  ~CAddRSSFeedDlg() override;

  QString m_strLink = QStringLiteral("http://");
  QString m_strDescription;
  int m_bDaily = 0;
  int m_bFiveMinutes = 0;
  int m_bHourly = 0;
  // Bounds of the test download; the administrator waits for it.
  bvRSSFramework::FeedFetchLimits m_Limits = DefaultLimits();

  // True when `link` (http or https when `httpOnly`) answers 200 with a
  // complete body that is an RSS, RDF or Atom document.
  bool FetchURL(const QString& link, bool httpOnly);
  // The message a link is refused with before any download, wherever it is
  // entered: 643 when it is empty, 698 when it is no http or https address
  // with a host; 0 when it passes. Blanks around it do not count.
  static unsigned LinkRefusal(const QString& link);

  void accept() override;

 protected:
  void OnInitDialog() override;

 private:
  static bvRSSFramework::FeedFetchLimits DefaultLimits();

  UiServices& m_Ui;
  std::unique_ptr<Ui::CAddRSSFeedDlg> m_ui;
};
