#pragma once
#include <memory>

class CTrovanixApp;
class UiServices;

namespace TreePropSheet {
class CTreePropSheet;
}

// The first half of CTrovanixApp::RunAdminConsole: the tree sheet
// with every page of the console in the order of the page table, each with
// its icon, in tree mode with caption bar and images, tree width 201, the
// empty-branch text and the title; when the application has no
// configuration, the first-run SMTP wizard runs while the sheet initialises.
std::unique_ptr<TreePropSheet::CTreePropSheet> BuildAdminConsole(CTrovanixApp& app, UiServices& ui);

// CTrovanixApp::RunAdminConsole: runs the console to its end.
// OK writes the data folder to the registry value "0099BP" (when the key
// exists) and saves the main configuration and the RSS links file; any other
// end shows "Your settings changes were not saved.". The application object
// lives below the console, so this is a function of the console taking it.
void RunAdminConsole(CTrovanixApp& app, UiServices& ui);
