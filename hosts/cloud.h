// Cloud inventories: the user's cloud accounts whose machines are listed into
// the book as the hosts of one group, and one listed machine as the cloud
// clients hand it over.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hosts/date.h"
#include "hosts/host.h"
#include "hosts/uuid.h"

namespace norvo::hosts {

enum class CloudProvider { kDigitalOcean, kAws };

std::span<const CloudProvider> allCloudProviders();
std::string_view rawValue(CloudProvider provider);
std::optional<CloudProvider> cloudProviderFromRaw(std::string_view raw);
std::string_view title(CloudProvider provider);
// The provider's plural word for its machines: "droplets", "instances".
std::string_view machineWord(CloudProvider provider);
// The colour of the group made for a new inventory of the provider.
TileColour colour(CloudProvider provider);

struct CloudInventory {
  Uuid id;  // its credentials are stored under it
  CloudProvider provider = CloudProvider::kDigitalOcean;
  std::string name;
  Uuid groupID;  // the group its machines are listed into
  std::string user;
  bool privateAddresses = false;
  std::vector<std::string> regions;
  std::vector<std::string> removed;  // machines whose hosts the user removed
  Date created;
  Date modified;

  friend bool operator==(const CloudInventory&, const CloudInventory&);
};

// One machine of a listing; never stored.
struct ListedMachine {
  std::string id;       // the provider's id of the machine
  std::string name;
  std::string address;  // the address to connect to
  std::string user;
  std::string os;

  friend bool operator==(const ListedMachine&, const ListedMachine&);
};

}  // namespace norvo::hosts
