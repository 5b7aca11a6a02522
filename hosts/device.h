// The user's devices with the public lines of their keys, the approvals of
// their listing keys and the keys taken back from the user's hosts.
//
// Approvals and revoked keys hold key bodies (the base64 key of a public
// line), never whole lines; records are compared by body.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "hosts/date.h"

namespace norvo::hosts {

// The body of a key text: its second piece when split at the space character
// only (a tab does not split), empty pieces dropped; none below two pieces.
std::optional<std::string> keyBlob(std::string_view keyText);

struct UserDevice {
  std::string deviceID;  // identifies the record
  std::string deviceName;
  std::string listingKey;  // public line of its listing key; may be empty
  std::string loginKey;    // public line of its login key; empty until published
  std::optional<Date> loginKeyMade;
  std::string pushSealKey;  // empty when the device takes no pushes
  Date modified = Date::distantPast();

  std::optional<std::string> listingKeyBlob() const { return keyBlob(listingKey); }
  std::optional<std::string> loginKeyBlob() const { return keyBlob(loginKey); }
  // The login key body, then the listing key body, each when there is one.
  std::vector<std::string> keyBlobs() const;
  bool hasPushSealKey() const { return !pushSealKey.empty(); }

  friend bool operator==(const UserDevice&, const UserDevice&);
};

struct DeviceApproval {
  std::string deviceID;
  std::string listingKey;  // body of the approved listing key
  std::string approvedBy;  // the approving device's name then
  std::string approverID;
  Date approved;

  friend bool operator==(const DeviceApproval&, const DeviceApproval&);
};

struct RevokedKey {
  std::string key;  // body of the revoked key; identifies the record
  std::string deviceID;
  std::string deviceName;
  std::string revokedBy;
  std::string revokerID;
  Date revoked;

  friend bool operator==(const RevokedKey&, const RevokedKey&);
};

// A device's standing, worked out from the book's lists, never stored.
struct DeviceStanding {
  struct Waiting {
    friend bool operator==(const Waiting&, const Waiting&) = default;
  };
  std::variant<Waiting, DeviceApproval, RevokedKey> state;

  bool waiting() const { return std::holds_alternative<Waiting>(state); }
  const DeviceApproval* approval() const { return std::get_if<DeviceApproval>(&state); }
  const RevokedKey* revocation() const { return std::get_if<RevokedKey>(&state); }

  friend bool operator==(const DeviceStanding&, const DeviceStanding&) = default;
};

}  // namespace norvo::hosts
