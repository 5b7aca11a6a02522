// One step of strict UTF-8 decoding: overlong forms, surrogates and values
// past U+10FFFF are invalid, and an invalid sequence counts as one byte.
#pragma once

#include <cstddef>
#include <string_view>

namespace norvo::pushwire::detail {

inline constexpr char32_t kReplacement = 0xFFFD;

struct Decoded {
  char32_t rune;      // kReplacement when invalid
  std::size_t size;   // bytes taken, at least 1
  bool valid;
};

inline Decoded decodeAt(std::string_view s, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t size = 0;
  char32_t rune = 0, min = 0;
  if ((lead & 0xE0) == 0xC0) size = 2, rune = lead & 0x1F, min = 0x80;
  else if ((lead & 0xF0) == 0xE0) size = 3, rune = lead & 0x0F, min = 0x800;
  else if ((lead & 0xF8) == 0xF0) size = 4, rune = lead & 0x07, min = 0x10000;
  else return {kReplacement, 1, false};
  if (at + size > s.size()) return {kReplacement, 1, false};
  for (std::size_t i = 1; i < size; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return {kReplacement, 1, false};
    rune = rune << 6 | (byte(at + i) & 0x3F);
  }
  if (rune < min || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) return {kReplacement, 1, false};
  return {rune, size, true};
}

}  // namespace norvo::pushwire::detail
