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

// Where `s` stops being well-formed UTF-8, as proto3 text fields demand
// it: the offset of the first byte of a stray continuation byte, cut
// sequence, overlong form, surrogate or value past U+10FFFF; npos when
// there is none.
inline std::size_t badUtf8At(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto lead = static_cast<unsigned char>(s[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    char32_t r = 0;
    if ((lead & 0xE0) == 0xC0) {
      length = 2;
      r = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      r = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      r = lead & 0x07;
    } else {
      return i;
    }
    if (s.size() - i < length) return i;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(s[i + k]);
      if ((next & 0xC0) != 0x80) return i;
      r = (r << 6) | (next & 0x3F);
    }
    if (utf8Length(r) != length || (r >= 0xD800 && r <= 0xDFFF)) return i;
    i += length;
  }
  return std::string_view::npos;
}

inline bool isUtf8(std::string_view s) { return badUtf8At(s) == std::string_view::npos; }

// `s` with U+FFFD in place of each byte where it is not well-formed UTF-8.
inline std::string withBadUtf8Replaced(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  for (std::size_t bad = badUtf8At(s); bad != std::string_view::npos; bad = badUtf8At(s)) {
    out.append(s.substr(0, bad));
    appendUtf8(out, 0xFFFD);
    s.remove_prefix(bad + 1);
  }
  out.append(s);
  return out;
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
