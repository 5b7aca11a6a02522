/*
 * Draws random bytes and turns them into hex ids or enrolment codes, and compares secrets. A code
 * is built from two runs of characters; its text puts dashes between groups, and parse drops them
 * again and splits what is left by length alone, so the two must agree on both lengths.
 */
#include "server/secrets.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <optional>

#include "engine/host/pushwire/crypto.h"

namespace norvo::server {

namespace {

// Without O, I, 0 and 1, which people misread.
constexpr std::string_view kCodeAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
constexpr std::size_t kCodeIDLength = 8;
constexpr std::size_t kCodeSecretLength = 24;

std::string codeCharacters(std::size_t n) {
  const std::string bytes = randomBytes(n);
  std::string out;
  // So each character is equally likely: a byte of 200 gives 200 % 32 = 8, the letter J.
  for (unsigned char b : bytes) out += kCodeAlphabet[b % kCodeAlphabet.size()];  // 256 is a multiple of 32
  return out;
}

}  // namespace

std::string randomBytes(std::size_t n) {
  auto bytes = pushwire::crypto::randomBytes(n);
  if (!bytes) std::abort();
  return std::move(*bytes);
}

std::string randomHex(std::size_t n) { return pushwire::crypto::hex(randomBytes(n)); }

bool sameSecret(std::string_view a, std::string_view b) {
  // Sizes go first, because CRYPTO_memcmp reads a.size() bytes from both.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string EnrolmentCode::text() const {
  std::string out = id;
  for (std::size_t i = 0; i < secret.size(); i += 6) {
    out += '-';
    out.append(secret, i, 6);
  }
  return out;
}

EnrolmentCode EnrolmentCode::make() { return EnrolmentCode{codeCharacters(kCodeIDLength), codeCharacters(kCodeSecretLength)}; }

std::optional<EnrolmentCode> EnrolmentCode::parse(std::string_view text) {
  std::string plain;
  for (char c : text) {
    if (c == '-' || c == ' ') continue;
    // Before the lookup, as the alphabet has capitals only.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (kCodeAlphabet.find(c) == std::string_view::npos) return std::nullopt;
    plain += c;
  }
  if (plain.size() != kCodeIDLength + kCodeSecretLength) return std::nullopt;
  return EnrolmentCode{plain.substr(0, kCodeIDLength), plain.substr(kCodeIDLength)};
}

}  // namespace norvo::server
