// Synced items and their cloud records, both ways, beside one 60 Hz frame:
// the largest batch the sync driver sends (300 records of mixed kinds)
// written over the base records made back from their kept system fields,
// as a send builds them, and the same batch as fetched read back into
// items. Goal: each direction within a quarter of a frame.
//
//   sync_records_bench [rounds]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/support.h"
#include "bench/synced_items.h"
#include "sync/clouddb/fake_cloud.h"
#include "sync/record_forms.h"
#include "sync/synced_item.h"

namespace {

using namespace norvo;
using bench::itemAt;
using sync::SyncedItem;
volatile std::size_t sink = 0;

constexpr int kBatch = 300;
constexpr double kFrameMs = 1000.0 / 60;

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
  std::vector<SyncedItem> items;
  for (int i = 0; i < kBatch; ++i) items.push_back(itemAt(i));

  // Saved once, so each record has the system fields a ledger keeps.
  clouddb::FakeCloud cloud;
  auto db = cloud.device(cloud.addUser({"Ann", ""}).userID)->privateDatabase();
  const clouddb::ZoneID zone{"Norvo"};
  if (!db->modifyZones({zone}, {})) bench::die("no zone");
  std::vector<clouddb::Record> fresh;
  for (const auto& item : items) fresh.push_back(item.record(zone.name, zone.owner));
  auto saved = db->modifyRecords(fresh, {}, clouddb::SavePolicy::ifServerRecordUnchanged, false);
  if (!saved) bench::die("save: " + saved.error().text());
  std::vector<clouddb::Bytes> kept;
  std::vector<clouddb::Record> fetched;
  for (const auto& result : saved->saved) {
    if (!result.result) bench::die(result.id.name + ": " + result.result.error().text());
    kept.push_back(sync::archiveSystemFields(*result.result));
    fetched.push_back(*result.result);
  }
  if (kept.size() != items.size()) bench::die("the service kept " + std::to_string(kept.size()) + " records");

  auto writing = bench::timeRounds(rounds, [&] {
    for (std::size_t i = 0; i < items.size(); ++i) {
      const clouddb::Record record = items[i].record(zone.name, zone.owner, sync::recordFromSystemFields(kept[i]));
      sink = sink + record.fields().size();
    }
  });
  // The same items as new records, to tell the writer from the base records.
  auto writingNew = bench::timeRounds(rounds, [&] {
    for (const auto& item : items) sink = sink + item.record(zone.name, zone.owner).fields().size();
  });
  auto reading = bench::timeRounds(rounds, [&] {
    for (std::size_t i = 0; i < fetched.size(); ++i) {
      const auto item = SyncedItem::fromRecord(fetched[i]);
      if (!item) bench::die("refused " + fetched[i].id().name);
      sink = sink + static_cast<std::size_t>(item->kind());
    }
  });

  std::printf("%d records of %zu kinds, %d rounds; one 60 Hz frame %.1f ms, goal each direction <= %.2f ms\n", kBatch,
              sync::kSyncedKindCount, rounds, kFrameMs, kFrameMs / 4);
  struct Line {
    const char* what;
    bench::Figures& figures;
    bool goal;
  };
  for (const Line& line : {Line{"write (over kept system fields)", writing, true},
                           Line{"write (as new records)", writingNew, false}, Line{"read back", reading, true}}) {
    const double ms = line.figures.median() / 1000, worst = line.figures.p99() / 1000;
    std::printf("  %-32s median %6.3f ms   p99 %6.3f ms   %4.1f%% of a frame   %s\n", line.what, ms, worst,
                100 * ms / kFrameMs, line.goal ? bench::verdict(ms <= kFrameMs / 4) : "-");
  }
  return 0;
}
