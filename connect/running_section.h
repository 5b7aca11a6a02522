// The running section of the hosts page as plain rules: shells laid out in
// cells of the grid, the columns desk cards take, and a desk card's texts
// and miniature. Computed each time the section is drawn.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "layout/shared_desks.h"
#include "session/running_shells.h"

namespace norvo::connect {

// A tall card shows a screen: the shell is open here or has preview lines.
bool isTall(const session::RunningShell& shell);
// One place of the grid: a tall shell alone, or up to two short ones.
using ShellCell = std::vector<session::RunningShell>;
// Tall shells take a cell at once; short ones pair up in order.
std::vector<ShellCell> shellCells(std::vector<session::RunningShell> shells);

// How desk cards are laid out for n shell columns: `count` fixed columns
// of `width` (two shell columns and their gap), or one flexible column.
struct DeskColumns {
  int count = 1;
  double width = 0;  // 0: flexible
  friend bool operator==(const DeskColumns&, const DeskColumns&) = default;
};
inline constexpr double kRunningGap = 12;
DeskColumns deskColumns(int n, double pageWidth);

// A desk card's texts.
std::string deskTitle(const layout::ArrangedDesk& desk, const std::vector<session::RunningShell>& shells);
// "3 shells · a, b, c".
std::string deskSubtitle(const std::vector<session::RunningShell>& shells);
bool deskWaiting(const std::vector<session::RunningShell>& shells);
// "Show Desk", "Take Back", or "Open as on " + the arranging device.
std::string deskActionTitle(const layout::ArrangedDesk& desk, const std::vector<session::RunningShell>& shells);
std::string deskHint(const layout::ArrangedDesk& desk, const std::vector<session::RunningShell>& shells);

// The miniature: each child's length along a split of `length`, a point
// between neighbours, fractions as they are.
std::vector<double> splitLengths(double length, const std::vector<double>& fractions);
// The pane a leaf shows: itself, or its selected tab held within the stack.
const layout::SavedPane& shownPane(const layout::SavedPane& pane);
// "3 tabs" for a stack of two or more, else empty.
std::string tabsBadge(const layout::SavedPane& pane);
// The leaf's shell: the first listed under the shown pane's keeper.
std::optional<session::RunningShell> paneShell(const layout::SavedPane& pane,
                                               const std::vector<session::RunningShell>& shells);

}  // namespace norvo::connect
