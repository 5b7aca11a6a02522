/*
 * Joins a desk's pane model to the shells of its terminal panes: a change in either ends in
 * changed(), while lookups go from a pane's number through the handle map and give null where
 * nothing is filed.
 */
#include "desks/window_tab.h"

#include "desks/window_model.h"

namespace norvo::desks {

WindowTab::WindowTab(std::shared_ptr<session::TerminalHandle> handle)
    : WindowTab(hosts::Uuid::random(), TabModel(PaneID::terminal(handle->id()), PaneID::terminal(handle->id())),
                Handles{{handle->id(), handle}}) {}

WindowTab::WindowTab(hosts::Uuid id, TabModel tab, Handles handles)
    : id_(id), tab_(std::move(tab)), handles_(std::move(handles)) {
  tabWatch_ = tab_.subscribe([this] { changed(); });
  watch();
}

void WindowTab::changed() {
  // Raised before notifying, so an observer that compares revisions already sees the new number.
  ++revision_;
  notify();
}

void WindowTab::watch() {
  // Old subscriptions go first; otherwise a replaced shell would still announce changes here, and
  // a kept one would do so twice.
  handleWatches_.clear();
  for (const auto& [id, handle] : handles_)
    if (handle) handleWatches_.push_back(handle->subscribe([this] { changed(); }));
}

void WindowTab::setHandles(Handles handles) {
  if (handles == handles_) return;
  handles_ = std::move(handles);
  watch();
  changed();
}

session::TerminalHandle* WindowTab::handle(std::uint64_t id) const {
  auto it = handles_.find(id);
  return it == handles_.end() ? nullptr : it->second.get();
}

session::TerminalHandle* WindowTab::firstHandle() const {
  for (const PaneID& pane : tab_.allPanes())
    if (pane.isTerminal()) return handle(pane.number);
  return nullptr;
}

session::TerminalHandle* WindowTab::focusedHandle() const {
  const auto id = tab_.frontTerminal();
  return id ? handle(*id) : nullptr;
}

bool WindowTab::hasShellsToEnd(std::string_view deviceID) const {
  for (const auto& [id, handle] : handles_)
    if (WindowModel::mayEnd(handle.get(), deviceID)) return true;
  return false;
}

}  // namespace norvo::desks
