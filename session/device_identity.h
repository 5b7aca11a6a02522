// This device's two SSH keys as the session uses them: the login key and the
// listing key, each kept in a store named by its spec. The stores themselves
// belong to the device-identity library; until it is there the session's
// default store holds no key, and `Start` goes without keys.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace norvo::session {

// One of this device's key pairs, in its public forms.
struct DeviceIdentity {
  std::string authorizedKey;         // the key's authorized_keys line
  std::vector<std::string> retired;  // earlier public keys this one replaced
  // Signs bytes with the private key.
  std::function<base::Result<std::string>(std::string_view data)> signature;
};

// Where a key lives and how it is labelled.
struct IdentityStoreSpec {
  std::string comment;  // the public key's comment
  std::string account;
  std::string service;
  bool asks = false;  // using the key asks for the device owner
  bool operator==(const IdentityStoreSpec&) const = default;
};

class IdentityStore {
 public:
  virtual ~IdentityStore() = default;
  // The stored key, made and stored when there is none.
  virtual base::Result<DeviceIdentity> loadOrCreate() = 0;
};

// A store that holds no key and cannot make one.
std::unique_ptr<IdentityStore> unavailableIdentityStore(const IdentityStoreSpec& spec);

// The specs of the login key ("<app> on <device>") and the listing key
// ("<app> listing on <device>"). Every white-space or control character of
// the device name becomes "-", so no name can break an authorized_keys line.
IdentityStoreSpec loginKeySpec(std::string_view appName, std::string_view deviceName, bool demo);
IdentityStoreSpec listingKeySpec(std::string_view appName, std::string_view deviceName, bool demo);
// The device name as a key comment takes it.
std::string commentSafe(std::string_view deviceName);

}  // namespace norvo::session
