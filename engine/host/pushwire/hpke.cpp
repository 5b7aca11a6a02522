/*
 * Builds both ends of an HPKE exchange from the X25519, HKDF and ChaCha20-Poly1305 calls in
 * crypto. Setup runs in two stages: the KEM half turns a Diffie-Hellman result into a shared
 * secret, and `keySchedule` expands that into a `Context` holding the key, base nonce and exporter
 * secret. Sender and recipient must feed identical bytes into each stage, so labels, field order
 * and suite ids are all part of the protocol. A `Context` then counts its messages, and both sides
 * have to process them in the same order.
 */
#include "engine/host/pushwire/hpke.h"

#include <cstdlib>

#include "engine/host/pushwire/crypto.h"

namespace norvo::pushwire::hpke {
namespace {

constexpr std::size_t kSecretSize = 32;  // Nsecret, Nh
constexpr std::size_t kAeadKeySize = 32;  // Nk
constexpr std::size_t kNonceSize = 12;   // Nn
constexpr std::string_view kVersionLabel = "HPKE-v1";

// Fills from the last byte backwards, so a width beyond eight bytes is padded with leading zeros:
// 0x0020 at width 2 gives 00 20. A value too large for the width loses its high bytes.
std::string bigEndian(std::uint64_t n, std::size_t width) {
  std::string out(width, '\0');
  for (std::size_t i = width; i-- > 0; n >>= 8) out[i] = static_cast<char>(n & 0xFF);
  return out;
}

// The KEM's own suite_id, and the whole suite's.
std::string kemSuite() { return "KEM" + bigEndian(kKemId, 2); }
// The KEM steps use the shorter `kemSuite` instead, so that secrets derived in the two stages stay
// separated even under equal labels.
std::string hpkeSuite() { return "HPKE" + bigEndian(kKemId, 2) + bigEndian(kKdfId, 2) + bigEndian(kAeadId, 2); }

std::string labeledExtract(std::string_view suite, std::string_view salt, std::string_view label,
                           std::string_view ikm) {
  std::string labeled(kVersionLabel);
  labeled.append(suite).append(label).append(ikm);
  return crypto::hkdfExtract(salt, labeled);
}

// The output length is itself part of the HKDF info, so a shorter request is not a prefix of a
// longer one. For 32 bytes the info starts with 00 20, then the version label.
std::string labeledExpand(std::string_view suite, std::string_view prk, std::string_view label, std::string_view info,
                          std::size_t length) {
  std::string labeled = bigEndian(length, 2);
  labeled.append(kVersionLabel).append(suite).append(label).append(info);
  return crypto::hkdfExpand(prk, labeled, length);
}

// The raw X25519 output is not used as a key directly; hashing it with `kemContext` ties the
// secret to the two public keys of this exchange.
std::string extractAndExpand(std::string_view dh, std::string_view kemContext) {
  const std::string suite = kemSuite();
  const std::string prk = labeledExtract(suite, "", "eae_prk", dh);
  return labeledExpand(suite, prk, "shared_secret", kemContext, kSecretSize);
}

}  // namespace

// Deterministic: the same `ikm` gives the same pair. The expanded 32 bytes serve as the scalar as
// they are, since X25519 clamps its scalar during the multiplication.
base::Result<KeyPair> deriveKeyPair(std::string_view ikm) {
  const std::string suite = kemSuite();
  const std::string prk = labeledExtract(suite, "", "dkp_prk", ikm);
  KeyPair pair;
  pair.privateKey = labeledExpand(suite, prk, "sk", "", crypto::kKeySize);
  NORVO_ASSIGN_OR_RETURN(pair.publicKey, crypto::x25519Public(pair.privateKey));
  return pair;
}

base::Result<KeyPair> generateKeyPair() {
  NORVO_ASSIGN_OR_RETURN(std::string ikm, crypto::randomBytes(crypto::kKeySize));
  return deriveKeyPair(ikm);
}

base::Result<Encapsulated> encap(std::string_view recipientPublic, const KeyPair& ephemeral) {
  NORVO_ASSIGN_OR_RETURN(std::string dh, crypto::x25519(ephemeral.privateKey, recipientPublic));
  Encapsulated out;
  out.enc = ephemeral.publicKey;
  // The order is the encapsulated key, then the recipient's key. `decap` joins them the same way;
  // swapping them on one side would give the two ends different secrets.
  out.sharedSecret = extractAndExpand(dh, out.enc + std::string(recipientPublic));
  return out;
}

base::Result<std::string> decap(std::string_view enc, std::string_view recipientPrivate) {
  NORVO_ASSIGN_OR_RETURN(std::string recipientPublic, crypto::x25519Public(recipientPrivate));
  return decap(enc, recipientPrivate, recipientPublic);
}

base::Result<std::string> decap(std::string_view enc, std::string_view recipientPrivate,
                                std::string_view recipientPublic) {
  // Checked up front so that a truncated key is reported with its actual size.
  if (enc.size() != kEncSize) return base::fail("the encapsulated key has 32 bytes, not " + std::to_string(enc.size()));
  NORVO_ASSIGN_OR_RETURN(std::string dh, crypto::x25519(recipientPrivate, enc));
  return extractAndExpand(dh, std::string(enc) + std::string(recipientPublic));
}

// Cannot fail, and gives no sign of a wrong `sharedSecret` or `info`: a mismatch between the ends
// shows only when `open` rejects the first message.
Context keySchedule(std::string_view sharedSecret, std::string_view info) {
  const std::string suite = hpkeSuite();
  constexpr char kModeBase = 0x00;
  // The context is 65 bytes: the mode byte, then two 32-byte hashes. The hash for the absent
  // pre-shared key id is still included, because base mode hashes an empty string there.
  std::string context(1, kModeBase);
  context += labeledExtract(suite, "", "psk_id_hash", "");
  context += labeledExtract(suite, "", "info_hash", info);
  // The shared secret goes in as the salt, and the input keying material is the empty pre-shared
  // key.
  const std::string secret = labeledExtract(suite, sharedSecret, "secret", "");
  Context out;
  out.key_ = labeledExpand(suite, secret, "key", context, kAeadKeySize);
  out.baseNonce_ = labeledExpand(suite, secret, "base_nonce", context, kNonceSize);
  out.exporterSecret_ = labeledExpand(suite, secret, "exp", context, kSecretSize);
  return out;
}

// XORs the counter, right-aligned to 12 bytes, into the base nonce. Message 0 uses the base nonce
// unchanged, and message 1 differs from it only in the lowest bit of the last byte.
std::string Context::nonce() const {
  std::string out = baseNonce_;
  const std::string seq = bigEndian(sequence_, kNonceSize);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(out[i] ^ seq[i]);
  return out;
}

base::Result<std::string> Context::seal(std::string_view aad, std::string_view plaintext) {
  // The 64-bit counter cannot reach the RFC's limit of 2^96 - 1 messages.
  NORVO_ASSIGN_OR_RETURN(std::string sealed, crypto::chachaSeal(key_, nonce(), aad, plaintext));
  // Advanced only after success, so a failed call uses up no sequence number. Without this step
  // two messages would share a key and nonce, which breaks ChaCha20-Poly1305.
  ++sequence_;
  return sealed;
}

base::Result<std::string> Context::open(std::string_view aad, std::string_view ciphertext) {
  NORVO_ASSIGN_OR_RETURN(std::string plain, crypto::chachaOpen(key_, nonce(), aad, ciphertext));
  // A rejected ciphertext leaves the counter alone, so the expected message can still be opened
  // afterwards.
  ++sequence_;
  return plain;
}

// Independent of the sequence number: the same arguments give the same secret before and after any
// messages.
std::string Context::exportSecret(std::string_view exporterContext, std::size_t length) const {
  return labeledExpand(hpkeSuite(), exporterSecret_, "sec", exporterContext, length);
}

base::Result<Sender> setupBaseS(std::string_view recipientPublic, std::string_view info) {
  NORVO_ASSIGN_OR_RETURN(KeyPair ephemeral, generateKeyPair());
  return setupBaseS(recipientPublic, info, ephemeral);
}

base::Result<Sender> setupBaseS(std::string_view recipientPublic, std::string_view info, const KeyPair& ephemeral) {
  NORVO_ASSIGN_OR_RETURN(Encapsulated kem, encap(recipientPublic, ephemeral));
  return Sender{std::move(kem.enc), keySchedule(kem.sharedSecret, info)};
}

base::Result<Context> setupBaseR(std::string_view enc, std::string_view recipientPrivate, std::string_view info) {
  NORVO_ASSIGN_OR_RETURN(std::string sharedSecret, decap(enc, recipientPrivate));
  return keySchedule(sharedSecret, info);
}

base::Result<Context> setupBaseR(std::string_view enc, const KeyPair& recipient, std::string_view info) {
  NORVO_ASSIGN_OR_RETURN(std::string sharedSecret, decap(enc, recipient.privateKey, recipient.publicKey));
  return keySchedule(sharedSecret, info);
}

}  // namespace norvo::pushwire::hpke
