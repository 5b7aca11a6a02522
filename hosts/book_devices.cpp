// The book's operations on the user's devices, approvals and revoked keys.
#include <algorithm>

#include "hosts/host_book.h"
#include "hosts/placing.h"
#include "hosts/text.h"

namespace norvo::hosts {
namespace {

// Keeps devices, approvals and revoked keys in sorted lists and works out from them how a device
// stands. The standing itself is not stored: standingOf derives it on each request, so a record
// taken or dropped counts from the next request on. The take and drop functions handle single
// records, while approveDevice, revokeDevice and startOver check their conditions first and then
// build on those. A revoked key outranks any approval.
void sortDevices(std::vector<UserDevice>& devices) {
  std::stable_sort(devices.begin(), devices.end(),
                   [](const UserDevice& a, const UserDevice& b) { return textBefore(a.deviceID, b.deviceID); });
}

// Device id first, then listing key: the same pair that sameApproval compares.
void sortApprovals(std::vector<DeviceApproval>& approvals) {
  std::stable_sort(approvals.begin(), approvals.end(), [](const DeviceApproval& a, const DeviceApproval& b) {
    if (int c = compareText(a.deviceID, b.deviceID)) return c < 0;
    return textBefore(a.listingKey, b.listingKey);
  });
}

void sortRevoked(std::vector<RevokedKey>& keys) {
  std::stable_sort(keys.begin(), keys.end(), [](const RevokedKey& a, const RevokedKey& b) { return textBefore(a.key, b.key); });
}

// Approver and date are left out on purpose of the comparison: an approval belongs to one key of
// one device, whoever gave it.
bool sameApproval(const DeviceApproval& a, const DeviceApproval& b) {
  return sameText(a.deviceID, b.deviceID) && sameText(a.listingKey, b.listingKey);
}

// A line that would end early or split in two inside authorized_keys.
bool breaksALine(std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; }

}  // namespace

const RevokedKey* HostBook::revocation(const UserDevice& device) const {
  const std::vector<std::string> bodies = device.keyBlobs();
  // One revoked body is enough. Only keys are compared, so a device that comes back under another
  // id or name with a revoked key is still revoked. The pointer returned is into `revokedKeys` and
  // holds until that list changes.
  for (const RevokedKey& r : revokedKeys)
    for (const std::string& body : bodies)
      if (sameText(r.key, body)) return &r;
  return nullptr;
}

namespace {

// An approval counts only when it is the device's own (the first approval of
// a book, or its start over) or comes from a device of this book, this
// account's, whose own standing is approved: an approval that names an
// unknown, waiting or revoked approver approves nobody, whatever arrived
// through sync. `depth` bounds the chain of approvers, so a ring of devices
// approving each other ends.
DeviceStanding standingOf(const HostBook& book, const UserDevice& device, std::size_t depth) {
  // Comes before the approvals are read, so an approval still in the book cannot bring a revoked
  // device back.
  if (const RevokedKey* r = book.revocation(device)) return DeviceStanding{*r};
  const auto body = device.listingKeyBlob();
  // Approvals are matched by key body, so without one none can apply and the device gets the empty
  // standing.
  if (!body) return DeviceStanding{};
  for (const DeviceApproval& a : book.approvals) {
    // The key must match as well as the id: once a device has a new listing key, an approval of
    // its former key no longer counts.
    if (!sameText(a.deviceID, device.deviceID) || !sameText(a.listingKey, *body)) continue;
    // The device's own approval ends the chain and needs no approver looked up, so it counts even
    // at depth 0.
    if (sameText(a.approverID, device.deviceID)) return DeviceStanding{a};
    // Goes on instead of returning, because a later approval in the list may be the device's own.
    if (depth == 0) continue;
    for (const UserDevice& approver : book.devices)
      if (sameText(approver.deviceID, a.approverID) && standingOf(book, approver, depth - 1).approval() != nullptr)
        return DeviceStanding{a};
  }
  return DeviceStanding{};
}

}  // namespace

// A chain that repeats no device has fewer steps than there are devices, so their number is depth
// enough. With A approved by itself, B by A and C by B, asking for C starts at depth 3, reaches B
// at 2 and A at 1, where A's own approval settles all three.
DeviceStanding HostBook::standing(const UserDevice& device) const { return standingOf(*this, device, devices.size()); }

std::vector<std::string> HostBook::approvedDevices() const {
  std::vector<std::string> out;
  // Waiting and revoked devices are left out, and so is a key text with a line break or a null
  // byte, since each text has to stay one line.
  for (const UserDevice& d : devices)
    if (standing(d).approval() != nullptr && !breaksALine(d.listingKey)) out.push_back(d.listingKey);
  return out;
}

std::vector<std::string> HostBook::revokedKeyTexts() const {
  std::vector<std::string> out;
  out.reserve(revokedKeys.size());
  for (const RevokedKey& r : revokedKeys) out.push_back(r.key);
  return out;
}

std::vector<UserDevice> HostBook::pushDevices() const {
  std::vector<UserDevice> out;
  for (const UserDevice& d : devices)
    if (d.hasPushSealKey()) out.push_back(d);
  return out;
}

bool HostBook::registerDevice(const std::string& id, const std::string& name, const std::string& listingKey,
                              const std::string& loginKey, std::optional<Date> loginKeyMade,
                              std::optional<std::string> pushSealKey) {
  auto stored = std::find_if(devices.begin(), devices.end(),
                             [&](const UserDevice& d) { return sameText(d.deviceID, id); });
  // When no seal key is passed the stored one is kept, so such a call does not erase it. An empty
  // string that is passed does replace it.
  std::string seal = pushSealKey ? *pushSealKey : stored != devices.end() ? stored->pushSealKey : std::string();
  // Compared with the seal key already settled. When nothing differs the record keeps its modified
  // date, and false says there is nothing new.
  if (stored != devices.end() && sameText(stored->listingKey, listingKey) && sameText(stored->loginKey, loginKey) &&
      sameText(stored->deviceName, name) && stored->loginKeyMade == loginKeyMade && sameText(stored->pushSealKey, seal))
    return false;
  takeDevice(UserDevice{id, name, listingKey, loginKey, loginKeyMade, std::move(seal), Date::now()});
  return true;
}

void HostBook::takeDevice(const UserDevice& device) {
  auto stored = std::find_if(devices.begin(), devices.end(),
                             [&](const UserDevice& d) { return sameText(d.deviceID, device.deviceID); });
  // The newer record wins. On equal dates the incoming one replaces the stored one.
  if (stored != devices.end() && stored->modified > device.modified) return;
  // Dropping by id before adding keeps one record per device.
  dropDevice(device.deviceID);
  devices.push_back(device);
  sortDevices(devices);
}

void HostBook::dropDevice(std::string_view deviceID) {
  detail::removeWhere(devices, [&](const UserDevice& d) { return sameText(d.deviceID, deviceID); });
}

void HostBook::takeApproval(const DeviceApproval& approval) {
  for (const DeviceApproval& a : approvals)
    if (sameApproval(a, approval)) return;
  approvals.push_back(approval);
  sortApprovals(approvals);
}

void HostBook::dropApproval(const DeviceApproval& approval) {
  detail::removeWhere(approvals, [&](const DeviceApproval& a) { return sameApproval(a, approval); });
}

// A key already in the list is left as it was first recorded, and the list keeps its size, which
// is how revokeDevice tells whether anything was added.
void HostBook::takeRevokedKey(const RevokedKey& key) {
  for (const RevokedKey& r : revokedKeys)
    if (sameText(r.key, key.key)) return;
  revokedKeys.push_back(key);
  sortRevoked(revokedKeys);
}

void HostBook::dropRevokedKey(const RevokedKey& key) {
  detail::removeWhere(revokedKeys, [&](const RevokedKey& r) { return sameText(r.key, key.key); });
}

bool HostBook::approveDevice(const std::string& id, const std::string& approverID, const std::string& approverName,
                             Date at) {
  auto device = std::find_if(devices.begin(), devices.end(),
                             [&](const UserDevice& d) { return sameText(d.deviceID, id); });
  if (device == devices.end()) return false;
  const auto body = device->listingKeyBlob();
  // A device that is already approved or revoked is refused, as is one without a key body to
  // approve. The approver's own standing is not looked at here; standingOf weighs it whenever the
  // standing is asked for.
  if (!body || !standing(*device).waiting()) return false;
  takeApproval(DeviceApproval{id, *body, approverName, approverID, at});
  return true;
}

bool HostBook::revokeDevice(const std::string& id, const std::string& revokerID, const std::string& revokerName,
                            Date at) {
  auto device = std::find_if(devices.begin(), devices.end(),
                             [&](const UserDevice& d) { return sameText(d.deviceID, id); });
  if (device == devices.end()) return false;
  const UserDevice taken = *device;  // the list may move while keys are added
  bool added = false;
  // Revokes the keys, not the device record, which stays in `devices`. The result is true if at
  // least one of its keys was not revoked before.
  for (const std::string& body : taken.keyBlobs()) {
    const std::size_t before = revokedKeys.size();
    takeRevokedKey(RevokedKey{body, id, taken.deviceName, revokerName, revokerID, at});
    added = added || revokedKeys.size() != before;
  }
  return added;
}

bool HostBook::approveWaitingDevices(const std::string& approverID, const std::string& approverName, Date at) {
  if (hasApprovals()) return false;
  auto approver = std::find_if(devices.begin(), devices.end(),
                               [&](const UserDevice& d) { return sameText(d.deviceID, approverID); });
  if (approver == devices.end()) return false;
  // Approves the approver alone, with itself as approver, which gives later approvals a chain to
  // end in. The other devices keep the standing they have.
  return approveDevice(approverID, approverID, approverName, at);
}

bool HostBook::startOver(const std::string& fromID, const std::string& name, Date at) {
  auto self = std::find_if(devices.begin(), devices.end(),
                           [&](const UserDevice& d) { return sameText(d.deviceID, fromID); });
  // A device with a revoked key cannot start over, since the revocation would outrank its new
  // approval.
  if (self == devices.end() || revocation(*self) != nullptr) return false;
  std::vector<std::string> others;
  for (const UserDevice& d : devices)
    if (!sameText(d.deviceID, fromID)) others.push_back(d.deviceID);
  bool changed = false;
  // The call stands left of `||` so that it runs for every device. The other way round, the first
  // change would short-circuit the rest and leave those devices unrevoked.
  for (const std::string& other : others) changed = revokeDevice(other, fromID, name, at) || changed;
  changed = approveDevice(fromID, fromID, name, at) || changed;
  return changed;
}

}  // namespace norvo::hosts
