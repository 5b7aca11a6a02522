// The small window-level values and the least forms of neighbours a window
// model holds until their own subsystems bring them: the sidebar pages, the
// side panel's segments and the Files page's two panes.
#pragma once

namespace norvo::desks {

// The sidebar pages a window shows in place of a desk.
enum class SidebarDestination { kHosts, kRunning, kFiles, kForwarding, kSnippets, kKeys, kKnownHosts, kHistory, kHelp };

// The segments of the side panel.
enum class SidePanelSegment { kSnippets, kHistory, kInfo };

// The two panes of a window's Files page.
struct FilesPanes {
  bool split = false;
  bool focusedRight = false;
};

}  // namespace norvo::desks
