#pragma once

class CTrovanixApp;
class UiServices;

// The console run once a display is known to be there (the engine checks
// that before and refuses without one): the user-interface language;
// when start-up found no configuration of any kind, the import question
// (string 53) with the folder picker (string 55), the older file's import
// and the fetched-mail table check (an import that read nothing is shown
// with its reason, and the start goes on as one without configuration);
// the note about a main file that could not be read and was renamed; the
// RSS links file; then the console itself. Answers the process exit code.
int StartAdminConsole(CTrovanixApp& app, UiServices& ui);

// The whole console process after start-up: makes the QApplication (Fusion
// style; Qt's own texts in German for a German user interface) and runs
// StartAdminConsole with the production UiServices.
int RunConsoleProcess(CTrovanixApp& app);
