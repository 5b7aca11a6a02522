// What opening shells on hosts keeps: the record of a kept terminal on a
// host (`Remote`), the per-connection keeper and host facts, and the
// environment given to remote shells.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "core/bus/attachment.h"
#include "core/keeperssh/keeperssh.h"
#include "engine/term/trigger.h"
#include "norvo/core/v1/core.pb.h"

namespace norvo::bus {

// A wake-up with room for one signal: any number of signals before a wait
// ends that one wait early.
class Kick {
 public:
  void signal() {
    std::lock_guard lock(mu_);
    pending_ = true;
    cv_.notify_all();
  }
  // How a wait ended.
  enum class Waited { kElapsed, kKicked, kEnded };
  // Waits `wait` long, for a signal, or for the end of `ctx`, whichever comes first.
  Waited wait(const base::Context& ctx, base::Clock::duration wait) {
    auto sub = ctx.onDone([this] {
      std::lock_guard lock(mu_);
      cv_.notify_all();
    });
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, wait, [&] { return pending_ || ctx.done(); });
    if (ctx.done()) return Waited::kEnded;
    return std::exchange(pending_, false) ? Waited::kKicked : Waited::kElapsed;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool pending_ = false;  // mu_
};

// The waits between reconnect attempts: 1 second, doubled after each
// attempt (a kicked wait counts too), at most 30 seconds.
inline constexpr std::chrono::seconds kFirstRetry{1};
inline constexpr std::chrono::seconds kLongestRetry{30};

enum class Attempt { kDone, kAgain };
// Runs `attempt` until it is done, waiting between attempts with `wait`
// (the wait's length in, how it ended out); stops when a wait ends with
// its context.
void retry(const std::function<Attempt()>& attempt,
           const std::function<Kick::Waited(std::chrono::seconds)>& wait);

// A kept terminal on a host, from the keeper step until the terminal is
// closed or detached (or the keeper step fails).
struct Remote {
  core::v1::Destination dest;
  terminal::v1::TerminalOpen open;
  std::shared_ptr<const core::v1::Start> start;
  std::vector<term::Trigger> triggers;  // Core::mu_
  std::string keeperID;                 // set by each attach or join
  std::string hostBoot;
  base::Context ctx = base::Context::background();  // the terminal's life on the host
  bool lost = false;                    // Core::mu_: a reconnect is under way
  // Core::mu_: ends once the reconnect under way has stopped, back or not.
  // Closing a lost terminal hangs up its keeper only after that, so that no
  // attach of a late attempt takes the keeper from under the hang-up.
  base::Context reconnectRuns = base::Context::background();
  Kick kick;                            // wakes a waiting reconnect
  std::atomic<bool> watching{false};    // this device only watches the keeper
  bool closed = false;                  // Core::mu_: the app closed or detached it

  // Whether the keeper is joined (watched) rather than attached (held).
  bool joins() const { return open.join() || watching; }
};

// The keeper build on one SSH connection, installed and listed once.
struct HostKeeper {
  std::once_flag once;
  keeperssh::Program program;
  std::string boot;
  std::optional<base::Error> err;  // why keepers cannot be used on this connection
  std::mutex restoring;            // one restore at a time
};

// What a host told about itself, read once per connection.
struct FactsRead {
  std::once_flag once;
  HostFacts facts;
};

// The destination with agent forwarding off, as background work reaches it.
core::v1::Destination withoutAgent(const core::v1::Destination& dest);

// COLORTERM, LANG, TERM_PROGRAM and (when there is a version) TERM_PROGRAM_VERSION.
std::map<std::string, std::string> remoteEnv(const core::v1::Start* start);

// A keeper id as progress lines show it: its first 8 characters.
std::string shortKeeper(const std::string& keeperID);

// The one-line script that prints the platform, the OS and the machine id.
const char* hostProbeScript();
// The facts from the two answers: "uname -s / uname -n / $HOME" and the probe's.
void readFacts(HostFacts& facts, std::string_view names, std::string_view probe);

}  // namespace norvo::bus
