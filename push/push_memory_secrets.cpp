/*
 * Keeps the push component's keys, hosts, withdrawal records and last-shown marks in plain
 * members, so all of it ends with the object. `make` creates the two Ed25519 keys up front, while
 * the X25519 seal key comes into being at the first `sealKey` call. The accessors share the one
 * `lock_` and hand out copies, so a later change does not touch what a caller holds. A lookup that
 * finds nothing gives an empty optional, not an error.
 */
#include "push/push_secrets.h"

namespace norvo::push {

// Both keys exist before the object does, so a failed `generate` returns its error and leaves no
// half-filled store.
base::Result<std::unique_ptr<PushMemorySecrets>> PushMemorySecrets::make() {
  NORVO_ASSIGN_OR_RETURN(Ed25519PrivateKey management, Ed25519PrivateKey::generate());
  NORVO_ASSIGN_OR_RETURN(Ed25519PrivateKey withdrawal, Ed25519PrivateKey::generate());
  return std::unique_ptr<PushMemorySecrets>(new PushMemorySecrets(std::move(management), std::move(withdrawal)));
}

base::Result<Ed25519PrivateKey> PushMemorySecrets::managementKey() {
  std::lock_guard hold(lock_);
  return management_;
}

base::Result<Ed25519PrivateKey> PushMemorySecrets::withdrawalKey() {
  std::lock_guard hold(lock_);
  return withdrawalPrivate_;
}

base::Status PushMemorySecrets::setWithdrawal(const PushWithdrawal& record, std::string_view clientID) {
  std::lock_guard hold(lock_);
  withdrawals_.insert_or_assign(std::string(clientID), record);
  return {};
}

base::Result<std::optional<PushWithdrawal>> PushMemorySecrets::withdrawal(std::string_view clientID) {
  std::lock_guard hold(lock_);
  auto it = withdrawals_.find(clientID);
  if (it == withdrawals_.end()) return std::optional<PushWithdrawal>();
  return std::optional<PushWithdrawal>(it->second);
}

base::Status PushMemorySecrets::removeWithdrawal(std::string_view clientID) {
  std::lock_guard hold(lock_);
  // Removing an unknown client is a success, so a removal can be repeated.
  if (auto it = withdrawals_.find(clientID); it != withdrawals_.end()) withdrawals_.erase(it);
  return {};
}

// The lock is held across `generate`, so two threads that both ask first get the same key. A
// failed `generate` leaves `seal_` empty and the next call tries again. After `removeSealKey` the
// next call makes a different key.
base::Result<X25519PrivateKey> PushMemorySecrets::sealKey() {
  std::lock_guard hold(lock_);
  if (!seal_) {
    NORVO_ASSIGN_OR_RETURN(X25519PrivateKey made, X25519PrivateKey::generate());
    seal_ = std::move(made);
  }
  return *seal_;
}

// Makes no key, unlike `sealKey`, so asking has no side effect.
base::Result<std::optional<X25519PrivateKey>> PushMemorySecrets::existingSealKey() {
  std::lock_guard hold(lock_);
  return seal_;
}

base::Status PushMemorySecrets::removeSealKey() {
  std::lock_guard hold(lock_);
  seal_.reset();
  return {};
}

base::Result<std::optional<PushHost>> PushMemorySecrets::host(std::string_view keyID) {
  std::lock_guard hold(lock_);
  auto it = known_.find(keyID);
  if (it == known_.end()) return std::optional<PushHost>();
  return std::optional<PushHost>(it->second);
}

base::Status PushMemorySecrets::setHost(const PushHost& host, std::string_view keyID) {
  std::lock_guard hold(lock_);
  known_.insert_or_assign(std::string(keyID), host);
  return {};
}

base::Status PushMemorySecrets::removeHost(std::string_view keyID) {
  std::lock_guard hold(lock_);
  if (auto it = known_.find(keyID); it != known_.end()) known_.erase(it);
  return {};
}

base::Result<std::map<std::string, PushHost>> PushMemorySecrets::hosts() {
  std::lock_guard hold(lock_);
  // A std::map with the default order has no string_view lookup, so `known_` is of another type
  // and its entries are copied by range.
  return std::map<std::string, PushHost>(known_.begin(), known_.end());
}

std::optional<std::int64_t> PushMemorySecrets::lastShown(std::string_view keeper) {
  std::lock_guard hold(lock_);
  auto it = shown_.find(keeper);
  if (it == shown_.end()) return std::nullopt;
  return it->second;
}

// The value is overwritten, not compared: setting 50 after 90 leaves 50.
void PushMemorySecrets::setLastShown(std::int64_t at, std::string_view keeper) {
  std::lock_guard hold(lock_);
  shown_.insert_or_assign(std::string(keeper), at);
}

std::optional<std::string> PushMemorySecrets::lastShownRecord(std::string_view keeper) {
  std::lock_guard hold(lock_);
  auto it = shownRecords_.find(keeper);
  if (it == shownRecords_.end()) return std::nullopt;
  return it->second;
}

void PushMemorySecrets::setLastShownRecord(std::string_view digest, std::string_view keeper) {
  std::lock_guard hold(lock_);
  shownRecords_.insert_or_assign(std::string(keeper), std::string(digest));
}

}  // namespace norvo::push
