#include "sync/sync_ledger.h"

#include <algorithm>
#include <atomic>
#include <unordered_set>
#include <utility>

#include "base/prefetch.h"
#include "sync/looks_merge.h"
#include "sync/record_forms.h"

namespace norvo::sync {
namespace {

// Schemas above this are the current item format (a newer build's too).
constexpr std::int64_t kLastOldSchema = 4;

const std::optional<std::string> kNoTag;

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

// A record the service returned is made back from its archived system
// fields with the very tag it carries, so the tag is taken from the record
// rather than parsed back out of the bytes just written: a zone of ten
// thousand records is decided without ten thousand parses.
SyncLedger::Entry::Entry(SyncedItem item, const clouddb::Record& record, std::optional<std::int64_t> schema)
    : item_(std::make_shared<const SyncedItem>(std::move(item))),
      systemFields_(archiveSystemFields(record)),
      schema_(schema) {
  if (const std::string* tag = record.changeTag(); tag != nullptr && !tag->empty()) changeTag_ = *tag;
}

SyncLedger::Entry::Entry(SyncedItem item, clouddb::Bytes systemFields, std::optional<std::int64_t> schema)
    : item_(std::make_shared<const SyncedItem>(std::move(item))),
      systemFields_(std::move(systemFields)),
      schema_(schema),
      changeTag_(clouddb::Record::changeTagInSystemFields(systemFields_)) {}

namespace {

// Identities of entries within this process; a store's memory of what it
// wrote lives no longer than the process.
std::uint64_t newIdentity() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

SyncLedger::Entries::Entries() : identity_(newIdentity()) {}

SyncLedger::Entries::Entries(const Entries& other) : map_(other.map_), identity_(newIdentity()) {}

SyncLedger::Entries::Entries(Entries&& other) noexcept
    : map_(std::move(other.map_)),
      identity_(std::exchange(other.identity_, newIdentity())),
      version_(std::exchange(other.version_, 0)),
      notedFrom_(std::exchange(other.notedFrom_, 0)),
      noted_(std::move(other.noted_)) {
  other.map_.clear();
  other.noted_.clear();
}

SyncLedger::Entries& SyncLedger::Entries::operator=(const Entries& other) {
  if (this == &other) return *this;
  map_ = other.map_;
  noteChangeOfAll();
  return *this;
}

SyncLedger::Entries& SyncLedger::Entries::operator=(Entries&& other) noexcept {
  if (this == &other) return *this;
  map_ = std::move(other.map_);
  identity_ = std::exchange(other.identity_, newIdentity());
  version_ = std::exchange(other.version_, 0);
  notedFrom_ = std::exchange(other.notedFrom_, 0);
  noted_ = std::move(other.noted_);
  other.map_.clear();
  other.noted_.clear();
  return *this;
}

void SyncLedger::Entries::insert_or_assign(const std::string& name, Entry entry) {
  map_.insert_or_assign(name, std::move(entry));
  noteChange(name);
}

bool SyncLedger::Entries::emplace(const std::string& name, Entry entry) {
  if (!map_.emplace(name, std::move(entry)).second) return false;
  noteChange(name);
  return true;
}

std::optional<SyncLedger::Entry> SyncLedger::Entries::replace(const std::string& name, Entry entry) {
  std::optional<Entry> before;
  if (auto it = map_.find(name); it != map_.end()) {
    before = std::exchange(it->second, std::move(entry));
  } else {
    map_.emplace(name, std::move(entry));
  }
  noteChange(name);
  return before;
}

void SyncLedger::Entries::erase(const std::string& name) {
  // Noted first: `name` may be the key that goes.
  auto it = map_.find(name);
  if (it == map_.end()) return;
  noteChange(name);
  map_.erase(it);
}

void SyncLedger::Entries::erase(const_iterator at) {
  const std::string name = at->first;
  map_.erase(at);
  noteChange(name);
}

void SyncLedger::Entries::clear() {
  map_.clear();
  noteChangeOfAll();
}

std::size_t SyncLedger::Entries::eraseIf(const std::function<bool(const std::string&, const Entry&)>& drop) {
  const std::size_t dropped = std::erase_if(map_, [&](const auto& e) { return drop(e.first, e.second); });
  if (dropped > 0) noteChangeOfAll();
  return dropped;
}

void SyncLedger::Entries::noteChange(const std::string& name) {
  ++version_;
  noted_.push_back(name);
  if (noted_.size() <= kNotedChanges) return;
  // The older half goes: one move of the rest per half a limit of changes.
  const std::size_t dropped = noted_.size() / 2;
  noted_.erase(noted_.begin(), noted_.begin() + static_cast<std::ptrdiff_t>(dropped));
  notedFrom_ += dropped;
}

void SyncLedger::Entries::noteChangeOfAll() {
  ++version_;
  noted_.clear();
  notedFrom_ = version_;
}

std::optional<std::vector<std::string>> SyncLedger::Entries::changedSince(std::uint64_t version) const {
  if (version < notedFrom_ || version > version_) return std::nullopt;
  std::vector<std::string> names;
  std::unordered_set<std::string_view> seen;
  for (auto it = noted_.begin() + static_cast<std::ptrdiff_t>(version - notedFrom_); it != noted_.end(); ++it)
    if (seen.insert(*it).second) names.push_back(*it);
  return names;
}

namespace {

// The items of the entries the local items meet lie scattered over the
// heap, and an unchanged item is compared to its entry's in full: each
// comparison waited for the item to come from memory. Asking for the item
// a few entries ahead lets those waits overlap the comparisons before it.
constexpr std::size_t kCompareAhead = 2;

void prefetchItem(const SyncLedger::Entries::Map::value_type* named) {
  if (named != nullptr) base::prefetchBytes(&named->second.item(), sizeof(SyncedItem));
}

}  // namespace

SyncLedger::Changes SyncLedger::changes(const std::vector<SyncedItem>& local,
                                        const std::set<SyncedKind>& unreadable) const {
  Changes out;
  // The entry each local item meets (with the name it is kept under), and
  // those entries by address, sorted: a zone of ten thousand items is told
  // from its ledger without a set of ten thousand nodes, and without a walk
  // over the entries when every one of them was met. The names are made in
  // one string whose room serves every item; the entries' own names serve
  // those sent.
  using Named = const Entries::Map::value_type*;
  std::vector<Named> matched(local.size(), nullptr);
  std::vector<Named> met;
  met.reserve(std::min(local.size(), entries.size()));
  std::unordered_set<std::string> present;  // only when names are retired
  std::string name;
  for (std::size_t i = 0; i < local.size(); ++i) {
    name.clear();
    local[i].appendRecordName(name);
    if (!retired.empty()) present.insert(name);
    const auto entry = entries.find(name);
    if (entry == entries.end()) {
      // A set: a second item of the name adds nothing.
      if (!unreadable.contains(local[i].kind())) out.save.insert(name);
      continue;
    }
    matched[i] = &*entry;
    met.push_back(&*entry);
  }
  std::sort(met.begin(), met.end(), std::less<>());
  if (std::adjacent_find(met.begin(), met.end()) != met.end()) {
    // The first of two items with one name is the one that counts.
    std::unordered_set<Named> first;
    for (Named& entry : matched)
      if (entry != nullptr && !first.insert(entry).second) entry = nullptr;
    met.erase(std::unique(met.begin(), met.end()), met.end());
  }
  for (std::size_t i = 0; i < local.size(); ++i) {
    if (i + kCompareAhead < local.size()) prefetchItem(matched[i + kCompareAhead]);
    if (matched[i] == nullptr || unreadable.contains(local[i].kind())) continue;
    if (matched[i]->second.item() != local[i]) out.save.insert(matched[i]->first);
  }
  if (met.size() < entries.size()) {
    for (const auto& named : entries) {
      const bool wasMet = std::binary_search(met.begin(), met.end(), &named, std::less<>());
      if (!wasMet && !unreadable.contains(named.second.item().kind())) out.remove.insert(named.first);
    }
  }
  for (const std::string& retiredName : retired) {
    if (!present.contains(retiredName)) out.remove.insert(retiredName);
  }
  return out;
}

std::optional<clouddb::Record> SyncLedger::record(const std::string& name) const {
  const auto entry = entries.find(name);
  if (entry == entries.end()) return std::nullopt;
  return recordFromSystemFields(entry->second.systemFields());
}

SyncLedger::Incoming SyncLedger::incoming(const clouddb::Record& record, const SyncedItem* local,
                                          std::optional<SyncedItem> arriving) {
  const std::string& name = record.id().name;
  if (isRetiredType(record.type())) {
    retired.insert(name);
    return Incoming::nothing();
  }
  if (!arriving) arriving = SyncedItem::fromRecord(record);
  if (!arriving) return Incoming::nothing();

  // The entry becomes the service's latest whatever is decided, so its
  // system fields carry the tag the next send must name.
  Entry fresh(*arriving, record, SyncedItem::kCurrentSchema);
  const std::optional<Entry> lastEntry = entries.replace(name, std::move(fresh));
  const SyncedItem* last = lastEntry ? &lastEntry->item() : nullptr;

  if (local != nullptr && *local == *arriving) return Incoming::nothing();
  if (local == nullptr) {
    // Deleted here since the last agreement: the deletion stands and is sent.
    if (last != nullptr) return Incoming::keepLocal();
    return Incoming::take(std::move(*arriving));
  }
  if (last != nullptr && *local == *last) return Incoming::take(std::move(*arriving));
  return conflict(*local, *arriving);
}

SyncLedger::Deletion SyncLedger::deletion(const std::string& name, const SyncedItem* local) {
  retired.erase(name);
  const auto entry = entries.find(name);
  const bool agreedBefore = entry != entries.end();
  const bool unchangedHere = agreedBefore && local != nullptr && *local == entry->second.item();
  if (agreedBefore) entries.erase(entry);
  if (local == nullptr) return Deletion::nothing();
  if (!agreedBefore || unchangedHere) return Deletion::remove(*local);
  // Changed here since the last agreement: without an entry, the next
  // changes() lists it as a save, and it reaches the service as a new record.
  return Deletion::keepLocal();
}

void SyncLedger::noteSaved(const clouddb::Record& record, SyncedItem item, std::optional<std::int64_t> schema) {
  entries.insert_or_assign(record.id().name, Entry(std::move(item), record, schema));
}

void SyncLedger::forget(const std::string& name) {
  entries.erase(name);
  retired.erase(name);
}

SyncLedger::ChangeTags SyncLedger::changeTags() const {
  ChangeTags tags;
  tags.reserve(entries.size());
  for (const auto& [name, entry] : entries) {
    if (entry.changeTag()) tags.emplace(name, *entry.changeTag());
  }
  return tags;
}

SyncLedger::Reconciled SyncLedger::reconcile(const std::vector<clouddb::Record>& records, const ChangeTags& tags,
                                             const LocalItems& local, const std::unordered_set<std::string>& unread,
                                             std::vector<std::optional<SyncedItem>> items) {
  Reconciled out;
  std::unordered_set<std::string> seen;
  out.incoming = reconcilePage(records, tags, local, std::move(items), seen);
  out.deletions = deletions(unseen(tags, seen, unread), local);
  return out;
}

std::vector<SyncLedger::Incoming> SyncLedger::reconcilePage(const std::vector<clouddb::Record>& records,
                                                            const ChangeTags& tags, const LocalItems& local,
                                                            std::vector<std::optional<SyncedItem>> items,
                                                            std::unordered_set<std::string>& seen) {
  std::vector<Incoming> out;
  // A decision holds an item, which moves by copying: no regrowth.
  out.reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    const clouddb::Record& record = records[i];
    const std::string& name = record.id().name;
    const auto snapshot = tags.find(name);
    const std::string* snapshotTag = snapshot == tags.end() ? nullptr : &snapshot->second;
    if (snapshotTag) seen.insert(name);
    const auto entry = entries.find(name);
    const std::optional<std::string>& currentTag = entry == entries.end() ? kNoTag : entry->second.changeTag();
    // Changed while the zone was being read: what arrived meanwhile is newer.
    if (currentTag.has_value() != (snapshotTag != nullptr) || (snapshotTag && *currentTag != *snapshotTag)) continue;
    if (snapshotTag && record.changeTag() != nullptr && *record.changeTag() == *snapshotTag) {
      // Unchanged on the service; read again only to apply an old format's entry.
      const auto schema = entry->second.schema();
      if (schema && *schema > kLastOldSchema) continue;
    }
    out.push_back(incoming(record, localItem(local, name), i < items.size() ? std::move(items[i]) : std::nullopt));
  }
  return out;
}

// A name of the snapshot that no page held is a deletion only while its
// entry keeps the snapshot's tag.
std::vector<std::string> SyncLedger::unseen(const ChangeTags& tags, const std::unordered_set<std::string>& seen,
                                            const std::unordered_set<std::string>& unread) const {
  std::vector<std::string> names;
  for (const auto& [name, tag] : tags) {
    if (seen.contains(name) || unread.contains(name)) continue;
    const auto entry = entries.find(name);
    if (entry != entries.end() && entry->second.changeTag() == tag) names.push_back(name);
  }
  return names;
}

std::vector<SyncLedger::Deletion> SyncLedger::deletions(const std::vector<std::string>& names,
                                                        const LocalItems& local) {
  std::vector<Deletion> out;
  out.reserve(names.size());
  for (const std::string& name : names) out.push_back(deletion(name, localItem(local, name)));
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
