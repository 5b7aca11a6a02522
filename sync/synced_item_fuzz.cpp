// Ledger files hold synced items as property lists: reading any bytes must
// give an item or an error, never crash, and an item read must write and
// read back to an equal item.
//
// libplist, which reads the bytes, is not instrumented: from nothing the
// fuzzer never gets a list past it. Start it from the seeds in
// sync/testdata/fuzz-seeds/synced_item.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sync/synced_item.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace norvo::sync;
  auto tree = fromPropertyList(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!tree) return 0;
  auto item = SyncedItem::fromCoded(*tree);
  if (!item) return 0;
  // A value that was read may still be one the writer refuses (a number
  // that is not finite); what it writes must read back the same.
  auto bytes = toPropertyList(item->coded());
  if (!bytes) return 0;
  auto again = fromPropertyList(*bytes);
  if (!again) std::abort();
  auto back = SyncedItem::fromCoded(*again);
  if (!back || !(*back == *item) || back->hash() != item->hash()) std::abort();
  return 0;
}
