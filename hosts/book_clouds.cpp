// The book's operations on cloud inventories and the hosts listed from them.
#include <openssl/evp.h>

#include <algorithm>

#include "hosts/host_book.h"
#include "hosts/placing.h"
#include "hosts/text.h"

namespace norvo::hosts {

// Looks up, stores and removes cloud inventories, and unwinds the hosts listed from them. Removal
// runs through letGo, which splits hosts by origin: adopted ones lose their cloud link and stay,
// the others are deleted. Lookups by id return pointers into the book's own lists, so whatever is
// needed after a change to a list has to be copied first.
const CloudInventory* HostBook::cloud(const Uuid& id) const {
  for (const CloudInventory& c : clouds)
    if (c.id == id) return &c;
  return nullptr;
}

const CloudInventory* HostBook::cloudOfGroup(const Uuid& groupID) const {
  for (const CloudInventory& c : clouds)
    if (c.groupID == groupID) return &c;
  return nullptr;
}

std::vector<SavedHost> HostBook::hostsInCloud(const Uuid& inventory) const {
  std::vector<SavedHost> out;
  for (const SavedHost& h : hosts)
    if (h.cloud && h.cloud->inventory == inventory) out.push_back(h);
  return out;
}

void HostBook::putCloud(const CloudInventory& inventory) { detail::replaceOrPlace(clouds, inventory); }

void HostBook::saveCloud(CloudInventory inventory) {
  inventory.modified = Date::now();
  putCloud(inventory);
}

void HostBook::dropCloud(const Uuid& id) {
  detail::removeWhere(clouds, [&](const CloudInventory& c) { return c.id == id; });
}

std::vector<Uuid> HostBook::letGo(const std::vector<Uuid>& hostIDs) {
  std::vector<Uuid> deleted;
  for (const Uuid& id : hostIDs) {
    auto it = std::find_if(hosts.begin(), hosts.end(), [&](const SavedHost& h) { return h.id == id; });
    if (it == hosts.end()) continue;
    if (it->cloud && it->cloud->adopted) {
      // Without an origin the host no longer counts as the inventory's, so hostsInCloud stops
      // returning it and its id stays out of `deleted`.
      it->cloud.reset();
      it->modified = Date::now();
      continue;
    }
    deleteHost(id);
    deleted.push_back(id);
  }
  return deleted;
}

std::vector<Uuid> HostBook::removeCloud(const Uuid& id) {
  const CloudInventory* found = cloud(id);
  if (found == nullptr) return {};
  // Copied because dropCloud erases the element `found` points to, while dissolveGroup still needs
  // the group's id afterwards.
  const Uuid groupID = found->groupID;
  std::vector<Uuid> listed;
  for (const SavedHost& h : hostsInCloud(id)) listed.push_back(h.id);
  std::vector<Uuid> deleted = letGo(listed);
  dropCloud(id);
  dissolveGroup(groupID);
  return deleted;
}

void HostBook::removeCloudHost(const Uuid& id) {
  const SavedHost* h = host(id);
  if (h == nullptr || !h->cloud) return;
  const CloudOrigin origin = *h->cloud;
  auto inv = std::find_if(clouds.begin(), clouds.end(), [&](const CloudInventory& c) { return c.id == origin.inventory; });
  if (inv != clouds.end() &&
      std::none_of(inv->removed.begin(), inv->removed.end(),
                   [&](const std::string& m) { return sameText(m, origin.machine); })) {
    // mergeListing skips the machines noted here. Without the entry, the next listing that still
    // names the machine would make the host again.
    inv->removed.push_back(origin.machine);
    inv->modified = Date::now();
  }
  deleteHost(id);
}

Uuid HostBook::cloudHostID(const Uuid& inventory, std::string_view machine) {
  // The id depends on nothing but the inventory and the machine, so a later merge computes the
  // same one and finds the host again. Changing this text would change the ids of all listed
  // hosts.
  const std::string text = "cloud\n" + inventory.text() + "\n" + std::string(machine);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1) std::abort();
  Uuid::Bytes bytes{};
  std::copy_n(digest, bytes.size(), bytes.begin());
  // The version 8 and variant marks of RFC 9562.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x80);
  // Keeps the low six bits and forces the top two to 10, so 0xFF becomes 0xBF and 0x00 becomes
  // 0x80.
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  return Uuid(bytes);
}

}  // namespace norvo::hosts
