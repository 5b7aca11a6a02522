#include "filebrowser/ascii_collation.h"

namespace norvo::filebrowser {
namespace {

constexpr std::uint8_t kLevelSeparator = 0x01;
// The second level of an ASCII text is one run of common weights, written
// as its length: a byte of kCommonSecondary + (n - 1) for n up to
// kCommonRunPerByte, a longer run as full bytes and then the rest.
constexpr std::uint8_t kCommonSecondary = 0x05;
constexpr std::size_t kCommonRunPerByte = 33;

// A number's weights: after the digits' lead byte, small numbers take one
// second byte each, larger ones a band of second bytes with one or two
// bytes more (each byte of a weight from 2 to 255, 254 values); numbers past
// those bands take their digit count in pairs, then the pairs themselves.
constexpr std::uint32_t kByteValues = 254;
constexpr std::uint32_t kFirstByte = 2;
constexpr std::uint32_t kOneByteNumbers = 74;    // second bytes 2..75
constexpr std::uint32_t kTwoByteBands = 40;      // second bytes 76..115, a third byte
constexpr std::uint32_t kThreeByteBands = 16;    // second bytes 116..131, two bytes more
constexpr std::uint32_t kPairsLeadBase = 128;    // second byte of a long number: this plus its pair count
constexpr std::uint32_t kPairBase = 11;          // a pair of digits p is the byte 11 + 2p (the last one less)
constexpr std::size_t kMostDigitsSmall = 7;      // longer numbers always go by pairs

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Names whose keys take every path here: each kind of character, numbers
// of every band and at their edges, long runs of digits and zeros, and a
// text whose second level takes more than one byte.
constexpr std::string_view kSamples[] = {
    "",
    "a",
    "IMG_0042.JPG",
    "Report 2024-05-01 (final).pdf",
    "a\tb c\x01" "d\x7f",
    "x0 y00 z7 73 74 75",
    "v10233.10234.10235",
    "n1042489 1042490 1042491 9999999 10000000",
    "20240101T123456",
    "12345678901234567890123456789012345678901234567890",
    "100000000000000000000000000000",
    "~!@#$%^&*()_+`-={}[]|\\:;\"'<>,.?/",
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ",
    "The quick brown fox jumps over the lazy dog; then 1 more, and 22 more: a name of many words, "
    "each counting once at the second level",
};

}  // namespace

AsciiCollation::AsciiCollation(const KeyOf& keyOf) {
  for (std::size_t c = 0; c < weights_.size(); ++c) {
    const char alone = static_cast<char>(c);
    const std::string key = keyOf(std::string_view(&alone, 1));
    const auto separator = key.find(static_cast<char>(kLevelSeparator));
    if (separator == std::string::npos) continue;
    const std::string_view primary = std::string_view(key).substr(0, separator);
    const std::string_view rest = std::string_view(key).substr(separator + 1);
    Weight& weight = weights_[c];
    if (primary.empty() && rest.empty()) {
      weight.known = true;  // ignored
    } else if (!primary.empty() && primary.size() <= weight.bytes.size() && rest.size() == 1 &&
               static_cast<std::uint8_t>(rest[0]) == kCommonSecondary) {
      weight.known = true;
      weight.size = static_cast<std::uint8_t>(primary.size());
      for (std::size_t i = 0; i < primary.size(); ++i) weight.bytes[i] = static_cast<std::uint8_t>(primary[i]);
    }
  }
  const std::string zero = keyOf("0");
  if (zero.empty()) return;
  digitLead_ = static_cast<std::uint8_t>(zero[0]);
  usable_ = true;  // for the check's own keys
  for (std::string_view sample : kSamples) {
    std::string made;
    if (!append(made, sample) || made != keyOf(sample)) {
      usable_ = false;
      return;
    }
  }
}

bool AsciiCollation::append(std::string& out, std::string_view text) const {
  if (!usable_) return false;
  const std::size_t at = out.size();
  std::size_t weights = 0;
  std::uint8_t digits[kMostDigits];
  for (std::size_t i = 0; i < text.size();) {
    if (isDigit(text[i])) {
      std::size_t end = i;
      while (end < text.size() && isDigit(text[end])) ++end;
      // Leading zeros carry no weight; a run of zeros is the number 0.
      std::size_t from = i;
      while (from + 1 < end && text[from] == '0') ++from;
      if (end - from > kMostDigits) {
        out.resize(at);
        return false;
      }
      for (std::size_t k = from; k < end; ++k) digits[k - from] = static_cast<std::uint8_t>(text[k] - '0');
      weights += appendNumber(out, digits, end - from);
      i = end;
      continue;
    }
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= weights_.size() || !weights_[c].known) {
      out.resize(at);
      return false;
    }
    const Weight& weight = weights_[c];
    if (weight.size > 0) {
      out.append(reinterpret_cast<const char*>(weight.bytes.data()), weight.size);
      ++weights;
    }
    ++i;
  }
  out.push_back(static_cast<char>(kLevelSeparator));
  if (weights == 0) return true;
  for (; weights > kCommonRunPerByte; weights -= kCommonRunPerByte)
    out.push_back(static_cast<char>(kCommonSecondary + kCommonRunPerByte - 1));
  out.push_back(static_cast<char>(kCommonSecondary + weights - 1));
  return true;
}

std::size_t AsciiCollation::appendNumber(std::string& out, const std::uint8_t* digits, std::size_t count) const {
  const std::uint32_t lead = std::uint32_t{digitLead_} << 24;
  if (count <= kMostDigitsSmall) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < count; ++i) value = value * 10 + digits[i];
    std::uint32_t first = kFirstByte;
    if (value < kOneByteNumbers) {
      appendPrimary(out, lead | ((first + value) << 16));
      return 1;
    }
    value -= kOneByteNumbers;
    first += kOneByteNumbers;
    if (value < kTwoByteBands * kByteValues) {
      appendPrimary(out, lead | ((first + value / kByteValues) << 16) | ((kFirstByte + value % kByteValues) << 8));
      return 1;
    }
    value -= kTwoByteBands * kByteValues;
    first += kTwoByteBands;
    if (value < kThreeByteBands * kByteValues * kByteValues) {
      std::uint32_t primary = lead | (kFirstByte + value % kByteValues);
      value /= kByteValues;
      primary |= (kFirstByte + value % kByteValues) << 8;
      value /= kByteValues;
      appendPrimary(out, primary | ((first + value) << 16));
      return 1;
    }
  }
  // By pairs of digits, the first of an odd count alone; pairs of zeros at
  // the end carry no weight. Each weight holds up to three bytes after the
  // lead, the first one also the pair count.
  const auto pairs = static_cast<std::uint32_t>((count + 1) / 2);
  std::size_t end = count;
  while (end >= 2 && digits[end - 1] == 0 && digits[end - 2] == 0) end -= 2;
  std::size_t pos = end % 2 == 1 ? 1 : 2;
  std::uint32_t pair = kPairBase + 2 * (end % 2 == 1 ? digits[0] : digits[0] * 10u + digits[1]);
  std::uint32_t primary = lead | ((kPairsLeadBase + pairs) << 16);
  std::size_t made = 0;
  int shift = 8;
  for (; pos < end; pos += 2) {
    if (shift == 0) {
      appendPrimary(out, primary | pair);
      ++made;
      primary = lead;
      shift = 16;
    } else {
      primary |= pair << shift;
      shift -= 8;
    }
    pair = kPairBase + 2 * (digits[pos] * 10u + digits[pos + 1]);
  }
  appendPrimary(out, primary | ((pair - 1) << shift));
  return made + 1;
}

// A weight's bytes up to its first zero byte, as the collator writes it.
void AsciiCollation::appendPrimary(std::string& out, std::uint32_t primary) const {
  for (int shift = 24; shift >= 0; shift -= 8) {
    const auto byte = static_cast<std::uint8_t>(primary >> shift);
    if (byte == 0) return;
    out.push_back(static_cast<char>(byte));
  }
}

}  // namespace norvo::filebrowser
