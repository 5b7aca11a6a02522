// The JSON forms of the push component's records. Written compact by a plain
// encoder; readers find members by name and ignore the rest.
#include "base/base64.h"
#include "push/push_secrets.h"

namespace norvo::push {
namespace {

// A record's text is never quoted in an error: a withdrawal record holds a private key.
base::Result<base::Json> objectOf(std::string_view text, std::string_view what) {
  // The parser's own error is dropped too, since it could carry part of the text. Valid JSON of
  // another kind, such as an array or null, fails with the same message.
  auto parsed = base::parseJson(text);
  if (!parsed || !parsed->is_object()) return base::fail(std::string(what) + " is not a JSON object");
  return std::move(*parsed);
}

// A missing member and one of the wrong type both give false, and `out` then keeps its value.
bool getString(const base::Json& j, const char* key, std::string& out) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// Only the encoding is checked, not the number of bytes that come out.
bool getBase64(const base::Json& j, const char* key, std::string& out) {
  std::string text;
  if (!getString(j, key, text)) return false;
  auto bytes = base::decodeBase64(text);
  if (!bytes) return false;
  out = std::move(*bytes);
  return true;
}

bool getBool(const base::Json& j, const char* key, bool& out) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_boolean()) return false;
  out = it->get<bool>();
  return true;
}

}  // namespace

// All four members are required. The checks stop at the first that fails, and the partly filled
// `h` is then dropped.
base::Result<PushHost> PushHost::fromJson(std::string_view text) {
  NORVO_ASSIGN_OR_RETURN(base::Json j, objectOf(text, "a push host"));
  PushHost h;
  if (!getString(j, "hostRef", h.hostRef) || !getString(j, "title", h.title) ||
      !getBase64(j, "signPublic", h.signPublic) || !getBool(j, "given", h.given))
    return base::fail("a push host needs hostRef, title, signPublic in base64 and given");
  return h;
}

std::string PushHost::toJson() const {
  base::Json j{{"hostRef", hostRef}, {"title", title}, {"signPublic", base::encodeBase64(signPublic)}, {"given", given}};
  return base::dumpLine(j);
}

base::Result<PushWithdrawal> PushWithdrawal::fromJson(std::string_view text) {
  NORVO_ASSIGN_OR_RETURN(base::Json j, objectOf(text, "a withdrawal record"));
  PushWithdrawal w;
  if (!getString(j, "deviceID", w.deviceID) || !getBase64(j, "key", w.key))
    return base::fail("a withdrawal record needs deviceID and key in base64");
  return w;
}

// The text holds the private key in base64, which hides nothing, so it must be handled as a secret
// like the key itself.
std::string PushWithdrawal::toJson() const {
  base::Json j{{"deviceID", deviceID}, {"key", base::encodeBase64(key)}};
  return base::dumpLine(j);
}

base::Result<PushEvents> PushEvents::fromJson(const base::Json& j) {
  PushEvents e{};
  auto seconds = j.is_object() ? j.find("command_seconds") : j.end();
  if (!j.is_object() || !getBool(j, "blocked", e.blocked) || !getBool(j, "done", e.done) ||
      !getBool(j, "notify", e.notify) || seconds == j.end() || !seconds->is_number_integer())
    return base::fail("push events need blocked, done, notify and command_seconds");
  // A value above INT64_MAX would wrap to a negative number in the conversion below:
  // 9223372036854775808 would become -9223372036854775808. Negative input is not stored as
  // unsigned, so it skips this test and is kept as it is.
  if (seconds->is_number_unsigned() && seconds->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
    return base::fail("command_seconds is out of range");
  e.commandSeconds = seconds->get<std::int64_t>();
  std::string whenLooking;
  // Only the exact string "send" turns holding off. A missing member, a member that is not a
  // string and an unknown word all mean hold, and none of them is an error.
  e.holdWhileLooking = !getString(j, "when_looking", whenLooking) || whenLooking != "send";
  return e;
}

// Gives a JSON value and not a line of text, matching what `fromJson` takes. `when_looking` is
// written in both cases, so reading it back gives the same flag.
base::Json PushEvents::toJson() const {
  return base::Json{{"blocked", blocked},
                    {"done", done},
                    {"notify", notify},
                    {"command_seconds", commandSeconds},
                    {"when_looking", holdWhileLooking ? "hold" : "send"}};
}

}  // namespace norvo::push
