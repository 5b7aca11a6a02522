// How the desktop knows Norvo's windows: its own icon on every window (the
// task list, the window switcher, notifications), drawn from the icon that
// ships in dist/, and the desktop file "norvo.desktop" the windows belong to.
#pragma once

#include <QIcon>

namespace norvo::app_windows {

// The name of the desktop file, without ".desktop"; the windows' WM_CLASS
// class, which the file's StartupWMClass names, is the same word.
inline constexpr const char* kDesktopFileName = "norvo";

// Norvo's icon, at the sizes task bars and switchers ask for.
QIcon appIcon();

// Gives the application its icon and desktop file name; once, after the
// QApplication exists and before the first window shows.
void takeDesktopIdentity();

}  // namespace norvo::app_windows
