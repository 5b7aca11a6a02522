// AppSync's bookkeeping of trusted host keys between the core's list and
// sync: the marks, the core's last report and the requests not yet answered.
#include <algorithm>
#include <cmath>

#include "appsync/app_sync.h"
#include "platform/system_log.h"
#include "session/terminal_session.h"

namespace norvo::appsync {
namespace {

using KeySet = std::unordered_set<sync::TrustedKey>;

KeySet keySet(const std::vector<sync::TrustedKey>& keys) { return KeySet(keys.begin(), keys.end()); }

// Floor keeps the fraction in [0, 1) even before 1970. For 800000000.5 the sum is 1778307200.5,
// split into 1778307200 whole seconds and 0.5 s, which is rounded to the clock's own tick.
std::chrono::system_clock::time_point timeOf(const hosts::Date& date) {
  // Whole seconds apart from the fraction: nanoseconds since 1970 are past
  // a double's exact range.
  const double sinceUnix = date.seconds + 978307200.0;
  const double whole = std::floor(sinceUnix);
  return std::chrono::system_clock::time_point(
      std::chrono::seconds(static_cast<std::int64_t>(whole)) +
      std::chrono::round<std::chrono::system_clock::duration>(std::chrono::duration<double>(sinceUnix - whole)));
}

}  // namespace

// A key can be trusted and still give nullopt: keys in the first report get no mark here.
std::optional<connect::KeyTrust> AppSync::trust(const connect::TrustedKey& key) const {
  const auto mark = trust_.find(sync::TrustedKey{key.host, key.key});
  if (mark == trust_.end()) return std::nullopt;
  return connect::KeyTrust{timeOf(mark->second.trusted), mark->second.device};
}

// Replays the unanswered requests over the core's last report, so callers see the list as it will
// be once the core has answered. Before the first report it starts from an empty list.
std::vector<sync::TrustedKey> AppSync::keysForCore() const {
  std::vector<sync::TrustedKey> keys = coreKeys_.value_or(std::vector<sync::TrustedKey>{});
  // The map runs in ascending order of identifier: later requests win.
  for (const auto& [id, request] : requests_) {
    // Within one request the forgets go first, so a key in both lists stays. Across requests, with
    // A reported, trust B as 1 and forget B as 2 give just A.
    const KeySet forget = keySet(request.forget);
    std::erase_if(keys, [&](const sync::TrustedKey& k) { return forget.contains(k); });
    const KeySet held = keySet(keys);
    for (const auto& k : request.trust)
      if (!held.contains(k)) keys.push_back(k);
  }
  return keys;
}

// Call this only after coreKeys_ is set: with no report yet, the pruning below would drop the
// marks loaded from the file. An empty set is still useful, as it prunes.
void AppSync::noteTrusted(const std::unordered_set<sync::TrustedKey>& keys) {
  bool changed = false;
  for (const auto& key : keys) {
    if (trust_.contains(key)) continue;
    trust_.emplace(key, sync::KeyTrust{now(), options_.session->deviceName().name()});
    changed = true;
  }
  // Pending trust requests count as present, so a mark that came through sync survives until the
  // core confirms its key.
  const KeySet present = keySet(keysForCore());
  changed |= std::erase_if(trust_, [&](const auto& mark) { return !present.contains(mark.first); }) > 0;
  if (!changed) return;
  saveTrust();
  notify();
}

// The old view and the pending trusts must be collected before coreKeys_ and requests_ change, or
// no key would stand out as new.
void AppSync::trustedKeysArrived(const std::vector<sync::TrustedKey>& keys, std::uint64_t requestID) {
  const bool knownBefore = coreKeys_.has_value();
  const KeySet before = keySet(keysForCore());
  KeySet pending;
  // `before` alone is not enough: a key with a pending trust and a later pending forget is missing
  // there, yet its report is no new trust by the user.
  for (const auto& [id, request] : requests_) pending.insert(request.trust.begin(), request.trust.end());
  coreKeys_ = keys;
  // A report answers its request and every earlier one; 0 answers none.
  requests_.erase(requests_.begin(), requests_.upper_bound(requestID));
  // The first report after start only says what the core already trusted.
  KeySet fresh;
  if (knownBefore)
    for (const auto& key : keys)
      if (!before.contains(key) && !pending.contains(key)) fresh.insert(key);
  noteTrusted(fresh);
  std::vector<connect::TrustedKey> shown;
  for (auto& key : keysForCore()) shown.push_back({std::move(key.host), std::move(key.key)});
  connect_.setTrustedKeys(std::move(shown));
  // Later reports just schedule a send; the first one falls through to publish the device and
  // start the driver.
  if (knownBefore) {
    if (cloud_) cloud_->sendSoon();
    return;
  }
  if (cloud_ && enabled()) {
    publishDevice();
    startDriver();
  }
}

void AppSync::applyArrivingTrust(const std::vector<sync::SyncedItem>& received,
                                 const std::vector<sync::SyncedItem>& removed) {
  std::vector<sync::TrustedKey> arrived;
  std::vector<std::pair<sync::TrustedKey, sync::KeyTrust>> marks;
  for (const auto& item : received) {
    const auto* hostKey = item.as<sync::HostKey>();
    if (hostKey == nullptr) continue;
    arrived.push_back(hostKey->key);
    if (hostKey->trust) marks.emplace_back(hostKey->key, *hostKey->trust);
  }
  if (!marks.empty()) {
    bool changed = false;
    // try_emplace leaves a held mark untouched, so the earliest one known here wins.
    for (auto& [key, mark] : marks) changed |= trust_.try_emplace(std::move(key), std::move(mark)).second;
    saveTrust();
    if (changed) notify();
  }
  session::TerminalSession& session = *options_.session;
  if (!arrived.empty()) {
    const std::uint64_t id = nextRequest_++;
    std::vector<cv1::TrustedHostKey> keys;
    for (const auto& key : arrived) {
      auto& k = keys.emplace_back();
      k.set_host(key.host);
      k.set_key(key.key);
    }
    // Recorded before the session is told, so a report finds the request whenever it comes.
    // `arrived` is moved from here, hence the copy into `keys` above.
    requests_[id] = Request{std::move(arrived), {}};
    session.trustHostKeys(keys, id);
  }
  for (const auto& item : removed) {
    const auto* hostKey = item.as<sync::HostKey>();
    if (hostKey == nullptr) continue;
    // Removals take higher identifiers than the trust batch, so a key in both lists ends up
    // forgotten. Its mark stays until noteTrusted prunes it at a report.
    const std::uint64_t id = nextRequest_++;
    requests_[id] = Request{{}, {hostKey->key}};
    session.forgetHostKey(hostKey->key.host, hostKey->key.key, id);
  }
}

// Writes the whole table each time, so one later success also covers marks that a failed save left
// out.
void AppSync::saveTrust() {
  // The table in memory stays as it is; the next save tries again.
  if (auto saved = trustStore_.save(encodeTrust(trust_)); !saved)
    platform::systemLog(platform::SystemLogLevel::error, "Norvo", "sync",
                        "Norvo: when keys were trusted could not be saved: " + saved.error().text());
}

}  // namespace norvo::appsync
