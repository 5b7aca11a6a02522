/*
 * Converts bytes to and from base64 and percent-encoded text. Both decoders build their output as
 * they scan and return nullopt at the first malformed piece, so a caller never gets a partial
 * result. The encoders accept any bytes and cannot reject input. A table computed at compile time
 * from the encoding alphabet drives base64 decoding, which keeps the two directions in step.
 */
#include "engine/term/detail/codec.h"

#include <array>
#include <cstdint>

#include "base/hex.h"

namespace norvo::term::detail {
namespace {

constexpr std::string_view kBase64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Bytes outside the alphabet, '=' among them, stay -1, so padding anywhere but the stripped end
// fails the decode.
constexpr std::array<int8_t, 256> base64Values() {
  std::array<int8_t, 256> v{};
  for (auto& x : v) x = -1;
  for (size_t i = 0; i < kBase64Alphabet.size(); ++i) v[static_cast<uint8_t>(kBase64Alphabet[i])] = static_cast<int8_t>(i);
  return v;
}
constexpr auto kBase64Values = base64Values();

using base::hexValue;

bool isAsciiAlnum(unsigned char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }

}  // namespace

std::optional<std::string> decodeBase64Strict(std::string_view text, bool padded) {
  size_t pad = 0;
  if (padded) {
    if (text.size() % 4 != 0) return std::nullopt;
    while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  } else if (text.size() % 4 == 1) {
    // A lone last character carries six bits, too few for a byte.
    return std::nullopt;
  }
  const std::string_view body = text.substr(0, text.size() - pad);
  std::string out;
  out.reserve(body.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : body) {
    const int v = kBase64Values[static_cast<uint8_t>(c)];
    if (v < 0) return std::nullopt;
    // Old bits shift out of the unsigned accumulator harmlessly, as at most 12 are pending. For
    // "TW", 19 << 6 | 22 is 1238, and dropping the low 4 bits gives 77, 'M'.
    acc = acc << 6 | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

std::string encodeBase64(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])) << 16 |
                       static_cast<uint32_t>(static_cast<uint8_t>(bytes[i + 1])) << 8 |
                       static_cast<uint8_t>(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out.push_back(kBase64Alphabet[(v >> s) & 0x3F]);
  }
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    // One or two bytes remain, placed as in a full group with zeros below: "M" gives "TQ==".
    uint32_t v = static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])) << 16;
    if (rest == 2) v |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[i + 1])) << 8;
    out.push_back(kBase64Alphabet[(v >> 18) & 0x3F]);
    out.push_back(kBase64Alphabet[(v >> 12) & 0x3F]);
    out.push_back(rest == 2 ? kBase64Alphabet[(v >> 6) & 0x3F] : '=');
    out.push_back('=');
  }
  return out;
}

std::optional<std::string> percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Both digits must exist: "%41" passes, "%4" at the end fails.
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = hexValue(text[i + 1]);
    const int lo = hexValue(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi << 4 | lo));
    i += 2;
  }
  return out;
}

std::string percentEncode(std::string_view text, std::string_view keep) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // Unsigned, so that c >> 4 stays within 0 to 15 for bytes above 0x7F.
    const auto c = static_cast<unsigned char>(ch);
    if (isAsciiAlnum(c) || keep.find(ch) != std::string_view::npos) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

}  // namespace norvo::term::detail
