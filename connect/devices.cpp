// This device's entry in the book, the standing of the user's devices, and
// what the core is told: listing keys, revoked keys and team hosts, each sent
// only as often as it must be.
#include "connect/connect_model.h"

#include <algorithm>

#include "corebridge/equality.h"
#include "session/terminal_session.h"

namespace norvo::connect {

namespace {

// Compares position by position, so the same hosts in another order count as a change and are sent
// again.
bool sameDestinations(const std::vector<cv1::Destination>& a, const std::vector<cv1::Destination>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!corebridge::equal(a[i], b[i])) return false;
  return true;
}

}  // namespace

// Passing false for complete leaves the known flag as it is; this call can raise it but not lower
// it. The flag is set before the publish, so the first list already carries it.
void ConnectModel::watchTeamHosts(bool complete, std::function<void(const std::vector<cv1::Destination>&, bool)> send) {
  onTeamHosts = std::move(send);
  if (complete) setTeamHostsKnown(true);
  publishTeamHosts();
}

// Both callbacks hold the session weakly: the model does not keep it alive, and a send after its
// end does nothing. They are set before takeOwnKeys, because that call may store this device's
// entry and send keys through them.
void ConnectModel::bindKeys(const std::shared_ptr<session::TerminalSession>& session) {
  std::weak_ptr<session::TerminalSession> weak = session;
  onListingKeys = [weak](const std::vector<std::string>& keys) {
    if (auto s = weak.lock()) s->setListingKeys(keys);
  };
  onRevokedKeys = [weak](const std::vector<std::string>& keys) {
    if (auto s = weak.lock()) s->setRevokedKeys(keys);
  };
  // The session may outlive this model, so the name listener checks alive_ before it touches this.
  // Without a listing identity there is no entry to keep up, and no listener is added.
  if (takeOwnKeys(*session)) {
    std::weak_ptr<bool> alive = alive_;
    session->deviceName().addListener([this, alive](const std::string& name) {
      if (!alive.expired()) publishOwnKeys(name);
    });
  }
  // Sent even if takeOwnKeys has just sent: when the entry was already up to date, nothing has
  // reached the session yet.
  sendKeys();
}

// Sends both lists without comparing them with the last ones, and sets the baseline that
// devicesChanged compares revoked keys against.
void ConnectModel::sendKeys() {
  if (onListingKeys) onListingKeys(book_.approvedDevices());
  sentRevoked_ = book_.revokedKeyTexts();
  if (onRevokedKeys) onRevokedKeys(*sentRevoked_);
}

// Lists just the hosts whose group belongs to somebody else's team. A team of the user's own has
// an empty owner, so its hosts are left out.
std::vector<cv1::Destination> ConnectModel::teamHostDestinations() const {
  std::vector<cv1::Destination> out;
  if (book_.teams.empty()) return out;
  for (const auto& h : book_.hosts)
    if (inOthersTeam(h.groupID)) out.push_back(destination(h));
  return out;
}

void ConnectModel::publishTeamHosts() {
  if (!onTeamHosts) return;
  auto hosts = teamHostDestinations();
  const bool known = teamHostsKnown_;
  // The known flag is part of the comparison: an unchanged list goes out again once it turns from
  // incomplete to complete.
  if (sentTeamHosts_ && sentTeamHosts_->known == known && sameDestinations(sentTeamHosts_->hosts, hosts)) return;
  // Recorded before the callback runs, so a publish made from inside it compares with this list.
  // The hosts have been moved from by then, so the callback gets the recorded ones.
  sentTeamHosts_ = SentTeamHosts{std::move(hosts), known};
  onTeamHosts(sentTeamHosts_->hosts, known);
}

// Returns false and keeps the old ownKeys_ while there is no listing identity. A missing login
// identity is no obstacle: it gives an empty key and no creation date.
bool ConnectModel::takeOwnKeys(const session::TerminalSession& session) {
  const auto& listing = session.listingIdentity();
  if (!listing) return false;
  const auto& login = session.identity();
  ownKeys_ = OwnKeys{listing->authorizedKey(), login ? login->authorizedKey() : std::string(),
                     login ? login->made() : std::nullopt};
  publishOwnKeys(deviceName());
  return true;
}

// Does nothing until keys have been taken. registerDevice reports whether the entry really
// changed, so repeating the same name and keys neither saves nor sends.
void ConnectModel::publishOwnKeys(const std::string& name) {
  if (!ownKeys_) return;
  bool stored = false;
  changeBook(
      [&](hosts::HostBook& b) {
        stored = b.registerDevice(deviceID_, name, ownKeys_->listing, ownKeys_->login, ownKeys_->made, ownPushSealKey);
      },
      false);
  if (stored) devicesChanged();
}

// The common tail of device changes. The book is saved before any callback runs; the approved
// listing keys go out each time, the revoked ones only if they differ from the last sending.
void ConnectModel::devicesChanged() {
  saveBook();
  if (onChange) onChange();
  if (onPushChanged) onPushChanged();
  if (onListingKeys) onListingKeys(book_.approvedDevices());
  auto revoked = book_.revokedKeyTexts();
  // An unset sentRevoked_ means nothing was sent yet, so even an empty list goes out then.
  if (sentRevoked_ && *sentRevoked_ == revoked) return;
  sentRevoked_ = revoked;
  if (onRevokedKeys) onRevokedKeys(revoked);
}

std::optional<hosts::UserDevice> ConnectModel::thisDevice() const {
  for (const auto& d : book_.devices)
    if (d.deviceID == deviceID_) return d;
  return std::nullopt;
}

// Empty while this device has no entry, and also while nobody has approved any device, unless this
// one is revoked: a revocation shows even in a book without approvals.
std::optional<hosts::DeviceStanding> ConnectModel::standing() const {
  auto self = thisDevice();
  if (!self) return std::nullopt;
  if (!book_.hasApprovals() && book_.revocation(*self) == nullptr) return std::nullopt;
  return book_.standing(*self);
}

// Names sort naturally, so "Mac 2" comes before "Mac 10"; the stable sort keeps devices of equal
// names in book order.
std::vector<hosts::UserDevice> ConnectModel::otherDevices() const {
  std::vector<hosts::UserDevice> out;
  for (const auto& d : book_.devices)
    if (d.deviceID != deviceID_) out.push_back(d);
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return naturalLess(a.deviceName, b.deviceName); });
  return out;
}

namespace {

bool approvedStanding(const std::optional<hosts::DeviceStanding>& s) { return s && s->approval() != nullptr; }

}  // namespace

// Only a device that is itself approved may approve, and not itself. False also covers a device
// that needed no approval; nothing is saved or sent then.
bool ConnectModel::approve(const hosts::UserDevice& device) {
  if (!approvedStanding(standing()) || device.deviceID == deviceID_) return false;
  bool approved = false;
  changeBook([&](hosts::HostBook& b) { approved = b.approveDevice(device.deviceID, deviceID_, deviceName(), hosts::Date::now()); },
             false);
  if (!approved) return false;
  devicesChanged();
  return true;
}

// True means the device is off, not that this call did it: one already revoked gives true without
// a save or a send.
bool ConnectModel::takeOff(const hosts::UserDevice& device) {
  if (!approvedStanding(standing()) || device.deviceID == deviceID_) return false;
  bool added = false;
  changeBook([&](hosts::HostBook& b) { added = b.revokeDevice(device.deviceID, deviceID_, deviceName(), hosts::Date::now()); },
             false);
  if (added) devicesChanged();
  return true;
}

// Works only from the waiting state. In a book without approvals standing() is empty, so the call
// is refused there and noteThisDevice makes the first approval.
bool ConnectModel::approveOnlyThisDevice() {
  auto s = standing();
  if (!s || !s->waiting()) return false;
  bool changedBook = false;
  changeBook([&](hosts::HostBook& b) { changedBook = b.startOver(deviceID_, deviceName(), hosts::Date::now()); }, false);
  if (!changedBook) return false;
  devicesChanged();
  return true;
}

void ConnectModel::noteThisDevice() {
  // Nearly every start approves nothing: the book's watchers (a shown hosts
  // page builds itself anew) hear only of a change.
  if (!book_.approveWaitingDevices(deviceID_, deviceName(), hosts::Date::now())) return;
  // The book was changed in place, not through changeBook, so its watchers are told by hand.
  observe(ConnectField::kBook).notify();
  devicesChanged();
}

// ---- team records of shared groups

void ConnectModel::startTeam(const hosts::Uuid& groupID) {
  // An existing record stays untouched, whoever owns it, so its share and member keys are not
  // reset.
  if (book_.teams.contains(groupID)) return;
  changeBook([&](hosts::HostBook& b) { b.setTeam(hosts::GroupTeam{}, groupID); });
  changed();
}

void ConnectModel::endOwnTeam(const hosts::Uuid& groupID) {
  auto team = book_.teams.find(groupID);
  if (team == book_.teams.end() || !team->second.owner.empty()) return;
  changeBook([&](hosts::HostBook& b) { b.setTeam(std::nullopt, groupID); });
  changed();
}

// The owner must match the record, so a report about another owner's team cannot delete the group.
// The group goes together with its hosts.
void ConnectModel::endTeam(const hosts::Uuid& groupID, const std::string& owner) {
  auto team = book_.teams.find(groupID);
  if (team == book_.teams.end() || team->second.owner != owner) return;
  changeBook([&](hosts::HostBook& b) { b.deleteGroup(groupID); });
  saveBook();
}

void ConnectModel::updateTeamShare(const hosts::Uuid& groupID, const std::string& owner, hosts::TeamShare::Role role,
                                   std::vector<hosts::TeamShare::Person> people, bool openLink) {
  hosts::GroupTeam team;
  team.owner = owner;
  // Starts from a copy of the stored record, so its member keys survive a new share. With no
  // record yet, one is made for this owner.
  if (auto found = book_.teams.find(groupID); found != book_.teams.end()) team = found->second;
  if (team.owner != owner) return;
  hosts::TeamShare fresh{role, std::move(people), openLink};
  // Names already known are kept where the new report leaves them blank. This comes before the
  // comparison, so a report that lacks only names counts as unchanged.
  fresh = fresh.keepingNames(team.share ? &team.share->people : nullptr);
  if (team.share && *team.share == fresh) return;
  team.share = std::move(fresh);
  changeBook([&](hosts::HostBook& b) { b.setTeam(team, groupID); });
  saveBook();
}

void ConnectModel::setTeamMemberKeys(const std::optional<hosts::TeamMemberKey>& key,
                                     const std::optional<std::string>& deviceID, const hosts::Uuid& groupID) {
  // A given key names its own device and the separate ID is ignored; without a key, the ID says
  // whose key to remove.
  const std::optional<std::string> device = key ? std::optional<std::string>(key->deviceID) : deviceID;
  if (!device || !book_.teams.contains(groupID)) return;
  changeBook([&](hosts::HostBook& b) { b.putMemberKey(key, *device, groupID); }, false);
  changed();
}

void ConnectModel::teamLooked(const std::optional<hosts::Uuid>& groupID) {
  if (!groupID || !book_.teams.contains(*groupID)) return;
  if (onTeamLooked) onTeamLooked(*groupID);
}

}  // namespace norvo::connect
