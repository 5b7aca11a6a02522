/*
 * Checks the push format from its text rules up to a sealed notice: key ids, tags, signed bytes,
 * header times, identifiers, cleaned text, JSON and padding. Notices start from sample(), get the
 * fields a test needs, and go through toJson, pad or seal. For sealed notices, open() plays the
 * receiving device and recovers the padded JSON, so both directions of the format are compared.
 */
#include "engine/host/pushwire/pushwire.h"

#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/json.h"
#include "engine/host/pushwire/crypto.h"
#include "engine/host/pushwire/hpke.h"

namespace norvo::pushwire {
namespace {

// An empty string passes as well, so the tests that use this check the length too.
bool isLowerHex(std::string_view s) {
  return s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

bool validUtf8(std::string_view s) {
  // nlohmann refuses invalid UTF-8 when it reads a string.
  return base::parseJson(base::Json(std::string(s)).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict))
      .has_value();
}

// Leaves shell, program, kind and text unset, and toJson omits them. This bare notice is 86 bytes
// of JSON, 80 of them besides the host, which the size sums in the padding tests build on.
Notification sample() {
  Notification n;
  n.hostRef = "host-1";
  n.keeper = "0123456789abcdef";
  n.state = "done";
  n.at = 1700000000;
  return n;
}

// Opens a sealed notice as a device would: the receiver's side of the same format.
base::Result<std::string> open(std::string_view sealed, std::string_view privateKey, std::string_view keyId) {
  auto context = hpke::setupBaseR(sealed.substr(0, hpke::kEncSize), privateKey, sealInfo(keyId));
  if (!context) return std::unexpected(context.error());
  // The ciphertext follows the encapsulated key directly. An input shorter than kEncSize would
  // make this substr throw.
  return context->open("", sealed.substr(hpke::kEncSize));
}

TEST(PushWire, LabelsAreFixed) {
  EXPECT_EQ(kSignatureLabel, "Tovrel push v1");
  EXPECT_EQ(kTagLabel.size(), 23u);
}

TEST(PushWire, KeyIdAndTagAreLowercaseHexOfTheirLengths) {
  const std::string seed(32, '\x07');
  auto publicKey = crypto::ed25519Public(seed);
  ASSERT_TRUE(publicKey);
  const std::string id = keyId(*publicKey);
  EXPECT_EQ(id.size(), 32u);
  EXPECT_TRUE(isLowerHex(id));
  // The id is the first 16 of the hash's 32 bytes, written as 32 hex digits.
  EXPECT_EQ(id, crypto::hex(crypto::sha256(*publicKey)).substr(0, 32));

  auto one = tag(seed, "0123456789abcdef");
  auto again = tag(seed, "0123456789abcdef");
  auto other = tag(seed, "fedcba9876543210");
  auto otherKey = tag(std::string(32, '\x08'), "0123456789abcdef");
  ASSERT_TRUE(one && again && other && otherKey);
  EXPECT_EQ(one->size(), 64u);
  EXPECT_TRUE(isLowerHex(*one));
  EXPECT_EQ(*one, *again);
  EXPECT_NE(*one, *other);
  EXPECT_NE(*one, *otherKey);
  EXPECT_EQ(one->find("0123456789abcdef"), std::string::npos);
}

TEST(PushWire, SignedBytesHaveTheirLayoutAndVerify) {
  const std::string nonce = "AAECAwQFBgcICQoLDA0ODw==";
  const std::string body = "{\"key_id\":\"x\"}";
  // A NUL follows each part but the body. It is added as a char, because a string literal holding
  // one would be read only up to it.
  const std::string expected = std::string("Tovrel push v1") + '\0' + "POST" + '\0' + "/v1/push" + '\0' + "1700000000" +
                               '\0' + nonce + '\0' + body;
  EXPECT_EQ(signedBytes("POST", "/v1/push", "1700000000", nonce, body), expected);
  // An empty body still leaves the NUL after the nonce, so this form ends in a separator.
  EXPECT_EQ(signedBytes("GET", "/v1/time", "5", nonce, ""), std::string("Tovrel push v1") + '\0' + "GET" + '\0' +
                                                                  "/v1/time" + '\0' + "5" + '\0' + nonce + '\0');

  const std::string seed(32, '\x2a');
  auto signature = sign(seed, body, "POST", "/v1/push", "1700000000", nonce);
  ASSERT_TRUE(signature);
  EXPECT_EQ(signature->size(), 64u);
  auto publicKey = crypto::ed25519Public(seed);
  ASSERT_TRUE(publicKey);
  EXPECT_TRUE(crypto::ed25519Verify(*publicKey, expected, *signature));
  EXPECT_FALSE(crypto::ed25519Verify(*publicKey, expected + "x", *signature));
}

// The relay reads "X-Push-Time" and the device and keeper "X-Push-Server-Time"
// with this one parser, so a malformed time is refused alike on every side.
TEST(PushWire, SecondsHeaderTakesOneOptionalSignAndDigits) {
  const struct {
    std::string_view text;
    // No value means the text is refused. The two numbers one step outside the 64-bit range are
    // refused rather than wrapped or clamped, and leading zeros stay decimal, so 007 is 7.
    std::optional<std::int64_t> seconds;
  } cases[] = {
      {"1800000000", 1800000000},
      {"0", 0},
      {"-5", -5},
      {"007", 7},
      {"+5", 5},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"+", std::nullopt},
      {"+-5", std::nullopt},
      {"-+5", std::nullopt},
      {"--5", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"5x", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseSeconds(c.text), c.seconds) << '"' << c.text << '"';
}

TEST(PushWire, DeviceAndKeyIdentifiersThatMayGoIntoAPath) {
  const std::string longest(kDeviceIdCap, 'a');
  for (std::string_view id : {std::string_view("a"), std::string_view("AZaz09_-"), std::string_view(longest)})
    EXPECT_TRUE(isDeviceId(id)) << id;
  // The percent sign is refused, so an encoded slash cannot pass either, and the last entry shows
  // the same for letters outside ASCII.
  for (std::string_view id : {"", "..", "a/b", "a%2Fb", "a b", "a?b", "a\n", "\xc3\xa9"})
    EXPECT_FALSE(isDeviceId(id)) << id;
  EXPECT_FALSE(isDeviceId(longest + "a"));

  const std::string made = keyId("any public key");
  EXPECT_TRUE(isKeyId(made));
  // Each differs from a good id in one way: 31 digits, 33 digits, capital letters, and a final g
  // outside the hex range.
  for (const std::string& id : {made.substr(1), made + "0", std::string("0123456789ABCDEF0123456789abcdef"),
                                std::string("0123456789abcdef0123456789abcdeg")})
    EXPECT_FALSE(isKeyId(id)) << id;
}

TEST(PushWire, CleanText) {
  // Two rules meet here: controls, direction marks and invalid bytes are dropped without a trace,
  // while white space folds to one blank and is trimmed at the ends. Where they mix, a dropped
  // character must not split a run, or "a", blank, U+200E, blank, "b" would keep two blanks.
  struct Case {
    const char* name;
    // The literal with invalid bytes is split before its b because a hex escape takes in all hex
    // digits that follow, so the b would become part of \x80.
    std::string in, out;
  } cases[] = {
      {"a tab vanishes without a blank", "a\tb", "ab"},
      {"line ends vanish too", "one\r\ntwo", "onetwo"},
      {"a run of white space is one blank", "a \u00a0 b", "a b"},
      {"other spaces fold the same way", "x\u2028y\u3000\u2003z", "x y z"},
      {"blanks only clean to nothing", "   \u00a0 ", ""},
      {"ends are trimmed", "  lead and trail \t ", "lead and trail"},
      {"bidirectional controls go", "\u202eevil\u202c \u2066x\u2069\u200e\u200f\u061c", "evil x"},
      {"C1 controls go, NEL included", "a\u0085b\u009bc\x7f", "abc"},
      {"invalid bytes and U+FFFD go", "a\xff\xc0\x80" "b\ufffd", "ab"},
      {"a dropped character keeps a blank run whole", "a \u200e b", "a b"},
      {"other text stays", "caf\u00e9 \u2192 \U0001f600", "caf\u00e9 \u2192 \U0001f600"},
  };
  for (const Case& c : cases) EXPECT_EQ(cleanText(c.in), c.out) << c.name;
}

TEST(PushWire, CleanTextCutsAtACharacterStart) {
  const std::string ascii(2000, 'x');
  EXPECT_EQ(cleanText(ascii), std::string(180, 'x'));
  // "a" then two-byte characters: byte 180 falls inside the 90th "é".
  std::string twoByte = "a";
  for (int i = 0; i < 1000; ++i) twoByte += "\u00e9";
  const std::string cut = cleanText(twoByte);
  // One byte plus 89 characters of two bytes makes 179. The 90th would end at 181, past the cap of
  // 180, so it is left out whole.
  EXPECT_EQ(cut.size(), 179u);
  EXPECT_TRUE(validUtf8(cut));
}

TEST(PushWire, NotificationJsonKeepsOrderAndEscapes) {
  Notification n = sample();
  n.shell = "<b>&";
  n.kind = "permission";
  n.state = "blocked";
  n.text = "x\u2028y\u2029\"\\";
  // Fixes the field order, with state ahead of kind, and the six-byte escapes for the angle
  // brackets, the ampersand and the two Unicode line separators.
  EXPECT_EQ(toJson(n),
            "{\"v\":1,\"host_ref\":\"host-1\",\"keeper\":\"0123456789abcdef\",\"shell\":\"\\u003cb\\u003e\\u0026\","
            "\"state\":\"blocked\",\"kind\":\"permission\",\"text\":\"x\\u2028y\\u2029\\\"\\\\\",\"at\":1700000000}");
  EXPECT_EQ(toJson(sample()), "{\"v\":1,\"host_ref\":\"host-1\",\"keeper\":\"0123456789abcdef\",\"state\":\"done\","
                              "\"at\":1700000000}");

  const PushRequest command = pushRequest("k", "t", "command", "\x01\x02");
  EXPECT_EQ(toJson(command),
            "{\"key_id\":\"k\",\"tag\":\"t\",\"urgent\":false,\"interruption\":\"active\",\"sealed\":\"AQI=\"}");
  const PushRequest blocked = pushRequest("k", "t", "blocked", "");
  EXPECT_TRUE(blocked.urgent);
  EXPECT_EQ(blocked.interruption, "time-sensitive");
  EXPECT_TRUE(pushRequest("k", "t", "done", "").urgent);
}

TEST(PushWire, PadFillsWithBlanksTo512) {
  Notification n = sample();
  n.text = "a full text";
  // A host of one byte serves to measure the rest. If the JSON is then S bytes long, a host of 300
  // - S + 1 bytes brings it to exactly 300.
  n.hostRef = "h";
  n.hostRef = std::string(300 - toJson(n).size() + 1, 'h');
  const std::string json = toJson(n);
  ASSERT_EQ(json.size(), 300u);
  auto padded = pad(n);
  ASSERT_TRUE(padded) << padded.error().text();
  ASSERT_EQ(padded->size(), kPlaintextSize);
  EXPECT_EQ(padded->substr(0, 300), json);
  // Blanks after the closing brace are JSON white space, so the padded block parses without being
  // stripped. 300 and 212 make the fixed 512.
  EXPECT_EQ(padded->substr(300), std::string(212, ' '));
}

TEST(PushWire, PadShortensTheTextUntilTheNoticeFits) {
  // Around its text, each of these notices takes 90 bytes plus the host. A host of 350 leaves 72
  // bytes for text; one of 330 leaves 92, which three-byte characters cannot fill evenly. 180
  // escaped brackets need 1080 bytes where 421 are free. With a host of 425 the notice is 505
  // bytes without text, but an empty text field alone adds 10 and passes 512.
  struct Case {
    const char* name;
    std::string hostRef;
    std::string text;
  } cases[] = {
      {"a long text beside a long host", std::string(350, 'h'), std::string(2000, 'x')},
      {"three-byte characters", std::string(330, 'h'), [] {
         std::string s;
         for (int i = 0; i < 700; ++i) s += "\u20ac";
         return s;
       }()},
      {"escapes count six bytes each", "h", std::string(180, '<')},
      {"a host leaving no room for any text", std::string(425, 'h'), "some words"},
  };
  for (const Case& c : cases) {
    Notification n = sample();
    n.hostRef = c.hostRef;
    n.text = c.text;
    auto padded = pad(n);
    ASSERT_TRUE(padded) << c.name << ": " << padded.error().text();
    ASSERT_EQ(padded->size(), kPlaintextSize) << c.name;
    auto parsed = base::parseJson(*padded);
    ASSERT_TRUE(parsed) << c.name;
    const std::string text = base::valueOr<std::string>(*parsed, "text", "");
    EXPECT_LE(text.size(), kTextCap) << c.name;
    EXPECT_TRUE(validUtf8(text)) << c.name;
    // Shortening takes from the end only: what is left must be a prefix of the cleaned text.
    EXPECT_TRUE(cleanText(c.text).starts_with(text)) << c.name;
    EXPECT_EQ(parsed->contains("text"), !text.empty()) << c.name;
  }
}

TEST(PushWire, PadLeavesOutTextThatCleansToNothing) {
  Notification n = sample();
  // The raw text is not empty, so whether to omit the field has to be decided after cleaning.
  n.text = " \t \u00a0 ";
  auto padded = pad(n);
  ASSERT_TRUE(padded);
  EXPECT_EQ(padded->find("\"text\""), std::string::npos);
}

TEST(PushWire, PadRefusesANoticeTooLongWithoutText) {
  Notification n = sample();
  n.hostRef = std::string(500, 'h');
  // 80 fixed bytes and a host of 500 make 580. With no text left to shorten, pad reports that size
  // instead of cutting the host.
  const std::size_t size = toJson(n).size();
  auto padded = pad(n);
  ASSERT_FALSE(padded);
  EXPECT_EQ(padded.error().text(), "notification: " + std::to_string(size) + " bytes without text, more than 512");
}

TEST(PushWire, LongNamesAreCutSoTheNoticeStillSeals) {
  // A shell titled at length used to make every notice of that shell fail.
  auto device = hpke::generateKeyPair();
  ASSERT_TRUE(device);
  Notification n = sample();
  n.shell = std::string(600, 's');
  // The direction mark takes three bytes. The full 64 letters expected below show that it is
  // dropped before the cut and not counted in it.
  n.program = "\u202e" + std::string(300, 'p');
  n.kind = std::string(100, 'k') + "\u00e9";
  n.text = "build finished";
  // With the three names cut to 64 bytes each, the notice comes to 336 bytes, so its text survives
  // whole.
  auto sealed = seal(device->publicKey, "00112233445566778899aabbccddeeff", n);
  ASSERT_TRUE(sealed) << sealed.error().text();
  EXPECT_EQ(sealed->size(), kSealedSize);
  auto plain = open(*sealed, device->privateKey, "00112233445566778899aabbccddeeff");
  ASSERT_TRUE(plain);
  auto parsed = base::parseJson(*plain);
  ASSERT_TRUE(parsed);
  EXPECT_EQ((*parsed)["shell"], std::string(64, 's'));
  EXPECT_EQ((*parsed)["program"], std::string(64, 'p'));
  EXPECT_EQ((*parsed)["kind"], std::string(64, 'k'));
  EXPECT_EQ((*parsed)["text"], "build finished");
}

TEST(PushWire, SealMakes560BytesThatTheDeviceOpens) {
  auto device = hpke::generateKeyPair();
  ASSERT_TRUE(device);
  const std::string id = "00112233445566778899aabbccddeeff";
  // No text, a short one and one past the cap must all seal to the same size, so the length does
  // not give away how much text there is.
  for (const std::string& text : {std::string(), std::string("short"), std::string(2000, 'z')}) {
    Notification n = sample();
    n.text = text;
    auto sealed = seal(device->publicKey, id, n);
    ASSERT_TRUE(sealed) << sealed.error().text();
    // 32 bytes of encapsulated key, 512 of padded JSON and a 16-byte tag make 560. Base64 turns
    // them into 187 groups of four, 748 characters.
    EXPECT_EQ(sealed->size(), kSealedSize);
    EXPECT_EQ(base::encodeBase64(*sealed).size(), 748u);
    auto plain = open(*sealed, device->privateKey, id);
    ASSERT_TRUE(plain);
    EXPECT_EQ(*plain, pad(n).value());
    // Another key id in the info, as another registration would have, does not open it.
    EXPECT_FALSE(open(*sealed, device->privateKey, "ffeeddccbbaa99887766554433221100"));
  }
}

TEST(PushWire, SealRefusesBadSealKeys) {
  struct Case {
    const char* name;
    std::string key;
    std::string message;
  } cases[] = {
      {"31 bytes", std::string(31, '\x09'), "seal key: want 32 bytes, have 31"},
      {"a key of small order", std::string(32, '\0'), "seal key: the key agreement gave all zeros"},
  };
  for (const Case& c : cases) {
    // The short key is refused for its length. The other has 32 bytes, passes that check and fails
    // in the key agreement, whose own message then follows the "seal key: " prefix.
    auto sealed = seal(c.key, "00112233445566778899aabbccddeeff", sample());
    ASSERT_FALSE(sealed) << c.name;
    EXPECT_EQ(sealed.error().text(), c.message) << c.name;
  }
}

}  // namespace
}  // namespace norvo::pushwire
