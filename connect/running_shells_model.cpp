#include "connect/running_shells_model.h"

#include <utility>

namespace norvo::connect {

RunningShellsModel::RunningShellsModel(std::shared_ptr<platform::MainQueue> queue, std::function<void()> refresh)
    : queue_(std::move(queue)), refresh_(std::move(refresh)) {}

void RunningShellsModel::setShells(std::vector<session::RunningShell> shells) {
  shells_ = std::move(shells);
  changed_.notify();
}

void RunningShellsModel::setRemoveFailure(std::optional<std::string> failure) {
  if (failure == removeFailure_) return;
  removeFailure_ = std::move(failure);
  changed_.notify();
}

void RunningShellsModel::refresh() {
  if (refresh_) refresh_();
}

void RunningShellsModel::startViewing() {
  ++viewers_;
  refresh();
  if (!timer_ && queue_) {
    timer_ = std::make_shared<int>(0);
    schedule(timer_);
  }
}

void RunningShellsModel::stopViewing() {
  if (viewers_ > 0) --viewers_;
  if (viewers_ == 0) timer_.reset();
}

void RunningShellsModel::schedule(std::shared_ptr<int> timer) {
  std::weak_ptr<bool> alive = alive_;
  std::weak_ptr<int> token = timer;
  queue_->postAfter(kRefreshEvery, [this, alive, token] {
    if (alive.expired()) return;
    auto current = token.lock();
    if (!current || current != timer_) return;
    refresh();
    schedule(current);
  });
}

}  // namespace norvo::connect
