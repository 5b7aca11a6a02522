/*
 * Runs the real SyncEngine against FakeCloud and checks the events it reports, the state it keeps
 * and the bytes that state is saved as. The engine calls its delegate and completions on its own
 * thread, so Recorder guards its data with a mutex and the await helpers block the test until an
 * exchange is over. Most tests queue changes in the engine's state, run one send or fetch, then
 * compare the recorded events with what is still pending. Other delegates stand in where a test
 * needs the owner to react to events or to handle them on another thread.
 */
#include "sync/clouddb/sync_engine.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "base/queue.h"
#include "sync/clouddb/fake_cloud.h"

namespace norvo::clouddb {
namespace {

using namespace std::chrono_literals;
using Kind = PendingRecordZoneChange::Kind;

// Delays of a few milliseconds let retries and automatic sync run for real without slowing the
// tests. The retry test reads maxAttempts to know how many failures use up a send.
constexpr SyncEngineTiming kQuick{.sendDelay = 10ms, .fetchDelay = 10ms, .retryBase = 1ms, .retryMax = 20ms,
                                  .maxAttempts = 5};

// Keeps every event; builds each batch from the engine's pending changes and
// its own table of records.
class Recorder final : public SyncEngineDelegate {
 public:
  // Runs on the engine's thread while the test thread may be reading. The notify wakes waitUntil()
  // to test its condition again.
  void handleEvent(const SyncEvent& event, SyncEngine&) override {
    std::lock_guard lock(mu_);
    events_.push_back(event);
    changed_.notify_all();
  }
  std::optional<RecordZoneChangeBatch> nextRecordZoneChangeBatch(const SendChangesContext& context,
                                                                 SyncEngine& engine) override {
    {
      // This lock ends before make() is called, because the lookup passed to make() locks mu_
      // again and std::mutex is not recursive.
      std::lock_guard lock(mu_);
      ++batchRequests_;
      contexts_.push_back(context);
    }
    return RecordZoneChangeBatch::make(context, engine.state().pendingRecordZoneChanges(),
                                       [this](const RecordID& id) -> std::optional<Record> {
                                         std::lock_guard lock(mu_);
                                         auto it = records_.find(id);
                                         // A change whose record was not given to provide() cannot
                                         // be built; a test uses this to queue a save without a
                                         // record.
                                         if (it == records_.end()) return std::nullopt;
                                         return it->second;
                                       });
  }

  void provide(Record record) {
    std::lock_guard lock(mu_);
    // The id is copied out first, since the next line moves the record and could otherwise read
    // the id from a moved-from object.
    const RecordID id = record.id();
    records_.insert_or_assign(id, std::move(record));
  }

  // Copies the events of one type in the order they came, so a test can look through them without
  // holding the lock.
  template <class E>
  std::vector<E> all() {
    std::lock_guard lock(mu_);
    std::vector<E> out;
    for (const SyncEvent& e : events_) {
      if (const E* x = std::get_if<E>(&e)) out.push_back(*x);
    }
    return out;
  }
  // Waits until `ok` holds over the events.
  template <class F>
  bool waitUntil(F ok, std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mu_);
    // The condition is tested before waiting, so events that came earlier count too. It runs with
    // mu_ held and must not call other Recorder methods. On a timeout the result is the
    // condition's last value.
    return changed_.wait_for(lock, timeout, [&] { return ok(events_); });
  }
  // Counts both kinds of delegate call, events and batch requests, so an unchanged number shows
  // that the engine called neither.
  std::size_t count() {
    std::lock_guard lock(mu_);
    return events_.size() + batchRequests_;
  }
  // Where the first event of kind E stands among the events, or none.
  template <class E>
  std::optional<std::size_t> firstAt() {
    std::lock_guard lock(mu_);
    for (std::size_t i = 0; i < events_.size(); ++i)
      if (std::holds_alternative<E>(events_[i])) return i;
    return std::nullopt;
  }
  std::vector<SyncEvent> events() {
    std::lock_guard lock(mu_);
    return events_;
  }
  void clear() {
    // Only the events go. Records, contexts and the batch request count last for the whole test.
    std::lock_guard lock(mu_);
    events_.clear();
  }
  std::vector<SendChangesContext> contexts() {
    std::lock_guard lock(mu_);
    return contexts_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<SyncEvent> events_;
  std::vector<SendChangesContext> contexts_;
  std::map<RecordID, Record> records_;
  int batchRequests_ = 0;
};

// Makes an asynchronous exchange blocking. The promise lives on this stack frame and is captured
// by reference, which works because get() waits for the completion. Called on the thread that runs
// completions, it would wait forever.
CloudResult<void> await(SyncEngine& engine, bool send, SyncScope scope = {}) {
  std::promise<CloudResult<void>> promise;
  auto future = promise.get_future();
  auto done = [&promise](CloudResult<void> r) { promise.set_value(std::move(r)); };
  send ? engine.sendChanges(std::move(scope), done) : engine.fetchChanges(std::move(scope), done);
  return future.get();
}
CloudResult<void> sendNow(SyncEngine& engine, SyncScope scope = {}) { return await(engine, true, std::move(scope)); }
CloudResult<void> fetchNow(SyncEngine& engine) { return await(engine, false); }

// A new record with no change tag. Its text repeats its name, so the name alone identifies it in
// the checks.
Record note(const std::string& name, const ZoneID& zone = ZoneID{"Norvo"}) {
  Record r("Note", RecordID{name, zone});
  r.set("text", FieldValue{name});
  return r;
}

PendingRecordZoneChange saveOf(const std::string& name, const ZoneID& zone = ZoneID{"Norvo"}) {
  return {Kind::saveRecord, RecordID{name, zone}};
}

class SyncEngineTest : public ::testing::Test {
 protected:
  // Both zones exist in the service before each test. Tests that need a missing zone use other
  // names, such as "team-c" or "team-gone".
  void SetUp() override {
    user = cloud.addUser({"Ann", "Arden"}, "ann@example.org");
    device = cloud.device(user.userID);
    auto db = device->privateDatabase();
    ASSERT_TRUE(db->modifyZones({ZoneID{"Norvo"}, ZoneID{"team-b"}}, {}).has_value());
  }

  // Automatic sync is off by default, so exchanges run only when a test asks and the events can be
  // counted exactly. `on` puts the engine on another account's device. Engines made here share one
  // recorder, so a test with several clears it in between.
  std::unique_ptr<SyncEngine> engine(std::optional<StateSerialization> state = std::nullopt, bool automatic = false,
                                     std::shared_ptr<CloudContainer> on = nullptr) {
    return std::make_unique<SyncEngine>(SyncEngineConfiguration{
        .database = (on ? on : device)->privateDatabase(),
        .state = std::move(state),
        .delegate = recorder,
        .automaticallySync = automatic,
        .timing = kQuick,
    });
  }

  // Saves records straight into the service, as another device would.
  void saveElsewhere(const std::vector<Record>& records) {
    auto other = cloud.device(user.userID)->privateDatabase();
    auto result = other->modifyRecords(records, {}, SavePolicy::allKeys, false);
    // A failed ASSERT returns from this helper only; the test itself goes on.
    ASSERT_TRUE(result.has_value());
  }

  // Joins the names from all fetch events since the last clear(), in order of arrival.
  std::vector<std::string> fetchedNames() {
    std::vector<std::string> out;
    for (const auto& e : recorder->all<event::FetchedRecordZoneChanges>()) {
      for (const Record& r : e.modifications) out.push_back(r.id().name);
    }
    return out;
  }

  // Tests hold their engines as locals, so an engine is destroyed before the cloud and the device
  // it uses.
  FakeCloud cloud;
  UserIdentity user;
  std::shared_ptr<CloudContainer> device;
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

TEST_F(SyncEngineTest, StateRoundTripsSoANewEngineGoesOnWhereTheOldStopped) {
  saveElsewhere({note("a"), note("b")});
  StateSerialization saved;
  {
    auto first = engine();
    // The test only fetches, so these changes stay pending and have to appear in the saved bytes.
    first->state().add({saveOf("pending"), PendingRecordZoneChange{Kind::deleteRecord, RecordID{"old", ZoneID{"team-b"}}}});
    first->state().add({PendingDatabaseChange{PendingDatabaseChange::Kind::deleteZone, ZoneID{"gone"}}});
    ASSERT_TRUE(fetchNow(*first).has_value());
    EXPECT_EQ(fetchedNames(), (std::vector<std::string>{"a", "b"}));
    const auto updates = recorder->all<event::StateUpdate>();
    ASSERT_FALSE(updates.empty());
    saved = updates.back().state;
    auto decoded = decodeState(saved.bytes);
    ASSERT_TRUE(decoded.has_value());
    // The last reported update has to match the live state exactly; a change made after it without
    // a report would show up here.
    EXPECT_EQ(*decoded, first->state().snapshot());
    EXPECT_EQ(decoded->userID, user.userID);
    EXPECT_EQ(decoded->pendingRecordZoneChanges.size(), 2u);
  }
  recorder->clear();
  // Saved after the bytes were taken. An engine that goes on from its tokens fetches only "c"; one
  // that started over would fetch "a" and "b" again.
  saveElsewhere({note("c")});
  auto second = engine(saved);
  ASSERT_TRUE(fetchNow(*second).has_value());
  EXPECT_EQ(fetchedNames(), std::vector<std::string>{"c"});
  EXPECT_TRUE(recorder->all<event::AccountChange>().empty());  // the same account goes on
  // The two record changes queued on the first engine came through the bytes, and the fetch left
  // them alone.
  EXPECT_EQ(second->state().pendingRecordZoneChanges().size(), 2u);
}

// The owner waits on each report: a change of state is reported when an
// exchange is over, not while one waits to begin, nor between the
// database's feed and the first zone's within a fetch.
TEST_F(SyncEngineTest, StateIsReportedAfterAnExchangeNotBeforeIt) {
  saveElsewhere({note("arrived")});
  recorder->provide(note("mine"));
  auto e = engine();
  std::vector<SyncEvent> fetched;
  std::promise<CloudResult<void>> sent;
  // The send is asked for inside the fetch's completion, so it is already waiting when the engine
  // looks for more work. That is the moment at which an early state report could slip in.
  e->fetchChanges({}, [&](CloudResult<void>) {
    // On the engine's thread, before it looks for what comes next: a
    // change is queued and its send asked for, as the owner's send pass does.
    fetched = recorder->events();
    // The fetch's events were copied just above. After this, firstAt() counts from the add and the
    // send alone.
    recorder->clear();
    e->state().add({saveOf("mine")});
    e->sendChanges({}, [&](CloudResult<void> r) { sent.set_value(std::move(r)); });
  });
  // Waiting for the send also makes `fetched` ready to read here, as it was written on the
  // engine's thread before the send began.
  ASSERT_TRUE(sent.get_future().get().has_value());

  auto at = [&](auto is) {
    return std::find_if(fetched.begin(), fetched.end(), [&](const SyncEvent& ev) { return is(ev); });
  };
  const auto zones = at([](const SyncEvent& ev) { return std::holds_alternative<event::FetchedDatabaseChanges>(ev); });
  const auto firstZone =
      at([](const SyncEvent& ev) { return std::holds_alternative<event::WillFetchRecordZoneChanges>(ev); });
  ASSERT_TRUE(zones != fetched.end() && firstZone != fetched.end() && zones < firstZone);
  // The database feed has been read at this point and the first zone's has not; a state report
  // between the two would make the owner wait in mid-fetch.
  EXPECT_TRUE(std::none_of(zones, firstZone,
                           [](const SyncEvent& ev) { return std::holds_alternative<event::StateUpdate>(ev); }));
  EXPECT_EQ(recorder->all<event::SentRecordZoneChanges>().size(), 1u);

  const auto willSend = recorder->firstAt<event::WillSendChanges>();
  const auto state = recorder->firstAt<event::StateUpdate>();
  ASSERT_TRUE(willSend && state);
  // The add changed the state before the send began, yet its report has to come after
  // WillSendChanges.
  EXPECT_LT(*willSend, *state);
  EXPECT_TRUE(e->state().pendingRecordZoneChanges().empty());
}

TEST_F(SyncEngineTest, BatchesHoldAtMostThreeHundredChangesOfTheirScope) {
  auto e = engine();
  std::vector<PendingRecordZoneChange> pending;
  // Names run from n0 to n300, one more than a batch holds, so the send needs a batch of 300 and a
  // batch of 1.
  for (int i = 0; i < 301; ++i) {
    const std::string name = fmt::format("n{}", i);
    recorder->provide(note(name));
    pending.push_back(saveOf(name));
  }
  recorder->provide(note("other", ZoneID{"team-b"}));
  pending.push_back(saveOf("other", ZoneID{"team-b"}));
  e->state().add(pending);

  // The scope names only "Norvo", so the change queued for "team-b" has to be passed over and stay
  // pending.
  ASSERT_TRUE(sendNow(*e, SyncScope{std::vector<ZoneID>{ZoneID{"Norvo"}}}).has_value());
  const auto sent = recorder->all<event::SentRecordZoneChanges>();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].savedRecords.size(), 300u);
  EXPECT_EQ(sent[1].savedRecords.size(), 1u);
  // The second batch holds the change queued last, which shows that the batches follow the pending
  // order.
  EXPECT_EQ(sent[1].savedRecords[0].id().name, "n300");
  EXPECT_EQ(e->state().pendingRecordZoneChanges(), std::vector{saveOf("other", ZoneID{"team-b"})});
  // Only "other" is left, outside the scope: no third batch is asked for.
  ASSERT_EQ(recorder->contexts().size(), 2u);
  EXPECT_EQ(recorder->contexts()[0].scope.zones, std::vector<ZoneID>{ZoneID{"Norvo"}});
}

TEST_F(SyncEngineTest, SavedAndFailedChangesLeaveThePendingList) {
  saveElsewhere({note("taken")});
  auto e = engine();
  recorder->provide(note("fresh"));
  recorder->provide(note("taken"));  // no change tag: loses to the service's record
  // Four outcomes in one batch: "fresh" is saved, "taken" meets a newer record, "unbuildable" has
  // no record to send, and the delete of "missing" finds nothing.
  e->state().add({saveOf("fresh"), saveOf("taken"), saveOf("unbuildable"),
                  PendingRecordZoneChange{Kind::deleteRecord, RecordID{"missing", ZoneID{"Norvo"}}}});
  e->state().add({PendingDatabaseChange{PendingDatabaseChange::Kind::saveZone, ZoneID{"team-c"}}});

  auto result = sendNow(*e);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code(), CloudErrorCode::partialFailure);
  // The two errors are the conflict on "taken" and the delete of "missing". "unbuildable" did not
  // reach the service, so it leaves the pending list without an error.
  EXPECT_EQ(result.error().itemErrors().size(), 2u);
  EXPECT_TRUE(e->state().pendingRecordZoneChanges().empty());
  EXPECT_TRUE(e->state().pendingDatabaseChanges().empty());

  const auto zones = recorder->all<event::SentDatabaseChanges>();
  ASSERT_EQ(zones.size(), 1u);
  EXPECT_EQ(zones[0].savedZones, std::vector<ZoneID>{ZoneID{"team-c"}});
  const auto sent = recorder->all<event::SentRecordZoneChanges>();
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].savedRecords.size(), 1u);
  EXPECT_EQ(sent[0].savedRecords[0].id().name, "fresh");
  ASSERT_EQ(sent[0].failedRecordSaves.size(), 1u);
  EXPECT_EQ(sent[0].failedRecordSaves[0].error.code(), CloudErrorCode::serverRecordChanged);
  // A conflict carries the service's record, which an owner needs to merge the two.
  ASSERT_NE(sent[0].failedRecordSaves[0].error.serverRecord(), nullptr);
  ASSERT_EQ(sent[0].failedRecordDeletes.size(), 1u);
  EXPECT_EQ(sent[0].failedRecordDeletes[0].error.code(), CloudErrorCode::unknownItem);
  // Sending is bracketed, and the state's changes were reported.
  EXPECT_EQ(recorder->all<event::WillSendChanges>().size(), 1u);
  EXPECT_EQ(recorder->all<event::DidSendChanges>().size(), 1u);
  EXPECT_FALSE(recorder->all<event::StateUpdate>().empty());
}

// Answers a save refused for a missing zone as the sync controller does:
// the zone is saved again and so is the record, once.
class MakesZonesAgain final : public SyncEngineDelegate {
 public:
  void handleEvent(const SyncEvent& event, SyncEngine& engine) override {
    const auto* sent = std::get_if<event::SentRecordZoneChanges>(&event);
    if (sent == nullptr) return;
    for (const event::FailedRecordSave& failure : sent->failedRecordSaves) {
      // Other failures are left alone; only a missing zone can be answered by saving the zone
      // again.
      if (failure.error.code() != CloudErrorCode::zoneNotFound) continue;
      ++refused;
      // Queues new work from inside the event, while the send is still going. Both changes have
      // just left the pending lists or were not in them, so these adds take effect.
      engine.state().add({PendingDatabaseChange{PendingDatabaseChange::Kind::saveZone, failure.record.id().zone}});
      engine.state().add({PendingRecordZoneChange{Kind::saveRecord, failure.record.id()}});
    }
    for (const Record& record : sent->savedRecords) saved.push_back(record.id().name);
  }
  std::optional<RecordZoneChangeBatch> nextRecordZoneChangeBatch(const SendChangesContext& context,
                                                                 SyncEngine& engine) override {
    // Builds a record for any id, so no save is dropped for lack of one.
    return RecordZoneChangeBatch::make(context, engine.state().pendingRecordZoneChanges(),
                                       [](const RecordID& id) -> std::optional<Record> { return note(id.name, id.zone); });
  }
  // Read once the send is over; written on the engine's thread.
  int refused = 0;
  std::vector<std::string> saved;
};

// The zone made again during a send is saved before the send's next batch,
// so the save sent once more finds it: one refusal, then the record, in the
// one send. Before, the batches went on meeting the missing zone up to the
// send's limit of rounds.
TEST_F(SyncEngineTest, AZoneMadeAgainDuringASendGoesBeforeItsNextBatch) {
  auto owner = std::make_shared<MakesZonesAgain>();
  SyncEngine e(SyncEngineConfiguration{
      .database = device->privateDatabase(), .state = std::nullopt, .delegate = owner, .timing = kQuick});
  const ZoneID gone{"team-gone"};
  // The first batch holds both saves: "kept" goes through and "lost" is refused because its zone
  // does not exist.
  e.state().add({saveOf("lost", gone), saveOf("kept")});
  // The refusal is still the send's to report, as every refused change is.
  const auto result = sendNow(e);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code(), CloudErrorCode::partialFailure);
  EXPECT_EQ(result.error().itemErrors().size(), 1u);
  // A second refusal would mean that the record was sent again before its zone.
  EXPECT_EQ(owner->refused, 1);
  // "kept" comes first because it was saved in the first batch; "lost" had to wait for its zone
  // and the second one.
  EXPECT_EQ(owner->saved, (std::vector<std::string>{"kept", "lost"}));
  EXPECT_TRUE(e.state().pendingRecordZoneChanges().empty());
  EXPECT_TRUE(e.state().pendingDatabaseChanges().empty());
}

TEST_F(SyncEngineTest, PassingFailuresAreRetriedWithoutAReport) {
  for (CloudErrorCode code : {CloudErrorCode::networkUnavailable, CloudErrorCode::networkFailure,
                              CloudErrorCode::serviceUnavailable, CloudErrorCode::requestRateLimited,
                              CloudErrorCode::zoneBusy, CloudErrorCode::serverResponseLost}) {
    SCOPED_TRACE(std::string(codeName(code)));
    recorder->clear();
    auto e = engine();
    // Each round needs its own name. The records of earlier rounds stay in the service, and an
    // untagged save over one of them would fail as a conflict.
    const std::string name = fmt::format("n{}", static_cast<int>(code));
    recorder->provide(note(name));
    e->state().add({saveOf(name)});
    // The call count runs on through the whole test, so each round compares against its own start.
    const int before = cloud.calls(FakeCloud::Call::modifyRecords);
    // Two failures and then a success make three calls. The short retry-after keeps the waits
    // small.
    cloud.failNext(FakeCloud::Call::modifyRecords, CloudError(code).setRetryAfter(2ms), 2);
    ASSERT_TRUE(sendNow(*e).has_value());
    EXPECT_EQ(cloud.calls(FakeCloud::Call::modifyRecords) - before, 3);
    const auto sent = recorder->all<event::SentRecordZoneChanges>();
    // The two failed tries leave no trace in the events: one report, with the record saved and
    // nothing failed.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].failedRecordSaves.empty());
    EXPECT_EQ(sent[0].savedRecords.size(), 1u);
  }
  // One that keeps failing ends the send with it and stays pending.
  auto e = engine();
  recorder->provide(note("stuck"));
  e->state().add({saveOf("stuck")});
  // Fails all 5 attempts, so the send gives up and reports the service's own error code instead of
  // a partial failure.
  cloud.failNext(FakeCloud::Call::modifyRecords, CloudError(CloudErrorCode::zoneBusy), kQuick.maxAttempts);
  auto result = sendNow(*e);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code(), CloudErrorCode::zoneBusy);
  // Unlike a refused change, one that only met a passing failure stays queued for a later send.
  EXPECT_EQ(e->state().pendingRecordZoneChanges(), std::vector{saveOf("stuck")});
}

TEST_F(SyncEngineTest, TooLargeRequestsAreSentInHalves) {
  auto e = engine();
  std::vector<PendingRecordZoneChange> pending;
  for (int i = 0; i < 8; ++i) {
    recorder->provide(note(fmt::format("n{}", i)));
    pending.push_back(saveOf(fmt::format("n{}", i)));
  }
  e->state().add(pending);
  // Only the first request is refused as too large; the halves that follow are accepted.
  cloud.failNext(FakeCloud::Call::modifyRecords, CloudError(CloudErrorCode::limitExceeded));
  ASSERT_TRUE(sendNow(*e).has_value());
  EXPECT_EQ(cloud.calls(FakeCloud::Call::modifyRecords), 3);  // 8 refused, then 4 and 4
  // Both halves are reported together in one event, so the owner does not see the split.
  EXPECT_EQ(recorder->all<event::SentRecordZoneChanges>().at(0).savedRecords.size(), 8u);
}

TEST_F(SyncEngineTest, AnExpiredTokenFetchesFromTheStart) {
  saveElsewhere({note("a")});
  auto e = engine();
  ASSERT_TRUE(fetchNow(*e).has_value());
  // "a" has been fetched already and "b" is new. A valid token would bring only "b", so getting
  // both shows that the fetch began again.
  saveElsewhere({note("b")});
  cloud.expireChangeTokens();
  recorder->clear();
  ASSERT_TRUE(fetchNow(*e).has_value());
  auto names = fetchedNames();
  // Sorted because a fetch from the start need not bring the records in the order they were saved.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
  // The engine recovers from the expiry by itself and does not report it as the zone's error.
  for (const auto& done : recorder->all<event::DidFetchRecordZoneChanges>()) EXPECT_FALSE(done.error.has_value());
}

TEST_F(SyncEngineTest, SharedDatabaseFeedsAcceptedZonesAndTheirDeletion) {
  const UserIdentity owner = cloud.addUser({"Olga", ""}, "olga@example.org");
  auto ownerDB = cloud.device(owner.userID)->privateDatabase();
  ASSERT_TRUE(ownerDB->modifyZones({ZoneID{"team-x"}}, {}).has_value());
  // Sharing is done by saving a share record in the owner's zone, with the fixture's user invited
  // by the same email address that SetUp() registered.
  Record share = Record::zoneShare(ZoneID{"team-x"}, "X");
  Participant invite;
  invite.identity.email = "ann@example.org";
  share.share()->participants.push_back(invite);
  auto saved = ownerDB->modifyRecords({share, note("host", ZoneID{"team-x"})}, {}, SavePolicy::allKeys, false);
  ASSERT_TRUE(saved.has_value());
  // The share was first in the request, so its result is at index 0; its URL is what the invited
  // device uses to find and accept it.
  auto metadata = device->shareMetadata(saved->saved.at(0).result->share()->url);
  ASSERT_TRUE(metadata.has_value());
  ASSERT_TRUE(device->accept(*metadata).has_value());

  auto e = std::make_unique<SyncEngine>(SyncEngineConfiguration{
      .database = device->sharedDatabase(), .state = std::nullopt, .delegate = recorder,
      .automaticallySync = false, .timing = kQuick});
  ASSERT_TRUE(fetchNow(*e).has_value());
  // Seen from the shared database, the zone is identified by its name and the owner's user ID, not
  // by the name alone.
  const ZoneID zone{"team-x", owner.userID};
  const auto fetched = recorder->all<event::FetchedRecordZoneChanges>();
  ASSERT_EQ(fetched.size(), 1u);
  ASSERT_EQ(fetched[0].modifications.size(), 2u);  // the share and the record, in the owner's zone
  for (const Record& r : fetched[0].modifications) EXPECT_EQ(r.id().zone, zone);

  recorder->clear();
  // The owner deletes the zone, which the invited user's engine can learn only from its database
  // feed.
  ASSERT_TRUE(ownerDB->modifyZones({}, {ZoneID{"team-x"}}).has_value());
  ASSERT_TRUE(fetchNow(*e).has_value());
  const auto db = recorder->all<event::FetchedDatabaseChanges>();
  ASSERT_EQ(db.size(), 1u);
  EXPECT_EQ(db[0].deletions, std::vector<ZoneID>{zone});
  // A deleted zone has no feed left to read, so no zone fetch begins, and its token is forgotten.
  EXPECT_TRUE(recorder->all<event::WillFetchRecordZoneChanges>().empty());
  EXPECT_FALSE(e->state().zoneToken(zone).has_value());
}

TEST_F(SyncEngineTest, AutomaticSyncSendsSoonAndFetchesAfterANotice) {
  auto e = engine(std::nullopt, /*automatic=*/true);
  // No fetch was asked for: an automatic engine makes one when it starts. Waiting for its end
  // keeps it from being the fetch that brings "theirs" below.
  ASSERT_TRUE(recorder->waitUntil([](const auto& events) {
    return std::any_of(events.begin(), events.end(),
                       [](const SyncEvent& x) { return std::holds_alternative<event::DidFetchChanges>(x); });
  }));
  recorder->provide(note("mine"));
  // Adding the change is enough to start a send in automatic mode; the test makes no sendChanges()
  // call.
  e->state().add({saveOf("mine")});
  EXPECT_TRUE(recorder->waitUntil([](const auto& events) {
    return std::any_of(events.begin(), events.end(), [](const SyncEvent& x) {
      auto* sent = std::get_if<event::SentRecordZoneChanges>(&x);
      return sent && !sent->savedRecords.empty();
    });
  }));

  // The save comes from another device, so this engine has to fetch without being asked.
  saveElsewhere({note("theirs")});
  EXPECT_TRUE(recorder->waitUntil([](const auto& events) {
    return std::any_of(events.begin(), events.end(), [](const SyncEvent& x) {
      auto* fetched = std::get_if<event::FetchedRecordZoneChanges>(&x);
      return fetched && std::any_of(fetched->modifications.begin(), fetched->modifications.end(),
                                    [](const Record& r) { return r.id().name == "theirs"; });
    });
  }));
}

TEST_F(SyncEngineTest, AccountChangesAreReported) {
  // A first start without state signs in; damaged state counts as none.
  StateSerialization saved;
  {
    // These bytes are not valid JSON, so decodeState() gives none and the engine starts as if new,
    // which it reports as a sign-in.
    auto e = engine(StateSerialization{Bytes{'{', 'x'}});
    ASSERT_TRUE(fetchNow(*e).has_value());
    const auto changes = recorder->all<event::AccountChange>();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].type, event::AccountChangeType::signIn);
    EXPECT_EQ(changes[0].currentUser, user.userID);
    // The last update holds the signed-in user, which the two engines below compare with the
    // account they find.
    saved = recorder->all<event::StateUpdate>().back().state;
  }
  // The same state on another account's device: a switch, and nothing of the old one is kept.
  recorder->clear();
  const UserIdentity other = cloud.addUser({"Ben", ""});
  {
    auto e = engine(saved, false, cloud.device(other.userID));
    // Queued before the engine has looked at the account. The switch resets the whole state, so
    // this change goes as well as the old account's tokens.
    e->state().add({saveOf("queued")});
    ASSERT_TRUE(fetchNow(*e).has_value());
    const auto changes = recorder->all<event::AccountChange>();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].type, event::AccountChangeType::switchAccounts);
    EXPECT_EQ(changes[0].previousUser, user.userID);
    EXPECT_TRUE(e->state().pendingRecordZoneChanges().empty());
  }
  // Signed out: reported once, and exchanges fail as not signed in.
  recorder->clear();
  auto e = engine(saved);
  cloud.setAccountStatus(user.userID, AccountStatus::noAccount);
  auto result = fetchNow(*e);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code(), CloudErrorCode::notAuthenticated);
  // The second fetch fails too, but sign-out is not reported again: the count below stays at one.
  EXPECT_FALSE(fetchNow(*e).has_value());
  const auto changes = recorder->all<event::AccountChange>();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].type, event::AccountChangeType::signOut);
  // With the user cleared, the state belongs to no account, as before the first sign-in.
  EXPECT_TRUE(e->state().snapshot().userID.empty());
}

TEST_F(SyncEngineTest, AnEngineReleasedMidSendCallsNoDelegateAfterwards) {
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false;
  bool release = false;
  // Holds the service's answer back for as long as the test wants. Other calls return at once, so
  // only the save of records is stopped.
  cloud.onCall([&](FakeCloud::Call call) {
    if (call != FakeCloud::Call::modifyRecords) return;
    std::unique_lock lock(mu);
    entered = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  });
  auto e = engine();
  recorder->provide(note("a"));
  e->state().add({saveOf("a")});
  std::promise<CloudResult<void>> outcome;
  e->sendChanges({}, [&](CloudResult<void> r) { outcome.set_value(std::move(r)); });
  {
    std::unique_lock lock(mu);
    // Once `entered` is set, the send is known to be inside the service call, with its outcome
    // still open.
    cv.wait(lock, [&] { return entered; });
  }
  // A copy, because `e` is about to be destroyed on another thread and cannot be asked from here.
  const base::Context going = e->context();
  // Destroying the engine waits for the held call. On the test's thread that would be a deadlock,
  // as this thread is the one that lets the call go.
  std::thread releaser([&] { e.reset(); });
  // The release waits for the service's answer; let it come while the engine is going.
  while (!going.done()) std::this_thread::yield();
  // Taken once the context is done but before the answer arrives, so any delegate call caused by
  // the answer would raise the count.
  const std::size_t before = recorder->count();
  {
    std::lock_guard lock(mu);
    release = true;
    cv.notify_all();
  }
  releaser.join();
  EXPECT_EQ(recorder->count(), before);
  EXPECT_TRUE(recorder->all<event::SentRecordZoneChanges>().empty());
  // The completion still runs, with a failure, so a caller waiting for the outcome is not left
  // hanging.
  auto result = outcome.get_future().get();
  EXPECT_FALSE(result.has_value());
  // The hook refers to locals of this test while the cloud outlives them, so it is removed before
  // they go.
  cloud.onCall(nullptr);
}

// The owner's pattern: every event is handed to one "main" thread and the
// engine waits for it there, until it is released.
class HandOver final : public SyncEngineDelegate {
 public:
  explicit HandOver(base::Queue<std::function<void()>>& main) : main_(main) {}
  void handleEvent(const SyncEvent& event, SyncEngine& engine) override {
    // The event's index is copied into the task, as the task may run after the wait has ended and
    // the event reference is no longer valid.
    runOnMain(engine, [this, kind = event.index()] { kinds.push_back(kind); });
  }
  std::optional<RecordZoneChangeBatch> nextRecordZoneChangeBatch(const SendChangesContext& context,
                                                                 SyncEngine& engine) override {
    std::optional<RecordZoneChangeBatch> batch;
    runOnMain(engine, [&] {
      batch = RecordZoneChangeBatch::make(context, engine.state().pendingRecordZoneChanges(),
                                          [](const RecordID& id) -> std::optional<Record> { return note(id.name); });
    });
    return batch;
  }
  std::vector<std::size_t> kinds;  // main thread only

 private:
  // What the waiting engine thread and the queued task share. `done` is guarded by `mu`.
  struct Hop {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
  };
  void runOnMain(SyncEngine& engine, std::function<void()> work) {
    // Shared ownership, because the wait can end early on release while the task is still in the
    // queue; the task then uses the Hop after this call has returned.
    auto hop = std::make_shared<Hop>();
    main_.push([hop, work = std::move(work)] {
      // The work runs before the lock and before `done` is set, so when the waiter sees `done` the
      // results are complete.
      work();
      std::lock_guard lock(hop->mu);
      hop->done = true;
      hop->cv.notify_all();
    });
    // Without this wake-up, a release would go unnoticed until the main thread ran the task, and
    // that thread may itself be waiting for the release. Taking the lock before the notify keeps
    // it from falling between the waiter's test and its sleep.
    auto wake = engine.context().onDone([hop] {
      std::lock_guard lock(hop->mu);
      hop->cv.notify_all();
    });
    std::unique_lock lock(hop->mu);
    // Ends when the work is done or the engine is being released, whichever comes first.
    hop->cv.wait(lock, [&] { return hop->done || engine.context().done(); });
  }
  base::Queue<std::function<void()>>& main_;
};

TEST_F(SyncEngineTest, EventsHandedToAnotherThreadAndReleasedWhileOneWaits) {
  // Declared before the delegate and the engine, so the queue outlives both.
  base::Queue<std::function<void()>> main(1024);
  auto delegate = std::make_shared<HandOver>(main);
  auto e = std::make_unique<SyncEngine>(SyncEngineConfiguration{
      .database = device->privateDatabase(), .state = std::nullopt, .delegate = delegate,
      .automaticallySync = false, .timing = kQuick});
  saveElsewhere({note("a")});
  e->state().add({saveOf("b")});
  std::vector<bool> outcomes;  // main thread only
  // Completions pass through the same queue, so `outcomes` and the delegate's `kinds` are touched
  // by this thread alone and need no lock.
  auto record = [&](CloudResult<void> r) { main.push([&outcomes, ok = r.has_value()] { outcomes.push_back(ok); }); };
  // Both exchanges are asked for at once, without waiting; the loop below then plays the main
  // thread until both outcomes are in.
  e->fetchChanges({}, record);
  e->sendChanges({}, record);
  while (outcomes.size() < 2) (*main.pop())();
  EXPECT_EQ(outcomes, (std::vector<bool>{true, true}));
  const auto& k = delegate->kinds;
  // A kind that did not occur gives the list's size, which is why the last check compares with it.
  auto index = [&](std::size_t kind) { return std::find(k.begin(), k.end(), kind) - k.begin(); };
  EXPECT_LT(index(SyncEvent(event::WillFetchChanges{}).index()), index(SyncEvent(event::DidFetchChanges{}).index()));
  EXPECT_NE(index(SyncEvent(event::SentRecordZoneChanges{}).index()), static_cast<long>(k.size()));

  // The engine now waits for a main thread that is busy releasing it.
  e->sendChanges({}, nullptr);
  while (main.size() == 0) std::this_thread::yield();
  // Nothing takes tasks from the queue during this call, so it returns only because the context's
  // end wakes the engine out of runOnMain(). The tasks left over run afterwards.
  e.reset();
  while (auto task = main.tryPop()) (*task)();
}

// Damaged bytes never crash a decoder; they give none.
TEST(SyncEngineStateBytes, DamagedBytesGiveNone) {
  SyncEngineStateData data;
  data.userID = "_user1";
  data.databaseToken = ChangeToken{"d:1:5"};
  // The length is given because the literal holds a zero byte. The second byte is not valid UTF-8,
  // so the token survives only through base64.
  data.zoneTokens[ZoneID{"Norvo"}] = ChangeToken{std::string("\0\xff", 2)};
  data.pendingRecordZoneChanges.push_back(saveOf("a"));
  data.pendingDatabaseChanges.push_back({PendingDatabaseChange::Kind::deleteZone, ZoneID{"z", "_user2"}});
  const Bytes good = encodeState(data).bytes;
  // The damaged cases below mean little unless the undamaged bytes give back an equal state.
  ASSERT_EQ(decodeState(good), data);

  const std::string text(good.begin(), good.end());
  // Each case stops at a different step of decoding. The halved text does not parse, "[]" parses
  // but is no object, and the rest have another layout number, a user of the wrong type, bad
  // base64, an unknown kind, an empty zone name, an entry that is too short, or an object where a
  // list belongs.
  for (const std::string& damaged : {
           std::string(),
           text.substr(0, text.size() / 2),
           std::string("[]"),
           std::string(R"({"v":2,"user":""})"),
           std::string(R"({"v":1,"user":5})"),
           std::string(R"({"v":1,"user":"","db":"not base64!"})"),
           std::string(R"({"v":1,"user":"","records":[["x",["Norvo","o"],"a"]]})"),
           std::string(R"({"v":1,"user":"","records":[["s",["","o"],"a"]]})"),
           std::string(R"({"v":1,"user":"","zones":[[["Norvo","o"]]]})"),
           std::string(R"({"v":1,"user":"","zoneChanges":{}})"),
       }) {
    SCOPED_TRACE(damaged);
    EXPECT_FALSE(decodeState(Bytes(damaged.begin(), damaged.end())).has_value());
  }

  Record r("Note", RecordID{"n", ZoneID{"Norvo"}});
  // A record's system fields have their own byte form and follow the same rule: damaged bytes give
  // none.
  const Bytes fields = r.systemFieldBytes();
  auto back = Record::fromSystemFields(fields);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->id(), r.id());
  // The record was not saved to the service, so it has an identity but no system values, and
  // reading it back must not make any up.
  EXPECT_FALSE(back->system().has_value());
  const std::string ftext(fields.begin(), fields.end());
  // In turn: a byte that is not JSON, good bytes without their first one, an object lacking the
  // name and zone, and a complete one whose tag is empty.
  for (const std::string& damaged : {std::string("\x80"), ftext.substr(1), std::string(R"({"v":1,"type":"Note"})"),
                                     std::string(R"({"v":1,"type":"Note","name":"n","zone":"Z","owner":"o","tag":""})")}) {
    SCOPED_TRACE(damaged);
    EXPECT_FALSE(Record::fromSystemFields(Bytes(damaged.begin(), damaged.end())).has_value());
  }
}

}  // namespace
}  // namespace norvo::clouddb
