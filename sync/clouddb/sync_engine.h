// A sync engine: keeps one database and its owner's data in step.
//
// The owner queues pending changes in the engine's state (save or delete
// a record, save or delete a zone); the engine sends them in batches that
// it asks its delegate for, building each record late through the batch's
// record provider. It fetches what changed on the service through the
// database's and the zones' change feeds, from the tokens of its state.
// Everything it does it reports to its delegate as events.
//
// Threads: each engine runs one thread of its own. Events and batch
// requests reach the delegate one at a time from that thread, and the
// engine waits for each call to return. The delegate may hand them to
// another thread and wait there; that wait should end when context() is
// done, which releasing the engine makes it. After the engine's destructor
// returns, no delegate call runs or follows. The destructor must not run on
// the engine's own thread (from inside a delegate call).
//
// Behaviour the owner relies on:
// - a change reported as saved, deleted or failed leaves the pending list
//   before the event; one the record provider cannot build leaves it
//   unreported;
// - network, service, rate and busy failures (3, 4, 6, 7, 23, 34) are tried
//   again with a doubling delay, at least the delay the service asks for,
//   and are not reported; after `maxAttempts` the send or fetch fails with
//   the last of them;
// - an expired change token (21) fetches again from the beginning;
// - a request with too many items (27) is sent again in halves;
// - with automatic sync, sending starts `sendDelay` after changes are
//   added, fetching `fetchDelay` after the service's change notice, and
//   both run once at start;
// - a change of state is reported at the end of each exchange, after each
//   zone page of a fetch, and when the engine has nothing asked for, due
//   or scheduled: not before an exchange, which would wait for it;
// - a send asked for while another ran ends with it, without an exchange
//   of its own, when that one succeeded and left nothing in its scope;
// - a start without saved state, once the account is known, reports a
//   sign-in; a saved state of another account reports an account switch; a
//   missing account reports a sign-out. The latter two begin a new state.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>
#include <vector>

#include "base/context.h"
#include "sync/clouddb/cloud_database.h"
#include "sync/clouddb/sync_engine_state.h"

namespace norvo::clouddb {

class SyncEngine;

// At most this many changes go into one batch.
inline constexpr std::size_t kMaxBatchChanges = 300;

// Which zones an exchange covers; none means every zone.
struct SyncScope {
  std::optional<std::vector<ZoneID>> zones;
  bool contains(const ZoneID& zone) const;
  bool contains(const PendingRecordZoneChange& change) const { return contains(change.id.zone); }
  bool contains(const PendingDatabaseChange& change) const { return contains(change.zone); }
};

enum class SyncReason { scheduled, manual };

struct SendChangesContext {
  SyncReason reason = SyncReason::manual;
  SyncScope scope;
};

// The changes of one request and the records to save for them.
struct RecordZoneChangeBatch {
  std::vector<PendingRecordZoneChange> changes;
  std::function<std::optional<Record>(const RecordID&)> recordProvider;

  // The first kMaxBatchChanges pending changes in the context's scope, in
  // order; none when there are none.
  static std::optional<RecordZoneChangeBatch> make(const SendChangesContext& context,
                                                   const std::vector<PendingRecordZoneChange>& pending,
                                                   std::function<std::optional<Record>(const RecordID&)> provider);
};

// ---- events -------------------------------------------------------------

namespace event {
struct StateUpdate {
  StateSerialization state;
};
enum class AccountChangeType { signIn, signOut, switchAccounts };
struct AccountChange {
  AccountChangeType type;
  std::string previousUser;
  std::string currentUser;
};
struct FetchedDatabaseChanges {
  std::vector<ZoneID> modifications;
  std::vector<ZoneID> deletions;
};
struct FetchedRecordZoneChanges {
  std::vector<Record> modifications;  // whole records; assets downloaded to local files
  std::vector<RecordDeletion> deletions;
};
struct ZoneFailure {
  ZoneID zone;
  CloudError error;
};
struct SentDatabaseChanges {
  std::vector<ZoneID> savedZones;
  std::vector<ZoneFailure> failedZoneSaves;
  std::vector<ZoneID> deletedZones;
  std::vector<ZoneFailure> failedZoneDeletes;
};
struct FailedRecordSave {
  Record record;
  CloudError error;
};
struct FailedRecordDelete {
  RecordID id;
  CloudError error;
};
struct SentRecordZoneChanges {
  std::vector<Record> savedRecords;
  std::vector<FailedRecordSave> failedRecordSaves;
  std::vector<RecordID> deletedRecordIDs;
  std::vector<FailedRecordDelete> failedRecordDeletes;
};
struct WillFetchChanges {};
struct DidFetchChanges {};
struct WillSendChanges {
  SendChangesContext context;
};
struct DidSendChanges {
  SendChangesContext context;
};
struct WillFetchRecordZoneChanges {
  ZoneID zone;
};
struct DidFetchRecordZoneChanges {
  ZoneID zone;
  std::optional<CloudError> error;
};
}  // namespace event

using SyncEvent = std::variant<event::StateUpdate, event::AccountChange, event::FetchedDatabaseChanges,
                               event::FetchedRecordZoneChanges, event::SentDatabaseChanges,
                               event::SentRecordZoneChanges, event::WillFetchChanges, event::DidFetchChanges,
                               event::WillSendChanges, event::DidSendChanges, event::WillFetchRecordZoneChanges,
                               event::DidFetchRecordZoneChanges>;

class SyncEngineDelegate {
 public:
  virtual ~SyncEngineDelegate() = default;
  virtual void handleEvent(const SyncEvent& event, SyncEngine& engine) = 0;
  // The next batch to send for this context, or none when nothing is left.
  virtual std::optional<RecordZoneChangeBatch> nextRecordZoneChangeBatch(const SendChangesContext& context,
                                                                         SyncEngine& engine) = 0;
};

struct SyncEngineTiming {
  std::chrono::milliseconds sendDelay{1000};
  std::chrono::milliseconds fetchDelay{1000};
  std::chrono::milliseconds retryBase{1000};
  std::chrono::milliseconds retryMax{60000};
  int maxAttempts = 5;
};

struct SyncEngineConfiguration {
  std::shared_ptr<CloudDatabase> database;
  std::optional<StateSerialization> state;  // damaged bytes count as none
  std::shared_ptr<SyncEngineDelegate> delegate;
  bool automaticallySync = true;
  SyncEngineTiming timing{};
};

class SyncEngine {
 public:
  using Done = std::function<void(CloudResult<void>)>;

  explicit SyncEngine(SyncEngineConfiguration configuration);
  ~SyncEngine();
  SyncEngine(const SyncEngine&) = delete;
  SyncEngine& operator=(const SyncEngine&) = delete;

  SyncEngineState& state() { return state_; }
  CloudDatabase& database() { return *config_.database; }
  // Done once the engine is being released.
  const base::Context& context() const { return context_; }

  // Sends the pending changes in scope; `done` runs on the engine's thread
  // when the exchange has ended (also when the engine is released first).
  void sendChanges(SyncScope scope, Done done);
  // Fetches what changed in scope (every zone: through the database's feed).
  void fetchChanges(SyncScope scope, Done done);

 private:
  struct Job {
    enum class Kind { send, fetch } kind;
    SyncReason reason;
    SyncScope scope;
    Done done;
  };

  void queue(Job job);
  void run();
  std::optional<Job> nextJob(std::unique_lock<std::mutex>& lock);
  bool pendingIn(const SyncScope& scope);
  void endSendsWithNothingLeft();
  void onStateChange(bool pendingAdded);
  void onNotice();
  void deliver(const SyncEvent& event);
  void emitStateIfChanged();
  bool stopping();
  bool sleep(std::chrono::milliseconds delay);
  std::chrono::milliseconds backoff(int attempt, const CloudError& error) const;
  template <class F>
  auto withRetry(F&& call) -> decltype(call());

  CloudResult<void> checkAccount();
  CloudResult<void> send(const SendChangesContext& context);
  CloudResult<void> sendDatabaseChanges(const SendChangesContext& context);
  CloudResult<void> sendRecordZoneChanges(const SendChangesContext& context);
  std::optional<CloudError> reportSent(const ModifyRecordsResult& result, const std::vector<Record>& saves,
                                       CloudError& partial);
  CloudResult<ModifyRecordsResult> modifyInChunks(const std::vector<Record>& saves,
                                                  const std::vector<RecordID>& deletes);
  CloudResult<void> fetch(const SyncScope& scope);
  CloudResult<std::vector<ZoneID>> fetchDatabaseChanges();
  std::optional<CloudError> fetchZone(const ZoneID& zone);

  SyncEngineConfiguration config_;
  base::Context context_;
  SyncEngineState state_;
  std::size_t chunkLimit_ = 0;  // 0: no limit learned yet; engine thread only

  std::mutex mu_;  // guards what follows; never held while calling out
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  bool stateChanged_ = false;
  std::optional<std::chrono::steady_clock::time_point> sendDue_;
  std::optional<std::chrono::steady_clock::time_point> fetchDue_;

  Watch watch_;
  std::thread thread_;
};

}  // namespace norvo::clouddb
