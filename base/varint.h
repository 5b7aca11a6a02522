// Base-128 variable-length integers, as protocol buffers write them: seven
// bits a byte, low bits first, the high bit set on every byte but the last.
//
// For bytes this process wrote itself and keeps (packed lines): the reader
// does not check for a cut-off value. Outside input goes through a checked
// decoder.
#pragma once

#include <cstddef>
#include <cstdint>

namespace norvo::base {

// At most ten bytes.
inline constexpr std::size_t kMaxVarintBytes = 10;

// Writes v at p and returns the byte after it.
inline std::uint8_t* putVarint(std::uint8_t* p, std::uint64_t v) {
  for (; v >= 0x80; v >>= 7) *p++ = static_cast<std::uint8_t>(v | 0x80);
  *p++ = static_cast<std::uint8_t>(v);
  return p;
}

// Reads the value at p and moves p past it.
inline std::uint64_t getVarint(const std::uint8_t*& p) {
  std::uint64_t v = *p & 0x7F;
  for (int shift = 7; (*p++ & 0x80) != 0; shift += 7) v |= std::uint64_t{static_cast<std::uint8_t>(*p & 0x7F)} << shift;
  return v;
}

}  // namespace norvo::base
