// The service decodes whatever a peer sends: any bytes must give a record
// to save or an error, never a crash, and a record the service answers
// with must decode to one that encodes to the same JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "sync/clouddb/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace wire = norvo::clouddb::wire;
  const auto j = wire::Json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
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
