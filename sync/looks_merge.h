// How a conflict between the local looks and arriving looks ends: the
// merged looks, and whether that is the local looks kept, the arriving
// looks taken, or a mix of both that must be stored and sent again.
#pragma once

#include "settings/synced_records.h"

namespace norvo::sync {

struct LooksResolution {
  enum class Outcome { kTake, kMerge, kKeepLocal };
  Outcome outcome;
  settings::Looks looks;  // what the local side holds afterwards

  bool operator==(const LooksResolution&) const = default;
};

LooksResolution resolveLooks(const settings::Looks& local, const settings::Looks& arriving);

}  // namespace norvo::sync
