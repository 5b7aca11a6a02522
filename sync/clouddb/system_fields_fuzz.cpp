// A record's system fields are kept as bytes in ledger files: decoding any
// bytes must give a base record or none, never crash, and a decoded record
// must encode to bytes that decode to the same record. Bytes in the form
// we write are read without the JSON parser: that reading must give what
// the parser gives, for any bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "sync/clouddb/detail/record_access.h"
#include "sync/clouddb/record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using norvo::clouddb::Record;
  const std::span<const std::uint8_t> bytes(data, size);
  auto record = Record::fromSystemFields(bytes);
  if (record != norvo::clouddb::detail::RecordAccess::fromSystemFields(bytes, false)) std::abort();
  if (!record) return 0;
  if (Record::fromSystemFields(record->systemFieldBytes()) != record) std::abort();
  return 0;
}
