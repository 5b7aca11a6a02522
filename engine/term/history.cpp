#include "engine/term/history.h"

#include <algorithm>
#include <cstring>

#include "base/varint.h"

namespace norvo::term {

using base::getVarint;
using base::putVarint;

namespace {
// The most history slots reserved at once.
constexpr int64_t kReserveLines = 65536;
// What a chunk holds, unless one line needs more.
constexpr size_t kChunkBytes = size_t{64} << 10;

// A packed line is a header, then runs of cells of one look until its cells
// are all written:
//   header  varint(cells << 2 | hasMark << 1 | wrapped), varint(version)
//   run     varint(length << 3 | changed), then each changed part of the look
//           (bit 0 foreground, 1 background, as colours; 2 decor, as a
//           varint), then `length` cells
//   cell    one byte below 0x80: that character, no flags; else 0x80 | flags,
//           then varint(character), or for a cluster varint(count) and that
//           many characters as varints (none for an unknown cluster)
//   colour  0; or 1 and the palette index; or 2 and red, green, blue; or 0xFF
//           and the 32 bits, for any other value
// Each line's look starts as the default one.
constexpr size_t kHeaderBytes = 5 + 10;
constexpr size_t kCellBytes = 5 + 5 + 5 + 5 + 1 + 5;  // a run of one, everything changed
// What a cluster adds: its count, and its characters, whose varints take no
// more bytes than their UTF-8.
constexpr size_t kClusterBytes = 1 + ClusterTable::kMaxBytes;

uint8_t* putColor(uint8_t* p, Color c) {
  const Color kind = c & kColorKindMask;
  if (c == kDefaultColor) {
    *p++ = 0;
  } else if (kind == kColorIndexed && (c & ~kColorKindMask) < 256) {
    *p++ = 1;
    *p++ = static_cast<uint8_t>(c);
  } else if (kind == kColorRGB) {
    *p++ = 2;
    *p++ = static_cast<uint8_t>(c >> 16);
    *p++ = static_cast<uint8_t>(c >> 8);
    *p++ = static_cast<uint8_t>(c);
  } else {
    *p++ = 0xFF;
    std::memcpy(p, &c, sizeof c);
    p += sizeof c;
  }
  return p;
}

Color getColor(const uint8_t*& p) {
  switch (*p++) {
    case 0:
      return kDefaultColor;
    case 1:
      return kColorIndexed | *p++;
    case 2: {
      const Color c = kColorRGB | Color{p[0]} << 16 | Color{p[1]} << 8 | Color{p[2]};
      p += 3;
      return c;
    }
    default: {
      Color c;
      std::memcpy(&c, p, sizeof c);
      p += sizeof c;
      return c;
    }
  }
}

// How many of the cells count: up to the last one that is not a zero cell.
size_t trimmedSize(const Cells& cells) {
  auto last = std::find_if(cells.rbegin(), cells.rend(), [](const Cell& c) { return !c.isZero(); });
  return static_cast<size_t>(cells.rend() - last);
}

bool sameLook(const Cell& a, const Cell& b) {
  return a.foreground == b.foreground && a.background == b.background && a.decor == b.decor;
}

// The most bytes the first n cells of l take packed.
size_t packedBound(const Line& l, size_t n) {
  size_t clusters = 0;
  for (size_t x = 0; x < n; ++x) clusters += (l.cells[x].flags & kCellCluster) != 0 ? 1 : 0;
  return kHeaderBytes + n * kCellBytes + clusters * kClusterBytes;
}

uint8_t* pack(const Line& l, size_t n, const ClusterTable& clusters, uint8_t* p) {
  p = putVarint(p, uint64_t{n} << 2 | uint64_t{l.mark != nullptr} << 1 | uint64_t{l.wrapped});
  p = putVarint(p, l.version);
  Cell look;
  const Cell* cells = l.cells.data();
  for (size_t x = 0; x < n;) {
    const Cell& first = cells[x];
    size_t end = x + 1;
    while (end < n && sameLook(cells[end], first)) ++end;
    const unsigned changed = unsigned{first.foreground != look.foreground} | unsigned{first.background != look.background} << 1 |
                             unsigned{first.decor != look.decor} << 2;
    p = putVarint(p, uint64_t{end - x} << 3 | changed);
    if ((changed & 1) != 0) p = putColor(p, first.foreground);
    if ((changed & 2) != 0) p = putColor(p, first.background);
    if ((changed & 4) != 0) p = putVarint(p, first.decor);
    look = first;
    for (; x < end; ++x) {
      const Cell& c = cells[x];
      const auto ch = static_cast<uint32_t>(c.ch);
      if (c.flags == 0 && ch < 0x80) {
        *p++ = static_cast<uint8_t>(ch);
      } else if ((c.flags & kCellCluster) == 0) {
        *p++ = static_cast<uint8_t>(0x80 | c.flags);
        p = putVarint(p, ch);
      } else {
        *p++ = static_cast<uint8_t>(0x80 | c.flags);
        char32_t room[ClusterTable::kMaxBytes];
        const std::u32string_view chars = clusters.characters(ch, room);
        *p++ = static_cast<uint8_t>(chars.size());
        for (char32_t r : chars) p = putVarint(p, r);
      }
    }
  }
  return p;
}
}  // namespace

void History::push(const Line& l, size_t n, const ClusterTable& clusters) {
  if (limit_ <= 0) return;
  if (count_ == limit_) dropOldest();
  Chunk& c = chunkFor(packedBound(l, n));
  const Entry e{.chunk = firstChunk_ + static_cast<uint32_t>(chunks_.size() - 1), .offset = c.used};
  uint8_t* begin = c.bytes.get() + c.used;
  c.used += static_cast<uint32_t>(pack(l, n, clusters, begin) - begin);
  ++c.lines;
  if (l.mark != nullptr) marks_.emplace_back(pushed_, l.mark);
  ++pushed_;
  // Until the ring is full it starts at slot 0 and grows at its end.
  if (count_ < limit_) {
    if (entries_.empty()) entries_.reserve(static_cast<size_t>(std::min(limit_, kReserveLines)));
    entries_.push_back(e);
    ++count_;
  } else {
    entries_[static_cast<size_t>(start_)] = e;
    start_ = (start_ + 1) % limit_;
  }
}

// The oldest line's slot stays for the push that follows, which fills it.
void History::dropOldest() {
  const Entry& e = entries_[static_cast<size_t>(start_)];
  --chunks_[e.chunk - firstChunk_].lines;
  const uint64_t number = pushed_ - static_cast<uint64_t>(count_);
  if (!marks_.empty() && marks_.front().first == number) marks_.pop_front();
  while (chunks_.size() > 1 && chunks_.front().lines == 0) {
    Chunk& old = chunks_.front();
    if (old.size == kChunkBytes) spare_ = std::move(old.bytes);
    chunks_.pop_front();
    ++firstChunk_;
  }
}

History::Chunk& History::chunkFor(size_t need) {
  if (!chunks_.empty() && chunks_.back().size - chunks_.back().used >= need) return chunks_.back();
  Chunk& c = chunks_.emplace_back();
  if (need <= kChunkBytes && spare_ != nullptr) {
    c.bytes = std::move(spare_);
    c.size = kChunkBytes;
  } else {
    c.size = static_cast<uint32_t>(std::max(need, kChunkBytes));
    c.bytes = std::make_unique_for_overwrite<uint8_t[]>(c.size);
  }
  return c;
}

void History::read(int64_t i, Line& into, ClusterTable& clusters) const {
  const Entry& e = entries_[static_cast<size_t>((start_ + i) % static_cast<int64_t>(entries_.size()))];
  const uint8_t* p = chunks_[e.chunk - firstChunk_].bytes.get() + e.offset;
  const uint64_t head = getVarint(p);
  const auto n = static_cast<size_t>(head >> 2);
  into.wrapped = (head & 1) != 0;
  into.version = getVarint(p);
  into.checked = 0;
  into.mark = nullptr;
  if ((head & 2) != 0) {
    const uint64_t number = pushed_ - static_cast<uint64_t>(count_) + static_cast<uint64_t>(i);
    auto m = std::lower_bound(marks_.begin(), marks_.end(), number, [](const auto& k, uint64_t v) { return k.first < v; });
    if (m != marks_.end() && m->first == number) into.mark = m->second;
  }
  into.cells.resize(n);
  Cell look;
  Cell* cells = into.cells.data();
  for (size_t x = 0; x < n;) {
    const uint64_t run = getVarint(p);
    if ((run & 1) != 0) look.foreground = getColor(p);
    if ((run & 2) != 0) look.background = getColor(p);
    if ((run & 4) != 0) look.decor = static_cast<uint32_t>(getVarint(p)) & (kDecorIdLimit - 1);
    const size_t end = std::min(n, x + static_cast<size_t>(run >> 3));
    for (; x < end; ++x) {
      Cell& c = cells[x];
      c.foreground = look.foreground;
      c.background = look.background;
      c.decor = look.decor;
      const uint8_t b = *p++;
      if (b < 0x80) {
        c.ch = b;
        c.flags = 0;
      } else if ((b & kCellCluster) == 0) {
        c.flags = b & 7;
        c.ch = static_cast<int32_t>(static_cast<uint32_t>(getVarint(p)));
      } else {
        c.flags = b & 7;
        char32_t chars[ClusterTable::kMaxBytes];
        const size_t count = *p++;
        for (size_t k = 0; k < count; ++k) chars[k] = static_cast<char32_t>(getVarint(p));
        c.ch = static_cast<int32_t>(clusters.joinAll({chars, count}));
      }
    }
  }
}

void History::pushTrimmed(const Line& l) {
  if (limit_ > 0) push(l, trimmedSize(l.cells), *clusters_);
}

void History::pushTrimmedAndClear(Line& l) {
  const size_t n = trimmedSize(l.cells);
  if (limit_ > 0) push(l, n, *clusters_);
  std::memset(static_cast<void*>(l.cells.data()), 0, n * sizeof(Cell));
}

void History::clear() {
  // Swapped out, not cleared, so that their storage goes too.
  decltype(chunks_)().swap(chunks_);
  decltype(entries_)().swap(entries_);
  decltype(marks_)().swap(marks_);
  start_ = 0;
  count_ = 0;
}

size_t History::storageBytes() const {
  size_t bytes = 0;
  for (const Chunk& c : chunks_) bytes += c.size;
  return bytes + (spare_ != nullptr ? kChunkBytes : 0);
}

void History::swap(History& o) noexcept {
  std::swap(chunks_, o.chunks_);
  std::swap(firstChunk_, o.firstChunk_);
  std::swap(spare_, o.spare_);
  std::swap(entries_, o.entries_);
  std::swap(marks_, o.marks_);
  std::swap(pushed_, o.pushed_);
  std::swap(start_, o.start_);
  std::swap(count_, o.count_);
  std::swap(limit_, o.limit_);
}

}  // namespace norvo::term
