// The pane's state, its end-record texts, the status line's pieces and the
// keys the app keeps, as tables over handles set up in each row.
#include "desks/pane_state.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "platform/main_queue.h"

namespace norvo::desks {
namespace {

using session::TerminalHandle;
using A = PaneState::Action;
using PaneTone = PaneState::Tone;

// The name passed to derive and endTexts for the other machine. It is the same word as the host in
// box(), so titles and the "ann@box" detail agree.
constexpr std::string_view kPlace = "box";

// An empty jump means a direct route. Only the test of the jump route passes one, which derive
// then shows after "via".
cv1::Destination box(std::string jump = "") {
  cv1::Destination d;
  d.set_host("box");
  d.set_user("ann");
  d.set_jump(std::move(jump));
  return d;
}

// Two hours east of UTC, fixed; "now" is 2026-03-10 12:00 local.
constexpr std::time_t kNow = 1773144000 - 2 * 3600;  // 2026-03-10T10:00:00Z
// Replaces the clock, the time zone and this device's identity, so the expected texts hold on any
// machine and day. The end-record rows are matched against the id "DEV-1" and the name "Laptop".
PaneFacts facts() {
  PaneFacts f;
  f.deviceID = "DEV-1";
  f.deviceName = "Laptop";
  f.home = "/home/ann";
  f.now = [] { return kNow; };
  f.localTime = [](std::time_t t) {
    std::tm out{};
    // Shifting first and then reading the fields as UTC gives local time without touching the
    // process's TZ. kNow is 10:00 UTC and comes out as 12:00.
    const std::time_t shifted = t + 2 * 3600;
    gmtime_r(&shifted, &out);
    return out;
  };
  return f;
}

// Builds handles on one shared queue. No test here drains it, so what a setter changes must be
// readable as soon as it returns.
struct Fixture {
  std::shared_ptr<platform::ManualMainQueue> queue = std::make_shared<platform::ManualMainQueue>();
  // The destination alone decides between a shell on a host and one here. Every handle gets id 1,
  // which does no harm because these tests read each handle by itself.
  std::shared_ptr<TerminalHandle> make(bool remote) {
    return std::make_shared<TerminalHandle>(1, remote ? std::optional(box()) : std::nullopt, queue);
  }
};

// The defaults describe a shell whose program had not exited and whose end has no known time; an
// ended of 0 leaves the time out of the text.
cv1::KeeperEnd end(cv1::KeeperEnd::How how, bool exited = false, std::int64_t ended = 0) {
  cv1::KeeperEnd e;
  e.set_how(how);
  e.set_exited(exited);
  e.set_ended(ended);
  return e;
}

// Rows with the same number are variants of one case. Rows 10 and 12 expect nullopt: a shell
// opening here and a running shell that is not being watched have nothing to say over the pane.
TEST(PaneState, EachRowOfTheTable) {
  struct Row {
    const char* name;
    bool remote;
    // Brings a fresh handle to the row's situation. Rows 9 and 10 leave it empty, because a new
    // handle already counts as opening.
    std::function<void(TerminalHandle&)> set;
    std::optional<PaneState> want;
  };
  // Shared by rows 4 and 5: a shell taken over and a kept remote shell lost without a reason get
  // the same detail and actions, and differ only in title.
  const std::string gone = "Another device opened this shell. It still runs on box.";
  const std::vector<Row> rows = {
      {"1 host restarted, saved folder and resume", true,
       [](TerminalHandle& h) {
         // The host's own home is what shortens /home/ann/src to ~/src. The next row sets neither
         // folder nor resume command, so its detail falls back to "in its folder" and drops the
         // part about resuming.
         h.setHostHome("/home/ann");
         h.setSavedDirectory("/home/ann/src");
         // The command itself is not quoted in the detail; that there is one only adds the words
         // about resuming.
         h.setSavedResume("claude --resume x");
         h.setGone(TerminalHandle::HostRestarted{});
       },
       PaneState{PaneTone::kWarning, "\u21ba", "box restarted, and this shell ended with it",
                 "Reopen starts a shell in ~/src and resumes what ran there where it was.", {A::kReopen}, 0.6}},
      {"1 host restarted, no folder", true, [](TerminalHandle& h) { h.setGone(TerminalHandle::HostRestarted{}); },
       PaneState{PaneTone::kWarning, "\u21ba", "box restarted, and this shell ended with it",
                 "Reopen starts a shell in its folder.", {A::kReopen}, 0.6}},
      {"2 ended without a record", false, [](TerminalHandle& h) { h.setGone(TerminalHandle::Ended{}); },
       PaneState{PaneTone::kNeutral, "\u25a0", "This shell here has ended", "Its keeper is gone and left no word of how.",
                 {}, 0.45}},
      {"3 exited with a signal, remote", true,
       [](TerminalHandle& h) { h.setState(TerminalHandle::Exited{0, "SIGKILL"}); },
       PaneState{PaneTone::kNeutral, "\u25a0", "Process ended by SIGKILL", "", {A::kReconnect}, 0.45}},
      {"3 exited with a code, here", false, [](TerminalHandle& h) { h.setState(TerminalHandle::Exited{3, ""}); },
       PaneState{PaneTone::kNeutral, "\u25a0", "Process exited with code 3", "", {}, 0.45}},
      {"3 exited, a console here", false,
       [](TerminalHandle& h) {
         // A console can be opened again even though it has no destination, so this row offers
         // kReconnect where the plain local shell above offers nothing.
         h.setConsole(session::Console{hosts::HostConnection::kSerial, {"x"}});
         // With an empty signal the exit code is reported, even 0. The SIGKILL row also has code
         // 0, and there the signal wins.
         h.setState(TerminalHandle::Exited{0, ""});
       },
       PaneState{PaneTone::kNeutral, "\u25a0", "Process exited with code 0", "", {A::kReconnect}, 0.45}},
      {"4 taken over", true, [](TerminalHandle& h) { h.setState(TerminalHandle::Lost{true, "x"}); },
       PaneState{PaneTone::kNeutral, "\u21c6", "Another device took this shell over", gone, {A::kTakeBack, A::kWatch}, 0.6}},
      {"5 lost kept remote shell, no reason", true,
       [](TerminalHandle& h) {
         // The keeper id is what parts row 5 from row 6. With it the shell is taken to be still
         // running on the host, so it can be taken back or watched; without it nothing kept the
         // shell and only reconnecting is left.
         h.setKeeperID("0123456789abcdef");
         h.setState(TerminalHandle::Lost{false, ""});
       },
       PaneState{PaneTone::kNeutral, "\u21c6", "The connection to box ended", gone, {A::kTakeBack, A::kWatch}, 0.6}},
      {"6 lost plain remote shell, no reason", true, [](TerminalHandle& h) { h.setState(TerminalHandle::Lost{}); },
       PaneState{PaneTone::kWarning, "!", "The connection to box ended", "Nothing on box kept this shell.",
                 {A::kReconnect}, 0.6}},
      {"6 lost plain remote shell with a reason", true,
       [](TerminalHandle& h) { h.setState(TerminalHandle::Lost{false, "network is unreachable"}); },
       PaneState{PaneTone::kWarning, "!", "The connection to box ended",
                 "Network is unreachable. Nothing on box kept this shell.", {A::kReconnect}, 0.6}},
      {"6 lost keeper here", false,
       [](TerminalHandle& h) {
         // A keeper on this computer does not lead to row 5, which is for remote shells. The
         // reason is shown as a sentence: "socket closed" becomes "Socket closed."
         h.setKeeperID("0123456789abcdef");
         h.setState(TerminalHandle::Lost{false, "socket closed"});
       },
       PaneState{PaneTone::kWarning, "!", "The connection to this shell's keeper ended", "Socket closed.",
                 {A::kReconnect}, 0.6}},
      {"7 host key changed", true,
       [](TerminalHandle& h) {
         // A changed key takes precedence over the plain failure of row 8. The reason "host key
         // mismatch" gives way to a fixed explanation, and kForgetKey comes before kReconnect.
         h.setHostKeyChanged(cv1::HostKeyChanged{});
         h.setState(TerminalHandle::Failed{"host key mismatch"});
       },
       PaneState{PaneTone::kError, "\u2715", "Could not connect to box",
                 "Its host key changed, so Norvo refused the connection.", {A::kForgetKey, A::kReconnect}, 0.75}},
      {"8 failed remote", true, [](TerminalHandle& h) { h.setState(TerminalHandle::Failed{"connection refused"}); },
       PaneState{PaneTone::kError, "!", "Could not connect to box", "Connection refused.", {A::kReconnect}, 1.0}},
      {"8 failed here", false, [](TerminalHandle& h) { h.setState(TerminalHandle::Failed{"no such shell"}); },
       PaneState{PaneTone::kError, "!", "Could not start the shell", "No such shell.", {}, 1.0}},
      {"9 opening on a host", true, [](TerminalHandle&) {},
       PaneState{PaneTone::kNeutral, "\u25cc", "Connecting to box\u2026", "ann@box", {}, 1.0}},
      {"10 opening here", false, [](TerminalHandle&) {}, std::nullopt},
      {"11 watching, holder named", true,
       [](TerminalHandle& h) {
         // The holder's id DEV-9 is not the DEV-1 of facts(), so another device has the keyboard
         // and its client name opens the detail.
         tv1::TerminalPresent present;
         present.mutable_holder()->set_client("Desk PC");
         present.mutable_holder()->set_client_id("DEV-9");
         h.setPresent(present);
         h.setState(TerminalHandle::Running{});
       },
       PaneState{PaneTone::kNeutral, "\u25c9", "Watching",
                 "Desk PC has the keyboard. What you type here goes nowhere until you take it.", {A::kTakeKeyboard}, 0}},
      {"11 watching, nobody holds it", true,
       [](TerminalHandle& h) {
         // An empty presence message is not the same as none. Set without a holder it still means
         // watching, with "No one" as the holder, while row 12 sets no presence and derives
         // nothing.
         h.setPresent(tv1::TerminalPresent{});
         h.setState(TerminalHandle::Running{});
       },
       PaneState{PaneTone::kNeutral, "\u25c9", "Watching",
                 "No one has the keyboard. What you type here goes nowhere until you take it.", {A::kTakeKeyboard}, 0}},
      {"12 running and held here", true, [](TerminalHandle& h) { h.setState(TerminalHandle::Running{}); },
       std::nullopt},
      {"13 still trying", true,
       [](TerminalHandle& h) {
         // The state is the same as in row 14. The still-trying flag alone turns the tone to a
         // warning, changes the text and adds kReconnect.
         h.setState(TerminalHandle::Reconnecting{});
         h.setStillTrying(true);
       },
       PaneState{PaneTone::kWarning, "\u21bb", "box cannot be reached. Still trying\u2026",
                 "The connection dropped over a minute ago. The shell keeps running there and comes back with its "
                 "screen once the host can be reached.",
                 {A::kReconnect}, 0.6}},
      {"14 reconnecting", true, [](TerminalHandle& h) { h.setState(TerminalHandle::Reconnecting{}); },
       PaneState{PaneTone::kNeutral, "\u21bb", "Reconnecting to box\u2026",
                 "The connection dropped. The shell keeps running there and comes back with its screen.", {}, 0.6}},
  };
  Fixture f;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row gets a new handle, so a keeper id or presence set by one row cannot leak into the
    // next.
    auto handle = f.make(row.remote);
    row.set(*handle);
    EXPECT_EQ(PaneState::derive(*handle, kPlace, facts()), row.want);
  }
}

// Several conditions can hold on one handle at once, so the order in which derive tries them is
// part of what it promises.
TEST(PaneState, RowsAreTakenInOrderAndTheJumpRouteIsNamed) {
  auto q = std::make_shared<platform::ManualMainQueue>();
  // A gone shell speaks of its end even when its state says failed.
  TerminalHandle gone(1, box(), q);
  gone.setState(TerminalHandle::Failed{"x"});
  gone.setGone(TerminalHandle::Ended{});
  EXPECT_EQ(PaneState::derive(gone, kPlace, facts())->title, "This shell on box has ended");

  // The handle is left opening, as in row 9. The jump list is shown as given, port and comma
  // included.
  TerminalHandle jumping(2, box("gate,bastion:2222"), q);
  EXPECT_EQ(PaneState::derive(jumping, kPlace, facts())->detail, "ann@box \u00b7 via gate,bastion:2222");
}

// Follows one handle from opening to failed with the same log line in place, so only the state can
// account for the log action appearing.
TEST(PaneState, ShowLogComesLastWhenTheLogHasLinesAndNeverWhileOpening) {
  auto q = std::make_shared<platform::ManualMainQueue>();
  // The handle has to be remote. An opening shell here derives nullopt, and there would be no
  // actions to read.
  TerminalHandle h(1, box(), q);
  h.setConnectLog({session::ConnectLine{.id = 1, .attempt = 1, .began = {}, .elapsedMS = 0, .stage = {}, .text = "reaching"}});
  EXPECT_EQ(PaneState::derive(h, kPlace, facts())->actions, std::vector<A>{});
  // A changed key and a failure together give the longest list here, which shows that kShowLog
  // goes after both of the others.
  h.setHostKeyChanged(cv1::HostKeyChanged{});
  h.setState(TerminalHandle::Failed{"x"});
  EXPECT_EQ(PaneState::derive(h, kPlace, facts())->actions,
            (std::vector<A>{A::kForgetKey, A::kReconnect, A::kShowLog}));
  // Forgetting a key stays destructive even in first place. For reconnecting the position decides:
  // index 0 is primary, index 1 secondary.
  EXPECT_EQ(actionKind(A::kForgetKey, 0), ActionKind::kDestructive);
  EXPECT_EQ(actionKind(A::kReconnect, 1), ActionKind::kSecondary);
  EXPECT_EQ(actionKind(A::kReconnect, 0), ActionKind::kPrimary);
}

TEST(PaneState, EndRecordTexts) {
  // 2026-03-10 09:30 local, 2026-03-09 23:15 local, 2026-03-01 08:00 local.
  const std::int64_t today = kNow - (2 * 3600 + 30 * 60);
  // Less than 24 hours before now, yet on the previous date: 12:45 back from noon is 23:15. The
  // word "yesterday" must follow the calendar day, not the hours passed.
  const std::int64_t yesterday = kNow - (12 * 3600 + 45 * 60);
  // Nine days back from March 10 is March 1, and four hours back from noon is 08:00. That is too
  // old for "yesterday", so the date is written out.
  const std::int64_t older = kNow - (9 * 86400 + 4 * 3600);
  // These helpers take the record by value and return it, so they can be nested inside a row and
  // no row shares a record with another.
  auto closedBy = [](cv1::KeeperEnd e, std::string byID, std::string by) {
    e.set_by_id(std::move(byID));
    e.set_by(std::move(by));
    return e;
  };
  // The signal and the code describe the program. An empty signal lets the code speak: "" with 2
  // reads "exited with code 2", while "SIGHUP" with 0 names the signal.
  auto withSignal = [](cv1::KeeperEnd e, std::string signal, int code) {
    e.set_signal(std::move(signal));
    e.set_exit_code(code);
    return e;
  };
  // This signal ended the keeper, not the program, and is worded "Its keeper was ended by
  // SIGTERM".
  auto keeperSignal = [](cv1::KeeperEnd e, std::string signal) {
    e.set_keeper_signal(std::move(signal));
    return e;
  };
  using H = cv1::KeeperEnd;
  struct Row {
    const char* name;
    bool remote;
    cv1::KeeperEnd record;
    EndTexts want;
  };
  // The exited flag changes the title: a closed shell reads "has ended" if its program had exited
  // and "was closed" if not. For who closed it, the id decides when there is one, so DEV-7 named
  // Laptop is "another Laptop" although this device has that name. The name counts as this device
  // only without an id, and with neither the text says "another device". A how of 42 falls back to
  // "It ended".
  const std::vector<Row> rows = {
      {"exited, closed here today", false, withSignal(closedBy(end(H::HOW_CLOSED, true, today), "DEV-1", ""), "", 0),
       {"This shell here has ended", "Its program exited with code 0. Closed on this device at 09:30."}},
      {"exited by a signal, expired", true, withSignal(end(H::HOW_EXPIRED, true), "SIGHUP", 0),
       {"This shell on box has ended", "Its program was ended by SIGHUP. No device opened it within a day."}},
      {"exited, stopped", true, withSignal(end(H::HOW_STOPPED, true), "", 2),
       {"This shell on box has ended", "Its program exited with code 2."}},
      {"closed, no device named", true, end(H::HOW_CLOSED, false, yesterday),
       {"This shell on box was closed", "Closed by another device yesterday at 23:15."}},
      {"closed by this device's name, no id", true, closedBy(end(H::HOW_CLOSED), "", "Laptop"),
       {"This shell on box was closed", "Closed on this device."}},
      {"closed by another device of the same name", true, closedBy(end(H::HOW_CLOSED), "DEV-7", "Laptop"),
       {"This shell on box was closed", "Closed on another Laptop."}},
      {"closed by another device", true, closedBy(end(H::HOW_CLOSED, false, older), "DEV-7", "Desk PC"),
       {"This shell on box was closed", "Closed on Desk PC on Mar 1 at 08:00."}},
      {"stopped, no time", true, end(H::HOW_STOPPED), {"This shell on box was stopped", "Stopped."}},
      {"stopped today", true, end(H::HOW_STOPPED, false, today),
       {"This shell on box was stopped", "Stopped at 09:30."}},
      {"lost here", false, end(H::HOW_LOST),
       {"This shell here has ended", "Its keeper stopped without a word: it was killed, or this computer shut down."}},
      {"lost remote", true, end(H::HOW_LOST),
       {"This shell on box has ended", "Its keeper stopped without a word: it was killed, or box shut down."}},
      {"signalled, named", true, keeperSignal(end(H::HOW_SIGNALLED, false, today), "SIGTERM"),
       {"This shell on box has ended", "Its keeper was ended by SIGTERM at 09:30."}},
      {"signalled, unnamed", true, end(H::HOW_SIGNALLED),
       {"This shell on box has ended", "Its keeper was ended by a signal."}},
      {"unspecified, no time", true, end(H::HOW_UNSPECIFIED), {"This shell on box has ended", ""}},
      {"expired with a time", true, end(H::HOW_EXPIRED, false, older),
       {"This shell on box has ended", "It ended on Mar 1 at 08:00."}},
      {"a how outside the list", true, end(static_cast<H::How>(42), false, today),
       {"This shell on box has ended", "It ended at 09:30."}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(endTexts(row.record, row.remote, kPlace, facts()), row.want);
  }
}

// The text starts with a space and has no full stop, so it can follow a verb directly: "Stopped"
// and " at 09:30" and then the stop.
TEST(PaneState, WhenTextCrossesMidnightInTheUsersZone) {
  // 00:30 local on the 10th is still "today" though UTC says the 9th; one
  // hour earlier is yesterday.
  const std::time_t midnight = kNow - 12 * 3600;  // 2026-03-10 00:00 local
  // This moment is 22:30 UTC on the 9th, so comparing UTC dates would call it yesterday.
  EXPECT_EQ(endedWhen(midnight + 1800, facts()), " at 00:30");
  EXPECT_EQ(endedWhen(midnight - 1800, facts()), " yesterday at 23:30");
  // Only 36 and a half hours before now, but two dates back, so it already takes the month and
  // day.
  EXPECT_EQ(endedWhen(midnight - 86400 - 1800, facts()), " on Mar 8 at 23:30");
  // Zero stands for an end without a recorded time, and a negative time is treated alike. Both
  // give an empty text rather than a date around 1970.
  EXPECT_EQ(endedWhen(0, facts()), "");
  EXPECT_EQ(endedWhen(-5, facts()), "");
}

TEST(PaneState, ActionsRunTheirClosures) {
  std::vector<std::string> ran;
  // The name is copied because the closure runs after note has returned and its parameter is gone.
  // The list is held by reference so that every closure writes to the same one.
  auto note = [&](std::string name) { return [&ran, name] { ran.push_back(name); }; };
  // The closures are matched by position, so their order must follow the members of PaneActions.
  // Seven actions share these six: reconnecting runs takeBack.
  const PaneActions actions{note("takeBack"), note("watch"),     note("takeKeyboard"),
                            note("reopen"),   note("forget"),    note("showLog")};
  const std::vector<std::pair<A, std::string>> rows = {
      {A::kTakeBack, "takeBack"}, {A::kWatch, "watch"},  {A::kTakeKeyboard, "takeKeyboard"},
      {A::kReconnect, "takeBack"}, {A::kReopen, "reopen"}, {A::kForgetKey, "forget"}, {A::kShowLog, "showLog"}};
  for (const auto& [action, want] : rows) {
    // Starting empty lets the comparison show that the action ran exactly one closure, and the
    // right one.
    ran.clear();
    runPaneAction(action, actions);
    EXPECT_EQ(ran, std::vector<std::string>{want}) << actionTitle(action);
  }
  runPaneAction(A::kReopen, PaneActions{});  // unset closures do nothing
}

TEST(PaneLines, PlaceSegmentsAndDot) {
  Fixture f;
  auto here = f.make(false);
  auto plain = f.make(true);
  auto kept = f.make(true);
  // The keeper id is all that parts kept from plain here, and it changes the place from an SSH
  // shell that ends with the connection to a keeper on the host.
  kept->setKeeperID("0123456789abcdef");
  EXPECT_EQ(placeText(*here, "box"), "this computer");
  EXPECT_EQ(placeText(*kept, "box"), "keeper on box");
  EXPECT_EQ(placeText(*plain, "box"), "plain SSH on box \u00b7 ends with the connection");

  // The place stays even when empty; the info's folder wins over the
  // handle's, each told from its own machine's home.
  EXPECT_EQ(statusSegments(*here, "", "/home/ann"), std::vector<std::string>{""});
  // A shell here is shortened by the home passed in, so /home/ann/a reads ~/a.
  here->setDirectory("/home/ann/a");
  EXPECT_EQ(statusSegments(*here, "p", "/home/ann"), (std::vector<std::string>{"p", "~/a"}));
  tv1::TerminalInfo info;
  info.set_program("vim");
  info.set_directory("/srv/x");
  info.set_branch("main");
  kept->setInfo(info);
  // The remote folder /srv/x becomes ~/x by the host's home, though the caller passes /home/ann.
  // The segments run program, place, folder, branch.
  kept->setHostHome("/srv");
  EXPECT_EQ(statusSegments(*kept, "p", "/home/ann"), (std::vector<std::string>{"vim", "p", "~/x", "main"}));

  EXPECT_EQ(statusDot(*here), DotTone::kIdle);
  EXPECT_EQ(statusDot(*kept), DotTone::kGreen);
  session::PaneAttention blocked;
  blocked.status.set_state("blocked");
  kept->setAttention(blocked);
  EXPECT_EQ(statusDot(*kept), DotTone::kAmber);
  // Acknowledging settles the blocked status: the pane no longer waits and the dot goes back from
  // amber to green.
  blocked.acked = true;
  kept->setAttention(blocked);
  EXPECT_FALSE(isWaiting(kept->attention()));
  EXPECT_EQ(statusDot(*kept), DotTone::kGreen);
  blocked.unread = true;  // unread counts whatever the status says
  kept->setAttention(blocked);
  EXPECT_TRUE(isWaiting(kept->attention()));
  // The attention is still unread and waiting at this point, so red shows that a failure outranks
  // it.
  kept->setState(TerminalHandle::Failed{"x"});
  EXPECT_EQ(statusDot(*kept), DotTone::kRed);
}

// A port without a process name loses the prefix before the dash. Port 0, the value of an unset
// message field, has no address to open.
TEST(PaneLines, PortsAndProgress) {
  tv1::TerminalPort node;
  node.set_port(3000);
  node.set_process("node");
  tv1::TerminalPort bare;
  bare.set_port(8080);
  EXPECT_EQ(portLabel(node), ":3000");
  EXPECT_EQ(portHelp(node, true), "node \u2014 open this port here");
  EXPECT_EQ(portHelp(bare, true), "open this port here");
  EXPECT_EQ(portHelp(node, false), "node \u2014 open in the browser");
  EXPECT_EQ(portHelp(bare, false), "Open in the browser");
  EXPECT_EQ(portAddress(node), "http://localhost:3000");
  EXPECT_EQ(portAddress(tv1::TerminalPort{}), "");

  // A plain formatter stands in for the caller's, so the test fixes how the amounts are joined and
  // not how sizes are rounded.
  auto bytes = [](std::int64_t n) { return std::to_string(n) + " B"; };
  session::FileTransfer t(1, "a.png", true);
  // Bytes are counted before any total is known. The text is then the count alone, without "of".
  t.setDone(500);
  EXPECT_EQ(progressText(t, bytes), "500 B");
  EXPECT_EQ(t.fraction(), std::nullopt) << "no total, no fraction";
  t.setTotal(1000);
  EXPECT_EQ(progressText(t, bytes), "500 B of 1000 B");
  EXPECT_EQ(t.fraction(), 0.5);
  // 2000 of 1000 would be 2.0; the fraction is held at 1.0.
  t.setDone(2000);  // the core may count past a total that grew
  EXPECT_EQ(t.fraction(), 1.0);
}

TEST(PaneKeys, AppShortcuts) {
  using K = PaneKey;
  // The menu's shortcuts are passed in, so a key with Control and Shift belongs to the app only if
  // some entry uses it: t does, c does not.
  const std::vector<PaneKey> menu = {{K::kControl | K::kShift, "t"}, {K::kControl | K::kAlt | K::kShift, "n"}};
  struct Row {
    PaneKey key;
    bool want;
  };
  // Control+Alt with one digit from 1 to 9 is kept without a menu entry, but only with exactly
  // those modifiers. AltGr rules it out even beside Control and Alt, since many layouts type
  // characters with it. "T" matches the menu's "t" because Shift yields the capital, "n" without
  // Shift misses its entry, and an empty key matches nothing.
  const std::vector<Row> rows = {
      {{K::kControl | K::kAlt, "1"}, true},
      {{K::kControl | K::kAlt, "9"}, true},
      {{K::kControl | K::kAlt | K::kShift, "1"}, false},
      {{K::kSuper, "1"}, false},
      {{K::kControl | K::kAlt, "0"}, false},
      {{K::kControl | K::kAlt, "12"}, false},
      {{K::kControl | K::kAltGr, "1"}, false},
      {{K::kControl | K::kAlt | K::kAltGr, "1"}, false},
      {{K::kControl, "1"}, false},
      {{K::kControl | K::kShift, "T"}, true},
      {{K::kControl | K::kShift, "c"}, false},
      {{K::kControl | K::kAlt | K::kShift, "n"}, true},
      {{K::kControl | K::kAlt, "n"}, false},
      {{K::kControl | K::kShift, ""}, false},
  };
  for (const Row& row : rows) EXPECT_EQ(isAppShortcut(row.key, menu), row.want) << row.key.mods << " " << row.key.key;
}

}  // namespace
}  // namespace norvo::desks
