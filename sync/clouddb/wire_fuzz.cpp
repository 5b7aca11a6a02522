// The service decodes whatever a peer sends: any bytes must give a record
// to save or an error, never a crash, and a record the service answers
// with must decode to one that encodes to the same JSON. What the in-place
// reader takes, the tree reader takes too, as the same request.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/json.h"
#include "sync/clouddb/detail/json_cursor.h"
#include "sync/clouddb/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace wire = norvo::clouddb::wire;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  norvo::clouddb::detail::JsonCursor cursor(text, norvo::base::kJsonDepthLimit);
  const auto inPlace = wire::saveRequestAt(cursor);
  const auto j = wire::Json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
  if (inPlace && cursor.finished()) {
    if (j.is_discarded()) std::abort();
    const auto viaTree = wire::saveRequestFromJson(j);
    if (!viaTree || viaTree->type != inPlace->type || viaTree->id != inPlace->id ||
        viaTree->changeTag != inPlace->changeTag || viaTree->changed != inPlace->changed ||
        viaTree->fields != inPlace->fields || viaTree->assets != inPlace->assets) {
      std::abort();
    }
  }
  if (j.is_discarded()) return 0;
  (void)wire::saveRequestFromJson(j);
  auto record = wire::recordFromJson(j);
  if (!record) return 0;
  // A decoded asset names the file of its hash; it travels again by that hash.
  wire::AssetRefs assets;
  for (const auto& [key, value] : record->fields()) {
    if (const auto* asset = std::get_if<norvo::clouddb::Asset>(&value)) {
      assets[asset->file] = wire::AssetRef{asset->file.filename().string(), 0};
    }
  }
  auto again = wire::recordToJson(*record, true, &assets);
  if (!again) std::abort();
  // Compared as JSON: a NaN field equals nothing, not even itself.
  auto back = wire::recordFromJson(*again);
  if (!back || wire::recordToJson(*back, true, &assets)->dump() != again->dump()) std::abort();
  return 0;
}
