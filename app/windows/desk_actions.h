// The shells the window set opens while it restores windows (a new local
// shell, the join of a kept shell of this computer), and the window model's
// opening and closing as the windows' views call them.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "desks/window_model.h"
#include "session/terminal_session.h"

namespace norvo::app_windows {

namespace cv1 = ::norvo::core::v1;
namespace tv1 = ::terminal::v1;

// A new shell on this computer in `folder` (empty: the home folder), kept
// by a keeper; filed with the session.
std::shared_ptr<session::TerminalHandle> openLocalShell(session::TerminalSession& session, const std::string& folder);
// Joins the kept shell `keeper` of this computer, watching it when `watching`.
std::shared_ptr<session::TerminalHandle> joinLocalShell(session::TerminalSession& session, const std::string& keeper,
                                                        bool watching);

// A new desk around a new local shell, selected.
void newDesk(desks::WindowModel& window, const std::string& folder = {});
// A new local shell beside the selected desk's focused pane.
void split(desks::WindowModel& window, layout::SplitAxis axis);
// Closes one pane of a desk; its shell ends when this device started it
// (or `end`), else it is let go. The last pane closes the desk.
void closePane(desks::WindowModel& window, desks::PaneID pane, desks::WindowTab& desk, bool end);
// The window closes: its shells end or are let go by the same rule.
void windowWillClose(desks::WindowModel& window);

}  // namespace norvo::app_windows
