// A table that gives each distinct value a small id: decors and cluster
// texts are stored once and cells carry ids.
//
// Ids are positions in insertion order. They are stable only between two
// compactions of the emulator (at most once per Write), so readers look
// values up when they read the cells.
//
// Lookups can be hot (every change of the pen's decor interns it, and
// output may change it for every cell), and such output may look up new
// values in a table of hundreds of thousands. So the index is open
// addressing over two arrays: a byte a slot holding 8 bits of the value's
// hash (0 for an empty slot), and beside it the slot's id. A probe for a
// new value reads only the byte array, a fifth of the index, which stays in
// the cache where a slot of id and hash would not; ids and values are read
// only when the bytes match.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <sys/mman.h>

#include "engine/term/style.h"

namespace norvo::term {

// Spreads every input bit over the whole word (the finaliser of a 64-bit
// multiplicative hash), so that both the slot index (low bits) and the tag
// (high bits) depend on all of the value.
constexpr uint64_t mixHash(uint64_t h) {
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDULL;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ULL;
  h ^= h >> 33;
  return h;
}

template <class T, class Hash, class Eq = std::equal_to<>>
class InternTable {
 public:
  // The id of v, adding it when it is new.
  template <class K>
  uint32_t intern(const K& v) {
    if ((size_ + 1) * 2 > slotCount_) grow();
    const uint64_t h = Hash{}(v);
    const uint8_t tag = tagOf(h);
    const size_t mask = slotCount_ - 1;
    uint8_t* const tags = tags_.get();
    for (size_t i = static_cast<size_t>(h) & mask;; i = (i + 1) & mask) {
      const uint8_t t = tags[i];
      if (t == 0) {
        const auto id = static_cast<uint32_t>(size_);
        if (size_ == held_) {
          const size_t n = chunks_.size() < kGrowing ? kFirstChunk << chunks_.size() : kChunk;
          chunks_.emplace_back().reserve(n);
          held_ += n;
        }
        chunks_.back().emplace_back(v);
        ++size_;
        tags[i] = tag;
        ids_[i] = id;
        return id;
      }
      if (t == tag && Eq{}(at(ids_[i]), v)) return ids_[i];
    }
  }
  // The value of id, or the zero value for an id at or past the end. The
  // reference stays valid until the table is replaced.
  const T& get(uint32_t id) const { return id < size_ ? at(id) : zero(); }
  size_t size() const { return size_; }
  // Makes room for n values in all without growing the index on the way.
  void reserve(size_t n) {
    while (n * 2 > slotCount_) grow();
  }

 private:
  // Values live in chunks, so a growing table never moves them and never
  // asks for one huge block. The first chunks double from kFirstChunk up to
  // kChunk, since most tables (one per terminal, kept shells included) hold
  // a handful of values for their whole life.
  static constexpr size_t kFirstChunk = 16;
  static constexpr size_t kChunk = 1024;
  static constexpr size_t kGrowing = 6;  // chunks of 16, 32, ..., 512
  static constexpr size_t kGrowingHeld = kFirstChunk * ((size_t{1} << kGrowing) - 1);
  static_assert(kFirstChunk << kGrowing == kChunk);

  // The high byte of the hash (the slot comes from the low bits), never 0.
  static uint8_t tagOf(uint64_t h) {
    const auto t = static_cast<uint8_t>(h >> 56);
    return t == 0 ? 1 : t;
  }
  static const T& zero() {
    static const T z{};
    return z;
  }
  const T& at(uint32_t id) const {
    if (id >= kGrowingHeld) {
      const size_t i = id - kGrowingHeld;
      return chunks_[kGrowing + i / kChunk][i % kChunk];
    }
    const auto c = static_cast<size_t>(std::bit_width(id / kFirstChunk + 1) - 1);
    return chunks_[c][id - kFirstChunk * ((size_t{1} << c) - 1)];
  }

  // Doubles the index (at least 64 slots), keeping it at most half full.
  void grow() {
    const size_t count = slotCount_ == 0 ? 64 : slotCount_ * 2;
    Block<uint8_t> tags(allocate<uint8_t>(count, true));
    Block<uint32_t> ids(allocate<uint32_t>(count, false));
    const size_t mask = count - 1;
    for (size_t id = 0; id < size_; ++id) {
      const uint64_t h = Hash{}(at(static_cast<uint32_t>(id)));
      size_t i = static_cast<size_t>(h) & mask;
      while (tags[i] != 0) i = (i + 1) & mask;
      tags[i] = tagOf(h);
      ids[i] = static_cast<uint32_t>(id);
    }
    tags_ = std::move(tags);
    ids_ = std::move(ids);
    slotCount_ = count;
  }

  struct Free {
    void operator()(void* p) const { std::free(p); }
  };
  template <class E>
  using Block = std::unique_ptr<E[], Free>;

  // An array of count elements, zeroed when asked (an id is read only where
  // its tag is set). Probes land anywhere in it, so a large one asks for
  // huge pages: one page fault and one TLB entry per 2 MiB instead of 512.
  template <class E>
  static E* allocate(size_t count, bool zeroed) {
    constexpr size_t kHuge = size_t{2} << 20;
    const size_t bytes = count * sizeof(E);
    void* p = nullptr;
    if (bytes >= kHuge) {
      p = std::aligned_alloc(kHuge, bytes);  // bytes is a power of two, so a multiple of kHuge
      if (p != nullptr) {
        madvise(p, bytes, MADV_HUGEPAGE);
        if (zeroed) std::memset(p, 0, bytes);
      }
    } else {
      p = zeroed ? std::calloc(count, sizeof(E)) : std::malloc(bytes);
    }
    if (p == nullptr) std::abort();
    return static_cast<E*>(p);
  }

  std::vector<std::vector<T>> chunks_;
  size_t size_ = 0;
  size_t held_ = 0;  // room in all chunks
  Block<uint8_t> tags_;
  Block<uint32_t> ids_;
  size_t slotCount_ = 0;
};

struct StringHash {
  uint64_t operator()(std::string_view s) const noexcept { return mixHash(std::hash<std::string_view>{}(s)); }
};

// Decors; a new table holds no decor at id 0.
class DecorTable : public InternTable<Decor, DecorHash, std::equal_to<Decor>> {
 public:
  DecorTable() { intern(Decor{}); }
};

// Cluster texts (a character and the zero-width characters joined to it); a
// new table is empty.
using ClusterTable = InternTable<std::string, StringHash, std::equal_to<>>;

// Hyperlink targets; a new table holds the empty text (no link) at id 0.
class LinkTable : public InternTable<std::string, StringHash, std::equal_to<>> {
 public:
  LinkTable() { intern(std::string_view()); }
};

}  // namespace norvo::term
