// A record's system fields are kept as bytes in ledger files: decoding any
// bytes must give a base record or none, never crash, and a decoded record
// must encode to bytes that decode to the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "sync/clouddb/record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using norvo::clouddb::Record;
  auto record = Record::fromSystemFields(std::span<const std::uint8_t>(data, size));
  if (!record) return 0;
  if (Record::fromSystemFields(record->systemFieldBytes()) != record) std::abort();
  return 0;
}
