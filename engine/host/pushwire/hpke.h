// Hybrid public key encryption (RFC 9180) in base mode, for one suite only:
// DHKEM(X25519, HKDF-SHA256), HKDF-SHA256 and ChaCha20-Poly1305 (KEM 0x0020,
// KDF 0x0001, AEAD 0x0003). Both ends live here: a host seals notices with
// `setupBaseS`, a device opens them with `setupBaseR`.
//
// Keys are raw 32-byte X25519 values. A context seals or opens its messages
// in order; the sequence number picks each message's nonce.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace norvo::pushwire::hpke {

inline constexpr std::uint16_t kKemId = 0x0020;
inline constexpr std::uint16_t kKdfId = 0x0001;
inline constexpr std::uint16_t kAeadId = 0x0003;
inline constexpr std::size_t kEncSize = 32;  // the encapsulated key: the sender's ephemeral public key

struct KeyPair {
  std::string privateKey;
  std::string publicKey;
};

// The key pair RFC 9180 derives from input keying material (at least 32 bytes of entropy).
[[nodiscard]] base::Result<KeyPair> deriveKeyPair(std::string_view ikm);
// A fresh key pair from the system's random source.
[[nodiscard]] base::Result<KeyPair> generateKeyPair();

struct Encapsulated {
  std::string sharedSecret;
  std::string enc;
};
// The KEM's two halves. `encap` fails when the recipient's key gives an
// all-zero agreement.
[[nodiscard]] base::Result<Encapsulated> encap(std::string_view recipientPublic, const KeyPair& ephemeral);
[[nodiscard]] base::Result<std::string> decap(std::string_view enc, std::string_view recipientPrivate);
// The same for a recipient that holds its public key already, which saves
// deriving it again: one scalar multiplication instead of two.
[[nodiscard]] base::Result<std::string> decap(std::string_view enc, std::string_view recipientPrivate,
                                              std::string_view recipientPublic);

class Context {
 public:
  // The ciphertext with its tag; the next message gets the next nonce.
  [[nodiscard]] base::Result<std::string> seal(std::string_view aad, std::string_view plaintext);
  [[nodiscard]] base::Result<std::string> open(std::string_view aad, std::string_view ciphertext);
  // A secret of `length` bytes bound to this context and `exporterContext`.
  std::string exportSecret(std::string_view exporterContext, std::size_t length) const;

  const std::string& key() const { return key_; }
  const std::string& baseNonce() const { return baseNonce_; }
  const std::string& exporterSecret() const { return exporterSecret_; }

 private:
  friend Context keySchedule(std::string_view sharedSecret, std::string_view info);
  std::string nonce() const;

  std::string key_;
  std::string baseNonce_;
  std::string exporterSecret_;
  std::uint64_t sequence_ = 0;
};

// The base mode's key schedule (no pre-shared key).
Context keySchedule(std::string_view sharedSecret, std::string_view info);

struct Sender {
  std::string enc;
  Context context;
};
// A sender's context for the recipient's public key, with a fresh ephemeral key.
[[nodiscard]] base::Result<Sender> setupBaseS(std::string_view recipientPublic, std::string_view info);
// The same with a given ephemeral key: for known-answer tests only, since an
// ephemeral key used twice gives away what it sealed.
[[nodiscard]] base::Result<Sender> setupBaseS(std::string_view recipientPublic, std::string_view info,
                                              const KeyPair& ephemeral);
// A recipient's context for the encapsulated key a sender made.
[[nodiscard]] base::Result<Context> setupBaseR(std::string_view enc, std::string_view recipientPrivate,
                                               std::string_view info);
// The same with the recipient's key pair; its public key must be the one of
// its private key, or nothing opens.
[[nodiscard]] base::Result<Context> setupBaseR(std::string_view enc, const KeyPair& recipient, std::string_view info);

}  // namespace norvo::pushwire::hpke
