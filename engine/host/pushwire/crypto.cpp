/*
 * Wraps OpenSSL's hashing, key agreement, signing and sealing in functions that take raw bytes as
 * string views and give raw bytes back as strings. HKDF is built on hmacSha256, both curves load
 * their keys through privateKey, and aead prepares the context that chachaSeal and chachaOpen
 * finish. The hash, HMAC and HKDF functions return plain strings and abort on failure; the key,
 * random, signing and sealing functions return a Result, and verification answers yes or no.
 * OpenSSL objects sit in unique_ptrs, so an early return frees them.
 */
#include "engine/host/pushwire/crypto.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cstdlib>
#include <memory>

namespace norvo::pushwire::crypto {
namespace {

// unique_ptr calls its deleter only for a pointer that is not null, so an OpenSSL constructor that
// failed leaves nothing to free.
struct FreeKey {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct FreeKeyContext {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct FreeDigestContext {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct FreeCipherContext {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, FreeKey>;
using KeyContext = std::unique_ptr<EVP_PKEY_CTX, FreeKeyContext>;
using DigestContext = std::unique_ptr<EVP_MD_CTX, FreeDigestContext>;
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, FreeCipherContext>;

// A view need not end in a zero byte, so its size has to travel with this pointer.
const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
// Chosen for strings that OpenSSL writes into. The string must already have its full size, since
// writing through the pointer does not grow it.
unsigned char* bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

// OpenSSL keeps its reasons on a per-thread queue; a failure here leaves nothing behind for the next caller.
std::unexpected<base::Error> failed(std::string what) {
  ERR_clear_error();
  return base::fail(std::move(what));
}

// `type` picks the curve; X25519 and Ed25519 both take 32 raw bytes. The length is checked before
// OpenSSL is called, so that error has no queue to clear.
base::Result<Key> privateKey(int type, std::string_view raw) {
  if (raw.size() != kKeySize) return base::fail("a private key has 32 bytes, not " + std::to_string(raw.size()));
  Key key(EVP_PKEY_new_raw_private_key(type, nullptr, bytes(raw), raw.size()));
  if (!key) return failed("the private key is not usable");
  return key;
}

base::Result<std::string> publicOf(const Key& key) {
  std::string out(kKeySize, '\0');
  // Goes in as the room in the buffer and comes back as the bytes written.
  std::size_t size = out.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), bytes(out), &size) != 1 || size != kKeySize)
    return failed("no public key");
  return out;
}

// Goes through the whole view without leaving early, so the number of steps depends on the length
// and not on the content. An empty view counts as all zeros.
bool allZero(std::string_view s) {
  unsigned char any = 0;
  for (char c : s) any |= static_cast<unsigned char>(c);
  return any == 0;
}

}  // namespace

std::string sha256(std::string_view data) {
  std::string out(kHashSize, '\0');
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), bytes(out), &size, EVP_sha256(), nullptr) != 1) std::abort();
  return out;
}

std::string hmacSha256(std::string_view key, std::string_view data) {
  // HMAC pads its key with zeros to the block, so one zero byte is the empty
  // key; OpenSSL reads a key of length zero as "no key".
  if (key.empty()) key = std::string_view("\0", 1);
  std::string out(kHashSize, '\0');
  unsigned int size = 0;
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), bytes(data), data.size(), bytes(out), &size) ==
      nullptr)
    std::abort();
  return out;
}

// The salt is the HMAC key and the input key material is the message, the reverse of what the
// names may suggest. An empty salt becomes 32 zero bytes, as HKDF lays down.
std::string hkdfExtract(std::string_view salt, std::string_view ikm) {
  const std::string zeros(kHashSize, '\0');
  return hmacSha256(salt.empty() ? std::string_view(zeros) : salt, ikm);
}

std::string hkdfExpand(std::string_view prk, std::string_view info, std::size_t length) {
  // The block counter is a single byte starting at 1, so at most 255 blocks of 32 bytes, 8160 in
  // all, can be made.
  if (length > 255 * kHashSize) std::abort();
  std::string out, block;
  for (unsigned char counter = 1; out.size() < length; ++counter) {
    // Each block is chained to the one before: the first hashes info and 0x01, the second the
    // first block, info and 0x02. For a length of 44 two blocks give 64 bytes, and the resize cuts
    // off the last 20.
    std::string input = block;
    input.append(info);
    input.push_back(static_cast<char>(counter));
    block = hmacSha256(prk, input);
    out += block;
  }
  out.resize(length);
  return out;
}

base::Result<std::string> randomBytes(std::size_t count) {
  std::string out(count, '\0');
  if (RAND_bytes(bytes(out), static_cast<int>(count)) != 1) return failed("the random source failed");
  return out;
}

base::Result<std::string> x25519Public(std::string_view privateKey) {
  // The parameter has the same name as the helper and hides it, so the call needs the `crypto::`
  // in front. The Ed25519 functions call theirs `seed` and do without.
  NORVO_ASSIGN_OR_RETURN(Key key, crypto::privateKey(EVP_PKEY_X25519, privateKey));
  return publicOf(key);
}

base::Result<std::string> x25519(std::string_view privateKey, std::string_view peerPublic) {
  NORVO_ASSIGN_OR_RETURN(Key key, crypto::privateKey(EVP_PKEY_X25519, privateKey));
  if (peerPublic.size() != kKeySize)
    return base::fail("a public key has 32 bytes, not " + std::to_string(peerPublic.size()));
  Key peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, bytes(peerPublic), peerPublic.size()));
  if (!peer) return failed("the public key is not usable");
  KeyContext ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  std::string out(kKeySize, '\0');
  std::size_t size = out.size();
  // OpenSSL refuses an all-zero result itself; the check below says so in our words either way.
  const bool derived = ctx && EVP_PKEY_derive_init(ctx.get()) == 1 &&
                       EVP_PKEY_derive_set_peer_ex(ctx.get(), peer.get(), 0) == 1 &&
                       EVP_PKEY_derive(ctx.get(), bytes(out), &size) == 1 && size == kKeySize;
  // A peer key of small order gives all zeros whatever our private key is, so the result would
  // hold no secret. A failure in any derivation step above is reported in the same words.
  if (!derived || allZero(out)) return failed("the key agreement gave all zeros");
  return out;
}

// The raw private key of Ed25519 is the 32-byte seed itself, so storing the seed is enough to get
// the public key back.
base::Result<std::string> ed25519Public(std::string_view seed) {
  NORVO_ASSIGN_OR_RETURN(Key key, privateKey(EVP_PKEY_ED25519, seed));
  return publicOf(key);
}

base::Result<std::string> ed25519Sign(std::string_view seed, std::string_view message) {
  NORVO_ASSIGN_OR_RETURN(Key key, privateKey(EVP_PKEY_ED25519, seed));
  DigestContext ctx(EVP_MD_CTX_new());
  std::string out(kSignatureSize, '\0');
  std::size_t size = out.size();
  // Ed25519 does its own hashing: the digest must stay null, and the message goes in whole in one
  // call, with no update steps.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), bytes(out), &size, bytes(message), message.size()) != 1 || size != kSignatureSize)
    return failed("could not sign");
  return out;
}

// A wrong length, an unusable key and a signature that does not match all give the same false.
bool ed25519Verify(std::string_view publicKey, std::string_view message, std::string_view signature) {
  if (publicKey.size() != kKeySize || signature.size() != kSignatureSize) return false;
  Key key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes(publicKey), publicKey.size()));
  DigestContext ctx(EVP_MD_CTX_new());
  const bool ok = key && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
                  EVP_DigestVerify(ctx.get(), bytes(signature), signature.size(), bytes(message), message.size()) == 1;
  // Errors may be queued here without passing through failed(), so the queue is cleared on this
  // path too.
  ERR_clear_error();
  return ok;
}

namespace {

// Sets up ChaCha20-Poly1305 with key and nonce, and feeds the associated data.
base::Result<CipherContext> aead(bool encrypt, std::string_view key, std::string_view nonce, std::string_view aad) {
  // EVP_CipherInit_ex takes bare pointers for key and nonce, with no lengths, and would read past
  // the end of a shorter view.
  if (key.size() != kKeySize || nonce.size() != kNonceSize) return base::fail("bad AEAD key or nonce length");
  CipherContext ctx(EVP_CIPHER_CTX_new());
  int ignored = 0;
  // The order matters: first the cipher, then the nonce length, then key and nonce, and the
  // associated data before any text. A null output pointer is what marks bytes as associated data.
  const bool ready = ctx && EVP_CipherInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, nullptr, nullptr, encrypt) == 1 &&
                     EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_IVLEN, kNonceSize, nullptr) == 1 &&
                     EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(nonce), encrypt) == 1 &&
                     (aad.empty() || EVP_CipherUpdate(ctx.get(), nullptr, &ignored, bytes(aad), static_cast<int>(aad.size())) == 1);
  if (!ready) return failed("could not set up ChaCha20-Poly1305");
  return ctx;
}

}  // namespace

// A key and nonce pair must serve for one message only; nothing here keeps track of that, so it is
// up to the caller.
base::Result<std::string> chachaSeal(std::string_view key, std::string_view nonce, std::string_view aad,
                                     std::string_view plaintext) {
  NORVO_ASSIGN_OR_RETURN(CipherContext ctx, aead(true, key, nonce, aad));
  // The ciphertext is as long as the plaintext and the tag follows it: 5 bytes of text give 21,
  // with the 16-byte tag at offset 5. The tag can be fetched only after the final call.
  std::string out(plaintext.size() + kAeadTagSize, '\0');
  int written = 0, last = 0;
  if (EVP_CipherUpdate(ctx.get(), bytes(out), &written, bytes(plaintext), static_cast<int>(plaintext.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), bytes(out) + written, &last) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, kAeadTagSize, bytes(out) + plaintext.size()) != 1)
    return failed("could not seal");
  return out;
}

base::Result<std::string> chachaOpen(std::string_view key, std::string_view nonce, std::string_view aad,
                                     std::string_view sealed) {
  // Input of exactly the tag's length passes: it is a sealed empty text.
  if (sealed.size() < kAeadTagSize) return base::fail("the sealed bytes are shorter than their tag");
  NORVO_ASSIGN_OR_RETURN(CipherContext ctx, aead(false, key, nonce, aad));
  const std::size_t size = sealed.size() - kAeadTagSize;
  std::string out(size, '\0');
  // A copy, because the control call that sets the tag takes a pointer that is not const.
  std::string tag(sealed.substr(size));
  int written = 0, last = 0;
  // The update already writes decrypted bytes to `out`, but only the final call checks the tag,
  // which must be set before it. Until then `out` must not leave this function.
  if (EVP_CipherUpdate(ctx.get(), bytes(out), &written, bytes(sealed), static_cast<int>(size)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, kAeadTagSize, bytes(tag)) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), bytes(out) + written, &last) != 1)
    return failed("the sealed bytes do not authenticate");
  return out;
}

std::string hex(std::string_view data) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  // Unsigned on purpose of the shift: a signed char of 0x80 or more would give a negative index.
  // 0xAF splits into 10 and 15, so "af".
  for (unsigned char c : data) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

}  // namespace norvo::pushwire::crypto
