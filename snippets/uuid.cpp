/*
 * Converts ids between their 36-character text and bytes, accepting hex digits of either case and
 * writing upper case.
 */
#include "snippets/uuid.h"

namespace norvo::snippets {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// These positions split the text into groups of 8, 4, 4, 4 and 12 digits.
bool isDash(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

}  // namespace

std::optional<Uuid> Uuid::parse(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  Uuid u;
  std::size_t nibble = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (isDash(i)) {
      if (text[i] != '-') return std::nullopt;
      continue;
    }
    const int v = hexValue(text[i]);
    if (v < 0) return std::nullopt;
    // The first digit of a pair ends up in the high half: "4F" gives 4, then 4 * 16 + 15 = 79.
    u.bytes_[nibble / 2] = static_cast<std::uint8_t>(u.bytes_[nibble / 2] << 4 | v);
    ++nibble;
  }
  return u;
}

std::string Uuid::text() const {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes_.size(); ++i) {
    // Counted in bytes here: four bytes make eight digits, which puts the first dash at text
    // position 8.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kDigits[bytes_[i] >> 4];
    out += kDigits[bytes_[i] & 0xF];
  }
  return out;
}

}  // namespace norvo::snippets
