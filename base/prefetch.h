// Asking for memory ahead of its use, where a loop's next step would wait
// for memory out of the cache: the address is known a step early, and the
// load overlaps the work before it.
#pragma once

#include <cstddef>

namespace norvo::base {

inline constexpr std::size_t kCacheLine = 64;

// Every cache line of the n bytes at p: to be read, or, with kForWrite,
// written.
template <bool kForWrite = false>
inline void prefetchBytes(const void* p, std::size_t n) {
  const auto* bytes = static_cast<const char*>(p);
  for (std::size_t at = 0; at < n; at += kCacheLine) __builtin_prefetch(bytes + at, kForWrite ? 1 : 0);
}

}  // namespace norvo::base
