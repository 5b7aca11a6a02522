// UTF-8 bytes to the viewer's UTF-16 text and back.
//
// Decoding replaces each invalid sequence by one U+FFFD per maximal subpart
// (the Unicode Standard, section 3.9, "U+FFFD Substitution of Maximal
// Subparts"), so a truncated sequence gives one replacement and the byte
// that broke it starts afresh.
#pragma once

#include <string>
#include <string_view>

namespace norvo::textviewer {

inline constexpr char16_t kReplacement = 0xFFFD;

struct DecodedUTF8 {
  std::u16string text;
  // No sequence was replaced: encoding `text` gives the bytes back.
  bool valid = true;
};

DecodedUTF8 decodeUTF8(std::string_view bytes);
// Appends the decoding of `bytes` to `out`; false when a sequence was replaced.
bool appendUTF8(std::u16string& out, std::string_view bytes);

// The UTF-8 form of `text`; a lone surrogate becomes U+FFFD.
std::string encodeUTF8(std::u16string_view text);

}  // namespace norvo::textviewer
