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

#include "base/utf8.h"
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

namespace tables {

struct Free {
  void operator()(void* p) const { std::free(p); }
};
template <class E>
using Block = std::unique_ptr<E[], Free>;

// An array of count elements, zeroed when asked (an index reads the rest of
// a slot only where its tag is set). Probes land anywhere in it, so a large
// one asks for huge pages: one page fault and one TLB entry per 2 MiB
// instead of 512.
template <class E>
E* allocate(size_t count, bool zeroed) {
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

}  // namespace tables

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
    tables::Block<uint8_t> tags(tables::allocate<uint8_t>(count, true));
    tables::Block<uint32_t> ids(tables::allocate<uint32_t>(count, false));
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

  std::vector<std::vector<T>> chunks_;
  size_t size_ = 0;
  size_t held_ = 0;  // room in all chunks
  tables::Block<uint8_t> tags_;
  tables::Block<uint32_t> ids_;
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

// Cluster texts: a character and the zero-width characters joined to it; a
// new table is empty.
//
// A cluster is made one join at a time (a character is written, then each
// zero-width character joins the cell before it), so the table keeps each
// cluster as its last join: the character or cluster it extends and the
// character added. Readers get the text built by walking a cluster back to
// its first character.
//
// Joins onto a character recur (every letter with every accent) and are
// found again by one probe of an index keyed on the join. Joins onto a
// cluster are only added: text with random marks on every letter makes a
// new cluster at nearly every such join, and looking each up first cost a
// probe that missed, in an index far out of the cache. A cluster made twice
// that way gets two ids of the same text; the emulator compacts the table
// often, and only the screens' cells keep its clusters.
//
// Ids are positions in insertion order, stable until the emulator compacts
// the table, as with InternTable; a cluster's id is above the id it extends.
class ClusterTable {
 public:
  // Characters and ids fit 29 bits, as a cell's character field does.
  static constexpr uint32_t kIdLimit = 1u << 29;
  // An id no cluster gets: its text is empty.
  static constexpr uint32_t kUnknown = kIdLimit - 1;
  // The longest cluster text in bytes.
  static constexpr size_t kMaxBytes = 64;

  // The id of the text of `from` (a character, or a cluster's id when
  // `cluster`) followed by mark, adding it when new or when `from` is a
  // cluster; -1 when that text would pass kMaxBytes or `from` is no cluster
  // of the table.
  int64_t join(uint32_t from, bool cluster, char32_t mark) {
    if (from >= kIdLimit || mark > kMarkMask) return -1;
    if (cluster) {
      if (from >= nodes_.size()) return -1;
      return add(uint64_t{1} << kClusterShift | uint64_t{from} << kFromShift | mark,
                 (nodes_[from] >> kLengthShift) + base::utf8Length(mark));
    }
    const uint64_t key = uint64_t{from} << kFromShift | mark;
    if ((indexed_ + 1) * 2 > slotCount_) grow();
    const uint64_t h = mixHash(key);
    const uint64_t tag = h & kTagMask;
    const size_t mask = slotCount_ - 1;
    uint64_t* const index = index_.get();
    for (size_t i = static_cast<size_t>(h) & mask;; i = (i + 1) & mask) {
      const uint64_t s = index[i];
      if (s == 0) {
        const int64_t id = add(key, base::utf8Length(from) + base::utf8Length(mark));
        if (id < 0) return -1;
        index[i] = tag | (static_cast<uint64_t>(id) + 1);
        ++indexed_;
        return id;
      }
      const auto id = static_cast<uint32_t>(s - 1);
      if ((s & kTagMask) == tag && (nodes_[id] & kKeyMask) == key) return id;
    }
  }

  // The join that made cluster id, which must be one of the table's.
  struct Join {
    uint32_t from;
    bool cluster;
    char32_t mark;
  };
  Join joinOf(uint32_t id) const {
    const uint64_t n = nodes_[id];
    return {static_cast<uint32_t>(n >> kFromShift) & (kIdLimit - 1), ((n >> kClusterShift) & 1) != 0,
            static_cast<char32_t>(n & kMarkMask)};
  }

  // The characters of cluster id, first to last, written into room (each
  // takes a byte of text at least); none for an unknown id.
  std::u32string_view characters(uint32_t id, char32_t (&room)[kMaxBytes]) const {
    if (id >= nodes_.size()) return {};
    // Walked from the last character back, filling the room from its end.
    size_t at = kMaxBytes;
    Join j = joinOf(id);
    for (;;) {
      room[--at] = j.mark;
      if (!j.cluster) break;
      j = joinOf(j.from);
    }
    room[--at] = static_cast<char32_t>(j.from);
    return {room + at, kMaxBytes - at};
  }
  // The id of the cluster of these characters (as characters() gives
  // them), adding the joins that are new; kUnknown when they make no cluster.
  uint32_t joinAll(std::u32string_view chars) {
    if (chars.size() < 2) return kUnknown;
    int64_t id = join(chars[0], false, chars[1]);
    for (size_t i = 2; i < chars.size() && id >= 0; ++i) id = join(static_cast<uint32_t>(id), true, chars[i]);
    return id < 0 ? kUnknown : static_cast<uint32_t>(id);
  }

  // The text of cluster id; empty for an unknown id.
  std::string text(uint32_t id) const {
    std::string s;
    char32_t room[kMaxBytes];
    for (char32_t c : characters(id, room)) base::appendUtf8(s, c);
    return s;
  }
  size_t size() const { return nodes_.size(); }
  // Drops every cluster and keeps the storage, for a table refilled often.
  void clear() {
    nodes_.clear();
    indexed_ = 0;
    if (slotCount_ != 0) std::memset(index_.get(), 0, slotCount_ * sizeof(uint64_t));
  }

 private:
  // A node: the mark in bits 0-20, `from` in bits 21-49 and the cluster
  // flag in bit 50 (together the key), and the text's length in bytes above.
  static constexpr int kFromShift = 21;
  static constexpr int kClusterShift = 50;
  static constexpr int kLengthShift = 51;
  static constexpr uint64_t kMarkMask = (uint64_t{1} << kFromShift) - 1;
  static constexpr uint64_t kKeyMask = (uint64_t{1} << kLengthShift) - 1;
  // An index slot holds id + 1 (0 for an empty slot) below the high half of
  // the key's hash, so a probe reads a node only when the hashes match.
  static constexpr uint64_t kTagMask = ~uint64_t{0} << 32;

  // A node of the given key and text length; its id, or -1 when the text is
  // too long or the ids have run out.
  int64_t add(uint64_t key, uint64_t length) {
    if (length > kMaxBytes || nodes_.size() >= kUnknown) return -1;
    nodes_.push_back(key | length << kLengthShift);
    return static_cast<int64_t>(nodes_.size() - 1);
  }

  // Doubles the index (at least 64 slots), keeping it at most half full.
  void grow() {
    const size_t count = slotCount_ == 0 ? 64 : slotCount_ * 2;
    tables::Block<uint64_t> index(tables::allocate<uint64_t>(count, true));
    const size_t mask = count - 1;
    for (size_t id = 0; id < nodes_.size(); ++id) {
      if (((nodes_[id] >> kClusterShift) & 1) != 0) continue;  // a join onto a cluster: not indexed
      const uint64_t h = mixHash(nodes_[id] & kKeyMask);
      size_t i = static_cast<size_t>(h) & mask;
      while (index[i] != 0) i = (i + 1) & mask;
      index[i] = (h & kTagMask) | (uint64_t{id} + 1);
    }
    index_ = std::move(index);
    slotCount_ = count;
  }

  std::vector<uint64_t> nodes_;
  // The nodes of joins onto a character, which the index holds.
  size_t indexed_ = 0;
  tables::Block<uint64_t> index_;
  size_t slotCount_ = 0;
};

// Hyperlink targets; a new table holds the empty text (no link) at id 0.
class LinkTable : public InternTable<std::string, StringHash, std::equal_to<>> {
 public:
  LinkTable() { intern(std::string_view()); }
};

}  // namespace norvo::term
