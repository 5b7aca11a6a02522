// The send pass's queueing for a large personal zone, beside one 60 Hz
// frame: 10,000 items whose ledger agrees with 9,600 of them, 300 edited
// items already pending in the engine and 100 more edited since; the pass
// compares the zone with its ledger, skips what is pending and queues the
// rest. Goal: within one frame, since the pass runs on the main thread.
//
//   cloud_sync_bench [rounds]
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/support.h"
#include "bench/synced_items.h"
#include "sync/cloud_sync.h"

namespace {

using namespace norvo;
using sync::SyncedItem;
using Clock = std::chrono::steady_clock;

constexpr int kItems = 10000;
constexpr int kPending = 300;
constexpr int kNew = 100;
constexpr double kFrameMs = 1000.0 / 60;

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
  return 0;
}
