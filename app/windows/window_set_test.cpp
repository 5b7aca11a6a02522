#include "app/windows/window_set.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <chrono>

#include "app/windows/window_content.h"
#include "app/windows/windows_fixture.h"
#include "desks/layout_capture.h"
#include "layout/layout_store.h"

namespace norvo::app_windows {
namespace {

using namespace std::chrono_literals;
using testing::WindowsTest;

using WindowSet = WindowsTest;

// With another window in front (the settings window, a panel), an action
// without a window goes to the window last in front; a closed one is never
// picked, and with none left a new, unshown window is made.
TEST_F(WindowSet, AnActionGoesToTheLastWindowInFrontWhileItIsOpen) {
  MacWindowController& first = windows_->newWindow();
  MacWindowController& second = windows_->newWindow();
  windows_->becameKey(first);
  windows_->becameKey(second);
  QWidget settings;
  EXPECT_EQ(&windows_->controller(&settings), &second);
  EXPECT_EQ(&windows_->controller(&first), &first);

  second.close();
  EXPECT_EQ(&windows_->controller(nullptr), &first);
  first.close();
  MacWindowController& made = windows_->controller(nullptr);
  EXPECT_NE(&made, &first);
  EXPECT_NE(&made, &second);
  EXPECT_FALSE(made.isVisible());
  EXPECT_EQ(windows_->controllers().size(), 1u);
}

TEST_F(WindowSet, FindsTheWindowHoldingAShellByIdentityNotByNumber) {
  MacWindowController& window = windows_->newWindow();
  auto d = desk({"k1"});
  window.model().addDesk(d, true);
  const auto& held = d->handles().begin()->second;
  EXPECT_EQ(windows_->controllerHolding(*held), &window);
  session::TerminalHandle lookalike(held->id(), std::nullopt, queue_);
  EXPECT_EQ(windows_->controllerHolding(lookalike), nullptr);
  EXPECT_EQ(windows_->model(window.model().id()), &window.model());
}

TEST_F(WindowSet, TellsWhyAShellIsInViewOrNot) {
  MacWindowController& window = windows_->newWindow();
  auto d = desk({"k1", "k2"});
  window.model().addDesk(d, true);
  auto& focused = *d->focusedHandle();
  session::TerminalHandle stranger(99, std::nullopt, queue_);
  EXPECT_EQ(windows_->whyInView(stranger), "active=true window=none");
  const std::string focus = "terminal(" + std::to_string(focused.id()) + ")";
  EXPECT_EQ(windows_->whyInView(focused), "active=true key=false hosts=false focus=" + focus + " same=true shows=true");
  active_ = false;
  window.model().setShowsHosts(true);
  EXPECT_EQ(windows_->whyInView(focused), "active=false key=false hosts=true focus=" + focus + " same=true shows=false");
  EXPECT_FALSE(windows_->isInView(focused));
}

TEST_F(WindowSet, ThePaneInUseIsTheFrontShellOfTheLastWindowInFrontEvenOnItsPage) {
  EXPECT_EQ(windows_->paneInUse(), nullptr);
  MacWindowController& window = windows_->newWindow();
  windows_->becameKey(window);
  EXPECT_EQ(windows_->paneInUse(), nullptr);
  auto d = desk({"k1"});
  window.model().addDesk(d, true);
  window.model().setShowsHosts(true);
  EXPECT_EQ(windows_->paneInUse(), d->focusedHandle());
}

// Nothing is written before the restore: the file still holds the windows it
// brings back. Then ten changes within 0.2 s give one write 0.3 s after the
// last, and closing a window gives one more.
TEST_F(WindowSet, SavesOnceAfterABurstOfChangesAndNeverBeforeTheRestore) {
  const std::string path = (folder_.path() / "layout.json").string();
  windows_->save();
  EXPECT_EQ(windows_->writes(), 0);
  EXPECT_FALSE(std::filesystem::exists(path));

  windows_->restore({});
  queue_->advance(1s);
  const int afterRestore = windows_->writes();
  EXPECT_GE(afterRestore, 1);

  for (int i = 0; i < 10; ++i) {
    windows_->scheduleSave();
    queue_->advance(20ms);
  }
  queue_->advance(299ms - 20ms);
  EXPECT_EQ(windows_->writes(), afterRestore);
  queue_->advance(1ms);
  EXPECT_EQ(windows_->writes(), afterRestore + 1);
  queue_->advance(2s);
  EXPECT_EQ(windows_->writes(), afterRestore + 1);

  MacWindowController& extra = windows_->newWindow();
  windows_->setQuitting();  // no question, no shell touched
  extra.close();
  queue_->advance(300ms);
  EXPECT_EQ(windows_->writes(), afterRestore + 2);
}

// A quit right after a change writes once, then, with the scheduled save cancelled.
TEST_F(WindowSet, AQuitWritesOnceAndCancelsTheScheduledSave) {
  windows_->restore({});
  queue_->advance(1s);
  const int before = windows_->writes();
  windows_->scheduleSave();
  queue_->advance(100ms);
  windows_->cancelPendingSave();
  windows_->save();
  queue_->advance(1s);
  EXPECT_EQ(windows_->writes(), before + 1);
}

layout::SavedWindow savedWindowOf(std::vector<std::vector<std::string>> desks, std::string boot,
                                  std::optional<std::vector<double>> frame = std::nullopt) {
  layout::SavedWindow w;
  w.id = "W";
  w.boot = std::move(boot);
  w.frame = std::move(frame);
  for (const auto& keepers : desks) {
    layout::SavedTab tab;
    std::vector<layout::PaneTree<layout::SavedPane>> leaves;
    for (const auto& k : keepers) {
      layout::SavedPane p;
      p.keeper = k;
      p.directory = "/tmp";
      leaves.emplace_back(p);
    }
    tab.root = leaves.size() == 1 ? leaves.front().leaf()[0]
                                  : layout::SavedPane::fromTree(layout::PaneTree<layout::SavedPane>::split(
                                        layout::SplitAxis::kHorizontal, leaves, std::vector<double>(leaves.size(), 1.0 / leaves.size())));
    tab.focus = keepers.back();
    w.tabs.push_back(tab);
  }
  return w;
}

// The saved desks come back over the shells that still run, in their places;
// an exited keeper gets nothing, a kept shell no pane named gets a desk of
// its own, not selected, and one another device holds is joined as a watcher.
TEST_F(WindowSet, RestoreJoinsTheKeptShellsInTheirPlaces) {
  layout::SavedLayout saved;
  saved.windows.push_back(savedWindowOf({{"a1", "a2"}, {"gone"}}, "boot-1", std::vector<double>{40, 50, 900, 600}));
  ASSERT_TRUE(windows_->store().save(saved));
  auto other = kept("stray");
  other.set_attached(true);
  other.set_held_by_id("another-device");
  windows_->restore({kept("a1"), kept("a2"), kept("gone", true), other});

  ASSERT_EQ(windows_->controllers().size(), 1u);
  MacWindowController& window = *windows_->controllers().front();
  EXPECT_EQ(window.geometry(), QRect(40, 50, 900, 600));
  ASSERT_EQ(window.model().tabs().size(), 2u);
  const auto& split = *window.model().tabs()[0];
  EXPECT_TRUE(split.tab().tree().isSplit());
  std::vector<std::string> keepers;
  for (auto pane : split.tab().tree().leaves()) keepers.push_back(split.handle(pane.number)->keeperID());
  EXPECT_EQ(keepers, (std::vector<std::string>{"a1", "a2"}));
  EXPECT_EQ(split.focusedHandle()->keeperID(), "a2");
  EXPECT_EQ(window.model().selected(), 0);
  EXPECT_TRUE(window.model().showsHosts());  // the front window ends on its hosts page
  EXPECT_EQ(window.model().page(), desks::SidebarDestination::kHosts);
  // Its selected desk is built when it is shown, not for a moment behind the
  // page (a put-away view waits for a later turn to go).
  EXPECT_TRUE(window.findChildren<MacPanes*>().empty());
  window.model().selectDesk(0);
  EXPECT_EQ(window.findChildren<MacPanes*>().size(), 1u);

  const auto& stray = *window.model().tabs()[1];
  EXPECT_EQ(stray.firstHandle()->keeperID(), "stray");
  EXPECT_EQ(adopted(), (std::vector<std::string>{"a1", "a2", "stray"}));
  const auto opens = sent_->of(cv1::AppToCore::kOpenLocal);
  EXPECT_FALSE(opens[0].open_local().join());
  EXPECT_TRUE(opens[2].open_local().join());

  // What the restore saves is the same arrangement again.
  queue_->advance(1s);
  auto again = windows_->store().load();
  ASSERT_EQ(again.windows.size(), 1u);
  EXPECT_EQ(again.windows[0].tabs.size(), 2u);
  EXPECT_EQ(again.windows[0].boot, "boot-1");
}

// The saved selection stays on its desk when desks before it did not come
// back; when its own desk is gone the next one that came back is selected,
// else the last before it.
TEST_F(WindowSet, RestoreSelectsTheSavedDeskAmongThoseThatCameBack) {
  struct Case {
    std::vector<std::string> ended;
    std::int64_t selected;
    std::string shown;
  } cases[] = {
      {{"a"}, 1, "b"}, {{}, 1, "b"}, {{"b"}, 1, "c"}, {{"b", "c"}, 1, "a"}, {{"a"}, 2, "c"}, {{}, 7, "c"},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown + " from " + std::to_string(c.selected));
    auto saved = savedWindowOf({{"a"}, {"b"}, {"c"}}, "boot-1");
    saved.selected = c.selected;
    std::vector<tv1::KeptTerminal> keepers;
    for (const std::string k : {"a", "b", "c"})
      keepers.push_back(kept(k, std::ranges::find(c.ended, k) != c.ended.end()));
    MacWindows::Options options;
    options.layoutPath = (folder_.path() / ("layout-" + std::to_string(++run) + ".json")).string();
    options.queue = queue_;
    options.bootID = [this] { return boot_; };
    options.appActive = [] { return true; };
    MacWindows windows(*context_, std::move(options));
    ASSERT_TRUE(windows.store().save(layout::SavedLayout{{saved}}));
    windows.restore(keepers);
    ASSERT_FALSE(windows.controllers().empty());
    const desks::WindowModel& model = windows.controllers().front()->model();
    EXPECT_EQ(model.tabs().at(static_cast<std::size_t>(model.selected()))->firstHandle()->keeperID(), c.shown);
  }
}

// Only the front window is built at once; the others follow one a turn after
// what is already queued (the core's screens, paints), farthest back first, each right behind the front. A shell named by two
// windows goes to the first, as when all were built together, and a save
// before they are built writes them back in their places.
TEST_F(WindowSet, TheWindowsBehindTheFrontOneAreRebuiltOnLaterTurns) {
  auto keepersOf = [](const layout::SavedWindow& w) {
    std::vector<std::string> keepers;
    for (const auto& pane : w.shellPanes()) keepers.push_back(pane.keeper);
    return keepers;
  };
  for (const bool quitFirst : {false, true}) {
    SCOPED_TRACE(quitFirst);
    TearDown();
    SetUp();
    sent_->clear();
    layout::SavedLayout saved;
    saved.windows.push_back(savedWindowOf({{"f1"}}, "boot-1", std::vector<double>{10, 10, 800, 500}));
    saved.windows.push_back(savedWindowOf({{"b1", "shared"}}, "boot-1", std::vector<double>{20, 20, 800, 500}));
    saved.windows.push_back(savedWindowOf({{"shared"}, {"b2"}}, "boot-1", std::vector<double>{30, 30, 800, 500}));
    ASSERT_TRUE(windows_->store().save(saved));
    windows_->restore({kept("f1"), kept("b1"), kept("shared"), kept("b2")});

    ASSERT_EQ(windows_->controllers().size(), 1u);
    MacWindowController* front = windows_->controllers().front();
    EXPECT_TRUE(front->isVisible());
    EXPECT_EQ(adopted(), (std::vector<std::string>{"f1"}));
    EXPECT_EQ(windows_->rebuildsLeft(), 2u);
    if (quitFirst) windows_->setQuitting();
    windows_->save();
    auto file = windows_->store().load();
    ASSERT_EQ(file.windows.size(), 3u);
    EXPECT_EQ(keepersOf(file.windows[1]), (std::vector<std::string>{"b1", "shared"}));
    EXPECT_EQ(keepersOf(file.windows[2]), (std::vector<std::string>{"shared", "b2"}));

    queue_->advance(MacWindows::kRebuildPause);
    if (quitFirst) {
      queue_->advance(1s);
      EXPECT_EQ(windows_->controllers().size(), 1u) << "nothing is built once the app quits";
      continue;
    }
    EXPECT_EQ(windows_->controllers().size(), 2u) << "one window a turn";
    queue_->advance(100ms);
    ASSERT_EQ(windows_->controllers().size(), 3u);
    EXPECT_EQ(windows_->rebuildsLeft(), 0u);
    EXPECT_EQ(adopted(), (std::vector<std::string>{"f1", "b2", "b1", "shared"}));
    EXPECT_EQ(windows_->lastFront(), front);
    MacWindowController* last = windows_->controllers()[1];
    EXPECT_TRUE(last->isVisible());
    EXPECT_EQ(last->geometry(), QRect(30, 30, 800, 500));
    ASSERT_EQ(last->model().tabs().size(), 1u) << "the shell the window before took is not joined again";
    windows_->save();
    file = windows_->store().load();
    ASSERT_EQ(file.windows.size(), 3u);
    EXPECT_EQ(keepersOf(file.windows[0]), (std::vector<std::string>{"f1"}));
    EXPECT_EQ(keepersOf(file.windows[1]), (std::vector<std::string>{"b1", "shared"}));
    EXPECT_EQ(keepersOf(file.windows[2]), (std::vector<std::string>{"b2"}));
  }
}

// After a restart a window whose shells all ended is held back and asked
// about; the answers keep, drop or reopen it.
TEST_F(WindowSet, AfterARestartTheLostWindowsAreAskedAbout) {
  struct Case {
    MacWindows::ReopenAnswer answer;
    std::size_t reopenedShells;
  };
  for (const Case& c : {Case{MacWindows::ReopenAnswer::kNotNow, 0}, Case{MacWindows::ReopenAnswer::kDontReopen, 0},
                        Case{MacWindows::ReopenAnswer::kReopen, 3}}) {
    SCOPED_TRACE(static_cast<int>(c.answer));
    TearDown();
    SetUp();
    asked_.clear();
    sent_->clear();
    layout::SavedLayout saved;
    auto lost = savedWindowOf({{"x1", "x2"}, {"x3"}}, "boot-0");
    lost.tabs[0].root.children[0].resume = "agent --resume 7";
    saved.windows.push_back(lost);
    ASSERT_TRUE(windows_->store().save(saved));
    answer_ = c.answer;
    windows_->restore({});
    ASSERT_EQ(asked_.size(), 1u);
    EXPECT_EQ(asked_[0].toStdString(),
              "Before it did, Norvo had 1 window with 3 shells open. Reopen them, each shell in the folder it was in? "
              "A coding agent ran in one of them: the command that resumes its conversation will be typed in, ready "
              "to run with Return.");
    queue_->advance(1s);
    auto file = windows_->store().load();
    std::size_t heldBack = 0;
    for (const auto& w : file.windows)
      if (w.boot == "boot-0") ++heldBack;
    EXPECT_EQ(heldBack, c.answer == MacWindows::ReopenAnswer::kNotNow ? 1u : 0u);
    std::size_t persisted = 0;
    for (const auto& m : sent_->of(cv1::AppToCore::kOpenLocal))
      if (m.open_local().persist() && m.open_local().working_directory() == "/tmp") ++persisted;
    EXPECT_EQ(persisted, c.reopenedShells);
  }
}

TEST_F(WindowSet, TheRestartQuestionCountsWindowsShellsAndAgents) {
  EXPECT_EQ(MacWindows::reopenQuestion(2, 1, 0).toStdString(),
            "Before it did, Norvo had 2 windows with 1 shell open. Reopen them, each shell in the folder it was in?");
  EXPECT_TRUE(MacWindows::reopenQuestion(1, 3, 2).endsWith(
      " A coding agent ran in 2 of them: the command that resumes its conversation will be typed in, ready to run "
      "with Return."));
}

// The same boot: nothing is asked, lost shells are simply left out; with no
// desk rebuilt the front window shows its hosts page and opens no shell.
TEST_F(WindowSet, WithTheSameBootNothingIsAskedAndAnEmptyRestoreShowsTheHostsPage) {
  layout::SavedLayout saved;
  saved.windows.push_back(savedWindowOf({{"x1"}}, "boot-1"));
  ASSERT_TRUE(windows_->store().save(saved));
  windows_->restore({});
  EXPECT_TRUE(asked_.empty());
  ASSERT_EQ(windows_->controllers().size(), 1u);
  auto& model = windows_->controllers().front()->model();
  EXPECT_TRUE(model.tabs().empty());
  EXPECT_TRUE(model.showsHosts());
  EXPECT_EQ(model.page(), desks::SidebarDestination::kHosts);
  EXPECT_TRUE(sent_->of(cv1::AppToCore::kOpenLocal).empty());
}

// The window built while the core gets ready is the one the restore fills
// and brings forward, over saved desks or none; a window made afterwards is
// built anew, and one built ahead for a restore that never comes goes.
TEST_F(WindowSet, TheWindowBuiltAheadBecomesTheRestoredFrontWindow) {
  // The windows alive but for those earlier tests left for a later turn to delete.
  const auto existing = QApplication::topLevelWidgets();
  const auto windowsAlive = [&existing] {
    std::vector<MacWindowController*> found;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* c = qobject_cast<MacWindowController*>(w); c != nullptr && !existing.contains(w)) found.push_back(c);
    return found;
  };
  const auto options = [this](const std::string& name) {
    MacWindows::Options o;
    o.layoutPath = (folder_.path() / name).string();
    o.queue = queue_;
    o.bootID = [this] { return boot_; };
    o.appActive = [] { return true; };
    return o;
  };
  for (const bool withDesk : {true, false}) {
    SCOPED_TRACE(withDesk ? "a saved desk" : "nothing saved");
    MacWindows windows(*context_, options(withDesk ? "desk.json" : "none.json"));
    if (withDesk) {
      layout::SavedLayout saved;
      saved.windows.push_back(savedWindowOf({{"k1"}}, "boot-1"));
      ASSERT_TRUE(windows.store().save(saved));
    }
    windows.prepareFrontWindow();
    const auto ahead = windowsAlive();
    ASSERT_EQ(ahead.size(), 1u);
    EXPECT_TRUE(windows.controllers().empty());
    windows.restore(withDesk ? std::vector<tv1::KeptTerminal>{kept("k1")} : std::vector<tv1::KeptTerminal>{});
    ASSERT_EQ(windows.controllers(), ahead);
    desks::WindowModel& front = ahead.front()->model();
    EXPECT_EQ(front.tabs().size(), withDesk ? 1u : 0u);
    EXPECT_TRUE(front.showsHosts());
    EXPECT_EQ(front.page(), desks::SidebarDestination::kHosts);

    MacWindowController& made = windows.newWindowWithShell();
    EXPECT_NE(&made, ahead.front());
    EXPECT_FALSE(made.model().showsHosts());
    EXPECT_EQ(windowsAlive().size(), 2u);
  }
  {
    MacWindows windows(*context_, options("never.json"));
    windows.prepareFrontWindow();
    windows.dropPreparedWindow();
    EXPECT_TRUE(windowsAlive().empty());
  }
}

TEST_F(WindowSet, AnUndecodableLayoutIsSetAsideAndTheWindowsStart) {
  const auto path = folder_.path() / "layout.json";
  { std::ofstream(path) << "{ not json"; }
  windows_->restore({});
  EXPECT_FALSE(windows_->store().copyPath().empty());
  EXPECT_TRUE(std::filesystem::exists(windows_->store().copyPath()));
  EXPECT_EQ(windows_->controllers().size(), 1u);
}

}  // namespace
}  // namespace norvo::app_windows
