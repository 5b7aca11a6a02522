/*
 * Turns an inventory's entry into the one line its group page shows and the state of its Refresh
 * button. The functions keep no state and take the present time as an argument, so a caller has to
 * ask again for the text to age. The checks in `cloudStatusLine` run in order of rank: error,
 * missing credentials, running listing, last listing.
 */
#include "connect/cloud_status.h"

#include <cmath>

namespace norvo::connect {
namespace {

std::string counted(long long n, std::string_view unit) {
  return std::to_string(n) + " " + std::string(unit) + (n == 1 ? "" : "s");
}

}  // namespace

std::string timeSince(hosts::Date then, hosts::Date now) {
  // A listing time ahead of the clock, as after the clock is set back, reads "0 seconds".
  const double seconds = std::max(0.0, now.seconds - then.seconds);
  const auto whole = static_cast<long long>(std::floor(seconds));
  if (whole < 60) return counted(whole, "second");
  // Whole division drops the rest: 3599 seconds give "59 minutes", 3600 give "1 hour".
  if (whole < 3600) return counted(whole / 60, "minute");
  if (whole < 86400) return counted(whole / 3600, "hour");
  return counted(whole / 86400, "day");
}

std::string listedText(hosts::CloudProvider provider, hosts::Date listed, hosts::Date now) {
  return "Listed from " + std::string(hosts::title(provider)) + " " + timeSince(listed, now) + " ago";
}

std::optional<CloudStatusText> cloudStatusLine(const hosts::CloudInventory& cloud,
                                               const CloudInventories::Status* entry,
                                               const std::function<bool()>& storedHere, hosts::Date now) {
  using Kind = CloudStatusText::Kind;
  // An error outlives a new listing until that listing ends.
  if (entry != nullptr && entry->error) return CloudStatusText{Kind::kError, *entry->error, "exclamationmark.triangle"};
  // Asked through a function because the answer may cost a keyring read, which an error line does
  // not need.
  if (!storedHere())
    return CloudStatusText{Kind::kNotHere,
                           std::string(hosts::title(cloud.provider)) +
                               "'s credentials are not on this device: it shows what your other devices listed. "
                               "Edit " + cloud.name + " to give them here.",
                           "key.slash"};
  // Never tried, so there is nothing to say; the lines below rely on the entry being there.
  if (entry == nullptr) return std::nullopt;
  if (entry->listing)
    return CloudStatusText{Kind::kListing, "Listing your " + std::string(hosts::machineWord(cloud.provider)) + "\u2026", ""};
  if (entry->listed) return CloudStatusText{Kind::kListed, listedText(cloud.provider, *entry->listed, now), ""};
  return std::nullopt;
}

CloudRefreshState cloudRefreshState(const CloudInventories::Status* entry, bool storedHere) {
  // A refresh during a listing would be dropped, so the button is off until it ends. A past error
  // does not disable it.
  const bool listing = entry != nullptr && entry->listing;
  return CloudRefreshState{listing, !listing && storedHere};
}

}  // namespace norvo::connect
