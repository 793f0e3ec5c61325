#include "console/ConsoleStart.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QStyleFactory>
#include <QTranslator>

#include "common/StringTable.h"
#include "config/ConfigFile.h"
#include "console/AdminConsole.h"
#include "console/framework/ConsoleStrings.h"
#include "console/framework/QtUiServices.h"
#include "console/framework/UiText.h"
#include "engine/app/TrovanixApp.h"

namespace {

// The import of an older configuration from a folder the user picks.
void OfferImport(CTrovanixApp& app, UiServices& ui) {
  if (ui.MessageBox(nullptr, ResText(53), UiServices::Buttons::YesNo,
                    UiServices::Icon::Question) != UiServices::Answer::Yes)
    return;
  const QString folder = ui.FolderName(nullptr, ResText(55), QString());
  if (folder.isEmpty()) return;
  std::string path = folder.toStdString();
  if (path.back() != '/') path += '/';
  path += "tolvecfg.xml";
  app.m_Config.LoadLegacyConfig(path);
  app.m_Config.UpdateDatabase();
  app.m_bNoConfig = 0;
}

}  // namespace

int StartAdminConsole(CTrovanixApp& app, UiServices& ui) {
  SetUiLanguage(app.m_nLanguage == 1031 ? UiLanguage::German : UiLanguage::English);
  if (app.m_bNoConfigAtAll) OfferImport(app, ui);
  // Only a file that was really moved aside is reported as renamed.
  if (!app.m_Config.m_bConfigLoaded && !app.m_bNoConfig && !app.m_strConfigBackupPath.empty())
    ui.MessageBox(nullptr,
                  ResFormat(IDS_CONFIG_RENAMED,
                            {QString::fromStdString(app.m_Config.m_LoadError),
                             QString::fromStdString(configfile::MainConfigPath()),
                             QString::fromStdString(app.m_strConfigBackupPath)}),
                  UiServices::Buttons::Ok, UiServices::Icon::Warning);
  app.m_Config.ReadRSSXML();
  RunAdminConsole(app, ui);
  return 0;
}

int RunConsoleProcess(CTrovanixApp& app) {
  static int argc = 1;
  static char name[] = "trovanix";
  static char* argv[] = {name, nullptr};
  QApplication application(argc, argv);
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  // Texts of Qt's own dialogs (the folder picker), as Windows supplied them.
  QTranslator qtTexts;
  if (app.m_nLanguage == 1031 &&
      qtTexts.load(QLocale(QLocale::German), QStringLiteral("qtbase"), QStringLiteral("_"),
                   QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    QApplication::installTranslator(&qtTexts);
  QtUiServices ui;
  return StartAdminConsole(app, ui);
}
