// What a device reads of the sealed push format, and the record a sealed
// notice carries.
//
// A host's keeper seals each notice for one device: HPKE base mode (RFC 9180,
// DHKEM(X25519, HKDF-SHA256), HKDF-SHA256, ChaCha20-Poly1305) with the info
// "Tovrel push v1", a zero byte and the key id of the host's registration, no
// associated data, one message per context. The sealed bytes are the 32-byte
// encapsulated key followed by the ciphertext and its 16-byte tag; the
// plaintext is one JSON `PushNotification`, padded by hosts with spaces to
// 512 bytes (560 sealed). Sealing and the primitives live with the keeper's
// side (engine/host/pushwire); this is the receiving half, built on the same
// HPKE module, so the two cannot drift apart.
//
// Everything here is a pure function of its arguments and safe on any thread.
// No function here logs: sealed bytes, keys and opened text are secret.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.h"
#include "push/push_keys.h"

namespace norvo::push {

// The record a sealed notice carries. Strings are as the host wrote them.
struct PushNotification {
  std::int64_t v = 1;                  // "v": the record's version; nothing rests on it
  std::string hostRef;                 // "host_ref"
  std::string keeper;                  // "keeper": the shell's keeper id
  std::optional<std::string> shell;    // "shell"
  std::optional<std::string> program;  // "program": for a coding agent, its command name
  std::string state;                   // "state": "blocked", "done", "command", "notify", or another word
  std::optional<std::string> kind;     // "kind": for "blocked", what the program waits for
  std::optional<std::string> text;     // "text"
  std::int64_t at = 0;                 // "at": seconds since 1970 by the relay's clock

  bool operator==(const PushNotification&) const = default;

  // One JSON object with the required keys of the right types; unknown keys
  // are ignored, optional ones may be missing or null, and only white space
  // may follow the object.
  [[nodiscard]] static base::Result<PushNotification> fromJson(std::string_view text);
  // Compact JSON in field order, without the optional fields that have no value.
  std::string toJson() const;

  // Whether it may be shown now: at most an hour old and at most five minutes
  // ahead (bounds included), and not older than the last notice shown for
  // the same keeper (the same time may be shown again).
  bool isFresh(std::int64_t now, std::optional<std::int64_t> lastShown) const;
};

struct PushWire {
  static constexpr std::string_view kDomain = "Tovrel push v1";
  static constexpr std::string_view kTimeHeader = "X-Push-Time";
  static constexpr std::string_view kNonceHeader = "X-Push-Nonce";
  static constexpr std::string_view kSignatureHeader = "X-Push-Signature";
  static constexpr std::string_view kKeyHeader = "X-Push-Key";  // hosts' posts only
  static constexpr std::string_view kServerTimeHeader = "X-Push-Server-Time";
  static constexpr std::size_t kEncapsulatedKeySize = 32;
  static constexpr std::int64_t kMaxAge = 3600;   // seconds a notice may be old
  static constexpr std::int64_t kMaxAhead = 300;  // seconds it may be ahead of this clock

  // Failures of the wire format itself; the HPKE layer's own failures come as
  // its base::Error.
  enum class OpenError { kTooShort, kNotJson };
  using OpenFailure = std::variant<OpenError, base::Error>;

  // Opens a sealed notice with this device's seal key and the key id that
  // the push names. Fewer than 33 bytes: kTooShort, nothing decrypted; a
  // key or ciphertext that does not open: the HPKE layer's error; a
  // plaintext that is no notice: kNotJson. Nothing else is checked.
  [[nodiscard]] static std::expected<PushNotification, OpenFailure> open(std::string_view sealed,
                                                                         const X25519PrivateKey& privateKey,
                                                                         std::string_view keyID);

  // The bytes a relay request's signature covers: domain, method, path
  // (from "/v1/"), time (decimal Unix seconds) and nonce (as sent), each
  // followed by a zero byte, then the body as sent.
  static std::string signingBytes(std::string_view method, std::string_view path, std::string_view time,
                                  std::string_view nonce, std::string_view body);
  // 32 lowercase hex digits: the first 16 bytes of SHA-256 of the raw public key.
  static std::string keyID(std::string_view publicKey);
  // The name under which a host files its registration for the client: the
  // key id of the client identifier's UTF-8 bytes.
  static std::string deviceTag(std::string_view clientID);
};

// "too short" or "not JSON"; for the HPKE layer's failure, its text.
std::string describe(const PushWire::OpenFailure& failure);

}  // namespace norvo::push
