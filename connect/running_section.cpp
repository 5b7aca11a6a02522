/*
 * Turns lists of running shells and arranged desks into what the hosts page draws: grid cells,
 * column widths, card texts and pane sizes. The functions keep no state and work only from their
 * arguments. The card's button title and hint both go through deskCase, so they cannot disagree
 * about what the button does.
 */
#include "connect/running_section.h"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "connect/hosts_page.h"

namespace norvo::connect {

bool isTall(const session::RunningShell& shell) { return shell.handle || !shell.preview.empty(); }

std::vector<ShellCell> shellCells(std::vector<session::RunningShell> shells) {
  std::vector<ShellCell> cells;
  // A short shell waits for its pair; the pair takes its cell when complete.
  ShellCell pending;
  for (auto& shell : shells) {
    if (isTall(shell)) {
      // Tall shells overtake a waiting short one: short a, tall b, short c, short d gives the
      // cells b, then a with c, then d.
      cells.emplace_back().push_back(std::move(shell));
    } else {
      pending.push_back(std::move(shell));
      // The exchange also empties the pending cell, so the next short shell starts a new pair.
      if (pending.size() == 2) cells.push_back(std::exchange(pending, {}));
    }
  }
  if (!pending.empty()) cells.push_back(std::move(pending));
  return cells;
}

DeskColumns deskColumns(int n, double pageWidth) {
  if (n < 2) return {1, 0};
  const double content = pageWidth - 44;
  // For n = 4 and a page width of 1000 the content is 956 and a column (956 - 36) / 4 = 230. That
  // gives 2 desk columns of 2 * 230 + 12 = 472.
  const double column = (content - (n - 1) * kRunningGap) / n;
  return {std::max(n, 3) / 2, 2 * column + kRunningGap};
}

namespace {

std::string folderLastName(const std::string& folder) {
  std::filesystem::path path(folder);
  // A trailing slash leaves no file name, so "/home/ann/" is cut to "/home/ann" and gives "ann".
  // The root still gives an empty text, and deskTitle then uses the shell's name.
  if (!path.has_filename()) path = path.parent_path();
  return path.filename().string();
}

}  // namespace

std::string deskTitle(const layout::ArrangedDesk& desk, const std::vector<session::RunningShell>& shells) {
  if (!desk.arrangement.tab.name.empty()) return desk.arrangement.tab.name;
  if (shells.empty()) return "Desk";
  if (std::string last = folderLastName(shells.front().folder); !last.empty()) return last;
  return shells.front().name;
}

std::string deskSubtitle(const std::vector<session::RunningShell>& shells) {
  std::string out = std::to_string(shells.size()) + " shells \u00b7 ";
  for (std::size_t i = 0; i < shells.size(); ++i) out += (i ? ", " : "") + shells[i].name;
  return out;
}

bool deskWaiting(const std::vector<session::RunningShell>& shells) {
  return std::any_of(shells.begin(), shells.end(), [](const session::RunningShell& s) {
    return std::holds_alternative<session::RunningShell::Waiting>(s.state);
  });
}

namespace {

enum class DeskCase { kShow, kTakeBack, kOpenAs };

DeskCase deskCase(const std::vector<session::RunningShell>& shells) {
  // Tested first: one shell not open here makes the whole desk "Open as", even when others were
  // taken.
  if (!allOpenHere(shells)) return DeskCase::kOpenAs;
  const bool taken = std::any_of(shells.begin(), shells.end(), [](const auto& s) { return s.takenFrom != nullptr; });
  return taken ? DeskCase::kTakeBack : DeskCase::kShow;
}

}  // namespace

std::string deskActionTitle(const layout::ArrangedDesk& desk, const std::vector<session::RunningShell>& shells) {
  switch (deskCase(shells)) {
    case DeskCase::kShow: return "Show Desk";
    case DeskCase::kTakeBack: return "Take Back";
    case DeskCase::kOpenAs: break;
  }
  return "Open as on " + desk.arrangement.device;
}

std::string deskHint(const layout::ArrangedDesk& desk, const std::vector<session::RunningShell>& shells) {
  switch (deskCase(shells)) {
    case DeskCase::kShow: return "Shows the desk";
    case DeskCase::kTakeBack: return "Takes the desk's shells back";
    case DeskCase::kOpenAs: break;
  }
  return "Opens the desk as on " + desk.arrangement.device;
}

std::vector<double> splitLengths(double length, const std::vector<double>& fractions) {
  const double gaps = fractions.empty() ? 0 : static_cast<double>(fractions.size() - 1);
  // A length shorter than its gaps gives zeros, not negative sizes. With 101 and two halves, one
  // point goes to the gap and each child gets 50.
  const double share = std::max(0.0, length - gaps);
  std::vector<double> out;
  for (double f : fractions) out.push_back(share * f);
  return out;
}

const layout::SavedPane& shownPane(const layout::SavedPane& pane) {
  if (pane.tabs.empty()) return pane;
  const auto last = static_cast<std::int64_t>(pane.tabs.size()) - 1;
  // Of three tabs, a selection of 5 shows the last and -1 the first. The result refers into the
  // pane passed in, so it must not outlive it.
  return pane.tabs[static_cast<std::size_t>(std::clamp<std::int64_t>(pane.selected, 0, last))];
}

std::string tabsBadge(const layout::SavedPane& pane) {
  const auto count = pane.stack().size();
  return count >= 2 ? std::to_string(count) + " tabs" : std::string();
}

std::optional<session::RunningShell> paneShell(const layout::SavedPane& pane,
                                               const std::vector<session::RunningShell>& shells) {
  const std::string& keeper = shownPane(pane).keeper;
  auto it = std::find_if(shells.begin(), shells.end(), [&](const auto& s) { return s.id == keeper; });
  // The keeper may name a shell that is not in the list; the leaf then has none.
  if (it == shells.end()) return std::nullopt;
  return *it;
}

}  // namespace norvo::connect
