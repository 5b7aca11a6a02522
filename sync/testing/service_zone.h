// One user's personal zone on an in-memory cloud service, for tests that
// need records as the service returns them: with system fields and a
// change tag, each save of a name a new version.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "sync/clouddb/fake_cloud.h"
#include "sync/sync_zone.h"
#include "sync/synced_item.h"

namespace norvo::sync::testing {

class ServiceZone {
 public:
  ServiceZone() : db_(cloud_.device(cloud_.addUser({"Ann", "Lee"}).userID)->privateDatabase()) {
    if (!db_->modifyZones({zone().zoneID()}, {})) throw std::runtime_error("the zone could not be made");
  }

  static const SyncZone& zone() { return SyncZone::personal(); }

  // The records of these items as the service keeps them now, in order.
  std::vector<clouddb::Record> save(const std::vector<SyncedItem>& items) {
    std::vector<clouddb::Record> records;
    for (const SyncedItem& item : items) records.push_back(item.record(zone().name, zone().owner));
    auto saved = db_->modifyRecords(records, {}, clouddb::SavePolicy::allKeys, false);
    if (!saved) throw std::runtime_error(saved.error().text());
    std::vector<clouddb::Record> out;
    for (auto& result : saved->saved) {
      if (!result.result) throw std::runtime_error(result.result.error().text());
      out.push_back(std::move(*result.result));
    }
    return out;
  }
  clouddb::Record save(const SyncedItem& item) { return save(std::vector<SyncedItem>{item}).at(0); }

  void remove(const std::string& name) {
    if (!db_->deleteRecord(clouddb::RecordID{name, zone().zoneID()})) throw std::runtime_error("no deletion");
  }

  // Every record of the zone, read from the start of its change feed.
  std::vector<clouddb::Record> readAll() {
    std::vector<clouddb::Record> records;
    std::optional<clouddb::ChangeToken> token;
    for (bool more = true; more;) {
      auto page = db_->recordZoneChanges(zone().zoneID(), token);
      if (!page) throw std::runtime_error(page.error().text());
      for (auto& record : page->modifications) records.push_back(std::move(record));
      token = page->token;
      more = page->moreComing;
    }
    return records;
  }

 private:
  clouddb::FakeCloud cloud_;
  std::shared_ptr<clouddb::CloudDatabase> db_;
};

}  // namespace norvo::sync::testing
