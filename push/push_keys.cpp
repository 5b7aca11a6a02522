#include "push/push_keys.h"

#include "engine/host/pushwire/crypto.h"

namespace norvo::push {

namespace crypto = pushwire::crypto;

namespace {

base::Result<std::string> publicOf(Ed25519, std::string_view raw) { return crypto::ed25519Public(raw); }
base::Result<std::string> publicOf(X25519, std::string_view raw) { return crypto::x25519Public(raw); }
constexpr std::string_view nameOf(Ed25519) { return "an Ed25519 key"; }
constexpr std::string_view nameOf(X25519) { return "an X25519 key"; }

}  // namespace

template <class Curve>
base::Result<PrivateKey<Curve>> PrivateKey<Curve>::generate() {
  NORVO_ASSIGN_OR_RETURN(std::string raw, crypto::randomBytes(kSize));
  return fromRaw(raw);
}

template <class Curve>
base::Result<PrivateKey<Curve>> PrivateKey<Curve>::fromRaw(std::string_view raw) {
  if (raw.size() != kSize)
    return base::fail(std::string(nameOf(Curve{})) + " has 32 bytes, not " + std::to_string(raw.size()));
  // The library must take the bytes as a key, so that a stored key that
  // cannot be used fails here and not when it is first needed.
  auto pub = publicOf(Curve{}, raw);
  if (!pub) return base::fail(std::string(nameOf(Curve{})) + " is not usable", pub.error());
  return PrivateKey(pushwire::hpke::KeyPair{std::string(raw), std::move(*pub)});
}

template class PrivateKey<Ed25519>;
template class PrivateKey<X25519>;

}  // namespace norvo::push
