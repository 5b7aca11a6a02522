#include "sync/binary_plist.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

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

// An integer object: 0x10 | log2(width), then the bytes.
void putInteger(std::string& out, std::uint64_t value, int width) {
  out += static_cast<char>(0x10 | std::countr_zero(static_cast<unsigned>(width)));
  putBigEndian(out, value, width);
}

// A marker with its count in the low nibble, or 0xF and the count as an
// integer object when it is 15 or more.
std::string markerWithCount(unsigned char kind, std::uint64_t count) {
  std::string head;
  if (count < 15) {
    head += static_cast<char>(kind | count);
  } else {
    head += static_cast<char>(kind | 0x0F);
    putInteger(head, count, widthOf(count));
  }
  return head;
}

std::string withDouble(unsigned char marker, double value) {
  std::string head(1, static_cast<char>(marker));
  putBigEndian(head, std::bit_cast<std::uint64_t>(value), 8);
  return head;
}

// The next code point of `text` from `at`; U+FFFD for an ill-formed
// sequence, which is then skipped one byte at a time.
char32_t nextCodePoint(std::string_view text, std::size_t& at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  int length = 0;
  char32_t point = 0;
  if (lead < 0x80) {
    ++at;
    return lead;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    point = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    point = lead & 0x07;
  } else {
    ++at;
    return U'\uFFFD';
  }
  if (at + length > text.size()) {
    ++at;
    return U'\uFFFD';
  }
  for (int i = 1; i < length; ++i) {
    const unsigned char next = byte(at + i);
    if ((next & 0xC0) != 0x80) {
      ++at;
      return U'\uFFFD';
    }
    point = (point << 6) | (next & 0x3F);
  }
  const bool overlong = (length == 3 && point < 0x800) || (length == 4 && point < 0x10000);
  if (overlong || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
    ++at;
    return U'\uFFFD';
  }
  at += length;
  return point;
}

}  // namespace

BinaryWriter::Ref BinaryWriter::add(Object object) {
  objects_.push_back(std::move(object));
  return objects_.size() - 1;
}

BinaryWriter::Ref BinaryWriter::string(std::string_view utf8) {
  const bool ascii = std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    std::string head = markerWithCount(0x50, utf8.size());
    head.append(utf8);
    return add({std::move(head), {}});
  }
  std::u16string units;
  units.reserve(utf8.size());
  for (std::size_t at = 0; at < utf8.size();) {
    const char32_t point = nextCodePoint(utf8, at);
    if (point >= 0x10000) {
      units += static_cast<char16_t>(0xD800 + ((point - 0x10000) >> 10));
      units += static_cast<char16_t>(0xDC00 + ((point - 0x10000) & 0x3FF));
    } else {
      units += static_cast<char16_t>(point);
    }
  }
  std::string head = markerWithCount(0x60, units.size());
  for (char16_t unit : units) putBigEndian(head, unit, 2);
  return add({std::move(head), {}});
}

BinaryWriter::Ref BinaryWriter::data(std::string_view bytes) {
  std::string head = markerWithCount(0x40, bytes.size());
  head.append(bytes);
  return add({std::move(head), {}});
}

BinaryWriter::Ref BinaryWriter::integer(std::int64_t value) {
  const auto bits = static_cast<std::uint64_t>(value);
  std::string head;
  putInteger(head, bits, value < 0 ? 8 : widthOf(bits));
  return add({std::move(head), {}});
}

BinaryWriter::Ref BinaryWriter::real(double value) { return add({withDouble(0x23, value), {}}); }

BinaryWriter::Ref BinaryWriter::boolean(bool value) { return add({std::string(1, value ? '\x09' : '\x08'), {}}); }

BinaryWriter::Ref BinaryWriter::date(double seconds) { return add({withDouble(0x33, seconds), {}}); }

BinaryWriter::Ref BinaryWriter::array(std::span<const Ref> items) {
  return add({markerWithCount(0xA0, items.size()), std::vector<Ref>(items.begin(), items.end())});
}

BinaryWriter::Ref BinaryWriter::dict(std::span<const std::pair<Ref, Ref>> members) {
  std::vector<Ref> refs;
  refs.reserve(members.size() * 2);
  for (const auto& member : members) refs.push_back(member.first);
  for (const auto& member : members) refs.push_back(member.second);
  return add({markerWithCount(0xD0, members.size()), std::move(refs)});
}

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
        const Ref key = w.string(name);
        NORVO_ASSIGN_OR_RETURN(Ref one, w.value(v));
        members.emplace_back(key, one);
      }
      return w.dict(members);
    }
  };
  return std::visit(Visit{*this}, value.value);
}

std::string BinaryWriter::finish(Ref top) const {
  const int refWidth = widthOf(objects_.empty() ? 0 : objects_.size() - 1);
  std::string out = "bplist00";
  std::vector<std::uint64_t> offsets;
  offsets.reserve(objects_.size());
  for (const Object& object : objects_) {
    offsets.push_back(out.size());
    out += object.head;
    for (Ref ref : object.refs) putBigEndian(out, ref, refWidth);
  }
  const std::uint64_t tableAt = out.size();
  const int offsetWidth = widthOf(offsets.empty() ? 0 : offsets.back());
  for (std::uint64_t offset : offsets) putBigEndian(out, offset, offsetWidth);
  out.append(6, '\0');
  out += static_cast<char>(offsetWidth);
  out += static_cast<char>(refWidth);
  putBigEndian(out, objects_.size(), 8);
  putBigEndian(out, top, 8);
  putBigEndian(out, tableAt, 8);
  return out;
}

}  // namespace norvo::sync::plist
