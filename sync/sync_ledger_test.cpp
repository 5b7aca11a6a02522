#include "sync/sync_ledger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sync/record_forms.h"
#include "sync/testing/service_zone.h"
#include "sync/testing/synced_fixtures.h"

namespace norvo::sync {

// Defined beside the coded form's tests.
void PrintTo(const SyncedItem& item, std::ostream* os);

namespace ledger_tests {
namespace {

using clouddb::Record;
using Incoming = SyncLedger::Incoming;
using Deletion = SyncLedger::Deletion;
using Changes = SyncLedger::Changes;
using testing::kAt;
using testing::kLater;
using testing::ServiceZone;

constexpr double kEarlier = kAt - 100;

SyncedItem host(std::string label, double modified, hosts::Uuid id = testing::kHostID) {
  hosts::SavedHost h = testing::fullHost();
  h.id = id;
  h.label = std::move(label);
  h.modified = hosts::Date{modified};
  return SyncedItem(h);
}

SyncedItem snippet(std::string text, double modified) {
  snippets::Snippet s = testing::snippetFor({});
  s.text = std::move(text);
  s.modified = modified;
  return SyncedItem(s);
}

// Host keys carry no date; the trusting device tells two versions apart.
SyncedItem hostKey(std::optional<std::string> device) {
  std::optional<KeyTrust> trust;
  if (device) trust = KeyTrust{hosts::Date{kAt}, *device};
  return SyncedItem::hostKey(TrustedKey{"[build]:2222", "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5"}, trust);
}

// Looks with a font set at `at`, and ligatures set at `ligaturesAt`.
SyncedItem looks(std::string font, double at, std::optional<double> ligaturesAt = std::nullopt) {
  settings::Looks l;
  l.font = settings::LooksField<std::string>{std::move(font), settings::Date{at}};
  if (ligaturesAt) l.ligatures = settings::LooksField<bool>{true, settings::Date{*ligaturesAt}};
  return SyncedItem(l);
}

const SyncedItem* ptr(const std::optional<SyncedItem>& item) { return item ? &*item : nullptr; }

std::vector<SyncedItem> listOf(const std::optional<SyncedItem>& item) {
  return item ? std::vector<SyncedItem>{*item} : std::vector<SyncedItem>{};
}

Changes saves(std::set<std::string> names) { return Changes{std::move(names), {}}; }
Changes deletes(std::set<std::string> names) { return Changes{{}, std::move(names)}; }

TEST(SyncLedger, IncomingOutcomes) {
  const SyncedItem a = host("arriving", kAt);
  const SyncedItem mergedLooks = looks("Local", kLater, kAt);
  enum class Next { kNothing, kSave, kDelete };
  struct Case {
    const char* name;
    std::optional<SyncedItem> local;     // L
    std::optional<SyncedItem> previous;  // P, the entry before
    SyncedItem arriving;                 // A
    Incoming expected;
    Next next;  // what changes() lists once the decision is applied
  };
  const Case cases[] = {
      {"L = A, no P", a, std::nullopt, a, Incoming::nothing(), Next::kNothing},
      {"L = A, P older", a, host("older", kEarlier), a, Incoming::nothing(), Next::kNothing},
      {"no L, no P", std::nullopt, std::nullopt, a, Incoming::take(a), Next::kNothing},
      {"deleted here since P", std::nullopt, host("older", kEarlier), a, Incoming::keepLocal(), Next::kDelete},
      {"L = P, L != A", host("older", kEarlier), host("older", kEarlier), a, Incoming::take(a), Next::kNothing},
      {"L later, no P", host("local", kLater), std::nullopt, a, Incoming::keepLocal(), Next::kSave},
      {"L later, P != L", host("local", kLater), host("older", kEarlier), a, Incoming::keepLocal(), Next::kSave},
      {"L earlier, P != L", host("local", kEarlier), host("older", kEarlier - 1), a, Incoming::take(a),
       Next::kNothing},
      {"same date, other contents", host("local", kAt), std::nullopt, a, Incoming::take(a), Next::kNothing},
      {"host keys have no date", hostKey("laptop"), hostKey(std::nullopt), hostKey("desk"),
       Incoming::take(hostKey("desk")), Next::kNothing},
      {"looks: local newer", looks("Local", kLater), std::nullopt, looks("Arriving", kAt), Incoming::keepLocal(),
       Next::kSave},
      {"looks: arriving newer", looks("Local", kAt), looks("Old", kEarlier), looks("Arriving", kLater),
       Incoming::take(looks("Arriving", kLater)), Next::kNothing},
      {"looks: a field from each", looks("Local", kLater), std::nullopt, looks("Arriving", kEarlier, kAt),
       Incoming::merge(mergedLooks), Next::kSave},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceZone service;
    SyncLedger ledger(ServiceZone::zone());
    if (c.previous) ledger.noteSaved(service.save(*c.previous), *c.previous);
    const Record record = service.save(c.arriving);
    const std::string name = c.arriving.recordName();

    const Incoming decision = ledger.incoming(record, ptr(c.local));
    EXPECT_EQ(decision, c.expected);
    // The entry is the service's latest, whatever was decided.
    EXPECT_EQ(ledger.entries.at(name),
              (SyncLedger::Entry(c.arriving, archiveSystemFields(record), SyncedItem::kCurrentSchema)));
    EXPECT_EQ(ledger.entries.at(name).changeTag(), *record.changeTag());

    const std::optional<SyncedItem> applied = decision.item() ? decision.item() : c.local;
    const Changes expected = c.next == Next::kSave     ? saves({name})
                             : c.next == Next::kDelete ? deletes({name})
                                                       : Changes{};
    EXPECT_EQ(ledger.changes(listOf(applied), {}), expected);
  }
}

TEST(SyncLedger, IncomingThatChangesOnlyTheRetiredMarks) {
  ServiceZone service;
  const SyncedItem kept = host("kept", kAt);
  SyncLedger ledger(ServiceZone::zone());
  ledger.noteSaved(service.save(kept), kept);
  const SyncLedger before = ledger;

  // A record of the entry's name that the reader refuses (no fields) leaves it as it was.
  const Record refused("Host", clouddb::RecordID{kept.recordName(), ServiceZone::zone().zoneID()});
  EXPECT_EQ(ledger.incoming(refused, &kept), Incoming::nothing());
  EXPECT_EQ(ledger, before);

  const Record listingKey("ListingKey", clouddb::RecordID{"listing-1", ServiceZone::zone().zoneID()});
  EXPECT_EQ(ledger.incoming(listingKey, nullptr), Incoming::nothing());
  EXPECT_EQ(ledger.entries, before.entries);
  EXPECT_EQ(ledger.retired, std::set<std::string>{"listing-1"});
  EXPECT_EQ(ledger.changes({kept}, {}), deletes({"listing-1"}));
}

TEST(SyncLedger, Deletions) {
  const SyncedItem agreed = host("agreed", kAt);
  const SyncedItem changed = host("changed here", kLater);
  const std::string name = agreed.recordName();
  struct Case {
    const char* name;
    std::optional<SyncedItem> entry;
    std::optional<SyncedItem> local;
    Deletion expected;
    Changes next;  // with the local item kept or removed as decided
  };
  const Case cases[] = {
      {"no entry, a local item", std::nullopt, agreed, Deletion::remove(agreed), {}},
      {"no entry, no local item", std::nullopt, std::nullopt, Deletion::nothing(), {}},
      {"local item as agreed", agreed, agreed, Deletion::remove(agreed), {}},
      {"local item changed since", agreed, changed, Deletion::keepLocal(), saves({name})},
      {"deleted on both sides", agreed, std::nullopt, Deletion::nothing(), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceZone service;
    SyncLedger ledger(ServiceZone::zone());
    if (c.entry) ledger.noteSaved(service.save(*c.entry), *c.entry);
    const Deletion decision = ledger.deletion(name, ptr(c.local));
    EXPECT_EQ(decision, c.expected);
    EXPECT_FALSE(ledger.entries.contains(name));
    const bool removed = decision.kind() == Deletion::Kind::kRemove;
    EXPECT_EQ(ledger.changes(removed ? std::vector<SyncedItem>{} : listOf(c.local), {}), c.next);
  }
}

TEST(SyncLedger, RetiredNamesLeaveByDeletionAndByForget) {
  ServiceZone service;
  const SyncedItem kept = host("kept", kAt);
  SyncLedger ledger;
  ledger.retired = {"listing-1", "listing-2"};
  ledger.noteSaved(service.save(kept), kept);
  EXPECT_EQ(ledger.deletion("listing-1", nullptr), Deletion::nothing());
  ledger.forget("listing-2");
  ledger.forget(kept.recordName());
  EXPECT_TRUE(ledger.retired.empty());
  EXPECT_TRUE(ledger.entries.empty());
  EXPECT_EQ(ledger, SyncLedger());
}

TEST(SyncLedger, WhatIsLeftToSend) {
  ServiceZone service;
  const SyncedItem agreed = host("agreed", kAt);
  const SyncedItem gone = host("gone", kAt, testing::kGroupID);
  const SyncedItem fresh = snippet("fresh", kAt);
  SyncLedger ledger(ServiceZone::zone());
  for (const SyncedItem& item : {agreed, gone}) ledger.noteSaved(service.save(item), item);
  ledger.retired = {"listing-1", fresh.recordName()};

  // A local item without an entry saves, an entry without an item deletes,
  // a retired name deletes unless a local item has that name.
  EXPECT_EQ(ledger.changes({agreed, fresh}, {}),
            (Changes{{fresh.recordName()}, {gone.recordName(), "listing-1"}}));
  // Of two items with one name, the first counts.
  const SyncedItem edited = host("edited", kLater);
  EXPECT_EQ(ledger.changes({edited, agreed, gone}, {}).save, std::set<std::string>{agreed.recordName()});
  EXPECT_EQ(ledger.changes({agreed, edited, gone}, {}).save, std::set<std::string>{});
  ledger.retired = {"listing-1"};
  // A kind whose store could not be read is left alone both ways; the
  // retired names, of no kind this build reads, still go.
  EXPECT_EQ(ledger.changes({fresh}, {SyncedKind::kHost}), (Changes{{fresh.recordName()}, {"listing-1"}}));
  EXPECT_EQ(ledger.changes({agreed}, {SyncedKind::kHost, SyncedKind::kSnippet}), deletes({"listing-1"}));
  EXPECT_EQ(ledger.changes({edited, gone, fresh}, {SyncedKind::kSnippet}), (Changes{{agreed.recordName()}, {"listing-1"}}));
}

TEST(SyncLedger, RecordsAndTagsFromTheSystemFields) {
  ServiceZone service;
  const SyncedItem agreed = host("agreed", kAt);
  const Record saved = service.save(agreed);
  SyncLedger ledger;
  ledger.noteSaved(saved, agreed, 4);
  ledger.entries.emplace("damaged", SyncLedger::Entry(snippet("x", kAt), clouddb::Bytes{'{', '}'}, std::nullopt));

  // An entry made from the record and one read back from its kept bytes agree.
  const SyncLedger::Entry& entry = ledger.entries.at(agreed.recordName());
  EXPECT_EQ(entry, SyncLedger::Entry(agreed, entry.systemFields(), 4));
  EXPECT_EQ(entry.schema(), 4);
  const auto base = ledger.record(agreed.recordName());
  ASSERT_TRUE(base.has_value());
  EXPECT_EQ(base->id(), saved.id());
  EXPECT_EQ(base->system(), saved.system());
  EXPECT_EQ(ledger.record("damaged"), std::nullopt);
  EXPECT_EQ(ledger.record("none"), std::nullopt);
  EXPECT_EQ(ledger.changeTags(), (SyncLedger::ChangeTags{{agreed.recordName(), *saved.changeTag()}}));
  ledger.noteSaved(saved, agreed);
  EXPECT_EQ(ledger.entries.at(agreed.recordName()).schema(), SyncedItem::kCurrentSchema);
}

TEST(SyncLedger, ReconcileAZoneReadAgain) {
  ServiceZone service;
  SyncLedger ledger(ServiceZone::zone());
  auto hostNamed = [](const char* label, int n, double at = kAt) {
    hosts::Uuid::Bytes bytes = testing::kHostID.bytes();
    bytes[15] = static_cast<std::uint8_t>(n);
    return host(label, at, hosts::Uuid(bytes));
  };
  const SyncedItem current = hostNamed("current", 1), old = hostNamed("schema 4", 2),
                   unnumbered = hostNamed("no schema", 3), changedThere = hostNamed("changed there", 4),
                   changedMeanwhile = hostNamed("changed meanwhile", 5), fresh = hostNamed("new there", 6),
                   deleted = hostNamed("deleted there", 7), deletedAfterChange = hostNamed("changed, deleted", 8),
                   deletedForgotten = hostNamed("deleted, forgotten", 9);
  ledger.noteSaved(service.save(current), current);
  ledger.noteSaved(service.save(old), old, 4);
  ledger.noteSaved(service.save(unnumbered), unnumbered, std::nullopt);
  for (const SyncedItem& item : {changedThere, changedMeanwhile, deleted, deletedAfterChange, deletedForgotten})
    ledger.noteSaved(service.save(item), item);
  const SyncedItem changedThereNow = hostNamed("changed there", 4, kLater);
  service.save(changedThereNow);
  service.save(fresh);

  const SyncLedger::ChangeTags tags = ledger.changeTags();
  // While the zone is read, the engine delivers changes to the same ledger.
  const SyncedItem meanwhile = hostNamed("changed meanwhile", 5, kLater);
  ledger.incoming(service.save(meanwhile), &changedMeanwhile);
  service.save(hostNamed("changed meanwhile", 5, kLater + 1));
  const SyncedItem deletedChanged = hostNamed("changed, deleted", 8, kLater);
  ledger.incoming(service.save(deletedChanged), &deletedAfterChange);
  service.remove(deleted.recordName());
  service.remove(deletedAfterChange.recordName());
  service.remove(deletedForgotten.recordName());
  ledger.forget(deletedForgotten.recordName());
  const auto meanwhileTag = ledger.entries.at(meanwhile.recordName()).changeTag();

  const LocalItems local = keyByRecordName({current, old, unnumbered, changedThere, meanwhile, deleted, deletedChanged});
  SyncLedger readAhead = ledger;
  const SyncLedger::Reconciled result = ledger.reconcile(service.readAll(), tags, local);

  // Items read from the records ahead, some of them, decide the same.
  const std::vector<clouddb::Record> records = service.readAll();
  std::vector<std::optional<SyncedItem>> items(records.size());
  for (std::size_t i = 0; i < records.size(); i += 2) items[i] = SyncedItem::fromRecord(records[i]);
  SyncLedger inPages = readAhead;
  const SyncLedger::Reconciled again = readAhead.reconcile(records, tags, local, {}, std::move(items));
  EXPECT_EQ(again.incoming, result.incoming);
  EXPECT_EQ(again.deletions, result.deletions);
  EXPECT_EQ(readAhead, ledger);

  // Read a page at a time, it decides the same.
  std::unordered_set<std::string> seen;
  std::vector<Incoming> paged;
  for (std::size_t from = 0; from < records.size(); from += 3) {
    const std::vector<clouddb::Record> page(records.begin() + static_cast<std::ptrdiff_t>(from),
                                            records.begin() + static_cast<std::ptrdiff_t>(std::min(from + 3, records.size())));
    for (Incoming& one : inPages.reconcilePage(page, tags, local, {}, seen)) paged.push_back(std::move(one));
  }
  EXPECT_EQ(paged, result.incoming);
  EXPECT_EQ(inPages.deletions(inPages.unseen(tags, seen, {}), local), result.deletions);
  EXPECT_EQ(inPages, ledger);

  EXPECT_THAT(result.incoming, ::testing::UnorderedElementsAre(Incoming::nothing(), Incoming::nothing(),
                                                               Incoming::take(changedThereNow), Incoming::take(fresh)));
  EXPECT_THAT(result.deletions, ::testing::ElementsAre(Deletion::remove(deleted)));
  EXPECT_EQ(ledger.entries.at(current.recordName()).changeTag(), tags.at(current.recordName()));
  EXPECT_EQ(ledger.entries.at(old.recordName()).schema(), SyncedItem::kCurrentSchema);
  EXPECT_EQ(ledger.entries.at(unnumbered.recordName()).schema(), SyncedItem::kCurrentSchema);
  EXPECT_EQ(ledger.entries.at(meanwhile.recordName()).changeTag(), meanwhileTag);
  EXPECT_EQ(ledger.entries.at(deletedChanged.recordName()).item(), deletedChanged);
  EXPECT_FALSE(ledger.entries.contains(deleted.recordName()));
  EXPECT_FALSE(ledger.entries.contains(deletedForgotten.recordName()));
}

TEST(SyncLedger, KeysByRecordNameAndPendingChangeKeys) {
  const SyncedItem first = host("first", kAt), second = host("second", kAt);
  const LocalItems keyed = keyByRecordName({first, second, snippet("s", kAt)});
  EXPECT_EQ(keyed.size(), 2u);
  EXPECT_EQ(keyed.at(first.recordName()), first);

  using Kind = clouddb::PendingRecordZoneChange::Kind;
  const clouddb::ZoneID team{"team-" + testing::kGroupID.text(), "_owner1"};
  EXPECT_EQ(pendingChangeKey({Kind::saveRecord, {"looks", SyncZone::personal().zoneID()}}), "sNorvo/looks");
  EXPECT_EQ(pendingChangeKey({Kind::deleteRecord, {"looks", SyncZone::personal().zoneID()}}), "dNorvo/looks");
  EXPECT_EQ(pendingChangeKey({Kind::deleteRecord, {"host-1", team}}),
            "d" + SyncZone::fromZoneID(team).description() + "/host-1");
}

// What a store asks to append only what changed: the names changed since
// the version it wrote, as long as the notes reach back that far.
TEST(SyncLedger, EntriesNoteTheNamesTheyChanged) {
  ServiceZone service;
  SyncLedger ledger;
  const SyncedItem a = host("a", kAt, hosts::Uuid::random()), b = host("b", kAt, hosts::Uuid::random());
  const SyncedItem c = host("c", kAt, hosts::Uuid::random());
  const auto start = ledger.entries.version();
  ledger.noteSaved(service.save(a), a);
  ledger.noteSaved(service.save(b), b);
  ledger.forget(a.recordName());
  ledger.forget("never-there");
  EXPECT_EQ(ledger.incoming(service.save(c), nullptr), Incoming::take(c));
  EXPECT_THAT(*ledger.entries.changedSince(start),
              ::testing::ElementsAre(a.recordName(), b.recordName(), c.recordName()));
  const auto mid = ledger.entries.version();
  EXPECT_EQ(ledger.deletion(b.recordName(), &b), Deletion::remove(b));
  EXPECT_THAT(*ledger.entries.changedSince(mid), ::testing::ElementsAre(b.recordName()));
  EXPECT_TRUE(ledger.entries.changedSince(ledger.entries.version())->empty());

  // A copy is another ledger; a move takes the notes along.
  const SyncLedger copy = ledger;
  EXPECT_NE(copy.entries.identity(), ledger.entries.identity());
  const auto identity = ledger.entries.identity();
  SyncLedger moved = std::move(ledger);
  EXPECT_EQ(moved.entries.identity(), identity);
  EXPECT_THAT(*moved.entries.changedSince(mid), ::testing::ElementsAre(b.recordName()));

  // A change to all at once, or more changes than are noted, leaves
  // nothing to append from before it.
  auto before = moved.entries.version();
  moved.entries.clear();
  EXPECT_FALSE(moved.entries.changedSince(before));
  EXPECT_TRUE(moved.entries.changedSince(moved.entries.version())->empty());
  before = moved.entries.version();
  for (int i = 0; i < 5000; ++i)
    moved.entries.insert_or_assign("host-" + std::to_string(i), SyncLedger::Entry(a, clouddb::Bytes{}, 5));
  EXPECT_FALSE(moved.entries.changedSince(before));
  EXPECT_EQ(moved.entries.changedSince(moved.entries.version() - 10)->size(), 10u);
}

}  // namespace
}  // namespace ledger_tests
}  // namespace norvo::sync
