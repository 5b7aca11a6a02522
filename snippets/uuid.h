// A UUID as the snippet library stores it: read from the canonical
// 8-4-4-4-12 hexadecimal form in either letter case, written upper-case.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace norvo::snippets {

class Uuid {
 public:
  Uuid() = default;
  // None for anything but the canonical 36-character form.
  static std::optional<Uuid> parse(std::string_view text);
  // The canonical form with upper-case digits.
  std::string text() const;
  const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }

  friend auto operator<=>(const Uuid&, const Uuid&) = default;

 private:
  std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace norvo::snippets

template <>
struct std::hash<norvo::snippets::Uuid> {
  std::size_t operator()(const norvo::snippets::Uuid& u) const noexcept {
    std::size_t h = 0;
    for (auto b : u.bytes()) h = h * 131 + b;
    return h;
  }
};
