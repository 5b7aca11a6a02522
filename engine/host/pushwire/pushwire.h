// The sealed push format: everything that crosses from a host's keeper to
// the push relay and on to the user's device.
//
//   request   POST /v1/push with a compact JSON `PushRequest`, signed with the
//             registration's Ed25519 key over `signedBytes`
//   key id    the first 16 bytes of SHA-256 of a public key, in hex
//   tag       HMAC-SHA256 of the keeper id under a key drawn from the seed:
//             stable per shell and registration, opaque to the relay
//   sealed    HPKE (see hpke.h) of one `Notification` padded to 512 bytes,
//             for the device's X25519 key: 32 bytes of encapsulated key and
//             528 of ciphertext, 560 in all (748 in Base64)
//
// The labels below are part of the format: every side that writes or opens
// it uses these bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace norvo::pushwire {

// Opens every signed request and every seal's info.
inline constexpr std::string_view kSignatureLabel = "Tovrel push v1";
// The HKDF info of the per-shell tag, and nothing else.
inline constexpr std::string_view kTagLabel = "Tovrel push shell tag 1";
static_assert(kTagLabel.size() == 23);

inline constexpr std::size_t kPlaintextSize = 512;
inline constexpr std::size_t kSealedSize = 560;
inline constexpr std::size_t kTextCap = 180;          // bytes of a notice's text
inline constexpr std::size_t kNameCap = 64;           // bytes of its shell, program and kind
inline constexpr std::size_t kRequestNonceSize = 16;  // random bytes of a request's nonce
inline constexpr std::string_view kPushPath = "/v1/push";

// The sealed content of one notice. Empty strings are left out when written,
// but for the fields always written.
struct Notification {
  std::int64_t v = 1;
  std::string hostRef;
  std::string keeper;   // the shell's keeper id, 16 hex digits
  std::string shell;
  std::string program;
  std::string state;    // "blocked", "done", "notify" or "command"
  std::string kind;     // for "blocked": what the agent waits for
  std::string text;
  std::int64_t at = 0;  // seconds since 1970 by the relay's clock
};

// The body of a POST to kPushPath.
struct PushRequest {
  std::string keyId;
  std::string tag;
  bool urgent = true;
  std::string interruption;
  std::string sealed;  // standard Base64
};

// A request for `state`: "command" notices are not urgent, "blocked" ones are time-sensitive.
PushRequest pushRequest(std::string keyId, std::string tag, std::string_view state, std::string_view sealed);

// Compact JSON with the keys in the order above; the escapes are those of
// `writeJsonString`.
std::string toJson(const Notification& n);
std::string toJson(const PushRequest& r);
// A JSON string literal. Besides the usual escapes, "<", ">", "&", U+2028
// and U+2029 are written as \u escapes, and invalid UTF-8 as \ufffd.
void writeJsonString(std::string& out, std::string_view s);

// The bytes a request's signature covers: label, method, path, time and
// nonce, each followed by a zero byte, then the body as sent.
std::string signedBytes(std::string_view method, std::string_view path, std::string_view time, std::string_view nonce,
                        std::string_view body);
// The Ed25519 signature over signedBytes by the key of the 32-byte seed.
[[nodiscard]] base::Result<std::string> sign(std::string_view seed, std::string_view body, std::string_view method,
                                             std::string_view path, std::string_view time, std::string_view nonce);

// 32 lowercase hex digits naming a public key.
std::string keyId(std::string_view publicKey);
// Whether `id` is what keyId makes.
bool isKeyId(std::string_view id);

// The longest device identifier a relay gives.
inline constexpr std::size_t kDeviceIdCap = 128;
// Whether `id` is a device identifier as a relay makes them: 1 to
// kDeviceIdCap of [A-Za-z0-9_-]. Only such an identifier goes into a path.
bool isDeviceId(std::string_view id);

// The decimal Unix seconds of "X-Push-Time" and "X-Push-Server-Time": one
// optional sign, then digits, within 64 bits. Anything else is no time:
// blanks, a second sign ("+-5"), a number too large.
std::optional<std::int64_t> parseSeconds(std::string_view text);
// 64 lowercase hex digits naming one shell for one registration.
[[nodiscard]] base::Result<std::string> tag(std::string_view seed, std::string_view keeperId);

// The notice's text as it may be shown: valid UTF-8 without controls or
// bidirectional overrides, white space folded to single blanks and trimmed,
// at most kTextCap bytes cut at a character's start.
std::string cleanText(std::string_view text);

// The notice as exactly kPlaintextSize bytes: its JSON, shortened by its
// text where needed, then blanks. Shell, program and kind are cleaned and
// cut to kNameCap bytes first, so that no name can push the notice past the
// size. Fails when the notice is too long even without text.
[[nodiscard]] base::Result<std::string> pad(Notification n);

// The HPKE info of a seal for the key `keyId`.
std::string sealInfo(std::string_view keyId);

// The sealed notice for the device's X25519 key `sealKey`: the encapsulated
// key, then the padded notice sealed once with empty associated data.
[[nodiscard]] base::Result<std::string> seal(std::string_view sealKey, std::string_view keyId, const Notification& n);

}  // namespace norvo::pushwire
