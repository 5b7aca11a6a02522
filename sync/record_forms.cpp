#include "sync/record_forms.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <vector>

#include "base/base64.h"
#include "hosts/host_line.h"

namespace norvo::sync {
namespace {

constexpr std::string_view kGray = "gray";

void appendHex(std::string& out, std::span<const unsigned char> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (unsigned char b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0f]);
  }
}

// SHA-256 as the library's provider gives it, looked up once: a look-up
// per digest cost more than the digest of a short name, and the send pass
// names every item of a zone. Shared by every thread, as the library allows.
const EVP_MD* sha256() {
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md;
}

std::string digestOf(std::span<const std::string_view> parts) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  const EVP_MD* md = sha256();
  bool ok = context != nullptr && md != nullptr && EVP_DigestInit_ex(context, md, nullptr) == 1;
  for (std::size_t i = 0; ok && i < parts.size(); ++i) {
    if (i > 0) ok = EVP_DigestUpdate(context, "\n", 1) == 1;
    if (ok) ok = EVP_DigestUpdate(context, parts[i].data(), parts[i].size()) == 1;
  }
  if (ok) ok = EVP_DigestFinal_ex(context, digest.data(), &length) == 1;
  EVP_MD_CTX_free(context);
  // SHA-256 fails only when the library cannot allocate; a record named
  // after nothing is still a name no item reads back under.
  if (!ok) return {};
  std::string out;
  out.reserve(2 * length);
  appendHex(out, std::span(digest.data(), length));
  return out;
}

// C0 controls, DEL and the C1 controls as UTF-8 (U+0080 to U+009F).
bool hasControlCharacter(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) return true;
    if (c == 0xc2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9f) return true;
    }
  }
  return false;
}

std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Whether the blob's first SSH wire string (a 32-bit big-endian length and
// that many bytes) is exactly `type`.
bool blobNamesType(std::string_view blob, std::string_view type) {
  if (blob.size() < 4) return false;
  std::uint32_t length = 0;
  for (int i = 0; i < 4; ++i) length = (length << 8) | static_cast<unsigned char>(blob[static_cast<std::size_t>(i)]);
  return length == type.size() && blob.substr(4, length) == type;
}

}  // namespace

std::string hexDigest(std::string_view text) {
  const std::array<std::string_view, 1> parts{text};
  return digestOf(parts);
}

std::string hexDigest(std::string_view first, std::string_view second) {
  const std::array<std::string_view, 2> parts{first, second};
  return digestOf(parts);
}

std::string recordText(const hosts::TileColour& colour) {
  return colour.gray ? std::string(kGray) : std::to_string(colour.hue);
}

std::optional<hosts::TileColour> tileColourFromRecordText(std::string_view text) {
  if (text == kGray) return hosts::TileColour::grayColour();
  // from_chars takes a minus but not a plus.
  std::string_view digits = text;
  if (digits.starts_with('+')) {
    digits.remove_prefix(1);
    if (digits.starts_with('-')) return std::nullopt;
  }
  if (digits.empty()) return std::nullopt;
  std::int64_t hue = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), hue);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return hosts::TileColour::ofHue(hue);
}

std::size_t soundKeyWords(std::string_view keyText) {
  if (hasControlCharacter(keyText)) return 0;
  const std::vector<std::string_view> split = words(keyText);
  if (split.size() < 2) return 0;
  const auto& types = hosts::HostLine::kSentKeyTypes;
  if (std::find(types.begin(), types.end(), split[0]) == types.end()) return 0;
  const std::optional<std::string> blob = base::decodeBase64(split[1]);
  if (!blob || !blobNamesType(*blob, split[0])) return 0;
  return split.size();
}

clouddb::Bytes archiveSystemFields(const clouddb::Record& record) { return record.systemFieldBytes(); }

std::optional<clouddb::Record> recordFromSystemFields(std::span<const std::uint8_t> bytes) {
  return clouddb::Record::fromSystemFields(bytes);
}

}  // namespace norvo::sync
