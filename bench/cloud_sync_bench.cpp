// The send pass's queueing for a large personal zone, beside one 60 Hz
// frame: 10,000 items whose ledger agrees with 9,600 of them, 300 edited
// items already pending in the engine and 100 more edited since; the pass
// compares the zone with its ledger, skips what is pending and queues the
// rest. Goal: within one frame, since the pass runs on the main thread.
//
// A batch: the engine asks for its next batch of 300 pending saves from
// that zone, built on the main thread from the items as they are. Goal:
// within one frame.
//
// Edit to apply: two devices of one account on the real norvo-server over
// loopback. An edit on A, from A's send pass to B's source applying it
// (through the change notice, B's fetch and B's ledger, B's source holding
// the 10,000-item zone), beside the engine alone in the same run: a record
// saved on A until a bare engine on B fetched it. Twice: with B's ledger
// knowing only the edits, then, as on a device that has synced the zone,
// its 10,000 entries. Goal: p95 within 1.5x of the engine's.
//
// The sources find items by name as the app's does: hosts by the ids
// their names carry, other kinds by naming only the items of those kinds.
//
//   cloud_sync_bench [rounds] [edits]
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_set>
#include <vector>

#include "base/thread.h"
#include "bench/fetched_records.h"
#include "bench/support.h"
#include "bench/synced_items.h"
#include "server/testing/server_process.h"
#include "server/testing/signed_in_device.h"
#include "sync/cloud_sync.h"
#include "sync/clouddb/fake_cloud.h"

#ifndef NORVO_SERVER_PROGRAM
#define NORVO_SERVER_PROGRAM "norvo-server"
#endif

namespace norvo::sync {
// The controller's insides the benchmark times.
class CloudSyncProbe {
 public:
  explicit CloudSyncProbe(CloudSync& sync) : s(sync) {}
  bool settled() const { return !s.settingUp_ && !s.engines_.empty() && !s.sending_ && !s.catchingUp_; }
  clouddb::SyncEngine& privateEngine() { return *s.engine(CloudSync::Scope::kPrivate); }
  std::optional<clouddb::RecordZoneChangeBatch> makeBatch() { return s.makeBatch({}, privateEngine()); }
  void setLedger(const SyncZone& zone, SyncLedger ledger) { s.ledgers_.insert_or_assign(zone, std::move(ledger)); }
  // The zone's ledger also knows every entry of `agreed`, and is saved.
  void addEntries(const SyncZone& zone, const SyncLedger& agreed) {
    SyncLedger& ledger = s.editLedger(zone);
    for (const auto& [name, entry] : agreed.entries) ledger.entries.insert_or_assign(name, entry);
    s.saveLedger(zone);
  }
  std::size_t entries(const SyncZone& zone) { return s.editLedger(zone).entries.size(); }
  void sendChanges() { s.sendChanges({}); }
  bool sending() const { return s.sending_; }
  CloudSync& s;
};
}  // namespace norvo::sync

namespace {

using namespace norvo;
using sync::SyncedItem;
using Clock = std::chrono::steady_clock;

constexpr int kItems = 10000;
constexpr int kPending = 300;
constexpr int kNew = 100;
constexpr double kFrameMs = 1000.0 / 60;

// The app's items of the personal zone, as a source; counts what it applies.
// Like the app's stores, it keeps each kind's items apart, so that finding
// a host by name visits the hosts and not every item of the zone.
class BenchSource final : public sync::SyncSource {
 public:
  std::vector<sync::SyncZone> zones() const override { return {sync::SyncZone::personal()}; }
  std::vector<SyncedItem> items(const sync::SyncZone&) const override { return items_; }
  std::vector<SyncedItem> itemsNamed(const sync::SyncZone&,
                                     const std::unordered_set<std::string>& names) const override {
    std::array<bool, sync::kSyncedKindCount> kinds{};
    std::unordered_set<hosts::Uuid> hostIDs;
    for (const std::string& name : names) {
      const auto kind = SyncedItem::kindOfName(name);
      if (!kind) continue;
      kinds[static_cast<std::size_t>(*kind)] = true;
      const auto id = hosts::Uuid::parse(std::string_view(name).substr(SyncedItem::namePrefix(*kind).size()));
      if (id && *kind == sync::SyncedKind::kHost) hostIDs.insert(*id);
    }
    std::vector<SyncedItem> found;
    for (std::size_t k = 0; k < sync::kSyncedKindCount; ++k) {
      if (!kinds[k]) continue;
      for (const std::size_t at : ofKind_[k]) {
        const SyncedItem& item = items_[at];
        if (const auto* h = item.as<hosts::SavedHost>(); h != nullptr && !hostIDs.contains(h->id)) continue;
        if (names.contains(item.recordName())) found.push_back(item);
      }
    }
    return found;
  }
  void apply(const std::vector<SyncedItem>& received, const std::vector<SyncedItem>&,
             const sync::SyncZone&) override {
    std::lock_guard lock(mu_);
    for (const SyncedItem& item : received) applied_.insert(item.recordName());
    appliedNow_.notify_all();
  }
  void zoneGone(const sync::SyncZone&) override {}
  void teamUnshared(const sync::SyncZone&) override {}
  void teamShare(const hosts::TeamShare&, const sync::SyncZone&) override {}
  void caughtUp() override {}
  std::optional<std::string> fileURL(const SyncedItem&) const override { return std::nullopt; }
  void receiveFile(const std::string&, const std::string&, const sync::SyncZone&) override {}

  void setItems(std::vector<SyncedItem> items) {
    items_.clear();
    for (auto& positions : ofKind_) positions.clear();
    for (SyncedItem& item : items) add(std::move(item));
  }
  void add(SyncedItem item) {
    ofKind_[static_cast<std::size_t>(item.kind())].push_back(items_.size());
    items_.push_back(std::move(item));
  }

  // Whether an item of that name was applied within 30 seconds.
  bool waitApplied(const std::string& name) {
    std::unique_lock lock(mu_);
    return appliedNow_.wait_for(lock, std::chrono::seconds(30), [&] { return applied_.contains(name); });
  }

 private:
  std::vector<SyncedItem> items_;
  std::array<std::vector<std::size_t>, sync::kSyncedKindCount> ofKind_;
  std::mutex mu_;
  std::condition_variable appliedNow_;
  std::set<std::string> applied_;
};

// A device's main thread, as the app's would be: it runs its queue all the
// time, also while the benchmark waits for something else.
class DeviceMainThread {
 public:
  explicit DeviceMainThread(const char* name) {
    std::promise<std::shared_ptr<platform::ManualMainQueue>> made;
    thread_ = std::thread([this, &made, name] {
      // Named, so that a profile tells the two devices' main threads apart.
      base::nameThisThread(name);
      auto own = std::make_shared<platform::ManualMainQueue>();
      made.set_value(own);
      while (!stop_) own->runUntil([&] { return stop_.load(); }, std::chrono::milliseconds(20));
      own->runPending();
    });
    queue = made.get_future().get();
  }
  ~DeviceMainThread() {
    stop_ = true;
    thread_.join();
  }
  // Runs `fn` there and waits for it.
  void run(const std::function<void()>& fn) {
    std::promise<void> done;
    queue->post([&] {
      fn();
      done.set_value();
    });
    done.get_future().get();
  }

  std::shared_ptr<platform::ManualMainQueue> queue;

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A controller over `container`, its engines sending and fetching at once.
std::unique_ptr<sync::CloudSync> controllerOver(std::shared_ptr<clouddb::CloudContainer> container,
                                                std::shared_ptr<platform::ManualMainQueue> queue,
                                                const std::string& ledgerPath) {
  sync::CloudSyncPlatform p;
  p.queue = queue;
  p.container = [container](const std::string&) { return container; };
  p.timing.sendDelay = std::chrono::milliseconds(0);
  p.timing.fetchDelay = std::chrono::milliseconds(0);
  p.engine = [](clouddb::SyncEngineConfiguration config) {
    return std::make_unique<clouddb::SyncEngine>(std::move(config));
  };
  return std::make_unique<sync::CloudSync>("org.norvo.app", ledgerPath, std::move(p));
}

// The same item as the user changed it; hosts only, which a zone holds most of.
SyncedItem edited(const SyncedItem& item) {
  hosts::SavedHost h = *item.as<hosts::SavedHost>();
  h.label += " (edited)";
  h.modified = hosts::Date{h.modified.seconds + 60};
  return SyncedItem(h);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 50;
  const sync::SyncZone& zone = sync::SyncZone::personal();

  // Hosts every eighteenth item; the other kinds fill the zone.
  std::vector<SyncedItem> items;
  std::vector<std::size_t> hostsAt;
  for (int i = 0; static_cast<int>(items.size()) < kItems; ++i) {
    SyncedItem item = bench::itemAt(i);
    if (item.kind() == sync::SyncedKind::kLooks || item.kind() == sync::SyncedKind::kPushRules) continue;
    if (item.as<hosts::SavedHost>() != nullptr) hostsAt.push_back(items.size());
    items.push_back(std::move(item));
  }
  if (hostsAt.size() < kPending + kNew) bench::die("too few hosts in the zone");
  sync::SyncLedger ledger(zone);
  for (const SyncedItem& item : items) ledger.noteSaved(item.record(zone.name, zone.owner), item);

  std::vector<SyncedItem> now = items;
  std::vector<clouddb::PendingRecordZoneChange> pending;
  for (int i = 0; i < kPending + kNew; ++i) {
    SyncedItem& item = now[hostsAt[static_cast<std::size_t>(i)]];
    item = edited(item);
    if (i < kPending)
      pending.push_back({clouddb::PendingRecordZoneChange::Kind::saveRecord, {item.recordName(), zone.zoneID()}});
  }

  bench::Figures queueing, comparing;
  for (int r = 0; r < rounds; ++r) {
    clouddb::SyncEngineState state({}, [](bool) {});
    state.add(pending);
    const auto start = Clock::now();
    const std::size_t queued = sync::queueZoneChanges(state, zone, ledger, now, {});
    queueing.us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (queued != static_cast<std::size_t>(kNew)) bench::die("queued " + std::to_string(queued) + " changes");
    const auto compared = Clock::now();
    const auto changes = ledger.changes(now, {});
    comparing.us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - compared).count());
    if (changes.save.size() != static_cast<std::size_t>(kPending + kNew)) bench::die("the ledger differs");
  }

  const double ms = queueing.median() / 1000, worst = queueing.p99() / 1000;
  std::printf("send pass queueing: %d items, %d changes pending, %d new; %d rounds\n", kItems, kPending, kNew,
              rounds);
  std::printf("  %-34s median %7.2f ms   p99 %7.2f ms\n", "queueing the zone", ms, worst);
  std::printf("  %-34s median %7.2f ms   p99 %7.2f ms\n", "of which the ledger's comparison", comparing.median() / 1000,
              comparing.p99() / 1000);
  std::printf("  %-34s        %7.2f ms   %s\n", "one 60 Hz frame", kFrameMs, bench::verdict(ms <= kFrameMs));

  const std::string folder = bench::makeTempDir("cloud-sync-bench");
  auto queue = std::make_shared<platform::ManualMainQueue>();
  auto pump = [&](const std::function<bool()>& done) {
    if (!queue->runUntil(done, std::chrono::seconds(30))) bench::die("the controller did not answer");
  };

  // ---- a batch of 300 from the 10,000-item zone ----
  {
    clouddb::FakeCloud cloud;
    auto source = std::make_shared<BenchSource>();
    auto controller = controllerOver(cloud.device(cloud.addUser({"Bench", "User"}).userID), queue,
                                     folder + "/batch-sync.plist");
    sync::CloudSyncProbe probe(*controller);
    controller->start(source);
    pump([&] { return probe.settled(); });
    controller->stop();  // batches are asked for by hand from here
    controller->start(source);
    pump([&] { return probe.settled(); });
    source->setItems(now);
    probe.setLedger(zone, ledger);
    clouddb::SyncEngineState& state = probe.privateEngine().state();
    state.remove(state.pendingRecordZoneChanges());
    state.add(pending);
    bench::Figures batching;
    for (int r = 0; r < rounds; ++r) {
      const auto start = Clock::now();
      auto batch = probe.makeBatch();
      batching.us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
      if (!batch || batch->changes.size() != static_cast<std::size_t>(kPending)) bench::die("the batch is short");
    }
    controller.reset();
    const double batchMs = batching.median() / 1000;
    std::printf("next batch: %d saves from a %d-item zone\n", kPending, kItems);
    std::printf("  %-34s median %7.2f ms   p99 %7.2f ms   one frame %.2f ms: %s\n", "making the batch", batchMs,
                batching.p99() / 1000, kFrameMs, bench::verdict(batchMs <= kFrameMs));
  }

  // ---- an edit on A to apply at B, beside the engine alone ----
  // Each device has a main thread of its own, as two computers would, kept
  // running throughout: B's controller is never held up by a main thread
  // that stands still while the bare engine is timed.
  const int edits = argc > 2 ? std::atoi(argv[2]) : 200;
  ::setenv("XDG_CACHE_HOME", (folder + "/cache").c_str(), 1);
  server::testing::ServerProcess server(NORVO_SERVER_PROGRAM, folder + "/data");
  if (!server.start()) bench::die("norvo-server did not start: " + server.startOutput + server.log());
  server::testing::SignedInDevice deviceA, deviceB;
  if (!deviceA.signIn(server, server.addUser("bench", "bench@example.org"))) bench::die("sign-in of A");
  auto enrol = deviceA.accounts->enrolmentCode();
  if (!enrol || !deviceB.signIn(server, *enrol, "B")) bench::die("sign-in of B");
  auto sourceA = std::make_shared<BenchSource>(), sourceB = std::make_shared<BenchSource>();

  DeviceMainThread mainA("main-A"), mainB("main-B");
  auto a = controllerOver(deviceA.container(), mainA.queue, folder + "/a-sync.plist");
  auto b = controllerOver(deviceB.container(), mainB.queue, folder + "/b-sync.plist");
  sync::CloudSyncProbe probeA(*a), probeB(*b);
  mainA.run([&] { a->start(sourceA); });
  mainB.run([&] { b->start(sourceB); });
  for (bool settled = false; !settled;) mainB.run([&] { settled = probeB.settled(); });
  for (bool settled = false; !settled;) mainA.run([&] { settled = probeA.settled(); });
  // B holds the large zone, as a user's devices do, from here on: what
  // arrives is judged against it. Nothing asks B to send it.
  mainB.run([&] { sourceB->setItems(items); });

  // The engine alone: B's bare engine watching the same database.
  auto fetcher = std::make_shared<bench::FetchedRecords>();
  clouddb::SyncEngineTiming timing;
  timing.fetchDelay = std::chrono::milliseconds(0);
  clouddb::SyncEngine bare(clouddb::SyncEngineConfiguration{.database = deviceB.container()->privateDatabase(),
                                                            .state = std::nullopt,
                                                            .delegate = fetcher,
                                                            .automaticallySync = true,
                                                            .timing = timing});
  auto dbA = deviceA.container()->privateDatabase();
  const clouddb::ZoneID side{"bench-side"};
  if (!dbA->modifyZones({side}, {})) bench::die("zone");

  // One edit after another: each from A's send pass to B's source, then
  // the engine alone. The first of each warms the channels.
  int edit = 0;
  auto timeEdits = [&](const char* what) {
    bench::Figures ours, engineOnly;
    for (int i = -1; i < edits; ++i, ++edit) {
      hosts::SavedHost h = *items[hostsAt[0]].as<hosts::SavedHost>();
      h.id = hosts::Uuid::random();
      h.label = "edit " + std::to_string(edit);
      const SyncedItem change{h};
      auto start = Clock::now();
      mainA.queue->post([&, change] {
        sourceA->add(change);
        probeA.sendChanges();
      });
      if (!sourceB->waitApplied(change.recordName())) bench::die("B never applied the edit");
      const double oursUs = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
      for (bool idle = false; !idle;) mainA.run([&] { idle = !probeA.sending(); });

      clouddb::Record r("Note", clouddb::RecordID{"n" + std::to_string(edit), side});
      r.set("text", clouddb::FieldValue{std::string("edit ") + std::to_string(edit)});
      start = Clock::now();
      auto saved = dbA->modifyRecords({r}, {}, clouddb::SavePolicy::allKeys, false);
      if (!saved || !saved->saved.at(0).result) bench::die("save");
      if (!fetcher->waitFor(r.id().name)) bench::die("the bare engine never fetched");
      const double engineUs = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
      if (i < 0) continue;
      ours.us.push_back(oursUs);
      engineOnly.us.push_back(engineUs);
    }
    const double oursP95 = ours.at(0.95), engineP95 = engineOnly.at(0.95);
    std::printf("  %s\n", what);
    std::printf("  %-34s p50 %7.1f ms   p95 %7.1f ms   engine alone p50 %7.1f ms   p95 %7.1f ms\n",
                "A's send pass to B's source", ours.median() / 1000, oursP95 / 1000, engineOnly.median() / 1000,
                engineP95 / 1000);
    std::printf("  %-34s p95 %.2fx   goal within 1.5x: %s\n", "", oursP95 / engineP95,
                bench::verdict(oursP95 <= 1.5 * engineP95));
  };
  std::printf("edit on A to apply at B: %d edits each over norvo-server on loopback\n", edits);
  timeEdits("B's ledger knowing only the edits");
  mainB.run([&] { probeB.addEntries(zone, ledger); });
  std::size_t known = 0;
  mainB.run([&] { known = probeB.entries(zone); });
  if (known < static_cast<std::size_t>(kItems)) bench::die("B's ledger lacks the zone");
  timeEdits("B's ledger holding the zone's 10,000 entries");
  mainA.run([&] { a.reset(); });
  mainB.run([&] { b.reset(); });
  return 0;
}
