/*
 * Keeps a ledger on disk as a binary property list plus a journal of checksummed records, each
 * holding what one save changed. A save tries append first and falls back to writeWhole, which
 * writes the property list under a fresh journal id and then a new journal that begins with that
 * id. A load decodes the property list and replays onto it the journal it names. What ties the
 * calls together is onDisk_, the memory of what the two files hold: append needs it to tell what
 * changed since, and while it is empty the next save writes whole. An entry that cannot be read
 * costs only itself, in the file as in the journal, while other malformed members fail the file or
 * end the replay.
 */
#include "sync/sync_ledger_store.h"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <random>
#include <span>

#include "base/held_store.h"
#include "base/private_file.h"
#include "base/utf8.h"
#include "sync/binary_plist.h"
#include "sync/property_list.h"
#include "sync/record_forms.h"

namespace norvo::sync {
namespace {

using Entry = SyncLedger::Entry;

// Hex digits of the digest that name a zone's file: its first 12 bytes.
constexpr std::size_t kZoneDigits = 24;

// A null node is of no type, so the result of a look-up can be tested here without a null check of
// its own.
bool isA(plist_t node, plist_type type) { return node != nullptr && plist_get_node_type(node) == type; }

// The member of a dictionary node; null when absent or not a dictionary.
plist_t member(plist_t dict, const char* name) {
  // The node still belongs to the tree it was found in: it must not be freed, nor used once that
  // tree is gone.
  return isA(dict, PLIST_DICT) ? plist_dict_get_item(dict, name) : nullptr;
}

// Calls `each(key, value)` for every member of a dictionary node.
template <class F>
void forEachMember(plist_t dict, F&& each) {
  plist_dict_iter it = nullptr;
  plist_dict_new_iter(dict, &it);
  char* key = nullptr;
  plist_t value = nullptr;
  for (plist_dict_next_item(dict, it, &key, &value); value != nullptr; plist_dict_next_item(dict, it, &key, &value)) {
    each(std::string(key ? key : ""), value);
    // The library hands out a copy of each key for the caller to free, while the value stays the
    // tree's. Clearing the pointer keeps the free after the loop from releasing the last key
    // twice.
    free(key);
    key = nullptr;
  }
  free(key);
  free(it);
}

clouddb::Bytes bytesOf(const std::string& data) { return clouddb::Bytes(data.begin(), data.end()); }

// A view, not a copy: it holds only as long as `bytes` lives unchanged.
std::string_view textOf(const clouddb::Bytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

base::Result<plist::BinaryWriter::Ref> entryRef(plist::BinaryWriter& w, const Entry& entry) {
  std::array<std::pair<plist::BinaryWriter::Ref, plist::BinaryWriter::Ref>, 3> members;
  std::size_t count = 0;
  const auto itemKey = w.key("item");
  NORVO_ASSIGN_OR_RETURN(plist::BinaryWriter::Ref item, w.value(entry.item().coded()));
  members[count++] = {itemKey, item};
  members[count++] = {w.key("systemFields"), w.data(textOf(entry.systemFields()))};
  // An entry without a schema gets two members instead of three, and readEntry turns the missing
  // member back into none rather than into a number.
  if (const auto schema = entry.schema()) members[count++] = {w.key("schema"), w.integer(*schema)};
  return w.dict(std::span(members).first(count));
}

// All or nothing: an entry with any part missing or of the wrong type is an error, which keep()
// turns into a dropped entry.
base::Result<Entry> readEntry(plist_t node) {
  if (!isA(node, PLIST_DICT)) return base::fail("an entry is not a dictionary");
  plist_t itemNode = member(node, "item");
  if (itemNode == nullptr) return base::fail("an entry has no item");
  NORVO_ASSIGN_OR_RETURN(CodedValue coded, plist::valueOf(itemNode));
  NORVO_ASSIGN_OR_RETURN(SyncedItem item, SyncedItem::fromCoded(coded));
  // The member must be there as data, but the bytes need not make a record; an entry of unreadable
  // bytes merely has no change tag.
  const auto systemFields = plist::dataOf(member(node, "systemFields"));
  if (!systemFields) return base::fail("an entry has no system fields");
  std::optional<std::int64_t> schema;
  if (plist_t schemaNode = member(node, "schema")) {
    if (!isA(schemaNode, PLIST_UINT)) return base::fail("an entry's schema is not an integer");
    std::uint64_t value = 0;
    plist_get_uint_val(schemaNode, &value);
    // The library hands integers out unsigned. The cast keeps the bits, so 2^64 - 1 comes back as
    // -1.
    schema = static_cast<std::int64_t>(value);
  }
  return Entry(std::move(item), bytesOf(*systemFields), schema);
}

// Whether an unreadable entry's item is coded as a kind earlier builds
// synced: its name must still be deleted on the service.
bool isRetiredItem(plist_t entry) {
  plist_t item = member(entry, "item");
  if (!isA(item, PLIST_DICT)) return false;
  bool retired = false;
  // Only the names of the item's members are compared, never their values, so an item of a retired
  // kind is recognised even when its contents can no longer be read.
  forEachMember(item, [&](const std::string& name, plist_t) {
    retired = retired || std::ranges::any_of(SyncedItem::kRetiredKinds,
                                             [&](const RetiredKind& kind) { return kind.codedName == name; });
  });
  return retired;
}

// What an entry of the file leaves in the ledger: the entry when it reads
// whole, else at most a retired mark. Never an error for the file.
struct Kept {
  std::optional<Entry> entry;
  bool retired = false;
};

// The reason an entry could not be read is dropped here; what remains of it is whether its name
// must be marked retired.
Kept keep(plist_t node) {
  if (auto entry = readEntry(node)) return Kept{std::move(*entry), false};
  return Kept{std::nullopt, isRetiredItem(node)};
}

// Puts what an entry of a file or journal leaves under `name`: the entry,
// else nothing (and at most a retired mark) in place of any earlier one.
void putKept(SyncLedger& ledger, const std::string& name, Kept kept) {
  if (kept.entry) {
    ledger.entries.insert_or_assign(name, std::move(*kept.entry));
    return;
  }
  // The earlier entry goes although its successor is unreadable: left in place, it would pass for
  // the last agreed version. Without an entry, a local item of that name counts as unsent and is
  // saved again.
  ledger.entries.erase(name);
  if (kept.retired) ledger.retired.insert(name);
}

// Only collects, applying nothing, so that a caller that fails on a later member has not changed a
// ledger halfway.
base::Result<std::vector<std::pair<std::string, Kept>>> readEntries(plist_t node) {
  if (!isA(node, PLIST_DICT)) return base::fail("\"entries\" is not a dictionary");
  std::vector<std::pair<std::string, Kept>> read;
  read.reserve(plist_dict_get_size(node));
  // A name that is not UTF-8 names no record, and would be written back
  // as another.
  forEachMember(node, [&](const std::string& name, plist_t value) {
    if (base::isUtf8(name)) read.emplace_back(name, keep(value));
  });
  return read;
}

// An array of record names, as `what` of a file.
base::Result<std::vector<std::string>> readNames(plist_t node, const char* what) {
  if (!isA(node, PLIST_ARRAY)) return base::fail(std::string("\"") + what + "\" is not an array");
  const std::uint32_t count = plist_array_get_size(node);
  std::vector<std::string> names;
  names.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    auto name = plist::stringOf(plist_array_get_item(node, i));
    // Stricter than readEntries: one value that is not a text refuses the whole list, and with it
    // the file or the journal record that holds it.
    if (!name) return base::fail(std::string("\"") + what + "\" holds a value that is not a text");
    names.push_back(std::move(*name));
  }
  return names;
}

base::Result<SyncZone> readZone(plist_t node) {
  NORVO_ASSIGN_OR_RETURN(CodedValue coded, plist::valueOf(node));
  return SyncZone::fromCoded(coded);
}

using DictMembers = std::vector<std::pair<plist::BinaryWriter::Ref, plist::BinaryWriter::Ref>>;

// Writes the name and the entry into `w` and notes their references; the dictionary itself is made
// by the caller once all members are gathered.
base::Status addEntry(plist::BinaryWriter& w, DictMembers& entries, const std::string& name, const Entry& entry) {
  const auto key = w.string(name);
  auto node = entryRef(w, entry);
  if (!node) return base::fail("the entry of " + name + " could not be written", node.error());
  entries.emplace_back(key, *node);
  return {};
}

// Takes the ledger's set of retired names as well as the journal's vector of views.
plist::BinaryWriter::Ref namesRef(plist::BinaryWriter& w, const auto& names) {
  std::vector<plist::BinaryWriter::Ref> refs;
  refs.reserve(names.size());
  for (const auto& name : names) refs.push_back(w.string(name));
  return w.array(refs);
}

// The file's objects, naming the journal that continues it when there is
// one; the root's.
base::Result<plist::BinaryWriter::Ref> fileRoot(plist::BinaryWriter& w, const SyncLedger& ledger,
                                                std::optional<std::string_view> journalID) {
  DictMembers entries;
  entries.reserve(ledger.entries.size());
  for (const auto& [name, entry] : ledger.entries) NORVO_TRY(addEntry(w, entries, name, entry));
  DictMembers root;
  // Written even when empty, unlike the members below. An engine state of no bytes is written too,
  // as it is not the same as having none.
  root.emplace_back(w.key("entries"), w.dict(entries));
  if (ledger.engineState) root.emplace_back(w.key("engineState"), w.data(textOf(*ledger.engineState)));
  if (ledger.zone) {
    const auto key = w.key("zone");
    NORVO_ASSIGN_OR_RETURN(plist::BinaryWriter::Ref zone, w.value(ledger.zone->coded()));
    root.emplace_back(key, zone);
  }
  if (!ledger.retired.empty()) root.emplace_back(w.key("retired"), namesRef(w, ledger.retired));
  if (journalID) root.emplace_back(w.key("journal"), w.string(*journalID));
  return w.dict(root);
}

// Without a journal id the ledger is complete as decoded, and load replays nothing.
struct ReadFile {
  SyncLedger ledger;
  std::optional<std::string> journalID;
};

base::Result<ReadFile> decodeFile(std::string_view bytes) {
  NORVO_ASSIGN_OR_RETURN(plist::Node root, plist::parse(bytes));
  if (!isA(root.get(), PLIST_DICT)) return base::fail("the ledger is not a dictionary");
  ReadFile read;
  SyncLedger& ledger = read.ledger;
  if (plist_t entries = member(root.get(), "entries")) {
    NORVO_ASSIGN_OR_RETURN(auto kept, readEntries(entries));
    for (auto& [name, one] : kept) putKept(ledger, name, std::move(one));
  }
  if (plist_t retired = member(root.get(), "retired")) {
    NORVO_ASSIGN_OR_RETURN(std::vector<std::string> names, readNames(retired, "retired"));
    // Added to the set rather than assigned, because putKept may already have marked names whose
    // entries turned out to be of a retired kind.
    ledger.retired.insert(names.begin(), names.end());
  }
  if (plist_t engineState = member(root.get(), "engineState")) {
    auto state = plist::dataOf(engineState);
    if (!state) return base::fail("\"engineState\" is not data");
    ledger.engineState = bytesOf(*state);
  }
  if (plist_t zone = member(root.get(), "zone")) {
    NORVO_ASSIGN_OR_RETURN(SyncZone named, readZone(zone));
    ledger.zone = std::move(named);
  }
  // A journal name of another kind leaves the file whole on its own, as an
  // older build reads it.
  if (plist_t journal = member(root.get(), "journal")) read.journalID = plist::stringOf(journal);
  return read;
}

// ---- the journal ----

constexpr std::string_view kJournalMagic = "norvo ledger journal 1 ";
constexpr std::size_t kSumBytes = 8;
// The payload's length, then its checksum. A payload of 300 bytes makes a record of 312, beginning
// with the bytes 2c 01 00 00.
constexpr std::size_t kRecordHead = 4 + kSumBytes;

// The closing newline makes the id end here: without it, replay's prefix test would also accept a
// journal whose longer id merely starts with this one.
std::string journalHeader(std::string_view id) {
  std::string header(kJournalMagic);
  header += id;
  header += '\n';
  return header;
}

// Ties a journal to the one whole write it continues, so that a journal left from an earlier write
// is not replayed onto a newer file.
std::string newJournalID() {
  std::random_device random;
  const std::uint64_t bits = (static_cast<std::uint64_t>(random()) << 32) ^ random();
  // Sixteen digits and the terminating null. The format pads with zeros, so small numbers give an
  // id of the same length.
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(bits));
  return hex;
}

// The first 8 of SHA-256's 32 bytes, enough to notice a record that was torn or damaged.
std::array<char, kSumBytes> checksum(std::string_view payload) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(payload.data(), payload.size(), digest, &length, EVP_sha256(), nullptr);
  std::array<char, kSumBytes> sum{};
  std::copy_n(reinterpret_cast<const char*>(digest), kSumBytes, sum.begin());
  return sum;
}

std::string framed(std::string_view payload) {
  std::string out;
  out.reserve(kRecordHead + payload.size());
  const auto length = static_cast<std::uint32_t>(payload.size());
  // Lowest byte first, by shifts, so the file does not depend on the machine's byte order.
  // lengthAt must read it the same way.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((length >> (8 * i)) & 0xff));
  const auto sum = checksum(payload);
  out.append(sum.data(), sum.size());
  out.append(payload);
  return out;
}

// What one save changed: the names changed and, when they changed, the
// retired names and the engine state.
base::Result<std::string> journalPayload(const SyncLedger& ledger, const std::vector<std::string>& names,
                                         bool retiredChanged, bool stateChanged) {
  plist::BinaryWriter w;
  DictMembers entries;
  std::vector<std::string_view> removed;
  for (const std::string& name : names) {
    // The entry is written as it stands now, however often it changed since the last save. A name
    // no longer in the ledger, even one added and erased in between, goes to `removed`.
    if (auto it = ledger.entries.find(name); it != ledger.entries.end()) {
      NORVO_TRY(addEntry(w, entries, name, it->second));
    } else {
      // A view into `names`, which outlives the list.
      removed.push_back(name);
    }
  }
  DictMembers root;
  if (!entries.empty()) root.emplace_back(w.key("entries"), w.dict(entries));
  if (!removed.empty()) root.emplace_back(w.key("removed"), namesRef(w, removed));
  // The whole set, even when empty: an empty array says that no retired names are left, while a
  // missing member says that they did not change.
  if (retiredChanged) root.emplace_back(w.key("retired"), namesRef(w, ledger.retired));
  if (stateChanged && ledger.engineState) {
    root.emplace_back(w.key("engineState"), w.data(textOf(*ledger.engineState)));
  } else if (stateChanged) {
    // A state that was cleared needs a mark of its own, because leaving the member out means that
    // the state is unchanged.
    root.emplace_back(w.key("noEngineState"), w.boolean(true));
  }
  return w.finish(w.dict(root));
}

// One journal record read whole, before any of it is applied.
struct JournalChange {
  std::vector<std::pair<std::string, Kept>> entries;
  std::vector<std::string> removed;
  std::optional<std::vector<std::string>> retired;
  // Three cases: the outer optional empty means unchanged, only the inner one empty means cleared,
  // and otherwise it is the new state.
  std::optional<std::optional<clouddb::Bytes>> engineState;
};

base::Result<JournalChange> readChange(std::string_view payload) {
  NORVO_ASSIGN_OR_RETURN(plist::Node root, plist::parse(payload));
  if (!isA(root.get(), PLIST_DICT)) return base::fail("a journal record is not a dictionary");
  JournalChange change;
  if (plist_t entries = member(root.get(), "entries")) {
    NORVO_ASSIGN_OR_RETURN(change.entries, readEntries(entries));
  }
  if (plist_t removed = member(root.get(), "removed")) {
    NORVO_ASSIGN_OR_RETURN(change.removed, readNames(removed, "removed"));
  }
  if (plist_t retired = member(root.get(), "retired")) {
    NORVO_ASSIGN_OR_RETURN(change.retired, readNames(retired, "retired"));
  }
  if (plist_t engineState = member(root.get(), "engineState")) {
    auto state = plist::dataOf(engineState);
    if (!state) return base::fail("\"engineState\" is not data");
    change.engineState = std::optional<clouddb::Bytes>(bytesOf(*state));
  } else if (plist_t none = member(root.get(), "noEngineState")) {
    if (!isA(none, PLIST_BOOLEAN)) return base::fail("\"noEngineState\" is not a boolean");
    // Sets the outer optional and leaves the inner one empty. Assigning std::nullopt would empty
    // the outer one, and the record would read as leaving the state unchanged.
    change.engineState = std::optional<clouddb::Bytes>();
  }
  return change;
}

void applyChange(JournalChange change, SyncLedger& ledger) {
  // Must come before the entries: putKept may mark further names retired, and replacing the set
  // afterwards would lose those marks.
  if (change.retired) ledger.retired = std::set<std::string>(change.retired->begin(), change.retired->end());
  for (auto& [name, kept] : change.entries) putKept(ledger, name, std::move(kept));
  // journalPayload puts a name among the entries or among the removed, not both, so for its
  // records the order of these two steps does not matter.
  for (const std::string& name : change.removed) ledger.entries.erase(name);
  if (change.engineState) ledger.engineState = std::move(*change.engineState);
}

// Needs at least four bytes; replay checks for a whole record head first. The cast to unsigned
// char keeps a byte such as 0xf0 from being extended as a negative number and overwriting the
// higher bits.
std::uint32_t lengthAt(std::string_view bytes) {
  std::uint32_t length = 0;
  for (int i = 3; i >= 0; --i) length = (length << 8) | static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
  return length;
}

}  // namespace

// A zone other than the personal one is named by a digest, so neither its owner nor its name shows
// up in a path. Changing how the name is built would leave the files already written unfound.
std::string SyncLedgerStore::fileName(const SyncZone& zone) {
  if (zone == SyncZone::personal()) return std::string(kPersonalFileName);
  return std::string(kZoneFilePrefix) + hexDigest(zone.owner + "/" + zone.name).substr(0, kZoneDigits) + ".plist";
}

SyncLedger SyncLedgerStore::load() const {
  // Forgotten first, so that each early return below makes the next save write whole.
  onDisk_.reset();
  // A file that cannot be read is kept aside and told: the ledger starting
  // empty costs nothing stored, but the user hears why sync compares
  // everything again.
  std::optional<ReadFile> read;
  base::HeldStore file(url_, base::HeldStore::Policy::kCopyAsideAndGoOn);
  const auto outcome = file.load([&](std::string_view bytes) -> base::Status {
    auto decoded = decodeFile(bytes);
    if (!decoded) return std::unexpected(decoded.error());
    read = std::move(*decoded);
    return {};
  });
  if (outcome == base::HeldStore::Outcome::kCopiedAside || outcome == base::HeldStore::Outcome::kHeld) {
    base::tellSetAside(file.report("This computer's sync record could not be read",
                                   "sync compares everything on this computer with your other devices again; nothing "
                                   "of yours is lost"));
  }
  if (!read) return SyncLedger();
  const auto stamp = stampOf(url_);
  SyncLedger ledger = std::move(read->ledger);
  // A file that names no journal, such as one made by encode, is complete, and the next save
  // replaces it with one that does.
  if (!read->journalID) return ledger;
  const std::string journalPath = journalURL();
  auto journal = base::readFile(journalPath);
  // Without its journal the ledger is what the last whole write held.
  if (!journal) return ledger;
  const std::size_t good = replay(*journal, *read->journalID, ledger);
  // Appends go on only after a journal read to its end; a torn record
  // goes with the next whole write.
  const auto journalStamp = stampOf(journalPath);
  if (good == journal->size() && stamp && journalStamp && journalStamp->size == static_cast<std::int64_t>(good)) {
    // Taken after the replay, so the changes replayed count as being on disk already and the next
    // append holds only later ones. They belong to this ledger's entries: a copy has another
    // identity, and saving it writes whole.
    onDisk_ = remembered(ledger);
    onDisk_->file = *stamp;
    onDisk_->journal = *journalStamp;
  }
  return ledger;
}

base::Status SyncLedgerStore::save(const SyncLedger& ledger) const {
  // No value means that appending is not possible now. A status, even a failed one, is the save's
  // result and is not followed by a whole write.
  if (auto appended = append(ledger)) return *appended;
  return writeWhole(ledger);
}

void SyncLedgerStore::remove() const {
  onDisk_.reset();
  std::error_code ignored;
  // Failures are ignored. A journal left behind alone is not read, as load looks for one only when
  // a file names it.
  std::filesystem::remove(url_, ignored);
  std::filesystem::remove(journalURL(), ignored);
}

// Adds what changed since the last write as one journal record. Gives none, having written
// nothing, when the ledger must be written whole instead.
std::optional<base::Status> SyncLedgerStore::append(const SyncLedger& ledger) const {
  // The version counts only for the entries it was taken from, so another ledger's changes cannot
  // be told from it. A changed zone needs a whole write because a journal record has no member for
  // it.
  if (!onDisk_ || onDisk_->entries != ledger.entries.identity() || onDisk_->zone != ledger.zone) return std::nullopt;
  // An append returns before its bytes have reached the device, and a sync that fails later is
  // told through this flag. The journal is not built on after that.
  if (onDisk_->syncFailed->load()) return std::nullopt;
  const auto names = ledger.entries.changedSince(onDisk_->version);
  if (!names) return std::nullopt;
  const std::string journalPath = journalURL();
  // Either file replaced, changed or gone since it was last stamped means that the record might
  // continue something else. A missing file gives no stamp, which differs from the remembered one
  // too.
  if (stampOf(url_) != onDisk_->file || stampOf(journalPath) != onDisk_->journal) return std::nullopt;
  // The retired names and the engine state keep no notes of their changes, so they are compared
  // with the copies kept from the last write.
  const bool retiredChanged = ledger.retired != onDisk_->retired;
  const bool stateChanged = ledger.engineState != onDisk_->engineState;
  if (names->empty() && !retiredChanged && !stateChanged) return base::Status{};
  auto payload = journalPayload(ledger, *names, retiredChanged, stateChanged);
  // Returned as the result rather than as none: a whole write encodes the same entries and would
  // meet the same failure.
  if (!payload) return base::Status(std::unexpected(payload.error()));
  const std::string record = framed(*payload);
  const auto grown = onDisk_->journal.size + static_cast<std::int64_t>(record.size());
  // The journal may grow as large as the file, or up to the floor beside a small one, which bounds
  // what a load has to replay. With a file of 3,000,000 bytes, if that is above the floor, a
  // journal of 2,999,900 still takes a record of 100 bytes, while one of 101 causes a whole write.
  if (grown > std::max(kJournalFloor, onDisk_->file.size)) return std::nullopt;
  // A save comes before every received change is applied, on the main
  // thread: it waits for the write, not for the device.
  if (auto added = base::appendPrivateFileSyncedLater(journalPath, record, onDisk_->syncFailed); !added) {
    // The journal may now end in part of the record: the next save
    // writes whole.
    onDisk_.reset();
    return added;
  }
  const auto stamp = stampOf(journalPath);
  // The record was written, so the save succeeded, but a journal of another size than expected is
  // not appended to again.
  if (!stamp || stamp->size != grown) {
    onDisk_.reset();
    return base::Status{};
  }
  // Moved on only once the record is in the journal. Advanced any earlier, a failed append would
  // drop its names from the next one.
  onDisk_->version = ledger.entries.version();
  onDisk_->journal = *stamp;
  if (retiredChanged) onDisk_->retired = ledger.retired;
  if (stateChanged) onDisk_->engineState = ledger.engineState;
  return base::Status{};
}

base::Status SyncLedgerStore::writeWhole(const SyncLedger& ledger) const {
  // The file is written before the journal is replaced. A stop in between leaves a whole file
  // beside a journal of another id, which replay refuses; the other way round, the old file would
  // have lost the changes that only its journal held.
  const std::string id = newJournalID();
  // Handed to the file as it is made: the bytes of a ledger of a hundred
  // thousand entries, and the writer's objects, were hundreds of megabytes.
  NORVO_TRY(base::writePrivateFileInParts(url_, [&](const base::PutPart& put) -> base::Status {
    // The writer passes its bytes to `put` as it goes. If a step fails, the return comes before
    // onDisk_ is touched, and the stamps decide whether the next save may still append.
    plist::BinaryWriter w(put);
    NORVO_ASSIGN_OR_RETURN(plist::BinaryWriter::Ref root, fileRoot(w, ledger, id));
    return w.finishToSink(root);
  }));
  // The file now names a journal that is not there yet, so the old one is
  // ignored from here on. Without the new one the ledger is still whole;
  // the next save writes whole again.
  onDisk_.reset();
  const std::string journalPath = journalURL();
  if (!base::writePrivateFile(journalPath, journalHeader(id))) return {};
  // Stamped after both writes, as these are the states the next append has to find. Without both
  // stamps nothing is remembered, yet the ledger is saved.
  const auto file = stampOf(url_);
  const auto journal = stampOf(journalPath);
  if (!file || !journal) return {};
  onDisk_ = remembered(ledger);
  onDisk_->file = *file;
  onDisk_->journal = *journal;
  return {};
}

// Leaves the two file stamps to the caller, which must fill them in before the next append
// compares them.
SyncLedgerStore::OnDisk SyncLedgerStore::remembered(const SyncLedger& ledger) {
  OnDisk onDisk;
  onDisk.entries = ledger.entries.identity();
  onDisk.version = ledger.entries.version();
  onDisk.retired = ledger.retired;
  onDisk.engineState = ledger.engineState;
  onDisk.zone = ledger.zone;
  return onDisk;
}

std::optional<SyncLedgerStore::FileStamp> SyncLedgerStore::stampOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  constexpr std::int64_t kNanos = 1'000'000'000;
  // A file replaced by another gets a new inode, and one rewritten in place a new change time even
  // if its modification time is set back. Times are joined into nanoseconds: 5 s and 7 ns make
  // 5,000,000,007, and 64 bits last until the year 2262.
  return FileStamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                   static_cast<std::int64_t>(st.st_size),
                   static_cast<std::int64_t>(st.st_mtim.tv_sec) * kNanos + st.st_mtim.tv_nsec,
                   static_cast<std::int64_t>(st.st_ctim.tv_sec) * kNanos + st.st_ctim.tv_nsec};
}

// Names no journal, so these bytes stand on their own as a complete ledger.
base::Result<std::string> SyncLedgerStore::encode(const SyncLedger& ledger) {
  plist::BinaryWriter w;
  NORVO_ASSIGN_OR_RETURN(plist::BinaryWriter::Ref root, fileRoot(w, ledger, std::nullopt));
  return w.finish(root);
}

base::Result<SyncLedger> SyncLedgerStore::decode(std::string_view bytes) {
  NORVO_ASSIGN_OR_RETURN(ReadFile read, decodeFile(bytes));
  // A member is not moved by a plain return, so the move is spelled out to avoid copying all
  // entries. A journal the bytes may name is not replayed here.
  return std::move(read.ledger);
}

// Applies records in order up to the first that is incomplete or does not read, and returns how
// many bytes were good, header included, or 0 for a header of another id. With a 16-digit id the
// header takes 40 bytes: a record of 312 moves `at` to 352, and 5 stray bytes after it end the
// loop there, so load sees 352 of 357.
std::size_t SyncLedgerStore::replay(std::string_view journal, std::string_view id, SyncLedger& ledger) {
  const std::string header = journalHeader(id);
  if (!journal.starts_with(header)) return 0;
  std::size_t at = header.size();
  while (journal.size() - at >= kRecordHead) {
    const std::uint32_t length = lengthAt(journal.substr(at, 4));
    // Compared by subtraction, which cannot wrap because the loop has made sure of a whole head;
    // adding a damaged length to `at` might. A length of 0 is never written, so a tail filled with
    // zeros ends the replay here.
    if (length == 0 || length > journal.size() - at - kRecordHead) break;
    const std::string_view payload = journal.substr(at + kRecordHead, length);
    const auto sum = checksum(payload);
    if (journal.substr(at + 4, kSumBytes) != std::string_view(sum.data(), sum.size())) break;
    auto change = readChange(payload);
    // Stops rather than skipping the record, since later ones were written on top of its changes.
    // Nothing of it has been applied yet, and the records before it stay applied.
    if (!change) break;
    applyChange(std::move(*change), ledger);
    at += kRecordHead + length;
  }
  return at;
}

}  // namespace norvo::sync
