// The pane stack's tab bar offscreen over real window models: what each bar
// shows for each kind of desk, what its buttons, tabs and menus do, and the
// rename prompt.
#include "app/panes/pane_stack.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QLineEdit>
#include <QMenu>
#include <QScrollArea>
#include <QTest>

#include "app/kit/tiles.h"
#include "app/panes/tab_marks_view.h"
#include "desks/testing/desk_shapes.h"

namespace norvo::app_panes {
namespace {

using namespace desks::testing;
using desks::PaneEdge;
using desks::PaneID;
using session::TerminalHandle;
namespace tv1 = ::terminal::v1;

// Tests build a desk, put a bar over it, change the model or click a widget, let settle() run the
// deferred action, then read the desk or the bar back. Bars stay alive until teardown, so a test
// may keep references to several bars over one desk.
class PaneStackTest : public DeskShapes {
 protected:
  // The stacks go first, because their bars hold the desk and subscriptions to desk and window,
  // which must not outlive the base's teardown.
  void TearDown() override {
    stacks_.clear();
    DeskShapes::TearDown();
  }
  // The bar keeps `shown` for life, so a test that needs another pane's bar calls this again. The
  // new stack has no parent and belongs to stacks_.
  PaneTabBar& bar(const std::shared_ptr<desks::WindowTab>& desk, char shown) {
    stacks_.push_back(std::make_unique<PaneStack>(window_, desk, pane(shown), new QWidget));
    stacks_.back()->resize(600, 300);
    return *stacks_.back()->tabBar();
  }
  // The bar's buttons that show, in order.
  static std::string buttons(const PaneTabBar& b) {
    std::string out;
    // isHidden() tells what the bar hid itself, so it works on a stack that was never shown, where
    // isVisible() would be false throughout. Both split buttons share a name: "split split" means
    // that both show.
    for (auto [button, name] : {std::pair{b.newTabButton(), "new"}, {b.pageButton(), "page"},
                                {b.splitRightButton(), "split"}, {b.splitDownButton(), "split"},
                                {b.moveButton(), "move"}, {b.zoomButton(), "zoom"}})
      if (!button->isHidden()) out.append(out.empty() ? "" : " ").append(name);
    return out;
  }
  // The tabs as names, the selected one marked "^" and "x" while its close button shows.
  std::string tabs(const PaneTabBar& b) const {
    std::string out;
    for (PaneTab* t : b.tabs()) {
      out.append(out.empty() ? "" : " ").append(t->title().toStdString());
      if (t->selected()) out += "^";
      // The close button is read apart from the selection, so one left showing on an unselected
      // tab B would come out as "Bx" and fail the comparison.
      if (!t->closeButton()->isHidden()) out += "x";
    }
    return out;
  }
  // Lets the bar's deferred actions run.
  static void settle() { QCoreApplication::processEvents(); }
  void name(const std::shared_ptr<desks::WindowTab>& d, char p) {
    d->tab().setTabName(pane(p), std::string(1, p));
  }
  // Pointers, not values: the vector may grow while a test still holds a reference from an earlier
  // bar() call.
  std::vector<std::unique_ptr<PaneStack>> stacks_;
};

TEST_F(PaneStackTest, WhatEachBarShows) {
  struct Case {
    std::string name;
    // A function, not a ready desk, because the loop replaces window_ for each case and the desk
    // must be made in that new window.
    std::function<std::shared_ptr<desks::WindowTab>()> arrange;
    char shown;
    std::string tabs;
    std::string buttons;
  };
  const std::vector<Case> cases = {
      {"a lone pane: one selected tab with its close button",
       [this] { return desk('A'); }, 'A', "A^x", "new page split split"},
      {"two panes stacked in one place: move, no zoom",
       [this] {
         auto d = desk('A');
         // Two panes but a single place: the zoom counts places, while the move button needs only
         // a second pane.
         stacked(*d, 'A', 'B');
         return d;
       },
       'A', "A^x B", "new page split split move"},
      {"two places: zoom on either bar",
       [this] {
         auto d = desk('A');
         beside(*d, 'A', 'B', PaneEdge::kRight);
         return d;
       },
       'A', "A^x", "new page split split move zoom"},
      {"one pane at a time: no zoom",
       [this] {
         auto d = desk('A');
         beside(*d, 'A', 'B', PaneEdge::kRight);
         // There are still two places here, so the missing zoom comes from the window's mode
         // alone.
         window_->setShowsPanesOneAtATime(true);
         return d;
       },
       'A', "A^x", "new page split split move"},
      {"a web page focused: no split buttons, also on a terminal's bar",
       [this] {
         auto d = desk('A');
         beside(*d, 'A', 'B', PaneEdge::kRight);
         auto page = window_->openWebTab(pane('B'), *d);
         // The page is stacked with B and focused, yet the bar under test is A's. The split
         // buttons follow the desk's focus, not the pane the bar shows.
         d->tab().focus(PaneID::page(page->id()));
         return d;
       },
       'A', "A^x", "new page move zoom"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    window_ = desks::WindowModel::make("window", app_);
    // Names left from the case before would otherwise be given to panes that this case's desk may
    // not have.
    names_.clear();
    auto d = c.arrange();
    for (const auto& [id, n] : names_) name(d, n);
    PaneTabBar& b = bar(d, c.shown);
    EXPECT_EQ(tabs(b), c.tabs);
    EXPECT_EQ(buttons(b), c.buttons);
  }
}

TEST_F(PaneStackTest, TheZoomAndTheEmptyStripsDoubleClick) {
  auto d = desk('A');
  stacked(*d, 'A', 'B');
  PaneTabBar& stackedBar = bar(d, 'A');
  QTest::mouseDClick(stackedBar.room(), Qt::LeftButton);
  settle();
  EXPECT_FALSE(d->tab().isZoomed()) << "one place: no zoom, even with two tabs";

  beside(*d, 'A', 'C', PaneEdge::kRight);
  // With A focused, zooming C can only come from the bar focusing its own pane first.
  d->tab().focus(pane('A'));
  PaneTabBar& other = bar(d, 'C');
  QTest::mouseDClick(other.room(), Qt::LeftButton);
  settle();
  EXPECT_TRUE(d->tab().isZoomed());
  EXPECT_EQ(d->tab().zoomedPane(), pane('C')) << "the bar's pane took the focus first";
  // The same bar object is read before and after each click, so this also checks that it redraws
  // itself when the desk changes.
  EXPECT_EQ(other.zoomButton()->accessibleName().toStdString(), "Show All Panes");
  EXPECT_TRUE(other.zoomButton()->active());
  other.zoomButton()->click();
  settle();
  EXPECT_FALSE(d->tab().isZoomed());
  EXPECT_EQ(other.zoomButton()->accessibleName().toStdString(), "Zoom Pane");
}

TEST_F(PaneStackTest, EveryButtonActsOnItsOwnPane) {
  auto d = desk('A');
  beside(*d, 'A', 'B', PaneEdge::kRight);
  d->tab().focus(pane('A'));
  PaneTabBar& b = bar(d, 'B');

  // New Tab stacks a new shell at B's place, though A had the focus.
  b.newTabButton()->click();
  settle();
  // B and the new shell share the place. The leaf is looked up through B, since its shown pane may
  // no longer be B.
  ASSERT_EQ(d->tab().stack(*d->tab().place(pane('B'))).size(), 2u);
  ASSERT_EQ(d->tab().place(pane('A')), pane('A')) << "A's place is untouched";

  // Split Top and Bottom splits the focused place, again B's.
  const PaneID shownB = *d->tab().place(pane('B'));
  // The click before moved the focus to B's place, so A must get it back for the next button to
  // prove anything.
  d->tab().focus(pane('A'));
  b.splitDownButton()->click();
  settle();
  const auto& root = *d->tab().tree().asSplit();
  ASSERT_EQ(root.children.size(), 2u);
  // If the child is no leaf, the empty PaneID makes the check fail instead of dereferencing null.
  EXPECT_EQ(root.children[0].leaf() ? *root.children[0].leaf() : PaneID{}, pane('A'));
  ASSERT_TRUE(root.children[1].asSplit());
  EXPECT_EQ(root.children[1].asSplit()->axis, desks::SplitAxis::kVertical);
  // The old place stays first, on top, and the new one goes below it: A beside (B's stack over the
  // new shell).
  EXPECT_EQ(*root.children[1].asSplit()->children[0].leaf(), shownB);

  // Move to New Desk takes the bar's own pane into a desk of its own.
  d->tab().focus(pane('A'));
  b.moveButton()->click();
  settle();
  ASSERT_EQ(window_->tabs().size(), 2u);
  // Only B moves; the shell that New Tab stacked with it is not taken along.
  EXPECT_EQ(window_->tabs()[1]->tab().allPanes(), std::vector<PaneID>{pane('B')});
}

TEST_F(PaneStackTest, TabsShowCloseAndSayWhatTheyWant) {
  auto d = desk('A');
  stacked(*d, 'A', 'B');
  stacked(*d, 'A', 'C');
  for (char p : {'A', 'B', 'C'}) name(d, p);
  auto b = d->handle(pane('B').number);
  auto c = d->handle(pane('C').number);
  session::PaneAttention waiting;
  waiting.unread = true;
  b->setAttention(waiting);
  c->setAttention(waiting);
  // C is now both unread and failed, which lets the checks below show which of the two marks wins.
  c->setState(TerminalHandle::Failed{});
  PaneTabBar& bar1 = bar(d, 'A');
  EXPECT_EQ(bar1.tab(pane('A'))->accessibleName().toStdString(), "A");
  EXPECT_EQ(bar1.tab(pane('B'))->accessibleName().toStdString(), "B, waiting");
  EXPECT_EQ(bar1.tab(pane('C'))->accessibleName().toStdString(), "C, needs you");
  // The object name leaves out the state that the accessible name adds, so it stays the same when
  // a pane starts to wait or fails.
  EXPECT_EQ(bar1.tab(pane('C'))->objectName().toStdString(), "paneTab.C");
  EXPECT_FALSE(bar1.tab(pane('B'))->waitingDot()->isHidden());
  EXPECT_FALSE(bar1.tab(pane('C'))->troubleMark()->isHidden());
  EXPECT_TRUE(bar1.tab(pane('C'))->waitingDot()->isHidden()) << "trouble hides waiting";

  // A click shows the tab's pane and asks for a save.
  const int saves = app_.saves;
  QTest::mouseClick(bar1.tab(pane('B')), Qt::LeftButton);
  settle();
  EXPECT_EQ(text(*d), "[A B*^ C]");
  EXPECT_GT(app_.saves, saves);

  // The shown place gets a new bar; its close button closes B, ending the
  // shell this device started.
  PaneTabBar& bar2 = bar(d, 'B');
  EXPECT_EQ(tabs(bar2), "A B^x C");
  taken();
  bar2.tab(pane('B'))->closeButton()->click();
  settle();
  EXPECT_EQ(d->tab().allPanes().size(), 2u);
  EXPECT_TRUE(one().has_close());
}

// A page's title is its tab's, as soon as the page has it: nothing else
// on the desk need change for the tab to show it.
TEST_F(PaneStackTest, APagesTabFollowsItsTitle) {
  auto d = desk('A');
  name(d, 'A');
  auto page = window_->openWebTab(pane('A'), *d);
  // Built by hand because bar() takes a pane letter, while a page has its own kind of PaneID.
  stacks_.push_back(std::make_unique<PaneStack>(window_, d, PaneID::page(page->id()), new QWidget));
  const PaneTabBar& b = *stacks_.back()->tabBar();
  page->setTitle("First page");
  // No settle() comes between setting the title and reading the tab: the bar must redraw within
  // the setTitle() call.
  EXPECT_EQ(tabs(b), "A First page^x");
  page->setTitle("Second page");
  EXPECT_EQ(tabs(b), "A Second page^x");
}

TEST_F(PaneStackTest, EndShellOnlyWhereTheShellOutlivesClose) {
  auto d = desk('A');
  stacked(*d, 'A', 'K');
  auto k = d->handle(pane('K').number);
  k->setKeeperID(std::string(kKeeper));
  // A kept shell that another device started survives Close Tab, so K alone is offered End Shell.
  k->setKeeperStartedByID(std::string(kOtherDevice));
  auto page = window_->openWebTab(pane('A'), *d);
  PaneTabBar& b = bar(d, 'A');
  auto titles = [&](PaneID p) {
    // A fresh menu for each call, since the entries depend on the shell's state at the moment of
    // filling.
    QMenu menu;
    b.fillTabMenu(menu, p);
    std::string out;
    for (QAction* a : menu.actions()) out.append(out.empty() ? "" : "|").append(a->text().toStdString());
    return out;
  };
  EXPECT_EQ(titles(pane('A')), "Rename Tab…|Close Tab");
  EXPECT_EQ(titles(pane('K')), "Rename Tab…|Close Tab|End Shell");
  EXPECT_EQ(titles(PaneID::page(page->id())), "Rename Tab…|Close Tab");
  k->setJoined(true);
  EXPECT_EQ(titles(pane('K')), "Rename Tab…|Close Tab") << "a joined shell is only watched";
  // Without this reset the last entry would be Close Tab, and the trigger below would test the
  // wrong action.
  k->setJoined(false);

  QMenu menu;
  b.fillTabMenu(menu, pane('K'));
  taken();
  menu.actions().back()->trigger();
  settle();
  EXPECT_TRUE(one().has_close()) << "End Shell ends it although another device started it";
}

TEST_F(PaneStackTest, ThePageMenuListsThePortsOfTheFirstShellWithAHandle) {
  auto d = desk('A');
  stacked(*d, 'A', 'B');
  // A has no handle any more; B, not shown, reports the ports.
  auto handles = d->handles();
  // Pane A stays in the stack and only its handle goes, so the menu has to pass over the shown
  // pane to find B's ports.
  handles.erase(pane('A').number);
  d->setHandles(handles);
  tv1::TerminalInfo info;
  auto* node = info.add_ports();
  node->set_port(3000);
  node->set_process("node");
  // This port names no process, so its entry is just ":8080", where the first reads ":3000 ·
  // node".
  info.add_ports()->set_port(8080);
  d->handle(pane('B').number)->setInfo(info);
  PaneTabBar& b = bar(d, 'A');
  QMenu menu;
  b.fillPageMenu(menu);
  std::string items;
  for (QAction* a : menu.actions()) items.append(items.empty() ? "" : "|").append(a->text().toStdString());
  EXPECT_EQ(items, "Ports of This Shell|:3000 · node|:8080|Web Page");

  // The ports and "Web Page" open pages beside the shell.
  for (QAction* a : {menu.actions()[1], menu.actions()[2], menu.actions().back()})
    EXPECT_TRUE(a->isEnabled()) << a->text().toStdString();
}

TEST_F(PaneStackTest, TheRenamePrompt) {
  auto d = desk('A');
  PaneTabBar& b = bar(d, 'A');
  struct Case {
    std::string typed;
    std::size_t button;  // 0 Cancel, 1 Clear Name, 2 Rename
    std::optional<std::string> name;
  };
  // The order matters, as each case starts from the name the last one left: Logs is set, kept on
  // cancel, removed by spaces, then Build is set and cleared although text was typed.
  const std::vector<Case> cases = {
      {"  Logs\t", 2, "Logs"},   // trimmed
      {"Other", 0, "Logs"},      // cancelled
      {"   ", 2, std::nullopt},  // spaces only: the name goes
      {"Build", 2, "Build"},
      {"ignored", 1, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    // A copy, because the prompt's choice changes the desk's own map and `it` must stay valid.
    const auto before = d->tab().tabNames();
    b.startRenaming(pane('A'));
    ASSERT_NE(b.renamePrompt(), nullptr);
    EXPECT_EQ(b.renaming(), pane('A'));
    const auto it = before.find(pane('A'));
    EXPECT_EQ(b.renamePrompt()->entry()->text().toStdString(), it == before.end() ? "" : it->second)
        << "the field starts with the tab's name, or empty";
    b.renamePrompt()->entry()->setText(QString::fromStdString(c.typed));
    b.renamePrompt()->choose(c.button);
    settle();
    const auto& names = d->tab().tabNames();
    const auto now = names.find(pane('A'));
    // A cleared name must be gone from the map; an entry holding an empty string would fail here.
    EXPECT_EQ(now == names.end() ? std::nullopt : std::optional(now->second), c.name);
    EXPECT_FALSE(b.renaming()) << "closing the prompt ends the renaming";
  }
}

TEST_F(PaneStackTest, LongTitlesAreCutAndTheStripScrolls) {
  auto d = desk('A');
  d->tab().setTabName(pane('A'), std::string(80, 'w'));
  for (char p : {'B', 'C', 'D', 'E', 'F'}) {
    stacked(*d, 'A', p);
    name(d, p);
  }
  PaneTabBar& b = bar(d, 'A');
  stacks_.back()->resize(300, 200);
  // Unlike the other tests this one measures widths, so the stack is shown and its events
  // processed to have the layout done.
  stacks_.back()->show();
  QCoreApplication::processEvents();
  // Eighty wide letters need more than 200 points, so the tab stops exactly at the limit.
  EXPECT_EQ(b.tab(pane('A'))->width(), PaneTab::kMaxWidth);
  EXPECT_GT(b.strip()->widget()->width(), b.strip()->viewport()->width()) << "the tabs run past the strip";
}

}  // namespace
}  // namespace norvo::app_panes
