/*
 * Produces the signed and sealed parts of a push: request fields, signature input, key ids, shell
 * tags and the sealed notice. `seal` pads a notice and encrypts it through hpke, `pushRequest`
 * wraps the result with its delivery hints, and `sign` covers the body once it is serialised. The
 * validators and `parseSeconds` check text in its strict form and change nothing.
 */
#include "engine/host/pushwire/pushwire.h"

#include <algorithm>
#include <charconv>

#include "base/base64.h"
#include "engine/host/pushwire/crypto.h"
#include "engine/host/pushwire/hpke.h"

namespace norvo::pushwire {

PushRequest pushRequest(std::string keyId, std::string tag, std::string_view state, std::string_view sealed) {
  PushRequest r;
  r.keyId = std::move(keyId);
  r.tag = std::move(tag);
  // A state other than the two named here, such as "done", comes out urgent but "active".
  r.urgent = state != "command";
  r.interruption = state == "blocked" ? "time-sensitive" : "active";
  r.sealed = base::encodeBase64(sealed);
  return r;
}

std::string signedBytes(std::string_view method, std::string_view path, std::string_view time, std::string_view nonce,
                        std::string_view body) {
  std::string out;
  // The zero bytes fix where each field ends: without them "ab" and "c" would sign the same as "a"
  // and "bc". The body comes last and needs no terminator.
  for (std::string_view part : {kSignatureLabel, method, path, time, nonce}) {
    out.append(part);
    out.push_back('\0');
  }
  out.append(body);
  return out;
}

base::Result<std::string> sign(std::string_view seed, std::string_view body, std::string_view method,
                               std::string_view path, std::string_view time, std::string_view nonce) {
  return crypto::ed25519Sign(seed, signedBytes(method, path, time, nonce, body));
}

std::string keyId(std::string_view publicKey) { return crypto::hex(crypto::sha256(publicKey).substr(0, 16)); }

// Uppercase hex is refused, since `keyId` writes lowercase and one key should have a single
// spelling.
bool isKeyId(std::string_view id) {
  return id.size() == 32 && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// The permitted characters leave out "/", "." and "%", so an identifier stays within one path
// segment.
bool isDeviceId(std::string_view id) {
  return !id.empty() && id.size() <= kDeviceIdCap && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
         });
}

std::optional<std::int64_t> parseSeconds(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  // A lone sign leaves no digits and is refused here, which also guarantees that `text` is not
  // empty below.
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  // from_chars takes a minus but no plus; it refuses what 64 bits cannot hold.
  const char* from = text.front() == '+' ? text.data() + 1 : text.data();
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(from, text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

base::Result<std::string> tag(std::string_view seed, std::string_view keeperId) {
  if (seed.size() != crypto::kKeySize) return base::fail("the signing seed has 32 bytes, not " + std::to_string(seed.size()));
  // The MAC key is derived under its own label, so the signing seed is never used directly as an
  // HMAC key.
  const std::string key = crypto::hkdfExpand(crypto::hkdfExtract("", seed), kTagLabel, crypto::kHashSize);
  return crypto::hex(crypto::hmacSha256(key, keeperId));
}

// Enters the key schedule, so a recipient must rebuild it with the same key id; any other id
// yields different keys and opening fails.
std::string sealInfo(std::string_view keyId) {
  std::string info(kSignatureLabel);
  info.push_back('\0');
  info.append(keyId);
  return info;
}

base::Result<std::string> seal(std::string_view sealKey, std::string_view keyId, const Notification& n) {
  if (sealKey.size() != crypto::kKeySize)
    return base::fail("seal key", base::Error("want 32 bytes, have " + std::to_string(sealKey.size())));
  NORVO_ASSIGN_OR_RETURN(std::string plaintext, pad(n));
  // Each call draws a new ephemeral key, so sealing one notice twice gives different bytes.
  auto sender = hpke::setupBaseS(sealKey, sealInfo(keyId));
  if (!sender) return base::fail("seal key", sender.error());
  NORVO_ASSIGN_OR_RETURN(std::string ciphertext, sender->context.seal("", plaintext));
  // 32 bytes of key, 512 of padded notice and a 16-byte tag make 560, whatever the text's length.
  return sender->enc + ciphertext;
}

}  // namespace norvo::pushwire
