// Pane and desk drags with the real mouse: the test runs itself again on an
// X server of its own (Xvfb, with xcb), where `xdotool` presses, moves and
// lets go of the pointer while Qt runs the drags. A pane tab dropped on the
// end of another window's strip becomes a desk there; a tab dropped on an
// edge of its own place splits it out, with the edge highlight and its label
// saved as a screenshot; a desk pill dropped on another reorders the strip,
// and one dropped on the strip's free room goes last, the bar showing after
// the last pill; a tab dropped on another stack's tab goes in before it (the
// bar on the tab saved as a screenshot) and a stack's grip carries the whole stack,
// while the stack onto its own place and a desk onto a tab are refused; a
// second program dragging the same type onto a window is refused.
//
// Offscreen, the refusals that need no drag are checked directly.
#include "app/kit/testing/under_x.h"
#include "app/windows/drag_drop.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDrag>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QLabel>
#include <QMimeData>
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "app/testing/screenshot.h"
#include "app/windows/least_views.h"
#include "app/windows/window_tab_strip.h"
#include "app/windows/window_content.h"
#include "app/windows/windows_fixture.h"

namespace norvo::app_windows {
namespace {

using desks::PaneID;
using testing::WindowsTest;

constexpr char kUnderX[] = "NORVO_DRAGS_UNDER_X";
constexpr char kForeign[] = "NORVO_FOREIGN_DRAG";

bool underX() { return std::getenv(kUnderX) != nullptr; }

// Runs the event loop until `done` holds or 20 seconds have passed.
bool waitFor(const std::function<bool()>& done) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > 20000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  return true;
}

// ---- Offscreen: a drop that does not come from this process is refused.

class DragDrop : public WindowsTest {};

TEST_F(DragDrop, ADropFromOutsideThisProcessOrWithoutThePrivateTypeIsRefused) {
  if (underX()) GTEST_SKIP();
  MacWindowController& window = windows_->newWindow();
  auto d = desk({"k1", "k2"});
  window.model().addDesk(d, true);
  window.show();
  PaneDragging::shared().begin(
      desks::PaneDragItem::ofPane(window.model().id(), d->id(), d->tab().tree().leaves().front()));
  PaneDragging::shared().end();
  const std::vector<PaneID> before = d->tab().tree().leaves();

  QWidget* place = window.content()->panes()->findChildren<PaneStack*>().back()->place();
  for (bool typed : {true, false}) {
    SCOPED_TRACE(typed);
    QMimeData data;
    data.setData(typed ? kPaneMimeType : "text/plain", QByteArray());
    const QPointF at(place->width() * 0.9, place->height() / 2.0);
    QDragEnterEvent enter(at.toPoint(), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(place, &enter);
    EXPECT_FALSE(enter.isAccepted());
    QDropEvent drop(at, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    EXPECT_FALSE(PaneDragging::shared().dropped(&drop)) << "no drag of this process is under way";
    QApplication::sendEvent(place, &drop);
    EXPECT_FALSE(drop.isAccepted());
  }
  QCoreApplication::processEvents();
  EXPECT_EQ(d->tab().tree().leaves(), before);
  EXPECT_EQ(window.model().tabs().size(), 1u);
}

// After every save each desk of two or more kept shells is handed to them.
TEST_F(DragDrop, EverySaveSharesTheDesksArrangements) {
  windows_->restore({});
  MacWindowController& window = windows_->newWindow();
  auto shared = desk({"00000000000000a1", "00000000000000a2"});
  window.model().addDesk(shared, true);
  window.model().addDesk(desk({"00000000000000b1"}), false);
  sent_->clear();
  windows_->save();
  std::map<std::uint64_t, std::string> texts;
  for (const auto& m : sent_->of(cv1::AppToCore::kSetArrangement))
    texts[m.set_arrangement().terminal_id()] = m.set_arrangement().arrangement();
  ASSERT_EQ(texts.size(), 2u);
  for (const auto& [id, handle] : shared->handles()) {
    ASSERT_TRUE(texts.contains(id));
    EXPECT_EQ(layout::SharedArrangement::fromJson(texts[id])->id, shared->id().text());
  }
}

// ---- Under X

// Runs this test program again under Xvfb for the suite below; it passes
// when every test there passes.
TEST(DragDropScreenshot, RealMouseDragsUnderXvfb) {
  if (underX()) GTEST_SKIP();
  app_kit::testing::rerunUnderX(kUnderX, "1600x1000x24", "DragDropX.*");
}

class DragDropX : public WindowsTest {
 protected:
  void SetUp() override {
    if (!underX()) GTEST_SKIP() << "runs under Xvfb through DragDropScreenshot";
    WindowsTest::SetUp();
  }
  // Presses at `from`, moves to `to` and, unless `hold`, lets go there.
  // The pointer is left alone until the last of these has finished.
  void drag(QPoint from, QPoint to, bool hold = false) {
    ASSERT_TRUE(settled());
    QStringList args = {"mousemove", QString::number(from.x()), QString::number(from.y()), "sleep", "0.2",
                        "mousedown", "1", "sleep", "0.2"};
    // In steps, so that the drag starts and each target sees the pointer arrive.
    for (int step = 1; step <= 4; ++step) {
      const QPoint at = from + (to - from) * step / 4;
      args << "mousemove" << QString::number(at.x()) << QString::number(at.y()) << "sleep" << "0.2";
    }
    args << "mousemove" << QString::number(to.x() + 1) << QString::number(to.y()) << "sleep" << "0.2";
    args << "mousemove" << QString::number(to.x()) << QString::number(to.y()) << "sleep" << "0.3";
    if (!hold) args << "mouseup" << "1";
    xdotool(args);
  }
  void release() { xdotool({"mouseup", "1"}); }
  void xdotool(const QStringList& args) {
    auto& run = runs_.emplace_back(std::make_unique<QProcess>());
    run->start("xdotool", args);
  }
  bool settled() {
    return waitFor([&] {
      return std::all_of(runs_.begin(), runs_.end(), [](const auto& r) { return r->state() == QProcess::NotRunning; });
    });
  }
  static QPoint centre(QWidget* w, QRect r) { return w->mapToGlobal(r.center()); }

  // Two windows side by side: the first with a stack of three and a single
  // shell, the second with one shell.
  void open() {
    first_ = &windows_->newWindow();
    second_ = &windows_->newWindow();
    stack_ = desk({"k-a"});
    for (const char* keeper : {"k-b", "k-c"}) {
      auto more = shell(keeper);
      auto handles = stack_->handles();
      handles[more->id()] = more;
      stack_->setHandles(handles);
      stack_->tab().insert(PaneID::terminal(more->id()),
                           desks::TabModel::Placement::tab(stack_->tab().tree().firstLeaf()));
    }
    stack_->tab().show(stack_->tab().allPanes().front());
    single_ = desk({"k-x"});
    first_->model().addDesk(stack_, true);
    first_->model().addDesk(single_, false);
    first_->model().selectDesk(0);
    second_->model().addDesk(desk({"k-e"}), true);
    first_->setGeometry(20, 40, 760, 520);
    second_->setGeometry(820, 40, 700, 520);
    first_->show();
    second_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(first_));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(second_));
  }
  // The bar of the place that stacks tabs.
  app_panes::PaneTabBar* bar() const {
    for (auto* stack : first_->content()->panes()->findChildren<PaneStack*>())
      if (stack->tabBar()->tabs().size() > 1 && stack->isVisible()) return stack->tabBar();
    return nullptr;
  }

  MacWindowController* first_ = nullptr;
  MacWindowController* second_ = nullptr;
  std::shared_ptr<desks::WindowTab> stack_, single_;
  std::vector<std::unique_ptr<QProcess>> runs_;
};

TEST_F(DragDropX, TabsAndPillsMoveWithTheRealMouse) {
  open();
  app_panes::PaneTabBar* tabs = bar();
  ASSERT_NE(tabs, nullptr);
  ASSERT_EQ(tabs->tabs().size(), 3u);

  // The shown tab onto the end of the second window's strip: a new desk
  // there, selected. (A press on another tab would show it first.)
  const PaneID a = stack_->tab().allPanes()[0];
  WindowTabStrip* strip = second_->content()->strip();
  const QPoint stripEnd =
      strip->mapToGlobal(QPoint(strip->newTabButton()->geometry().right() + 60, strip->height() / 2));
  drag(centre(tabs->tabs()[0], tabs->tabs()[0]->rect()), stripEnd);
  ASSERT_TRUE(waitFor([&] { return second_->model().tabs().size() == 2; }));
  EXPECT_EQ(second_->model().selected(), 1);
  EXPECT_EQ(second_->model().tabs()[1]->tab().allPanes(), std::vector<PaneID>{a});
  EXPECT_EQ(first_->model().tabs().size(), 2u) << "the first window keeps its other desks";
  EXPECT_EQ(stack_->tab().allPanes().size(), 2u);
  EXPECT_TRUE(waitFor([] { return !PaneDragging::shared().active(); }));

  // The tab now shown onto the right edge of its own place: held, the highlight
  // reads "New Split"; let go, the place splits.
  ASSERT_TRUE(waitFor([&] { return bar() != nullptr && bar()->tabs().size() == 2; }));
  tabs = bar();
  auto* stack = qobject_cast<PaneStack*>(tabs->parentWidget());
  ASSERT_NE(stack, nullptr);
  QWidget* place = stack->place();
  const QPoint edge = place->mapToGlobal(QPoint(place->width() - 20, place->height() / 2));
  // The drag runs its own event loop until the button is let go, so the
  // highlight is looked for from a timer inside it, which then lets go (at
  // the latest after 15 seconds, so that nothing waits for ever).
  const int half = place->width() / 2;
  QString label;
  QRect area;
  int ticks = 0;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    // On the way the pointer crosses other zones; the right edge is where it stops.
    for (auto* h : place->findChildren<DropHighlight*>()) {
      if (!h->isVisible() || h->label().isEmpty() || h->area().left() != half) continue;
      label = h->label();
      area = h->area();
      app_testing::saveScreenshot(*first_, "drag-edge-highlight");
    }
    if (!label.isEmpty() || ++ticks > 300) {
      watch.stop();
      release();
    }
  });
  watch.start(50);
  drag(centre(tabs->tabs()[0], tabs->tabs()[0]->rect()), edge, true);
  ASSERT_TRUE(waitFor([&] { return !watch.isActive() && !PaneDragging::shared().active(); }));
  ASSERT_TRUE(settled());
  EXPECT_EQ(label.toStdString(), "New Split");
  EXPECT_EQ(area.left(), half);
  ASSERT_TRUE(waitFor([&] { return stack_->tab().tree().isSplit(); }));
  EXPECT_EQ(stack_->tab().tree().asSplit()->axis, layout::SplitAxis::kHorizontal);
  EXPECT_TRUE(waitFor([] { return !PaneDragging::shared().active(); }));

  // The second desk's pill dropped on the first's: the strip is reordered.
  WindowTabStrip* own = first_->content()->strip();
  ASSERT_TRUE(waitFor([&] { return own->pills().size() == 2; }));
  drag(centre(own->pills()[1], own->pills()[1]->rect()), centre(own->pills()[0], own->pills()[0]->rect()));
  ASSERT_TRUE(waitFor([&] { return first_->model().tabs()[0] == single_; }));
  EXPECT_EQ(first_->model().tabs()[1], stack_);
  EXPECT_EQ(first_->model().selectedDesk(), single_.get());
  EXPECT_TRUE(sent_->of(cv1::AppToCore::kClose).empty());
  EXPECT_TRUE(sent_->of(cv1::AppToCore::kDetach).empty());
}

// Three places, A B (stacked, A shown) | X | Y, in one window.
TEST_F(DragDropX, TabOnTabAndTheGripMoveWhatTheyCarry) {
  MacWindowController& window = windows_->newWindow();
  auto d = desk({"k-a", "k-x", "k-y"});
  const auto leaves = d->tab().tree().leaves();
  const PaneID a = leaves[0], x = leaves[1], y = leaves[2];
  auto b = shell("k-b");
  auto handles = d->handles();
  handles[b->id()] = b;
  d->setHandles(handles);
  const PaneID pb = PaneID::terminal(b->id());
  d->tab().insert(pb, desks::TabModel::Placement::tab(a));
  d->tab().show(a);
  window.model().addDesk(d, true);
  window.model().addDesk(desk({"k-z"}), false);
  window.model().selectDesk(0);
  window.setGeometry(20, 40, 1200, 560);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  auto barOf = [&](PaneID pane) -> app_panes::PaneTabBar* {
    for (auto* stack : window.content()->panes()->findChildren<PaneStack*>())
      if (stack->isVisible() && stack->tabBar()->tab(pane) != nullptr) return stack->tabBar();
    return nullptr;
  };
  // A press on a pane that has not the focus would focus it first, and the
  // window would build its bars anew under the pointer.
  window.model().focusPane(x, *d);
  QTest::qWait(300);
  ASSERT_TRUE(waitFor([&] { return barOf(x) != nullptr && barOf(pb) != nullptr; }));

  // X's tab onto B's tab: X goes in before B, shown and focused, and its
  // emptied place goes away. While it hovers, B's tab carries the bar.
  app_panes::PaneTab* from = barOf(x)->tab(x);
  app_panes::PaneTab* onto = barOf(pb)->tab(pb);
  bool marked = false;
  int ticks = 0;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    // Looked up on each tick: the window may build its bars anew meanwhile.
    app_panes::PaneTabBar* now = barOf(pb);
    for (auto* h : now != nullptr ? now->tab(pb)->findChildren<DropHighlight*>() : QList<DropHighlight*>{}) {
      if (!h->isVisible() || h->area().width() != 3 || h->area().left() != 0) continue;
      if (!marked) app_testing::saveScreenshot(window, "drag-tab-on-tab");
      marked = true;
    }
    if (marked || ++ticks > 300) {
      watch.stop();
      release();
    }
  });
  watch.start(50);
  drag(centre(from, from->rect()), onto->mapToGlobal(QPoint(6, onto->height() / 2)), true);
  ASSERT_TRUE(waitFor([&] { return !watch.isActive() && !PaneDragging::shared().active(); }));
  ASSERT_TRUE(settled());
  EXPECT_TRUE(marked) << "the bar before B while hovering";
  ASSERT_TRUE(waitFor([&] { return d->tab().tree().leaves().size() == 2; }));
  EXPECT_EQ(d->tab().stack(x), (std::vector<PaneID>{a, x, pb}));
  EXPECT_EQ(d->tab().tree().leaves(), (std::vector<PaneID>{x, y}));
  EXPECT_EQ(d->tab().focus(), x);

  // The stack's grip onto its own place is refused: nothing moves.
  ASSERT_TRUE(waitFor([&] { return barOf(x) != nullptr && barOf(y) != nullptr; }));
  QWidget* grip = barOf(x)->grip();
  auto* own = qobject_cast<PaneStack*>(barOf(x)->parentWidget());
  ASSERT_NE(own, nullptr);
  drag(centre(grip, grip->rect()), centre(own->place(), own->place()->rect()));
  ASSERT_TRUE(settled());
  ASSERT_TRUE(waitFor([] { return !PaneDragging::shared().active(); }));
  QTest::qWait(100);
  EXPECT_EQ(d->tab().tree().leaves(), (std::vector<PaneID>{x, y}));

  // A desk's pill dropped on a pane tab is refused as well.
  WindowTabStrip* strip = window.content()->strip();
  ASSERT_EQ(strip->pills().size(), 2u);
  app_panes::PaneTab* tabY = barOf(y)->tab(y);
  drag(centre(strip->pills()[1], strip->pills()[1]->rect()), centre(tabY, tabY->rect()));
  ASSERT_TRUE(settled());
  ASSERT_TRUE(waitFor([] { return !PaneDragging::shared().active(); }));
  QTest::qWait(100);
  EXPECT_EQ(window.model().tabs().size(), 2u);
  EXPECT_EQ(d->tab().allPanes().size(), 4u);

  // The grip onto the right edge of Y's place: the whole stack moves there,
  // in its order, with X still shown.
  grip = barOf(x)->grip();
  auto* target = qobject_cast<PaneStack*>(barOf(y)->parentWidget());
  ASSERT_NE(target, nullptr);
  QWidget* place = target->place();
  drag(centre(grip, grip->rect()), place->mapToGlobal(QPoint(place->width() - 15, place->height() / 2)));
  ASSERT_TRUE(waitFor([&] { return d->tab().tree().leaves() == std::vector<PaneID>{y, x}; }))
      << d->tab().tree().leaves().size();
  EXPECT_EQ(d->tab().stack(x), (std::vector<PaneID>{a, x, pb}));
  EXPECT_TRUE(sent_->of(cv1::AppToCore::kClose).empty());
  EXPECT_TRUE(sent_->of(cv1::AppToCore::kDetach).empty());
}

// A pill held over the strip's free room shows the bar after the last pill;
// let go there, its desk goes last.
TEST_F(DragDropX, APillDroppedOnTheStripsEndGoesLast) {
  MacWindowController& window = windows_->newWindow();
  auto first = desk({"k-a"});
  auto second = desk({"k-b"});
  window.model().addDesk(first, true);
  window.model().addDesk(second, false);
  window.setGeometry(20, 40, 900, 400);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  WindowTabStrip* strip = window.content()->strip();
  ASSERT_TRUE(waitFor([&] { return strip->pills().size() == 2; }));
  const int lastRight = strip->pills()[1]->mapTo(strip, QPoint(strip->pills()[1]->width(), 0)).x();
  const QPoint end = strip->mapToGlobal(QPoint(strip->newTabButton()->geometry().right() + 60, strip->height() / 2));
  int barAt = -1;
  int ticks = 0;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    for (auto* h : strip->findChildren<DropHighlight*>(Qt::FindDirectChildrenOnly))
      if (h->isVisible() && h->area().width() == 3) barAt = h->area().left();
    if (barAt >= 0 || ++ticks > 300) {
      watch.stop();
      release();
    }
  });
  watch.start(50);
  drag(centre(strip->pills()[0], strip->pills()[0]->rect()), end, true);
  ASSERT_TRUE(waitFor([&] { return !watch.isActive() && !PaneDragging::shared().active(); }));
  ASSERT_TRUE(settled());
  EXPECT_GE(barAt, lastRight) << "the bar stands after the last pill, not at the strip's start";
  ASSERT_TRUE(waitFor([&] { return window.model().tabs()[1] == first; }));
  EXPECT_EQ(window.model().tabs()[0], second);
}

TEST_F(DragDropX, AnotherProgramsDragOfTheSameTypeIsRefused) {
  open();
  const std::vector<PaneID> before = stack_->tab().allPanes();
  QProcess foreign;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(kForeign, "1");
  foreign.setProcessEnvironment(env);
  foreign.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=DragDropForeign.*"});
  ASSERT_TRUE(foreign.waitForStarted());
  QByteArray out;
  ASSERT_TRUE(waitFor([&] {
    out += foreign.readAllStandardOutput();
    return out.contains("ready\n");
  })) << out.toStdString();
  QWidget* place = first_->content()->panes()->findChildren<PaneStack*>().front()->place();
  drag(QPoint(60, 640), place->mapToGlobal(QPoint(place->width() - 20, place->height() / 2)));
  ASSERT_TRUE(waitFor([&] {
    out += foreign.readAllStandardOutput();
    return foreign.state() == QProcess::NotRunning;
  }));
  out += foreign.readAllStandardOutput();
  EXPECT_TRUE(out.contains("dropped: ignored")) << out.toStdString();
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  EXPECT_EQ(stack_->tab().allPanes(), before);
  EXPECT_EQ(first_->model().tabs().size(), 2u);
  EXPECT_EQ(second_->model().tabs().size(), 1u);
}

// The other program: a window at the bottom left whose press starts a drag
// of the private type, as any program could.
TEST(DragDropForeign, DragsThePrivateType) {
  if (std::getenv(kForeign) == nullptr) GTEST_SKIP();
  QLabel source("drag me");
  source.setGeometry(20, 600, 200, 100);
  source.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&source));
  struct Starter : QObject {
    bool eventFilter(QObject* watched, QEvent* event) override {
      if (event->type() != QEvent::MouseButtonPress) return false;
      auto* drag = new QDrag(watched);
      auto* data = new QMimeData;
      data->setData(kPaneMimeType, QByteArray());
      drag->setMimeData(data);
      const Qt::DropAction done = drag->exec(Qt::MoveAction);
      std::printf("dropped: %s\n", done == Qt::IgnoreAction ? "ignored" : "taken");
      std::fflush(stdout);
      QCoreApplication::quit();
      return true;
    }
  } starter;
  source.installEventFilter(&starter);
  std::printf("ready\n");
  std::fflush(stdout);
  QTimer::singleShot(60000, qApp, [] { QCoreApplication::quit(); });
  QCoreApplication::exec();
}

}  // namespace
}  // namespace norvo::app_windows
