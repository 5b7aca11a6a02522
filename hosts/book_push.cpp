// The book's operations on notification rules and the push keys hosts hold.
#include <algorithm>

#include "hosts/host_book.h"
#include "hosts/placing.h"
#include "hosts/text.h"

namespace norvo::hosts {

// Keeps the notification rules and the push keys of hosts. setPushRules dates a change itself and
// ignores rules that differ only in their date, while adoptPushRules takes rules with the date
// they carry. Push keys are identified by `keyID`, and the list is sorted again after each
// addition.
bool HostBook::setPushRules(const PushRules& rules, Date at) {
  if (currentPushRules().sameIgnoringDate(rules)) return false;
  PushRules stored = rules;
  stored.modified = at;
  pushRules = stored;
  return true;
}

void HostBook::adoptPushRules(const PushRules& rules) {
  // Only strictly newer stored rules hold out; on equal dates the incoming ones are taken.
  if (pushRules && pushRules->modified > rules.modified) return;
  pushRules = rules;
}

std::vector<PushHostKey> HostBook::pushHostKeysForHost(std::string_view hostRef) const {
  std::vector<PushHostKey> out;
  for (const PushHostKey& k : pushHostKeys)
    if (k.hostRef == hostRef) out.push_back(k);
  return out;
}

std::vector<PushHostKey> HostBook::pushHostKeysForDevice(std::string_view deviceID) const {
  std::vector<PushHostKey> out;
  for (const PushHostKey& k : pushHostKeys)
    if (k.deviceID == deviceID) out.push_back(k);
  return out;
}

void HostBook::putPushHostKey(const PushHostKey& key) {
  // Keeps one entry per `keyID`, even when the key now names another host or device.
  removePushHostKey(key.keyID);
  pushHostKeys.push_back(key);
  std::stable_sort(pushHostKeys.begin(), pushHostKeys.end(), [](const PushHostKey& a, const PushHostKey& b) {
    if (int c = compareText(a.hostRef, b.hostRef)) return c < 0;
    if (int c = compareText(a.deviceID, b.deviceID)) return c < 0;
    return compareText(a.keyID, b.keyID) < 0;
  });
}

void HostBook::removePushHostKey(std::string_view keyID) {
  detail::removeWhere(pushHostKeys, [&](const PushHostKey& k) { return k.keyID == keyID; });
}

}  // namespace norvo::hosts
