// What the push relay keeps across restarts: devices and their keys, the
// channels it has seen, messages waiting for a channel, and recent nonces.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace norvo::server::store {
class PostgresStore;
}

namespace norvo::server::relay {

struct RelayDevice {
  std::string id;
  std::string token;
  std::string environment;
  std::string management;  // raw Ed25519 public keys
  std::string withdrawal;
  std::string challenge;   // empty once activated
  bool active = false;
  bool broken = false;
};

struct ChannelMessage {
  std::int64_t id = 0;
  std::string message;  // one JSON object
};

// The outcome of giving a host key to a device.
enum class KeyGiven { given, taken };

class RelayStore {
 public:
  virtual ~RelayStore() = default;

  virtual base::Status addDevice(const RelayDevice& d) = 0;
  virtual base::Result<std::optional<RelayDevice>> device(const std::string& id) = 0;
  virtual base::Status updateDevice(const RelayDevice& d) = 0;
  // Removes the device and its keys; the keys are remembered as gone.
  virtual base::Status removeDevice(const std::string& id) = 0;

  virtual base::Result<KeyGiven> addKey(const std::string& device, const std::string& keyID,
                                        const std::string& publicKey) = 0;
  // False when the device had no such key.
  virtual base::Result<bool> removeKey(const std::string& device, const std::string& keyID) = 0;
  virtual base::Result<std::vector<std::string>> keys(const std::string& device) = 0;
  // The public key and the device that hold `keyID`, if any.
  struct KeyHolder {
    std::string device;
    std::string publicKey;
  };
  virtual base::Result<std::optional<KeyHolder>> keyHolder(const std::string& keyID) = 0;
  virtual base::Result<bool> keyGone(const std::string& keyID) = 0;

  virtual base::Status noteChannel(const std::string& token, std::int64_t now) = 0;
  virtual base::Result<bool> knowsChannel(const std::string& token) = 0;
  // Queues `message` for `token`, keeping only the newest `keep`.
  virtual base::Status enqueue(const std::string& token, const std::string& message, std::size_t keep) = 0;
  // Drops the messages up to `upTo` (those the channel has taken) and
  // answers the rest.
  virtual base::Result<std::vector<ChannelMessage>> pending(const std::string& token, std::int64_t upTo) = 0;

  // False when `nonce` was seen since `since`; records it otherwise.
  virtual base::Result<bool> freshNonce(const std::string& nonce, std::int64_t now, std::int64_t since) = 0;
};

base::Result<std::unique_ptr<RelayStore>> openSQLiteRelayStore(const std::string& path);
// The relay's tables in the PostgreSQL database of `db`, on its
// connections; a queued message is announced to the other instances.
std::unique_ptr<RelayStore> postgresRelayStore(store::PostgresStore& db);

}  // namespace norvo::server::relay
