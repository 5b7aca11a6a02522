/*
 * Drives the sync controller through a probe that opens its inside, against an in-memory cloud
 * service first and a running server process at the end. A scripted source stands in for the app
 * and logs what the controller tells it, while wrappers around the service's container and
 * databases hold back, fail or record calls. A hand-driven main queue carries both the work and
 * the clock of the controller, so a test moves time and waits for events by running that queue.
 * The usual path is to fill the source's items, start and settle the controller, feed it events or
 * service changes, then compare ledgers, pending changes, phase, log lines and the source's calls.
 * Fixtures build on each other: the base one settles a controller, later ones add watched
 * databases and team sharing, and the last runs two signed-in devices on one queue.
 */
#include "sync/cloud_sync.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <tuple>

#include "base/private_file.h"
#include "base/testing/temp_dir.h"
#include "platform/system_log.h"
#include "server/testing/server_process.h"
#include "server/testing/signed_in_device.h"
#include "sync/clouddb/fake_cloud.h"
#include "sync/testing/cloud_sync_probe.h"
#include "sync/testing/shared_server.h"

namespace norvo::sync {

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

// The id is random, so two hosts made with the same label are still two different items with
// different record names. Tests that need two versions of one record use hostAt instead, which
// takes the id.
SyncedItem host(const std::string& label) {
  hosts::SavedHost h;
  h.id = hosts::Uuid::random();
  h.label = label;
  h.address = label + ".example.org";
  return SyncedItem(h);
}

// With the default owner the zone is the user's own and belongs to the private engine; with
// another owner such as "_someone" it is foreign and belongs to the shared engine. The random
// group id keeps the zones of one test apart.
SyncZone teamZone(std::string owner = std::string(clouddb::kDefaultOwner)) {
  return SyncZone::team(hosts::Uuid::random(), std::move(owner));
}

// Plays the app's side of sync from plain members that a test fills and reads directly. Each
// callback appends a short text to calls, so one vector shows both what the source was told and in
// which order, for example {"zoneGone team-…", "caughtUp"}. Tests clear calls before the step they
// judge.
class ScriptedSource : public SyncSource {
 public:
  std::vector<SyncZone> zones() const override { return zoneList; }
  std::vector<SyncedItem> items(const SyncZone& zone) const override {
    // Counts the reads per zone, which lets a test show that a batch of hundreds of changes asks
    // the source for its items once. The method is const, hence the mutable map.
    ++reads[zone];
    auto it = itemsOf.find(zone);
    return it == itemsOf.end() ? std::vector<SyncedItem>{} : it->second;
  }
  void apply(const std::vector<SyncedItem>& received, const std::vector<SyncedItem>& removed,
             const SyncZone& zone) override {
    calls.push_back("apply");
    applied.push_back({received, removed, zone});
    // Without appliesItems the call is only recorded and itemsOf stays exactly what the test
    // wrote, so the controller goes on comparing against that fixed content. The server tests turn
    // it on, because there one device's items have to follow what the other sent.
    if (!appliesItems) return;
    auto& items = itemsOf[zone];
    // Matches by record name and not by equality, since the arriving version of an item differs
    // from the one it replaces. Dropping before the push keeps one item per name; a replaced item
    // moves to the end of the vector, so order is not kept.
    auto drop = [&](const SyncedItem& gone) {
      std::erase_if(items, [&](const SyncedItem& item) { return item.recordName() == gone.recordName(); });
    };
    for (const SyncedItem& item : removed) drop(item);
    for (const SyncedItem& item : received) {
      drop(item);
      items.push_back(item);
    }
  }
  void zoneGone(const SyncZone& zone) override { calls.push_back("zoneGone " + zone.name); }
  void teamUnshared(const SyncZone& zone) override { calls.push_back("teamUnshared " + zone.name); }
  void teamShare(const hosts::TeamShare& share, const SyncZone&) override {
    calls.push_back("teamShare");
    shares.push_back(share);
  }
  void caughtUp() override { calls.push_back("caughtUp"); }
  std::optional<std::string> fileURL(const SyncedItem& item) const override {
    auto it = files.find(item.recordName());
    if (it == files.end()) return std::nullopt;
    return it->second;
  }
  // Keeps the path alone; the bytes are not copied. The server test that compares a received font
  // opens this path afterwards.
  void receiveFile(const std::string& path, const std::string& record, const SyncZone&) override {
    calls.push_back("file " + record);
    received.push_back(path);
  }

  struct Applied {
    std::vector<SyncedItem> received, removed;
    SyncZone zone;
  };
  // The zones offered for sending. Filling itemsOf for a team zone is not enough to have it sent:
  // the send tests put the zone in here as well.
  std::vector<SyncZone> zoneList{SyncZone::personal()};
  std::unordered_map<SyncZone, std::vector<SyncedItem>> itemsOf;
  std::unordered_map<std::string, std::string> files;  // record name to local file
  // Callbacks in the order they came, by name and, where it matters, zone or record. teamShare and
  // apply leave out their arguments, which are kept in shares and applied.
  std::vector<std::string> calls;
  std::vector<Applied> applied;
  std::vector<std::string> received;
  std::vector<hosts::TeamShare> shares;
  mutable std::unordered_map<SyncZone, int> reads;
  bool appliesItems = false;  // whether apply() changes the items, as the app's would
};

// A page that tells where it ends only once it is decoded.
class UnplacedPage final : public clouddb::ZoneChangesPage {
 public:
  explicit UnplacedPage(std::unique_ptr<clouddb::ZoneChangesPage> page) : page_(std::move(page)) {}
  // Withholds the position even if the wrapped page knows it, so a reader has to decode this page
  // before it can ask for the one after it.
  std::optional<clouddb::FeedPosition> position() const override { return std::nullopt; }
  clouddb::CloudResult<clouddb::ZoneChanges> decode() override { return page_->decode(); }

 private:
  std::unique_ptr<clouddb::ZoneChangesPage> page_;
};

// A database of the fake service that shows what it was asked and, when
// told, fails single records of a read or every page after the first,
// hides shares from reads, holds a read back after its first page, or hands
// over pages that cannot be placed before they are decoded.
class WatchedDatabase : public clouddb::CloudDatabase {
 public:
  explicit WatchedDatabase(std::shared_ptr<clouddb::CloudDatabase> inner) : inner_(std::move(inner)) {}
  clouddb::DatabaseScope scope() const override { return inner_->scope(); }
  clouddb::CloudContainer& container() override { return inner_->container(); }
  clouddb::CloudResult<std::vector<clouddb::ZoneID>> allZones() override { return inner_->allZones(); }
  clouddb::CloudResult<clouddb::ModifyZonesResult> modifyZones(const std::vector<clouddb::ZoneID>& save,
                                                              const std::vector<clouddb::ZoneID>& remove) override {
    return inner_->modifyZones(save, remove);
  }
  clouddb::CloudResult<clouddb::DatabaseChanges> databaseChanges(const std::optional<clouddb::ChangeToken>& since,
                                                                 int limit) override {
    return inner_->databaseChanges(since, limit);
  }
  // The real answer is fetched before the lock is taken, and only then changed to suit the test.
  // The keys are noted even when the call is about to fail, so keysAsked counts requests and not
  // successes: a zone of 250 records in pages of a hundred leaves three entries.
  clouddb::CloudResult<clouddb::ZoneChanges> recordZoneChanges(const clouddb::ZoneID& zone,
                                                               const std::optional<clouddb::ChangeToken>& since,
                                                               const clouddb::DesiredKeys& keys, int limit) override {
    auto page = inner_->recordZoneChanges(zone, since, keys, limit);
    std::unique_lock lock(mu_);
    keysAsked.push_back(keys);
    // A read without a token is the first page, so only reads that continue from one fail here.
    // That gives a zone whose beginning arrived and whose rest did not.
    if (since && laterPagesFail) return std::unexpected(*laterPagesFail);
    if (page) {
      // A hidden share vanishes without a trace, as if the service had not listed it. A record
      // named in failing moves from the modifications to the failures, so the reader still learns
      // that the record exists but could not be read. The predicate may append to failures while
      // erasing because that is another vector.
      std::erase_if(page->modifications, [&](const clouddb::Record& record) {
        if (hideShares && record.share() != nullptr) return true;
        if (!failing.contains(record.id().name)) return false;
        page->failures.push_back({record.id(), CloudError(CloudErrorCode::serverResponseLost, "lost")});
        return true;
      });
    }
    // The page is already in hand while the thread waits, so whatever a test saves on the service
    // during the hold is absent from it. That is how a test makes a read deliver a version older
    // than the one an engine brought meanwhile.
    if (holdFirstPage && !since) {
      held_ = true;
      // An empty task wakes the main queue, whose waiting predicate then asks held(). That call
      // needs mu_, which this thread gives up only inside the wait, so the predicate cannot miss
      // the flag.
      if (nudge) nudge->post([] {});
      cv_.wait(lock, [&] { return !holdFirstPage; });
      held_ = false;
    }
    return page;
  }
  clouddb::CloudResult<std::unique_ptr<clouddb::ZoneChangesPage>> requestZoneChanges(
      const clouddb::ZoneID& zone, const std::optional<clouddb::ChangeToken>& since, const clouddb::DesiredKeys& keys,
      int limit) override {
    // The qualified call runs the base class's own implementation instead of forwarding to inner_.
    // Virtual calls made from there come back to this object, so paged reads pass through
    // recordZoneChanges above with its recording and failures.
    auto page = clouddb::CloudDatabase::requestZoneChanges(zone, since, keys, limit);
    if (!page || !unplacedPages) return page;
    // Only a page that was actually got is wrapped; an error goes to the caller as it is.
    return std::make_unique<UnplacedPage>(std::move(*page));
  }
  clouddb::CloudResult<std::vector<clouddb::RecordResult>> records(const std::vector<clouddb::RecordID>& ids,
                                                                   const clouddb::DesiredKeys& keys) override {
    return inner_->records(ids, keys);
  }
  clouddb::CloudResult<clouddb::ModifyRecordsResult> modifyRecords(const std::vector<clouddb::Record>& save,
                                                                   const std::vector<clouddb::RecordID>& remove,
                                                                   clouddb::SavePolicy policy, bool atomic) override {
    {
      // The inner braces end the lock before the service is called, so a long write does not keep
      // held() or release() waiting. The policy is noted before the outcome is known, which makes
      // the size of policies the number of writes tried.
      std::lock_guard lock(mu_);
      policies.push_back(policy);
    }
    return inner_->modifyRecords(save, remove, policy, atomic);
  }
  clouddb::CloudResult<void> deleteRecord(const clouddb::RecordID& id) override { return inner_->deleteRecord(id); }
  clouddb::Watch watch(std::function<void()> onChange) override { return inner_->watch(std::move(onChange)); }

  bool held() {
    std::lock_guard lock(mu_);
    return held_;
  }
  void release() {
    std::lock_guard lock(mu_);
    // The flag is cleared under the lock and then announced, so the waiting thread sees the change
    // when it wakes. It stays cleared: later reads are not held unless the test sets holdFirstPage
    // again.
    holdFirstPage = false;
    cv_.notify_all();
  }

  // Set before the read; read after it.
  std::set<std::string> failing;
  bool hideShares = false;
  bool holdFirstPage = false;
  bool unplacedPages = false;  // pages tell where they end only once decoded
  // Stays in force until the test resets it, unlike the fake service's failNext, which these tests
  // use for one call at a time.
  std::optional<CloudError> laterPagesFail;  // every page after the first
  std::shared_ptr<platform::MainQueue> nudge;
  // One entry per request for zone changes. An entry without a value means the caller asked for
  // all fields, one with a value lists the fields it wanted.
  std::vector<clouddb::DesiredKeys> keysAsked;
  std::vector<clouddb::SavePolicy> policies;

 private:
  std::shared_ptr<clouddb::CloudDatabase> inner_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false;
};

// A container of the fake service whose account status the test holds
// back or makes fail.
class HeldContainer : public clouddb::CloudContainer {
 public:
  explicit HeldContainer(std::shared_ptr<clouddb::CloudContainer> inner) : inner_(std::move(inner)) {}
  // asked_ is set before the wait, so a test can see that a set-up has reached the account
  // question and is stuck there. A planned failure is looked at only after the hold ends, so
  // hold() and fail() can be combined.
  clouddb::CloudResult<AccountStatus> accountStatus() override {
    std::unique_lock lock(mu_);
    asked_ = true;
    if (nudge) nudge->post([] {});  // wakes a test waiting on the main queue
    cv_.wait(lock, [&] { return !hold_; });
    if (fail_) return std::unexpected(*fail_);
    return inner_->accountStatus();
  }
  clouddb::CloudResult<clouddb::UserIdentity> currentUser() override { return inner_->currentUser(); }
  std::shared_ptr<clouddb::CloudDatabase> privateDatabase() override {
    // The watched database takes the place of the real one as soon as it is set. It has to be set
    // before the controller starts, because a running controller already has its engines on the
    // databases it was given.
    return watchedPrivate ? watchedPrivate : inner_->privateDatabase();
  }
  std::shared_ptr<clouddb::CloudDatabase> sharedDatabase() override {
    return watchedShared ? watchedShared : inner_->sharedDatabase();
  }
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
  // Applies to each later status question, not just the next one; nothing here clears it again.
  void fail(CloudError error) { fail_ = std::move(error); }
  bool asked() {
    std::lock_guard lock(mu_);
    return asked_;
  }

  // Keeps the queue alive from inside the container. Together with queued work that holds the
  // container this forms a ring, which the fixture's destructor breaks by running the queue.
  std::shared_ptr<platform::MainQueue> nudge;
  std::shared_ptr<WatchedDatabase> watchedPrivate, watchedShared;

 private:
  std::shared_ptr<clouddb::CloudContainer> inner_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool hold_ = false;
  bool asked_ = false;
  std::optional<CloudError> fail_;
};

// Base of the tests on the fake service. It owns the folder for the ledger files, the queue, the
// fake service with one user, and the controller once make() has run. Clocks and log are the
// fixture's too, so nothing a test judges depends on real time except the limits on waiting.
class CloudSyncTest : public ::testing::Test {
 protected:
  CloudSyncTest() {
    // Turns each log call into one line: "E " for errors and "N " for any other level, then the
    // category and the text. An error in the category sync with the text "x" is kept as "E sync:
    // x". The mutex is there because lines() may copy the vector while another thread logs.
    previousSink_ = platform::setSystemLogSink(
        [this](platform::SystemLogLevel level, std::string_view, std::string_view category, std::string_view text) {
          std::lock_guard lock(logMu_);
          lines_.push_back(std::string(level == platform::SystemLogLevel::error ? "E " : "N ") +
                           std::string(category) + ": " + std::string(text));
        });
  }
  ~CloudSyncTest() override {
    // The controller goes first, while the sink, the queue and the container it uses are all still
    // there.
    sync_.reset();
    // Work a released controller left queued holds the container, and the
    // container holds the queue: run it, so the circle ends with the test.
    queue_->runPending();
    // The sink captures this fixture, so it has to be replaced before the members it writes to are
    // destroyed. It comes last so that lines logged while the controller goes and the queue runs
    // still land in lines_.
    platform::setSystemLogSink(previousSink_);
  }

  std::string ledgerPath() const { return (dir_.path() / "sync.plist").string(); }

  // The controller over the fake service, its engines sending only when told.
  CloudSync& make() {
    CloudSyncPlatform p;
    p.queue = queue_;
    // The debounce measures on this clock, and the clock moves only when a test advances the
    // queue. Waiting for an event therefore does not by itself make a delayed send come due.
    p.bootTime = [q = queue_] { return std::chrono::duration_cast<std::chrono::nanoseconds>(q->now()); };
    p.now = [this] { return wallNow_; };
    // A retry waits a millisecond and there are two attempts at most, so a test of failing calls
    // ends quickly.
    p.timing.retryBase = 1ms;
    p.timing.maxAttempts = 2;
    // Each run of the controller asks for a container and gets the same held one; the counter
    // tells how many runs really began. A second start while running must leave it unchanged, a
    // stop and a start add one.
    p.container = [this](const std::string&) -> std::shared_ptr<clouddb::CloudContainer> {
      ++containersMade_;
      return held_;
    };
    // The configuration is looked at before the engine takes it over. Engines made here are real
    // ones with their automatic sync off, so nothing is sent or fetched unless the controller asks
    // for it.
    p.engine = [this](clouddb::SyncEngineConfiguration config) {
      config.automaticallySync = false;
      savedStates_.push_back(config.state);
      return std::make_unique<clouddb::SyncEngine>(std::move(config));
    };
    // The new controller is constructed before the assignment destroys an old one. Tests that make
    // a second one reset sync_ beforehand, so that two controllers do not work on the same ledger
    // files at once.
    sync_ = std::make_unique<CloudSync>("org.norvo.app", ledgerPath(), std::move(p));
    // The probe refers to one particular controller and is therefore made anew together with it.
    probe_.emplace(*sync_);
    return *sync_;
  }

  // The limit of 20 seconds only bounds a test that is stuck. Background threads that change a
  // condition post an empty task, so the predicate is tried again without waiting for other work.
  bool runUntil(const std::function<bool()>& done) { return queue_->runUntil(done, 20s); }

  // Started and through its set-up, first catch-up and first send pass;
  // what the source heard so far is forgotten.
  void startSettled() {
    // A test that needs the controller before it starts, to fill ledgers or hold the account
    // question, calls make() itself; the others get one here.
    if (!sync_) make();
    sync_->start(source_);
    ASSERT_TRUE(runUntil([&] { return probe_->settled(); }));
    // Only calls is emptied. What set-up left in applied, received, shares and reads stays, and a
    // test that judges those clears them itself.
    source_->calls.clear();
  }

  std::vector<std::string> lines() {
    std::lock_guard lock(logMu_);
    return lines_;
  }
  // Searches all lines since the fixture was made, not just those of the last step. Where a
  // repeated text matters, tests compare the number of lines before and after instead.
  bool logged(const std::string& part) {
    for (const auto& line : lines())
      if (line.find(part) != std::string::npos) return true;
    return false;
  }

  base::testing::TempDir dir_{"norvo-cloudsync"};
  // Declared before held_, whose initializer stores it as the nudge. The same goes for cloud_ and
  // user_, which that initializer uses too: members are built in the order written here.
  std::shared_ptr<platform::ManualMainQueue> queue_ = std::make_shared<platform::ManualMainQueue>();
  FakeCloud cloud_;
  std::string user_ = cloud_.addUser({"Ann", "Lee"}).userID;
  std::shared_ptr<HeldContainer> held_ = [this] {
    auto held = std::make_shared<HeldContainer>(cloud_.device(user_));
    held->nudge = queue_;
    return held;
  }();
  std::shared_ptr<ScriptedSource> source_ = std::make_shared<ScriptedSource>();
  // A fixed wall clock. Tests add to it by hand, for instance 5 seconds before an exchange, so
  // that a date which should stay can be told from one that should move.
  std::chrono::system_clock::time_point wallNow_ = std::chrono::system_clock::time_point(1'800'000'000s);
  int containersMade_ = 0;
  // One entry for each engine made, the private engine's before the shared one's. An empty entry
  // means the engine began without a saved state. A full set-up adds two.
  std::vector<std::optional<clouddb::StateSerialization>> savedStates_;
  std::unique_ptr<CloudSync> sync_;
  std::optional<CloudSyncProbe> probe_;

 private:
  std::mutex logMu_;
  std::vector<std::string> lines_;
  platform::SystemLogSink previousSink_;
};

void writeLedger(const std::string& path, const SyncLedger& ledger) {
  // A fatal assertion in a helper leaves only the helper, so the calling test goes on after a
  // failed save and then fails at its own checks.
  ASSERT_TRUE(SyncLedgerStore(path).save(ledger));
}

// ---- init ------------------------------------------------------------------

TEST_F(CloudSyncTest, InitLoadsOnlyLedgersThatNameATeamZone) {
  // The file is called "whatever", so the zone can only be learnt from the ledger inside it. The
  // checks below expect the store to keep this odd path instead of moving to the name the
  // controller would have chosen.
  const SyncZone team = teamZone("_someone");
  SyncLedger named(team);
  named.retired.insert("gone-1");
  const SyncLedgerStore namedStore((dir_.path() / "sync-zone-whatever.plist").string());
  ASSERT_TRUE(namedStore.save(named));
  named.retired.insert("gone-2");  // into the file's journal, which is no ledger of its own
  ASSERT_TRUE(namedStore.save(named));
  // What a whole write left behind when it was cut short.
  writeLedger((dir_.path() / "sync-zone-whatever.plist.tmp").string(), SyncLedger(teamZone()));
  writeLedger((dir_.path() / "sync-zone-personal.plist").string(), SyncLedger(SyncZone::personal()));
  writeLedger((dir_.path() / "sync-zone-nozone.plist").string(), SyncLedger());
  writeLedger((dir_.path() / "sync-zone-notuuid.plist").string(), SyncLedger(SyncZone{"team-not-a-uuid"}));
  // Cannot be read as a ledger. It has to be skipped without ending the start, and stay on disk.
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
  // Works out the expected name apart from the C++ code: the first 24 hex digits of the SHA-256 of
  // the text. The text goes to the shell between single quotes, so it must not contain one itself.
  // The tests that call this need python3 on the path.
  const std::string command = "python3 -c 'import hashlib,sys; print(hashlib.sha256(sys.argv[1].encode()).hexdigest()[:24])' '" +
                              text + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  // An empty answer fails the caller's check for 24 characters, so a missing pipe shows up as a
  // failed test and not as a wrong name.
  if (pipe == nullptr) return {};
  char buf[128] = {};
  const std::size_t n = std::fread(buf, 1, sizeof buf - 1, pipe);
  ::pclose(pipe);
  // print ends the line, so 25 characters arrive for 24 digits; the loop below takes the newline
  // off.
  std::string out(buf, n);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST_F(CloudSyncTest, LedgerFileNamesFollowOwnerThenName) {
  make();
  const std::string group = "team-0F3E2D1C-B0A9-4877-8665-544332211000";
  // The first two zones differ in the owner alone. The last two have the same parts swapped,
  // "_someone/team-…" against "team-…/_someone", so the file name must depend on which part is the
  // owner.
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
  // Three zones, three names: a set would hold fewer if two zones shared a ledger file, and they
  // would then overwrite each other's state.
  EXPECT_EQ(names.size(), zones.size());
}

TEST_F(CloudSyncTest, ForgetDropsAZoneButOnlyRemembersOfThePersonalZone) {
  startSettled();
  const SyncZone team = teamZone();
  // Asking for the ledger of a new zone creates it in memory only; the save after it makes the
  // file and its journal, which forget() then has to remove together.
  probe_->ledger(team);
  probe_->saveLedger(team);
  probe_->saveLedger(SyncZone::personal());
  const std::string teamFile = probe_->ledgerFilePath(team);
  ASSERT_TRUE(std::filesystem::exists(teamFile));
  ASSERT_TRUE(std::filesystem::exists(teamFile + std::string(SyncLedgerStore::kJournalSuffix)));

  auto& state = probe_->engine(Scope::kPrivate)->state();
  // Shares the record name host-1 with the personal change below, so only the zone can tell the
  // two apart when the team's changes are dropped.
  const PendingRecordZoneChange ofTeam{PendingRecordZoneChange::Kind::saveRecord, {"host-1", team.zoneID()}};
  const PendingRecordZoneChange ofTeamDelete{PendingRecordZoneChange::Kind::deleteRecord, {"host-2", team.zoneID()}};
  const PendingRecordZoneChange ofPersonal{PendingRecordZoneChange::Kind::saveRecord,
                                           {"host-1", SyncZone::personal().zoneID()}};
  state.add({ofTeam, ofTeamDelete, ofPersonal});

  // The personal zone cannot be dropped like a team's: its ledger, its file and all three pending
  // changes are still there afterwards.
  probe_->forget(SyncZone::personal());
  EXPECT_TRUE(probe_->ledgers().contains(SyncZone::personal()));
  EXPECT_TRUE(std::filesystem::exists(ledgerPath()));
  EXPECT_EQ(state.pendingRecordZoneChanges().size(), 3u);

  // Memory, file, journal and queue all have to let go of the zone. A change left pending would be
  // sent to a zone the app no longer knows, so both the save and the delete go while the personal
  // save stays.
  probe_->forget(team);
  EXPECT_FALSE(probe_->ledgers().contains(team));
  EXPECT_FALSE(probe_->stores().contains(team));
  EXPECT_FALSE(std::filesystem::exists(teamFile));
  EXPECT_FALSE(std::filesystem::exists(teamFile + std::string(SyncLedgerStore::kJournalSuffix)));
  EXPECT_EQ(state.pendingRecordZoneChanges(), std::vector<PendingRecordZoneChange>{ofPersonal});
}

TEST_F(CloudSyncTest, TeamZoneGoneTellsTheSourceOnlyOfAKnownZone) {
  make();
  // Started but not run: the controller needs a source to tell, while none of the queued set-up
  // work is wanted here. That is why calls can be compared as a whole.
  sync_->start(source_);
  const SyncZone unknown = teamZone("_someone");
  probe_->teamZoneGone(unknown);
  probe_->teamZoneGone(SyncZone::personal());
  EXPECT_TRUE(source_->calls.empty());
  EXPECT_FALSE(logged("is gone"));

  const SyncZone known = teamZone("_someone");
  // Having a ledger is what makes a zone known. The same call that was ignored above now tells the
  // source once, logs one line and drops the ledger.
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
  // Put into memory by hand, so that the failed save below has a change to lose.
  probe_->ledgers().insert_or_assign(team, changed);
  // A read-only folder; root writes there all the same, so it gets a
  // folder that is a plain file.
  if (::geteuid() == 0) {
    // The path leads through a plain file as if it were a folder, which fails for root as well.
    probe_->stores().insert_or_assign(team, SyncLedgerStore(dir_.write("plain", "") + "/ledger.plist"));
  }
  ASSERT_EQ(::chmod(dir_.str().c_str(), 0500), 0);
  // The folder can be read but not written here. The mode is put back right afterwards, before the
  // checks, so that the temporary folder can be removed again.
  probe_->saveLedger(team);
  ::chmod(dir_.str().c_str(), 0700);
  EXPECT_TRUE(logged("E sync: the sync ledger of " + team.name + " could not be saved: "));
  // The change survives the failed write, so a later save can still bring it to disk.
  EXPECT_EQ(probe_->ledgers().at(team), changed);
  EXPECT_FALSE(std::filesystem::exists(probe_->ledgerFilePath(team)));
}

// ---- phases and reports ----------------------------------------------------

CloudError partialOf(std::vector<CloudErrorCode> codes) {
  // Builds a partial failure with one refused record per code, named host-1, host-2 and so on, so
  // that two equal codes still give two items. An empty list gives a partial failure that names no
  // item, which the report must not read as "all items are not signed in".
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
  // The rule in the table: not being signed in leads to the no-account phase without a log line,
  // also when it is the reason of all items of a partial failure. Other errors are logged, and
  // become a problem only from a phase in which sync is active; off and no account stay as they
  // are.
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
    // Taken after the phase was set, so that only the report can account for a new line.
    const std::size_t before = lines().size();
    probe_->report(c.error);
    EXPECT_EQ(sync_->phase().kind, c.after.kind) << c.what;
    EXPECT_EQ(sync_->phase().message, c.after.message) << c.what;
    EXPECT_TRUE(probe_->exchangeFailed()) << c.what;
    const auto now = lines();
    ASSERT_EQ(now.size(), before + (c.logs ? 1 : 0)) << c.what;
    if (c.logs) {
      // The code's name and number follow this prefix; the check stops before them because the
      // cases differ there.
      EXPECT_TRUE(now.back().starts_with("E sync: send (private) failed: CloudError.")) << now.back();
    }
  }
}

TEST_F(CloudSyncTest, ObserversHearOnlyRealChanges) {
  make();
  // The count runs 0 for a stop while off, 1 for working, 2 for the first problem, still 2 for the
  // same problem again, and 3 for one with another message. A repeated failure thus does not make
  // observers redraw, while a changed message does, even though the kind stays the same.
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
  // Statuses other than available all lead to the no-account phase, yet each still gets its two
  // engines and one caughtUp. The app is not left waiting for a first catch-up because nobody is
  // signed in.
  struct Case {
    AccountStatus status;
    Kind phase;
    std::size_t caughtUps;
  } cases[] = {
      {AccountStatus::available, Kind::kWorking, 1},       {AccountStatus::noAccount, Kind::kNoAccount, 1},
      {AccountStatus::restricted, Kind::kNoAccount, 1},    {AccountStatus::couldNotDetermine, Kind::kNoAccount, 1},
      {AccountStatus::temporarilyUnavailable, Kind::kNoAccount, 1},
  };
  // Nothing pending after the set-up would move working on to up to date:
  // the personal zone's creation is refused, so the phase stays as set-up left it.
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.status));
    source_->calls.clear();
    cloud_.setAccountStatus(user_, c.status);
    std::filesystem::remove(ledgerPath());  // no engine state of an earlier case's account
    make();
    sync_->start(source_);
    ASSERT_TRUE(runUntil([&] { return probe_->settled(); }));
    EXPECT_NE(probe_->engine(Scope::kPrivate), nullptr);
    EXPECT_NE(probe_->engine(Scope::kShared), nullptr);
    // Exactly one: a set-up that told the source twice would have it do its after-sync work twice.
    EXPECT_EQ(std::count(source_->calls.begin(), source_->calls.end(), "caughtUp"), c.caughtUps);
    if (c.phase == Kind::kNoAccount) {
      EXPECT_EQ(sync_->phase().kind, Kind::kNoAccount);
    }
    // Ends this case's controller before the next one is made on the same folder.
    sync_.reset();
  }
}

TEST_F(CloudSyncTest, AFailedAccountStatusIsLoggedAndTheSetUpGoesOn) {
  // The question itself fails, which is different from an answer saying there is no account. It is
  // logged with code and number, and engines and catch-up follow as usual.
  held_->fail(CloudError(CloudErrorCode::networkFailure, "offline"));
  make();
  sync_->start(source_);
  ASSERT_TRUE(runUntil([&] { return probe_->settled(); }));
  EXPECT_TRUE(logged("E sync: account status: CloudError.networkFailure (4)"));
  // Only the catch-up that follows tells the source anything.
  EXPECT_EQ(source_->calls, std::vector<std::string>{"caughtUp"});
  EXPECT_EQ(probe_->fullCatchUps(), 1);
  EXPECT_NE(probe_->engine(Scope::kShared), nullptr);
}

TEST_F(CloudSyncTest, EnginesStartFromTheirSavedStates) {
  const clouddb::StateSerialization privateState{{1, 2, 3}};
  const clouddb::StateSerialization sharedState{{4, 5}};
  // The private engine's state has no file of its own: it lives encoded in the personal ledger.
  // The shared engine's state is kept beside it in sync-shared.plist, which is why the two can be
  // lost separately.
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
    // A shared file that cannot be decoded costs only the shared engine its state. It then starts
    // from nothing, and the private engine still gets its own.
    SCOPED_TRACE(c.what);
    writeLedger(ledgerPath(), c.personalState ? personal : SyncLedger());
    const std::string shared = (dir_.path() / "sync-shared.plist").string();
    std::filesystem::remove(shared);
    if (c.sharedFile) {
      ASSERT_TRUE(base::writePrivateFile(shared, *c.sharedFile));
    }
    // The vector grows with each engine made, and the indices below count from this case's first.
    savedStates_.clear();
    make();
    sync_->start(source_);
    ASSERT_TRUE(runUntil([&] { return savedStates_.size() == 2; }));
    // The private engine is made first, the shared one second.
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
  // A start while running is ignored as a whole: no second container, no new phase. The queue is
  // run before the checks, since a wrongly started set-up would show only then.
  sync_->start(other);
  queue_->runPending();
  EXPECT_EQ(containersMade_, 1);
  EXPECT_EQ(sync_->phase().kind, phase.kind);

  // A later start goes on from the ledgers in memory, not from the file.
  const SyncedItem kept = host("kept-in-memory");
  // The source has the item too, so the ledger entry added below matches what the app holds.
  source_->itemsOf[SyncZone::personal()] = {kept};
  SyncLedger inMemory = probe_->ledgers().at(SyncZone::personal());
  inMemory.noteSaved(kept.record(SyncZone::personal().name, SyncZone::personal().owner), kept);
  probe_->ledgers().insert_or_assign(SyncZone::personal(), inMemory);
  // Memory and file are made to differ on purpose. If the next start loaded the file, it would
  // begin from a ledger without entries.
  writeLedger(ledgerPath(), SyncLedger());
  sync_->stop();
  EXPECT_EQ(sync_->phase().kind, Kind::kOff);
  EXPECT_EQ(probe_->engine(Scope::kPrivate), nullptr);
  sync_->start(source_);
  ASSERT_TRUE(runUntil([&] { return probe_->settled(); }));
  // One container per run: the first start, and the one after the stop.
  EXPECT_EQ(containersMade_, 2);
  EXPECT_TRUE(probe_->ledgers().at(SyncZone::personal()).entries.contains(kept.recordName()));
}

TEST_F(CloudSyncTest, SaveZoneQueuesOwnZonesOncePerRun) {
  // The set-up has already asked for the personal zone, so asking again in the same run adds
  // nothing. A foreign zone adds nothing either, because only its owner can create it.
  startSettled();
  const int creations = cloud_.calls(FakeCloud::Call::modifyZones);
  EXPECT_GE(creations, 1);  // the personal zone, by the set-up
  auto& pending = probe_->engine(Scope::kPrivate)->state();
  probe_->saveZone(SyncZone::personal());
  probe_->saveZone(teamZone("_someone"));
  EXPECT_TRUE(pending.pendingDatabaseChanges().empty());
  const SyncZone own = teamZone();
  probe_->saveZone(own);
  // Twice asked, once queued: the controller remembers which zones it saved in this run. The
  // memory is needed because the pending change itself disappears once it is sent.
  probe_->saveZone(own);
  EXPECT_EQ(pending.pendingDatabaseChanges().size(), 1u);

  sync_->stop();
  sync_->start(source_);
  ASSERT_TRUE(runUntil([&] { return probe_->settled(); }));
  EXPECT_GT(cloud_.calls(FakeCloud::Call::modifyZones), creations);
  // After a stop and a start the same zone is queued again, so the memory lasts for one run. A
  // zone deleted elsewhere in between is made anew that way.
  probe_->saveZone(own);
  EXPECT_EQ(probe_->engine(Scope::kPrivate)->state().pendingDatabaseChanges().size(), 1u);
}

// ---- the guard -------------------------------------------------------------

TEST_F(CloudSyncTest, AStopWhileTheAccountIsAskedMakesNoEngines) {
  make();
  // Stops the first set-up at the account question, with its thread waiting inside the container.
  // The stop then comes while an answer is still on its way.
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
  // Two engines, one private and one shared, although two runs asked about the account. The late
  // answer belongs to a run that has ended and must not make a pair of its own, which would give
  // four.
  EXPECT_EQ(savedStates_.size(), 2u);
}

TEST_F(CloudSyncTest, ASecondStartWhileTheAccountIsAskedGivesOneSetUp) {
  make();
  held_->hold();
  sync_->start(source_);
  ASSERT_TRUE(runUntil([&] { return held_->asked(); }));
  // No stop comes between the two starts, unlike in the test above, so this start belongs to the
  // run already under way: one container and one pair of engines.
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
  // A request only queues the read; running the queue begins it. That gap is what the cases below
  // use.
  sync_->catchUp(team);
  queue_->runPending();
  EXPECT_EQ(probe_->zoneReads(), 1);

  // Set by hand to look like a full catch-up in progress. Such a catch-up reads the listed zones
  // itself, so a single read beside it is dropped, not put off.
  probe_->catchingUp() = true;  // during a full catch-up
  sync_->catchUp(team);
  queue_->runPending();
  EXPECT_EQ(probe_->zoneReads(), 1);
  probe_->catchingUp() = false;

  // The controller was running when this was asked and is stopped when the work comes up, so the
  // check has to be made at the time of the read and not only at the request.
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
  // The ledger agrees on a and b and knows nothing of c. What is queued is the difference between
  // the items and this ledger, less what is already pending.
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
    // Counts what the call added, not what is pending afterwards. With save(c) already waiting the
    // result is 0 while one change remains in the state.
    std::size_t queued;
    std::vector<PendingRecordZoneChange> after;  // in any order
  } cases[] = {
      {"items equal the ledger", {a, b}, {}, 0, {}},
      {"a new item", {a, b, c}, {}, 1, {save(c)}},
      {"already pending", {a, b, c}, {save(c)}, 0, {save(c)}},
      {"pending save of an item since removed", {a}, {save(b)}, 1, {save(b), remove(b)}},
  };
  for (const Case& k : cases) {
    // A bare state without an engine: queueZoneChanges needs only the queue of pending changes. In
    // the last case b has left the items but is still in the ledger, so a delete of b is added and
    // the older save of b is left where it is; one change is new and two are pending.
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
  // Filled before the start, so the first send pass of the set-up already has something to send.
  source_->itemsOf[SyncZone::personal()] = {a, b};
  startSettled();
  EXPECT_EQ(sync_->phase().kind, Kind::kUpToDate);  // moved on by the engine's events
  auto db = cloud_.device(user_)->privateDatabase();
  // Read through a separate device of the same user, so the check sees what the service stored and
  // not what the controller believes it sent.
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
  // A pass with nothing to send may turn working into up to date, but must not hide that there is
  // no account.
  probe_->setPhase({Kind::kNoAccount, {}});
  probe_->sendChanges();
  EXPECT_EQ(sync_->phase().kind, Kind::kNoAccount);
}

TEST_F(CloudSyncTest, SendPassRoutesZonesToTheirEngines) {
  startSettled();
  const SyncZone own = teamZone(), foreign = teamZone("_someone");
  // The last zone is neither personal nor named like a team's, so its item must turn up in neither
  // engine.
  source_->zoneList = {SyncZone::personal(), own, foreign, SyncZone{"elsewhere"}};
  source_->itemsOf[own] = {host("own")};
  source_->itemsOf[foreign] = {host("foreign")};
  source_->itemsOf[SyncZone{"elsewhere"}] = {host("elsewhere")};
  // Held in the service, so the queued changes can be looked at.
  std::atomic<bool> inside{false}, letGo{false};
  // The service is stopped when the private engine makes the new team zone, which comes before its
  // records. The records are then still pending and can be looked at. Later calls pass at once,
  // since letGo stays true.
  cloud_.onCall([&](FakeCloud::Call call) {
    if (call != FakeCloud::Call::modifyZones) return;
    inside = true;
    queue_->post([] {});  // wakes the main thread to see it
    while (!letGo) std::this_thread::sleep_for(1ms);
  });
  probe_->sendChanges();
  ASSERT_TRUE(runUntil([&] { return inside.load(); }));
  auto privatePending = probe_->engine(Scope::kPrivate)->state().pendingRecordZoneChanges();
  auto sharedPending = probe_->engine(Scope::kShared)->state().pendingRecordZoneChanges();
  ASSERT_EQ(privatePending.size(), 1u);
  // The user's own team goes through the private engine and the foreign one through the shared
  // engine.
  EXPECT_EQ(privatePending[0].id.zone, own.zoneID());
  ASSERT_EQ(sharedPending.size(), 1u);
  EXPECT_EQ(sharedPending[0].id.zone, foreign.zoneID());

  // A call during the pass is held until it ends, then asks once more.
  const auto ticket = probe_->sendTicket();
  // Two requests while the pass is held, one direct and one debounced, end in a single further
  // request: the ticket rises by one. A change made during a pass is thus not lost, and many
  // changes do not pile up passes.
  probe_->sendChanges();
  sync_->sendSoon();
  letGo = true;
  ASSERT_TRUE(runUntil([&] { return !probe_->sending(); }));
  // Takes the callback out again before the flags it refers to go out of scope.
  cloud_.onCall({});
  EXPECT_EQ(probe_->sendTicket(), ticket + 1);
}

TEST_F(CloudSyncTest, APartialFailureOfThePrivateEngineStillLetsTheSharedOneSend) {
  startSettled();
  const SyncZone foreign = teamZone("_someone");
  source_->zoneList = {SyncZone::personal(), foreign};
  source_->itemsOf[SyncZone::personal()] = {host("mine")};
  source_->itemsOf[foreign] = {host("theirs")};
  // Refuses the next write, which is the private engine's, in part. The shared engine's write
  // comes after it and has to happen all the same.
  cloud_.failNext(FakeCloud::Call::modifyRecords, partialOf({CloudErrorCode::zoneNotFound}));
  const int before = cloud_.calls(FakeCloud::Call::modifyRecords);
  probe_->sendChanges();
  ASSERT_TRUE(runUntil([&] { return !probe_->sending(); }));
  // One write of each engine. The failure marks the exchange as failed, but is not logged as a
  // failed send, since a partial failure belongs to single records.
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
  // Calls at 0, 100, 200, 300 and 400 ms, each of which starts the delay of a second over. The
  // send is due at 1400 ms: 999 ms after the last call nothing has happened yet, and the next
  // millisecond starts a single pass for all five.
  for (int i = 0; i < 5; ++i) {
    sync_->sendSoon();
    if (i < 4) queue_->advance(100ms);
  }
  queue_->advance(999ms);
  EXPECT_FALSE(probe_->sending());
  EXPECT_EQ(cloud_.calls(FakeCloud::Call::modifyRecords), before);
  queue_->advance(1ms);
  ASSERT_TRUE(runUntil([&] { return !probe_->sending(); }));
  // One write in all, though sendSoon was called five times.
  EXPECT_EQ(cloud_.calls(FakeCloud::Call::modifyRecords), before + 1);
}

TEST(CloudSyncRules, AFullCatchUpIsDueAfterThreeHundredSeconds) {
  const auto now = std::chrono::system_clock::time_point(1'800'000'000s);
  // More than 300 seconds have to pass: 301 is due and exactly 300 is not. Without an earlier
  // catch-up it is due at once. A last date in the future, as after the clock was set back, does
  // not count as due.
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
  // Forgets the last catch-up, so that the request becomes a full one and not a fetch by the
  // engines.
  probe_->lastCatchUp().reset();
  sync_->fetchChanges();  // never caught up
  queue_->runPending();
  EXPECT_EQ(probe_->fullCatchUps(), catchUps + 1);

  // Exactly at the limit, so still not due: this request goes to the engines.
  probe_->lastCatchUp() = wallNow_ - 300s;
  const int fetches = cloud_.calls(FakeCloud::Call::databaseChanges);
  cloud_.failNext(FakeCloud::Call::databaseChanges, CloudError(CloudErrorCode::permissionFailure, "refused"));
  sync_->fetchChanges();
  // The first of the two calls fails and the second is still made, so a failing private fetch does
  // not keep the shared engine from fetching.
  ASSERT_TRUE(runUntil([&] { return cloud_.calls(FakeCloud::Call::databaseChanges) >= fetches + 2; }));
  // The predicate is never true, so this simply runs the queue for 100 ms. It gives the error's
  // report time to arrive, and would also show a catch-up that was started wrongly.
  queue_->runUntil([] { return false; }, 100ms);
  EXPECT_EQ(probe_->fullCatchUps(), catchUps + 1);
  EXPECT_TRUE(logged("E sync: fetch (private) failed: CloudError.permissionFailure (10)"));
}

TEST_F(CloudSyncTest, RemoteNoticesOfThisContainerFetch) {
  startSettled();
  // Only a notice that names the controller's own container counts as ours. Another container, a
  // missing id, a push of another kind and JSON that is no object are all turned down with false
  // and without an exception.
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

// ---- engine events ---------------------------------------------------------

namespace ev = clouddb::event;

// For versions of one record: the same id gives the same record name, and modified decides which
// version is the later one. With 200 here and 300 there, the one with 300 wins a conflict.
SyncedItem hostAt(const hosts::Uuid& id, const std::string& label, double modified) {
  hosts::SavedHost h;
  h.id = id;
  h.label = label;
  h.address = label + ".example.org";
  h.modified = hosts::Date{modified};
  return SyncedItem(h);
}

clouddb::Record recordOf(const SyncedItem& item, const SyncZone& zone = SyncZone::personal()) {
  return item.record(zone.name, zone.owner);
}

// A ledger whose entries agree on these items.
SyncLedger agreedOn(const SyncZone& zone, const std::vector<SyncedItem>& items) {
  // The state after these items were exchanged without trouble. Comparing the same items with it
  // gives nothing to send; an item missing from it looks new, and an entry without an item looks
  // deleted.
  SyncLedger ledger(zone);
  for (const SyncedItem& item : items) ledger.noteSaved(recordOf(item, zone), item);
  return ledger;
}

std::string fileBytes(const std::filesystem::path& path) {
  auto bytes = base::readFile(path.string());
  // A file that cannot be read gives a visible text instead of an empty string, so a missing file
  // and an empty one do not compare equal.
  return bytes ? *bytes : std::string("<missing>");
}

TEST_F(CloudSyncTest, StateUpdatesGoWhereTheirScopeKeepsThem) {
  startSettled();
  const clouddb::StateSerialization privateState{{7, 7, 7}}, sharedState{{9, 8}};
  const std::filesystem::path shared = probe_->sharedStatePath();
  // Removed first, so that its absence below proves that private updates do not write the shared
  // file.
  std::filesystem::remove(shared);
  const std::string onDisk = fileBytes(ledgerPath());
  probe_->handle(ev::StateUpdate{{{1}}}, Scope::kPrivate);
  // The second update replaces the first at once in memory, while the file still has its old
  // bytes. Engines report their state often, and gathering the writes saves one file write per
  // report.
  probe_->handle(ev::StateUpdate{privateState}, Scope::kPrivate);
  const std::string encoded = CloudSync::encodeEngineState(privateState);
  EXPECT_EQ(probe_->ledgers().at(SyncZone::personal()).engineState, clouddb::Bytes(encoded.begin(), encoded.end()));
  // The writes are gathered into one, a moment later.
  EXPECT_EQ(fileBytes(ledgerPath()), onDisk);
  // Moves the clock to the moment the delayed write is due; the empty run after it carries out
  // what came due.
  queue_->advance(CloudSync::kEngineStateSaveDelay);
  queue_->runUntil([] { return false; }, 0s);
  EXPECT_EQ(SyncLedgerStore(ledgerPath()).load().engineState, probe_->ledgers().at(SyncZone::personal()).engineState);
  EXPECT_FALSE(std::filesystem::exists(shared));
  // Stopping writes a state still waiting.
  probe_->handle(ev::StateUpdate{{{4, 4}}}, Scope::kPrivate);
  // A stop must not lose the waiting state, or the next start would fetch again from an older
  // point.
  sync_->stop();
  const std::string stopped = CloudSync::encodeEngineState({{4, 4}});
  EXPECT_EQ(SyncLedgerStore(ledgerPath()).load().engineState, clouddb::Bytes(stopped.begin(), stopped.end()));
  startSettled();

  // The shared state replaces a wider old file and ends private.
  ASSERT_TRUE(base::writePrivateFile(shared.string(), "old"));
  // Readable by others on purpose. A write that kept the old file's mode would leave it so; the
  // check below wants 0600 whatever the file was before.
  ASSERT_EQ(::chmod(shared.c_str(), 0644), 0);
  const std::string personalBefore = fileBytes(ledgerPath());
  probe_->handle(ev::StateUpdate{sharedState}, Scope::kShared);
  EXPECT_EQ(CloudSync::decodeEngineState(fileBytes(shared)), sharedState);
  struct stat st {};
  ASSERT_EQ(::stat(shared.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The two scopes do not mix: a shared update leaves the personal ledger's file byte for byte as
  // it was.
  EXPECT_EQ(fileBytes(ledgerPath()), personalBefore);
}

TEST_F(CloudSyncTest, AccountChangesOfTheSharedEngineChangeNothing) {
  startSettled();
  const SyncZone team = teamZone("_someone");
  probe_->ledger(team);
  const SyncPhase phase = sync_->phase();
  // Both engines belong to one account and each reports its changes. Only the private engine's
  // report counts, so a sign-out is not handled twice; a shared one leaves phase, ledgers and
  // source alone.
  for (auto type : {ev::AccountChangeType::signOut, ev::AccountChangeType::signIn,
                    ev::AccountChangeType::switchAccounts}) {
    probe_->handle(ev::AccountChange{type, "a", "b"}, Scope::kShared);
    EXPECT_EQ(sync_->phase().kind, phase.kind);
    EXPECT_TRUE(probe_->ledgers().contains(team));
    EXPECT_TRUE(source_->calls.empty());
  }
}

TEST_F(CloudSyncTest, ASignOutForgetsEverythingOfTheAccount) {
  const SyncedItem a = host("a");
  source_->itemsOf[SyncZone::personal()] = {a};
  startSettled();
  const SyncZone own = teamZone(), foreign = teamZone("_someone");
  for (const SyncZone& zone : {own, foreign}) {
    // Entries and files for both team zones, so that the sign-out has something to remove in
    // memory and on disk.
    probe_->ledgers().insert_or_assign(zone, agreedOn(zone, {host("t")}));
    probe_->stores().insert_or_assign(zone, SyncLedgerStore(probe_->ledgerFilePath(zone)));
    probe_->saveLedger(zone);
  }
  // An item half sent when the account goes away. Left in place, it could be taken for the next
  // account's.
  probe_->inFlight().insert_or_assign(clouddb::RecordID{a.recordName(), SyncZone::personal().zoneID()}, a);
  probe_->saveZone(own);
  ASSERT_FALSE(probe_->ledgers().at(SyncZone::personal()).entries.empty());
  source_->calls.clear();

  probe_->handle(ev::AccountChange{ev::AccountChangeType::signOut, user_, ""}, Scope::kPrivate);
  EXPECT_TRUE(probe_->ledgers().at(SyncZone::personal()).entries.empty());
  // The emptied personal ledger has to reach the file as well; otherwise a restart would bring
  // back agreements with an account that is gone.
  EXPECT_TRUE(SyncLedgerStore(ledgerPath()).load().entries.empty());
  EXPECT_TRUE(probe_->inFlight().empty());
  // Only the personal zone's creation, queued again for the next account.
  EXPECT_EQ(probe_->zonesSaved(), (std::unordered_set<SyncZone>{SyncZone::personal()}));
  for (const SyncZone& zone : {own, foreign}) {
    EXPECT_FALSE(probe_->ledgers().contains(zone));
    EXPECT_FALSE(std::filesystem::exists(probe_->ledgerFilePath(zone)));
  }
  ASSERT_EQ(source_->calls.size(), 3u);
  // The two team zones come in either order, because the ledgers have none, hence the set. The
  // third call is caughtUp.
  EXPECT_EQ(std::set<std::string>(source_->calls.begin(), source_->calls.begin() + 2),
            (std::set<std::string>{"teamUnshared " + own.name, "zoneGone " + foreign.name}))
      << "the user's own group stays, another's goes";
  EXPECT_EQ(source_->calls.back(), "caughtUp");
  EXPECT_EQ(sync_->phase().kind, Kind::kNoAccount);
  EXPECT_TRUE(logged("N sync: signed out of the sync account"));

  // Later exchanges leave it; a sign-in moves it on.
  const auto synced = sync_->lastSynced();
  // Moves the clock, so that a date wrongly taken from the exchange below would differ from the
  // old one.
  wallNow_ += 5s;
  probe_->handle(ev::WillSendChanges{}, Scope::kPrivate);
  // The end of an exchange normally sets up to date and the date. Without an account it changes
  // neither.
  probe_->handle(ev::DidSendChanges{}, Scope::kPrivate);
  EXPECT_EQ(sync_->phase().kind, Kind::kNoAccount);
  EXPECT_EQ(sync_->lastSynced(), synced);
  probe_->handle(ev::AccountChange{ev::AccountChangeType::signIn, "", user_}, Scope::kPrivate);
  EXPECT_EQ(sync_->phase().kind, Kind::kWorking);
}

TEST_F(CloudSyncTest, ZoneDeletionsResetOrDropTheirZone) {
  const SyncedItem a = host("a"), b = host("b");
  source_->itemsOf[SyncZone::personal()] = {a, b};
  startSettled();
  const SyncZone team = teamZone();
  probe_->ledgers().insert_or_assign(team, agreedOn(team, {host("t")}));
  probe_->stores().insert_or_assign(team, SyncLedgerStore(probe_->ledgerFilePath(team)));
  // A copy, since the comparison comes after the events have had their chance to change the
  // original.
  const auto ledgersBefore = probe_->ledgers();
  const auto ticket = probe_->sendTicket();

  // A team name without a valid id, an unknown zone, and the personal zone's name under another
  // owner. None of them is a zone the controller keeps, so nothing may be reset.
  probe_->handle(ev::FetchedDatabaseChanges{{}, {{"team-not-a-uuid"}, {"Other"}, {"Norvo", "_someone"}}},
                 Scope::kPrivate);
  EXPECT_EQ(probe_->ledgers(), ledgersBefore);
  EXPECT_TRUE(source_->calls.empty());

  // The personal zone is reset and not dropped: its entries go, so a comparison offers both items
  // as new, and a send pass is asked for. The source hears nothing, because its items are to stay.
  probe_->handle(ev::FetchedDatabaseChanges{{}, {SyncZone::personal().zoneID()}}, Scope::kPrivate);
  EXPECT_EQ(probe_->ledgers().at(team), ledgersBefore.at(team));
  const SyncLedger& personal = probe_->ledgers().at(SyncZone::personal());
  EXPECT_TRUE(personal.entries.empty());
  // Every personal item is offered again by the pass the reset asked for.
  EXPECT_EQ(personal.changes(source_->itemsOf[SyncZone::personal()], {}).save,
            (std::set<std::string>{a.recordName(), b.recordName()}));
  EXPECT_EQ(probe_->sendTicket(), ticket + 1);
  EXPECT_TRUE(source_->calls.empty());
  EXPECT_TRUE(logged("N sync: the zone was deleted; sending everything again"));

  // A team zone has no such second life. Its ledger is dropped and the source told.
  probe_->handle(ev::FetchedDatabaseChanges{{}, {team.zoneID()}}, Scope::kPrivate);
  EXPECT_FALSE(probe_->ledgers().contains(team));
  EXPECT_EQ(source_->calls, std::vector<std::string>{"zoneGone " + team.name});
}

TEST_F(CloudSyncTest, FetchedRecordsAreJudgedPerZoneAndApplied) {
  startSettled();
  const SyncZone personal = SyncZone::personal(), team = teamZone("_someone");
  const hosts::Uuid sameID = hosts::Uuid::random();
  // Two local items with one record name. The arriving record equals the first of them, so the
  // outcome tells which one the ledger was shown.
  const SyncedItem first = hostAt(sameID, "first", 100), second = hostAt(sameID, "second", 200);
  const SyncedItem arriving = host("arriving"), kept = host("kept");
  source_->itemsOf[personal] = {first, second};
  source_->itemsOf[team] = {kept};
  SyncLedger teamLedger = agreedOn(team, {kept});
  // Retired under the name of the zone's share record. The batch deletes that share too, and the
  // name must still be retired afterwards, as a share's deletion is not an item's.
  teamLedger.retired.insert(std::string(clouddb::kZoneShareName));
  probe_->ledgers().insert_or_assign(team, teamLedger);
  probe_->stores().insert_or_assign(team, SyncLedgerStore(probe_->ledgerFilePath(team)));

  const std::string fontFile = dir_.write("downloaded-font", "font bytes");
  clouddb::Record withFile = recordOf(arriving);
  withFile.set(std::string(SyncedItem::kFileKey), clouddb::Asset{fontFile});
  clouddb::Record teamShare = clouddb::Record::zoneShare(team.zoneID(), "ops");
  clouddb::Record personalShare = clouddb::Record::zoneShare(personal.zoneID(), "mine");
  ev::FetchedRecordZoneChanges batch;
  // Five records in three zones: two shares, a new item with a file, one that equals the local
  // item, and one of a zone the controller does not keep. Each zone's part is judged against its
  // own ledger, and the unknown zone gets none.
  batch.modifications = {personalShare, withFile, recordOf(first), teamShare, recordOf(host("x"), SyncZone{"Other"})};
  batch.deletions = {{clouddb::zoneShareID(team.zoneID()), std::string(clouddb::kShareRecordType)},
                     {{kept.recordName(), team.zoneID()}, "Host"},
                     {{"host-elsewhere", {"Other"}}, "Host"}};
  const auto ticket = probe_->sendTicket();
  probe_->handle(batch, Scope::kShared);
  // Shown "second", the newer, the ledger would keep it and ask for a send.
  EXPECT_EQ(probe_->sendTicket(), ticket);

  // The file before anything is applied; one share reaches the source.
  ASSERT_FALSE(source_->calls.empty());
  EXPECT_EQ(source_->calls.front(), "file " + arriving.recordName());
  EXPECT_EQ(source_->received, std::vector<std::string>{fontFile});
  EXPECT_EQ(std::count(source_->calls.begin(), source_->calls.end(), "teamShare"), 1);
  // One call for each zone that has something to apply, in no fixed order, so the loop goes by the
  // zone.
  ASSERT_EQ(source_->applied.size(), 2u);
  for (const auto& applied : source_->applied) {
    if (applied.zone == personal) {
      // "first" equals the local item the ledger was shown, so only the new one arrives.
      EXPECT_EQ(applied.received, std::vector<SyncedItem>{arriving});
      EXPECT_TRUE(applied.removed.empty());
    } else {
      EXPECT_EQ(applied.zone, team);  // deletions alone are handed over too
      EXPECT_TRUE(applied.received.empty());
      EXPECT_EQ(applied.removed, std::vector<SyncedItem>{kept});
    }
  }
  EXPECT_TRUE(probe_->ledgers().at(team).retired.contains(std::string(clouddb::kZoneShareName)));
  EXPECT_FALSE(probe_->ledgers().contains(SyncZone{"Other"}));
  EXPECT_TRUE(probe_->ledgers().at(personal).entries.contains(arriving.recordName()));
  // The ledger on disk already includes the deletion, so a restart does not decide on it again.
  EXPECT_EQ(SyncLedgerStore(probe_->ledgerFilePath(team)).load(), probe_->ledgers().at(team));

  // Without a source the batch is dropped whole.
  const auto ledgers = probe_->ledgers();
  // The controller does not keep the source alive, so giving up the test's pointer is enough to
  // take it away. A batch must then leave the ledgers alone: noting records the app never got
  // would lose them.
  source_.reset();
  probe_->handle(ev::FetchedRecordZoneChanges{{recordOf(host("late"))}, {}}, Scope::kPrivate);
  EXPECT_EQ(probe_->ledgers(), ledgers);
}

TEST_F(CloudSyncTest, FailedZoneExchangesAreReportedUnlessTheZoneIsGone) {
  startSettled();
  const SyncZone known = teamZone("_someone");
  const CloudError refused(CloudErrorCode::permissionFailure, "refused");
  // A zone that is gone is an answer and not a failure: deleting a missing zone has reached its
  // goal, and a foreign team zone found missing is dropped. Refusals, and the loss of the personal
  // zone, are reported with name and code and lead to the problem phase.
  struct Case {
    const char* what;
    clouddb::SyncEvent event;
    bool dropsKnown;
    std::optional<std::string> log;  // the report's log line, if any
  } cases[] = {
      {"zone save fails", ev::SentDatabaseChanges{{}, {{SyncZone::personal().zoneID(), refused}}, {}, {}}, false,
       "E sync: making the zone failed: CloudError.permissionFailure (10)"},
      {"zone deletion finds no zone", ev::SentDatabaseChanges{{}, {}, {}, {{known.zoneID(), CloudError(CloudErrorCode::zoneNotFound)}}},
       false, std::nullopt},
      {"zone deletion refused", ev::SentDatabaseChanges{{}, {}, {}, {{known.zoneID(), refused}}}, false,
       "E sync: deleting the zone " + known.name + " failed: CloudError.permissionFailure (10)"},
      {"zone fetched fine", ev::DidFetchRecordZoneChanges{known.zoneID(), std::nullopt}, false, std::nullopt},
      {"team zone deleted by its owner", ev::DidFetchRecordZoneChanges{known.zoneID(), CloudError(CloudErrorCode::userDeletedZone)},
       true, std::nullopt},
      {"team zone missing", ev::DidFetchRecordZoneChanges{known.zoneID(), CloudError(CloudErrorCode::zoneNotFound)}, true,
       std::nullopt},
      {"personal zone deleted", ev::DidFetchRecordZoneChanges{SyncZone::personal().zoneID(), CloudError(CloudErrorCode::userDeletedZone)},
       false, "E sync: fetching Norvo failed: CloudError.userDeletedZone (28)"},
      {"team zone fetch refused", ev::DidFetchRecordZoneChanges{known.zoneID(), refused}, false,
       "E sync: fetching " + known.name + "@_someone failed: CloudError.permissionFailure (10)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An earlier case may have dropped the zone; this makes it known again.
    probe_->ledger(known);
    source_->calls.clear();
    probe_->setPhase({Kind::kWorking, {}});
    // Begins a new exchange, which clears the failure mark left by the case before. Without it the
    // mark checked below could be an old one.
    probe_->handle(ev::WillFetchChanges{}, Scope::kShared);
    const std::size_t before = lines().size();
    probe_->handle(c.event, Scope::kShared);
    EXPECT_EQ(!probe_->ledgers().contains(known), c.dropsKnown);
    EXPECT_EQ(source_->calls.size(), c.dropsKnown ? 1u : 0u);
    EXPECT_EQ(probe_->exchangeFailed(), c.log.has_value());
    std::vector<std::string> errors;
    for (const auto& line : lines()) if (line.starts_with("E ")) errors.push_back(line);
    const auto now = lines();
    if (c.log) {
      ASSERT_EQ(now.size(), before + 1);
      EXPECT_TRUE(now.back().starts_with(*c.log)) << now.back();
      EXPECT_EQ(sync_->phase().kind, Kind::kProblem);
    } else {
      EXPECT_EQ(sync_->phase().kind, Kind::kWorking);
    }
  }
}

TEST_F(CloudSyncTest, TheEndOfAnExchangeSetsPhaseAndDate) {
  startSettled();
  auto& privateState = probe_->engine(Scope::kPrivate)->state();
  const std::vector<clouddb::PendingDatabaseChange> zoneSave{
      {clouddb::PendingDatabaseChange::Kind::saveZone, teamZone().zoneID()}};
  const PendingRecordZoneChange recordSave{PendingRecordZoneChange::Kind::saveRecord,
                                           {"host-1", SyncZone::personal().zoneID()}};
  // Starts from an empty queue of record changes, because the phase at the end of an exchange
  // depends on what is still pending.
  privateState.remove(privateState.pendingRecordZoneChanges());
  privateState.add(zoneSave);

  // A failure reported in the exchange keeps its problem and the old date.
  const auto synced = sync_->lastSynced();
  wallNow_ += 5s;
  probe_->handle(ev::WillSendChanges{}, Scope::kPrivate);
  EXPECT_EQ(sync_->phase().kind, Kind::kWorking);
  // Reported between the beginning and the end of one exchange. The end then leaves the problem
  // standing and the date unchanged, so the user does not see "up to date" after a failure.
  probe_->report(CloudError(CloudErrorCode::invalidArguments, "bad"));
  probe_->handle(ev::DidSendChanges{}, Scope::kPrivate);
  EXPECT_EQ(sync_->phase().kind, Kind::kProblem);
  EXPECT_EQ(sync_->lastSynced(), synced);

  // Only a zone save pending: up to date.
  probe_->handle(ev::WillFetchChanges{}, Scope::kShared);
  // The next exchange ends well, here a fetch of the other engine, and the earlier problem is
  // gone. The pending creation of a zone does not count as something left to send.
  probe_->handle(ev::DidFetchChanges{}, Scope::kShared);
  EXPECT_EQ(sync_->phase().kind, Kind::kUpToDate);
  EXPECT_EQ(sync_->lastSynced(), wallNow_);

  // A record change left in either engine keeps it working.
  probe_->engine(Scope::kShared)->state().add({recordSave});
  wallNow_ += 5s;
  probe_->handle(ev::WillSendChanges{}, Scope::kPrivate);
  probe_->handle(ev::DidSendChanges{}, Scope::kPrivate);
  EXPECT_EQ(sync_->phase().kind, Kind::kWorking);
  EXPECT_EQ(sync_->lastSynced(), wallNow_);
}

// ---- the engine delegate ---------------------------------------------------

TEST_F(CloudSyncTest, DelegatesOfAReleasedControllerDoNothing) {
  startSettled();
  // An engine may hold its delegate longer than the controller lives, so the delegate has to
  // notice that its controller is gone.
  auto delegate = probe_->delegate(Scope::kShared);
  ASSERT_NE(delegate, nullptr);
  const std::string shared = probe_->sharedStatePath();
  std::filesystem::remove(shared);
  sync_.reset();
  probe_.reset();
  clouddb::SyncEngineConfiguration config;
  config.database = cloud_.device(user_)->sharedDatabase();
  config.automaticallySync = false;
  clouddb::SyncEngine standalone(std::move(config));
  // Something is pending, so that getting no batch is due to the missing controller and not to an
  // empty queue.
  standalone.state().add({PendingRecordZoneChange{PendingRecordZoneChange::Kind::saveRecord,
                                                  {"host-1", SyncZone::personal().zoneID()}}});
  delegate->handleEvent(ev::StateUpdate{{{1}}}, standalone);
  EXPECT_EQ(delegate->nextRecordZoneChangeBatch({}, standalone), std::nullopt);
  // Nothing was queued for the main thread either. Both calls return from this very thread, which
  // would hang if they waited for queued work.
  EXPECT_EQ(queue_->pending(), 0u);
  EXPECT_FALSE(std::filesystem::exists(shared));
}

TEST_F(CloudSyncTest, EventsOfBothEnginesAreHandledOneAtATimeOnTheMainThread) {
  startSettled();
  const std::string shared = probe_->sharedStatePath();
  std::filesystem::remove(shared);
  const clouddb::StateSerialization privateState{{1, 1}}, sharedState{{2, 2}};
  std::atomic<int> finished{0};
  // The delegates are read before the threads start: only the main thread touches the controller.
  auto privateDelegate = probe_->delegate(Scope::kPrivate);
  auto sharedDelegate = probe_->delegate(Scope::kShared);
  clouddb::SyncEngine* privateEngine = probe_->engine(Scope::kPrivate);
  clouddb::SyncEngine* sharedEngine = probe_->engine(Scope::kShared);
  std::vector<std::thread> threads;
  for (auto [delegate, engine, state] : {std::tuple{privateDelegate, privateEngine, privateState},
                                         std::tuple{sharedDelegate, sharedEngine, sharedState}}) {
    // Delegate, engine and state are copied into the thread, because the loop's own variables end
    // with each round. The counter and the queue are used by reference and outlive the threads.
    threads.emplace_back([&, delegate, engine, state] {
      for (int i = 0; i < 20; ++i) delegate->handleEvent(ev::StateUpdate{state}, *engine);
      ++finished;
      queue_->post([] {});  // wakes the main thread to see it
    });
  }
  ASSERT_TRUE(runUntil([&] { return finished == 2; }));
  // Joined only after the queue has run until both counted themselves finished. Joining earlier
  // could wait for ever on a thread whose event waits for this one.
  for (auto& t : threads) t.join();
  const std::string encoded = CloudSync::encodeEngineState(privateState);
  EXPECT_EQ(probe_->ledgers().at(SyncZone::personal()).engineState, clouddb::Bytes(encoded.begin(), encoded.end()));
  EXPECT_EQ(CloudSync::decodeEngineState(fileBytes(shared)), sharedState);
}

TEST_F(CloudSyncTest, OnlyEventsThatChangeSomethingWaitForTheMainThread) {
  startSettled();
  auto delegate = probe_->delegate(Scope::kPrivate);
  clouddb::SyncEngine* engine = probe_->engine(Scope::kPrivate);
  const SyncZone team = teamZone();
  // A zone with entries, so that the deletion at the end of the table has something to drop.
  probe_->ledgers().insert_or_assign(team, agreedOn(team, {host("t")}));
  probe_->stores().insert_or_assign(team, SyncLedgerStore(probe_->ledgerFilePath(team)));
  struct Case {
    const char* what;
    clouddb::SyncEvent event;
    // Whether handleEvent returns only after the main thread has handled the event. Events that
    // change nothing go straight back, so an engine reading many zones is not slowed by a busy
    // main thread.
    bool waits;
  };
  const Case cases[] = {
      {"a zone's fetch begins", ev::WillFetchRecordZoneChanges{team.zoneID()}, false},
      {"a zone's fetch ends well", ev::DidFetchRecordZoneChanges{team.zoneID(), std::nullopt}, false},
      {"zones changed, none deleted", ev::FetchedDatabaseChanges{{team.zoneID()}, {}}, false},
      {"a zone's fetch fails",
       ev::DidFetchRecordZoneChanges{SyncZone::personal().zoneID(), CloudError(CloudErrorCode::networkFailure)}, true},
      {"a zone was deleted", ev::FetchedDatabaseChanges{{}, {team.zoneID()}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::promise<void> handed;
    std::future<void> back = handed.get_future();
    // Plays the engine's thread. The promise is kept as soon as handleEvent returns, which is the
    // moment the test measures.
    std::thread engineThread([&] {
      delegate->handleEvent(c.event, *engine);
      handed.set_value();
      queue_->post([] {});  // wakes the main thread to see it
    });
    // The main thread runs only for the events that wait for it.
    if (!c.waits) {
      // The main thread sits in this wait and does not run its queue. If the event needed the main
      // thread, the future could not become ready before the limit.
      EXPECT_EQ(back.wait_for(20s), std::future_status::ready);
    }
    // Runs the queue, so an event that waits gets handled here. For the others the future is ready
    // already.
    EXPECT_TRUE(runUntil([&] { return back.wait_for(0s) == std::future_status::ready; }));
    engineThread.join();
  }
  // The events that wait were handled.
  EXPECT_EQ(sync_->phase().kind, Kind::kProblem);
  EXPECT_EQ(source_->calls, std::vector<std::string>{"zoneGone " + team.name});
}

// ---- outgoing batches ------------------------------------------------------

TEST_F(CloudSyncTest, ABatchTakesThreeHundredChangesInScope) {
  startSettled();
  const SyncZone personal = SyncZone::personal(), team = teamZone();
  auto& state = probe_->engine(Scope::kPrivate)->state();
  state.remove(state.pendingRecordZoneChanges());
  std::vector<SyncedItem> items;
  std::vector<PendingRecordZoneChange> pending;
  // Gives 301 personal saves and, at 0, 100, 200 and 300, four saves for the team's zone, together
  // 305 pending changes. The mixture shows that the limit counts only changes in the scope.
  for (int i = 0; i < 301; ++i) {
    items.push_back(host(fmt::format("h{}", i)));
    // Changes of another zone, out of the batch's scope, come between them.
    if (i % 100 == 0)
      pending.push_back({PendingRecordZoneChange::Kind::saveRecord, {"host-" + std::to_string(i), team.zoneID()}});
    pending.push_back({PendingRecordZoneChange::Kind::saveRecord, {items.back().recordName(), personal.zoneID()}});
  }
  source_->itemsOf[personal] = items;
  state.add(pending);
  source_->reads.clear();
  clouddb::SendChangesContext context;
  // An engine can ask for the changes of certain zones only. Here the personal zone is named, and
  // the team's items are not even read.
  context.scope.zones = std::vector<clouddb::ZoneID>{personal.zoneID()};
  auto batch = probe_->makeBatch(context);
  ASSERT_TRUE(batch);
  ASSERT_EQ(batch->changes.size(), 300u);
  // Taken in the order queued: the 300th personal change is the last, and item 300, the 301st, has
  // to wait for the next batch.
  EXPECT_EQ(batch->changes.back().id.name, items[299].recordName());
  EXPECT_EQ(source_->reads[personal], 1);
  EXPECT_EQ(source_->reads.count(team), 0u);
  // Each item in the batch is remembered as it was sent, so that the ledger can later note that
  // version even if the app has edited it in the meantime.
  EXPECT_EQ(probe_->inFlight().size(), 300u);
  // All 305 are still pending. Building a batch drops only pointless changes; the others stay in
  // the queue.
  EXPECT_EQ(state.pendingRecordZoneChanges().size(), pending.size());  // nothing dropped
  auto record = batch->recordProvider(batch->changes[0].id);
  ASSERT_TRUE(record);
  EXPECT_EQ(SyncedItem::fromRecord(*record), items[0]);
  // The provider knows the records of its own batch alone, so the item left over gets none.
  EXPECT_EQ(batch->recordProvider({items[300].recordName(), personal.zoneID()}), std::nullopt);
}

TEST_F(CloudSyncTest, ABatchDropsPointlessChangesAndAttachesFiles) {
  startSettled();
  const SyncZone zone = SyncZone::personal();
  const SyncedItem agreed = host("agreed"), changed = host("changed"), plain = host("plain");
  const SyncedItem deletedHere = host("deleted-here"), back = host("back");
  settings::SyncedFont f;
  f.hash = "ab12";
  f.family = "Mono";
  f.fileName = "mono.ttf";
  f.size = 4;
  const SyncedItem font{f};
  const std::string fontFile = dir_.write("mono.ttf", "font");
  // Only the font has a local file. The provider has to attach it there and leave the field out
  // for the plain host.
  source_->files[font.recordName()] = fontFile;
  source_->itemsOf[zone] = {agreed, changed, plain, back, font};
  // The ledger agrees on one item the source has unchanged, and on another that is not among the
  // source's items. "changed" is not in the ledger and so is worth sending.
  probe_->ledgers().insert_or_assign(zone, agreedOn(zone, {agreed, host("changed-before")}));
  auto save = [&](const SyncedItem& item) {
    return PendingRecordZoneChange{PendingRecordZoneChange::Kind::saveRecord, {item.recordName(), zone.zoneID()}};
  };
  auto remove = [&](const SyncedItem& item) {
    return PendingRecordZoneChange{PendingRecordZoneChange::Kind::deleteRecord, {item.recordName(), zone.zoneID()}};
  };
  auto& state = probe_->engine(Scope::kPrivate)->state();
  state.remove(state.pendingRecordZoneChanges());

  struct Case {
    const char* what;
    std::vector<PendingRecordZoneChange> pending;
    // Pointless are the save of an item equal to the ledger, the save of an item the app no longer
    // has, and the delete of an item the app has again. The queue looses them as well, or they
    // would come up with each batch; the rest keep their order.
    std::vector<PendingRecordZoneChange> batch;  // none: no batch
    std::vector<PendingRecordZoneChange> left;
  } cases[] = {
      {"nothing pending", {}, {}, {}},
      {"only pointless", {save(agreed), save(deletedHere), remove(back)}, {}, {}},
      {"a mix", {save(agreed), save(changed), remove(back), remove(deletedHere), save(font), save(plain)},
       {save(changed), remove(deletedHere), save(font), save(plain)},
       {save(changed), remove(deletedHere), save(font), save(plain)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    state.add(c.pending);
    auto batch = probe_->makeBatch({});
    // When nothing useful remains there is no batch at all, not an empty one, so the engine is not
    // sent off with nothing to do.
    EXPECT_EQ(batch.has_value(), !c.batch.empty());
    if (batch) {
      EXPECT_EQ(batch->changes, c.batch);
    }
    EXPECT_EQ(state.pendingRecordZoneChanges(), c.left);
    state.remove(state.pendingRecordZoneChanges());
  }
  auto batch = probe_->makeBatch({});
  state.add({save(font), save(plain)});
  batch = probe_->makeBatch({});
  ASSERT_TRUE(batch);
  auto withFile = batch->recordProvider({font.recordName(), zone.zoneID()});
  ASSERT_TRUE(withFile);
  ASSERT_NE(withFile->get<clouddb::Asset>("file"), nullptr);
  EXPECT_EQ(withFile->get<clouddb::Asset>("file")->file, fontFile);
  auto without = batch->recordProvider({plain.recordName(), zone.zoneID()});
  ASSERT_TRUE(without);
  EXPECT_EQ(without->field("file"), nullptr);
  // Still there from the batch of the third case: making later batches does not clear what an
  // earlier one has under way.
  EXPECT_EQ(probe_->inFlight().at({changed.recordName(), zone.zoneID()}), changed);
}

// ---- received changes ------------------------------------------------------

TEST_F(CloudSyncTest, ApplyReceivedCarriesOutTheDecisions) {
  startSettled();
  const SyncZone zone = SyncZone::personal();
  const SyncedItem a = host("a"), b = host("b"), c = host("c");
  using In = SyncLedger::Incoming;
  using Del = SyncLedger::Deletion;
  // Taking and merging hand items to the app, keeping the local version asks for a send, and a
  // merge does both, because the merged item is new to the service too. Decisions that do nothing
  // leave only the saved ledger behind.
  struct Case {
    const char* what;
    std::vector<In> incoming;
    std::vector<Del> deletions;
    std::vector<SyncedItem> received, removed;
    bool sends;
    std::optional<std::string> log;
  } cases[] = {
      {"all nothing", {In::nothing(), In::nothing()}, {Del::nothing()}, {}, {}, false, std::nullopt},
      {"keep local alone", {In::keepLocal()}, {}, {}, {}, true, std::nullopt},
      {"deleted, kept here", {}, {Del::keepLocal()}, {}, {}, true, std::nullopt},
      {"merge", {In::merge(a)}, {}, {a}, {}, true, "received 1 change(s), 0 removal(s) in Norvo"},
      {"counts items, not decisions", {In::take(a), In::nothing(), In::keepLocal(), In::take(b)},
       {Del::remove(c), Del::nothing()}, {a, b}, {c}, true, "received 2 change(s), 1 removal(s) in Norvo"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    source_->applied.clear();
    SyncLedger marked = probe_->ledgers().at(zone);
    // A different mark for each case, so that the ledger read back from disk can only be the one
    // written in this case.
    marked.retired.insert(std::string("mark-") + k.what);
    probe_->ledgers().insert_or_assign(zone, marked);
    const auto ticket = probe_->sendTicket();
    const std::size_t before = lines().size();
    probe_->applyReceived(k.incoming, k.deletions, zone);
    EXPECT_EQ(SyncLedgerStore(ledgerPath()).load(), marked);  // saved whatever the decisions
    if (k.received.empty() && k.removed.empty()) {
      EXPECT_TRUE(source_->applied.empty());
    } else {
      ASSERT_EQ(source_->applied.size(), 1u);
      EXPECT_EQ(source_->applied[0].received, k.received);
      EXPECT_EQ(source_->applied[0].removed, k.removed);
    }
    // One request however many decisions ask for it. The last case has a single local version to
    // keep among six decisions, and the ticket rises by one.
    EXPECT_EQ(probe_->sendTicket(), ticket + (k.sends ? 1 : 0));
    const auto now = lines();
    ASSERT_EQ(now.size(), before + (k.log ? 1 : 0));
    if (k.log) {
      // The numbers are those of the items handed over: two taken and one removed in the last
      // case, although four records and two deletions were judged. With nothing handed over there
      // is no line.
      EXPECT_EQ(now.back(), "N sync: " + *k.log);
    }
  }
}

TEST_F(CloudSyncTest, FetchFileDownloadsOnlyWhatARecordCarries) {
  make();
  const SyncZone zone = SyncZone::personal();
  // The outer optional tells whether the callback came, the inner one whether it brought bytes.
  // Both are needed, as "answered without a file" is a result the test has to see.
  std::optional<std::optional<std::string>> got;
  auto fetch = [&](const std::string& name) {
    got.reset();
    sync_->fetchFile(name, zone, [&](std::optional<std::string> bytes) { got = std::move(bytes); });
    EXPECT_TRUE(runUntil([&] { return got.has_value(); }));
    return got.value_or(std::nullopt);
  };
  EXPECT_EQ(fetch("font-ab12"), std::nullopt);  // stopped
  // The answer while stopped comes without asking the service.
  EXPECT_EQ(cloud_.calls(FakeCloud::Call::records), 0);

  startSettled();
  auto db = cloud_.device(user_)->privateDatabase();
  const std::string content(5000, 'f');
  const std::string path = dir_.write("upload.ttf", content);
  const SyncedItem withFile = host("with-file"), without = host("without");
  clouddb::Record record = recordOf(withFile);
  record.set("file", clouddb::Asset{path});
  // Put on the service directly, so the controller has no local copy of the file and has to
  // download it.
  ASSERT_TRUE(db->modifyRecords({record, recordOf(without)}, {}, clouddb::SavePolicy::allKeys, false));

  EXPECT_EQ(fetch(withFile.recordName()), content);
  EXPECT_EQ(fetch(without.recordName()), std::nullopt);
  // A record without a file is an ordinary answer. It must neither be logged as an error nor turn
  // the phase into a problem, unlike the two failures below.
  for (const auto& line : lines()) EXPECT_FALSE(line.starts_with("E ")) << line;
  EXPECT_NE(sync_->phase().kind, Kind::kProblem);

  // A record the service does not have fails on its own, and is reported.
  EXPECT_EQ(fetch("host-never-made"), std::nullopt);
  EXPECT_TRUE(logged("E sync: fetching the file of host-never-made failed: CloudError.unknownItem (11)"));
  // Here the whole request fails, while above the request worked and one record in it did not.
  // Both give no bytes and a log line with the record's name.
  cloud_.failNext(FakeCloud::Call::records, CloudError(CloudErrorCode::permissionFailure, "refused"));
  EXPECT_EQ(fetch(withFile.recordName()), std::nullopt);
  EXPECT_TRUE(logged("E sync: fetching the file of " + withFile.recordName() + " failed: CloudError.permissionFailure"));
}

// ---- sent changes ----------------------------------------------------------

TEST_F(CloudSyncTest, SentChangesSettleTheLedgers) {
  startSettled();
  const SyncZone zone = SyncZone::personal(), team = teamZone();
  const SyncedItem sent = host("sent"), earlier = host("earlier"), gone = host("gone");
  probe_->ledgers().insert_or_assign(zone, agreedOn(zone, {gone}));
  // Only this item was sent by the present run. For the others the ledger has nothing but the
  // service's record to go by.
  probe_->inFlight().insert_or_assign(clouddb::RecordID{sent.recordName(), zone.zoneID()}, sent);
  // The service's records carry what was sent; "earlier" was sent by a run before.
  const clouddb::Record savedSent = recordOf(host("what-the-record-says"));
  clouddb::Record sentRecord(savedSent.type(), {sent.recordName(), zone.zoneID()});
  for (const auto& [key, value] : savedSent.fields()) sentRecord.set(key, value);
  ev::SentRecordZoneChanges event;
  // Four saved records: one in flight, one without a remembered item, one in a team zone the
  // controller has not met yet, and one of a type that is no item. The last must be passed over
  // without harm to the rest.
  event.savedRecords = {recordOf(sent), recordOf(earlier), recordOf(host("other-team-item"), team),
                        clouddb::Record("NoSuchType", {"thing-1", zone.zoneID()})};
  event.deletedRecordIDs = {{gone.recordName(), zone.zoneID()}};

  // Each touched ledger file is written once, after everything is recorded.
  int fd = ::inotify_init1(IN_NONBLOCK);
  ASSERT_GE(fd, 0);
  // Reports files renamed into the folder. A write that goes to a temporary file first and is then
  // moved into place counts once, and the temporary file does not count.
  ASSERT_GE(::inotify_add_watch(fd, dir_.str().c_str(), IN_MOVED_TO), 0);
  probe_->handle(event, Scope::kPrivate);
  std::map<std::string, int> writes;
  alignas(inotify_event) char buf[4096];
  // The descriptor does not block, so read fails once all events are taken and the loop ends. One
  // read can return several events.
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
    for (char* p = buf; p < buf + n;) {
      auto* e = reinterpret_cast<inotify_event*>(p);
      if (e->len > 0) ++writes[e->name];
      // Events vary in length: the fixed part is followed by len bytes that hold the name with its
      // padding. The buffer is aligned for the structure because the first event is read in place.
      p += sizeof(inotify_event) + e->len;
    }
  ::close(fd);
  // New to their store, both are written whole: the file and its new journal.
  const std::string teamFile = std::filesystem::path(probe_->ledgerFilePath(team)).filename().string();
  const std::string journal(SyncLedgerStore::kJournalSuffix);
  // Two zones were touched, and the personal one by three changes, yet each file appears once.
  // Saving after each record would show higher numbers.
  EXPECT_EQ(writes, (std::map<std::string, int>{
                        {"sync.plist", 1}, {"sync.plist" + journal, 1}, {teamFile, 1}, {teamFile + journal, 1}}));

  const SyncLedger& personal = probe_->ledgers().at(zone);
  // The entry takes the item as the app had it when it was sent. Reading it back from the record
  // could lose something, and the next comparison would then find a difference and send the item
  // again.
  EXPECT_EQ(personal.entries.at(sent.recordName()).item(), sent);  // the in-flight item, not a decoding
  EXPECT_EQ(personal.entries.at(sent.recordName()).schema(), 5);
  EXPECT_EQ(personal.entries.at(earlier.recordName()).item(), earlier);
  EXPECT_FALSE(personal.entries.contains(gone.recordName()));
  EXPECT_FALSE(personal.entries.contains("thing-1"));
  EXPECT_TRUE(probe_->inFlight().empty());
}

TEST_F(CloudSyncTest, RefusedChangesAreHandledByTheirCode) {
  startSettled();
  const SyncZone own = SyncZone::personal(), foreign = teamZone("_someone");
  const SyncedItem known = host("known"), knownHere = host("known-here"), fresh = host("fresh");
  // The app's copy of the known item, edited since the last exchange. What is put back after a
  // refusal must be the ledger's version and not this one.
  const SyncedItem knownEdited = hostAt(known.as<hosts::SavedHost>()->id, "known, edited", 5);
  using C = CloudErrorCode;
  enum class Change { save, remove };
  struct Case {
    const char* what;
    Change change;
    C code;
    bool foreignZone;
    SyncedItem item;          // whose record fails
    // A retired name stands for an old record being cleared away. If deleting it is refused, its
    // entry and its retired mark go, and nothing is put back into the app.
    bool retiredName;         // the ledger holds its name as retired
    bool kept;                // the ledger keeps its entry afterwards
    // Holds for a save that fails because the record is gone: its entry with the old version is
    // dropped and the save queued again, so that the record is made anew. A delete that finds no
    // record is done.
    bool sentAgain;           // a pending save comes back
    bool dropsForeign;
    // After a refused permission the app returns to what the service has: a known item is restored
    // from the ledger, one that was never on the service is removed.
    std::vector<SyncedItem> restored, removed;  // put back into the app
    std::string log;          // an error line, if reported
  } cases[] = {
      {"save refused, known", Change::save, C::permissionFailure, false, known, false, true, false, false, {known}, {}, ""},
      {"save refused, never on the service", Change::save, C::permissionFailure, false, fresh, false, false, false, false, {}, {fresh}, ""},
      {"delete refused, retired name", Change::remove, C::permissionFailure, false, known, true, false, false, false, {}, {}, ""},
      {"delete refused, known", Change::remove, C::permissionFailure, false, known, false, true, false, false, {known}, {}, ""},
      {"save of a record gone", Change::save, C::unknownItem, false, known, false, false, true, false, {}, {}, ""},
      {"delete of a record gone", Change::remove, C::unknownItem, false, known, false, false, false, false, {}, {}, ""},
      {"save conflict without the server's record", Change::save, C::serverRecordChanged, false, known, false, true, false, false, {}, {}, ""},
      {"delete conflict", Change::remove, C::serverRecordChanged, false, known, false, true, false, false, {}, {},
       "E sync: deleting " + known.recordName() + " failed: CloudError.serverRecordChanged (14)"},
      {"save in someone's vanished zone", Change::save, C::zoneNotFound, true, known, false, false, false, true, {}, {}, ""},
      {"delete in someone's deleted zone", Change::remove, C::userDeletedZone, true, known, false, false, false, true, {}, {}, ""},
      {"delete in an own vanished zone", Change::remove, C::zoneNotFound, false, known, false, true, false, false, {}, {}, ""},
      {"save otherwise refused", Change::save, C::invalidArguments, false, known, false, true, false, false, {}, {},
       "E sync: saving " + known.recordName() + " failed: CloudError.invalidArguments (12)"},
      {"delete otherwise refused", Change::remove, C::invalidArguments, false, known, false, true, false, false, {}, {},
       "E sync: deleting " + known.recordName() + " failed: CloudError.invalidArguments (12)"},
  };
  auto& privateState = probe_->engine(Scope::kPrivate)->state();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SyncZone zone = c.foreignZone ? foreign : own;
    SyncLedger ledger = agreedOn(zone, {known, knownHere});
    if (c.retiredName) ledger.retired.insert(c.item.recordName());
    probe_->ledgers().insert_or_assign(zone, ledger);
    probe_->stores().insert_or_assign(zone, SyncLedgerStore(probe_->ledgerFilePath(zone)));
    // The app holds the edited version, except where the case is about an item the service never
    // had.
    source_->itemsOf[zone] = {c.item == fresh ? fresh : knownEdited, knownHere};
    source_->calls.clear();
    source_->applied.clear();
    privateState.remove(privateState.pendingRecordZoneChanges());
    probe_->setPhase({Kind::kWorking, {}});
    const std::size_t before = lines().size();

    const clouddb::RecordID id{c.item.recordName(), zone.zoneID()};
    // Put in flight for deletes too, but only a failed save has to take it out again; the check
    // below looks at saves alone.
    probe_->inFlight().insert_or_assign(id, c.item);
    ev::SentRecordZoneChanges event;
    if (c.change == Change::save) {
      event.failedRecordSaves = {{recordOf(c.item, zone), CloudError(c.code)}};
    } else {
      event.failedRecordDeletes = {{id, CloudError(c.code)}};
    }
    probe_->handle(event, Scope::kPrivate);

    if (c.dropsForeign) {
      EXPECT_FALSE(probe_->ledgers().contains(foreign));
      EXPECT_EQ(source_->calls, std::vector<std::string>{"zoneGone " + foreign.name});
    } else {
      EXPECT_EQ(probe_->ledgers().at(zone).entries.contains(c.item.recordName()), c.kept);
      // Whatever the code, the name is no longer retired afterwards.
      EXPECT_FALSE(probe_->ledgers().at(zone).retired.contains(c.item.recordName()));
    }
    if (c.change == Change::save) {
      EXPECT_FALSE(probe_->inFlight().contains(id));
    }
    const auto pending = privateState.pendingRecordZoneChanges();
    std::vector<PendingRecordZoneChange> wanted;
    if (c.sentAgain) wanted.push_back({PendingRecordZoneChange::Kind::saveRecord, id});
    EXPECT_EQ(pending, wanted);
    if (c.restored.empty() && c.removed.empty()) {
      EXPECT_TRUE(source_->applied.empty());
    } else {
      // One call carries all that is put back or removed in the zone.
      ASSERT_EQ(source_->applied.size(), 1u);
      EXPECT_EQ(source_->applied[0].received, c.restored);
      EXPECT_EQ(source_->applied[0].removed, c.removed);
    }
    const auto now = lines();
    std::vector<std::string> errors;
    // Only the lines from this case on, since an earlier case may have logged an error with the
    // same text.
    for (std::size_t i = before; i < now.size(); ++i)
      if (now[i].starts_with("E ")) errors.push_back(now[i]);
    if (c.log.empty()) {
      EXPECT_TRUE(errors.empty()) << errors.front();
    } else {
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_TRUE(errors[0].starts_with(c.log)) << errors[0];
    }
    probe_->inFlight().clear();
  }
}

TEST_F(CloudSyncTest, ConflictsInOneZoneAreSentAgainOrApplied) {
  startSettled();
  const SyncZone zone = SyncZone::personal();
  const hosts::Uuid a = hosts::Uuid::random(), b = hosts::Uuid::random();
  // Times decide: a was edited here at 300 and there at 200, so the local version stays and is
  // sent again. b is the other way round, 200 here and 300 there, so the service's version goes to
  // the app.
  const SyncedItem aAgreed = hostAt(a, "a", 100), aHere = hostAt(a, "a here", 300), aThere = hostAt(a, "a there", 200);
  const SyncedItem bAgreed = hostAt(b, "b", 100), bHere = hostAt(b, "b here", 200), bThere = hostAt(b, "b there", 300);
  probe_->ledgers().insert_or_assign(zone, agreedOn(zone, {aAgreed, bAgreed}));
  source_->itemsOf[zone] = {aHere, bHere};
  auto& state = probe_->engine(Scope::kPrivate)->state();
  state.remove(state.pendingRecordZoneChanges());
  auto conflict = [&](const SyncedItem& there) {
    // The conflict carries the service's record, which lets the controller decide at once without
    // fetching it.
    return CloudError(CloudErrorCode::serverRecordChanged).setServerRecord(recordOf(there));
  };
  ev::SentRecordZoneChanges event;
  event.failedRecordSaves = {{recordOf(aHere), conflict(aThere)}, {recordOf(bHere), conflict(bThere)}};
  probe_->handle(event, Scope::kPrivate);

  EXPECT_EQ(state.pendingRecordZoneChanges(),
            (std::vector<PendingRecordZoneChange>{{PendingRecordZoneChange::Kind::saveRecord, {aHere.recordName(), zone.zoneID()}}}));
  ASSERT_EQ(source_->applied.size(), 1u);
  EXPECT_EQ(source_->applied[0].received, std::vector<SyncedItem>{bThere});
  // The ledger holds the service's versions of both.
  EXPECT_EQ(probe_->ledgers().at(zone).entries.at(aHere.recordName()).item(), aThere);
  EXPECT_EQ(probe_->ledgers().at(zone).entries.at(bHere.recordName()).item(), bThere);
}

TEST_F(CloudSyncTest, AMissingOwnZoneIsMadeAgainWithAllItsFailedSaves) {
  startSettled();
  const SyncZone zone = SyncZone::personal(), team = teamZone();
  const SyncedItem a = host("a"), b = host("b"), c = host("c"), t = host("t");
  source_->itemsOf[zone] = {a, b, c};
  auto& state = probe_->engine(Scope::kPrivate)->state();
  state.remove(state.pendingRecordZoneChanges());
  state.remove(state.pendingDatabaseChanges());
  ASSERT_TRUE(probe_->zonesSaved().contains(zone));
  // Kept with the clock moved on, to show that this exchange does not count as a successful one.
  const auto synced = sync_->lastSynced();
  wallNow_ += 5s;

  probe_->handle(ev::WillSendChanges{}, Scope::kPrivate);
  ev::SentRecordZoneChanges event;
  // Two saves find the zone missing, one finds its record missing, and one fails for another
  // reason in another zone. The last is reported and does not come back.
  event.failedRecordSaves = {{recordOf(a), CloudError(CloudErrorCode::zoneNotFound)},
                             {recordOf(b), CloudError(CloudErrorCode::unknownItem)},
                             {recordOf(c), CloudError(CloudErrorCode::zoneNotFound)},
                             {recordOf(t, team), CloudError(CloudErrorCode::invalidArguments)}};
  probe_->handle(event, Scope::kPrivate);
  probe_->handle(ev::DidSendChanges{}, Scope::kPrivate);

  auto save = [&](const SyncedItem& item) {
    return PendingRecordZoneChange{PendingRecordZoneChange::Kind::saveRecord, {item.recordName(), zone.zoneID()}};
  };
  // b went back for its own reason first; every failed save of the zone goes back once.
  EXPECT_EQ(state.pendingRecordZoneChanges(), (std::vector<PendingRecordZoneChange>{save(b), save(a), save(c)}));
  // The zone's creation is queued once for two failed saves. The zone counted as saved in this
  // run, so that memory has to be cleared before it can be queued again, and set anew by queueing.
  EXPECT_EQ(state.pendingDatabaseChanges(),
            (std::vector<clouddb::PendingDatabaseChange>{{clouddb::PendingDatabaseChange::Kind::saveZone, zone.zoneID()}}));
  EXPECT_TRUE(probe_->zonesSaved().contains(zone));
  EXPECT_TRUE(probe_->exchangeFailed());
  EXPECT_EQ(sync_->lastSynced(), synced);
}

// ---- against norvo-server --------------------------------------------------

// One server for every test of this binary that needs one; each test signs
// in an account of its own.
// ---- reading zones again ------------------------------------------------------

// The zone's records as the service now has them, saved straight to it.
std::vector<clouddb::Record> putOnService(clouddb::CloudDatabase& db, const SyncZone& zone,
                                          const std::vector<SyncedItem>& items) {
  std::vector<clouddb::Record> records;
  for (const SyncedItem& item : items) records.push_back(recordOf(item, zone));
  // Written with the policy that ignores what is there, so a test can put a newer version over an
  // older one without knowing its change tag.
  auto saved = db.modifyRecords(records, {}, clouddb::SavePolicy::allKeys, false);
  std::vector<clouddb::Record> out;
  if (!saved) {
    ADD_FAILURE() << saved.error().text();
    return out;
  }
  for (auto& result : saved->saved) {
    // A record the service refused is left out, so the result can be shorter than the items.
    // Callers that need a record take it with at(), which throws if it is missing.
    if (result.result) out.push_back(*result.result);
  }
  return out;
}

// Adds watched databases and direct calls for the two ways of reading again: all zones, or a
// single one. The helpers wait for the callback, so a test goes on when the read has ended.
class CloudSyncCatchUpTest : public CloudSyncTest {
 protected:
  // Started with the service's databases watched.
  void startWatched() {
    // Set before the start, so the controller's engines and reads get the watchers. Databases got
    // from cloud_.device() go round them, and what a test writes there is not counted.
    held_->watchedPrivate = std::make_shared<WatchedDatabase>(cloud_.device(user_)->privateDatabase());
    held_->watchedShared = std::make_shared<WatchedDatabase>(cloud_.device(user_)->sharedDatabase());
    held_->watchedPrivate->nudge = held_->watchedShared->nudge = queue_;
    startSettled();
    source_->calls.clear();
  }
  std::shared_ptr<clouddb::CloudDatabase> serviceDB() { return cloud_.device(user_)->privateDatabase(); }
  // Runs a full catch-up to its end.
  void catchUpAll() {
    bool done = false;
    probe_->catchUpAll([&] { done = true; });
    ASSERT_TRUE(runUntil([&] { return done; }));
  }
  // Reads one zone; gives whether it caught up.
  bool read(const SyncZone& zone) {
    std::optional<bool> caughtUp;
    probe_->readZone(zone, [&](bool complete) { caughtUp = complete; });
    // EXPECT and not ASSERT, since this method returns a value; if the callback does not come, the
    // result is false like that of an incomplete read.
    EXPECT_TRUE(runUntil([&] { return caughtUp.has_value(); }));
    return caughtUp.value_or(false);
  }
  int caughtUps() const { return static_cast<int>(std::count(source_->calls.begin(), source_->calls.end(), "caughtUp")); }
};

TEST_F(CloudSyncCatchUpTest, ListingsAreComparedWithTheLedgersOfTheirDatabase) {
  startWatched();
  ASSERT_TRUE(serviceDB()->modifyZones({{"Other"}}, {}));
  // The personal zone was deleted elsewhere; its ledger still has entries.
  ASSERT_TRUE(serviceDB()->modifyZones({}, {SyncZone::personal().zoneID()}));
  SyncLedger& personal = probe_->ledgers().at(SyncZone::personal());
  // Entries without a listed zone behind them are the sign that the zone was deleted. Without
  // entries, the same listing would mean nothing was lost.
  personal = agreedOn(SyncZone::personal(), {host("p")});
  personal.engineState = clouddb::Bytes{1, 2};
  // Unlisted: an own team zone and a foreign one with entries, and one
  // without; a foreign zone's name listed in the private database counts
  // for nothing.
  const SyncZone ownGone = teamZone(), ownEmpty = teamZone(), foreign = teamZone("_olga");
  // A zone with the foreign zone's name, but in the user's own database. Looking at names alone
  // would take the foreign zone as still there.
  ASSERT_TRUE(serviceDB()->modifyZones({SyncZone{foreign.name}.zoneID()}, {}));
  for (const SyncZone& zone : {ownGone, foreign})
    probe_->ledgers().insert_or_assign(zone, agreedOn(zone, {host("t")}));
  probe_->ledger(ownEmpty);

  catchUpAll();
  EXPECT_TRUE(probe_->ledgers().at(SyncZone::personal()).entries.empty());
  // The reset takes the entries and keeps the engine's saved state, which is not about single
  // records.
  EXPECT_EQ(probe_->ledgers().at(SyncZone::personal()).engineState, (clouddb::Bytes{1, 2}));
  // Not listed either, but nothing was ever agreed in it, so there is no loss to tell the app of.
  EXPECT_TRUE(probe_->ledgers().contains(ownEmpty));
  // The private database's listing is worked through before the shared one's, and caughtUp closes
  // the round.
  EXPECT_EQ(source_->calls, (std::vector<std::string>{"zoneGone " + ownGone.name, "zoneGone " + foreign.name,
                                                      "caughtUp"}));
  EXPECT_EQ(probe_->lastCatchUp(), wallNow_);
  // Neither the zone of no group nor the personal zone was read; the
  // listed team zone was.
  for (const auto& keys : held_->watchedPrivate->keysAsked) EXPECT_TRUE(keys.has_value());
  // One request in all, with a list of fields. A personal zone that is not listed is not read,
  // since that could only fail.
  EXPECT_EQ(held_->watchedPrivate->keysAsked.size(), 1u);
  int goneLines = 0;
  for (const auto& line : lines()) goneLines += line == "N sync: the zone is gone; sending everything again";
  EXPECT_EQ(goneLines, 1);
  EXPECT_FALSE(logged("Other"));

  // Again, with the ledger now empty: nothing more is logged.
  catchUpAll();
  goneLines = 0;
  for (const auto& line : lines()) goneLines += line == "N sync: the zone is gone; sending everything again";
  EXPECT_EQ(goneLines, 1);
}

TEST_F(CloudSyncCatchUpTest, AFailureLeavesTheCatchUpIncomplete) {
  struct Case {
    const char* name;
    FakeCloud::Call call;
    // Two in both cases: a failed listing of one database does not keep the other from being
    // listed.
    int listings;  // both databases are listed all the same
  } cases[] = {
      {"private listing", FakeCloud::Call::allZones, 2},
      {"a zone's read", FakeCloud::Call::recordZoneChanges, 2},
  };
  startWatched();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    source_->calls.clear();
    // Clears the date and keeps the cleared value to compare with. An incomplete round must not
    // set it, or the next full catch-up would be put off by 300 seconds.
    const auto last = probe_->lastCatchUp() = std::nullopt;
    const int listed = cloud_.calls(FakeCloud::Call::allZones);
    cloud_.failNext(c.call, CloudError(CloudErrorCode::serviceUnavailable, "busy"));
    catchUpAll();
    EXPECT_EQ(cloud_.calls(FakeCloud::Call::allZones), listed + c.listings);
    EXPECT_EQ(caughtUps(), 0);
    EXPECT_EQ(probe_->lastCatchUp(), last);
    // The mark is taken back after a failure too; otherwise no later catch-up could begin.
    EXPECT_FALSE(probe_->catchingUp());
  }
  EXPECT_TRUE(logged("E sync: listing the zones (private) failed"));
  EXPECT_TRUE(logged("E sync: catch up Norvo failed"));
}

TEST_F(CloudSyncCatchUpTest, SyncNowShowsItsExchangeAndEndsAnEarlierProblemOnceItGoesThrough) {
  startWatched();
  std::vector<Kind> seen;
  // Each change of phase in order, so a phase that shows only for a moment is seen as well.
  auto subscription = sync_->subscribe([&] { seen.push_back(sync_->phase().kind); });
  // The service does not answer: the problem shows.
  cloud_.failNext(FakeCloud::Call::allZones, CloudError(CloudErrorCode::networkFailure, "offline"));
  sync_->syncNow();
  // Also waits for the failed round to end, because a syncNow during it would find a catch-up
  // still under way.
  ASSERT_TRUE(runUntil([&] { return sync_->phase().kind == Kind::kProblem && !probe_->catchingUp(); }));
  EXPECT_EQ(seen, (std::vector<Kind>{Kind::kWorking, Kind::kProblem}));
  // It answers again, with nothing to send either way: up to date.
  seen.clear();
  sync_->syncNow();
  ASSERT_TRUE(runUntil([&] { return sync_->phase().kind == Kind::kUpToDate; }));
  EXPECT_EQ(seen, (std::vector<Kind>{Kind::kWorking, Kind::kUpToDate}));
  // Without an account it stays so.
  probe_->setPhase({Kind::kNoAccount, {}});
  sync_->syncNow();
  queue_->runPending();
  EXPECT_EQ(sync_->phase().kind, Kind::kNoAccount);
}

TEST_F(CloudSyncCatchUpTest, ASecondCatchUpDuringOneReturnsAtOnce) {
  startWatched();
  held_->watchedPrivate->holdFirstPage = true;
  bool first = false, second = false;
  probe_->catchUpAll([&] { first = true; });
  ASSERT_TRUE(runUntil([&] { return held_->watchedPrivate->held(); }));
  const int begun = probe_->fullCatchUps();
  probe_->catchUpAll([&] { second = true; });
  // Called back before catchUpAll returns, without the queue being run, and without being counted
  // as a round of its own. A caller waiting for the callback is not left hanging.
  EXPECT_TRUE(second);
  EXPECT_FALSE(first);
  EXPECT_EQ(probe_->fullCatchUps(), begun);
  held_->watchedPrivate->release();
  ASSERT_TRUE(runUntil([&] { return first; }));
  EXPECT_EQ(caughtUps(), 1);
}

TEST_F(CloudSyncCatchUpTest, AReadAsksForEveryFieldButTheFile) {
  startWatched();
  ASSERT_TRUE(read(SyncZone::personal()));
  ASSERT_FALSE(held_->watchedPrivate->keysAsked.empty());
  const clouddb::DesiredKeys& keys = held_->watchedPrivate->keysAsked.back();
  ASSERT_TRUE(keys.has_value());
  // All fields an item is read from, and no file: the catch-up would otherwise download each file
  // again just to compare records.
  EXPECT_TRUE(std::equal(keys->begin(), keys->end(), SyncedItem::kRecordFields.begin(), SyncedItem::kRecordFields.end()));
  EXPECT_EQ(std::count(keys->begin(), keys->end(), std::string(SyncedItem::kFileKey)), 0);
}

TEST_F(CloudSyncCatchUpTest, AZoneOfManyPagesIsReadWhole) {
  startWatched();
  std::vector<SyncedItem> items;
  // 250 records come as pages of 100, 100 and 50, hence three requests and three calls of apply.
  for (int i = 0; i < 250; ++i) items.push_back(host(fmt::format("h{}", i)));
  putOnService(*serviceDB(), SyncZone::personal(), items);
  // Three pages of the fake's hundred; the next is asked for ahead unless
  // only decoding tells where a page ends.
  for (bool unplaced : {false, true}) {
    SCOPED_TRACE(unplaced ? "unplaced pages" : "placed pages");
    // Emptied for each round, so that all records are new again and reach the source a second
    // time.
    probe_->ledgers().at(SyncZone::personal()).entries.clear();
    held_->watchedPrivate->unplacedPages = unplaced;
    held_->watchedPrivate->keysAsked.clear();
    source_->applied.clear();
    ASSERT_TRUE(read(SyncZone::personal()));
    EXPECT_EQ(held_->watchedPrivate->keysAsked.size(), 3u);
    // Each page reaches the source as it comes, never the zone at once.
    ASSERT_EQ(source_->applied.size(), 3u);
    std::vector<SyncedItem> received;
    for (const auto& applied : source_->applied) {
      // The app gets at most a page at a time, which keeps a large zone from arriving in a single
      // step.
      EXPECT_LE(applied.received.size(), 100u);
      received.insert(received.end(), applied.received.begin(), applied.received.end());
    }
    EXPECT_THAT(received, ::testing::UnorderedElementsAreArray(items));
    EXPECT_EQ(probe_->ledgers().at(SyncZone::personal()).entries.size(), items.size());
  }
}

// A read cut off after its first page keeps what that page brought and
// takes nothing as deleted: what the lost pages held is unknown.
TEST_F(CloudSyncCatchUpTest, AReadCutOffKeepsWhatCameAndDeletesNothing) {
  const SyncedItem gone = host("gone");
  source_->itemsOf[SyncZone::personal()] = {gone};
  startWatched();
  // The first send pass put the item on the service and into the ledger, so its later absence
  // there is a real deletion.
  ASSERT_TRUE(probe_->ledgers().at(SyncZone::personal()).entries.contains(gone.recordName()));
  ASSERT_TRUE(serviceDB()->deleteRecord({gone.recordName(), SyncZone::personal().zoneID()}));
  std::vector<SyncedItem> items;
  for (int i = 0; i < 150; ++i) items.push_back(host(fmt::format("h{}", i)));
  putOnService(*serviceDB(), SyncZone::personal(), items);
  held_->watchedPrivate->laterPagesFail = CloudError(CloudErrorCode::serviceUnavailable, "busy");
  source_->applied.clear();
  EXPECT_FALSE(read(SyncZone::personal()));
  ASSERT_EQ(source_->applied.size(), 1u);
  const std::size_t first = source_->applied[0].received.size();
  EXPECT_GT(first, 0u);
  EXPECT_LT(first, items.size());
  EXPECT_TRUE(source_->applied[0].removed.empty());
  const SyncLedger& ledger = probe_->ledgers().at(SyncZone::personal());
  EXPECT_TRUE(ledger.entries.contains(gone.recordName()));
  // The records of the first page and the deleted item, whose entry has to stay while it is
  // unknown whether a later page would have brought it.
  EXPECT_EQ(ledger.entries.size(), first + 1);
  EXPECT_EQ(SyncLedgerStore(ledgerPath()).load().entries, ledger.entries);
  EXPECT_TRUE(logged("E sync: catch up Norvo failed"));

  // Read whole, the rest arrives and the deletion is decided.
  held_->watchedPrivate->laterPagesFail.reset();
  source_->applied.clear();
  EXPECT_TRUE(read(SyncZone::personal()));
  std::vector<SyncedItem> removed;
  std::size_t received = 0;
  for (const auto& applied : source_->applied) {
    received += applied.received.size();
    removed.insert(removed.end(), applied.removed.begin(), applied.removed.end());
  }
  // What the cut-off read already noted in the ledger is equal now and is not handed over again,
  // so only the rest arrives.
  EXPECT_EQ(received, items.size() - first);
  EXPECT_EQ(removed, std::vector<SyncedItem>{gone});
  EXPECT_FALSE(probe_->ledgers().at(SyncZone::personal()).entries.contains(gone.recordName()));
}

TEST_F(CloudSyncCatchUpTest, ARecordTheEnginesChangedDuringTheReadIsLeftAlone) {
  const hosts::Uuid id = hosts::Uuid::random();
  const SyncedItem old = hostAt(id, "old", 100), other = host("other");
  source_->itemsOf[SyncZone::personal()] = {old, other};
  startWatched();
  // Both changed on the service by another device.
  const SyncedItem newer = hostAt(id, "newer", 200), otherNewer = hostAt(other.as<hosts::SavedHost>()->id, "o2", 300);
  // On the service before the read begins, so the held page contains both of these versions.
  putOnService(*serviceDB(), SyncZone::personal(), {newer, otherNewer});
  held_->watchedPrivate->holdFirstPage = true;
  std::optional<bool> caughtUp;
  probe_->readZone(SyncZone::personal(), [&](bool complete) { caughtUp = complete; });
  ASSERT_TRUE(runUntil([&] { return held_->watchedPrivate->held(); }));
  // Meanwhile an engine delivers a still newer version of the first.
  const SyncedItem newest = hostAt(id, "newest", 400);
  const clouddb::Record delivered = putOnService(*serviceDB(), SyncZone::personal(), {newest}).at(0);
  // While the read waits, the ledger moves on to the newest version. The page in hand is now older
  // than the ledger for this record.
  probe_->handle(ev::FetchedRecordZoneChanges{{delivered}, {}}, Scope::kPrivate);
  // Drops the call the engine's event made, so that only the read's own remains to be counted.
  source_->applied.clear();
  held_->watchedPrivate->release();
  ASSERT_TRUE(runUntil([&] { return caughtUp.has_value(); }));
  EXPECT_TRUE(*caughtUp);
  ASSERT_EQ(source_->applied.size(), 1u);
  // The page's older version must not replace the newer one. The other record did not change
  // during the read and is taken as usual.
  EXPECT_EQ(source_->applied[0].received, std::vector<SyncedItem>{otherNewer});
  EXPECT_EQ(probe_->ledgers().at(SyncZone::personal()).entries.at(newest.recordName()).item(), newest);
}

TEST_F(CloudSyncCatchUpTest, AFailedReadEndsByItsCode) {
  startWatched();
  struct Case {
    const char* name;
    bool personal;
    CloudErrorCode code;
    // A missing zone counts as caught up, because there is nothing left to read in it. For another
    // error it stays open whether something was missed, and the ledger is left as it was.
    bool caughtUp;
    const char* heard;  // by the source
  } cases[] = {
      {"team zone not found", false, CloudErrorCode::zoneNotFound, true, "zoneGone"},
      {"team zone deleted by the user", false, CloudErrorCode::userDeletedZone, true, "zoneGone"},
      {"personal zone not found", true, CloudErrorCode::zoneNotFound, true, nullptr},
      {"another error", false, CloudErrorCode::serviceUnavailable, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    source_->calls.clear();
    const SyncZone zone = c.personal ? SyncZone::personal() : teamZone();
    probe_->ledgers().insert_or_assign(zone, agreedOn(zone, {host("t")}));
    probe_->stores().insert_or_assign(zone, SyncLedgerStore(probe_->ledgerFilePath(zone)));
    const SyncLedger before = probe_->ledgers().at(zone);
    cloud_.failNext(FakeCloud::Call::recordZoneChanges, CloudError(c.code, "no"));
    EXPECT_EQ(read(zone), c.caughtUp);
    if (c.heard) {
      EXPECT_EQ(source_->calls, std::vector<std::string>{std::string(c.heard) + " " + zone.name});
      EXPECT_FALSE(probe_->ledgers().contains(zone));
    } else if (c.personal) {
      // The personal zone is emptied, in memory and on disk, and not dropped, so that its items
      // are sent again.
      EXPECT_TRUE(probe_->ledgers().at(zone).entries.empty());
      EXPECT_TRUE(SyncLedgerStore(ledgerPath()).load().entries.empty());
    } else {
      EXPECT_EQ(probe_->ledgers().at(zone), before);
      EXPECT_TRUE(logged("E sync: catch up " + zone.description() + " failed"));
    }
  }
}

TEST_F(CloudSyncCatchUpTest, ATeamZonesShareIsFoundAmongItsRecordsOrByName) {
  startWatched();
  const SyncZone team = teamZone();
  ASSERT_TRUE(serviceDB()->modifyZones({team.zoneID()}, {}));
  ASSERT_TRUE(serviceDB()->modifyRecords({clouddb::Record::zoneShare(team.zoneID(), "ops")}, {},
                                         clouddb::SavePolicy::allKeys, false));
  struct Case {
    const char* name;
    // When the records contain no share, the controller asks for the share record by its fixed
    // name. If that fails as well, the source hears of no share, but the zone still counts as
    // read.
    bool hideShares;
    bool failByName;
    int told;
  } cases[] = {{"among the records", false, false, 1}, {"by name", true, false, 1}, {"by name, failing", true, true, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    source_->calls.clear();
    held_->watchedPrivate->hideShares = c.hideShares;
    if (c.failByName) cloud_.failNext(FakeCloud::Call::records, CloudError(CloudErrorCode::serviceUnavailable, "no"));
    EXPECT_TRUE(read(team));
    EXPECT_EQ(std::count(source_->calls.begin(), source_->calls.end(), "teamShare"), c.told);
  }
}

// A record the service holds but could not give is no deletion, and the
// zone is not caught up.
TEST_F(CloudSyncCatchUpTest, ARecordThatFailedToReadIsNotTakenAsDeleted) {
  const SyncedItem kept = host("kept"), other = host("other");
  source_->itemsOf[SyncZone::personal()] = {kept, other};
  startWatched();
  ASSERT_TRUE(probe_->ledgers().at(SyncZone::personal()).entries.contains(kept.recordName()));
  // The service reports this record as failed instead of leaving it out. Taking it as absent would
  // delete the item in the app.
  held_->watchedPrivate->failing = {kept.recordName()};
  source_->applied.clear();
  catchUpAll();
  EXPECT_TRUE(source_->applied.empty());
  EXPECT_TRUE(probe_->ledgers().at(SyncZone::personal()).entries.contains(kept.recordName()));
  EXPECT_EQ(caughtUps(), 0);
  EXPECT_TRUE(logged("E sync: catch up Norvo failed"));
}

// ---- team zones ----------------------------------------------------------------

class CloudSyncTeamTest : public CloudSyncCatchUpTest {
 protected:
  // The service's answer to an operation that answers through a callback.
  template <class T, class Start>
  T answer(Start start) {
    std::optional<T> got;
    start([&](T value) { got = std::move(value); });
    EXPECT_TRUE(runUntil([&] { return got.has_value(); }));
    // If no answer came in time, value() throws and ends the test here, instead of going on with
    // an invented result.
    return std::move(got).value();
  }
  clouddb::CloudResult<clouddb::Record> share(const SyncZone& zone, const std::string& title) {
    return answer<clouddb::CloudResult<clouddb::Record>>([&](auto done) { sync_->share(zone, title, done); });
  }
  clouddb::CloudResult<void> leave(const SyncZone& zone) {
    return answer<clouddb::CloudResult<void>>([&](auto done) { sync_->leave(zone, done); });
  }

  // Another user, who shares a zone of their own with this one.
  struct Sharer {
    std::string userID;
    std::shared_ptr<clouddb::CloudContainer> device;
    SyncZone zone;  // as the sharer names it
    std::optional<clouddb::ShareMetadata> metadata;  // of the invitation, as this user opens it
  };
  Sharer sharer(clouddb::PersonName name = {"Olga", "Berg"}, std::string email = "olga@example.org") {
    Sharer out;
    out.userID = cloud_.addUser(std::move(name), std::move(email)).userID;
    out.device = cloud_.device(out.userID);
    out.zone = teamZone();
    auto db = out.device->privateDatabase();
    EXPECT_TRUE(db->modifyZones({out.zone.zoneID()}, {}));
    clouddb::Record invitation = clouddb::Record::zoneShare(out.zone.zoneID(), "ops");
    clouddb::Participant invite;
    invite.identity.userID = user_;
    invite.permission = clouddb::SharePermission::readWrite;
    invitation.share()->participants.push_back(invite);
    auto saved = db->modifyRecords({invitation}, {}, clouddb::SavePolicy::allKeys, false);
    EXPECT_TRUE(saved && saved->saved.at(0).result);
    // Looked up as this user, because the metadata is what accept() takes. The fake counts this as
    // a call of shareMetadata, which a test that counts lookups has to allow for.
    auto metadata = held_->shareMetadata(saved->saved.at(0).result->share()->url);
    EXPECT_TRUE(metadata) << metadata.error().text();
    out.metadata = metadata ? std::optional(*metadata) : std::nullopt;
    return out;
  }
};

TEST_F(CloudSyncTeamTest, SharingGivesTheZonesOneShare) {
  startWatched();
  const SyncZone team = teamZone();
  auto made = share(team, "ops");
  ASSERT_TRUE(made) << made.error().text();
  ASSERT_NE(made->share(), nullptr);
  EXPECT_EQ(made->share()->title, "ops");
  EXPECT_EQ(made->share()->publicPermission, clouddb::SharePermission::none);
  EXPECT_TRUE(probe_->zonesSaved().contains(team));
  // A single write, and one that fails if a share is already there. Another device's share cannot
  // be overwritten that way.
  EXPECT_EQ(held_->watchedPrivate->policies, std::vector<clouddb::SavePolicy>{clouddb::SavePolicy::ifServerRecordUnchanged});

  // Shared again under a new name: the same share, its title kept.
  auto again = share(team, "renamed");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->share()->title, "ops");
  // The same change tag shows that the existing share was returned and not written again under the
  // new title.
  EXPECT_EQ(*again->changeTag(), *made->changeTag());
  auto existing = answer<std::optional<clouddb::Record>>([&](auto done) { sync_->existingShare(team, done); });
  ASSERT_TRUE(existing.has_value());
  EXPECT_EQ(existing->id(), made->id());

  // A share fetch that fails leads to a new share.
  const SyncZone other = teamZone();
  // Not knowing whether a share exists is treated like having none. The write policy still
  // protects one that does exist.
  cloud_.failNext(FakeCloud::Call::records, CloudError(CloudErrorCode::serviceUnavailable, "busy"));
  ASSERT_TRUE(share(other, "dev"));
  // Two writes after three calls of share: the second call only read.
  EXPECT_EQ(held_->watchedPrivate->policies.size(), 2u);
}

TEST_F(CloudSyncTeamTest, TeamOperationsRefuseWhatIsNoOwnTeamZone) {
  startWatched();
  // A share can be made only for a zone the user owns and whose name holds a valid group id. Each
  // zone here breaks one of these two conditions.
  const SyncZone foreign = teamZone("_olga"), noGroup{"team-not-a-uuid"};
  for (const SyncZone& zone : {foreign, noGroup}) {
    SCOPED_TRACE(zone.name);
    auto shared = share(zone, "x");
    ASSERT_FALSE(shared);
    EXPECT_EQ(shared.error().code(), CloudErrorCode::badContainer);
  }
  // The other way round: leaving is for zones of others, and an own zone is ended by deleting it.
  auto left = leave(teamZone());
  ASSERT_FALSE(left);
  EXPECT_EQ(left.error().code(), CloudErrorCode::badContainer);

  sync_->stop();
  auto stopped = share(teamZone(), "x");
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().code(), CloudErrorCode::badContainer);
  // While stopped, the answer is that there is no share, given through the callback and not left
  // out.
  EXPECT_FALSE(answer<std::optional<clouddb::Record>>([&](auto done) { sync_->existingShare(teamZone(), done); }));
}

TEST_F(CloudSyncTeamTest, AcceptingWhileStoppedAcceptsAndNotesTheOwner) {
  startWatched();
  Sharer olga = sharer();
  // An invitation can be opened while sync is off. Accepting then needs a container of its own and
  // must not start the catch-up that a running controller would do.
  sync_->stop();
  const int made = containersMade_, listings = cloud_.calls(FakeCloud::Call::allZones);
  auto accepted = answer<clouddb::CloudResult<void>>([&](auto done) { sync_->accept(*olga.metadata, done); });
  ASSERT_TRUE(accepted) << accepted.error().text();
  EXPECT_EQ(containersMade_, made + 1);
  EXPECT_EQ(cloud_.calls(FakeCloud::Call::allZones), listings);
  // Taken from the invitation, so the owner is the sharer's id and not the default owner; only
  // this form matches the zone in the shared database.
  const SyncZone zone = SyncZone::fromZoneID(olga.metadata->share.id().zone);
  // The owner's name and address are noted now, since the invitation has them and the share as a
  // member reads it may not.
  ASSERT_TRUE(probe_->owners().contains(zone));
  EXPECT_EQ(probe_->owners().at(zone).name, "Olga Berg");
  EXPECT_EQ(probe_->owners().at(zone).contact, "olga@example.org");
  auto shared = cloud_.device(user_)->sharedDatabase()->allZones();
  ASSERT_TRUE(shared);
  EXPECT_EQ(*shared, std::vector<clouddb::ZoneID>{zone.zoneID()});
}

TEST_F(CloudSyncTeamTest, LeavingAZoneAlreadyGoneSucceeds) {
  startWatched();
  struct Case {
    const char* name;
    std::optional<CloudErrorCode> code;
    bool left;
  } cases[] = {{"left", std::nullopt, true},
               {"share gone", CloudErrorCode::unknownItem, true},
               {"zone gone", CloudErrorCode::zoneNotFound, true},
               {"refused", CloudErrorCode::serviceUnavailable, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a sharer and a zone of its own, because the case before may have left its
    // zone.
    Sharer olga = sharer();
    ASSERT_TRUE(held_->accept(*olga.metadata));
    const SyncZone zone = SyncZone::fromZoneID(olga.metadata->share.id().zone);
    // Makes the zone known, so that dropping it reaches the source. Accepting through the
    // container alone tells the controller nothing.
    probe_->ledger(zone);
    source_->calls.clear();
    if (c.code) cloud_.failNext(FakeCloud::Call::deleteRecord, CloudError(*c.code, "no"));
    auto left = leave(zone);
    // When the share or the zone is already missing, the goal is reached and the group is dropped.
    // After another error it is kept in both ledger and app, so the user can try again.
    EXPECT_EQ(left.has_value(), c.left);
    EXPECT_EQ(probe_->ledgers().contains(zone), !c.left);
    EXPECT_EQ(source_->calls, c.left ? std::vector<std::string>{"zoneGone " + zone.name} : std::vector<std::string>{});
  }
}

// Stopping to share while sync was off left the zone on the service, and
// its members kept the group: the deletion now waits for the next start.
TEST_F(CloudSyncTeamTest, AZoneUnsharedWhileStoppedIsDeletedAtTheNextStart) {
  startWatched();
  const SyncZone team = teamZone();
  auto made = share(team, "ops");
  ASSERT_TRUE(made);
  const std::string member = cloud_.addUser({"Max", "Moe"}).userID;
  clouddb::Record invitation = *made;
  clouddb::Participant invite;
  invite.identity.userID = member;
  invitation.share()->participants.push_back(invite);
  // Writes the changed fields of the share the controller made, so that the new member is added to
  // it.
  auto saved = serviceDB()->modifyRecords({invitation}, {}, clouddb::SavePolicy::changedKeys, false);
  ASSERT_TRUE(saved && saved->saved.at(0).result);
  auto memberDevice = cloud_.device(member);
  auto metadata = memberDevice->shareMetadata(saved->saved.at(0).result->share()->url);
  ASSERT_TRUE(metadata && memberDevice->accept(*metadata));
  ASSERT_EQ(memberDevice->sharedDatabase()->allZones()->size(), 1u);

  sync_->stop();
  // Cannot be carried out while stopped, so the zone is put on a list. The list is also written to
  // a file that only its user can read, because the app may end before sync starts again.
  sync_->deleteTeamZone(team);
  EXPECT_EQ(probe_->zonesToDelete(), std::vector<SyncZone>{team});
  struct stat st {};
  const std::string kept = (dir_.path() / CloudSync::kZoneDeletionsFileName).string();
  ASSERT_EQ(::stat(kept.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A new controller (the app started again) reads the list and deletes.
  sync_.reset();
  make();
  startSettled();
  // Seen from the member's side: the zone has left their shared database, so it is deleted on the
  // service and not just forgotten here.
  ASSERT_TRUE(runUntil([&] { return memberDevice->sharedDatabase()->allZones()->empty(); }));
  // Waited for separately, because the service can have deleted the zone before the controller has
  // handled the answer. Only then does the list become empty and its file go.
  ASSERT_TRUE(runUntil([&] { return probe_->zonesToDelete().empty(); }));
  EXPECT_FALSE(std::filesystem::exists(kept));
  EXPECT_FALSE(probe_->ledgers().contains(team));
}

// ---- share state -----------------------------------------------------------------

clouddb::Participant participantOf(clouddb::ShareRole role, clouddb::PersonName name, std::string email = {},
                                   clouddb::AcceptanceStatus acceptance = clouddb::AcceptanceStatus::accepted,
                                   std::string userID = {}) {
  clouddb::Participant p;
  p.role = role;
  p.acceptance = acceptance;
  p.identity.name = std::move(name);
  p.identity.email = std::move(email);
  p.identity.userID = std::move(userID);
  return p;
}

TEST_F(CloudSyncTeamTest, ShareStateAsksForAnUnnamedForeignOwnerOnce) {
  startWatched();
  Sharer olga = sharer();
  // Accepted through the container and not the controller, so no owner has been noted yet and the
  // controller has to ask for the name.
  ASSERT_TRUE(held_->accept(*olga.metadata));
  const SyncZone foreign = SyncZone::fromZoneID(olga.metadata->share.id().zone);
  // As the member reads it: the owner without a name.
  clouddb::Share unnamed;
  // The owner is looked up through the share's address, so the hand-made share needs the real one.
  unnamed.url = olga.metadata->share.share()->url;
  unnamed.participants = {participantOf(clouddb::ShareRole::owner, {}, {}, clouddb::AcceptanceStatus::accepted, olga.userID),
                          participantOf(clouddb::ShareRole::privateUser, {"Ann", "Lee"})};
  unnamed.currentUser = 1;
  clouddb::Share named = unnamed;
  named.participants[0].identity.name = {"Olga", "Berg"};

  struct Case {
    const char* name;
    SyncZone zone;
    const clouddb::Share* share;
  } noLookup[] = {{"own zone", teamZone(), &unnamed}, {"named owner", foreign, &named}};
  for (const Case& c : noLookup) {
    SCOPED_TRACE(c.name);
    probe_->tellShare(*c.share, c.zone);
    queue_->runPending();
    // The one call is from setting up the sharer. An own zone needs no lookup, and neither does a
    // share that already names its owner.
    EXPECT_EQ(cloud_.calls(FakeCloud::Call::shareMetadata), 1);  // the sharer's own, above
    EXPECT_TRUE(probe_->askingOwner().empty());
  }

  // Two quick reports: one lookup, then the latest report filled.
  source_->shares.clear();
  probe_->tellShare(unnamed, foreign);
  clouddb::Share later = unnamed;
  later.publicPermission = clouddb::SharePermission::readOnly;
  // Arrives while the lookup for the first report is under way. It is passed on at once and starts
  // no second lookup.
  probe_->tellShare(later, foreign);
  ASSERT_TRUE(runUntil([&] { return probe_->askingOwner().empty(); }));
  EXPECT_EQ(cloud_.calls(FakeCloud::Call::shareMetadata), 2);
  // Two reports as they came, and a third when the answer is there. The third is the latest report
  // with the owner filled in, as its open link shows.
  ASSERT_EQ(source_->shares.size(), 3u);
  const hosts::TeamShare& filled = source_->shares.back();
  EXPECT_TRUE(filled.openLink);
  EXPECT_EQ(filled.people.at(0).name, "Olga Berg");
  EXPECT_EQ(filled.people.at(0).contact, "olga@example.org");
  // Later reports are filled without asking.
  probe_->tellShare(unnamed, foreign);
  EXPECT_EQ(source_->shares.back().people.at(0).name, "Olga Berg");
  EXPECT_EQ(cloud_.calls(FakeCloud::Call::shareMetadata), 2);

  // An identity with neither name nor contact changes nothing.
  const std::size_t reports = source_->shares.size();
  // An empty answer must not wipe out the name already known, and gives the source no new report.
  probe_->noteOwner(clouddb::UserIdentity{"someone", {}, {}, {}}, foreign);
  EXPECT_EQ(source_->shares.size(), reports);
  EXPECT_EQ(probe_->owners().at(foreign).name, "Olga Berg");
}

TEST_F(CloudSyncTeamTest, ShareLogLinesNameNoOne) {
  startWatched();
  clouddb::Share share;
  share.publicPermission = clouddb::SharePermission::readOnly;
  share.participants = {
      participantOf(clouddb::ShareRole::owner, {"Ann", "Lee"}, "ann@example.org"),
      participantOf(clouddb::ShareRole::privateUser, {}, "max@example.org", clouddb::AcceptanceStatus::removed),
      participantOf(clouddb::ShareRole::privateUser, {"Zoe", ""}, {}, clouddb::AcceptanceStatus::pending),
  };
  share.participants[2].permission = clouddb::SharePermission::readWrite;
  // An index into the participants, here the owner. The log marks that person as this user and
  // says for the others only role, acceptance and whether a name and an address are known.
  share.currentUser = 0;
  const SyncZone team = teamZone();
  probe_->tellShare(share, team);
  EXPECT_TRUE(logged("N sync: the share of " + team.name +
                     ", anyone with the link: owner accepted named contact (this user); viewer removed unnamed "
                     "contact; editor pending named no contact"));
  for (const auto& line : lines()) {
    EXPECT_EQ(line.find("Ann"), std::string::npos) << line;
    EXPECT_EQ(line.find("@example.org"), std::string::npos) << line;
  }
  ASSERT_EQ(source_->shares.size(), 1u);
  EXPECT_TRUE(source_->shares[0].openLink);
  // Three participants are logged and two reach the app: the removed one is no longer part of the
  // team.
  EXPECT_EQ(source_->shares[0].people.size(), 2u);
}

// Two controllers on two signed-in devices of one account, talking to a real server process. Their
// engines sync on their own, so a test sets items, runs the shared queue and waits until both
// sides agree.
class CloudSyncServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = &::norvo::sync::testing::sharedServer(); }

  // One device of the account and its controller, on the test's one main queue.
  struct Peer {
    server::testing::SignedInDevice device;
    std::shared_ptr<ScriptedSource> source = std::make_shared<ScriptedSource>();
    std::unique_ptr<CloudSync> sync;
    std::optional<CloudSyncProbe> probe;
  };

  void SetUp() override {
    // The server is shared with other tests, so the account name has to be new each time.
    const std::string name = server::testing::uniqueAccountName("ann");
    email_ = name + "@example.org";
    const std::string code = server_->addUser(name, email_);
    ASSERT_FALSE(code.empty());
    ASSERT_TRUE(a_.device.signIn(*server_, code));
    // The second device signs in with a code the first one asks for, so both belong to the same
    // account.
    auto enrol = a_.device.accounts->enrolmentCode();
    ASSERT_TRUE(enrol) << enrol.error().text();
    ASSERT_TRUE(b_.device.signIn(*server_, *enrol, "other device"));
    for (Peer* peer : {&a_, &b_}) {
      peer->source->appliesItems = true;
      make(*peer, peer == &a_ ? "a" : "b");
    }
  }

  void make(Peer& peer, const std::string& name) {
    CloudSyncPlatform p;
    p.queue = queue_;
    // Keeps a reference to the peer, so a Peer must stay where it is once make() was called on it;
    // moving it would leave the controller asking the old place for its container.
    p.container = [&peer](const std::string&) { return peer.device.container(); };
    // The debounce runs on the queue's clock, which pump() moves on.
    p.bootTime = [q = queue_] { return std::chrono::duration_cast<std::chrono::nanoseconds>(q->now()); };
    p.timing.retryBase = 1ms;
    // Short delays, since these tests wait for several rounds of sending and fetching.
    p.timing.sendDelay = 20ms;
    p.timing.fetchDelay = 20ms;
    p.engine = [](clouddb::SyncEngineConfiguration config) {
      return std::make_unique<clouddb::SyncEngine>(std::move(config));
    };
    // A folder for each peer, or both controllers would write the same ledger files.
    std::filesystem::create_directories(dir_.path() / name);
    peer.sync = std::make_unique<CloudSync>("org.norvo.app", (dir_.path() / name / "sync.plist").string(), std::move(p));
    peer.probe.emplace(*peer.sync);
  }

  // Runs the main queue until `done`, moving its clock on so debounced
  // sends come due.
  bool pump(const std::function<bool()>& done, std::chrono::seconds limit = 30s) {
    // Unlike the fake-service tests, the clock is moved on while waiting, because a send here
    // follows from a debounce no test advances by hand.
    return queue_->advanceUntil(done, 1s, limit);
  }

  void startSettled(Peer& peer) {
    peer.sync->start(peer.source);
    ASSERT_TRUE(pump([&] { return peer.probe->settled(); }));
  }

  // The peer's current item of that record name, if any.
  static std::optional<SyncedItem> itemOf(const Peer& peer, const std::string& name) {
    auto it = peer.source->itemsOf.find(SyncZone::personal());
    if (it == peer.source->itemsOf.end()) return std::nullopt;
    for (const SyncedItem& item : it->second)
      if (item.recordName() == name) return item;
    return std::nullopt;
  }

  // Only borrowed: the shared server is not stopped at the end of this suite.
  static server::testing::ServerProcess* server_;
  base::testing::TempDir dir_{"norvo-cloudsync-peers"};
  std::shared_ptr<platform::ManualMainQueue> queue_ = std::make_shared<platform::ManualMainQueue>();
  std::string email_;  // the account's, by which others invite it
  Peer a_, b_;
};

server::testing::ServerProcess* CloudSyncServer::server_ = nullptr;

TEST_F(CloudSyncServer, AnItemMadeOnOneDeviceReachesTheOther) {
  // The receiving device is settled before the item exists on the server, so its first catch-up
  // cannot be what brings the item.
  startSettled(b_);
  const SyncedItem made = host("made-on-a");
  a_.source->itemsOf[SyncZone::personal()] = {made};
  startSettled(a_);
  // B hears of it through the change notice and fetches.
  ASSERT_TRUE(pump([&] { return itemOf(b_, made.recordName()).has_value(); }));
  EXPECT_EQ(itemOf(b_, made.recordName()), made);
  EXPECT_EQ(b_.probe->ledgers().at(SyncZone::personal()).entries.at(made.recordName()).item(), made);
}

TEST_F(CloudSyncServer, ARecordChangedOnBothWhileOneWasOfflineEndsEqual) {
  const hosts::Uuid id = hosts::Uuid::random();
  const SyncedItem first = hostAt(id, "first", 100);
  a_.source->itemsOf[SyncZone::personal()] = {first};
  startSettled(a_);
  startSettled(b_);
  ASSERT_TRUE(pump([&] { return itemOf(b_, first.recordName()) == first; }));

  // B goes offline and edits; A edits earlier, and sends.
  b_.sync->stop();
  // Both versions descend from the one at 100. The edit at 200 reaches the server first, the one
  // at 300 comes later from the device that was offline, so the order of arrival and the order of
  // editing differ.
  const SyncedItem onA = hostAt(id, "edited on a", 200), onB = hostAt(id, "edited on b", 300);
  b_.source->itemsOf[SyncZone::personal()] = {onB};
  a_.source->itemsOf[SyncZone::personal()] = {onA};
  a_.sync->sendSoon();
  // Waits until the server has confirmed the first edit. Starting the other device earlier could
  // let its version get there first, and there would be no conflict.
  ASSERT_TRUE(pump([&] {
    const auto& entries = a_.probe->ledgers().at(SyncZone::personal()).entries;
    auto it = entries.find(onA.recordName());
    return it != entries.end() && it->second.item() == onA;
  }));

  // Back online, B meets A's version: the later edit wins on both.
  b_.sync->start(b_.source);
  ASSERT_TRUE(pump([&] { return itemOf(a_, onB.recordName()) == onB; }));
  EXPECT_EQ(itemOf(b_, onB.recordName()), onB);
  // The winning version is on both sides now, but the device that sent it notes it in its ledger
  // only when the save is confirmed, hence another wait.
  ASSERT_TRUE(pump([&] {
    return b_.probe->ledgers().at(SyncZone::personal()).entries.at(onB.recordName()).item() == onB;
  }));
}

TEST_F(CloudSyncServer, ASignedInDevicePutsItsItemsOnTheServer) {
  const SyncedItem a = host("a"), b = host("b");
  a_.source->itemsOf[SyncZone::personal()] = {a, b};
  startSettled(a_);
  // The second device only reads here; its controller is not started, so the records can have come
  // from the first device alone.
  auto read = b_.device.container()->privateDatabase()->recordZoneChanges(SyncZone::personal().zoneID(), std::nullopt);
  ASSERT_TRUE(read) << read.error().text();
  std::set<std::string> names;
  for (const auto& record : read->modifications) names.insert(record.id().name);
  EXPECT_EQ(names, (std::set<std::string>{a.recordName(), b.recordName()}));
}

TEST_F(CloudSyncServer, AReadOnlyParticipantsChangesArePutBack) {
  // Signed in first: a first sign-in starts every team zone over.
  startSettled(a_);

  // Someone else shares a team zone with this account, to read only.
  server::testing::SignedInDevice owner;
  const std::string ownerName = server::testing::uniqueAccountName("olga");
  ASSERT_TRUE(owner.signIn(*server_, server_->addUser(ownerName, ownerName + "@example.org")));
  auto ownerDB = owner.container()->privateDatabase();
  const SyncZone ownZone = SyncZone::team(hosts::Uuid::random(), std::string(clouddb::kDefaultOwner));
  ASSERT_TRUE(ownerDB->modifyZones({ownZone.zoneID()}, {}));
  const SyncedItem shared = hostAt(hosts::Uuid::random(), "shared", 100);
  clouddb::Record share = clouddb::Record::zoneShare(ownZone.zoneID(), "Team");
  clouddb::Participant invite;
  // Invited by address, as the owner does not know this account's id.
  invite.identity.email = email_;
  invite.permission = clouddb::SharePermission::readOnly;
  share.share()->participants.push_back(invite);
  auto saved = ownerDB->modifyRecords({share, recordOf(shared, ownZone)}, {}, clouddb::SavePolicy::allKeys, false);
  ASSERT_TRUE(saved) << saved.error().text();
  // Results come in the order of the records sent, and the share was the first.
  ASSERT_TRUE(saved->saved.at(0).result) << saved->saved.at(0).result.error().text();
  auto metadata = a_.device.container()->shareMetadata(saved->saved.at(0).result->share()->url);
  ASSERT_TRUE(metadata) << metadata.error().text();
  ASSERT_TRUE(a_.device.container()->accept(*metadata));
  const SyncZone team = SyncZone::fromZoneID(metadata->zone);
  ASSERT_TRUE(team.isForeign());

  // A change notice of the container fetches the zone.
  ASSERT_TRUE(a_.sync->handleRemoteNotification(nlohmann::json::parse(R"({"ck": {"cid": "org.norvo.app"}})")));
  ASSERT_TRUE(pump([&] { return !a_.source->itemsOf[team].empty(); }));
  EXPECT_EQ(a_.source->itemsOf[team], std::vector<SyncedItem>{shared});
  // The share, and again once its owner was looked up.
  ASSERT_TRUE(pump([&] { return a_.source->shares.size() == 2; }));
  EXPECT_EQ(a_.source->shares.back().people.at(0).contact, ownerName + "@example.org");

  // An edit and an addition here are refused and undone.
  const SyncedItem edited = hostAt(shared.as<hosts::SavedHost>()->id, "edited here", 200), added = host("added here");
  // From here on the app offers the team's items for sending. Until now it only received them.
  a_.source->zoneList = {SyncZone::personal(), team};
  a_.source->itemsOf[team] = {edited, added};
  a_.source->applied.clear();
  a_.sync->sendSoon();
  ASSERT_TRUE(pump([&] { return a_.source->applied.size() >= 1; }));
  EXPECT_EQ(a_.source->applied[0].zone, team);
  // The edit is newer, yet the server's version comes back, because a reader's changes do not
  // count whatever their time. The added item has no agreed version to return to and is removed.
  EXPECT_EQ(a_.source->applied[0].received, std::vector<SyncedItem>{shared});
  EXPECT_EQ(a_.source->applied[0].removed, std::vector<SyncedItem>{added});
  // The source applies what it gets in this fixture, so its items end exactly as they were before
  // the edit.
  EXPECT_EQ(a_.source->itemsOf[team], std::vector<SyncedItem>{shared});
}

TEST_F(CloudSyncServer, AFontsFileReachesTheOtherDevice) {
  std::string content(5 * 1024 * 1024, '\0');
  // The byte depends on the position, so a part that is missing, doubled or in the wrong place
  // changes the comparison. A content of equal bytes would hide that.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 2654435761u) >> 13);
  const std::string path = dir_.write("font.ttf", content);
  settings::SyncedFont f;
  f.hash = std::string(64, 'a');
  f.family = "Big";
  f.fileName = "font.ttf";
  f.size = static_cast<std::int64_t>(content.size());
  const SyncedItem font{f};
  a_.source->itemsOf[SyncZone::personal()] = {font};
  a_.source->files[font.recordName()] = path;
  startSettled(a_);
  startSettled(b_);
  // The catch-up's read brings the item without its file; the engine's
  // fetch brings the file.
  ASSERT_TRUE(pump([&] { return !b_.source->received.empty(); }));
  EXPECT_EQ(fileBytes(b_.source->received.front()), content);
  EXPECT_EQ(itemOf(b_, font.recordName()), font);

  // Asked for on its own, the file comes down too.
  std::optional<std::optional<std::string>> got;
  // Goes through a request for this one record, not through the engine, and has to bring the same
  // bytes.
  b_.sync->fetchFile(font.recordName(), SyncZone::personal(), [&](std::optional<std::string> bytes) { got = bytes; });
  ASSERT_TRUE(pump([&] { return got.has_value(); }));
  EXPECT_EQ(*got, content);
}

TEST_F(CloudSyncServer, ATeamZoneReachesAMemberUntilItEnds) {
  // Two people: A shares a group, B is invited to read it.
  Peer a, b;
  const std::string aName = server::testing::uniqueAccountName("ada"), bName = server::testing::uniqueAccountName("bo");
  ASSERT_TRUE(a.device.signIn(*server_, server_->addUser(aName, aName + "@example.org", "Ada", "Lund")));
  ASSERT_TRUE(b.device.signIn(*server_, server_->addUser(bName, bName + "@example.org", "Bo", "Ek")));
  make(a, "ada");
  make(b, "bo");
  for (Peer* peer : {&a, &b}) {
    peer->source->appliesItems = true;
    startSettled(*peer);
  }
  const SyncZone own = SyncZone::team(hosts::Uuid::random(), std::string(clouddb::kDefaultOwner));
  const SyncedItem teamHost = hostAt(hosts::Uuid::random(), "team host", 100);
  a.source->zoneList = {SyncZone::personal(), own};
  a.source->itemsOf[own] = {teamHost};
  std::optional<clouddb::CloudResult<clouddb::Record>> made;
  a.sync->share(own, "ops", [&](auto share) { made = std::move(share); });
  ASSERT_TRUE(pump([&] { return made.has_value(); }));
  ASSERT_TRUE(*made) << made->error().text();
  clouddb::Record invitation = **made;
  clouddb::Participant invite;
  invite.identity.email = bName + "@example.org";
  invite.permission = clouddb::SharePermission::readOnly;
  invitation.share()->participants.push_back(invite);
  // Adds a reader to the share the controller made, by writing the share with one more
  // participant.
  auto invited = a.device.container()->privateDatabase()->modifyRecords({invitation}, {},
                                                                          clouddb::SavePolicy::changedKeys, false);
  ASSERT_TRUE(invited && invited->saved.at(0).result);
  const std::string url = invited->saved.at(0).result->share()->url;
  // The item has to be on the server before the other person joins, since the test expects the
  // accepting catch-up to bring it.
  ASSERT_TRUE(pump([&] { return a.probe->ledgers()[own].entries.contains(teamHost.recordName()); }));

  // B opens A's link and accepts: the catch-up brings the group.
  auto accept = [&] {
    auto metadata = b.device.container()->shareMetadata(url);
    EXPECT_TRUE(metadata) << metadata.error().text();
    std::optional<clouddb::CloudResult<void>> accepted;
    // The controller runs while accepting, so its callback comes only after the new zone was read;
    // the items are checked right afterwards without another wait.
    b.sync->accept(*metadata, [&](auto result) { accepted = std::move(result); });
    EXPECT_TRUE(pump([&] { return accepted.has_value(); }));
    EXPECT_TRUE(*accepted);
    return SyncZone::fromZoneID(metadata->zone);
  };
  const SyncZone foreign = accept();
  EXPECT_EQ(b.source->itemsOf[foreign], std::vector<SyncedItem>{teamHost});

  // Both hear the share: owner first, B reading only, B told A's name.
  // A may have heard B invited and not yet joined (its engine fetches the
  // share it saved); the catch-up tells it B joined.
  a.sync->syncNow();
  ASSERT_TRUE(pump([&] {
    const auto& heard = a.source->shares;
    return !heard.empty() && heard.back().people.size() == 2 && heard.back().people[1].accepted;
  }));
  ASSERT_FALSE(b.source->shares.empty());
  using Role = hosts::TeamShare::Role;
  const hosts::TeamShare& seenByA = a.source->shares.back();
  const hosts::TeamShare& seenByB = b.source->shares.back();
  EXPECT_EQ(seenByA.role, Role::kOwner);
  EXPECT_EQ(seenByB.role, Role::kViewer);
  for (const hosts::TeamShare* share : {&seenByA, &seenByB}) {
    ASSERT_EQ(share->people.size(), 2u);
    EXPECT_EQ(share->people[0].role, Role::kOwner);
    EXPECT_EQ(share->people[1].role, Role::kViewer);
    EXPECT_TRUE(share->people[1].accepted);
  }
  EXPECT_EQ(seenByB.people[0].name, "Ada Lund");
  // Each side sees itself under the default owner's id, so the app can tell its own entry without
  // knowing the real one.
  EXPECT_EQ(seenByA.people[0].userID, clouddb::kDefaultOwner);
  EXPECT_EQ(seenByB.people[1].userID, clouddb::kDefaultOwner);

  // B's edit is refused and put back.
  b.source->zoneList = {SyncZone::personal(), foreign};
  b.source->itemsOf[foreign] = {hostAt(teamHost.as<hosts::SavedHost>()->id, "edited by b", 200)};
  b.sync->sendSoon();
  // The refused edit is replaced by the agreed version, although it is later, 200 against 100.
  ASSERT_TRUE(pump([&] { return b.source->itemsOf[foreign] == std::vector<SyncedItem>{teamHost}; }));

  // B leaves, and drops the group.
  std::optional<clouddb::CloudResult<void>> left;
  b.sync->leave(foreign, [&](auto result) { left = std::move(result); });
  ASSERT_TRUE(pump([&] { return left.has_value(); }));
  ASSERT_TRUE(*left) << left->error().text();
  const std::string gone = "zoneGone " + foreign.name;
  // Leaving tells the source once, even though the engine may also notice that the zone has gone.
  EXPECT_EQ(std::count(b.source->calls.begin(), b.source->calls.end(), gone), 1);

  // Invited again, then A ends the team: B drops the group at its next fetch.
  b.source->zoneList = {SyncZone::personal()};
  accept();
  a.source->zoneList = {SyncZone::personal()};
  a.sync->deleteTeamZone(own);
  // Counts both ends of the membership: the first from leaving, the second from the owner deleting
  // the zone.
  ASSERT_TRUE(pump([&] { return std::count(b.source->calls.begin(), b.source->calls.end(), gone) == 2; }));
}

}  // namespace
}  // namespace cloud_sync_tests
}  // namespace norvo::sync
