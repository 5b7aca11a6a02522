#include "engine/term/history.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/varint.h"
#include "engine/term/detail/ascii_cells.h"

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
//   cell    one byte below 0x80: that character, no flags; else 0x80 |
//           flags and: for no character (the tail of a wide one) 0x08; for
//           any other character then varint(character); for a cluster its
//           count of characters times 0x10 when 1-7, else a byte of the
//           count after it, then the characters as varints (none for an
//           unknown cluster)
//   colour  0; or 1 and the palette index; or 2 and red, green, blue; or 0xFF
//           and the 32 bits, for any other value
// Each line's look starts as the default one.
constexpr size_t kHeaderBytes = 5 + 10;
constexpr size_t kCellBytes = 5 + 5 + 5 + 5 + 1 + 5;  // a run of one, everything changed
// The first byte of a cell that is not plain ASCII: its flags in the low
// three bits, then kNoCharacter, or a cluster's count of characters.
constexpr unsigned kCellByte = 0x80;
constexpr unsigned kFlagBits = 7;
constexpr unsigned kNoCharacter = 0x08;
constexpr unsigned kCountShift = 4;
constexpr size_t kMaxCountInByte = 7;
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

// The most bytes the first n cells of l take packed when `clusters` of them
// are clusters.
size_t packedBound(size_t n, size_t clusters) { return kHeaderBytes + n * kCellBytes + clusters * kClusterBytes; }

size_t clusterCount(const Line& l, size_t n) {
  size_t count = 0;
  for (size_t x = 0; x < n; ++x) count += (l.cells[x].flags & kCellCluster) != 0 ? 1 : 0;
  return count;
}

// Whether none of the n bytes at p has its high bit set.
bool allBelow0x80(const uint8_t* p, size_t n) {
  uint64_t high = 0;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, sizeof w);
    high |= w;
  }
  for (; i < n; ++i) high |= p[i];
  return (high & 0x8080808080808080ULL) == 0;
}

// A cell: a plain ASCII character, or its flags and character, or a
// cluster's characters.
inline uint8_t* packCell(const Cell& c, const ClusterTable& clusters, uint8_t* p) {
  const auto ch = static_cast<uint32_t>(c.ch);
  if (c.flags == 0 && ch < 0x80) {
    *p++ = static_cast<uint8_t>(ch);
  } else if ((c.flags & kCellCluster) == 0) {
    if (ch == 0) {
      *p++ = static_cast<uint8_t>(kCellByte | kNoCharacter | c.flags);
    } else {
      *p++ = static_cast<uint8_t>(kCellByte | c.flags);
      p = putVarint(p, ch);
    }
  } else {
    char32_t room[ClusterTable::kMaxBytes];
    const std::u32string_view chars = clusters.characters(ch, room);
    const size_t count = chars.size();
    if (count >= 1 && count <= kMaxCountInByte) {
      *p++ = static_cast<uint8_t>(kCellByte | count << kCountShift | c.flags);
    } else {
      *p++ = static_cast<uint8_t>(kCellByte | c.flags);
      *p++ = static_cast<uint8_t>(count);
    }
    for (char32_t r : chars) p = putVarint(p, r);
  }
  return p;
}

bool sameLook(const Cell& a, const Cell& b) {
  return a.foreground == b.foreground && a.background == b.background && a.decor == b.decor;
}

// Bits of a cell's words: its look (colours and decor), and what makes it
// no plain ASCII (a character of 0x80 or above, any flag).
constexpr detail::CellWords kLookBits{~uint64_t{0} << 32, (uint64_t{1} << 61) - 1};
constexpr detail::CellWords kNotPlainBits{0xFFFFFF80u, ~uint64_t{0} << 61};

#if defined(__SSE2__)
__m128i vectorOf(detail::CellWords w) {
  __m128i v;
  std::memcpy(&v, &w, sizeof v);
  return v;
}
// Whether v has no bit set.
bool none(__m128i v) { return _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())) == 0xFFFF; }
#endif

// The end of the run of cells from x on in the look of cells[x]. The first
// cells are compared one by one, since output that changes its look per
// word or per cell ends a run among them; then four cells a test.
size_t runEnd(const Cell* cells, size_t x, size_t n) {
  const Cell& first = cells[x];
  const size_t shortEnd = std::min(n, x + 8);
  for (++x; x < shortEnd; ++x)
    if (!sameLook(cells[x], first)) return x;
#if defined(__SSE2__)
  const __m128i look = vectorOf(detail::wordsOf(first)), lookBits = vectorOf(kLookBits);
  for (; x + 4 <= n; x += 4) {
    __m128i off = _mm_setzero_si128();
    for (size_t k = 0; k < 4; ++k)
      off = _mm_or_si128(off, _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cells + x + k)), look));
    if (!none(_mm_and_si128(off, lookBits))) break;
  }
#endif
  for (; x < n && sameLook(cells[x], first); ++x) {
  }
  return x;
}

// The cells [x, end) of one look: plain ASCII a byte each, four at a time
// where four in a row are. Where four are not, the text is mixed (CJK,
// accents), and the next cells go one by one before four are tried again.
uint8_t* packRun(const Cell* cells, size_t x, size_t end, const ClusterTable& clusters, uint8_t* p) {
#if defined(__SSE2__)
  constexpr size_t kMixedStretch = 16;
  if (end - x >= 8) {
    const __m128i notPlainBits = vectorOf(kNotPlainBits), zero = _mm_setzero_si128();
    while (x + 4 <= end) {
      __m128i c[4];
      __m128i any = zero;
      for (size_t k = 0; k < 4; ++k) {
        c[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cells + x + k));
        any = _mm_or_si128(any, c[k]);
      }
      if (!none(_mm_and_si128(any, notPlainBits))) {
        for (const size_t stop = std::min(end, x + kMixedStretch); x < stop; ++x) p = packCell(cells[x], clusters, p);
        continue;
      }
      // The four characters (each below 0x80) side by side, narrowed to bytes.
      const __m128i chars = _mm_unpacklo_epi64(_mm_unpacklo_epi32(c[0], c[1]), _mm_unpacklo_epi32(c[2], c[3]));
      const auto four = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(chars, zero), zero)));
      std::memcpy(p, &four, sizeof four);
      p += 4;
      x += 4;
    }
  }
#endif
  for (; x < end; ++x) p = packCell(cells[x], clusters, p);
  return p;
}

uint8_t* putHeader(const Line& l, size_t n, uint8_t* p) {
  p = putVarint(p, uint64_t{n} << 2 | uint64_t{l.mark != nullptr} << 1 | uint64_t{l.wrapped});
  return putVarint(p, l.version);
}

// A run's header: its length, and what of its look differs from `look`
// (the look as words: the foreground in the high half of the first, the
// background and decor in the second below the flags), which it moves on.
uint8_t* putRunHeader(const Cell& first, size_t length, detail::CellWords& look, uint8_t* p) {
  const detail::CellWords w = detail::wordsOf(first);
  const uint64_t high = w.high ^ look.high;
  const unsigned changed = unsigned{((w.low ^ look.low) >> 32) != 0} | unsigned{static_cast<uint32_t>(high) != 0} << 1 |
                           unsigned{((high >> 32) & (kDecorIdLimit - 1)) != 0} << 2;
  p = putVarint(p, uint64_t{length} << 3 | changed);
  if ((changed & 1) != 0) p = putColor(p, first.foreground);
  if ((changed & 2) != 0) p = putColor(p, first.background);
  if ((changed & 4) != 0) p = putVarint(p, first.decor);
  look = w;
  return p;
}

uint8_t* pack(const Line& l, size_t n, const ClusterTable& clusters, uint8_t* p) {
  p = putHeader(l, n, p);
  detail::CellWords look{0, 0};  // each line's look starts as the default one
  const Cell* cells = l.cells.data();
  for (size_t x = 0; x < n;) {
    const size_t end = runEnd(cells, x, n);
    p = putRunHeader(cells[x], end - x, look, p);
    p = packRun(cells, x, end, clusters, p);
    x = end;
  }
  return p;
}

// The characters of n cells known to be plain ASCII, a byte each.
uint8_t* narrowPlain(const Cell* cells, size_t n, uint8_t* p) {
  size_t x = 0;
#if defined(__SSE2__)
  // Each cell's character is its first 32 bits: four cells' side by side,
  // then sixteen narrowed to bytes at once.
  const auto four = [cells](size_t at) {
    __m128i c[4];
    for (size_t k = 0; k < 4; ++k) c[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cells + at + k));
    return _mm_unpacklo_epi64(_mm_unpacklo_epi32(c[0], c[1]), _mm_unpacklo_epi32(c[2], c[3]));
  };
  for (; x + 16 <= n; x += 16) {
    const __m128i low = _mm_packs_epi32(four(x), four(x + 4)), high = _mm_packs_epi32(four(x + 8), four(x + 12));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(low, high));
    p += 16;
  }
#endif
  for (; x < n; ++x) *p++ = static_cast<uint8_t>(cells[x].ch);
  return p;
}

// As pack() writes a line whose first n cells are plain ASCII of the look
// of the first (see Line::plainEnd): one run, its cells unchecked.
uint8_t* packPlain(const Line& l, size_t n, uint8_t* p) {
  p = putHeader(l, n, p);
  if (n == 0) return p;
  detail::CellWords look{0, 0};
  p = putRunHeader(l.cells[0], n, look, p);
  return narrowPlain(l.cells.data(), n, p);
}

// The header of a packed line: its cell count, whether it has a mark, its
// wrap flag and stamp.
struct Header {
  size_t cells;
  bool hasMark;
  bool wrapped;
  uint64_t version;
};
Header header(const uint8_t*& p) {
  const uint64_t head = getVarint(p);
  return {static_cast<size_t>(head >> 2), (head & 2) != 0, (head & 1) != 0, getVarint(p)};
}

// A run's header: its length and what of the look changed, which it moves
// `look` to.
size_t runOf(const uint8_t*& p, Cell& look) {
  const uint64_t run = getVarint(p);
  if ((run & 1) != 0) look.foreground = getColor(p);
  if ((run & 2) != 0) look.background = getColor(p);
  if ((run & 4) != 0) look.decor = static_cast<uint32_t>(getVarint(p)) & (kDecorIdLimit - 1);
  return static_cast<size_t>(run >> 3);
}
}  // namespace

void History::push(const Line& l, size_t n, const ClusterTable& clusters) {
  if (limit_ <= 0) return;
  if (count_ == limit_) dropOldest();
  // Counting a line's clusters costs a walk of its cells, so it is done only
  // when the chunk has no room for a cluster in every cell.
  const size_t most = packedBound(n, n);
  const bool roomy = !chunks_.empty() && chunks_.back().size - chunks_.back().used >= most;
  Chunk& c = chunkFor(roomy ? most : packedBound(n, clusterCount(l, n)));
  uint8_t* begin = c.bytes.get() + c.used;
  added(c, static_cast<size_t>(pack(l, n, clusters, begin) - begin), l.mark);
}

void History::pushPlain(const Line& l, size_t n) {
  if (limit_ <= 0) return;
  if (count_ == limit_) dropOldest();
  Chunk& c = chunkFor(packedBound(n, 0));
  uint8_t* begin = c.bytes.get() + c.used;
  added(c, static_cast<size_t>(packPlain(l, n, begin) - begin), l.mark);
}

void History::pushText(std::string_view text, const Cell& look, uint64_t version) {
  if (limit_ <= 0) return;
  if (count_ == limit_) dropOldest();
  const size_t n = text.size();
  Chunk& c = chunkFor(packedBound(n, 0));
  uint8_t* begin = c.bytes.get() + c.used;
  uint8_t* p = putVarint(begin, uint64_t{n} << 2);
  p = putVarint(p, version);
  if (n > 0) {
    detail::CellWords start{0, 0};
    p = putRunHeader(look, n, start, p);
    std::memcpy(p, text.data(), n);
    p += n;
  }
  added(c, static_cast<size_t>(p - begin), nullptr);
}

void History::added(Chunk& c, size_t bytes, const std::shared_ptr<const Mark>& mark) {
  const Entry e{.chunk = firstChunk_ + static_cast<uint32_t>(chunks_.size() - 1), .offset = c.used};
  c.used += static_cast<uint32_t>(bytes);
  ++c.lines;
  if (mark != nullptr) marks_.emplace_back(pushed_, mark);
  ++pushed_;
  // Until the ring is full it starts at slot 0 and grows at its end.
  if (count_ < limit_) {
    if (entries_.empty()) entries_.reserve(static_cast<size_t>(std::min(limit_, kReserveLines)));
    entries_.push_back(e);
    ++count_;
  } else {
    entries_[static_cast<size_t>(start_)] = e;
    if (++start_ == limit_) start_ = 0;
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

const uint8_t* History::packed(int64_t i) const {
  // A ring from start_: the slot wraps once, with no division.
  const auto size = static_cast<int64_t>(entries_.size());
  const int64_t slot = start_ + i >= size ? start_ + i - size : start_ + i;
  const Entry& e = entries_[static_cast<size_t>(slot)];
  return chunks_[e.chunk - firstChunk_].bytes.get() + e.offset;
}

std::shared_ptr<const Mark> History::markOf(int64_t i) const {
  const uint64_t number = pushed_ - static_cast<uint64_t>(count_) + static_cast<uint64_t>(i);
  auto m = std::lower_bound(marks_.begin(), marks_.end(), number, [](const auto& k, uint64_t v) { return k.first < v; });
  return m != marks_.end() && m->first == number ? m->second : nullptr;
}

void History::read(int64_t i, Line& into, ClusterTable& clusters) const {
  const uint8_t* p = packed(i);
  const Header h = header(p);
  const size_t n = h.cells;
  into.wrapped = h.wrapped;
  into.version = h.version;
  into.checked = 0;
  into.plainVersion = 0;
  into.mark = h.hasMark ? markOf(i) : nullptr;
  into.cells.resize(n);
  Cell look;
  Cell* cells = into.cells.data();
  for (size_t x = 0; x < n;) {
    const size_t end = std::min(n, x + runOf(p, look));
    // A run of plain ASCII is a byte a cell below 0x80; any other cell
    // starts with a byte above.
    if (allBelow0x80(p, end - x)) {
      detail::writeAscii(cells + x, reinterpret_cast<const char*>(p), end - x, look);
      p += end - x;
      x = end;
      continue;
    }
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
        c.flags = b & kFlagBits;
        c.ch = (b & kNoCharacter) != 0 ? 0 : static_cast<int32_t>(static_cast<uint32_t>(getVarint(p)));
      } else {
        c.flags = b & kFlagBits;
        char32_t chars[ClusterTable::kMaxBytes];
        size_t count = b >> kCountShift & kMaxCountInByte;
        if (count == 0) count = *p++;
        for (size_t k = 0; k < count; ++k) chars[k] = static_cast<char32_t>(getVarint(p));
        c.ch = static_cast<int32_t>(clusters.joinAll({chars, count}));
      }
    }
  }
}

bool History::readPlain(int64_t i, PlainLine& into) const {
  const uint8_t* p = packed(i);
  const Header h = header(p);
  into.runs.clear();
  Cell look;
  for (size_t x = 0; x < h.cells;) {
    const size_t length = std::min(h.cells - x, runOf(p, look));
    // Past a run that is not plain lie more of this line's bytes, not fewer.
    if (!allBelow0x80(p, length)) return false;
    into.runs.push_back({look, std::string_view(reinterpret_cast<const char*>(p), length)});
    p += length;
    x += length;
  }
  into.wrapped = h.wrapped;
  into.version = h.version;
  into.mark = h.hasMark ? markOf(i) : nullptr;
  return true;
}

void History::pushTrimmed(const Line& l) {
  if (limit_ > 0) push(l, trimmedSize(l.cells), *clusters_);
}

void History::pushTrimmedAndClear(Line& l) {
  // A row printing knows to be plain has its end known too: its cells need
  // neither a search for it nor a look each.
  const bool plain = l.plainKnown();
  const size_t n = plain ? l.plainEnd : trimmedSize(l.cells);
  if (plain)
    pushPlain(l, n);
  else if (limit_ > 0)
    push(l, n, *clusters_);
  std::memset(static_cast<void*>(l.cells.data()), 0, n * sizeof(Cell));
  l.plainEnd = 0;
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
