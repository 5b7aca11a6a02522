// Tests only: desks built from and written as short texts, so a move's
// before and after read as one line each. Shells are named by letters; the
// text of a desk is its tree, "H(…)" side by side and "V(…)" one above the
// other, a stack "[A B^ C]" with its shown pane marked "^", pages "p<n>",
// and the focused pane followed by "*".
#pragma once

#include <map>
#include <memory>
#include <string>

#include "desks/testing/shells_fixture.h"

namespace norvo::desks::testing {

class DeskShapes : public ShellsTest {
 protected:
  // A running shell named `name`.
  std::shared_ptr<TerminalHandle> shell(char name) {
    auto h = filedShell();
    names_[h->id()] = name;
    return h;
  }
  PaneID pane(char name) const {
    for (const auto& [id, n] : names_)
      if (n == name) return T(id);
    ADD_FAILURE() << "no shell " << name;
    return T(0);
  }
  // A desk of `window` (the test's window when null) whose first shell is `first`.
  std::shared_ptr<WindowTab> desk(char first, WindowModel* window = nullptr) { return deskOf(shell(first), window); }
  // A new shell beside `at` in the desk; before `at` for the left or top edge.
  void beside(WindowTab& desk, char at, char name, PaneEdge edge) {
    auto h = shell(name);
    addHandle(desk, h);
    desk.tab().insert(T(h->id()), TabModel::Placement::split(pane(at), edge));
  }
  // A new shell at the end of the stack where `at` is; the pane shown there
  // stays shown and takes the focus.
  void stacked(WindowTab& desk, char at, char name) {
    auto h = shell(name);
    addHandle(desk, h);
    const PaneID shown = *desk.tab().place(pane(at));
    desk.tab().insert(T(h->id()), TabModel::Placement::tab(shown));
    desk.tab().show(shown);
  }
  static void addHandle(WindowTab& desk, const std::shared_ptr<TerminalHandle>& h) {
    WindowTab::Handles handles = desk.handles();
    handles[h->id()] = h;
    desk.setHandles(std::move(handles));
  }

  std::string text(PaneID p, const TabModel& tab) const {
    std::string out;
    if (p.isPage()) {
      out = "p" + std::to_string(p.number);
    } else {
      auto it = names_.find(p.number);
      out = it == names_.end() ? "?" + std::to_string(p.number) : std::string(1, it->second);
    }
    if (tab.focus() == p) out += "*";
    return out;
  }
  std::string text(const PaneTree& tree, const TabModel& tab) const {
    if (const PaneID* leaf = tree.leaf()) {
      const std::vector<PaneID> stack = tab.stack(*leaf);
      if (stack.size() < 2) return text(*leaf, tab);
      std::string out = "[";
      for (const PaneID& p : stack) out += text(p, tab) + (p == *leaf ? "^" : "") + " ";
      out.back() = ']';
      return out;
    }
    const auto& split = *tree.asSplit();
    std::string out = split.axis == SplitAxis::kHorizontal ? "H(" : "V(";
    for (const auto& child : split.children) out += text(child, tab) + " ";
    out.back() = ')';
    return out;
  }
  std::string text(const WindowTab& desk) const { return text(desk.tab().tree(), desk.tab()); }
  // The window's desks, "|" apart.
  std::string text(const WindowModel& window) const {
    std::string out;
    for (const auto& d : window.tabs()) out += (out.empty() ? "" : " | ") + text(*d);
    return out;
  }

  std::map<std::uint64_t, char> names_;
};

}  // namespace norvo::desks::testing
