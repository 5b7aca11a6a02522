// What a terminal pane says under its terminal: the state of its shell
// (PaneState, derived from the handle), the status line's segments and dot,
// a transfer's progress text, the place text and the keys the app keeps for
// itself. Plain values over a TerminalHandle; the pane's views draw them.
//
// Times: an end record's time is told against an injected clock and time
// zone (PaneClock), so "today" and "yesterday" are the user's and tests can
// fix both. Main thread only, like the handle.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norvo/core/v1/core.pb.h"
#include "session/file_transfer.h"
#include "session/terminal_handle.h"

namespace norvo::desks {

namespace cv1 = ::norvo::core::v1;
namespace tv1 = ::terminal::v1;

// The device and the clock a pane's texts are told against.
struct PaneFacts {
  std::string deviceID;    // this device's identifier
  std::string deviceName;  // this device's name
  std::string home;        // this computer's home folder
  // Now, as Unix seconds.
  std::function<std::time_t()> now = [] { return std::time(nullptr); };
  // Unix seconds as the user's calendar reads them (the time zone).
  std::function<std::tm(std::time_t)> localTime = [](std::time_t t) {
    std::tm out{};
    localtime_r(&t, &out);
    return out;
  };
  // The short time ("14:05") and the abbreviated month and day ("Mar 4")
  // in the user's locale.
  std::function<std::string(const std::tm&)> timeText = [](const std::tm& t) { return format(t, "%H:%M"); };
  std::function<std::string(const std::tm&)> dayText = [](const std::tm& t) { return format(t, "%b %-d"); };

  static std::string format(const std::tm& t, const char* pattern);
};

struct PaneState {
  enum class Tone { kNeutral, kWarning, kError };
  enum class Action { kTakeBack, kWatch, kTakeKeyboard, kReconnect, kReopen, kForgetKey, kShowLog };

  Tone tone = Tone::kNeutral;
  std::string icon;  // one glyph
  std::string title;
  std::string detail;
  std::vector<Action> actions;
  double dim = 0;  // 0: the terminal is not covered; 1: fully

  // The pane's state for `handle` whose host is named `place`; none when
  // the pane says nothing (opening here, running and held here).
  static std::optional<PaneState> derive(const session::TerminalHandle& handle, std::string_view place,
                                         const PaneFacts& facts);

  bool operator==(const PaneState&) const = default;
};

// The button title of an action ("Take Back", "Forget Old Key…").
std::string actionTitle(PaneState::Action action);
// How an action's button is drawn: the destructive one, the first (primary)
// or another (secondary).
enum class ActionKind { kPrimary, kSecondary, kDestructive };
ActionKind actionKind(PaneState::Action action, std::size_t index);

// The title and detail of an ended kept shell, from its end record (none:
// the keeper left none). `remote` and `place` name where it ran.
struct EndTexts {
  std::string title;
  std::string detail;
  bool operator==(const EndTexts&) const = default;
};
EndTexts endTexts(const std::optional<cv1::KeeperEnd>& end, bool remote, std::string_view place,
                  const PaneFacts& facts);
// Who closed a shell, told against this device: "this device", "another "
// + name, or the name as recorded (maybe empty).
std::string closedBy(std::string_view byID, std::string_view by, const PaneFacts& facts);
// When it ended: "", " at 14:05", " yesterday at 14:05", " on Mar 4 at 14:05".
std::string endedWhen(std::int64_t ended, const PaneFacts& facts);

// What the pane does with each action of its state line.
struct PaneActions {
  std::function<void()> takeBack;
  std::function<void()> watch;
  std::function<void()> takeKeyboard;
  std::function<void()> reopen;
  std::function<void()> forgetHostKey;
  std::function<void()> showLog;
};
// Runs `action` through `actions`; reconnecting takes the shell back.
void runPaneAction(PaneState::Action action, const PaneActions& actions);

// "this computer", "keeper on " + name, or "plain SSH on " + name + " · ends
// with the connection".
std::string placeText(const session::TerminalHandle& handle, std::string_view name);

// The pane wants the user: a notice not seen yet, or a blocked status not
// acknowledged. It draws the border and the status line's "waiting".
bool isWaiting(const session::PaneAttention& attention);

// The status line's texts: program, place (always), folder, branch.
std::vector<std::string> statusSegments(const session::TerminalHandle& handle, std::string_view place,
                                        std::string_view home);

// The status dot's colour family.
enum class DotTone { kRed, kAmber, kGreen, kIdle };
DotTone statusDot(const session::TerminalHandle& handle);

// A listening port's button: its label (":3000"), its help text, and for a
// shell here the address it opens.
std::string portLabel(const tv1::TerminalPort& port);
std::string portHelp(const tv1::TerminalPort& port, bool remote);
std::string portAddress(const tv1::TerminalPort& port);

// A transfer's progress: the bytes done alone while the total is below 1,
// else done + " of " + total, each written by `bytes`.
std::string progressText(const session::FileTransfer& transfer,
                         const std::function<std::string(std::int64_t)>& bytes);

// A key as the pane sees it: the modifiers held and the key's text.
struct PaneKey {
  enum Mod : unsigned { kNone = 0, kControl = 1, kAlt = 2, kShift = 4, kSuper = 8, kAltGr = 16 };
  unsigned mods = kNone;
  std::string key;  // the key's character, unshifted ("1", "t")
  bool operator==(const PaneKey&) const = default;
};
// The app keeps a key for its menus: Ctrl+Alt with a digit 1 to 9 and
// nothing else (the snippets' keys), or any key the menu bar binds (its
// Ctrl+Shift keys stand for Command), as listed in `menuKeys`.
bool isAppShortcut(const PaneKey& key, const std::vector<PaneKey>& menuKeys);

}  // namespace norvo::desks
