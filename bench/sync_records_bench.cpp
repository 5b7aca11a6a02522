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

#include "base/base64.h"
#include "bench/support.h"
#include "sync/clouddb/fake_cloud.h"
#include "sync/record_forms.h"
#include "sync/synced_item.h"

namespace {

using namespace norvo;
using sync::SyncedItem;
volatile std::size_t sink = 0;

constexpr int kBatch = 300;
constexpr double kFrameMs = 1000.0 / 60;

std::string wire(std::string_view bytes) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i)
    out[static_cast<std::size_t>(i)] = static_cast<char>((bytes.size() >> (24 - 8 * i)) & 0xff);
  return out + std::string(bytes);
}

std::string edKey(int i) {
  std::string body(32, 'k');
  body[0] = static_cast<char>(i);
  body[1] = static_cast<char>(i >> 8);
  return "ssh-ed25519 " + base::encodeBase64(wire("ssh-ed25519") + wire(body));
}

// Item i of the batch: the kinds in turn, each with its own identity and
// the fields a real book fills.
SyncedItem itemAt(int i) {
  const hosts::Uuid id = hosts::Uuid::random();
  const hosts::Date at{800000000.0 + i * 0.001234567};
  const std::string n = std::to_string(i);
  switch (i % static_cast<int>(sync::kSyncedKindCount)) {
    case 0: {
      hosts::SavedHost h;
      h.id = id;
      h.label = "web " + n;
      h.address = "web" + n + ".example.org";
      h.user = "deploy";
      h.port = 2200 + i;
      h.created = at;
      h.modified = at;
      h.kind = hosts::HostKind::kLinux;
      h.system = "Linux";
      h.os = "debian";
      h.colour = hosts::TileColour::ofHue(i);
      h.groupID = hosts::Uuid::random();
      return SyncedItem(h);
    }
    case 1:
      return SyncedItem(hosts::HostGroup{id, "group " + n, hosts::TileColour::ofHue(i), "bastion", at, at});
    case 2:
      return SyncedItem::keepShells("deploy@web" + n + ".example.org:22", hosts::KeepChoice{true, at});
    case 3:
      return SyncedItem::hostKey(sync::TrustedKey{"web" + n + ".example.org", edKey(i)}, sync::KeyTrust{at, "laptop"});
    case 4: {
      snippets::Snippet s;
      s.id = id;
      s.name = "snippet " + n;
      s.text = "sudo systemctl restart web@" + n;
      s.hosts = {snippets::SnippetHost::named("web" + n), snippets::SnippetHost::saved(hosts::Uuid::random())};
      s.created = at.seconds;
      s.modified = at.seconds;
      return SyncedItem(s);
    }
    case 5:
      return SyncedItem(triggers::Trigger{"t" + n, "errors " + n, "error: .*", true, true, at.seconds, at.seconds});
    case 6:
      return SyncedItem(hosts::SavedForward{id, hosts::Uuid::random(), 5432, 15432, "db", true, at, at});
    case 7:
      return SyncedItem(hosts::SavedFavourite{id, hosts::Uuid::random(), "/var/log/" + n, at, at});
    case 8:
      return SyncedItem(hosts::UserDevice{"D" + n, "desk " + n, edKey(i) + " listing", edKey(i + 1), at, "seal", at});
    case 9:
      return SyncedItem(hosts::DeviceApproval{"D" + n, "AAAA" + n, "laptop", "D0", at});
    case 10:
      return SyncedItem(hosts::RevokedKey{"AAAA" + n, "D" + n, "desk", "laptop", "D0", at});
    case 11:
      return SyncedItem(hosts::CloudInventory{id,
                                              hosts::CloudProvider::kAws,
                                              "prod " + n,
                                              hosts::Uuid::random(),
                                              "ec2-user",
                                              false,
                                              {"eu-west-1", "us-east-2"},
                                              {"i-1"},
                                              at,
                                              at});
    case 12:
      return SyncedItem(hosts::TeamMemberKey{"D" + n, "desk " + n, edKey(i), edKey(i + 2), at, std::nullopt});
    case 13:
      return SyncedItem(hosts::PushRules{true, true, false, 60, true, 15, at});
    case 14:
      return SyncedItem(hosts::PushHostKey{"k" + n, "sign", "D" + n, "host-" + n, "digest", "D0", at});
    case 15: {
      settings::Looks l;
      l.font = settings::LooksField<std::string>{"Fira Code", settings::Date{at.seconds}};
      l.lineSpacing = settings::LooksField<double>{1.2, settings::Date{at.seconds}};
      l.darkTheme = settings::LooksField<std::string>{"dusk", settings::Date{at.seconds}};
      return SyncedItem(l);
    }
    case 16:
      return SyncedItem(settings::SyncedTheme{"theme-" + n, std::string(2000, 'x'), settings::Date{at.seconds}});
    default: {
      char hash[65];
      std::snprintf(hash, sizeof hash, "%064x", i + 1);
      return SyncedItem(
          settings::SyncedFont{hash, "Family", "Family-Regular", "f.ttf", 100000, settings::Date{at.seconds}});
    }
  }
}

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
