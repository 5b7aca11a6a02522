/*
 * Checks that fitting a desk removes the right panes in the right order and loses none of them.
 * Small desks worked out by hand pin the order of removal, the stack a removed pane joins and the
 * focus; a run over random trees then checks that the panes and tabs before and after are the
 * same. Merging two desks is covered as well, since it is a way to get a desk too wide for its
 * window.
 */
#include "layout/desk_fit.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "layout/testing/saved_panes.h"

namespace norvo::layout {
namespace {

using namespace std::string_literals;
using Tree = PaneTree<std::string>;
using Tab = RestoredTab<std::string>;
using testing::H;
using testing::V;

DeskRoom room(double width, double height, double minimumWidth, double minimumHeight) {
  return DeskRoom{width, height, {minimumWidth, minimumHeight}};
}

TEST(DeskFit, TheNarrowestGoFirstAndJoinTheStackBeforeThem) {
  const Tree abc = Tree::split(H, {"A"s, "B"s, "C"s}, {0.5, 0.25, 0.25});
  // Three panes share 401 - 2 = 399, so B and C get 99.75 each, below 150. Of equal shares the
  // last goes first, C. A and B then share 400 as 266.7 and 133.3, so B goes too. They are removed
  // as C, B, but prune reports them in leaf order.
  auto pruned = DeskFit::prune(abc, 401, 300, 150, 100, 1);
  EXPECT_EQ(pruned.tree, Tree("A"));
  EXPECT_EQ(pruned.removed, (std::vector<std::string>{"B", "C"}));

  const Tab tab(abc, "A", {}, "desk");
  const Tab fitted = DeskFit::fit(tab, room(401, 300, 150, 100));
  EXPECT_EQ(fitted, Tab(Tree("A"), "A", {{"A", {"A", "B", "C"}}}, "desk"));

  // Exactly at the minimum stays; no room, or room enough, changes nothing.
  EXPECT_EQ(DeskFit::fit(tab, room(401, 300, 99.75, 100)), tab);
  EXPECT_EQ(DeskFit::fit(tab, std::nullopt), tab);
  // The shares add up to 4, so this shows that a desk that fits is returned as it is, without
  // passing through normalized.
  const Tab loose(Tree::split(H, {"A"s, "B"s}, {2, 2}), "A");
  EXPECT_EQ(DeskFit::fit(loose, room(1000, 1000, 10, 10)), loose) << "shares left as they were";

  // A vertical split is measured by its height.
  const Tree column = Tree::split(V, {"A"s, "B"s, "C"s}, {0.5, 0.25, 0.25});
  EXPECT_EQ(DeskFit::prune(column, 1000, 401, 1000, 150, 1).tree, Tree("A"));
  EXPECT_EQ(DeskFit::prune(column, 100, 2000, 150, 150, 1).tree, column) << "its width is not its concern";
}

TEST(DeskFit, HostsStacksAndFocus) {
  // The first pane goes: it joins the first pane that stays after it. A
  // removed stack brings its tabs after the host's own.
  const Tree row = Tree::split(H, {"A"s, "B"s, "C"s, "D"s}, {0.1, 0.4, 0.1, 0.4});
  const Tab tab(row, "C", {{"C", {"C", "P", "Q"}}, {"B", {"B", "R"}}});
  // The four panes share 1000 as 100, 400, 100, 400. C goes first as the later of the equal ones,
  // then A with 111.2 of 1001. A has no pane before it and joins B after R; C follows with its own
  // stack.
  const Tab fitted = DeskFit::fit(tab, room(1003, 100, 200, 10));
  // C is removed while focused: it is shown in B's place and keeps the focus.
  EXPECT_EQ(fitted.tree, Tree::split(H, {"C"s, "D"s}, {0.5, 0.5}));
  EXPECT_EQ(fitted.focus, "C");
  EXPECT_EQ(fitted.stacks, (Tab::Stacks{{"C", {"B", "R", "A", "C", "P", "Q"}}}));

  // Within a surviving pane the same is done in its own share of the room.
  const Tree nested = Tree::split(H, {"A"s, Tree::split(V, {"B"s, "C"s}, {0.9, 0.1})}, {0.5, 0.5});
  // The outer halves of 200 both stay. The column has 301 - 1 = 300 of height, so C gets 30, below
  // 50. The split left with one child is replaced by that child, B.
  auto pruned = DeskFit::prune(nested, 401, 301, 150, 50, 1);
  EXPECT_EQ(pruned.tree, Tree::split(H, {"A"s, "B"s}, {0.5, 0.5}));
  EXPECT_EQ(pruned.removed, std::vector<std::string>{"C"});
}

TEST(DeskFit, MergingKeepsColumnsEven) {
  const Tab two(Tree::split(H, {"A"s, "B"s}, {0.5, 0.5}), "A", {{"A", {"A", "X"}}}, "first");
  // Both desks hold a stack under "A"; the expected result keeps the one from the desk that is
  // merged into.
  const Tab one(Tree("C"), "C", {{"A", {"A", "Y"}}, {"C", {"C", "Z"}}}, "");
  const Tab merged = two.merged(one);
  const auto& split = *merged.tree.asSplit();
  EXPECT_EQ(split.axis, H);
  EXPECT_EQ(merged.tree.leaves(), (std::vector<std::string>{"A", "B", "C"}));
  for (double share : split.fractions) EXPECT_DOUBLE_EQ(share, 1.0 / 3);
  EXPECT_EQ(merged.focus, "C");
  EXPECT_EQ(merged.name, "first");
  EXPECT_EQ(merged.stacks, (Tab::Stacks{{"A", {"A", "X"}}, {"C", {"C", "Z"}}}));

  // A vertical split counts as one column, so it gets half the width, not two thirds.
  const Tree column = Tree::split(V, {"A"s, "B"s}, {0.5, 0.5});
  EXPECT_EQ(Tab(column, "A").merged(Tab(Tree("C"), "C")).tree, Tree::split(H, {column, "C"s}, {0.5, 0.5}));
}

// A random tree over the names p0, p1, ...
Tree randomTree(std::mt19937& random, int& next, int depth) {
  if (depth == 0 || random() % 3 == 0) return Tree("p" + std::to_string(next++));
  const std::size_t n = 2 + random() % 4;
  std::vector<Tree> children;
  std::vector<double> shares;
  for (std::size_t i = 0; i < n; ++i) {
    children.push_back(randomTree(random, next, depth - 1));
    shares.push_back(1 + random() % 9);
  }
  return Tree::split(random() % 2 ? H : V, std::move(children), SplitShares::normalized(shares));
}

TEST(DeskFit, NoPaneIsLost) {
  std::mt19937 random(1216);
  for (int run = 0; run < 300; ++run) {
    int next = 0;
    const Tree tree = randomTree(random, next, 4);
    const auto leaves = tree.leaves();
    Tab::Stacks stacks;
    std::vector<std::string> every = leaves;
    for (const auto& leaf : leaves)
      if (random() % 4 == 0) {
        // A stack lists its own pane as well, so a pane with a stack is counted through that list
        // and not a second time as a leaf.
        stacks[leaf] = {leaf, leaf + "-tab"};
        every.push_back(leaf + "-tab");
      }
    const Tab tab(tree, leaves[random() % leaves.size()], stacks);
    const Tab fitted = DeskFit::fit(tab, room(50 + random() % 2000, 50 + random() % 1200, 1 + random() % 400, 1 + random() % 300));

    std::vector<std::string> held;
    for (const auto& leaf : fitted.tree.leaves()) {
      auto it = fitted.stacks.find(leaf);
      if (it == fitted.stacks.end()) held.push_back(leaf);
      else held.insert(held.end(), it->second.begin(), it->second.end());
    }
    std::sort(held.begin(), held.end());
    std::sort(every.begin(), every.end());
    // Sorted lists are compared rather than sets, so a pane held twice fails as surely as a lost
    // one.
    ASSERT_EQ(held, every) << "run " << run;
    EXPECT_EQ(fitted.focus, tab.focus) << "run " << run;
    EXPECT_TRUE(fitted.tree.contains(fitted.focus)) << "run " << run;
  }
}

}  // namespace
}  // namespace norvo::layout
