/*
 * Converts the UTF-8 title that pageInfo gives for a sidebar page into a QString.
 */
#include "app/windows/least_views.h"

#include "desks/sidebar_rows.h"

namespace norvo::app_windows {

QString pageTitle(desks::SidebarDestination page) {
  const auto title = desks::pageInfo(page).title;
  return QString::fromUtf8(title.data(), static_cast<int>(title.size()));
}

}  // namespace norvo::app_windows
