// The keeper's pane-info task: it polls what runs in the kept shell (the
// program in front, its folder and branch, listening ports, an ssh host, a
// resume command) and sends it to clients as Info frames, each client only
// when its Info changed. It also ends an agent status the agent left behind:
// when a shell that shows an agent as working or blocked has itself in front
// again, the agent has exited.
//
// Pane information is read every 2 s, or at once on request (a new client
// asks), but only while a client is connected or the shell shows an agent at
// work: a keeper nobody looks at with an idle shell reads nothing, and its
// task ends until checkNow starts it again (a client came, an agent
// started), so such a keeper keeps no thread for it. The task ends for good
// with the program; no Info is sent after that.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/thread.h"
#include "engine/keeper/frame.h"
#include "engine/keeper/peer.h"
#include "engine/keeper/records.h"
#include "engine/paneinfo/paneinfo.h"
#include "engine/term/status.h"

namespace norvo::keeper {

inline constexpr std::chrono::seconds kInfoEvery{2};

// Whether a program's argument vector runs a shell: the last path element of
// its first word, without one leading "-", is a known shell.
bool runsAShell(const std::vector<std::string>& argv);
// An agent is at work: working, or blocked on the user.
bool active(const term::Status& status);
// The Info frame's record of a pane-information answer.
Info infoOf(const paneinfo::Info& info);
// Queues `frame` for each recipient, holder first, whose last Info is not
// `info`, and makes `info` its last. Under the keeper's main lock.
void offerInfo(std::span<const std::shared_ptr<Peer>> recipients, const Info& info, const EncodedFrame& frame);

// What the task needs of its keeper. Each call takes the keeper's main lock itself.
class InfoKeeper {
 public:
  struct Look {
    bool connected = false;  // a holder or any watcher
    std::string directory;   // the Meta's folder, as the client reported it
    bool ended = false;      // the program has ended
    bool agentAtWork = false;  // the screen shows an agent working or blocked
  };

  virtual ~InfoKeeper() = default;
  virtual Look look() = 0;
  // The shell is in front again: end the screen's active status and publish
  // the status when it changed.
  virtual void endStaleStatus() = 0;
  // Hands the Info to the clients (offerInfo over the recipients).
  virtual void offer(const Info& info, const EncodedFrame& frame) = 0;
};

class InfoWatcher {
 public:
  // Watches `program` of `keeper`; `shell` tells whether the program runs a
  // shell. `reader` is kept for the task's life, so branches stay cached.
  InfoWatcher(InfoKeeper& keeper, pid_t program, bool shell,
              std::unique_ptr<paneinfo::Reader> reader = std::make_unique<paneinfo::Reader>());
  // Stops the task and waits for it.
  ~InfoWatcher();
  InfoWatcher(const InfoWatcher&) = delete;
  InfoWatcher& operator=(const InfoWatcher&) = delete;

  // Starts the task, which looks within kInfoEvery; fails when the system
  // refuses a thread for it.
  base::Status start();
  // Asks for a check now and restarts the period, starting the task again
  // when it rests; does nothing more when a check is already asked for.
  // Waits at most for a resting task to finish ending.
  void checkNow();
  // The task has ended (the program ended).
  bool finished() const { return finished_; }

 private:
  // Under mu_: starts the task's thread, after the one that ended.
  base::Status launch();
  // True when the task ends for good (the program ended); false when it rests.
  bool run(std::stop_token stop);

  InfoKeeper& keeper_;
  pid_t program_;
  bool shell_;
  std::unique_ptr<paneinfo::Reader> reader_;

  std::mutex mu_;  // guards now_, running_ and task_; taken alone, never with the keeper's lock
  std::condition_variable_any wake_;
  bool now_ = false;
  bool running_ = false;  // the task runs and will look at now_ again
  std::atomic<bool> finished_{false};
  base::Thread task_;
};

}  // namespace norvo::keeper
