/*
 * Converts credentials to and from JSON and keeps that JSON in the secret store, one item per
 * inventory. Both readers and save() look the item up through item(). Store failures are wrapped
 * by cloudKeychainError() where they occur, so an error coming out of item() or remove() is passed
 * on as it is. save() has to look up the old item before it writes, because the old mark decides
 * between an update and a new item, and the old value is needed if adding the new one fails.
 */
#include "cloud/credentials.h"

#include <nlohmann/json.hpp>

namespace norvo::cloud {
namespace {

using Json = nlohmann::json;

// Also the answer for valid JSON that is not an object, such as a list, since it holds neither
// case.
constexpr std::string_view kOneCase = "Invalid number of keys found, expected one.";

// The string member `name` of `object`. The message names the member only:
// its value may be a secret.
base::Result<std::string> stringMember(const Json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end()) return base::fail(std::string("the member \"") + name + "\" is missing");
  if (!it->is_string()) return base::fail(std::string("the member \"") + name + "\" is not a string");
  return it->get<std::string>();
}

// Every access builds its key here; a change to either part would leave items already stored out
// of reach.
platform::SecretKey keyOf(const hosts::Uuid& inventory) {
  return {std::string(kCloudCredentialService), inventory.text()};
}

}  // namespace

bool CloudCredentials::fits(hosts::CloudProvider provider) const {
  if (const auto* t = asToken()) return provider == hosts::CloudProvider::kDigitalOcean && !t->value.empty();
  const auto& key = std::get<AccessKey>(value_);
  return provider == hosts::CloudProvider::kAws && !key.id.empty() && !key.secret.empty();
}

std::string CloudCredentials::json() const {
  Json out = Json::object();
  if (const auto* t = asToken()) {
    // A braced list of name and value pairs becomes a JSON object, so this gives
    // {"token":{"_0":"t"}} for the token "t".
    out["token"] = {{"_0", t->value}};
  } else {
    const auto& key = std::get<AccessKey>(value_);
    out["accessKey"] = {{"id", key.id}, {"secret", key.secret}};
  }
  return out.dump();
}

base::Result<CloudCredentials> CloudCredentials::fromJson(std::string_view text) {
  // Parsed without exceptions: nlohmann's own messages quote the input.
  const Json root = Json::parse(text, nullptr, false);
  if (root.is_discarded()) return base::fail("the stored credentials are not JSON");
  if (!root.is_object()) return base::fail(std::string(kOneCase));
  const bool hasToken = root.contains("token");
  const bool hasKey = root.contains("accessKey");
  // Equal flags mean neither or both. Only presence counts: a token beside "accessKey":null still
  // fails as both.
  if (hasToken == hasKey) return base::fail(std::string(kOneCase));
  const Json& inner = root.at(hasToken ? "token" : "accessKey");
  if (!inner.is_object()) return base::fail(std::string("the member \"") + (hasToken ? "token" : "accessKey") +
                                            "\" is not an object");
  if (hasToken) {
    NORVO_ASSIGN_OR_RETURN(auto value, stringMember(inner, "_0"));
    return CloudCredentials::token(std::move(value));
  }
  NORVO_ASSIGN_OR_RETURN(auto id, stringMember(inner, "id"));
  NORVO_ASSIGN_OR_RETURN(auto secret, stringMember(inner, "secret"));
  return CloudCredentials::accessKey(std::move(id), std::move(secret));
}

base::Error cloudKeychainError(const base::Error& cause) {
  // A cause without a code is reported as kFailed, so the resulting error does not carry zero as
  // its status.
  const int status = cause.code() != 0 ? cause.code() : static_cast<int>(platform::SecretCode::kFailed);
  return base::Error("the keyring failed with status " + std::to_string(status) + ": " + cause.text(), status);
}

base::Result<std::optional<platform::SecretItem>> CloudKeychain::item(const hosts::Uuid& inventory) {
  auto found = store_->find(keyOf(inventory));
  if (!found) return std::unexpected(cloudKeychainError(found.error()));
  return std::move(*found);
}

base::Result<std::optional<CloudCredentials>> CloudKeychain::credentials(const hosts::Uuid& inventory) {
  NORVO_ASSIGN_OR_RETURN(auto found, item(inventory));
  // An item with an empty value counts as no credentials instead of as broken JSON, although
  // synced() still reports a mark for it.
  if (!found || found->value.empty()) return std::optional<CloudCredentials>();
  NORVO_ASSIGN_OR_RETURN(auto read, CloudCredentials::fromJson(found->value));
  return std::optional<CloudCredentials>(std::move(read));
}

base::Result<std::optional<bool>> CloudKeychain::synced(const hosts::Uuid& inventory) {
  NORVO_ASSIGN_OR_RETURN(auto found, item(inventory));
  if (!found) return std::optional<bool>();
  // No item gives none, while an item that has no mark gives false.
  return std::optional<bool>(found->synchronizable.value_or(false));
}

// The value is replaced in place while the mark stays; a new mark needs a
// new item, and when that add fails the old item goes back, so a failed
// save never loses credentials that worked.
base::Status CloudKeychain::save(const CloudCredentials& credentials, const hosts::Uuid& inventory, bool synced) {
  const platform::SecretKey key = keyOf(inventory);
  const std::string value = credentials.json();
  NORVO_ASSIGN_OR_RETURN(auto old, item(inventory));
  // An item without a mark compares as not synced, so saving it with `synced` false takes the
  // update path.
  if (old && old->synchronizable.value_or(false) == synced) {
    if (auto updated = store_->update(key, value); !updated) return std::unexpected(cloudKeychainError(updated.error()));
    return {};
  }
  // The old item has to go before the new one is added under the same key. A failed removal ends
  // the save here, before anything is added.
  if (old) NORVO_TRY(remove(inventory));
  auto added = store_->addMarked(key, kCloudCredentialLabel, value, synced);
  if (added) return {};
  if (old) {
    // Best effort: the add's failure is what the caller needs to see.
    (void)store_->addMarked(key, kCloudCredentialLabel, old->value, old->synchronizable.value_or(false));
  }
  // By now the old item may be back, but the save still reports failure: the new credentials were
  // not stored.
  return std::unexpected(cloudKeychainError(added.error()));
}

base::Status CloudKeychain::remove(const hosts::Uuid& inventory) {
  auto removed = store_->remove(keyOf(inventory));
  if (!removed) return std::unexpected(cloudKeychainError(removed.error()));
  return {};
}

}  // namespace norvo::cloud
