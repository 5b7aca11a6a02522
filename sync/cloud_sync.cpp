#include "sync/cloud_sync.h"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <unordered_set>
#include <utility>
#include <variant>

#include "base/private_file.h"
#include "base/thread.h"
#include "platform/system_log.h"
#include "sync/binary_plist.h"
#include "sync/property_list.h"
#include "sync/sync_errors.h"

namespace norvo::sync {

namespace fs = std::filesystem;
using clouddb::CloudError;
using clouddb::CloudErrorCode;
using clouddb::PendingDatabaseChange;
using clouddb::PendingRecordZoneChange;
using connect::SyncPhase;
using Kind = SyncPhase::Kind;

namespace {

// Posts `fn` to `queue`, to run only while the controller is still there.
// Safe from any thread: the controller is looked at on the main thread only.
void resume(const std::shared_ptr<platform::MainQueue>& queue, std::weak_ptr<CloudSync*> owner,
            std::function<void(CloudSync&)> fn) {
  queue->post([owner = std::move(owner), fn = std::move(fn)] {
    if (auto self = owner.lock()) fn(**self);
  });
}

// What a user is shown of a failure.
std::string shownText(const CloudError& error) { return error.message().empty() ? error.text() : error.message(); }

// Runs `fn` on the main thread and waits for it; gives up, with none, once
// `engine` is being released, as its release would otherwise wait for a
// main thread that waits for it.
template <class T>
std::optional<T> onMainAndWait(platform::MainQueue& queue, clouddb::SyncEngine& engine,
                               std::function<std::optional<T>()> fn) {
  struct Wait {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    std::optional<T> value;
  };
  auto wait = std::make_shared<Wait>();
  queue.post([wait, fn = std::move(fn)] {
    std::optional<T> value = fn();
    {
      std::lock_guard lock(wait->mu);
      wait->value = std::move(value);
      wait->done = true;
    }
    // The engine's thread wakes to a free lock; `wait` is shared, so it
    // outlives a waiter that returns before this call does.
    wait->cv.notify_all();
  });
  auto released = engine.context().onDone([wait] {
    std::lock_guard lock(wait->mu);
    wait->cv.notify_all();
  });
  std::unique_lock lock(wait->mu);
  wait->cv.wait(lock, [&] { return wait->done || engine.context().done(); });
  return std::move(wait->value);
}

// Whether `event` gives the controller anything to do (see handle()). The
// start of a zone's fetch, its end without an error and database changes
// that deleted no zone do not: the engine need not wait on the main thread
// for them.
bool cloudSyncActsOn(const clouddb::SyncEvent& event) {
  namespace ev = clouddb::event;
  if (std::holds_alternative<ev::WillFetchRecordZoneChanges>(event)) return false;
  if (const auto* e = std::get_if<ev::FetchedDatabaseChanges>(&event)) return !e->deletions.empty();
  if (const auto* e = std::get_if<ev::DidFetchRecordZoneChanges>(&event)) return e->error.has_value();
  return true;
}

}  // namespace

// Hands an engine's events and batch requests, which come on the engine's
// thread, to the controller on the main thread, and waits there until they
// are handled, so the events of both engines are handled one at a time.
// Work that reaches the main thread after its engine was replaced or
// released is dropped: the engine it names is gone.
class CloudSync::Delegate final : public clouddb::SyncEngineDelegate,
                                  public std::enable_shared_from_this<CloudSync::Delegate> {
 public:
  Delegate(std::weak_ptr<CloudSync*> owner, Scope scope, std::shared_ptr<platform::MainQueue> queue)
      : owner_(std::move(owner)), scope_(scope), queue_(std::move(queue)) {}

  void handleEvent(const clouddb::SyncEvent& event, clouddb::SyncEngine& engine) override {
    if (owner_.expired() || !cloudSyncActsOn(event)) return;
    onMainAndWait<bool>(*queue_, engine,
                        [me = weak_from_this(), owner = owner_, scope = scope_, event]() -> std::optional<bool> {
                          if (CloudSync* sync = current(me, owner, scope))
                            sync->handle(event, *sync->engine(scope), scope);
                          return true;
                        });
  }

  std::optional<clouddb::RecordZoneChangeBatch> nextRecordZoneChangeBatch(const clouddb::SendChangesContext& context,
                                                                          clouddb::SyncEngine& engine) override {
    if (owner_.expired()) return std::nullopt;
    return onMainAndWait<clouddb::RecordZoneChangeBatch>(
        *queue_, engine,
        [me = weak_from_this(), owner = owner_, scope = scope_,
         context]() -> std::optional<clouddb::RecordZoneChangeBatch> {
          if (CloudSync* sync = current(me, owner, scope)) return sync->makeBatch(context, *sync->engine(scope));
          return std::nullopt;
        });
  }

 private:
  // On the main thread: the controller, while the delegate `me` is still
  // the one of its running engine of `scope`.
  static CloudSync* current(const std::weak_ptr<Delegate>& me, const std::weak_ptr<CloudSync*>& owner, Scope scope) {
    auto alive = me.lock();
    if (!alive) return nullptr;
    auto self = owner.lock();
    if (!self) return nullptr;
    CloudSync& sync = **self;
    auto it = sync.delegates_.find(scope);
    if (it == sync.delegates_.end() || it->second != alive || sync.engine(scope) == nullptr) return nullptr;
    return &sync;
  }

  std::weak_ptr<CloudSync*> owner_;
  Scope scope_;
  std::shared_ptr<platform::MainQueue> queue_;
};

std::size_t queueZoneChanges(clouddb::SyncEngineState& state, const SyncZone& zone, const SyncLedger& ledger,
                             const std::vector<SyncedItem>& items, const std::set<SyncedKind>& unreadable) {
  const SyncLedger::Changes changes = ledger.changes(items, unreadable);
  if (changes.save.empty() && changes.remove.empty()) return 0;
  std::unordered_set<std::string> pending;
  for (const PendingRecordZoneChange& change : state.pendingRecordZoneChanges())
    pending.insert(pendingChangeKey(change));
  std::vector<PendingRecordZoneChange> added;
  auto add = [&](PendingRecordZoneChange::Kind kind, const std::set<std::string>& names) {
    for (const std::string& name : names) {
      PendingRecordZoneChange change{kind, clouddb::RecordID{name, zone.zoneID()}};
      if (!pending.contains(pendingChangeKey(change))) added.push_back(std::move(change));
    }
  };
  add(PendingRecordZoneChange::Kind::saveRecord, changes.save);
  add(PendingRecordZoneChange::Kind::deleteRecord, changes.remove);
  if (!added.empty()) state.add(added);
  return added.size();
}

std::vector<SyncedItem> SyncSource::itemsNamed(const SyncZone& zone,
                                               const std::unordered_set<std::string>& names) const {
  // Names are worked out only for the kinds a looked-up name can be: some
  // kinds' names are digests, too costly for ten thousand items.
  std::array<bool, kSyncedKindCount> named{};
  for (const std::string& name : names)
    if (const auto kind = SyncedItem::kindOfName(name)) named[static_cast<std::size_t>(*kind)] = true;
  std::vector<SyncedItem> found;
  std::unordered_set<std::string> seen;
  for (SyncedItem& item : items(zone)) {
    if (!named[static_cast<std::size_t>(item.kind())]) continue;
    std::string name = item.recordName();
    if (names.contains(name) && seen.insert(std::move(name)).second) found.push_back(std::move(item));
  }
  return found;
}

// ---- the controller ------------------------------------------------------

CloudSync::CloudSync(std::string containerID, const std::string& ledgerPath, CloudSyncPlatform platform)
    : self_(std::make_shared<CloudSync*>(this)),
      platform_(std::move(platform)),
      queue_(platform_.queue ? platform_.queue : platform::mainQueue()),
      containerID_(std::move(containerID)),
      folder_(fs::path(ledgerPath).parent_path().string()),
      personalStore_(ledgerPath) {
  if (folder_.empty()) folder_ = ".";
  sharedStatePath_ = (fs::path(folder_) / kSharedStateFileName).string();
  zoneDeletionsPath_ = (fs::path(folder_) / kZoneDeletionsFileName).string();
  loadZoneDeletions();
  if (!platform_.engine) {
    platform_.engine = [](clouddb::SyncEngineConfiguration config) {
      return std::make_unique<clouddb::SyncEngine>(std::move(config));
    };
  }

  ledgers_.insert_or_assign(SyncZone::personal(), personalStore_.load());
  stores_.insert_or_assign(SyncZone::personal(), personalStore_);

  // Team ledgers are matched to their zones by what they say, not by their
  // names: a file that names no team zone is left where it is.
  std::error_code ec;
  for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
    // A ledger's journal and a write's temporary file share its prefix.
    const std::string name = it->path().filename().string();
    if (!name.starts_with(SyncLedgerStore::kZoneFilePrefix) || !name.ends_with(SyncLedgerStore::kFileSuffix)) continue;
    SyncLedgerStore store(it->path().string());
    SyncLedger ledger = store.load();
    if (!ledger.zone || !ledger.zone->teamGroup()) continue;
    const SyncZone zone = *ledger.zone;
    ledgers_.insert_or_assign(zone, std::move(ledger));
    stores_.insert_or_assign(zone, std::move(store));
  }
}

CloudSync::~CloudSync() {
  flushEngineState();
  stopZoneReads();
  // Callbacks still on their way find nobody; engines waiting for the main
  // thread give up when they are released.
  self_.reset();
  engines_.clear();
  delegates_.clear();
}

void CloudSync::later(std::function<void(CloudSync&)> fn) { resume(queue_, weak(), std::move(fn)); }

void CloudSync::log(bool error, const std::string& text) const {
  platform::systemLog(error ? platform::SystemLogLevel::error : platform::SystemLogLevel::notice, containerID_,
                      "sync", text);
}

void CloudSync::setPhase(SyncPhase phase) {
  if (phase.kind == phase_.kind && phase.message == phase_.message) return;
  phase_ = std::move(phase);
  notify();
}

void CloudSync::setLastSynced(std::optional<std::chrono::system_clock::time_point> when) { assign(lastSynced_, when); }

std::chrono::nanoseconds CloudSync::bootTime() const {
  if (platform_.bootTime) return platform_.bootTime();
  timespec now{};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

std::chrono::system_clock::time_point CloudSync::now() const {
  return platform_.now ? platform_.now() : std::chrono::system_clock::now();
}

clouddb::SyncEngine* CloudSync::engine(Scope scope) const {
  auto it = engines_.find(scope);
  return it == engines_.end() ? nullptr : it->second.get();
}

// ---- start and stop --------------------------------------------------------

void CloudSync::start(std::weak_ptr<SyncSource> source) {
  source_ = std::move(source);
  // A start while the account status is awaited joins that set-up.
  if (!engines_.empty() || settingUp_) return;
  setPhase({Kind::kWorking, {}});
  settingUp_ = true;
  const std::uint64_t run = ++run_;
  later([run](CloudSync& sync) { sync.setUp(run); });
}

void CloudSync::stop() {
  flushEngineState();
  ++sendTicket_;
  sending_ = false;
  sendAgain_ = false;
  // Work of this run that is still suspended ends where it resumes, so
  // nothing it held may stay marked as running.
  ++run_;
  settingUp_ = false;
  catchingUp_ = false;
  reading_.clear();
  stopZoneReads();
  engines_.clear();
  delegates_.clear();
  zonesSaved_.clear();
  inFlight_.clear();
  container_.reset();
  setPhase({Kind::kOff, {}});
}

// ---- set-up ----------------------------------------------------------------

void CloudSync::setUp(std::uint64_t run) {
  if (!current(run)) return;
  container_ = platform_.container ? platform_.container(containerID_) : nullptr;
  if (!container_) {
    afterAccountStatus(run, clouddb::cloudFail(CloudErrorCode::badContainer, "no cloud container"));
    return;
  }
  // The status may need the network: it is asked off the main thread.
  auto ask = [container = container_, queue = queue_, owner = weak(), run] {
    auto status = container->accountStatus();
    resume(queue, owner, [run, status = std::move(status)](CloudSync& sync) { sync.afterAccountStatus(run, status); });
  };
  if (auto started = base::startThread(std::move(ask)); !started)
    afterAccountStatus(run, clouddb::cloudFail(CloudErrorCode::internalError, started.error().text()));
}

void CloudSync::afterAccountStatus(std::uint64_t run, const clouddb::CloudResult<clouddb::AccountStatus>& status) {
  // Stopped while waiting: no engines for a run that has ended.
  if (!current(run)) return;
  settingUp_ = false;
  if (!status) {
    log(true, "account status: " + describe(status.error()));
  } else if (*status != clouddb::AccountStatus::available) {
    setPhase({Kind::kNoAccount, {}});
    if (auto source = source_.lock()) source->caughtUp();
    if (!current(run)) return;
  }
  for (Scope scope : kScopes) makeEngine(scope);
  queueZoneDeletions();
  saveZone(SyncZone::personal());
  catchUpAll([this, run] {
    if (current(run)) sendChanges({});
  });
}

void CloudSync::makeEngine(Scope scope) {
  auto delegate = std::make_shared<Delegate>(weak(), scope, queue_);
  delegates_.insert_or_assign(scope, delegate);
  std::optional<clouddb::StateSerialization> saved;
  if (scope == Scope::kPrivate) {
    auto it = ledgers_.find(SyncZone::personal());
    if (it != ledgers_.end() && it->second.engineState) {
      const clouddb::Bytes& bytes = *it->second.engineState;
      saved = decodeEngineState(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
  } else if (auto bytes = base::readFile(sharedStatePath_)) {
    saved = decodeEngineState(*bytes);
  }
  clouddb::SyncEngineConfiguration config;
  config.database = scope == Scope::kPrivate ? container_->privateDatabase() : container_->sharedDatabase();
  config.state = std::move(saved);
  config.delegate = std::move(delegate);
  config.automaticallySync = true;
  config.timing = platform_.timing;
  engines_.insert_or_assign(scope, platform_.engine(std::move(config)));
}

void CloudSync::saveZone(const SyncZone& zone) {
  if (zone.isForeign()) return;
  clouddb::SyncEngine* privateEngine = engine(Scope::kPrivate);
  if (privateEngine == nullptr) return;
  if (!zonesSaved_.insert(zone).second) return;
  privateEngine->state().add(
      std::vector<PendingDatabaseChange>{{PendingDatabaseChange::Kind::saveZone, zone.zoneID()}});
}

std::string CloudSync::encodeEngineState(const clouddb::StateSerialization& state) {
  plist::BinaryWriter w;
  return w.finish(w.data({reinterpret_cast<const char*>(state.bytes.data()), state.bytes.size()}));
}

std::optional<clouddb::StateSerialization> CloudSync::decodeEngineState(std::string_view bytes) {
  auto root = plist::parse(bytes);
  if (!root) return std::nullopt;
  auto data = plist::dataOf(root->get());
  if (!data) return std::nullopt;
  return clouddb::StateSerialization{clouddb::Bytes(data->begin(), data->end())};
}

// ---- ledgers ---------------------------------------------------------------

SyncLedger CloudSync::ledger(const SyncZone& zone) {
  if (auto it = ledgers_.find(zone); it != ledgers_.end()) return it->second;
  ledgers_.insert_or_assign(zone, SyncLedger(zone));
  stores_.insert_or_assign(zone, SyncLedgerStore(ledgerFilePath(zone)));
  return SyncLedger(zone);
}

std::string CloudSync::ledgerFilePath(const SyncZone& zone) const {
  return (fs::path(folder_) / SyncLedgerStore::fileName(zone)).string();
}

void CloudSync::saveLedger(const SyncZone& zone) {
  auto ledger = ledgers_.find(zone);
  auto store = stores_.find(zone);
  if (ledger == ledgers_.end() || store == stores_.end()) return;
  // The personal ledger carries the engine state: any write of it is the
  // gathered one.
  if (zone == SyncZone::personal()) engineStateUnsaved_ = false;
  if (auto saved = store->second.save(ledger->second); !saved)
    log(true, "the sync ledger of " + zone.description() + " could not be saved: " + saved.error().text());
}

void CloudSync::forget(const SyncZone& zone) {
  owners_.erase(zone);
  sharesTold_.erase(zone);
  if (zone == SyncZone::personal()) return;
  ledgers_.erase(zone);
  if (auto store = stores_.find(zone); store != stores_.end()) {
    store->second.remove();
    stores_.erase(store);
  }
  zonesSaved_.erase(zone);
  if (clouddb::SyncEngine* e = engine(scopeOf(zone))) {
    std::vector<PendingRecordZoneChange> ofZone;
    for (PendingRecordZoneChange& change : e->state().pendingRecordZoneChanges())
      if (change.id.zone == zone.zoneID()) ofZone.push_back(std::move(change));
    if (!ofZone.empty()) e->state().remove(ofZone);
  }
}

void CloudSync::ownTeamLeftHere(const SyncZone& zone) {
  if (zone == SyncZone::personal() || !ledgers_.contains(zone)) return;
  log(false, "the team's zone " + zone.description() + " is no longer synced here; its group stays");
  forget(zone);
  if (auto source = source_.lock()) source->teamUnshared(zone);
}

void CloudSync::teamZoneGone(const SyncZone& zone) {
  if (zone == SyncZone::personal() || !ledgers_.contains(zone)) return;
  log(false, "the team's zone " + zone.description() + " is gone");
  forget(zone);
  if (auto source = source_.lock()) source->zoneGone(zone);
}

// ---- failures --------------------------------------------------------------

void CloudSync::report(std::string_view task, const CloudError& error) {
  exchangeFailed_ = true;
  if (isAccountMissing(error)) {
    setPhase({Kind::kNoAccount, {}});
    return;
  }
  log(true, std::string(task) + " failed: " + describe(error));
  if (phase_.kind != Kind::kOff && phase_.kind != Kind::kNoAccount)
    setPhase({Kind::kProblem, "Sync did not finish: " + shownText(error)});
}

// ---- the send pass ---------------------------------------------------------

void CloudSync::sendChanges(Done done) {
  auto source = source_.lock();
  if (engines_.empty() || !source) {
    if (done) done();
    return;
  }
  if (sending_) {
    sendAgain_ = true;
    if (done) done();
    return;
  }
  sending_ = true;
  for (const SyncZone& zone : source->zones()) {
    if (!zone.isKnown()) continue;
    clouddb::SyncEngine* e = engine(scopeOf(zone));
    if (e == nullptr) continue;
    if (!zone.isForeign()) saveZone(zone);
    queueZoneChanges(e->state(), zone, editLedger(zone), source->items(zone), source->unreadableKinds(zone));
  }
  std::vector<Scope> busy;
  for (const auto& [scope, e] : engines_)
    if (!e->state().pendingRecordZoneChanges().empty() || !e->state().pendingDatabaseChanges().empty())
      busy.push_back(scope);
  const bool nothingPending = busy.empty();
  auto failed = [this](Scope scope, const CloudError& error) {
    // Records that failed alone are handled with the sent changes.
    if (error.code() == CloudErrorCode::partialFailure && !isAccountMissing(error))
      exchangeFailed_ = true;
    else
      report("send (" + std::string(scopeName(scope)) + ")", error);
  };
  eachEngine(run_, &clouddb::SyncEngine::sendChanges, failed, std::move(busy), 0,
             [this, nothingPending, done = std::move(done)] {
               if (nothingPending && phase_.kind == Kind::kWorking) setPhase({Kind::kUpToDate, {}});
               sending_ = false;
               if (std::exchange(sendAgain_, false)) sendSoon();
               if (done) done();
             });
}

void CloudSync::eachEngine(std::uint64_t run, EngineCall call, Failed failed, std::vector<Scope> scopes,
                           std::size_t next, Done done) {
  if (next == scopes.size()) {
    if (done) done();
    return;
  }
  clouddb::SyncEngine* e = engine(scopes[next]);
  if (e == nullptr) {
    eachEngine(run, call, std::move(failed), std::move(scopes), next + 1, std::move(done));
    return;
  }
  (e->*call)({}, [queue = queue_, owner = weak(), run, call, failed = std::move(failed), scopes, next,
                  done = std::move(done)](clouddb::CloudResult<void> result) mutable {
    resume(queue, owner, [=, result = std::move(result)](CloudSync& sync) {
      if (!sync.current(run)) return;
      if (!result) failed(scopes[next], result.error());
      sync.eachEngine(run, call, failed, scopes, next + 1, done);
    });
  });
}

// ---- outgoing batches ------------------------------------------------------

std::shared_ptr<clouddb::SyncEngineDelegate> CloudSync::delegateOf(Scope scope) const {
  auto it = delegates_.find(scope);
  return it == delegates_.end() ? nullptr : it->second;
}

CloudSync::ItemCache CloudSync::lookUp(const std::vector<clouddb::RecordID>& ids, const SyncSource& source) {
  std::unordered_map<SyncZone, std::unordered_set<std::string>> names;
  for (const clouddb::RecordID& id : ids) names[SyncZone::fromZoneID(id.zone)].insert(id.name);
  ItemCache cache;
  for (const auto& [zone, asked] : names) {
    auto& byName = cache[zone];
    for (SyncedItem& item : source.itemsNamed(zone, asked)) {
      std::string name = item.recordName();
      byName.try_emplace(std::move(name), std::move(item));
    }
  }
  return cache;
}

const SyncedItem* CloudSync::localItem(const clouddb::RecordID& id, const ItemCache& cache) {
  auto zone = cache.find(SyncZone::fromZoneID(id.zone));
  if (zone == cache.end()) return nullptr;
  auto item = zone->second.find(id.name);
  return item == zone->second.end() ? nullptr : &item->second;
}

std::optional<clouddb::RecordZoneChangeBatch> CloudSync::makeBatch(const clouddb::SendChangesContext& context,
                                                                   clouddb::SyncEngine& engine) {
  auto source = source_.lock();
  if (!source) return std::nullopt;
  // Records are built here, on the main thread, for the changes the batch
  // takes; the engine's provider only looks them up.
  const std::vector<PendingRecordZoneChange> pending = engine.state().pendingRecordZoneChanges();
  std::vector<clouddb::RecordID> asked;
  for (const PendingRecordZoneChange& change : pending)
    if (context.scope.contains(change)) asked.push_back(change.id);
  const ItemCache cache = lookUp(asked, *source);
  auto records = std::make_shared<std::map<clouddb::RecordID, clouddb::Record>>();
  clouddb::RecordZoneChangeBatch batch;
  std::vector<PendingRecordZoneChange> pointless;
  for (const PendingRecordZoneChange& change : pending) {
    if (!context.scope.contains(change)) continue;
    if (batch.changes.size() == clouddb::kMaxBatchChanges) break;
    const SyncedItem* item = localItem(change.id, cache);
    if (change.kind == PendingRecordZoneChange::Kind::deleteRecord) {
      // The record exists here again; whether to send it is the send pass's call.
      if (item != nullptr) {
        pointless.push_back(change);
      } else {
        batch.changes.push_back(change);
      }
      continue;
    }
    const SyncZone zone = SyncZone::fromZoneID(change.id.zone);
    const SyncLedger& agreed = editLedger(zone);
    auto entry = agreed.entries.find(change.id.name);
    if (item == nullptr || (entry != agreed.entries.end() && entry->second.item() == *item)) {
      pointless.push_back(change);
      continue;
    }
    inFlight_.insert_or_assign(change.id, *item);
    clouddb::Record record = item->record(zone.name, zone.owner, agreed.record(change.id.name));
    if (auto file = source->fileURL(*item)) record.set(std::string(SyncedItem::kFileKey), clouddb::Asset{*file});
    records->insert_or_assign(change.id, std::move(record));
    batch.changes.push_back(change);
  }
  if (!pointless.empty()) engine.state().remove(pointless);
  if (batch.changes.empty()) return std::nullopt;
  batch.recordProvider = [records](const clouddb::RecordID& id) -> std::optional<clouddb::Record> {
    auto it = records->find(id);
    if (it == records->end()) return std::nullopt;
    return it->second;
  };
  return batch;
}

// ---- requests --------------------------------------------------------------

void CloudSync::sendSoon() {
  if (engines_.empty()) return;
  if (sending_) {
    sendAgain_ = true;
    return;
  }
  armSend(++sendTicket_, bootTime() + std::chrono::nanoseconds(kSendDelay));
}

void CloudSync::armSend(std::uint64_t ticket, std::chrono::nanoseconds due) {
  // The queue's timers may stand still while the computer sleeps; the
  // delay is measured on the boot clock, which does not.
  const auto left = std::max(due - bootTime(), std::chrono::nanoseconds(0));
  queue_->postAfter(std::chrono::duration_cast<platform::MainQueue::Clock::duration>(left),
                    [owner = weak(), ticket, due] {
                      auto self = owner.lock();
                      if (!self) return;
                      CloudSync& sync = **self;
                      if (sync.sendTicket_ != ticket) return;
                      if (sync.bootTime() < due) {
                        sync.armSend(ticket, due);
                        return;
                      }
                      sync.sendChanges({});
                    });
}

bool CloudSync::fullCatchUpDue(std::chrono::system_clock::time_point now,
                               std::optional<std::chrono::system_clock::time_point> last) {
  return !last || now - *last > kCatchUpAge;
}

void CloudSync::fetchChanges() {
  if (engines_.empty()) return;
  later([run = run_](CloudSync& sync) {
    if (!sync.current(run)) return;
    if (fullCatchUpDue(sync.now(), sync.lastCatchUp_))
      sync.catchUpAll({});
    else
      sync.fetchAll({});
  });
}

void CloudSync::syncNow() {
  if (engines_.empty()) return;
  later([run = run_](CloudSync& sync) {
    if (!sync.current(run)) return;
    // The user's exchange is under way from here: its end, not an earlier
    // failure, decides what the status says.
    if (sync.phase_.kind != Kind::kNoAccount) sync.setPhase({Kind::kWorking, {}});
    sync.catchUpAll([&sync, run] {
      if (sync.current(run)) sync.sendChanges({});
    });
  });
}

bool CloudSync::handleRemoteNotification(const nlohmann::json& payload) {
  // A change notice of the cloud service carries "ck" with the container's
  // identifier under "cid".
  if (!payload.is_object()) return false;
  auto ck = payload.find("ck");
  if (ck == payload.end() || !ck->is_object()) return false;
  auto cid = ck->find("cid");
  if (cid == ck->end() || !cid->is_string() || cid->get<std::string>() != containerID_) return false;
  later([](CloudSync& sync) { sync.fetchAll({}); });
  return true;
}

void CloudSync::fetchAll(Done done) {
  std::vector<Scope> scopes;
  for (const auto& [scope, e] : engines_) scopes.push_back(scope);
  auto failed = [this](Scope scope, const CloudError& error) {
    report("fetch (" + std::string(scopeName(scope)) + ")", error);
  };
  eachEngine(run_, &clouddb::SyncEngine::fetchChanges, failed, std::move(scopes), 0, std::move(done));
}

void CloudSync::forgetKinds(const std::set<SyncedKind>& kinds) {
  std::unordered_set<SyncZone> changed;
  for (auto& [zone, ledger] : ledgers_)
    if (ledger.entries.eraseIf(
            [&](const std::string&, const SyncLedger::Entry& e) { return kinds.contains(e.item().kind()); }) > 0)
      changed.insert(zone);
  saveLedgers(changed);
}

void CloudSync::catchUp(const SyncZone& zone) {
  if (!container_ || engines_.empty()) return;
  later([run = run_, zone, container = container_](CloudSync& sync) {
    // A read that starts after a stop would read into a run that ended.
    if (!sync.current(run) || sync.catchingUp_) return;
    if (!sync.reading_.insert(zone).second) return;
    std::shared_ptr<clouddb::CloudDatabase> db =
        zone.isForeign() ? container->sharedDatabase() : container->privateDatabase();
    sync.readZone(zone, std::move(db), [&sync, run, zone](bool) {
      if (sync.current(run)) sync.reading_.erase(zone);
    });
  });
}

// ---- engine events ---------------------------------------------------------

SyncLedger& CloudSync::editLedger(const SyncZone& zone) {
  if (!ledgers_.contains(zone)) ledger(zone);
  return ledgers_.at(zone);
}

void CloudSync::handle(const clouddb::SyncEvent& event, clouddb::SyncEngine& engine, Scope scope) {
  namespace ev = clouddb::event;
  if (auto* e = std::get_if<ev::StateUpdate>(&event)) {
    stateUpdate(*e, scope);
  } else if (auto* e = std::get_if<ev::AccountChange>(&event)) {
    accountChange(*e, scope);
  } else if (auto* e = std::get_if<ev::FetchedDatabaseChanges>(&event)) {
    fetchedDatabaseChanges(*e);
  } else if (auto* e = std::get_if<ev::FetchedRecordZoneChanges>(&event)) {
    fetchedRecordZoneChanges(*e);
  } else if (auto* e = std::get_if<ev::SentDatabaseChanges>(&event)) {
    sentDatabaseChanges(*e);
  } else if (auto* e = std::get_if<ev::SentRecordZoneChanges>(&event)) {
    sentRecordZoneChanges(*e, engine);
  } else if (std::holds_alternative<ev::WillFetchChanges>(event) || std::holds_alternative<ev::WillSendChanges>(event)) {
    exchangeBegins();
  } else if (std::holds_alternative<ev::DidFetchChanges>(event) || std::holds_alternative<ev::DidSendChanges>(event)) {
    exchangeEnded();
  } else if (auto* e = std::get_if<ev::DidFetchRecordZoneChanges>(&event)) {
    didFetchRecordZoneChanges(*e);
  }
}

void CloudSync::stateUpdate(const clouddb::event::StateUpdate& update, Scope scope) {
  const std::string bytes = encodeEngineState(update.state);
  if (scope == Scope::kShared) {
    if (bytes.empty()) return;
    // Written through a sibling and renamed over, so a crash leaves the old
    // state or the new one; made private even where an old file was wider.
    // A failure only costs the engine a fetch from the start next time.
    if (base::writePrivateFile(sharedStatePath_, bytes)) ::chmod(sharedStatePath_.c_str(), 0600);
    return;
  }
  SyncLedger& personal = editLedger(SyncZone::personal());
  if (bytes.empty()) {
    personal.engineState.reset();
  } else {
    personal.engineState = clouddb::Bytes(bytes.begin(), bytes.end());
  }
  // The engine reports its state after every exchange, and the
  // engine waits while the event is handled: writing (and syncing) the
  // whole personal ledger each time held every send back. The write is
  // gathered into one, shortly after. A crash in between costs only
  // positions: the engine starts from its last saved state and fetches
  // again what the ledger then judges anew, and the send pass queues again
  // whatever differs from the ledger, whose entries are saved as they
  // change. Zone deletions, the one pending change the ledger cannot
  // derive, are kept in a file of their own until the service confirms them.
  if (std::exchange(engineStateUnsaved_, true)) return;
  queue_->postAfter(std::chrono::duration_cast<platform::MainQueue::Clock::duration>(kEngineStateSaveDelay),
                    [owner = weak()] {
                      if (auto self = owner.lock()) (**self).flushEngineState();
                    });
}

void CloudSync::flushEngineState() {
  if (engineStateUnsaved_) saveLedger(SyncZone::personal());
}

void CloudSync::accountChanged() {
  if (engines_.empty()) return;
  later([run = run_](CloudSync& sync) {
    if (!sync.current(run)) return;
    // An engine's exchange begins by comparing the account with the one its
    // state knows: the fetch is what turns the change into its event.
    sync.fetchAll([&sync, run] {
      if (!sync.current(run) || sync.phase_.kind == Kind::kNoAccount) return;
      sync.catchUpAll([&sync, run] {
        if (sync.current(run)) sync.sendChanges({});
      });
    });
  });
}

void CloudSync::accountChange(const clouddb::event::AccountChange& change, Scope scope) {
  // The shared engine sees the same account; the private one speaks for it.
  if (scope == Scope::kShared) return;
  switch (change.type) {
    case clouddb::event::AccountChangeType::signIn:
    case clouddb::event::AccountChangeType::switchAccounts:
      log(false, "sync account signed in or switched");
      setPhase({Kind::kWorking, {}});
      reset(false);
      break;
    case clouddb::event::AccountChangeType::signOut:
      log(false, "signed out of the sync account");
      setPhase({Kind::kNoAccount, {}});
      reset(false);
      if (auto source = source_.lock()) source->caughtUp();
      break;
  }
}

void CloudSync::fetchedDatabaseChanges(const clouddb::event::FetchedDatabaseChanges& changes) {
  for (const clouddb::ZoneID& id : changes.deletions) {
    const SyncZone zone = SyncZone::fromZoneID(id);
    if (zone == SyncZone::personal()) {
      log(false, "the zone was deleted; sending everything again");
      reset(true);
    } else if (zone.isKnown()) {
      teamZoneGone(zone);
    }
  }
}

void CloudSync::fetchedRecordZoneChanges(const clouddb::event::FetchedRecordZoneChanges& changes) {
  auto source = source_.lock();
  if (!source) return;
  struct Arrived {
    std::vector<const clouddb::Record*> records;
    std::vector<std::string> deleted;
  };
  std::vector<SyncZone> order;  // zones as first met, so hand-overs follow the event
  std::unordered_map<SyncZone, Arrived> byZone;
  auto arrivedIn = [&](const SyncZone& zone) -> Arrived& {
    auto [it, added] = byZone.try_emplace(zone);
    if (added) order.push_back(zone);
    return it->second;
  };
  for (const clouddb::Record& record : changes.modifications) {
    const SyncZone zone = SyncZone::fromZoneID(record.id().zone);
    if (!zone.isKnown() || deleting(zone)) continue;
    if (const clouddb::Share* share = record.share()) {
      if (zone != SyncZone::personal()) tellShare(*share, zone);
      continue;
    }
    if (record.type() == clouddb::kShareRecordType) continue;
    arrivedIn(zone).records.push_back(&record);
    // The file is handed over before its record is applied, so the app
    // finds it when the item arrives.
    if (const auto* asset = record.get<clouddb::Asset>(std::string(SyncedItem::kFileKey)); asset && !asset->file.empty())
      source->receiveFile(asset->file.string(), record.id().name, zone);
  }
  for (const clouddb::RecordDeletion& deletion : changes.deletions) {
    if (deletion.recordType == clouddb::kShareRecordType) continue;
    const SyncZone zone = SyncZone::fromZoneID(deletion.id.zone);
    if (zone.isKnown()) arrivedIn(zone).deleted.push_back(deletion.id.name);
  }
  std::vector<clouddb::RecordID> asked;
  for (const auto& [zone, arrived] : byZone) {
    for (const clouddb::Record* record : arrived.records) asked.push_back(record->id());
    for (const std::string& name : arrived.deleted) asked.push_back({name, zone.zoneID()});
  }
  const ItemCache cache = lookUp(asked, *source);
  for (const SyncZone& zone : order) {
    const Arrived& arrived = byZone.at(zone);
    auto localOf = [&](const std::string& name) { return localItem(clouddb::RecordID{name, zone.zoneID()}, cache); };
    SyncLedger& agreed = editLedger(zone);
    std::vector<SyncLedger::Incoming> incoming;
    incoming.reserve(arrived.records.size());
    for (const clouddb::Record* record : arrived.records) incoming.push_back(agreed.incoming(*record, localOf(record->id().name)));
    std::vector<SyncLedger::Deletion> deletions;
    deletions.reserve(arrived.deleted.size());
    for (const std::string& name : arrived.deleted) deletions.push_back(agreed.deletion(name, localOf(name)));
    applyReceived(incoming, deletions, zone);
  }
}

void CloudSync::sentDatabaseChanges(const clouddb::event::SentDatabaseChanges& sent) {
  for (const clouddb::event::ZoneFailure& failure : sent.failedZoneSaves) report("making the zone", failure.error);
  for (const clouddb::ZoneID& id : sent.deletedZones) zoneDeletionDone(SyncZone::fromZoneID(id));
  for (const clouddb::event::ZoneFailure& failure : sent.failedZoneDeletes) {
    if (failure.error.code() == CloudErrorCode::zoneNotFound) {  // gone already: what was asked
      zoneDeletionDone(SyncZone::fromZoneID(failure.zone));
      continue;
    }
    report("deleting the zone " + failure.zone.name, failure.error);
  }
}

void CloudSync::didFetchRecordZoneChanges(const clouddb::event::DidFetchRecordZoneChanges& fetched) {
  if (!fetched.error) return;
  const SyncZone zone = SyncZone::fromZoneID(fetched.zone);
  const CloudErrorCode code = fetched.error->code();
  if ((code == CloudErrorCode::zoneNotFound || code == CloudErrorCode::userDeletedZone) && zone != SyncZone::personal()) {
    teamZoneGone(zone);
    return;
  }
  report("fetching " + zone.description(), *fetched.error);
}

void CloudSync::exchangeBegins() {
  exchangeFailed_ = false;
  if (phase_.kind != Kind::kNoAccount) setPhase({Kind::kWorking, {}});
}

void CloudSync::exchangeEnded() {
  if (exchangeFailed_ || phase_.kind == Kind::kNoAccount) return;
  setLastSynced(now());
  // Zone saves and deletions left pending do not keep the phase working.
  for (const auto& [scope, e] : engines_) {
    if (!e->state().pendingRecordZoneChanges().empty()) {
      setPhase({Kind::kWorking, {}});
      return;
    }
  }
  setPhase({Kind::kUpToDate, {}});
}

void CloudSync::reset(bool keepingTeamZones) {
  editLedger(SyncZone::personal()).entries.clear();
  inFlight_.clear();
  zonesSaved_.clear();
  saveLedger(SyncZone::personal());
  if (!keepingTeamZones) {
    // The account's teams leave with it. Groups others share go; the
    // user's own groups are the user's data, and stay as their own.
    std::vector<SyncZone> teams;
    for (const auto& [zone, ledger] : ledgers_)
      if (zone != SyncZone::personal()) teams.push_back(zone);
    for (const SyncZone& zone : teams) {
      if (zone.isForeign()) teamZoneGone(zone);
      else ownTeamLeftHere(zone);
    }
  }
  saveZone(SyncZone::personal());
  sendSoon();
}

// ---- received changes --------------------------------------------------------

void CloudSync::applyReceived(const std::vector<SyncLedger::Incoming>& incoming,
                              const std::vector<SyncLedger::Deletion>& deletions, const SyncZone& zone) {
  std::vector<SyncedItem> changed, removed;
  // Items move by copying: one allocation, not a copy of all at each regrowth.
  changed.reserve(incoming.size());
  removed.reserve(deletions.size());
  bool sendAfterwards = false;
  for (const SyncLedger::Incoming& decision : incoming) {
    switch (decision.kind()) {
      case SyncLedger::Incoming::Kind::kMerge:
        sendAfterwards = true;
        [[fallthrough]];
      case SyncLedger::Incoming::Kind::kTake:
        changed.push_back(*decision.item());
        break;
      case SyncLedger::Incoming::Kind::kKeepLocal:
        sendAfterwards = true;
        break;
      case SyncLedger::Incoming::Kind::kNothing:
        break;
    }
  }
  for (const SyncLedger::Deletion& decision : deletions) {
    switch (decision.kind()) {
      case SyncLedger::Deletion::Kind::kRemove:
        removed.push_back(*decision.item());
        break;
      case SyncLedger::Deletion::Kind::kKeepLocal:
        sendAfterwards = true;
        break;
      case SyncLedger::Deletion::Kind::kNothing:
        break;
    }
  }
  saveLedger(zone);
  if (!changed.empty() || !removed.empty()) {
    log(false, "received " + std::to_string(changed.size()) + " change(s), " + std::to_string(removed.size()) +
                   " removal(s) in " + zone.description());
    if (auto source = source_.lock()) source->apply(changed, removed, zone);
  }
  if (sendAfterwards) sendSoon();
}

void CloudSync::fetchFile(const std::string& recordName, const SyncZone& zone, FileDone done) {
  if (!container_) {
    done(std::nullopt);
    return;
  }
  std::shared_ptr<clouddb::CloudDatabase> db =
      zone.isForeign() ? container_->sharedDatabase() : container_->privateDatabase();
  const clouddb::RecordID id{recordName, zone.zoneID()};
  // What the worker found: the bytes, nothing, or a failure to report.
  using Found = std::variant<std::monostate, std::string, CloudError>;
  auto fetch = [db, id]() -> Found {
    auto answer = db->records({id}, std::vector<std::string>{std::string(SyncedItem::kFileKey)});
    if (!answer) return answer.error();
    for (const clouddb::RecordResult& result : *answer) {
      if (result.id != id) continue;
      if (!result.result) return result.result.error();
      const auto* asset = result.result->get<clouddb::Asset>(std::string(SyncedItem::kFileKey));
      if (asset == nullptr || asset->file.empty()) return {};
      auto bytes = base::readFile(asset->file.string());
      if (!bytes) return CloudError(CloudErrorCode::assetFileNotFound, bytes.error().text());
      return std::move(*bytes);
    }
    return {};
  };
  auto shared = std::make_shared<FileDone>(std::move(done));
  auto work = [fetch, queue = queue_, owner = weak(), run = run_, recordName, shared] {
    Found found = fetch();
    queue->post([owner, run, recordName, shared, found = std::move(found)]() mutable {
      auto self = owner.lock();
      if (auto* failure = std::get_if<CloudError>(&found)) {
        if (self && (**self).current(run)) (**self).report("fetching the file of " + recordName, *failure);
      } else if (auto* bytes = std::get_if<std::string>(&found)) {
        (*shared)(std::move(*bytes));
        return;
      }
      (*shared)(std::nullopt);
    });
  };
  if (auto started = base::startThread(std::move(work)); !started) {
    report("fetching the file of " + recordName, CloudError(CloudErrorCode::internalError, started.error().text()));
    (*shared)(std::nullopt);
  }
}

// ---- sent changes ------------------------------------------------------------

void CloudSync::sentRecordZoneChanges(const clouddb::event::SentRecordZoneChanges& sent, clouddb::SyncEngine& engine) {
  std::unordered_set<SyncZone> touched;
  std::unordered_map<SyncZone, std::vector<std::string>> refused;
  std::vector<SyncZone> refusedOrder;
  std::unordered_map<SyncZone, std::vector<SyncLedger::Incoming>> conflicts;
  std::vector<SyncZone> conflictOrder;
  std::vector<clouddb::RecordID> sendAgain;
  std::vector<SyncZone> remake;
  auto refuse = [&](const SyncZone& zone, const std::string& name) {
    auto [it, added] = refused.try_emplace(zone);
    if (added) refusedOrder.push_back(zone);
    it->second.push_back(name);
  };
  // A zone the service no longer has: someone else's is dropped; says
  // whether it is one of this user's own, which is made again.
  auto ownWhenGone = [&](const SyncZone& zone) {
    if (!zone.isForeign()) return true;
    teamZoneGone(zone);
    return false;
  };

  for (const clouddb::Record& record : sent.savedRecords) {
    std::optional<SyncedItem> item;
    if (auto node = inFlight_.extract(record.id())) {
      item = std::move(node.mapped());
    } else {
      // Sent by an earlier run: the record itself says what it carries.
      item = SyncedItem::fromRecord(record);
    }
    if (!item) continue;
    const SyncZone zone = SyncZone::fromZoneID(record.id().zone);
    editLedger(zone).noteSaved(record, std::move(*item), SyncedItem::kCurrentSchema);
    touched.insert(zone);
  }
  for (const clouddb::RecordID& id : sent.deletedRecordIDs) {
    const SyncZone zone = SyncZone::fromZoneID(id.zone);
    editLedger(zone).forget(id.name);
    touched.insert(zone);
  }
  for (const clouddb::event::FailedRecordDelete& failure : sent.failedRecordDeletes) {
    const SyncZone zone = SyncZone::fromZoneID(failure.id.zone);
    switch (failure.error.code()) {
      case CloudErrorCode::permissionFailure:
        if (editLedger(zone).retired.contains(failure.id.name)) {
          editLedger(zone).forget(failure.id.name);
          touched.insert(zone);
        } else {
          refuse(zone, failure.id.name);
        }
        break;
      case CloudErrorCode::unknownItem:  // deleted already: what was asked
        editLedger(zone).forget(failure.id.name);
        touched.insert(zone);
        break;
      case CloudErrorCode::zoneNotFound:
      case CloudErrorCode::userDeletedZone:
        ownWhenGone(zone);  // an own zone: nothing left to delete
        break;
      default:
        report("deleting " + failure.id.name, failure.error);
    }
  }
  auto source = source_.lock();
  std::vector<clouddb::RecordID> conflicted;
  for (const clouddb::event::FailedRecordSave& failure : sent.failedRecordSaves)
    if (failure.error.code() == CloudErrorCode::serverRecordChanged) conflicted.push_back(failure.record.id());
  const ItemCache cache = source && !conflicted.empty() ? lookUp(conflicted, *source) : ItemCache{};
  for (const clouddb::event::FailedRecordSave& failure : sent.failedRecordSaves) {
    const clouddb::RecordID& id = failure.record.id();
    const SyncZone zone = SyncZone::fromZoneID(id.zone);
    inFlight_.erase(id);
    switch (failure.error.code()) {
      case CloudErrorCode::permissionFailure:
        refuse(zone, id.name);
        break;
      case CloudErrorCode::unknownItem:
        // The record was deleted meanwhile: made anew from the local item.
        editLedger(zone).forget(id.name);
        touched.insert(zone);
        sendAgain.push_back(id);
        break;
      case CloudErrorCode::serverRecordChanged: {
        const clouddb::Record* server = failure.error.serverRecord();
        if (server == nullptr) break;
        const SyncedItem* local = localItem(id, cache);
        SyncLedger::Incoming decision = editLedger(zone).incoming(*server, local);
        if (decision.kind() == SyncLedger::Incoming::Kind::kKeepLocal) {
          sendAgain.push_back(id);
        } else {
          auto [it, added] = conflicts.try_emplace(zone);
          if (added) conflictOrder.push_back(zone);
          it->second.push_back(std::move(decision));
        }
        break;
      }
      case CloudErrorCode::zoneNotFound:
      case CloudErrorCode::userDeletedZone:
        if (ownWhenGone(zone)) {
          if (std::find(remake.begin(), remake.end(), zone) == remake.end()) remake.push_back(zone);
          // Not up to date before the zone exists again.
          exchangeFailed_ = true;
        }
        break;
      default:
        report("saving " + id.name, failure.error);
    }
  }
  for (const SyncZone& zone : remake) {
    zonesSaved_.erase(zone);
    saveZone(zone);
    for (const clouddb::event::FailedRecordSave& failure : sent.failedRecordSaves) {
      const clouddb::RecordID& id = failure.record.id();
      if (id.zone == zone.zoneID() && std::find(sendAgain.begin(), sendAgain.end(), id) == sendAgain.end())
        sendAgain.push_back(id);
    }
  }
  if (!sendAgain.empty()) {
    std::vector<PendingRecordZoneChange> again;
    again.reserve(sendAgain.size());
    for (const clouddb::RecordID& id : sendAgain) again.push_back({PendingRecordZoneChange::Kind::saveRecord, id});
    engine.state().add(again);
  }
  for (const SyncZone& zone : conflictOrder) applyReceived(conflicts.at(zone), {}, zone);
  for (const SyncZone& zone : refusedOrder) putBack(refused.at(zone), zone);
  saveLedgers(touched);
}

void CloudSync::putBack(const std::vector<std::string>& names, const SyncZone& zone) {
  auto source = source_.lock();
  if (!source) return;
  log(false, std::to_string(names.size()) + " change(s) in " + zone.description() + " not allowed; put back");
  const SyncLedger& agreed = editLedger(zone);
  std::vector<clouddb::RecordID> asked;
  for (const std::string& name : names) asked.push_back({name, zone.zoneID()});
  const ItemCache local = lookUp(asked, *source);
  std::vector<SyncedItem> restore, remove;
  for (const clouddb::RecordID& id : asked) {
    if (auto entry = agreed.entries.find(id.name); entry != agreed.entries.end()) {
      restore.push_back(entry->second.item());
    } else if (const SyncedItem* item = localItem(id, local)) {
      remove.push_back(*item);
    }
  }
  if (!restore.empty() || !remove.empty()) source->apply(restore, remove, zone);
}

void CloudSync::saveLedgers(const std::unordered_set<SyncZone>& zones) {
  for (const SyncZone& zone : zones)
    if (ledgers_.contains(zone)) saveLedger(zone);
}

}  // namespace norvo::sync
