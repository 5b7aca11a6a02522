// Folding a fresh listing of a cloud inventory's machines into the book:
// update the host the book has for each machine, adopt a host the user typed
// in for its address, or make one; then let go of hosts whose machines went.
// A host is written only when something in it changed, so merging the same
// listing again leaves the book, and its file, as they were.
#include <algorithm>
#include <cctype>
#include <unordered_set>

#include "hosts/host_book.h"
#include "hosts/text.h"

namespace norvo::hosts {
namespace {

struct UuidHash {
  std::size_t operator()(const Uuid& id) const {
    std::size_t h = 0;
    for (std::uint8_t b : id.bytes()) h = h * 131 + b;
    return h;
  }
};

// Trimmed of spaces and tabs, in lower case: how a listed address meets a typed one.
std::string addressKey(std::string_view address) {
  std::string key(trimSpacesAndTabs(address));
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return key;
}

bool isOf(const SavedHost& h, const Uuid& inventory, const std::string& machine) {
  return h.cloud && h.cloud->inventory == inventory && sameText(h.cloud->machine, machine);
}

class Merge {
 public:
  Merge(HostBook& book, const CloudInventory& inventory)
      : book_(book), inventory_(inventory), now_(Date::now()) {
    if (book.group(inventory.groupID) != nullptr) group_ = inventory.groupID;
  }

  HostBook::MergeResult run(const std::vector<ListedMachine>& machines) {
    for (const ListedMachine& m : machines) {
      if (std::any_of(inventory_.removed.begin(), inventory_.removed.end(),
                      [&](const std::string& r) { return sameText(r, m.id); }))
        continue;
      const Uuid id = HostBook::cloudHostID(inventory_.id, m.id);
      if (SavedHost* found = findListed(m, id))
        update(*found, m);
      else if (SavedHost* typed = findTyped(m))
        adopt(*typed, m);
      else
        make(m, id);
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
  SavedHost* findListed(const ListedMachine& m, const Uuid& id) {
    auto& hosts = book_.hosts;
    auto it = std::find_if(hosts.begin(), hosts.end(),
                           [&](const SavedHost& h) { return isOf(h, inventory_.id, m.id) && h.cloud->adopted; });
    if (it == hosts.end())
      it = std::find_if(hosts.begin(), hosts.end(), [&](const SavedHost& h) { return isOf(h, inventory_.id, m.id); });
    if (it == hosts.end()) it = std::find_if(hosts.begin(), hosts.end(), [&](const SavedHost& h) { return h.id == id; });
    return it == hosts.end() ? nullptr : &*it;
  }

  SavedHost* findTyped(const ListedMachine& m) {
    const std::string key = addressKey(m.address);
    if (key.empty()) return nullptr;
    for (SavedHost& h : book_.hosts)
      if (!h.cloud && addressKey(h.address) == key) return &h;
    return nullptr;
  }

  void update(SavedHost& h, const ListedMachine& m) {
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
    next.modified = now_;
    h = std::move(next);
    changed_ = true;
  }

  void adopt(SavedHost& h, const ListedMachine& m) {
    h.cloud = CloudOrigin{inventory_.id, m.id, m.name, m.user, true};
    if (!h.groupID) h.groupID = group_;
    if (h.os.empty()) h.os = m.os;
    if (h.platform.empty()) h.platform = "cloud";
    h.modified = now_;
    seen_.insert(h.id);
    changed_ = true;
  }

  void make(const ListedMachine& m, const Uuid& id) {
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
    book_.putHost(h);
    changed_ = true;
  }

  HostBook& book_;
  const CloudInventory inventory_;  // its `removed` list counts for the whole merge
  const Date now_;
  std::optional<Uuid> group_;
  std::unordered_set<Uuid, UuidHash> seen_;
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
