// Registrations and the other records of the push folder, as JSON.
#include "engine/host/push/push.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "base/base64.h"
#include "engine/host/pushwire/crypto.h"
#include "engine/host/pushwire/pushwire.h"

namespace norvo::push {
namespace {

using base::Json;

// Reads `key` into `into` when present and not null; a value of another type fails.
template <class T>
base::Status field(const Json& object, const char* key, T& into) {
  // An absent key and a null both leave `into` as it was, so the default set by the caller stands.
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return {};
  bool fits = false;
  // bool has to be tested before the integral branch, because std::is_integral_v<bool> is true and
  // a JSON true would otherwise be refused. For an integer, 30 fits but 1.5 and "30" do not; a
  // list fits only if each element is a string.
  if constexpr (std::is_same_v<T, std::string>) fits = it->is_string();
  else if constexpr (std::is_same_v<T, bool>) fits = it->is_boolean();
  else if constexpr (std::is_integral_v<T>) fits = it->is_number_integer();
  else if constexpr (std::is_same_v<T, std::vector<std::string>>)
    fits = it->is_array() && std::all_of(it->begin(), it->end(), [](const Json& e) { return e.is_string(); });
  if (!fits) return base::fail(std::string(key) + " has the wrong type");
  into = it->template get<T>();
  return {};
}

// Without an events object each kind of notice stays off. An error names just the inner key, as in
// "blocked has the wrong type", and may leave `into` partly filled; the callers drop the whole
// record then.
base::Status events(const Json& object, Events& into) {
  auto it = object.find("events");
  if (it == object.end() || it->is_null()) return {};
  if (!it->is_object()) return base::fail("events has the wrong type");
  NORVO_TRY(field(*it, "blocked", into.blocked));
  NORVO_TRY(field(*it, "done", into.done));
  NORVO_TRY(field(*it, "notify", into.notify));
  NORVO_TRY(field(*it, "command_seconds", into.commandSeconds));
  NORVO_TRY(field(*it, "when_looking", into.whenLooking));
  return {};
}

// Valid JSON that is an array, a string or a number is refused here, so the callers can look up
// keys without asking again.
base::Result<Json> object(std::string_view text) {
  NORVO_ASSIGN_OR_RETURN(Json json, base::parseJson(text));
  if (!json.is_object()) return base::fail("not a JSON object");
  return json;
}

// The switches and the seconds are written even when false or 0; when_looking appears only when
// set.
base::OrderedJson toJson(const Events& e) {
  base::OrderedJson out = base::OrderedJson::object();
  out["blocked"] = e.blocked;
  out["done"] = e.done;
  out["notify"] = e.notify;
  out["command_seconds"] = e.commandSeconds;
  base::setOmitEmpty(out, "when_looking", e.whenLooking);
  return out;
}

// Used for the signing seed and the seal key, both 32 bytes long. The result does not tell bad
// Base64 from a wrong length; the caller names the key that failed.
std::optional<std::string> decode32(std::string_view base64) {
  auto bytes = base::decodeBase64(base64);
  if (!bytes || bytes->size() != 32) return std::nullopt;
  return bytes;
}

}  // namespace

// The tag becomes a file name in the push folder, so "/" and "." are not allowed: it can neither
// lead to another folder nor blur the ".json" and ".state" endings.
bool isDeviceTag(std::string_view tag) {
  return tag.size() >= kTagMin && tag.size() <= kTagMax && std::all_of(tag.begin(), tag.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
         });
}

bool isFingerprint(std::string_view text) {
  // 32 pairs of digits, each with a colon except the last: 32 * 3 - 1 = 95 characters.
  if (text.size() != 32 * 3 - 1) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
    // Positions 2, 5, 8 and so on hold the colons, the others a hex digit: in "AB:CD" index 2 is
    // the colon and 0, 1, 3 and 4 are digits.
    if (i % 3 == 2 ? c != ':' : !hex) return false;
  }
  return true;
}

// Both fields empty is valid. The CA text is only searched for the PEM header; the certificate
// itself is not decoded here. The errors name the field and leave out its content.
base::Status checkPin(const RelayPin& pin) {
  if (!pin.fingerprint.empty() && !isFingerprint(pin.fingerprint)) return base::fail("relay pin");
  if (!pin.caPem.empty() && pin.caPem.find("-----BEGIN CERTIFICATE-----") == std::string::npos)
    return base::fail("relay ca");
  return {};
}

// Everything is decoded into locals and moved into `r` after the last check, so a failure leaves
// the decoded fields untouched. The errors say which key is wrong, never its value.
base::Status parse(Registration& r) {
  auto seed = decode32(r.signKey);
  if (!seed) return base::fail("sign key");
  auto publicKey = pushwire::crypto::ed25519Public(*seed);
  if (!publicKey) return base::fail("sign key");
  auto sealKey = decode32(r.sealKey);
  if (!sealKey) return base::fail("seal key");
  // The key id is worked out again from the seed, so a file whose id and signing key do not belong
  // together is refused.
  if (pushwire::keyId(*publicKey) != r.keyId) return base::fail("key id");
  NORVO_TRY(checkRelay(r.relay));
  NORVO_TRY(checkPin(r.relayPin));
  r.seed = std::move(*seed);
  r.publicKey = std::move(*publicKey);
  r.sealKeyBytes = std::move(*sealKey);
  return {};
}

// The result contains the signing seed, so it belongs in the private file and not in an answer.
// The decoded fields and the tag are left out; the tag is the file's name.
base::OrderedJson toJson(const Registration& r) {
  base::OrderedJson out = base::OrderedJson::object();
  out["version"] = r.version;
  out["relay"] = r.relay;
  base::setOmitEmpty(out, "relay_pin", r.relayPin.fingerprint);
  base::setOmitEmpty(out, "relay_ca", r.relayPin.caPem);
  out["key_id"] = r.keyId;
  out["sign_key"] = r.signKey;
  out["seal_key"] = r.sealKey;
  out["host_ref"] = r.hostRef;
  base::setOmitEmpty(out, "owners", r.owners);
  out["events"] = toJson(r.events);
  return out;
}

base::Result<Registration> registrationFromJson(std::string_view text) {
  NORVO_ASSIGN_OR_RETURN(Json json, object(text));
  Registration r;
  // Overrides the struct's default of 1, so that a file without a version is not taken for version
  // 1 and registrations() passes it over.
  r.version = 0;
  NORVO_TRY(field(json, "version", r.version));
  NORVO_TRY(field(json, "relay", r.relay));
  NORVO_TRY(field(json, "relay_pin", r.relayPin.fingerprint));
  NORVO_TRY(field(json, "relay_ca", r.relayPin.caPem));
  NORVO_TRY(field(json, "key_id", r.keyId));
  NORVO_TRY(field(json, "sign_key", r.signKey));
  NORVO_TRY(field(json, "seal_key", r.sealKey));
  NORVO_TRY(field(json, "host_ref", r.hostRef));
  NORVO_TRY(field(json, "owners", r.owners));
  NORVO_TRY(events(json, r.events));
  // Only the types have been checked so far; parse() has to accept the record before its keys are
  // used.
  return r;
}

// Checks types, not values: a missing device_tag comes out as an empty string, which isDeviceTag()
// refuses. Unknown keys are ignored.
base::Result<AddRequest> addRequestFromJson(std::string_view text) {
  NORVO_ASSIGN_OR_RETURN(Json json, object(text));
  AddRequest r;
  NORVO_TRY(field(json, "device_tag", r.deviceTag));
  NORVO_TRY(field(json, "relay", r.relay));
  NORVO_TRY(field(json, "relay_pin", r.relayPin.fingerprint));
  NORVO_TRY(field(json, "relay_ca", r.relayPin.caPem));
  NORVO_TRY(field(json, "seal_key", r.sealKey));
  NORVO_TRY(field(json, "host_ref", r.hostRef));
  NORVO_TRY(field(json, "owners", r.owners));
  NORVO_TRY(events(json, r.events));
  NORVO_TRY(field(json, "new_key", r.newKey));
  return r;
}

base::OrderedJson toJson(const AddResult& r) {
  base::OrderedJson out = base::OrderedJson::object();
  out["key_id"] = r.keyId;
  out["public"] = r.publicKey;
  base::setOmitEmpty(out, "replaced", r.replaced);
  return out;
}

base::OrderedJson toJson(const ListEntry& e) {
  base::OrderedJson out = base::OrderedJson::object();
  out["device_tag"] = e.deviceTag;
  out["key_id"] = e.keyId;
  out["host_ref"] = e.hostRef;
  out["relay"] = e.relay;
  base::setOmitEmpty(out, "given_up", e.givenUp);
  return out;
}

// Zeros and false are omitted, so a default State becomes "{}".
base::OrderedJson toJson(const State& s) {
  base::OrderedJson out = base::OrderedJson::object();
  base::setOmitEmpty(out, "unknown_since", s.unknownSince);
  base::setOmitEmpty(out, "next_try", s.nextTry);
  base::setOmitEmpty(out, "given_up", s.givenUp);
  return out;
}

base::Result<std::vector<Registration>> registrations() {
  NORVO_ASSIGN_OR_RETURN(std::string folder, dir());
  if (auto checked = checkDir(folder, false); !checked) {
    // A folder that was never made means no registrations. Any other fault, such as a folder open
    // to others, is an error.
    if (checked.error().findCode(ENOENT) != nullptr) return std::vector<Registration>{};
    return std::unexpected(checked.error());
  }
  std::vector<std::string> names;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      std::string_view name = e->d_name;
      if (name.ends_with(".json")) names.emplace_back(name);
    }
    ::closedir(d);
  } else {
    return base::failErrno(folder, errno);
  }
  // readdir promises no order; sorting gives the same one on each call.
  std::sort(names.begin(), names.end());
  std::vector<Registration> out;
  for (const std::string& name : names) {
    // Drops the five characters of ".json": "device-tag.json" gives "device-tag", and a file named
    // just ".json" gives an empty tag, which is refused.
    const std::string tag = name.substr(0, name.size() - 5);
    if (!isDeviceTag(tag)) continue;
    auto text = readPrivate(folder + "/" + name);
    if (!text) continue;
    auto r = registrationFromJson(*text);
    // The order matters: the version is read only from a record that was decoded, and parse() then
    // fills the fields the sender signs and seals with. A file that fails is skipped, so it cannot
    // hide the others.
    if (!r || r->version != 1 || !parse(*r)) continue;
    r->tag = tag;
    out.push_back(std::move(*r));
  }
  return out;
}

}  // namespace norvo::push
