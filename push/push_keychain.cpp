// The push secrets as items of the secret store.
//
// Every query names the item's synchronizable mark: an item found under the
// right account but with the other mark (or none) is not this item. Nothing
// here logs, and no error quotes an item's value.
#include <climits>

#include "push/push_secrets.h"

namespace norvo::push {
namespace {

using platform::SecretCode;

constexpr std::string_view kManagement = "management";
constexpr std::string_view kWithdrawalKey = "withdrawal-key";
constexpr std::string_view kSeal = "seal";
constexpr std::string_view kLastShown = "last-shown";
constexpr std::string_view kLastShownRecord = "last-shown-record";
constexpr std::string_view kHostPrefix = "host:";
constexpr std::string_view kWithdrawalPrefix = "withdrawal:";
constexpr std::int64_t kShownKept = 86400;  // seconds an entry of another keeper outlives a newer one

bool isStatus(const base::Error& e, SecretCode code) { return e.code() == static_cast<int>(code); }

// A store failure as this component reports it: the store's text, its status kept.
base::Error storeFailure(const base::Error& e) {
  return PushKeychainError{static_cast<std::int32_t>(e.code())}.error("push secrets: " + e.text());
}

}  // namespace

std::optional<PushKeychainError> PushKeychainError::of(const base::Error& error) {
  if (error.code() == 0) return std::nullopt;
  return PushKeychainError{static_cast<std::int32_t>(error.code())};
}

base::Error PushKeychainError::error(std::string message) const { return base::Error(std::move(message), status); }

std::string pushService() {
  std::string service(platform::kAppIdentifier);
  service.append(".push");
  return service;
}

PushKeychain::PushKeychain(std::shared_ptr<platform::SecretStore> store, std::optional<std::string> ownGroup,
                           std::optional<std::string> sharedGroup)
    : store_(std::move(store)), ownGroup_(std::move(ownGroup)), sharedGroup_(std::move(sharedGroup)) {}

base::Result<std::optional<std::string>> PushKeychain::read(const Item& item) {
  auto found = store_->find({pushService(), item.account});
  if (!found) return std::unexpected(storeFailure(found.error()));
  if (!*found || (*found)->synchronizable != item.synchronizable) return std::optional<std::string>();
  return std::optional<std::string>(std::move((*found)->value));
}

base::Status PushKeychain::write(const Item& item, std::string_view data) {
  const platform::SecretKey key{pushService(), item.account};
  auto once = [&]() -> base::Status {
    auto found = store_->find(key);
    if (!found) return std::unexpected(found.error());
    if (*found && (*found)->synchronizable != item.synchronizable)
      return std::unexpected(platform::secretError(SecretCode::kDuplicate, "an item of the other sort holds the account"));
    return *found ? store_->update(key, data)
                  : store_->addMarked(key, "Norvo push " + item.account, data, item.synchronizable);
  };
  auto done = once();
  // The notification service may add or delete the item between the look and the write: look again, once.
  if (!done && (isStatus(done.error(), SecretCode::kDuplicate) || isStatus(done.error(), SecretCode::kNotFound)))
    done = once();
  if (!done) return std::unexpected(storeFailure(done.error()));
  return {};
}

base::Status PushKeychain::remove(const Item& item) {
  auto found = store_->find({pushService(), item.account});
  if (!found) return std::unexpected(storeFailure(found.error()));
  if (!*found || (*found)->synchronizable != item.synchronizable) return {};
  if (auto done = store_->remove({pushService(), item.account}); !done) return std::unexpected(storeFailure(done.error()));
  return {};
}

template <class Key>
base::Result<std::optional<Key>> PushKeychain::readKey(const Item& item) {
  NORVO_ASSIGN_OR_RETURN(auto data, read(item));
  if (!data) return std::optional<Key>();
  // Bytes that are no key fail here and stay stored: nothing is replaced on a guess.
  auto key = Key::fromRaw(*data);
  if (!key) return base::fail("push secrets: the stored " + item.account + " key", key.error());
  return std::optional<Key>(std::move(*key));
}

template <class Key>
base::Result<Key> PushKeychain::readOrMake(const Item& item) {
  NORVO_ASSIGN_OR_RETURN(auto existing, readKey<Key>(item));
  if (existing) return std::move(*existing);
  NORVO_ASSIGN_OR_RETURN(Key made, Key::generate());
  // A key that could not be stored is dropped, so the next call makes another.
  NORVO_TRY(write(item, made.raw()));
  return made;
}

base::Result<Ed25519PrivateKey> PushKeychain::managementKey() {
  return readOrMake<Ed25519PrivateKey>({std::string(kManagement)});
}

base::Result<Ed25519PrivateKey> PushKeychain::withdrawalKey() {
  return readOrMake<Ed25519PrivateKey>({std::string(kWithdrawalKey)});
}

base::Status PushKeychain::setWithdrawal(const PushWithdrawal& record, std::string_view clientID) {
  return write({std::string(kWithdrawalPrefix) + std::string(clientID), true}, record.toJson());
}

base::Result<std::optional<PushWithdrawal>> PushKeychain::withdrawal(std::string_view clientID) {
  NORVO_ASSIGN_OR_RETURN(auto data, read({std::string(kWithdrawalPrefix) + std::string(clientID), true}));
  if (!data) return std::optional<PushWithdrawal>();
  NORVO_ASSIGN_OR_RETURN(PushWithdrawal record, PushWithdrawal::fromJson(*data));
  return std::optional<PushWithdrawal>(std::move(record));
}

base::Status PushKeychain::removeWithdrawal(std::string_view clientID) {
  return remove({std::string(kWithdrawalPrefix) + std::string(clientID), true});
}

base::Result<X25519PrivateKey> PushKeychain::sealKey() { return readOrMake<X25519PrivateKey>({std::string(kSeal)}); }

base::Result<std::optional<X25519PrivateKey>> PushKeychain::existingSealKey() {
  return readKey<X25519PrivateKey>({std::string(kSeal)});
}

base::Status PushKeychain::removeSealKey() { return remove({std::string(kSeal)}); }

base::Result<std::optional<PushHost>> PushKeychain::host(std::string_view keyID) {
  NORVO_ASSIGN_OR_RETURN(auto data, read({std::string(kHostPrefix) + std::string(keyID)}));
  if (!data) return std::optional<PushHost>();
  NORVO_ASSIGN_OR_RETURN(PushHost h, PushHost::fromJson(*data));
  return std::optional<PushHost>(std::move(h));
}

base::Status PushKeychain::setHost(const PushHost& host, std::string_view keyID) {
  return write({std::string(kHostPrefix) + std::string(keyID)}, host.toJson());
}

base::Status PushKeychain::removeHost(std::string_view keyID) {
  return remove({std::string(kHostPrefix) + std::string(keyID)});
}

base::Result<std::map<std::string, PushHost>> PushKeychain::hosts() {
  auto listed = store_->list(pushService(), false);
  if (!listed) return std::unexpected(storeFailure(listed.error()));
  std::map<std::string, PushHost> out;
  for (const platform::SecretEntry& entry : *listed) {
    if (!entry.account.starts_with(kHostPrefix)) continue;
    if (auto h = PushHost::fromJson(entry.item.value)) out[entry.account.substr(kHostPrefix.size())] = std::move(*h);
  }
  return out;
}

base::Json PushKeychain::shownObject(std::string_view account) {
  auto data = read({std::string(account)});
  if (!data || !*data) return base::Json::object();
  auto parsed = base::parseJson(**data);
  if (!parsed || !parsed->is_object()) return base::Json::object();
  return std::move(*parsed);
}

std::map<std::string, std::int64_t> PushKeychain::shownTimes() {
  std::map<std::string, std::int64_t> out;
  const base::Json object = shownObject(kLastShown);
  for (const auto& [keeper, at] : object.items()) {
    // One entry that is no time makes the item undecodable, as a whole.
    if (!at.is_number_integer() ||
        (at.is_number_unsigned() && at.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)))
      return {};
    out[keeper] = at.get<std::int64_t>();
  }
  return out;
}

std::optional<std::int64_t> PushKeychain::lastShown(std::string_view keeper) {
  const auto times = shownTimes();
  auto it = times.find(std::string(keeper));
  if (it == times.end()) return std::nullopt;
  return it->second;
}

void PushKeychain::setLastShown(std::int64_t at, std::string_view keeper) {
  auto times = shownTimes();
  times[std::string(keeper)] = at;
  // Entries 24 hours or more older than the new time go; near the clock's
  // lower end nothing can be that old.
  if (at >= INT64_MIN + kShownKept) std::erase_if(times, [&](const auto& e) { return e.second <= at - kShownKept; });
  // A store that cannot be written keeps no times; the freshness window still bounds what is shown.
  (void)write({std::string(kLastShown)}, base::dumpLine(base::Json(times)));
}

std::map<std::string, std::string> PushKeychain::shownRecords() {
  std::map<std::string, std::string> out;
  const base::Json object = shownObject(kLastShownRecord);
  for (const auto& [keeper, digest] : object.items()) {
    if (!digest.is_string()) return {};
    out[keeper] = digest.get<std::string>();
  }
  return out;
}

std::optional<std::string> PushKeychain::lastShownRecord(std::string_view keeper) {
  auto records = shownRecords();
  auto it = records.find(std::string(keeper));
  if (it == records.end()) return std::nullopt;
  return std::move(it->second);
}

void PushKeychain::setLastShownRecord(std::string_view digest, std::string_view keeper) {
  auto records = shownRecords();
  records[std::string(keeper)] = std::string(digest);
  // Digests live only as long as their keeper's time.
  const auto times = shownTimes();
  std::erase_if(records, [&](const auto& e) { return !times.contains(e.first); });
  (void)write({std::string(kLastShownRecord)}, base::dumpLine(base::Json(records)));
}

}  // namespace norvo::push
