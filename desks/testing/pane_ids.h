// Tests only: short makers of pane identifiers.
#pragma once

#include <cstdint>

#include "desks/pane_id.h"

namespace norvo::desks::testing {

constexpr PaneID T(std::uint64_t n) { return PaneID::terminal(n); }
constexpr PaneID P(std::uint64_t n) { return PaneID::page(n); }

}  // namespace norvo::desks::testing
