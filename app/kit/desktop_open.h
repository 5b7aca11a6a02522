// Handing an address or a file to the desktop's opener (xdg-open), as
// QDesktopServices does, but watching how the opener ends: when no program
// on this computer opens such an address, the window says so, where the
// user looks, instead of the opener's line on standard error only.
#pragma once

#include <QString>
#include <QUrl>

class QWidget;

namespace norvo::app_kit {

// Opens `url` with the program the desktop has for it. A failure is told in
// a message over the window of `near` (the active window when none or gone).
void openOnDesktop(const QUrl& url, QWidget* near);

// The message for an opener that ended with `exitCode` (xdg-open's codes:
// 2 the file is missing, 3 no program was found, 4 the program failed).
QString desktopOpenFailure(const QUrl& url, int exitCode);

// The opener's program; "xdg-open" unless a test sets its own.
void setDesktopOpener(QString program);

}  // namespace norvo::app_kit
