#include "sync/sync_ledger.h"

#include <algorithm>
#include <unordered_set>

#include "sync/looks_merge.h"
#include "sync/record_forms.h"

namespace norvo::sync {
namespace {

// Schemas above this are the current item format (a newer build's too).
constexpr std::int64_t kLastOldSchema = 4;

bool isRetiredType(const std::string& type) {
  return std::ranges::any_of(SyncedItem::kRetiredKinds, [&](const RetiredKind& k) { return k.recordType == type; });
}

const SyncedItem* localItem(const LocalItems& local, const std::string& name) {
  const auto it = local.find(name);
  return it == local.end() ? nullptr : &it->second;
}

// Local and arriving items differ, and the local one changed since the
// last agreement (or there never was one).
SyncLedger::Incoming conflict(const SyncedItem& local, const SyncedItem& arriving) {
  using Incoming = SyncLedger::Incoming;
  const auto* localLooks = local.as<settings::Looks>();
  const auto* arrivingLooks = arriving.as<settings::Looks>();
  if (localLooks != nullptr && arrivingLooks != nullptr) {
    LooksResolution merged = resolveLooks(*localLooks, *arrivingLooks);
    switch (merged.outcome) {
      case LooksResolution::Outcome::kKeepLocal: return Incoming::keepLocal();
      case LooksResolution::Outcome::kTake: return Incoming::take(arriving);
      case LooksResolution::Outcome::kMerge: return Incoming::merge(SyncedItem(std::move(merged.looks)));
    }
  }
  // A side without a date (a host key, empty looks) cannot win by date;
  // the service's version is the one every other device also sees.
  const auto localDate = local.modified();
  const auto arrivingDate = arriving.modified();
  if (localDate && arrivingDate && *localDate > *arrivingDate) return Incoming::keepLocal();
  return Incoming::take(arriving);
}

}  // namespace

LocalItems keyByRecordName(const std::vector<SyncedItem>& items) {
  LocalItems keyed;
  keyed.reserve(items.size());
  for (const SyncedItem& item : items) keyed.try_emplace(item.recordName(), item);
  return keyed;
}

std::optional<std::string> SyncLedger::Entry::changeTag() const {
  const auto record = recordFromSystemFields(systemFields);
  if (!record || record->changeTag() == nullptr) return std::nullopt;
  return *record->changeTag();
}

SyncLedger::Changes SyncLedger::changes(const std::vector<SyncedItem>& local,
                                        const std::set<SyncedKind>& unreadable) const {
  Changes out;
  std::unordered_set<std::string> present;
  present.reserve(local.size());
  for (const SyncedItem& item : local) {
    std::string name = item.recordName();
    // The first of two items with one name is the one that counts.
    if (!present.insert(name).second) continue;
    if (unreadable.contains(item.kind())) continue;
    const auto entry = entries.find(name);
    if (entry == entries.end() || entry->second.item != item) out.save.insert(std::move(name));
  }
  for (const auto& [name, entry] : entries) {
    if (!present.contains(name) && !unreadable.contains(entry.item.kind())) out.remove.insert(name);
  }
  for (const std::string& name : retired) {
    if (!present.contains(name)) out.remove.insert(name);
  }
  return out;
}

std::optional<clouddb::Record> SyncLedger::record(const std::string& name) const {
  const auto entry = entries.find(name);
  if (entry == entries.end()) return std::nullopt;
  return recordFromSystemFields(entry->second.systemFields);
}

SyncLedger::Incoming SyncLedger::incoming(const clouddb::Record& record, const SyncedItem* local) {
  const std::string& name = record.id().name;
  if (isRetiredType(record.type())) {
    retired.insert(name);
    return Incoming::nothing();
  }
  std::optional<SyncedItem> arriving = SyncedItem::fromRecord(record);
  if (!arriving) return Incoming::nothing();

  // The entry becomes the service's latest whatever is decided, so its
  // system fields carry the tag the next send must name.
  Entry fresh{*arriving, archiveSystemFields(record), SyncedItem::kCurrentSchema};
  std::optional<SyncedItem> last;
  if (auto entry = entries.find(name); entry != entries.end()) {
    last = std::move(entry->second.item);
    entry->second = std::move(fresh);
  } else {
    entries.emplace(name, std::move(fresh));
  }

  if (local != nullptr && *local == *arriving) return Incoming::nothing();
  if (local == nullptr) {
    // Deleted here since the last agreement: the deletion stands and is sent.
    if (last) return Incoming::keepLocal();
    return Incoming::take(std::move(*arriving));
  }
  if (last && *local == *last) return Incoming::take(std::move(*arriving));
  return conflict(*local, *arriving);
}

SyncLedger::Deletion SyncLedger::deletion(const std::string& name, const SyncedItem* local) {
  retired.erase(name);
  std::optional<SyncedItem> last;
  if (auto entry = entries.find(name); entry != entries.end()) {
    last = std::move(entry->second.item);
    entries.erase(entry);
  }
  if (local == nullptr) return Deletion::nothing();
  if (!last || *local == *last) return Deletion::remove(*local);
  // Changed here since the last agreement: without an entry, the next
  // changes() lists it as a save, and it reaches the service as a new record.
  return Deletion::keepLocal();
}

void SyncLedger::noteSaved(const clouddb::Record& record, SyncedItem item, std::optional<std::int64_t> schema) {
  entries.insert_or_assign(record.id().name, Entry{std::move(item), archiveSystemFields(record), schema});
}

void SyncLedger::forget(const std::string& name) {
  entries.erase(name);
  retired.erase(name);
}

SyncLedger::ChangeTags SyncLedger::changeTags() const {
  ChangeTags tags;
  for (const auto& [name, entry] : entries) {
    if (auto tag = entry.changeTag()) tags.emplace_hint(tags.end(), name, std::move(*tag));
  }
  return tags;
}

SyncLedger::Reconciled SyncLedger::reconcile(const std::vector<clouddb::Record>& records, const ChangeTags& tags,
                                             const LocalItems& local) {
  Reconciled out;
  std::unordered_set<std::string> seen;
  seen.reserve(records.size());
  for (const clouddb::Record& record : records) {
    const std::string& name = record.id().name;
    seen.insert(name);
    const auto snapshot = tags.find(name);
    const std::optional<std::string> snapshotTag =
        snapshot == tags.end() ? std::nullopt : std::optional<std::string>(snapshot->second);
    const auto entry = entries.find(name);
    const std::optional<std::string> currentTag =
        entry == entries.end() ? std::nullopt : entry->second.changeTag();
    // Changed while the zone was being read: what arrived meanwhile is newer.
    if (currentTag != snapshotTag) continue;
    if (snapshotTag && record.changeTag() != nullptr && *record.changeTag() == *snapshotTag) {
      // Unchanged on the service; read again only to apply an old format's entry.
      if (entry != entries.end() && entry->second.schema && *entry->second.schema > kLastOldSchema) continue;
    }
    out.incoming.push_back(incoming(record, localItem(local, name)));
  }
  for (const auto& [name, tag] : tags) {
    if (seen.contains(name)) continue;
    const auto entry = entries.find(name);
    if (entry == entries.end() || entry->second.changeTag() != tag) continue;
    out.deletions.push_back(deletion(name, localItem(local, name)));
  }
  return out;
}

std::string pendingChangeKey(const clouddb::PendingRecordZoneChange& change) {
  const std::string where = SyncZone::fromZoneID(change.id.zone).description() + "/" + change.id.name;
  switch (change.kind) {
    case clouddb::PendingRecordZoneChange::Kind::saveRecord: return "s" + where;
    case clouddb::PendingRecordZoneChange::Kind::deleteRecord: return "d" + where;
  }
  return {};
}

}  // namespace norvo::sync
