// The arrangement of the panes of one desk: a tree whose leaves are panes and
// whose inner nodes are splits dividing their area along one axis, each
// child with its share.
//
// A tree is a value: every operation returns a new tree. The operations keep
// three things true of the splits they make: children and shares have the
// same length, the shares add up to 1 (within rounding), and a split has at
// least two children (a split left with one is replaced by that child).
// Splits on the same axis may nest; nothing flattens them.
//
// The leaf order is depth first: the leaves of the first child, then of the
// second, and so on; it is the reading order of the panes. Where a leaf
// occurs more than once, splitting and neighbour() act on its first
// occurrence, removing and replacing on every one.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace norvo::layout {

// How a split lays out its children.
enum class SplitAxis {
  kHorizontal,  // side by side, the first on the left; dividers move along the width
  kVertical,    // stacked, the first at the top; dividers move along the height
};

// "horizontal" or "vertical".
std::string_view splitAxisText(SplitAxis axis);
// The axis a text names; any other text gives none.
std::optional<SplitAxis> splitAxisFromText(std::string_view text);

// Operations on a bare list of split shares.
namespace SplitShares {

// The shares scaled to sum to 1; equal shares when the sum is not above 0
// (or not a number); an empty list stays empty.
std::vector<double> normalized(const std::vector<double>& shares);

// The two shares beside divider `i` (between child i and i + 1) set to their
// mean; the list unchanged when there is no such divider.
std::vector<double> evenedPair(std::vector<double> shares, std::ptrdiff_t i);

}  // namespace SplitShares

template <class Leaf>
class PaneTree {
 public:
  struct Split {
    SplitAxis axis;
    std::vector<PaneTree> children;  // in layout order
    std::vector<double> fractions;   // each child's share, by position
  };

  // A tree of one leaf. Implicit, so that a leaf value reads as a tree.
  PaneTree(Leaf leaf) : node_(std::in_place_index<0>, std::move(leaf)) {}  // NOLINT
  // A split as given; the caller keeps the invariants above.
  static PaneTree split(SplitAxis axis, std::vector<PaneTree> children, std::vector<double> fractions) {
    return PaneTree(Split{axis, std::move(children), std::move(fractions)});
  }

  bool isSplit() const { return node_.index() == 1; }
  // The leaf value, or null for a split.
  const Leaf* leaf() const { return std::get_if<0>(&node_); }
  // The split, or null for a leaf.
  const Split* asSplit() const { return std::get_if<1>(&node_); }

  // The leaves in leaf order.
  std::vector<Leaf> leaves() const {
    std::vector<Leaf> out;
    appendLeaves(out);
    return out;
  }
  bool contains(const Leaf& target) const {
    if (const Leaf* l = leaf()) return *l == target;
    for (const auto& child : asSplit()->children)
      if (child.contains(target)) return true;
    return false;
  }
  // The first leaf in leaf order; a tree always has one, except a split the
  // caller built without children (then this is undefined).
  const Leaf& firstLeaf() const {
    const PaneTree* t = this;
    while (const Split* s = t->asSplit()) t = &s->children.front();
    return *t->leaf();
  }

  // The tree with `added` beside the first occurrence of `target`: joining
  // the target's own split when it runs along `axis` (halving the target's
  // share), else nesting a new two-leaf split in the target's place.
  // Unchanged when the target is not a leaf of the tree.
  PaneTree splitting(const Leaf& target, const Leaf& added, SplitAxis axis, bool before) const {
    if (const Leaf* l = leaf()) {
      if (!(*l == target)) return *this;
      std::vector<PaneTree> children{*this, PaneTree(added)};
      if (before) std::swap(children[0], children[1]);
      return split(axis, std::move(children), {0.5, 0.5});
    }
    const Split& s = *asSplit();
    for (std::size_t i = 0; i < s.children.size(); ++i) {
      const PaneTree& child = s.children[i];
      const Leaf* l = child.leaf();
      if (l != nullptr && *l == target && s.axis == axis && i < s.fractions.size()) {
        Split out = s;
        const double half = s.fractions[i] / 2;
        out.fractions[i] = half;
        const std::size_t at = before ? i : i + 1;
        out.children.insert(out.children.begin() + static_cast<std::ptrdiff_t>(at), PaneTree(added));
        out.fractions.insert(out.fractions.begin() + static_cast<std::ptrdiff_t>(at), half);
        return PaneTree(std::move(out));
      }
      if (child.contains(target)) {
        Split out = s;
        out.children[i] = child.splitting(target, added, axis, before);
        return PaneTree(std::move(out));
      }
    }
    return *this;
  }

  // The tree without any leaf equal to `target`, every split rebuilt with
  // normalised shares; none when no leaf is left.
  std::optional<PaneTree> removing(const Leaf& target) const {
    return compactMap([&](const Leaf& l) -> std::optional<Leaf> {
      if (l == target) return std::nullopt;
      return l;
    });
  }

  // The leaf that takes the focus when `target` goes: the one before it, or
  // the second when it is the first; none when it is alone or absent.
  std::optional<Leaf> neighbour(const Leaf& target) const {
    const std::vector<Leaf> all = leaves();
    for (std::size_t p = 0; p < all.size(); ++p) {
      if (!(all[p] == target)) continue;
      if (p >= 1) return all[p - 1];
      if (all.size() >= 2) return all[1];
      return std::nullopt;
    }
    return std::nullopt;
  }

  // Every leaf equal to `from` becomes `to`; shares as they were.
  PaneTree replacing(const Leaf& from, const Leaf& to) const {
    return map([&](const Leaf& l) { return l == from ? to : l; });
  }

  // A tree of another leaf type with the same shape and shares.
  template <class F>
  auto map(F&& transform) const -> PaneTree<std::invoke_result_t<F&, const Leaf&>> {
    using Out = PaneTree<std::invoke_result_t<F&, const Leaf&>>;
    if (const Leaf* l = leaf()) return Out(transform(*l));
    const Split& s = *asSplit();
    std::vector<Out> children;
    children.reserve(s.children.size());
    for (const auto& child : s.children) children.push_back(child.map(transform));
    return Out::split(s.axis, std::move(children), s.fractions);
  }

  // A tree of another leaf type without the leaves the transform drops.
  // Splits are rebuilt with their kept children and normalised shares; a
  // split left with one child becomes it, one left with none is dropped.
  template <class F>
  auto compactMap(F&& transform) const
      -> std::optional<PaneTree<typename std::invoke_result_t<F&, const Leaf&>::value_type>> {
    using Out = PaneTree<typename std::invoke_result_t<F&, const Leaf&>::value_type>;
    if (const Leaf* l = leaf()) {
      auto value = transform(*l);
      if (!value) return std::nullopt;
      return Out(std::move(*value));
    }
    const Split& s = *asSplit();
    std::vector<Out> children;
    std::vector<double> shares;
    const std::size_t pairs = std::min(s.children.size(), s.fractions.size());
    for (std::size_t i = 0; i < pairs; ++i) {
      auto kept = s.children[i].compactMap(transform);
      if (!kept) continue;
      children.push_back(std::move(*kept));
      shares.push_back(s.fractions[i]);
    }
    if (children.empty()) return std::nullopt;
    if (children.size() == 1) return std::move(children.front());
    return Out::split(s.axis, std::move(children), SplitShares::normalized(shares));
  }

  // The tree with new (normalised) shares for the split that `path` (child
  // indices from the root) leads to; unchanged when the path runs into a
  // leaf or out of range, or the list's length is not the split's.
  PaneTree settingFractions(const std::vector<double>& shares, const std::vector<std::size_t>& path) const {
    return settingFractionsFrom(shares, path, 0);
  }

  // The tree with equal shares in every split.
  PaneTree evened() const {
    const Split* s = asSplit();
    if (s == nullptr) return *this;
    Split out{s->axis, {}, {}};
    for (const auto& child : s->children) out.children.push_back(child.evened());
    out.fractions.assign(s->children.size(), 1.0 / static_cast<double>(s->children.size()));
    return PaneTree(std::move(out));
  }

  // Exact comparison: shares are compared as numbers, and a share that is
  // not a number equals nothing.
  friend bool operator==(const PaneTree& a, const PaneTree& b) {
    if (a.isSplit() != b.isSplit()) return false;
    if (const Leaf* l = a.leaf()) return *l == *b.leaf();
    const Split& x = *a.asSplit();
    const Split& y = *b.asSplit();
    return x.axis == y.axis && x.children == y.children && x.fractions == y.fractions;
  }

 private:
  explicit PaneTree(Split s) : node_(std::in_place_index<1>, std::move(s)) {}

  // settingFractions() for the part of the path from `depth` on.
  PaneTree settingFractionsFrom(const std::vector<double>& shares, const std::vector<std::size_t>& path,
                                std::size_t depth) const {
    const Split* s = asSplit();
    if (s == nullptr) return *this;
    Split out = *s;
    if (depth < path.size()) {
      const std::size_t i = path[depth];
      if (i >= s->children.size()) return *this;
      out.children[i] = s->children[i].settingFractionsFrom(shares, path, depth + 1);
    } else {
      if (shares.size() != s->fractions.size()) return *this;
      out.fractions = SplitShares::normalized(shares);
    }
    return PaneTree(std::move(out));
  }

  void appendLeaves(std::vector<Leaf>& out) const {
    if (const Leaf* l = leaf()) {
      out.push_back(*l);
      return;
    }
    for (const auto& child : asSplit()->children) child.appendLeaves(out);
  }

  template <class>
  friend class PaneTree;

  std::variant<Leaf, Split> node_;
};

}  // namespace norvo::layout
