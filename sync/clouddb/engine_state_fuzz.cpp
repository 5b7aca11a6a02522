// Saved engine state comes from a file the user's disk may have damaged:
// decoding any bytes must give a state or none, never crash, and a decoded
// state must survive its own round trip.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "sync/clouddb/sync_engine_state.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace norvo::clouddb;
  auto state = decodeState(std::span<const std::uint8_t>(data, size));
  if (!state) return 0;
  if (decodeState(encodeState(*state).bytes) != state) std::abort();
  return 0;
}
