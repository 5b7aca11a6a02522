// A desk's marks as a table over handles set up in each row, the same for
// every order of the handles; and the one mark drawn after the spinner.
#include "desks/tab_marks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "platform/main_queue.h"

namespace norvo::desks {
namespace {

using session::TerminalHandle;
using Set = std::function<void(TerminalHandle&)>;
using M = TabMarks::Mark;

Set running(std::string keeper = "") {
  return [keeper](TerminalHandle& h) {
    h.setKeeperID(keeper);
    h.setState(TerminalHandle::Running{});
  };
}
Set status(std::string state, std::optional<std::uint32_t> progress = std::nullopt, bool unread = false,
           bool acked = false) {
  return [=](TerminalHandle& h) {
    session::PaneAttention a;
    a.status.set_state(state);
    if (progress) a.status.set_progress(*progress);
    a.unread = unread;
    a.acked = acked;
    h.setAttention(a);
  };
}
Set then(Set a, Set b) {
  return [a, b](TerminalHandle& h) {
    a(h);
    b(h);
  };
}
Set state(TerminalHandle::State s, bool stillTrying = false) {
  return [=](TerminalHandle& h) {
    h.setState(s);
    h.setStillTrying(stillTrying);
  };
}

TEST(TabMarks, OfHandlesInEveryOrder) {
  struct Row {
    const char* name;
    std::vector<Set> shells;
    TabMarks want;
    M mark;
  };
  const std::string k = "0123456789abcdef";
  const std::vector<Row> rows = {
      {"no shells", {}, TabMarks{}, M::kIdleDot},
      {"a kept running shell", {running(k)}, {.kept = true}, M::kKeptDot},
      {"the same reconnecting", {then(running(k), state(TerminalHandle::Reconnecting{}))}, {}, M::kIdleDot},
      {"still trying", {then(running(k), state(TerminalHandle::Reconnecting{}, true))}, {.trouble = true}, M::kTrouble},
      {"exited by SIGTERM", {state(TerminalHandle::Exited{0, "SIGTERM"})}, {}, M::kIdleDot},
      {"exited with a code", {state(TerminalHandle::Exited{2, ""})}, {}, M::kIdleDot},
      {"exited by SIGKILL", {state(TerminalHandle::Exited{0, "SIGKILL"})}, {.trouble = true}, M::kTrouble},
      {"taken over", {state(TerminalHandle::Lost{true, ""})}, {}, M::kIdleDot},
      {"lost", {state(TerminalHandle::Lost{false, "eof"})}, {.trouble = true}, M::kTrouble},
      {"failed", {state(TerminalHandle::Failed{"x"})}, {.trouble = true}, M::kTrouble},
      {"blocked, acknowledged", {status("blocked", std::nullopt, false, true)}, {}, M::kIdleDot},
      {"blocked, acknowledged but unread", {status("blocked", std::nullopt, true, true)}, {.waiting = true},
       M::kWaiting},
      {"blocked", {status("blocked")}, {.waiting = true}, M::kWaiting},
      {"30 and 70", {status("", 30), status("", 70)}, {.progress = 70}, M::kProgress},
      {"a single 0", {status("", 0)}, {.progress = 0}, M::kProgress},
      {"waiting beside 40", {status("blocked"), status("", 40)}, {.waiting = true, .progress = 40}, M::kWaiting},
      {"busy at 40", {status("working", 40)}, {.progress = 40, .busy = true}, M::kProgress},
      {"busy alone", {status("working")}, {.busy = true}, M::kNone},
      {"busy and kept", {then(running(k), status("working"))}, {.busy = true, .kept = true}, M::kNone},
      {"trouble beside waiting, one busy",
       {state(TerminalHandle::Failed{"x"}), status("blocked"), status("working")},
       {.waiting = true, .trouble = true, .busy = true},
       M::kTrouble},
      {"indeterminate counts as busy", {[](TerminalHandle& h) {
         session::PaneAttention a;
         a.status.set_indeterminate(true);
         h.setAttention(a);
       }},
       {.busy = true},
       M::kNone},
  };
  auto queue = std::make_shared<platform::ManualMainQueue>();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::shared_ptr<TerminalHandle>> handles;
    for (std::size_t i = 0; i < row.shells.size(); ++i) {
      handles.push_back(std::make_shared<TerminalHandle>(i + 1, std::nullopt, queue));
      row.shells[i](*handles.back());
    }
    std::vector<std::size_t> order(handles.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    do {
      std::vector<std::shared_ptr<TerminalHandle>> shuffled;
      for (std::size_t i : order) shuffled.push_back(handles[i]);
      EXPECT_EQ(TabMarks::of(shuffled), row.want);
    } while (std::next_permutation(order.begin(), order.end()));
    EXPECT_EQ(TabMarks::of(handles).mark(), row.mark);
  }
}

}  // namespace
}  // namespace norvo::desks
