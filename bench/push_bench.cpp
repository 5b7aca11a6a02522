// Opening one sealed push notice, as the notification service does for each
// push: PushWire.open of a 560-byte notice (HPKE set-up, one open, the JSON
// read), beside the bare primitives under it, called straight on OpenSSL:
// one X25519 derive and one ChaCha20-Poly1305 open of the same ciphertext
// with the key and nonce the set-up derives. Goal: within twice the bare
// primitives.
//
//   push_bench [rounds]
#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/support.h"
#include "engine/host/pushwire/hpke.h"
#include "engine/host/pushwire/pushwire.h"
#include "push/push_wire.h"

namespace {

using namespace norvo;
using Clock = std::chrono::steady_clock;

double microseconds(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// X25519 from the raw private key and the raw peer key, as one call site would do it.
bool bareDerive(std::string_view privateKey, std::string_view peer, unsigned char* out) {
  EVP_PKEY* own = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, bytes(privateKey), privateKey.size());
  EVP_PKEY* other = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, bytes(peer), peer.size());
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(own, nullptr);
  std::size_t length = 32;
  const bool ok = ctx != nullptr && EVP_PKEY_derive_init(ctx) == 1 && EVP_PKEY_derive_set_peer(ctx, other) == 1 &&
                  EVP_PKEY_derive(ctx, out, &length) == 1;
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(other);
  EVP_PKEY_free(own);
  return ok;
}

bool bareOpen(std::string_view key, std::string_view nonce, std::string_view sealed, std::string& plain) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  const std::size_t n = sealed.size() - 16;
  plain.resize(n);
  int written = 0, final = 0;
  const bool ok =
      EVP_DecryptInit_ex(ctx, EVP_chacha20_poly1305(), nullptr, bytes(key), bytes(nonce)) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, 16, const_cast<unsigned char*>(bytes(sealed.substr(n)))) == 1 &&
      EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &written, bytes(sealed), static_cast<int>(n)) == 1 &&
      EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(plain.data()) + written, &final) == 1;
  EVP_CIPHER_CTX_free(ctx);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 20000;
  const auto device = push::X25519PrivateKey::generate();
  if (!device) bench::die("no key");
  const std::string keyID = push::PushWire::keyID("a host's signing key");
  pushwire::Notification n;
  n.hostRef = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
  n.keeper = "0123456789abcdef";
  n.shell = "build";
  n.program = "claude";
  n.state = "blocked";
  n.kind = "permission";
  n.text = "Allow the agent to run the test suite again with the network on?";
  n.at = 1700000000;
  const auto sealed = pushwire::seal(device->publicKey(), keyID, n);
  if (!sealed || sealed->size() != pushwire::kSealedSize) bench::die("sealing");
  const std::string enc = sealed->substr(0, 32), ciphertext = sealed->substr(32);
  const auto context = pushwire::hpke::setupBaseR(enc, device->raw(), pushwire::sealInfo(keyID));
  if (!context) bench::die("set-up");

  // Both run in one loop, alternately, so a busy machine weighs on both alike.
  bench::Figures ours, bare;
  for (int i = 0; i < rounds; ++i) {
    auto start = Clock::now();
    if (!push::PushWire::open(*sealed, *device, keyID)) bench::die("open");
    ours.us.push_back(microseconds(Clock::now() - start));

    start = Clock::now();
    unsigned char shared[32];
    std::string plain;
    if (!bareDerive(device->raw(), enc, shared) || !bareOpen(context->key(), context->baseNonce(), ciphertext, plain))
      bench::die("bare open");
    bare.us.push_back(microseconds(Clock::now() - start));
  }
  const double o = ours.median(), b = bare.median();
  std::printf("%-44s %8.2f us (p99 %8.2f)\n", "PushWire.open, 560-byte notice", o, ours.p99());
  std::printf("%-44s %8.2f us (p99 %8.2f)\n", "bare X25519 derive + ChaCha20-Poly1305 open", b, bare.p99());
  std::printf("%-44s %8.2fx   goal within 2x: %s\n", "ratio", o / b, o <= 2 * b ? "met" : "missed");
  return 0;
}
