// The running-shells model: asking the places, their answers, the merge of
// listings and open terminals, and the removal of ended kept shells.
#include <algorithm>

#include "hosts/destination.h"
#include "platform/app_folders.h"
#include "session/running_shells.h"
#include "session/start_message.h"
#include "session/terminal_session.h"

namespace norvo::session {
namespace {

// This computer's listing key.
const std::string kHere;

// Keeps a list of running shells by asking this computer, and each host whose keep choice is on,
// for the shells its keepers hold. refresh sends the requests, answeredHere and answered file the
// replies in listed_ under the place's key, and changed_ tells the views. shells() then builds the
// list anew from the session's open terminals and those listings, with an open terminal standing
// in for its listed record. asking_ allows one request per place at a time, and removed_ holds
// back shells that were removed but are still being listed. Callbacks hold the model weakly, so a
// late answer or timer finds nothing to do once it is gone.
std::optional<TimePoint> startedAt(std::int64_t seconds) {
  if (seconds < 1) return std::nullopt;
  return TimePoint(std::chrono::seconds(seconds));
}

std::string orShell(std::string name) { return name.empty() ? "shell" : name; }

}  // namespace

// The model has to be owned by a shared_ptr from the start, because its callbacks get hold of it
// through weak_from_this. Without such an owner that pointer would be empty and every answer would
// be dropped.
std::shared_ptr<RunningShells> RunningShells::make(std::shared_ptr<TerminalSession> session,
                                                   std::shared_ptr<HostLookup> lookup,
                                                   std::shared_ptr<platform::Defaults> defaults,
                                                   std::shared_ptr<platform::MainQueue> queue) {
  return std::shared_ptr<RunningShells>(
      new RunningShells(std::move(session), std::move(lookup), std::move(defaults), std::move(queue)));
}

RunningShells::RunningShells(std::shared_ptr<TerminalSession> session, std::shared_ptr<HostLookup> lookup,
                             std::shared_ptr<platform::Defaults> defaults, std::shared_ptr<platform::MainQueue> queue)
    : session_(std::move(session)),
      lookup_(std::move(lookup)),
      queue_(std::move(queue)),
      groupChoices_(std::move(defaults)) {}

// Setting the same text again notifies nobody, so views are not redrawn for a repeated failure.
void RunningShells::setRemoveFailure(std::optional<std::string> failure) {
  if (failure == removeFailure_) return;
  removeFailure_ = std::move(failure);
  changed_.notify();
}

// The result can be null while neither queue exists, so callers check it before posting.
std::shared_ptr<platform::MainQueue> RunningShells::mainQueue() const {
  // The app's queue may be installed after the model is made.
  return queue_ ? queue_ : platform::mainQueue();
}

// ---- Viewing and asking

void RunningShells::startViewing() {
  // Each new view asks at once, even when the timer is already running, so it need not wait for
  // the next round. Places with an answer outstanding are passed over by refresh.
  ++viewers_;
  refresh();
  if (!timer_) {
    // The number in it is never read. The shared object only marks one run of the timer, and
    // timer_ is its lasting owner.
    timer_ = std::make_shared<int>(0);
    schedule(timer_);
  }
}

void RunningShells::stopViewing() {
  // Surplus calls stop at zero: from two viewers, three calls give 1, 0 and 0. Requests already
  // sent are not called back, and their answers are still filed.
  if (viewers_ - 1 <= 0) {
    viewers_ = 0;
    timer_.reset();
    return;
  }
  --viewers_;
}

// Posts one round, which refreshes and then posts the next with the same token. That makes a
// single chain for as long as timer_ holds the token.
void RunningShells::schedule(const std::shared_ptr<int>& timer) {
  std::weak_ptr<RunningShells> weak = weak_from_this();
  std::weak_ptr<int> token = timer;
  auto queue = mainQueue();
  if (!queue) return;
  queue->postAfter(kRefreshEvery, [weak, token] {
    auto self = weak.lock();
    auto current = token.lock();
    // Once viewing stops, the token expires and the chain ends here. If viewing starts again
    // before the old round comes due, timer_ holds a different token, so the old round cannot run
    // beside the new chain.
    if (!self || !current || current != self->timer_) return;
    self->refresh();
    self->schedule(current);
  });
}

// Drops the listings of hosts whose keep choice is off, then asks every place that has no request
// under way. Pruning comes first and needs no answer, so a host that was turned off leaves the
// list at once.
void RunningShells::refresh() {
  const auto keepOn = keptChoices(lookup_->keepChoices());
  bool pruned = false;
  for (auto it = listed_.begin(); it != listed_.end();) {
    // This computer has no keep choice, so its listing is exempt; otherwise each refresh would
    // throw it away.
    if (it->first != kHere && !keepOn.contains(it->first)) {
      it = listed_.erase(it);
      pruned = true;
    } else {
      ++it;
    }
  }
  if (pruned) changed_.notify();

  std::weak_ptr<RunningShells> weak = weak_from_this();
  // The insert is both the test and the mark: it fails while an earlier request is unanswered. The
  // mark is set before the call, so an answer that came during the call would still find it and
  // clear it.
  if (asking_.insert(kHere).second) {
    session_->listKeptHere([weak](const cv1::KeptOnHost& answer) {
      if (auto self = weak.lock()) self->answeredHere(answer);
    });
  }
  for (const auto& [key, choice] : keepOn) {
    if (asking_.contains(key)) continue;
    auto parsed = lookup_->parse(key);
    // A key that does not parse is passed over without being marked as asked, and the other hosts
    // are still reached.
    if (!parsed) continue;
    cv1::Destination destination = *parsed;
    // A saved host's own destination can carry more than the key does, such as a jump host, so it
    // replaces the parsed one. The listing stays filed under the choice's key, which is what
    // pruning compares.
    if (auto host = lookup_->host(destination)) destination = lookup_->destination(*host);
    destination.set_keeper(true);
    asking_.insert(key);
    session_->listKept(destination, true, [weak, key, destination](const cv1::KeptOnHost& answer) {
      if (auto self = weak.lock()) self->answered(key, destination, answer);
    });
  }
}

void RunningShells::answeredHere(const cv1::KeptOnHost& answer) {
  asking_.erase(kHere);
  // A failure here takes the old listing away, unlike answered, where a host that cannot be asked
  // keeps its last one. Views are told only if there was a listing to lose.
  if (!answer.error().empty()) {
    if (listed_.erase(kHere) > 0) changed_.notify();
    return;
  }
  std::vector<tv1::KeptTerminal> kept = withoutRemoved(kHere, answer);
  listed_[kHere] = Listed{kept, answer.host_boot(), answer.host_home(), std::nullopt};
  changed_.notify();
  const auto host = thisMacHost ? thisMacHost() : std::nullopt;
  // This runs after listed_ is updated and changed_ has fired, so a listener that reads the model
  // sees the new listing.
  if (onListed) onListed(kept, host ? std::optional(host->id.text()) : std::nullopt);
}

void RunningShells::answered(const std::string& key, const cv1::Destination& destination,
                             const cv1::KeptOnHost& answer) {
  asking_.erase(key);
  if (!answer.error().empty()) return;
  std::vector<tv1::KeptTerminal> kept = withoutRemoved(key, answer);
  // The keep choice is not looked at again here. If it was turned off while the answer was on its
  // way, the listing comes back and stays until the next refresh prunes it.
  listed_[key] = Listed{kept, answer.host_boot(), answer.host_home(), destination};
  changed_.notify();
  const auto host = lookup_->host(destination);
  if (onListed) onListed(kept, host ? std::optional(host->id.text()) : std::nullopt);
}

// Leaves out shells whose removal was already confirmed but whose keepers are still listed. Say k2
// and k3 were removed and the answer holds k1 and k2: k1 is returned, k2 stays remembered, and k3
// is forgotten because it is gone from the place.
std::vector<tv1::KeptTerminal> RunningShells::withoutRemoved(const std::string& key, const cv1::KeptOnHost& answer) {
  std::vector<tv1::KeptTerminal> kept(answer.kept().begin(), answer.kept().end());
  auto removed = removed_.find(key);
  if (removed == removed_.end()) return kept;
  std::set<std::string> stillListed;
  std::erase_if(kept, [&](const tv1::KeptTerminal& k) {
    if (!removed->second.contains(k.keeper_id())) return false;
    stillListed.insert(k.keeper_id());
    return true;
  });
  // Once none of the removed ids is listed any more, the place's entry goes too, so removed_ does
  // not grow with old ids.
  if (stillListed.empty()) removed_.erase(removed);
  else removed->second = std::move(stillListed);
  return kept;
}

// ---- The list

std::vector<RunningShells::Listing> RunningShells::listings() const {
  std::vector<Listing> out;
  for (const auto& [key, entry] : listed_) {
    Listing listing;
    listing.key = key;
    // Only a listing from this computer is stored without a destination, so its absence is the
    // test.
    listing.here = !entry.destination;
    listing.boot = entry.boot;
    listing.kept = entry.kept;
    if (entry.destination) {
      if (auto host = lookup_->host(*entry.destination)) {
        listing.saved = true;
        listing.hostID = host->id.text();
      }
    }
    out.push_back(std::move(listing));
  }
  return out;
}

// The name is the saved host's title if one matches, else the destination's host, else "this
// computer". The origin counts too, so a shell listed here can still carry a saved host's title.
std::pair<std::string, kit::TileLook> RunningShells::place(const std::optional<cv1::Destination>& destination,
                                                           const std::optional<hosts::SeenSystem>& facts,
                                                           std::string_view origin) const {
  kit::TileLook look = lookup_->look(destination, facts, origin);
  if (auto saved = lookup_->savedHost(origin, destination)) return {saved->title(), look};
  if (destination) return {destination->host(), look};
  return {"this computer", look};
}

std::string RunningShells::savedHostID(std::string_view origin,
                                       const std::optional<cv1::Destination>& destination) const {
  auto saved = lookup_->savedHost(origin, destination);
  return saved ? saved->id.text() : std::string();
}

// The device id decides when the record has one, so renaming this device does not make its own
// shells look held elsewhere. Names are compared only for records without an id.
bool RunningShells::isHeldHere(const tv1::KeptTerminal& kept) const {
  if (!kept.attached()) return false;
  if (!kept.held_by_id().empty()) return kept.held_by_id() == session_->deviceID();
  return kept.held_by() == session_->deviceName().name();
}

// No value means the terminal does not stand for a shell in the list: it has no keeper, is gone,
// has ended or was taken over. shells() then leaves the id open, so a listing may still show that
// shell.
std::optional<RunningShell::State> RunningShells::stateOf(const TerminalHandle& handle,
                                                          std::optional<TimePoint> since) const {
  if (handle.keeperID().empty() || handle.gone()) return std::nullopt;
  const auto& state = handle.state();
  if (std::holds_alternative<TerminalHandle::Opening>(state) || std::holds_alternative<TerminalHandle::Running>(state)) {
    const auto& attention = handle.attention();
    // Waiting comes before the prompt test, so a shell with unread attention is shown as waiting
    // even at its prompt. A blocked status stops counting once it is acknowledged.
    if (attention.unread || (attention.status.state() == "blocked" && !attention.acked)) return RunningShell::Waiting{};
    if (genericShellNames().contains(shownName(handle.info().program(), handle.title())))
      return RunningShell::AtPrompt{since};
    return RunningShell::Running{since};
  }
  if (std::holds_alternative<TerminalHandle::Reconnecting>(state)) {
    if (handle.stillTrying()) return RunningShell::StillTrying{};
    return RunningShell::Reconnecting{};
  }
  if (const auto* lost = std::get_if<TerminalHandle::Lost>(&state); lost && !lost->takenOver)
    return RunningShell::Lost{lost->reason};
  return std::nullopt;
}

// The order of the tests ranks the states. An exited shell is Ended even if its last status was
// "blocked", and a blocked one is Waiting even when another device holds it.
RunningShell::State RunningShells::stateOf(const tv1::KeptTerminal& kept) const {
  if (kept.exited()) return RunningShell::Ended{kept.exit_code(), kept.exit_signal()};
  if (kept.status() == "blocked") return RunningShell::Waiting{};
  if (kept.attached() && !kept.held_by().empty() && !isHeldHere(kept))
    return RunningShell::HeldElsewhere{session_->holderName(kept)};
  const auto since = startedAt(kept.started());
  if (genericShellNames().contains(shownName(kept.program(), kept.title()))) return RunningShell::AtPrompt{since};
  return RunningShell::Running{since};
}

// Not const: besides building the list, it subscribes to each open terminal, so changes in a
// terminal are heard only after the first call.
std::vector<RunningShell> RunningShells::shells() {
  std::vector<RunningShell> out;
  std::set<std::string, std::less<>> skipIDs;
  std::map<std::string, std::shared_ptr<TerminalHandle>> takenOver;
  const std::string home = platform::demoFolder("home").value_or(platform::homeFolder());
  // This must come before the loop, because watched_ is keyed by the handle's address. A new
  // handle at a freed address would otherwise pass for one already watched and never be subscribed
  // to.
  std::erase_if(watched_, [](const auto& entry) { return entry.second.first.expired(); });

  for (const auto& [id, handle] : session_->terminals()) {
    if (!handle) continue;
    watch(handle);
    if (isTakenOver(*handle)) takenOver[handle->keeperID()] = handle;
    std::optional<TimePoint> since;
    for (const auto& [key, entry] : listed_) {
      auto it = std::find_if(entry.kept.begin(), entry.kept.end(), [&](const tv1::KeptTerminal& k) {
        return k.keeper_id() == handle->keeperID() && k.started() > 0;
      });
      if (it != entry.kept.end()) {
        // A terminal's start time is taken from the listing of the same keeper. Until a listing
        // names one, the state carries no start time.
        since = startedAt(it->started());
        break;
      }
    }
    auto state = stateOf(*handle, since);
    // The id is added to skipIDs only after this test, so a taken-over terminal's shell is still
    // shown from the listing, with takenFrom pointing to the handle.
    if (!state) continue;
    skipIDs.insert(handle->keeperID());

    RunningShell shell;
    shell.id = handle->keeperID();
    shell.name = orShell(shownName(handle->info().program(), handle->title()));
    const auto facts = handle->hostFacts();
    std::tie(shell.host, shell.look) =
        place(handle->destination(), hosts::SeenSystem{facts.system, facts.platform, facts.os, facts.machine},
              handle->origin());
    const std::string& folder = handle->info().directory().empty() ? handle->directory() : handle->info().directory();
    // A remote folder is shortened by the home of its own host. The home folder of this computer
    // would not match there.
    shell.folder = tildePath(folder, handle->isRemote() ? handle->hostHome() : home);
    shell.state = std::move(*state);
    shell.preview = previewLines(handle->model(), kPreviewLimit);
    shell.handle = handle;
    shell.destination = handle->destination();
    shell.hostBoot = handle->hostBoot();
    shell.fullScreen = handle->model().alternateScreen();
    shell.screenTitle = handle->title();
    shell.hostID = savedHostID(handle->origin(), handle->destination());
    out.push_back(std::move(shell));
  }

  for (auto& [key, kept] : keptAcrossListings(listings(), skipIDs)) {
    auto entry = listed_.find(key);
    if (entry == listed_.end()) continue;
    const Listed& listed = entry->second;
    RunningShell shell;
    shell.id = kept.keeper_id();
    shell.name = orShell(shownName(kept.program(), kept.title()));
    std::tie(shell.host, shell.look) = place(listed.destination, hosts::SeenSystem{}, kept.origin());
    shell.folder = tildePath(kept.working_directory(), listed.home);
    shell.state = stateOf(kept);
    shell.preview.assign(kept.preview().begin(), kept.preview().end());
    shell.fullScreen = kept.full_screen();
    shell.screenTitle = kept.screen_title();
    shell.destination = listed.destination;
    shell.hostBoot = listed.boot;
    if (auto taken = takenOver.find(shell.id); taken != takenOver.end()) shell.takenFrom = taken->second;
    shell.hostID = savedHostID(kept.origin(), listed.destination);
    shell.kept = std::move(kept);
    out.push_back(std::move(shell));
  }

  // Equal entries keep the order they were added in: open terminals by id first, then the listed
  // shells. Numbering comes after sorting, so it works on the final order.
  std::stable_sort(out.begin(), out.end(), before);
  numberAlike(out);
  return out;
}

std::vector<RunningShell> RunningShells::allShellsOfHost(const cv1::Destination& destination, std::string_view hostID) {
  const std::string key = destinationKey(destination);
  std::vector<RunningShell> out;
  for (auto& shell : shells()) {
    if (belongsToHost(shell, key, hostID)) out.push_back(std::move(shell));
  }
  return out;
}

// ---- Removing ended kept shells

void RunningShells::clearEnded() {
  // Each ended shell gets a request and an answer of its own, so one that fails does not hold up
  // the others.
  for (const auto& shell : endedKept(shells())) remove(shell);
}

void RunningShells::remove(const RunningShell& shell) {
  // Only an ended shell that came from a listing is removed; for a running one, or one shown from
  // an open terminal, the call does nothing.
  if (!std::holds_alternative<RunningShell::Ended>(shell.state) || !shell.kept) return;
  auto destination = shell.destination;
  if (destination) destination->set_keeper(true);
  std::weak_ptr<RunningShells> weak = weak_from_this();
  const std::string keeperID = shell.kept->keeper_id();
  session_->removeKept(destination, keeperID, [weak, keeperID](const std::string& error) {
    if (auto self = weak.lock()) self->removed(keeperID, error);
  });
}

// A success takes the shell out of the stored listings at once; a failure leaves them alone and
// only sets the failure text, which a later success does not clear. Both ask the places again.
void RunningShells::removed(const std::string& keeperID, const std::string& error) {
  if (!error.empty()) {
    setRemoveFailure(error);
  } else {
    bool any = false;
    for (auto& [key, entry] : listed_) {
      if (std::erase_if(entry.kept, [&](const tv1::KeptTerminal& k) { return k.keeper_id() == keeperID; }) == 0)
        continue;
      // A keeper may still be listed while it ends, also by a request sent before the removal.
      // This note keeps such an answer from bringing the shell back.
      removed_[key].insert(keeperID);
      any = true;
    }
    if (any) changed_.notify();
  }
  refresh();
}

// ---- Hearing the open terminals

void RunningShells::watch(const std::shared_ptr<TerminalHandle>& handle) {
  if (watched_.contains(handle.get())) return;
  std::weak_ptr<RunningShells> weak = weak_from_this();
  auto subscription = handle->subscribe([weak] {
    if (auto self = weak.lock()) self->handleChanged();
  });
  watched_.emplace(handle.get(), std::pair{std::weak_ptr<TerminalHandle>(handle), std::move(subscription)});
}

void RunningShells::handleChanged() {
  // A handle changes many fields at once; views hear it once a turn.
  auto queue = mainQueue();
  if (changePosted_ || !queue) return;
  changePosted_ = true;
  std::weak_ptr<RunningShells> weak = weak_from_this();
  queue->post([weak] {
    if (auto self = weak.lock()) {
      // The flag is cleared before the views are told, so a terminal change made while they react
      // posts a new notice and is not lost.
      self->changePosted_ = false;
      self->changed_.notify();
    }
  });
}

}  // namespace norvo::session
