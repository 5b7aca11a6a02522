/*
 * Manages accounts and their devices, and signs devices in. An account's enrolment code lets a
 * device register its public key; the device then signs a challenge to get a session token, which
 * authenticate checks against the store and recall against memory. Inside a store transaction, a
 * refused sign-in is noted in a captured variable and success is returned; the refusal is counted
 * and answered once the transaction is over, so it is not mistaken for a store failure. Failure
 * counts are guarded by mu_ and remembered sessions by knownMu_.
 */
#include "server/accounts.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/base64.h"
#include "server/service_support.h"
#include "engine/host/pushwire/crypto.h"
#include "server/secrets.h"
#include "sync/clouddb/wire.h"

namespace norvo::server {

namespace {

using clouddb::CloudError;
using clouddb::CloudErrorCode;
using clouddb::cloudFail;

// Gives a pointer into j, good only while j lives unchanged. A body that is no object, a missing
// key and a value that is no string all give null.
const std::string* textAt(const Json& j, const char* key) {
  if (!j.is_object()) return nullptr;
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

constexpr std::string_view kTokenPrefix = "s1.";
// Enough for every device of a busy instance; past it the memory starts
// again, and the next request of each signs in through the store.
constexpr std::size_t kKnownSessions = 1 << 14;

// A bearer token's session id and secret, when it is one of ours.
std::optional<std::pair<std::string, std::string_view>> tokenParts(std::string_view token) {
  // Checks form only: "s1.ab.cd" gives "ab" and "cd". Whether such a session exists is for the
  // callers to find out.
  if (!token.starts_with(kTokenPrefix)) return std::nullopt;
  token.remove_prefix(kTokenPrefix.size());
  const auto dot = token.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  // The id is copied, but the secret is a view into the caller's token and must not outlive it.
  return std::pair(std::string(token.substr(0, dot)), token.substr(dot + 1));
}

// The one rule for a stored session, shared by authenticate and SessionCheck::holds so the two
// cannot differ. A session ends at its expiry second, not after it.
bool signsIn(const store::SignedIn& s, const std::string& hash) {
  return sameSecret(s.session.hash, hash) && s.session.expires > nowSeconds() && !s.device.removed &&
         !s.account.removed;
}

}  // namespace

// Tests a caller remembered by recall against the stored row, which shows a removal or a changed
// session that memory does not. The ids are compared too, so the row must belong to that very
// caller.
bool SessionCheck::holds(const store::SignedIn& stored, const Caller& caller) const {
  return signsIn(stored, hash) && stored.account.id == caller.account && stored.device.id == caller.device;
}

// Runs in the caller's transaction, so addUser creates the account and its first code together.
// Just the hash of the secret is stored: the returned text cannot be read back later.
base::Result<std::string> Accounts::issueCode(store::Transaction& tx, std::int64_t account) {
  const EnrolmentCode code = EnrolmentCode::make();
  // Codes and challenges share this row type. A code has an owner and no device; a challenge has a
  // device and owner 0.
  store::OneTimeSecret row{code.id, account, "", pushwire::crypto::sha256(code.secret), nowSeconds() + limits_.codeLifetime.count(), false};
  if (auto s = tx.addCode(row); !s) return std::unexpected(s.error());
  return code.text();
}

// Returns the text of the new account's first enrolment code.
base::Result<std::string> Accounts::addUser(const std::string& name, const std::string& contact,
                                            const std::string& givenName, const std::string& familyName) {
  if (std::string problem = clouddb::wire::nameProblem("the account's name", name); !problem.empty()) {
    return base::fail(problem);
  }
  std::string out;
  auto done = store_.write([&](store::Transaction& tx) -> base::Status {
    auto existing = tx.accountByName(name);
    if (!existing) return std::unexpected(existing.error());
    if (*existing && !(*existing)->removed) return base::fail(fmt::format("an account named \"{}\" exists", name));
    // A removed account gives its name up: the name makes a new account,
    // with a new user id, none of the old one's devices and no share of its.
    if (*existing) {
      // Must come before addAccount, which takes the same name for the new row.
      if (auto s = tx.releaseAccountName((*existing)->id); !s) return s;
    }
    store::Account row;
    // Random rather than made from the name, so a reused name does not bring back the old user id.
    row.userID = "_" + randomHex(16);
    row.name = name;
    row.contact = contact;
    row.givenName = givenName;
    row.familyName = familyName;
    auto account = tx.addAccount(row);
    if (!account) return std::unexpected(account.error());
    auto code = issueCode(tx, account->id);
    if (!code) return std::unexpected(code.error());
    out = std::move(*code);
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return out;
}

base::Status Accounts::removeUser(const std::string& name) {
  return store_.write([&](store::Transaction& tx) -> base::Status {
    auto account = tx.accountByName(name);
    if (!account) return std::unexpected(account.error());
    // A removed account keeps its row, so it has to be told apart from a live one here; both cases
    // get the same answer as a name that never existed.
    if (!*account || (*account)->removed) return base::fail(fmt::format("there is no account named \"{}\"", name));
    return tx.removeAccount((*account)->id);
  });
}

namespace {

// Counts kept at most in each map: a flood of made-up names grows neither
// past this; ended windows go first, then the oldest.
constexpr std::size_t kMaxCounted = 10000;

// Both kinds of key live in byKey_; the prefix keeps a code and a device with the same id from
// sharing a count.
std::string codeKey(const std::string& id) { return "code " + id; }
std::string deviceKey(const std::string& id) { return "device " + id; }

}  // namespace

// The caller must hold mu_. Gives the error to answer with once the key has reached its limit, and
// nothing otherwise. It counts nothing itself.
std::optional<CloudError> Accounts::over(FailureCounts& counts, const std::string& key, int limit, std::string message) {
  auto it = counts.find(key);
  if (it == counts.end()) return std::nullopt;
  const auto now = std::chrono::steady_clock::now();
  const auto end = it->second.windowStart + limits_.failureWindow;
  // Ended windows are dropped when next looked up; no timer clears them.
  if (now >= end) {
    counts.erase(it);
    return std::nullopt;
  }
  if (it->second.count < limit) return std::nullopt;
  // The window runs from its first failure and does not move with later ones, so the wait gets
  // shorter as time passes.
  return CloudError(CloudErrorCode::requestRateLimited, std::move(message))
      .setRetryAfter(std::chrono::duration_cast<std::chrono::milliseconds>(end - now));
}

// Asks without counting, so attempts turned away here do not add to the count.
std::optional<CloudError> Accounts::limited(const std::string& key, std::string_view what) {
  std::lock_guard lock(mu_);
  return over(byKey_, key, limits_.failedSignInsPerWindow,
              fmt::format("too many failed sign-ins with {}; try again later", what));
}

std::optional<CloudError> Accounts::addressLimited(const std::string& address) {
  std::lock_guard lock(mu_);
  return over(byAddress_, address, limits_.failedSignInsPerAddress,
              "too many failed sign-ins from this address; try again later");
}

// Counts a failed sign-in against the address and, when key is not empty, against that code or
// device, then picks the error to return. Takes mu_ itself, so it must not be called with the lock
// held.
CloudError Accounts::failed(const std::string& address, const std::string& key, std::string message) {
  std::optional<CloudError> wait;
  {
    std::lock_guard lock(mu_);
    const auto now = std::chrono::steady_clock::now();
    const auto count = [&](FailureCounts& counts, const std::string& k) {
      // Room is made only for a new key; one already in the map is counted even when the map is
      // full.
      if (counts.size() >= kMaxCounted && !counts.contains(k)) {
        std::erase_if(counts, [&](const auto& e) { return now >= e.second.windowStart + limits_.failureWindow; });
        // Dropping ended windows may free nothing. Removing the one that began first is then
        // enough, as a single entry is about to be added.
        if (counts.size() >= kMaxCounted) {
          counts.erase(std::min_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
            return a.second.windowStart < b.second.windowStart;
          }));
        }
      }
      Failures& f = counts[k];
      // A count of 0 marks an entry that counts[k] has just made, whose window has not started
      // yet. An ended window starts again from now in the same way.
      if (f.count == 0 || now >= f.windowStart + limits_.failureWindow) f = Failures{0, now};
      ++f.count;
    };
    count(byAddress_, address);
    if (!key.empty()) count(byKey_, key);
    // The failure just counted is included, hence the 1. With a limit of 10, the tenth failure
    // still gets its own message and the eleventh gets the wait.
    wait = over(byAddress_, address, limits_.failedSignInsPerAddress + 1,
                "too many failed sign-ins from this address; try again later");
  }
  // Logged after the lock is released, and with the true reason even when the answer is only to
  // wait.
  base::log(base::LogLevel::Warning, "accounts", fmt::format("failed sign-in from {}: {}", address, message));
  if (wait) return *wait;
  return CloudError(CloudErrorCode::notAuthenticated, std::move(message));
}

// Exchanges an enrolment code for a device entry. Faults in the form of the key or name are
// answered without counting as failed sign-ins; an unreadable code or a refusal by the store's
// rows is counted.
clouddb::CloudResult<Json> Accounts::enrol(const Json& body, const std::string& address) {
  const std::string* codeText = textAt(body, "code");
  const std::string* keyText = textAt(body, "publicKey");
  const std::string* name = textAt(body, "name");
  if (!codeText || !keyText || !name) return std::unexpected(clouddb::wire::badValue("the code, key or device name"));
  auto key = base::decodeBase64(*keyText);
  // Tests the length alone: 32 bytes is the size of a raw Ed25519 public key.
  if (!key || key->size() != 32) return cloudFail(CloudErrorCode::invalidArguments, "the device key is not an Ed25519 key");
  if (std::string problem = clouddb::wire::nameProblem("the device's name", *name); !problem.empty()) {
    return cloudFail(CloudErrorCode::invalidArguments, problem);
  }
  auto code = EnrolmentCode::parse(*codeText);
  // No id could be read, so there is only the address to count against.
  if (!code) return std::unexpected(failed(address, "", "the enrolment code is not valid"));
  // Comes before the secret is looked at, so even the right secret has to wait once the code has
  // failed too often.
  if (auto refused = limited(codeKey(code->id), "this enrolment code")) return std::unexpected(*refused);

  std::optional<std::string> refusal;
  bool known = false;  // a code of that id exists: its failures count against it
  Json out;
  auto done = store_.write([&](store::Transaction& tx) -> base::Status {
    auto row = tx.code(code->id);
    if (!row) return std::unexpected(row.error());
    known = row->has_value();
    // An unknown id and a wrong secret get the same message; they differ only in what is counted.
    if (!*row || !sameSecret((*row)->hash, pushwire::crypto::sha256(code->secret))) {
      refusal = "the enrolment code is not valid";
      return {};
    }
    // This and the tests below follow the secret's, so the state of a code is told only to someone
    // who has its secret.
    if ((*row)->used) {
      refusal = "the enrolment code was already used";
      return {};
    }
    if ((*row)->expires <= nowSeconds()) {
      refusal = "the enrolment code has expired";
      return {};
    }
    auto account = tx.accountByID((*row)->owner);
    if (!account) return std::unexpected(account.error());
    if (!*account || (*account)->removed) {
      refusal = "the enrolment code's account was removed";
      return {};
    }
    // The code is marked used in the same transaction that adds the device, so one code enrols one
    // device.
    if (auto s = tx.useCode(code->id); !s) return s;
    store::Device device{"d" + randomHex(16), (*account)->id, *key, *name, nowMillis(), false};
    if (auto s = tx.addDevice(device); !s) return s;
    out = Json{{"device", device.id}, {"userID", (*account)->userID}, {"account", (*account)->name}};
    return {};
  });
  // Looked at before the refusal: a failure of the store is not the device's fault and is not
  // counted.
  if (!done) return std::unexpected(storeFailure("accounts", done.error()));
  if (refusal) return std::unexpected(failed(address, known ? codeKey(code->id) : "", *refusal));
  return out;
}

// First step of signing in: stores a random challenge for an enrolled device and returns it with
// its id, which startSession expects back with the signature.
clouddb::CloudResult<Json> Accounts::challenge(const Json& body, const std::string& address) {
  const std::string* deviceID = textAt(body, "device");
  if (!deviceID) return std::unexpected(clouddb::wire::badValue("the device"));
  if (auto refused = limited(deviceKey(*deviceID), "this device")) return std::unexpected(*refused);
  // Past its limit, an address's made-up devices cost no write.
  if (auto refused = addressLimited(address)) {
    // An address over its limit is not turned away outright: a read finds out whether the device
    // is enrolled, and one that is goes on, so others behind the same address can still sign in.
    bool enrolled = false;
    auto looked = store_.read([&](store::Transaction& tx) -> base::Status {
      auto device = tx.device(*deviceID);
      if (!device) return std::unexpected(device.error());
      enrolled = *device && !(*device)->removed;
      return {};
    });
    if (!looked) return std::unexpected(storeFailure("accounts", looked.error()));
    if (!enrolled) return std::unexpected(failed(address, "", "this device is not enrolled with the service"));
  }
  bool known = false;
  Json out;
  auto done = store_.write([&](store::Transaction& tx) -> base::Status {
    if (auto s = tx.dropExpired(nowSeconds()); !s) return s;
    auto device = tx.device(*deviceID);
    if (!device) return std::unexpected(device.error());
    // Looked up again even after the read above, as the device may have been removed in between.
    // Leaving known false turns into a counted failure below.
    if (!*device || (*device)->removed) return {};
    known = true;
    // Here the hash field holds the 32 random bytes themselves, since the device has to be sent
    // them to sign.
    store::OneTimeSecret c{"c" + randomHex(16), 0, *deviceID, randomBytes(32),
                           nowSeconds() + limits_.challengeLifetime.count(), false};
    if (auto s = tx.addChallenge(c); !s) return s;
    out = Json{{"id", c.id}, {"challenge", base::encodeBase64(c.hash)}};
    return {};
  });
  if (!done) return std::unexpected(storeFailure("accounts", done.error()));
  if (!known) return std::unexpected(failed(address, "", "this device is not enrolled with the service"));
  return out;
}

// Second step of signing in: checks the signature over the stored challenge and issues a session
// token.
clouddb::CloudResult<Json> Accounts::startSession(const Json& body, const std::string& address) {
  const std::string* id = textAt(body, "id");
  const std::string* signatureText = textAt(body, "signature");
  if (!id || !signatureText) return std::unexpected(clouddb::wire::badValue("the challenge or signature"));
  auto signature = base::decodeBase64(*signatureText);
  if (!signature) return std::unexpected(clouddb::wire::badValue("the signature"));

  std::optional<std::string> refusal;
  std::optional<CloudError> waits;
  std::string named;  // the device the challenge was for
  std::string token;
  std::int64_t expires = 0;
  auto done = store_.write([&](store::Transaction& tx) -> base::Status {
    // The device is taken from the challenge's row and not from the request, so a signature cannot
    // be offered for another device.
    auto c = tx.takeChallenge(*id);
    if (!c) return std::unexpected(c.error());
    if (!*c || (*c)->expires <= nowSeconds()) {
      refusal = "the sign-in challenge is unknown or has expired";
      return {};
    }
    // The device is known only now, so its limit is checked inside the transaction. This takes mu_
    // while the store is in use; code holding mu_ must therefore never call the store.
    if ((waits = limited(deviceKey((*c)->device), "this device"))) return {};
    named = (*c)->device;
    auto device = tx.device((*c)->device);
    if (!device) return std::unexpected(device.error());
    // Without a device the lookup is skipped, and the default result stands for success with no
    // account, which the test below refuses.
    auto account = *device ? tx.accountByID((*device)->account) : base::Result<std::optional<store::Account>>();
    if (!account) return std::unexpected(account.error());
    if (!*device || (*device)->removed || !*account || (*account)->removed) {
      refusal = "this device is not enrolled with the service";
      return {};
    }
    // The signature covers the message built by sessionChallengeMessage, not the bare challenge
    // bytes, so the device must build the same message.
    if (!pushwire::crypto::ed25519Verify((*device)->publicKey, clouddb::wire::sessionChallengeMessage((*c)->hash), *signature)) {
      refusal = "the device's signature does not match its enrolled key";
      return {};
    }
    // The id finds the session and the secret proves it. The store gets only the secret's hash, so
    // the complete token exists nowhere but in this answer.
    const std::string sessionID = randomHex(12);
    const std::string secret = randomHex(32);
    expires = nowSeconds() + limits_.sessionLifetime.count();
    if (auto s = tx.addSession(store::Session{sessionID, (*device)->id, pushwire::crypto::sha256(secret), expires}); !s) return s;
    token = std::string(kTokenPrefix) + sessionID + "." + secret;
    return {};
  });
  if (!done) return std::unexpected(storeFailure("accounts", done.error()));
  // An attempt stopped by the limit is answered with the wait and not counted once more.
  if (waits) return std::unexpected(*waits);
  // named is empty when the challenge was unknown or expired; the failure then counts against the
  // address alone.
  if (refusal) return std::unexpected(failed(address, named.empty() ? "" : deviceKey(named), *refusal));
  return Json{{"token", token}, {"expiresIn", limits_.sessionLifetime.count()}};
}

// Checks a token against the store and remembers the result for recall.
clouddb::CloudResult<Caller> Accounts::authenticate(std::string_view token) {
  const auto notSignedIn = [] { return cloudFail(CloudErrorCode::notAuthenticated, "not signed in to the service"); };
  auto parts = tokenParts(token);
  if (!parts) return notSignedIn();
  const std::string hash = pushwire::crypto::sha256(parts->second);

  std::optional<Known> known;
  // Every request signs in: one joined read.
  auto done = store_.readOne([&](store::Transaction& tx) -> base::Status {
    auto in = tx.signedIn(parts->first);
    if (!in) return std::unexpected(in.error());
    // An unknown session, a wrong secret, an expiry and a removal all leave known empty and get
    // the same answer.
    if (!*in || !signsIn(**in, hash)) return {};
    const store::SignedIn& s = **in;
    known = Known{s.session.hash, Caller{s.account.id, s.account.userID, s.device.id}, s.session.expires};
    return {};
  });
  if (!done) return std::unexpected(storeFailure("accounts", done.error()));
  if (!known) return notSignedIn();
  // Taken only after the store has answered, so a slow read does not hold up recall in other
  // threads.
  std::lock_guard lock(knownMu_);
  if (known_.size() >= kKnownSessions) known_.clear();
  // Replaces an older entry for the same session. The caller is copied out before the lock goes.
  return known_.insert_or_assign(parts->first, std::move(*known)).first->second.caller;
}

// Answers from memory without touching the store, so it cannot notice a removal. The SessionCheck
// returned with the caller lets that be tested later against the stored row.
std::optional<Accounts::Recalled> Accounts::recall(std::string_view token) {
  auto parts = tokenParts(token);
  if (!parts) return std::nullopt;
  std::string hash = pushwire::crypto::sha256(parts->second);
  std::lock_guard lock(knownMu_);
  auto it = known_.find(parts->first);
  // A wrong secret gives nothing but leaves the entry in place for the session's real holder.
  if (it == known_.end() || !sameSecret(it->second.hash, hash) || it->second.expires <= nowSeconds()) {
    return std::nullopt;
  }
  return Recalled{it->second.caller, SessionCheck{std::move(parts->first), std::move(hash)}};
}

// Clears memory only. The stored session is untouched, and authenticate would remember the token
// again while it holds.
void Accounts::forget(std::string_view token) {
  auto parts = tokenParts(token);
  if (!parts) return;
  std::lock_guard lock(knownMu_);
  known_.erase(parts->first);
}

clouddb::CloudResult<Json> Accounts::me(const Caller& caller) {
  Json out;
  auto done = store_.read([&](store::Transaction& tx) -> base::Status {
    auto account = tx.accountByID(caller.account);
    if (!account) return std::unexpected(account.error());
    // Becomes a store failure below and not a refused sign-in, as the caller has already been
    // authenticated.
    if (!*account) return base::fail("the caller's account is gone");
    out = Json{{"userID", (*account)->userID},
               {"name", (*account)->name},
               {"contact", (*account)->contact},
               {"givenName", (*account)->givenName},
               {"familyName", (*account)->familyName},
               {"device", caller.device}};
    return {};
  });
  if (!done) return std::unexpected(storeFailure("accounts", done.error()));
  return out;
}

// Issues a code for the caller's own account, with which a further device can enrol.
clouddb::CloudResult<Json> Accounts::newCode(const Caller& caller) {
  std::string code;
  auto done = store_.write([&](store::Transaction& tx) -> base::Status {
    auto issued = issueCode(tx, caller.account);
    if (!issued) return std::unexpected(issued.error());
    code = std::move(*issued);
    return {};
  });
  if (!done) return std::unexpected(storeFailure("accounts", done.error()));
  return Json{{"code", code}, {"expiresIn", limits_.codeLifetime.count()}};
}

clouddb::CloudResult<Json> Accounts::devices(const Caller& caller) {
  Json list = Json::array();
  auto done = store_.read([&](store::Transaction& tx) -> base::Status {
    auto devices = tx.devicesOf(caller.account);
    if (!devices) return std::unexpected(devices.error());
    for (const store::Device& d : *devices) {
      // created is in milliseconds, as enrol wrote it, while expiry times here are in seconds.
      // current marks the device that is asking.
      list.push_back(Json{{"id", d.id}, {"name", d.name}, {"created", d.created}, {"current", d.id == caller.device}});
    }
    return {};
  });
  if (!done) return std::unexpected(storeFailure("accounts", done.error()));
  return Json{{"devices", std::move(list)}};
}

// The caller may name any device of its account, its own included. Remembered sessions are not
// dropped here; authenticate and SessionCheck::holds see the removal in the stored row.
clouddb::CloudResult<Json> Accounts::removeDevice(const Caller& caller, const Json& body) {
  const std::string* id = textAt(body, "device");
  if (!id) return std::unexpected(clouddb::wire::badValue("the device"));
  bool found = false;
  auto done = store_.write([&](store::Transaction& tx) -> base::Status {
    auto device = tx.device(*id);
    if (!device) return std::unexpected(device.error());
    // Another account's device is as unknown as a missing one.
    if (!*device || (*device)->removed || (*device)->account != caller.account) return {};
    found = true;
    return tx.removeDevice(*id);
  });
  if (!done) return std::unexpected(storeFailure("accounts", done.error()));
  // Removing the same device twice ends here the second time, since a removed device counts as
  // missing.
  if (!found) return cloudFail(CloudErrorCode::unknownItem, "the account has no such device");
  return Json::object();
}

}  // namespace norvo::server
