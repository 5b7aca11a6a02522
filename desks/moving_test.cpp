// Moving panes, stacks and desks, merging desks and naming pane tabs: each
// case is a desk before, one move, and the window's desks after, written as
// short texts; shells never end or leave the session on the way.
#include <gtest/gtest.h>

#include <functional>

#include "desks/testing/desk_shapes.h"

namespace norvo::desks {
namespace {

using namespace testing;

class MovingTest : public DeskShapes {
 protected:
  void SetUp() override {
    DeskShapes::SetUp();
    app_.windows["window"] = window_.get();
    app_.windows["other"] = other_.get();
  }
  // No shell was closed or let go since the last look.
  void expectNothingEnded() {
    for (const auto& m : taken()) EXPECT_FALSE(m.has_close() || m.has_detach()) << "a move ended or let go a shell";
  }
  std::shared_ptr<WindowModel> other_ = WindowModel::make("other", app_);
};

TEST_F(MovingTest, PanesMoveWithinADesk) {
  // Desk A | B over a stack; the move, then the desk after it.
  struct Case {
    std::string name;
    std::function<void(WindowTab&)> move;
    std::string after;
  };
  const std::vector<Case> cases = {
      {"single pane onto its own place, at an edge",
       [this](WindowTab& d) {
         window_->movePane(pane('A'), d, *window_, d, pane('A'), MovePlacement::atEdge(PaneEdge::kRight));
       },
       "H(A* [B^ C])"},
      {"single pane onto its own place, as a tab",
       [this](WindowTab& d) {
         window_->movePane(pane('A'), d, *window_, d, pane('A'), MovePlacement::tab());
       },
       "H(A* [B^ C])"},
      {"a tab of a stack to an edge of its own place splits out, the stack of one dissolves",
       [this](WindowTab& d) {
         window_->movePane(pane('C'), d, *window_, d, pane('B'), MovePlacement::atEdge(PaneEdge::kBottom));
       },
       "H(A V(B C*))"},
      {"a tab in front of itself stays",
       [this](WindowTab& d) {
         window_->movePane(pane('B'), d, *window_, d, pane('B'), MovePlacement::tab(pane('B')));
       },
       "H(A* [B^ C])"},
      {"a tab to the end of its own stack goes last, shown and focused",
       [this](WindowTab& d) {
         window_->movePane(pane('B'), d, *window_, d, pane('B'), MovePlacement::tab());
       },
       "H(A [C B*^])"},
      {"a pane into another place's stack, in front of a tab",
       [this](WindowTab& d) {
         window_->movePane(pane('A'), d, *window_, d, pane('B'), MovePlacement::tab(pane('C')));
       },
       "[B A*^ C]"},
      {"a stack onto its own place does nothing",
       [this](WindowTab& d) {
         window_->moveStack(pane('B'), d, *window_, d, pane('B'), MovePlacement::atEdge(PaneEdge::kLeft));
       },
       "H(A* [B^ C])"},
      {"a stack into its own stack does nothing",
       [this](WindowTab& d) {
         window_->moveStack(pane('B'), d, *window_, d, pane('C'), MovePlacement::tab());
       },
       "H(A* [B^ C])"},
      {"a stack swaps with another place",
       [this](WindowTab& d) { window_->swapStacks(pane('B'), pane('A'), d); },
       "H([B^ C] A*)"},
      {"a stack that is not a leaf does nothing",
       [this](WindowTab& d) {
         window_->moveStack(pane('C'), d, *window_, d, pane('A'), MovePlacement::atEdge(PaneEdge::kTop));
       },
       "H(A* [B^ C])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    window_ = WindowModel::make("window", app_);
    app_.windows["window"] = window_.get();
    names_.clear();
    auto d = desk('A');
    beside(*d, 'A', 'B', PaneEdge::kRight);
    stacked(*d, 'B', 'C');
    d->tab().focus(pane('A'));
    ASSERT_EQ(text(*d), "H(A* [B^ C])");
    sent_->clear();
    c.move(*d);
    EXPECT_EQ(text(*window_), c.after);
    expectNothingEnded();
  }
}

TEST_F(MovingTest, AStackMovedToAnEdgeKeepsItsOrderWithItsShownPaneFocused) {
  auto d = desk('X');
  beside(*d, 'X', 'A', PaneEdge::kRight);
  stacked(*d, 'A', 'B');
  stacked(*d, 'A', 'C');
  d->tab().show(pane('B'));
  d->tab().focus(pane('X'));
  ASSERT_EQ(text(*d), "H(X* [A B^ C])");
  window_->moveStack(pane('B'), *d, *window_, *d, pane('X'), MovePlacement::atEdge(PaneEdge::kLeft));
  EXPECT_EQ(text(*d), "H([A B*^ C] X)");

  // Into another desk's place as tabs, in front of a given tab.
  auto e = desk('Y');
  stacked(*e, 'Y', 'Z');
  window_->moveStack(pane('B'), *d, *window_, *e, pane('Y'), MovePlacement::tab(pane('Z')));
  EXPECT_EQ(text(*window_), "X* | [Y A B*^ C Z]");
  EXPECT_EQ(window_->selectedDesk(), e.get());
  EXPECT_EQ(e->handles().size(), 5u);
  EXPECT_EQ(d->handles().size(), 1u);
  expectNothingEnded();
}

TEST_F(MovingTest, TheLastPaneOfADeskNeverLeavesItEmpty) {
  // Moving the only pane of a desk into another desk takes the emptied desk away.
  auto a = desk('A');
  auto b = desk('B');
  sent_->clear();
  window_->movePane(pane('A'), *a, *window_, *b, pane('B'), MovePlacement::atEdge(PaneEdge::kRight));
  EXPECT_EQ(text(*window_), "H(B A*)");
  EXPECT_NE(session().terminal(pane('A').number), nullptr) << "the moved shell stays with the session";
  EXPECT_EQ(b->handle(pane('A').number), session().terminal(pane('A').number).get());
  expectNothingEnded();

  // Into a new desk of its own window, the only pane moves its whole desk.
  auto c = desk('C');
  window_->selectDesk(0);
  window_->movePaneToNewDesk(pane('C'), *c, *window_, b.get());
  EXPECT_EQ(text(*window_), "C* | H(B A*)");
  EXPECT_EQ(window_->tabs()[0], c) << "the same desk object moved, not a copy";
  EXPECT_EQ(window_->selected(), 0);
  window_->movePaneToNewDesk(pane('C'), *c, *window_, nullptr);
  EXPECT_EQ(text(*window_), "H(B A*) | C*");

  // "Move to New Desk" leaves a desk of one pane alone.
  window_->moveToNewDesk(pane('C'), *c);
  EXPECT_EQ(text(*window_), "H(B A*) | C*");
  expectNothingEnded();
}

TEST_F(MovingTest, MoveToNewDeskPutsTheDeskRightAfterItsOwn) {
  const struct {
    int from;
    std::string after;
  } cases[] = {{0, "A* | C* | D* | E*"}, {2, "D* | E* | A* | C*"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from);
    window_ = WindowModel::make("window", app_);
    names_.clear();
    // The desk holding the stack A, C sits at `from`.
    std::shared_ptr<WindowTab> stackDesk;
    for (int i = 0; i < 3; ++i) {
      if (i == c.from) {
        stackDesk = desk('A');
        stacked(*stackDesk, 'A', 'C');
      } else {
        desk(i < c.from ? 'D' + i : 'D' + i - 1);
      }
    }
    window_->moveToNewDesk(pane('C'), *stackDesk);
    EXPECT_EQ(text(*window_), c.after);
    EXPECT_EQ(window_->selected(), c.from + 1);
  }
}

TEST_F(MovingTest, ADeskLeftWithPagesOnlyClosesAndOneWithAShellStays) {
  for (bool secondShell : {false, true}) {
    SCOPED_TRACE(secondShell);
    window_ = WindowModel::make("window", app_);
    app_.windows["window"] = window_.get();
    names_.clear();
    auto d = desk('A');
    if (secondShell) beside(*d, 'A', 'B', PaneEdge::kBottom);
    auto page = window_->openWebTab(pane('A'), *d);
    auto target = desk('T');
    sent_->clear();
    window_->movePane(pane('A'), *d, *window_, *target, pane('T'), MovePlacement::tab());
    EXPECT_EQ(text(*target), "[T A*^]");
    EXPECT_EQ(window_->tabs().size(), secondShell ? 2u : 1u);
    EXPECT_EQ(page->closed(), !secondShell) << "the desk's page closes with it";
    expectNothingEnded();
  }
}

TEST_F(MovingTest, DesksMoveAlongTheStripAndBetweenWindows) {
  auto a = desk('A');
  auto b = desk('B');
  auto c = desk('C');
  window_->moveDesk(*b, *window_, b.get());
  EXPECT_EQ(text(*window_), "A* | B* | C*");
  window_->selectDesk(0);
  window_->moveDesk(*a, *window_, b.get());
  EXPECT_EQ(text(*window_), "A* | B* | C*") << "in front of the next desk it stays";
  EXPECT_EQ(window_->selected(), 0);
  window_->moveDesk(*c, *window_, a.get());
  EXPECT_EQ(text(*window_), "C* | A* | B*");
  EXPECT_EQ(window_->selected(), 0);

  auto o = desk('O', other_.get());
  other_->moveDesk(*c, *window_, o.get());
  EXPECT_EQ(text(*other_), "C* | O*");
  EXPECT_EQ(other_->selected(), 0);
  EXPECT_EQ(text(*window_), "A* | B*");
  other_->moveDesk(*a, *window_, nullptr);
  other_->moveDesk(*b, *window_, nullptr);
  EXPECT_TRUE(window_->tabs().empty()) << "the first window may be left with no desk";
  EXPECT_EQ(window_->selected(), 0);
  EXPECT_EQ(text(*other_), "C* | O* | A* | B*");
  expectNothingEnded();
}

TEST_F(MovingTest, RemovingADeskKeepsTheSelectedDeskSelected) {
  const struct {
    int selected, removed, after;
    std::string left;
  } cases[] = {{2, 0, 1, "B* | C*"}, {2, 2, 1, "A* | B*"}, {0, 1, 0, "A* | C*"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.removed);
    window_ = WindowModel::make("window", app_);
    names_.clear();
    std::vector<std::shared_ptr<WindowTab>> desks = {desk('A'), desk('B'), desk('C')};
    window_->selectDesk(c.selected);
    app_.saves = 0;
    window_->removeDesk(*desks[static_cast<std::size_t>(c.removed)]);
    EXPECT_EQ(text(*window_), c.left);
    EXPECT_EQ(window_->selected(), c.after);
    EXPECT_EQ(app_.saves, 1);
  }
  window_ = WindowModel::make("window", app_);
  auto only = desk('A');
  window_->removeDesk(*only);
  EXPECT_TRUE(window_->tabs().empty());
  EXPECT_EQ(window_->selected(), 0);
  expectNothingEnded();
}

TEST_F(MovingTest, MergingPutsTheSourceBesideTheTargetInThirds) {
  auto target = desk('A');
  beside(*target, 'A', 'B', PaneEdge::kRight);
  target->tab().setName("work");
  auto source = desk('C');
  source->tab().setName("lost");
  window_->selectDesk(1);
  sent_->clear();
  window_->merge(*source, *target);
  EXPECT_EQ(text(*window_), "H(A B C*)");
  const auto* split = target->tab().tree().asSplit();
  ASSERT_NE(split, nullptr);
  for (double f : split->fractions) EXPECT_NEAR(f, 1.0 / 3, 1e-12);
  EXPECT_EQ(window_->deskRearranged(), 1);
  EXPECT_EQ(window_->selectedDesk(), target.get());
  EXPECT_EQ(target->tab().name(), "work");
  EXPECT_EQ(target->handles().size(), 3u);
  EXPECT_GT(target->tab().focusRequest(pane('C')), 0) << "the moved pane takes the keyboard";
  expectNothingEnded();

  // Into a vertical root: that root stays whole on the left.
  auto tall = desk('D');
  beside(*tall, 'D', 'E', PaneEdge::kBottom);
  auto stack = desk('F');
  stacked(*stack, 'F', 'G');
  window_->merge(*stack, *tall);
  EXPECT_EQ(text(*window_), "H(A B C*) | H(V(D E) [F*^ G])");
  EXPECT_EQ(tall->tab().tree().asSplit()->fractions, (std::vector<double>{0.5, 0.5}));
  EXPECT_EQ(window_->deskRearranged(), 2);
}

TEST_F(MovingTest, AMergeThatDoesNotFitTheRoomStacksTheNarrowPanes) {
  auto target = desk('A');
  beside(*target, 'A', 'B', PaneEdge::kRight);
  auto source = desk('C');
  // Room for two panes side by side.
  window_->deskRoom = DeskRoom{500, 400, {200, 100}};
  window_->merge(*source, *target);
  const auto all = target->tab().allPanes();
  EXPECT_EQ(all.size(), 3u) << "no pane is lost";
  EXPECT_EQ(target->tab().tree().leaves().size(), 2u);
  EXPECT_EQ(target->tab().focus(), pane('C'));
}

TEST_F(MovingTest, AMergeWithItselfOrAnotherWindowsDeskChangesNothing) {
  auto a = desk('A');
  auto b = desk('B', other_.get());
  window_->merge(*a, *a);
  window_->merge(*a, *b);
  window_->merge(*b, *a);
  EXPECT_EQ(text(*window_), "A*");
  EXPECT_EQ(text(*other_), "B*");
  EXPECT_EQ(window_->deskRearranged(), 0);
}

TEST_F(MovingTest, MergeTargetsListTheDesksOnTheSameHostFirst) {
  auto hostA = [&] { return deskOf(filedShell(to("me", "a.example"))); };
  auto first = hostA();
  auto onB = deskOf(filedShell(to("me", "b.example")));
  auto local = desk('L');
  auto pagesOnly = std::make_shared<WindowTab>(hosts::Uuid::random(), TabModel(PaneTree(P(7)), P(7)),
                                               WindowTab::Handles{});
  window_->addDesk(pagesOnly, false);
  auto second = hostA();
  EXPECT_EQ(window_->mergeTargets(*first), (std::vector<std::shared_ptr<WindowTab>>{second, onB, local}));
  EXPECT_EQ(window_->mergeTargets(*local), (std::vector<std::shared_ptr<WindowTab>>{first, onB, second}));
}

TEST_F(MovingTest, RenamingAPaneTrimsSpacesAndTabsOnly) {
  auto d = desk('A');
  const struct {
    std::string typed;
    std::optional<std::string> stored;
  } cases[] = {{"  build \t", "build"}, {" \t ", std::nullopt}, {"two\nlines ", "two\nlines"}, {"\nx\n", "\nx\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    d->tab().setTabName(pane('A'), "old");
    app_.saves = 0;
    window_->renamePane(pane('A'), *d, c.typed);
    auto it = d->tab().tabNames().find(pane('A'));
    EXPECT_EQ(it == d->tab().tabNames().end() ? std::nullopt : std::optional(it->second), c.stored);
    EXPECT_EQ(app_.saves, 1);
  }
}

TEST_F(MovingTest, SwappingWithANeighbourStopsAtTheEnds) {
  auto d = desk('A');
  EXPECT_FALSE(window_->canSwapPane(-1));
  EXPECT_FALSE(window_->canSwapPane(1));
  beside(*d, 'A', 'B', PaneEdge::kRight);
  d->tab().focus(pane('A'));
  EXPECT_FALSE(window_->canSwapPane(-1));
  EXPECT_TRUE(window_->canSwapPane(1));
  window_->swapPane(1);
  EXPECT_EQ(text(*d), "H(B A*)");
  EXPECT_FALSE(window_->canSwapPane(1));
  window_->setShowsHosts(true);
  EXPECT_FALSE(window_->canSwapPane(-1));
}

}  // namespace
}  // namespace norvo::desks
