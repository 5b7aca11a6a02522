/*
 * Makes, restores and uses P-256 and Ed25519 keys through OpenSSL, and derives their SSH forms. A
 * key is generated or rebuilt from 32 stored bytes. The blob is computed from it on each call, and
 * the base64 text, the authorized_keys line and the fingerprint all come from that blob. Stored
 * bytes that make no key and signing calls that fail come back as errors, while the helpers that
 * read a key's parts abort through broken().
 */
#include "identity/device_identity.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>

#include <cstdlib>

#include "base/base64.h"
#include "hosts/host_line.h"

namespace norvo::identity {
namespace {

// The length of a P-256 scalar, of a coordinate, of r and of s, and of both raw Ed25519 keys;
// restore() takes no other size.
constexpr std::size_t kScalarBytes = 32;
constexpr std::size_t kPointBytes = 65;  // 0x04, X, Y

// Frees an OpenSSL object with its own free function.
template <auto Free>
struct Freer {
  template <class T>
  void operator()(T* p) const {
    Free(p);
  }
};
using PkeyFree = Freer<EVP_PKEY_free>;
using CtxFree = Freer<EVP_PKEY_CTX_free>;
using MdCtxFree = Freer<EVP_MD_CTX_free>;
using BnFree = Freer<BN_clear_free>;
using GroupFree = Freer<EC_GROUP_free>;
using PointFree = Freer<EC_POINT_free>;
using BuildFree = Freer<OSSL_PARAM_BLD_free>;
using ParamsFree = Freer<OSSL_PARAM_free>;
using SigFree = Freer<ECDSA_SIG_free>;
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;

// Key generation failing means OpenSSL itself is broken: a bug, not a value.
[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "%s:%d: OpenSSL failed: %s\n", __FILE__, __LINE__, what);
  std::abort();
}

// Adds an SSH string: a four-byte big-endian length, then the bytes. "ssh-ed25519" has 11
// characters, so 00 00 00 0B goes before it. The length is narrowed to 32 bits, so an item must be
// shorter than 4 GiB.
void appendString(std::string& out, std::string_view item) {
  const auto n = static_cast<std::uint32_t>(item.size());
  out += static_cast<char>(n >> 24);
  out += static_cast<char>(n >> 16 & 0xFF);
  out += static_cast<char>(n >> 8 & 0xFF);
  out += static_cast<char>(n & 0xFF);
  out += item;
}

// Takes ownership of `pkey`; it is freed when the last copy of the Key that holds it goes.
std::shared_ptr<EVP_PKEY> shared(EVP_PKEY* pkey) { return std::shared_ptr<EVP_PKEY>(pkey, PkeyFree()); }

// Big-endian, padded on the left with zeros to exactly 32 bytes. Without the padding a number with
// a leading zero byte would come out as 31 bytes, which restore() refuses and which would shift s
// within a joined signature. A number too big for 32 bytes aborts.
std::string bnBytes(const BIGNUM* bn) {
  std::string out(kScalarBytes, '\0');
  if (BN_bn2binpad(bn, reinterpret_cast<unsigned char*>(out.data()), kScalarBytes) != static_cast<int>(kScalarBytes))
    broken("BN_bn2binpad");
  return out;
}

// The P-256 key of scalar `d`: the public point is computed here, as OpenSSL
// wants both halves when a key is built from its parameters.
base::Result<std::shared_ptr<EVP_PKEY>> p256FromScalar(const BIGNUM* d) {
  std::unique_ptr<EC_GROUP, GroupFree> group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
  if (!group) broken("EC_GROUP_new_by_curve_name");
  // A private scalar lies in 1 to n − 1, where n is the group order. Zero would give the point at
  // infinity, and n or more would only repeat the point of a smaller scalar. This can happen with
  // stored bytes, so it is an error and not an abort.
  if (BN_is_zero(d) || BN_cmp(d, EC_GROUP_get0_order(group.get())) >= 0)
    return base::fail("the stored P-256 key is out of range");
  std::unique_ptr<EC_POINT, PointFree> point(EC_POINT_new(group.get()));
  // The scalar in third place multiplies the curve's generator, and the nulls leave out the
  // optional second term, so the point is d·G.
  if (!point || EC_POINT_mul(group.get(), point.get(), d, nullptr, nullptr, nullptr) != 1) broken("EC_POINT_mul");
  unsigned char pub[kPointBytes];
  if (EC_POINT_point2oct(group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED, pub, sizeof pub, nullptr) != kPointBytes)
    broken("EC_POINT_point2oct");
  std::unique_ptr<OSSL_PARAM_BLD, BuildFree> build(OSSL_PARAM_BLD_new());
  if (!build || OSSL_PARAM_BLD_push_utf8_string(build.get(), OSSL_PKEY_PARAM_GROUP_NAME, SN_X9_62_prime256v1, 0) != 1 ||
      OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_PRIV_KEY, d) != 1 ||
      OSSL_PARAM_BLD_push_octet_string(build.get(), OSSL_PKEY_PARAM_PUB_KEY, pub, sizeof pub) != 1)
    broken("OSSL_PARAM_BLD");
  // The builder holds the scalar and the point by reference until this call copies them, so `d`
  // and `pub` must stay alive and unchanged up to here.
  std::unique_ptr<OSSL_PARAM, ParamsFree> params(OSSL_PARAM_BLD_to_param(build.get()));
  std::unique_ptr<EVP_PKEY_CTX, CtxFree> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* pkey = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &pkey, EVP_PKEY_KEYPAIR, params.get()) != 1)
    return base::fail("the stored P-256 key cannot be restored");
  return shared(pkey);
}

// OpenSSL allocates a new number because `d` starts as null. The caller owns it, and BnFree wipes
// it as it is freed.
BnPtr p256Scalar(EVP_PKEY* pkey) {
  BIGNUM* d = nullptr;
  if (EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_PRIV_KEY, &d) != 1) broken("EVP_PKEY_get_bn_param");
  return BnPtr(d);
}

// The blob needs the uncompressed form, and randomP256() reads Y at a fixed offset in it, so a
// point of any other length aborts.
std::string p256Point(EVP_PKEY* pkey) {
  std::string point(kPointBytes, '\0');
  std::size_t length = 0;
  if (EVP_PKEY_get_octet_string_param(pkey, OSSL_PKEY_PARAM_PUB_KEY, reinterpret_cast<unsigned char*>(point.data()),
                                      point.size(), &length) != 1 ||
      length != kPointBytes)
    broken("EVP_PKEY_get_octet_string_param");
  return point;
}

// For Ed25519 only, whose seed and public key are both 32 bytes. OpenSSL's raw key calls do not
// support EC keys, which is why P-256 goes through p256Scalar() and p256Point().
std::string rawKey(EVP_PKEY* pkey, bool priv) {
  std::string out(kScalarBytes, '\0');
  std::size_t length = out.size();
  auto* at = reinterpret_cast<unsigned char*>(out.data());
  const int ok = priv ? EVP_PKEY_get_raw_private_key(pkey, at, &length) : EVP_PKEY_get_raw_public_key(pkey, at, &length);
  if (ok != 1 || length != kScalarBytes) broken("EVP_PKEY_get_raw_key");
  return out;
}

// 64 bytes r‖s from the DER signature OpenSSL makes.
std::string rawEcdsa(const std::string& der) {
  // d2i_ECDSA_SIG moves the pointer it is given past what it has read, so it works on this
  // separate one.
  const auto* at = reinterpret_cast<const unsigned char*>(der.data());
  std::unique_ptr<ECDSA_SIG, SigFree> sig(d2i_ECDSA_SIG(nullptr, &at, static_cast<long>(der.size())));
  if (!sig) broken("d2i_ECDSA_SIG");
  // DER integers vary in length: one with its top bit set takes 33 bytes, a small one fewer than
  // 32. bnBytes() brings each to 32, so s always starts at byte 32. The get0 numbers still belong
  // to `sig`, which lives until both are copied.
  return bnBytes(ECDSA_SIG_get0_r(sig.get())) + bnBytes(ECDSA_SIG_get0_s(sig.get()));
}

}  // namespace

std::string_view rawValue(DeviceIdentity::Kind kind) {
  switch (kind) {
    case DeviceIdentity::Kind::kSecureEnclaveP256: return "secureEnclaveP256";
    case DeviceIdentity::Kind::kEd25519: return "ed25519";
  }
  return "ed25519";
}

// The match is exact and case-sensitive. rawValue() writes the same two texts, so the two
// functions must change together or stored kinds no longer read back.
std::optional<DeviceIdentity::Kind> kindFromRaw(std::string_view raw) {
  if (raw == "secureEnclaveP256") return DeviceIdentity::Kind::kSecureEnclaveP256;
  if (raw == "ed25519") return DeviceIdentity::Kind::kEd25519;
  return std::nullopt;
}

std::string DeviceIdentity::Key::privateBytes() const {
  switch (case_) {
    // The temporary BnPtr lives to the end of the full expression, so the raw pointer stays valid
    // while bnBytes() reads it.
    case KeyCase::kP256: return bnBytes(p256Scalar(pkey_.get()).get());
    case KeyCase::kEd25519: return rawKey(pkey_.get(), true);
  }
  return {};
}

base::Result<DeviceIdentity::Key> DeviceIdentity::Key::restore(KeyCase keyCase, std::string_view bytes) {
  // Checked first because BN_bin2bn would accept 31 or 33 bytes and simply make another number of
  // them.
  if (bytes.size() != kScalarBytes)
    return base::fail("the stored key has " + std::to_string(bytes.size()) + " bytes, not 32");
  const auto* raw = reinterpret_cast<const unsigned char*>(bytes.data());
  switch (keyCase) {
    case KeyCase::kP256: {
      BnPtr d(BN_secure_new());
      if (!d || BN_bin2bn(raw, static_cast<int>(bytes.size()), d.get()) == nullptr) broken("BN_bin2bn");
      // The scalar is kept as given, even when its point is not compact: negating it here would
      // change Y, and with it the public key and fingerprint of an existing identity.
      NORVO_ASSIGN_OR_RETURN(auto pkey, p256FromScalar(d.get()));
      return Key(keyCase, std::move(pkey));
    }
    case KeyCase::kEd25519: {
      // Any 32 bytes are a valid Ed25519 seed, so there is no range check like the one for P-256.
      EVP_PKEY* pkey = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, raw, bytes.size());
      if (pkey == nullptr) return base::fail("the stored Ed25519 key cannot be restored");
      return Key(keyCase, shared(pkey));
    }
  }
  return base::fail("unknown key");
}

// The public point of the key made here has a compact representation: its Y
// is the smaller of Y and p − Y. When it is not, the negated scalar n − d
// gives the point (X, p − Y), which is.
DeviceIdentity::Key DeviceIdentity::Key::randomP256() {
  std::unique_ptr<EVP_PKEY_CTX, CtxFree> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* made = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_group_name(ctx.get(), SN_X9_62_prime256v1) != 1 || EVP_PKEY_generate(ctx.get(), &made) != 1)
    broken("EVP_PKEY_generate P-256");
  auto pkey = shared(made);
  const std::string point = p256Point(pkey.get());
  std::unique_ptr<EC_GROUP, GroupFree> group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
  // Y is the last 32 bytes of the point, at offset 33, after the 0x04 and X.
  BnPtr p(BN_new()), y(BN_bin2bn(reinterpret_cast<const unsigned char*>(point.data()) + 1 + kScalarBytes,
                                 kScalarBytes, nullptr)),
      other(BN_new());
  if (!group || !p || !y || !other || EC_GROUP_get_curve(group.get(), p.get(), nullptr, nullptr, nullptr) != 1 ||
      BN_sub(other.get(), p.get(), y.get()) != 1)
    broken("P-256 curve");
  // p is odd, so Y and p − Y are never equal. With a small p of 23, Y = 3 is kept, while Y = 20
  // has 3 as its other value and goes on to be negated.
  if (BN_cmp(y.get(), other.get()) <= 0) return Key(KeyCase::kP256, std::move(pkey));
  BnPtr d = p256Scalar(pkey.get());
  BnPtr negated(BN_secure_new());
  // d lies in 1 to n − 1, so n − d does too and passes the range check in p256FromScalar(). A
  // failure there is therefore no matter of input, and it aborts.
  if (!negated || BN_sub(negated.get(), EC_GROUP_get0_order(group.get()), d.get()) != 1) broken("BN_sub");
  auto compact = p256FromScalar(negated.get());
  if (!compact) broken("P-256 negated key");
  return Key(KeyCase::kP256, std::move(*compact));
}

DeviceIdentity::Key DeviceIdentity::Key::randomEd25519() {
  std::unique_ptr<EVP_PKEY_CTX, CtxFree> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "ED25519", nullptr));
  EVP_PKEY* made = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_generate(ctx.get(), &made) != 1)
    broken("EVP_PKEY_generate Ed25519");
  return Key(KeyCase::kEd25519, shared(made));
}

// Nothing here ties the kind to the key's case; the caller pairs them, as the two make functions
// below do.
DeviceIdentity::DeviceIdentity(Kind kind, Key key, std::string comment)
    : kind_(kind), key_(std::move(key)), comment_(std::move(comment)) {}

DeviceIdentity DeviceIdentity::makeSoftwareP256(std::string comment) {
  return DeviceIdentity(Kind::kSecureEnclaveP256, Key::randomP256(), std::move(comment));
}

DeviceIdentity DeviceIdentity::makeEd25519(std::string comment) {
  return DeviceIdentity(Kind::kEd25519, Key::randomEd25519(), std::move(comment));
}

std::string_view DeviceIdentity::keyType() const {
  switch (key_.keyCase()) {
    case KeyCase::kP256: return "ecdsa-sha2-nistp256";
    case KeyCase::kEd25519: return "ssh-ed25519";
  }
  return "";
}

// The type name comes first, then the curve name and point for P-256, or the raw key for Ed25519.
// With four length bytes before each item that is 23 + 12 + 69 = 104 bytes, or 15 + 36 = 51.
std::string DeviceIdentity::publicKeyBlob() const {
  std::string blob;
  appendString(blob, keyType());
  switch (key_.keyCase()) {
    case KeyCase::kP256:
      appendString(blob, "nistp256");
      appendString(blob, p256Point(key_.pkey_.get()));
      break;
    case KeyCase::kEd25519: appendString(blob, rawKey(key_.pkey_.get(), false)); break;
  }
  return blob;
}

std::string DeviceIdentity::publicKeyBase64() const { return base::encodeBase64(publicKeyBlob()); }

std::string DeviceIdentity::authorizedKey() const {
  std::string line = std::string(keyType()) + " " + publicKeyBase64();
  if (!comment_.empty()) line += " " + comment_;
  return line;
}

std::string DeviceIdentity::fingerprint() const { return hosts::keyFingerprint(publicKeyBlob()); }

std::string_view DeviceIdentity::label() const {
  switch (key_.keyCase()) {
    case KeyCase::kP256: return "P-256";
    case KeyCase::kEd25519: return "Ed25519";
  }
  return "";
}

base::Result<std::string> DeviceIdentity::signature(std::string_view data) const {
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  const bool p256 = key_.keyCase() == KeyCase::kP256;
  // Ed25519 does its own hashing and OpenSSL refuses a digest for it, so the name is null there.
  // It also signs only in one call, which is why EVP_DigestSign is used and not the update and
  // final steps.
  if (!ctx || EVP_DigestSignInit_ex(ctx.get(), nullptr, p256 ? "SHA256" : nullptr, nullptr, nullptr,
                                    key_.pkey_.get(), nullptr) != 1)
    return base::fail("the key cannot sign");
  const auto* in = reinterpret_cast<const unsigned char*>(data.data());
  std::size_t length = 0;
  // With no buffer this only reports the size: exactly 64 for Ed25519, but an upper bound for the
  // DER form of P-256.
  if (EVP_DigestSign(ctx.get(), nullptr, &length, in, data.size()) != 1) return base::fail("the key cannot sign");
  std::string out(length, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &length, in, data.size()) != 1)
    return base::fail("the key could not sign");
  // A DER signature is often shorter than the bound, so the unused tail is cut off before
  // rawEcdsa() parses it.
  out.resize(length);
  return p256 ? rawEcdsa(out) : out;
}

}  // namespace norvo::identity
