// The conversions between live windows and the saved layout: a window, its
// desks, places and shells turned into the records of "layout.json", and a
// saved desk rebuilt over the shells an opener gives back.
//
// Capture never fails: what cannot be kept (a shell no keeper holds, a host
// shell without a keeper, a page) is left out, a split closes over the gap,
// and a desk or window with nothing left is not saved. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "desks/window_model.h"
#include "desks/window_tab.h"
#include "layout/desk_fit.h"
#include "layout/saved_layout.h"
#include "session/terminal_session.h"

namespace norvo::desks {

// A shell as the layout keeps it; none without a keeper.
std::optional<layout::SavedPane> savedPaneOfTerminal(const session::TerminalHandle& handle);
// One pane of a desk (a shell found in the desk's handles), with its tab name.
std::optional<layout::SavedPane> savedPaneOfPane(PaneID pane, const WindowTab& desk);
// One place: its stack captured, one pane left is that pane, none left is none.
std::optional<layout::SavedPane> savedPaneOfPlace(PaneID place, const WindowTab& desk);
// A desk; none when no shell of it can be kept.
std::optional<layout::SavedTab> savedTabOfDesk(const WindowTab& desk);
// A window; none when none of its desks can be kept. `frame` and `boot` are
// left for the window set to fill.
std::optional<layout::SavedWindow> savedWindow(const WindowModel& window);

// The saved form of a destination: the keeper and this-device flags are
// not kept.
layout::SavedDestination savedDestination(const cv1::Destination& destination);
// The core's destination of a saved one: keeper on, this device off, a port
// outside 1…65535 read as 0 (the configuration's, then 22).
cv1::Destination coreDestination(const layout::SavedDestination& saved);
// Opens a saved host shell again, adopting its keeper; none for a pane
// without a host.
std::shared_ptr<session::TerminalHandle> openSavedHost(const layout::SavedPane& pane, session::TerminalSession& session);

// Opens one saved shell pane; null when it cannot be opened.
using PaneOpener = std::function<std::shared_ptr<session::TerminalHandle>(const layout::SavedPane&)>;
// Rebuilds a saved desk over the shells `open` gives, fitted into `room`
// when one is given; null when none opened or the tree gives nothing.
std::shared_ptr<WindowTab> rebuildDesk(const layout::SavedTab& saved, const PaneOpener& open,
                                       const std::optional<layout::DeskRoom>& room = std::nullopt);

}  // namespace norvo::desks
