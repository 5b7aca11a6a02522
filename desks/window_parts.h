// The small window-level values: the sidebar pages and the side panel's
// segments.
#pragma once

namespace norvo::desks {

// The sidebar pages a window shows in place of a desk.
enum class SidebarDestination { kHosts, kRunning, kFiles, kForwarding, kSnippets, kKeys, kKnownHosts, kHistory, kHelp };

// The segments of the side panel.
enum class SidePanelSegment { kSnippets, kHistory, kInfo };

}  // namespace norvo::desks
