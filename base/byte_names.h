// Names as a file system holds them are bytes; the texts between the core and
// the app are UTF-8. A name's bytes travel in a UTF-8 form that gives them
// back exactly: every byte that is not part of well-formed UTF-8 is written
// as the character U+10FF00 plus the byte (bytes 0x80 to 0xFF, so U+10FF80 to
// U+10FFFF, private use), and so is every byte of a character that is itself
// in that block, so that a name which really holds one travels unchanged too.
// A well-formed name without such characters travels as it is.
//
// The app shows a travelling name with U+FFFD in place of each bad byte, and
// hands the travelling form back; the core turns it back into the bytes.
#pragma once

#include <string>
#include <string_view>

#include "base/utf8.h"

namespace norvo::base {

inline constexpr char32_t kByteEscapeFirst = 0x10FF80;
inline constexpr char32_t kByteEscapeBase = 0x10FF00;

// Whether the bytes need the travelling form: bad UTF-8, or a character of the block.
inline bool needsByteEscapes(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const Utf8Step step = decodeUtf8At(bytes, at);
    if (!step.valid || step.rune >= kByteEscapeFirst) return true;
    at += step.size;
  }
  return false;
}

// The travelling form of `bytes`.
inline std::string escapeBytes(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + 8);
  for (std::size_t at = 0; at < bytes.size();) {
    const Utf8Step step = decodeUtf8At(bytes, at);
    if (step.valid && step.rune < kByteEscapeFirst) {
      out.append(bytes.substr(at, step.size));
    } else {
      for (std::size_t k = 0; k < step.size; ++k)
        appendUtf8(out, kByteEscapeBase + static_cast<unsigned char>(bytes[at + k]));
    }
    at += step.size;
  }
  return out;
}

// The bytes a travelling form stands for; other text is taken as it is.
inline std::string unescapeBytes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Step step = decodeUtf8At(text, at);
    if (step.valid && step.rune >= kByteEscapeFirst) {
      out.push_back(static_cast<char>(step.rune - kByteEscapeBase));
    } else {
      out.append(text.substr(at, step.size));
    }
    at += step.size;
  }
  return out;
}

// A travelling form as the user reads it: U+FFFD for each bad byte.
inline std::string shownBytes(std::string_view text) {
  if (text.find('\xF4') == std::string_view::npos) return std::string(text);  // nothing of the block
  return withBadUtf8Replaced(unescapeBytes(text));
}

}  // namespace norvo::base
