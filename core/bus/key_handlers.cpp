// The keys and hosts that the app hands the core for the key work on hosts:
// stored here, then put on (or taken off) the hosts the core is connected to.
#include "core/bus/core.h"

namespace norvo::bus {

using core::v1::AppToCore;

void registerKeyHandlers(HandlerTable& table) {
  table.on(AppToCore::kSetListingKeys, Runs::kDispatcher, &AppToCore::set_listing_keys, &Core::onSetListingKeys);
  table.on(AppToCore::kSetTeamHosts, Runs::kDispatcher, &AppToCore::set_team_hosts, &Core::onSetTeamHosts);
  table.on(AppToCore::kSetRevokedKeys, Runs::kDispatcher, &AppToCore::set_revoked_keys, &Core::onSetRevokedKeys);
}

void Core::onSetListingKeys(const core::v1::SetListingKeys& message) {
  std::shared_ptr<const core::v1::Start> start;
  {
    std::lock_guard lock(mu_);
    listingKeys_.assign(message.keys().begin(), message.keys().end());
    start = start_;
  }
  putListingKeysOnOpen(start);
}

void Core::onSetTeamHosts(const core::v1::SetTeamHosts& message) {
  std::shared_ptr<const core::v1::Start> start;
  {
    std::lock_guard lock(mu_);
    teamHosts_.assign(message.hosts().begin(), message.hosts().end());
    teamHostsKnown_ = message.complete();
    start = start_;
  }
  putListingKeysOnOpen(start);
}

void Core::onSetRevokedKeys(const core::v1::SetRevokedKeys& message) {
  std::shared_ptr<const core::v1::Start> start;
  {
    std::lock_guard lock(mu_);
    revoked_.assign(message.blobs().begin(), message.blobs().end());
    start = start_;
  }
  takeOffRevokedOnOpen(start);
}

}  // namespace norvo::bus
