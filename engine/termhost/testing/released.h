// Tests only: knowing when a host has let go of everything a test gave it.
//
// A host's tasks may still call its config's actions after its link ends;
// a test must not let those actions' captures die first. The host destroys
// its config when its last task lets go, and that is what this waits for.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "engine/termhost/termhost.h"

namespace norvo::termhost::testutil {

class Released {
 public:
  // Wraps config.onChange so that the host's release can be awaited.
  static std::shared_ptr<Released> watch(Config& config) {
    auto released = std::make_shared<Released>();
    auto token = std::make_shared<Token>();
    token->released = released;
    config.onChange = [inner = std::move(config.onChange), token] {
      if (inner) inner();
    };
    return released;
  }

  bool wait(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return done_; });
  }

 private:
  struct Token {
    std::shared_ptr<Released> released;
    ~Token() {
      std::lock_guard lock(released->mu_);
      released->done_ = true;
      released->cv_.notify_all();
    }
  };

  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
};

}  // namespace norvo::termhost::testutil
