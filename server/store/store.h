// What norvo-server keeps, behind one interface that each database engine
// implements: accounts and their devices, enrolment codes, sign-in
// challenges and sessions, zones with their records and tombstones, the
// change feeds of zones and of each user's database, the zones' shares with
// their participants and invitations, and the assets records refer to.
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
  std::string givenName;  // the person's name, as others see it on shares
  std::string familyName;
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

// A session with the device it signs in and that device's account: all
// that authenticating a request reads, in one look.
struct SignedIn {
  Session session;
  Device device;
  Account account;
};

// One zone's place in a user's database feed: its latest change.
struct FeedEntry {
  std::string zoneOwner;  // the owner's user id
  std::string zoneName;
  std::int64_t seq = 0;
  bool deleted = false;
};

enum class Scope : int { privateScope = 0, sharedScope = 1 };

// Stored as these numbers; the record service maps them to its own.
enum class Permission : int { none = 0, readOnly = 1, readWrite = 2 };
enum class Acceptance : int { pending = 1, accepted = 2, removed = 3 };
enum class Role : int { owner = 1, privateUser = 2, publicUser = 3 };

// A zone's one zone-wide share. The record of the share (its change tag
// and times) lives among the zone's records; this is what it shares.
struct Share {
  std::int64_t zone = 0;
  std::string title;
  Permission publicPermission = Permission::none;
  std::string urlID;  // the share's address, random; whoever opens it is still checked
};

// One person on a share: an account, or (until someone with that contact
// has an account) only the contact the owner invited.
struct Participant {
  std::int64_t account = 0;
  std::string email;
  std::string phone;
  Role role = Role::privateUser;
  Permission permission = Permission::readOnly;
  Acceptance acceptance = Acceptance::pending;
};

// A link that makes its first taker a participant. Only the hash of its
// secret is kept.
struct Invitation {
  std::string id;
  std::int64_t zone = 0;
  std::string hash;
  Permission permission = Permission::readOnly;
  std::int64_t created = 0;   // seconds since 1970
  std::int64_t usedBy = 0;    // the account that took it
  bool revoked = false;
  // The contact of the person on the share it was made for; empty for a
  // link made for no one in particular.
  std::string contact;
};

// Content-addressed bytes: the SHA-256 of what the file holds.
struct Asset {
  std::string hash;  // 64 lower-case hexadecimal digits
  std::int64_t size = 0;
  std::int64_t created = 0;  // seconds since 1970
};

class Transaction {
 public:
  virtual ~Transaction() = default;

  // ---- accounts and devices ----
  // `account.id` is ignored; the account as kept.
  virtual base::Result<Account> addAccount(const Account& account) = 0;
  virtual base::Result<std::optional<Account>> accountByName(const std::string& name) = 0;
  virtual base::Result<std::optional<Account>> accountByID(std::int64_t id) = 0;
  virtual base::Result<std::optional<Account>> accountByUserID(const std::string& userID) = 0;
  // The account, not removed, whose contact is exactly this.
  virtual base::Result<std::optional<Account>> accountByContact(const std::string& contact) = 0;
  // Marks the account removed and every device of it.
  virtual base::Status removeAccount(std::int64_t id) = 0;
  // Gives a removed account's name up, so a new account may take it: the
  // removed one keeps its row, its name followed by " (removed <id>)".
  virtual base::Status releaseAccountName(std::int64_t id) = 0;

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
  virtual base::Result<std::optional<SignedIn>> signedIn(const std::string& sessionID) = 0;
  // signedIn(), its answer given to `got` with the transaction's next
  // answer where a read costs a round trip; elsewhere `got` is never
  // called, and the caller asks signedIn() itself.
  virtual void signedInSoon(const std::string& sessionID, std::function<void(std::optional<SignedIn>)> got) {
    (void)sessionID;
    (void)got;
  }
  // Forgets expired sessions, challenges and codes.
  virtual base::Status dropExpired(std::int64_t now) = 0;

  // ---- zones and records ----
  virtual base::Result<std::optional<Zone>> zone(std::int64_t account, const std::string& name) = 0;
  virtual base::Result<std::vector<Zone>> zonesOf(std::int64_t account) = 0;
  virtual base::Result<Zone> addZone(std::int64_t account, const std::string& name) = 0;
  // Deletes the zone with its records, tombstones, asset references and
  // share (participants and invitations included).
  virtual base::Status removeZone(std::int64_t zone) = 0;
  // Advances the zone's change sequence by `count`; the last new number
  // (the caller's are the `count` numbers up to it).
  virtual base::Result<std::int64_t> reserveZoneSeq(std::int64_t zone, std::int64_t count) = 0;
  // The same for writes that need the numbers only in this transaction's
  // own statements (putRecordIf, expectWrites): where waiting for them costs
  // a round trip, the store may send the statement with those writes and
  // answer a stand-in at once. `*shift` is what turns the stand-in numbers
  // into the numbers kept, known once the transaction has committed (0 here).
  // The zone's writes move it in its feeds (touchZoneFeeds) before the
  // commit: the store may do so here already.
  virtual base::Result<std::int64_t> reserveZoneSeqLate(std::int64_t zone, std::int64_t count, std::int64_t* shift) {
    *shift = 0;
    return reserveZoneSeq(zone, count);
  }

  // The record's latest version or tombstone.
  virtual base::Result<std::optional<StoredRecord>> record(std::int64_t zone, const std::string& name) = 0;
  // The same for each of `names`, in their order; a store that can read
  // them with fewer statements than one each does.
  virtual base::Result<std::vector<std::optional<StoredRecord>>> records(std::int64_t zone,
                                                                         const std::vector<const std::string*>& names) {
    std::vector<std::optional<StoredRecord>> out;
    out.reserve(names.size());
    for (const std::string* name : names) {
      auto stored = record(zone, *name);
      if (!stored) return std::unexpected(stored.error());
      out.push_back(std::move(*stored));
    }
    return out;
  }
  // Names a record the transaction reads (record()) once it has looked up
  // its zone, by the zone's owner (the id the service shows) and name: where
  // a read costs a round trip, the record comes with the lookup's.
  virtual void readSoon(const std::string& ownerUserID, const std::string& zoneName, const std::string& name) {
    (void)ownerUserID, (void)zoneName, (void)name;
  }
  // Writes the record's version (or tombstone) over any before it.
  virtual base::Status putRecord(std::int64_t zone, const StoredRecord& record) = 0;
  // Writes the record's version (or tombstone) only over the one read
  // before: the stored version whose change number is `storedSeq`, or, with
  // none, only when nothing is stored. Whether it went, checkWrites tells;
  // a write whose numbers were taken late may instead fail the transaction
  // (kStoreReadsChanged) there and then when it does not go.
  virtual base::Status putRecordIf(std::int64_t zone, const StoredRecord& record,
                                   std::optional<std::int64_t> storedSeq) = 0;
  // What writes after reads that did not hold the lock came to: how many of
  // the zone's records carry a change number in (after, last], and the
  // permission `account` holds on the zone's share (none without a place).
  struct WriteCheck {
    std::int64_t written = 0;
    std::optional<Permission> permission;
  };
  virtual base::Result<WriteCheck> checkWrites(std::int64_t zone, std::int64_t after, std::int64_t last,
                                               std::int64_t account) = 0;
  // Fails the transaction (kStoreReadsChanged) unless `written` of the
  // zone's records carry a change number in (after, last] and `account` may
  // still write to the zone: its owner, or readWrite on its share. Where a
  // round trip costs, the check travels with the transaction's next
  // statement that is waited for (its commit at the latest) and fails there.
  // Where each late write checked itself (putRecordIf), the count may go
  // unchecked.
  virtual base::Status expectWrites(std::int64_t zone, std::int64_t after, std::int64_t last, std::int64_t account,
                                    std::int64_t written, bool owner);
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
  // Moves the zone to the end of its owner's private feed and of the shared
  // feed of every member who accepted its share, as one step. `members` holds
  // those members once the transaction's next answer is read (at once, or
  // with the next statement waited for).
  virtual base::Status touchZoneFeeds(const Zone& zone, const Account& owner, std::vector<std::int64_t>* members) = 0;

  // Takes the write lock where the transaction began without it
  // (Store::writeLate); whether everything read so far was read holding it.
  virtual base::Result<bool> holdWrites() = 0;

  // ---- shares ----
  virtual base::Result<std::optional<Share>> share(std::int64_t zone) = 0;
  virtual base::Result<std::optional<Share>> shareByURL(const std::string& urlID) = 0;
  virtual base::Status putShare(const Share& share) = 0;
  // Forgets the share with its participants and invitations.
  virtual base::Status removeShare(std::int64_t zone) = 0;
  // In the order they were put, the owner first.
  virtual base::Result<std::vector<Participant>> participants(std::int64_t zone) = 0;
  virtual base::Status setParticipants(std::int64_t zone, const std::vector<Participant>& people) = 0;
  // The zone-access lookup: the account's place on the zone's share.
  virtual base::Result<std::optional<Participant>> participation(std::int64_t zone, std::int64_t account) = 0;
  // Another's zone as `member` reaches it: its owner (by the id the service
  // shows), the zone and the member's place on its share, each none when
  // missing. In one read where a read costs a round trip.
  struct ZoneReach {
    std::optional<Account> owner;
    std::optional<Zone> zone;
    std::optional<Participant> place;
  };
  virtual base::Result<ZoneReach> zoneReach(const std::string& ownerUserID, const std::string& zoneName,
                                            std::int64_t member) {
    ZoneReach out;
    auto owner = accountByUserID(ownerUserID);
    if (!owner) return std::unexpected(owner.error());
    if (!(out.owner = std::move(*owner))) return out;
    auto zone = this->zone(out.owner->id, zoneName);
    if (!zone) return std::unexpected(zone.error());
    if (!(out.zone = std::move(*zone))) return out;
    auto place = participation(out.zone->id, member);
    if (!place) return std::unexpected(place.error());
    out.place = std::move(*place);
    return out;
  }
  // Zones of others that the account has accepted a share of.
  virtual base::Result<std::vector<Zone>> sharedZonesOf(std::int64_t account) = 0;
  virtual base::Result<std::optional<Zone>> zoneByID(std::int64_t zone) = 0;

  virtual base::Status addInvitation(const Invitation& invitation) = 0;
  virtual base::Result<std::optional<Invitation>> invitation(const std::string& id) = 0;
  virtual base::Status useInvitation(const std::string& id, std::int64_t account) = 0;
  virtual base::Status revokeInvitation(const std::string& id) = 0;
  // Revokes every invitation of the zone made for `contact` that nobody took.
  virtual base::Status revokeInvitationsFor(std::int64_t zone, const std::string& contact) = 0;

  // Who had accepted a zone's share when its owner deleted the zone: they
  // are told the zone was deleted rather than that it never was.
  virtual base::Status addFormerMember(std::int64_t owner, const std::string& zoneName, std::int64_t account) = 0;
  virtual base::Result<bool> formerMember(std::int64_t owner, const std::string& zoneName, std::int64_t account) = 0;
  virtual base::Status forgetFormerMember(std::int64_t owner, const std::string& zoneName, std::int64_t account) = 0;

  // ---- assets ----
  // Keeps the asset, or gives a kept one its new time.
  virtual base::Status addAsset(const Asset& asset) = 0;
  virtual base::Result<std::optional<Asset>> asset(const std::string& hash) = 0;
  // The assets a record's version refers to, replacing those it referred to.
  virtual base::Status setAssetRefs(std::int64_t zone, const std::string& record,
                                    const std::vector<std::string>& hashes) = 0;
  // Whether any record refers to the asset.
  virtual base::Result<bool> assetReferenced(const std::string& hash) = 0;
  // Whether a record `account` may read (its own zone's, or a zone it
  // accepted a share of) refers to the asset.
  virtual base::Result<bool> assetVisibleTo(const std::string& hash, std::int64_t account) = 0;
  // Assets no record refers to, made before `before`, at most `limit`.
  virtual base::Result<std::vector<Asset>> unreferencedAssets(std::int64_t before, std::size_t limit) = 0;
  virtual base::Status removeAsset(const std::string& hash) = 0;
};

// The code of an error a later try may not meet: the database server is
// restarting or out of reach.
inline constexpr int kStoreUnavailable = 0x6e0006;
// The code of an error for want of room: the database's disk is full, its
// quota spent, or a file of it at its size limit.
inline constexpr int kStoreFull = 0x6e0008;

// The code of a late write that found what it was decided on changed
// before it held the lock: decided again, holding it, it may go.
inline constexpr int kStoreReadsChanged = 0x6e0107;

inline base::Status Transaction::expectWrites(std::int64_t zone, std::int64_t after, std::int64_t last,
                                              std::int64_t account, std::int64_t written, bool owner) {
  auto check = checkWrites(zone, after, last, account);
  if (!check) return std::unexpected(check.error());
  if (check->written == written && (owner || check->permission == Permission::readWrite)) return {};
  return std::unexpected(base::Error("what the batch was decided on changed before it was written", kStoreReadsChanged));
}

class Store {
 public:
  virtual ~Store() = default;
  // Runs `work` in a transaction that commits when it succeeds and rolls
  // back when it fails. Write transactions are serialised.
  virtual base::Status write(const std::function<base::Status(Transaction&)>& work) = 0;
  virtual base::Status read(const std::function<base::Status(Transaction&)>& work) = 0;
  // A write transaction that reads beside other writers until it calls
  // holdWrites(): what it read before may have changed by then, which its
  // writes check (putRecordIf, checkWrites). Where writers never run beside
  // each other, the same as write().
  virtual base::Status writeLate(const std::function<base::Status(Transaction&)>& work) = 0;
  // A read of a single statement, which is consistent by itself: where a
  // transaction around it costs round trips to the database, it runs
  // without one.
  virtual base::Status readOne(const std::function<base::Status(Transaction&)>& work) { return read(work); }
};

// The embedded store: one SQLite database file (WAL, each commit synced),
// made with mode 0600 when missing. A file that is not a database, or that
// cannot be opened, is an error and is left as it is.
base::Result<std::unique_ptr<Store>> openSQLiteStore(const std::string& path);

}  // namespace norvo::server::store
