// What a cloud provider needs to answer for one inventory, and where this
// device keeps it: one secret-store item per inventory, found by the
// inventory's UUID, holding the credentials' JSON form. The inventory record
// itself syncs with the host book and carries no secret.
//
// Credentials are never logged and never part of an error's text.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.h"
#include "hosts/cloud.h"
#include "hosts/uuid.h"
#include "platform/secret_store.h"

namespace norvo::cloud {

// The secret-store service of cloud credentials.
inline constexpr std::string_view kCloudCredentialService = "app.norvo.Norvo.cloud";
inline constexpr std::string_view kCloudCredentialLabel = "Tovrel cloud credentials";

class CloudCredentials {
 public:
  struct Token {
    std::string value;
    friend bool operator==(const Token&, const Token&) = default;
  };
  struct AccessKey {
    std::string id;
    std::string secret;
    friend bool operator==(const AccessKey&, const AccessKey&) = default;
  };

  static CloudCredentials token(std::string value) { return CloudCredentials(Token{std::move(value)}); }
  static CloudCredentials accessKey(std::string id, std::string secret) {
    return CloudCredentials(AccessKey{std::move(id), std::move(secret)});
  }

  const Token* asToken() const { return std::get_if<Token>(&value_); }
  const AccessKey* asAccessKey() const { return std::get_if<AccessKey>(&value_); }

  // Complete for that provider: a non-empty token for DigitalOcean, a key id
  // and secret both non-empty for AWS. Nothing is trimmed.
  bool fits(hosts::CloudProvider provider) const;

  // {"token":{"_0":…}} or {"accessKey":{"id":…,"secret":…}}, compact.
  std::string json() const;
  // Other outer members are ignored; neither or both cases fail with
  // "Invalid number of keys found, expected one.".
  static base::Result<CloudCredentials> fromJson(std::string_view text);

  friend bool operator==(const CloudCredentials&, const CloudCredentials&) = default;

 private:
  explicit CloudCredentials(std::variant<Token, AccessKey> value) : value_(std::move(value)) {}
  std::variant<Token, AccessKey> value_;
};

// A failed secret-store call: the store's status (an errSec-style code)
// in the error's code, the store's own words after it.
base::Error cloudKeychainError(const base::Error& cause);

// Where the app keeps credentials, one set per inventory.
class CloudCredentialStore {
 public:
  virtual ~CloudCredentialStore() = default;
  // None when this device has none for the inventory.
  [[nodiscard]] virtual base::Result<std::optional<CloudCredentials>> credentials(const hosts::Uuid& inventory) = 0;
  // Whether the item carries the synchronizable mark; none without an item.
  [[nodiscard]] virtual base::Result<std::optional<bool>> synced(const hosts::Uuid& inventory) = 0;
  // Replaces whatever was stored for the inventory.
  [[nodiscard]] virtual base::Status save(const CloudCredentials& credentials, const hosts::Uuid& inventory,
                                          bool synced) = 0;
  // Succeeds also when there was nothing.
  [[nodiscard]] virtual base::Status remove(const hosts::Uuid& inventory) = 0;
};

// The store over this computer's secret store. The synchronizable choice is
// kept as a mark on the item; no keyring here carries items to the user's
// other devices, so nothing acts on it.
class CloudKeychain final : public CloudCredentialStore {
 public:
  explicit CloudKeychain(std::shared_ptr<platform::SecretStore> store) : store_(std::move(store)) {}

  base::Result<std::optional<CloudCredentials>> credentials(const hosts::Uuid& inventory) override;
  base::Result<std::optional<bool>> synced(const hosts::Uuid& inventory) override;
  base::Status save(const CloudCredentials& credentials, const hosts::Uuid& inventory, bool synced) override;
  base::Status remove(const hosts::Uuid& inventory) override;

 private:
  base::Result<std::optional<platform::SecretItem>> item(const hosts::Uuid& inventory);

  std::shared_ptr<platform::SecretStore> store_;
};

}  // namespace norvo::cloud
