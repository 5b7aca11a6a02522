// The primitives the push wire format is made of, over OpenSSL 3: SHA-256,
// HMAC-SHA256 (RFC 2104), HKDF-SHA256 (RFC 5869), X25519 (RFC 7748),
// Ed25519 (RFC 8032, pure) and ChaCha20-Poly1305 (RFC 8439).
//
// Byte strings are std::string. Keys are raw: 32-byte X25519 scalars and
// points, 32-byte Ed25519 seeds and public keys.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace norvo::pushwire::crypto {

inline constexpr std::size_t kKeySize = 32;      // every key of both curves, and the AEAD key
inline constexpr std::size_t kNonceSize = 12;    // ChaCha20-Poly1305
inline constexpr std::size_t kAeadTagSize = 16;  // Poly1305
inline constexpr std::size_t kHashSize = 32;     // SHA-256
inline constexpr std::size_t kSignatureSize = 64;

std::string sha256(std::string_view data);
std::string hmacSha256(std::string_view key, std::string_view data);

// HKDF's two halves; an empty salt stands for HashLen zero bytes.
std::string hkdfExtract(std::string_view salt, std::string_view ikm);
// At most 255 * 32 bytes; `length` past that is a caller's bug and aborts.
std::string hkdfExpand(std::string_view prk, std::string_view info, std::size_t length);

// `count` bytes from the system's cryptographic random source.
[[nodiscard]] base::Result<std::string> randomBytes(std::size_t count);

// The X25519 public key of a private scalar.
[[nodiscard]] base::Result<std::string> x25519Public(std::string_view privateKey);
// The shared secret of a private scalar and a peer's public key; fails
// when the result is all zeros (a peer key of small order).
[[nodiscard]] base::Result<std::string> x25519(std::string_view privateKey, std::string_view peerPublic);

// The Ed25519 public key of a 32-byte seed.
[[nodiscard]] base::Result<std::string> ed25519Public(std::string_view seed);
// The 64-byte signature of `message` by the key of `seed`.
[[nodiscard]] base::Result<std::string> ed25519Sign(std::string_view seed, std::string_view message);
bool ed25519Verify(std::string_view publicKey, std::string_view message, std::string_view signature);

// Ciphertext followed by its 16-byte tag.
[[nodiscard]] base::Result<std::string> chachaSeal(std::string_view key, std::string_view nonce, std::string_view aad,
                                                   std::string_view plaintext);
// Fails when the tag does not match.
[[nodiscard]] base::Result<std::string> chachaOpen(std::string_view key, std::string_view nonce, std::string_view aad,
                                                   std::string_view sealed);

// Lowercase hex of the bytes.
std::string hex(std::string_view bytes);

}  // namespace norvo::pushwire::crypto
