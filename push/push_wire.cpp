/*
 * Opens sealed push notices and reads, writes and judges the JSON record inside them.
 * PushWire::open cuts the bytes into encapsulated key and ciphertext, sets up an HPKE context
 * bound to the key id, decrypts, and hands the plaintext to PushNotification::fromJson; isFresh is
 * a separate step left to the caller. Signing bytes and key ids are forwarded to the pushwire
 * module, so the device and the keeper compute them with the same code.
 */
#include "push/push_wire.h"

#include <openssl/crypto.h>

#include "base/json.h"
#include "engine/host/pushwire/hpke.h"
#include "engine/host/pushwire/pushwire.h"

namespace norvo::push {
namespace {

// The header spells out both values itself. If one side changes alone, the build stops here
// instead of the two sides disagreeing at run time.
static_assert(PushWire::kDomain == pushwire::kSignatureLabel);
static_assert(PushWire::kEncapsulatedKeySize == pushwire::hpke::kEncSize);

// Plaintext that held a notice is wiped before its memory goes back.
struct Wiped {
  std::string bytes;
  // A plain memset just before the memory is freed may be optimised away; OPENSSL_cleanse is not.
  ~Wiped() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

bool readInteger(const base::Json& object, const char* key, std::int64_t& out) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return false;
  // A number above INT64_MAX would wrap in the conversion: 18446744073709551615 would come out as
  // -1.
  if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return false;
  out = it->get<std::int64_t>();
  return true;
}

bool readString(const base::Json& object, const char* key, std::string& out) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// Missing and null both mean no value; any other type is a wrong one.
bool readOptional(const base::Json& object, const char* key, std::optional<std::string>& out) {
  auto it = object.find(key);
  // Leaves out untouched, so a fresh record keeps its empty optional.
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

}  // namespace

base::Result<PushNotification> PushNotification::fromJson(std::string_view text) {
  // The parser allows only white space after the value, but takes a zero
  // byte for the end of the text; no JSON holds one raw.
  if (text.find('\0') != std::string_view::npos) return base::fail("a notice holds a zero byte");
  auto parsed = base::parseJson(text);
  if (!parsed) return base::fail("a notice is one JSON object");
  const base::Json& j = *parsed;
  PushNotification n;
  // The chain stops at the first key that fails, and one message covers them all, so none of the
  // opened text gets into the error.
  if (!j.is_object() || !readInteger(j, "v", n.v) || !readString(j, "host_ref", n.hostRef) ||
      !readString(j, "keeper", n.keeper) || !readOptional(j, "shell", n.shell) ||
      !readOptional(j, "program", n.program) || !readString(j, "state", n.state) ||
      !readOptional(j, "kind", n.kind) || !readOptional(j, "text", n.text) || !readInteger(j, "at", n.at))
    return base::fail("a notice lacks a required key or has a value of the wrong type");
  return n;
}

std::string PushNotification::toJson() const {
  base::OrderedJson j;
  j["v"] = v;
  j["host_ref"] = hostRef;
  j["keeper"] = keeper;
  // An optional holding an empty string is still written, so it stays distinct from one without a
  // value.
  if (shell) j["shell"] = *shell;
  if (program) j["program"] = *program;
  j["state"] = state;
  if (kind) j["kind"] = *kind;
  if (text) j["text"] = *text;
  j["at"] = at;
  return base::dumpLine(j);
}

bool PushNotification::isFresh(std::int64_t now, std::optional<std::int64_t> lastShown) const {
  std::int64_t age = 0;  // how long ago, by this clock; negative when ahead
  // The time comes from the notice and can be any 64-bit number. A difference that overflows is
  // far outside both limits, so it is simply not fresh.
  if (__builtin_sub_overflow(now, at, &age)) return false;
  // With now at 10000, a notice from 6400 has age 3600 and passes, one from 6399 does not; 10300
  // gives -300 and passes, 10301 does not.
  if (age > PushWire::kMaxAge || age < -PushWire::kMaxAhead) return false;
  return !lastShown || at >= *lastShown;
}

std::expected<PushNotification, PushWire::OpenFailure> PushWire::open(std::string_view sealed,
                                                                      const X25519PrivateKey& privateKey,
                                                                      std::string_view keyID) {
  if (sealed.size() < kEncapsulatedKeySize + 1) return std::unexpected(OpenError::kTooShort);
  // The key id is part of the derivation, so a wrong one shows up as a failed decryption in the
  // next step.
  auto context = pushwire::hpke::setupBaseR(sealed.substr(0, kEncapsulatedKeySize), privateKey.keyPair(),
                                            pushwire::sealInfo(keyID));
  if (!context) return std::unexpected(std::move(context).error());
  auto opened = context->open("", sealed.substr(kEncapsulatedKeySize));
  if (!opened) return std::unexpected(std::move(opened).error());
  // Takes the bytes over before parsing, so they are wiped whether the notice parses or not.
  const Wiped plaintext{std::move(*opened)};
  auto notification = PushNotification::fromJson(plaintext.bytes);
  if (!notification) return std::unexpected(OpenError::kNotJson);
  return std::move(*notification);
}

std::string PushWire::signingBytes(std::string_view method, std::string_view path, std::string_view time,
                                   std::string_view nonce, std::string_view body) {
  return pushwire::signedBytes(method, path, time, nonce, body);
}

std::string PushWire::keyID(std::string_view publicKey) { return pushwire::keyId(publicKey); }

std::string PushWire::deviceTag(std::string_view clientID) { return pushwire::keyId(clientID); }

std::string describe(const PushWire::OpenFailure& failure) {
  if (const auto* error = std::get_if<base::Error>(&failure)) return error->text();
  // There is no default label, so a compiler that checks switches can point out a new OpenError
  // without a text.
  switch (std::get<PushWire::OpenError>(failure)) {
    case PushWire::OpenError::kTooShort:
      return "too short";
    case PushWire::OpenError::kNotJson:
      return "not JSON";
  }
  return "unknown";
}

}  // namespace norvo::push
