// The split view offscreen with synthesized mouse events: exact lengths,
// divider and handle places, drags, double-clicks and the cursor.
#include "app/panes/pane_split_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QMouseEvent>

namespace norvo::app_panes {
namespace {

using desks::PaneID;
using desks::PaneTree;
using layout::SplitAxis;

PaneTree three(std::vector<double> f = {0.5, 0.25, 0.25}, SplitAxis axis = SplitAxis::kHorizontal) {
  return PaneTree::split(axis, {PaneID::terminal(1), PaneID::terminal(2), PaneID::terminal(3)}, std::move(f));
}

struct Sent {
  std::vector<std::size_t> path;
  std::vector<double> fractions;
};

class SplitViewTest : public ::testing::Test {
 protected:
  PaneSplitView* make(const PaneTree& tree, QSize size) {
    window_ = std::make_unique<QWidget>();
    window_->resize(size);
    view_ = new PaneSplitView(
        tree, [](PaneID) { return new QWidget; },
        [this](const std::vector<std::size_t>& path, const std::vector<double>& f) { sent_.push_back({path, f}); },
        window_.get());
    view_->setGeometry(QRect(QPoint(0, 0), size));
    window_->show();
    return view_;
  }
  // A mouse event on `w` at `scene`, a point of the window, as a real
  // pointer gives it however the widget moved meanwhile.
  void mouse(QWidget* w, QEvent::Type type, QPointF scene, Qt::MouseButtons buttons = Qt::LeftButton) {
    const QPointF local = scene - QPointF(w->mapTo(window_.get(), QPoint(0, 0)));
    QMouseEvent event(type, local, scene, w->mapToGlobal(local), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
  }
  // Drags handle `h` by `moves` (points from where it began), releasing at the last.
  void drag(SplitHandle* h, const std::vector<QPointF>& moves, bool twice = false) {
    const QPointF start = QPointF(h->mapTo(window_.get(), QPoint(5, 5)));
    mouse(h, QEvent::MouseButtonPress, start);
    if (twice) {
      mouse(h, QEvent::MouseButtonRelease, start, Qt::NoButton);
      mouse(h, QEvent::MouseButtonDblClick, start);
    }
    QPointF last = start;
    for (const QPointF& m : moves) {
      last = start + m;
      mouse(h, QEvent::MouseMove, last);
    }
    mouse(h, QEvent::MouseButtonRelease, last, Qt::NoButton);
  }

  std::unique_ptr<QWidget> window_;
  PaneSplitView* view_ = nullptr;
  std::vector<Sent> sent_;
};

TEST_F(SplitViewTest, ThreeChildrenAt301Points) {
  make(three(), {301, 200});
  SplitNode* node = view_->nodeAt({});
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->sizes(), (std::vector<double>{149.5, 74.75, 74.75}));
  EXPECT_EQ(node->dividers(), (std::vector<double>{149.5, 225.25}));
  EXPECT_EQ(node->handleStarts(), (std::vector<double>{145, 220.75}));
  ASSERT_EQ(node->handles().size(), 2u);
  EXPECT_EQ(node->handles()[0]->width(), 10);
  EXPECT_EQ(node->handles()[0]->height(), 200);
  // The children fill their exact spans, each edge rounded on its own.
  EXPECT_EQ(node->children()[0]->geometry(), QRect(0, 0, 150, 200));
  EXPECT_EQ(node->children()[2]->geometry().right(), 300);
}

TEST_F(SplitViewTest, ALeafOrAZoomedPaneShowsNoDivider) {
  make(PaneTree(PaneID::terminal(1)), {300, 200});
  EXPECT_EQ(view_->nodeAt({}), nullptr);
  EXPECT_TRUE(view_->findChildren<SplitHandle*>().isEmpty());
}

TEST_F(SplitViewTest, DragsSendFractionsFromTheirStart) {
  make(three(), {301, 200});
  SplitNode* node = view_->nodeAt({});
  // Divider 1 never touches fraction 0, and every move is sent.
  drag(node->handles()[1], {{5, 0}, {10, 30}});
  ASSERT_EQ(sent_.size(), 2u);
  for (const Sent& s : sent_) {
    EXPECT_TRUE(s.path.empty());
    EXPECT_EQ(s.fractions[0], 0.5);
    EXPECT_NEAR(s.fractions[1] + s.fractions[2], 0.5, 1e-12);
  }
  EXPECT_NEAR(sent_[1].fractions[1], 0.25 + 10 / 299.0, 1e-12);

  // Under one point along the split sends nothing, however far across.
  sent_.clear();
  drag(node->handles()[0], {{0.5, 80}, {-0.9, -40}});
  EXPECT_TRUE(sent_.empty());

  // As far as it goes: the smaller child keeps 60 points.
  drag(node->handles()[0], {{-400, 0}});
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_NEAR(sent_[0].fractions[0] * 299, 60, 1e-9);
}

TEST_F(SplitViewTest, ASmallPairEvensOnAnyDrag) {
  make(PaneTree::split(SplitAxis::kVertical, {PaneID::terminal(1), PaneID::terminal(2)}, {0.7, 0.3}), {50, 101});
  SplitHandle* h = view_->nodeAt({})->handles()[0];
  drag(h, {{0, 1}});
  drag(h, {{0, -3}});
  ASSERT_EQ(sent_.size(), 2u);
  EXPECT_EQ(sent_[0].fractions, (std::vector<double>{0.5, 0.5}));
  EXPECT_EQ(sent_[1].fractions, (std::vector<double>{0.5, 0.5}));
}

TEST_F(SplitViewTest, DoubleClickEvensThePairAndASingleClickDoesNothing) {
  make(three({0.2, 0.6, 0.2}), {301, 100});
  SplitHandle* h = view_->nodeAt({})->handles()[1];
  drag(h, {});
  EXPECT_TRUE(sent_.empty());
  drag(h, {{0.5, 0}}, true);
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].fractions, (std::vector<double>{0.2, 0.4, 0.4}));
}

TEST_F(SplitViewTest, NestedSplitsNameTheirPaths) {
  const PaneTree tree = PaneTree::split(
      SplitAxis::kHorizontal,
      {PaneID::terminal(1), PaneTree::split(SplitAxis::kVertical, {PaneID::terminal(2), PaneID::terminal(3)}, {0.5, 0.5})},
      {0.5, 0.5});
  make(tree, {401, 301});
  SplitNode* inner = view_->nodeAt({1});
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->axis(), SplitAxis::kVertical);
  drag(inner->handles()[0], {{0, 20}});
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].path, std::vector<std::size_t>{1});
  // The owner's new fractions are shown in place; a new shape is refused.
  EXPECT_TRUE(view_->takeFractions(PaneTree::split(
      SplitAxis::kHorizontal,
      {PaneID::terminal(1), PaneTree::split(SplitAxis::kVertical, {PaneID::terminal(2), PaneID::terminal(3)}, {0.6, 0.4})},
      {0.3, 0.7})));
  EXPECT_EQ(view_->nodeAt({})->fractions(), (std::vector<double>{0.3, 0.7}));
  EXPECT_EQ(inner->fractions(), (std::vector<double>{0.6, 0.4}));
  EXPECT_FALSE(view_->takeFractions(three()));
}

TEST_F(SplitViewTest, CursorFollowsTheStrip) {
  make(three(), {301, 200});
  SplitHandle* across = view_->nodeAt({})->handles()[0];
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QApplication::sendEvent(across, &enter);
  EXPECT_EQ(across->cursor().shape(), Qt::SplitHCursor);
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(across, &leave);
  EXPECT_EQ(across->cursor().shape(), Qt::ArrowCursor);

  make(three({0.5, 0.25, 0.25}, SplitAxis::kVertical), {200, 301});
  SplitHandle* down = view_->nodeAt({})->handles()[0];
  QApplication::sendEvent(down, &enter);
  EXPECT_EQ(down->cursor().shape(), Qt::SplitVCursor);
  EXPECT_EQ(down->geometry(), QRect(0, 145, 200, 10));
}

}  // namespace
}  // namespace norvo::app_panes
