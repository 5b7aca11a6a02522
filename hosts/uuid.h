// Identifiers of the host book's records: 16-byte UUIDs whose text is the
// canonical 36 characters, upper-case when written, either case when read.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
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
  const Bytes& bytes() const { return bytes_; }

  friend bool operator==(const Uuid&, const Uuid&) = default;
  friend auto operator<=>(const Uuid&, const Uuid&) = default;

 private:
  Bytes bytes_{};
};

}  // namespace norvo::hosts
