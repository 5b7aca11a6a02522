// The desk tab strip, offscreen with synthesized hovers and clicks: what it
// shows for no desks, the page and desks; its width limit, scrolling and
// leading room; the telnet lock; hovering; the close button; and each item
// of the close menu with its conditions.
#include "app/windows/window_tab_strip.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <QApplication>
#include <QCursor>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "app/kit/appearance.h"
#include "app/kit/colours.h"
#include "app/kit/dialog_view.h"
#include "app/panes/pane_stack.h"
#include "app/windows/chrome_symbols.h"
#include "app/windows/window_content.h"
#include "app/windows/windows_fixture.h"

namespace norvo::app_windows {
namespace {

using desks::SidebarDestination;
using testing::WindowsTest;

// Each test starts with one shown window and no desks, and acts on the window's model or sends
// events to the strip's widgets. The expectations read the widgets back, mostly with no event loop
// turn in between, so they also pin down that the strip follows the model at once.
class TabStrip : public WindowsTest {
 protected:
  // The base is set up first, since windows_ is its member. The window has to be shown here
  // because isVisible() is true only when the ancestors are visible too; the size settles how much
  // room the pills have before they scroll.
  void SetUp() override {
    WindowsTest::SetUp();
    window_ = &windows_->newWindow();
    window_->resize(1100, 720);
    window_->show();
  }
  desks::WindowModel& model() { return window_->model(); }
  WindowTabStrip& strip() { return *window_->content()->strip(); }
  // The caller's pointer keeps the desk alive after the model drops it, so tests can still read
  // its handles, close it twice or add it back.
  std::shared_ptr<desks::WindowTab> add(const std::vector<std::string>& keepers) {
    auto d = desk(keepers);
    model().addDesk(d, true);
    return d;
  }
  // Sends the event straight to the pill, leaving the real cursor where it is. Entering one pill
  // therefore sends no leave to another, and a test can deliver the two in whatever order it
  // needs.
  static void hover(QWidget* pill, bool in) {
    if (in) {
      QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
      QCoreApplication::sendEvent(pill, &enter);
    } else {
      QEvent leave(QEvent::Leave);
      QCoreApplication::sendEvent(pill, &leave);
    }
  }
  // One entry per pill, in strip order. isHidden() tells whether the button itself was hidden,
  // whatever its ancestors do, so a pill scrolled out of view still counts correctly.
  std::vector<bool> closeShown() {
    std::vector<bool> out;
    for (auto* pill : strip().pills()) out.push_back(!pill->closeButton()->isHidden());
    return out;
  }
  // The texts of the close menu of `desk`, submenus as "Title>item".
  std::vector<std::string> menuOf(const std::shared_ptr<desks::WindowTab>& desk, QMenu& menu) {
    // The menu belongs to the caller, so its actions live on after this returns and can be
    // triggered later, even once the model has changed.
    fillTabCloseMenu(menu, model(), desk);
    std::vector<std::string> out;
    for (QAction* a : menu.actions()) {
      if (a->isSeparator()) continue;
      out.push_back(a->text().toStdString());
      if (a->menu() != nullptr)
        for (QAction* sub : a->menu()->actions()) out.push_back(a->text().toStdString() + ">" + sub->text().toStdString());
    }
    return out;
  }
  // Searches the top level only and compares the raw text, "&" included; an entry of a submenu is
  // reached through the returned action's menu(). Gives null when nothing matches, so check before
  // triggering an item that may be absent.
  static QAction* item(QMenu& menu, const QString& text) {
    for (QAction* a : menu.actions())
      if (a->text() == text) return a;
    return nullptr;
  }
  // Terminal ids of the close messages in the order they were sent, which makes the order of
  // closing testable. Messages from before the step under test count too unless sent_ is cleared
  // first.
  std::vector<std::uint64_t> closedTerminals() const {
    std::vector<std::uint64_t> out;
    for (const auto& m : sent_->of(cv1::AppToCore::kClose)) out.push_back(m.close().terminal_id());
    return out;
  }
  // Marks all of the desk's shells as started by another device, the condition under which the
  // close menu offers "End Shells".
  void foreign(const std::shared_ptr<desks::WindowTab>& d) {
    for (const auto& [id, h] : d->handles()) h->setKeeperStartedByID("OTHER-DEVICE");
  }
  // Puts all of the desk's shells in the exited state, which makes the desk count as ended for
  // "Close Ended Desks".
  static void exited(const std::shared_ptr<desks::WindowTab>& d) {
    for (const auto& [id, h] : d->handles()) h->setState(session::TerminalHandle::Exited{0, ""});
  }

  // Address of the window that newWindow() returned by reference; null until SetUp() has run, and
  // never deleted here.
  MacWindowController* window_ = nullptr;
};

TEST_F(TabStrip, WithoutDesksThePagePillIsSelectedAndOnlyTheNewDeskButtonFollows) {
  EXPECT_TRUE(strip().pills().empty());
  EXPECT_TRUE(strip().pagePill()->selected());
  EXPECT_TRUE(strip().newTabButton()->isVisible());
  // "More" and the side panel button go with a selected desk, so neither shows yet. The sidebar
  // button stays away because the sidebar itself is not hidden.
  EXPECT_FALSE(strip().moreButton()->isVisible());
  EXPECT_FALSE(strip().panelButton()->isVisible());
  EXPECT_FALSE(strip().sidebarButton()->isVisible());
  // 52 and 28 are the default height and button of TabStripMetrics; the new-desk button is 4 wider
  // than it is high.
  EXPECT_EQ(strip().height(), 52);
  EXPECT_EQ(strip().newTabButton()->size(), QSize(32, 28));
}

TEST_F(TabStrip, ThePagePillNamesEachPage) {
  const std::vector<std::pair<SidebarDestination, QString>> pages = {
      {SidebarDestination::kHosts, "Hosts"},          {SidebarDestination::kRunning, "Running"},
      {SidebarDestination::kFiles, "SFTP"},           {SidebarDestination::kForwarding, "Port Forwarding"},
      {SidebarDestination::kSnippets, "Snippets"},    {SidebarDestination::kKeys, "Keys"},
      {SidebarDestination::kKnownHosts, "Known Hosts"}, {SidebarDestination::kHistory, "History"},
      {SidebarDestination::kHelp, "Help"},
  };
  for (const auto& [page, title] : pages) {
    // No refresh() follows: the title has to change through the model's own notification.
    model().setPage(page);
    EXPECT_EQ(strip().pageTitle()->text(), title);
  }
  // With a desk present, the click on the page pill must switch the view to the page without
  // removing that desk.
  add({"k1"});
  QTest::mouseClick(strip().pagePill(), Qt::LeftButton);
  EXPECT_TRUE(model().showsHosts());
  EXPECT_EQ(model().tabs().size(), 1u) << "the desks stay as they are";
}

TEST_F(TabStrip, SelectionHoverAndCloseButtons) {
  auto a = add({"k1"});
  auto b = add({"k2"});
  auto c = add({"k3"});
  model().selectDesk(0);
  EXPECT_TRUE(strip().pills()[0]->selected());
  EXPECT_FALSE(strip().pagePill()->selected());
  EXPECT_TRUE(strip().moreButton()->isVisible());
  EXPECT_TRUE(strip().panelButton()->isVisible());
  EXPECT_EQ(strip().panelButton()->toolTip(), "Show Side Panel");
  // The close button shows on the selected desk's pill and on the hovered one. Here A is selected
  // and nothing is hovered.
  EXPECT_EQ(closeShown(), (std::vector<bool>{true, false, false}));
  // Hover B, then C, then leave C: the newer hover is never cleared by the older pill.
  hover(strip().pills()[1], true);
  EXPECT_EQ(closeShown(), (std::vector<bool>{true, true, false}));
  hover(strip().pills()[2], true);
  // The strip remembers a single hovered desk, which goes from B to C. B's late leave names B, no
  // longer the hovered desk, so it must leave C in place; only C's own leave empties it.
  hover(strip().pills()[1], false);
  EXPECT_EQ(closeShown(), (std::vector<bool>{true, false, true}));
  hover(strip().pills()[2], false);
  EXPECT_EQ(closeShown(), (std::vector<bool>{true, false, false}));
  // A pill's context menu, chosen from away from the pill: its hover ends
  // with the menu, as the pill is told of no leave.
  hover(strip().pills()[1], true);
  // 200 below the strip is clear of the pills, so when the menu closes the pointer is over none of
  // them.
  QCursor::setPos(strip().mapToGlobal(QPoint(strip().width() / 2, strip().height() + 200)));
  // Queued before the context event is sent, so that it fires inside the menu's own event loop.
  // Without it the menu would stay open and the sendEvent() below would not return.
  QTimer::singleShot(0, [] {
    if (QWidget* menu = QApplication::activePopupWidget()) menu->close();
  });
  QContextMenuEvent context(QContextMenuEvent::Mouse, QPoint(5, 5), strip().pills()[1]->mapToGlobal(QPoint(5, 5)));
  QCoreApplication::sendEvent(strip().pills()[1], &context);
  EXPECT_EQ(closeShown(), (std::vector<bool>{true, false, false}));
  // The page shown: no desk selected, no close button but under the pointer.
  model().setShowsHosts(true);
  EXPECT_TRUE(strip().pagePill()->selected());
  EXPECT_EQ(closeShown(), (std::vector<bool>{false, false, false}));
  EXPECT_FALSE(strip().moreButton()->isVisible());
  hover(strip().pills()[2], true);
  EXPECT_EQ(closeShown(), (std::vector<bool>{false, false, true}));
  // A click selects; the close button closes at once, with no question.
  QTest::mouseClick(strip().pills()[1], Qt::LeftButton);
  EXPECT_EQ(model().selectedDesk(), b.get());
  EXPECT_FALSE(model().showsHosts());
  // Pill 1 is B, which the click has just selected. Closing it leaves A and C, and the check for
  // dialogs below confirms that none was opened to ask.
  QTest::mouseClick(strip().pills()[1]->closeButton(), Qt::LeftButton);
  ASSERT_EQ(model().tabs().size(), 2u);
  EXPECT_EQ(model().tabs()[0], a);
  EXPECT_EQ(model().tabs()[1], c);
  EXPECT_TRUE(window_->findChildren<app_kit::NVDialog*>().empty());
  model().setPanelOpen(true);
  EXPECT_EQ(strip().panelButton()->toolTip(), "Hide Side Panel");
}

TEST_F(TabStrip, PillsStopAtTheirLimitAndManyDesksScrollSideways) {
  auto d = add({"k1"});
  model().selectDesk(0);
  auto& h = *d->handles().begin()->second;
  // 120 wide letters need far more than 210, so the pill has to be cut at its limit.
  h.setTitle(std::string(120, 'w'));
  d->setHandles(d->handles());  // the title change reaches the strip
  strip().refresh();
  EXPECT_EQ(strip().pills()[0]->width(), WindowTabStrip::kDeskPillLimit);
  for (int i = 0; i < 14; ++i) add({fmt::format("m{}", i)});
  strip().refresh();
  // Layouts settle when their events are handled; the widths below are read only after that.
  QCoreApplication::processEvents();
  const int viewport = strip().pillArea()->viewport()->width();
  EXPECT_GT(strip().pillArea()->widget()->width(), viewport);
  // Pills keep their natural width when room runs out, rather than being squeezed: a row that
  // wants 90 gets 90, one that wants 900 gets 210. That is why 15 desks overflow the viewport and
  // the scroll bar gets a range.
  for (auto* pill : strip().pills()) EXPECT_EQ(pill->width(), std::min(pill->row()->sizeHint().width(), 210));
  EXPECT_GT(strip().pillArea()->horizontalScrollBar()->maximum(), 0);
}

TEST_F(TabStrip, TheFirstItemStartsTenPointsInPlusTheInsetWhileTheSidebarIsHidden) {
  // A strip of its own, so the inset is known. Its actions are empty functions, and this test
  // clicks nothing that would call them.
  WindowTabStrip own(model(), {TabStripMetrics{}, 78, true}, {});
  own.resize(900, 52);
  own.show();
  QCoreApplication::processEvents();
  EXPECT_EQ(own.pillArea()->geometry().left(), 10);
  own.setSidebarHidden(true);
  QCoreApplication::processEvents();
  EXPECT_TRUE(own.sidebarButton()->isVisible());
  // 10 of margin plus the inset of 78. With the sidebar shown the inset is not applied, and the
  // pill area starts at 10.
  EXPECT_EQ(own.sidebarButton()->geometry().left(), 88);
  EXPECT_EQ(own.sidebarButton()->toolTip(), "Show Sidebar");
}

TEST_F(TabStrip, OneLockPerDeskWithATelnetConsole) {
  auto both = add({"k1", "k2"});
  auto two = add({"k3", "k4"});
  auto none = add({"k5"});
  // Gives a telnet console to the first n shells in the order of the handle map; the rest keep
  // theirs.
  auto telnet = [](const std::shared_ptr<desks::WindowTab>& d, std::size_t n) {
    std::size_t i = 0;
    for (const auto& [id, h] : d->handles())
      if (i++ < n) h->setConsole(session::Console{hosts::HostConnection::kTelnet, {"telnet"}});
  };
  telnet(both, 1);
  telnet(two, 2);
  strip().refresh();
  std::vector<bool> locks;
  for (auto* pill : strip().pills()) locks.push_back(!pill->lock()->isHidden());
  // One telnet shell out of two is enough for the lock, and two still give a single lock, as a
  // pill has just one label for it.
  EXPECT_EQ(locks, (std::vector<bool>{true, true, false}));
  EXPECT_EQ(strip().pills()[0]->lock()->toolTip(), "Telnet: not encrypted");
  EXPECT_TRUE(strip().pills()[0]->zoomMark()->isHidden());
}

// The marks and buttons draw their symbols only as they appear or change:
// one shown after the appearance changed, or a button whose state changed,
// holds the symbol in the colours now in force.
TEST_F(TabStrip, SymbolsShowInTheColoursInForceWhenTheyAppear) {
  auto d = add({"k1"});
  DeskPill* pill = strip().pills()[0];
  // QImage counts images of different formats as unequal even when they look the same, so both are
  // brought to one format first.
  auto same = [](const QPixmap& shown, const QPixmap& wanted) {
    return shown.toImage().convertToFormat(QImage::Format_ARGB32) ==
           wanted.toImage().convertToFormat(QImage::Format_ARGB32);
  };
  // Asked for at a pixel ratio of 2, so a side of 9 is drawn 18 pixels across.
  auto icon = [](QToolButton* button, double side) { return button->icon().pixmap(QSize(side, side), 2.0); };
  // 13 + 2 = 15 with the default text size.
  const double side = TabStripMetrics{}.text + 2;
  for (const char* appearance : {"dark", "light"}) {
    SCOPED_TRACE(appearance);
    app_kit::Appearance::instance().follow(appearance);
    QCoreApplication::processEvents();
    EXPECT_TRUE(same(icon(pill->closeButton(), 9),
                     symbolPixmap("xmark", 9, app_kit::resolved(kit::palette().secondaryText))));
  }
  // The lock appears only now, in the dark appearance it was hidden through.
  app_kit::Appearance::instance().follow("dark");
  QCoreApplication::processEvents();
  EXPECT_TRUE(pill->lock()->isHidden());
  // The lock stayed hidden through the switches above, so its symbol must be drawn as it appears,
  // in the dark colours and not in those of an earlier appearance.
  d->firstHandle()->setConsole(session::Console{hosts::HostConnection::kTelnet, {"telnet"}});
  strip().refresh();
  ASSERT_FALSE(pill->lock()->isHidden());
  EXPECT_TRUE(same(pill->lock()->pixmap(), symbolPixmap("lock.open", 10, app_kit::resolved(kit::palette().warning))));
  // The side panel's button turns to the accent while the panel is open.
  QToolButton* panel = strip().panelButton();
  EXPECT_TRUE(same(icon(panel, side),
                   symbolPixmap("sidebar.right", side, app_kit::resolved(kit::palette().secondaryText))));
  model().setPanelOpen(true);
  EXPECT_TRUE(same(icon(panel, side), symbolPixmap("sidebar.right", side, app_kit::resolved(kit::palette().accent))));
  // The appearance is one instance for the whole process and outlives this window; left dark, it
  // would carry over into the tests that run next.
  app_kit::Appearance::instance().follow("light");
}

// A desk whose shell reports work shows the turning spinner named
// "Working"; once the work is done its dot comes back.
TEST_F(TabStrip, ABusyDeskShowsTheWorkingSpinner) {
  auto d = add({"k1"});
  // A local copy: changing it does nothing to the shell until setAttention() hands it back, which
  // is why that call is repeated after the second change.
  session::PaneAttention attention = d->firstHandle()->attention();
  attention.status.set_state("working");
  d->firstHandle()->setAttention(attention);
  strip().refresh();
  app_panes::TabMarkView* marks = strip().pills()[0]->marks();
  EXPECT_TRUE(marks->showsSpinner());
  auto* spinner = marks->findChild<app_panes::BusySpinner*>();
  ASSERT_NE(spinner, nullptr);
  EXPECT_EQ(spinner->accessibleName(), "Working");
  attention.status.set_state("");
  d->firstHandle()->setAttention(attention);
  strip().refresh();
  EXPECT_FALSE(marks->showsSpinner());
  EXPECT_EQ(marks->shownMark(), desks::TabMarks::Mark::kIdleDot);
}

TEST_F(TabStrip, CloseMenuItemsAppearOnlyWhenTheyApply) {
  auto only = add({"k1"});
  {
    QMenu menu;
    // A lone desk has nothing to merge into and no others to close, and its shell was not marked
    // as another device's.
    EXPECT_EQ(menuOf(only, menu), (std::vector<std::string>{"Close Desk"}));
  }
  auto second = add({"k2"});
  foreign(second);
  {
    QMenu menu;
    EXPECT_EQ(menuOf(second, menu),
              (std::vector<std::string>{"Merge Into", "Merge Into>" + model().title(*only), "Close Desk",
                                        "End Shells", "Close Other Desks"}));
  }
  // A foreign shell only watched, gone or exited can be ended by nobody here.
  auto& h = *second->handles().begin()->second;
  h.setJoined(true);
  {
    QMenu menu;
    EXPECT_EQ(item(menu, "End Shells"), nullptr);
    // One fewer than the five texts above, counting the submenu's entry: "End Shells" has gone and
    // the others remain.
    EXPECT_EQ(menuOf(second, menu).size(), 4u);
  }
  // Joined is taken back first, so that the exited state alone has to keep "End Shells" out.
  h.setJoined(false);
  h.setState(session::TerminalHandle::Exited{0, ""});
  {
    QMenu menu;
    menuOf(second, menu);
    EXPECT_EQ(item(menu, "End Shells"), nullptr);
    EXPECT_EQ(item(menu, "Close Ended Desks"), nullptr) << "the only ended desk is the menu's own";
    EXPECT_EQ(menu.actions().front()->text(), "Merge Into");
  }
  // A desk's name is listed as it reads: its "&" is no key letter's mark.
  only->tab().setName("R&D\tlab");
  {
    QMenu menu;
    menuOf(second, menu);
    const QAction* target = item(menu, "Merge Into")->menu()->actions().front();
    // The tab character becomes a space and "&" is doubled, which a menu shows as one "&".
    // iconText() strips the key letter marks, so it gives the name as the user reads it.
    EXPECT_EQ(target->text(), "R&&D lab");
    EXPECT_EQ(target->iconText(), "R&D lab");
  }
}

TEST_F(TabStrip, CloseOtherDesksClosesTheLastFirst) {
  auto a = add({"k1"});
  auto b = add({"k2"});
  auto c = add({"k3"});
  QMenu menu;
  menuOf(a, menu);
  // Drops what adding the desks may have sent, so that only messages from the menu choice are
  // compared.
  sent_->clear();
  item(menu, "Close Other Desks")->trigger();
  ASSERT_EQ(model().tabs().size(), 1u);
  EXPECT_EQ(model().tabs()[0], a);
  const auto idB = b->handles().begin()->first, idC = c->handles().begin()->first;
  // The desks stand as A, B, C; C's terminal is closed before B's, and A's not at all.
  EXPECT_EQ(closedTerminals(), (std::vector<std::uint64_t>{idC, idB}));
}

TEST_F(TabStrip, CloseEndedDesksClosesTheEndedOnesTheMenusOwnIncluded) {
  auto a = add({"k1"});
  auto b = add({"k2"});
  auto c = add({"k3"});
  exited(a);
  exited(c);
  QMenu menu;
  menuOf(a, menu);
  // The item is offered because C has ended besides the menu's own desk. Once chosen it closes A
  // as well, leaving B.
  ASSERT_NE(item(menu, "Close Ended Desks"), nullptr);
  item(menu, "Close Ended Desks")->trigger();
  ASSERT_EQ(model().tabs().size(), 1u);
  EXPECT_EQ(model().tabs()[0], b);
}

TEST_F(TabStrip, MergeAndEndShellsGoThroughTheModelAndCheckAgainWhenChosen) {
  auto a = add({"k1"});
  auto b = add({"k2"});
  foreign(b);
  QMenu menu;
  menuOf(b, menu);
  QAction* merge = item(menu, "Merge Into")->menu()->actions().front();
  QAction* end = item(menu, "End Shells");
  ASSERT_NE(end, nullptr);
  // The menu was filled while B was in the model, and its actions are still there to trigger. They
  // must find that B has gone and do nothing: no merge into A and no message to remove kept
  // shells.
  model().removeDesk(*b);  // gone before the choice: nothing happens
  end->trigger();
  merge->trigger();
  EXPECT_EQ(model().tabs().size(), 1u);
  EXPECT_TRUE(sent_->of(cv1::AppToCore::kRemoveKept).empty());
  model().addDesk(b, true);
  // A new menu, since the first still holds its earlier items. A is the only other desk, so the
  // first merge target is A, which ends up with its own shell and B's.
  QMenu again;
  menuOf(b, again);
  item(again, "Merge Into")->menu()->actions().front()->trigger();
  ASSERT_EQ(model().tabs().size(), 1u);
  EXPECT_EQ(model().tabs()[0], a);
  EXPECT_EQ(a->handles().size(), 2u);
}

// Switched at run time, both ways, the chrome takes the new appearance at
// once: the pane tabs' strip is drawn in the bar's own colour (not a fill of
// its own), the selected desk's title in the text colour of the appearance.
TEST_F(TabStrip, TheStripsFollowTheAppearanceBothWays) {
  auto d = desk({"k1"});
  auto more = shell("k2");
  // The second shell has to be in both places: in the desk's handles, and in its tab model as a
  // pane. Placing it as a tab beside the focused pane is what gives the pane tab bar its two tabs.
  auto handles = d->handles();
  handles[more->id()] = more;
  d->setHandles(handles);
  d->tab().insert(desks::PaneID::terminal(more->id()), desks::TabModel::Placement::tab(d->tab().focus()));
  d->tab().setName("work");
  model().addDesk(d, true);
  QCoreApplication::processEvents();
  auto* bar = window_->findChild<app_panes::PaneTabBar*>();
  ASSERT_NE(bar, nullptr);
  ASSERT_EQ(bar->tabs().size(), 2u);
  // Three steps cover a switch in each direction, dark to light and light to dark, on the same
  // widgets.
  for (const char* appearance : {"dark", "light", "dark"}) {
    SCOPED_TRACE(appearance);
    app_kit::Appearance::instance().follow(appearance);
    QCoreApplication::processEvents();
    // Past the two tabs, in the strip's free room.
    const QImage picture = bar->grab().toImage();
    const QWidget* last = bar->tabs().back();
    // 40 to the right of the last tab's edge and halfway down, where no tab covers the bar.
    const QPoint room(last->mapTo(bar, QPoint(last->width() + 40, 0)).x(), bar->height() / 2);
    EXPECT_EQ(picture.pixelColor(room).name().toStdString(),
              app_kit::resolved(kit::palette().barBackground).name().toStdString());
    QLabel* title = nullptr;
    // The pill hands out its title only as text, so the label is found by the name given to the
    // desk above.
    for (QLabel* label : strip().pills().front()->findChildren<QLabel*>())
      if (label->text() == "work") title = label;
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->palette().color(QPalette::WindowText).name().toStdString(),
              app_kit::resolved(kit::palette().primaryText).name().toStdString());
  }
  app_kit::Appearance::instance().follow("light");
}

TEST_F(TabStrip, TheContextMenuStartsWithRename) {
  std::vector<desks::WindowTab*> renamed;
  auto a = add({"k1"});
  WindowTabStrip::Actions actions{};
  // Only rename is set; the strip's other actions stay empty and are not used here.
  actions.rename = [&](desks::WindowTab& d) { renamed.push_back(&d); };
  WindowTabStrip own(model(), {}, actions);
  QMenu menu;
  own.fillContextMenu(menu, a);
  ASSERT_FALSE(menu.actions().empty());
  EXPECT_EQ(menu.actions().front()->text(), "Rename Desk…");
  menu.actions().front()->trigger();
  EXPECT_EQ(renamed, std::vector<desks::WindowTab*>{a.get()});
}

TEST_F(TabStrip, TheFreeRoomMovesTheWindowOnlyOnceDragged) {
  int moves = 0;
  // Takes the place of the window system's move, so that the test counts calls and no real window
  // drag begins.
  strip().moveWindow = [&] { ++moves; };
  // With no desks the middle of the strip is free room: the page pill and the new-desk button are
  // the only items shown.
  const QPoint at(strip().width() / 2, strip().height() / 2);
  // `button` is the one that caused the event, none for a move; `held` is what is down afterwards,
  // so a release of the left button passes none.
  const auto send = [&](QEvent::Type type, QPoint where, Qt::MouseButton button, Qt::MouseButtons held) {
    QMouseEvent event(type, QPointF(where), QPointF(strip().mapToGlobal(where)), button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(&strip(), &event);
  };
  // One short of the drag distance and one past it: with a distance of 10, these lie 9 and 11 from
  // the press.
  const QPoint near = at + QPoint(QApplication::startDragDistance() - 1, 0);
  const QPoint far = at + QPoint(QApplication::startDragDistance() + 1, 0);

  // A click, or a press that barely moves, leaves the window where it is.
  send(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
  send(QEvent::MouseMove, near, Qt::NoButton, Qt::LeftButton);
  send(QEvent::MouseButtonRelease, near, Qt::LeftButton, Qt::NoButton);
  EXPECT_EQ(moves, 0);
  // Moving without the button down after that starts nothing either.
  send(QEvent::MouseMove, far, Qt::NoButton, Qt::NoButton);
  EXPECT_EQ(moves, 0);
  // A drag moves it, once.
  send(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
  send(QEvent::MouseMove, far, Qt::NoButton, Qt::LeftButton);
  // The press is forgotten once the move has begun, so going 20 further in the same drag must not
  // call moveWindow again.
  send(QEvent::MouseMove, far + QPoint(20, 0), Qt::NoButton, Qt::LeftButton);
  send(QEvent::MouseButtonRelease, far, Qt::LeftButton, Qt::NoButton);
  EXPECT_EQ(moves, 1);
}

}  // namespace
}  // namespace norvo::app_windows
