// What the window's sidebar and tab strip show of its pages, worked out
// without any view: each page's title, symbol and section; this device's
// initials; and the sync line under the device's name.
#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "connect/app_sync.h"
#include "desks/window_parts.h"

namespace norvo::desks {

struct PageInfo {
  SidebarDestination page;
  std::string_view name;     // the case name, in accessibility identifiers
  std::string_view title;
  std::string_view symbol;
  std::string_view section;  // "Connections" or "Library"; empty for Help
};

// Every page in sidebar order.
const std::array<PageInfo, 9>& pageInfos();
const PageInfo& pageInfo(SidebarDestination page);

// The first character of each of the first two words, upper-cased.
std::string deviceInitials(std::string_view name);

// The sync line under the device's name.
struct SyncLine {
  enum class Tone { kQuiet, kWarning, kProblem };
  std::string_view symbol;
  std::string text;
  Tone tone = Tone::kQuiet;
  bool operator==(const SyncLine&) const = default;
};
// `sync` none or without cloud sync, or `enabled` false: sync is off;
// otherwise the cloud's phase tells.
SyncLine syncLine(const connect::AppSync* sync, bool enabled, std::chrono::system_clock::time_point now);

// "now", "5 min. ago", "yesterday", "3 days ago": how long ago `then` was,
// short.
std::string shortRelativeDate(std::chrono::system_clock::time_point then, std::chrono::system_clock::time_point now);

}  // namespace norvo::desks
