// The memory of a three-way merge for one record zone: per record, the last
// version this device and the service agreed on (the item, the record's
// system fields with the service's change tag, the item format it was
// written with). From it the driver tells, without asking the service,
// which local items changed and must be sent, which were deleted locally,
// and what to do with a record or a deletion that arrives while the local
// item changed meanwhile.
//
// A plain value: no I/O, no clock, no failures. The driver keeps one per
// zone on the main thread and writes it to its file after each batch of
// changes (sync_ledger_store.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "sync/clouddb/record.h"
#include "sync/clouddb/sync_engine_state.h"
#include "sync/sync_zone.h"
#include "sync/synced_item.h"

namespace norvo::sync {

// A zone's local items by record name, the first of two with one name kept.
using LocalItems = std::unordered_map<std::string, SyncedItem>;
LocalItems keyByRecordName(const std::vector<SyncedItem>& items);

class SyncLedger {
 public:
  // One record's last agreed version. Immutable, so the change tag is
  // read once, when the entry is made, and not on every comparison. The
  // item lives apart from the entry and is shared by its copies: a send
  // pass finds every item of the zone among the entries, and entries the
  // size of a host (some 700 bytes) spread the few bytes each look-up reads
  // over the whole ledger.
  class Entry {
   public:
    // An entry of a record the service returned: its system fields kept.
    Entry(SyncedItem item, const clouddb::Record& record, std::optional<std::int64_t> schema);
    // An entry as stored: the system fields' bytes as they were kept.
    Entry(SyncedItem item, clouddb::Bytes systemFields, std::optional<std::int64_t> schema);
    Entry(const Entry&) = default;
    Entry& operator=(const Entry&) = default;
    // A move shares the item and takes the rest, so that no entry is ever
    // without its item, and a ledger read from its file does not copy
    // every entry's bytes on the way into its map.
    Entry(Entry&& other) noexcept
        : item_(other.item_),
          systemFields_(std::move(other.systemFields_)),
          schema_(other.schema_),
          changeTag_(std::move(other.changeTag_)) {}
    Entry& operator=(Entry&& other) noexcept {
      if (this == &other) return *this;
      item_ = other.item_;
      systemFields_ = std::move(other.systemFields_);
      schema_ = other.schema_;
      changeTag_ = std::move(other.changeTag_);
      return *this;
    }

    const SyncedItem& item() const { return *item_; }
    const clouddb::Bytes& systemFields() const { return systemFields_; }
    // The item format the entry was written with; none in entries written
    // before formats had numbers. Above 4 counts as current.
    std::optional<std::int64_t> schema() const { return schema_; }
    // The change tag of the record the system fields make; none when the
    // bytes cannot be read or the record has none.
    const std::optional<std::string>& changeTag() const { return changeTag_; }

    bool operator==(const Entry& other) const {
      return *item_ == *other.item_ && systemFields_ == other.systemFields_ && schema_ == other.schema_ &&
             changeTag_ == other.changeTag_;
    }

   private:
    std::shared_ptr<const SyncedItem> item_;  // never null
    clouddb::Bytes systemFields_;
    std::optional<std::int64_t> schema_;
    std::optional<std::string> changeTag_;
  };

  // The entries by record name. Each change is noted, so that the ledger's
  // store can write only what changed since its last write rather than
  // thousands of entries again. The notes are not part of the value: a
  // copy is another ledger to a store, with nothing noted.
  class Entries {
   public:
    using Map = std::unordered_map<std::string, Entry>;
    using const_iterator = Map::const_iterator;

    Entries();
    Entries(const Entries& other);
    Entries(Entries&& other) noexcept;
    Entries& operator=(const Entries& other);
    Entries& operator=(Entries&& other) noexcept;
    ~Entries() = default;

    const_iterator begin() const { return map_.begin(); }
    const_iterator end() const { return map_.end(); }
    const_iterator find(const std::string& name) const { return map_.find(name); }
    const Entry& at(const std::string& name) const { return map_.at(name); }
    bool contains(const std::string& name) const { return map_.contains(name); }
    std::size_t size() const { return map_.size(); }
    bool empty() const { return map_.empty(); }

    void insert_or_assign(const std::string& name, Entry entry);
    // Adds an entry unless the name has one; whether it was added.
    bool emplace(const std::string& name, Entry entry);
    // Puts `entry` under `name`; the entry it replaced, if any.
    std::optional<Entry> replace(const std::string& name, Entry entry);
    void erase(const std::string& name);
    void erase(const_iterator at);
    void clear();
    // Removes every entry `drop` picks; how many.
    std::size_t eraseIf(const std::function<bool(const std::string& name, const Entry& entry)>& drop);

    bool operator==(const Entries& other) const { return map_ == other.map_; }

    // Which entries these are to a store, and how far their changes go.
    std::uint64_t identity() const { return identity_; }
    std::uint64_t version() const { return version_; }
    // The names changed after `version` of these entries, each once; none
    // when the notes no longer reach back that far (too many changes, or
    // one to all entries at once).
    std::optional<std::vector<std::string>> changedSince(std::uint64_t version) const;

   private:
    // Notes beyond this are dropped oldest first: a store that fell that
    // far behind writes the whole ledger anyway.
    static constexpr std::size_t kNotedChanges = 4096;
    void noteChange(const std::string& name);
    void noteChangeOfAll();

    Map map_;
    std::uint64_t identity_;
    std::uint64_t version_ = 0;
    // The names changed, one per version, from version notedFrom_ + 1 on.
    std::uint64_t notedFrom_ = 0;
    std::vector<std::string> noted_;
  };

  // What to do with a record that arrives from the service.
  class Incoming {
   public:
    enum class Kind {
      kTake,       // apply the item in place of the local version, or as a new one
      kMerge,      // apply the merged item and send it, as it differs from the service's
      kKeepLocal,  // leave the local state (an item or a deletion) and send it
      kNothing,
    };
    static Incoming take(SyncedItem item) { return Incoming(Kind::kTake, std::move(item)); }
    static Incoming merge(SyncedItem item) { return Incoming(Kind::kMerge, std::move(item)); }
    static Incoming keepLocal() { return Incoming(Kind::kKeepLocal, std::nullopt); }
    static Incoming nothing() { return Incoming(Kind::kNothing, std::nullopt); }

    Kind kind() const { return kind_; }
    // The item to apply (take and merge only).
    const std::optional<SyncedItem>& item() const { return item_; }
    bool operator==(const Incoming&) const = default;

   private:
    Incoming(Kind kind, std::optional<SyncedItem> item) : kind_(kind), item_(std::move(item)) {}
    Kind kind_;
    std::optional<SyncedItem> item_;
  };

  // What to do with a record the service reports deleted.
  class Deletion {
   public:
    enum class Kind {
      kRemove,     // remove the local item
      kKeepLocal,  // keep it and send it again, as a new record
      kNothing,
    };
    static Deletion remove(SyncedItem item) { return Deletion(Kind::kRemove, std::move(item)); }
    static Deletion keepLocal() { return Deletion(Kind::kKeepLocal, std::nullopt); }
    static Deletion nothing() { return Deletion(Kind::kNothing, std::nullopt); }

    Kind kind() const { return kind_; }
    // The item to remove (remove only).
    const std::optional<SyncedItem>& item() const { return item_; }
    bool operator==(const Deletion&) const = default;

   private:
    Deletion(Kind kind, std::optional<SyncedItem> item) : kind_(kind), item_(std::move(item)) {}
    Kind kind_;
    std::optional<SyncedItem> item_;
  };

  // Record names to send: saves and deletions. Sets: their order means nothing.
  struct Changes {
    std::set<std::string> save;
    std::set<std::string> remove;
    bool operator==(const Changes&) const = default;
  };

  struct Reconciled {
    std::vector<Incoming> incoming;
    std::vector<Deletion> deletions;
  };

  // Record name to change tag.
  using ChangeTags = std::unordered_map<std::string, std::string>;

  // The empty ledger: no entries, no engine state, no zone, nothing retired.
  SyncLedger() = default;
  explicit SyncLedger(SyncZone zone) : zone(std::move(zone)) {}

  // What is left to send for the zone's current items: a local item
  // without an entry, or unlike its entry, is saved; an entry or retired
  // name without a local item is deleted. Kinds whose store could not be
  // read are left out both ways: their empty stand-in is not what the user
  // holds, and reading it as "all deleted" would delete them everywhere.
  Changes changes(const std::vector<SyncedItem>& local, const std::set<SyncedKind>& unreadable) const;

  // The record the entry's system fields make, which carries the service's
  // change tag; none without an entry or for unreadable bytes.
  std::optional<clouddb::Record> record(const std::string& name) const;

  // Records the arriving version, whatever the decision, and decides
  // against the local item of the same name (null when there is none). A
  // record of a retired kind only marks its name retired; one the reader
  // refuses changes nothing. `arriving` is the record's item when it was
  // read from the record already (none: it is read here).
  Incoming incoming(const clouddb::Record& record, const SyncedItem* local,
                    std::optional<SyncedItem> arriving = std::nullopt);
  // Drops the entry and the retired mark, and decides against the local
  // item of that name (null when there is none).
  Deletion deletion(const std::string& name, const SyncedItem* local);

  // The service accepted `record`, which carries `item`.
  void noteSaved(const clouddb::Record& record, SyncedItem item,
                 std::optional<std::int64_t> schema = SyncedItem::kCurrentSchema);
  // The service confirmed a deletion, or knows no such record.
  void forget(const std::string& name);

  // Every readable entry's change tag; taken before a whole zone is read.
  ChangeTags changeTags() const;
  // Decides a whole zone read again, leaving alone every record whose
  // entry changed since `tags` was taken, and every unchanged one whose
  // entry is of the current item format. A name of `tags` the reading
  // lacks is a deletion only while its entry keeps the snapshot's tag.
  // Names in `unread` were on the service but could not be read: neither
  // decided nor taken as deleted. `items`, when given, holds each record's
  // item as read from it ahead, off the main thread (none: read here).
  Reconciled reconcile(const std::vector<clouddb::Record>& records, const ChangeTags& tags, const LocalItems& local,
                       const std::unordered_set<std::string>& unread = {},
                       std::vector<std::optional<SyncedItem>> items = {});
  // The same a page of the read at a time, for a zone too large to hold
  // whole: each page decided as it comes, `seen` gathering the names of
  // `tags` it held; once every page has come, the names that are deletions
  // (their local items looked up by the caller), then each one decided.
  std::vector<Incoming> reconcilePage(const std::vector<clouddb::Record>& records, const ChangeTags& tags,
                                      const LocalItems& local, std::vector<std::optional<SyncedItem>> items,
                                      std::unordered_set<std::string>& seen);
  std::vector<std::string> unseen(const ChangeTags& tags, const std::unordered_set<std::string>& seen,
                                  const std::unordered_set<std::string>& unread) const;
  std::vector<Deletion> deletions(const std::vector<std::string>& names, const LocalItems& local);

  bool operator==(const SyncLedger&) const = default;

  // By record name.
  Entries entries;
  // The private database engine's saved state; only the personal zone's
  // ledger holds one, and the ledger never looks inside.
  std::optional<clouddb::Bytes> engineState;
  std::optional<SyncZone> zone;
  // Names of records of a retired kind still to be deleted on the service.
  std::set<std::string> retired;
};

// "s" or "d", the zone's text, "/" and the record name: the same key for
// the same change, so a change the engine holds is not queued twice.
std::string pendingChangeKey(const clouddb::PendingRecordZoneChange& change);

}  // namespace norvo::sync
