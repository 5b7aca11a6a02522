#include "connect/cloud_inventories.h"

#include "platform/system_log.h"

namespace norvo::connect {

void CloudInventories::removeCredentials(const hosts::Uuid& inventory) {
  if (!store_) return;
  auto removed = store_->remove({std::string(kCloudCredentialService), inventory.text()});
  if (!removed)
    platform::systemLog(platform::SystemLogLevel::error, "Norvo", "connect",
                        "Norvo: a cloud's credentials could not be removed: " + removed.error().text());
}

}  // namespace norvo::connect
