// What a desk's shells want from the user, summed up for its pill and the
// window title: someone waits, something is in trouble, the largest progress
// reported, something is busy, something runs kept in a keeper. Derived from
// the handles each time it is drawn; the order of the handles never matters.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "session/terminal_handle.h"

namespace norvo::desks {

struct TabMarks {
  bool waiting = false;
  bool trouble = false;
  std::optional<std::uint32_t> progress = std::nullopt;
  bool busy = false;
  bool kept = false;

  static TabMarks of(const std::vector<std::shared_ptr<session::TerminalHandle>>& handles);
  // One handle folded into the marks so far.
  void add(const session::TerminalHandle& handle);

  // What the pill draws after the spinner (which shows while busy): the
  // trouble sign, the amber dot, the percentage, the plain dot (green when
  // kept) or nothing, the first that applies.
  enum class Mark { kTrouble, kWaiting, kProgress, kKeptDot, kIdleDot, kNone };
  Mark mark() const;

  bool operator==(const TabMarks&) const = default;
};

}  // namespace norvo::desks
