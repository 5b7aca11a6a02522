// The cloud record service as the sync sees it: a container per signed-in
// user and device, with a private database (the user's own zones) and a
// shared database (zones other people shared with the user).
//
// Every call blocks until the service answers and may be made from any
// thread. A call fails as a whole with a CloudError (the network, the
// account); calls on several items also answer per item, each with its
// record or its own error. The service implementations are FakeCloud (in
// memory, for tests) and the client of norvo-server.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sync/clouddb/cloud_error.h"
#include "sync/clouddb/ids.h"
#include "sync/clouddb/record.h"

namespace norvo::clouddb {

class CloudContainer;

enum class DatabaseScope { privateScope, sharedScope };

enum class AccountStatus { couldNotDetermine, available, restricted, noAccount, temporarilyUnavailable };

// How a save meets the service's record. Only allKeys replaces every field
// of an existing record; the others write the keys the caller changed.
enum class SavePolicy {
  ifServerRecordUnchanged,  // refuse (serverRecordChanged) unless the change tag is the service's
  changedKeys,              // whatever the tag
  allKeys,                  // replace the record, whatever the tag
};

// A position in a change feed. Opaque: only the service that gave it reads it.
struct ChangeToken {
  std::string data;
  bool operator==(const ChangeToken&) const = default;
};

// Keys to fetch; none means every key, the assets included.
using DesiredKeys = std::optional<std::vector<std::string>>;

struct DatabaseChanges {
  std::vector<ZoneID> changedZones;  // in the order of their latest change
  std::vector<ZoneID> deletedZones;  // deleted, or no longer shared with this user
  ChangeToken token;
  bool moreComing = false;
};

struct RecordDeletion {
  RecordID id;
  std::string recordType;
};

struct RecordFailure {
  RecordID id;
  CloudError error;
};

struct ZoneChanges {
  std::vector<Record> modifications;   // each record's latest version, in order of change
  std::vector<RecordDeletion> deletions;
  std::vector<RecordFailure> failures;  // records the service holds but could not give
  ChangeToken token;
  bool moreComing = false;
};

// Where a page leaves a zone's change feed.
struct FeedPosition {
  ChangeToken token;
  bool moreComing = false;
  bool operator==(const FeedPosition&) const = default;
};

// One page of a zone's changes as it arrived, its records not yet decoded:
// whoever reads a whole zone asks for the next page while this one is
// decoded. A page is used while its database is there.
class ZoneChangesPage {
 public:
  virtual ~ZoneChangesPage() = default;
  // Where the page ends, when that is known before decoding; none means
  // only decode() tells.
  virtual std::optional<FeedPosition> position() const = 0;
  // The page, as recordZoneChanges gives it; once, on any thread. It fails
  // as a whole when the page does not hold the position given above.
  virtual CloudResult<ZoneChanges> decode() = 0;
};

struct ZoneSaveResult {
  ZoneID zone;
  CloudResult<void> result;
};

struct ModifyZonesResult {
  std::vector<ZoneSaveResult> saved;
  std::vector<ZoneSaveResult> deleted;
};

// A record saved or fetched, or why not.
struct RecordResult {
  RecordID id;
  CloudResult<Record> result;
};

struct RecordDeleteResult {
  RecordID id;
  CloudResult<void> result;
};

struct ModifyRecordsResult {
  std::vector<RecordResult> saved;
  std::vector<RecordDeleteResult> deleted;
};

// Undoes a watch when destroyed; once destroyed, the callback is not
// running and will not run.
class Watch {
 public:
  Watch() = default;
  explicit Watch(std::function<void()> undo) : undo_(std::move(undo)) {}
  ~Watch() { reset(); }
  Watch(Watch&& other) noexcept : undo_(std::exchange(other.undo_, nullptr)) {}
  Watch& operator=(Watch&& other) noexcept {
    if (this != &other) {
      reset();
      undo_ = std::exchange(other.undo_, nullptr);
    }
    return *this;
  }
  void reset() {
    if (auto undo = std::exchange(undo_, nullptr)) undo();
  }

 private:
  std::function<void()> undo_;
};

class CloudDatabase {
 public:
  virtual ~CloudDatabase() = default;

  virtual DatabaseScope scope() const = 0;
  virtual CloudContainer& container() = 0;

  // The zones this user sees here.
  virtual CloudResult<std::vector<ZoneID>> allZones() = 0;
  // Saves (makes; saving an existing zone is fine) and deletes zones, with
  // a result per zone.
  virtual CloudResult<ModifyZonesResult> modifyZones(const std::vector<ZoneID>& save,
                                                     const std::vector<ZoneID>& remove) = 0;

  // Zones changed or deleted since `since` (none: from the beginning), at
  // most `limit` zones per page (0: the service's own page size).
  virtual CloudResult<DatabaseChanges> databaseChanges(const std::optional<ChangeToken>& since,
                                                       int limit = 0) = 0;
  // Records changed or deleted in one zone since `since`, with only the
  // desired keys, at most `limit` changes per page (0: the service's own).
  virtual CloudResult<ZoneChanges> recordZoneChanges(const ZoneID& zone,
                                                     const std::optional<ChangeToken>& since,
                                                     const DesiredKeys& keys = std::nullopt,
                                                     int limit = 0) = 0;
  // The same request, its answer handed over before it is decoded. A
  // service that cannot tell the two apart hands over its decoded page.
  virtual CloudResult<std::unique_ptr<ZoneChangesPage>> requestZoneChanges(const ZoneID& zone,
                                                                           const std::optional<ChangeToken>& since,
                                                                           const DesiredKeys& keys = std::nullopt,
                                                                           int limit = 0);

  // Records by id, one result per id in the order asked.
  virtual CloudResult<std::vector<RecordResult>> records(const std::vector<RecordID>& ids,
                                                              const DesiredKeys& keys = std::nullopt) = 0;
  // Saves and deletes records. Atomic: when one item fails, none is
  // changed and the others fail with batchRequestFailed.
  virtual CloudResult<ModifyRecordsResult> modifyRecords(const std::vector<Record>& save,
                                                         const std::vector<RecordID>& remove,
                                                         SavePolicy policy, bool atomic) = 0;
  // Deletes one record. Deleting the zone's share from the shared database
  // is how a participant leaves it.
  virtual CloudResult<void> deleteRecord(const RecordID& id) = 0;

  // Calls `onChange` whenever something this database shows was changed by
  // another device. It runs on a thread of the service and must not block.
  [[nodiscard]] virtual Watch watch(std::function<void()> onChange) = 0;
};

// An invitation to a share, as whoever opens its URL sees it.
struct ShareMetadata {
  Record share;                  // the share record, its zone owned by the owner's real user id
  ZoneID zone;                   // the shared zone, likewise
  UserIdentity ownerIdentity;
  ShareRole role = ShareRole::unknown;  // the reader's role, unknown when not invited
  SharePermission permission = SharePermission::none;
  AcceptanceStatus participantStatus = AcceptanceStatus::unknown;
};

class CloudContainer {
 public:
  virtual ~CloudContainer() = default;

  virtual CloudResult<AccountStatus> accountStatus() = 0;
  // The signed-in user's own identity (its user id is the owner of the
  // user's zones as others see them).
  virtual CloudResult<UserIdentity> currentUser() = 0;

  virtual std::shared_ptr<CloudDatabase> privateDatabase() = 0;
  virtual std::shared_ptr<CloudDatabase> sharedDatabase() = 0;

  virtual CloudResult<ShareMetadata> shareMetadata(const std::string& url) = 0;
  // Joins the share; its zone then appears in the shared database.
  virtual CloudResult<void> accept(const ShareMetadata& metadata) = 0;
};

}  // namespace norvo::clouddb
