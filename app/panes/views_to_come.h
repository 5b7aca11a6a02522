// Features whose views come later. Their controls already show, disabled,
// so that nothing opens a blank pane; each flag turns on
// with its view.
#pragma once

#include "desks/window_parts.h"

namespace norvo::app_panes {

// Web pages beside shells: "Open Location…", the pane bar's globe, "Web
// Page" and "Open Page Beside".
inline constexpr bool kWebPagesShown = true;
// The file browser: "Open Folder in SFTP" and the Files page.
inline constexpr bool kFileBrowserShown = true;
// The terminal side panel (snippets, history, info).
inline constexpr bool kSidePanelShown = false;

// Whether a sidebar page has a view of its own; the others would show only
// their heading, so their rows are disabled.
constexpr bool pageHasView(desks::SidebarDestination page) {
  using P = desks::SidebarDestination;
  return page == P::kHosts || page == P::kRunning || page == P::kFiles || page == P::kKnownHosts ||
         page == P::kForwarding || page == P::kSnippets || page == P::kKeys || page == P::kHistory || page == P::kHelp;
}

}  // namespace norvo::app_panes
