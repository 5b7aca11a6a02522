#include "sync/cloud_sync.h"

#include <time.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <unordered_set>
#include <utility>

#include "base/private_file.h"
#include "base/thread.h"
#include "platform/system_log.h"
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

const char* eventName(const clouddb::SyncEvent& event) {
  static constexpr const char* kNames[] = {
      "state update",          "account change",         "fetched database changes", "fetched record zone changes",
      "sent database changes", "sent record zone changes", "will fetch changes",      "did fetch changes",
      "will send changes",     "did send changes",       "will fetch zone changes",  "did fetch zone changes",
  };
  static_assert(std::size(kNames) == std::variant_size_v<clouddb::SyncEvent>);
  return kNames[event.index()];
}

}  // namespace

// Hands an engine's events and batch requests, which come on the engine's
// thread, to the controller on the main thread.
class CloudSync::Delegate final : public clouddb::SyncEngineDelegate {
 public:
  Delegate(std::weak_ptr<CloudSync*> owner, Scope scope, std::shared_ptr<platform::MainQueue> queue)
      : owner_(std::move(owner)), scope_(scope), queue_(std::move(queue)) {}

  void handleEvent(const clouddb::SyncEvent& event, clouddb::SyncEngine&) override {
    // What each event changes comes with the event handling; until then the
    // controller only notes it.
    resume(queue_, owner_, [scope = scope_, name = eventName(event)](CloudSync& sync) {
      sync.log(false, std::string("engine event (") + std::string(scopeName(scope)) + "): " + name);
    });
  }

  // The batch is made on the main thread, where the source and the ledgers
  // live; the engine waits for it, or until it is being released.
  std::optional<clouddb::RecordZoneChangeBatch> nextRecordZoneChangeBatch(const clouddb::SendChangesContext& context,
                                                                          clouddb::SyncEngine& engine) override {
    struct Wait {
      std::mutex mu;
      std::condition_variable cv;
      bool done = false;
      std::optional<clouddb::RecordZoneChangeBatch> batch;
    };
    auto wait = std::make_shared<Wait>();
    queue_->post([wait, owner = owner_, scope = scope_, context] {
      std::optional<clouddb::RecordZoneChangeBatch> batch;
      if (auto self = owner.lock()) batch = (**self).nextBatch(scope, context);
      std::lock_guard lock(wait->mu);
      wait->batch = std::move(batch);
      wait->done = true;
      wait->cv.notify_all();
    });
    auto released = engine.context().onDone([wait] {
      std::lock_guard lock(wait->mu);
      wait->cv.notify_all();
    });
    std::unique_lock lock(wait->mu);
    wait->cv.wait(lock, [&] { return wait->done || engine.context().done(); });
    return std::move(wait->batch);
  }

 private:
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
    if (!it->path().filename().string().starts_with(SyncLedgerStore::kZoneFilePrefix)) continue;
    SyncLedgerStore store(it->path().string());
    SyncLedger ledger = store.load();
    if (!ledger.zone || !ledger.zone->teamGroup()) continue;
    const SyncZone zone = *ledger.zone;
    ledgers_.insert_or_assign(zone, std::move(ledger));
    stores_.insert_or_assign(zone, std::move(store));
  }
}

CloudSync::~CloudSync() {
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
  ++sendTicket_;
  sending_ = false;
  sendAgain_ = false;
  // Work of this run that is still suspended ends where it resumes, so
  // nothing it held may stay marked as running.
  ++run_;
  settingUp_ = false;
  catchingUp_ = false;
  reading_.clear();
  engines_.clear();
  delegates_.clear();
  zonesSaved_.clear();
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
  plist::Node node(plist_new_data(reinterpret_cast<const char*>(state.bytes.data()), state.bytes.size()));
  auto bytes = plist::binary(node.get());
  return bytes ? std::move(*bytes) : std::string();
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
  if (auto saved = store->second.save(ledger->second); !saved)
    log(true, "the sync ledger of " + zone.description() + " could not be saved: " + saved.error().text());
}

void CloudSync::forget(const SyncZone& zone) {
  // The owners and share states of team zones are forgotten here too once
  // team sharing keeps them.
  if (zone == SyncZone::personal()) return;
  ledgers_.erase(zone);
  if (auto store = stores_.find(zone); store != stores_.end()) {
    std::error_code ignored;
    fs::remove(store->second.url(), ignored);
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
    queueZoneChanges(e->state(), zone, ledger(zone), source->items(zone), source->unreadableKinds(zone));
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

std::optional<clouddb::RecordZoneChangeBatch> CloudSync::nextBatch(Scope scope,
                                                                   const clouddb::SendChangesContext& context) {
  clouddb::SyncEngine* e = engine(scope);
  auto source = source_.lock();
  if (e == nullptr || !source) return std::nullopt;
  const std::vector<PendingRecordZoneChange> pending = e->state().pendingRecordZoneChanges();
  // Records are built here, on the main thread, for the changes the batch
  // can take; the engine's provider only looks them up.
  std::map<clouddb::RecordID, clouddb::Record> records;
  std::unordered_map<SyncZone, LocalItems> items;
  std::size_t taken = 0;
  for (const PendingRecordZoneChange& change : pending) {
    if (!context.scope.contains(change)) continue;
    if (++taken > clouddb::kMaxBatchChanges) break;
    if (change.kind != PendingRecordZoneChange::Kind::saveRecord) continue;
    const SyncZone zone = SyncZone::fromZoneID(change.id.zone);
    auto local = items.find(zone);
    if (local == items.end()) local = items.emplace(zone, keyByRecordName(source->items(zone))).first;
    auto item = local->second.find(change.id.name);
    if (item == local->second.end()) continue;
    records.insert_or_assign(change.id, item->second.record(zone.name, zone.owner, ledger(zone).record(change.id.name)));
  }
  return clouddb::RecordZoneChangeBatch::make(
      context, pending, [records = std::move(records)](const clouddb::RecordID& id) -> std::optional<clouddb::Record> {
        auto it = records.find(id);
        if (it == records.end()) return std::nullopt;
        return it->second;
      });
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

void CloudSync::catchUp(const SyncZone& zone) {
  if (!container_ || engines_.empty()) return;
  later([run = run_, zone](CloudSync& sync) {
    // A read that starts after a stop would read into a run that ended.
    if (!sync.current(run) || sync.catchingUp_) return;
    if (!sync.reading_.insert(zone).second) return;
    sync.readZone(zone, [&sync, run, zone](bool) {
      if (sync.current(run)) sync.reading_.erase(zone);
    });
  });
}

void CloudSync::catchUpAll(Done done) {
  if (!container_ || source_.expired() || catchingUp_) {
    if (done) done();
    return;
  }
  // Listing and reading every zone comes with the reading of zones; until
  // then a full catch-up reads nothing and tells nobody it caught up.
  ++fullCatchUps_;
  if (done) done();
}

void CloudSync::readZone(const SyncZone&, std::function<void(bool complete)> done) {
  // Reading a zone again comes later; until then it reads nothing.
  ++zoneReads_;
  done(true);
}

}  // namespace norvo::sync
