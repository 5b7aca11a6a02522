// The published known answers of every primitive the push format rests on,
// and of the HPKE suite it uses.
#include <gtest/gtest.h>

#include "engine/host/pushwire/crypto.h"
#include "engine/host/pushwire/hpke.h"

namespace norvo::pushwire {
namespace {

// Turns each pair of hex digits into one byte. The i + 1 bound silently drops a last odd digit,
// and std::stoi throws on a pair that does not begin with a number, so the tables must hold whole
// pairs of plain hex.
std::string unhex(std::string_view h) {
  std::string out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) out += static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16));
  return out;
}

// The bounds are int so that an end of 0x100 can be given: range(0xb0, 0x100) yields 80 bytes, the
// last of them 0xff.
std::string range(int from, int to) {  // the bytes from, from+1, ..., to-1
  std::string out;
  for (int b = from; b < to; ++b) out += static_cast<char>(b);
  return out;
}

TEST(Vectors, HmacSha256Rfc4231) {
  struct Case {
    const char* name;
    // Key and data are raw bytes, mac is hex. The 131-byte keys of cases 6 and 7 are longer than
    // SHA-256's 64-byte block, so HMAC has to hash them before use.
    std::string key, data, mac;
  } cases[] = {
      {"1", std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"2", "Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"3", std::string(20, '\xaa'), std::string(50, '\xdd'), "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {"4", range(1, 26), std::string(50, '\xcd'), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {"5 (first 128 bits)", std::string(20, '\x0c'), "Test With Truncation", "a3b6167473100ee06e0c796c2955552b"},
      {"6", std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {"7", std::string(131, '\xaa'),
       "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
       "hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  // Cuts the computed code to the length of the expected one: case 5 lists 32 hex digits and is
  // compared on its first 16 bytes, the others list 64 and are compared whole.
  for (const Case& c : cases)
    EXPECT_EQ(crypto::hex(crypto::hmacSha256(c.key, c.data)).substr(0, c.mac.size()), c.mac) << "test case " << c.name;
}

TEST(Vectors, HkdfSha256Rfc5869) {
  struct Case {
    const char* name;
    std::string ikm, salt, info;
    // HKDF makes its output in blocks of 32 bytes, so 42 bytes take two rounds and 82 take three.
    // Both lengths test the chaining of blocks and the cut in the last one.
    std::size_t length;
    std::string prk, okm;
  } cases[] = {
      {"A.1", std::string(22, '\x0b'), range(0, 13), range(0xf0, 0xfa), 42,
       "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5",
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {"A.2", range(0, 0x50), range(0x60, 0xb0), range(0xb0, 0x100), 82,
       "06a6b88c5853361a06104c9ceb35b45cef760014904671014a193f40c15fc244",
       "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09da3275600c2f"
       "09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
      {"A.3 (no salt, no info)", std::string(22, '\x0b'), "", "", 42,
       "19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04",
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (const Case& c : cases) {
    // The salt comes first and the input key second; swapped, they would give another result. An
    // empty salt counts as 32 zero bytes.
    const std::string prk = crypto::hkdfExtract(c.salt, c.ikm);
    EXPECT_EQ(crypto::hex(prk), c.prk) << c.name;
    // Expand starts from the extracted key. With prk checked first, a failure in extract can be
    // told from one in expand.
    EXPECT_EQ(crypto::hex(crypto::hkdfExpand(prk, c.info, c.length)), c.okm) << c.name;
  }
}

TEST(Vectors, X25519Rfc7748) {
  // Section 5.2: scalar times u-coordinate.
  struct Case {
    // All three are 32-byte little-endian values. The scalars are not clamped, so the answers
    // match only if x25519 clamps them itself, and the second u has its top bit set, which must be
    // ignored.
    const char* scalar;
    const char* u;
    const char* out;
  } cases[] = {
      {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
       "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
       "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
      {"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
       "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
       "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
  };
  for (const Case& c : cases) {
    auto out = crypto::x25519(unhex(c.scalar), unhex(c.u));
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_EQ(crypto::hex(*out), c.out);
  }

  // Section 6.1: both sides of one agreement.
  const std::string alice = unhex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  const std::string bob = unhex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  const std::string shared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
  auto alicePublic = crypto::x25519Public(alice);
  auto bobPublic = crypto::x25519Public(bob);
  ASSERT_TRUE(alicePublic && bobPublic);
  EXPECT_EQ(crypto::hex(*alicePublic), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(crypto::hex(*bobPublic), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  // Each side joins its own private key with the other's public key, and both must reach the same
  // secret. value_or turns a failed agreement into an empty string, which then fails to match.
  EXPECT_EQ(crypto::hex(crypto::x25519(alice, *bobPublic).value_or("")), shared);
  EXPECT_EQ(crypto::hex(crypto::x25519(bob, *alicePublic).value_or("")), shared);
}

TEST(Vectors, X25519RefusesAnAllZeroAgreement) {
  // The point of order one gives zero whatever the scalar.
  auto out = crypto::x25519(std::string(32, '\x01'), std::string(32, '\0'));
  // The refusal must come as an error and not as 32 zero bytes, since a secret that does not
  // depend on the private key could be known to anyone.
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().text(), "the key agreement gave all zeros");
}

TEST(Vectors, Ed25519Rfc8032) {
  // Section 7.1, tests 1 to 3.
  struct Case {
    // The private key is given as its 32-byte seed. The messages are zero, one and two bytes long,
    // so signing nothing is covered too.
    const char* seed;
    const char* publicKey;
    const char* message;
    const char* signature;
  } cases[] = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595b"
       "be24655141438e7a100b"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb430"
       "2aeeb00d291612bb0c00"},
      {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
       "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716e"
       "d28dc027beceea1ec40a"},
  };
  for (const Case& c : cases) {
    const std::string seed = unhex(c.seed), message = unhex(c.message);
    EXPECT_EQ(crypto::hex(crypto::ed25519Public(seed).value_or("")), c.publicKey);
    auto signature = crypto::ed25519Sign(seed, message);
    ASSERT_TRUE(signature);
    // Ed25519 signing draws no random value, so the same seed and message give the same 64 bytes
    // and can be held against a fixed answer.
    EXPECT_EQ(crypto::hex(*signature), c.signature);
    EXPECT_TRUE(crypto::ed25519Verify(unhex(c.publicKey), message, *signature));
    // One added byte must break the signature; in the first case this sets "x" against the empty
    // message.
    EXPECT_FALSE(crypto::ed25519Verify(unhex(c.publicKey), message + "x", *signature));
  }
}

TEST(Vectors, ChaCha20Poly1305Rfc8439) {
  // Section 2.8.2.
  const std::string plaintext =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would be "
      "it.";
  // The tag covers the additional data, but the output does not contain it, so whoever opens the
  // message has to supply the same bytes.
  const std::string aad = unhex("50515253c0c1c2c3c4c5c6c7");
  const std::string key = range(0x80, 0xa0);
  const std::string nonce = unhex("070000004041424344454647");
  // Ciphertext and tag in one string: 114 bytes, as many as the plaintext has, then the 16-byte
  // tag, which is the last piece of the literal.
  const std::string sealed =
      "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b1a71de0a9e060b"
      "2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc3ff4def08e4b7a9de576d26586ce"
      "c64b6116"
      "1ae10b594f09e26a7e902ecbd0600691";
  auto out = crypto::chachaSeal(key, nonce, aad, plaintext);
  ASSERT_TRUE(out);
  EXPECT_EQ(crypto::hex(*out), sealed);
  EXPECT_EQ(crypto::chachaOpen(key, nonce, aad, *out).value_or(""), plaintext);
  std::string altered = *out;
  // Flips the lowest bit of the sixth byte, inside the ciphertext. The length stays the same, so
  // it is the tag that reveals the change.
  altered[5] ^= 1;
  EXPECT_FALSE(crypto::chachaOpen(key, nonce, aad, altered));
  EXPECT_FALSE(crypto::chachaOpen(key, nonce, "other", *out));
}

TEST(Vectors, HpkeRfc9180BaseX25519ChaCha) {
  // Appendix A.2.1, with the ephemeral key derived as the RFC derives it.
  const std::string info = unhex("4f6465206f6e2061204772656369616e2055726e");
  // Deriving the pairs from fixed input makes the run repeatable. With a random ephemeral key,
  // neither enc nor the ciphertexts could match fixed answers.
  auto ephemeral = hpke::deriveKeyPair(unhex("909a9b35d3dc4713a5e72a4da274b55d3d3821a37e5d099e74a647db583a904b"));
  auto recipient = hpke::deriveKeyPair(unhex("1ac01f181fdf9f352797655161c58b75c656a6cc2716dcb66372da835542e1df"));
  ASSERT_TRUE(ephemeral && recipient);
  EXPECT_EQ(crypto::hex(ephemeral->privateKey), "f4ea2ecb740cb31bee828acf969673a370ce3813cb55ff4c6f2739cb94dd0d96");
  EXPECT_EQ(crypto::hex(recipient->privateKey), "8057e45d9b07b6bd78cdc931b18be2d6f2edcef4624d66955a380dc772046638");
  EXPECT_EQ(crypto::hex(recipient->publicKey), "4310ee97d88cc1f088a5576c77ab0cf5c3ac797f3d95139c6c84b5429c59662a");

  // Runs the encapsulation alone, so a wrong shared secret shows up before the key schedule is
  // built on it.
  auto kem = hpke::encap(recipient->publicKey, *ephemeral);
  ASSERT_TRUE(kem);
  EXPECT_EQ(crypto::hex(kem->enc), "1afa08d3dec047a643885163f1180476fa7ddb54c6a8029ea33f95796bf2ac4a");
  EXPECT_EQ(crypto::hex(kem->sharedSecret), "0bb6202e9deea7bd6d04b1f90d84b28bfff86969887a6487502c23681ad6ccda");

  auto sender = hpke::setupBaseS(recipient->publicKey, info, *ephemeral);
  ASSERT_TRUE(sender);
  // enc is the ephemeral public key, so both calls, given the same pair, must agree on it.
  EXPECT_EQ(sender->enc, kem->enc);
  hpke::Context& s = sender->context;
  // The key schedule turns the shared secret and info into these three values. Sealing uses the
  // key and base nonce, exportSecret the exporter secret.
  EXPECT_EQ(crypto::hex(s.key()), "ad2744de8e17f4ebba575b3f5f5a8fa1f69c2a07f6e7500bc60ca6e3e3ec1c91");
  EXPECT_EQ(crypto::hex(s.baseNonce()), "5c4d98150661b848853b547f");
  EXPECT_EQ(crypto::hex(s.exporterSecret()), "a3b191af09f9883c5e9c636b55b6a1e038ec9e5ff6a8d290d9e4e875da01443a");
  // Exporting uses up no sequence number: the first seal below still has to give the answer for
  // number 0.
  EXPECT_EQ(crypto::hex(s.exportSecret("", 32)), "4bb3a37d3a52c4b09a34fd39d38aef5083271ce50328206da943bce8ac677301");
  EXPECT_EQ(crypto::hex(s.exportSecret(unhex("54657374436f6e74657874"), 32)),
            "5acb09211139c43b3090489a9da433e8a30ee7188ba8b0a9a1ccf0c229283e53");

  // Encryptions at sequence numbers 0 and 1, sealed in order and opened by the recipient.
  const std::string pt = unhex("4265617574792069732074727574682c20747275746820626561757479");
  struct Step {
    const char* aad;
    const char* ct;
  } steps[] = {
      {"436f756e742d30", "1c5250d8034ec2b784ba2cfd69dbdb8af406cfe3ff938e131f0def8c8b60b4db21993c62ce81883d2dd1b51a28"},
      {"436f756e742d31", "6b53c051e4199c518de79594e1c4ab18b96f081549d45ce015be002090bb119e85285337cc95ba5f59992dc98c"},
  };
  auto r = hpke::setupBaseR(sender->enc, recipient->privateKey, info);
  ASSERT_TRUE(r);
  // Each context counts its messages and mixes the count into the base nonce, so the steps must be
  // sealed in this order and opened in the same one. That is also why one plaintext gives two
  // different ciphertexts.
  for (const Step& step : steps) {
    auto ct = s.seal(unhex(step.aad), pt);
    ASSERT_TRUE(ct);
    EXPECT_EQ(crypto::hex(*ct), step.ct);
    EXPECT_EQ(r->open(unhex(step.aad), *ct).value_or(""), pt);
  }
}

TEST(Vectors, HpkeRecipientRfc9180BaseX25519ChaCha) {
  // Appendix A.2.1 from the recipient's side: its private key and the sender's encapsulated key.
  const std::string info = unhex("4f6465206f6e2061204772656369616e2055726e");
  const std::string skR = unhex("8057e45d9b07b6bd78cdc931b18be2d6f2edcef4624d66955a380dc772046638");
  const std::string enc = unhex("1afa08d3dec047a643885163f1180476fa7ddb54c6a8029ea33f95796bf2ac4a");
  // Must reach the same secret that encap gives the sender, this time from enc and the recipient's
  // private key.
  EXPECT_EQ(crypto::hex(hpke::decap(enc, skR).value_or("")),
            "0bb6202e9deea7bd6d04b1f90d84b28bfff86969887a6487502c23681ad6ccda");
  auto r = hpke::setupBaseR(enc, skR, info);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(crypto::hex(r->key()), "ad2744de8e17f4ebba575b3f5f5a8fa1f69c2a07f6e7500bc60ca6e3e3ec1c91");
  EXPECT_EQ(crypto::hex(r->baseNonce()), "5c4d98150661b848853b547f");
  EXPECT_EQ(crypto::hex(r->exporterSecret()), "a3b191af09f9883c5e9c636b55b6a1e038ec9e5ff6a8d290d9e4e875da01443a");

  const std::string ct0 =
      unhex("1c5250d8034ec2b784ba2cfd69dbdb8af406cfe3ff938e131f0def8c8b60b4db21993c62ce81883d2dd1b51a28");
  std::string flipped = ct0;
  // Exclusive-or works on int, hence the cast back to char. It flips the top bit of the fourth
  // byte.
  flipped[3] = static_cast<char>(flipped[3] ^ 0x80);
  // A fresh context takes the altered message, so r still stands at sequence number 0 for the
  // intact one that follows. Its setup is not checked here because the same call succeeded above.
  auto refused = hpke::setupBaseR(enc, skR, info)->open(unhex("436f756e742d30"), flipped);
  EXPECT_FALSE(refused);
  EXPECT_EQ(crypto::hex(r->open(unhex("436f756e742d30"), ct0).value_or("")),
            "4265617574792069732074727574682c20747275746820626561757479");

  // Encapsulated keys of small order agree on nothing, whatever the private key.
  const char* lowOrder[] = {
      "0000000000000000000000000000000000000000000000000000000000000000",
      "0100000000000000000000000000000000000000000000000000000000000000",
      "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",
      "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157",
      "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
      "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
      "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
  };
  // Setup itself has to refuse these, so that no context exists with which a message could be
  // opened.
  for (const char* point : lowOrder) EXPECT_FALSE(hpke::setupBaseR(unhex(point), skR, info)) << point;
  EXPECT_FALSE(hpke::setupBaseR(enc.substr(0, 31), skR, info));
}

TEST(Vectors, HpkeRecipientRefusesAnotherInfo) {
  auto recipient = hpke::generateKeyPair();
  ASSERT_TRUE(recipient);
  // No ephemeral pair is passed in, so there is no known answer for enc, and the test compares
  // opened text instead.
  auto sender = hpke::setupBaseS(recipient->publicKey, "one");
  ASSERT_TRUE(sender);
  auto ct = sender->context.seal("", "hello");
  ASSERT_TRUE(ct);
  auto other = hpke::setupBaseR(sender->enc, recipient->privateKey, "two");
  // Setup succeeds even with the wrong info, because nothing has been compared yet. The info only
  // feeds the key schedule, and the mismatch shows when open checks the tag.
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->open("", *ct));
  // Opening the same ciphertext with the right info shows that the refusal above was due to the
  // info alone.
  auto same = hpke::setupBaseR(sender->enc, recipient->privateKey, "one");
  ASSERT_TRUE(same);
  EXPECT_EQ(same->open("", *ct).value_or(""), "hello");
}

}  // namespace
}  // namespace norvo::pushwire
