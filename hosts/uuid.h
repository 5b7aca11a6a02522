// Identifiers of the host book's records: 16-byte UUIDs whose text is the
// canonical 36 characters, upper-case when written, either case when read.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace norvo::hosts {

class Uuid {
 public:
  using Bytes = std::array<std::uint8_t, 16>;

  Uuid() = default;  // all zero
  explicit Uuid(const Bytes& bytes) : bytes_(bytes) {}

  // A fresh random (version 4) id.
  static Uuid random();
  // The id of a canonical text: 8-4-4-4-12 hexadecimal digits in either case.
  static std::optional<Uuid> parse(std::string_view text);

  // "00112233-4455-6677-8899-AABBCCDDEEFF".
  std::string text() const;
  // The same text added to the end of `out`: names built around an id
  // then take one allocation, not two.
  void appendText(std::string& out) const;
  const Bytes& bytes() const { return bytes_; }

  friend bool operator==(const Uuid&, const Uuid&) = default;
  friend auto operator<=>(const Uuid&, const Uuid&) = default;

 private:
  Bytes bytes_{};
};

}  // namespace norvo::hosts

// Ids as keys of hashed sets: both halves mixed, since ids a test or an
// older build made need not be random.
template <>
struct std::hash<norvo::hosts::Uuid> {
  std::size_t operator()(const norvo::hosts::Uuid& id) const noexcept {
    std::uint64_t a = 0, b = 0;
    std::memcpy(&a, id.bytes().data(), 8);
    std::memcpy(&b, id.bytes().data() + 8, 8);
    return static_cast<std::size_t>((a ^ (b * 0x9E3779B97F4A7C15ULL)) * 0xD6E8FEB86659FD93ULL >> 7);
  }
};
