// UTF-8 encoding of one code point.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace norvo::base {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// Appends r as UTF-8; a value that is not a scalar value appends U+FFFD, so
// the text stays valid UTF-8 whatever a cell or a sequence held.
inline void appendUtf8(std::string& s, char32_t r) {
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = kReplacementCharacter;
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

// One step of strict UTF-8 decoding at `at` (< s.size()): overlong forms,
// surrogates, values past U+10FFFF, stray continuation bytes and cut
// sequences are ill-formed, and an ill-formed sequence decodes as U+FFFD
// taking one byte.
struct Utf8Step {
  char32_t rune;     // U+FFFD when ill-formed
  std::size_t size;  // bytes taken, at least 1
  bool valid;
};

inline Utf8Step decodeUtf8At(std::string_view s, std::size_t at) {
  constexpr Utf8Step kIllFormed{kReplacementCharacter, 1, false};
  const auto lead = static_cast<unsigned char>(s[at]);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t size = 0;
  char32_t r = 0;
  if ((lead & 0xE0) == 0xC0) {
    size = 2;
    r = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    size = 3;
    r = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    size = 4;
    r = lead & 0x07;
  } else {
    return kIllFormed;
  }
  if (s.size() - at < size) return kIllFormed;
  for (std::size_t k = 1; k < size; ++k) {
    const auto next = static_cast<unsigned char>(s[at + k]);
    if ((next & 0xC0) != 0x80) return kIllFormed;
    r = (r << 6) | (next & 0x3F);
  }
  if (utf8Length(r) != size || (r >= 0xD800 && r <= 0xDFFF)) return kIllFormed;
  return {r, size, true};
}

// The character at s[at], advancing `at` past it: U+FFFD and one byte for
// an ill-formed sequence, as decodeUtf8At reads it.
inline char32_t nextUtf8(std::string_view s, std::size_t& at) {
  const Utf8Step step = decodeUtf8At(s, at);
  at += step.size;
  return step.rune;
}

// Where `s` stops being well-formed UTF-8, as proto3 text fields demand
// it: the offset of the first ill-formed sequence; npos when there is none.
inline std::size_t badUtf8At(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const Utf8Step step = decodeUtf8At(s, i);
    if (!step.valid) return i;
    i += step.size;
  }
  return std::string_view::npos;
}

inline bool isUtf8(std::string_view s) { return badUtf8At(s) == std::string_view::npos; }

// `s` with U+FFFD in place of each ill-formed sequence, as decodeUtf8At
// reads it.
inline std::string withBadUtf8Replaced(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  for (std::size_t at = 0; at < s.size();) {
    const Utf8Step step = decodeUtf8At(s, at);
    if (step.valid) out.append(s.substr(at, step.size));
    else appendUtf8(out, kReplacementCharacter);
    at += step.size;
  }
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
