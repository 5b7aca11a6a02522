// The team operations of the real sync driver, as AppSync calls them.
#pragma once

#include <memory>
#include <string>

#include "appsync/team_cloud.h"
#include "sync/cloud_sync.h"

namespace norvo::appsync {

// Each call goes to the driver, which answers on the main thread. The
// driver outlives this: AppSync holds both and drops this first.
class CloudSyncTeams final : public TeamCloud {
 public:
  explicit CloudSyncTeams(sync::CloudSync& cloud) : cloud_(cloud) {}

  static std::unique_ptr<TeamCloud> over(sync::CloudSync& cloud) { return std::make_unique<CloudSyncTeams>(cloud); }

  void share(const sync::SyncZone& zone, const std::string& title, ShareDone done) override {
    cloud_.share(zone, title, std::move(done));
  }
  void accept(const clouddb::ShareMetadata& invitation, Done done) override {
    cloud_.accept(invitation, std::move(done));
  }
  void leave(const sync::SyncZone& zone, Done done) override { cloud_.leave(zone, std::move(done)); }
  void deleteTeamZone(const sync::SyncZone& zone) override { cloud_.deleteTeamZone(zone); }

 private:
  sync::CloudSync& cloud_;
};

}  // namespace norvo::appsync
