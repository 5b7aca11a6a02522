// The provider clients' listings are not built yet: until they are, a
// listing says so instead of showing an empty account.
#include "cloud/listing.h"

namespace norvo::cloud {

base::Result<std::vector<CloudMachine>> DigitalOcean::list() {
  return std::unexpected(CloudError::failed("listing DigitalOcean's droplets is not built yet").error());
}

base::Result<std::vector<CloudMachine>> EC2::list(const std::vector<std::string>& regions) {
  for (const auto& region : regions) NORVO_TRY(checkRegionName(region));
  return std::unexpected(CloudError::failed("listing EC2's instances is not built yet").error());
}

}  // namespace norvo::cloud
