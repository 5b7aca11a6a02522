/*
 * Turns command records, taken as oldest first, into filtered rows, host choices, day groups and
 * short texts. shown walks the records backwards and returns pointers into the caller's vector,
 * and days groups those pointers without copying, so the vector must outlive both results and not
 * reallocate. Host choices and the host filter both go through hostKey, so a chosen key can be
 * used as a filter. Nothing is kept between calls.
 */
#include "attention/history_list.h"

#include <fmt/format.h>
#include <utf8proc.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <unordered_map>
#include <unordered_set>

namespace norvo::attention {

namespace {

// Case folded the Unicode way, so "SRC" finds "src" and "É" finds "é".
std::string folded(std::string_view text) {
  // Most commands are plain ASCII: fold those without the Unicode tables.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string lower(text);
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
  }
  utf8proc_uint8_t* out = nullptr;
  // Composing makes an e with a combining acute equal to the single é. ASCII letters fold to the
  // same bytes here as in the quick path, so an ASCII query still matches inside a non-ASCII
  // command.
  const auto n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                              static_cast<utf8proc_ssize_t>(text.size()), &out,
                              static_cast<utf8proc_option_t>(UTF8PROC_CASEFOLD | UTF8PROC_COMPOSE | UTF8PROC_STABLE));
  // Text that can't be mapped, such as invalid UTF-8, is compared unfolded rather than left out of
  // the search.
  if (n < 0) return std::string(text);
  std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owned(out, &std::free);
  return std::string(reinterpret_cast<const char*>(out), static_cast<std::size_t>(n));
}

std::string_view trimmedQuery(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// One draw asks the book once per distinct host, not once per record.
class HostKeys {
 public:
  explicit HostKeys(const HistoryHostLookup& lookup) : lookup_(lookup) {}
  const HistoryHost& of(const CommandRecord& r) {
    // Identifier and host text both decide what hostKey returns, so both form the cache key;
    // without an identifier it is just a newline and the text.
    std::string id = r.hostID ? r.hostID->text() : std::string();
    id += '\n';
    id += r.host;
    auto it = known_.find(id);
    // References to unordered_map elements survive rehashing, so a returned host stays valid as
    // long as this HostKeys.
    if (it == known_.end()) it = known_.emplace(std::move(id), hostKey(r, lookup_)).first;
    return it->second;
  }

 private:
  const HistoryHostLookup& lookup_;
  std::unordered_map<std::string, HistoryHost> known_;
};

}  // namespace

bool failed(const CommandRecord& record) { return record.exitCode && *record.exitCode != 0; }

HistoryHost hostKey(const CommandRecord& record, const HistoryHostLookup& lookup) {
  std::optional<hosts::SavedHost> host;
  if (record.hostID && lookup.byID) host = lookup.byID(*record.hostID);
  // A removed host's records still name it by their text.
  if (!host && lookup.byText) host = lookup.byText(record.host);
  // The prefixes keep the two kinds apart, so a host text can't collide with a saved host's
  // identifier.
  if (host) return {"id:" + host->id.text(), host->title()};
  return {"place:" + record.host, record.host};
}

std::vector<HistoryHost> hostChoices(const std::vector<CommandRecord>& records, const HistoryHostLookup& lookup) {
  std::vector<HistoryHost> choices;
  std::unordered_set<std::string> seen;
  HostKeys keys(lookup);
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    const HistoryHost& host = keys.of(*it);
    if (seen.insert(host.key).second) choices.push_back(host);
  }
  return choices;
}

std::vector<const CommandRecord*> shown(const std::vector<CommandRecord>& records, const HistoryFilter& filter,
                                        std::string_view search, const HistoryHostLookup& lookup) {
  const std::string query = folded(trimmedQuery(search));
  std::vector<const CommandRecord*> out;
  HostKeys keys(lookup);
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    const CommandRecord& r = *it;
    // The cheap tests run first: a record dropped by kind needs no folding, and hosts are looked
    // up for kHost alone.
    if (filter.kind == HistoryFilter::Kind::kFailed && !failed(r)) continue;
    if (filter.kind == HistoryFilter::Kind::kHost && keys.of(r).key != filter.hostKey) continue;
    if (!query.empty() && folded(r.command).find(query) == std::string::npos &&
        folded(r.folder).find(query) == std::string::npos)
      continue;
    out.push_back(&r);
  }
  return out;
}

HistoryTime startOfDay(HistoryTime at) {
  const std::time_t t = HistoryClock::to_time_t(at);
  std::tm local{};
  ::localtime_r(&t, &local);
  local.tm_hour = 0;
  local.tm_min = 0;
  local.tm_sec = 0;
  // Midnight may have another UTC offset than the given time, so mktime works out daylight saving
  // anew.
  local.tm_isdst = -1;
  return HistoryClock::from_time_t(std::mktime(&local));
}

std::vector<HistoryDay> days(const std::vector<const CommandRecord*>& shown) {
  std::vector<HistoryDay> groups;
  // The calendar is asked only where a record leaves the last group's day.
  HistoryTime dayEnd{};
  for (const CommandRecord* r : shown) {
    if (!groups.empty() && r->finished >= groups.back().day && r->finished < dayEnd) {
      groups.back().records.push_back(r);
      continue;
    }
    const HistoryTime day = startOfDay(r->finished);
    // A day lasts 23 to 25 hours around a one-hour clock change, so 36 hours past midnight lands
    // near noon of the next day, whose start is the exact end of this one.
    dayEnd = startOfDay(day + std::chrono::hours(36));
    if (groups.empty() || groups.back().day != day) groups.push_back({day, {}});
    groups.back().records.push_back(r);
  }
  return groups;
}

std::string dayHeading(HistoryTime day, HistoryTime now, const std::function<std::string(HistoryTime)>& date) {
  const HistoryTime today = startOfDay(now);
  if (day == today) return "Today";
  // A second before today's start lies in yesterday, whatever its length.
  if (day == startOfDay(today - std::chrono::seconds(1))) return "Yesterday";
  return date(day);
}

std::string durationText(std::uint64_t ms) {
  if (ms < 1000) return fmt::format("{} ms", ms);
  // One decimal, rounded: 1260 gives 1.3 s. The branch is chosen before rounding, so 59,999 still
  // prints as 60.0 s.
  if (ms < 60'000) return fmt::format("{:.1f} s", static_cast<double>(ms) / 1000.0);
  if (ms < 3'600'000) return fmt::format("{} m {} s", ms / 60'000, ms % 60'000 / 1000);
  return fmt::format("{} h {} m", ms / 3'600'000, ms % 3'600'000 / 60'000);
}

std::string durationText(const std::optional<std::uint64_t>& ms) { return ms ? durationText(*ms) : std::string(); }

}  // namespace norvo::attention
