#include "console/framework/PageIcons.h"

#include <QApplication>
#include <QStyle>

QIcon PageIcon(int iconNumber) {
  struct Row {
    int number;
    QStyle::StandardPixmap icon;
  };
  static const Row kIcons[] = {
      {625, QStyle::SP_DirHomeIcon},             // Email Configuration
      {365, QStyle::SP_DirIcon},                 // Accounts
      {297, QStyle::SP_DriveNetIcon},            // SMTP settings
      {435, QStyle::SP_FileDialogDetailedView},  // Mailinglists
      {615, QStyle::SP_FileLinkIcon},            // RSS Links
      {613, QStyle::SP_ComputerIcon},            // Admin Tools
      {277, QStyle::SP_BrowserReload},           // Connection test
      {767, QStyle::SP_MessageBoxInformation},   // Support Report
      {283, QStyle::SP_FileDialogContentsView},  // Advanced settings
      {542, QStyle::SP_CommandLink},             // External commands
      {509, QStyle::SP_MediaPause},              // Timeouts
      {416, QStyle::SP_MediaSeekForward},        // Send again
      {477, QStyle::SP_ArrowDown},               // Receiver settings
      {546, QStyle::SP_ArrowRight},              // Routing Settings
      {1156, QStyle::SP_FileDialogListView},     // Scan Lists
      {544, QStyle::SP_DriveHDIcon},             // Archiving & Logfiles
      {631, QStyle::SP_ArrowUp},                 // Update
  };
  for (const Row& row : kIcons)
    if (row.number == iconNumber) return QApplication::style()->standardIcon(row.icon);
  return QIcon();
}
