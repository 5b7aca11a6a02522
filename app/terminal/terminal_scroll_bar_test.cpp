/*
 * Checks the scroll bar's arithmetic first as pure functions of a state and a height, then its
 * behaviour through synthetic mouse, hover and accessibility events. A fixture stands in for the
 * terminal: its closures record what the bar asks for and move the state at once, so a press runs
 * the full loop from event to closure to new thumb position. Timed cases wait on the real event
 * loop with generous upper limits and check lower bounds with a few milliseconds of slack. Most
 * cases use a bar 406 points high, which leaves a track of 400 and keeps the expected numbers
 * round.
 */
#include "app/terminal/terminal_scroll_bar.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>

namespace norvo::app_terminal {
namespace {

namespace tk = terminalkit;

// A state whose closures move it as a controller would, and record the calls.
struct ScrollFixture {
  ScrollFixture(std::int64_t liveTop, std::int64_t rows, std::int64_t top) {
    state->setLiveTop(liveTop);
    state->setRows(rows);
    state->setTop(top);
    // The closures hold this fixture's address, so a fixture must stay where it was built; a copy
    // would still write into the first one's vectors.
    state->scrollBy = [this](std::int64_t n) {
      by.push_back(n);
      // A positive count goes back into the history and so lowers the top: from 500, scrollBy(23)
      // gives 477 and scrollBy(-23) gives 523.
      state->setTop(std::clamp<std::int64_t>(state->top() - n, 0, state->liveTop()));
    };
    state->scrollTo = [this](std::int64_t line) {
      to.push_back(line);
      state->setTop(std::clamp<std::int64_t>(line, 0, state->liveTop()));
    };
  }
  std::shared_ptr<tk::TerminalScrollState> state = std::make_shared<tk::TerminalScrollState>();
  std::vector<std::int64_t> by, to;
};

// A move carries no button of its own, as Qt delivers it. The held argument is the button state
// after the event, hence none on a release.
void mouse(QWidget& w, QEvent::Type type, double y, Qt::MouseButtons held) {
  const QPointF p(7, y);
  QMouseEvent event(type, p, w.mapToGlobal(p), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held,
                    Qt::NoModifier);
  QApplication::sendEvent(&w, &event);
}

TEST(TerminalScrollBarTest, Geometry) {
  ScrollFixture f(1000, 24, 500);
  // The track is 406 - 2 * 3 = 400. The thumb's share, 24 of 1024 lines, would be 9.4 points and
  // is raised to 14; half way through the history its top is at 0.5 * (400 - 14) = 193.
  const auto g = TerminalScrollBar::geometry(*f.state, 406);
  EXPECT_EQ(g.track, 400);
  EXPECT_EQ(g.thumb, 14);
  EXPECT_EQ(g.offset, 193);
  struct Case {
    double y;
    // The last reachable thumb top is 400 - 14 = 386, which stands for the live top; positions
    // outside 0 to 386 clamp to the ends.
    std::int64_t line;
  } cases[] = {{-50, 0}, {0, 0}, {193, 500}, {386, 1000}, {900, 1000}};
  for (const auto& c : cases) EXPECT_EQ(TerminalScrollBar::lineAt(*f.state, c.y, 406), c.line) << c.y;
  // A track no longer than the thumb maps everything to the live top.
  EXPECT_EQ(TerminalScrollBar::lineAt(*f.state, 0, 16), 1000);
  ScrollFixture few(3, 24, 1);
  // With 3 lines of history the thumb is about 356 points, well over the minimum, so the plain
  // proportion holds.
  EXPECT_EQ(TerminalScrollBar::geometry(*few.state, 406).thumb, 24 * 400 / 27.0);
  ScrollFixture none(0, 24, 0);
  EXPECT_EQ(TerminalScrollBar::geometry(*none.state, 406).thumb, 400);
  EXPECT_EQ(TerminalScrollBar::lineAt(*none.state, 100, 406), 0);
}

TEST(TerminalScrollBarTest, APressBelowTheThumbPagesUntilTheThumbReachesThePointer) {
  ScrollFixture f(1000, 24, 0);
  TerminalScrollBar bar(f.state, 15, Qt::black, std::nullopt);
  bar.resize(15, 406);
  bar.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
  QSignalSpy ticks(&bar, &TerminalScrollBar::pageTick);
  QElapsedTimer clock;
  clock.start();
  // Widget y 203 is track y 200, well below a thumb that covers 0 to 14.
  mouse(bar, QEvent::MouseButtonPress, 203, Qt::LeftButton);
  // A page is the rows less one, so one line of context remains: 24 rows give 23, negative towards
  // the live screen.
  EXPECT_EQ(f.by, std::vector<std::int64_t>{-23}) << "the first page at once";
  ASSERT_TRUE(ticks.wait(5000));
  EXPECT_GE(clock.elapsed(), TerminalScrollBar::kFirstRepeatMs - 5);
  EXPECT_EQ(f.by.size(), 2u);
  const qint64 second = clock.elapsed();
  ASSERT_TRUE(ticks.wait(5000));
  EXPECT_GE(clock.elapsed() - second, TerminalScrollBar::kRepeatMs - 10);
  // The thumb's end at the pointer (y 200 in the track): top 482 at most.
  QTRY_VERIFY_WITH_TIMEOUT(TerminalScrollBar::geometry(*f.state, 406).offset + 14 >= 200, 10000);
  const auto pages = f.by.size();
  const int seen = ticks.count();
  // The timer keeps running while the button is held, so two further ticks show that they leave
  // the count of pages alone.
  QTRY_VERIFY_WITH_TIMEOUT(ticks.count() >= seen + 2, 5000);
  EXPECT_EQ(f.by.size(), pages) << "ticks past the pointer page nothing";
  EXPECT_EQ(bar.press().part, TerminalScrollPress::Part::pageDown);
  mouse(bar, QEvent::MouseButtonRelease, 203, Qt::NoButton);
  EXPECT_FALSE(bar.repeating());
  EXPECT_FALSE(bar.press().part);
}

TEST(TerminalScrollBarTest, DraggingTheThumbPastEitherEndAndWidthWhileHoveredOrPressed) {
  ScrollFixture f(1000, 24, 500);
  TerminalScrollBar bar(f.state, 15, Qt::black, Qt::white);
  bar.resize(15, 406);
  bar.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(&bar, &leave);  // wherever the platform put the pointer
  EXPECT_EQ(bar.thumbWidth(), 7);
  QEnterEvent enter(QPointF(7, 5), QPointF(7, 5), bar.mapToGlobal(QPointF(7, 5)));
  QApplication::sendEvent(&bar, &enter);
  EXPECT_EQ(bar.thumbWidth(), 11);
  QApplication::sendEvent(&bar, &leave);
  EXPECT_EQ(bar.thumbWidth(), 7);

  // The y is the inset, plus the thumb's offset, plus the 5 points of grab that the drag has to
  // preserve.
  mouse(bar, QEvent::MouseButtonPress, 3 + 193 + 5, Qt::LeftButton);  // on the thumb, 5 below its top
  EXPECT_EQ(bar.press().part, TerminalScrollPress::Part::slider);
  EXPECT_EQ(bar.thumbWidth(), 11);
  EXPECT_TRUE(f.by.empty()) << "grabbing the thumb pages nothing";
  mouse(bar, QEvent::MouseMove, -80, Qt::LeftButton);
  EXPECT_EQ(f.to.back(), 0);
  mouse(bar, QEvent::MouseMove, 900, Qt::LeftButton);
  EXPECT_EQ(f.to.back(), 1000);
  mouse(bar, QEvent::MouseMove, 3 + 193 + 5, Qt::LeftButton);
  EXPECT_EQ(f.to.back(), 500);
  mouse(bar, QEvent::MouseButtonRelease, 0, Qt::NoButton);
  EXPECT_EQ(bar.thumbWidth(), 7);

  // Storing what it holds again asks for no redraw; a new value does.
  const int asked = bar.redrawsAsked();
  f.state->setTop(f.state->top());
  f.state->setLiveTop(1000);
  f.state->setRows(24);
  f.state->setAlternate(false);
  EXPECT_EQ(bar.redrawsAsked(), asked);
  f.state->setRows(25);
  EXPECT_EQ(bar.redrawsAsked(), asked + 1);
}

TEST(TerminalScrollBarTest, NoHistoryOrTheAlternateScreenShowsNoThumbAndIgnoresPresses) {
  // The second round has 100 lines of history, so there it is the alternate screen alone that
  // hides the thumb.
  for (const bool alternate : {false, true}) {
    ScrollFixture f(alternate ? 100 : 0, 24, 0);
    f.state->setAlternate(alternate);
    TerminalScrollBarSlot shown(f.state, tk::TerminalScrollBarSetting::shown, Qt::black, Qt::white);
    shown.resize(15, 406);
    shown.show();
    EXPECT_TRUE(shown.bar()->isVisible()) << "the track is still drawn";
    EXPECT_FALSE(shown.bar()->thumbRect());
    mouse(*shown.bar(), QEvent::MouseButtonPress, 300, Qt::LeftButton);
    mouse(*shown.bar(), QEvent::MouseButtonRelease, 300, Qt::NoButton);
    EXPECT_TRUE(f.by.empty() && f.to.empty());
    EXPECT_EQ(TerminalScrollBar::valueText(*f.state), "");
    TerminalScrollBarSlot whileScrolling(f.state, tk::TerminalScrollBarSetting::whileScrolling, Qt::black, Qt::white);
    f.state->setMovedAt(tk::TerminalScrollState::Clock::now());
    EXPECT_FALSE(whileScrolling.barShown());
  }
  ScrollFixture f(100, 24, 0);
  TerminalScrollBarSlot off(f.state, tk::TerminalScrollBarSetting::off, Qt::black, Qt::white);
  EXPECT_EQ(off.bar(), nullptr);
  EXPECT_EQ(off.width(), 0);
}

TEST(TerminalScrollBarTest, WhileScrollingShowsForASecondAndAHalfAfterEachMoveAndWhileScrolledBack) {
  ScrollFixture f(100, 24, 100);
  TerminalScrollBarSlot slot(f.state, tk::TerminalScrollBarSetting::whileScrolling, Qt::black, Qt::white);
  EXPECT_FALSE(slot.barShown()) << "never moved, at the live screen";
  EXPECT_EQ(slot.bar()->track(), std::nullopt);
  QElapsedTimer clock;
  clock.start();
  f.state->setMovedAt(tk::TerminalScrollState::Clock::now());
  EXPECT_TRUE(slot.barShown());
  QTRY_VERIFY_WITH_TIMEOUT(!slot.barShown(), 5000);
  EXPECT_GE(clock.elapsed(), TerminalScrollBarSlot::kRecentMs - 5);

  f.state->setTop(40);
  f.state->setMovedAt(tk::TerminalScrollState::Clock::now());
  EXPECT_TRUE(slot.barShown());
  QTRY_VERIFY_WITH_TIMEOUT(!slot.recentlyMoved(), 5000);
  EXPECT_TRUE(slot.barShown()) << "scrolled back keeps the bar";
  // The recent move has already expired, so arriving at the live top hides the bar without a
  // further wait.
  f.state->setTop(100);
  EXPECT_FALSE(slot.barShown());
}

TEST(TerminalScrollBarTest, OneAccessibleElementThatPages) {
  ScrollFixture f(1000, 24, 500);
  TerminalScrollBar bar(f.state, 15, Qt::black, std::nullopt);
  bar.resize(15, 406);
  bar.show();
  QAccessibleInterface* element = QAccessible::queryAccessibleInterface(&bar);
  ASSERT_NE(element, nullptr);
  EXPECT_EQ(element->text(QAccessible::Name), "Scroll bar");
  EXPECT_EQ(element->text(QAccessible::Value), "50 %");
  EXPECT_EQ(element->childCount(), 0);
  ASSERT_NE(element->actionInterface(), nullptr);
  element->actionInterface()->doAction(QAccessibleActionInterface::increaseAction());
  element->actionInterface()->doAction(QAccessibleActionInterface::decreaseAction());
  // Increase goes towards the live screen, hence the negative page first; decrease brings the top
  // back to 500.
  EXPECT_EQ(f.by, (std::vector<std::int64_t>{-23, 23}));
  f.state->setTop(333);
  EXPECT_EQ(element->text(QAccessible::Value), "33 %");
  // A one-row view still pages a line.
  f.state->setRows(1);
  // Rows less one would be 0 here, so a page must be held to at least one line.
  bar.increment();
  EXPECT_EQ(f.by.back(), -1);
}

}  // namespace
}  // namespace norvo::app_terminal
