// The least model of running shells the hosts page reads until the
// session's own merges listings and open terminals: the list of shells as
// its owner sets it, the error of the last kept shell the core failed to
// end, and the viewers of the page, which keep a refresh every 30 seconds
// going on the main queue while at least one remains.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/observable.h"
#include "platform/main_queue.h"
#include "session/running_shells.h"

namespace norvo::connect {

class RunningShellsModel {
 public:
  static constexpr std::chrono::seconds kRefreshEvery{30};

  // `refresh` asks the keepers again; the queue carries the repeating refresh.
  RunningShellsModel(std::shared_ptr<platform::MainQueue> queue, std::function<void()> refresh);
  RunningShellsModel(const RunningShellsModel&) = delete;
  RunningShellsModel& operator=(const RunningShellsModel&) = delete;

  base::Observable& changed() { return changed_; }

  const std::vector<session::RunningShell>& shells() const { return shells_; }
  void setShells(std::vector<session::RunningShell> shells);
  const std::optional<std::string>& removeFailure() const { return removeFailure_; }
  void setRemoveFailure(std::optional<std::string> failure);

  // One more viewer: refreshes at once, and starts the repeating refresh
  // when none runs. One less: the refresh stops with the last viewer.
  void startViewing();
  void stopViewing();
  int viewers() const { return viewers_; }
  bool refreshing() const { return timer_ != nullptr; }
  void refresh();
  void setRefresh(std::function<void()> refresh) { refresh_ = std::move(refresh); }

 private:
  void schedule(std::shared_ptr<int> timer);

  std::shared_ptr<platform::MainQueue> queue_;
  std::function<void()> refresh_;
  base::Observable changed_;
  std::vector<session::RunningShell> shells_;
  std::optional<std::string> removeFailure_;
  int viewers_ = 0;
  // The running timer's token; a posted tick whose token is no longer this
  // one does nothing, so a stopped timer never fires again.
  std::shared_ptr<int> timer_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace norvo::connect
