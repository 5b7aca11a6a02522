// Opening sealed notices: fixtures sealed by a second HPKE implementation
// (testdata/make_sealed.py), notices sealed by the keeper's own code, and the
// pure rules around them.
#include "push/push_wire.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "base/base64.h"
#include "base/json.h"
#include "base/testing/temp_dir.h"
#include "engine/host/pushwire/crypto.h"
#include "engine/host/pushwire/pushwire.h"

namespace norvo::push {
namespace {

using OpenError = PushWire::OpenError;

// One device key and key id, shared by the sealed cases; a case that should fail to open differs
// in its sealed bytes, not in what the test passes to open.
struct Fixtures {
  X25519PrivateKey key;
  std::string keyID;
  std::map<std::string, std::string> sealed;  // by case name
};

// Reads the file anew on each call, so a test may alter its own copy. The private key and the
// sealed notices are base64 in the JSON; the key id is taken as plain text.
Fixtures loadFixtures() {
  std::ifstream in(NORVO_TEST_DATA "/sealed.json");
  std::stringstream text;
  text << in.rdbuf();
  const base::Json j = base::parseJson(text.str()).value();
  Fixtures f{X25519PrivateKey::fromRaw(*base::decodeBase64(j.at("private_key").get<std::string>())).value(),
             j.at("key_id").get<std::string>(),
             {}};
  for (const auto& [name, sealed] : j.at("cases").items())
    f.sealed[name] = *base::decodeBase64(sealed.get<std::string>());
  return f;
}

// A notice with every optional field set. Tests clear or change single fields of it, so what
// differs from this record is what they are about.
PushNotification full() {
  PushNotification n;
  n.hostRef = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
  n.keeper = "0123456789abcdef";
  n.shell = "build";
  n.program = "claude";
  n.state = "blocked";
  n.kind = "permission";
  n.text = "Allow rm -rf build?";
  n.at = 1700000000;
  return n;
}

// Tells the two kinds of failure apart: the variant must hold an OpenError, and the right one. An
// HPKE failure gives false here even though the opening failed.
bool isOpenError(const std::expected<PushNotification, PushWire::OpenFailure>& r, OpenError e) {
  return !r && std::holds_alternative<OpenError>(r.error()) && std::get<OpenError>(r.error()) == e;
}
bool isHpkeFailure(const std::expected<PushNotification, PushWire::OpenFailure>& r) {
  return !r && std::holds_alternative<base::Error>(r.error());
}

TEST(PushWire, OpensNoticesSealedByASecondImplementation) {
  const Fixtures f = loadFixtures();
  PushNotification bare = full();
  // The chain assigns from right to left and empties the four optionals. Missing keys and null
  // values must both give this same record.
  bare.shell = bare.program = bare.kind = bare.text = std::nullopt;
  // The three outcomes of open that full-sized input can have: a notice, a plaintext that is no
  // notice, or a failure in the HPKE layer.
  enum Want { kOpens, kNotJson, kHpke };
  struct Case {
    const char* name;
    Want want;
    std::optional<PushNotification> opened;
  } cases[] = {
      {"full", kOpens, full()},  // padded with spaces to 512 bytes: trailing white space opens
      {"no optionals", kOpens, bare},
      {"null optionals", kOpens, bare},
      {"unknown key", kOpens, full()},
      {"trailing zero byte", kNotJson, {}},
      {"at as a string", kNotJson, {}},
      {"state as a number", kNotJson, {}},
      {"no v", kNotJson, {}},
      {"no host_ref", kNotJson, {}},
      {"no keeper", kNotJson, {}},
      {"no state", kNotJson, {}},
      {"no at", kNotJson, {}},
      {"array", kNotJson, {}},
      {"another key id", kHpke, {}},  // fails opening, never as notJSON
  };
  // A case added to the fixture file without a row here fails the test instead of being passed
  // over.
  ASSERT_EQ(f.sealed.size(), std::size(cases));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Checked first because at() below throws on a missing name.
    ASSERT_EQ(f.sealed.count(c.name), 1u);
    const std::string& sealed = f.sealed.at(c.name);
    // 32 bytes of key, 512 of padded plaintext and 16 of tag make 560. The bad notices have this
    // size too, so none of them fails for its length.
    EXPECT_EQ(sealed.size(), 560u);
    auto r = PushWire::open(sealed, f.key, f.keyID);
    switch (c.want) {
      case kOpens:
        // Stops before the dereference below when nothing was opened. The message is built only on
        // failure, which matters because error() may not be called on a result that holds a value.
        ASSERT_TRUE(r) << describe(r.error());
        EXPECT_EQ(*r, *c.opened);
        break;
      case kNotJson:
        EXPECT_TRUE(isOpenError(r, OpenError::kNotJson));
        break;
      case kHpke:
        EXPECT_TRUE(isHpkeFailure(r));
        break;
    }
  }
}

TEST(PushWire, LengthsAndAlteredBytes) {
  const Fixtures f = loadFixtures();
  const std::string& sealed = f.sealed.at("full");
  // 32 is the longest input refused for its length: a whole encapsulated key with no ciphertext
  // behind it.
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{31}, std::size_t{32}})
    EXPECT_TRUE(isOpenError(PushWire::open(sealed.substr(0, n), f.key, f.keyID), OpenError::kTooShort)) << n;
  // 33 to 47 bytes pass the length test and cannot hold a tag.
  for (std::size_t n = 33; n <= 47; ++n) EXPECT_TRUE(isHpkeFailure(PushWire::open(sealed.substr(0, n), f.key, f.keyID))) << n;
  // First and last byte of the encapsulated key, first byte of the ciphertext, one from its
  // middle, and the last byte of the tag.
  for (std::size_t at : {std::size_t{0}, std::size_t{31}, std::size_t{32}, std::size_t{300}, sealed.size() - 1}) {
    std::string altered = sealed;
    // Flips the lowest bit. In byte 31 this matters: X25519 ignores the highest bit of that byte.
    altered[at] = static_cast<char>(altered[at] ^ 0x01);
    EXPECT_TRUE(isHpkeFailure(PushWire::open(altered, f.key, f.keyID))) << "byte " << at;
  }
  // The encapsulated key of a point of small order gives no key at all.
  std::string lowOrder = sealed;
  lowOrder.replace(0, 32, std::string(32, '\0'));
  EXPECT_TRUE(isHpkeFailure(PushWire::open(lowOrder, f.key, f.keyID)));
  // Another device's key.
  EXPECT_TRUE(isHpkeFailure(PushWire::open(sealed, X25519PrivateKey::generate().value(), f.keyID)));
}

// Seals with the keeper's code and opens with the device's, so a change to the format on one side
// alone fails here.
TEST(PushWire, OpensWhatTheKeepersSealingWrites) {
  const X25519PrivateKey device = X25519PrivateKey::generate().value();
  // Any id will do, as sealing and opening need only be given the same one; random bytes stand in
  // for a registration's public key.
  const std::string keyID = PushWire::keyID(pushwire::crypto::randomBytes(32).value());
  // The keeper has its own record type, so the fields are compared one by one below rather than
  // with ==.
  pushwire::Notification sent;
  sent.hostRef = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
  sent.keeper = "00112233aabbccdd";
  sent.program = "codex";
  sent.state = "done";
  // A letter outside ASCII and characters that some JSON writers escape must arrive unchanged.
  sent.text = "tests \u00e9 passed <&>";
  sent.at = 1800000000;
  const std::string sealed = pushwire::seal(device.publicKey(), keyID, sent).value();
  ASSERT_EQ(sealed.size(), pushwire::kSealedSize);
  auto r = PushWire::open(sealed, device, keyID);
  ASSERT_TRUE(r) << describe(r.error());
  EXPECT_EQ(r->hostRef, sent.hostRef);
  EXPECT_EQ(r->keeper, sent.keeper);
  // A field the keeper left unset must arrive as no value, not as an empty string.
  EXPECT_EQ(r->shell, std::nullopt);
  EXPECT_EQ(r->program, "codex");
  EXPECT_EQ(r->state, "done");
  EXPECT_EQ(r->text, sent.text);
  EXPECT_EQ(r->at, 1800000000);
  // The same bytes and the same private key, but another key id: the id alone is enough to stop
  // the opening.
  EXPECT_TRUE(isHpkeFailure(PushWire::open(sealed, device, PushWire::keyID("other"))));
}

TEST(PushNotification, JsonReadsAndWritesItsKeys) {
  PushNotification n = full();
  EXPECT_EQ(PushNotification::fromJson(n.toJson()).value(), n);
  // Clears two of the four optionals, so the searches below show that their keys are left out
  // while the others remain.
  n.shell = n.kind = std::nullopt;
  const std::string written = n.toJson();
  EXPECT_EQ(written.find("shell"), std::string::npos);
  EXPECT_EQ(written.find("kind"), std::string::npos);
  EXPECT_EQ(PushNotification::fromJson(written).value(), n);
  // In turn: no value, an unclosed object, text after the object, a value that is no object, a
  // fraction where an integer belongs, an optional of the wrong type, and a time too large for 64
  // signed bits.
  const char* bad[] = {
      "", "{", "{} x", "null", R"({"v":1.5,"host_ref":"h","keeper":"k","state":"s","at":1})",
      R"({"v":1,"host_ref":"h","keeper":"k","state":"s","at":1,"text":7})",
      R"({"v":1,"host_ref":"h","keeper":"k","state":"s","at":18446744073709551615})",
  };
  for (const char* text : bad) EXPECT_FALSE(PushNotification::fromJson(text)) << text;
  // A negative time is still an integer, and reading checks types only; whether the time makes
  // sense is left to isFresh.
  EXPECT_TRUE(PushNotification::fromJson("{\"v\":1,\"host_ref\":\"h\",\"keeper\":\"k\",\"state\":\"s\",\"at\":-5}\n\t "));
}

TEST(PushNotification, Freshness) {
  // The rows stand on each bound and one second past it: 6400 is exactly 3600 old, 10300 exactly
  // 300 ahead. A notice as old as the last one shown passes, one second older does not. The last
  // two rows make the subtraction overflow in both directions.
  struct Case {
    std::int64_t now, at;
    std::optional<std::int64_t> lastShown;
    bool fresh;
  } cases[] = {
      {10000, 6400, {}, true},    {10000, 10300, {}, true},   {10000, 6399, {}, false},
      {10000, 10301, {}, false},  {10000, 9000, 9000, true},  {10000, 8999, 9000, false},
      {10000, 10000, 9999, true}, {10000, 6400, 6400, true},  {INT64_MIN, INT64_MAX, {}, false},
      {INT64_MAX, INT64_MIN, {}, false},
  };
  for (const Case& c : cases) {
    PushNotification n = full();
    n.at = c.at;
    EXPECT_EQ(n.isFresh(c.now, c.lastShown), c.fresh) << "now " << c.now << " at " << c.at;
  }
}

TEST(PushWire, SigningBytes) {
  using namespace std::string_literals;
  // The s suffix keeps the zero bytes, at which a plain C string would end. Two literals are split
  // after \0 because a digit follows: \017 would be read as one octal escape, not as a zero byte
  // and the text 17.
  struct Case {
    const char *method, *path, *time, *nonce;
    std::string body, bytes;
  } cases[] = {
      {"GET", "/v1/devices/abc", "1700000000", "bm9uY2U=", "",
       "Tovrel push v1\0GET\0/v1/devices/abc\0"s "1700000000\0bm9uY2U=\0"s},
      {"DELETE", "/v1/devices/abc/keys/k", "-5", "n", "", "Tovrel push v1\0DELETE\0/v1/devices/abc/keys/k\0-5\0n\0"s},
      {"POST", "/v1/devices", "0", "n", "{\"a\":1}", "Tovrel push v1\0POST\0/v1/devices\0" "0\0n\0{\"a\":1}"s},
  };
  // With an empty body the bytes end in the zero byte after the nonce; a body gets no zero byte of
  // its own.
  for (const Case& c : cases) EXPECT_EQ(PushWire::signingBytes(c.method, c.path, c.time, c.nonce, c.body), c.bytes) << c.method;
}

TEST(PushWire, KeyIdsAndDeviceTags) {
  // A row with an empty tag skips the exact comparison and goes through the checks of shape alone.
  struct Case {
    std::string clientID, tag;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb924"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223"},
      {"6F9619FF-8B86-D011-B42D-00C04FC964FF", ""},
      {std::string(1000, '\xff'), ""},
  };
  for (const Case& c : cases) {
    const std::string tag = PushWire::deviceTag(c.clientID);
    if (!c.tag.empty()) {
      EXPECT_EQ(tag, c.tag);
    }
    // 16 bytes of hash at two digits each, whatever the length of the identifier.
    EXPECT_EQ(tag.size(), 32u);
    EXPECT_EQ(tag.find_first_not_of("0123456789abcdef"), std::string::npos) << tag;
    EXPECT_EQ(tag, PushWire::keyID(c.clientID));
  }
  // The keeper's key id of a signing key is the device's.
  const std::string publicKey = pushwire::crypto::ed25519Public(std::string(32, '\x07')).value();
  EXPECT_EQ(PushWire::keyID(publicKey), pushwire::keyId(publicKey));
}

// Signs with the keeper's Ed25519 code and verifies in Python's cryptography package, so the
// signature is judged by something other than the code that made it.
TEST(PushWireIntegration, DebiansCryptographyVerifiesSignaturesOverSigningBytes) {
  const Ed25519PrivateKey key = Ed25519PrivateKey::generate().value();
  const std::string bytes = PushWire::signingBytes("PUT", "/v1/devices/d1", "1700000000", "AAECAw==", "{\"token\":\"t\"}");
  const std::string signature = pushwire::crypto::ed25519Sign(key.raw(), bytes).value();
  base::testing::TempDir dir("sign");
  // verify raises an exception on a bad signature, which ends Python with a non-zero status before
  // the last line prints.
  const std::string script = dir.write("verify.py",
      "import sys\n"
      "from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PublicKey\n"
      "pub, sig, msg = (bytes.fromhex(a) for a in sys.argv[1:4])\n"
      "Ed25519PublicKey.from_public_bytes(pub).verify(sig, msg)\n"
      "print('verified')\n");
  auto run = [&](const std::string& message) {
    // The signed bytes hold zero bytes, which no command argument can carry, so key, signature and
    // message travel as hex. Standard error joins the output, so a Python traceback appears in the
    // test's message.
    const std::string command = "/usr/bin/python3 " + script + " " + pushwire::crypto::hex(key.publicKey()) +
                                " " + pushwire::crypto::hex(signature) + " " + pushwire::crypto::hex(message) + " 2>&1";
    FILE* p = ::popen(command.c_str(), "r");
    std::string out;
    char buf[512];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    // The output has been read to its end by now, so the child cannot be stuck on a full pipe
    // while pclose waits for it.
    return std::make_pair(::pclose(p), out);
  };
  const auto [status, out] = run(bytes);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out, "verified\n");
  // One added space must be refused, which shows that the script really checks the message.
  EXPECT_NE(run(bytes + " ").first, 0);
}

}  // namespace
}  // namespace norvo::push
