// The Running section driven offscreen by synthesized clicks: cards and
// their actions, group lines and their choices, the empty notice, "Remove
// Ended" and desk cards.
#include "app/hosts/running_section.h"

#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "app/kit/appearance.h"
#include "app/kit/colours.h"
#include "app/kit/testing/appearances.h"
#include "kit/palette.h"
#include "app/testing/screenshot.h"
#include "platform/defaults.h"
#include "session/testing/fixed_running_shells.h"

namespace norvo::app_hosts {
namespace {

using session::RunningShell;
namespace tv1 = ::terminal::v1;

// Each test describes shells as plain records, hands them to section(), and then clicks and reads
// the widgets that come back. The fixture's callbacks only write to log, so a click is checked by
// the text it leaves there. section() replaces the widget on every call, while running_ and
// defaults_ live for the whole test, so what survives a second call was kept outside the widget. A
// reference from an earlier section() call, and any card or line taken from it, dangles after the
// next one.
class RunningSectionTest : public ::testing::Test {
 protected:
  // Name is "make" for every shell, so cards are told apart by the id, which is also the last part
  // of the folder. card() relies on both.
  RunningShell shell(std::string id, RunningShell::State state, std::string host = "box") {
    RunningShell s;
    s.id = std::move(id);
    s.name = "make";
    s.folder = "~/src/" + s.id;
    s.host = std::move(host);
    s.state = std::move(state);
    return s;
  }
  // The id parameter is moved away in the first line, so the keeper id is taken from s.id. Keeper
  // and shell share one id here.
  RunningShell keptShell(std::string id, RunningShell::State state) {
    auto s = shell(std::move(id), std::move(state));
    s.kept = tv1::KeptTerminal();
    s.kept->set_keeper_id(s.id);
    return s;
  }
  // Ids count up from 1 within a test, so no two handles share one. Setting a handle on a shell is
  // how these tests say that it is open here.
  std::shared_ptr<session::TerminalHandle> handle() {
    return std::make_shared<session::TerminalHandle>(++handles_, std::nullopt, queue_);
  }
  // The shells are set before the section is built, and pending events run before it is returned,
  // so that clicks meet widgets that are already shown and laid out. The log is not cleared
  // between calls.
  RunningSection& section(std::vector<RunningShell> shells, int columns = 3) {
    running_->setShells(std::move(shells));
    connect::HostsActions actions;
    actions.openRunning = [this](const RunningShell& s) { log.push_back("open " + s.id + (s.joins ? " watching" : "")); };
    actions.reconnect = [this](const RunningShell& s) { log.push_back("reconnect " + s.id); };
    actions.openDesk = [this](const layout::ArrangedDesk& d, const layout::DeskRoom& room) {
      // The room's size is cut to whole numbers, so the 900 by 600 room given below logs as
      // "900x600".
      log.push_back("desk " + d.arrangement.id + " " + std::to_string(static_cast<int>(room.width)) + "x" +
                    std::to_string(static_cast<int>(room.height)));
    };
    // The new section is built before the assignment destroys the old one, so for a moment both
    // exist over the same running_.
    section_ = std::make_unique<RunningSection>(*running_, actions,
                                                RunningSection::Room{columns, 900, 600, nullptr});
    section_->resize(900, 700);
    section_->show();
    QApplication::processEvents();
    return *section_;
  }
  // Returns null when no card has that title, which is also the case for a shell in a closed group
  // or one shown only inside a desk card.
  RunningCard* card(const std::string& id) {
    for (auto* c : section_->cards())
      if (c->objectName() == "running.make" && c->title() == QString::fromStdString(id)) return c;
    return nullptr;
  }

  // Order matters among these members: running_ is built from queue_ and defaults_, and section_
  // refers to *running_, so it is declared later and destroyed earlier.
  std::shared_ptr<platform::ManualMainQueue> queue_ = std::make_shared<platform::ManualMainQueue>();
  std::shared_ptr<platform::MemoryDefaults> defaults_ = std::make_shared<platform::MemoryDefaults>();
  std::shared_ptr<session::testing::FixedRunningShells> running_ =
      session::testing::FixedRunningShells::make(queue_, defaults_);
  std::unique_ptr<RunningSection> section_;
  std::vector<std::string> log;
  std::uint64_t handles_ = 0;
};

TEST_F(RunningSectionTest, CardsOfferWhatTheirStateAllows) {
  // An exit code of -1 comes with a signal name, and the tooltip below names the signal, not the
  // number.
  auto crashed = keptShell("crashed", RunningShell::Ended{-1, "SIGSEGV"});
  // Two lost shells differ in what they carry: this one has a handle and offers Reconnect, while
  // the next has only a keeper and offers Watch.
  auto lostHere = shell("lost", RunningShell::Lost{"network is unreachable"});
  lostHere.handle = handle();
  auto lostKept = keptShell("lostkept", RunningShell::Lost{""});
  auto waiting = shell("waiting", RunningShell::Waiting{});
  auto full = shell("full", RunningShell::Running{});
  full.handle = handle();
  full.fullScreen = true;
  full.screenTitle = "notes.txt - VIM";
  auto& s = section({crashed, lostHere, lostKept, waiting, full});
  ASSERT_EQ(s.cards().size(), 5u);

  auto* c = card("crashed");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->dotSize(), 13);
  EXPECT_TRUE(c->exclaims());
  EXPECT_EQ(c->dotToolTip(), "This shell's program ended by SIGSEGV: it crashed or was killed");
  ASSERT_NE(c->actionButton(), nullptr);
  EXPECT_EQ(c->actionButton()->objectName(), "running.remove");
  EXPECT_EQ(c->menuItems(), std::vector<std::string>{"Remove"});

  c = card("lost");
  ASSERT_NE(c->actionButton(), nullptr);
  EXPECT_EQ(c->actionButton()->objectName(), "running.reconnect");
  EXPECT_EQ(c->menuItems(), std::vector<std::string>{"Reconnect"});
  QTest::mouseClick(c->actionButton(), Qt::LeftButton);
  // The reason given as "network is unreachable" gains a capital letter and a full stop to stand
  // as a sentence in the tooltip.
  EXPECT_EQ(c->dotToolTip(),
            "The connection to this shell ended: Network is unreachable. Reconnect in its pane");

  // No button is shown here, only the menu's Watch. It goes through openRunning with joins set,
  // which is what adds " watching" to the log.
  c = card("lostkept");
  EXPECT_EQ(c->actionButton(), nullptr);
  EXPECT_EQ(c->menuItems(), std::vector<std::string>{"Watch"});
  c->choose("Watch");

  c = card("waiting");
  EXPECT_TRUE(c->waiting());
  EXPECT_EQ(c->stateText(), "Waiting");
  EXPECT_EQ(c->stateColour(),
            app_kit::resolved(kit::palette().warning));
  // The click lands on the card's body, not on a button, and opens the shell without joins.
  QTest::mouseClick(c, Qt::LeftButton, {}, QPoint(20, 20));

  c = card("full");
  EXPECT_EQ(c->screenTitle(), "notes.txt - VIM");
  // Comparing the whole log also proves that reading the menus and tooltips triggered nothing and
  // that the crashed shell was left alone.
  EXPECT_EQ(log, (std::vector<std::string>{"reconnect lost", "open lostkept watching", "open waiting"}));
}

TEST_F(RunningSectionTest, GroupLinesFollowUrgencyAndTheUsersChoice) {
  struct Case {
    RunningShell::State state;
    QString symbol;
    kit::AdaptiveColour colour;
    bool open;
  };
  const auto& p = kit::palette();
  const Case cases[] = {{RunningShell::Ended{0, ""}, "circle.fill", p.tertiaryText, false},
                        {RunningShell::Running{}, "circle.fill", p.success, false},
                        {RunningShell::Waiting{}, "circle.fill", p.warning, true},
                        {RunningShell::Lost{""}, "exclamationmark.circle.fill", p.danger, true}};
  // No line is clicked in this loop, so no user choice interferes and each group shows its
  // starting state for that urgency.
  for (const auto& c : cases) {
    auto& s = section({shell("a", c.state)});
    ASSERT_EQ(s.groupLines().size(), 1u);
    auto* line = s.groupLines()[0];
    EXPECT_EQ(line->objectName(), "running.group.box");
    EXPECT_EQ(line->symbolName(), c.symbol);
    EXPECT_EQ(line->symbolColour(), app_kit::resolved(c.colour));
    EXPECT_EQ(s.cards().empty(), !c.open) << "quiet groups start closed";
  }

  // Closed after it waited, it stays closed until the urgency rises.
  auto& s = section({shell("a", RunningShell::Waiting{})});
  // The click closes a group that had opened by itself. Each section() call after it builds a new
  // widget, so a group that is still closed there must have got that from the stored choice.
  QTest::mouseClick(s.groupLines()[0], Qt::LeftButton);
  EXPECT_TRUE(section({shell("a", RunningShell::Waiting{})}).cards().empty());
  EXPECT_TRUE(section({shell("a", RunningShell::Running{})}).cards().empty());
  EXPECT_FALSE(section({shell("a", RunningShell::Lost{""})}).cards().empty());
  EXPECT_TRUE(defaults_->getData("runningGroupChoices").has_value()) << "kept for the next start";
  // A second reader over the same defaults finds the choice under "place:" plus the host. The
  // entry is still there although the lost shell has just opened the group again.
  EXPECT_TRUE(session::RunningGroupChoices(defaults_).choices().contains("place:box"));
}

TEST_F(RunningSectionTest, EmptyNoticeAndRemoveEnded) {
  auto& empty = section({});
  EXPECT_NE(empty.emptyNotice(), nullptr);
  EXPECT_TRUE(empty.emptyNotice()->findChild<QLabel*>() != nullptr);
  EXPECT_EQ(empty.noteLabel(), nullptr);
  EXPECT_EQ(empty.removeEndedButton(), nullptr);

  EXPECT_EQ(section({keptShell("a", RunningShell::Ended{1, ""})}).removeEndedButton(), nullptr) << "one is not enough";
  // The count takes in the exit with code 1 and the SIGKILL but not the running shell, hence 2 of
  // 3.
  auto& two = section({keptShell("a", RunningShell::Ended{1, ""}), keptShell("b", RunningShell::Ended{-1, "SIGKILL"}),
                       shell("c", RunningShell::Running{})});
  ASSERT_NE(two.removeEndedButton(), nullptr);
  EXPECT_EQ(two.removeEndedButton()->text(), "Remove Ended (2)");
  EXPECT_EQ(two.noteLabel()->text(), "the last lines of each, wherever it is open");

  // With no core behind it, the removal fails and says why.
  QTest::mouseClick(two.removeEndedButton(), Qt::LeftButton);
  // The queue is run by hand, so whatever the click posted has to run before the failure is read.
  queue_->runPending();
  EXPECT_EQ(running_->removeFailure(), "the core is not running");
}

// Builds a desk of one tab, split horizontally with one pane per keeper. The device name turns up
// later in the "Open as on studio" button.
layout::SharedArrangement arrangement(std::string id, std::vector<std::string> keepers) {
  layout::SharedArrangement a;
  a.id = std::move(id);
  a.device = "studio";
  layout::SavedPane split;
  split.axis = layout::SplitAxis::kHorizontal;
  for (auto& keeper : keepers) {
    layout::SavedPane pane;
    pane.keeper = keeper;
    split.children.push_back(pane);
    // Equal shares that add up to one: two keepers get 0.5 each. With no keepers the loop never
    // runs, so nothing is divided by zero.
    split.fractions.push_back(1.0 / static_cast<double>(keepers.size()));
  }
  a.tab.root = split;
  return a;
}

TEST_F(RunningSectionTest, DesksShowUnderTheGroupOfTheirFirstMember) {
  auto a = shell("a", RunningShell::Running{}), b = shell("b", RunningShell::Running{});
  auto c = shell("c", RunningShell::Running{}, "other");
  a.handle = handle();
  b.handle = handle();
  c.handle = handle();
  // The desk names its members by keeper, and these match the ids of the shells, which have
  // handles but no kept record.
  running_->desksHere = [] { return std::vector{arrangement("D1", {"a", "b"})}; };
  auto openGroups = [&] {
    for (auto* line : section_->groupLines()) QTest::mouseClick(line, Qt::LeftButton);
  };
  // Groups of running shells start closed, so this first section exists only to have its lines
  // clicked. The next one starts with both groups open from the stored choices.
  section({a, b, c});
  openGroups();
  auto& s = section({a, b, c});
  ASSERT_EQ(s.deskCards().size(), 1u);
  auto* desk = s.deskCards()[0];
  EXPECT_EQ(desk->actionText(), "Show Desk");
  EXPECT_EQ(desk->subtitle(), "2 shells \u00b7 make, make");
  EXPECT_EQ(s.cards().size(), 1u) << "the desk's members have no cards of their own; c has";
  // Both members are open here, so the click calls openRunning once for each of them and never
  // openDesk.
  QTest::mouseClick(desk, Qt::LeftButton, {}, QPoint(40, 40));
  EXPECT_EQ(log, (std::vector<std::string>{"open b", "open a"})) << "the first member last";

  // A desk whose first member sits in another group shows there; this
  // group's member keeps its card.
  log.clear();
  // With "c" first, the desk belongs to the "other" group. There c has no card of its own, while a
  // keeps one in "box" although it is a member too.
  running_->desksHere = [] { return std::vector{arrangement("D2", {"c", "a"})}; };
  auto& t = section({a, b, c});
  ASSERT_EQ(t.deskCards().size(), 1u);
  EXPECT_EQ(t.cards().size(), 2u) << "a and b in the box group";

  // Not all open here: opened as arranged, in the page's room.
  b.handle.reset();
  b.kept = tv1::KeptTerminal();
  running_->desksHere = [] { return std::vector<layout::SharedArrangement>{}; };
  a.handle.reset();
  a.kept = tv1::KeptTerminal();
  // With desksHere now empty, the desk can come only from the JSON in the kept records. Both
  // members carry the same D3, and that still gives one desk card.
  a.kept->set_arrangement(arrangement("D3", {"a", "b"}).json());
  b.kept->set_arrangement(a.kept->arrangement());
  auto& u = section({a, b, c});
  ASSERT_EQ(u.deskCards().size(), 1u);
  EXPECT_EQ(u.deskCards()[0]->actionText(), "Open as on studio");
  QTest::mouseClick(u.deskCards()[0], Qt::LeftButton, {}, QPoint(40, 40));
  EXPECT_EQ(log, std::vector<std::string>{"desk D3 900x600"});
}

// A group whose shells all sit in its desk shows the desk card right under
// its line, with no empty grid between them.
TEST_F(RunningSectionTest, AGroupOfDeskMembersOnlyHasNoEmptyGridBetweenLineAndDesk) {
  // One waiting shell is enough to open the whole group, so this test needs no click to reach the
  // desk card.
  auto a = shell("a", RunningShell::Waiting{}, "web"), b = shell("b", RunningShell::Running{}, "web");
  a.handle = handle();
  b.handle = handle();
  running_->desksHere = [] { return std::vector{arrangement("D1", {"a", "b"})}; };
  auto& s = section({a, b});
  ASSERT_EQ(s.deskCards().size(), 1u);
  EXPECT_TRUE(s.cards().empty());
  auto* line = s.groupLines()[0];
  // Both edges are mapped into the section's own coordinates, since positions relative to
  // different parents could not be compared.
  const int lineBottom = line->mapTo(&s, QPoint(0, line->height())).y();
  const int deskTop = s.deskCards()[0]->mapTo(&s, QPoint(0, 0)).y();
  EXPECT_GE(deskTop, lineBottom);
  EXPECT_LE(deskTop - lineBottom, 12) << "only the gap between them";
}

// A new reading shows the shells in the widgets already made, and a group
// of many shells makes cards only for the rows in view.
TEST_F(RunningSectionTest, ARefreshShowsNewShellsInTheSameWidgets) {
  auto a = shell("a", RunningShell::Waiting{});
  auto& s = section({a});
  ASSERT_EQ(s.cards().size(), 1u);
  // The raw pointers are kept to compare identity later, which is why this test calls refresh() on
  // the same section and not section() again.
  RunningCard* card = s.cards()[0];
  RunningGroupLine* line = s.groupLines()[0];
  auto lost = shell("a", RunningShell::Lost{""});
  lost.handle = handle();
  running_->setShells({lost});
  s.refresh();
  ASSERT_EQ(s.cards().size(), 1u);
  EXPECT_EQ(s.cards()[0], card) << "shown again, not made again";
  EXPECT_EQ(s.groupLines()[0], line);
  EXPECT_EQ(line->symbolName(), "exclamationmark.circle.fill");
  ASSERT_NE(card->actionButton(), nullptr) << "a lost shell open here reconnects";
  EXPECT_EQ(card->actionButton()->objectName(), "running.reconnect");
  EXPECT_TRUE(card->exclaims());
  // Going back to the waiting shell checks the other direction: a reused card must also drop the
  // button it had gained.
  running_->setShells({a});
  s.refresh();
  QApplication::processEvents();
  EXPECT_EQ(card->actionButton(), nullptr);
  EXPECT_EQ(card->stateText(), "Waiting");

  std::vector<RunningShell> many;
  // Waiting shells keep the group open without a click. Sixty of them in three columns make twenty
  // rows.
  for (int i = 0; i < 60; ++i) {
    auto m = shell(fmt::format("m{}", i), RunningShell::Waiting{});
    m.handle = handle();
    many.push_back(m);
  }
  running_->setShells(many);
  QScrollArea page;
  page.setWidgetResizable(true);
  page.resize(900, 700);
  // The scroll area takes ownership through setWidget, so the section is not deleted by hand.
  auto* t = new RunningSection(*running_, {}, RunningSection::Room{3, 900, 700, nullptr});
  page.setWidget(t);
  page.show();
  QApplication::processEvents();
  const auto inView = t->cards().size();
  EXPECT_GT(inView, 0u);
  EXPECT_LT(inView, 30u) << "twenty rows of three, some in view";
  page.verticalScrollBar()->setValue(page.verticalScrollBar()->maximum());
  // Called directly after the scroll, so that the rows now in view get their cards before they are
  // counted. Ids run from m0, so the last of sixty is m59.
  t->updateVisible();
  ASSERT_FALSE(t->cards().empty());
  EXPECT_EQ(t->cards().back()->title(), "m59") << "the last row, made once scrolled to";
}

// Adds nothing to the fixture, but gives the screenshot a suite name of its own to filter by.
class RunningScreenshot : public RunningSectionTest {};

TEST_F(RunningScreenshot, AGroupOfCardsAClosedGroupAndADesk) {
  auto crashed = keptShell("crashed", RunningShell::Ended{-1, "SIGKILL"});
  crashed.preview = {"$ ./build.sh", "compiling 12 files", "Killed"};
  auto waiting = shell("waiting", RunningShell::Waiting{});
  waiting.handle = handle();
  waiting.preview = {"Overwrite config? [y/N]"};
  auto quiet = shell("quiet", RunningShell::AtPrompt{});
  // Running and alone on its host, so its group stays closed in the picture.
  auto closed = shell("closed", RunningShell::Running{}, "nas");
  auto d1 = shell("d1", RunningShell::Running{}, "web"), d2 = shell("d2", RunningShell::Waiting{}, "web");
  d1.handle = handle();
  d2.handle = handle();
  d1.preview = {"GET /health 200", "GET /api 200"};
  d2.preview = {"tail -f app.log", "", "error: retrying"};
  auto desk = arrangement("D1", {"d1", "d2"});
  layout::SavedPane stack;
  for (std::string keeper : {"d2", "x", "y"}) {
    layout::SavedPane tab;
    tab.keeper = keeper;
    stack.tabs.push_back(tab);
  }
  // Replaces the second pane, d2 alone, with a stack of three tabs. No shell exists for x and y,
  // and the desk still gets its card.
  desk.tab.root.children[1] = stack;
  running_->desksHere = [desk] { return std::vector{desk}; };
  auto& s = section({crashed, waiting, quiet, closed, d1, d2});
  ASSERT_EQ(s.deskCards().size(), 1u);
  section_->resize(900, 640);
  app_kit::testing::saveInBothAppearances(*section_, "running-section");
}

}  // namespace
}  // namespace norvo::app_hosts
