// Tests only: checks an answer's signature with OpenSSL against the public
// key blob of the identity that should have made it (P-256 r‖s, or Ed25519).
#pragma once

#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <memory>
#include <string>

#include "identity/device_identity.h"

namespace norvo::session::testing {

inline bool signatureVerifies(const identity::DeviceIdentity& key, const std::string& data, const std::string& signature) {
  const std::string blob = key.publicKeyBlob();
  EVP_PKEY* raw = nullptr;
  auto* ctx = EVP_PKEY_CTX_new_from_name(nullptr, key.key().keyCase() == identity::DeviceIdentity::KeyCase::kP256
                                                      ? "EC" : "ED25519", nullptr);
  std::string point = key.key().keyCase() == identity::DeviceIdentity::KeyCase::kP256 ? blob.substr(blob.size() - 65)
                                                                                       : blob.substr(blob.size() - 32);
  char group[] = "prime256v1";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()),
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0), OSSL_PARAM_construct_end()};
  if (key.key().keyCase() != identity::DeviceIdentity::KeyCase::kP256) params[1] = OSSL_PARAM_construct_end();
  const bool made = ctx && EVP_PKEY_fromdata_init(ctx) == 1 && EVP_PKEY_fromdata(ctx, &raw, EVP_PKEY_PUBLIC_KEY, params) == 1;
  EVP_PKEY_CTX_free(ctx);
  if (!made) return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(raw, EVP_PKEY_free);
  std::string checked = signature;
  const EVP_MD* digest = nullptr;
  if (key.key().keyCase() == identity::DeviceIdentity::KeyCase::kP256) {
    if (signature.size() != 64) return false;
    ECDSA_SIG* sig = ECDSA_SIG_new();
    auto* bytes = reinterpret_cast<const unsigned char*>(signature.data());
    ECDSA_SIG_set0(sig, BN_bin2bn(bytes, 32, nullptr), BN_bin2bn(bytes + 32, 32, nullptr));
    unsigned char* der = nullptr;
    const int length = i2d_ECDSA_SIG(sig, &der);
    ECDSA_SIG_free(sig);
    if (length <= 0) return false;
    checked.assign(reinterpret_cast<char*>(der), static_cast<std::size_t>(length));
    OPENSSL_free(der);
    digest = EVP_sha256();
  }
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  return EVP_DigestVerifyInit(md.get(), nullptr, digest, nullptr, pkey.get()) == 1 &&
         EVP_DigestVerify(md.get(), reinterpret_cast<const unsigned char*>(checked.data()), checked.size(),
                          reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
}

}  // namespace norvo::session::testing
