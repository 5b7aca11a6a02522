// A sync engine's delegate that only notes which records the engine
// fetched, so a benchmark can wait for one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>

#include "sync/clouddb/sync_engine.h"

namespace norvo::bench {

class FetchedRecords final : public clouddb::SyncEngineDelegate {
 public:
  void handleEvent(const clouddb::SyncEvent& event, clouddb::SyncEngine&) override {
    if (auto* records = std::get_if<clouddb::event::FetchedRecordZoneChanges>(&event)) {
      std::lock_guard lock(mu_);
      for (const auto& r : records->modifications) seen_.insert(r.id().name);
      cv_.notify_all();
    }
  }
  std::optional<clouddb::RecordZoneChangeBatch> nextRecordZoneChangeBatch(const clouddb::SendChangesContext&,
                                                                          clouddb::SyncEngine&) override {
    return std::nullopt;
  }
  // Whether a record of that name was fetched within 30 seconds.
  bool waitFor(const std::string& name) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return seen_.contains(name); });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::set<std::string> seen_;
};

}  // namespace norvo::bench
