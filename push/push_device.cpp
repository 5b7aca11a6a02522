/*
 * Keeps this device's registration at the push relay, and the host keys the relay holds for it, in
 * step with local state. An arriving token registers or refreshes the device, a pushed challenge
 * activates it, and only then are host keys handed over. The coroutines that start such work first
 * take a turn, so their relay calls and state changes do not interleave; the inner steps run
 * inside the caller's turn. State lives in members, user defaults and the secret store, and
 * observers are notified when a member changes.
 */
#include "push/push_device.h"

#include <fmt/format.h>

#include "base/base64.h"
#include "base/hex.h"
#include "push/push_wire.h"

namespace norvo::push {
namespace {

constexpr const char* kEnabledKey = "push.enabled";
constexpr const char* kDeviceIDKey = "push.deviceID";
constexpr const char* kActiveKey = "push.active";
// Where an older build kept the channel's token, a bearer secret, in the
// clear; it is only ever removed now. The token lives in the secret store.
constexpr const char* kTokenKey = "push.token";
constexpr const char* kEnvironmentKey = "push.environment";
constexpr const char* kRegisteredKey = "push.registered";

// A failure is either a local error or the relay's; get_if gives null for a local one, which is
// thus never taken for an unknown device.
bool isUnknownDevice(const PushFailure& failure) {
  const auto* e = std::get_if<PushError>(&failure);
  return e != nullptr && e->kind == PushError::Kind::unknownDevice;
}

bool isKeyTaken(const PushFailure& failure) {
  const auto* e = std::get_if<PushError>(&failure);
  // Status and code must both match: a 409 with another code is an ordinary refusal and must not
  // cost the user a host.
  return e != nullptr && e->kind == PushError::Kind::refused && e->status == 409 && e->code == "key_taken";
}

std::unexpected<PushFailure> deviceStoreFailure(const base::Error& error) { return std::unexpected(PushFailure(error)); }

// Seconds since 1970, the form "push.registered" is kept in.
double secondsOf(std::chrono::system_clock::time_point at) {
  return std::chrono::duration<double>(at.time_since_epoch()).count();
}

}  // namespace

void PushDevice::Turns::handOn() {
  if (waiting_.empty()) {
    // The turn is freed only when nobody waits. Otherwise busy_ stays true while the turn passes
    // to the longest waiting coroutine.
    busy_ = false;
    return;
  }
  auto next = waiting_.front();
  waiting_.pop_front();
  // The waiter is resumed from the queue, not inside this call, so whoever ends the turn finishes
  // its own work first.
  queue_->post([next] { next.resume(); });
}

PushDevice::PushDevice(std::shared_ptr<PushRelay> relay, std::shared_ptr<PushSecrets> secrets, std::string clientID,
                       std::string environment, std::shared_ptr<platform::Defaults> defaults, Clock now)
    : relay_(std::move(relay)),
      secrets_(std::move(secrets)),
      clientID_(std::move(clientID)),
      environment_(std::move(environment)),
      defaults_(std::move(defaults)),
      now_(now ? std::move(now) : Clock([] { return std::chrono::system_clock::now(); })),
      queue_(platform::mainQueue()),
      relayURL_(relay_->base()),
      turns_(queue_) {
  // Restores what the last run stored. If the hosts cannot be read, the list starts empty.
  enabled_ = defaults_->getBool(kEnabledKey).value_or(false);
  deviceID_ = defaults_->getString(kDeviceIDKey);
  active_ = defaults_->getBool(kActiveKey).value_or(false);
  if (defaults_->getString(kTokenKey)) defaults_->remove(kTokenKey);
  if (auto stored = secrets_->hosts()) hosts_ = std::move(*stored);
}

std::string PushDevice::deviceTag() const { return PushWire::deviceTag(clientID_); }

std::string PushDevice::sealPublicKey() {
  // Empty means either that notifications are off or that the key could not be read.
  if (!enabled_) return {};
  auto seal = secrets_->sealKey();
  return seal ? base::encodeBase64(seal->publicKey()) : std::string();
}

bool PushDevice::useRelay(std::shared_ptr<PushRelay> relay) {
  // A registration belongs to the relay it was made at, so the relay can change only while
  // notifications are off.
  if (enabled_) return false;
  relay_ = std::move(relay);
  relayURL_ = relay_->base();
  // Clears only the complaint about a missing relay; any other problem stays.
  if (problem_ == kNoRelay && !relayURL_.empty()) setProblem(std::nullopt);
  changes_.notify();
  return true;
}

void PushDevice::turnOn() {
  // Every registration names the relay, so none can be made without one.
  if (relayURL_.empty()) return setProblem(std::string(kNoRelay));
  // The seal key is obtained before anything is switched on, so a failing secret store leaves
  // notifications off. Registration itself waits for tokenArrived.
  if (auto seal = secrets_->sealKey(); !seal) return setProblem(sentence(PushFailure(seal.error())));
  setEnabled(true);
  defaults_->setBool(kEnabledKey, true);
}

platform::Task<PushResult<void>> PushDevice::turnOff() {
  auto turn = co_await turns_.take();
  // The relay is told first. If that fails, the early return leaves the id, keys and hosts in
  // place, so turning off can be tried again. A device without an id has nothing to withdraw.
  if (deviceID_) {
    auto management = secrets_->managementKey();
    if (!management) co_return deviceStoreFailure(management.error());
    auto withdrawal = onRelay<void>(
        [id = *deviceID_, key = management->raw()](PushRelay& r) { return r.withdraw(id, key); });
    auto withdrawn = co_await withdrawal;
    if (!withdrawn) co_return withdrawn;
    (void)secrets_->removeWithdrawal(clientID_);
  }
  for (const auto& [keyID, host] : hosts_) (void)secrets_->removeHost(keyID);
  (void)secrets_->removeSealKey();
  // Clearing the list in one go notifies observers once, not once per host.
  if (!hosts_.empty()) {
    hosts_.clear();
    changes_.notify();
  }
  setEnabled(false);
  forget();
  defaults_->setBool(kEnabledKey, false);
  co_return PushResult<void>{};
}

platform::Task<void> PushDevice::tokenArrived(std::string bytes) {
  auto turn = co_await turns_.take();
  // Checked after the turn is granted, because a turnOff ahead in the queue may have run in the
  // meantime.
  if (!enabled_) co_return;
  // The hex token is kept in memory only, where inspect and inspectOnce use it to register again
  // without waiting for another token.
  token_ = base::hexOf(bytes);
  setProblemFrom(co_await renew(*token_));
}

platform::Task<bool> PushDevice::pushArrived(base::Json payload) {
  auto turn = co_await turns_.take();
  // The result tells whether the payload was a challenge: false leaves it to the caller as some
  // other push, true means it was consumed.
  if (!payload.is_object()) co_return false;
  auto challenge = payload.find("challenge");
  if (challenge == payload.end() || !challenge->is_string()) co_return false;
  // A challenge that arrives when no device is registered is consumed without effect.
  if (!deviceID_) co_return true;
  setProblemFrom(co_await activate(challenge->get<std::string>()));
  co_return true;
}

platform::Task<void> PushDevice::check() {
  auto turn = co_await turns_.take();
  // Asks the relay only about a registration believed active; a pending one is left to the
  // challenge and to renew.
  if (!enabled_ || !deviceID_ || !active_) co_return;
  setProblemFrom(co_await inspect(*deviceID_));
}

platform::Task<void> PushDevice::follow(std::vector<Recorded> records) {
  auto turn = co_await turns_.take();
  if (!enabled_) co_return;
  std::map<std::string, const Recorded*> wanted;
  for (const Recorded& r : records) wanted.emplace(r.keyID, &r);
  std::set<std::string> keep;
  for (const auto& [keyID, record] : wanted) keep.insert(keyID);
  // Hosts that left the records go first, so giveKeys below cannot send their keys.
  co_await removeHosts(std::move(keep));
  for (const Recorded& r : records) {
    // A record whose key is not the one its id names creates nothing.
    if (PushWire::keyID(r.signPublic) != r.keyID) continue;
    auto current = hosts_.find(r.keyID);
    // The given mark is carried over, so a host whose title alone changed is stored again but its
    // key is not sent again.
    const PushHost entry{r.hostRef, r.title, r.signPublic, current != hosts_.end() && current->second.given};
    if (current != hosts_.end() && current->second == entry) continue;
    if (auto stored = secrets_->setHost(entry, r.keyID); !stored) setProblem(sentence(PushFailure(stored.error())));
    else putHost(r.keyID, entry);
  }
  setProblemFrom(co_await giveKeys(std::nullopt));
}

platform::Task<void> PushDevice::removeHosts(std::set<std::string> wanted) {
  // The ids are collected first because the loop below erases from hosts_, which would invalidate
  // an iterator into it.
  std::vector<std::string> unwanted;
  for (const auto& [keyID, host] : hosts_)
    if (!wanted.contains(keyID)) unwanted.push_back(keyID);
  for (const std::string& keyID : unwanted) {
    if (deviceID_ && active_) {
      // The relay may keep a key it was not told to drop; the host is
      // forgotten here all the same.
      if (auto management = secrets_->managementKey()) {
        auto removal = onRelay<void>([id = *deviceID_, keyID, key = management->raw()](PushRelay& r) {
          return r.removeKey(id, keyID, key);
        });
        (void)co_await removal;
      }
    }
    (void)secrets_->removeHost(keyID);
    eraseHost(keyID);
  }
}

platform::Task<PushResult<bool>> PushDevice::withdrawLost(std::string clientID) {
  auto turn = co_await turns_.take();
  auto record = secrets_->withdrawal(clientID);
  if (!record) co_return deviceStoreFailure(record.error());
  // False means there is no record under this client id; true means the relay withdrew the device
  // and the record is gone.
  if (!*record) co_return false;
  auto key = Ed25519PrivateKey::fromRaw((*record)->key);
  if (!key) co_return deviceStoreFailure(key.error());
  auto withdrawal = onRelay<void>(
      [id = (*record)->deviceID, seed = key->raw()](PushRelay& r) { return r.withdraw(id, seed); });
  auto withdrawn = co_await withdrawal;
  // The record outlives a failed call, so a later attempt still has the device id and key it
  // needs.
  if (!withdrawn) co_return std::unexpected(withdrawn.error());
  if (auto removed = secrets_->removeWithdrawal(clientID); !removed) co_return deviceStoreFailure(removed.error());
  co_return true;
}

// ---- the inner steps ----

platform::Task<PushResult<void>> PushDevice::renew(std::string token) {
  // A device without an id, or one whose challenge never came in time, registers anew. Otherwise a
  // refresh is enough, unless the relay answers that it does not know the device.
  if (!deviceID_ || (!active_ && challengeOverdue())) co_return co_await registerWith(std::move(token));
  auto refreshed = co_await refresh(token);
  if (!refreshed && isUnknownDevice(refreshed.error())) co_return co_await registerWith(std::move(token));
  co_return refreshed;
}

bool PushDevice::challengeOverdue() const {
  auto registered = defaults_->getDouble(kRegisteredKey);
  if (!registered) return false;
  // With a stored time of 1000 and a wait of W seconds, 1000 + W is still in time; only later
  // counts as overdue. Without a stored time nothing is overdue.
  return secondsOf(now_()) - *registered > static_cast<double>(kChallengeWait.count());
}

platform::Task<PushResult<void>> PushDevice::refresh(std::string token) {
  auto management = secrets_->managementKey();
  if (!management) co_return deviceStoreFailure(management.error());
  // Needs deviceID_ to be set, which renew has checked. The call captures copies of the id, token
  // and key and nothing of this object.
  auto refreshing = onRelay<std::pair<bool, bool>>(
      [id = *deviceID_, token, environment = environment_, key = management->raw()](PushRelay& r) {
        return r.refresh(id, token, environment, key);
      });
  auto answer = co_await refreshing;
  if (!answer) co_return std::unexpected(answer.error());
  // The first value is whether the relay holds the device active, the second whether it sent a new
  // challenge.
  setActive(answer->first);
  // Challenged again: the wait for the new challenge starts now.
  if (answer->second) defaults_->setDouble(kRegisteredKey, secondsOf(now_()));
  co_return PushResult<void>{};
}

platform::Task<PushResult<void>> PushDevice::registerWith(std::string token) {
  // Both keys are fetched before the relay is asked, so an unreadable secret store cannot leave a
  // registration there that this device has no keys for.
  auto management = secrets_->managementKey();
  if (!management) co_return deviceStoreFailure(management.error());
  auto withdrawal = secrets_->withdrawalKey();
  if (!withdrawal) co_return deviceStoreFailure(withdrawal.error());
  auto registering = onRelay<std::string>(
      [token, environment = environment_, key = management->raw(), withdrawalPublic = withdrawal->publicKey()](
          PushRelay& r) { return r.registerDevice(token, environment, key, withdrawalPublic); });
  auto id = co_await registering;
  if (!id) co_return std::unexpected(id.error());
  setDeviceID(*id);
  // Inactive until the relay's challenge comes back through pushArrived.
  setActive(false);
  // The new registration holds no host keys yet.
  for (auto [keyID, host] : std::map<std::string, PushHost>(hosts_)) {
    if (!host.given) continue;
    // Clearing the mark makes giveKeys send this host's key again after activation; left set, the
    // key would be skipped and missing at the relay.
    host.given = false;
    (void)secrets_->setHost(host, keyID);
    putHost(keyID, host);
  }
  defaults_->setString(kDeviceIDKey, *id);
  defaults_->setString(kEnvironmentKey, environment_);
  defaults_->setDouble(kRegisteredKey, secondsOf(now_()));
  // Stored under the client id, where withdrawLost looks it up. If this fails, the failure is
  // reported although the new registration is already in use here.
  if (auto stored = secrets_->setWithdrawal(PushWithdrawal{*id, withdrawal->raw()}, clientID_); !stored)
    co_return deviceStoreFailure(stored.error());
  co_return PushResult<void>{};
}

platform::Task<PushResult<void>> PushDevice::activate(std::string challenge) {
  auto management = secrets_->managementKey();
  if (!management) co_return deviceStoreFailure(management.error());
  auto activating = onRelay<void>(
      [id = *deviceID_, challenge = std::move(challenge), key = management->raw()](PushRelay& r) {
        return r.activate(id, challenge, key);
      });
  auto activated = co_await activating;
  if (!activated) co_return activated;
  setActive(true);
  // giveKeys does nothing while the device is inactive, so hosts added before now have their keys
  // sent here.
  co_return co_await giveKeys(std::nullopt);
}

platform::Task<PushResult<void>> PushDevice::inspect(std::string deviceID) {
  auto outcome = co_await inspectOnce(std::move(deviceID));
  // Only an unknown device is handled here; every other outcome goes back as it is.
  if (outcome || !isUnknownDevice(outcome.error())) co_return outcome;
  if (token_) co_return co_await registerWith(*token_);
  // Without a token there is nothing to register with. The registration is dropped and success
  // returned, so the next token to arrive registers the device afresh.
  forget();
  co_return PushResult<void>{};
}

platform::Task<PushResult<void>> PushDevice::inspectOnce(std::string deviceID) {
  auto management = secrets_->managementKey();
  if (!management) co_return deviceStoreFailure(management.error());
  auto asking = onRelay<PushDeviceStatus>(
      [deviceID, key = management->raw()](PushRelay& r) { return r.status(deviceID, key); });
  auto status = co_await asking;
  if (!status) co_return std::unexpected(status.error());
  // A broken channel needs a new registration, which takes a token; without one the reported
  // status is applied as usual.
  if (status->broken && token_) co_return co_await registerWith(*token_);
  setActive(status->active);
  // Passing the relay's own list lets giveKeys restore keys that are marked as given here but
  // missing there.
  co_return co_await giveKeys(std::set<std::string>(status->keys.begin(), status->keys.end()));
}

platform::Task<PushResult<void>> PushDevice::giveKeys(std::optional<std::set<std::string>> known) {
  if (!deviceID_ || !active_) co_return PushResult<void>{};
  std::vector<std::string> dead;
  // Iterates over a copy, since the loop suspends and erases from hosts_.
  for (auto [keyID, host] : std::map<std::string, PushHost>(hosts_)) {
    // With known = {A}, a given host A is skipped, while a given host B is sent again. Without a
    // list the local mark alone decides.
    if (host.given && (!known || known->contains(keyID))) continue;
    auto management = secrets_->managementKey();
    if (!management) co_return deviceStoreFailure(management.error());
    auto adding = onRelay<void>([id = *deviceID_, signPublic = host.signPublic, key = management->raw()](
                                            PushRelay& r) { return r.addKey(id, signPublic, key); });
    auto added = co_await adding;
    if (added) {
      // Marked only after the relay accepted the key, and stored, so a restart does not send it
      // again.
      host.given = true;
      (void)secrets_->setHost(host, keyID);
      putHost(keyID, host);
    } else if (isKeyTaken(added.error())) {
      (void)secrets_->removeHost(keyID);
      eraseHost(keyID);
      // A key the relay says is taken can't be given by this device, so its host is dropped and
      // its id collected for the callback after the loop.
      dead.push_back(keyID);
    } else {
      // Any other failure ends the round. Hosts already marked stay marked, and the next call goes
      // on with the rest.
      co_return added;
    }
  }
  if (!dead.empty() && onDeadKeys) onDeadKeys(dead);
  co_return PushResult<void>{};
}

void PushDevice::forget() {
  setDeviceID(std::nullopt);
  setActive(false);
  for (const char* key : {kDeviceIDKey, kTokenKey, kEnvironmentKey, kRegisteredKey}) defaults_->remove(key);
}

void PushDevice::setActive(bool active) {
  // Observers hear only of a real change, but the default is written either way.
  if (active_ != active) {
    active_ = active;
    changes_.notify();
  }
  defaults_->setBool(kActiveKey, active);
}

// ---- observed fields ----

void PushDevice::setEnabled(bool enabled) {
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  changes_.notify();
}

void PushDevice::setDeviceID(std::optional<std::string> id) {
  if (deviceID_ == id) return;
  deviceID_ = std::move(id);
  changes_.notify();
}

void PushDevice::setProblem(std::optional<std::string> problem) {
  if (problem_ == problem) return;
  problem_ = std::move(problem);
  changes_.notify();
}

void PushDevice::setProblemFrom(const PushResult<void>& outcome) {
  // Success clears the problem shown, so each finished step replaces the previous message.
  setProblem(outcome ? std::nullopt : std::optional<std::string>(sentence(outcome.error())));
}

void PushDevice::putHost(const std::string& keyID, const PushHost& host) {
  // try_emplace leaves an existing entry alone. An equal host then returns without a notification,
  // and a differing one is overwritten.
  auto [it, added] = hosts_.try_emplace(keyID, host);
  if (!added) {
    if (it->second == host) return;
    it->second = host;
  }
  changes_.notify();
}

void PushDevice::eraseHost(const std::string& keyID) {
  if (hosts_.erase(keyID) > 0) changes_.notify();
}

// ---- sentences ----

std::string PushDevice::sentence(const PushFailure& failure) {
  // A local error brings its own text; the std::get below relies on the relay's error being the
  // only other case.
  if (const auto* error = std::get_if<base::Error>(&failure)) return error->text();
  const PushError& e = std::get<PushError>(failure);
  switch (e.kind) {
    case PushError::Kind::tokenRefused:
      return "The notification relay refused this device's channel (" + e.message + ").";
    case PushError::Kind::refused:
      // The code is added when there is one: "(409, key_taken)" with it, "(409)" without.
      if (e.code.empty()) return fmt::format("The notification relay refused the request ({}).", e.status);
      return fmt::format("The notification relay refused the request ({}, {}).", e.status, e.code);
    case PushError::Kind::unknownDevice: return "The notification relay no longer knows this device.";
    case PushError::Kind::badAnswer: return "The answer could not be read.";
  }
  // Reached only by a value outside the named kinds, since every case above returns.
  return "The answer could not be read.";
}

std::string PushDevice::sentence(PushHostFiles::Failure failure) {
  switch (failure) {
    case PushHostFiles::Failure::badAnswer: return "The answer could not be read.";
  }
  return "The answer could not be read.";
}

}  // namespace norvo::push
