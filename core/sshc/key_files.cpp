#include "core/sshc/key_files.h"

#include <openssl/crypto.h>


#include <fmt/format.h>

#include "base/private_file.h"
#include "core/sshc/wire.h"

namespace norvo::sshc {
namespace {

constexpr std::string_view kOpensshBegin = "-----BEGIN OPENSSH PRIVATE KEY-----";
constexpr std::string_view kOpensshEnd = "-----END OPENSSH PRIVATE KEY-----";
constexpr std::string_view kOpensshMagic{"openssh-key-v1\0", 15};

// The binary body of an openssh-key-v1 file, or empty.
std::string opensshBody(std::string_view file) {
  auto begin = file.find(kOpensshBegin);
  auto end = file.find(kOpensshEnd);
  if (begin == std::string_view::npos || end == std::string_view::npos || end < begin) return {};
  std::string text;
  for (char c : file.substr(begin + kOpensshBegin.size(), end - begin - kOpensshBegin.size()))
    if (c != '\n' && c != '\r' && c != ' ' && c != '\t') text += c;
  auto body = base64Decode(text);
  if (!body || !body->starts_with(kOpensshMagic)) return {};
  return *body;
}

// The cipher name and the first public key of an openssh-key-v1 body.
struct OpensshHeader {
  std::string cipher;
  std::string publicBlob;
};
std::optional<OpensshHeader> opensshHeader(std::string_view file) {
  std::string body = opensshBody(file);
  if (body.empty()) return std::nullopt;
  wire::Reader r(std::string_view(body).substr(kOpensshMagic.size()));
  std::string_view cipher, kdf, kdfOptions, blob;
  std::uint32_t count = 0;
  if (!r.string(cipher) || !r.string(kdf) || !r.string(kdfOptions) || !r.u32(count) || count < 1 || !r.string(blob))
    return std::nullopt;
  return OpensshHeader{std::string(cipher), std::string(blob)};
}

}  // namespace

namespace {

KeyPtr importPrivate(const std::string& file, const char* passphrase) {
  ssh_key key = nullptr;
  if (ssh_pki_import_privkey_base64(file.c_str(), passphrase, nullptr, nullptr, &key) != SSH_OK) return nullptr;
  return KeyPtr(key);
}

}  // namespace

bool encrypted(std::string_view file) {
  if (auto header = opensshHeader(file)) return header->cipher != "none";
  return file.find("Proc-Type: 4,ENCRYPTED") != std::string_view::npos ||
         file.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string_view::npos;
}

KeyPtr importPublic(const PublicKey& key) {
  ssh_key out = nullptr;
  if (ssh_pki_import_pubkey_base64(key.base64().c_str(), ssh_key_type_from_name(key.type.c_str()), &out) != SSH_OK)
    return nullptr;
  return KeyPtr(out);
}

base::Result<PublicKey> publicOf(ssh_key key) {
  char* text = nullptr;
  if (ssh_pki_export_pubkey_base64(key, &text) != SSH_OK) return base::fail("the key has no public key");
  auto blob = base64Decode(text);
  ssh_string_free_char(text);
  if (!blob) return std::unexpected(blob.error());
  return keyFromBlob(std::move(*blob));
}

KeyFile publicKeyOf(const std::string& path, const std::string& file) {
  bool locked = encrypted(file);
  if (!locked) {
    if (auto ready = importPrivate(file, nullptr)) {
      if (auto key = publicOf(ready.get())) return {std::move(*key), std::move(ready)};
    }
  }
  if (auto pub = base::readFile(path + ".pub")) {
    std::string_view line = *pub;
    if (auto end = line.find('\n'); end != std::string_view::npos) line = line.substr(0, end);
    if (auto key = parseAuthorizedKey(line)) return {key->key, nullptr};
  }
  if (locked) {
    if (auto header = opensshHeader(file)) {
      if (auto key = keyFromBlob(header->publicBlob)) return {std::move(*key), nullptr};
    }
  }
  return {};
}

base::Result<KeyPtr> unlock(const base::Context& ctx, const std::string& host, const std::string& path,
                            const std::string& file, KeyPtr ready, Prompter& prompter) {
  if (ready) return ready;
  for (int attempt = 0; attempt < kPassphraseTries; ++attempt) {
    NORVO_ASSIGN_OR_RETURN(std::string passphrase,
                           prompter.secret(ctx, host, Secret{Secret::Kind::kPassphrase, path, false, "", ""}));
    KeyPtr key = importPrivate(file, passphrase.c_str());
    OPENSSL_cleanse(passphrase.data(), passphrase.size());
    if (key) return key;
    // libssh cannot tell a wrong passphrase from a broken file; a file that
    // does not even hold a key without one is broken.
    if (!encrypted(file)) return base::fail(path, base::Error("the file holds no key libssh can read"));
  }
  return base::fail(fmt::format("{}: the passphrase was wrong three times", path));
}

}  // namespace norvo::sshc
