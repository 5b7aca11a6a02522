// The sync ledger of a large personal zone, 10,000 items of the kinds that
// come many to a zone, each beside its peer in one run:
//   - what is left to send (100 items edited), beside one 60 Hz frame;
//     goal: within one frame;
//   - the zone read again and reconciled, beside five frames; goal: within
//     five. Twice: unchanged records with current entries (a catch-up that
//     finds nothing) and entries of an older format (every record decided);
//   - saving and loading the ledger's file, beside `plistutil` converting
//     the same file from binary to XML and back; goal: our save no slower
//     than its conversion to binary, our load no slower than its reading
//     of the binary file.
//
//   sync_ledger_bench [rounds]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/support.h"
#include "bench/synced_items.h"
#include "sync/clouddb/sync_engine.h"
#include "sync/sync_ledger.h"
#include "sync/sync_ledger_store.h"
#include "sync/testing/service_zone.h"

namespace {

using namespace norvo;
using sync::SyncedItem;
using sync::SyncLedger;
using Clock = std::chrono::steady_clock;
volatile std::size_t sink = 0;

constexpr int kItems = 10000;
constexpr int kEdited = 100;
constexpr double kFrameMs = 1000.0 / 60;

// Item i of the zone, leaving out the kinds of which a zone holds one
// record (the looks, the push rules).
std::vector<SyncedItem> zoneItems() {
  std::vector<SyncedItem> items;
  for (int i = 0; static_cast<int>(items.size()) < kItems; ++i) {
    SyncedItem item = bench::itemAt(i);
    if (item.kind() == sync::SyncedKind::kLooks || item.kind() == sync::SyncedKind::kPushRules) continue;
    items.push_back(std::move(item));
  }
  return items;
}

// The same item, changed by the user: a later date and a new text.
SyncedItem edited(const SyncedItem& item) {
  if (const auto* h = item.as<hosts::SavedHost>()) {
    hosts::SavedHost e = *h;
    e.label += " (edited)";
    e.modified = hosts::Date{e.modified.seconds + 60};
    return SyncedItem(e);
  }
  if (const auto* s = item.as<snippets::Snippet>()) {
    snippets::Snippet e = *s;
    e.text += " --now";
    e.modified += 60;
    return SyncedItem(e);
  }
  return item;
}

void line(const char* what, bench::Figures figures, double goalMs) {
  const double ms = figures.median() / 1000, worst = figures.p99() / 1000;
  std::printf("  %-44s median %7.2f ms   p99 %7.2f ms   goal %6.1f ms   %s\n", what, ms, worst, goalMs,
              bench::verdict(ms <= goalMs));
}

void peer(const char* what, bench::Figures ours, const char* peerName, bench::Figures theirs) {
  const double o = ours.median() / 1000, p = theirs.median() / 1000;
  std::printf("  %-44s norvo %7.2f ms   %-24s %7.2f ms   ratio %.2f   %s\n", what, o, peerName, p, o / p,
              bench::verdict(o <= p));
}

// Runs `plistutil` `rounds` times on the given files, timing each run.
bench::Figures plistutil(int rounds, const std::string& in, const std::string& out, const char* format) {
  return bench::timeRounds(rounds, [&] { sink = sink + bench::run({"plistutil", "-i", in, "-o", out, "-f", format}).size(); });
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 20;

  const std::vector<SyncedItem> items = zoneItems();
  sync::testing::ServiceZone service;
  std::vector<clouddb::Record> saved;
  for (std::size_t at = 0; at < items.size(); at += clouddb::kMaxBatchChanges) {
    const std::size_t end = std::min(items.size(), at + clouddb::kMaxBatchChanges);
    auto batch = service.save(std::vector<SyncedItem>(items.begin() + static_cast<long>(at),
                                                       items.begin() + static_cast<long>(end)));
    saved.insert(saved.end(), batch.begin(), batch.end());
  }
  SyncLedger current(sync::SyncZone::personal());
  SyncLedger older(sync::SyncZone::personal());
  for (std::size_t i = 0; i < items.size(); ++i) {
    current.noteSaved(saved[i], items[i]);
    older.noteSaved(saved[i], items[i], 4);
  }
  if (current.entries.size() != items.size()) bench::die("two items share a record name");
  const std::vector<clouddb::Record> read = service.readAll();
  const sync::LocalItems local = sync::keyByRecordName(items);

  std::vector<SyncedItem> edits = items;
  for (int i = 0; i < kEdited; ++i) edits[static_cast<std::size_t>(i) * (kItems / kEdited)] =
      edited(edits[static_cast<std::size_t>(i) * (kItems / kEdited)]);

  auto changes = bench::timeRounds(rounds, [&] { sink = sink + current.changes(edits, {}).save.size(); });
  auto tags = bench::timeRounds(rounds, [&] { sink = sink + current.changeTags().size(); });
  const SyncLedger::ChangeTags snapshot = current.changeTags();
  auto reconcileAt = [&](const SyncLedger& start) {
    return bench::timeRounds(rounds, [&] {
      SyncLedger ledger = start;
      const auto began = Clock::now();
      const auto result = ledger.reconcile(read, snapshot, local);
      const auto took = Clock::now() - began;
      sink = sink + result.incoming.size() + result.deletions.size();
      return took;
    });
  };
  auto reconcileCurrent = reconcileAt(current);
  auto reconcileOlder = reconcileAt(older);

  const std::string dir = bench::makeTempDir("sync-ledger-bench");
  const sync::SyncLedgerStore store(dir + "/sync.plist");
  // A store that wrote these entries once only appends what changed since,
  // here nothing; a store of its own each round writes the file whole.
  auto save = bench::timeRounds(rounds, [&] {
    const sync::SyncLedgerStore whole(store.url());
    if (!whole.save(current)) bench::die("the ledger could not be saved");
  });
  auto load = bench::timeRounds(rounds, [&] {
    if (store.load().entries.size() != current.entries.size()) bench::die("the ledger did not load whole");
  });
  const auto size = std::filesystem::file_size(store.url());
  auto toXml = plistutil(rounds, store.url(), dir + "/sync.xml", "xml");
  auto toBinary = plistutil(rounds, dir + "/sync.xml", dir + "/again.plist", "bin");
  std::filesystem::remove_all(dir);

  std::printf("%d items of %d kinds, %d rounds; one 60 Hz frame %.1f ms\n", kItems, 16, rounds, kFrameMs);
  line("changes (100 of 10,000 edited)", changes, kFrameMs);
  line("change tags (the snapshot, for reference)", tags, kFrameMs);
  line("reconcile, unchanged, current entries", reconcileCurrent, 5 * kFrameMs);
  line("reconcile, entries of an older format", reconcileOlder, 5 * kFrameMs);
  std::printf("ledger file of %d entries, %.1f MB binary\n", kItems, static_cast<double>(size) / 1e6);
  peer("save (encode, write, sync to disk)", save, "plistutil XML to binary", toBinary);
  peer("load (read, decode every entry)", load, "plistutil binary to XML", toXml);
  return 0;
}
