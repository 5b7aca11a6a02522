// The book's operations on the teams of shared groups.
#include "hosts/host_book.h"
#include "hosts/placing.h"
#include "hosts/text.h"

namespace norvo::hosts {

// Null means the host has no group or its group has no team. The pointer leads into the teams map
// and must not be used after that entry is erased.
const GroupTeam* HostBook::teamOf(const SavedHost& h) const {
  if (!h.groupID) return nullptr;
  auto it = teams.find(*h.groupID);
  return it == teams.end() ? nullptr : &it->second;
}

// A host without a team is unrestricted; only an existing team can refuse.
bool HostBook::mayEdit(const SavedHost& h) const {
  const GroupTeam* team = teamOf(h);
  return team == nullptr || team->canEdit();
}

bool HostBook::mayEditGroup(const Uuid& groupID) const {
  auto it = teams.find(groupID);
  return it == teams.end() || it->second.canEdit();
}

void HostBook::setTeam(const std::optional<GroupTeam>& team, const Uuid& groupID) {
  if (team)
    teams[groupID] = *team;
  else
    teams.erase(groupID);
}

// Old keys of the device go first, so an empty key means removal and a renamed device moves to its
// new place. The new key goes before the first greater name: "b" lands between "a" and "c", and
// after an equal "b".
void HostBook::putMemberKey(const std::optional<TeamMemberKey>& key, std::string_view deviceID, const Uuid& groupID) {
  auto it = teams.find(groupID);
  if (it == teams.end()) return;
  std::vector<TeamMemberKey>& keys = it->second.memberKeys;
  detail::removeWhere(keys, [&](const TeamMemberKey& k) { return k.deviceID == deviceID; });
  if (!key) return;
  auto after = std::find_if(keys.begin(), keys.end(),
                            [&](const TeamMemberKey& k) { return compareText(k.deviceName, key->deviceName) > 0; });
  keys.insert(after, *key);
}

void HostBook::removeHost(const Uuid& id) {
  detail::removeWhere(hosts, [&](const SavedHost& h) { return h.id == id; });
}

// The ids are collected before the hosts are removed, since afterwards nothing would tell the
// caller which ones went.
std::vector<Uuid> HostBook::deleteGroup(const Uuid& id) {
  std::vector<Uuid> gone;
  for (const SavedHost& h : hosts)
    if (h.groupID == id) gone.push_back(h.id);
  detail::removeWhere(hosts, [&](const SavedHost& h) { return h.groupID == id; });
  removeGroup(id);
  teams.erase(id);
  return gone;
}

}  // namespace norvo::hosts
