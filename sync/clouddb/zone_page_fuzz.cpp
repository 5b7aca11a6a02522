// A zone page is read without a tree, and must take nothing the tree
// readers would refuse: whatever page the reader accepts, the JSON parser
// and recordFromJson accept too, with the same records, deletions and
// position; and the position found from the text alone is that one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "sync/clouddb/wire.h"
#include "sync/clouddb/zone_changes_reader.h"

namespace {

namespace clouddb = norvo::clouddb;
namespace wire = norvo::clouddb::wire;

// Compared as JSON: a NaN field equals nothing, not even itself.
std::string textOf(const clouddb::Record& record) {
  wire::AssetRefs assets;
  for (const auto& [key, value] : record.fields()) {
    if (const auto* asset = std::get_if<clouddb::Asset>(&value)) {
      assets[asset->file] = wire::AssetRef{asset->file.filename().string(), 0};
    }
  }
  auto j = wire::recordToJson(record, true, &assets);
  if (!j) std::abort();
  return j->dump(-1, ' ', false, wire::Json::error_handler_t::replace);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const clouddb::ZoneID zone{"Zone", "_owner"};
  const auto position = wire::pagePosition(text);
  auto page = wire::zoneChangesFromText(text, zone, "/assets");
  if (!page) return 0;
  if (position && *position != clouddb::FeedPosition{page->token, page->moreComing}) std::abort();

  const auto j = wire::Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) std::abort();
  const wire::Json& modified = j.at("modified");
  const wire::Json& deleted = j.at("deleted");
  if (!modified.is_array() || modified.size() != page->modifications.size()) std::abort();
  for (std::size_t i = 0; i < modified.size(); ++i) {
    auto record = wire::recordFromJson(modified[i], "/assets");
    if (!record || textOf(*record) != textOf(page->modifications[i])) std::abort();
    if (record->share() ? !page->modifications[i].share() || *record->share() != *page->modifications[i].share()
                        : page->modifications[i].share() != nullptr)
      std::abort();
  }
  if (!deleted.is_array() || deleted.size() != page->deletions.size()) std::abort();
  for (std::size_t i = 0; i < deleted.size(); ++i) {
    auto id = wire::recordIDFromJson(deleted[i].at("id"));
    const std::string* type = wire::textField(deleted[i], "type");
    if (!id || !type || id->name != page->deletions[i].id.name || *type != page->deletions[i].recordType) std::abort();
  }
  const std::string* token = wire::textField(j, "token");
  if (!token || *token != page->token.data || j.at("more") != page->moreComing) std::abort();
  return 0;
}
