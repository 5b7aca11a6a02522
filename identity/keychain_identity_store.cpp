#include "identity/keychain_identity_store.h"

#include <fmt/format.h>

#include "base/base64.h"
#include "base/held_store.h"
#include "base/json.h"
#include "base/log.h"

namespace norvo::identity {
namespace {

using base::Json;

constexpr std::string_view kLogCategory = "identity";

base::Error recordError(std::string what) {
  // The record holds the private key: no error quotes any of its text.
  return base::Error("the stored key record cannot be read: " + std::move(what));
}

template <class T>
base::Result<std::optional<T>> optionalMember(const Json& object, const char* name, bool (Json::*isType)() const) {
  const auto it = object.find(name);
  if (it == object.end() || it->is_null()) return std::optional<T>();
  if (!((*it).*isType)()) return std::unexpected(recordError(fmt::format("\"{}\" has the wrong type", name)));
  return std::optional<T>(it->get<T>());
}

base::Result<std::optional<std::vector<std::string>>> retiredOf(const Json& object) {
  const auto it = object.find("retired");
  if (it == object.end() || it->is_null()) return std::optional<std::vector<std::string>>();
  if (!it->is_array()) return std::unexpected(recordError("\"retired\" has the wrong type"));
  std::vector<std::string> out;
  for (const Json& text : *it) {
    if (!text.is_string()) return std::unexpected(recordError("\"retired\" has the wrong type"));
    out.push_back(text.get<std::string>());
  }
  return std::optional(std::move(out));
}

base::Result<std::optional<std::map<std::string, hosts::Date>>> replacedOf(const Json& object) {
  const auto it = object.find("replaced");
  if (it == object.end() || it->is_null()) return std::optional<std::map<std::string, hosts::Date>>();
  if (!it->is_object()) return std::unexpected(recordError("\"replaced\" has the wrong type"));
  std::map<std::string, hosts::Date> out;
  for (const auto& [text, when] : it->items()) {
    if (!when.is_number()) return std::unexpected(recordError("\"replaced\" has the wrong type"));
    out[text] = hosts::Date{when.get<double>()};
  }
  return std::optional(std::move(out));
}

DeviceIdentity::KeyCase keyCaseOf(DeviceIdentity::Kind kind) {
  switch (kind) {
    case DeviceIdentity::Kind::kSecureEnclaveP256: return DeviceIdentity::KeyCase::kP256;
    case DeviceIdentity::Kind::kEd25519: return DeviceIdentity::KeyCase::kEd25519;
  }
  return DeviceIdentity::KeyCase::kEd25519;
}

}  // namespace

base::Error keychainError(const base::Error& storeError) {
  const int code = storeError.code() != 0 ? storeError.code() : static_cast<int>(platform::SecretCode::kFailed);
  return base::Error(fmt::format("keyring error {}: {}", code, storeError.text()), code);
}

base::Result<KeychainIdentityStore::Record> KeychainIdentityStore::Record::fromJson(std::string_view text) {
  auto parsed = base::parseJson(text);
  if (!parsed) return std::unexpected(recordError("it is not JSON"));
  const Json& object = *parsed;
  if (!object.is_object()) return std::unexpected(recordError("it is not a JSON object"));
  Record record;
  const auto kind = object.find("kind");
  if (kind == object.end() || !kind->is_string()) return std::unexpected(recordError("it has no \"kind\""));
  const auto known = kindFromRaw(kind->get<std::string>());
  if (!known) return std::unexpected(recordError("its kind is unknown"));
  record.kind = *known;
  const auto key = object.find("key");
  if (key == object.end() || !key->is_string()) return std::unexpected(recordError("it has no \"key\""));
  auto bytes = base::decodeBase64(key->get<std::string>());
  if (!bytes) return std::unexpected(recordError("its key is not base64"));
  record.key = std::move(*bytes);
  NORVO_ASSIGN_OR_RETURN(record.asksForOwner, optionalMember<bool>(object, "asksForOwner", &Json::is_boolean));
  NORVO_ASSIGN_OR_RETURN(record.retired, retiredOf(object));
  NORVO_ASSIGN_OR_RETURN(auto made, optionalMember<double>(object, "made", &Json::is_number));
  if (made) record.made = hosts::Date{*made};
  NORVO_ASSIGN_OR_RETURN(record.replaced, replacedOf(object));
  return record;
}

std::string KeychainIdentityStore::Record::toJson() const {
  Json object = Json::object();
  object["kind"] = std::string(rawValue(kind));
  object["key"] = base::encodeBase64(key);
  if (asksForOwner) object["asksForOwner"] = *asksForOwner;
  if (retired) object["retired"] = *retired;
  if (made) object["made"] = made->seconds;
  if (replaced) {
    Json map = Json::object();
    for (const auto& [text, when] : *replaced) map[text] = when.seconds;
    object["replaced"] = std::move(map);
  }
  // The kind text is kept for readers; this marks that no hardware holds the key.
  if (kind == DeviceIdentity::Kind::kSecureEnclaveP256) object["hardwareBacked"] = false;
  return base::dumpLine(object);
}

std::string KeychainIdentityStore::defaultService() { return std::string(kAppIdentifier).append(".identity"); }
std::string KeychainIdentityStore::demoService() { return std::string(kAppIdentifier).append(".identity.demo"); }

KeychainIdentityStore KeychainIdentityStore::deviceKey(Backing backing, std::string comment) {
  return KeychainIdentityStore(std::move(backing), std::move(comment), std::string(kDeviceAccount), defaultService(), true);
}

KeychainIdentityStore KeychainIdentityStore::deviceKey(Backing backing, std::string comment, std::string service) {
  return KeychainIdentityStore(std::move(backing), std::move(comment), std::string(kDeviceAccount), std::move(service),
                               false);
}

KeychainIdentityStore KeychainIdentityStore::listingKey(Backing backing, std::string comment,
                                                        std::optional<std::string> service) {
  return KeychainIdentityStore(std::move(backing), std::move(comment), std::string(kListingAccount),
                               service.value_or(defaultService()), false);
}

std::string KeychainIdentityStore::label() const {
  return account_ == kDeviceAccount ? "Norvo device key" : "Norvo listing key";
}

bool KeychainIdentityStore::canAskOwner() const { return backing_.owner && backing_.owner->canAsk(); }

base::Result<std::optional<platform::SecretItem>> KeychainIdentityStore::read() {
  auto found = backing_.secrets->find(query());
  if (!found) return std::unexpected(keychainError(found.error()));
  return found;
}

base::Status KeychainIdentityStore::update(std::string_view value) {
  auto updated = backing_.secrets->update(query(), value);
  if (!updated) return std::unexpected(keychainError(updated.error()));
  return {};
}

base::Status KeychainIdentityStore::remove() {
  auto removed = backing_.secrets->remove(query());
  if (!removed) return std::unexpected(keychainError(removed.error()));
  return {};
}

base::Result<KeychainIdentityStore::Record> KeychainIdentityStore::newKey(std::vector<std::string> retired, bool asks) {
  Record record;
  record.kind = DeviceIdentity::Kind::kSecureEnclaveP256;
  record.key = DeviceIdentity::Key::randomP256().privateBytes();
  record.asksForOwner = asks && canAskOwner();
  if (!retired.empty()) record.retired = std::move(retired);
  record.made = hosts::Date::now();
  return record;
}

base::Result<DeviceIdentity> KeychainIdentityStore::identityOf(const Record& record) const {
  NORVO_ASSIGN_OR_RETURN(auto key, DeviceIdentity::Key::restore(keyCaseOf(record.kind), record.key));
  DeviceIdentity identity(record.kind, std::move(key), comment_);
  identity.setAsksForOwner(record.asksForOwner.value_or(false));
  identity.setRetired(record.retired.value_or(std::vector<std::string>{}));
  identity.setMade(record.made);
  identity.setReplaced(record.replaced.value_or(std::map<std::string, hosts::Date>{}));
  return identity;
}

base::Result<KeychainIdentityStore::Record> KeychainIdentityStore::readRecord(const platform::SecretItem& item) const {
  auto record = Record::fromJson(item.value);
  if (!record) return record;
  // A key that cannot be restored is as unreadable as bad JSON.
  if (auto identity = identityOf(*record); !identity) return std::unexpected(recordError(identity.error().text()));
  return record;
}

base::Result<std::string> KeychainIdentityStore::keepAside(const platform::SecretItem& item) {
  // Once per value: a copy an earlier start or rotation made serves.
  const std::string prefix = account_ + ".unreadable-";
  if (auto listed = backing_.secrets->list(service_, std::nullopt)) {
    for (const platform::SecretEntry& e : *listed) {
      if (e.account.starts_with(prefix) && e.item.value == item.value) return e.account;
    }
  }
  const platform::SecretKey aside{service_, prefix + base::utcStamp()};
  auto added = backing_.secrets->add(aside, label() + " (unreadable)", item.value);
  if (!added) return std::unexpected(base::Error("the unreadable key record could not be kept aside", keychainError(added.error())));
  base::log(base::LogLevel::Warning, kLogCategory,
            fmt::format("the {} could not be read; its value is kept under the account \"{}\"", label(), aside.account));
  return aside.account;
}

base::Result<DeviceIdentity> KeychainIdentityStore::load() {
  NORVO_ASSIGN_OR_RETURN(auto item, read());
  if (!item) return base::fail("the " + label() + " is not stored");
  auto record = readRecord(*item);
  if (!record) return base::fail("the " + label() + " is stored but cannot be used", record.error());
  return identityOf(*record);
}

base::Result<DeviceIdentity> KeychainIdentityStore::loadOrCreate() {
  NORVO_ASSIGN_OR_RETURN(auto item, read());
  if (!item) {
    NORVO_ASSIGN_OR_RETURN(Record record, newKey({}, asks_));
    auto added = backing_.secrets->add(query(), label(), record.toJson());
    if (!added) return std::unexpected(keychainError(added.error()));
    return identityOf(record);
  }
  auto read = readRecord(*item);
  if (!read) {
    // Loading never replaces a stored key: only the user's Make New Keys
    // does. The value is kept aside now and the user told where.
    auto aside = keepAside(*item);
    const std::string where = backing_.secrets->backEnd() == "files" ? "this computer's private key files" : "the keyring";
    const std::string kind = account_ == kDeviceAccount ? "device key" : "listing key";
    base::tellSetAside(base::SetAside{
        "This computer's " + kind + " could not be read", "the item “" + label() + "” of " + where,
        aside ? "the item “" + label() + " (unreadable)” under the account “" + *aside + "”" : std::string(),
        read.error().text(),
        "logins with this computer's " + kind + " do not work until you make new keys (Keys, This Device, Make New "
        "Keys…)"});
    return std::unexpected(base::Error("the " + label() + " is stored but cannot be used; it is left as it is", read.error()));
  }
  Record record = std::move(*read);
  const bool recordAsks = record.asksForOwner.value_or(false);
  if (asks_ && record.kind == DeviceIdentity::Kind::kSecureEnclaveP256 && canAskOwner() != recordAsks) {
    // Here the owner check is not bound to the key, so re-making it would
    // only change which key hosts know; new keys take the current answer.
    base::log(base::LogLevel::Info, kLogCategory,
              fmt::format("the {} was made {} the owner check, which can {}be asked now; the stored key is kept",
                          label(), recordAsks ? "with" : "without", canAskOwner() ? "" : "not "));
  } else if (!record.made && item->created) {
    record.made = hosts::Date::fromUnix(static_cast<double>(*item->created));
    NORVO_TRY(update(record.toJson()));
  }
  return identityOf(record);
}

base::Result<DeviceIdentity> KeychainIdentityStore::rotate() {
  NORVO_ASSIGN_OR_RETURN(auto item, read());
  if (!item) return loadOrCreate();
  std::vector<std::string> retired;
  std::optional<std::map<std::string, hosts::Date>> replaced;
  auto record = readRecord(*item);
  if (record) {
    NORVO_ASSIGN_OR_RETURN(DeviceIdentity old, identityOf(*record));
    const std::string oldText = old.publicKeyBase64();
    retired = record->retired.value_or(std::vector<std::string>{});
    retired.push_back(oldText);
    replaced = record->replaced.value_or(std::map<std::string, hosts::Date>{});
    (*replaced)[oldText] = hosts::Date::now();
  } else {
    NORVO_TRY(keepAside(*item));
  }
  NORVO_ASSIGN_OR_RETURN(Record fresh, newKey(std::move(retired), asks_));
  fresh.replaced = std::move(replaced);
  NORVO_TRY(update(fresh.toJson()));
  return identityOf(fresh);
}

}  // namespace norvo::identity
