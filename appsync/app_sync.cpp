/*
 * Builds the sync driver, ties it to the stores and the session, and carries out the sync switch
 * and the team operations. Construction has two steps: the constructor reads the trust marks and
 * makes the driver without starting it, then make() installs the closures, which need a shared
 * owner. A local edit runs through a weak closure to storesDecided and then to the driver's
 * sendSoon. Switching on publishes this device's keys and starts the driver, which reads back
 * through this object as its source. Both `cloud_` and `teams_` can be null, so code that uses
 * them checks first or relies on its caller having done so.
 */
#include "appsync/app_sync.h"

#include <algorithm>

#include "connect/team_invite.h"
#include "platform/defaults.h"
#include "platform/system_log.h"
#include "session/terminal_session.h"
#include "session/triggers_model.h"
#include "settings/terminal_settings_store.h"
#include "snippets/snippets_model.h"

namespace norvo::appsync {
namespace {

using CloudCode = clouddb::CloudErrorCode;

// What a failure of each kind means when the service gave no words of its own.
std::string_view meaningOf(CloudCode code) {
  // There is no default case, so a compiler that checks enum switches can point out a newly added
  // code that has no text here.
  switch (code) {
    case CloudCode::internalError: return "the sync service could not do this";
    case CloudCode::partialFailure: return "part of the change could not be saved";
    case CloudCode::networkUnavailable: return "this computer is not connected to the network";
    case CloudCode::networkFailure: return "the sync service could not be reached";
    case CloudCode::badContainer: return "this device is not set up to sync";
    case CloudCode::serviceUnavailable: return "the sync service is not available now";
    case CloudCode::requestRateLimited: return "the sync service is busy: try again later";
    case CloudCode::notAuthenticated: return "this device is not signed in to a sync service";
    case CloudCode::permissionFailure: return "you may not do this";
    case CloudCode::unknownItem: return "it no longer exists on the sync service";
    case CloudCode::invalidArguments: return "the sync service did not understand the request";
    case CloudCode::serverRecordChanged: return "it was changed elsewhere in the meantime";
    case CloudCode::assetFileNotFound: return "a file it needs is missing";
    case CloudCode::changeTokenExpired: return "the changes must be read again";
    case CloudCode::batchRequestFailed: return "another part of the change failed";
    case CloudCode::zoneBusy: return "the sync service is busy: try again later";
    case CloudCode::zoneNotFound: return "it no longer exists on the sync service";
    case CloudCode::limitExceeded: return "the change is too large";
    case CloudCode::userDeletedZone: return "it was deleted on another device";
    case CloudCode::serverResponseLost: return "the sync service's answer was lost";
  }
  // Reached only by a value that matches no case; it gets the same words as internalError.
  return "the sync service could not do this";
}

// A device's key as a team holds it: "<type> <base64>", no comment.
std::string memberKeyLine(const std::optional<identity::DeviceIdentity>& identity) {
  // No identity gives an empty string rather than a lone space, so teamsToPublish can compare the
  // line directly with what a team holds.
  return identity ? std::string(identity->keyType()) + " " + identity->publicKeyBase64() : std::string();
}

}  // namespace

std::string appNameOr(const std::string& name) { return name.empty() ? std::string("Tovrel") : name; }

std::string noSyncText(const std::string& appName) {
  return "This build of " + appNameOr(appName) + " does not sync through a sync service, which teams need.";
}

base::Error readableError(const clouddb::CloudError& error) {
  // With an empty message, zoneBusy reads "the sync service is busy: try again later"; with the
  // message "used", the result is just "used" and the code is not shown.
  return base::Error(error.message().empty() ? std::string(meaningOf(error.code())) : error.message());
}

// The initializers depend on the order of the fields in the class: `options_` comes before
// `connect_`, which is taken from it, and `trustFile_` before `trustStore_`, which is built on
// that path.
AppSync::AppSync(Options options)
    : options_(std::move(options)),
      connect_(*options_.connect),
      trustFile_(options_.supportFolder + "/" + std::string(kTrustFileName)),
      trustStore_(trustFile_, base::HeldStore::Policy::kCopyAsideAndGoOn) {
  defaults_ = options_.session->defaults() ? options_.session->defaults() : std::make_shared<platform::MemoryDefaults>();
  // Registers the same fallback that enabled() passes when it reads the switch; keep the two
  // equal.
  defaults_->registerDefaults({{std::string(connect::kSyncEnabledKey), true}});
  if (options_.cloudAllowed) {
    // The platform is moved out of `options_`, so options() no longer carries it after this.
    cloud_ = std::make_unique<sync::CloudSync>(options_.containerID, options_.supportFolder + "/sync.plist",
                                               std::move(options_.cloudPlatform));
    // The team operations are given a reference to the driver. `teams_` is declared after `cloud_`
    // and so is destroyed before it.
    if (options_.teams) teams_ = options_.teams(*cloud_);
  }
  // A file that cannot be read gives an empty table; its bytes are kept
  // aside before the first save replaces them, and the user is told.
  const auto read = trustStore_.load([this](std::string_view bytes) -> base::Status {
    // The table is replaced only after a full decode; an error leaves `trust_` empty and goes back
    // to the store, which picks the outcome tested below.
    auto table = decodeTrust(bytes);
    if (!table) return std::unexpected(table.error());
    trust_ = std::move(*table);
    return {};
  });
  if (read == base::HeldStore::Outcome::kCopiedAside || read == base::HeldStore::Outcome::kHeld) {
    base::tellSetAside(trustStore_.report(
        "The record of when your host keys were trusted could not be read",
        "each key this computer trusts is marked as trusted now, by this computer; marks from your other devices "
        "come back with sync"));
  }
}

AppSync::~AppSync() = default;

std::shared_ptr<AppSync> AppSync::make(Options options) {
  // The constructor is private, which rules out make_shared. The closures wait until the
  // shared_ptr exists, because weak_from_this() is empty during construction and every closure
  // would then do nothing.
  std::shared_ptr<AppSync> made(new AppSync(std::move(options)));
  made->installClosures();
  made->watchLostStores();
  return made;
}

std::function<void()> AppSync::weakly(std::function<void(AppSync&)> fn) {
  // The lock keeps the object alive for the length of the call; once it is gone the closure does
  // nothing, so stores that live longer may keep it.
  return [weak = weak_from_this(), fn = std::move(fn)] {
    if (auto self = weak.lock()) fn(*self);
  };
}

void AppSync::installClosures() {
  // Local edits go out; the driver queues nothing while it runs no engine,
  // so the switch need not be looked at here.
  auto sendSoon = [](AppSync& self) {
    // Runs before the send, so a store the user has just decided about is dealt with before the
    // driver is asked to send.
    self.storesDecided();
    if (self.cloud_) self.cloud_->sendSoon();
  };
  connect_.onChange = weakly(sendSoon);
  if (options_.snippets != nullptr) options_.snippets->onChange = weakly(sendSoon);
  if (options_.triggers != nullptr) options_.triggers->onChange = weakly(sendSoon);
  if (options_.looks != nullptr) {
    options_.looks->setOnLooksChange(weakly(sendSoon));
    options_.looks->themes().setOnChange(weakly(sendSoon));
    options_.looks->fonts().setOnChange(weakly(sendSoon));
  }
  std::weak_ptr<AppSync> weak = weak_from_this();
  connect_.onTeamEnded = [weak](const hosts::Uuid& group) {
    auto self = weak.lock();
    // The empty owner selects the default owner's zone, meaning the user's own copy of the team.
    if (self && self->cloud_ && self->teams_) self->teams_->deleteTeamZone(teamZone(group, ""));
  };
  // Looking at a team reads its zone again in full, while sync is on.
  connect_.onTeamLooked = [weak](const hosts::Uuid& group) {
    auto self = weak.lock();
    if (!self || !self->cloud_ || !self->enabled()) return;
    // The zone depends on the owner as well as the group, so the team is looked up first; a group
    // that is not a team reads nothing.
    if (const auto* team = self->teamOf(group)) self->cloud_->catchUp(teamZone(group, team->owner));
  };
  options_.session->onTrustedHostKeys = [weak](const std::vector<cv1::TrustedHostKey>& keys, std::uint64_t id) {
    auto self = weak.lock();
    if (!self) return;
    std::vector<sync::TrustedKey> reported;
    reported.reserve(keys.size());
    for (const auto& k : keys) reported.push_back({k.host(), k.key()});
    self->trustedKeysArrived(reported, id);
  };
}

hosts::Date AppSync::now() const { return options_.now ? options_.now() : hosts::Date::now(); }

sync::SyncZone AppSync::teamZone(const hosts::Uuid& group, const std::string& owner) {
  return sync::SyncZone::team(group, owner.empty() ? std::string(clouddb::kDefaultOwner) : owner);
}

// The pointer refers into the connect model's book and is null for a group without a team. Finish
// with it before a call that may change the book.
const hosts::GroupTeam* AppSync::teamOf(const hosts::Uuid& group) const {
  const auto& teams = connect_.book().teams;
  const auto it = teams.find(group);
  return it == teams.end() ? nullptr : &it->second;
}

// Without a driver, or with the switch off, no team hosts can arrive, so there is nothing to wait
// for.
bool AppSync::waitingForTeamHosts() const { return cloud_ && enabled() && !connect_.teamHostsKnown(); }

// ---- The switch

void AppSync::accountChanged() {
  if (cloud_) cloud_->accountChanged();
  notify();
}

bool AppSync::enabled() const { return defaults_->readBool(connect::kSyncEnabledKey, true); }

void AppSync::setEnabled(bool on) {
  // Stored before notify(), so an observer that calls enabled() sees the new value.
  defaults_->setBool(connect::kSyncEnabledKey, on);
  notify();
  if (!on) {
    if (cloud_) cloud_->stop();
    // Team hosts can no longer arrive: the core stops waiting for them.
    if (!connect_.teamHostsKnown()) {
      connect_.setTeamHostsKnown(true);
      connect_.publishTeamHosts();
    }
    return;
  }
  // Without the core's first report the start waits for it.
  if (cloud_ && enabled() && coreKeys_) {
    // The device's keys go into the book before the driver starts, so they are there when it first
    // reads.
    publishDevice();
    startDriver();
  }
}

void AppSync::startDriver() {
  ++driverStarts_;
  // Needs a non-null `cloud_`, which the caller checks. The driver gets a weak pointer because
  // this object owns it; a shared one would keep both alive for ever.
  cloud_->start(std::weak_ptr<sync::SyncSource>(shared_from_this()));
}

std::vector<hosts::Uuid> teamsToPublish(const hosts::HostBook& book, const DeviceKeys& keys) {
  std::vector<hosts::Uuid> stale;
  for (const auto& [group, team] : book.teams) {
    // An empty owner marks the user's own team, which is skipped along with teams the user cannot
    // edit.
    if (team.owner.empty() || !team.canEdit()) continue;
    const auto& held = team.memberKeys;
    const auto mine = std::find_if(held.begin(), held.end(), [&](const auto& k) { return k.deviceID == keys.deviceID; });
    // All three values must match to skip the team. If the team holds the same two keys under the
    // name "Desk" and the device is now "Studio", the group is added; a device with no entry is
    // added too.
    if (mine != held.end() && mine->key == keys.login && mine->listingKey == keys.listing && mine->deviceName == keys.name)
      continue;
    stale.push_back(group);
  }
  return stale;
}

void AppSync::publishDevice() {
  session::TerminalSession& session = *options_.session;
  // Without a login key there is nothing to publish. A missing listing key does not stop the put;
  // its line is just empty.
  if (!session.identity()) return;
  const DeviceKeys keys{session.deviceID(), session.deviceName().name(), memberKeyLine(session.identity()),
                        memberKeyLine(session.listingIdentity())};
  // Each put changes the book: the teams are chosen before the first.
  for (const auto& group : teamsToPublish(connect_.book(), keys))
    connect_.setTeamMemberKeys(hosts::TeamMemberKey{keys.deviceID, keys.name, keys.login, keys.listing, now(), std::nullopt},
                               std::nullopt, group);
}

// ---- Teams

void AppSync::acceptShare(const clouddb::ShareMetadata& invitation) {
  // Shared by the immediate failures and the later answer. A text equal to the one already held
  // changes nothing, so observers are not notified again.
  auto fail = [](AppSync& self, std::string text) {
    if (self.acceptFailure_ == text) return;
    self.acceptFailure_ = std::move(text);
    self.notify();
  };
  if (!cloud_) return fail(*this, noSyncText(options_.appName));
  if (!teams_) return fail(*this, "Team sharing is not available in this build.");
  // The answer may come after this object is gone, hence the weak capture. Success leaves
  // `acceptFailure_` as it was; setAcceptFailure with no value clears it.
  teams_->accept(invitation, [weak = weak_from_this(), fail](clouddb::CloudResult<void> accepted) {
    auto self = weak.lock();
    if (self && !accepted) fail(*self, connect::sentenceOf(readableError(accepted.error())));
  });
}

void AppSync::setAcceptFailure(std::optional<std::string> failure) {
  if (acceptFailure_ == failure) return;
  acceptFailure_ = std::move(failure);
  notify();
}

void AppSync::share(const hosts::HostGroup& group, TeamCloud::ShareDone done) {
  // Early exits also answer through `done`, so the caller gets a result on every path here.
  if (!cloud_) return done(clouddb::cloudFail(CloudCode::notAuthenticated));
  connect_.startTeam(group.id);
  if (!teams_) return done(clouddb::cloudFail(CloudCode::badContainer, "team sharing is not available in this build"));
  teams_->share(teamZone(group.id, ""), group.name, std::move(done));
}

void AppSync::stopSharing(const hosts::Uuid& group) {
  const auto* team = teamOf(group);
  // Only a team of the user's own, with an empty owner, can be stopped; another owner's team is
  // left through leave(). `team` is not used after endOwnTeam, which changes the book it points
  // into.
  if (team == nullptr || !team->owner.empty()) return;
  connect_.endOwnTeam(group);
  if (cloud_ && teams_) teams_->deleteTeamZone(teamZone(group, ""));
}

void AppSync::leave(const hosts::Uuid& group, TeamCloud::Done done) {
  const auto* team = teamOf(group);
  // With nothing to leave, `done` runs before this returns, so the caller must be ready for it
  // inside the call.
  if (team == nullptr || team->owner.empty() || !cloud_ || !teams_) return done({});
  teams_->leave(teamZone(group, team->owner), std::move(done));
}

}  // namespace norvo::appsync
