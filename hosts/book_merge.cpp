// Folding a fresh listing of a cloud inventory's machines into the book:
// update the host the book has for each machine, adopt a host the user typed
// in for its address, or make one; then let go of hosts whose machines went.
// A host is written only when something in it changed, so merging the same
// listing again leaves the book, and its file, as they were.
#include <algorithm>
#include <cctype>
#include <unordered_map>
#include <unordered_set>

#include "hosts/host_book.h"
#include "hosts/text.h"

namespace norvo::hosts {
namespace {

// Trimmed of spaces and tabs, in lower case: how a listed address meets a typed one.
std::string addressKey(std::string_view address) {
  std::string key(trimSpacesAndTabs(address));
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return key;
}

// `machine` in composed form.
bool isOf(const SavedHost& h, const Uuid& inventory, const std::string& machine) {
  return h.cloud && h.cloud->inventory == inventory && composed(h.cloud->machine) == machine;
}

// Runs in one pass over the listing with indexes over the book's hosts, so a
// listing of a thousand machines merges within a frame. Hosts made by the
// merge go after every host created earlier, which is the end of the list
// unless some host claims a later creation; then the indexes are rebuilt.
class Merge {
 public:
  Merge(HostBook& book, const CloudInventory& inventory)
      : book_(book), inventory_(inventory), now_(Date::now()) {
    if (book.group(inventory.groupID) != nullptr) group_ = inventory.groupID;
    for (const std::string& r : inventory_.removed) removed_.insert(composed(r));
    index();
  }

  HostBook::MergeResult run(const std::vector<ListedMachine>& machines) {
    for (const ListedMachine& m : machines) {
      const std::string machine = composed(m.id);
      if (removed_.contains(machine)) continue;
      const Uuid id = HostBook::cloudHostID(inventory_.id, m.id);
      if (SavedHost* found = findListed(machine, id))
        update(*found, m, machine);
      else if (SavedHost* typed = findTyped(m))
        adopt(*typed, m, machine);
      else
        make(m, machine, id);
    }
    std::vector<Uuid> gone;
    for (const SavedHost& h : book_.hosts)
      if (h.cloud && h.cloud->inventory == inventory_.id && !seen_.contains(h.id)) gone.push_back(h.id);
    HostBook::MergeResult result;
    if (!gone.empty()) changed_ = true;
    result.deleted = book_.letGo(gone);
    result.changed = changed_;
    return result;
  }

 private:
  using Positions = std::vector<std::size_t>;

  void index() {
    byMachine_.clear();
    byAddress_.clear();
    byID_.clear();
    for (std::size_t i = 0; i < book_.hosts.size(); ++i) {
      const SavedHost& h = book_.hosts[i];
      byID_.try_emplace(h.id, i);
      if (!h.cloud)
        byAddress_[addressKey(h.address)].push_back(i);
      else if (h.cloud->inventory == inventory_.id)
        byMachine_[composed(h.cloud->machine)].push_back(i);
    }
  }

  // Keeps a machine's hosts in book order as hosts gain its origin.
  void noteMachine(const std::string& machine, const SavedHost& h) {
    const std::size_t at = static_cast<std::size_t>(&h - book_.hosts.data());
    Positions& list = byMachine_[machine];
    list.insert(std::lower_bound(list.begin(), list.end(), at), at);
  }

  // Three passes, each only when the one before found nothing: the adopted
  // host of the machine, any host of the machine, the host with its id.
  SavedHost* findListed(const std::string& machine, const Uuid& id) {
    if (auto it = byMachine_.find(machine); it != byMachine_.end()) {
      SavedHost* any = nullptr;
      for (std::size_t i : it->second) {
        SavedHost& h = book_.hosts[i];
        if (!isOf(h, inventory_.id, machine)) continue;  // an entry the merge made stale
        if (h.cloud->adopted) return &h;
        if (any == nullptr) any = &h;
      }
      if (any != nullptr) return any;
    }
    auto at = byID_.find(id);
    return at == byID_.end() ? nullptr : &book_.hosts[at->second];
  }

  // The first host without an origin whose address is the machine's,
  // trimmed and in lower case.
  SavedHost* findTyped(const ListedMachine& m) {
    const std::string key = addressKey(m.address);
    if (key.empty()) return nullptr;
    auto it = byAddress_.find(key);
    if (it == byAddress_.end()) return nullptr;
    for (std::size_t i : it->second)
      if (!book_.hosts[i].cloud) return &book_.hosts[i];
    return nullptr;
  }

  void update(SavedHost& h, const ListedMachine& m, const std::string& machine) {
    seen_.insert(h.id);
    SavedHost next = h;
    CloudOrigin origin = h.cloud.value_or(CloudOrigin{inventory_.id, m.id, h.label, h.user, false});
    next.address = m.address;
    if (sameText(next.label, origin.name)) next.label = m.name;
    if (sameText(next.user, origin.user)) next.user = m.user;
    if (next.os.empty()) next.os = m.os;
    if (next.platform.empty()) next.platform = "cloud";
    origin.name = m.name;
    origin.user = m.user;
    next.cloud = origin;
    if (next == h) return;
    const bool gainsOrigin = !h.cloud;
    next.modified = now_;
    h = std::move(next);
    changed_ = true;
    if (gainsOrigin) noteMachine(machine, h);
  }

  void adopt(SavedHost& h, const ListedMachine& m, const std::string& machine) {
    h.cloud = CloudOrigin{inventory_.id, m.id, m.name, m.user, true};
    if (!h.groupID) h.groupID = group_;
    if (h.os.empty()) h.os = m.os;
    if (h.platform.empty()) h.platform = "cloud";
    h.modified = now_;
    seen_.insert(h.id);
    changed_ = true;
    noteMachine(machine, h);
  }

  void make(const ListedMachine& m, const std::string& machine, const Uuid& id) {
    seen_.insert(id);
    SavedHost h;
    h.id = id;
    h.label = m.name;
    h.address = m.address;
    h.user = m.user;
    h.created = h.modified = now_;
    h.platform = "cloud";
    h.os = m.os;
    h.groupID = group_;
    h.cloud = CloudOrigin{inventory_.id, m.id, m.name, m.user, false};
    const std::size_t count = book_.hosts.size();
    book_.putHost(h);
    changed_ = true;
    if (book_.hosts.size() == count + 1 && book_.hosts.back().id == id) {
      byID_.try_emplace(id, count);
      byMachine_[machine].push_back(count);
    } else {
      index();
    }
  }

  HostBook& book_;
  const CloudInventory inventory_;  // its `removed` list counts for the whole merge
  const Date now_;
  std::optional<Uuid> group_;
  std::unordered_set<std::string> removed_;
  std::unordered_map<std::string, Positions> byMachine_;  // hosts of this inventory, by machine
  std::unordered_map<std::string, Positions> byAddress_;  // hosts without an origin, by address key
  std::unordered_map<Uuid, std::size_t> byID_;  // first host with each id
  std::unordered_set<Uuid> seen_;
  bool changed_ = false;
};

}  // namespace

HostBook::MergeResult HostBook::mergeListing(const std::vector<ListedMachine>& machines, const Uuid& inventory) {
  const CloudInventory* found = cloud(inventory);
  if (found == nullptr) return {};
  const CloudInventory copy = *found;
  return Merge(*this, copy).run(machines);
}

}  // namespace norvo::hosts
