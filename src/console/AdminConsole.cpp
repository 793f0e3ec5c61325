/*
 * Builds and runs the administration console. A table of page factories, each paired with an icon
 * number, is walked in order: each page is created, given its icon and handed to the tree sheet.
 * RunAdminConsole shows the sheet modally. On OK it stores the data folder in the registry and
 * saves the main configuration and the RSS links file, reporting any failed save. The page icons
 * are destroyed after the modal run, while the sheet still owns the pages.
 */
#include "console/AdminConsole.h"

#include "config/ConfigFile.h"
#include "config/RssLinksFile.h"
#include "console/framework/ConsoleStrings.h"
#include "console/framework/SaveFailure.h"
#include "console/framework/TreePropSheet.h"
#include "console/framework/UiServices.h"
#include "console/framework/UiText.h"
#include "console/pages/PropPageRSS.h"
#include "console/pages/PropPageSupport.h"
#include "console/pages/SetupdlgAccountsContainer.h"
#include "console/pages/SetupdlgAdvSettings.h"
#include "console/pages/SetupdlgAdvanced.h"
#include "console/pages/SetupdlgArchieve.h"
#include "console/pages/SetupdlgCommands.h"
#include "console/pages/SetupdlgCommon.h"
#include "console/pages/SetupdlgMaillist.h"
#include "console/pages/SetupdlgPop3Options.h"
#include "console/pages/SetupdlgReceive.h"
#include "console/pages/SetupdlgRouting.h"
#include "console/pages/SetupdlgScanlists.h"
#include "console/pages/SetupdlgSmtp.h"
#include "console/pages/SetupdlgTest.h"
#include "console/pages/SetupdlgTimeouts.h"
#include "console/pages/UpdaterDlg.h"
#include "console/wizards/PropSheetSetupWizard.h"
#include "engine/app/TrovanixApp.h"
#include "platform/RegistryStore.h"

using TreePropSheet::CTreePropSheet;

namespace {

using PagePtr = std::unique_ptr<CExtResizablePropertyPage>;

// A page that needs nothing.
template <class Page>
PagePtr Plain(CTrovanixApp&, UiServices&) {
  // Default-constructs the page and ignores the application and services; the parameters only
  // match the signature of PageRow::make.
  return std::make_unique<Page>();
}

// A page that edits the configuration.
template <class Page>
PagePtr Editing(CTrovanixApp& app, UiServices& ui) {
  // Passes the page the application's configuration object and the UI services.
  return std::make_unique<Page>(app.m_Config, ui);
}

// The console's page table, in the order of the tree. A page whose
// constructor takes more gets a lambda of its own:
//   {365, [](CTrovanixApp& app, UiServices& ui) -> PagePtr { return ...; }},
struct PageRow {
  int icon;  // the page's group-icon number (PageIcons.cpp)
  // This is a plain function pointer, so the lambdas in kPages must capture nothing and get the
  // application and services only as arguments.
  PagePtr (*make)(CTrovanixApp& app, UiServices& ui);
};

// Rows are created and added in array order, so a row's position here is its page's position in
// the tree.
const PageRow kPages[] = {
    {625, Plain<CSetupdlgCommon>},  // 273 Email Configuration
    {365,                           // 166 ::Accounts
     [](CTrovanixApp& app, UiServices& ui) -> PagePtr {
       return std::make_unique<CSetupdlgAccountsContainer>(app, ui);
     }},
    {297, Editing<CSetupdlgSmtp>},  // 225 ::SMTP settings
    {435,
     [](CTrovanixApp& app, UiServices& ui) -> PagePtr {
       return std::make_unique<CSetupdlgMaillist>(app.m_Config, app.m_Util, ui);
     }},  // 278 ::Mailinglists
    {615,
     [](CTrovanixApp& app, UiServices& ui) -> PagePtr {
       return std::make_unique<CPropPageRSS>(app.m_Config, app.m_Util, ui,
                                             app.m_arrNewAccountNames);
     }},                                 // 215 ::RSS Links
    {613, Plain<CSetupdlgPop3Options>},  // 282 Admin Tools
    {277, Editing<CSetupdlgTest>},       // 780 ::Connection test
    {767,
     [](CTrovanixApp& app, UiServices& ui) -> PagePtr {
       return std::make_unique<CPropPageSupport>(app, ui);
     }},                                 // 232 ::Support Report
    {283, Plain<CSetupdlgAdvSettings>},  // 256 Advanced settings
    {542,
     [](CTrovanixApp& app, UiServices& ui) -> PagePtr {
       return std::make_unique<CSetupdlgCommands>(app, app.m_Config, ui);
     }},                                // 200 ::External commands
    {509, Editing<CSetupdlgTimeouts>},  // 541 ::Timeouts
    {416,
     [](CTrovanixApp& app, UiServices& ui) -> PagePtr {
       return std::make_unique<CSetupdlgAdvanced>(app, app.m_Config, ui);
     }},                               // 181 ::Send again
    {477, Editing<CSetupdlgReceive>},  // 285 ::Receiver settings
    {546,
     [](CTrovanixApp& app, UiServices& ui) -> PagePtr {
       return std::make_unique<CSetupdlgRouting>(app.m_Config, app.m_Util, ui);
     }},  // 12 ::Routing Settings
    {1156,
     [](CTrovanixApp& app, UiServices& ui) -> PagePtr {
       return std::make_unique<CSetupdlgScanlists>(app.m_Config, app.m_Util, ui);
     }},  // 38 ::Scan Lists
    {544,
     [](CTrovanixApp& app, UiServices& ui) -> PagePtr {
       return std::make_unique<CSetupdlgArchieve>(app, app.m_Config, ui);
     }},   // 260 ::Archiving & Logfiles
    {631,  // 608 Quorvex Trovanix 2008 Info::Update
     [](CTrovanixApp& app, UiServices& ui) -> PagePtr {
       return std::make_unique<CUpdaterDlg>(app, ui);
     }},
};

constexpr int kTreeWidth = 201;

}  // namespace

// The first-run wizard lambda captures app and ui by reference, so both must outlive the returned
// sheet.
std::unique_ptr<CTreePropSheet> BuildAdminConsole(CTrovanixApp& app, UiServices& ui) {
  auto sheet = std::make_unique<CTreePropSheet>(ui);
  sheet->SetTreeViewMode(true, true, true);
  sheet->SetTreeWidth(kTreeWidth);
  sheet->SetEmptyPageText(ResText(IDS_EMPTY_BRANCH));
  sheet->setWindowTitle(ResFormat(IDS_SHEET_TITLE, {QString::fromStdString(app.m_strVersionText)}));
  for (const PageRow& row : kPages) {
    PagePtr page = row.make(app, ui);
    // The icon is attached through the raw pointer before the move below, which leaves `page`
    // empty.
    CTreePropSheet::SetPageIcon(page.get(), row.icon);
    sheet->AddPage(std::move(page));
  }
  // The wizard is only registered here, not run; the sheet calls it later with its parent widget.
  if (app.m_bNoConfig)
    sheet->SetFirstRunWizard(
        [&app, &ui](QWidget* parent) { RunSetupWizard(app.m_Config, app.m_Util, ui, parent); });
  return sheet;
}

void RunAdminConsole(CTrovanixApp& app, UiServices& ui) {
  std::unique_ptr<CTreePropSheet> sheet = BuildAdminConsole(app, ui);
  // Only an IDOK result writes anything, and the registry value is set before the saves whatever
  // their outcome.
  if (sheet->DoModal() == CTreePropSheet::IDOK) {
    // The key is opened, never created; without it nothing is said.
    platform::RegistryStore registry;
    if (registry.KeyExists(CTrovanixApp::kRegistryKey))
      registry.SetString(CTrovanixApp::kRegistryKey, "0099BP", app.m_strDataFolder);
    // The modified flag is cleared only after a successful save, so a failed save leaves the
    // configuration marked as changed.
    if (app.m_Config.SaveConfig())
      app.m_Config.m_bModified = 0;
    else
      ShowSaveFailure(ui, nullptr, configfile::MainConfigPath(app));
    // Without accounts there are no links and the file is not written.
    if (!app.m_Config.SaveRSSXML() && app.m_Config.m_nAccounts > 0)
      ShowSaveFailure(ui, nullptr, rsslinks::FilePath(app.m_Config.Context()));
  } else {
    // On this path neither the registry nor any file is written.
    ui.MessageBox(nullptr, ResText(IDS_SETTINGS_NOT_SAVED), UiServices::Buttons::Ok,
                  UiServices::Icon::Warning);
  }
  // This runs after the modal loop on both paths, while the sheet still exists and owns every
  // page; the sheet is destroyed only when this function returns.
  for (int i = 0; i < sheet->GetPageCount(); ++i)
    CTreePropSheet::DestroyPageIcon(sheet->GetPage(i));
}
