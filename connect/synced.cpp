// Records that sync brings from the user's other devices and from shared
// groups' zones, and machines that cloud accounts list. Sync has already
// decided which side of a record wins; these are applied without `onChange`,
// so they are not sent back, except where a device change must be.
#include "connect/connect_model.h"

#include "platform/system_log.h"

namespace norvo::connect {

namespace {

// Logs a record that was left out. The callers go on with the rest of the batch, so one refused
// record does not stop the others.
void refused(const std::string& text) { platform::systemLog(platform::SystemLogLevel::notice, "Norvo", "connect", text); }

}  // namespace

// The order of the steps matters, as later ones read what earlier ones left in the book: the group
// step can end a team, and that decides whether the removals further down apply. The flag given to
// changeBook says whether the change can affect the hosts of another user's team.
void ConnectModel::applySyncedRecords(const PersonalRecords& r) {
  // Forwards go in before the hosts they point to, so an observer that sees a new host finds its
  // forwards already there.
  for (const auto& f : r.forwards) changeBook([&](hosts::HostBook& b) { b.putForward(f); }, false);
  for (const auto& id : r.removedForwards) changeBook([&](hosts::HostBook& b) { b.removeForward(id); }, false);
  for (const auto& f : r.favourites) changeBook([&](hosts::HostBook& b) { b.putFavourite(f); }, false);
  for (const auto& id : r.removedFavourites) changeBook([&](hosts::HostBook& b) { b.removeFavourite(id); }, false);
  for (const auto& g : r.groups) {
    // An empty owner marks the user's own share. That team entry goes once the group arrives as a
    // personal record; a team with a named owner is another user's and is kept.
    if (auto team = book_.teams.find(g.id); team != book_.teams.end() && team->second.owner.empty())
      changeBook([&](hosts::HostBook& b) { b.setTeam(std::nullopt, g.id); });
    changeBook([&](hosts::HostBook& b) { b.putGroup(g); }, inOthersTeam(g.id));
  }
  // The hosts go in as one change, so a batch of thousands finds each id
  // once and offers the team hosts (the final set) at most once.
  if (!r.hosts.empty()) {
    std::set<hosts::Uuid> ids;
    bool team = false;
    for (const auto& h : r.hosts) {
      team = team || inOthersTeam(h.groupID);
      ids.insert(h.id);
    }
    // A host may be leaving another user's team: its new record then names some other group, and
    // only the stored copy still shows the team. This has to run before putHosts replaces those
    // copies.
    for (const auto& old : book_.hosts) team = team || (inOthersTeam(old.groupID) && ids.contains(old.id));
    changeBook([&](hosts::HostBook& b) { b.putHosts(r.hosts); }, team);
  }
  for (const auto& id : r.removedHosts) {
    // Looked up afresh for each id, because the previous round may have changed the book. A host
    // whose own team was dropped in the group step has no team by now, so its removal goes
    // through.
    const auto* stored = book_.host(id);
    if (stored != nullptr && book_.teamOf(*stored) != nullptr) continue;  // its team's zone decides
    changeBook([&](hosts::HostBook& b) { b.removeHost(id); }, false);
  }
  for (const auto& id : r.removedGroups) {
    // A group that still has a team stays, whoever owns it.
    if (book_.teams.contains(id)) continue;
    changeBook([&](hosts::HostBook& b) { b.removeGroup(id); }, false);
  }
  for (const auto& [key, choice] : r.keepShells)
    changeBook([&](hosts::HostBook& b) { b.putKeepChoice(choice, key); }, false);
  saveBook();
  // Comes after the save, so a listener that reads the stored book finds the new hosts in it.
  if (!r.hosts.empty() && onPushChanged) onPushChanged();
}

// Removals follow additions, so an account named in both lists ends up gone. Unlike removeCloud,
// this reports no deleted hosts and does not call changed().
void ConnectModel::applySyncedClouds(const std::vector<hosts::CloudInventory>& inventories,
                                     const std::vector<hosts::Uuid>& removed) {
  for (const auto& inventory : inventories) changeBook([&](hosts::HostBook& b) { b.putCloud(inventory); }, false);
  for (const auto& id : removed) {
    changeBook([&](hosts::HostBook& b) { b.dropCloud(id); }, false);
    // The account's credentials go with its record; clouds() creates the inventories object if
    // this is its first use.
    clouds().removeCredentials(id);
  }
  saveBook();
}

// Devices are stored first because an approval is judged by looking up its approver in the book.
// The batch's revoked keys are stored after the approvals, so the check has to consult them
// separately.
void ConnectModel::applySyncedDevices(const DeviceRecords& r) {
  for (const auto& d : r.devices) changeBook([&](hosts::HostBook& b) { b.takeDevice(d); }, false);
  for (const auto& id : r.removedDevices) changeBook([&](hosts::HostBook& b) { b.dropDevice(id); }, false);
  // An approval counts only from the device itself or from a device that is
  // approved and not revoked, counting the keys this batch revokes; one
  // approval may vouch for the next.
  std::set<std::string> revokedNow;
  for (const auto& k : r.revokedKeys) revokedNow.insert(k.key);
  // One revoked key is enough to count the whole device as revoked.
  auto revokedInBatch = [&](const hosts::UserDevice& d) {
    for (const auto& blob : d.keyBlobs())
      if (revokedNow.contains(blob)) return true;
    return false;
  };
  // Points into r.approvals, which stays unchanged for the whole call.
  std::vector<const hosts::DeviceApproval*> pending;
  for (const auto& a : r.approvals) pending.push_back(&a);
  auto vouched = [&](const hosts::DeviceApproval& a) {
    // A device's own approval is taken without a lookup, which gives a chain its start. It is
    // recorded even if the batch revokes the device; the test below then keeps that device from
    // vouching for others. An approver the book does not know vouches for nothing.
    if (a.approverID == a.deviceID) return true;
    for (const auto& d : book_.devices)
      if (d.deviceID == a.approverID) return book_.standing(d).approval() != nullptr && !revokedInBatch(d);
    return false;
  };
  // Repeats until a pass takes nothing. For C by B, B by A, A by A, the first pass takes A, the
  // second B and the third C; in the opposite order one pass is enough, since each approval is in
  // the book before the next is judged. Every repeat follows a pass that shortened the list, so
  // the loop ends.
  for (bool took = true; took && !pending.empty();) {
    took = false;
    std::erase_if(pending, [&](const hosts::DeviceApproval* a) {
      if (!vouched(*a)) return false;
      changeBook([&](hosts::HostBook& b) { b.takeApproval(*a); }, false);
      // The assignment is also the return value: it marks the pass as useful and drops this entry
      // from pending.
      return took = true;
    });
  }
  for (const auto* a : pending)
    refused("Norvo: a synced approval of device " + a->deviceID + " by " + a->approverID +
            " was not taken: the approver is not an approved device");
  for (const auto& a : r.removedApprovals) changeBook([&](hosts::HostBook& b) { b.dropApproval(a); }, false);
  for (const auto& k : r.revokedKeys) changeBook([&](hosts::HostBook& b) { b.takeRevokedKey(k); }, false);
  // A revocation is not undone by sync: the removal is logged and the key stays in the book.
  for (const auto& k : r.removedRevokedKeys)
    refused("Norvo: a synced removal of the revoked key of device " + k.deviceID + " was ignored");
  // When the batch removed this device's own entry, it is published again. This must follow the
  // removal loop, which would otherwise delete the new entry.
  if (std::find(r.removedDevices.begin(), r.removedDevices.end(), deviceID_) != r.removedDevices.end())
    publishOwnKeys(deviceName());
  devicesChanged();
}

// Removal comes after adoption for both rules and keys, so whatever is in both parts of a batch
// ends up gone. Adopting keeps stored rules that are newer: with rules dated 50 in the book, ones
// dated 40 change nothing.
void ConnectModel::applySyncedPush(const std::optional<hosts::PushRules>& rules, bool rulesRemoved,
                                   const std::vector<hosts::PushHostKey>& keys, const std::vector<std::string>& removedKeys) {
  if (rules) changeBook([&](hosts::HostBook& b) { b.adoptPushRules(*rules); }, false);
  if (rulesRemoved) changeBook([&](hosts::HostBook& b) { b.clearPushRules(); }, false);
  for (const auto& key : keys) changeBook([&](hosts::HostBook& b) { b.putPushHostKey(key); }, false);
  for (const auto& id : removedKeys) changeBook([&](hosts::HostBook& b) { b.removePushHostKey(id); }, false);
  saveBook();
  if (onPushChanged) onPushChanged();
}

// The team is created first, so the hosts and member keys that follow already belong to one, and
// the group's deletion comes last, so it also covers hosts from the same batch. The owner argument
// is used just for a new team; an existing one keeps its owner.
void ConnectModel::applyTeamRecords(const hosts::Uuid& groupID, const std::string& owner, const TeamRecords& r) {
  // Null counts as outside the zone, so the result of a lookup can be passed in directly.
  auto inZone = [&](const hosts::SavedHost* h) { return h != nullptr && h->groupID == groupID; };
  if (!book_.teams.contains(groupID)) {
    hosts::GroupTeam team;
    team.owner = owner;
    changeBook([&](hosts::HostBook& b) { b.setTeam(team, groupID); });
  }
  for (const auto& g : r.groups)
    if (g.id == groupID) changeBook([&](hosts::HostBook& b) { b.putGroup(g); });
  // A zone speaks only for the hosts of its own group: a host id it names
  // that the book holds elsewhere (a personal host) is left as it is.
  for (const auto& h : r.hosts) {
    if (h.groupID != groupID) continue;
    const auto* stored = book_.host(h.id);
    // A null lookup means a new id, which is accepted. Only an id held outside the group is
    // refused and logged; a record that names another group was skipped silently above.
    if (stored != nullptr && !inZone(stored)) {
      refused("Norvo: a shared group's host " + h.id.text() + " names a host outside the group; it was ignored");
      continue;
    }
    changeBook([&](hosts::HostBook& b) { b.putHost(h); });
  }
  for (const auto& id : r.removedHosts) {
    if (!inZone(book_.host(id))) continue;
    changeBook([&](hosts::HostBook& b) { b.removeHost(id); });
  }
  for (const auto& arriving : r.memberKeys) {
    hosts::TeamMemberKey key = arriving.key;
    // Overwrites whatever publisher the record claims with the one derived from the service's
    // creator and last modifier. If those two differ, as in the tests, no publisher is set.
    key.publisher = hosts::publisherOf(arriving.creator, arriving.lastModifier);
    changeBook([&](hosts::HostBook& b) { b.putMemberKey(key, key.deviceID, groupID); }, false);
  }
  for (const auto& device : r.removedMemberKeys)
    changeBook([&](hosts::HostBook& b) { b.putMemberKey(std::nullopt, device, groupID); }, false);
  if (std::find(r.removedGroups.begin(), r.removedGroups.end(), groupID) != r.removedGroups.end())
    changeBook([&](hosts::HostBook& b) { b.deleteGroup(groupID); });
  saveBook();
}

// This is a change made on this device, so both records are stamped with the current time and the
// call ends in changed(), unlike the synced paths, which keep the dates they are given. Both
// parameters are taken by value so they can be stamped.
void ConnectModel::noteInventoryListed(hosts::CloudInventory inventory, std::optional<hosts::HostGroup> group) {
  if (group) {
    group->modified = hosts::Date::now();
    changeBook([&](hosts::HostBook& b) { b.putGroup(*group); });
  }
  inventory.modified = hosts::Date::now();
  changeBook([&](hosts::HostBook& b) { b.putCloud(inventory); }, false);
  changed();
}

// merged is filled inside the lambda and read right after changeBook returns. A listing that
// changes nothing returns before changed(), so repeated listings of the same machines cause no
// further write or callback.
void ConnectModel::applyListing(const std::vector<hosts::ListedMachine>& machines, const hosts::CloudInventory& inventory) {
  hosts::HostBook::MergeResult merged;
  changeBook([&](hosts::HostBook& b) { merged = b.mergeListing(machines, inventory.id); });
  if (!merged.changed) return;
  changed();
  if (!merged.deleted.empty() && onHostsRemoved) onHostsRemoved(merged.deleted);
}

// The ids of deleted hosts are collected during the change and reported after changed(), when the
// book no longer holds them. A host the user had saved before the account listed it is not among
// them.
void ConnectModel::removeCloud(const hosts::Uuid& id) {
  std::vector<hosts::Uuid> deleted;
  changeBook([&](hosts::HostBook& b) { deleted = b.removeCloud(id); });
  changed();
  if (!deleted.empty() && onHostsRemoved) onHostsRemoved(deleted);
}

// Created on first use and kept, so options_ is read once and later calls return the same object.
CloudInventories& ConnectModel::clouds() {
  if (!clouds_) clouds_ = std::make_unique<CloudInventories>(*this, options_.cloudStore, options_.transport, options_.cloudHooks);
  return *clouds_;
}

}  // namespace norvo::connect
