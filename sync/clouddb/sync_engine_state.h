// What a sync engine keeps between runs: the account it belongs to, its
// place in the database's change feed and in each zone's, and the changes
// waiting to be sent (a save or delete per record, a save or delete per
// zone). The engine's owner reads and changes the pending changes from any
// thread; the engine reports every change of its state as a state update,
// whose bytes a later engine starts from.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sync/clouddb/cloud_database.h"

namespace norvo::clouddb {

struct PendingRecordZoneChange {
  enum class Kind { saveRecord, deleteRecord };
  Kind kind = Kind::saveRecord;
  RecordID id;
  bool operator==(const PendingRecordZoneChange&) const = default;
};

struct PendingDatabaseChange {
  enum class Kind { saveZone, deleteZone };
  Kind kind = Kind::saveZone;
  ZoneID zone;
  bool operator==(const PendingDatabaseChange&) const = default;
};

// The saved state as bytes (opaque to the owner, who stores them).
struct StateSerialization {
  Bytes bytes;
  bool operator==(const StateSerialization&) const = default;
};

struct SyncEngineStateData {
  std::string userID;  // the account of the tokens and changes; empty before the first sign-in
  std::optional<ChangeToken> databaseToken;
  std::map<ZoneID, ChangeToken> zoneTokens;
  std::vector<PendingRecordZoneChange> pendingRecordZoneChanges;
  std::vector<PendingDatabaseChange> pendingDatabaseChanges;
  bool operator==(const SyncEngineStateData&) const = default;
};

StateSerialization encodeState(const SyncEngineStateData& data);
// The state in the bytes, or none when they are damaged or of another layout.
std::optional<SyncEngineStateData> decodeState(std::span<const std::uint8_t> bytes);

// An engine's live state, safe to use from any thread. Adding a change that
// is already pending, or removing one that is not, changes nothing.
class SyncEngineState {
 public:
  // `onChange(pendingAdded)` runs after every change, outside the lock.
  SyncEngineState(SyncEngineStateData data, std::function<void(bool pendingAdded)> onChange)
      : data_(std::move(data)), onChange_(std::move(onChange)) {}

  std::vector<PendingRecordZoneChange> pendingRecordZoneChanges() const;
  std::vector<PendingDatabaseChange> pendingDatabaseChanges() const;
  // Whether some pending record change satisfies `in`, without a copy of the list.
  template <class P>
  bool anyPendingRecordZoneChange(P in) const {
    std::lock_guard lock(mu_);
    return std::ranges::any_of(data_.pendingRecordZoneChanges, in);
  }
  void add(const std::vector<PendingRecordZoneChange>& changes);
  void remove(const std::vector<PendingRecordZoneChange>& changes);
  void add(const std::vector<PendingDatabaseChange>& changes);
  void remove(const std::vector<PendingDatabaseChange>& changes);

  // The engine's own bookkeeping.
  SyncEngineStateData snapshot() const;
  std::optional<ChangeToken> zoneToken(const ZoneID& zone) const;
  void setZoneToken(const ZoneID& zone, std::optional<ChangeToken> token);
  void setDatabaseToken(std::optional<ChangeToken> token);
  // Forgets every token, so the next fetch starts from the beginning.
  void forgetTokens();
  // A new account: no tokens, nothing pending, the given user.
  void resetFor(std::string userID);

 private:
  template <class F>
  void change(bool pendingAdded, F&& f);

  mutable std::mutex mu_;
  SyncEngineStateData data_;
  std::function<void(bool)> onChange_;
};

}  // namespace norvo::clouddb
