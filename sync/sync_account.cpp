/*
 * Takes one device through examining a service, signing in, signing out and asking for codes for
 * further devices, and remembers the fingerprint trusted at each address. Calls check first what
 * needs no network, then give the blocking work to offMain, which runs it on a thread and posts
 * the result back to the queue. known_ and busy_ have no lock: the work gets only copies and the
 * store, and comes back through the queue with a weak pointer. After a step that succeeded, the
 * follow-up saves the pin and reports the account change before the caller's done runs.
 */
#include "sync/sync_account.h"

#include <nlohmann/json.hpp>

#include "base/private_file.h"
#include "base/thread.h"
#include "platform/system_log.h"

namespace norvo::sync {
namespace {

using clouddb::CloudErrorCode;
using clouddb::cloudFail;
using clouddb::CloudResult;

// The tail is cut before the front, so `first` still points at the right place: "  ab " has first
// = 2, loses what follows index 3 and gives "ab". Text of blanks alone gives the empty string.
std::string trimmedAccountText(std::string text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  text.erase(text.find_last_not_of(" \t\r\n") + 1);
  return text.substr(first);
}

// The address as kept: trimmed, without a closing "/".
std::string accountAddress(std::string address) {
  address = trimmedAccountText(std::move(address));
  while (address.ends_with('/')) address.pop_back();
  return address;
}

void logAccount(platform::SystemLogLevel level, const std::string& text) {
  platform::systemLog(level, "norvo", "sync-account", text);
}

}  // namespace

// An empty secret is returned early because find would match it at every position. After a
// replacement the search moves on by one byte, past the start of the mark just put in.
std::string withoutSecret(std::string text, const std::string& secret) {
  if (secret.empty()) return text;
  for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 1))
    text.replace(at, secret.size(), "…");
  return text;
}

// The constructor is private, so make_shared cannot reach it. A shared owner is needed: the steps
// come back through weak_from_this(), which would be empty for an object held any other way.
std::shared_ptr<SyncAccount> SyncAccount::make(Options options) {
  return std::shared_ptr<SyncAccount>(new SyncAccount(std::move(options)));
}

// store_ and knownPath_ are built from options_, so options_ has to stay declared before them. The
// secrets pointer is dereferenced here and must not be null.
SyncAccount::SyncAccount(Options options)
    : options_(std::move(options)),
      store_(clouddb::ServiceAccountStore::open(*options_.secrets)),
      knownPath_(options_.supportFolder + "/" + std::string(kKnownServicesFileName)) {
  if (!options_.queue) options_.queue = platform::mainQueue();
  // An unreadable file only means every service is met for the first time.
  if (auto bytes = base::readFile(knownPath_)) {
    // Parsing without exceptions: malformed text gives a discarded value, which is no object, so
    // known_ simply stays empty.
    const auto j = nlohmann::json::parse(*bytes, nullptr, false);
    if (j.is_object()) {
      for (const auto& [address, fingerprint] : j.items())
        if (fingerprint.is_string()) known_[address] = fingerprint.get<std::string>();
    }
  }
  // The account's own pin counts as known, also where the file is gone.
  if (auto kept = store_->account(); kept && !kept->trust.pinnedFingerprint.empty())
    known_.emplace(kept->address, kept->trust.pinnedFingerprint);
}

SyncAccount::~SyncAccount() = default;

std::string SyncAccount::knownFingerprint(const std::string& address) const {
  auto it = known_.find(accountAddress(address));
  return it == known_.end() ? std::string() : it->second;
}

std::shared_ptr<clouddb::CloudContainer> SyncAccount::container(const std::string& containerID) {
  store_->setContainerID(containerID);
  return store_->container();
}

template <class T>
void SyncAccount::offMain(std::function<CloudResult<T>()> work, Done<T> done, std::function<void()> after) {
  // A second step is not queued behind the first; it is answered with an error, posted like any
  // other answer so that done never runs inside the call.
  if (busy_) {
    options_.queue->post([done] { done(cloudFail(CloudErrorCode::invalidArguments, "another account step is running")); });
    return;
  }
  busy_ = true;
  notify();
  // The task holds the queue itself but the account only weakly, so the account may be destroyed
  // while the work still runs.
  auto task = [weak = weak_from_this(), queue = options_.queue, work = std::move(work), done = std::move(done),
               after = std::move(after)] {
    auto result = work();
    queue->post([weak, done, after, result = std::move(result)] {
      auto self = weak.lock();
      // With the account gone the result is dropped: neither the follow-up nor done runs.
      if (!self) return;
      // busy_ is cleared before the follow-up and done, so either may start the next step at once.
      // Observers are told after the follow-up and thus see its changes too.
      self->busy_ = false;
      if (result && after) after();
      self->notify();
      done(result);
    });
  };
  if (auto started = base::startThread(std::move(task)); !started) {
    busy_ = false;
    notify();
    options_.queue->post([done, why = started.error().text()] { done(cloudFail(CloudErrorCode::internalError, why)); });
  }
}

void SyncAccount::examine(std::string address, Done<ServiceCertificate> done) {
  address = accountAddress(std::move(address));
  // The known fingerprint is looked up here, before the thread starts, so the work does not touch
  // known_.
  ServiceCertificate certificate{address, {}, knownFingerprint(address)};
  auto checked = clouddb::checkServiceAddress(address);
  // A faulty address, or plain HTTP to this computer, is answered without the network. In the
  // second case `presented` stays empty, as there is no certificate to read.
  if (!checked || clouddb::isLoopbackHTTP(address)) {
    CloudResult<ServiceCertificate> out = checked ? CloudResult<ServiceCertificate>(certificate)
                                                  : std::unexpected(checked.error());
    options_.queue->post([done = std::move(done), out] { done(out); });
    return;
  }
  offMain<ServiceCertificate>(
      [certificate]() mutable -> CloudResult<ServiceCertificate> {
        auto presented = clouddb::ServiceConnection::presentedFingerprint(certificate.address);
        if (!presented) return std::unexpected(presented.error());
        certificate.presented = *presented;
        return certificate;
      },
      std::move(done));
}

CloudResult<void> SyncAccount::checkEntries(const std::string& address, const std::string& code) {
  if (auto checked = clouddb::checkServiceAddress(accountAddress(address)); !checked) return checked;
  if (trimmedAccountText(code).empty()) return cloudFail(CloudErrorCode::invalidArguments, "enter the one-time code");
  return {};
}

CloudResult<void> SyncAccount::checkSignIn(const AccountSignIn& request) const {
  if (auto checked = checkEntries(request.address, request.code); !checked) return checked;
  const clouddb::ServiceTrust& trust = request.trust;
  // Plain HTTP to this computer presents no certificate, so the trust checks below do not apply to
  // it.
  if (clouddb::isLoopbackHTTP(request.address)) return {};
  if (trust.pinnedFingerprint.empty() && trust.caFile.empty())
    return cloudFail(CloudErrorCode::invalidArguments, "the service's certificate was not trusted; nothing was sent");
  if (!trust.caFile.empty()) return clouddb::checkCAFile(trust.caFile);
  const std::string known = knownFingerprint(request.address);
  // Only a pin is compared with the known one; a CA file has returned above. With "AA" known and
  // "BB" pinned the sign-in is refused unless replacesKnown is set, and an address not met before
  // passes.
  if (!known.empty() && known != trust.pinnedFingerprint && !request.replacesKnown) {
    return cloudFail(CloudErrorCode::badContainer, "the service's certificate has changed: trusted " + known +
                                                       ", presented " + trust.pinnedFingerprint);
  }
  return {};
}

void SyncAccount::signIn(AccountSignIn request, Done<void> done) {
  // Both texts are put in their kept form before the checks, so the address compared, the one
  // enrolled and the one remembered are the same.
  request.address = accountAddress(std::move(request.address));
  request.code = trimmedAccountText(std::move(request.code));
  if (auto checked = checkSignIn(request); !checked) {
    options_.queue->post([done = std::move(done), checked] { done(checked); });
    return;
  }
  // deviceName is called here, on the caller's thread, not from the work.
  clouddb::ServiceSignIn enrol{request.address, request.code, options_.deviceName ? options_.deviceName() : "", request.trust};
  auto work = [store = store_, enrol]() -> CloudResult<void> {
    auto result = store->signIn(enrol);
    if (result) return {};
    // The service never repeats a code; this keeps it so whatever it says.
    const clouddb::CloudError& e = result.error();
    return std::unexpected(clouddb::CloudError(e.code(), withoutSecret(e.message(), enrol.code)));
  };
  // Runs only after a success, so a refused sign-in leaves known_ as it was. The pin is empty for
  // a CA file and then nothing is remembered. It is saved before onAccountChange, whose handler
  // can already look it up.
  auto after = [weak = weak_from_this(), address = request.address, pin = request.trust.pinnedFingerprint] {
    auto self = weak.lock();
    if (!self) return;
    if (!pin.empty()) self->remember(address, pin);
    logAccount(platform::SystemLogLevel::notice, "signed in to the sync service");
    if (self->onAccountChange) self->onAccountChange();
  };
  offMain<void>(std::move(work), std::move(done), std::move(after));
}

void SyncAccount::signOut(Done<void> done) {
  auto after = [weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    logAccount(platform::SystemLogLevel::notice, "signed out of the sync service");
    if (self->onAccountChange) self->onAccountChange();
  };
  // The known fingerprints stay, so a later sign-in at the same address is still compared with the
  // old pin.
  offMain<void>([store = store_] { return store->signOut(); }, std::move(done), std::move(after));
}

void SyncAccount::addDeviceCode(Done<clouddb::EnrolmentCode> done) {
  // Moves the caller's done away, so each use has to return at once.
  auto fail = [this, &done](CloudErrorCode code, std::string text) {
    options_.queue->post([done = std::move(done), code, text = std::move(text)] { done(cloudFail(code, text)); });
  };
  if (!store_->signedIn()) return fail(CloudErrorCode::notAuthenticated, "not signed in to the sync service");
  if (!options_.approveOwner) return fail(CloudErrorCode::permissionFailure, "this computer cannot ask its owner");
  // The code opens every synced record to whoever enrols with it: it is not
  // even asked for before the owner approves.
  options_.approveOwner(std::string(kAddDeviceReason), [weak = weak_from_this(), done](base::Status approved) {
    auto self = weak.lock();
    if (!self) return;
    if (!approved) {
      // Posted because approveOwner may call back before it returns.
      self->options_.queue->post([done, why = approved.error().text()] {
        done(cloudFail(CloudErrorCode::permissionFailure, why));
      });
      return;
    }
    // offMain checks busy_ only now: a step begun while the owner was being asked makes this one
    // fail.
    self->offMain<clouddb::EnrolmentCode>([store = self->store_] { return store->newEnrolmentCode(); }, done);
  });
}

void SyncAccount::remember(const std::string& address, const std::string& fingerprint) {
  // The look-up adds an empty entry for a new address, which the next line fills. An unchanged pin
  // writes no file.
  if (known_[address] == fingerprint) return;
  known_[address] = fingerprint;
  nlohmann::json j = nlohmann::json::object();
  for (const auto& [a, f] : known_) j[a] = f;
  // A failed write is only logged; the sign-in stands and known_ keeps the pin while this object
  // lives.
  if (auto written = base::writePrivateFile(knownPath_, j.dump(2) + "\n"); !written)
    logAccount(platform::SystemLogLevel::error, "the known sync services could not be saved: " + written.error().text());
}

}  // namespace norvo::sync
