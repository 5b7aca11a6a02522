#include "sync/clouddb/sync_engine.h"

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <system_error>

#include "base/thread.h"

namespace norvo::clouddb {

namespace {

using Clock = std::chrono::steady_clock;

// A guard against a delegate that keeps offering batches it never lets go.
constexpr int kMaxBatchesPerSend = 10000;

CloudError released() { return CloudError(CloudErrorCode::internalError, "the sync engine was released"); }

SyncEngineStateData initialState(const std::optional<StateSerialization>& saved) {
  if (!saved) return {};
  return decodeState(saved->bytes).value_or(SyncEngineStateData{});
}

}  // namespace

bool SyncScope::contains(const ZoneID& zone) const {
  return !zones || std::find(zones->begin(), zones->end(), zone) != zones->end();
}

std::optional<RecordZoneChangeBatch> RecordZoneChangeBatch::make(
    const SendChangesContext& context, const std::vector<PendingRecordZoneChange>& pending,
    std::function<std::optional<Record>(const RecordID&)> provider) {
  RecordZoneChangeBatch batch;
  for (const PendingRecordZoneChange& change : pending) {
    if (batch.changes.size() == kMaxBatchChanges) break;
    if (context.scope.contains(change)) batch.changes.push_back(change);
  }
  if (batch.changes.empty()) return std::nullopt;
  batch.recordProvider = std::move(provider);
  return batch;
}

SyncEngine::SyncEngine(SyncEngineConfiguration configuration)
    : config_(std::move(configuration)),
      context_(base::Context::withCancel(base::Context::background())),
      state_(initialState(config_.state), [this](bool added) { onStateChange(added); }) {
  if (config_.automaticallySync) {
    const auto now = Clock::now();
    sendDue_ = now;
    fetchDue_ = now;
    watch_ = config_.database->watch([this] { onNotice(); });
  }
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "sync engine: %s\n", base::threadError(e.code().value()).text().c_str());
  }
}

SyncEngine::~SyncEngine() {
  if (thread_.joinable() && std::this_thread::get_id() == thread_.get_id()) {
    std::fprintf(stderr, "a sync engine was released from its own thread\n");
    std::abort();
  }
  watch_.reset();  // no notice runs after this
  context_.cancel();
  {
    std::lock_guard lock(mu_);
    wake_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
  // Whoever still waits for an exchange hears that it will not happen.
  for (Job& job : jobs_) {
    if (job.done) job.done(std::unexpected(released()));
  }
}

void SyncEngine::sendChanges(SyncScope scope, Done done) {
  queue(Job{Job::Kind::send, SyncReason::manual, std::move(scope), std::move(done)});
}

void SyncEngine::fetchChanges(SyncScope scope, Done done) {
  queue(Job{Job::Kind::fetch, SyncReason::manual, std::move(scope), std::move(done)});
}

void SyncEngine::queue(Job job) {
  if (!thread_.joinable()) {
    if (job.done) job.done(std::unexpected(released()));
    return;
  }
  std::lock_guard lock(mu_);
  jobs_.push_back(std::move(job));
  wake_.notify_all();
}

void SyncEngine::onStateChange(bool pendingAdded) {
  std::lock_guard lock(mu_);
  stateChanged_ = true;
  if (pendingAdded && config_.automaticallySync) {
    const auto due = Clock::now() + config_.timing.sendDelay;
    if (!sendDue_ || *sendDue_ > due) sendDue_ = due;
  }
  wake_.notify_all();
}

void SyncEngine::onNotice() {
  std::lock_guard lock(mu_);
  const auto due = Clock::now() + config_.timing.fetchDelay;
  if (!fetchDue_ || *fetchDue_ > due) fetchDue_ = due;
  wake_.notify_all();
}

bool SyncEngine::stopping() { return context_.done(); }

void SyncEngine::deliver(const SyncEvent& event) {
  if (stopping() || !config_.delegate) return;
  config_.delegate->handleEvent(event, *this);
}

void SyncEngine::emitStateIfChanged() {
  {
    std::lock_guard lock(mu_);
    if (!stateChanged_) return;
    stateChanged_ = false;
  }
  deliver(event::StateUpdate{encodeState(state_.snapshot())});
}

// Waits out a delay; false when the engine is released meanwhile.
bool SyncEngine::sleep(std::chrono::milliseconds delay) { return !context_.waitFor(delay); }

std::chrono::milliseconds SyncEngine::backoff(int attempt, const CloudError& error) const {
  std::chrono::milliseconds delay = config_.timing.retryBase * (1L << std::min(attempt - 1, 20));
  delay = std::min(delay, config_.timing.retryMax);
  if (auto asked = error.retryAfter()) delay = std::max(delay, *asked);
  return delay;
}

template <class F>
auto SyncEngine::withRetry(F&& call) -> decltype(call()) {
  for (int attempt = 1;; ++attempt) {
    auto result = call();
    if (result || !result.error().isTransient() || attempt >= config_.timing.maxAttempts) return result;
    if (!sleep(backoff(attempt, result.error()))) return result;
  }
}

// ---- the engine's thread ------------------------------------------------

void SyncEngine::run() {
  base::nameThisThread("sync-engine");
  while (true) {
    std::optional<Job> job;
    {
      std::unique_lock lock(mu_);
      job = nextJob(lock);
    }
    if (!job) return;
    CloudResult<void> result = checkAccount();
    if (result) {
      result = job->kind == Job::Kind::send ? send(SendChangesContext{job->reason, job->scope}) : fetch(job->scope);
      // The check may have been answered from what the container already
      // knew; an exchange refused as not signed in makes it ask, so that a
      // sign-out becomes its event within this exchange.
      if (!result && result.error().code() == CloudErrorCode::notAuthenticated) {
        if (auto again = checkAccount(); !again) result = std::move(again);
      }
    }
    emitStateIfChanged();
    if (job->kind == Job::Kind::send && job->reason == SyncReason::scheduled && !result &&
        result.error().isTransient()) {
      std::lock_guard lock(mu_);
      sendDue_ = Clock::now() + config_.timing.retryMax;
    }
    // Before this send's own answer: a send asked for after it is its own.
    if (job->kind == Job::Kind::send && result && !stopping()) endSendsWithNothingLeft();
    if (job->done) job->done(stopping() ? CloudResult<void>(std::unexpected(released())) : result);
  }
}

bool SyncEngine::pendingIn(const SyncScope& scope) {
  const auto inScope = [&](const auto& change) { return scope.contains(change); };
  return std::ranges::any_of(state_.pendingRecordZoneChanges(), inScope) ||
         std::ranges::any_of(state_.pendingDatabaseChanges(), inScope);
}

// A send asked for while another ran, and left with nothing to carry once
// that one succeeded, ends with it: the owner asks for a send right after
// queueing changes, which may have started a send of their own already.
void SyncEngine::endSendsWithNothingLeft() {
  std::vector<Done> ended;
  {
    std::lock_guard lock(mu_);
    for (auto it = jobs_.begin(); it != jobs_.end();) {
      if (it->kind != Job::Kind::send || pendingIn(it->scope)) {
        ++it;
        continue;
      }
      ended.push_back(std::move(it->done));
      it = jobs_.erase(it);
    }
  }
  for (Done& done : ended)
    if (done) done({});
}

// The next thing to do: an asked-for exchange first, then a due fetch, then
// a due send. Nothing when the engine is released.
std::optional<SyncEngine::Job> SyncEngine::nextJob(std::unique_lock<std::mutex>& lock) {
  while (true) {
    if (context_.done()) return std::nullopt;
    if (!jobs_.empty()) {
      Job job = std::move(jobs_.front());
      jobs_.pop_front();
      return job;
    }
    const auto now = Clock::now();
    if (fetchDue_ && *fetchDue_ <= now) {
      fetchDue_.reset();
      return Job{Job::Kind::fetch, SyncReason::scheduled, {}, nullptr};
    }
    if (sendDue_ && *sendDue_ <= now) {
      sendDue_.reset();
      const auto pending = state_.pendingRecordZoneChanges();
      if (pending.empty() && state_.pendingDatabaseChanges().empty()) continue;
      return Job{Job::Kind::send, SyncReason::scheduled, {}, nullptr};
    }
    // A change of state is reported by the next exchange at its end, or,
    // when none is due or scheduled, before the engine waits: reporting it
    // first would hold the exchange back by a wait for the owner, and the
    // owner queues changes just before it asks for their send.
    if (stateChanged_ && !sendDue_ && !fetchDue_) {
      lock.unlock();
      emitStateIfChanged();
      lock.lock();
      continue;
    }
    std::optional<Clock::time_point> until;
    for (const auto& due : {fetchDue_, sendDue_}) {
      if (due && (!until || *due < *until)) until = due;
    }
    // The destructor cancels, then notifies under the lock: no wake-up is lost.
    if (until) {
      wake_.wait_until(lock, *until);
    } else {
      wake_.wait(lock);
    }
  }
}

CloudResult<void> SyncEngine::checkAccount() {
  CloudContainer& container = config_.database->container();
  const std::string previous = state_.snapshot().userID;
  // Every exchange begins here, so the usual case is one question, which
  // a container may answer from what the service told it already: a user
  // it names is signed in. Only when it names none does the account status
  // say why.
  auto user = container.currentUser();
  if (!user) {
    auto status = container.accountStatus();
    if (!status) return {};  // unknown for now; the exchange itself will tell
    if (*status == AccountStatus::available) return std::unexpected(user.error());
    if (!previous.empty()) {
      state_.resetFor("");
      deliver(event::AccountChange{event::AccountChangeType::signOut, previous, ""});
    }
    return std::unexpected(CloudError(CloudErrorCode::notAuthenticated, "no account is signed in"));
  }
  if (user->userID == previous) return {};
  if (previous.empty()) {
    // A first start, or one after a sign-out: the state so far (pending
    // changes the owner queued meanwhile) belongs to this account.
    auto data = state_.snapshot();
    state_.resetFor(user->userID);
    state_.add(data.pendingDatabaseChanges);
    state_.add(data.pendingRecordZoneChanges);
    deliver(event::AccountChange{event::AccountChangeType::signIn, "", user->userID});
  } else {
    state_.resetFor(user->userID);
    deliver(event::AccountChange{event::AccountChangeType::switchAccounts, previous, user->userID});
  }
  emitStateIfChanged();
  return {};
}

// ---- sending --------------------------------------------------------------

CloudResult<void> SyncEngine::send(const SendChangesContext& context) {
  deliver(event::WillSendChanges{context});
  CloudResult<void> result = sendDatabaseChanges(context);
  if (result) result = sendRecordZoneChanges(context);
  emitStateIfChanged();
  deliver(event::DidSendChanges{context});
  return result;
}

CloudResult<void> SyncEngine::sendDatabaseChanges(const SendChangesContext& context) {
  std::vector<ZoneID> saves;
  std::vector<ZoneID> deletes;
  for (const PendingDatabaseChange& c : state_.pendingDatabaseChanges()) {
    if (!context.scope.contains(c)) continue;
    (c.kind == PendingDatabaseChange::Kind::saveZone ? saves : deletes).push_back(c.zone);
  }
  if (saves.empty() && deletes.empty()) return {};
  auto result = withRetry([&] { return config_.database->modifyZones(saves, deletes); });
  if (!result) return std::unexpected(result.error());
  if (stopping()) return std::unexpected(released());

  event::SentDatabaseChanges sent;
  std::vector<PendingDatabaseChange> done;
  for (const ZoneSaveResult& r : result->saved) {
    done.push_back({PendingDatabaseChange::Kind::saveZone, r.zone});
    if (r.result) {
      sent.savedZones.push_back(r.zone);
    } else {
      sent.failedZoneSaves.push_back({r.zone, r.result.error()});
    }
  }
  for (const ZoneSaveResult& r : result->deleted) {
    done.push_back({PendingDatabaseChange::Kind::deleteZone, r.zone});
    if (r.result) {
      sent.deletedZones.push_back(r.zone);
      state_.setZoneToken(r.zone, std::nullopt);
    } else {
      sent.failedZoneDeletes.push_back({r.zone, r.result.error()});
    }
  }
  state_.remove(done);
  deliver(sent);
  return {};
}

CloudResult<void> SyncEngine::sendRecordZoneChanges(const SendChangesContext& context) {
  CloudError partial(CloudErrorCode::partialFailure, "some changes were refused");
  int attempts = 0;
  for (int round = 0; round < kMaxBatchesPerSend && !stopping(); ++round) {
    // Zones queued while this send ran go before its next batch: the owner
    // makes a zone again when a save into it was refused as having none,
    // and sends that save once more, which would otherwise meet the same
    // missing zone round after round.
    if (round > 0) {
      if (auto zones = sendDatabaseChanges(context); !zones) return zones;
    }
    // Asking costs the owner a turn of its main thread, and with nothing of
    // this scope pending its batch could only be empty.
    if (!state_.anyPendingRecordZoneChange([&](const PendingRecordZoneChange& c) { return context.scope.contains(c); }))
      break;
    auto batch = config_.delegate ? config_.delegate->nextRecordZoneChangeBatch(context, *this) : std::nullopt;
    if (stopping()) return std::unexpected(released());
    if (!batch || batch->changes.empty()) break;

    std::vector<Record> saves;
    std::vector<RecordID> deletes;
    std::vector<PendingRecordZoneChange> unbuildable;
    for (const PendingRecordZoneChange& c : batch->changes) {
      if (c.kind == PendingRecordZoneChange::Kind::deleteRecord) {
        deletes.push_back(c.id);
      } else if (auto record = batch->recordProvider ? batch->recordProvider(c.id) : std::nullopt) {
        saves.push_back(std::move(*record));
      } else {
        unbuildable.push_back(c);
      }
    }
    state_.remove(unbuildable);
    if (saves.empty() && deletes.empty()) continue;

    auto result = modifyInChunks(saves, deletes);
    if (!result) return std::unexpected(result.error());
    if (stopping()) return std::unexpected(released());

    const auto transient = reportSent(*result, saves, partial);
    if (transient) {
      if (++attempts >= config_.timing.maxAttempts) return std::unexpected(*transient);
      if (!sleep(backoff(attempts, *transient))) return std::unexpected(released());
    }
  }
  if (!partial.itemErrors().empty()) return std::unexpected(std::move(partial));
  return {};
}

// Takes the answered changes off the pending list and reports them, the
// refused ones also into `partial`. Changes that failed in passing stay
// pending unreported; the last such failure is returned.
std::optional<CloudError> SyncEngine::reportSent(const ModifyRecordsResult& result, const std::vector<Record>& saves,
                                                 CloudError& partial) {
  event::SentRecordZoneChanges sent;
  std::vector<PendingRecordZoneChange> reported;
  std::optional<CloudError> transient;
  for (std::size_t i = 0; i < result.saved.size(); ++i) {
    const RecordResult& r = result.saved[i];
    if (!r.result && r.result.error().isTransient()) {
      transient = r.result.error();
      continue;
    }
    reported.push_back({PendingRecordZoneChange::Kind::saveRecord, r.id});
    if (r.result) {
      sent.savedRecords.push_back(*r.result);
    } else {
      sent.failedRecordSaves.push_back({saves[i], r.result.error()});
      partial.addItemError(r.id, r.result.error());
    }
  }
  for (const RecordDeleteResult& r : result.deleted) {
    if (!r.result && r.result.error().isTransient()) {
      transient = r.result.error();
      continue;
    }
    reported.push_back({PendingRecordZoneChange::Kind::deleteRecord, r.id});
    if (r.result) {
      sent.deletedRecordIDs.push_back(r.id);
    } else {
      sent.failedRecordDeletes.push_back({r.id, r.result.error()});
      partial.addItemError(r.id, r.result.error());
    }
  }
  state_.remove(reported);
  if (!reported.empty()) deliver(sent);
  return transient;
}

// Sends saves and deletes in requests no larger than the service takes,
// halving a request it refuses as too large.
CloudResult<ModifyRecordsResult> SyncEngine::modifyInChunks(const std::vector<Record>& saves,
                                                            const std::vector<RecordID>& deletes) {
  ModifyRecordsResult out;
  const std::size_t total = saves.size() + deletes.size();
  std::size_t next = 0;
  while (next < total) {
    const std::size_t limit = chunkLimit_ == 0 ? total : chunkLimit_;
    const std::size_t end = std::min(total, next + limit);
    std::vector<Record> chunkSaves;
    std::vector<RecordID> chunkDeletes;
    for (std::size_t i = next; i < end; ++i) {
      if (i < saves.size()) {
        chunkSaves.push_back(saves[i]);
      } else {
        chunkDeletes.push_back(deletes[i - saves.size()]);
      }
    }
    auto result = withRetry([&] {
      return config_.database->modifyRecords(chunkSaves, chunkDeletes, SavePolicy::ifServerRecordUnchanged, false);
    });
    if (!result) {
      const std::size_t size = end - next;
      if (result.error().code() != CloudErrorCode::limitExceeded || size <= 1 || stopping()) {
        return std::unexpected(result.error());
      }
      chunkLimit_ = size / 2;
      continue;
    }
    std::move(result->saved.begin(), result->saved.end(), std::back_inserter(out.saved));
    std::move(result->deleted.begin(), result->deleted.end(), std::back_inserter(out.deleted));
    next = end;
  }
  return out;
}

// ---- fetching -------------------------------------------------------------

CloudResult<void> SyncEngine::fetch(const SyncScope& scope) {
  deliver(event::WillFetchChanges{});
  CloudResult<void> result;
  std::vector<ZoneID> zones;
  if (scope.zones) {
    zones = *scope.zones;
  } else if (auto changed = fetchDatabaseChanges()) {
    zones = std::move(*changed);
  } else {
    result = std::unexpected(changed.error());
  }
  for (const ZoneID& zone : zones) {
    if (stopping()) break;
    deliver(event::WillFetchRecordZoneChanges{zone});
    auto error = fetchZone(zone);
    deliver(event::DidFetchRecordZoneChanges{zone, std::move(error)});
  }
  emitStateIfChanged();
  deliver(event::DidFetchChanges{});
  return result;
}

// Walks the database's feed from the saved token; the zones that changed.
CloudResult<std::vector<ZoneID>> SyncEngine::fetchDatabaseChanges() {
  std::vector<ZoneID> changed;
  bool restarted = false;
  for (bool more = true; more && !stopping();) {
    const auto token = state_.snapshot().databaseToken;
    auto page = withRetry([&] { return config_.database->databaseChanges(token); });
    if (!page && page.error().code() == CloudErrorCode::changeTokenExpired && !restarted) {
      restarted = true;
      changed.clear();
      state_.forgetTokens();
      continue;
    }
    if (!page) return std::unexpected(page.error());
    for (const ZoneID& zone : page->deletedZones) {
      std::erase(changed, zone);
      state_.setZoneToken(zone, std::nullopt);
    }
    for (const ZoneID& zone : page->changedZones) {
      if (std::find(changed.begin(), changed.end(), zone) == changed.end()) changed.push_back(zone);
    }
    if (!page->changedZones.empty() || !page->deletedZones.empty()) {
      deliver(event::FetchedDatabaseChanges{page->changedZones, page->deletedZones});
    }
    // Reported with the zones' tokens: a crash before then only reads the
    // database's feed again, and the zones' own tokens say what is new.
    state_.setDatabaseToken(page->token);
    more = page->moreComing;
  }
  return changed;
}

std::optional<CloudError> SyncEngine::fetchZone(const ZoneID& zone) {
  bool restarted = false;
  for (bool more = true; more && !stopping();) {
    const auto token = state_.zoneToken(zone);
    auto page = withRetry([&] { return config_.database->recordZoneChanges(zone, token); });
    if (!page && page.error().code() == CloudErrorCode::changeTokenExpired && !restarted) {
      restarted = true;
      state_.setZoneToken(zone, std::nullopt);
      continue;
    }
    if (!page) return page.error();
    if (!page->modifications.empty() || !page->deletions.empty()) {
      deliver(event::FetchedRecordZoneChanges{std::move(page->modifications), std::move(page->deletions)});
    }
    // The token moves only after the owner has the changes, so a crash in
    // between fetches them again rather than losing them.
    state_.setZoneToken(zone, page->token);
    emitStateIfChanged();
    more = page->moreComing;
  }
  return std::nullopt;
}

}  // namespace norvo::clouddb
