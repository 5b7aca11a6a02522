// Public keys and the two OpenSSH line formats that hold them:
//
//   known_hosts:      [@revoked|@cert-authority] names type base64 [comment]
//   authorized_keys:  [options] type base64 [comment]
//
// A key is kept as its type name and its SSH wire form (RFC 4253 §6.6); the
// blob is checked by libssh's key import, so a line whose base64 decodes to
// something that is no key of its type does not parse. Base64 here is the
// standard alphabet with padding; fingerprints drop the padding, as
// ssh-keygen prints them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace norvo::sshc {

struct PublicKey {
  std::string type;  // "ssh-ed25519", "ecdsa-sha2-nistp256", "ssh-rsa", ...
  std::string blob;  // the SSH wire form

  bool operator==(const PublicKey&) const = default;
  // The blob in standard Base64 with padding (the "blob text").
  std::string base64() const;
  // "type base64": the authorized_keys form without options, comment or newline.
  std::string authorized() const;
};

// A key from its type name and Base64 blob; fails unless libssh reads the
// blob as a key of that type.
[[nodiscard]] base::Result<PublicKey> parseKey(std::string_view type, std::string_view base64);
// A key from its wire form (the type is read from the blob).
[[nodiscard]] base::Result<PublicKey> keyFromBlob(std::string blob);

// "SHA256:" and the unpadded Base64 of the SHA-256 of the wire form.
std::string fingerprint(const PublicKey& key);
// "ED25519 SHA256:...", "ECDSA P-256 SHA256:...", "RSA SHA256:...".
std::string keyName(const PublicKey& key);

enum class Marker { kNone, kRevoked, kCertAuthority };

// One entry of a known_hosts file; the key is left as text until it is
// needed, so a lookup parses only the keys of the entries that match.
struct KnownHostLine {
  Marker marker = Marker::kNone;
  std::string names;  // the comma-separated patterns, or one hashed "|1|salt|hash"
  std::string type;
  std::string base64;

  [[nodiscard]] base::Result<PublicKey> key() const { return parseKey(type, base64); }
};

// The fields of a known_hosts line; fails for a line that is blank, a
// comment, or short of fields (callers skip those).
[[nodiscard]] base::Result<KnownHostLine> parseKnownHostLine(std::string_view line);

// Whether a known_hosts entry's names take `name` ("host" or "[host]:port"):
// hashed names by HMAC-SHA1, patterns with * and ? ignoring case, a negated
// pattern that matches excludes the entry.
bool namesMatch(std::string_view names, std::string_view name);

// "|1|" salt "|" hash of `name` with a fresh salt, as ssh-keygen -H writes it.
std::string hashName(std::string_view name);

struct AuthorizedKey {
  std::string options;  // as written, empty for none
  PublicKey key;
  std::string comment;
};
[[nodiscard]] base::Result<AuthorizedKey> parseAuthorizedKey(std::string_view line);

std::string base64Encode(std::string_view bytes);
[[nodiscard]] base::Result<std::string> base64Decode(std::string_view text);

}  // namespace norvo::sshc
