/*
 * Decides whether a failed step means the account is missing, and renders the failure as one line
 * of log text. Each question has one overload per error type, so the static type of the error
 * picks the answer. The service overloads read the code, the per-item errors and the retry delay,
 * and no state is kept between calls.
 */
#include "sync/sync_errors.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <variant>

#include "sync/sync_zone.h"

namespace norvo::sync {
namespace {

using clouddb::CloudErrorCode;

// Per-item failures a log line names; the rest are only counted by the
// first part's code.
constexpr std::size_t kItemsDescribed = 5;

std::string codeText(const clouddb::CloudError& error) {
  return "CloudError." + std::string(clouddb::codeName(error.code()));
}

// "Norvo/host-…" for a record, the zone's own text for a zone.
std::string itemText(const clouddb::ItemID& item) {
  struct Visit {
    std::string operator()(const clouddb::RecordID& id) const {
      return SyncZone::fromZoneID(id.zone).description() + "/" + id.name;
    }
    std::string operator()(const clouddb::ZoneID& id) const { return SyncZone::fromZoneID(id).description(); }
  };
  return std::visit(Visit{}, item);
}

// Seconds as a decimal with a fractional part: "30.0", "0.25".
std::string secondsText(std::chrono::milliseconds delay) {
  std::string text = fmt::format("{}", std::chrono::duration<double>(delay).count());
  // A whole number of seconds formats without a point, so 30000 ms gives "30" and needs the
  // suffix, while 1250 ms gives "1.25" and stays.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

}  // namespace

bool isAccountMissing(const clouddb::CloudError& error) {
  switch (error.code()) {
    case CloudErrorCode::notAuthenticated:
      return true;
    case CloudErrorCode::partialFailure: {
      const auto& items = error.itemErrors();
      // all_of holds for an empty range, so without the empty check a partial failure listing no
      // items would count as a missing account.
      return !items.empty() && std::ranges::all_of(items, [](const auto& item) {
        return item.second.code() == CloudErrorCode::notAuthenticated;
      });
    }
    default:
      return false;
  }
}

bool isAccountMissing(const base::Error&) { return false; }

std::string describe(const clouddb::CloudError& error) {
  std::string text = fmt::format("{} ({})", codeText(error), static_cast<int>(error.code()));
  const auto& items = error.itemErrors();
  for (std::size_t i = 0; i < std::min(items.size(), kItemsDescribed); ++i)
    text += " | [" + itemText(items[i].first) + "] " + codeText(items[i].second);
  // Tests presence, not size: a delay of zero is still logged, as "0.0s".
  if (const auto delay = error.retryAfter()) text += " | retryAfter=" + secondsText(*delay) + "s";
  return text;
}

std::string describe(const base::Error& error) { return error.text(); }

}  // namespace norvo::sync
