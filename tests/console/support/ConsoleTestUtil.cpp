/*
 * Gives the console tests an application object in a temporary root, a way to type into a grid
 * cell as a user would, a check of the laid-out texts of a window, and pictures of widgets.
 * TextProblems walks every visible descendant of `top` that does not sit inside another control.
 * CheckText checks each one by its type. The rectangles of the controls, mapped into `top`'s
 * coordinates, are then compared pair by pair. Last come the page frames that show no page, whose
 * message must fit the frame's message rectangle.
 */
#include "console/support/ConsoleTestUtil.h"

#include <QAbstractButton>
#include <QApplication>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollBar>
#include <QTabBar>
#include <QTableView>
#include <QTextEdit>
#include <QTreeView>

#include "console/framework/CustGridWnd.h"
#include "console/framework/ExtResizablePropertyPage.h"
#include "console/framework/PropPageFrame.h"
#include "platform/FileOps.h"
#include "platform/RegistryStore.h"

namespace consoletest {

ConsoleApp::ConsoleApp() {
  // The trailing slash matters: MainFile and RssFile append file names to this folder with a plain
  // `+`.
  app.m_strDataFolder = root / "var/lib/brivane/Quorvex Trovanix 2008/";
  app.m_strProgramFolder = root / "prog/";
  platform::MakeDirs(app.m_strDataFolder);
  platform::MakeDirs(app.m_strProgramFolder);
  // Creates the application's registry key, so the console finds it already there.
  platform::RegistryStore().CreateKey(CTrovanixApp::kRegistryKey);
  app.m_strVersionText = "8.0.1.1060 x86";
  // Zero here means a configuration exists, so the first-run wizard is not started.
  app.m_bNoConfig = 0;
  // Runs through SetLanguage so the string tables and the application's own language number start
  // out in step.
  SetLanguage(UiLanguage::English);
}

ConsoleApp::~ConsoleApp() = default;

void ConsoleApp::SetLanguage(UiLanguage language) {
  SetUiLanguage(language);
  // German gives 1031 and every other language gives 1033, so a test that switches language must
  // call this method rather than SetUiLanguage alone.
  app.m_nLanguage = language == UiLanguage::German ? 1031 : 1033;
}

// The current cell is set first so that editItem opens the editor on that cell. The editor is then
// looked up as the index widget of the cell's model index. After Return, processEvents lets the
// grid take in the entry before the caller reads the cell back.
bool EnterInCell(CCustGridWnd* grid, int row, int column, const QString& text) {
  grid->setCurrentCell(row, column);
  grid->editItem(grid->item(row, column));
  auto* editor = qobject_cast<QLineEdit*>(grid->indexWidget(grid->model()->index(row, column)));
  if (!editor) return false;
  Retype(editor, text);
  QTest::keyClick(editor, Qt::Key_Return);
  QApplication::processEvents();
  return true;
}

namespace {

// Falls back to the class name so that unnamed widgets still show up in the problem texts.
std::string NameOf(const QWidget* widget) {
  const QString name = widget->objectName();
  return (name.isEmpty() ? QString::fromLatin1(widget->metaObject()->className()) : name)
      .toStdString();
}

// A control whose inside is its own business: its children are not looked at.
bool IsControl(const QWidget* widget) {
  // Children of these widgets, such as a spin box's own line edit or an item view's scroll bars,
  // are parts of the control and not checked on their own.
  return qobject_cast<const QLabel*>(widget) || qobject_cast<const QAbstractButton*>(widget) ||
         qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QComboBox*>(widget) ||
         qobject_cast<const QAbstractSpinBox*>(widget) ||
         qobject_cast<const QAbstractItemView*>(widget) || qobject_cast<const QTextEdit*>(widget) ||
         qobject_cast<const QPlainTextEdit*>(widget) || qobject_cast<const QProgressBar*>(widget) ||
         qobject_cast<const QTabBar*>(widget);
}

// Only the ancestors strictly between the widget and `top` count, so a control that is a direct
// child of `top` is still checked.
bool InsideControl(const QWidget* widget, const QWidget* top) {
  for (const QWidget* up = widget->parentWidget(); up && up != top; up = up->parentWidget())
    if (IsControl(up)) return true;
  return false;
}

// Formats a size as width and height, for example a 120 by 20 size as "120x20".
std::string Size(const QSize& size) {
  return std::to_string(size.width()) + "x" + std::to_string(size.height());
}

// Empty labels and empty buttons are skipped. A wrapped label is measured by the height it needs
// at its current width. Other labels and buttons must fit their size hint in both directions. For
// example, a label with a 120x20 hint in a 100x20 area reports "text needs 120x20, has 100x20".
void CheckText(const QWidget* widget, std::vector<std::string>& problems) {
  const std::string name = NameOf(widget);
  if (const auto* label = qobject_cast<const QLabel*>(widget)) {
    if (label->text().isEmpty()) return;
    if (label->wordWrap()) {
      const int needed = label->heightForWidth(label->width());
      if (needed > label->height())
        problems.push_back(name + ": wrapped text needs " + std::to_string(needed) +
                           " pixels of height, has " + std::to_string(label->height()));
    } else if (label->sizeHint().width() > label->width() ||
               label->sizeHint().height() > label->height()) {
      problems.push_back(name + ": text needs " + Size(label->sizeHint()) + ", has " +
                         Size(label->size()));
    }
  } else if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
    if (button->text().isEmpty()) return;
    if (button->sizeHint().width() > button->width() ||
        button->sizeHint().height() > button->height())
      problems.push_back(name + ": button text needs " + Size(button->sizeHint()) + ", has " +
                         Size(button->size()));
  } else if (const auto* group = qobject_cast<const QGroupBox*>(widget)) {
    // Only the width is compared, because the group's minimum size hint is what includes its
    // title.
    if (group->minimumSizeHint().width() > group->width())
      problems.push_back(name + ": group title needs " + Size(group->minimumSizeHint()) + ", has " +
                         Size(group->size()));
  } else if (const auto* view = qobject_cast<const QAbstractItemView*>(widget)) {
    // A horizontal scroll bar appears only when the items are wider than the viewport.
    if (view->horizontalScrollBar()->isVisible())
      problems.push_back(name + ": items wider than the view");
    // The column headers of a table or a list with columns.
    const QHeaderView* header = nullptr;
    if (const auto* table = qobject_cast<const QTableView*>(view))
      header = table->horizontalHeader();
    else if (const auto* tree = qobject_cast<const QTreeView*>(view))
      header = tree->header();
    // Runs only for a visible header of a table or tree. Hidden sections and sections without
    // header text are skipped.
    for (int i = 0; header && header->isVisible() && i < header->count(); ++i) {
      const QString text = view->model()->headerData(i, Qt::Horizontal).toString();
      if (!header->isSectionHidden(i) && !text.isEmpty() &&
          header->sectionSizeHint(i) > header->sectionSize(i))
        problems.push_back(name + ": column header \"" + text.toStdString() + "\" needs " +
                           std::to_string(header->sectionSizeHint(i)) + " pixels, has " +
                           std::to_string(header->sectionSize(i)));
    }
  }
}

}  // namespace

// isVisibleTo(top) keeps only the widgets that would show while `top` is shown, even if `top`
// itself is not on screen.
std::vector<std::string> TextProblems(QWidget* top) {
  std::vector<std::string> problems;
  std::vector<std::pair<const QWidget*, QRect>> controls;
  for (QWidget* widget : top->findChildren<QWidget*>()) {
    if (!widget->isVisibleTo(top) || InsideControl(widget, top)) continue;
    CheckText(widget, problems);
    if (IsControl(widget))
      controls.emplace_back(widget, QRect(widget->mapTo(top, QPoint(0, 0)), widget->size()));
  }
  // Each unordered pair is compared once, because j starts after i. The messages name the earlier
  // control in the search order first.
  for (size_t i = 0; i < controls.size(); ++i)
    for (size_t j = i + 1; j < controls.size(); ++j)
      if (controls[i].second.intersects(controls[j].second))
        problems.push_back(NameOf(controls[i].first) + " overlaps " + NameOf(controls[j].first));

  // A frame whose pages are all hidden draws a message instead, and its text width is measured
  // with the frame's own font.
  for (const auto* frame : top->findChildren<TreePropSheet::CPropPageFrame*>()) {
    if (!frame->isVisibleTo(top)) continue;
    bool pageShown = false;
    for (const auto* page : frame->findChildren<CExtResizablePropertyPage*>())
      pageShown = pageShown || page->isVisibleTo(top);
    if (pageShown) continue;
    const int needed = frame->fontMetrics().horizontalAdvance(frame->GetMessageText());
    if (needed > frame->GetMessageRect().width())
      problems.push_back("page frame: message needs " + std::to_string(needed) + " pixels, has " +
                         std::to_string(frame->GetMessageRect().width()));
  }
  return problems;
}

// The folder is fixed at build time through CONSOLE_PICTURES_DIR. A name holding slashes gets its
// subfolders created by mkpath before the picture is saved.
std::string SavePicture(QWidget* widget, const std::string& name) {
  const QString path =
      QStringLiteral(CONSOLE_PICTURES_DIR "/%1.png").arg(QString::fromStdString(name));
  QDir().mkpath(QFileInfo(path).path());
  widget->grab().save(path);
  return path.toStdString();
}

}  // namespace consoletest
