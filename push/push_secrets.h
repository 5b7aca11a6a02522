// What push notices need to hold on a device, behind one interface: the two
// Ed25519 keys that speak to the relay (management and withdrawal), the
// X25519 seal key that opens notices, the withdrawal records with which one
// of the user's devices withdraws another, the hosts that may push here (each
// under its registration's key id) and the time of the last notice shown for
// each keeper.
//
// `PushKeychain` keeps each in an item of the secret store under the service
// "app.norvo.Norvo.push"; the app and `TovrelNotifications` open the same
// store. `PushMemorySecrets` keeps them in memory behind one lock.
//
// Items, by account (every one marked synchronizable or not, and every query
// names the mark, so the two sorts never meet in one query):
//
//   "management", "withdrawal-key"   raw 32-byte Ed25519 private keys       not synchronizable
//   "seal"                           raw 32-byte X25519 private key         not synchronizable
//   "host:" + key id                 JSON of a PushHost                     not synchronizable
//   "last-shown"                     JSON {keeper: Unix seconds}            not synchronizable
//   "last-shown-record"              JSON {keeper: hex SHA-256 of sealed}   not synchronizable
//   "withdrawal:" + client id        JSON of a PushWithdrawal               synchronizable
//
// No keyring on Linux carries items to other devices: the synchronizable
// mark keeps withdrawal records apart and records the intent, and the
// records stay on this device.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "platform/secret_store.h"
#include "push/push_keys.h"

namespace norvo::push {

// A host that may push to this device.
struct PushHost {
  std::string hostRef;
  std::string title;       // the host's title as this device shows it
  std::string signPublic;  // raw 32-byte Ed25519 public key of the host's signing key for this device
  bool given = false;      // whether the relay has been given signPublic for this device

  bool operator==(const PushHost&) const = default;

  // {"hostRef", "title", "signPublic" (standard base64), "given"}: all four required.
  [[nodiscard]] static base::Result<PushHost> fromJson(std::string_view text);
  std::string toJson() const;
};

// What another of the user's devices needs to withdraw a device from the relay.
struct PushWithdrawal {
  std::string deviceID;  // the relay's identifier of that device
  std::string key;       // raw 32-byte Ed25519 private key of its withdrawal key; secret

  bool operator==(const PushWithdrawal&) const = default;

  // {"deviceID", "key" (standard base64)}: both required.
  [[nodiscard]] static base::Result<PushWithdrawal> fromJson(std::string_view text);
  std::string toJson() const;
};

// Which notices a host's keeper pushes to one device; written into every registration.
struct PushEvents {
  bool blocked;
  bool done;
  bool notify;
  std::int64_t commandSeconds;  // "command" notices of commands that ran this long; 0 or less: none
  bool holdWhileLooking;        // hold a notice while an owner looks at the shell

  bool operator==(const PushEvents&) const = default;

  // The keeper's form: "blocked", "done", "notify", "command_seconds", and
  // "when_looking" = "hold" or "send". Reading requires the first four; any
  // "when_looking" but exactly "send", or none, holds.
  [[nodiscard]] static base::Result<PushEvents> fromJson(const base::Json& object);
  base::Json toJson() const;
};

// A failed call of the secret store: its status, the store's code
// (platform::SecretCode, which keeps the keychain's numbers).
struct PushKeychainError {
  std::int32_t status = 0;

  bool operator==(const PushKeychainError&) const = default;

  // The status an error of PushKeychain carries, or none for another failure
  // (a key or record that does not read).
  static std::optional<PushKeychainError> of(const base::Error& error);
  base::Error error(std::string message) const;
};

class PushSecrets {
 public:
  virtual ~PushSecrets() = default;

  // The relay keys and the seal key: read, or made and stored on first use.
  [[nodiscard]] virtual base::Result<Ed25519PrivateKey> managementKey() = 0;
  [[nodiscard]] virtual base::Result<Ed25519PrivateKey> withdrawalKey() = 0;

  [[nodiscard]] virtual base::Status setWithdrawal(const PushWithdrawal& record, std::string_view clientID) = 0;
  // Only the records this device holds (see the header's comment).
  [[nodiscard]] virtual base::Result<std::optional<PushWithdrawal>> withdrawal(std::string_view clientID) = 0;
  [[nodiscard]] virtual base::Status removeWithdrawal(std::string_view clientID) = 0;

  [[nodiscard]] virtual base::Result<X25519PrivateKey> sealKey() = 0;
  // The seal key when there is one; never makes one.
  [[nodiscard]] virtual base::Result<std::optional<X25519PrivateKey>> existingSealKey() = 0;
  [[nodiscard]] virtual base::Status removeSealKey() = 0;

  [[nodiscard]] virtual base::Result<std::optional<PushHost>> host(std::string_view keyID) = 0;
  [[nodiscard]] virtual base::Status setHost(const PushHost& host, std::string_view keyID) = 0;
  [[nodiscard]] virtual base::Status removeHost(std::string_view keyID) = 0;
  // Every host record by key id; records that do not read are passed over.
  [[nodiscard]] virtual base::Result<std::map<std::string, PushHost>> hosts() = 0;

  // The `at` of the last notice shown for the keeper; none when unknown or
  // unreadable. Never fails.
  virtual std::optional<std::int64_t> lastShown(std::string_view keeper) = 0;
  // Records it, dropping other keepers' entries 24 hours or more older.
  // Never fails: a store that cannot be written simply keeps no times.
  virtual void setLastShown(std::int64_t at, std::string_view keeper) = 0;
  // The digest of the sealed record last shown for the keeper, kept beside
  // its time so that an exact replay of that record, which the time alone
  // lets pass, is known. Same failure rules as the time.
  virtual std::optional<std::string> lastShownRecord(std::string_view keeper) = 0;
  // Records it, keeping digests only of keepers that still have a time.
  virtual void setLastShownRecord(std::string_view digest, std::string_view keeper) = 0;
};

// The store's service: kAppIdentifier + ".push", the same in the app and the
// notification service.
std::string pushService();

class PushKeychain final : public PushSecrets {
 public:
  // `ownGroup` and `sharedGroup` name keychain access groups, which mean
  // nothing here (one user, one store that both programs open); they are
  // kept so callers read the same everywhere, and unused.
  PushKeychain(std::shared_ptr<platform::SecretStore> store, std::optional<std::string> ownGroup,
               std::optional<std::string> sharedGroup);

  base::Result<Ed25519PrivateKey> managementKey() override;
  base::Result<Ed25519PrivateKey> withdrawalKey() override;
  base::Status setWithdrawal(const PushWithdrawal& record, std::string_view clientID) override;
  base::Result<std::optional<PushWithdrawal>> withdrawal(std::string_view clientID) override;
  base::Status removeWithdrawal(std::string_view clientID) override;
  base::Result<X25519PrivateKey> sealKey() override;
  base::Result<std::optional<X25519PrivateKey>> existingSealKey() override;
  base::Status removeSealKey() override;
  base::Result<std::optional<PushHost>> host(std::string_view keyID) override;
  base::Status setHost(const PushHost& host, std::string_view keyID) override;
  base::Status removeHost(std::string_view keyID) override;
  base::Result<std::map<std::string, PushHost>> hosts() override;
  std::optional<std::int64_t> lastShown(std::string_view keeper) override;
  void setLastShown(std::int64_t at, std::string_view keeper) override;
  std::optional<std::string> lastShownRecord(std::string_view keeper) override;
  void setLastShownRecord(std::string_view digest, std::string_view keeper) override;

  const std::optional<std::string>& ownGroup() const { return ownGroup_; }
  const std::optional<std::string>& sharedGroup() const { return sharedGroup_; }

 private:
  struct Item {
    std::string account;
    bool synchronizable = false;
  };
  base::Result<std::optional<std::string>> read(const Item& item);
  base::Status write(const Item& item, std::string_view data);
  base::Status remove(const Item& item);
  template <class Key>
  base::Result<Key> readOrMake(const Item& item);
  template <class Key>
  base::Result<std::optional<Key>> readKey(const Item& item);
  // The JSON object an item of shown marks holds; empty when none reads.
  base::Json shownObject(std::string_view account);
  std::map<std::string, std::int64_t> shownTimes();
  std::map<std::string, std::string> shownRecords();

  std::shared_ptr<platform::SecretStore> store_;
  std::optional<std::string> ownGroup_;
  std::optional<std::string> sharedGroup_;
};

class PushMemorySecrets final : public PushSecrets {
 public:
  // Makes both relay keys; fails only when the system gives no random bytes.
  [[nodiscard]] static base::Result<std::unique_ptr<PushMemorySecrets>> make();

  base::Result<Ed25519PrivateKey> managementKey() override;
  base::Result<Ed25519PrivateKey> withdrawalKey() override;
  base::Status setWithdrawal(const PushWithdrawal& record, std::string_view clientID) override;
  base::Result<std::optional<PushWithdrawal>> withdrawal(std::string_view clientID) override;
  base::Status removeWithdrawal(std::string_view clientID) override;
  base::Result<X25519PrivateKey> sealKey() override;
  base::Result<std::optional<X25519PrivateKey>> existingSealKey() override;
  base::Status removeSealKey() override;
  base::Result<std::optional<PushHost>> host(std::string_view keyID) override;
  base::Status setHost(const PushHost& host, std::string_view keyID) override;
  base::Status removeHost(std::string_view keyID) override;
  base::Result<std::map<std::string, PushHost>> hosts() override;
  std::optional<std::int64_t> lastShown(std::string_view keeper) override;
  void setLastShown(std::int64_t at, std::string_view keeper) override;
  std::optional<std::string> lastShownRecord(std::string_view keeper) override;
  void setLastShownRecord(std::string_view digest, std::string_view keeper) override;

 private:
  PushMemorySecrets(Ed25519PrivateKey management, Ed25519PrivateKey withdrawal)
      : management_(std::move(management)), withdrawalPrivate_(std::move(withdrawal)) {}

  std::mutex lock_;  // guards every field below; nothing is called out while held
  Ed25519PrivateKey management_;
  Ed25519PrivateKey withdrawalPrivate_;
  std::map<std::string, PushWithdrawal, std::less<>> withdrawals_;
  std::optional<X25519PrivateKey> seal_;
  std::map<std::string, PushHost, std::less<>> known_;
  std::map<std::string, std::int64_t, std::less<>> shown_;
  std::map<std::string, std::string, std::less<>> shownRecords_;
};

}  // namespace norvo::push
