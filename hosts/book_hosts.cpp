// The book's operations on hosts, groups, forwards, favourites, keep choices
// and what hosts report about their system.
#include "hosts/host_book.h"

#include <unordered_map>

#include "hosts/placing.h"
#include "hosts/text.h"

namespace norvo::hosts {

using detail::placeByCreation;
using detail::removeWhere;
using detail::replaceOrPlace;

// Reads and changes the book's hosts, groups, forwards, favourites, keep choices and seen systems.
// The put functions store a record with the dates it carries, while the save functions stamp it as
// modified now and then put it. Deleting a host takes its forwards and favourites along, whereas
// dissolving a group leaves its hosts in the book. host and group return pointers into the lists,
// which hold only until the list changes.
void HostBook::putHost(const SavedHost& h) { replaceOrPlace(hosts, h); }

// Takes a whole batch through an index from id to position, so that a host already in the book is
// found without a scan of the list for each record.
void HostBook::putHosts(const std::vector<SavedHost>& batch) {
  std::unordered_map<Uuid, std::size_t> at;
  auto index = [&] {
    at.clear();
    at.reserve(hosts.size() + batch.size());
    for (std::size_t i = 0; i < hosts.size(); ++i) at.try_emplace(hosts[i].id, i);  // the first of a repeated id, as putHost finds
  };
  index();
  hosts.reserve(hosts.size() + batch.size());
  for (const SavedHost& h : batch) {
    if (auto same = at.find(h.id); same != at.end()) {
      // Overwritten where it stands, so no position moves and the index stays right. An id
      // repeated within the batch also lands here, and its last record wins.
      hosts[same->second] = h;
      continue;
    }
    // Placed last, only this one needs an index entry; placed earlier, the
    // records after it have moved.
    const bool last = hosts.empty() || !(hosts.back().created > h.created);
    // `last` is worked out before this call because it compares with the host that was at the end
    // until now. A host created at the same moment as that one counts as last, so the index relies
    // on equal dates being placed behind.
    placeByCreation(hosts, h);
    if (last)
      at.emplace(h.id, hosts.size() - 1);
    else
      index();
  }
}

// Forwards and favourites name their host by id alone, so they go with it; otherwise they would
// stay in the book for a host it no longer has.
void HostBook::deleteHost(const Uuid& id) {
  removeWhere(hosts, [&](const SavedHost& h) { return h.id == id; });
  removeWhere(forwards, [&](const SavedForward& f) { return f.hostID == id; });
  removeWhere(favourites, [&](const SavedFavourite& f) { return f.hostID == id; });
}

const SavedHost* HostBook::host(const Uuid& id) const {
  for (const SavedHost& h : hosts)
    if (h.id == id) return &h;
  return nullptr;
}

const HostGroup* HostBook::group(const Uuid& id) const {
  for (const HostGroup& g : groups)
    if (g.id == id) return &g;
  return nullptr;
}

void HostBook::dissolveGroup(const Uuid& id) {
  removeGroup(id);
  // One date for the whole step, so all hosts that lose the group carry the same modified time.
  const Date now = Date::now();
  for (SavedHost& h : hosts) {
    if (h.groupID != id) continue;
    h.groupID.reset();
    h.modified = now;
  }
}

std::vector<SavedForward> HostBook::forwardsOf(const Uuid& hostID) const {
  std::vector<SavedForward> out;
  for (const SavedForward& f : forwards)
    if (f.hostID == hostID) out.push_back(f);
  return out;
}

void HostBook::putForward(const SavedForward& forward) {
  // Removed and placed anew rather than overwritten, so a forward whose creation date differs from
  // the stored one moves to its right place.
  removeForward(forward.id);
  placeByCreation(forwards, forward);
}

void HostBook::saveForward(SavedForward forward) {
  forward.modified = Date::now();
  putForward(forward);
}

void HostBook::removeForward(const Uuid& id) {
  removeWhere(forwards, [&](const SavedForward& f) { return f.id == id; });
}

std::vector<SavedFavourite> HostBook::favouritesOf(const Uuid& hostID) const {
  std::vector<SavedFavourite> out;
  for (const SavedFavourite& f : favourites)
    if (f.hostID == hostID) out.push_back(f);
  return out;
}

void HostBook::putFavourite(const SavedFavourite& favourite) {
  removeFavourite(favourite.id);
  placeByCreation(favourites, favourite);
}

void HostBook::addFavourite(SavedFavourite favourite) {
  // A path the host already has under another id is not added twice. The same id passes, so that a
  // favourite can be saved again over itself.
  for (const SavedFavourite& f : favourites)
    if (f.id != favourite.id && f.hostID == favourite.hostID && sameText(f.path, favourite.path)) return;
  favourite.modified = Date::now();
  putFavourite(favourite);
}

void HostBook::removeFavourite(const Uuid& id) {
  removeWhere(favourites, [&](const SavedFavourite& f) { return f.id == id; });
}

void HostBook::putGroup(const HostGroup& g) { replaceOrPlace(groups, g); }

void HostBook::saveGroup(HostGroup g) {
  g.modified = Date::now();
  putGroup(g);
}

void HostBook::removeGroup(const Uuid& id) {
  removeWhere(groups, [&](const HostGroup& g) { return g.id == id; });
}

// An empty `groupID` returns the hosts in no group, because two empty optionals compare equal.
std::vector<SavedHost> HostBook::hostsInGroup(const std::optional<Uuid>& groupID) const {
  std::vector<SavedHost> out;
  for (const SavedHost& h : hosts)
    if (h.groupID == groupID) out.push_back(h);
  return out;
}

std::string HostBook::jump(const SavedHost& h) const {
  // The host's own jump wins, and one of only spaces and tabs counts as none. With "  " on the
  // host and " gate " on its group the result is "gate"; with no group, or one the book does not
  // have, it is empty.
  if (std::string_view own = trimSpacesAndTabs(h.jump); !own.empty()) return std::string(own);
  if (h.groupID) {
    if (const HostGroup* g = group(*h.groupID)) return std::string(trimSpacesAndTabs(g->jump));
  }
  return "";
}

void HostBook::saveHost(SavedHost h) {
  h.modified = Date::now();
  putHost(h);
}

void HostBook::setSystem(const SeenSystem& report, const Uuid& hostID) {
  auto it = std::find_if(hosts.begin(), hosts.end(), [&](const SavedHost& h) { return h.id == hostID; });
  if (it == hosts.end() || report.system.empty()) return;
  // The report is applied to a copy, so the stored host can still be compared with the result and
  // stays untouched if nothing changed.
  SavedHost copy = *it;
  copy.system = report.system;
  // Platform and os change together: a report without an os leaves both as they were, even if it
  // names a platform.
  if (!report.os.empty()) {
    copy.platform = report.platform;
    copy.os = report.os;
  }
  if (!report.machine.empty()) copy.machine = report.machine;
  const SeenSystem before{it->system, it->platform, it->os, it->machine};
  // A repeated report ends here, so the host's modified date moves only on a real change.
  if (SeenSystem{copy.system, copy.platform, copy.os, copy.machine} == before) return;
  copy.modified = Date::now();
  *it = std::move(copy);
}

bool HostBook::noteSeen(const SeenSystem& report, const std::string& destination) {
  if (report.system.empty()) return false;
  SeenSystem entry = report;
  auto stored = seen.find(destination);
  if (stored != seen.end()) {
    // Gaps in the report are filled from the stored entry, by the rule setSystem follows for
    // hosts. A first report for a destination has nothing to fill from and is stored as it came.
    if (report.os.empty()) {
      entry.platform = stored->second.platform;
      entry.os = stored->second.os;
    }
    if (report.machine.empty()) entry.machine = stored->second.machine;
    if (stored->second == entry) return false;
  }
  seen[destination] = std::move(entry);
  return true;
}

// An empty result means no choice was made for the destination, which differs from a stored choice
// of false.
std::optional<bool> HostBook::keepShellsFor(const std::string& destination) const {
  auto it = keepShells.find(destination);
  if (it == keepShells.end()) return std::nullopt;
  return it->second.keep;
}

void HostBook::setKeepShells(bool keep, const std::string& destination) {
  keepShells[destination] = KeepChoice{keep, Date::now()};
}

void HostBook::clearKeepShells(const std::string& destination) { keepShells.erase(destination); }

// Stores the choice with the date it carries, unlike setKeepShells, which stamps the present time.
// An empty choice removes the entry.
void HostBook::putKeepChoice(const std::optional<KeepChoice>& choice, const std::string& destination) {
  if (choice)
    keepShells[destination] = *choice;
  else
    keepShells.erase(destination);
}

}  // namespace norvo::hosts
