#include "server/secrets.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdlib>
#include <memory>
#include <optional>

namespace norvo::server {

namespace {

// Without O, I, 0 and 1, which people misread.
constexpr std::string_view kCodeAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
constexpr std::size_t kCodeIDLength = 8;
constexpr std::size_t kCodeSecretLength = 24;

std::string codeCharacters(std::size_t n) {
  const std::string bytes = randomBytes(n);
  std::string out;
  for (unsigned char b : bytes) out += kCodeAlphabet[b % kCodeAlphabet.size()];  // 256 is a multiple of 32
  return out;
}

}  // namespace

std::string randomBytes(std::size_t n) {
  std::string out(n, '\0');
  // Without randomness no secret of the service is safe; nothing can go on.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) std::abort();
  return out;
}

std::string toHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

std::string sha256(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<char*>(digest), size);
}

bool sameSecret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool verifyEd25519(std::string_view publicKey, std::string_view message, std::string_view signature) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(publicKey.data()),
                                  publicKey.size()),
      EVP_PKEY_free);
  if (!key) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

std::string EnrolmentCode::text() const {
  std::string out = id;
  for (std::size_t i = 0; i < secret.size(); i += 6) out += "-" + secret.substr(i, 6);
  return out;
}

EnrolmentCode EnrolmentCode::make() { return EnrolmentCode{codeCharacters(kCodeIDLength), codeCharacters(kCodeSecretLength)}; }

std::optional<EnrolmentCode> EnrolmentCode::parse(std::string_view text) {
  std::string plain;
  for (char c : text) {
    if (c == '-' || c == ' ') continue;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (kCodeAlphabet.find(c) == std::string_view::npos) return std::nullopt;
    plain += c;
  }
  if (plain.size() != kCodeIDLength + kCodeSecretLength) return std::nullopt;
  return EnrolmentCode{plain.substr(0, kCodeIDLength), plain.substr(kCodeIDLength)};
}

}  // namespace norvo::server
