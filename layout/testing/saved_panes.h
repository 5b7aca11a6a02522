// Tests only: short makers of saved panes.
#pragma once

#include <string>
#include <vector>

#include "layout/saved_layout.h"

namespace norvo::layout::testing {

inline constexpr auto H = SplitAxis::kHorizontal;
inline constexpr auto V = SplitAxis::kVertical;

// Neither page, tabs nor children are set: a pane with just these two fields stands for a
// terminal.
inline SavedPane shell(std::string keeper, std::string tabName = {}) {
  SavedPane p;
  p.keeper = std::move(keeper);
  p.tabName = std::move(tabName);
  return p;
}

inline SavedPane page(std::string id, std::string keeper = {}) {
  SavedPane p;
  p.keeper = std::move(keeper);
  // Port and path are fixed, so pages made here differ by id and keeper alone.
  p.page = SavedPage{std::move(id), std::nullopt, 8080, "/", std::nullopt};
  return p;
}

inline SavedPane stackOf(std::vector<SavedPane> tabs, std::int64_t selected) {
  SavedPane p;
  p.tabs = std::move(tabs);
  p.selected = selected;
  return p;
}

// Fractions match children by position; neither their number nor their sum is checked here.
inline SavedPane splitPane(SplitAxis axis, std::vector<SavedPane> children, std::vector<double> fractions) {
  SavedPane p;
  p.axis = axis;
  p.children = std::move(children);
  p.fractions = std::move(fractions);
  return p;
}

}  // namespace norvo::layout::testing
