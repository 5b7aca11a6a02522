#include "desks/split_geometry.h"

#include <algorithm>
#include <cmath>

#include "layout/pane_tree.h"

namespace norvo::desks {

double SplitGeometry::available(double length, std::size_t count) {
  return length - static_cast<double>(count > 0 ? count - 1 : 0) * kDivider;
}

std::vector<double> SplitGeometry::sizes(const std::vector<double>& fractions, double length) {
  const double room = std::max(0.0, available(length, fractions.size()));
  std::vector<double> out;
  out.reserve(fractions.size());
  for (double f : fractions) out.push_back(f * room);
  return out;
}

std::vector<double> SplitGeometry::dividers(const std::vector<double>& sizes) {
  std::vector<double> out;
  double at = 0;
  for (std::size_t i = 0; i + 1 < sizes.size(); ++i) {
    at += sizes[i];
    out.push_back(at + static_cast<double>(i) * kDivider);
  }
  return out;
}

std::vector<double> SplitGeometry::handles(const std::vector<double>& sizes) {
  std::vector<double> out = dividers(sizes);
  for (double& at : out) at += kDivider / 2 - kHandle / 2;
  return out;
}

std::vector<double> SplitGeometry::dragged(const std::vector<double>& start, std::size_t i, double translation,
                                           double total) {
  if (total <= 0 || i + 1 >= start.size()) return start;
  const double a = total * start[i];
  const double b = total * start[i + 1];
  const double pair = a + b;
  const double least = std::min(kMinimum, pair / 2);
  double first = a + translation;
  if (first <= least) first = least;
  if (first > pair - least) first = pair - least;
  std::vector<double> out = start;
  out[i] = first / total;
  out[i + 1] = (pair - first) / total;
  return out;
}

std::optional<std::vector<double>> SplitDrag::change(const std::vector<double>& current, double translation) {
  if (!start_) start_ = current;
  if (std::abs(translation) < 1) return std::nullopt;
  return SplitGeometry::dragged(*start_, divider_, translation, total_);
}

std::optional<std::vector<double>> SplitDrag::end(const std::vector<double>& current, double translation, int clicks) {
  start_.reset();
  if (std::abs(translation) < 1 && clicks > 1) {
    return layout::SplitShares::evenedPair(current, static_cast<std::ptrdiff_t>(divider_));
  }
  return std::nullopt;
}

}  // namespace norvo::desks
