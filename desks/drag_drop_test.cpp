// Drop zones, what a drop on a place would do, what tab bars and the desk
// strip take, and the moves accepted drops make, within and between windows.
#include <gtest/gtest.h>

#include "desks/drag_drop.h"
#include "desks/testing/desk_shapes.h"

namespace norvo::desks {
namespace {

using namespace testing;
using Result = PaneDropResult;
constexpr std::nullopt_t kRefused = std::nullopt;

TEST(PaneDropZoneTest, EdgeBandsAreAQuarterDeepAndTiesGoLeftRightTopBottom) {
  const struct {
    double x, y, w, h;
    std::optional<PaneEdge> edge;
  } cases[] = {
      {0, 0, 0, 100, std::nullopt},  {5, 5, 100, 0, std::nullopt},     // no size yet: the middle
      {25, 50, 100, 100, std::nullopt}, {24.9, 50, 100, 100, PaneEdge::kLeft},
      {50, 50, 100, 100, std::nullopt}, {10, 10, 100, 100, PaneEdge::kLeft},  // left before top
      {90, 10, 100, 100, PaneEdge::kRight},                                   // right before top
      {90, 90, 100, 100, PaneEdge::kRight},                                   // right before bottom
      {50, 10, 100, 100, PaneEdge::kTop},   {50, 90, 100, 100, PaneEdge::kBottom},
      {150, 30, 200, 100, std::nullopt},  // 0.75 across is not yet the right band
      {151, 30, 200, 100, PaneEdge::kRight},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.x << "," << c.y << " in " << c.w << "x" << c.h);
    EXPECT_EQ(PaneDropZone::at(c.x, c.y, c.w, c.h).edge, c.edge);
  }
}

TEST(PaneDropResultTest, Labels) {
  const std::pair<Result, std::string_view> labels[] = {{Result::kSplit, "New Split"},
                                                        {Result::kAddTab, "Add as Tab"},
                                                        {Result::kMoveHere, "Move Here"},
                                                        {Result::kSwap, "Swap"},
                                                        {Result::kAddTabs, "Add as Tabs"}};
  for (const auto& [result, label] : labels) EXPECT_EQ(dropLabel(result), label);
}

class DragDropTest : public DeskShapes {
 protected:
  void SetUp() override {
    DeskShapes::SetUp();
    app_.windows["window"] = window_.get();
    app_.windows["other"] = other_.get();
    // The desk H(A [B C]) and a second desk X.
    d_ = desk('A');
    beside(*d_, 'A', 'B', PaneEdge::kRight);
    stacked(*d_, 'B', 'C');
    x_ = desk('X');
  }
  PaneDragItem item(PaneDragItem::Kind kind, const WindowTab& from, char p, const std::string& window = "window") {
    return PaneDragItem{window, from.id(), kind, kind == PaneDragItem::Kind::kDesk ? PaneID{} : pane(p)};
  }

  std::shared_ptr<WindowModel> other_ = WindowModel::make("other", app_);
  std::shared_ptr<WindowTab> d_, x_;
};

TEST_F(DragDropTest, WhatADropOnAPlaceWouldDo) {
  using K = PaneDragItem::Kind;
  const struct {
    std::string name;
    K kind;
    bool fromX;
    char dragged, shown;
    std::optional<Result> middle, edge;
  } cases[] = {
      {"a tab of a two-tab stack onto its own place", K::kPane, false, 'C', 'B', kRefused, Result::kSplit},
      {"a single pane onto its own place", K::kPane, false, 'A', 'A', kRefused, kRefused},
      {"a pane onto another place", K::kPane, false, 'A', 'B', Result::kAddTab, Result::kSplit},
      {"a pane from another desk", K::kPane, true, 'X', 'B', Result::kAddTab, Result::kSplit},
      {"a stack onto its own place", K::kWhole, false, 'B', 'B', kRefused, kRefused},
      {"a stack onto another place of its desk", K::kWhole, false, 'A', 'B', Result::kSwap, Result::kMoveHere},
      {"a stack from another desk", K::kWhole, true, 'X', 'B', Result::kAddTabs, Result::kMoveHere},
      {"a desk", K::kDesk, true, 'X', 'B', kRefused, kRefused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PaneDragItem dragged = item(c.kind, c.fromX ? *x_ : *d_, c.dragged);
    EXPECT_EQ(paneDropResult(dragged, {}, *d_, pane(c.shown)), c.middle);
    for (PaneEdge edge : kPaneEdges) EXPECT_EQ(paneDropResult(dragged, {edge}, *d_, pane(c.shown)), c.edge);
  }
}

TEST_F(DragDropTest, TabBarsTakePanesAndOtherStacksButNeverDesks) {
  using K = PaneDragItem::Kind;
  EXPECT_TRUE(tabDropAccepts(item(K::kPane, *d_, 'B'), *d_, pane('B')));
  EXPECT_FALSE(tabDropAccepts(item(K::kWhole, *d_, 'B'), *d_, pane('B')));
  EXPECT_TRUE(tabDropAccepts(item(K::kWhole, *d_, 'A'), *d_, pane('B')));
  EXPECT_TRUE(tabDropAccepts(item(K::kWhole, *x_, 'X'), *d_, pane('B')));
  EXPECT_FALSE(tabDropAccepts(item(K::kDesk, *x_, 'X'), *d_, pane('B')));
  // A refused drop moves nothing.
  EXPECT_FALSE(performTabDrop(*window_, item(K::kWhole, *d_, 'B'), *d_, pane('B'), std::nullopt));
  EXPECT_FALSE(performPaneDrop(*window_, item(K::kDesk, *x_, 'X'), {}, *d_, pane('B')));
  EXPECT_EQ(text(*window_), "H(A [B*^ C]) | X*");
}

TEST_F(DragDropTest, DropsOnPlacesAndTabBarsMoveThePanes) {
  using K = PaneDragItem::Kind;
  // Onto the end of its own bar: last, shown and focused.
  EXPECT_TRUE(performTabDrop(*window_, item(K::kPane, *d_, 'B'), *d_, pane('B'), std::nullopt));
  EXPECT_EQ(text(*d_), "H(A [C B*^])");
  // Onto its own marker: nothing.
  EXPECT_TRUE(performTabDrop(*window_, item(K::kPane, *d_, 'B'), *d_, pane('B'), pane('B')));
  EXPECT_EQ(text(*d_), "H(A [C B*^])");
  // A stack dropped in the middle of another place is swapped with it.
  EXPECT_TRUE(performPaneDrop(*window_, item(K::kWhole, *d_, 'A'), {}, *d_, pane('B')));
  EXPECT_EQ(text(*d_), "H([C B*^] A)");
  // The other desk's only pane at the top edge of A: that desk goes.
  EXPECT_TRUE(performPaneDrop(*window_, item(K::kPane, *x_, 'X'), {PaneEdge::kTop}, *d_, pane('A')));
  EXPECT_EQ(text(*window_), "H([C B^] V(X* A))");
}

TEST_F(DragDropTest, DropsOnTheDeskStrip) {
  using K = PaneDragItem::Kind;
  // A pane on a pill: the end of the stack of that desk's focused place.
  d_->tab().focus(pane('B'));
  EXPECT_TRUE(performDeskDrop(*window_, item(K::kPane, *d_, 'A'), x_.get()));
  EXPECT_EQ(text(*window_), "[B*^ C] | [X A*^]");
  EXPECT_EQ(window_->selectedDesk(), x_.get());
  // A pane on its own desk's pill goes to the end of the focused place's stack.
  EXPECT_TRUE(performDeskDrop(*window_, item(K::kPane, *d_, 'B'), d_.get()));
  EXPECT_EQ(text(*window_), "[C B*^] | [X A*^]");
  // A stack on the end of the strip, when it is its desk's whole tree, moves the desk.
  window_->selectDesk(1);
  EXPECT_TRUE(performDeskDrop(*window_, item(K::kWhole, *d_, 'B'), nullptr));
  EXPECT_EQ(text(*window_), "[X A*^] | [C B*^]");
  EXPECT_EQ(window_->selectedDesk(), d_.get());
  // A desk pill onto itself: nothing; onto the other window's strip end: moved there, selected.
  EXPECT_TRUE(performDeskDrop(*window_, item(K::kDesk, *d_, ' '), d_.get()));
  EXPECT_EQ(text(*window_), "[X A*^] | [C B*^]");
  auto o = desk('O', other_.get());
  EXPECT_TRUE(performDeskDrop(*other_, item(K::kDesk, *d_, ' '), nullptr));
  EXPECT_EQ(text(*other_), "O* | [C B*^]");
  EXPECT_EQ(other_->selectedDesk(), d_.get());
  EXPECT_EQ(text(*window_), "[X A*^]");
  // A pane on the end of the strip becomes a new desk there, selected.
  EXPECT_TRUE(performDeskDrop(*window_, item(K::kPane, *d_, 'C', "other"), nullptr));
  EXPECT_EQ(text(*window_), "[X A*^] | C*");
  EXPECT_EQ(window_->selected(), 1);
  EXPECT_EQ(text(*other_), "O* | B*");
}

TEST_F(DragDropTest, ADragFromAWindowThatClosedDoesNothing) {
  auto o = desk('O', other_.get());
  const PaneDragItem dragged = item(PaneDragItem::Kind::kPane, *o, 'O', "other");
  app_.windows.erase("other");
  EXPECT_FALSE(performDeskDrop(*window_, dragged, nullptr));
  EXPECT_FALSE(performPaneDrop(*window_, dragged, {}, *d_, pane('A')));
  EXPECT_FALSE(performTabDrop(*window_, dragged, *d_, pane('B'), std::nullopt));
  EXPECT_EQ(text(*window_), "H(A [B*^ C]) | X*");
  // A desk closed meanwhile: the same.
  app_.windows["other"] = other_.get();
  other_->closeDesk(0, false);
  EXPECT_FALSE(performDeskDrop(*window_, dragged, nullptr));
}

}  // namespace
}  // namespace norvo::desks
