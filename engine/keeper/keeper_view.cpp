// What the keeper shows outside itself beyond its frames: the read-only View
// its observer gets, and its side of the pane-info task.
#include <pthread.h>

#include "engine/keeper/detail/keeper_impl.h"
#include "engine/keeper/view.h"

namespace norvo::keeper::detail {

// Safe from any task: each read takes the keeper's main lock, and Program
// reads the process table without it.
class KeeperView final : public View {
 public:
  explicit KeeperView(Keeper& k) : k_(k) {}

  std::string keeperId() const override { return k_.cfg_.keeperId; }

  std::string title() const override {
    std::lock_guard lock(k_.out_);
    return k_.meta_.title;
  }

  std::optional<Who> startedBy() const override {
    std::lock_guard lock(k_.out_);
    return k_.meta_.startedBy;
  }

  term::Status status() const override {
    std::lock_guard lock(k_.out_);
    return k_.screen_.status();
  }

  std::string program() const override {
    std::string directory;
    {
      std::lock_guard lock(k_.out_);
      directory = k_.meta_.directory;
    }
    return frontProgramName(k_.pid_, directory);
  }

  bool looking(const std::vector<std::string>& owners, std::chrono::system_clock::time_point now) const override {
    std::vector<Looker> clients;
    std::string metaClientId;
    {
      std::lock_guard lock(k_.out_);
      for (const auto& p : k_.peers()) clients.push_back({p->who, p == k_.holder_, p->leaseUntil});
      metaClientId = k_.meta_.clientId;
    }
    return lookingAt(clients, metaClientId, owners, now);
  }

 private:
  Keeper& k_;
};

void Keeper::observeWith(const Observe& observe) {
  view_ = std::make_unique<KeeperView>(*this);
  observer_ = observe(*view_);
  notices_.setObserver(observer_.get());
}

void Keeper::watchInfo() {
  std::vector<std::string> argv = cfg_.argv.empty() ? std::vector<std::string>{cfg_.path} : cfg_.argv;
  // Not started: with nobody connected and no agent at work its first look
  // would find nothing to do.
  info_ = std::make_unique<InfoWatcher>(*this, pid_, runsAShell(argv));
}

InfoKeeper::Look Keeper::look() {
  std::lock_guard lock(out_);
  return Look{connected(), meta_.directory, exit_.has_value(), active(screen_.status())};
}

void Keeper::endStaleStatus() {
  std::lock_guard lock(out_);
  screen_.endActive();
  term::Status now = screen_.status();
  if (sameStatus(now, status_)) return;
  status_ = std::move(now);
  describe();
}

void Keeper::offer(const Info& info, const EncodedFrame& frame) {
  std::lock_guard lock(out_);
  std::vector<std::shared_ptr<Peer>> recipients = peers();
  offerInfo(recipients, info, frame);
}

}  // namespace norvo::keeper::detail
