/*
 * Turns a terminal handle into the texts, glyphs and buttons shown with its pane.
 * PaneState::derive leads: a shell known to be gone is worded from its end record or its host's
 * restart, any other from the handle's current state, and a Show Log button is added last. Button
 * titles, kinds and effects are then read from the resulting actions and their order. Times and
 * device names are told against PaneFacts. The remaining functions answer small separate questions
 * about the status line, ports, transfers and keys, and nothing here changes the handle.
 */
#include "desks/pane_state.h"

#include <algorithm>
#include <cctype>
#include <tuple>
#include <variant>

#include "connect/destination_text.h"
#include "kit/text.h"
#include "session/start_message.h"

#ifndef NORVO_APP_DISPLAY_NAME
// A build may define the name itself; this is the fallback. It is shown when a changed host key
// makes a connection fail.
#define NORVO_APP_DISPLAY_NAME "Norvo"
#endif

namespace norvo::desks {

namespace {

using session::TerminalHandle;
using Action = PaneState::Action;
using Tone = PaneState::Tone;

constexpr std::string_view kAppName = NORVO_APP_DISPLAY_NAME;

// Finishes phrases such as "It still runs on box" or "It still runs here"; `place` is ignored for
// a local shell.
std::string where(bool remote, std::string_view place) {
  return remote ? "on " + std::string(place) : std::string("here");
}

// The folder is shortened against the home of the machine it lies on: the host's for a remote
// shell, this computer's otherwise. "its folder" keeps the sentence in gone() whole when no folder
// was saved.
std::string savedFolder(const TerminalHandle& handle, const PaneFacts& facts) {
  if (handle.savedDirectory().empty()) return "its folder";
  return session::tildePath(handle.savedDirectory(), handle.isRemote() ? handle.hostHome() : facts.home);
}

// The calendar day of a broken-down time, comparable.
std::tuple<int, int, int> day(const std::tm& t) { return {t.tm_year, t.tm_mon, t.tm_mday}; }

// Steps back by calendar date, not by 24 hours, which could miss the right day when the clocks
// change. Day 0 is allowed on the way: 1 March becomes "0 March", which timegm turns into the last
// day of February, and 1 January likewise falls back into the old year.
std::tm dayBefore(std::tm t) {
  t.tm_mday -= 1;
  t.tm_hour = 12;
  t.tm_isdst = 0;
  const std::time_t noon = timegm(&t);  // normalises the date alone, no zone involved
  std::tm out{};
  gmtime_r(&noon, &out);
  return out;
}

// Call only when handle.gone() holds a value, as derive checks; it is dereferenced here without a
// test.
PaneState gone(const TerminalHandle& handle, std::string_view place, const PaneFacts& facts) {
  const bool remote = handle.isRemote();
  if (std::holds_alternative<TerminalHandle::HostRestarted>(*handle.gone())) {
    return {Tone::kWarning, "\u21ba", std::string(place) + " restarted, and this shell ended with it",
            "Reopen starts a shell in " + savedFolder(handle, facts) +
                (handle.savedResume().empty() ? "" : " and resumes what ran there where it was") + ".",
            {Action::kReopen}, 0.6};
  }
  // Anything but a host restart must be Ended, or std::get throws. A third kind of ending needs
  // its own branch before this line.
  const auto& ended = std::get<TerminalHandle::Ended>(*handle.gone());
  EndTexts texts = endTexts(ended.end, remote, place, facts);
  return {Tone::kNeutral, "\u25a0", std::move(texts.title), std::move(texts.detail), {}, 0.45};
}

// Tells three endings apart, in this order: a known takeover, a kept remote shell cut off without
// a reason, and a real loss of the connection. The first two share the takeover detail and its
// buttons.
std::optional<PaneState> lost(const TerminalHandle& handle, const TerminalHandle::Lost& lost, std::string_view place) {
  const bool remote = handle.isRemote();
  const std::string taken = "Another device opened this shell. It still runs " + where(remote, place) + ".";
  if (lost.takenOver) {
    return PaneState{Tone::kNeutral, "\u21c6", "Another device took this shell over", taken,
                     {Action::kTakeBack, Action::kWatch}, 0.6};
  }
  const std::string ended = "The connection to " + std::string(place) + " ended";
  // With a keeper on the host and no reason given, the silence is read as another device opening
  // the shell. The title still states only that the connection ended. Any reason text leads to the
  // warning below instead.
  if (remote && !handle.keeperID().empty() && lost.reason.empty()) {
    return PaneState{Tone::kNeutral, "\u21c6", ended, taken, {Action::kTakeBack, Action::kWatch}, 0.6};
  }
  std::string detail = kit::sentenceCased(lost.reason);
  // Without a keeper the shell did not outlive its connection, so this is said after the reason,
  // or alone when there is none.
  if (remote && handle.keeperID().empty()) {
    detail += (detail.empty() ? "" : " ") + ("Nothing on " + std::string(place) + " kept this shell.");
  }
  std::vector<Action> actions;
  // A local shell without a keeper has nothing to connect back to and gets no button.
  if (remote || !handle.keeperID().empty()) actions.push_back(Action::kReconnect);
  return PaneState{Tone::kWarning, "!", remote ? ended : "The connection to this shell's keeper ended",
                   std::move(detail), std::move(actions), 0.6};
}

// Expects a handle that is not gone. Each known state returns from its own branch, and what falls
// through to the end is taken as reconnecting, so a new state needs a branch above that point.
std::optional<PaneState> fromState(const TerminalHandle& handle, std::string_view place, const PaneFacts& facts) {
  const bool remote = handle.isRemote();
  const std::string name(place);
  const auto& state = handle.state();
  if (const auto* exited = std::get_if<TerminalHandle::Exited>(&state)) {
    std::vector<Action> actions;
    // A local shell that has exited offers Reconnect only when its handle has a console.
    if (remote || handle.console()) actions.push_back(Action::kReconnect);
    return PaneState{Tone::kNeutral, "\u25a0",
                     exited->signal.empty() ? "Process exited with code " + std::to_string(exited->code)
                                            : "Process ended by " + exited->signal,
                     "", std::move(actions), 0.45};
  }
  if (const auto* l = std::get_if<TerminalHandle::Lost>(&state)) return lost(handle, *l, place);
  if (const auto* failed = std::get_if<TerminalHandle::Failed>(&state)) {
    // Tested before the general failure, because here the old key has to be dealt with first:
    // Forget Old Key comes before Reconnect.
    if (handle.hostKeyChanged()) {
      return PaneState{Tone::kError, "\u2715", "Could not connect to " + name,
                       "Its host key changed, so " + std::string(kAppName) + " refused the connection.",
                       {Action::kForgetKey, Action::kReconnect}, 0.75};
    }
    std::vector<Action> actions;
    if (remote) actions.push_back(Action::kReconnect);
    return PaneState{Tone::kError, "!", remote ? "Could not connect to " + name : "Could not start the shell",
                     kit::sentenceCased(failed->message), std::move(actions), 1.0};
  }
  if (std::holds_alternative<TerminalHandle::Opening>(state)) {
    // A shell opening without a destination shows nothing; only a connection under way is
    // announced.
    if (!handle.destination()) return std::nullopt;
    const auto& destination = *handle.destination();
    std::string detail = connect::destinationKey(destination);
    if (!destination.jump().empty()) detail += " \u00b7 via " + destination.jump();
    return PaneState{Tone::kNeutral, "\u25cc", "Connecting to " + name + "\u2026", std::move(detail), {}, 1.0};
  }
  if (std::holds_alternative<TerminalHandle::Running>(state)) {
    // Held by this device, a running shell needs no message. Held elsewhere, it is covered by a
    // dim of 0, so the screen being watched stays fully visible.
    if (!handle.heldElsewhere()) return std::nullopt;
    const auto holder = handle.keyboardHolder(facts.deviceID, facts.deviceName);
    return PaneState{Tone::kNeutral, "\u25c9", "Watching",
                     (holder ? *holder + " has the keyboard" : std::string("No one has the keyboard")) +
                         ". What you type here goes nowhere until you take it.",
                     {Action::kTakeKeyboard}, 0};
  }
  // Reconnecting.
  if (handle.stillTrying()) {
    // Only this longer outage offers Reconnect; the shorter one below has no button and just
    // waits.
    return PaneState{Tone::kWarning, "\u21bb", name + " cannot be reached. Still trying\u2026",
                     "The connection dropped over a minute ago. The shell keeps running there and comes back "
                     "with its screen once the host can be reached.",
                     {Action::kReconnect}, 0.6};
  }
  return PaneState{Tone::kNeutral, "\u21bb", "Reconnecting to " + name + "\u2026",
                   "The connection dropped. The shell keeps running there and comes back with its screen.", {}, 0.6};
}

}  // namespace

// strftime returns 0 when the text does not fit in the 64 bytes, and the result is then empty. The
// buffer's contents are unspecified in that case, so the length has to come from `n`.
std::string PaneFacts::format(const std::tm& t, const char* pattern) {
  char buffer[64];
  const std::size_t n = std::strftime(buffer, sizeof buffer, pattern, &t);
  return std::string(buffer, n);
}

std::optional<PaneState> PaneState::derive(const TerminalHandle& handle, std::string_view place,
                                           const PaneFacts& facts) {
  // An ending outranks the connection state: a handle that is gone is described by how it ended,
  // whatever its state says.
  std::optional<PaneState> state = handle.gone() ? gone(handle, place, facts) : fromState(handle, place, facts);
  if (!state) return state;
  const bool opening = std::holds_alternative<TerminalHandle::Opening>(handle.state());
  // The log button goes last so that it does not take the primary place from another action. It
  // becomes primary when it is alone, as for a local shell that failed to start and has a log. A
  // pane that is opening, or has no state to show, gets none.
  if (!handle.connectLog().empty() && !opening && std::ranges::find(state->actions, Action::kShowLog) == state->actions.end()) {
    state->actions.push_back(Action::kShowLog);
  }
  return state;
}

std::string actionTitle(PaneState::Action action) {
  switch (action) {
    case Action::kTakeBack: return "Take Back";
    case Action::kWatch: return "Watch";
    case Action::kTakeKeyboard: return "Take Keyboard";
    case Action::kReconnect: return "Reconnect";
    case Action::kReopen: return "Reopen";
    case Action::kForgetKey: return "Forget Old Key\u2026";
    case Action::kShowLog: return "Show Log";
  }
  // Reached only by a value outside the enum. The switch has no default, so compilers can warn
  // when a new action lacks a title.
  return {};
}

ActionKind actionKind(PaneState::Action action, std::size_t index) {
  // Tested before the position: Forget Old Key at index 0 is destructive, and Reconnect after it
  // at index 1 is secondary, so that state has no primary button.
  if (action == Action::kForgetKey) return ActionKind::kDestructive;
  return index == 0 ? ActionKind::kPrimary : ActionKind::kSecondary;
}

// The identifier decides, and the name counts as proof only when no identifier was recorded. On
// device "d1" named "laptop", "d1" gives "this device", an empty identifier with "laptop" also
// does, "d2" with "laptop" gives "another laptop", and "d2" with "desk" gives "desk".
std::string closedBy(std::string_view byID, std::string_view by, const PaneFacts& facts) {
  if (!byID.empty() && byID == facts.deviceID) return "this device";
  if (byID.empty() && !by.empty() && by == facts.deviceName) return "this device";
  if (!by.empty() && by == facts.deviceName) return "another " + std::string(by);
  return std::string(by);
}

std::string endedWhen(std::int64_t ended, const PaneFacts& facts) {
  // A time below 1 means none was recorded. The other results begin with a space so that callers
  // can append them straight to a word.
  if (ended < 1) return "";
  const std::tm then = facts.localTime(static_cast<std::time_t>(ended));
  const std::tm now = facts.localTime(facts.now());
  const std::string time = facts.timeText(then);
  if (day(then) == day(now)) return " at " + time;
  // Yesterday goes by the date: a shell that ended at 23:50 and is read at 00:10 ended "yesterday
  // at 23:50", twenty minutes ago.
  if (day(then) == day(dayBefore(now))) return " yesterday at " + time;
  return " on " + facts.dayText(then) + " at " + time;
}

EndTexts endTexts(const std::optional<cv1::KeeperEnd>& end, bool remote, std::string_view place,
                  const PaneFacts& facts) {
  const std::string x = "This shell " + where(remote, place);
  if (!end) return {x + " has ended", "Its keeper is gone and left no word of how."};
  const std::string when = endedWhen(end->ended(), facts);
  const std::string who = closedBy(end->by_id(), end->by(), facts);
  // Built ahead of the switches because a closing is told both alone and after the program's own
  // exit.
  const std::string closing =
      who.empty() ? "Closed by another device" + when + "." : "Closed on " + who + when + ".";
  // The program's own exit is told first, and `how` only adds what followed. Exit code 0 with
  // HOW_CLOSED by "desk" reads "Its program exited with code 0. Closed on desk at 14:05."
  if (end->exited()) {
    const std::string program = end->signal().empty()
                                    ? "Its program exited with code " + std::to_string(end->exit_code()) + "."
                                    : "Its program was ended by " + end->signal() + ".";
    switch (end->how()) {
      case cv1::KeeperEnd::HOW_CLOSED: return {x + " has ended", program + " " + closing};
      case cv1::KeeperEnd::HOW_EXPIRED: return {x + " has ended", program + " No device opened it within a day."};
      default: return {x + " has ended", program};
    }
  }
  switch (end->how()) {
    case cv1::KeeperEnd::HOW_CLOSED: return {x + " was closed", closing};
    case cv1::KeeperEnd::HOW_STOPPED: return {x + " was stopped", "Stopped" + when + "."};
    case cv1::KeeperEnd::HOW_LOST:
      return {x + " has ended", "Its keeper stopped without a word: it was killed, or " +
                                    (remote ? std::string(place) + " shut down" : std::string("this computer shut down")) +
                                    "."};
    case cv1::KeeperEnd::HOW_SIGNALLED:
      return {x + " has ended", "Its keeper was ended by " +
                                    (end->keeper_signal().empty() ? std::string("a signal") : end->keeper_signal()) +
                                    when + "."};
    // Also takes values this build does not know. Without a time there is nothing to add, and the
    // detail stays empty.
    default: return {x + " has ended", when.empty() ? "" : "It ended" + when + "."};
  }
}

void runPaneAction(PaneState::Action action, const PaneActions& actions) {
  // An action whose function was not set does nothing; calling an empty std::function would throw.
  auto run = [](const std::function<void()>& f) {
    if (f) f();
  };
  switch (action) {
    case Action::kTakeBack:
    case Action::kReconnect: return run(actions.takeBack);
    case Action::kWatch: return run(actions.watch);
    case Action::kTakeKeyboard: return run(actions.takeKeyboard);
    case Action::kReopen: return run(actions.reopen);
    case Action::kForgetKey: return run(actions.forgetHostKey);
    case Action::kShowLog: return run(actions.showLog);
  }
}

std::string placeText(const TerminalHandle& handle, std::string_view name) {
  if (!handle.isRemote()) return "this computer";
  if (!handle.keeperID().empty()) return "keeper on " + std::string(name);
  return "plain SSH on " + std::string(name) + " \u00b7 ends with the connection";
}

bool isWaiting(const session::PaneAttention& attention) {
  // Acknowledging silences only a blocked status; an unread notice keeps the pane waiting whatever
  // the status is.
  return attention.unread || (attention.status.state() == "blocked" && !attention.acked);
}

std::vector<std::string> statusSegments(const TerminalHandle& handle, std::string_view place, std::string_view home) {
  std::vector<std::string> segments;
  const auto& info = handle.info();
  if (!info.program().empty()) segments.push_back(info.program());
  // The one segment that is always there, though not at a fixed index: it comes first when no
  // program is known.
  segments.emplace_back(place);
  // The folder in the terminal's info wins over the handle's own, which fills in while the info
  // has none.
  const std::string& folder = info.directory().empty() ? handle.directory() : info.directory();
  if (!folder.empty()) segments.push_back(session::tildePath(folder, handle.isRemote() ? handle.hostHome() : home));
  if (!info.branch().empty()) segments.push_back(info.branch());
  return segments;
}

DotTone statusDot(const TerminalHandle& handle) {
  // The order is the priority: a kept shell that is waiting shows amber, and one in trouble shows
  // red even when it is also waiting.
  if (handle.isInTrouble()) return DotTone::kRed;
  if (isWaiting(handle.attention())) return DotTone::kAmber;
  if (!handle.keeperID().empty()) return DotTone::kGreen;
  return DotTone::kIdle;
}

std::string portLabel(const tv1::TerminalPort& port) { return std::string(":").append(std::to_string(port.port())); }

std::string portHelp(const tv1::TerminalPort& port, bool remote) {
  if (remote) return port.process().empty() ? "open this port here" : port.process() + " \u2014 open this port here";
  return port.process().empty() ? "Open in the browser" : port.process() + " \u2014 open in the browser";
}

std::string portAddress(const tv1::TerminalPort& port) {
  // Port 0 and numbers past 65535 make no address; nothing opens.
  if (port.port() < 1 || port.port() > 65535) return "";
  return "http://localhost:" + std::to_string(port.port());
}

std::string progressText(const session::FileTransfer& transfer,
                         const std::function<std::string(std::int64_t)>& bytes) {
  // A total below 1 is treated as unknown, so no "of" part is written.
  if (transfer.total() < 1) return bytes(transfer.done());
  return bytes(transfer.done()) + " of " + bytes(transfer.total());
}

bool isAppShortcut(const PaneKey& key, const std::vector<PaneKey>& menuKeys) {
  const bool digit = key.key.size() == 1 && key.key[0] >= '1' && key.key[0] <= '9';
  // The modifiers must match exactly. Ctrl+Alt+Shift+1, or a digit with AltGr also held, is not
  // caught here and counts only if a menu binds it.
  if (digit && key.mods == (PaneKey::kControl | PaneKey::kAlt)) return true;
  auto lower = [](std::string text) {
    // The cast is needed because tolower is undefined for negative values, which bytes of
    // non-ASCII text can be where char is signed.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  const std::string name = lower(key.key);
  return std::ranges::any_of(menuKeys, [&](const PaneKey& bound) {
    // Letter case is ignored on both sides, so Ctrl+Shift with "T" matches a binding of "t". A key
    // without text matches nothing, not even a binding whose key is empty.
    return bound.mods == key.mods && !name.empty() && lower(bound.key) == name;
  });
}

}  // namespace norvo::desks
