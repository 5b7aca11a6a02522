// Ledger files are read at every start, whatever an older build, a backup
// or a damaged disk left in them: any bytes must give a ledger or the empty
// one, never a crash, and a ledger read must write and read back equal.
//
// libplist, which reads the bytes, is not instrumented: from nothing the
// fuzzer never gets a list past it. Start it from the seeds in
// sync/testdata/fuzz-seeds/ledger.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sync/sync_ledger_store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using norvo::sync::SyncLedgerStore;
  auto ledger = SyncLedgerStore::decode(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!ledger) return 0;
  // An item that was read may still be one the writer refuses (a number
  // that is not finite).
  auto bytes = SyncLedgerStore::encode(*ledger);
  if (!bytes) return 0;
  auto again = SyncLedgerStore::decode(*bytes);
  if (!again || !(*again == *ledger)) std::abort();
  return 0;
}
