// The small window-level values and the least forms of neighbours a window
// model holds until their own subsystems bring them: the sidebar pages, the
// side panel's segments, the help history, the find hooks and the Files
// page's two panes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace norvo::terminalkit {
class TerminalModel;
}

namespace norvo::desks {

// The sidebar pages a window shows in place of a desk.
enum class SidebarDestination { kHosts, kRunning, kFiles, kForwarding, kSnippets, kKeys, kKnownHosts, kHistory, kHelp };

// The segments of the side panel.
enum class SidePanelSegment { kSnippets, kHistory, kInfo };

// A window's help history: a place and the back and forward entries.
struct HelpNavigation {
  std::string place;
  std::vector<std::string> back;
  std::vector<std::string> forward;
  std::uint64_t serial = 0;
};

// Find over a window's shells: the window fills both hooks when it is made.
struct TerminalFind {
  // The terminal models to search, in the window's order.
  std::function<std::vector<terminalkit::TerminalModel*>()> terminals;
  // Brings the terminal with this id into view.
  std::function<void(std::uint64_t)> showTerminal;
};

// The two panes of a window's Files page.
struct FilesPanes {
  bool split = false;
  bool focusedRight = false;
};

}  // namespace norvo::desks
