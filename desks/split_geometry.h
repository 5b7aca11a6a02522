// The arithmetic of a split of panes: how long each child is along the
// split's axis, where the 1-point dividers and the 10-point handle strips
// over them lie, and the fractions a divider drag or a double-click gives.
// Lengths are in points, unrounded; fractions are each child's share of the
// length left after the dividers, used as the tree holds them.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

namespace norvo::desks {

struct SplitGeometry {
  static constexpr double kDivider = 1;   // the drawn line between two children
  static constexpr double kMinimum = 60;  // the least length a drag leaves a child
  static constexpr double kHandle = 10;   // the strip that takes the pointer over a divider

  // The length left for the children: `length` less the dividers.
  static double available(double length, std::size_t count);
  // Each child's length; nothing when no length is left.
  static std::vector<double> sizes(const std::vector<double>& fractions, double length);
  // Where divider i begins, and where its handle strip begins.
  static std::vector<double> dividers(const std::vector<double>& sizes);
  static std::vector<double> handles(const std::vector<double>& sizes);
  // The fractions after divider i moved by `translation` from `start`, over
  // `total` available points: the two children around it keep their
  // combined share and neither gets less than kMinimum (or half the pair).
  static std::vector<double> dragged(const std::vector<double>& start, std::size_t i, double translation,
                                     double total);
};

// One drag of one divider: every change is worked out from the fractions at
// the drag's start and the whole translation so far.
class SplitDrag {
 public:
  SplitDrag(std::size_t divider, double total) : divider_(divider), total_(total) {}
  // A move of the pointer: the new fractions, or none under 1 point.
  std::optional<std::vector<double>> change(const std::vector<double>& current, double translation);
  // The drag's end: a double-click that moved under 1 point evens the pair
  // around the divider; anything else sends nothing more.
  std::optional<std::vector<double>> end(const std::vector<double>& current, double translation, int clicks);
  bool started() const { return start_.has_value(); }

 private:
  std::size_t divider_;
  double total_;
  std::optional<std::vector<double>> start_;
};

}  // namespace norvo::desks
