// Random values, hashes and signatures of the service's sign-ins.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace norvo::server {

// `n` bytes from the system's random source.
std::string randomBytes(std::size_t n);
std::string toHex(std::string_view bytes);
// SHA-256 of `bytes`, raw.
std::string sha256(std::string_view bytes);
// Compares in time that depends only on the sizes.
bool sameSecret(std::string_view a, std::string_view b);
// Whether `signature` is the Ed25519 signature of `message` by `publicKey` (raw, 32 bytes).
bool verifyEd25519(std::string_view publicKey, std::string_view message, std::string_view signature);

// An enrolment code as people type it: eight characters that find it, then
// twenty-four secret ones, in groups ("K7F3QX2M-ABCDEF-…"); case and dashes
// do not matter.
struct EnrolmentCode {
  std::string id;
  std::string secret;
  std::string text() const;
  static EnrolmentCode make();
  // None when `text` is not shaped like a code.
  static std::optional<EnrolmentCode> parse(std::string_view text);
};

}  // namespace norvo::server
