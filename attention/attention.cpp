/*
 * Turns terminal events into an unread mark on the pane, an entry in the notice list and a
 * delivered notification, and takes them back once the user looks or the wait is over. A pane's
 * state lives in its handle as a PaneAttention value: code here copies it, changes the copy and
 * sets it back, so a copy held across a call that also writes it is stale. Events that carry a
 * text go through note(), which spaces out a pane's notes and holds an early one for a main queue
 * timer. The launcher count stays idle until start() and is then recomputed after events.
 */
#include "attention/attention.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>

#include "kit/text.h"
#include "platform/secret_store.h"
#include "platform/system_log.h"

namespace norvo::attention {
namespace {

constexpr std::string_view kBlocked = "blocked";
constexpr std::string_view kDone = "done";

const char* flag(bool b) { return b ? "true" : "false"; }

}  // namespace

// The click callback holds only a weak reference to alive_, so a click that arrives after this
// object is gone does nothing.
Attention::Attention(Options options) : options_(std::move(options)) {
  if (options_.notifications)
    options_.notifications->onClick = [this, alive = std::weak_ptr<int>(alive_)](
                                          const platform::Notifications::Delivered& delivered) {
      if (!alive.expired()) clicked(delivered);
    };
}

Attention::~Attention() = default;

// A blocked pane stops counting once acked, although its status is still blocked; an unread one
// counts whatever its status.
bool Attention::needsUser(const PaneAttention& attention) {
  return attention.unread || (attention.status.state() == kBlocked && !attention.acked);
}

void Attention::log(const std::string& line) const {
  platform::systemLog(platform::SystemLogLevel::notice, platform::kAppIdentifier, kLogCategory, line);
}

void Attention::markUnread(TerminalHandle& handle, std::string_view reason) {
  PaneAttention a = handle.attention();
  a.unread = true;
  // goToNextWaiting() picks the pane with the latest waitingSince.
  a.waitingSince = options_.now();
  handle.setAttention(std::move(a));
  log(fmt::format("unread {} keeper {} by {}: {}", handle.id(), handle.keeperID(), reason, whyInView(handle)));
}

// ---- The note step

void Attention::note(TerminalHandle& handle, std::string title, std::string body, bool immediate, Notice::Kind kind,
                     bool notify) {
  if (title.empty()) title = nameOf(handle);
  const TimePoint now = options_.now();
  const bool inView = isInView(handle);
  // Listed before the `notify` and spacing checks, so a note that a rule silences or that is held
  // back still shows up in the notice list, once.
  if (!inView) notices_.add(kind, title, body, placeOf(handle), handle.id(), handle.keeperID(), now);
  if (!notify) return;
  PaneAttention a = handle.attention();
  // The distant past compares as long ago; no subtraction from it overflows.
  if (immediate || a.lastNote <= now - kNoteSpacing) {
    // The newer note supersedes a held one, which is dropped undelivered. lastNote moves even when
    // the pane is in view and nothing is delivered, so the spacing runs from here either way.
    a.held.reset();
    a.lastNote = now;
    handle.setAttention(std::move(a));
    if (!inView && !leftToKeeper(handle)) deliver(title, body, handle);
    return;
  }
  // One note is held per pane, the latest replacing the one before. Its due time counts from the
  // last note, so a burst cannot push it back: with a spacing of S and a note at t, those at t+S/4
  // and t+S/2 leave only the last, due at t+S.
  a.held = PaneAttention::Held{std::move(title), std::move(body), a.lastNote + kNoteSpacing};
  handle.setAttention(std::move(a));
  const bool listed = std::any_of(holding_.begin(), holding_.end(),
                                  [&](const auto& weak) { return weak.lock().get() == &handle; });
  if (!listed) holding_.push_back(handle.weak_from_this());
  scheduleHeld();
}

void Attention::scheduleHeld() {
  // Makes timers posted earlier stale, so only the newest acts. It waits for the earliest due
  // note; releaseHeld() then schedules the next.
  ++heldTimer_;
  std::optional<TimePoint> earliest;
  // Leaves only live panes with a held note, which the unchecked lock() and `held` below rely on.
  std::erase_if(holding_, [](const auto& weak) {
    auto h = weak.lock();
    return !h || !h->attention().held;
  });
  for (const auto& weak : holding_) {
    const TimePoint due = weak.lock()->attention().held->due;
    if (!earliest || due < *earliest) earliest = due;
  }
  if (!earliest || !options_.queue) return;
  // An overdue note would give a negative wait; it is released at once instead.
  const auto wait = std::max(*earliest - options_.now(), Clock::duration::zero());
  std::weak_ptr<int> alive = alive_;
  options_.queue->postAfter(std::chrono::duration_cast<platform::MainQueue::Clock::duration>(wait),
                            [this, alive, timer = heldTimer_] {
                              if (!alive.expired() && timer == heldTimer_) releaseHeld();
                            });
}

void Attention::releaseHeld() {
  const TimePoint now = options_.now();
  // Delivering may call back into the tracker: walk a copy.
  const auto holding = holding_;
  for (const auto& weak : holding) {
    auto handle = weak.lock();
    // Checked afresh for each pane, since delivering to an earlier one may have released or
    // replaced this note.
    if (!handle || !handle->attention().held || handle->attention().held->due > now) continue;
    PaneAttention a = handle->attention();
    const PaneAttention::Held held = *a.held;
    a.held.reset();
    a.lastNote = now;
    handle->setAttention(std::move(a));
    // What counts is whether the pane is in view now, not when the note was held.
    if (!isInView(*handle) && !leftToKeeper(*handle)) deliver(held.title, held.body, *handle);
  }
  scheduleHeld();
}

// ---- Events

void Attention::bell(TerminalHandle& handle) {
  RecountSoon recount(*this);
  // A pane already unread keeps its first waitingSince; a bell adds no note.
  if (handle.attention().unread || isInView(handle)) return;
  markUnread(handle, "bell");
}

void Attention::programNotification(const tv1::TerminalNotification& notification, TerminalHandle& handle) {
  RecountSoon recount(*this);
  if (!isInView(handle)) markUnread(handle, "notification");
  // The rule silences only the delivery: the unread mark and the notice stay.
  note(handle, notification.title(), notification.body(), false, Notice::Kind::message, rules().fromPrograms);
}

void Attention::triggered(const std::string& title, const std::string& line, TerminalHandle& handle) {
  RecountSoon recount(*this);
  if (!isInView(handle)) markUnread(handle, "trigger");
  note(handle, title, line, false, Notice::Kind::trigger, true);
}

void Attention::connectionEnded(TerminalHandle& handle, const std::string& message, bool failed) {
  RecountSoon recount(*this);
  if (handle.gone()) return;
  if (!isInView(handle)) markUnread(handle, "connection");
  const std::string title =
      failed ? "Could not connect to " + placeOf(handle) : "The connection to " + placeOf(handle) + " ended";
  note(handle, title, kit::sentenceCased(message), false, Notice::Kind::connection, true);
}

void Attention::statusChanged(const tv1::TerminalStatus& status, TerminalHandle& handle) {
  RecountSoon recount(*this);
  PaneAttention a = handle.attention();
  const std::string old = a.status.state();
  a.status = status;
  // Stored even when the state is unchanged, so that the status's other fields stay current;
  // everything after the comparison is for a real change of state.
  handle.setAttention(a);
  if (status.state() == old) return;
  const bool inView = isInView(handle);
  log(fmt::format("status {} keeper {} {} -> {} kind={} restored={} inView={} unread={}: {}", handle.id(),
                  handle.keeperID(), old, status.state(), status.kind(), flag(status.restored()), flag(inView),
                  flag(a.unread), whyInView(handle)));
  // Settles the old wait before the new state adds its own notice, which would otherwise be caught
  // up in it.
  if (old == kBlocked) passed(handle.keeperID());
  a = handle.attention();
  a.acked = false;
  handle.setAttention(a);
  const bool blocked = status.state() == kBlocked;
  if (blocked || status.state() == kDone) {
    a.waitingSince = options_.now();
    handle.setAttention(a);
    // Blocked needs no unread mark, as needsUser() counts it by status. A restored status sets
    // waitingSince but neither marks the pane nor sends a note.
    if (!blocked && !inView && !status.restored()) {
      a.unread = true;
      handle.setAttention(a);
      log(fmt::format("unread {} keeper {} by {}: {}", handle.id(), handle.keeperID(), "done", whyInView(handle)));
    }
    if (!status.restored()) {
      Texts texts = statusTexts(status);
      const hosts::PushRules r = rules();
      // Waiting for the user skips the spacing; a finished note may be held.
      if (blocked) note(handle, std::move(texts.title), std::move(texts.body), true, Notice::Kind::waiting, r.needsYou);
      else note(handle, std::move(texts.title), std::move(texts.body), false, Notice::Kind::finished, r.finished);
    }
  }
  if (blocked && isInView(handle)) {
    // Read again because note() has since stored lastNote or a held note in the handle; writing
    // the older copy back would lose it.
    a = handle.attention();
    a.acked = true;
    handle.setAttention(std::move(a));
  }
}

void Attention::commandFinished(const tv1::TerminalCommandFinished& command, TerminalHandle& handle) {
  RecountSoon recount(*this);
  const std::int64_t least = rules().commandSeconds;
  // A threshold below 1 turns these notes off.
  if (least < 1) return;
  // With a threshold of 10, a command of 9999 ms is skipped and one of 10000 ms passes. A command
  // without a duration passes too.
  if (command.has_duration_ms() && static_cast<double>(least) > static_cast<double>(command.duration_ms()) / 1000.0)
    return;
  if (!isInView(handle)) markUnread(handle, "command");
  Texts texts = commandTexts(command);
  const bool failed = command.has_exit_code() && command.exit_code() != 0;
  note(handle, std::move(texts.title), std::move(texts.body), false,
       failed ? Notice::Kind::failed : Notice::Kind::finished, true);
}

// ---- The user looks

void Attention::seen(TerminalHandle& handle) {
  RecountSoon recount(*this);
  const bool needed = needsUser(handle.attention());
  if (needed) log(fmt::format("seen {} keeper {}: {}", handle.id(), handle.keeperID(), whyInView(handle)));
  // Done even when the pane needs nobody, since notices can outlast its unread mark.
  notices_.markRead(handle.id(), handle.keeperID());
  withdraw(handle.keeperID(), false);
  if (!needed) return;
  PaneAttention a = handle.attention();
  a.unread = false;
  // Holds until the next change of state, when statusChanged() clears it.
  if (a.status.state() == kBlocked) a.acked = true;
  handle.setAttention(std::move(a));
}

void Attention::goTo(const Notice& notice) {
  const auto list = handles();
  std::shared_ptr<TerminalHandle> found;
  if (notice.terminal != 0)
    for (const auto& h : list)
      if (h->id() == notice.terminal) {
        found = h;
        break;
      }
  // The keeper finds the terminal again when no pane has the notice's id.
  if (!found && !notice.keeper.empty())
    for (const auto& h : list)
      if (h->keeperID() == notice.keeper) {
        found = h;
        break;
      }
  if (found) {
    show(*found);
    seen(*found);
    return;
  }
  notices_.markRead(notice.terminal, notice.keeper);
  if (!notice.hostRef.empty() && !notice.keeper.empty()) openKept(notice.hostRef, notice.keeper);
}

void Attention::passed(const std::string& keeper) {
  notices_.markPassed(keeper);
  if (!keeper.empty()) withdraw(keeper, true);
}

// Settles waits that ended unobserved. A listed keeper has passed if it exited or is no longer
// blocked. An unlisted one has passed only if `host` is given and a notice ties the keeper to that
// host; without a host, its absence proves nothing.
void Attention::keptListed(const std::vector<tv1::KeptTerminal>& kept, const std::optional<std::string>& host) {
  const std::set<std::string> waiting = notices_.waitingKeepers();
  if (waiting.empty()) return;
  std::map<std::string, const tv1::KeptTerminal*> listed;
  for (const auto& k : kept) listed.emplace(k.keeper_id(), &k);  // the first of a keeper counts
  for (const std::string& keeper : waiting) {
    if (auto it = listed.find(keeper); it != listed.end()) {
      if (it->second->exited() || it->second->status() != kBlocked) passed(keeper);
      continue;
    }
    if (!host) continue;
    const auto& items = notices_.items();
    if (std::any_of(items.begin(), items.end(), [&](const Notice& n) { return n.keeper == keeper && n.hostRef == *host; }))
      passed(keeper);
  }
}

void Attention::goToNextWaiting() {
  std::shared_ptr<TerminalHandle> latest;
  for (const auto& h : handles())
    if (needsUser(h->attention()) && (!latest || h->attention().waitingSince > latest->attention().waitingSince))
      latest = h;
  if (latest) show(*latest);
}

// ---- The launcher count

void Attention::start() {
  // A new chain number voids recounts posted under an earlier one; 0 means not started, and
  // recountSoon() then does nothing.
  ++badgeChain_;
  track(badgeChain_);
}

// Counts the panes that need the user; a count that changed goes to the launcher.
void Attention::track(std::uint64_t chain) {
  if (chain != badgeChain_) return;
  const auto list = handles();
  std::int64_t count = 0;
  for (const auto& h : list)
    if (needsUser(h->attention())) ++count;
  if (count != badgeShown_) {
    badgeShown_ = count;
    if (options_.launcher) options_.launcher->set(count);
  }
}

// A pane's attention changes only here, so each event and each look ends with
// one recount, on the main queue: a burst of events costs one.
void Attention::recountSoon() {
  if (badgeChain_ == 0 || recountPosted_ || !options_.queue) return;
  recountPosted_ = true;
  std::weak_ptr<int> alive = alive_;
  options_.queue->post([this, alive, chain = badgeChain_] {
    if (alive.expired()) return;
    // Cleared before counting, so that an event during the count can post another.
    recountPosted_ = false;
    track(chain);
  });
}

}  // namespace norvo::attention
