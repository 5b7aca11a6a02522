// The team-zone operations of the sync driver that AppSync calls: make or
// find a zone's share, accept an invitation, leave someone else's zone,
// delete a zone of the user's own. The driver answers each asynchronous one
// on the main thread.
#pragma once

#include <functional>

#include "sync/clouddb/cloud_database.h"
#include "sync/sync_zone.h"

namespace norvo::appsync {

class TeamCloud {
 public:
  using ShareDone = std::function<void(clouddb::CloudResult<clouddb::Record>)>;
  using Done = std::function<void(clouddb::CloudResult<void>)>;

  virtual ~TeamCloud() = default;
  // The zone-wide share of an own team zone, made with `title` when the
  // zone has none yet.
  virtual void share(const sync::SyncZone& zone, const std::string& title, ShareDone done) = 0;
  virtual void accept(const clouddb::ShareMetadata& invitation, Done done) = 0;
  // Leaves a zone someone else owns; once left, the source hears that the
  // zone is gone.
  virtual void leave(const sync::SyncZone& zone, Done done) = 0;
  // Queues the deletion of an own team zone, and with it its share.
  virtual void deleteTeamZone(const sync::SyncZone& zone) = 0;
};

}  // namespace norvo::appsync
