// Tests only: the team-zone operations straight over one device's
// container, as the sync driver carries them out, so AppSync's team
// operations run against the in-memory cloud service.
#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "appsync/team_cloud.h"

namespace norvo::appsync::testing {

// Each `done` is called before its method returns, so a test can check the outcome on the next
// line.
class ContainerTeams final : public TeamCloud {
 public:
  using Gone = std::function<void(const sync::SyncZone&)>;
  ContainerTeams(std::shared_ptr<clouddb::CloudContainer> container, Gone gone)
      : container_(std::move(container)), gone_(std::move(gone)) {}

  // Asking twice gives the same share. The zone is made first because the share record lives in
  // it, and a share already there is returned before a new one is saved, so `title` counts only
  // when none exists yet.
  void share(const sync::SyncZone& zone, const std::string& title, ShareDone done) override {
    auto db = container_->privateDatabase();
    if (auto made = db->modifyZones({zone.zoneID()}, {}); !made) return done(std::unexpected(made.error()));
    const auto id = clouddb::zoneShareID(zone.zoneID());
    if (auto found = db->records({id}); found && !found->empty() && found->front().result) {
      return done(std::move(*found->front().result));
    }
    auto saved = db->modifyRecords({clouddb::Record::zoneShare(zone.zoneID(), title)}, {},
                                   clouddb::SavePolicy::ifServerRecordUnchanged, true);
    if (!saved) return done(std::unexpected(saved.error()));
    done(std::move(saved->saved.at(0).result));
  }
  void accept(const clouddb::ShareMetadata& invitation, Done done) override { done(container_->accept(invitation)); }
  void leave(const sync::SyncZone& zone, Done done) override {
    auto left = container_->sharedDatabase()->deleteRecord(clouddb::zoneShareID(zone.zoneID()));
    // A share or zone that is already gone counts as left, so `gone_` still runs; with any other
    // error the call ends here and `gone_` is not told.
    if (!left && left.error().code() != clouddb::CloudErrorCode::unknownItem &&
        left.error().code() != clouddb::CloudErrorCode::zoneNotFound)
      return done(std::unexpected(left.error()));
    // Comes before `done`, so the owner has dealt with the lost zone by the time the caller hears
    // of success.
    gone_(zone);
    done({});
  }
  void deleteTeamZone(const sync::SyncZone& zone) override {
    (void)container_->privateDatabase()->modifyZones({}, {zone.zoneID()});
  }

 private:
  std::shared_ptr<clouddb::CloudContainer> container_;
  Gone gone_;
};

}  // namespace norvo::appsync::testing
