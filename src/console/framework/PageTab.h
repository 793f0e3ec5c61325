#pragma once
#include <QWidget>
#include <memory>

#include "console/framework/UiText.h"

class CMasterConfig;

// A tab of a tabbed page: a widget with a form of its own (`Form`, the
// class uic makes of its .ui) on the page's configuration. The form is
// built and its texts set when the tab is made. The page makes its tabs in
// its constructor, adds them to its QTabWidget, and calls their
// OnInitDialog and OnApply (or what a tab names so) from its own. A tab
// declares its destructor and defines it where the form's header is
// included.
template <class Form>
class CPageTab : public QWidget {
 protected:
  explicit CPageTab(CMasterConfig& config) : m_Config(config), m_ui(std::make_unique<Form>()) {
    m_ui->setupUi(this);
    SetStringTexts(this);
  }

  CMasterConfig& m_Config;
  std::unique_ptr<Form> m_ui;
};
