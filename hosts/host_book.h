// The host book: the user's synced address book of saved hosts, groups,
// forwards, favourites, keep choices, seen systems, devices with their
// approvals and revoked keys, cloud inventories, group teams, notification
// rules and the push keys hosts hold. One plain value, stored whole as
// "hosts.json" (see host_book_store.h) and changed only through its own
// operations by the connect model on the main thread.
//
// Lists keep the order their operations give them (mostly order of
// creation); the book never sorts a list by itself.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "hosts/cloud.h"
#include "hosts/device.h"
#include "hosts/forward.h"
#include "hosts/host.h"
#include "hosts/push.h"
#include "hosts/team.h"

namespace norvo::hosts {

struct HostBook {
  std::vector<SavedHost> hosts;
  std::map<std::string, KeepChoice> keepShells;  // by destination key
  std::vector<HostGroup> groups;
  std::vector<SavedForward> forwards;
  std::vector<SavedFavourite> favourites;
  std::map<std::string, SeenSystem> seen;  // by destination key, for unsaved destinations
  std::vector<UserDevice> devices;
  std::vector<DeviceApproval> approvals;
  std::vector<RevokedKey> revokedKeys;
  std::vector<CloudInventory> clouds;
  std::map<Uuid, GroupTeam> teams;  // by group id
  std::optional<PushRules> pushRules;  // none: the defaults
  std::vector<PushHostKey> pushHostKeys;

  // Hosts and groups. A put replaces a record with the same id where it
  // stands; a new one goes after the last record created no later than it.
  void putHost(const SavedHost& host);
  // putHost for each in turn, with the same result, for batches of thousands:
  // ids are found through an index instead of a walk of the list.
  void putHosts(const std::vector<SavedHost>& batch);
  // Removes the host with its forwards and favourites; its keep choice stays.
  void deleteHost(const Uuid& id);
  const SavedHost* host(const Uuid& id) const;
  const HostGroup* group(const Uuid& id) const;
  // Removes the group; its hosts lose their group and are stamped now.
  void dissolveGroup(const Uuid& id);

  // Forwards and favourites: a put removes every record with the id and
  // places the new one by creation, so a changed `created` moves it.
  std::vector<SavedForward> forwardsOf(const Uuid& hostID) const;
  void putForward(const SavedForward& forward);
  void saveForward(SavedForward forward);
  void removeForward(const Uuid& id);
  std::vector<SavedFavourite> favouritesOf(const Uuid& hostID) const;
  void putFavourite(const SavedFavourite& favourite);
  // Adds the favourite, stamped now, unless the host already has that folder.
  void addFavourite(SavedFavourite favourite);
  void removeFavourite(const Uuid& id);

  void putGroup(const HostGroup& group);
  void saveGroup(HostGroup group);
  void removeGroup(const Uuid& id);
  // The hosts of a group, or without a group for none.
  std::vector<SavedHost> hostsInGroup(const std::optional<Uuid>& groupID) const;
  // The host's own jump route, else its group's, trimmed of spaces and tabs.
  std::string jump(const SavedHost& host) const;
  void saveHost(SavedHost host);
  // Applies `change` to the host with the id and stamps it now; nothing when absent.
  template <class Change>
  void updateHost(const Uuid& id, Change&& change) {
    for (SavedHost& h : hosts) {
      if (h.id != id) continue;
      change(h);
      h.modified = Date::now();
      return;
    }
  }

  // What a saved host reported; an empty os keeps the stored platform and os.
  void setSystem(const SeenSystem& report, const Uuid& hostID);
  // What an unsaved destination reported; whether `seen` changed.
  bool noteSeen(const SeenSystem& report, const std::string& destination);
  std::optional<bool> keepShellsFor(const std::string& destination) const;
  void setKeepShells(bool keep, const std::string& destination);
  void clearKeepShells(const std::string& destination);
  void putKeepChoice(const std::optional<KeepChoice>& choice, const std::string& destination);

  // Push rules and the push keys hosts hold.
  PushRules currentPushRules() const { return pushRules.value_or(PushRules::defaults()); }
  // The user's change; false when the rules equal the current ones apart from the date.
  bool setPushRules(const PushRules& rules, Date at);
  // Rules from another device; the book's stay only when they are newer.
  void adoptPushRules(const PushRules& rules);
  void clearPushRules() { pushRules.reset(); }
  std::vector<PushHostKey> pushHostKeysForHost(std::string_view hostRef) const;
  std::vector<PushHostKey> pushHostKeysForDevice(std::string_view deviceID) const;
  // Replaces the key with the same id and keeps the list sorted by host, device and key id.
  void putPushHostKey(const PushHostKey& key);
  void removePushHostKey(std::string_view keyID);

  // Cloud inventories and the hosts listed from them.
  const CloudInventory* cloud(const Uuid& id) const;
  const CloudInventory* cloudOfGroup(const Uuid& groupID) const;
  std::vector<SavedHost> hostsInCloud(const Uuid& inventory) const;
  void putCloud(const CloudInventory& inventory);
  void saveCloud(CloudInventory inventory);
  void dropCloud(const Uuid& id);
  // Removes the inventory, lets go of its hosts and dissolves its group; the deleted host ids.
  std::vector<Uuid> removeCloud(const Uuid& id);
  // Adopted hosts lose their origin and stay; the others are deleted. The deleted ids.
  std::vector<Uuid> letGo(const std::vector<Uuid>& hostIDs);
  // Deletes a listed host and records its machine as removed from its inventory.
  void removeCloudHost(const Uuid& id);
  // The same id for the same inventory and machine on every device.
  static Uuid cloudHostID(const Uuid& inventory, std::string_view machine);

  struct MergeResult {
    bool changed = false;
    std::vector<Uuid> deleted;  // in book order
  };
  // Brings the inventory's hosts in line with a fresh listing of its machines.
  MergeResult mergeListing(const std::vector<ListedMachine>& machines, const Uuid& inventory);

  // Devices, approvals and revoked keys. A device's standing follows from the
  // lists; an approval counts only from the device itself or from an approved
  // device of this book.
  DeviceStanding standing(const UserDevice& device) const;
  const RevokedKey* revocation(const UserDevice& device) const;
  bool hasApprovals() const { return !approvals.empty(); }
  // The whole listing key lines of approved devices, to put on hosts. A line
  // holding CR, LF or NUL is left out: it would become more than one line of
  // a host's authorized_keys.
  std::vector<std::string> approvedDevices() const;
  // The bodies of every revoked key, to take off hosts.
  std::vector<std::string> revokedKeyTexts() const;
  std::vector<UserDevice> pushDevices() const;
  // This device's own record; true when it made a new one.
  bool registerDevice(const std::string& id, const std::string& name, const std::string& listingKey,
                      const std::string& loginKey, std::optional<Date> loginKeyMade = std::nullopt,
                      std::optional<std::string> pushSealKey = std::nullopt);
  // A record that is not older than the stored one replaces it.
  void takeDevice(const UserDevice& device);
  void dropDevice(std::string_view deviceID);
  void takeApproval(const DeviceApproval& approval);
  void dropApproval(const DeviceApproval& approval);
  void takeRevokedKey(const RevokedKey& key);
  void dropRevokedKey(const RevokedKey& key);
  // Approves a waiting device's listing key; true when it did.
  bool approveDevice(const std::string& id, const std::string& approverID, const std::string& approverName, Date at);
  // Revokes every key body of the device not yet revoked; true when it added one.
  bool revokeDevice(const std::string& id, const std::string& revokerID, const std::string& revokerName, Date at);
  // The first approval of a book: the approving device approves itself when
  // it waits. Other waiting devices stay waiting until the user approves them
  // one by one, so a record that merely arrives through sync never gains the
  // right to list this user's kept shells.
  bool approveWaitingDevices(const std::string& approverID, const std::string& approverName, Date at);
  // Revokes every other device and approves this one; true when anything changed.
  bool startOver(const std::string& fromID, const std::string& name, Date at);

  // Teams of shared groups.
  const GroupTeam* teamOf(const SavedHost& host) const;
  bool mayEdit(const SavedHost& host) const;
  bool mayEditGroup(const Uuid& groupID) const;
  void setTeam(const std::optional<GroupTeam>& team, const Uuid& groupID);
  // Replaces the keys of `deviceID` in the group's team, filed by device name.
  void putMemberKey(const std::optional<TeamMemberKey>& key, std::string_view deviceID, const Uuid& groupID);
  // Removes every host with the id and nothing else.
  void removeHost(const Uuid& id);
  // Deletes the group, its hosts and its team; the hosts' ids in book order.
  std::vector<Uuid> deleteGroup(const Uuid& id);

  friend bool operator==(const HostBook&, const HostBook&) = default;
};

// The book's JSON text: pretty-printed, members sorted, "/" in strings as "\/".
std::string writeHostBook(const HostBook& book);
// Reads the JSON text of a book. Any record that fails to read fails the
// whole book; there is no partial book.
[[nodiscard]] base::Result<HostBook> readHostBook(std::string_view text);

}  // namespace norvo::hosts
