#include "sync/sync_ledger_store.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <span>

#include "base/private_file.h"
#include "sync/binary_plist.h"
#include "sync/property_list.h"
#include "sync/record_forms.h"

namespace norvo::sync {
namespace {

using Entry = SyncLedger::Entry;

// Hex digits of the digest that name a zone's file: its first 12 bytes.
constexpr std::size_t kZoneDigits = 24;

bool isA(plist_t node, plist_type type) { return node != nullptr && plist_get_node_type(node) == type; }

// The member of a dictionary node; null when absent or not a dictionary.
plist_t member(plist_t dict, const char* name) {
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
    free(key);
    key = nullptr;
  }
  free(key);
  free(it);
}

clouddb::Bytes bytesOf(const std::string& data) { return clouddb::Bytes(data.begin(), data.end()); }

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
  if (const auto schema = entry.schema()) members[count++] = {w.key("schema"), w.integer(*schema)};
  return w.dict(std::span(members).first(count));
}

base::Result<Entry> readEntry(plist_t node) {
  if (!isA(node, PLIST_DICT)) return base::fail("an entry is not a dictionary");
  plist_t itemNode = member(node, "item");
  if (itemNode == nullptr) return base::fail("an entry has no item");
  NORVO_ASSIGN_OR_RETURN(CodedValue coded, plist::valueOf(itemNode));
  NORVO_ASSIGN_OR_RETURN(SyncedItem item, SyncedItem::fromCoded(coded));
  const auto systemFields = plist::dataOf(member(node, "systemFields"));
  if (!systemFields) return base::fail("an entry has no system fields");
  std::optional<std::int64_t> schema;
  if (plist_t schemaNode = member(node, "schema")) {
    if (!isA(schemaNode, PLIST_UINT)) return base::fail("an entry's schema is not an integer");
    std::uint64_t value = 0;
    plist_get_uint_val(schemaNode, &value);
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

Kept keep(plist_t node) {
  if (auto entry = readEntry(node)) return Kept{std::move(*entry), false};
  return Kept{std::nullopt, isRetiredItem(node)};
}

base::Status readEntries(plist_t node, SyncLedger& ledger) {
  if (!isA(node, PLIST_DICT)) return base::fail("\"entries\" is not a dictionary");
  forEachMember(node, [&](const std::string& name, plist_t value) {
    Kept kept = keep(value);
    if (kept.entry) {
      ledger.entries.insert_or_assign(name, std::move(*kept.entry));
    } else if (kept.retired) {
      ledger.retired.insert(name);
    }
  });
  return {};
}

base::Status readRetired(plist_t node, SyncLedger& ledger) {
  if (!isA(node, PLIST_ARRAY)) return base::fail("\"retired\" is not an array");
  const std::uint32_t count = plist_array_get_size(node);
  for (std::uint32_t i = 0; i < count; ++i) {
    auto name = plist::stringOf(plist_array_get_item(node, i));
    if (!name) return base::fail("\"retired\" holds a value that is not a text");
    ledger.retired.insert(std::move(*name));
  }
  return {};
}

base::Result<SyncZone> readZone(plist_t node) {
  NORVO_ASSIGN_OR_RETURN(CodedValue coded, plist::valueOf(node));
  return SyncZone::fromCoded(coded);
}

}  // namespace

std::string SyncLedgerStore::fileName(const SyncZone& zone) {
  if (zone == SyncZone::personal()) return std::string(kPersonalFileName);
  return std::string(kZoneFilePrefix) + hexDigest(zone.owner + "/" + zone.name).substr(0, kZoneDigits) + ".plist";
}

SyncLedger SyncLedgerStore::load() const {
  auto bytes = base::readFile(url_);
  if (!bytes) return SyncLedger();
  auto ledger = decode(*bytes);
  return ledger ? *std::move(ledger) : SyncLedger();
}

base::Status SyncLedgerStore::save(const SyncLedger& ledger) const {
  NORVO_ASSIGN_OR_RETURN(std::string bytes, encode(ledger));
  if (written_ && written_->bytes == bytes && stampOf(url_) == written_->file) return {};
  NORVO_TRY(base::writePrivateFile(url_, bytes));
  if (auto stamp = stampOf(url_)) written_ = Written{std::move(bytes), *stamp};
  return {};
}

std::optional<SyncLedgerStore::FileStamp> SyncLedgerStore::stampOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  constexpr std::int64_t kNanos = 1'000'000'000;
  return FileStamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                   static_cast<std::int64_t>(st.st_size),
                   static_cast<std::int64_t>(st.st_mtim.tv_sec) * kNanos + st.st_mtim.tv_nsec,
                   static_cast<std::int64_t>(st.st_ctim.tv_sec) * kNanos + st.st_ctim.tv_nsec};
}

base::Result<std::string> SyncLedgerStore::encode(const SyncLedger& ledger) {
  plist::BinaryWriter w;
  std::vector<std::pair<plist::BinaryWriter::Ref, plist::BinaryWriter::Ref>> entries;
  entries.reserve(ledger.entries.size());
  for (const auto& [name, entry] : ledger.entries) {
    const auto key = w.string(name);
    auto node = entryRef(w, entry);
    if (!node) return base::fail("the entry of " + name + " could not be written", node.error());
    entries.emplace_back(key, *node);
  }
  std::vector<std::pair<plist::BinaryWriter::Ref, plist::BinaryWriter::Ref>> root;
  root.emplace_back(w.key("entries"), w.dict(entries));
  if (ledger.engineState) root.emplace_back(w.key("engineState"), w.data(textOf(*ledger.engineState)));
  if (ledger.zone) {
    const auto key = w.key("zone");
    NORVO_ASSIGN_OR_RETURN(plist::BinaryWriter::Ref zone, w.value(ledger.zone->coded()));
    root.emplace_back(key, zone);
  }
  if (!ledger.retired.empty()) {
    std::vector<plist::BinaryWriter::Ref> retired;
    for (const std::string& name : ledger.retired) retired.push_back(w.string(name));
    root.emplace_back(w.key("retired"), w.array(retired));
  }
  return w.finish(w.dict(root));
}

base::Result<SyncLedger> SyncLedgerStore::decode(std::string_view bytes) {
  NORVO_ASSIGN_OR_RETURN(plist::Node root, plist::parse(bytes));
  if (!isA(root.get(), PLIST_DICT)) return base::fail("the ledger is not a dictionary");
  SyncLedger ledger;
  if (plist_t entries = member(root.get(), "entries")) NORVO_TRY(readEntries(entries, ledger));
  if (plist_t retired = member(root.get(), "retired")) NORVO_TRY(readRetired(retired, ledger));
  if (plist_t engineState = member(root.get(), "engineState")) {
    auto state = plist::dataOf(engineState);
    if (!state) return base::fail("\"engineState\" is not data");
    ledger.engineState = bytesOf(*state);
  }
  if (plist_t zone = member(root.get(), "zone")) {
    NORVO_ASSIGN_OR_RETURN(SyncZone read, readZone(zone));
    ledger.zone = std::move(read);
  }
  return ledger;
}

}  // namespace norvo::sync
