// What a cloud group's page says about its listing: the one status line and
// the state of its Refresh button, decided from the inventory's entry in
// CloudInventories and whether this device holds its credentials.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "connect/cloud_inventories.h"
#include "hosts/cloud.h"
#include "hosts/date.h"

namespace norvo::connect {

struct CloudStatusText {
  enum class Kind {
    kError,          // the last refresh failed: warning symbol, error colour
    kNotHere,        // no credentials on this device: key symbol, secondary colour
    kListing,        // a refresh runs
    kListed,         // the time since the last listing, redrawn while shown
  };
  Kind kind;
  std::string text;
  // The kit symbol before the text, or empty.
  std::string symbol;
  friend bool operator==(const CloudStatusText&, const CloudStatusText&) = default;
};

// The line, or none. `storedHere` is asked only when no error shows.
std::optional<CloudStatusText> cloudStatusLine(const hosts::CloudInventory& cloud,
                                               const CloudInventories::Status* entry,
                                               const std::function<bool()>& storedHere, hosts::Date now);

// "5 seconds", "1 minute", "3 hours", "2 days": how long ago, whole units
// rounded down; a time in the future counts as no time.
std::string timeSince(hosts::Date then, hosts::Date now);
// The listed line for a listing at `listed`.
std::string listedText(hosts::CloudProvider provider, hosts::Date listed, hosts::Date now);

struct CloudRefreshState {
  bool listing = false;  // a spinner in place of the symbol
  bool enabled = true;
  friend bool operator==(const CloudRefreshState&, const CloudRefreshState&) = default;
};
CloudRefreshState cloudRefreshState(const CloudInventories::Status* entry, bool storedHere);

}  // namespace norvo::connect
