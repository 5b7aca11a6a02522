/*
 * Checks the public forms, restoring and signing of device identities, first against fixed sizes,
 * the curve's prime and published vectors, then against other programs. The integration tests
 * write their files to a temporary directory, run ssh-keygen and openssl on them, and compare the
 * output or exit status, so they need both programs. P-256 keys are made afresh in each run, so
 * their tests check properties and agreement with the tools, not fixed bytes.
 */
#include "identity/device_identity.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <sstream>

#include "base/base64.h"
#include "base/testing/temp_dir.h"
#include "core/sshc/testing/sshd.h"

namespace norvo::identity {
namespace {

using base::testing::TempDir;
using sshc::testing::run;

// Extraction with >> skips runs of white space, so no entry is ever empty, and a line end in a
// tool's output does not cling to the last word.
std::vector<std::string> split(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// Takes two digits per byte, so "af82" becomes the bytes AF 82. Empty text gives an empty string,
// which the first RFC vector uses as its message. A last digit without a partner is dropped.
std::string unhex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

DeviceIdentity ed25519From(std::string_view seedHex, std::string comment = "") {
  auto key = DeviceIdentity::Key::restore(DeviceIdentity::KeyCase::kEd25519, unhex(seedHex));
  EXPECT_TRUE(key) << key.error().text();
  return DeviceIdentity(DeviceIdentity::Kind::kEd25519, *key, std::move(comment));
}

TEST(DeviceIdentity, PublicFormsOfBothKeyCases) {
  struct Case {
    DeviceIdentity identity;
    std::string_view type;
    std::size_t blobSize;
    std::size_t base64Size;
    std::string_view label;
  };
  // The base64 sizes follow from the blob sizes. 51 bytes are 17 groups of three, so 68 characters
  // and no padding. 104 bytes are 34 groups with two bytes over, so 35 groups of four characters,
  // 140 in all, with one '=' at the end.
  const Case cases[] = {
      {DeviceIdentity::makeEd25519(""), "ssh-ed25519", 51, 68, "Ed25519"},
      {DeviceIdentity::makeSoftwareP256(""), "ecdsa-sha2-nistp256", 104, 140, "P-256"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const DeviceIdentity& id = c.identity;
    EXPECT_EQ(id.keyType(), c.type);
    EXPECT_EQ(id.label(), c.label);
    const std::string blob = id.publicKeyBlob();
    ASSERT_EQ(blob.size(), c.blobSize);
    // The type name's length fits the last of the four length bytes, so the first three are zero.
    // The count of 3 is needed because a string made from the literal alone would end at its first
    // zero byte.
    EXPECT_EQ(blob.substr(0, 4), std::string("\0\0\0", 3) + static_cast<char>(c.type.size()));
    EXPECT_EQ(blob.substr(4, c.type.size()), c.type);
    EXPECT_EQ(id.publicKeyBase64().size(), c.base64Size);
    EXPECT_EQ(id.publicKeyBase64().ends_with('='), c.blobSize == 104);
    // The 7 characters of "SHA256:" and 43 of base64: a 32-byte digest encodes to 44, and the one
    // '=' at the end is left off.
    EXPECT_EQ(id.fingerprint().size(), 50u);
    EXPECT_TRUE(id.fingerprint().starts_with("SHA256:"));
    EXPECT_EQ(id.fingerprint().find('='), std::string::npos);
    // No comment: exactly two words, no trailing space.
    EXPECT_EQ(id.authorizedKey(), std::string(c.type) + " " + id.publicKeyBase64());

    // The same key under a comment: the blob and fingerprint must not change, and the double space
    // must reach the line untouched.
    DeviceIdentity named(id.kind(), id.key(), "Mira  laptop");
    EXPECT_EQ(named.publicKeyBlob(), blob);
    EXPECT_EQ(named.fingerprint(), id.fingerprint());
    EXPECT_EQ(named.authorizedKey(), id.authorizedKey() + " Mira  laptop");

    auto signature = id.signature("data to sign");
    ASSERT_TRUE(signature);
    // Only the size is checked, since an ECDSA signature differs from one call to the next. For
    // P-256 it still shows that r and s were taken out of DER, which would be longer for nearly
    // every signature.
    EXPECT_EQ(signature->size(), 64u);
  }
  EXPECT_EQ(DeviceIdentity::makeSoftwareP256("").kind(), DeviceIdentity::Kind::kSecureEnclaveP256);
}

TEST(DeviceIdentity, KindsReadOnlyTheirOwnTexts) {
  EXPECT_EQ(kindFromRaw("secureEnclaveP256"), DeviceIdentity::Kind::kSecureEnclaveP256);
  EXPECT_EQ(kindFromRaw("ed25519"), DeviceIdentity::Kind::kEd25519);
  EXPECT_EQ(rawValue(DeviceIdentity::Kind::kSecureEnclaveP256), "secureEnclaveP256");
  // This is the text label() shows, not the stored one, which is all lower case.
  EXPECT_FALSE(kindFromRaw("Ed25519"));
  EXPECT_FALSE(kindFromRaw("p256"));
}

TEST(DeviceIdentity, RestoringRefusesKeysOfTheWrongSizeOrRange) {
  using KeyCase = DeviceIdentity::KeyCase;
  EXPECT_FALSE(DeviceIdentity::Key::restore(KeyCase::kEd25519, std::string(31, 'a')));
  EXPECT_FALSE(DeviceIdentity::Key::restore(KeyCase::kP256, std::string(33, 'a')));
  // The right length but a scalar of zero, so it is the range check that must refuse it, not the
  // size check.
  EXPECT_FALSE(DeviceIdentity::Key::restore(KeyCase::kP256, std::string(32, '\0')));
  EXPECT_FALSE(DeviceIdentity::Key::restore(KeyCase::kP256, std::string(32, '\xff')));  // past the group order
  const DeviceIdentity made = DeviceIdentity::makeSoftwareP256("");
  // Restoring works the public point out again from the scalar alone, so equal blobs show that
  // both halves of the key survive the round trip.
  auto again = DeviceIdentity::Key::restore(KeyCase::kP256, made.key().privateBytes());
  ASSERT_TRUE(again);
  EXPECT_EQ(DeviceIdentity(made.kind(), *again, "").publicKeyBlob(), made.publicKeyBlob());
}

TEST(DeviceIdentity, NewP256KeysHaveACompactPoint) {
  // Y must be the smaller of Y and p − Y; p is the P-256 field prime.
  BIGNUM* p = nullptr;
  BN_hex2bn(&p, "FFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFF");
  // About half of all random keys have the smaller Y by chance. Sixteen in a row would pass
  // without the negation only about once in 65536 runs.
  for (int i = 0; i < 16; ++i) {
    const std::string blob = DeviceIdentity::makeSoftwareP256("").publicKeyBlob();
    // The point is the last item of the blob and Y the last part of the point, so Y is the final
    // 32 of the 104 bytes.
    BIGNUM* y = BN_bin2bn(reinterpret_cast<const unsigned char*>(blob.data()) + blob.size() - 32, 32, nullptr);
    BIGNUM* other = BN_new();
    BN_sub(other, p, y);
    EXPECT_LE(BN_cmp(y, other), 0);
    BN_free(y);
    BN_free(other);
  }
  BN_free(p);
}

// RFC 8032, section 7.1, tests 1 to 3.
TEST(DeviceIdentity, Ed25519SignaturesMatchRfc8032) {
  struct Vector {
    std::string_view secret, pub, message, signature;
  };
  const Vector vectors[] = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe"
       "24655141438e7a100b"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302a"
       "eeb00d291612bb0c00"},
      {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
       "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed2"
       "8dc027beceea1ec40a"},
  };
  for (const Vector& v : vectors) {
    const DeviceIdentity id = ed25519From(v.secret);
    // 19 is 4 + 11 + 4: the type name with its length, then the length of the key. The rest is the
    // raw public key.
    EXPECT_EQ(id.publicKeyBlob().substr(19), unhex(v.pub));
    auto signature = id.signature(unhex(v.message));
    ASSERT_TRUE(signature);
    // Ed25519 is deterministic, so the whole signature can be compared with the published one.
    EXPECT_EQ(*signature, unhex(v.signature));
  }
}

TEST(DeviceIdentityIntegration, SshKeygenPrintsOurFingerprints) {
  TempDir dir("identity");
  for (const DeviceIdentity& id : {DeviceIdentity::makeEd25519("norvo test"), DeviceIdentity::makeSoftwareP256("")}) {
    const std::string file = dir.write("key.pub", id.authorizedKey() + "\n");
    auto listed = run("ssh-keygen -l -E sha256 -f " + file);
    ASSERT_EQ(listed.status, 0) << listed.output;
    const auto words = split(listed.output);
    ASSERT_GE(words.size(), 2u);
    // ssh-keygen -l prints the key size first, then the fingerprint, then the comment and type, so
    // the second word is the one to compare.
    EXPECT_EQ(words[1], id.fingerprint()) << listed.output;
  }
}

TEST(DeviceIdentityIntegration, P256KeyOfOpensslGivesSshKeygensLine) {
  TempDir dir("identity");
  const std::string pem = dir.str() + "/key.pem";
  ASSERT_EQ(run("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + pem).status, 0);
  ASSERT_EQ(run("openssl pkey -in " + pem + " -pubout -out " + pem + ".pub").status, 0);
  // Turns the PEM public key into an OpenSSH line, independently of the code under test.
  auto imported = run("ssh-keygen -i -m PKCS8 -f " + pem + ".pub");
  ASSERT_EQ(imported.status, 0) << imported.output;

  FILE* f = std::fopen(pem.c_str(), "r");
  ASSERT_NE(f, nullptr);
  EVP_PKEY* pkey = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  ASSERT_NE(pkey, nullptr);
  BIGNUM* d = nullptr;
  ASSERT_EQ(EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_PRIV_KEY, &d), 1);
  std::string scalar(32, '\0');
  // Padded to 32 bytes, because restore() refuses a shorter scalar and a random one can start with
  // a zero byte.
  BN_bn2binpad(d, reinterpret_cast<unsigned char*>(scalar.data()), 32);
  BN_free(d);
  EVP_PKEY_free(pkey);
  auto key = DeviceIdentity::Key::restore(DeviceIdentity::KeyCase::kP256, scalar);
  ASSERT_TRUE(key);
  const DeviceIdentity id(DeviceIdentity::Kind::kSecureEnclaveP256, *key, "c");

  const auto theirs = split(imported.output);
  const auto ours = split(id.authorizedKey());
  ASSERT_GE(theirs.size(), 2u);
  // Only the type and base64 words are compared; the comment "c" is ours alone. Our side was
  // computed from the private scalar and theirs from the public key openssl wrote, so a match also
  // confirms the point multiplication.
  EXPECT_EQ(ours[0], theirs[0]);
  EXPECT_EQ(ours[1], theirs[1]);
}

TEST(DeviceIdentityIntegration, P256SignatureAsDerVerifiesWithOpenssl) {
  TempDir dir("identity");
  const DeviceIdentity id = DeviceIdentity::makeSoftwareP256("");
  const std::string message = "sign me\n";
  auto raw = id.signature(message);
  ASSERT_TRUE(raw);
  ASSERT_EQ(raw->size(), 64u);

  ECDSA_SIG* sig = ECDSA_SIG_new();
  // openssl dgst expects DER, so r and s are wrapped again. ECDSA_SIG_set0 takes ownership of both
  // numbers, so freeing `sig` frees them and they must not be freed separately.
  ECDSA_SIG_set0(sig, BN_bin2bn(reinterpret_cast<const unsigned char*>(raw->data()), 32, nullptr),
                 BN_bin2bn(reinterpret_cast<const unsigned char*>(raw->data()) + 32, 32, nullptr));
  unsigned char* der = nullptr;
  // With `der` null, OpenSSL allocates the output buffer itself, which is why it is released with
  // OPENSSL_free below.
  const int derLength = i2d_ECDSA_SIG(sig, &der);
  ECDSA_SIG_free(sig);
  dir.write("sig.der", std::string(reinterpret_cast<char*>(der), static_cast<std::size_t>(derLength)));
  OPENSSL_free(der);
  dir.write("message", message);
  dir.write("other", "sign me too\n");

  // The public key in PEM, from the blob's point through ssh-keygen.
  dir.write("key.pub", id.authorizedKey() + "\n");
  ASSERT_EQ(run("ssh-keygen -e -m PKCS8 -f " + dir.str() + "/key.pub > " + dir.str() + "/pub.pem").status, 0);
  const std::string verify = "openssl dgst -sha256 -verify " + dir.str() + "/pub.pem -signature " + dir.str() + "/sig.der ";
  auto good = run(verify + dir.str() + "/message");
  EXPECT_EQ(good.status, 0) << good.output;
  EXPECT_NE(good.output.find("Verified OK"), std::string::npos);
  // The same signature over another message must be refused; this shows that the command does tell
  // a good signature from a bad one.
  EXPECT_NE(run(verify + dir.str() + "/other").status, 0);
}

}  // namespace
}  // namespace norvo::identity
