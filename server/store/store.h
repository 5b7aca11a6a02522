// What norvo-server keeps, behind one interface that each database engine
// implements: accounts and their devices, enrolment codes, sign-in
// challenges and sessions, zones with their records and tombstones, and
// the change feeds of zones and of each user's database.
//
// Every read and write happens inside a transaction that the store runs:
// a write transaction either commits whole or leaves nothing behind, also
// when the process dies in it. Secrets (codes, session tokens) reach the
// store only as hashes. Names are bound as values, never spliced into SQL.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace norvo::server::store {

struct Account {
  std::int64_t id = 0;
  std::string userID;  // the id the sync service shows, random and stable
  std::string name;    // the operator's name for it, unique
  std::string contact;
  bool removed = false;
};

// A single-use secret: an enrolment code or a sign-in challenge.
struct OneTimeSecret {
  std::string id;          // the public half, which finds it
  std::int64_t owner = 0;  // the account (codes)
  std::string device;      // the device (challenges)
  std::string hash;        // SHA-256 of the secret half (codes) or the challenge itself
  std::int64_t expires = 0;  // seconds since 1970
  bool used = false;
};

struct Device {
  std::string id;
  std::int64_t account = 0;
  std::string publicKey;  // raw Ed25519 public key
  std::string name;
  std::int64_t created = 0;
  bool removed = false;
};

struct Session {
  std::string id;
  std::string device;
  std::string hash;  // SHA-256 of the token's secret half
  std::int64_t expires = 0;
};

struct Zone {
  std::int64_t id = 0;  // never reused, so a deleted zone's tokens and tags stay dead
  std::int64_t account = 0;
  std::string name;
  std::int64_t seq = 0;  // the zone's change sequence: its latest change
};

// A record's latest version, or its tombstone.
struct StoredRecord {
  std::string name;
  std::string type;
  std::string fields;  // the wire's JSON of the fields
  std::string creator;
  std::string modifier;
  std::int64_t created = 0;   // milliseconds since 1970
  std::int64_t modified = 0;
  std::int64_t seq = 0;       // the zone's sequence number of this change
  bool deleted = false;
};

// One zone's place in a user's database feed: its latest change.
struct FeedEntry {
  std::string zoneOwner;  // the owner's user id
  std::string zoneName;
  std::int64_t seq = 0;
  bool deleted = false;
};

enum class Scope : int { privateScope = 0, sharedScope = 1 };

class Transaction {
 public:
  virtual ~Transaction() = default;

  // ---- accounts and devices ----
  virtual base::Result<Account> addAccount(const std::string& userID, const std::string& name,
                                           const std::string& contact) = 0;
  virtual base::Result<std::optional<Account>> accountByName(const std::string& name) = 0;
  virtual base::Result<std::optional<Account>> accountByID(std::int64_t id) = 0;
  // Marks the account removed and every device of it.
  virtual base::Status removeAccount(std::int64_t id) = 0;

  virtual base::Status addCode(const OneTimeSecret& code) = 0;
  virtual base::Result<std::optional<OneTimeSecret>> code(const std::string& id) = 0;
  virtual base::Status useCode(const std::string& id) = 0;

  virtual base::Status addDevice(const Device& device) = 0;
  virtual base::Result<std::optional<Device>> device(const std::string& id) = 0;
  virtual base::Result<std::vector<Device>> devicesOf(std::int64_t account) = 0;
  // Marks the device removed and ends its sessions.
  virtual base::Status removeDevice(const std::string& id) = 0;

  virtual base::Status addChallenge(const OneTimeSecret& challenge) = 0;
  // The challenge, deleted in the same step so it serves once.
  virtual base::Result<std::optional<OneTimeSecret>> takeChallenge(const std::string& id) = 0;

  virtual base::Status addSession(const Session& session) = 0;
  virtual base::Result<std::optional<Session>> session(const std::string& id) = 0;
  // Forgets expired sessions, challenges and codes.
  virtual base::Status dropExpired(std::int64_t now) = 0;

  // ---- zones and records ----
  virtual base::Result<std::optional<Zone>> zone(std::int64_t account, const std::string& name) = 0;
  virtual base::Result<std::vector<Zone>> zonesOf(std::int64_t account) = 0;
  virtual base::Result<Zone> addZone(std::int64_t account, const std::string& name) = 0;
  // Deletes the zone with its records and tombstones.
  virtual base::Status removeZone(std::int64_t zone) = 0;
  // Advances the zone's change sequence by `count`; the last new number
  // (the caller's are the `count` numbers up to it).
  virtual base::Result<std::int64_t> reserveZoneSeq(std::int64_t zone, std::int64_t count) = 0;

  // The record's latest version or tombstone.
  virtual base::Result<std::optional<StoredRecord>> record(std::int64_t zone, const std::string& name) = 0;
  // Writes the record's version (or tombstone) over any before it.
  virtual base::Status putRecord(std::int64_t zone, const StoredRecord& record) = 0;
  // Versions and tombstones changed after `after`, oldest first, at most `limit`.
  virtual base::Result<std::vector<StoredRecord>> changes(std::int64_t zone, std::int64_t after,
                                                          std::size_t limit) = 0;

  // ---- database feeds ----
  // Moves the zone to the end of the user's feed for that scope.
  virtual base::Status touchFeed(std::int64_t account, Scope scope, const std::string& zoneOwner,
                                 const std::string& zoneName, bool deleted) = 0;
  virtual base::Result<std::vector<FeedEntry>> feed(std::int64_t account, Scope scope, std::int64_t after,
                                                    std::size_t limit) = 0;
  // The latest number any feed holds.
  virtual base::Result<std::int64_t> feedSeq() = 0;
};

class Store {
 public:
  virtual ~Store() = default;
  // Runs `work` in a transaction that commits when it succeeds and rolls
  // back when it fails. Write transactions are serialised.
  virtual base::Status write(const std::function<base::Status(Transaction&)>& work) = 0;
  virtual base::Status read(const std::function<base::Status(Transaction&)>& work) = 0;
};

// The embedded store: one SQLite database file (WAL, each commit synced),
// made with mode 0600 when missing. A file that is not a database, or that
// cannot be opened, is an error and is left as it is.
base::Result<std::unique_ptr<Store>> openSQLiteStore(const std::string& path);

}  // namespace norvo::server::store
