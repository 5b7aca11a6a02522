/*
 * Cuts key bodies out of public key lines and compares the device records. keyBlobs() goes through
 * keyBlob() for both keys of a device, and a missing body is left out rather than returned empty.
 */
#include "hosts/device.h"

#include "hosts/text.h"

namespace norvo::hosts {

std::optional<std::string> keyBlob(std::string_view keyText) {
  int piece = 0;
  std::size_t at = 0;
  while (at < keyText.size()) {
    if (keyText[at] == ' ') {
      ++at;
      continue;
    }
    // The last piece has no space after it: find gives npos, the largest size, and min turns that
    // into the end of the text. For "t  L x" the second piece is "L".
    const std::size_t end = std::min(keyText.find(' ', at), keyText.size());
    if (++piece == 2) return std::string(keyText.substr(at, end - at));
    at = end;
  }
  return std::nullopt;
}

std::vector<std::string> UserDevice::keyBlobs() const {
  std::vector<std::string> out;
  if (auto login = loginKeyBlob()) out.push_back(std::move(*login));
  if (auto listing = listingKeyBlob()) out.push_back(std::move(*listing));
  return out;
}

// Text fields go through sameText, so this cannot be defaulted. The defaulted comparison of
// DeviceStanding relies on the two operators below for its variant.
bool operator==(const UserDevice& a, const UserDevice& b) {
  return sameText(a.deviceID, b.deviceID) && sameText(a.deviceName, b.deviceName) &&
         sameText(a.listingKey, b.listingKey) && sameText(a.loginKey, b.loginKey) &&
         a.loginKeyMade == b.loginKeyMade && sameText(a.pushSealKey, b.pushSealKey) && a.modified == b.modified;
}

bool operator==(const DeviceApproval& a, const DeviceApproval& b) {
  return sameText(a.deviceID, b.deviceID) && sameText(a.listingKey, b.listingKey) &&
         sameText(a.approvedBy, b.approvedBy) && sameText(a.approverID, b.approverID) && a.approved == b.approved;
}

bool operator==(const RevokedKey& a, const RevokedKey& b) {
  return sameText(a.key, b.key) && sameText(a.deviceID, b.deviceID) && sameText(a.deviceName, b.deviceName) &&
         sameText(a.revokedBy, b.revokedBy) && sameText(a.revokerID, b.revokerID) && a.revoked == b.revoked;
}

}  // namespace norvo::hosts
