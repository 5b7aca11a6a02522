// Desks over the real core and real keepers, in a home and keepers folder
// of the test's own: a new desk's shell, a split in the folder the shell
// moved to, closing that ends this device's shells and lets go another
// device's, "End Shell", watching and taking back, and ended desks.
#include <gtest/gtest.h>

#include <filesystem>

#include "desks/testing/local_shells_fixture.h"
#include "session/running_shells.h"

namespace norvo::desks {
namespace {

using namespace std::chrono_literals;
using session::TerminalHandle;
using session::TerminalSession;
using testing::T;

// Adds nothing of its own; members such as window_, app_ and kept_ come from the base fixture. The
// class gives these tests a suite name.
class ShellsIntegration : public testing::LocalShellsTest {};

// One desk is carried through the whole test, so the steps lean on each other: the split needs the
// folder the first shell moved to, and watching needs the stack that the second pane got.
TEST_F(ShellsIntegration, ANewDeskSplitsWhereItsShellWentAndClosingEndsWhatThisDeviceStarted) {
  startAs(testing::kThisDevice);
  window_->newDesk();
  auto first = newest();
  ASSERT_EQ(opens().size(), 1u);
  // A new desk asks for no folder, so the request's field is empty, yet the handle reports the
  // home folder.
  EXPECT_EQ(opens()[0].open_local().working_directory(), "");
  EXPECT_TRUE(opens()[0].open_local().persist());
  EXPECT_EQ(first->directory(), std::getenv("HOME"));
  ASSERT_TRUE(prompted(*first)) << screen(*first);
  EXPECT_EQ(first->keeperStartedByID(), testing::kThisDevice);

  const std::string project = std::string(std::getenv("HOME")) + "/project";
  std::filesystem::create_directories(project);
  // The carriage return is what the Return key sends. The split below takes its folder from this
  // shell, so the test first waits until the handle has followed the cd.
  type(*first, "cd " + project + "\r");
  ASSERT_TRUE(until([&] { return first->directory() == project; })) << screen(*first);

  window_->split(SplitAxis::kHorizontal);
  auto second = newest();
  EXPECT_EQ(opens().back().open_local().working_directory(), project);
  ASSERT_TRUE(prompted(*second)) << screen(*second);
  type(*second, "pwd\r");
  // The newline in front ties the match to a path that begins a line, as pwd prints it; a prompt
  // with the folder further along its line does not pass.
  ASSERT_TRUE(until([&] { return screen(*second).find("\n" + project) != std::string::npos; })) << screen(*second);
  WindowTab& desk = *window_->tabs()[0];
  EXPECT_EQ(desk.tab().tree().leaves(), (std::vector<PaneID>{T(first->id()), T(second->id())}));

  window_->newTabInPane();
  auto third = newest();
  // The tab joins the second shell's pane: the stack reads second, then third, while the tree
  // stays at two leaves, as the check after taking back shows.
  EXPECT_EQ(desk.tab().stack(T(third->id())), (std::vector<PaneID>{T(second->id()), T(third->id())}));
  ASSERT_TRUE(prompted(*third)) << screen(*third);

  // Watching and taking back keep the pane's place, stack position and name.
  desk.tab().setTabName(T(third->id()), "logs");
  window_->watch(third->id());
  auto watched = newest();
  // Watching puts a new handle with its own id in the old one's place. Were the ids equal, the
  // checks of stack and name below would pass without anything having been carried over.
  ASSERT_NE(watched->id(), third->id());
  EXPECT_TRUE(watched->joined());
  EXPECT_EQ(desk.tab().stack(T(watched->id())), (std::vector<PaneID>{T(second->id()), T(watched->id())}));
  EXPECT_EQ(desk.tab().tabNames().at(T(watched->id())), "logs");
  ASSERT_TRUE(prompted(*watched)) << screen(*watched);
  window_->takeBack(watched->id());
  auto taken = newest();
  EXPECT_FALSE(taken->joined());
  EXPECT_EQ(desk.tab().tree().leaves(), (std::vector<PaneID>{T(first->id()), T(taken->id())}));
  EXPECT_EQ(desk.tab().tabNames().at(T(taken->id())), "logs");
  // The same keeper as before the watch shows that taking back reached the shell already running
  // and did not start another.
  EXPECT_EQ(taken->keeperID(), third->keeperID());
  ASSERT_TRUE(prompted(*taken)) << screen(*taken);
  EXPECT_FALSE(window_->mayEnd(taken.get())) << "started here";

  const std::string keeper = first->keeperID();
  ASSERT_TRUE(listed().contains(keeper));
  // Passing false is enough to end this shell, because this device started it. Its neighbour in
  // the other pane must stay listed.
  window_->closePane(T(first->id()), false);
  EXPECT_TRUE(polled([&] { return !listed().contains(keeper); }));
  EXPECT_TRUE(until([&] { return !app_.terminalSession->terminal(first->id()); }));
  EXPECT_TRUE(listed().contains(second->keeperID()));
}

TEST_F(ShellsIntegration, ClosingLetsGoAnotherDevicesShellAndEndShellEndsIt) {
  startAs(testing::kOtherDevice);
  window_->newDesk();
  auto theirs = newest();
  ASSERT_TRUE(prompted(*theirs)) << screen(*theirs);
  const std::string keeper = theirs->keeperID();
  // The keeper's id was copied before this restart, so the shell can be recognised among those the
  // new app finds.
  startAs(testing::kThisDevice);  // the other device's app is gone; its shell is kept
  ASSERT_EQ(kept_.size(), 1u);
  ASSERT_EQ(kept_[0].keeper_id(), keeper);

  // The lambda returns a value, so it has to use EXPECT_TRUE: a fatal ASSERT returns void and
  // would not compile here.
  auto adopt = [&] {
    auto handle = window_->openLocalShell(kept_[0], false);
    EXPECT_TRUE(handle);
    if (handle) window_->addDesk(std::make_shared<WindowTab>(handle), true);
    return handle;
  };
  auto held = adopt();
  // Who started the shell may not be known right after opening, and the choice between letting go
  // and ending rests on it, so wait for it first.
  ASSERT_TRUE(until([&] { return held->keeperStartedByID() == testing::kOtherDevice; }));
  ASSERT_TRUE(polled([&] { return listed()[keeper]; })) << "attached while held";
  EXPECT_TRUE(window_->mayEnd(held.get()));
  window_->closeDesk(0, false);
  EXPECT_TRUE(window_->tabs().empty());
  // Two facts together make "let go": the keeper is still listed, and its value, which was true
  // while attached, is now false. Without contains() an ended shell could be mistaken for a kept
  // one.
  ASSERT_TRUE(polled([&] { return listed().contains(keeper) && !listed()[keeper]; })) << "kept and let go";

  held = adopt();
  ASSERT_TRUE(until([&] { return held->keeperStartedByID() == testing::kOtherDevice; }));
  ASSERT_EQ(window_->endShellInUse(), held.get());
  // With true the pane's close ends the other device's shell, where closing the desk with false
  // above left it running.
  window_->closePane(T(held->id()), true);
  EXPECT_TRUE(polled([&] { return !listed().contains(keeper); }));
}

TEST_F(ShellsIntegration, ADeskEndsWhenAllItsShellsHaveExited) {
  startAs(testing::kThisDevice);
  window_->newDesk();
  auto a = newest();
  window_->split(SplitAxis::kVertical);
  auto b = newest();
  ASSERT_TRUE(prompted(*a) && prompted(*b));
  EXPECT_TRUE(window_->endedDesks().empty());
  auto exited = [](const TerminalHandle& h) { return std::holds_alternative<TerminalHandle::Exited>(h.state()); };
  type(*a, "exit\r");
  ASSERT_TRUE(until([&] { return exited(*a); }));
  EXPECT_TRUE(window_->endedDesks().empty()) << "one shell still runs";
  // A non-zero exit code counts as exited too; the desk is ended once neither of its two shells
  // runs.
  type(*b, "exit 3\r");
  ASSERT_TRUE(until([&] { return exited(*b); }));
  EXPECT_EQ(window_->endedDesks(), window_->tabs());
  EXPECT_FALSE(window_->mayEnd(b.get()));
}

TEST_F(ShellsIntegration, EndShellsEndsAnotherDevicesKeeperWhereCloseDeskLetsItGo) {
  startAs(testing::kOtherDevice);
  window_->newDesk();
  auto theirs = newest();
  ASSERT_TRUE(prompted(*theirs)) << screen(*theirs);
  const std::string keeper = theirs->keeperID();
  startAs(testing::kThisDevice);
  ASSERT_EQ(kept_.size(), 1u);
  auto adopt = [&] {
    auto handle = window_->openLocalShell(kept_[0], false);
    if (handle) window_->addDesk(std::make_shared<WindowTab>(handle), true);
    return handle;
  };
  auto held = adopt();
  ASSERT_TRUE(held);
  ASSERT_TRUE(until([&] { return held->keeperStartedByID() == testing::kOtherDevice; }));
  // This first round is the contrast: the same kept shell survives a closed desk, is adopted
  // again, and then goes with End Shells.
  window_->closeDesk(0, false);
  ASSERT_TRUE(polled([&] { return listed().contains(keeper) && !listed()[keeper]; })) << "Close Desk lets it go";
  held = adopt();
  ASSERT_TRUE(until([&] { return held->keeperStartedByID() == testing::kOtherDevice; }));
  // The question is asked from this device's side; the desk's one shell was started by the other
  // device, which makes it one to end.
  ASSERT_TRUE(window_->tabs().front()->hasShellsToEnd(testing::kThisDevice));
  window_->endShells(*window_->tabs().front());
  EXPECT_TRUE(window_->tabs().empty());
  EXPECT_TRUE(polled([&] { return !listed().contains(keeper); })) << "End Shells ends it";
}

TEST_F(ShellsIntegration, AShellKilledBySigkillMakesTheRunningShellsUrgent) {
  startAs(testing::kThisDevice);
  window_->newDesk();
  auto a = newest();
  window_->split(SplitAxis::kVertical);
  auto b = newest();
  ASSERT_TRUE(prompted(*a) && prompted(*b));
  // Builds the list afresh from the handles' present states at each call, so the same lambda
  // serves before and after the kill. A handle that has not exited is entered as being at its
  // prompt.
  auto listOf = [&] {
    std::vector<session::RunningShell> shells;
    for (const auto& h : {a, b}) {
      session::RunningShell shell{};
      shell.state = session::RunningShell::AtPrompt{};
      if (const auto* end = std::get_if<TerminalHandle::Exited>(&h->state()))
        shell.state = session::RunningShell::Ended{end->code, end->signal};
      shells.push_back(shell);
    }
    return shells;
  };
  EXPECT_EQ(session::RunningShells::urgency(listOf()), 1);
  EXPECT_EQ(session::RunningShells::summary(listOf()), "2 running");
  // The shell expands $$ to its own process id and so kills itself. SIGKILL can be neither caught
  // nor ignored, so it cannot turn into an ordinary exit.
  type(*b, "kill -KILL $$\r");
  ASSERT_TRUE(until([&] { return std::holds_alternative<TerminalHandle::Exited>(b->state()); }));
  EXPECT_EQ(std::get<TerminalHandle::Exited>(b->state()).signal, "SIGKILL");
  // One killed shell lifts the whole list from 1 to 3 although the other still runs, and the
  // summary names the killed one first.
  EXPECT_EQ(session::RunningShells::urgency(listOf()), 3);
  EXPECT_EQ(session::RunningShells::summary(listOf()), "1 crashed or killed, 1 running");
}

}  // namespace
}  // namespace norvo::desks
