// What the history page lists: records narrowed by a host, to failed ones or
// by a search, newest first, cut into calendar days; the host chips; and the
// texts of durations and day headings. Plain functions over the history's
// records, so the page and the side panel draw from one place.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "attention/command_history.h"
#include "hosts/host.h"

namespace norvo::attention {

// A record's host as the page groups it: "id:<UUID>" for a saved host, else
// "place:<host text>"; the title is the saved host's, else the text.
struct HistoryHost {
  std::string key;
  std::string title;
  bool operator==(const HistoryHost&) const = default;
};

// How the page finds saved hosts: by identifier in the host book, and by a
// record's host text.
struct HistoryHostLookup {
  std::function<std::optional<hosts::SavedHost>(const hosts::Uuid&)> byID;
  std::function<std::optional<hosts::SavedHost>(std::string_view)> byText;
};

struct HistoryFilter {
  enum class Kind { kAll, kFailed, kHost };
  Kind kind = Kind::kAll;
  std::string hostKey;  // kHost only
  bool operator==(const HistoryFilter&) const = default;
};

// A command with an exit code other than 0; no exit code is no failure.
bool failed(const CommandRecord& record);

HistoryHost hostKey(const CommandRecord& record, const HistoryHostLookup& lookup);
// Each host key once, by its newest record, newest first.
std::vector<HistoryHost> hostChoices(const std::vector<CommandRecord>& records, const HistoryHostLookup& lookup);
// The records `filter` keeps whose command or folder holds `search` (spaces
// and tabs around it ignored, case folded), newest first.
std::vector<const CommandRecord*> shown(const std::vector<CommandRecord>& records, const HistoryFilter& filter,
                                        std::string_view search, const HistoryHostLookup& lookup);

// The start of the local calendar day of a time.
HistoryTime startOfDay(HistoryTime at);

struct HistoryDay {
  HistoryTime day;
  std::vector<const CommandRecord*> records;
};
// `shown` cut where the calendar day changes, in its order.
std::vector<HistoryDay> days(const std::vector<const CommandRecord*>& shown);
// "Today", "Yesterday", else `date` of the day (the locale's short form).
std::string dayHeading(HistoryTime day, HistoryTime now, const std::function<std::string(HistoryTime)>& date);

// "250 ms", "1.3 s", "1 m 0 s", "25 h 0 m"; empty without a duration.
std::string durationText(std::uint64_t ms);
std::string durationText(const std::optional<std::uint64_t>& ms);

}  // namespace norvo::attention
