// Tests only: what AppSync's tests read of the driver's inside.
#pragma once

#include "sync/cloud_sync.h"

namespace norvo::sync {

class CloudSyncProbe {
 public:
  // Zone reads begun.
  static int zoneReads(const CloudSync& sync) { return sync.zoneReads_; }
  // The zone's ledger; the empty one when the driver holds none.
  static SyncLedger ledger(const CloudSync& sync, const SyncZone& zone) {
    const auto it = sync.ledgers_.find(zone);
    return it == sync.ledgers_.end() ? SyncLedger(zone) : it->second;
  }
};

}  // namespace norvo::sync
