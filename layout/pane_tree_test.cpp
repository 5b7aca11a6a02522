/*
 * Checks the tree operations and share helpers of pane_tree.h on small hand-built trees of
 * strings, then with long runs of random edits. Where shares come out of a division, trees are
 * compared through a recursive helper that allows for rounding; elsewhere the tree's own exact
 * equality is used, which also proves that a call left the tree unchanged. The random test keeps a
 * plain list of names beside the tree, applies each structural edit to both, and after every step
 * compares the leaf order and checks the split invariants.
 */
#include "layout/pane_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

#include "layout/testing/saved_panes.h"

namespace norvo::layout {
namespace {

using namespace std::string_literals;
using Tree = PaneTree<std::string>;
using testing::H;
using testing::V;

// Shortens the expected values below. A string converts to a leaf implicitly, so a braced list can
// mix plain names with nested splits.
Tree split(SplitAxis axis, std::vector<Tree> children, std::vector<double> shares) {
  return Tree::split(axis, std::move(children), std::move(shares));
}

// Shares are compared within rounding: 2/3 is not exactly representable.
void expectSame(const Tree& got, const Tree& want) {
  // The kinds must agree before anything is dereferenced: leaf() is null for a split and asSplit()
  // is null for a leaf. A failed ASSERT returns from this call only, so the caller carries on with
  // its next check.
  ASSERT_EQ(got.isSplit(), want.isSplit());
  if (!got.isSplit()) {
    EXPECT_EQ(*got.leaf(), *want.leaf());
    return;
  }
  const auto& g = *got.asSplit();
  const auto& w = *want.asSplit();
  EXPECT_EQ(g.axis, w.axis);
  // Both lengths are asserted, not merely expected, because the loop below indexes the two trees
  // with one counter.
  ASSERT_EQ(g.children.size(), w.children.size());
  ASSERT_EQ(g.fractions.size(), w.fractions.size());
  for (std::size_t i = 0; i < g.children.size(); ++i) {
    EXPECT_NEAR(g.fractions[i], w.fractions[i], 1e-12);
    expectSame(g.children[i], w.children[i]);
  }
}

TEST(PaneTree, Splitting) {
  const Tree ab = split(H, {"A"s, "B"s}, {0.5, 0.5});
  struct Case {
    const char* what;
    Tree tree;
    SplitAxis axis;
    bool before;
    Tree want;
  };
  // With a single leaf there is no split to join, so the leaf itself becomes a two-leaf split with
  // equal shares, and `before` only swaps the two children.
  const Case cases[] = {
      {"a single leaf, after", Tree("A"s), H, false, split(H, {"A"s, "B"s}, {0.5, 0.5})},
      {"a single leaf, before", Tree("A"s), H, true, split(H, {"B"s, "A"s}, {0.5, 0.5})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expectSame(c.tree.splitting("A"s, "B"s, c.axis, c.before), c.want);
  }
  // Along the row's own axis the new pane joins the row and halves B.
  expectSame(ab.splitting("B"s, "C"s, H, false), split(H, {"A"s, "B"s, "C"s}, {0.5, 0.25, 0.25}));
  // B's share of 0.5 is halved into 0.25 and 0.25. The new leaf goes in at B's index and pushes B
  // to the right, while A keeps its 0.5.
  expectSame(ab.splitting("B"s, "C"s, H, true), split(H, {"A"s, "C"s, "B"s}, {0.5, 0.25, 0.25}));
  // Across it, a new split takes B's place and share.
  expectSame(ab.splitting("B"s, "C"s, V, false), split(H, {"A"s, split(V, {"B"s, "C"s}, {0.5, 0.5})}, {0.5, 0.5}));
  // Deeper: the nested split of the same axis grows.
  const Tree nested = split(H, {"A"s, split(V, {"B"s, "C"s}, {0.5, 0.5})}, {0.5, 0.5});
  // The outer split runs along the other axis, so the call descends into the child that contains
  // C. There C's 0.5 becomes 0.25 and 0.25, and the outer shares stay as they were.
  expectSame(nested.splitting("C"s, "D"s, V, false),
             split(H, {"A"s, split(V, {"B"s, "C"s, "D"s}, {0.5, 0.25, 0.25})}, {0.5, 0.5}));
  // Exact equality fits here because an absent target returns a plain copy, with no arithmetic on
  // the shares.
  EXPECT_EQ(ab.splitting("Z"s, "C"s, H, false), ab);
}

TEST(PaneTree, Removing) {
  const Tree abc = split(H, {"A"s, "B"s, "C"s}, {0.5, 0.25, 0.25});
  // The kept shares 0.5 and 0.25 sum to 0.75, so they are scaled to 2/3 and 1/3.
  expectSame(*abc.removing("C"s), split(H, {"A"s, "B"s}, {2.0 / 3, 1.0 / 3}));
  const Tree nested = split(H, {"A"s, split(V, {"B"s, "C"s}, {0.5, 0.5})}, {0.3, 0.7});
  // Without B the inner split has one child left and is replaced by it, so C moves up to the outer
  // row and takes the inner split's share of 0.7.
  expectSame(*nested.removing("B"s), split(H, {"A"s, "C"s}, {0.3, 0.7}));
  EXPECT_FALSE(Tree("A"s).removing("A"s));
  // Removing what is not there still normalises every split.
  const Tree loose = split(H, {"A"s, split(V, {"B"s, "C"s}, {2, 2})}, {1, 3});
  expectSame(*loose.removing("Z"s), split(H, {"A"s, split(V, {"B"s, "C"s}, {0.5, 0.5})}, {0.25, 0.75}));
  // Every occurrence goes.
  expectSame(*split(H, {"A"s, "B"s, "A"s}, {0.2, 0.6, 0.2}).removing("A"s), Tree("B"s));
}

TEST(PaneTree, Neighbour) {
  const Tree abc = split(H, {"A"s, split(V, {"B"s, "C"s}, {0.5, 0.5})}, {0.5, 0.5});
  // A has no leaf before it, so the focus goes to the second leaf. The other cases take the leaf
  // before, even across the edge of a nested split, as from B to A.
  EXPECT_EQ(abc.neighbour("A"s), "B"s);
  EXPECT_EQ(abc.neighbour("B"s), "A"s);
  EXPECT_EQ(abc.neighbour("C"s), "B"s);
  EXPECT_EQ(Tree("A"s).neighbour("A"s), std::nullopt);
  EXPECT_EQ(abc.neighbour("Z"s), std::nullopt);
}

TEST(PaneTree, MapsKeepShapeAndCompactMapsDrop) {
  const Tree t = split(H, {"A"s, split(V, {"BB"s, "C"s}, {0.4, 0.6})}, {0.3, 0.7});
  const auto sizes = t.map([](const std::string& s) { return static_cast<int>(s.size()); });
  // map() copies the shares without normalising them, so they can be compared exactly.
  EXPECT_EQ(sizes, PaneTree<int>::split(H, {1, PaneTree<int>::split(V, {2, 1}, {0.4, 0.6})}, {0.3, 0.7}));
  const auto longOnes = t.compactMap([](const std::string& s) -> std::optional<std::string> {
    if (s.size() < 2) return std::nullopt;
    return s;
  });
  // Two collapses follow each other: dropping C leaves the inner split with BB alone, and dropping
  // A then leaves the outer split with that one child, so the result is a bare leaf.
  EXPECT_EQ(longOnes, Tree("BB"s));
  EXPECT_FALSE(t.compactMap([](const std::string&) -> std::optional<int> { return std::nullopt; }));
  expectSame(t.replacing("C"s, "A"s), split(H, {"A"s, split(V, {"BB"s, "A"s}, {0.4, 0.6})}, {0.3, 0.7}));
  EXPECT_EQ(t.leaves(), (std::vector<std::string>{"A"s, "BB"s, "C"s}));
  EXPECT_EQ(t.firstLeaf(), "A"s);
  EXPECT_TRUE(t.contains("C"s));
  EXPECT_FALSE(t.contains("B"s));
}

TEST(PaneTree, SettingFractions) {
  const Tree t = split(H, {"A"s, split(V, {"B"s, "C"s}, {0.5, 0.5})}, {0.5, 0.5});
  // An empty path addresses the root split. The shares 1 and 3 are divided by their sum of 4,
  // which gives 0.25 and 0.75 exactly, so no tolerance is needed.
  EXPECT_EQ(t.settingFractions({1, 3}, {}), split(H, {"A"s, split(V, {"B"s, "C"s}, {0.5, 0.5})}, {0.25, 0.75}));
  EXPECT_EQ(t.settingFractions({1, 3}, {1}), split(H, {"A"s, split(V, {"B"s, "C"s}, {0.25, 0.75})}, {0.5, 0.5}));
  EXPECT_EQ(t.settingFractions({1, 3}, {0}), t) << "a path into a leaf";
  EXPECT_EQ(t.settingFractions({1, 3}, {1, 0}), t) << "a path on past a leaf";
  EXPECT_EQ(t.settingFractions({1, 3}, {2}), t) << "an index out of range";
  EXPECT_EQ(t.settingFractions({1, 2, 3}, {}), t) << "a list of the wrong length";
}

TEST(PaneTree, EveningAndEquality) {
  const Tree third = split(H, {"A"s, "B"s, "C"s}, {1.0 / 3, 1.0 / 3, 1.0 / 3});
  EXPECT_EQ(third.evened(), third);
  EXPECT_EQ(split(H, {"A"s, "B"s}, {0.7, 0.3}).evened(), split(H, {"A"s, "B"s}, {0.5, 0.5}));
  // The smallest representable step away from 0.5 is enough to make two trees unequal.
  EXPECT_NE(split(H, {"A"s, "B"s}, {0.5, 0.5}), split(H, {"A"s, "B"s}, {0.5, std::nextafter(0.5, 1.0)}));
  const double nan = std::nan("");
  EXPECT_NE(split(H, {"A"s, "B"s}, {nan, 0.5}), split(H, {"A"s, "B"s}, {nan, 0.5}));
  EXPECT_NE(Tree("A"s), split(H, {"A"s, "B"s}, {0.5, 0.5}));
  EXPECT_NE(split(H, {"A"s, "B"s}, {0.5, 0.5}), split(V, {"A"s, "B"s}, {0.5, 0.5}));
}

TEST(SplitShares, NormalizedAndEvenedPair) {
  EXPECT_EQ(SplitShares::normalized({0, 0, 0}), (std::vector<double>{1.0 / 3, 1.0 / 3, 1.0 / 3}));
  EXPECT_EQ(SplitShares::normalized({2, 2}), (std::vector<double>{0.5, 0.5}));
  // A sum of -1 is not above 0, so the shares fall back to equal ones instead of being divided by
  // it.
  EXPECT_EQ(SplitShares::normalized({-1, 0}), (std::vector<double>{0.5, 0.5}));
  EXPECT_EQ(SplitShares::normalized({std::nan(""), 1}), (std::vector<double>{0.5, 0.5}));
  EXPECT_TRUE(SplitShares::normalized({}).empty());
  const std::vector<double> s{0.2, 0.3, 0.5};
  const auto evened = SplitShares::evenedPair(s, 1);
  EXPECT_EQ(evened[0], 0.2);
  // The pair beside divider 1 is 0.3 and 0.5, with a mean of 0.4; their sum stays the same, so the
  // whole list still adds up to 1.
  EXPECT_DOUBLE_EQ(evened[1], 0.4);
  EXPECT_DOUBLE_EQ(evened[2], 0.4);
  // Three shares have dividers 0 and 1 only, so 2 and -1 both leave the list as it was.
  EXPECT_EQ(SplitShares::evenedPair(s, 2), s);
  EXPECT_EQ(SplitShares::evenedPair(s, -1), s);
}

// Every split has two children or more and shares that sum to 1.
void expectSound(const Tree& t) {
  const auto* s = t.asSplit();
  if (s == nullptr) return;
  ASSERT_GE(s->children.size(), 2u);
  ASSERT_EQ(s->children.size(), s->fractions.size());
  double sum = 0;
  for (double f : s->fractions) sum += f;
  EXPECT_NEAR(sum, 1.0, 1e-9);
  for (const auto& child : s->children) expectSound(child);
}

// Paths to every split of the tree.
void splitPaths(const Tree& t, std::vector<std::size_t>& path, std::vector<std::vector<std::size_t>>& out) {
  // `path` is one buffer shared by the whole recursion: each index is pushed before the descent
  // and popped after it, and `out` receives copies. The root split is recorded first, with an
  // empty path.
  const auto* s = t.asSplit();
  if (s == nullptr) return;
  out.push_back(path);
  for (std::size_t i = 0; i < s->children.size(); ++i) {
    path.push_back(i);
    splitPaths(s->children[i], path, out);
    path.pop_back();
  }
}

TEST(PaneTree, RandomEditsKeepOrderSharesAndSplits) {
  // A fixed seed makes each execution replay the same edits, so the run and step in a failure
  // message are enough to find it again.
  std::mt19937 random(20261216);
  for (int run = 0; run < 200; ++run) {
    std::optional<Tree> tree = Tree("p0"s);
    std::vector<std::string> order{"p0"s};  // the leaf order the edits must give
    int next = 1;
    for (int step = 0; step < 60 && tree; ++step) {
      const std::string target = order[random() % order.size()];
      switch (random() % 4) {
        case 0: {
          // Names come from a growing counter and never repeat, so each leaf occurs once. The
          // first match in `order` is therefore the same leaf that the tree operations act on.
          const std::string added = "p" + std::to_string(next++);
          const bool before = random() % 2 == 0;
          tree = tree->splitting(target, added, random() % 2 ? H : V, before);
          auto at = std::find(order.begin(), order.end(), target);
          order.insert(before ? at : at + 1, added);
          break;
        }
        case 1:
          // Removing the only leaf would give no tree at all, so that edit is skipped.
          if (order.size() == 1) break;
          tree = tree->removing(target);
          order.erase(std::find(order.begin(), order.end(), target));
          break;
        case 2: {
          const std::string renamed = "p" + std::to_string(next++);
          tree = tree->replacing(target, renamed);
          *std::find(order.begin(), order.end(), target) = renamed;
          break;
        }
        case 3: {
          std::vector<std::size_t> path;
          std::vector<std::vector<std::size_t>> paths;
          splitPaths(*tree, path, paths);
          if (paths.empty()) break;
          const auto& chosen = paths[random() % paths.size()];
          // Points into the current tree and is used only until the assignment below replaces that
          // tree. Each step of the walk meets a split, because splitPaths() records paths to
          // splits only.
          const Tree* node = &*tree;
          for (std::size_t i : chosen) node = &node->asSplit()->children[i];
          std::vector<double> shares;
          // There must be one share per child, or settingFractions() returns the tree unchanged.
          // The shares may all be 0, which normalising turns into equal ones.
          for (std::size_t i = 0; i < node->asSplit()->children.size(); ++i) shares.push_back(random() % 100);
          tree = tree->settingFractions(shares, chosen);
          break;
        }
      }
      ASSERT_TRUE(tree);
      ASSERT_EQ(tree->leaves(), order) << "run " << run << " step " << step;
      expectSound(*tree);
    }
  }
}

}  // namespace
}  // namespace norvo::layout
