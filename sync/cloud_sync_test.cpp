#include "sync/cloud_sync.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include "base/private_file.h"
#include "base/testing/temp_dir.h"
#include "platform/system_log.h"
#include "server/testing/server_process.h"
#include "server/testing/signed_in_device.h"
#include "sync/clouddb/fake_cloud.h"

namespace norvo::sync {

// The controller's insides, for its tests.
class CloudSyncProbe {
 public:
  explicit CloudSyncProbe(CloudSync& sync) : s(sync) {}
  CloudSync& s;
  auto& ledgers() { return s.ledgers_; }
  auto& stores() { return s.stores_; }
  clouddb::SyncEngine* engine(CloudSync::Scope scope) { return s.engine(scope); }
  bool settled() const { return !s.settingUp_ && !s.engines_.empty() && !s.sending_; }
  bool sending() const { return s.sending_; }
  bool& catchingUp() { return s.catchingUp_; }
  bool exchangeFailed() const { return s.exchangeFailed_; }
  auto& lastCatchUp() { return s.lastCatchUp_; }
  int fullCatchUps() const { return s.fullCatchUps_; }
  int zoneReads() const { return s.zoneReads_; }
  std::uint64_t sendTicket() const { return s.sendTicket_; }
  void setPhase(connect::SyncPhase phase) { s.setPhase(std::move(phase)); }
  void report(const clouddb::CloudError& error) { s.report("send (private)", error); }
  void saveZone(const SyncZone& zone) { s.saveZone(zone); }
  SyncLedger ledger(const SyncZone& zone) { return s.ledger(zone); }
  std::string ledgerFilePath(const SyncZone& zone) const { return s.ledgerFilePath(zone); }
  void saveLedger(const SyncZone& zone) { s.saveLedger(zone); }
  void forget(const SyncZone& zone) { s.forget(zone); }
  void teamZoneGone(const SyncZone& zone) { s.teamZoneGone(zone); }
  void sendChanges() { s.sendChanges({}); }
};

namespace cloud_sync_tests {
namespace {

using clouddb::AccountStatus;
using clouddb::CloudError;
using clouddb::CloudErrorCode;
using clouddb::FakeCloud;
using clouddb::PendingRecordZoneChange;
using connect::SyncPhase;
using Kind = SyncPhase::Kind;
using Scope = CloudSync::Scope;
using namespace std::chrono_literals;

SyncedItem host(const std::string& label) {
  hosts::SavedHost h;
  h.id = hosts::Uuid::random();
  h.label = label;
  h.address = label + ".example.org";
  return SyncedItem(h);
}

SyncZone teamZone(std::string owner = std::string(clouddb::kDefaultOwner)) {
  return SyncZone::team(hosts::Uuid::random(), std::move(owner));
}

class ScriptedSource : public SyncSource {
 public:
  std::vector<SyncZone> zones() const override { return zoneList; }
  std::vector<SyncedItem> items(const SyncZone& zone) const override {
    auto it = itemsOf.find(zone);
    return it == itemsOf.end() ? std::vector<SyncedItem>{} : it->second;
  }
  void apply(const std::vector<SyncedItem>&, const std::vector<SyncedItem>&, const SyncZone&) override {
    calls.push_back("apply");
  }
  void zoneGone(const SyncZone& zone) override { calls.push_back("zoneGone " + zone.name); }
  void teamShare(const hosts::TeamShare&, const SyncZone&) override { calls.push_back("teamShare"); }
  void caughtUp() override { calls.push_back("caughtUp"); }
  std::optional<std::string> fileURL(const SyncedItem&) const override { return std::nullopt; }
  void receiveFile(const std::string&, const std::string&, const SyncZone&) override { calls.push_back("file"); }

  std::vector<SyncZone> zoneList{SyncZone::personal()};
  std::unordered_map<SyncZone, std::vector<SyncedItem>> itemsOf;
  std::vector<std::string> calls;
};

// A container of the fake service whose account status the test holds
// back or makes fail.
class HeldContainer : public clouddb::CloudContainer {
 public:
  explicit HeldContainer(std::shared_ptr<clouddb::CloudContainer> inner) : inner_(std::move(inner)) {}
  clouddb::CloudResult<AccountStatus> accountStatus() override {
    std::unique_lock lock(mu_);
    asked_ = true;
    if (nudge) nudge->post([] {});  // wakes a test waiting on the main queue
    cv_.wait(lock, [&] { return !hold_; });
    if (fail_) return std::unexpected(*fail_);
    return inner_->accountStatus();
  }
  clouddb::CloudResult<clouddb::UserIdentity> currentUser() override { return inner_->currentUser(); }
  std::shared_ptr<clouddb::CloudDatabase> privateDatabase() override { return inner_->privateDatabase(); }
  std::shared_ptr<clouddb::CloudDatabase> sharedDatabase() override { return inner_->sharedDatabase(); }
  clouddb::CloudResult<clouddb::ShareMetadata> shareMetadata(const std::string& url) override {
    return inner_->shareMetadata(url);
  }
  clouddb::CloudResult<void> accept(const clouddb::ShareMetadata& metadata) override { return inner_->accept(metadata); }

  void hold() {
    std::lock_guard lock(mu_);
    hold_ = true;
  }
  void release() {
    std::lock_guard lock(mu_);
    hold_ = false;
    cv_.notify_all();
  }
  void fail(CloudError error) { fail_ = std::move(error); }
  bool asked() {
    std::lock_guard lock(mu_);
    return asked_;
  }

  std::shared_ptr<platform::MainQueue> nudge;

 private:
  std::shared_ptr<clouddb::CloudContainer> inner_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool hold_ = false;
  bool asked_ = false;
  std::optional<CloudError> fail_;
};

class CloudSyncTest : public ::testing::Test {
 protected:
  CloudSyncTest() {
    previousSink_ = platform::setSystemLogSink(
        [this](platform::SystemLogLevel level, std::string_view, std::string_view category, std::string_view text) {
          std::lock_guard lock(logMu_);
          lines_.push_back(std::string(level == platform::SystemLogLevel::error ? "E " : "N ") +
                           std::string(category) + ": " + std::string(text));
        });
  }
  ~CloudSyncTest() override {
    sync_.reset();
    platform::setSystemLogSink(previousSink_);
  }

  std::string ledgerPath() const { return (dir_.path() / "sync.plist").string(); }

  // The controller over the fake service, its engines sending only when told.
  CloudSync& make() {
    CloudSyncPlatform p;
    p.queue = queue_;
    p.bootTime = [q = queue_] { return std::chrono::duration_cast<std::chrono::nanoseconds>(q->now()); };
    p.now = [this] { return wallNow_; };
    p.timing.retryBase = 1ms;
    p.timing.maxAttempts = 2;
    p.container = [this](const std::string&) -> std::shared_ptr<clouddb::CloudContainer> {
      ++containersMade_;
      return held_;
    };
    p.engine = [this](clouddb::SyncEngineConfiguration config) {
      config.automaticallySync = false;
      savedStates_.push_back(config.state);
      return std::make_unique<clouddb::SyncEngine>(std::move(config));
    };
    sync_ = std::make_unique<CloudSync>("org.norvo.app", ledgerPath(), std::move(p));
    probe_.emplace(*sync_);
    return *sync_;
  }

  bool runUntil(const std::function<bool()>& done) { return queue_->runUntil(done, 20s); }

  // Started and through its set-up and first send pass.
  void startSettled() {
    if (!sync_) make();
    sync_->start(source_);
    ASSERT_TRUE(runUntil([&] { return probe_->settled(); }));
  }

  std::vector<std::string> lines() {
    std::lock_guard lock(logMu_);
    return lines_;
  }
  bool logged(const std::string& part) {
    for (const auto& line : lines())
      if (line.find(part) != std::string::npos) return true;
    return false;
  }

  base::testing::TempDir dir_{"norvo-cloudsync"};
  std::shared_ptr<platform::ManualMainQueue> queue_ = std::make_shared<platform::ManualMainQueue>();
  FakeCloud cloud_;
  std::string user_ = cloud_.addUser({"Ann", "Lee"}).userID;
  std::shared_ptr<HeldContainer> held_ = [this] {
    auto held = std::make_shared<HeldContainer>(cloud_.device(user_));
    held->nudge = queue_;
    return held;
  }();
  std::shared_ptr<ScriptedSource> source_ = std::make_shared<ScriptedSource>();
  std::chrono::system_clock::time_point wallNow_ = std::chrono::system_clock::time_point(1'800'000'000s);
  int containersMade_ = 0;
  std::vector<std::optional<clouddb::StateSerialization>> savedStates_;
  std::unique_ptr<CloudSync> sync_;
  std::optional<CloudSyncProbe> probe_;

 private:
  std::mutex logMu_;
  std::vector<std::string> lines_;
  platform::SystemLogSink previousSink_;
};

void writeLedger(const std::string& path, const SyncLedger& ledger) {
  ASSERT_TRUE(SyncLedgerStore(path).save(ledger));
}

// ---- init ------------------------------------------------------------------

TEST_F(CloudSyncTest, InitLoadsOnlyLedgersThatNameATeamZone) {
  const SyncZone team = teamZone("_someone");
  SyncLedger named(team);
  named.retired.insert("gone-1");
  writeLedger((dir_.path() / "sync-zone-whatever.plist").string(), named);
  writeLedger((dir_.path() / "sync-zone-personal.plist").string(), SyncLedger(SyncZone::personal()));
  writeLedger((dir_.path() / "sync-zone-nozone.plist").string(), SyncLedger());
  writeLedger((dir_.path() / "sync-zone-notuuid.plist").string(), SyncLedger(SyncZone{"team-not-a-uuid"}));
  dir_.write("sync-zone-damaged.plist", "not a property list");
  writeLedger((dir_.path() / "other.plist").string(), SyncLedger(teamZone()));

  make();
  // No personal file: an empty ledger, still under the personal zone.
  ASSERT_EQ(probe_->ledgers().size(), 2u);
  EXPECT_EQ(probe_->ledgers().at(SyncZone::personal()), SyncLedger());
  EXPECT_EQ(probe_->stores().at(SyncZone::personal()).url(), ledgerPath());
  EXPECT_EQ(probe_->ledgers().at(team), named);
  EXPECT_EQ(probe_->stores().at(team).url(), (dir_.path() / "sync-zone-whatever.plist").string());
  EXPECT_EQ(sync_->phase().kind, Kind::kOff);
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "sync-zone-damaged.plist"));
}

// ---- ledger files ----------------------------------------------------------

std::string pythonDigest(const std::string& text) {
  const std::string command = "python3 -c 'import hashlib,sys; print(hashlib.sha256(sys.argv[1].encode()).hexdigest()[:24])' '" +
                              text + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  char buf[128] = {};
  const std::size_t n = std::fread(buf, 1, sizeof buf - 1, pipe);
  ::pclose(pipe);
  std::string out(buf, n);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST_F(CloudSyncTest, LedgerFileNamesFollowOwnerThenName) {
  make();
  const std::string group = "team-0F3E2D1C-B0A9-4877-8665-544332211000";
  const std::vector<SyncZone> zones{
      {group, std::string(clouddb::kDefaultOwner)},
      {group, "_someone"},
      {"_someone", group},  // owner and name swapped
  };
  std::set<std::string> names;
  for (const SyncZone& zone : zones) {
    const std::string digest = pythonDigest(zone.owner + "/" + zone.name);
    ASSERT_EQ(digest.size(), 24u);
    const std::string path = probe_->ledgerFilePath(zone);
    EXPECT_EQ(path, (dir_.path() / ("sync-zone-" + digest + ".plist")).string()) << zone.description();
    names.insert(path);
    // Met for the first time: empty in memory, no file yet.
    EXPECT_EQ(probe_->ledger(zone), SyncLedger(zone));
    EXPECT_FALSE(std::filesystem::exists(path));
  }
  EXPECT_EQ(names.size(), zones.size());
}

TEST_F(CloudSyncTest, ForgetDropsAZoneButOnlyRemembersOfThePersonalZone) {
  startSettled();
  const SyncZone team = teamZone();
  probe_->ledger(team);
  probe_->saveLedger(team);
  probe_->saveLedger(SyncZone::personal());
  const std::string teamFile = probe_->ledgerFilePath(team);
  ASSERT_TRUE(std::filesystem::exists(teamFile));

  auto& state = probe_->engine(Scope::kPrivate)->state();
  const PendingRecordZoneChange ofTeam{PendingRecordZoneChange::Kind::saveRecord, {"host-1", team.zoneID()}};
  const PendingRecordZoneChange ofTeamDelete{PendingRecordZoneChange::Kind::deleteRecord, {"host-2", team.zoneID()}};
  const PendingRecordZoneChange ofPersonal{PendingRecordZoneChange::Kind::saveRecord,
                                           {"host-1", SyncZone::personal().zoneID()}};
  state.add({ofTeam, ofTeamDelete, ofPersonal});

  probe_->forget(SyncZone::personal());
  EXPECT_TRUE(probe_->ledgers().contains(SyncZone::personal()));
  EXPECT_TRUE(std::filesystem::exists(ledgerPath()));
  EXPECT_EQ(state.pendingRecordZoneChanges().size(), 3u);

  probe_->forget(team);
  EXPECT_FALSE(probe_->ledgers().contains(team));
  EXPECT_FALSE(probe_->stores().contains(team));
  EXPECT_FALSE(std::filesystem::exists(teamFile));
  EXPECT_EQ(state.pendingRecordZoneChanges(), std::vector<PendingRecordZoneChange>{ofPersonal});
}

TEST_F(CloudSyncTest, TeamZoneGoneTellsTheSourceOnlyOfAKnownZone) {
  make();
  sync_->start(source_);
  const SyncZone unknown = teamZone("_someone");
  probe_->teamZoneGone(unknown);
  probe_->teamZoneGone(SyncZone::personal());
  EXPECT_TRUE(source_->calls.empty());
  EXPECT_FALSE(logged("is gone"));

  const SyncZone known = teamZone("_someone");
  probe_->ledger(known);
  probe_->teamZoneGone(known);
  EXPECT_EQ(source_->calls, std::vector<std::string>{"zoneGone " + known.name});
  EXPECT_TRUE(logged("N sync: the team's zone " + known.name + "@_someone is gone"));
  EXPECT_FALSE(probe_->ledgers().contains(known));
}

TEST_F(CloudSyncTest, AFailedLedgerSaveIsLoggedAndKeptInMemory) {
  make();
  const SyncZone team = teamZone();
  SyncLedger changed = probe_->ledger(team);
  changed.retired.insert("old-1");
  probe_->ledgers().insert_or_assign(team, changed);
  // A read-only folder; root writes there all the same, so it gets a
  // folder that is a plain file.
  if (::geteuid() == 0) {
    probe_->stores().insert_or_assign(team, SyncLedgerStore(dir_.write("plain", "") + "/ledger.plist"));
  }
  ASSERT_EQ(::chmod(dir_.str().c_str(), 0500), 0);
  probe_->saveLedger(team);
  ::chmod(dir_.str().c_str(), 0700);
  EXPECT_TRUE(logged("E sync: the sync ledger of " + team.name + " could not be saved: "));
  EXPECT_EQ(probe_->ledgers().at(team), changed);
  EXPECT_FALSE(std::filesystem::exists(probe_->ledgerFilePath(team)));
}

// ---- phases and reports ----------------------------------------------------

CloudError partialOf(std::vector<CloudErrorCode> codes) {
  CloudError error(CloudErrorCode::partialFailure, "some changes were refused");
  int i = 0;
  for (CloudErrorCode code : codes)
    error.addItemError(clouddb::RecordID{"host-" + std::to_string(++i), SyncZone::personal().zoneID()},
                       CloudError(code, "refused"));
  return error;
}

TEST_F(CloudSyncTest, ReportTurnsFailuresIntoPhases) {
  const CloudError missing(CloudErrorCode::notAuthenticated, "not signed in");
  const CloudError gone(CloudErrorCode::zoneNotFound, "the zone is gone");
  struct Case {
    const char* what;
    Kind before;
    CloudError error;
    SyncPhase after;
    bool logs;
  } cases[] = {
      {"not signed in, from off", Kind::kOff, missing, {Kind::kNoAccount, {}}, false},
      {"all items not signed in, from off", Kind::kOff,
       partialOf({CloudErrorCode::notAuthenticated, CloudErrorCode::notAuthenticated}), {Kind::kNoAccount, {}}, false},
      {"a partial failure without items", Kind::kWorking, partialOf({}),
       {Kind::kProblem, "Sync did not finish: some changes were refused"}, true},
      {"mixed items", Kind::kUpToDate, partialOf({CloudErrorCode::notAuthenticated, CloudErrorCode::zoneNotFound}),
       {Kind::kProblem, "Sync did not finish: some changes were refused"}, true},
      {"other, from off", Kind::kOff, gone, {Kind::kOff, {}}, true},
      {"other, from no account", Kind::kNoAccount, gone, {Kind::kNoAccount, {}}, true},
      {"other, while working", Kind::kWorking, gone, {Kind::kProblem, "Sync did not finish: the zone is gone"}, true},
  };
  make();
  for (const Case& c : cases) {
    probe_->setPhase({c.before, {}});
    const std::size_t before = lines().size();
    probe_->report(c.error);
    EXPECT_EQ(sync_->phase().kind, c.after.kind) << c.what;
    EXPECT_EQ(sync_->phase().message, c.after.message) << c.what;
    EXPECT_TRUE(probe_->exchangeFailed()) << c.what;
    const auto now = lines();
    ASSERT_EQ(now.size(), before + (c.logs ? 1 : 0)) << c.what;
    if (c.logs) {
      EXPECT_TRUE(now.back().starts_with("E sync: send (private) failed: CloudError.")) << now.back();
    }
  }
}

TEST_F(CloudSyncTest, ObserversHearOnlyRealChanges) {
  make();
  int heard = 0;
  auto subscription = sync_->subscribe([&] { ++heard; });
  sync_->stop();  // off already
  EXPECT_EQ(heard, 0);
  probe_->setPhase({Kind::kWorking, {}});
  const CloudError one(CloudErrorCode::zoneNotFound, "one");
  const CloudError two(CloudErrorCode::zoneNotFound, "two");
  probe_->report(one);
  probe_->report(one);
  EXPECT_EQ(heard, 2);
  probe_->report(two);
  EXPECT_EQ(heard, 3);
  EXPECT_EQ(sync_->phase().message, "Sync did not finish: two");
}

// ---- start, stop and set-up ------------------------------------------------

TEST_F(CloudSyncTest, AccountStatusGivesThePhase) {
  struct Case {
    AccountStatus status;
    Kind phase;
    std::size_t caughtUps;
  } cases[] = {
      {AccountStatus::available, Kind::kWorking, 0},       {AccountStatus::noAccount, Kind::kNoAccount, 1},
      {AccountStatus::restricted, Kind::kNoAccount, 1},    {AccountStatus::couldNotDetermine, Kind::kNoAccount, 1},
      {AccountStatus::temporarilyUnavailable, Kind::kNoAccount, 1},
  };
  // Nothing pending after the set-up would move working on to up to date:
  // the personal zone's creation is refused, so the phase stays as set-up left it.
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.status));
    source_->calls.clear();
    cloud_.setAccountStatus(user_, c.status);
    make();
    sync_->start(source_);
    ASSERT_TRUE(runUntil([&] { return probe_->settled(); }));
    EXPECT_NE(probe_->engine(Scope::kPrivate), nullptr);
    EXPECT_NE(probe_->engine(Scope::kShared), nullptr);
    EXPECT_EQ(std::count(source_->calls.begin(), source_->calls.end(), "caughtUp"), c.caughtUps);
    if (c.phase == Kind::kNoAccount) {
      EXPECT_EQ(sync_->phase().kind, Kind::kNoAccount);
    }
    sync_.reset();
  }
}

TEST_F(CloudSyncTest, AFailedAccountStatusIsLoggedAndTheSetUpGoesOn) {
  held_->fail(CloudError(CloudErrorCode::networkFailure, "offline"));
  startSettled();
  EXPECT_TRUE(logged("E sync: account status: CloudError.networkFailure (4)"));
  EXPECT_EQ(std::count(source_->calls.begin(), source_->calls.end(), "caughtUp"), 0);
  EXPECT_NE(probe_->engine(Scope::kShared), nullptr);
}

TEST_F(CloudSyncTest, EnginesStartFromTheirSavedStates) {
  const clouddb::StateSerialization privateState{{1, 2, 3}};
  const clouddb::StateSerialization sharedState{{4, 5}};
  const std::string encoded = CloudSync::encodeEngineState(privateState);
  SyncLedger personal;
  personal.engineState = clouddb::Bytes(encoded.begin(), encoded.end());
  struct Case {
    const char* what;
    std::optional<std::string> sharedFile;
    bool personalState;
    std::optional<clouddb::StateSerialization> privateWanted, sharedWanted;
  } cases[] = {
      {"both saved", CloudSync::encodeEngineState(sharedState), true, privateState, sharedState},
      {"none saved", std::nullopt, false, std::nullopt, std::nullopt},
      {"damaged shared file", std::string("garbage"), true, privateState, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeLedger(ledgerPath(), c.personalState ? personal : SyncLedger());
    const std::string shared = (dir_.path() / "sync-shared.plist").string();
    std::filesystem::remove(shared);
    if (c.sharedFile) {
      ASSERT_TRUE(base::writePrivateFile(shared, *c.sharedFile));
    }
    savedStates_.clear();
    make();
    sync_->start(source_);
    ASSERT_TRUE(runUntil([&] { return savedStates_.size() == 2; }));
    EXPECT_EQ(savedStates_[0], c.privateWanted);
    EXPECT_EQ(savedStates_[1], c.sharedWanted);
    sync_.reset();
  }
}

TEST_F(CloudSyncTest, StartAndStop) {
  make();
  auto other = std::make_shared<ScriptedSource>();
  other->calls.push_back("other");
  startSettled();
  const SyncPhase phase = sync_->phase();
  sync_->start(other);
  queue_->runPending();
  EXPECT_EQ(containersMade_, 1);
  EXPECT_EQ(sync_->phase().kind, phase.kind);

  // A later start goes on from the ledgers in memory, not from the file.
  SyncLedger inMemory = probe_->ledgers().at(SyncZone::personal());
  inMemory.retired.insert("kept-in-memory");
  probe_->ledgers().insert_or_assign(SyncZone::personal(), inMemory);
  writeLedger(ledgerPath(), SyncLedger());
  sync_->stop();
  EXPECT_EQ(sync_->phase().kind, Kind::kOff);
  EXPECT_EQ(probe_->engine(Scope::kPrivate), nullptr);
  sync_->start(source_);
  ASSERT_TRUE(runUntil([&] { return probe_->settled(); }));
  EXPECT_EQ(containersMade_, 2);
  EXPECT_TRUE(probe_->ledgers().at(SyncZone::personal()).retired.contains("kept-in-memory"));
}

TEST_F(CloudSyncTest, SaveZoneQueuesOwnZonesOncePerRun) {
  startSettled();
  const int creations = cloud_.calls(FakeCloud::Call::modifyZones);
  EXPECT_GE(creations, 1);  // the personal zone, by the set-up
  auto& pending = probe_->engine(Scope::kPrivate)->state();
  probe_->saveZone(SyncZone::personal());
  probe_->saveZone(teamZone("_someone"));
  EXPECT_TRUE(pending.pendingDatabaseChanges().empty());
  const SyncZone own = teamZone();
  probe_->saveZone(own);
  probe_->saveZone(own);
  EXPECT_EQ(pending.pendingDatabaseChanges().size(), 1u);

  sync_->stop();
  sync_->start(source_);
  ASSERT_TRUE(runUntil([&] { return probe_->settled(); }));
  EXPECT_GT(cloud_.calls(FakeCloud::Call::modifyZones), creations);
  probe_->saveZone(own);
  EXPECT_EQ(probe_->engine(Scope::kPrivate)->state().pendingDatabaseChanges().size(), 1u);
}

// ---- the guard -------------------------------------------------------------

TEST_F(CloudSyncTest, AStopWhileTheAccountIsAskedMakesNoEngines) {
  make();
  held_->hold();
  sync_->start(source_);
  ASSERT_TRUE(runUntil([&] { return held_->asked(); }));
  sync_->stop();
  EXPECT_EQ(sync_->phase().kind, Kind::kOff);
  held_->release();
  // The next run alone makes engines, though the stopped one's answer came.
  sync_->start(source_);
  ASSERT_TRUE(runUntil([&] { return probe_->settled(); }));
  queue_->runPending();
  EXPECT_EQ(containersMade_, 2);
  EXPECT_EQ(savedStates_.size(), 2u);
}

TEST_F(CloudSyncTest, ASecondStartWhileTheAccountIsAskedGivesOneSetUp) {
  make();
  held_->hold();
  sync_->start(source_);
  ASSERT_TRUE(runUntil([&] { return held_->asked(); }));
  sync_->start(source_);
  queue_->runPending();
  held_->release();
  ASSERT_TRUE(runUntil([&] { return probe_->settled(); }));
  EXPECT_EQ(containersMade_, 1);
  EXPECT_EQ(savedStates_.size(), 2u);
}

TEST_F(CloudSyncTest, ZoneReadsRunOnlyWhenNothingElseReads) {
  startSettled();
  const SyncZone team = teamZone();
  sync_->catchUp(team);
  queue_->runPending();
  EXPECT_EQ(probe_->zoneReads(), 1);

  probe_->catchingUp() = true;  // during a full catch-up
  sync_->catchUp(team);
  queue_->runPending();
  EXPECT_EQ(probe_->zoneReads(), 1);
  probe_->catchingUp() = false;

  sync_->catchUp(team);  // then stopped before the read runs
  sync_->stop();
  queue_->runPending();
  EXPECT_EQ(probe_->zoneReads(), 1);
  sync_->catchUp(team);  // stopped
  queue_->runPending();
  EXPECT_EQ(probe_->zoneReads(), 1);
}

// ---- the send pass ---------------------------------------------------------

TEST(QueueZoneChanges, QueuesWhatDiffersAndIsNotPending) {
  const SyncZone zone = SyncZone::personal();
  const SyncedItem a = host("a"), b = host("b"), c = host("c");
  SyncLedger agreed(zone);
  for (const SyncedItem& item : {a, b}) agreed.noteSaved(item.record(zone.name, zone.owner), item);
  auto save = [&](const SyncedItem& item) {
    return PendingRecordZoneChange{PendingRecordZoneChange::Kind::saveRecord, {item.recordName(), zone.zoneID()}};
  };
  auto remove = [&](const SyncedItem& item) {
    return PendingRecordZoneChange{PendingRecordZoneChange::Kind::deleteRecord, {item.recordName(), zone.zoneID()}};
  };
  struct Case {
    const char* what;
    std::vector<SyncedItem> items;
    std::vector<PendingRecordZoneChange> pending;
    std::size_t queued;
    std::vector<PendingRecordZoneChange> after;  // in any order
  } cases[] = {
      {"items equal the ledger", {a, b}, {}, 0, {}},
      {"a new item", {a, b, c}, {}, 1, {save(c)}},
      {"already pending", {a, b, c}, {save(c)}, 0, {save(c)}},
      {"pending save of an item since removed", {a}, {save(b)}, 1, {save(b), remove(b)}},
  };
  for (const Case& k : cases) {
    clouddb::SyncEngineState state({}, [](bool) {});
    state.add(k.pending);
    EXPECT_EQ(queueZoneChanges(state, zone, agreed, k.items, {}), k.queued) << k.what;
    auto after = state.pendingRecordZoneChanges();
    EXPECT_EQ(after.size(), k.after.size()) << k.what;
    for (const auto& change : k.after)
      EXPECT_NE(std::find(after.begin(), after.end(), change), after.end()) << k.what;
  }
}

TEST_F(CloudSyncTest, TheSendPassPutsTheSourcesItemsOnTheService) {
  const SyncedItem a = host("a"), b = host("b");
  source_->itemsOf[SyncZone::personal()] = {a, b};
  startSettled();
  EXPECT_EQ(sync_->phase().kind, Kind::kWorking);  // the events move it on
  auto db = cloud_.device(user_)->privateDatabase();
  auto read = db->recordZoneChanges(SyncZone::personal().zoneID(), std::nullopt);
  ASSERT_TRUE(read) << read.error().text();
  std::set<std::string> names;
  for (const auto& record : read->modifications) names.insert(record.id().name);
  EXPECT_EQ(names, (std::set<std::string>{a.recordName(), b.recordName()}));

  // With nothing left anywhere, a pass ends up to date; other phases stay.
  probe_->ledgers().insert_or_assign(SyncZone::personal(), SyncLedger(SyncZone::personal()));
  source_->itemsOf.clear();
  probe_->sendChanges();
  EXPECT_EQ(sync_->phase().kind, Kind::kUpToDate);
  probe_->setPhase({Kind::kNoAccount, {}});
  probe_->sendChanges();
  EXPECT_EQ(sync_->phase().kind, Kind::kNoAccount);
}

TEST_F(CloudSyncTest, SendPassRoutesZonesToTheirEngines) {
  startSettled();
  const SyncZone own = teamZone(), foreign = teamZone("_someone");
  source_->zoneList = {SyncZone::personal(), own, foreign, SyncZone{"elsewhere"}};
  source_->itemsOf[own] = {host("own")};
  source_->itemsOf[foreign] = {host("foreign")};
  source_->itemsOf[SyncZone{"elsewhere"}] = {host("elsewhere")};
  // Held in the service, so the queued changes can be looked at.
  std::atomic<bool> inside{false}, letGo{false};
  cloud_.onCall([&](FakeCloud::Call call) {
    if (call != FakeCloud::Call::modifyZones) return;
    inside = true;
    while (!letGo) std::this_thread::sleep_for(1ms);
  });
  probe_->sendChanges();
  ASSERT_TRUE(runUntil([&] { return inside.load(); }));
  auto privatePending = probe_->engine(Scope::kPrivate)->state().pendingRecordZoneChanges();
  auto sharedPending = probe_->engine(Scope::kShared)->state().pendingRecordZoneChanges();
  ASSERT_EQ(privatePending.size(), 1u);
  EXPECT_EQ(privatePending[0].id.zone, own.zoneID());
  ASSERT_EQ(sharedPending.size(), 1u);
  EXPECT_EQ(sharedPending[0].id.zone, foreign.zoneID());

  // A call during the pass is held until it ends, then asks once more.
  const auto ticket = probe_->sendTicket();
  probe_->sendChanges();
  sync_->sendSoon();
  letGo = true;
  ASSERT_TRUE(runUntil([&] { return !probe_->sending(); }));
  cloud_.onCall({});
  EXPECT_EQ(probe_->sendTicket(), ticket + 1);
}

TEST_F(CloudSyncTest, APartialFailureOfThePrivateEngineStillLetsTheSharedOneSend) {
  startSettled();
  const SyncZone foreign = teamZone("_someone");
  source_->zoneList = {SyncZone::personal(), foreign};
  source_->itemsOf[SyncZone::personal()] = {host("mine")};
  source_->itemsOf[foreign] = {host("theirs")};
  cloud_.failNext(FakeCloud::Call::modifyRecords, partialOf({CloudErrorCode::zoneNotFound}));
  const int before = cloud_.calls(FakeCloud::Call::modifyRecords);
  probe_->sendChanges();
  ASSERT_TRUE(runUntil([&] { return !probe_->sending(); }));
  EXPECT_EQ(cloud_.calls(FakeCloud::Call::modifyRecords), before + 2);
  EXPECT_TRUE(probe_->exchangeFailed());
  EXPECT_FALSE(logged("send (private) failed"));
}

// ---- requests --------------------------------------------------------------

TEST_F(CloudSyncTest, SendSoonDebouncesOnTheBootClock) {
  make();
  sync_->sendSoon();  // not running: nothing
  EXPECT_EQ(probe_->sendTicket(), 0u);
  startSettled();
  const int before = cloud_.calls(FakeCloud::Call::modifyRecords);
  source_->itemsOf[SyncZone::personal()] = {host("late")};
  for (int i = 0; i < 5; ++i) {
    sync_->sendSoon();
    if (i < 4) queue_->advance(100ms);
  }
  queue_->advance(999ms);
  EXPECT_FALSE(probe_->sending());
  EXPECT_EQ(cloud_.calls(FakeCloud::Call::modifyRecords), before);
  queue_->advance(1ms);
  ASSERT_TRUE(runUntil([&] { return !probe_->sending(); }));
  EXPECT_EQ(cloud_.calls(FakeCloud::Call::modifyRecords), before + 1);
}

TEST(CloudSyncRules, AFullCatchUpIsDueAfterThreeHundredSeconds) {
  const auto now = std::chrono::system_clock::time_point(1'800'000'000s);
  struct Case {
    std::optional<std::chrono::system_clock::time_point> last;
    bool due;
  } cases[] = {
      {std::nullopt, true}, {now - 301s, true}, {now - 300s, false}, {now - 10s, false}, {now + 3600s, false},
  };
  for (const Case& c : cases) EXPECT_EQ(CloudSync::fullCatchUpDue(now, c.last), c.due);
}

TEST_F(CloudSyncTest, FetchChangesCatchesUpOrFetches) {
  startSettled();
  const int catchUps = probe_->fullCatchUps();
  sync_->fetchChanges();  // never caught up
  queue_->runPending();
  EXPECT_EQ(probe_->fullCatchUps(), catchUps + 1);

  probe_->lastCatchUp() = wallNow_ - 300s;
  const int fetches = cloud_.calls(FakeCloud::Call::databaseChanges);
  cloud_.failNext(FakeCloud::Call::databaseChanges, CloudError(CloudErrorCode::permissionFailure, "refused"));
  sync_->fetchChanges();
  ASSERT_TRUE(runUntil([&] { return cloud_.calls(FakeCloud::Call::databaseChanges) >= fetches + 2; }));
  queue_->runUntil([] { return false; }, 100ms);
  EXPECT_EQ(probe_->fullCatchUps(), catchUps + 1);
  EXPECT_TRUE(logged("E sync: fetch (private) failed: CloudError.permissionFailure (10)"));
}

TEST_F(CloudSyncTest, RemoteNoticesOfThisContainerFetch) {
  startSettled();
  struct Case {
    const char* payload;
    bool ours;
  } cases[] = {
      {R"({"ck": {"cid": "org.norvo.app", "nid": "1"}})", true},
      {R"({"ck": {"cid": "org.other.app"}})", false},
      {R"({"ck": {"nid": "1"}})", false},
      {R"({"aps": {}})", false},
      {R"([1, 2])", false},
  };
  for (const Case& c : cases) EXPECT_EQ(sync_->handleRemoteNotification(nlohmann::json::parse(c.payload)), c.ours) << c.payload;
  // The one of this container asks both engines to fetch.
  const int fetches = cloud_.calls(FakeCloud::Call::databaseChanges);
  ASSERT_TRUE(runUntil([&] { return cloud_.calls(FakeCloud::Call::databaseChanges) >= fetches + 2; }));
}

// ---- against norvo-server --------------------------------------------------

TEST(CloudSyncServer, ASignedInDevicePutsItsItemsOnTheServer) {
  base::testing::TempDir dir("norvo-cloudsync-server");
  server::testing::ServerProcess server(NORVO_SERVER_PROGRAM, (dir.path() / "server").string());
  ASSERT_TRUE(server.start()) << server.startOutput;
  const std::string code = server.addUser(server::testing::uniqueAccountName("ann"));
  ASSERT_FALSE(code.empty());
  server::testing::SignedInDevice device;
  ASSERT_TRUE(device.signIn(server, code));

  auto queue = std::make_shared<platform::ManualMainQueue>();
  CloudSyncPlatform p;
  p.queue = queue;
  p.container = [&](const std::string&) { return device.container(); };
  p.timing.retryBase = 1ms;
  p.engine = [](clouddb::SyncEngineConfiguration config) {
    config.automaticallySync = false;
    return std::make_unique<clouddb::SyncEngine>(std::move(config));
  };
  CloudSync sync("org.norvo.app", (dir.path() / "sync.plist").string(), std::move(p));
  CloudSyncProbe probe(sync);
  auto source = std::make_shared<ScriptedSource>();
  const SyncedItem a = host("a"), b = host("b");
  source->itemsOf[SyncZone::personal()] = {a, b};
  sync.start(source);
  ASSERT_TRUE(queue->runUntil([&] { return probe.settled(); }, 30s));

  auto enrol = device.accounts->enrolmentCode();
  ASSERT_TRUE(enrol) << enrol.error().text();
  server::testing::SignedInDevice other;
  ASSERT_TRUE(other.signIn(server, *enrol, "other device"));
  auto read = other.container()->privateDatabase()->recordZoneChanges(SyncZone::personal().zoneID(), std::nullopt);
  ASSERT_TRUE(read) << read.error().text();
  std::set<std::string> names;
  for (const auto& record : read->modifications) names.insert(record.id().name);
  EXPECT_EQ(names, (std::set<std::string>{a.recordName(), b.recordName()}));
}

}  // namespace
}  // namespace cloud_sync_tests
}  // namespace norvo::sync
