/*
 * Merges both looks and names the outcome by comparing the result with each input, local first, so
 * equal inputs keep local.
 */
#include "sync/looks_merge.h"

namespace norvo::sync {

LooksResolution resolveLooks(const settings::Looks& local, const settings::Looks& arriving) {
  using Outcome = LooksResolution::Outcome;
  settings::Looks merged = local.merging(arriving);
  if (merged == local) return {Outcome::kKeepLocal, std::move(merged)};
  if (merged == arriving) return {Outcome::kTake, std::move(merged)};
  return {Outcome::kMerge, std::move(merged)};
}

}  // namespace norvo::sync
