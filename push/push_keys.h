// The two kinds of private key the push component holds: Ed25519 keys that
// sign the device's relay requests, and the X25519 key that opens sealed
// notices. Each is its raw 32 bytes, kept in a type of its own so the two
// cannot be swapped. The bytes are secret: they go to the secret store and
// to the primitives, never to a log or an error text.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "engine/host/pushwire/hpke.h"

namespace norvo::push {

template <class Curve>
class PrivateKey {
 public:
  static constexpr std::size_t kSize = 32;

  // A fresh random key.
  [[nodiscard]] static base::Result<PrivateKey> generate();
  // The key of 32 raw bytes; other bytes are no key of this curve.
  [[nodiscard]] static base::Result<PrivateKey> fromRaw(std::string_view raw);

  const std::string& raw() const { return keys_.privateKey; }
  // The raw 32-byte public key, derived once when the key is made.
  const std::string& publicKey() const { return keys_.publicKey; }
  // Both halves, as the HPKE recipient takes them.
  const pushwire::hpke::KeyPair& keyPair() const { return keys_; }

  bool operator==(const PrivateKey& other) const { return raw() == other.raw(); }

 private:
  explicit PrivateKey(pushwire::hpke::KeyPair keys) : keys_(std::move(keys)) {}
  pushwire::hpke::KeyPair keys_;
};

struct Ed25519 {};
struct X25519 {};
using Ed25519PrivateKey = PrivateKey<Ed25519>;
using X25519PrivateKey = PrivateKey<X25519>;

extern template class PrivateKey<Ed25519>;
extern template class PrivateKey<X25519>;

}  // namespace norvo::push
