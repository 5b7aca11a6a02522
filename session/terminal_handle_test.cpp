/*
 * Tests the handle alone, with neither a session nor a core behind it. The tests set fields
 * directly as the session's events would, then read back the derived values, the notifications or
 * the connection log. Times are passed in as fixed points, so nothing waits or reads the clock,
 * and limits such as 59 seconds can be hit exactly.
 */
#include "session/terminal_handle.h"

#include <gtest/gtest.h>

namespace norvo::session {
namespace {

using namespace std::chrono_literals;
using H = TerminalHandle;

// Builds handles with the fixed identifier 7 on a manual queue, in place of the default main
// queue. They are owned by a unique_ptr, so code that calls shared_from_this cannot be tested
// through make().
class HandleTest : public ::testing::Test {
 protected:
  std::shared_ptr<platform::ManualMainQueue> queue_ = std::make_shared<platform::ManualMainQueue>();
  std::unique_ptr<H> make(std::optional<cv1::Destination> destination = std::nullopt) {
    return std::make_unique<H>(7, std::move(destination), queue_);
  }
};

cv1::Destination to(std::string user, std::string host, std::uint32_t port) {
  cv1::Destination d;
  d.set_user(std::move(user));
  d.set_host(std::move(host));
  d.set_port(port);
  return d;
}

TEST_F(HandleTest, ANewHandleIsOpeningAt80By24WithNothingLogged) {
  auto h = make();
  EXPECT_EQ(h->state(), H::State(H::Opening{}));
  EXPECT_EQ(h->connectStage(), cv1::ConnectProgress::STAGE_REACHING);
  // The size comes from the model, so this also pins the model's own starting size.
  EXPECT_EQ(h->size(), (TerminalSize{80, 24}));
  EXPECT_TRUE(h->connectLog().empty());
  EXPECT_EQ(h->hostLabel(), "");
  EXPECT_FALSE(h->isRemote());
  EXPECT_EQ(h->model().id().rawValue, 7u);
  EXPECT_EQ(h->attention().waitingSince, kDistantPast);
}

TEST_F(HandleTest, HostLabelNamesTheFarEnd) {
  struct Case {
    std::optional<cv1::Destination> destination;
    std::optional<TelnetTarget> telnet;
    std::string label;
  };
  // An IPv6 address gets brackets only when a port follows it: fe80::1 on port 22 stays bare,
  // while ::1 on 2222 needs them to keep the port apart.
  const std::vector<Case> cases = {
      {to("me", "box", 22), {}, "me@box"},
      {to("me", "box", 0), {}, "me@box"},
      {to("me", "box", 2222), {}, "me@box:2222"},
      {to("", "box", 2222), {}, "box:2222"},
      {to("me", "fe80::1", 22), {}, "me@fe80::1"},
      {to("me", "::1", 2222), {}, "me@[::1]:2222"},  // not the address ::1:2222
      {{}, TelnetTarget{"::1", 2323}, "[::1]:2323"},
      {{}, TelnetTarget{"router", 23}, "router"},
      {{}, TelnetTarget{"router", 2323}, "router:2323"},
  };
  for (const Case& c : cases) {
    auto h = make(c.destination);
    if (c.telnet) h->setTelnet(*c.telnet);
    EXPECT_EQ(h->hostLabel(), c.label);
    EXPECT_TRUE(h->isRemote());
  }
}

TEST_F(HandleTest, TroubleFollowsTheState) {
  struct Case {
    H::State state;
    bool stillTrying;
    bool trouble;
  };
  // A non-zero exit code alone is no trouble, only a listed signal is, and "sigkill" fails on
  // case. Reconnecting appears twice because there the flag decides.
  const std::vector<Case> cases = {
      {H::Opening{}, false, false},          {H::Running{}, false, false},
      {H::Exited{1, ""}, false, false},      {H::Exited{0, "SIGKILL"}, false, true},
      {H::Exited{0, "SIGSEGV"}, false, true}, {H::Exited{0, "SIGTERM"}, false, false},
      {H::Exited{0, "sigkill"}, false, false}, {H::Lost{true, "taken"}, false, false},
      {H::Lost{false, ""}, false, true},     {H::Failed{"no route"}, false, true},
      {H::Reconnecting{}, false, false},     {H::Reconnecting{}, true, true},
  };
  for (const Case& c : cases) {
    auto h = make();
    h->setState(c.state);
    h->setStillTrying(c.stillTrying);
    // The number printed on failure is the position in the State variant, for example 3 for
    // Exited.
    EXPECT_EQ(h->isInTrouble(), c.trouble) << c.state.index();
  }
  EXPECT_EQ(crashSignals().size(), 8u);
  // An ordinary exit carries an empty signal, so an empty entry would turn each of them into a
  // crash.
  EXPECT_FALSE(crashSignals().contains(""));
}

TEST_F(HandleTest, StartedHereAndHeldElsewhere) {
  auto h = make();
  EXPECT_TRUE(h->startedHere("dev-1")) << "no keeper";
  h->setKeeperID("k");
  EXPECT_FALSE(h->startedHere("dev-1")) << "a keeper started by nobody known";
  h->setKeeperStartedByID("dev-1");
  EXPECT_TRUE(h->startedHere("dev-1"));
  EXPECT_FALSE(h->startedHere("DEV-1"));

  EXPECT_FALSE(h->heldElsewhere());
  h->setJoined(true);
  EXPECT_TRUE(h->heldElsewhere()) << "before presence, joined decides";
  // joined stays true from here on, so the answers below come from presence alone. The handle
  // stores its own copy, which is why each change to `present` is set again.
  tv1::TerminalPresent present;
  present.set_holding(true);
  h->setPresent(present);
  EXPECT_FALSE(h->heldElsewhere());
  present.set_holding(false);
  h->setPresent(present);
  EXPECT_TRUE(h->heldElsewhere());
}

TEST_F(HandleTest, AnEqualValueNotifiesNobody) {
  auto h = make();
  int changes = 0;
  auto subscription = h->subscribe([&] { ++changes; });
  h->setTitle("vim");
  h->setTitle("vim");
  tv1::TerminalInfo info;
  info.set_program("vim");
  h->setInfo(info);
  h->setInfo(info);
  h->setState(H::Exited{2, ""});
  h->setState(H::Exited{2, ""});
  h->setState(H::Exited{2, "SIGHUP"});
  h->syncSize();
  // One each for the title, the info, the first exit and the exit with SIGHUP; the repeats add
  // none, and syncSize finds the size already 80 by 24.
  EXPECT_EQ(changes, 4);
}

// The defaults make a line that continues the attempt under way and leaves the stage alone.
cv1::ConnectProgress step(std::string line, bool first = false, std::uint32_t elapsed = 0,
                          cv1::ConnectProgress::Stage stage = cv1::ConnectProgress::STAGE_UNSPECIFIED) {
  cv1::ConnectProgress p;
  p.set_line(std::move(line));
  p.set_first(first);
  p.set_elapsed_ms(elapsed);
  p.set_stage(stage);
  return p;
}

TEST_F(HandleTest, TheConnectionLogNumbersAttemptsAndReckonsTheirStart) {
  auto h = make();
  const TimePoint t0 = TimePoint(1'000'000s);
  h->noteProgress(step("reaching", false, 200, cv1::ConnectProgress::STAGE_REACHING), t0);
  h->noteProgress(step("key", false, 900, cv1::ConnectProgress::STAGE_HOST_KEY), t0 + 1s);
  h->noteProgress(step("same stage", false, 950), t0 + 2s);
  h->noteProgress(step("again", true, 100, cv1::ConnectProgress::STAGE_REACHING), t0 + 10s);
  // Reckoned from its own 700 ms this line would give t0 + 10.3 s, but it keeps its attempt's
  // start at t0 + 9.9 s.
  h->noteProgress(step("login", false, 700, cv1::ConnectProgress::STAGE_LOGIN), t0 + 11s);
  const auto& log = h->connectLog();
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[0].attempt, 1);
  EXPECT_EQ(log[0].began, t0 - 200ms) << "the first line opens attempt 1";
  EXPECT_EQ(log[2].began, log[0].began);
  EXPECT_EQ(log[2].stage, cv1::ConnectProgress::STAGE_HOST_KEY) << "an unspecified stage keeps the current one";
  EXPECT_EQ(log[3].attempt, 2);
  EXPECT_EQ(log[3].began, t0 + 10s - 100ms);
  EXPECT_EQ(log[4].attempt, 2);
  EXPECT_EQ(log[4].began, log[3].began);
  EXPECT_EQ(log[4].id, 5);
  EXPECT_EQ(h->connectStage(), cv1::ConnectProgress::STAGE_LOGIN);
}

TEST_F(HandleTest, TheConnectionLogDropsItsOldestAttemptPast400Lines) {
  auto oneAttempt = make();
  // All 401 lines belong to attempt 1, so the oldest attempt is also the current one and trimming
  // is skipped.
  for (int i = 0; i < 401; ++i) oneAttempt->noteProgress(step("line"), TimePoint());
  EXPECT_EQ(oneAttempt->connectLog().size(), 401u) << "the attempt under way is never cut";

  auto h = make();
  for (int i = 0; i < 3; ++i) h->noteProgress(step("a1", i == 0), TimePoint());
  // 3 + 397 lines reach the limit exactly, and only a log longer than that is trimmed.
  for (int i = 0; i < 397; ++i) h->noteProgress(step("a2", i == 0), TimePoint());
  EXPECT_EQ(h->connectLog().size(), 400u);
  h->noteProgress(step("a2 more"), TimePoint());
  // The 401st line pushes out attempt 1 with its 3 lines, leaving 398. The identifiers are not
  // renumbered, so they now run from 4 to 401.
  ASSERT_EQ(h->connectLog().size(), 398u);
  EXPECT_EQ(h->connectLog().front().attempt, 2);
  EXPECT_EQ(h->connectLog().front().id, 4);
  EXPECT_EQ(h->connectLog().back().id, 401);
}

TEST_F(HandleTest, StillTryingOnlyWhileReconnectingForLongEnough) {
  auto h = make();
  const TimePoint t0 = TimePoint(5000s);
  h->setReconnectingSince(t0);
  // 100 seconds is well past the limit, but the handle is still opening, so the start time alone
  // must not set the flag.
  h->checkStillTrying(t0 + 100s);
  EXPECT_FALSE(h->stillTrying()) << "not reconnecting";
  h->setState(H::Reconnecting{});
  h->checkStillTrying(t0 + 58s);
  EXPECT_FALSE(h->stillTrying());
  // The limit is inclusive: 58 seconds is too early and exactly 59 is enough.
  h->checkStillTrying(t0 + 59s);
  EXPECT_TRUE(h->stillTrying());
}

}  // namespace
}  // namespace norvo::session
