/*
 * Cuts known_hosts and authorized_keys lines into fields and turns their key text into checked
 * keys. The line parsers trim the line and take blank-separated fields off its front; parseKey
 * then decodes the Base64, compares the type inside the blob with the stated one and has libssh
 * import the result. keyFromBlob encodes its blob first so that it passes through the same checks.
 * hashName writes the hashed form that namesMatch reads, both through hmacSHA1. No state is kept
 * between calls.
 */
#include "core/sshc/key_lines.h"

#include <libssh/libssh.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cctype>
#include <memory>
#include <optional>

#include "core/sshconfig/sshconfig.h"

namespace norvo::sshc {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t'; }

// The next blank-separated field of `rest`, which moves past it.
std::string_view field(std::string_view& rest) {
  while (!rest.empty() && isSpace(rest.front())) rest.remove_prefix(1);
  std::size_t end = 0;
  while (end < rest.size() && !isSpace(rest[end])) ++end;
  // With nothing but blanks left this is an empty view, which is how callers notice a missing
  // field.
  std::string_view out = rest.substr(0, end);
  rest.remove_prefix(end);
  return out;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// The type name at the start of a wire-form key.
std::optional<std::string> blobType(std::string_view blob) {
  if (blob.size() < 4) return std::nullopt;
  // The length is a big-endian 32-bit number: bytes 0, 0, 0, 11 give n = 11, and the next 11 bytes
  // spell "ssh-ed25519". The casts to uint8_t keep a byte of 0x80 or more from being sign-extended
  // over the higher bits.
  std::uint32_t n = (std::uint32_t(std::uint8_t(blob[0])) << 24) | (std::uint32_t(std::uint8_t(blob[1])) << 16) |
                    (std::uint32_t(std::uint8_t(blob[2])) << 8) | std::uint32_t(std::uint8_t(blob[3]));
  // Compared with size - 4, which cannot go below zero after the check above; n + 4 could wrap for
  // a huge n.
  if (n > blob.size() - 4) return std::nullopt;
  return std::string(blob.substr(4, n));
}

std::string hmacSHA1(std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  std::size_t len = 0;
  if (EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA1", nullptr, key.data(), key.size(),
                reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, sizeof out, &len) == nullptr)
    return {};
  return std::string(reinterpret_cast<char*>(out), len);
}

bool knownKeyType(std::string_view type) {
  return ssh_key_type_from_name(std::string(type).c_str()) != SSH_KEYTYPE_UNKNOWN;
}

}  // namespace

std::string base64Encode(std::string_view bytes) {
  // Each started group of three bytes takes four characters, so a 20-byte hash needs 4 * (22 / 3)
  // = 28. EVP_EncodeBlock also writes a closing NUL, which falls on the string's own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

base::Result<std::string> base64Decode(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return base::fail("bad base64");
  std::string out(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return base::fail("bad base64");
  // EVP_DecodeBlock counts padding as zero bytes: "QQ==" gives n = 3, and taking off its two pads
  // leaves the one real byte.
  std::size_t pad = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

std::string PublicKey::base64() const { return base64Encode(blob); }
std::string PublicKey::authorized() const { return type + " " + base64(); }

base::Result<PublicKey> parseKey(std::string_view type, std::string_view text) {
  auto blob = base64Decode(text);
  if (!blob) return base::fail("the key is not base64");
  // A blob too short to hold a type gives nullopt, which equals no string, so it is refused here
  // as well.
  if (blobType(*blob) != std::string(type)) return base::fail("the key is not of its type");
  enum ssh_keytypes_e kind = ssh_key_type_from_name(std::string(type).c_str());
  if (kind == SSH_KEYTYPE_UNKNOWN) return base::fail("an unknown key type");
  ssh_key key = nullptr;
  if (ssh_pki_import_pubkey_base64(std::string(text).c_str(), kind, &key) != SSH_OK)
    return base::fail("the key does not parse");
  // The import serves as a test only: libssh's key is freed at once, and the decoded blob is what
  // the result keeps.
  ssh_key_free(key);
  return PublicKey{std::string(type), std::move(*blob)};
}

base::Result<PublicKey> keyFromBlob(std::string blob) {
  auto type = blobType(blob);
  if (!type) return base::fail("the key does not parse");
  return parseKey(*type, base64Encode(blob));
}

std::string fingerprint(const PublicKey& key) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(key.blob.data()), key.blob.size(), digest);
  // A 32-byte digest encodes to 44 characters with one pad, so 43 are left after the loop.
  std::string text = base64Encode(std::string_view(reinterpret_cast<char*>(digest), sizeof digest));
  while (text.ends_with('=')) text.pop_back();
  return "SHA256:" + text;
}

std::string keyName(const PublicKey& key) {
  // A type without a short name below loses a leading "ssh-" or stays whole, as
  // "ecdsa-sha2-nistp384" does.
  std::string type = key.type;
  if (type == "ssh-ed25519")
    type = "ED25519";
  else if (type == "ecdsa-sha2-nistp256")
    type = "ECDSA P-256";
  else if (type == "ssh-rsa")
    type = "RSA";
  else if (type.starts_with("ssh-"))
    type.erase(0, 4);
  return type + " " + fingerprint(key);
}

base::Result<KnownHostLine> parseKnownHostLine(std::string_view line) {
  std::string_view rest = trimmed(line);
  if (rest.empty() || rest.front() == '#') return base::fail("no entry");
  KnownHostLine entry;
  std::string_view first = field(rest);
  if (first.starts_with('@')) {
    if (first == "@revoked")
      entry.marker = Marker::kRevoked;
    else if (first == "@cert-authority")
      entry.marker = Marker::kCertAuthority;
    else
      return base::fail("an unknown marker");
    first = field(rest);
  }
  entry.names = first;
  entry.type = field(rest);
  // Whatever follows this field is the line's comment; it stays in `rest` and is dropped.
  entry.base64 = field(rest);
  if (entry.names.empty() || entry.type.empty() || entry.base64.empty()) return base::fail("a line short of fields");
  return entry;
}

bool namesMatch(std::string_view names, std::string_view name) {
  // A hashed field is taken as one name, so commas are not looked for. The hash covers the exact
  // bytes of the name, so unlike a pattern it does not ignore case.
  if (names.starts_with("|1|")) {
    std::string_view rest = names.substr(3);
    auto bar = rest.find('|');
    if (bar == std::string_view::npos) return false;
    auto salt = base64Decode(rest.substr(0, bar));
    auto hash = base64Decode(rest.substr(bar + 1));
    return salt && hash && hmacSHA1(*salt, name) == *hash;
  }
  bool any = false;
  while (!names.empty()) {
    auto comma = names.find(',');
    std::string_view pattern = names.substr(0, comma);
    names = comma == std::string_view::npos ? std::string_view() : names.substr(comma + 1);
    if (pattern.starts_with('!')) {
      // A negated match decides at once, wherever it stands in the list. A list of negated
      // patterns alone matches nothing, since only a positive one sets `any`.
      if (sshconfig::glob(pattern.substr(1), name)) return false;
    } else if (sshconfig::glob(pattern, name)) {
      any = true;
    }
  }
  return any;
}

std::string hashName(std::string_view name) {
  unsigned char salt[SHA_DIGEST_LENGTH];
  RAND_bytes(salt, sizeof salt);
  std::string_view s(reinterpret_cast<char*>(salt), sizeof salt);
  return "|1|" + base64Encode(s) + "|" + base64Encode(hmacSHA1(s, name));
}

base::Result<AuthorizedKey> parseAuthorizedKey(std::string_view line) {
  std::string_view rest = trimmed(line);
  if (rest.empty() || rest.front() == '#') return base::fail("no key");
  AuthorizedKey out;
  // The first field is read from a copy, so `rest` still begins at the options when that field is
  // no key type.
  std::string_view copy = rest;
  if (!knownKeyType(field(copy))) {
    // Options run to the first blank outside double quotes.
    std::size_t i = 0;
    bool quoted = false;
    for (; i < rest.size() && (quoted || !isSpace(rest[i])); ++i) {
      // Inside quotes a backslash takes the next character with it, so an escaped quote does not
      // end the string.
      if (rest[i] == '\\' && quoted && i + 1 < rest.size())
        ++i;
      else if (rest[i] == '"')
        quoted = !quoted;
    }
    if (quoted) return base::fail("an unclosed quote in the options");
    out.options = rest.substr(0, i);
    rest.remove_prefix(i);
  }
  // After an unknown key type, which the branch above took for options, the Base64 text lands here
  // as the type and parseKey refuses it.
  std::string_view type = field(rest);
  std::string_view blob = field(rest);
  NORVO_ASSIGN_OR_RETURN(out.key, parseKey(type, blob));
  out.comment = trimmed(rest);
  return out;
}

}  // namespace norvo::sshc
