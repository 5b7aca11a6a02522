#include "desks/tab_marks.h"

#include <algorithm>
#include <variant>

#include "desks/pane_state.h"

namespace norvo::desks {

void TabMarks::add(const session::TerminalHandle& handle) {
  const session::PaneAttention& attention = handle.attention();
  waiting = waiting || isWaiting(attention);
  trouble = trouble || handle.isInTrouble();
  busy = busy || attention.status.state() == "working" || attention.status.indeterminate();
  if (attention.status.has_progress()) {
    progress = std::max(progress.value_or(0), attention.status.progress());
  }
  kept = kept || (!handle.keeperID().empty() &&
                  std::holds_alternative<session::TerminalHandle::Running>(handle.state()));
}

TabMarks TabMarks::of(const std::vector<std::shared_ptr<session::TerminalHandle>>& handles) {
  TabMarks marks;
  for (const auto& handle : handles) {
    if (handle) marks.add(*handle);
  }
  return marks;
}

TabMarks::Mark TabMarks::mark() const {
  if (trouble) return Mark::kTrouble;
  if (waiting) return Mark::kWaiting;
  if (progress) return Mark::kProgress;
  if (!busy) return kept ? Mark::kKeptDot : Mark::kIdleDot;
  return Mark::kNone;
}

}  // namespace norvo::desks
