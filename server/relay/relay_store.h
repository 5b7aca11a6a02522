// What the push relay keeps across restarts: devices and their keys,
// messages waiting for a device's channel, and recent nonces.
//
// A device's channel token is a bearer secret: the relay keeps only its
// SHA-256 (`tokenHash`), and knows a channel only through the device that
// registered its token. Nothing is kept for a token no device registered.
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
  std::string tokenHash;  // lowercase hex SHA-256 of the channel token
  std::string environment;
  std::string management;  // raw Ed25519 public keys
  std::string withdrawal;
  std::string challenge;   // empty once activated
  bool active = false;
  bool broken = false;
  std::int64_t made = 0;  // when it registered, Unix seconds
  std::int64_t seen = 0;  // when its channel last polled (or it registered)
};

struct ChannelMessage {
  std::int64_t id = 0;
  std::string message;  // one JSON object
};

// A device's `seen` moves only when it is older than this: enough for the
// expiry, and most polls write nothing.
inline constexpr std::int64_t kSeenEvery = 3600;

// The outcome of giving a host key to a device.
enum class KeyGiven { given, taken };

// What an expiry sweep takes away; every time is Unix seconds.
struct Expiry {
  std::int64_t unansweredBefore = 0;  // devices made before this that never answered their challenge
  std::int64_t unseenBefore = 0;      // devices whose channel has not polled since
  std::int64_t queuedBefore = 0;      // messages queued before this
};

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

  // Whether some device registered the token of this hash.
  virtual base::Result<bool> knowsToken(const std::string& tokenHash) = 0;
  // The devices of this token were heard from at `now`.
  virtual base::Status noteSeen(const std::string& tokenHash, std::int64_t now) = 0;
  // Queues `message` for the token, keeping only the newest `keep`.
  virtual base::Status enqueue(const std::string& tokenHash, const std::string& message, std::size_t keep,
                               std::int64_t now) = 0;
  // Drops the messages up to `upTo` (those the channel has taken) and
  // answers the rest.
  virtual base::Result<std::vector<ChannelMessage>> pending(const std::string& tokenHash, std::int64_t upTo) = 0;
  // Removes what `expiry` names (the devices as removeDevice does), and
  // messages whose token no device holds.
  virtual base::Status expire(const Expiry& expiry) = 0;

  // False when `nonce` was seen since `since`; records it otherwise.
  virtual base::Result<bool> freshNonce(const std::string& nonce, std::int64_t now, std::int64_t since) = 0;
};

// The SHA-256 of a channel token as the stores keep it.
std::string tokenHash(const std::string& token);

base::Result<std::unique_ptr<RelayStore>> openSQLiteRelayStore(const std::string& path);
// The relay's tables in the PostgreSQL database of `db`, on its
// connections; a queued message is announced to the other instances.
std::unique_ptr<RelayStore> postgresRelayStore(store::PostgresStore& db);

}  // namespace norvo::server::relay
