/*
 * Converts between UTF-8 bytes and UTF-16 text, in one pass each way and without ever failing
 * outright. Decoding looks up what each lead byte demands, gathers continuation bytes while they
 * fit, and appends either the character or a replacement; decodeUTF8 is appendUTF8 on an empty
 * string. Encoding joins surrogate pairs before choosing the byte length.
 */
#include "textviewer/utf8_text.h"

#include <cstdint>

namespace norvo::textviewer {
namespace {

// The bounds of a lead byte's first continuation byte and the number of
// continuation bytes it needs; none (0) for a byte that leads nothing.
struct Utf8Lead {
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  int continuations = 0;
};

// The narrowed first-byte ranges do the validation: E0 and F0 shut out overlong forms, ED shuts
// out surrogates, and F4 stops at U+10FFFF. ED must be tested before the wider E1 to EF range,
// which contains it.
Utf8Lead utf8LeadOf(unsigned char b) {
  if (b >= 0xC2 && b <= 0xDF) return {0x80, 0xBF, 1};
  if (b == 0xE0) return {0xA0, 0xBF, 2};
  if (b == 0xED) return {0x80, 0x9F, 2};
  if (b >= 0xE1 && b <= 0xEF) return {0x80, 0xBF, 2};
  if (b == 0xF0) return {0x90, 0xBF, 3};
  if (b >= 0xF1 && b <= 0xF3) return {0x80, 0xBF, 3};
  if (b == 0xF4) return {0x80, 0x8F, 3};
  return {0, 0, 0};
}

void appendUtf16Scalar(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out.push_back(static_cast<char16_t>(c));
    return;
  }
  // U+1F600 becomes 0xF600 here; its upper bits 0x3D give D83D and its lower ten bits 0x200 give
  // DE00.
  c -= 0x10000;
  out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
  out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
}

}  // namespace

bool appendUTF8(std::u16string& out, std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  // Enough for any input, as no byte yields more than one unit: four bytes make at most two.
  out.reserve(out.size() + n);
  bool valid = true;
  std::size_t i = 0;
  while (i < n) {
    const unsigned char b = s[i];
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    const Utf8Lead lead = utf8LeadOf(b);
    // Keeps the payload bits of the lead byte: the mask is 0x1F, 0x0F or 0x07 for one, two or
    // three continuations.
    char32_t c = b & (0x7F >> (lead.continuations + 1));
    std::size_t j = i + 1;
    bool whole = lead.continuations > 0;
    for (int k = 0; whole && k < lead.continuations; ++k, ++j) {
      const unsigned char low = k == 0 ? lead.low : 0x80, high = k == 0 ? lead.high : 0xBF;
      if (j >= n || s[j] < low || s[j] > high) {
        whole = false;
        break;
      }
      c = (c << 6) | (s[j] & 0x3F);
    }
    if (whole) {
      appendUtf16Scalar(out, c);
    } else {
      // The maximal subpart i..j-1 is one replacement; s[j] starts afresh.
      out.push_back(kReplacement);
      valid = false;
    }
    // j is at least i + 1, so the loop moves on even after a byte that leads nothing.
    i = j;
  }
  return valid;
}

DecodedUTF8 decodeUTF8(std::string_view bytes) {
  DecodedUTF8 out;
  out.valid = appendUTF8(out.text, bytes);
  return out;
}

std::string encodeUTF8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // The increment consumes the low surrogate, so the loop does not meet it again as a lone
      // one.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacement;
    }
    if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    }
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
  return out;
}

}  // namespace norvo::textviewer
