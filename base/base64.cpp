/*
 * Converts between bytes and base64 text by packing three bytes into a 24-bit number and cutting
 * it into four 6-bit digits, or the reverse. Encoding indexes the alphabet directly, while
 * decoding uses an inverse table built from that same alphabet at compile time. Decoding gives up
 * at the first violation and never returns partial output.
 */
#include "base/base64.h"

#include <array>
#include <cstdint>

namespace norvo::base {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Cannot clash with a digit, since those run from 0 to 63.
constexpr std::uint8_t kNotInAlphabet = 0xFF;

constexpr std::array<std::uint8_t, 256> makeValues() {
  std::array<std::uint8_t, 256> values{};
  values.fill(kNotInAlphabet);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  return values;
}
constexpr std::array<std::uint8_t, 256> kValues = makeValues();

}  // namespace

std::string encodeBase64(std::string_view bytes) {
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The casts to unsigned char keep bytes from 0x80 up from being sign-extended over the other
    // bits.
    const std::uint32_t n = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                            static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                            static_cast<unsigned char>(bytes[i + 2]);
    // "foo" packs to 0x666F6F, whose digits 25, 38, 61 and 47 give "Zm9v".
    out += kAlphabet[n >> 18 & 63];
    out += kAlphabet[n >> 12 & 63];
    out += kAlphabet[n >> 6 & 63];
    out += kAlphabet[n & 63];
  }
  // Either 0, 1 or 2. One byte fills two digits and two bytes fill three; "=" makes up the rest.
  const std::size_t left = bytes.size() - i;
  if (left > 0) {
    std::uint32_t n = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (left == 2) n |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    out += kAlphabet[n >> 18 & 63];
    out += kAlphabet[n >> 12 & 63];
    out += left == 2 ? kAlphabet[n >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

std::optional<std::string> decodeBase64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  // The length is a multiple of four and not zero here, so size() - 2 is in range.
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    // Only the last group may have fewer digits, so an "=" anywhere earlier is looked up in the
    // table and refused.
    const std::size_t digits = last ? 4 - padding : 4;
    std::uint32_t n = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      std::uint8_t v = 0;
      if (j < digits) {
        v = kValues[static_cast<unsigned char>(text[i + j])];
        if (v == kNotInAlphabet) return std::nullopt;
      }
      n = n << 6 | v;
    }
    // Bits that the padding drops must be zero, else two texts would give the same bytes.
    if (digits == 3 && (n & 0xFF) != 0) return std::nullopt;
    // "Zh==" gives n = 0x661000; the low 16 bits are 0x1000, so it is refused, while "Zg==" gives
    // 0x660000 and passes.
    if (digits == 2 && (n & 0xFFFF) != 0) return std::nullopt;
    out += static_cast<char>(n >> 16);
    if (digits >= 3) out += static_cast<char>(n >> 8 & 0xFF);
    if (digits == 4) out += static_cast<char>(n & 0xFF);
  }
  return out;
}

}  // namespace norvo::base
