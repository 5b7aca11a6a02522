// ForwardsModel: the TCP port forwards open on this device for this run of
// the app. A forward listens on a port of this computer's loopback address
// and carries each connection through a host's SSH connection to a port on
// that host; the core does all the network work. The model asks the core for
// forwards (StartForward, StopForward), follows their state from the core's
// Forward events, and ties them to the host book's saved forwards and to the
// web pages that show a host's port.
//
// A forward is known by its destination key and remote port: at most one
// forward that is neither failed nor being stopped exists per key and port.
// Ids start at 1 and are never reused within a run.
//
// Main thread only. Every change of `forwards()` runs `onChange` first, then
// tells observers.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/observable.h"
#include "hosts/forward.h"
#include "hosts/uuid.h"
#include "norvo/core/v1/core.pb.h"

namespace norvo::session {
class TerminalSession;
}
namespace norvo::connect {
class ConnectModel;
}

namespace norvo::forwards {

namespace cv1 = ::norvo::core::v1;
using SystemClock = std::chrono::system_clock;

struct RunningForward {
  enum class State { kStarting, kRunning, kFailed };

  std::uint64_t id = 0;
  cv1::Destination destination;
  std::string host;  // the saved host's title, else the destination key
  int remotePort = 0;
  // The listening program's name, the saved forward's label, or empty for a page's forward.
  std::string process;
  int wanted = 0;     // the local port asked for; 0 lets the core pick
  int localPort = 0;  // 0 until the first running event
  State state = State::kStarting;
  std::string error;
  SystemClock::time_point started;
  std::optional<hosts::Uuid> savedID;
  std::set<std::uint64_t> pages;
  bool startedForPages = false;
  // Asked to stop and waiting for the core's stopped event: no longer the
  // forward of its key and port, so a new start makes a new one. Not shown.
  bool stopping = false;
};

class ForwardsModel : public base::Observable {
 public:
  using Clock = std::function<SystemClock::time_point()>;

  // Takes over `session.onForward`; events that arrive after the model is
  // gone are dropped.
  ForwardsModel(std::shared_ptr<session::TerminalSession> session, connect::ConnectModel& connect,
                Clock clock = [] { return SystemClock::now(); });
  ~ForwardsModel();
  ForwardsModel(const ForwardsModel&) = delete;
  ForwardsModel& operator=(const ForwardsModel&) = delete;

  const std::vector<RunningForward>& forwards() const { return forwards_; }
  // Run after every change of `forwards()`, before observers hear of it.
  std::function<void()> onChange;

  // The live forward to the destination's key and `remotePort`, unchanged,
  // or a new one asked of the core (replacing failed ones, whose pages it takes).
  RunningForward start(const cv1::Destination& destination, int remotePort, int wanted, const std::string& process,
                       const std::optional<hosts::Uuid>& savedID);
  // Starts a saved forward through its host; nothing when the host left the book.
  void start(const hosts::SavedForward& saved);
  // Starts the saved forwards of the destination's host that start with its
  // first connection and have no live forward.
  void startWithConnection(const cv1::Destination& destination);
  // A failed forward leaves at once; any other is asked to stop and leaves
  // when the core reports it stopped.
  void stop(std::uint64_t id);
  // Applies one of the core's Forward events.
  void apply(const cv1::Forward& event);
  // Makes sure a forward runs for the page and files the page on it.
  void startForPage(const cv1::Destination& destination, int remotePort, std::uint64_t pageID);
  // Takes the page off every forward; a forward opened for pages stops with its last page.
  void releasePage(std::uint64_t pageID);

  // The first forward, in any state, that a page uses.
  std::optional<RunningForward> forward(std::uint64_t pageID) const;
  // The first live forward started from the saved forward; never a failed one.
  std::optional<RunningForward> running(const hosts::SavedForward& saved) const;
  int runningCount() const;

  session::TerminalSession& session() const { return *session_; }
  connect::ConnectModel& connect() const { return connect_; }
  SystemClock::time_point now() const { return clock_(); }

 private:
  RunningForward* find(std::uint64_t id);
  // The forward that a start to this key and port would hand back.
  const RunningForward* live(const std::string& key, int remotePort) const;
  void changed();

  std::shared_ptr<session::TerminalSession> session_;
  connect::ConnectModel& connect_;
  Clock clock_;
  std::vector<RunningForward> forwards_;
  std::uint64_t nextID_ = 1;
  // What the session's closure holds weakly.
  std::shared_ptr<ForwardsModel*> self_;
};

}  // namespace norvo::forwards
