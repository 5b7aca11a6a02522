/*
 * Keeps the push registrations on the user's hosts in step with the book of hosts and devices. An
 * update starts from start, setEnabled or hostConnected and ends in updateHost, which plans the
 * work; registration then carries it out on the host through a Run function and writes the outcome
 * back to the book. Work that waits runs as tasks on queue_ and holds a weak reference to alive_,
 * which is checked after each wait before a member is touched. working_ lets one registration at a
 * time run for a host, and failures_ holds the last problem of each.
 */
#include "push/model/push_model.h"

#include <algorithm>
#include <utility>

#include "base/base64.h"
#include "base/private_file.h"
#include "connect/destination_text.h"
#include "kit/text.h"
#include "platform/system_log.h"

namespace norvo::push {

namespace {

std::vector<std::string> pushModelKeyIDs(const std::vector<hosts::PushHostKey>& keys) {
  std::vector<std::string> ids;
  ids.reserve(keys.size());
  for (const auto& k : keys) ids.push_back(k.keyID);
  return ids;
}

}  // namespace

std::string PushModel::HostCommandFailed::sentence() const { return kit::sentenceCased(message); }

// The options are moved into options_ first and the other members read from there, so options_ has
// to be declared before them. Both device and connect must be set, as they are dereferenced here;
// a missing queue falls back to the main one.
PushModel::PushModel(Options options)
    : options_(std::move(options)),
      device_(options_.device),
      connect_(*options_.connect),
      queue_(options_.queue ? options_.queue : platform::mainQueue()) {
  if (!options_.now) options_.now = [] { return std::chrono::system_clock::now(); };
  // Keys the device reports as dead are dropped from the book.
  device_->onDeadKeys = [this, alive = std::weak_ptr(alive_)](const std::vector<std::string>& ids) {
    if (alive.expired()) return;
    connect_.setPushHostKeys({}, ids);
  };
}

// The callback holds a pointer to this model, and the device may live longer.
PushModel::~PushModel() { device_->onDeadKeys = nullptr; }

std::string PushModel::thisDeviceID() const { return connect_.deviceID(); }

void PushModel::publishOwnKey() {
  connect_.ownPushSealKey = device_->sealPublicKey();
  connect_.publishOwnKeys(options_.deviceName ? options_.deviceName() : std::string());
}

// Permission is asked for in a task of its own, and the steps below do not wait for the answer.
// Hosts are updated even when this device has push turned off, since their registrations serve the
// other devices in the book too.
void PushModel::start() {
  if (options_.demo) return;
  if (device_->enabled()) platform::Task<void>::start(askPermission(), *queue_);
  publishOwnKey();
  updateAllHosts();
  if (device_->enabled() && options_.registerForRemote) options_.registerForRemote();
}

platform::Task<PushResult<void>> PushModel::setEnabled(bool on) {
  std::weak_ptr<bool> alive = alive_;
  if (on) {
    // The answer does not decide whether push is turned on: askPermission only records why
    // notifications would not be shown.
    co_await askPermission();
    if (alive.expired()) co_return PushResult<void>{};
    device_->turnOn();
    publishOwnKey();
    if (device_->enabled() && options_.registerForRemote) options_.registerForRemote();
    updateAllHosts();
    co_return PushResult<void>{};
  }
  PushResult<void> off = co_await device_->turnOff();
  // After a failed turnOff the key is not published again, and the caller gets the error.
  if (!off || alive.expired()) co_return off;
  publishOwnKey();
  co_return off;
}

platform::Task<void> PushModel::askPermission() {
  std::weak_ptr<bool> alive = alive_;
  // Stays false when no authorize option is given, which then counts as no service answering.
  bool answered = false;
  if (options_.authorize) {
    platform::Completion<bool> asked{*queue_, options_.authorize};
    answered = co_await asked;
  }
  if (alive.expired()) co_return;
  if (!answered) platform::systemLog(platform::SystemLogLevel::info, "push", "model",
                        "Tovrel: notifications not allowed: no notification service answers");
  // An answer clears the reason left by an earlier attempt.
  setNotAllowed(answered ? std::nullopt : std::optional<std::string>(kNoService));
}

platform::Task<void> PushModel::tokenArrived(std::string bytes) { co_await device_->tokenArrived(std::move(bytes)); }

void PushModel::updateAllHosts() {
  // A copy, so the iterators below stay valid whatever happens to the book.
  const hosts::HostBook book = connect_.book();
  std::vector<PushDevice::Recorded> records;
  for (const auto& key : book.pushHostKeysForDevice(thisDeviceID())) {
    auto host = std::ranges::find_if(book.hosts, [&](const auto& h) { return h.id.text() == key.hostRef; });
    // A record whose host has left the book, or whose key does not decode, is passed over, and the
    // device is not told to follow it.
    if (host == book.hosts.end()) continue;
    auto signPublic = base::decodeBase64(key.signPublic);
    if (!signPublic) continue;
    records.push_back({key.keyID, *signPublic, key.hostRef, host->title()});
  }
  platform::Task<void>::start(device_->follow(std::move(records)), *queue_);
  // Only this machine's own host is updated straight away, with commands run without a
  // destination. The others get their turn in hostConnected.
  if (auto own = thisMacHost()) updateHost(*own, runFor(std::nullopt));
}

// Finds the saved host that stands for this machine under the current login: same machine, same
// user, not a team's. An empty user counts as the default login.
std::optional<hosts::SavedHost> PushModel::thisMacHost() const {
  const std::string& machine = connect_.thisMachine();
  // Without this check, hosts that have no machine recorded would match an empty name.
  if (machine.empty()) return std::nullopt;
  const std::string me = connect::loginUserOrDefault("");
  const hosts::HostBook& book = connect_.book();
  std::optional<hosts::SavedHost> found;
  for (const auto& h : book.hosts) {
    if (h.machine != machine || connect::loginUserOrDefault(h.user) != me || book.teamOf(h) != nullptr) continue;
    // Two matches give none, as nothing tells which is meant. A host saved once with an empty user
    // and once with the default login's name is such a pair.
    if (found) return std::nullopt;
    found = h;
  }
  return found;
}

// True only if the terminal's keeper pushes and the book has at least one key for its host. The
// host is looked up by the terminal's origin first, then by its destination; a terminal without a
// destination belongs to this machine.
bool PushModel::pushesFromHost(const session::TerminalHandle& terminal) const {
  if (!terminal.keeperPushes()) return false;
  std::optional<hosts::SavedHost> host;
  if (const auto& destination = terminal.destination()) {
    host = connect_.savedHostByID(terminal.origin());
    if (!host) host = connect_.host(*destination);
  } else {
    host = thisMacHost();
  }
  return host && !connect_.book().pushHostKeysForHost(host->id.text()).empty();
}

std::optional<std::string> PushModel::hostTitle(const std::string& hostRef) const {
  for (const auto& h : connect_.book().hosts)
    if (h.id.text() == hostRef) return h.title();
  return std::nullopt;
}

void PushModel::hostConnected(const hosts::SavedHost& host, const std::optional<cv1::Destination>& destination) {
  updateHost(host, runFor(destination));
  const auto now = options_.now();
  // The comparison with min() has to come first: subtracting it from the present time would
  // overflow.
  if (device_->enabled() && (checked_ == std::chrono::system_clock::time_point::min() || now - checked_ > kCheckEvery)) {
    // Set before the check has finished, so a check that fails also waits for the next interval.
    checked_ = now;
    platform::Task<void>::start(device_->check(), *queue_);
  }
}

void PushModel::updateHost(const hosts::SavedHost& host, PushHostFiles::Run run) {
  const hosts::HostBook book = connect_.book();
  const std::string ref = host.id.text();
  if (book.teamOf(host) != nullptr) return;
  // A call that comes while a registration is running is dropped, not queued; a later update
  // compares everything afresh.
  if (working_.contains(ref)) return;
  std::vector<PushHostFiles::Receiver> receivers;
  for (const auto& d : book.pushDevices()) receivers.push_back({d.deviceID, d.pushSealKey});
  std::vector<PushHostFiles::Recorded> recorded;
  for (const auto& k : book.pushHostKeysForHost(ref)) recorded.push_back({k.deviceID, k.keyID, k.digest});
  std::vector<std::string> owners{thisDeviceID()};
  for (const auto& d : book.devices) owners.push_back(d.deviceID);
  // The owners go into each digest, so they are sorted and freed of duplicates: this device may
  // also be in the book, and the order there must not make an unchanged host look changed.
  std::ranges::sort(owners);
  owners.erase(std::unique(owners.begin(), owners.end()), owners.end());
  const hosts::PushRules rules = book.currentPushRules();
  const PushEvents events{rules.needsYou, rules.finished, rules.fromPrograms, rules.commandSeconds,
                          rules.holdWhileLooking};
  std::map<std::string, std::string> digests;
  // The digest covers the relay, receiver, host, owners and events. A change in one of them, say a
  // new commandSeconds, gives a digest other than the recorded one.
  for (const auto& r : receivers)
    digests[r.deviceID] = PushHostFiles::digest(relayForHosts(), r, ref, owners, events);
  PushHostFiles::Plan plan = PushHostFiles::plan(recorded, receivers, digests);
  if (plan.isEmpty()) return;
  // Marked before the task starts, because the task takes the mark away at its end and may run at
  // once.
  working_.insert(ref);
  platform::Task<void>::start(
      registration(ref, std::move(plan), std::move(owners), events, std::move(run), std::move(recorded)), *queue_);
}

PushHostFiles::Relay PushModel::relayForHosts() const {
  const RelayTrust& trust = device_->relayTrust();
  std::string ca;
  if (!trust.caFile.empty()) {
    auto text = base::readFile(trust.caFile);
    // Without it a host checks the relay against its own authorities, and
    // refuses a relay that only the user's CA vouches for: said in the log.
    if (text) ca = std::move(*text);
    else platform::systemLog(platform::SystemLogLevel::error, "push", "model", text.error().text());
  }
  return PushHostFiles::Relay(device_->relayURL(), trust.fingerprint, std::move(ca));
}

// Takes its arguments by value, because the coroutine outlives the call that started it. Receivers
// are handled one after another, and a failure with one does not stop the rest.
platform::Task<void> PushModel::registration(std::string hostRef, PushHostFiles::Plan plan,
                                             std::vector<std::string> owners, PushEvents events,
                                             PushHostFiles::Run run, std::vector<PushHostFiles::Recorded> recorded) {
  std::weak_ptr<bool> alive = alive_;
  const PushHostFiles::Relay relay = relayForHosts();
  const std::string writer = thisDeviceID();
  std::set<std::string> failed;  // devices whose records stay as they are
  std::optional<std::string> problem;
  std::vector<hosts::PushHostKey> written;
  for (const auto& receiver : plan.write) {
    auto outcome = co_await PushHostFiles::write(hostRef, relay, receiver, owners, events,
                                                 plan.newKey.contains(receiver.deviceID), run);
    if (alive.expired()) co_return;
    if (!outcome) {
      failed.insert(receiver.deviceID);
      // Only the last problem is kept for display; if there is none, setFailure below clears what
      // an earlier run left.
      problem = std::visit([](const auto& f) { return PushDevice::sentence(f); }, outcome.error());
      continue;
    }
    const auto now = std::chrono::system_clock::to_time_t(options_.now());
    written.push_back({outcome->keyID, base::encodeBase64(outcome->signPublic), outcome->deviceID, hostRef,
                       outcome->digest, writer, hosts::Date::fromUnix(static_cast<double>(now))});
  }
  // A registration the host still holds stays in the book, so that the next
  // update tries its removal again; forgetting it would leave the device
  // receiving from a host no record names.
  for (const auto& deviceID : plan.remove) {
    base::Status removed = co_await PushHostFiles::remove(deviceID, run);
    if (alive.expired()) co_return;
    if (removed) continue;
    failed.insert(deviceID);
    problem = "The host still holds a registration it should no longer have: " +
              kit::sentenceCased(removed.error().text());
  }
  std::vector<std::string> forget;
  // An old key is forgotten only if its device had no failure. With A written and B failed, A's
  // dropped key goes while B's record stays for another try.
  for (const auto& r : recorded)
    if (std::ranges::find(plan.drop, r.keyID) != plan.drop.end() && !failed.contains(r.deviceID))
      forget.push_back(r.keyID);
  connect_.setPushHostKeys(written, forget);
  setFailure(hostRef, std::move(problem));
  // Reached whether or not something failed; otherwise this host would be passed over by every
  // later update.
  working_.erase(hostRef);
}

platform::Task<void> PushModel::removeDevice(std::string deviceID, std::optional<cv1::Destination> destination) {
  std::weak_ptr<bool> alive = alive_;
  base::Status removed = co_await PushHostFiles::remove(deviceID, runFor(destination));
  // The host keeps the registration while the removal failed, so the book
  // keeps its record.
  if (alive.expired() || !removed) co_return;
  auto host = destination ? connect_.host(*destination) : thisMacHost();
  if (!host) co_return;
  std::vector<std::string> drop;
  // Only the records for this host go; the device's registrations on other hosts stay in the book.
  for (const auto& k : connect_.book().pushHostKeysForDevice(deviceID))
    if (k.hostRef == host->id.text()) drop.push_back(k.keyID);
  if (!drop.empty()) connect_.setPushHostKeys({}, drop);
}

// Changes the book alone: no command is sent to the removed hosts.
void PushModel::hostsRemoved(const std::vector<hosts::Uuid>& ids) {
  std::set<std::string> refs;
  for (const auto& id : ids) refs.insert(id.text());
  std::vector<hosts::PushHostKey> gone;
  for (const auto& k : connect_.book().pushHostKeys)
    if (refs.contains(k.hostRef)) gone.push_back(k);
  if (!gone.empty()) connect_.setPushHostKeys({}, pushModelKeyIDs(gone));
}

platform::Task<std::expected<std::string, PushModel::HostCommandFailed>> PushModel::runOnHost(
    std::string command, std::vector<std::string> args, std::string input,
    std::optional<cv1::Destination> destination) {
  auto session = options_.session;
  if (!session) co_return std::unexpected(HostCommandFailed{"the core was not started"});
  // A named awaiter: g++ 12 destroys a temporary one of a co_await twice.
  platform::Completion<cv1::PushCommandDone> pushed{
      *queue_, [&](auto done) { session->pushCommand(destination, command, args, input, std::move(done)); }};
  cv1::PushCommandDone answer = co_await pushed;
  // An empty error text is what marks success; the output may be empty as well.
  if (!answer.error().empty()) co_return std::unexpected(HostCommandFailed{answer.error()});
  co_return answer.output();
}

// Gives the function that PushHostFiles uses to run commands on a host. A runOn option takes the
// place of the session altogether.
PushHostFiles::Run PushModel::runFor(const std::optional<cv1::Destination>& destination) {
  if (options_.runOn) return options_.runOn(destination);
  return [this, alive = std::weak_ptr(alive_), destination](const std::string& command,
                                                             const std::vector<std::string>& args,
                                                             const std::string& input, PushHostFiles::RunDone done) {
    // `done` is called even when the model is gone, so that whoever waits for the command gets an
    // answer.
    if (alive.expired()) return done(base::fail("the app is quitting"));
    platform::startThen<std::expected<std::string, HostCommandFailed>>(
        runOnHost(command, args, input, destination), *queue_, [done](auto answer) {
          if (answer) done(std::move(*answer));
          else done(base::fail(answer.error().sentence()));
        });
  };
}

// No sentence means the host has no problem any more. Listeners are told only when the stored text
// really changes, so repeated updates with the same outcome stay quiet.
void PushModel::setFailure(const std::string& hostRef, std::optional<std::string> sentence) {
  auto it = failures_.find(hostRef);
  if (!sentence) {
    if (it == failures_.end()) return;
    failures_.erase(it);
  } else {
    if (it != failures_.end() && it->second == *sentence) return;
    failures_[hostRef] = std::move(*sentence);
  }
  changes_.notify();
}

void PushModel::setNotAllowed(std::optional<std::string> why) {
  if (notAllowed_ == why) return;
  notAllowed_ = std::move(why);
  changes_.notify();
}

}  // namespace norvo::push
