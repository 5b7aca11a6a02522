// Tests only: running shells whose list the test sets, for views and page
// rules that read the list; asking places still goes to a core that only
// records what it is sent.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "session/running_shells.h"
#include "session/terminal_session.h"
#include "session/testing/host_lookup.h"
#include "session/testing/recording_link.h"

namespace norvo::session::testing {

class FixedRunningShells final : public RunningShells {
 public:
  static std::shared_ptr<FixedRunningShells> make(std::shared_ptr<platform::MainQueue> queue,
                                                  std::shared_ptr<platform::Defaults> defaults = nullptr) {
    TerminalSession::Options options;
    options.queue = queue;
    options.defaults = defaults;
    options.makeLink = [](CoreLink::Handler handler) {
      return std::make_unique<RecordingLink>(std::move(handler), std::make_shared<Sent>(), std::make_shared<bool>(false));
    };
    return std::shared_ptr<FixedRunningShells>(new FixedRunningShells(
        TerminalSession::make(std::move(options)), std::make_shared<FakeHostLookup>(), std::move(defaults), queue));
  }

  void setShells(std::vector<RunningShell> shells) {
    shells_ = std::move(shells);
    changed().notify();
  }
  std::vector<RunningShell> shells() override { return shells_; }

 private:
  using RunningShells::RunningShells;
  std::vector<RunningShell> shells_;
};

}  // namespace norvo::session::testing
