#include "console/ConsoleStart.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QStyleFactory>
#include <QTranslator>
#include <cstdlib>
#include <iostream>

#include "common/StringTable.h"
#include "config/ConfigFile.h"
#include "console/AdminConsole.h"
#include "console/framework/ConsoleStrings.h"
#include "console/framework/QtUiServices.h"
#include "console/framework/UiText.h"
#include "engine/app/TrovanixApp.h"

namespace {

CTrovanixApp* g_consoleApp = nullptr;
QtMessageHandler g_previousHandler = nullptr;

// While Qt starts: a display that is named but cannot be opened ends the run
// as a missing one does, with a clear message and exit code 2, not an abort.
void OnStartMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type != QtFatalMsg) {
    if (g_previousHandler) g_previousHandler(type, context, text);
    return;
  }
  const std::string problem =
      "The administration console could not open its display: " + text.toStdString();
  std::cerr << "trovanix: " << problem << std::endl;
  if (g_consoleApp) g_consoleApp->WriteOldLogEntry(LOG_RECEIVE, problem);
  std::_Exit(2);
}

// The import of an older configuration from a folder the user picks.
void OfferImport(CTrovanixApp& app, UiServices& ui) {
  if (ui.MessageBox(nullptr, ResText(53), UiServices::Buttons::YesNo, UiServices::Icon::Question) !=
      UiServices::Answer::Yes)
    return;
  const QString folder = ui.FolderName(nullptr, ResText(55), QString());
  if (folder.isEmpty()) return;
  std::string path = folder.toStdString();
  if (path.back() != '/') path += '/';
  path += "tolvecfg.xml";
  // The first-run configuration holds only the built-in recipient headers;
  // the import reads the file's and then adds the built-in ones missing.
  app.m_Config.m_Preparsed.clear();
  if (!app.m_Config.LoadLegacyConfig(path)) {
    // Nothing was read: the start goes on as one without configuration.
    app.m_Config.InitDefaultPreparsed();
    ui.MessageBox(nullptr, ResFormat(IDS_IMPORT_FAILED, {Q(path), Q(app.m_Config.m_LoadError)}),
                  UiServices::Buttons::Ok, UiServices::Icon::Error);
    return;
  }
  app.m_Config.UpdateDatabase();
  app.m_bNoConfig = 0;
}

}  // namespace

int StartAdminConsole(CTrovanixApp& app, UiServices& ui) {
  SetUiLanguage(app.m_nLanguage == 1031 ? UiLanguage::German : UiLanguage::English);
  if (app.m_bNoConfigAtAll) OfferImport(app, ui);
  // Only a file that was really moved aside is reported as renamed.
  if (!app.m_Config.m_bConfigLoaded && !app.m_bNoConfig && !app.m_strConfigBackupPath.empty())
    ui.MessageBox(
        nullptr,
        ResFormat(IDS_CONFIG_RENAMED, {QString::fromStdString(app.m_Config.m_LoadError),
                                       QString::fromStdString(configfile::MainConfigPath(app)),
                                       QString::fromStdString(app.m_strConfigBackupPath)}),
        UiServices::Buttons::Ok, UiServices::Icon::Warning);
  app.m_Config.ReadRSSXML();
  // The scan lists are read here, once: a page that reloaded them would drop
  // what another page changed.
  app.m_Config.LoadSpamListsXML();
  RunAdminConsole(app, ui);
  return 0;
}

int RunConsoleProcess(CTrovanixApp& app) {
  static int argc = 1;
  static char name[] = "trovanix";
  static char* argv[] = {name, nullptr};
  g_consoleApp = &app;
  g_previousHandler = qInstallMessageHandler(OnStartMessage);
  QApplication application(argc, argv);
  qInstallMessageHandler(g_previousHandler);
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
