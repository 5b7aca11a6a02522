/*
 * Converts split axes to and from their stored text and does the arithmetic on the shares of a
 * split's children.
 */
#include "layout/pane_tree.h"

namespace norvo::layout {

std::string_view splitAxisText(SplitAxis axis) {
  switch (axis) {
    case SplitAxis::kHorizontal: return "horizontal";
    case SplitAxis::kVertical: return "vertical";
  }
  return "horizontal";
}

std::optional<SplitAxis> splitAxisFromText(std::string_view text) {
  if (text == "horizontal") return SplitAxis::kHorizontal;
  if (text == "vertical") return SplitAxis::kVertical;
  return std::nullopt;
}

namespace SplitShares {

// Scales shares to add up to 1: {1, 3} gives {0.25, 0.75}. Without a positive sum they become
// equal, so {0, 0} gives {0.5, 0.5}.
std::vector<double> normalized(const std::vector<double>& shares) {
  if (shares.empty()) return {};
  double sum = 0;
  for (double s : shares) sum += s;
  std::vector<double> out(shares.size());
  // `sum > 0` is false for a sum that is not a number as well.
  if (sum > 0) {
    for (std::size_t i = 0; i < shares.size(); ++i) out[i] = shares[i] / sum;
  } else {
    out.assign(shares.size(), 1.0 / static_cast<double>(shares.size()));
  }
  return out;
}

std::vector<double> evenedPair(std::vector<double> shares, std::ptrdiff_t i) {
  // A negative index or one without a right neighbour changes nothing. Otherwise the pair's sum is
  // kept: {0.5, 0.3, 0.2} at 1 gives {0.5, 0.25, 0.25}.
  if (i < 0 || static_cast<std::size_t>(i) + 1 >= shares.size()) return shares;
  const auto at = static_cast<std::size_t>(i);
  const double mean = (shares[at] + shares[at + 1]) * 0.5;
  shares[at] = mean;
  shares[at + 1] = mean;
  return shares;
}

}  // namespace SplitShares
}  // namespace norvo::layout
