#include "base/plist_guard.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace norvo::base {
namespace {

constexpr std::string_view kBinaryMagic = "bplist00";
constexpr std::size_t kTrailer = 32;

// A binary list's objects, read as far as finding its keys takes.
class BinaryList {
 public:
  explicit BinaryList(std::string_view bytes) : bytes_(bytes) {}

  // Whether every key of every dictionary in the offset table is a text
  // without a NUL; false when the structure does not hold together.
  bool keysHoldNoNul() {
    if (bytes_.size() < kBinaryMagic.size() + kTrailer) return false;
    const std::size_t trailer = bytes_.size() - kTrailer;
    const auto offsetSize = byte(trailer + 6);
    const auto refSize = byte(trailer + 7);
    const auto count = number(trailer + 8, 8);
    const auto table = number(trailer + 24, 8);
    if (!offsetSize || !refSize || !count || !table || *offsetSize < 1 || *offsetSize > 8 || *refSize < 1 ||
        *refSize > 8)
      return false;
    refSize_ = *refSize;
    // Every offset lies in the objects, so the table is no longer than they are.
    if (*table > trailer || *count > (trailer - *table) / *offsetSize) return false;
    offsets_.reserve(*count);
    for (std::uint64_t i = 0; i < *count; ++i) {
      const auto at = number(*table + i * *offsetSize, *offsetSize);
      if (!at || *at >= *table) return false;
      offsets_.push_back(*at);
    }
    for (const std::uint64_t at : offsets_) {
      if ((static_cast<unsigned char>(bytes_[at]) & 0xF0) == 0xD0 && !dictKeysHoldNoNul(at)) return false;
    }
    return true;
  }

 private:
  std::optional<std::uint64_t> byte(std::uint64_t at) const {
    if (at >= bytes_.size()) return std::nullopt;
    return static_cast<unsigned char>(bytes_[at]);
  }
  // A big-endian number of `size` bytes at `at`.
  std::optional<std::uint64_t> number(std::uint64_t at, std::uint64_t size) const {
    if (at > bytes_.size() || size > bytes_.size() - at) return std::nullopt;
    std::uint64_t n = 0;
    for (std::uint64_t i = 0; i < size; ++i) n = n << 8 | static_cast<unsigned char>(bytes_[at + i]);
    return n;
  }
  // The count an object's marker at `at` gives (its low four bits, or an
  // integer object after it when they are all set), and where what it
  // counts begins.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> counted(std::uint64_t at) const {
    const auto marker = byte(at);
    if (!marker) return std::nullopt;
    if ((*marker & 0x0F) != 0x0F) return std::pair{*marker & 0x0F, at + 1};
    const auto intMarker = byte(at + 1);
    if (!intMarker || (*intMarker & 0xF0) != 0x10 || (*intMarker & 0x0F) > 3) return std::nullopt;
    const std::uint64_t size = std::uint64_t{1} << (*intMarker & 0x0F);
    const auto n = number(at + 2, size);
    if (!n) return std::nullopt;
    return std::pair{*n, at + 2 + size};
  }
  bool dictKeysHoldNoNul(std::uint64_t at) const {
    const auto keys = counted(at);
    if (!keys || keys->second > bytes_.size() || keys->first > (bytes_.size() - keys->second) / refSize_)
      return false;
    for (std::uint64_t k = 0; k < keys->first; ++k) {
      const auto ref = number(keys->second + k * refSize_, refSize_);
      if (!ref || *ref >= offsets_.size() || !textHoldsNoNul(offsets_[*ref])) return false;
    }
    return true;
  }
  // Keys are ASCII (marker 0x5) or UTF-16 (0x6) texts; anything else is no
  // text libplist reads back as one.
  bool textHoldsNoNul(std::uint64_t at) const {
    const auto kind = static_cast<unsigned char>(bytes_[at]) & 0xF0;
    if (kind != 0x50 && kind != 0x60) return true;
    const auto text = counted(at);
    const std::uint64_t unit = kind == 0x50 ? 1 : 2;
    if (!text || text->second > bytes_.size() || text->first > (bytes_.size() - text->second) / unit) return false;
    for (std::uint64_t i = 0; i < text->first; ++i) {
      const std::uint64_t p = text->second + i * unit;
      if (bytes_[p] == '\0' && (unit == 1 || bytes_[p + 1] == '\0')) return false;
    }
    return true;
  }

  std::string_view bytes_;
  std::uint64_t refSize_ = 0;  // set before any dictionary is read
  std::vector<std::uint64_t> offsets_;
};

}  // namespace

bool libplistCanRead(std::string_view bytes) {
  if (!bytes.starts_with(kBinaryMagic)) return bytes.find('\0') == std::string_view::npos;
  return BinaryList(bytes).keysHoldNoNul();
}

}  // namespace norvo::base
