// UTF-8 encoding of one code point.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace norvo::base {

// Appends r as UTF-8; a value that is not a scalar value appends U+FFFD, so
// the text stays valid UTF-8 whatever a cell or a sequence held.
inline void appendUtf8(std::string& s, char32_t r) {
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = 0xFFFD;
  if (r < 0x80) {
    s.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    s.push_back(static_cast<char>(0xC0 | (r >> 6)));
    s.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    s.push_back(static_cast<char>(0xE0 | (r >> 12)));
    s.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    s.push_back(static_cast<char>(0xF0 | (r >> 18)));
    s.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

// The bytes appendUtf8 writes for r.
constexpr std::size_t utf8Length(char32_t r) {
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return 3;
  return r < 0x80 ? 1 : r < 0x800 ? 2 : r < 0x10000 ? 3 : 4;
}

// The longest start of `s` of at most `max` bytes that does not end inside
// a UTF-8 sequence: a cut never leaves half a character behind.
inline std::string_view utf8Prefix(std::string_view s, std::size_t max) {
  if (s.size() <= max) return s;
  std::size_t end = max;
  // Back off continuation bytes (10xxxxxx) to the start of their character.
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

}  // namespace norvo::base
