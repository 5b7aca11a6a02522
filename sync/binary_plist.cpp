/*
 * Encodes each object's bytes into `heads_` between `open` and `close`, which returns the object's
 * index; containers refer to their members by index, so members are added first. Without a sink,
 * references wait in `refs_` because their width depends on the final number of objects, and
 * `finish` weaves the two buffers together. With a sink, references go straight into `heads_`,
 * `offsets_` keeps each object's place in the whole stream, and `flushPart` empties the buffer as
 * it fills.
 */
#include "sync/binary_plist.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "base/utf8.h"

namespace norvo::sync::plist {
namespace {

// The fewest of 1, 2, 4 and 8 bytes that hold `value`.
int widthOf(std::uint64_t value) {
  if (value <= 0xFF) return 1;
  if (value <= 0xFFFF) return 2;
  if (value <= 0xFFFFFFFFu) return 4;
  return 8;
}

void putBigEndian(std::string& out, std::uint64_t value, int width) {
  for (int shift = (width - 1) * 8; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

char* putBigEndian(char* out, std::uint64_t value, int width) {
  for (int shift = (width - 1) * 8; shift >= 0; shift -= 8) *out++ = static_cast<char>((value >> shift) & 0xFF);
  return out;
}

// An integer object: 0x10 | log2(width), then the bytes.
void putInteger(std::string& out, std::uint64_t value, int width) {
  // The low nibble is an exponent, so `width` must be a power of two: 4 gives 0x12, 8 gives 0x13.
  out += static_cast<char>(0x10 | std::countr_zero(static_cast<unsigned>(width)));
  putBigEndian(out, value, width);
}

constexpr std::string_view kMagic = "bplist00";
// A sink's writer knows the number of objects only at the end.
constexpr int kSinkRefWidth = 4;

}  // namespace

// Runs before the object's first byte is appended, as it records where that byte will land.
// Objects must not nest: a head ends where the next one begins.
void BinaryWriter::open() {
  if (!sink_) {
    objects_.push_back({heads_.size(), refs_.size(), 0});
    return;
  }
  // The magic counts in a sink's offsets, so the first object lies at 8. Without a sink, `finish`
  // adds those eight bytes instead.
  if (offsets_.empty() && handed_ == 0) heads_.assign(kMagic);
  offsets_.push_back(handed_ + heads_.size());
}

void BinaryWriter::putRef(Ref ref) { putBigEndian(heads_, ref, kSinkRefWidth); }

void BinaryWriter::flushPart() {
  if (heads_.size() < kPart) return;
  // After a failure the sink is not called again, but the buffer is still counted and cleared, so
  // memory stays bounded until `finishToSink` returns the failure.
  if (sinkStatus_) sinkStatus_ = sink_(heads_);
  handed_ += heads_.size();
  heads_.clear();
}

BinaryWriter::Ref BinaryWriter::close(std::span<const Ref> refs) {
  if (sink_) {
    for (Ref ref : refs) putRef(ref);
    flushPart();
    return offsets_.size() - 1;
  }
  refs_.insert(refs_.end(), refs.begin(), refs.end());
  objects_.back().refCount = refs.size();
  return objects_.size() - 1;
}

// A marker with its count in the low nibble, or 0xF and the count as an
// integer object when it is 15 or more.
void BinaryWriter::putMarker(unsigned char kind, std::uint64_t count) {
  // 14 bytes of ASCII give 0x5E alone; 15 give 0x5F 0x10 0x0F; 300 give 0x5F 0x11 0x01 0x2C.
  if (count < 15) {
    heads_ += static_cast<char>(kind | count);
  } else {
    heads_ += static_cast<char>(kind | 0x0F);
    putInteger(heads_, count, widthOf(count));
  }
}

BinaryWriter::Ref BinaryWriter::string(std::string_view utf8) {
  open();
  const bool ascii = std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    putMarker(0x50, utf8.size());
    heads_.append(utf8);
    return close();
  }
  std::u16string units;
  units.reserve(utf8.size());
  for (std::size_t at = 0; at < utf8.size();) {
    const char32_t point = base::nextUtf8(utf8, at);
    if (point >= 0x10000) {
      // A surrogate pair: U+1F600 less 0x10000 is 0xF600, which gives 0xD83D and 0xDE00.
      units += static_cast<char16_t>(0xD800 + ((point - 0x10000) >> 10));
      units += static_cast<char16_t>(0xDC00 + ((point - 0x10000) & 0x3FF));
    } else {
      units += static_cast<char16_t>(point);
    }
  }
  // The count is of 16-bit units, not of bytes or characters: a surrogate pair counts as two.
  putMarker(0x60, units.size());
  for (char16_t unit : units) putBigEndian(heads_, unit, 2);
  return close();
}

BinaryWriter::Ref BinaryWriter::key(std::string_view utf8) {
  if (auto known = keys_.find(utf8); known != keys_.end()) return known->second;
  const Ref made = string(utf8);
  keys_.emplace(std::string(utf8), made);
  return made;
}

BinaryWriter::Ref BinaryWriter::data(std::string_view bytes) {
  open();
  putMarker(0x40, bytes.size());
  heads_.append(bytes);
  return close();
}

BinaryWriter::Ref BinaryWriter::integer(std::int64_t value) {
  const auto bits = static_cast<std::uint64_t>(value);
  open();
  // Shorter widths are read as unsigned: 255 is 0x10 0xFF, while -1 is 0x13 and eight 0xFF bytes.
  putInteger(heads_, bits, value < 0 ? 8 : widthOf(bits));
  return close();
}

BinaryWriter::Ref BinaryWriter::withDouble(unsigned char marker, double value) {
  open();
  heads_ += static_cast<char>(marker);
  putBigEndian(heads_, std::bit_cast<std::uint64_t>(value), 8);
  return close();
}

BinaryWriter::Ref BinaryWriter::real(double value) { return withDouble(0x23, value); }

BinaryWriter::Ref BinaryWriter::boolean(bool value) {
  open();
  heads_ += value ? '\x09' : '\x08';
  return close();
}

BinaryWriter::Ref BinaryWriter::date(double seconds) { return withDouble(0x33, seconds); }

BinaryWriter::Ref BinaryWriter::array(std::span<const Ref> items) {
  open();
  putMarker(0xA0, items.size());
  return close(items);
}

BinaryWriter::Ref BinaryWriter::dict(std::span<const std::pair<Ref, Ref>> members) {
  open();
  putMarker(0xD0, members.size());
  // All keys come before all values, in the same order: {a: 1, b: 2} refers to a, b, 1, 2. The
  // marker counts pairs, so there are twice as many references as it says.
  if (sink_) {
    for (const auto& member : members) putRef(member.first);
    for (const auto& member : members) putRef(member.second);
    flushPart();
    return offsets_.size() - 1;
  }
  for (const auto& member : members) refs_.push_back(member.first);
  for (const auto& member : members) refs_.push_back(member.second);
  objects_.back().refCount = members.size() * 2;
  return objects_.size() - 1;
}

// Children are added before their container is opened, which keeps objects from nesting. On
// failure, the objects already added stay in the writer.
base::Result<BinaryWriter::Ref> BinaryWriter::value(const CodedValue& value) {
  struct Visit {
    BinaryWriter& w;
    base::Result<Ref> operator()(const std::string& s) { return w.string(s); }
    base::Result<Ref> operator()(std::int64_t i) { return w.integer(i); }
    base::Result<Ref> operator()(double d) {
      if (!std::isfinite(d)) return base::fail("a number is not finite");
      return w.real(d);
    }
    base::Result<Ref> operator()(bool b) { return w.boolean(b); }
    base::Result<Ref> operator()(CodedDate d) {
      if (!std::isfinite(d.seconds)) return base::fail("a number is not finite");
      return w.date(d.seconds);
    }
    base::Result<Ref> operator()(const CodedList& list) {
      std::vector<Ref> items;
      items.reserve(list.size());
      for (const CodedValue& v : list) {
        NORVO_ASSIGN_OR_RETURN(Ref one, w.value(v));
        items.push_back(one);
      }
      return w.array(items);
    }
    base::Result<Ref> operator()(const CodedObject& object) {
      std::vector<std::pair<Ref, Ref>> members;
      members.reserve(object.size());
      for (const auto& [name, v] : object) {
        const Ref key = w.key(name);
        NORVO_ASSIGN_OR_RETURN(Ref one, w.value(v));
        members.emplace_back(key, one);
      }
      return w.dict(members);
    }
  };
  return std::visit(Visit{*this}, value.value);
}

std::string BinaryWriter::finish(Ref top) const {
  const std::size_t count = objects_.size();
  // The width must fit the greatest index, not the count: 256 objects still take one byte, 257
  // take two.
  const int refWidth = widthOf(count == 0 ? 0 : count - 1);
  const auto offsetOf = [&](const Object& object) {
    // Every reference stored before this object also lies before it in the output. For "a" and
    // then an array holding it, the heads are 2 and 1 bytes: the objects lie at 8 and 10, the
    // table at 12.
    return kMagic.size() + object.headAt + object.refsAt * static_cast<std::size_t>(refWidth);
  };
  const std::uint64_t tableAt = kMagic.size() + heads_.size() + refs_.size() * static_cast<std::size_t>(refWidth);
  // Offsets only grow, so the last object's is the greatest.
  const int offsetWidth = widthOf(count == 0 ? 0 : offsetOf(objects_.back()));
  constexpr std::size_t kTrailer = 32;
  // Sized once: a ledger's list is megabytes.
  std::string out(tableAt + count * static_cast<std::size_t>(offsetWidth) + kTrailer, '\0');
  char* at = std::copy(kMagic.begin(), kMagic.end(), out.data());
  for (std::size_t i = 0; i < count; ++i) {
    const Object& object = objects_[i];
    const std::size_t headEnd = i + 1 < count ? objects_[i + 1].headAt : heads_.size();
    at = std::copy(heads_.data() + object.headAt, heads_.data() + headEnd, at);
    for (std::size_t r = 0; r < object.refCount; ++r) at = putBigEndian(at, refs_[object.refsAt + r], refWidth);
  }
  for (const Object& object : objects_) at = putBigEndian(at, offsetOf(object), offsetWidth);
  // The trailer's first six bytes are zero from the string's fill; two widths and three 8-byte
  // numbers make up the 32.
  at += 6;
  *at++ = static_cast<char>(offsetWidth);
  *at++ = static_cast<char>(refWidth);
  at = putBigEndian(at, count, 8);
  at = putBigEndian(at, top, 8);
  putBigEndian(at, tableAt, 8);
  return out;
}

base::Status BinaryWriter::finishToSink(Ref top) {
  const std::uint64_t count = offsets_.size();
  // Taken before the loop below appends the table to the same buffer and moves `handed_` on.
  const std::uint64_t tableAt = handed_ + heads_.size();
  // `putRef` writes only the low 32 bits of an index, so a greater count is refused. Parts handed
  // over earlier stay with the sink.
  if (count > 0xFFFFFFFFu) return base::fail("the property list holds too many objects");
  const int offsetWidth = widthOf(count == 0 ? 0 : offsets_.back());
  for (std::uint64_t offset : offsets_) {
    putBigEndian(heads_, offset, offsetWidth);
    flushPart();
  }
  heads_.append(6, '\0');
  heads_ += static_cast<char>(offsetWidth);
  heads_ += static_cast<char>(kSinkRefWidth);
  putBigEndian(heads_, count, 8);
  putBigEndian(heads_, top, 8);
  putBigEndian(heads_, tableAt, 8);
  // The last part goes out whatever its size, as `flushPart` would hold back one shorter than
  // `kPart`.
  if (sinkStatus_) sinkStatus_ = sink_(heads_);
  handed_ += heads_.size();
  heads_.clear();
  offsets_.clear();
  return sinkStatus_;
}

}  // namespace norvo::sync::plist
