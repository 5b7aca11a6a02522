// Showing a file of this computer selected in the desktop's file manager:
// org.freedesktop.FileManager1.ShowItems on the session bus, with the
// file's URI. The call is sent without waiting for its answer; with no
// session bus, or when no file manager owns the name, nothing more happens.
#pragma once

#include <QDBusConnection>
#include <string>

namespace norvo::app_files {

inline constexpr char kFileManagerService[] = "org.freedesktop.FileManager1";
inline constexpr char kFileManagerPath[] = "/org/freedesktop/FileManager1";

void revealInFileManager(const std::string& path, QDBusConnection bus = QDBusConnection::sessionBus());

}  // namespace norvo::app_files
