/*
 * Keeps a list of forwards in step with what the app asks for and what the core reports. A start
 * adds an entry and sends the request through the session; the core's answers return through the
 * session's onForward closure to apply, which finds the entry by id. Starts for pages, saved
 * forwards and new connections all end in the one start that first looks for a live entry.
 * Callbacks run by changed() may alter the list, so entries are looked up again by id after it.
 */
#include "forwards/forwards_model.h"

#include <algorithm>

#include "connect/connect_model.h"
#include "connect/destination_text.h"
#include "session/terminal_session.h"

namespace norvo::forwards {

ForwardsModel::ForwardsModel(std::shared_ptr<session::TerminalSession> session, connect::ConnectModel& connect,
                             Clock clock)
    : session_(std::move(session)),
      connect_(connect),
      clock_(std::move(clock)),
      self_(std::make_shared<ForwardsModel*>(this)) {
  // The session is shared and may outlive the model. The closure therefore holds self_ weakly:
  // once the model is destroyed, lock() gives null and the event goes no further.
  session_->onForward = [weak = std::weak_ptr<ForwardsModel*>(self_)](const cv1::Forward& event) {
    if (auto self = weak.lock()) (*self)->apply(event);
  };
}

ForwardsModel::~ForwardsModel() = default;

void ForwardsModel::changed() {
  if (onChange) onChange();
  notify();
}

// The pointer leads into the vector, so adding or erasing an entry can leave it dangling. Do not
// use it across changed().
RunningForward* ForwardsModel::find(std::uint64_t id) {
  auto it = std::ranges::find(forwards_, id, &RunningForward::id);
  return it == forwards_.end() ? nullptr : &*it;
}

// Compares keys, not whole destinations: box without a port and box with port 22 share one
// forward.
const RunningForward* ForwardsModel::live(const std::string& key, int remotePort) const {
  for (const RunningForward& f : forwards_)
    if (f.remotePort == remotePort && f.state != RunningForward::State::kFailed && !f.stopping &&
        connect::destinationKey(f.destination) == key)
      return &f;
  return nullptr;
}

RunningForward ForwardsModel::start(const cv1::Destination& destination, int remotePort, int wanted,
                                    const std::string& process, const std::optional<hosts::Uuid>& savedID) {
  const std::string key = connect::destinationKey(destination);
  // The new request's wanted port, process and savedID are dropped here: asking for 9000 when the
  // live forward wanted 0 leaves it at 0.
  if (const RunningForward* existing = live(key, remotePort)) return *existing;

  // Failed forwards of the same key and port give way to the new one, which
  // takes over the pages they served. One being stopped waits for its event.
  std::set<std::uint64_t> pages;
  const auto replaced = [&](const RunningForward& f) {
    return f.state == RunningForward::State::kFailed && f.remotePort == remotePort &&
           connect::destinationKey(f.destination) == key;
  };
  if (std::ranges::any_of(forwards_, replaced)) {
    // The pages must be gathered before the erase destroys the entries that hold them.
    for (const RunningForward& f : forwards_)
      if (replaced(f)) pages.insert(f.pages.begin(), f.pages.end());
    std::erase_if(forwards_, replaced);
    changed();
  }

  RunningForward made;
  made.id = nextID_++;
  made.destination = destination;
  const auto saved = connect_.host(destination);
  made.host = saved ? saved->title() : key;
  made.remotePort = remotePort;
  made.process = process;
  made.wanted = wanted;
  made.started = clock_();
  made.savedID = savedID;
  made.pages = std::move(pages);
  forwards_.push_back(made);
  changed();
  // The entry is already listed when the request goes out, so an event arriving during this call
  // finds its id; apply drops unknown ids.
  session_->startForward(made.id, destination, static_cast<std::uint32_t>(remotePort),
                         static_cast<std::uint32_t>(wanted));
  return made;
}

void ForwardsModel::start(const hosts::SavedForward& saved) {
  const hosts::SavedHost* host = connect_.book().host(saved.hostID);
  if (host == nullptr) return;
  cv1::Destination destination = connect_.destination(*host);
  // Changes only this local copy of the destination, which is the one sent with the request.
  destination.set_keeper(false);
  (void)start(destination, static_cast<int>(saved.remotePort), static_cast<int>(saved.localPort), saved.label,
              saved.id);
}

void ForwardsModel::startWithConnection(const cv1::Destination& destination) {
  const auto host = connect_.host(destination);
  if (!host) return;
  // Calling this again on a later connection is fine: if web still runs and db has failed, only db
  // starts, and it gets a new id.
  for (const hosts::SavedForward& saved : connect_.book().forwardsOf(host->id))
    if (saved.startsWithConnection && !running(saved)) start(saved);
}

void ForwardsModel::stop(std::uint64_t id) {
  RunningForward* f = find(id);
  if (f == nullptr) return;
  if (f->state == RunningForward::State::kFailed) {
    // The core no longer holds a failed forward: nothing to tell it.
    std::erase_if(forwards_, [id](const RunningForward& g) { return g.id == id; });
    changed();
    return;
  }
  if (f->stopping) return;
  // Marked before the core is asked, so that a start made by an observer already gets a new
  // forward. f is not used after changed(), only the id.
  f->stopping = true;
  changed();
  session_->stopForward(id);
}

void ForwardsModel::apply(const cv1::Forward& event) {
  RunningForward* f = find(event.forward_id());
  if (f == nullptr) return;
  using State = RunningForward::State;
  switch (event.state()) {
    // Only the state moves; the port and error of an earlier run stay.
    case cv1::Forward::STATE_STARTING:
      f->state = State::kStarting;
      break;
    case cv1::Forward::STATE_RUNNING:
      // Tested before the state is overwritten. A further running event, such as one bringing a
      // new error text, keeps the old time.
      if (f->state != State::kRunning) f->started = clock_();
      f->state = State::kRunning;
      f->localPort = static_cast<int>(event.local_port());
      f->error = event.error();
      break;
    case cv1::Forward::STATE_FAILED:
      f->state = State::kFailed;
      f->error = event.error();
      break;
    case cv1::Forward::STATE_STOPPED:
      // The id is copied first because f points into the vector whose elements the erase moves
      // about.
      std::erase_if(forwards_, [id = f->id](const RunningForward& g) { return g.id == id; });
      break;
    default:
      // Returns past changed(), so nobody is told of a change that did not happen.
      return;  // unspecified or a state this app does not know
  }
  changed();
}

void ForwardsModel::startForPage(const cv1::Destination& destination, int remotePort, std::uint64_t pageID) {
  // Must be read before start, after which a live forward would be found either way.
  const bool fresh = live(connect::destinationKey(destination), remotePort) == nullptr;
  const RunningForward made = start(destination, remotePort, 0, {}, std::nullopt);
  RunningForward* f = find(made.id);
  if (f == nullptr) return;
  // A forward that was already live keeps its mark, so one started by hand outlives its pages.
  if (fresh) {
    f->startedForPages = true;
    changed();
  }
  f = find(made.id);  // an observer may have changed the list
  if (f == nullptr) return;
  f->pages.insert(pageID);
  changed();
}

void ForwardsModel::releasePage(std::uint64_t pageID) {
  // From the last to the first, by id: stopping one may remove it at once.
  std::vector<std::uint64_t> holding;
  for (auto it = forwards_.rbegin(); it != forwards_.rend(); ++it)
    if (it->pages.contains(pageID)) holding.push_back(it->id);
  for (std::uint64_t id : holding) {
    // Looked up anew each round, since the callbacks or the stop of the round before may have
    // removed it.
    RunningForward* f = find(id);
    if (f == nullptr) continue;
    f->pages.erase(pageID);
    // Worked out before changed(), after which f may dangle. With pages 6 and 7 on one forward,
    // releasing 6 gives false and releasing 7 gives true.
    const bool last = f->pages.empty() && f->startedForPages;
    changed();
    if (last) stop(id);
  }
}

std::optional<RunningForward> ForwardsModel::forward(std::uint64_t pageID) const {
  for (const RunningForward& f : forwards_)
    if (f.pages.contains(pageID)) return f;
  return std::nullopt;
}

std::optional<RunningForward> ForwardsModel::running(const hosts::SavedForward& saved) const {
  for (const RunningForward& f : forwards_)
    if (f.savedID == saved.id && f.state != RunningForward::State::kFailed && !f.stopping) return f;
  return std::nullopt;
}

// Goes by state alone, so a running forward asked to stop counts until its stopped event.
int ForwardsModel::runningCount() const {
  return static_cast<int>(std::ranges::count(forwards_, RunningForward::State::kRunning, &RunningForward::state));
}

}  // namespace norvo::forwards
