// The user's edits of the host book, each in the one order: change, team
// hosts, save, callbacks.
#include "connect/connect_model.h"

#include "platform/defaults.h"

namespace norvo::connect {

namespace {

// Each provider other than kAws gets the second name, so a new one needs a case of its own.
std::string providerName(hosts::CloudProvider provider) {
  return provider == hosts::CloudProvider::kAws ? "AWS" : "DigitalOcean";
}

}  // namespace

// A record with an empty owner is the user's own team and gives false, as do no group and a group
// without a team.
bool ConnectModel::inOthersTeam(const std::optional<hosts::Uuid>& groupID) const {
  if (!groupID) return false;
  auto team = book_.teams.find(*groupID);
  return team != book_.teams.end() && !team->second.owner.empty();
}

void ConnectModel::importHosts(const std::vector<hosts::SavedHost>& incoming, const std::optional<hosts::Uuid>& groupID) {
  bool added = false;
  for (hosts::SavedHost h : incoming) {
    // Asked anew for each host, after the earlier ones were put in the book, so a host listed
    // twice in one import is added once.
    if (bookTwin(h)) continue;
    // The chosen group replaces the one the host came with; no group leaves it ungrouped.
    h.groupID = groupID;
    h.modified = hosts::Date::now();
    changeBook([&](hosts::HostBook& b) { b.putHost(h); });
    added = true;
  }
  if (added) changed();
}

// Two permissions are needed: for the host as stored, and for the group it is to be in. Checking
// only the second would let a host be moved out of a group the user may not edit. A new host
// passes the first check.
void ConnectModel::saveHost(hosts::SavedHost h) {
  if (const auto* stored = book_.host(h.id); stored != nullptr && !book_.mayEdit(*stored)) return;
  if (h.groupID && !book_.mayEditGroup(*h.groupID)) return;
  h.modified = hosts::Date::now();
  changeBook([&](hosts::HostBook& b) { b.putHost(h); });
  changed();
}

// Fills a blank user from the login that worked, but only for a saved host outside any team, and
// never over a user already entered.
void ConnectModel::fillInLoginUser(const session::TerminalHandle& t) {
  if (!t.destination() || t.loginUser().empty()) return;
  auto h = host(*t.destination());
  if (!h || !trimmed(h->user).empty() || book_.teamOf(*h) != nullptr) return;
  // Taken before the user changes, because settings are filed under the destination. A host "db"
  // that becomes "ann@db" would otherwise lose its choices.
  const cv1::Destination old = destination(*h);
  h->user = t.loginUser();
  moveHostSettings(old, destination(*h));
  saveHost(*h);
}

void ConnectModel::learnHostFacts(const session::TerminalHandle& t) {
  if (!t.destination() || t.hostSystem().empty()) return;
  const auto reported = t.hostFacts();
  const HostFacts facts{reported.system, reported.platform, reported.os, reported.machine};
  auto h = host(*t.destination());
  // A host that is not saved has no entry to write to, so its facts are noted under its
  // destination key.
  if (!h) {
    bool noted = false;
    changeBook([&](hosts::HostBook& b) { noted = b.noteSeen(facts, destinationKey(*t.destination())); }, false);
    if (noted) changed();
    return;
  }
  if (!book_.mayEdit(*h)) return;
  changeBook([&](hosts::HostBook& b) { b.setSystem(facts, h->id); }, false);
  // h is a copy from before the change; comparing it with the stored host keeps repeated, equal
  // facts from causing a save.
  if (const auto* now = book_.host(h->id); now != nullptr && !(*now == *h)) changed();
}

void ConnectModel::removeHost(const hosts::SavedHost& h) {
  // The stored host decides whether it may go, whatever origin it claims:
  // a host of another user's team stays until that team's zone removes it.
  const auto* stored = book_.host(h.id);
  if (!h.cloud) {
    if (stored == nullptr || !book_.mayEdit(*stored)) return;
    changeBook([&](hosts::HostBook& b) { b.deleteHost(h.id); });
  } else {
    // Unlike a plain host, a cloud host may be missing from the book and still be removed, so that
    // its inventory does not list it again.
    if (stored != nullptr && !book_.mayEdit(*stored)) return;
    changeBook([&](hosts::HostBook& b) { b.removeCloudHost(h.id); });
  }
  changed();
  if (onHostsRemoved) onHostsRemoved({h.id});
}

// A cloud host whose inventory is no longer in the book gets the general text at the end.
std::string ConnectModel::removalNote(const hosts::SavedHost& h) const {
  const std::string removed = syncing && syncing() ? "It is removed on all your devices" : "It is removed";
  if (h.cloud)
    if (const auto* inventory = book_.cloud(h.cloud->inventory))
      return removed + " and not listed from " + inventory->name + " again. Nothing changes in " +
             providerName(inventory->provider) + ".";
  return removed + ". Shells running there keep running.";
}

void ConnectModel::rememberKeepChoice(bool keep, const cv1::Destination& d) {
  changeBook([&](hosts::HostBook& b) { b.setKeepShells(keep, destinationKey(d)); }, false);
  changed();
}

// Three states: true and false are remembered choices, while an empty value removes the choice for
// this destination.
void ConnectModel::setKeepShells(std::optional<bool> keep, const cv1::Destination& d) {
  if (keep) return rememberKeepChoice(*keep, d);
  changeBook([&](hosts::HostBook& b) { b.clearKeepShells(destinationKey(d)); }, false);
  changed();
}

void ConnectModel::moveHostSettings(const cv1::Destination& from, const cv1::Destination& to) {
  const std::string oldKey = destinationKey(from), newKey = destinationKey(to);
  // Without this return, equal keys would go through the clearing and setting below for nothing.
  if (oldKey == newKey) return;
  // Only switched-off destinations are stored, so moving the setting means allowing the old one
  // and switching off the new one.
  if (agentPagesOff_.contains(oldKey)) {
    setAgentPages(true, from);
    setAgentPages(false, to);
  }
  auto keep = book_.keepShellsFor(oldKey);
  if (!keep) return;
  changeBook([&](hosts::HostBook& b) { b.clearKeepShells(oldKey); }, false);
  changeBook([&](hosts::HostBook& b) { b.setKeepShells(*keep, newKey); }, false);
  changed();
}

// The set holds the destinations where pages are off. The whole list is written again each time;
// without a defaults store the choice lives in memory only.
void ConnectModel::setAgentPages(bool allowed, const cv1::Destination& d) {
  const std::string key = destinationKey(d);
  if (allowed)
    agentPagesOff_.erase(key);
  else
    agentPagesOff_.insert(key);
  if (options_.defaults) writeTextList(*options_.defaults, kAgentPagesOffKey, {agentPagesOff_.begin(), agentPagesOff_.end()});
  observe(ConnectField::kAgentPagesOff).notify();
}

void ConnectModel::saveForward(hosts::SavedForward forward) {
  forward.modified = hosts::Date::now();
  changeBook([&](hosts::HostBook& b) { b.putForward(forward); }, false);
  changed();
}

void ConnectModel::removeForward(const hosts::Uuid& id) {
  changeBook([&](hosts::HostBook& b) { b.removeForward(id); }, false);
  changed();
}

void ConnectModel::addFavourite(hosts::SavedFavourite favourite) {
  changeBook([&](hosts::HostBook& b) { b.addFavourite(favourite); }, false);
  changed();
}

void ConnectModel::removeFavourite(const hosts::Uuid& id) {
  changeBook([&](hosts::HostBook& b) { b.removeFavourite(id); }, false);
  changed();
}

void ConnectModel::savePushRule(const hosts::PushRules& rules) {
  bool stored = false;
  changeBook([&](hosts::HostBook& b) { stored = b.setPushRules(rules, hosts::Date::now()); }, false);
  // Rules that were not stored cause no save and no push callback.
  if (!stored) return;
  changed();
  if (onPushChanged) onPushChanged();
}

void ConnectModel::setPushHostKeys(const std::vector<hosts::PushHostKey>& store, const std::vector<std::string>& drop) {
  changeBook(
      [&](hosts::HostBook& b) {
        for (const auto& id : drop) {
          // A key both dropped and stored is kept: dropping a and b while storing b removes only
          // a, then puts b.
          const bool kept = std::any_of(store.begin(), store.end(), [&](const auto& k) { return k.keyID == id; });
          if (!kept) b.removePushHostKey(id);
        }
        for (const auto& key : store) b.putPushHostKey(key);
      },
      false);
  changed();
  if (onPushChanged) onPushChanged();
}

void ConnectModel::saveGroup(hosts::HostGroup group) {
  if (!book_.mayEditGroup(group.id)) return;
  group.modified = hosts::Date::now();
  changeBook([&](hosts::HostBook& b) { b.putGroup(group); });
  changed();
}

void ConnectModel::removeGroup(const hosts::Uuid& groupID) {
  auto team = book_.teams.find(groupID);
  if (team != book_.teams.end() && !team->second.owner.empty()) return;
  // Read now because the record is erased below, after which the iterator may no longer be used.
  const bool hadTeam = team != book_.teams.end();
  // The team record goes before its group is dissolved. A group in another user's team has already
  // been turned away above.
  changeBook([&](hosts::HostBook& b) { b.setTeam(std::nullopt, groupID); });
  changeBook([&](hosts::HostBook& b) { b.dissolveGroup(groupID); });
  changed();
  if (hadTeam && onTeamEnded) onTeamEnded(groupID);
}

bool ConnectModel::forwardsAgentOnTeamHost(const hosts::Uuid& hostID) const {
  return teamAgentForwarding_.contains(hostID.text());
}

void ConnectModel::setForwardsAgentOnTeamHost(const hosts::Uuid& hostID, bool forward) {
  auto& ids = teamAgentForwarding_;
  // Setting the value it already has writes nothing.
  if (forward == ids.contains(hostID.text())) return;
  if (forward)
    ids.insert(hostID.text());
  else
    ids.erase(hostID.text());
  if (options_.defaults) writeTextList(*options_.defaults, kTeamAgentForwardingKey, {ids.begin(), ids.end()});
  // Publishes through the usual comparison, so the list goes out only if this choice changes a
  // destination in it.
  publishTeamHosts();
}


}  // namespace norvo::connect
