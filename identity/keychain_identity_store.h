// Where one of this computer's identities lives: one item of the secret
// store (platform/secret_store.h) whose value is a compact JSON record of the
// private key, and everything done with it: load it or make and store a new
// one, fill in a missing creation time, and rotate the key, keeping the old
// public key as retired.
//
// The record:
//   {"kind":"secureEnclaveP256"|"ed25519", "key":<base64 of 32 bytes>,
//    "asksForOwner":bool?, "retired":[base64 blob…]?, "made":seconds?,
//    "replaced":{blob: seconds}?, "hardwareBacked":false?}
// Seconds count from 2001-01-01T00:00:00Z. Unknown members are ignored.
// New keys are P-256 keys held in the secret store: they keep the kind text
// "secureEnclaveP256" that readers expect, and say "hardwareBacked": false.
//
// A stored key is never replaced by loading, and a value that cannot be read
// is never overwritten without being kept aside first.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "hosts/date.h"
#include "identity/device_identity.h"
#include "platform/owner_check.h"
#include "platform/secret_store.h"

namespace norvo::identity {

using platform::kAppIdentifier;

// A failed secret-store call as callers log it: "keyring error <code>: <message>".
base::Error keychainError(const base::Error& storeError);

class KeychainIdentityStore {
 public:
  struct Record {
    DeviceIdentity::Kind kind = DeviceIdentity::Kind::kEd25519;
    std::string key;  // the private key's 32 bytes; secret
    std::optional<bool> asksForOwner;
    std::optional<std::vector<std::string>> retired;
    std::optional<hosts::Date> made;
    std::optional<std::map<std::string, hosts::Date>> replaced;

    // Compact JSON. Fails on a missing or mistyped member, never quoting the
    // text (it holds the key).
    static base::Result<Record> fromJson(std::string_view text);
    std::string toJson() const;
  };

  // The stores an identity store works through.
  struct Backing {
    std::shared_ptr<platform::SecretStore> secrets;
    std::shared_ptr<platform::OwnerCheck> owner;
  };

  static constexpr std::string_view kDeviceAccount = "device-key";
  static constexpr std::string_view kListingAccount = "listing-key";
  // The app's identifier and ".identity".
  static std::string defaultService();
  // The app's identifier and ".identity.demo".
  static std::string demoService();

  // The device key in the default service; new keys ask for the owner where it can be asked.
  static KeychainIdentityStore deviceKey(Backing backing, std::string comment);
  // The device key in `service`; never asks for the owner.
  static KeychainIdentityStore deviceKey(Backing backing, std::string comment, std::string service);
  static KeychainIdentityStore listingKey(Backing backing, std::string comment,
                                          std::optional<std::string> service = std::nullopt);

  const std::string& comment() const { return comment_; }
  const std::string& account() const { return account_; }
  const std::string& keychainService() const { return service_; }
  bool asks() const { return asks_; }
  // "Norvo device key" or "Norvo listing key".
  std::string label() const;

  // The stored identity; fails when none is stored, and never makes one.
  [[nodiscard]] base::Result<DeviceIdentity> load();
  // The stored identity, or a new one made and stored when there is none.
  [[nodiscard]] base::Result<DeviceIdentity> loadOrCreate();
  // Replaces the key, retiring the old public key; an unreadable value is
  // first kept under "<account>.unreadable-<UTC time>".
  [[nodiscard]] base::Result<DeviceIdentity> rotate();
  [[nodiscard]] base::Result<std::optional<platform::SecretItem>> read();
  [[nodiscard]] base::Result<Record> newKey(std::vector<std::string> retired, bool asks);
  [[nodiscard]] base::Status update(std::string_view value);
  [[nodiscard]] base::Status remove();
  platform::SecretKey query() const { return {service_, account_}; }
  bool canAskOwner() const;

 private:
  KeychainIdentityStore(Backing backing, std::string comment, std::string account, std::string service, bool asks)
      : backing_(std::move(backing)),
        comment_(std::move(comment)),
        account_(std::move(account)),
        service_(std::move(service)),
        asks_(asks) {}

  base::Result<DeviceIdentity> identityOf(const Record& record) const;
  base::Result<Record> readRecord(const platform::SecretItem& item) const;
  // The account an unreadable value is kept under, kept there once.
  base::Result<std::string> keepAside(const platform::SecretItem& item);

  Backing backing_;
  std::string comment_;
  std::string account_;
  std::string service_;
  bool asks_;
};

}  // namespace norvo::identity
