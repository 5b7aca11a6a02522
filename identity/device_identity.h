// One of this computer's own SSH identities: the device key, with which the
// app logs in to the user's hosts, or the listing key, which lets other
// devices list the shells running there.
//
// The public forms follow OpenSSH: the key blob of RFC 5656 (ECDSA P-256) or
// RFC 8709 (Ed25519), the authorized_keys line, and the SHA-256 fingerprint.
// P-256 signatures are the 64 raw bytes r then s, not DER.
//
// The stored kind and the key case are separate: a P-256 key keeps the kind
// "secureEnclaveP256" that records have always had, though on this computer
// it lives in the secret store, not in hardware. Everything shown and every
// public form follows the key case.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "hosts/date.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace norvo::identity {

class DeviceIdentity {
 public:
  enum class Kind { kSecureEnclaveP256, kEd25519 };
  enum class KeyCase { kP256, kEd25519 };

  // A private key; copies share it, and it is never changed after making.
  class Key {
   public:
    KeyCase keyCase() const { return case_; }
    // The private key's bytes as records keep them: the 32-byte big-endian
    // P-256 scalar, or the 32-byte Ed25519 seed. Secret: never log them.
    std::string privateBytes() const;
    // A key from those bytes.
    static base::Result<Key> restore(KeyCase keyCase, std::string_view bytes);
    static Key randomP256();
    static Key randomEd25519();

   private:
    Key(KeyCase keyCase, std::shared_ptr<EVP_PKEY> pkey) : case_(keyCase), pkey_(std::move(pkey)) {}
    friend class DeviceIdentity;
    KeyCase case_;
    std::shared_ptr<EVP_PKEY> pkey_;
  };

  DeviceIdentity(Kind kind, Key key, std::string comment);

  static DeviceIdentity makeSoftwareP256(std::string comment);
  static DeviceIdentity makeEd25519(std::string comment);

  Kind kind() const { return kind_; }
  const Key& key() const { return key_; }
  const std::string& comment() const { return comment_; }
  bool asksForOwner() const { return asksForOwner_; }
  // Public keys this identity replaced, oldest first, as base64 blobs.
  const std::vector<std::string>& retired() const { return retired_; }
  const std::optional<hosts::Date>& made() const { return made_; }
  const std::map<std::string, hosts::Date>& replaced() const { return replaced_; }

  void setAsksForOwner(bool asks) { asksForOwner_ = asks; }
  void setRetired(std::vector<std::string> retired) { retired_ = std::move(retired); }
  void setMade(std::optional<hosts::Date> made) { made_ = made; }
  void setReplaced(std::map<std::string, hosts::Date> replaced) { replaced_ = std::move(replaced); }

  // "ecdsa-sha2-nistp256" or "ssh-ed25519".
  std::string_view keyType() const;
  // The SSH wire form: 104 bytes for P-256, 51 for Ed25519.
  std::string publicKeyBlob() const;
  std::string publicKeyBase64() const;
  // "<type> <base64>[ <comment>]", no line end.
  std::string authorizedKey() const;
  // "SHA256:" and 43 characters.
  std::string fingerprint() const;
  // What people are shown for the key: "P-256" or "Ed25519". Never claims
  // hardware the key is not in.
  std::string_view label() const;
  // A signature of `data`: ECDSA P-256 with SHA-256 as r‖s, or Ed25519.
  [[nodiscard]] base::Result<std::string> signature(std::string_view data) const;

 private:
  Kind kind_;
  Key key_;
  std::string comment_;
  bool asksForOwner_ = false;
  std::vector<std::string> retired_;
  std::optional<hosts::Date> made_;
  std::map<std::string, hosts::Date> replaced_;
};

// The stored text of a kind, and back; none for any other text.
std::string_view rawValue(DeviceIdentity::Kind kind);
std::optional<DeviceIdentity::Kind> kindFromRaw(std::string_view raw);

}  // namespace norvo::identity
