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

  friend bool operator==(const HostBook&, const HostBook&) = default;
};

// The book's JSON text: pretty-printed, members sorted, "/" in strings as "\/".
std::string writeHostBook(const HostBook& book);
// Reads the JSON text of a book. Any record that fails to read fails the
// whole book; there is no partial book.
[[nodiscard]] base::Result<HostBook> readHostBook(std::string_view text);

}  // namespace norvo::hosts
