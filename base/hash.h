// Combining hashes of a value's members, for hashes held in memory only.
#pragma once

#include <cstddef>
#include <functional>

namespace norvo::base {

// Folds `h` into `seed` so that the order of the members counts.
inline std::size_t hashCombine(std::size_t seed, std::size_t h) {
  return seed ^ (h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

// 0.0 and -0.0 are equal, so they hash alike.
inline std::size_t hashDouble(double d) { return std::hash<double>{}(d == 0 ? 0.0 : d); }

}  // namespace norvo::base
