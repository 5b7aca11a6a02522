#include "hosts/key_names.h"

#include <cstdint>
#include <vector>

#include "base/base64.h"
#include "base/utf8.h"
#include "hosts/host_line.h"

namespace norvo::hosts {

namespace {

std::vector<std::string_view> spaceWords(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto end = std::min(text.find(' ', at), text.size());
    if (end > at) out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

}  // namespace

std::string keyLineFromBlob(std::string_view blob) {
  const auto bytes = base::decodeBase64(blob);
  if (!bytes || bytes->size() < 4) return {};
  const auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>((*bytes)[i])); };
  const std::uint64_t length = (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
  if (length == 0 || bytes->size() - 4 < length) return {};
  const std::string_view name = std::string_view(*bytes).substr(4, length);
  if (!base::isUtf8(name)) return {};
  return std::string(name) + " " + std::string(blob);
}

std::string keyAlgorithmName(std::string_view keyType) {
  const auto words = spaceWords(keyType);
  if (words.empty()) return std::string(keyType);
  const std::string_view type = words[0];
  if (type == "ssh-ed25519") return "ED25519";
  if (type == "ssh-rsa") return "RSA";
  constexpr std::string_view kNist = "ecdsa-sha2-nistp", kEcdsa = "ecdsa-sha2-";
  if (type.starts_with(kNist) && type.size() > kNist.size()) return "ECDSA P-" + std::string(type.substr(kNist.size()));
  if (type.starts_with(kEcdsa)) {
    std::string rest(type.substr(kEcdsa.size()));
    for (char& c : rest)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return "ECDSA " + rest;
  }
  return std::string(keyType);
}

std::string publicKeyFingerprint(std::string_view line) {
  const auto words = spaceWords(line);
  if (words.size() < 2) return {};
  return HostLine::fingerprint(words[1]);
}

}  // namespace norvo::hosts
