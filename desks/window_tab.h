// WindowTab: one desk of a window, the desk model together with the shells
// of its terminal panes. Desks are found by identity; only drag and drop
// names one by `id`.
//
// Observed: the desk announces its own changes and those of its desk model
// and of its shells, so one subscription sees everything a title reads.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "base/observable.h"
#include "desks/tab_model.h"
#include "hosts/uuid.h"
#include "session/terminal_handle.h"

namespace norvo::desks {

class WindowTab : public base::Observable {
 public:
  using Handles = std::map<std::uint64_t, std::shared_ptr<session::TerminalHandle>>;

  // A desk around one shell: its one pane focused, no pages, no stacks.
  explicit WindowTab(std::shared_ptr<session::TerminalHandle> handle);
  // A desk as rebuilt or moved from elsewhere.
  WindowTab(hosts::Uuid id, TabModel tab, Handles handles);
  WindowTab(const WindowTab&) = delete;
  WindowTab& operator=(const WindowTab&) = delete;

  const hosts::Uuid& id() const { return id_; }
  TabModel& tab() { return tab_; }
  const TabModel& tab() const { return tab_; }

  const Handles& handles() const { return handles_; }
  void setHandles(Handles handles);
  // The shell filed under `id`; null when there is none.
  session::TerminalHandle* handle(std::uint64_t id) const;

  // The shell of the desk's first terminal pane (later panes are not tried).
  session::TerminalHandle* firstHandle() const;
  // The shell of the desk's front terminal: the one actions act on.
  session::TerminalHandle* focusedHandle() const;

  // A shell of the desk may be ended by hand (WindowModel::mayEnd).
  bool hasShellsToEnd(std::string_view deviceID) const;

  // Raised by every change of the desk, its desk model or its shells.
  std::uint64_t revision() const { return revision_; }

 private:
  void watch();
  void changed();

  const hosts::Uuid id_;
  TabModel tab_;
  Handles handles_;
  std::uint64_t revision_ = 0;
  base::Observable::Subscription tabWatch_;
  std::vector<base::Observable::Subscription> handleWatches_;
};

}  // namespace norvo::desks
