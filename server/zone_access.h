// Who may do what in a zone, and who hears that it changed: the one lookup
// every request of the record service goes through, and the bookkeeping of
// the database feeds that follows each change.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "server/accounts.h"
#include "server/change_notices.h"
#include "server/store/store.h"
#include "sync/clouddb/cloud_error.h"
#include "sync/clouddb/ids.h"
#include "sync/clouddb/record.h"

namespace norvo::server {

struct ZoneAccess {
  store::Zone zone;
  store::Account owner;
  bool isOwner = false;
  store::Permission permission = store::Permission::none;
  clouddb::ZoneID seenAs;  // the zone as the caller names it
  bool canWrite() const { return permission == store::Permission::readWrite; }
};

// The zone `id` names in the caller's `scope`, or why the caller cannot
// see it: zoneNotFound, or userDeletedZone for a participant whose owner
// deleted the zone. The outer error is the store's.
base::Result<clouddb::CloudResult<ZoneAccess>> resolveZone(store::Transaction& tx, const Caller& caller,
                                                           store::Scope scope, const clouddb::ZoneID& id);

// Accounts that accepted the zone's share, the owner left out.
base::Result<std::vector<std::int64_t>> membersOf(store::Transaction& tx, std::int64_t zone);

// Moves the zone to the end of the owner's private feed and of each
// member's shared feed; adds each of those databases to `changed`.
base::Status zoneChanged(store::Transaction& tx, const store::Zone& zone, const store::Account& owner,
                         ChangedDatabases& changed);

// The zone leaves `account`'s shared database.
base::Status zoneLeft(store::Transaction& tx, std::int64_t account, const store::Account& owner,
                      const std::string& zoneName, ChangedDatabases& changed);

// The share of `zone` as the wire carries it, as `reader` sees it.
base::Result<nlohmann::json> renderShare(store::Transaction& tx, const store::Share& share, std::int64_t reader,
                                         const std::string& origin);

inline store::Permission storePermission(clouddb::SharePermission p) { return static_cast<store::Permission>(p); }
inline clouddb::SharePermission sharePermission(store::Permission p) { return static_cast<clouddb::SharePermission>(p); }

}  // namespace norvo::server
