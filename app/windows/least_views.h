// What remains of the least views the window's columns hosted before views
// of their own were built: the name of a sidebar page.
#pragma once

#include <QString>

#include "desks/window_parts.h"

namespace norvo::app_windows {

// The name of a sidebar page, as the window title and the sidebar show it.
QString pageTitle(desks::SidebarDestination page);

}  // namespace norvo::app_windows
