// The PostgreSQL store, for several norvo-server instances on one database.
// Each instance keeps a few connections; a transaction borrows one for its
// whole run. Write transactions take one advisory lock first, so writes are
// serialised across every instance exactly as on SQLite: a change number is
// always taken inside the transaction that commits it, and a later writer
// starts only after the earlier one's commit is visible, so no reader can
// move its token past a number whose change lands later.
//
// Writes whose answer nobody waits for (record versions, asset references,
// feed touches) and the transaction's BEGIN are queued and travel in one
// pipeline with the next statement that is waited for. A plain save goes
// further: its stored versions come with its zone's lookup, and its lock,
// numbers, writes and their check (norvo_expect) go with its commit, so it
// holds the lock for that one round trip.
//
// Other instances hear whose databases changed through NOTIFY, sent by a
// thread of the store's own once the changes have committed, a few
// milliseconds apart at least: a notice wakes every listening backend and
// instance, and one for each commit of a stream of saves was a fifth of
// what the database did for them.

#include <libpq-fe.h>
#include <sqlite3.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <initializer_list>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <string_view>
#include <thread>

#include <fmt/args.h>
#include <fmt/format.h>

#include "server/store/postgres.h"
#include "server/store/postgres_connection.h"
#include "server/store/store.h"

namespace norvo::server::store {

namespace {

constexpr std::size_t kConnections = 8;
// The least time between two notices of changes an instance sends: what a
// notice tells may wait this long, and a stream of commits wakes the other
// instances a few hundred times a second, not once for each.
constexpr std::chrono::milliseconds kNoticeGap{5};
// How transactions begin: sent with their first statement, in its round
// trip. Every write transaction holds one advisory lock ("norvo" in ASCII);
// setting up the schema holds the next.
constexpr std::string_view kBeginWrite[] = {"BEGIN", "SELECT pg_advisory_xact_lock(474282861679)"};
constexpr std::string_view kBeginRead[] = {"BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"};
constexpr std::string_view kBegin[] = {"BEGIN"};
constexpr std::string_view kBeginSetup[] = {"BEGIN", "SELECT pg_advisory_xact_lock(474282861680)"};
using pg::Connection;
using pg::Query;
using pg::Rows;
using pg::all;
using pg::number;
using pg::one;
using pg::unavailable;
using pg::where;

// Each step brings the schema from the version before it to its own.
constexpr std::string_view kSchemaSteps[] = {
    // 1: the sync service.
    R"sql(
CREATE TABLE accounts(
  id BIGSERIAL PRIMARY KEY,
  user_id TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL UNIQUE,
  contact TEXT NOT NULL,
  removed BIGINT NOT NULL DEFAULT 0,
  given_name TEXT NOT NULL DEFAULT '',
  family_name TEXT NOT NULL DEFAULT '');
CREATE INDEX accounts_by_contact ON accounts(contact);
CREATE TABLE codes(
  id TEXT PRIMARY KEY,
  account BIGINT NOT NULL,
  hash BYTEA NOT NULL,
  expires BIGINT NOT NULL,
  used BIGINT NOT NULL DEFAULT 0);
CREATE TABLE devices(
  id TEXT PRIMARY KEY,
  account BIGINT NOT NULL,
  public_key BYTEA NOT NULL,
  name TEXT NOT NULL,
  created BIGINT NOT NULL,
  removed BIGINT NOT NULL DEFAULT 0);
CREATE INDEX devices_by_account ON devices(account);
CREATE TABLE challenges(
  id TEXT PRIMARY KEY,
  device TEXT NOT NULL,
  value BYTEA NOT NULL,
  expires BIGINT NOT NULL);
CREATE TABLE sessions(
  id TEXT PRIMARY KEY,
  device TEXT NOT NULL,
  hash BYTEA NOT NULL,
  expires BIGINT NOT NULL);
CREATE INDEX sessions_by_device ON sessions(device);
CREATE TABLE zones(
  id BIGSERIAL PRIMARY KEY,
  account BIGINT NOT NULL,
  name TEXT NOT NULL,
  seq BIGINT NOT NULL DEFAULT 0,
  UNIQUE(account, name));
CREATE TABLE records(
  zone BIGINT NOT NULL,
  name TEXT NOT NULL,
  type TEXT NOT NULL,
  fields TEXT NOT NULL,
  creator TEXT NOT NULL,
  modifier TEXT NOT NULL,
  created BIGINT NOT NULL,
  modified BIGINT NOT NULL,
  seq BIGINT NOT NULL,
  deleted BIGINT NOT NULL,
  PRIMARY KEY(zone, name));
CREATE INDEX records_by_change ON records(zone, seq);
CREATE TABLE feeds(
  account BIGINT NOT NULL,
  scope BIGINT NOT NULL,
  zone_owner TEXT NOT NULL,
  zone_name TEXT NOT NULL,
  seq BIGINT NOT NULL,
  deleted BIGINT NOT NULL,
  PRIMARY KEY(account, scope, zone_owner, zone_name));
CREATE INDEX feeds_by_change ON feeds(account, scope, seq);
CREATE TABLE counters(name TEXT PRIMARY KEY, value BIGINT NOT NULL);
INSERT INTO counters VALUES('feed', 0);
CREATE TABLE shares(
  zone BIGINT PRIMARY KEY,
  title TEXT NOT NULL,
  public_permission BIGINT NOT NULL,
  url_id TEXT NOT NULL UNIQUE);
CREATE TABLE participants(
  zone BIGINT NOT NULL,
  position BIGINT NOT NULL,
  account BIGINT NOT NULL,
  email TEXT NOT NULL,
  phone TEXT NOT NULL,
  role BIGINT NOT NULL,
  permission BIGINT NOT NULL,
  acceptance BIGINT NOT NULL,
  PRIMARY KEY(zone, position));
CREATE INDEX participants_by_account ON participants(account, acceptance);
CREATE TABLE invitations(
  id TEXT PRIMARY KEY,
  zone BIGINT NOT NULL,
  hash BYTEA NOT NULL,
  permission BIGINT NOT NULL,
  created BIGINT NOT NULL,
  used_by BIGINT NOT NULL DEFAULT 0,
  revoked BIGINT NOT NULL DEFAULT 0);
CREATE INDEX invitations_by_zone ON invitations(zone);
CREATE TABLE former_members(
  owner BIGINT NOT NULL,
  zone_name TEXT NOT NULL,
  account BIGINT NOT NULL,
  PRIMARY KEY(owner, zone_name, account));
CREATE TABLE assets(
  hash TEXT PRIMARY KEY,
  size BIGINT NOT NULL,
  created BIGINT NOT NULL);
CREATE TABLE asset_refs(
  zone BIGINT NOT NULL,
  record TEXT NOT NULL,
  hash TEXT NOT NULL,
  PRIMARY KEY(zone, record, hash));
CREATE INDEX asset_refs_by_hash ON asset_refs(hash);
)sql",
    // 2: the push relay.
    R"sql(
CREATE TABLE relay_devices(
  id TEXT PRIMARY KEY,
  token TEXT NOT NULL,
  environment TEXT NOT NULL,
  management BYTEA NOT NULL,
  withdrawal BYTEA NOT NULL,
  challenge TEXT NOT NULL,
  active BIGINT NOT NULL,
  broken BIGINT NOT NULL);
CREATE TABLE relay_keys(
  key_id TEXT PRIMARY KEY,
  device TEXT NOT NULL,
  public BYTEA NOT NULL);
CREATE INDEX relay_keys_by_device ON relay_keys(device);
CREATE TABLE relay_gone_keys(key_id TEXT PRIMARY KEY);
CREATE TABLE relay_channels(token TEXT PRIMARY KEY, seen BIGINT NOT NULL);
CREATE TABLE relay_queue(
  id BIGSERIAL PRIMARY KEY,
  token TEXT NOT NULL,
  message TEXT NOT NULL);
CREATE INDEX relay_queue_by_token ON relay_queue(token, id);
CREATE TABLE relay_nonces(nonce TEXT PRIMARY KEY, at BIGINT NOT NULL);
CREATE INDEX relay_nonces_by_time ON relay_nonces(at);
)sql",
    // 3: whom an invitation was made for.
    R"sql(
ALTER TABLE invitations ADD COLUMN contact TEXT NOT NULL DEFAULT '';
)sql",
    // 4: the relay keeps hashes of channel tokens, and only those of
    // registered devices, with the times its expiry goes by.
    R"sql(
ALTER TABLE relay_devices RENAME COLUMN token TO token_hash;
ALTER TABLE relay_devices ADD COLUMN made BIGINT NOT NULL DEFAULT 0, ADD COLUMN seen BIGINT NOT NULL DEFAULT 0;
UPDATE relay_devices SET token_hash = encode(sha256(convert_to(token_hash, 'UTF8')), 'hex'),
  made = extract(epoch FROM now())::bigint, seen = extract(epoch FROM now())::bigint;
CREATE INDEX relay_devices_by_token ON relay_devices(token_hash);
ALTER TABLE relay_queue RENAME COLUMN token TO token_hash;
ALTER TABLE relay_queue ADD COLUMN at BIGINT NOT NULL DEFAULT 0;
UPDATE relay_queue SET token_hash = encode(sha256(convert_to(token_hash, 'UTF8')), 'hex'),
  at = extract(epoch FROM now())::bigint;
DROP TABLE relay_channels;
)sql",
    // 5: a check that fails its transaction, so a late write's check can
    // travel with the commit instead of taking a round trip of its own.
    R"sql(
CREATE FUNCTION norvo_expect(ok boolean) RETURNS void LANGUAGE plpgsql AS $$
BEGIN
  IF ok IS NOT TRUE THEN
    RAISE EXCEPTION 'what the write was decided on changed' USING ERRCODE = 'NV001';
  END IF;
END $$;
)sql",
    // 6: a change to a zone's records moves the zone in the feeds of its
    // owner and of every member through one number on the zone, instead of
    // a feed row each; the rows stay for what concerns one person (a zone
    // made, deleted, joined or left) and keep meaning what they meant.
    R"sql(
ALTER TABLE zones ADD COLUMN feed_seq BIGINT NOT NULL DEFAULT 0;
)sql",
};
constexpr int kSchemaVersion = static_cast<int>(std::size(kSchemaSteps));

Account accountRow(const Rows& r, int i) {
  return Account{r.integer(i, 0), r.text(i, 1), r.text(i, 2), r.text(i, 3), r.integer(i, 4) != 0, r.text(i, 5),
                 r.text(i, 6)};
}
Device deviceRow(const Rows& r, int i) {
  return Device{r.text(i, 0), r.integer(i, 1), r.text(i, 2), r.text(i, 3), r.integer(i, 4), r.integer(i, 5) != 0};
}
// A version's columns from `at` on.
StoredRecord recordRowAt(const Rows& r, int i, int at) {
  return StoredRecord{r.text(i, at),        r.text(i, at + 1),    r.text(i, at + 2),
                      r.text(i, at + 3),    r.text(i, at + 4),    r.integer(i, at + 5),
                      r.integer(i, at + 6), r.integer(i, at + 7), r.integer(i, at + 8) != 0};
}
StoredRecord recordRow(const Rows& r, int i) { return recordRowAt(r, i, 0); }
Zone zoneRow(const Rows& r, int i) { return Zone{r.integer(i, 0), r.integer(i, 1), r.text(i, 2), r.integer(i, 3)}; }
Share shareRow(const Rows& r, int i) {
  return Share{r.integer(i, 0), r.text(i, 1), static_cast<Permission>(r.integer(i, 2)), r.text(i, 3)};
}
Participant participantRow(const Rows& r, int i) {
  return Participant{r.integer(i, 0), r.text(i, 1), r.text(i, 2), static_cast<Role>(r.integer(i, 3)),
                     static_cast<Permission>(r.integer(i, 4)), static_cast<Acceptance>(r.integer(i, 5))};
}
SignedIn signedInRow(const Rows& r, int i) {
  return SignedIn{Session{r.text(i, 0), r.text(i, 1), r.text(i, 2), r.integer(i, 3)},
                  Device{r.text(i, 4), r.integer(i, 5), r.text(i, 6), r.text(i, 7), r.integer(i, 8), r.integer(i, 9) != 0},
                  Account{r.integer(i, 10), r.text(i, 11), r.text(i, 12), r.text(i, 13), r.integer(i, 14) != 0,
                          r.text(i, 15), r.text(i, 16)}};
}
Asset assetRow(const Rows& r, int i) { return Asset{r.text(i, 0), r.integer(i, 1), r.integer(i, 2)}; }

// A version's columns after its zone and name, in the order the statements
// name them.
Query& bindVersion(Query& q, const StoredRecord& r) {
  return q.bind(r.type).bind(r.fields).bind(r.creator).bind(r.modifier).bind(r.created).bind(r.modified).bind(r.seq).bind(
      r.deleted);
}

// A statement's text in two forms, [false] with its change numbers as
// given and [true] with each taken late: as its distance below the zone's
// number, `zone` the zone's parameter. `text` has a {} for each number.
std::array<std::string, 2> lateOrNot(std::string_view text, std::string_view zone,
                                     std::initializer_list<std::string_view> numbers) {
  std::vector<std::string> given, late;
  for (std::string_view n : numbers) {
    given.emplace_back(n);
    late.push_back(fmt::format("(SELECT seq FROM zones WHERE id = {}) - {}::bigint", zone, n));
  }
  const auto fill = [&](const std::vector<std::string>& args) {
    fmt::dynamic_format_arg_store<fmt::format_context> store;
    for (const auto& a : args) store.push_back(a);
    return fmt::vformat(text, store);
  };
  return {fill(given), fill(late)};
}

class PostgresTransaction final : public Transaction {
 public:
  PostgresTransaction(Connection& c, std::vector<ChangedDatabase>* announced, bool locked)
      : c_(c), announced_(announced), locked_(locked) {}

  base::Result<std::optional<SignedIn>> signedIn(const std::string& sessionID) override {
    return one<SignedIn>(signedInQuery(sessionID), signedInRow);
  }
  void signedInSoon(const std::string& sessionID, std::function<void(std::optional<SignedIn>)> got) override {
    (void)signedInQuery(sessionID).defer([got = std::move(got)](const Rows& r) {
      got(r.size() == 0 ? std::nullopt : std::optional(signedInRow(r, 0)));
    });
  }

  // The lock travels with the next statement: a late write holds it for the
  // round trips of its writes only.
  base::Result<bool> holdWrites() override {
    if (locked_) return true;
    locked_ = true;
    c_.defer({std::string(kBeginWrite[1]), {}, {}, {}, {}});
    return false;
  }
  // A number taken late goes as its distance below the zone's number, which
  // the statement before it in the same round trip set. A late write checks
  // itself: one that finds its record changed fails the transaction there,
  // and expectWrites need not count what landed.
  base::Status putRecordIf(std::int64_t zone, const StoredRecord& r, std::optional<std::int64_t> storedSeq) override {
    if (soon_) soon_->erase(std::pair(zone, r.name));
    const auto standIn = late_.find(zone);
    const bool late = standIn != late_.end();
    StoredRecord v = r;
    if (late) v.seq = standIn->second - r.seq;
    if (!storedSeq) {
      static const auto insert = lateOrNot(
          "INSERT INTO records(zone, name, type, fields, creator, modifier, created, modified, seq, deleted) "
          "VALUES($1, $2, $3, $4, $5, $6, $7, $8, {}, $10) ON CONFLICT(zone, name) DO NOTHING",
          "$1", {"$9"});
      static const std::string checkedInsert = checked(insert[true]);
      Query q = sql(late ? checkedInsert : insert[false]);
      return bindVersion(q.bind(zone).bind(r.name), v).defer();
    }
    static const auto update = lateOrNot(
        "UPDATE records SET type = $1, fields = $2, creator = $3, modifier = $4, created = $5, modified = $6, "
        "seq = {}, deleted = $8 WHERE zone = $9 AND name = $10 AND seq = $11",
        "$9", {"$7"});
    static const std::string checkedUpdate = checked(update[true]);
    Query q = sql(late ? checkedUpdate : update[false]);
    return bindVersion(q, v).bind(zone).bind(r.name).bind(*storedSeq).defer();
  }
  // The numbers travel with the writes; the stand-in's last number is 0. A
  // zone gone meanwhile fails the check, and the write is decided again.
  // The zone's feed number is taken in the same update: one new version of
  // the zone's row a save, not two (touchZoneFeeds then only names whom).
  base::Result<std::int64_t> reserveZoneSeqLate(std::int64_t zone, std::int64_t count, std::int64_t* shift) override {
    late_[zone] = 0;
    (void)sql("WITH next AS (UPDATE counters SET value = value + 1 WHERE name = 'feed' RETURNING value), "
              "z AS (UPDATE zones SET seq = seq + $1, feed_seq = (SELECT value FROM next) WHERE id = $2 RETURNING seq) "
              "SELECT (SELECT seq FROM z), norvo_expect(EXISTS (SELECT 1 FROM z))")
        .bind(count)
        .bind(zone)
        .defer([shift](const Rows& r) { *shift = r.integer(0, 0); });
    return 0;
  }
  base::Result<WriteCheck> checkWrites(std::int64_t zone, std::int64_t after, std::int64_t last,
                                       std::int64_t account) override {
    auto r = sql("SELECT (SELECT count(*) FROM records WHERE zone = $1 AND seq > $2 AND seq <= $3), (SELECT permission "
                 "FROM participants WHERE zone = $1 AND account = $4 AND acceptance = $5 AND role <> $6 LIMIT 1)")
                 .bind(zone)
                 .bind(after)
                 .bind(last)
                 .bind(account)
                 .bind(static_cast<int>(Acceptance::accepted))
                 .bind(static_cast<int>(Role::owner))
                 .rows();
    if (!r) return std::unexpected(r.error());
    WriteCheck out{r->integer(0, 0), std::nullopt};
    if (!PQgetisnull(r->get(), 0, 1)) out.permission = static_cast<Permission>(r->integer(0, 1));
    return out;
  }
  // Sent with the commit: a failed check fails it, and the late write is
  // rolled back before anyone sees it. Late writes checked themselves
  // (putRecordIf), so what is left is whether the caller may still write,
  // asked with the zone's people when their question waits (touchZoneFeeds),
  // and not at all for the owner.
  base::Status expectWrites(std::int64_t zone, std::int64_t after, std::int64_t last, std::int64_t account,
                            std::int64_t written, bool owner) override {
    const bool late = late_.contains(zone);
    std::optional<UnsentWhom> whom;
    if (late && whom_ && whom_->zone == zone) whom = std::exchange(whom_, std::nullopt);
    if (late && owner) {
      if (whom) sendWhom(*whom, std::nullopt);
      return {};
    }
    if (whom) {
      sendWhom(*whom, account);
      return {};
    }
    static const std::string mayWrite = fmt::format("SELECT norvo_expect({})", mayWriteText("$1", "$2", "$3", "$4", "$5"));
    static const std::string landedAndMayWrite = fmt::format(
        "SELECT norvo_expect((SELECT count(*) FROM records WHERE zone = $1 AND seq > $6 AND seq <= $7) = $8 AND "
        "($9::bigint = 1 OR {}))",
        mayWriteText("$1", "$2", "$3", "$4", "$5"));
    Query q = sql(late ? mayWrite : landedAndMayWrite);
    q.bind(zone)
        .bind(account)
        .bind(static_cast<int>(Acceptance::accepted))
        .bind(static_cast<int>(Role::owner))
        .bind(static_cast<int>(Permission::readWrite));
    if (!late) q.bind(after).bind(last).bind(written).bind(owner);
    return q.defer();
  }
  // One number for the owner and every member: the counter is raised once
  // and the zone takes its value, which feed() shows to whoever sees the
  // zone now. Whose feeds moved comes back with the commit, to be told to
  // the other instances once it has committed. A zone whose numbers were
  // taken late took its feed number with them, and the question of whom
  // waits for the zone's check (expectWrites) to go with it.
  base::Status touchZoneFeeds(const Zone& zone, const Account& owner, std::vector<std::int64_t>* members) override {
    if (late_.contains(zone.id)) {
      sendUnsent();  // what waits goes first
      whom_ = UnsentWhom{zone.id, owner.id, members};
      return {};
    }
    static const std::string moveAndWhom = fmt::format(
        "WITH next AS (UPDATE counters SET value = value + 1 WHERE name = 'feed' RETURNING value), "
        "moved AS (UPDATE zones SET feed_seq = (SELECT value FROM next) WHERE id = $2 RETURNING id) {}",
        kWhom);
    return whomQuery(sql(moveAndWhom), UnsentWhom{zone.id, owner.id, members}, std::nullopt);
  }

  base::Result<Account> addAccount(const Account& a) override {
    auto id = number(sql("INSERT INTO accounts(user_id, name, contact, given_name, family_name) "
                         "VALUES($1, $2, $3, $4, $5) RETURNING id")
                         .bind(a.userID)
                         .bind(a.name)
                         .bind(a.contact)
                         .bind(a.givenName)
                         .bind(a.familyName));
    if (!id) return std::unexpected(id.error());
    Account out = a;
    out.id = *id;
    out.removed = false;
    return out;
  }
  base::Result<std::optional<Account>> accountByName(const std::string& name) override {
    return one<Account>(sql("SELECT id, user_id, name, contact, removed, given_name, family_name FROM accounts "
                            "WHERE name = $1")
                            .bind(name),
                        accountRow);
  }
  base::Result<std::optional<Account>> accountByID(std::int64_t id) override {
    return one<Account>(sql("SELECT id, user_id, name, contact, removed, given_name, family_name FROM accounts "
                            "WHERE id = $1")
                            .bind(id),
                        accountRow);
  }
  base::Result<std::optional<Account>> accountByUserID(const std::string& userID) override {
    return one<Account>(sql("SELECT id, user_id, name, contact, removed, given_name, family_name FROM accounts "
                            "WHERE user_id = $1")
                            .bind(userID),
                        accountRow);
  }
  base::Result<std::optional<Account>> accountByContact(const std::string& contact) override {
    return one<Account>(sql("SELECT id, user_id, name, contact, removed, given_name, family_name FROM accounts "
                            "WHERE contact = $1 AND removed = 0 ORDER BY id LIMIT 1")
                            .bind(contact),
                        accountRow);
  }
  base::Status removeAccount(std::int64_t id) override {
    return runEach({"UPDATE accounts SET removed = 1 WHERE id = $1",
                    "DELETE FROM sessions WHERE device IN (SELECT id FROM devices WHERE account = $1)",
                    "UPDATE devices SET removed = 1 WHERE account = $1"},
                   id);
  }
  base::Status releaseAccountName(std::int64_t id) override {
    return sql("UPDATE accounts SET name = name || ' (removed ' || id::text || ')' WHERE id = $1 AND removed = 1")
        .bind(id)
        .run();
  }

  base::Status addCode(const OneTimeSecret& code) override {
    return sql("INSERT INTO codes(id, account, hash, expires) VALUES($1, $2, $3, $4)")
        .bind(code.id)
        .bind(code.owner)
        .blob(code.hash)
        .bind(code.expires)
        .run();
  }
  base::Result<std::optional<OneTimeSecret>> code(const std::string& id) override {
    return one<OneTimeSecret>(sql("SELECT id, account, hash, expires, used FROM codes WHERE id = $1").bind(id),
                              [](const Rows& r, int i) {
                                return OneTimeSecret{r.text(i, 0), r.integer(i, 1), "", r.text(i, 2),
                                                     r.integer(i, 3), r.integer(i, 4) != 0};
                              });
  }
  base::Status useCode(const std::string& id) override {
    return sql("UPDATE codes SET used = 1 WHERE id = $1").bind(id).run();
  }

  base::Status addDevice(const Device& d) override {
    return sql("INSERT INTO devices(id, account, public_key, name, created) VALUES($1, $2, $3, $4, $5)")
        .bind(d.id)
        .bind(d.account)
        .blob(d.publicKey)
        .bind(d.name)
        .bind(d.created)
        .run();
  }
  base::Result<std::optional<Device>> device(const std::string& id) override {
    return one<Device>(sql("SELECT id, account, public_key, name, created, removed FROM devices WHERE id = $1").bind(id),
                       deviceRow);
  }
  base::Result<std::vector<Device>> devicesOf(std::int64_t account) override {
    return all<Device>(sql("SELECT id, account, public_key, name, created, removed FROM devices "
                           "WHERE account = $1 AND removed = 0 ORDER BY created, id")
                           .bind(account),
                       deviceRow);
  }
  base::Status removeDevice(const std::string& id) override {
    if (auto s = sql("DELETE FROM sessions WHERE device = $1").bind(id).run(); !s) return s;
    return sql("UPDATE devices SET removed = 1 WHERE id = $1").bind(id).run();
  }

  base::Status addChallenge(const OneTimeSecret& c) override {
    return sql("INSERT INTO challenges(id, device, value, expires) VALUES($1, $2, $3, $4)")
        .bind(c.id)
        .bind(c.device)
        .blob(c.hash)
        .bind(c.expires)
        .run();
  }
  base::Result<std::optional<OneTimeSecret>> takeChallenge(const std::string& id) override {
    return one<OneTimeSecret>(
        sql("DELETE FROM challenges WHERE id = $1 RETURNING id, device, value, expires").bind(id),
        [](const Rows& r, int i) { return OneTimeSecret{r.text(i, 0), 0, r.text(i, 1), r.text(i, 2), r.integer(i, 3), false}; });
  }

  base::Status addSession(const Session& s) override {
    return sql("INSERT INTO sessions(id, device, hash, expires) VALUES($1, $2, $3, $4)")
        .bind(s.id)
        .bind(s.device)
        .blob(s.hash)
        .bind(s.expires)
        .run();
  }
  base::Result<std::optional<Session>> session(const std::string& id) override {
    return one<Session>(sql("SELECT id, device, hash, expires FROM sessions WHERE id = $1").bind(id),
                        [](const Rows& r, int i) {
                          return Session{r.text(i, 0), r.text(i, 1), r.text(i, 2), r.integer(i, 3)};
                        });
  }
  base::Status dropExpired(std::int64_t now) override {
    if (auto s = sql("DELETE FROM sessions WHERE expires <= $1").bind(now).run(); !s) return s;
    if (auto s = sql("DELETE FROM challenges WHERE expires <= $1").bind(now).run(); !s) return s;
    // Used or not, an expired code is only kept a day, to tell its user why.
    return sql("DELETE FROM codes WHERE expires <= $1").bind(now - 86400).run();
  }

  base::Result<std::optional<Zone>> zone(std::int64_t account, const std::string& name) override {
    return one<Zone>(sql("SELECT id, account, name, seq FROM zones WHERE account = $1 AND name = $2").bind(account).bind(name),
                     zoneRow);
  }
  base::Result<std::vector<Zone>> zonesOf(std::int64_t account) override {
    return all<Zone>(sql("SELECT id, account, name, seq FROM zones WHERE account = $1 ORDER BY name").bind(account),
                     zoneRow);
  }
  base::Result<Zone> addZone(std::int64_t account, const std::string& name) override {
    auto id = number(sql("INSERT INTO zones(account, name) VALUES($1, $2) RETURNING id").bind(account).bind(name));
    if (!id) return std::unexpected(id.error());
    return Zone{*id, account, name, 0};
  }
  base::Status removeZone(std::int64_t zone) override {
    if (auto s = removeShare(zone); !s) return s;
    return runEach({"DELETE FROM records WHERE zone = $1", "DELETE FROM asset_refs WHERE zone = $1",
                    "DELETE FROM zones WHERE id = $1"},
                   zone);
  }
  base::Result<std::int64_t> reserveZoneSeq(std::int64_t zone, std::int64_t count) override {
    auto r = sql("UPDATE zones SET seq = seq + $1 WHERE id = $2 RETURNING seq").bind(count).bind(zone).rows();
    if (!r) return std::unexpected(r.error());
    if (r->size() == 0) return base::fail("the zone is gone");
    return r->integer(0, 0);
  }

  // A record named by readSoon() is taken from what its read brought, once:
  // a later read in the transaction sees the transaction's own writes.
  base::Result<std::optional<StoredRecord>> record(std::int64_t zone, const std::string& name) override {
    const auto key = std::pair(zone, name);
    if (soon_) {
      if (auto it = soon_->find(key); it != soon_->end()) {
        auto out = std::move(it->second);
        soon_->erase(it);
        return out;
      }
    }
    auto out = one<StoredRecord>(sql("SELECT name, type, fields, creator, modifier, created, modified, seq, deleted "
                                     "FROM records WHERE zone = $1 AND name = $2")
                                     .bind(zone)
                                     .bind(name),
                                 recordRow);
    if (soon_) soon_->erase(key);  // a read named before may have come with this one
    return out;
  }
  // Kept until the next statement: the first read of the zone that
  // zoneReach() looks up comes in its row.
  void readSoon(const std::string& ownerUserID, const std::string& zoneName, const std::string& name) override {
    if (!soon_) soon_ = std::make_shared<Soon>();
    unsent_.push_back({ownerUserID, zoneName, name});
  }
  base::Status putRecord(std::int64_t zone, const StoredRecord& r) override {
    if (soon_) soon_->erase(std::pair(zone, r.name));
    Query q = sql("INSERT INTO records(zone, name, type, fields, creator, modifier, created, modified, seq, deleted) "
                  "VALUES($1, $2, $3, $4, $5, $6, $7, $8, $9, $10) ON CONFLICT(zone, name) DO UPDATE SET "
                  "type = EXCLUDED.type, fields = EXCLUDED.fields, creator = EXCLUDED.creator, "
                  "modifier = EXCLUDED.modifier, created = EXCLUDED.created, modified = EXCLUDED.modified, "
                  "seq = EXCLUDED.seq, deleted = EXCLUDED.deleted");
    return bindVersion(q.bind(zone).bind(r.name), r).defer();
  }
  base::Result<std::vector<StoredRecord>> changes(std::int64_t zone, std::int64_t after, std::size_t limit) override {
    return all<StoredRecord>(sql("SELECT name, type, fields, creator, modifier, created, modified, seq, deleted "
                                 "FROM records WHERE zone = $1 AND seq > $2 ORDER BY seq LIMIT $3")
                                 .bind(zone)
                                 .bind(after)
                                 .bind(static_cast<std::int64_t>(limit)),
                             recordRow);
  }

  base::Status touchFeed(std::int64_t account, Scope scope, const std::string& zoneOwner, const std::string& zoneName,
                         bool deleted) override {
    if (announced_) announced_->push_back({account, scope});
    // The counter is raised and used in one statement: one round trip
    // fewer for each person a change concerns, while the write lock is held.
    return sql("WITH next AS (UPDATE counters SET value = value + 1 WHERE name = 'feed' RETURNING value) "
               "INSERT INTO feeds(account, scope, zone_owner, zone_name, seq, deleted) "
               "SELECT $1::bigint, $2::bigint, $3::text, $4::text, next.value, $5::bigint FROM next "
               "ON CONFLICT(account, scope, zone_owner, zone_name) DO UPDATE SET seq = EXCLUDED.seq, "
               "deleted = EXCLUDED.deleted")
        .bind(account)
        .bind(static_cast<int>(scope))
        .bind(zoneOwner)
        .bind(zoneName)
        .bind(deleted)
        .defer();
  }
  // A zone's place in a feed is the later of the person's own row and the
  // zone's number, the latter only while the person sees the zone: its
  // owner, or a member who has accepted.
  base::Result<std::vector<FeedEntry>> feed(std::int64_t account, Scope scope, std::int64_t after,
                                            std::size_t limit) override {
    return all<FeedEntry>(
        sql("SELECT zone_owner, zone_name, seq, deleted FROM (SELECT DISTINCT ON (zone_owner, zone_name) zone_owner, "
            "zone_name, seq, deleted FROM (SELECT zone_owner, zone_name, seq, deleted FROM feeds WHERE account = $1 "
            "AND scope = $2 "
            "UNION ALL SELECT a.user_id, z.name, z.feed_seq, 0::bigint FROM zones z JOIN accounts a ON a.id = "
            "z.account WHERE $2 = 0 AND z.account = $1 AND z.feed_seq > 0 "
            "UNION ALL SELECT a.user_id, z.name, z.feed_seq, 0::bigint FROM participants p JOIN zones z ON z.id = "
            "p.zone JOIN accounts a ON a.id = z.account WHERE $2 = 1 AND p.account = $1 AND p.acceptance = $5 AND "
            "p.role <> $6 AND z.feed_seq > 0) each ORDER BY zone_owner, zone_name, seq DESC) latest "
            "WHERE seq > $3 ORDER BY seq LIMIT $4")
            .bind(account)
            .bind(static_cast<int>(scope))
            .bind(after)
            .bind(static_cast<std::int64_t>(limit))
            .bind(static_cast<int>(Acceptance::accepted))
            .bind(static_cast<int>(Role::owner)),
        [](const Rows& r, int i) {
          return FeedEntry{r.text(i, 0), r.text(i, 1), r.integer(i, 2), r.integer(i, 3) != 0};
        });
  }
  base::Result<std::int64_t> feedSeq() override {
    return number(sql("SELECT value FROM counters WHERE name = 'feed'"));
  }

  base::Result<std::optional<Share>> share(std::int64_t zone) override {
    return one<Share>(sql("SELECT zone, title, public_permission, url_id FROM shares WHERE zone = $1").bind(zone),
                      shareRow);
  }
  base::Result<std::optional<Share>> shareByURL(const std::string& urlID) override {
    return one<Share>(sql("SELECT zone, title, public_permission, url_id FROM shares WHERE url_id = $1").bind(urlID),
                      shareRow);
  }
  base::Status putShare(const Share& share) override {
    return sql("INSERT INTO shares(zone, title, public_permission, url_id) VALUES($1, $2, $3, $4) "
               "ON CONFLICT(zone) DO UPDATE SET title = EXCLUDED.title, "
               "public_permission = EXCLUDED.public_permission, url_id = EXCLUDED.url_id")
        .bind(share.zone)
        .bind(share.title)
        .bind(static_cast<int>(share.publicPermission))
        .bind(share.urlID)
        .run();
  }
  base::Status removeShare(std::int64_t zone) override {
    return runEach({"DELETE FROM shares WHERE zone = $1", "DELETE FROM participants WHERE zone = $1",
                    "DELETE FROM invitations WHERE zone = $1"},
                   zone);
  }
  base::Result<std::vector<Participant>> participants(std::int64_t zone) override {
    return all<Participant>(sql("SELECT account, email, phone, role, permission, acceptance FROM participants "
                                "WHERE zone = $1 ORDER BY position")
                                .bind(zone),
                            participantRow);
  }
  base::Status setParticipants(std::int64_t zone, const std::vector<Participant>& people) override {
    if (auto s = sql("DELETE FROM participants WHERE zone = $1").bind(zone).run(); !s) return s;
    std::int64_t position = 0;
    for (const Participant& p : people) {
      auto s = sql("INSERT INTO participants(zone, position, account, email, phone, role, permission, acceptance) "
                   "VALUES($1, $2, $3, $4, $5, $6, $7, $8)")
                   .bind(zone)
                   .bind(position++)
                   .bind(p.account)
                   .bind(p.email)
                   .bind(p.phone)
                   .bind(static_cast<int>(p.role))
                   .bind(static_cast<int>(p.permission))
                   .bind(static_cast<int>(p.acceptance))
                   .run();
      if (!s) return s;
    }
    return {};
  }
  base::Result<std::optional<Participant>> participation(std::int64_t zone, std::int64_t account) override {
    return one<Participant>(sql("SELECT account, email, phone, role, permission, acceptance FROM participants "
                                "WHERE zone = $1 AND account = $2 ORDER BY position LIMIT 1")
                                .bind(zone)
                                .bind(account),
                            participantRow);
  }
  base::Result<ZoneReach> zoneReach(const std::string& ownerUserID, const std::string& zoneName,
                                    std::int64_t member) override {
    static constexpr std::string_view kReach =
        "SELECT a.id, a.user_id, a.name, a.contact, a.removed, a.given_name, a.family_name, "
        "z.id, z.account, z.name, z.seq, p.account, p.email, p.phone, p.role, p.permission, p.acceptance{} "
        "FROM accounts a LEFT JOIN zones z ON z.account = a.id AND z.name = $2 "
        "LEFT JOIN LATERAL (SELECT account, email, phone, role, permission, acceptance FROM participants "
        "WHERE zone = z.id AND account = $3 ORDER BY position LIMIT 1) p ON true{} WHERE a.user_id = $1";
    static const std::string reach = fmt::format(kReach, "", "");
    static const std::string reachAndRead =
        fmt::format(kReach, ", r.name, r.type, r.fields, r.creator, r.modifier, r.created, r.modified, r.seq, r.deleted",
                    " LEFT JOIN records r ON r.zone = z.id AND r.name = $4");
    // A record to be read in this zone saves a statement of its own.
    std::optional<std::string> read;
    const auto it = std::find_if(unsent_.begin(), unsent_.end(), [&](const UnsentRead& u) {
      return u.ownerUserID == ownerUserID && u.zoneName == zoneName;
    });
    if (it != unsent_.end()) {
      read = std::move(it->name);
      unsent_.erase(it);
    }
    Query q = sql(read ? reachAndRead : reach);
    q.bind(ownerUserID).bind(zoneName).bind(member);
    if (read) q.bind(*read);
    auto r = q.rows();
    if (!r) return std::unexpected(r.error());
    ZoneReach out;
    if (r->size() == 0) return out;
    const Rows& row = *r;
    out.owner = accountRow(row, 0);
    if (PQgetisnull(row.get(), 0, 7)) return out;
    out.zone = Zone{row.integer(0, 7), row.integer(0, 8), row.text(0, 9), row.integer(0, 10)};
    if (read) {
      auto& kept = (*soon_)[std::pair(out.zone->id, *read)];
      if (PQgetisnull(row.get(), 0, 17)) {
        kept.reset();
      } else {
        kept = recordRowAt(row, 0, 17);
      }
    }
    if (PQgetisnull(row.get(), 0, 11)) return out;
    out.place = Participant{row.integer(0, 11), row.text(0, 12), row.text(0, 13), static_cast<Role>(row.integer(0, 14)),
                            static_cast<Permission>(row.integer(0, 15)), static_cast<Acceptance>(row.integer(0, 16))};
    return out;
  }
  base::Result<std::vector<Zone>> sharedZonesOf(std::int64_t account) override {
    return all<Zone>(sql("SELECT z.id, z.account, z.name, z.seq FROM participants p JOIN zones z ON z.id = p.zone "
                         "WHERE p.account = $1 AND p.acceptance = $2 AND p.role != $3 ORDER BY z.account, z.name")
                         .bind(account)
                         .bind(static_cast<int>(Acceptance::accepted))
                         .bind(static_cast<int>(Role::owner)),
                     zoneRow);
  }
  base::Result<std::optional<Zone>> zoneByID(std::int64_t zone) override {
    return one<Zone>(sql("SELECT id, account, name, seq FROM zones WHERE id = $1").bind(zone), zoneRow);
  }

  base::Status addInvitation(const Invitation& i) override {
    return sql("INSERT INTO invitations(id, zone, hash, permission, created, contact) VALUES($1, $2, $3, $4, $5, $6)")
        .bind(i.id)
        .bind(i.zone)
        .blob(i.hash)
        .bind(static_cast<int>(i.permission))
        .bind(i.created)
        .bind(i.contact)
        .run();
  }
  base::Result<std::optional<Invitation>> invitation(const std::string& id) override {
    return one<Invitation>(
        sql("SELECT id, zone, hash, permission, created, used_by, revoked, contact FROM invitations WHERE id = $1")
            .bind(id),
        [](const Rows& r, int i) {
          return Invitation{r.text(i, 0),    r.integer(i, 1), r.text(i, 2),           static_cast<Permission>(r.integer(i, 3)),
                            r.integer(i, 4), r.integer(i, 5), r.integer(i, 6) != 0, r.text(i, 7)};
        });
  }
  base::Status useInvitation(const std::string& id, std::int64_t account) override {
    return sql("UPDATE invitations SET used_by = $1 WHERE id = $2").bind(account).bind(id).run();
  }
  base::Status revokeInvitation(const std::string& id) override {
    return sql("UPDATE invitations SET revoked = 1 WHERE id = $1").bind(id).run();
  }
  base::Status revokeInvitationsFor(std::int64_t zone, const std::string& contact) override {
    return sql("UPDATE invitations SET revoked = 1 WHERE zone = $1 AND contact = $2 AND used_by = 0")
        .bind(zone)
        .bind(contact)
        .run();
  }

  base::Status addFormerMember(std::int64_t owner, const std::string& zoneName, std::int64_t account) override {
    return sql("INSERT INTO former_members(owner, zone_name, account) VALUES($1, $2, $3) ON CONFLICT DO NOTHING")
        .bind(owner)
        .bind(zoneName)
        .bind(account)
        .run();
  }
  base::Result<bool> formerMember(std::int64_t owner, const std::string& zoneName, std::int64_t account) override {
    return sql("SELECT 1 FROM former_members WHERE owner = $1 AND zone_name = $2 AND account = $3")
        .bind(owner)
        .bind(zoneName)
        .bind(account)
        .any();
  }
  base::Status forgetFormerMember(std::int64_t owner, const std::string& zoneName, std::int64_t account) override {
    return sql("DELETE FROM former_members WHERE owner = $1 AND zone_name = $2 AND account = $3")
        .bind(owner)
        .bind(zoneName)
        .bind(account)
        .run();
  }

  base::Status addAsset(const Asset& a) override {
    return sql("INSERT INTO assets(hash, size, created) VALUES($1, $2, $3) "
               "ON CONFLICT(hash) DO UPDATE SET size = EXCLUDED.size, created = EXCLUDED.created")
        .bind(a.hash)
        .bind(a.size)
        .bind(a.created)
        .run();
  }
  base::Result<std::optional<Asset>> asset(const std::string& hash) override {
    return one<Asset>(sql("SELECT hash, size, created FROM assets WHERE hash = $1").bind(hash), assetRow);
  }
  base::Status setAssetRefs(std::int64_t zone, const std::string& record,
                            const std::vector<std::string>& hashes) override {
    (void)sql("DELETE FROM asset_refs WHERE zone = $1 AND record = $2").bind(zone).bind(record).defer();
    for (const std::string& h : hashes) {
      (void)sql("INSERT INTO asset_refs(zone, record, hash) VALUES($1, $2, $3) ON CONFLICT DO NOTHING")
          .bind(zone)
          .bind(record)
          .bind(h)
          .defer();
    }
    return {};
  }
  base::Result<bool> assetReferenced(const std::string& hash) override {
    return sql("SELECT 1 FROM asset_refs WHERE hash = $1 LIMIT 1").bind(hash).any();
  }
  base::Result<bool> assetVisibleTo(const std::string& hash, std::int64_t account) override {
    return sql("SELECT 1 FROM asset_refs r JOIN zones z ON z.id = r.zone WHERE r.hash = $1 AND (z.account = $2 OR "
               "EXISTS (SELECT 1 FROM participants p WHERE p.zone = z.id AND p.account = $2 AND p.acceptance = $3)) "
               "LIMIT 1")
        .bind(hash)
        .bind(account)
        .bind(static_cast<int>(Acceptance::accepted))
        .any();
  }
  base::Result<std::vector<Asset>> unreferencedAssets(std::int64_t before, std::size_t limit) override {
    return all<Asset>(sql("SELECT a.hash, a.size, a.created FROM assets a WHERE a.created < $1 "
                          "AND NOT EXISTS (SELECT 1 FROM asset_refs r WHERE r.hash = a.hash) LIMIT $2")
                          .bind(before)
                          .bind(static_cast<std::int64_t>(limit)),
                      assetRow);
  }
  base::Status removeAsset(const std::string& hash) override {
    return sql("DELETE FROM assets WHERE hash = $1").bind(hash).run();
  }

  // Before the commit: what waits for a statement to go with goes by
  // itself, whose feeds moved above all.
  void finish() { sendUnsent(); }

 private:
  void sendSoon(const std::string& ownerUserID, const std::string& zoneName, const std::string& name) {
    (void)Query(c_, "SELECT r.name, r.type, r.fields, r.creator, r.modifier, r.created, r.modified, r.seq, r.deleted, z.id "
              "FROM accounts a JOIN zones z ON z.account = a.id AND z.name = $2 "
              "LEFT JOIN records r ON r.zone = z.id AND r.name = $3 WHERE a.user_id = $1")
        .bind(ownerUserID)
        .bind(zoneName)
        .bind(name)
        .defer([soon = soon_, name](const Rows& row) {
          if (row.size() == 0) return;  // no such zone: nothing reads its records
          auto& kept = (*soon)[std::pair(row.integer(0, 9), name)];
          if (PQgetisnull(row.get(), 0, 0)) {
            kept.reset();
          } else {
            kept = recordRow(row, 0);
          }
        });
  }
  // Every statement goes after the reads and the question of whom named
  // before it.
  Query sql(std::string_view text) {
    sendUnsent();
    return Query(c_, text);
  }
  void sendUnsent() {
    for (UnsentRead& u : std::exchange(unsent_, {})) sendSoon(u.ownerUserID, u.zoneName, u.name);
    if (auto whom = std::exchange(whom_, std::nullopt)) sendWhom(*whom, std::nullopt);
  }

  // Whose feeds a zone's change moved: its owner's private one and the
  // shared one of each member who accepted its share.
  struct UnsentWhom {
    std::int64_t zone = 0, owner = 0;
    std::vector<std::int64_t>* members = nullptr;
  };
  static constexpr std::string_view kWhom =
      "SELECT $1::bigint, 0::bigint UNION ALL "
      "SELECT account, 1 FROM participants WHERE zone = $2 AND role <> $3 AND account <> 0 AND acceptance = $4";
  // Whether `account` may write to `zone`: readWrite on its share.
  static std::string mayWriteText(std::string_view zone, std::string_view account, std::string_view accepted,
                                  std::string_view ownerRole, std::string_view readWrite) {
    return fmt::format("EXISTS (SELECT 1 FROM participants WHERE zone = {} AND account = {} AND acceptance = {} AND "
                       "role <> {} AND permission = {})",
                       zone, account, accepted, ownerRole, readWrite);
  }
  base::Status whomQuery(Query q, const UnsentWhom& w, std::optional<std::int64_t> checked) {
    q.bind(w.owner).bind(w.zone).bind(static_cast<int>(Role::owner)).bind(static_cast<int>(Acceptance::accepted));
    if (checked) q.bind(*checked).bind(static_cast<int>(Permission::readWrite));
    return q.defer([members = w.members, announced = announced_](const Rows& r) {
          for (int i = 0; i < r.size(); ++i) {
            const auto scope = static_cast<Scope>(r.integer(i, 1));
            if (scope == Scope::sharedScope && members) members->push_back(r.integer(i, 0));
            if (announced) announced->push_back({r.integer(i, 0), scope});
          }
        });
  }
  // With `checked`, the statement also fails unless that account may
  // still write to the zone.
  void sendWhom(const UnsentWhom& w, std::optional<std::int64_t> checked) {
    static const std::string whomIfMayWrite = fmt::format(
        "SELECT $1::bigint, 0::bigint FROM (SELECT norvo_expect({})) c UNION ALL "
        "SELECT account, 1 FROM participants WHERE zone = $2 AND role <> $3 AND account <> 0 AND acceptance = $4",
        mayWriteText("$2", "$5", "$4", "$3", "$6"));
    (void)whomQuery(Query(c_, checked ? std::string_view(whomIfMayWrite) : kWhom), w, checked);
  }
  // A statement that fails the transaction unless it wrote a row.
  static std::string checked(std::string_view write) {
    return fmt::format("WITH w AS ({} RETURNING 1) SELECT norvo_expect(EXISTS (SELECT 1 FROM w))", write);
  }
  Query signedInQuery(const std::string& sessionID) {
    return sql("SELECT s.id, s.device, s.hash, s.expires, d.id, d.account, d.public_key, d.name, d.created, d.removed, "
               "a.id, a.user_id, a.name, a.contact, a.removed, a.given_name, a.family_name FROM sessions s JOIN devices "
               "d ON d.id = s.device JOIN accounts a ON a.id = d.account WHERE s.id = $1")
        .bind(sessionID);
  }
  base::Status runEach(std::initializer_list<std::string_view> texts, std::int64_t value) {
    for (std::string_view text : texts) {
      if (auto s = sql(text).bind(value).run(); !s) return s;
    }
    return {};
  }

  Connection& c_;
  std::vector<ChangedDatabase>* announced_;
  bool locked_;
  // Zones whose numbers were taken late, with the stand-in's last number.
  std::map<std::int64_t, std::int64_t> late_;
  // What readSoon() brought, by zone and name, until record() takes it;
  // shared with the queued reads, which may come in with the commit.
  using Soon = std::map<std::pair<std::int64_t, std::string>, std::optional<StoredRecord>>;
  std::shared_ptr<Soon> soon_;
  // Reads named by readSoon() not yet sent.
  struct UnsentRead {
    std::string ownerUserID, zoneName, name;
  };
  std::vector<UnsentRead> unsent_;
  // The question of whom (touchZoneFeeds) of a zone written late, until
  // its check or another statement.
  std::optional<UnsentWhom> whom_;
};

class PooledPostgresStore final : public PostgresStore {
 public:
  PooledPostgresStore(std::string url, std::string instance) : url_(std::move(url)), instance_(std::move(instance)) {}
  ~PooledPostgresStore() override {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    wakeNotices();
    if (listener_.joinable()) listener_.join();
    ::close(wake_);
  }

  base::Status connect(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      auto c = open();
      if (!c) return std::unexpected(c.error());
      free_.push_back(std::move(*c));
    }
    return {};
  }

  base::Result<std::unique_ptr<Connection>> open() {
    auto c = std::make_unique<Connection>(PQconnectdb(url_.c_str()));
    if (PQstatus(c->get()) != CONNECTION_OK) {
      return std::unexpected(base::Error(fmt::format("{} cannot be reached", where(c->get())), kStoreUnavailable));
    }
    // Notices of the server (such as "relation already exists, skipping")
    // are not the operator's business.
    PQsetNoticeProcessor(c->get(), [](void*, const char*) {}, nullptr);
    return c;
  }

  base::Status write(const std::function<base::Status(Transaction&)>& work) override {
    return run(kBeginWrite, true, work);
  }
  base::Status writeLate(const std::function<base::Status(Transaction&)>& work) override {
    return run(kBegin, true, work);
  }
  base::Status read(const std::function<base::Status(Transaction&)>& work) override {
    return run(kBeginRead, false, work);
  }
  // One statement commits by itself: no BEGIN before it, no COMMIT after.
  base::Status readOne(const std::function<base::Status(Transaction&)>& work) override {
    return onPooled([&](Connection& c) {
      PostgresTransaction tx(c, nullptr, false);
      base::Status done = work(tx);
      if (!done) c.discardDeferred();
      return done;
    });
  }
  base::Status transact(const std::function<base::Status(Connection&)>& work) override {
    return onPooled([&](Connection& c) { return runOn(c, kBegin, work); });
  }
  const std::string& instance() const override { return instance_; }

  // Runs a transaction on `c`, a pooled connection or the one that sets up.
  base::Status runOn(Connection& c, std::span<const std::string_view> begin,
                     const std::function<base::Status(Connection&)>& work) {
    for (std::string_view text : begin) c.defer({std::string(text), {}, {}, {}, {}});
    base::Status result = work(c);
    if (result) {
      if (auto s = c.exec("COMMIT"); !s) result = s;
    }
    if (!result) {
      c.discardDeferred();
      (void)c.exec("ROLLBACK");
    }
    return result;
  }

  // Starts the notice thread; with listeners it also hears other instances.
  void start(PostgresListeners listeners) {
    listeners_ = std::move(listeners);
    listener_ = std::thread([this] { listenLoop(); });
  }

  Connection& setupConnection() { return *free_.front(); }

 private:
  // Runs `work` on a connection borrowed from the pool for its length.
  base::Status onPooled(const std::function<base::Status(Connection&)>& work) {
    std::unique_ptr<Connection> c;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return !free_.empty(); });
      c = std::move(free_.back());
      free_.pop_back();
    }
    base::Status result;
    // A throw inside the work must not leave the connection inside a
    // transaction that every later request would then join.
    try {
      result = c->healthy() ? work(*c) : std::unexpected(unavailable());
    } catch (const std::exception& e) {
      c->discardDeferred();
      (void)c->exec("ROLLBACK");
      result = base::fail(std::string("a transaction failed: ") + e.what());
    }
    {
      std::lock_guard lock(mu_);
      free_.push_back(std::move(c));
    }
    cv_.notify_one();
    return result;
  }

  base::Status run(std::span<const std::string_view> begin, bool writes,
                   const std::function<base::Status(Transaction&)>& work) {
    std::vector<ChangedDatabase> changed;
    base::Status done = onPooled([&](Connection& c) {
      const bool locked = begin.data() == std::data(kBeginWrite);
      return runOn(c, begin, [&](Connection& conn) -> base::Status {
        PostgresTransaction tx(conn, writes ? &changed : nullptr, locked);
        base::Status done = work(tx);
        if (done) tx.finish();
        return done;
      });
    });
    if (done && !changed.empty()) tell(changed);
    return done;
  }

  // Queues word of committed changes for the notice thread. It sends them at
  // most once every kNoticeGap: under a stream of saves one notice tells of
  // many, instead of every listening instance waking for each commit.
  void tell(const std::vector<ChangedDatabase>& changed) {
    bool wake = false;
    {
      std::lock_guard lock(untoldMu_);
      wake = untold_.empty();
      for (const ChangedDatabase& c : changed) untold_.emplace(c.account, static_cast<int>(c.scope));
    }
    if (wake) wakeNotices();
  }

  void wakeNotices() {
    const std::uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
  }

  // Sends what waits to be told, each payload naming accounts and scopes
  // only, far under the server's 8000-byte limit; kept for the next try
  // when the connection fails.
  bool sendUntold(Connection& c) {
    std::set<std::pair<std::int64_t, int>> told;
    {
      std::lock_guard lock(untoldMu_);
      told.swap(untold_);
    }
    if (told.empty()) return true;
    std::vector<std::string> payloads{instance_};
    for (const auto& [account, scope] : told) {
      if (payloads.back().size() > 1000) payloads.push_back(instance_);
      payloads.back() += fmt::format(" {}:{}", account, scope);
    }
    for (std::size_t i = 0; i + 1 < payloads.size(); ++i) {
      (void)Query(c, "SELECT pg_notify('norvo_changes', $1)").bind(payloads[i]).defer();
    }
    if (Query(c, "SELECT pg_notify('norvo_changes', $1)").bind(payloads.back()).run()) return true;
    c.discardDeferred();
    std::lock_guard lock(untoldMu_);
    untold_.merge(told);
    return false;
  }

  bool stopping() {
    std::lock_guard lock(mu_);
    return stopping_;
  }

  // Tells other instances what this one committed and, with listeners,
  // holds LISTEN, on a connection of its own; a broken one is made again and
  // every channel told to fetch, since notices may have passed meanwhile.
  // What waits to be told when the store stops is sent before it goes.
  void listenLoop() {
    using std::chrono::steady_clock;
    const bool hears = listeners_.changed || listeners_.relayQueued;
    std::unique_ptr<Connection> c;
    steady_clock::time_point lastTold;
    for (bool last = false; !last;) {
      last = stopping();
      if (!c || PQstatus(c->get()) != CONNECTION_OK) {
        auto made = open();
        if (!made || (hears && !(*made)->exec(fmt::format("LISTEN norvo_changes; LISTEN {}", kRelayNotices)))) {
          c.reset();
          if (!last) std::this_thread::sleep_for(std::chrono::milliseconds(200));
          continue;
        }
        const bool again = c != nullptr || listened_;
        c = std::move(*made);
        listened_ = true;
        if (again && hears) missedAny();
      }
      int wait = 200;
      bool untold = false;
      {
        std::lock_guard lock(untoldMu_);
        untold = !untold_.empty();
      }
      if (untold) {
        const auto now = steady_clock::now();
        if (last || now - lastTold >= kNoticeGap) {
          if (sendUntold(*c)) lastTold = now;
        } else {
          wait = static_cast<int>(
              std::chrono::ceil<std::chrono::milliseconds>(lastTold + kNoticeGap - now).count());
        }
      }
      if (!last) {
        pollfd p[2] = {{PQsocket(c->get()), POLLIN, 0}, {wake_, POLLIN, 0}};
        ::poll(p, 2, wait);
        std::uint64_t woken = 0;
        if (p[1].revents & POLLIN) (void)!::read(wake_, &woken, sizeof woken);
      }
      if (!PQconsumeInput(c->get())) {
        c.reset();
        continue;
      }
      while (PGnotify* n = PQnotifies(c->get())) {
        if (std::string_view(n->relname) == kRelayNotices) {
          if (n->extra != instance_ && listeners_.relayQueued) listeners_.relayQueued();
        } else {
          deliver(n->extra);
        }
        PQfreemem(n);
      }
    }
  }

  void missedAny() {
    if (listeners_.changed) listeners_.changed({});
    if (listeners_.relayQueued) listeners_.relayQueued();
  }

  void deliver(std::string_view payload) {
    const auto space = payload.find(' ');
    if (space == std::string_view::npos || payload.substr(0, space) == instance_) return;
    std::vector<ChangedDatabase> changed;
    std::size_t at = space + 1;
    while (at < payload.size()) {
      std::size_t end = payload.find(' ', at);
      if (end == std::string_view::npos) end = payload.size();
      const std::string item(payload.substr(at, end - at));
      long long account = 0;
      int scope = 0;
      if (std::sscanf(item.c_str(), "%lld:%d", &account, &scope) == 2 && (scope == 0 || scope == 1)) {
        changed.push_back({account, static_cast<Scope>(scope)});
      }
      at = end + 1;
    }
    if (!changed.empty() && listeners_.changed) listeners_.changed(changed);
  }

  const std::string url_;
  const std::string instance_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::unique_ptr<Connection>> free_;
  bool stopping_ = false;
  bool listened_ = false;
  PostgresListeners listeners_;
  std::thread listener_;
  // Wakes the notice thread: something to tell, or the store stops.
  int wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  std::mutex untoldMu_;
  std::set<std::pair<std::int64_t, int>> untold_;  // account, scope
};

base::Result<int> schemaVersion(Connection& c) {
  if (auto s = c.exec("CREATE TABLE IF NOT EXISTS norvo_schema(version INTEGER NOT NULL)"); !s) {
    return std::unexpected(s.error());
  }
  auto r = Query(c, "SELECT version::bigint FROM norvo_schema").rows();
  if (!r) return std::unexpected(r.error());
  return r->size() == 0 ? 0 : static_cast<int>(r->integer(0, 0));
}

base::Result<std::unique_ptr<PooledPostgresStore>> openPostgres(const std::string& url, const std::string& instance) {
  char* error = nullptr;
  PQconninfoOption* parsed = PQconninfoParse(url.c_str(), &error);
  // libpq's own text may quote the URL, password and all.
  PQfreemem(error);
  if (!parsed) return base::fail("the database URL does not parse");
  PQconninfoFree(parsed);

  auto store = std::make_unique<PooledPostgresStore>(url, instance);
  if (auto s = store->connect(kConnections); !s) return std::unexpected(s.error());
  Connection& c = store->setupConnection();
  const std::string place = where(c.get());
  // One transaction, under a lock of its own, sets up or upgrades the
  // schema, so instances starting together do it once.
  auto made = store->runOn(c, kBeginSetup, [&](Connection& conn) -> base::Status {
    auto version = schemaVersion(conn);
    if (!version) return std::unexpected(version.error());
    if (*version > kSchemaVersion) {
      return base::fail(fmt::format("{} was written by a newer norvo-server (schema {})", place, *version));
    }
    if (*version == kSchemaVersion) return {};
    if (*version == 0) {
      auto others = Query(conn, "SELECT 1 FROM pg_tables WHERE schemaname = current_schema() AND tablename <> "
                                "'norvo_schema' LIMIT 1")
                        .any();
      if (!others) return std::unexpected(others.error());
      if (*others) return base::fail(fmt::format("{} holds another program's tables", place));
    }
    for (int step = *version; step < kSchemaVersion; ++step) {
      if (auto s = conn.exec(kSchemaSteps[step]); !s) return s;
    }
    if (auto s = conn.exec("DELETE FROM norvo_schema"); !s) return s;
    return Query(conn, "INSERT INTO norvo_schema(version) VALUES($1)").bind(kSchemaVersion).run();
  });
  if (!made) return base::fail(fmt::format("{} cannot be set up", place), made.error());
  return store;
}

// Each table a service keeps, with its columns: i (integer), t (text) or
// b (bytes), and the SQLite database it comes from ("main" the sync
// service's, "relay" the relay's). The counter row the schema makes is
// replaced, not added.
struct Table {
  std::string_view name;
  std::vector<std::pair<std::string_view, char>> columns;
  std::string_view from = "main";
};
const std::vector<Table>& tables() {
  static const std::vector<Table> all{
      {"accounts", {{"id", 'i'}, {"user_id", 't'}, {"name", 't'}, {"contact", 't'}, {"removed", 'i'},
                    {"given_name", 't'}, {"family_name", 't'}}},
      {"codes", {{"id", 't'}, {"account", 'i'}, {"hash", 'b'}, {"expires", 'i'}, {"used", 'i'}}},
      {"devices", {{"id", 't'}, {"account", 'i'}, {"public_key", 'b'}, {"name", 't'}, {"created", 'i'}, {"removed", 'i'}}},
      {"challenges", {{"id", 't'}, {"device", 't'}, {"value", 'b'}, {"expires", 'i'}}},
      {"sessions", {{"id", 't'}, {"device", 't'}, {"hash", 'b'}, {"expires", 'i'}}},
      {"zones", {{"id", 'i'}, {"account", 'i'}, {"name", 't'}, {"seq", 'i'}}},
      {"records", {{"zone", 'i'}, {"name", 't'}, {"type", 't'}, {"fields", 't'}, {"creator", 't'}, {"modifier", 't'},
                   {"created", 'i'}, {"modified", 'i'}, {"seq", 'i'}, {"deleted", 'i'}}},
      {"feeds", {{"account", 'i'}, {"scope", 'i'}, {"zone_owner", 't'}, {"zone_name", 't'}, {"seq", 'i'},
                 {"deleted", 'i'}}},
      {"counters", {{"name", 't'}, {"value", 'i'}}},
      {"shares", {{"zone", 'i'}, {"title", 't'}, {"public_permission", 'i'}, {"url_id", 't'}}},
      {"participants", {{"zone", 'i'}, {"position", 'i'}, {"account", 'i'}, {"email", 't'}, {"phone", 't'},
                        {"role", 'i'}, {"permission", 'i'}, {"acceptance", 'i'}}},
      {"invitations", {{"id", 't'}, {"zone", 'i'}, {"hash", 'b'}, {"permission", 'i'}, {"created", 'i'},
                       {"used_by", 'i'}, {"revoked", 'i'}, {"contact", 't'}}},
      {"former_members", {{"owner", 'i'}, {"zone_name", 't'}, {"account", 'i'}}},
      {"assets", {{"hash", 't'}, {"size", 'i'}, {"created", 'i'}}},
      {"asset_refs", {{"zone", 'i'}, {"record", 't'}, {"hash", 't'}}},
      {"relay_devices", {{"id", 't'}, {"token_hash", 't'}, {"environment", 't'}, {"management", 'b'}, {"withdrawal", 'b'},
                         {"challenge", 't'}, {"active", 'i'}, {"broken", 'i'}, {"made", 'i'}, {"seen", 'i'}}, "relay"},
      {"relay_keys", {{"key_id", 't'}, {"device", 't'}, {"public", 'b'}}, "relay"},
      {"relay_gone_keys", {{"key_id", 't'}}, "relay"},
      {"relay_queue", {{"id", 'i'}, {"token_hash", 't'}, {"message", 't'}, {"at", 'i'}}, "relay"},
      {"relay_nonces", {{"nonce", 't'}, {"at", 'i'}}, "relay"},
  };
  return all;
}

base::Status copyTable(sqlite3* from, Connection& to, const Table& table) {
  std::string names, params;
  for (std::size_t i = 0; i < table.columns.size(); ++i) {
    names += fmt::format("{}{}", i ? ", " : "", table.columns[i].first);
    params += fmt::format("{}${}", i ? ", " : "", i + 1);
  }
  // The names are this file's constants; values travel as parameters.
  const std::string select = fmt::format("SELECT {} FROM {}.{}", names, table.from, table.name);
  const std::string insert = fmt::format("INSERT INTO {}({}) VALUES({})", table.name, names, params);
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(from, select.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    return base::fail(fmt::format("the service's table {} cannot be read: {}", table.name, sqlite3_errmsg(from)));
  }
  base::Status result;
  int rc = SQLITE_ROW;
  while (result && (rc = sqlite3_step(st)) == SQLITE_ROW) {
    Query q(to, insert);
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
      const int col = static_cast<int>(i);
      const char kind = table.columns[i].second;
      if (kind == 'i') {
        q.bind(static_cast<std::int64_t>(sqlite3_column_int64(st, col)));
        continue;
      }
      const auto* p = static_cast<const char*>(sqlite3_column_blob(st, col));
      std::string bytes = p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(st, col))) : std::string();
      if (kind == 'b') {
        q.blob(std::move(bytes));
      } else {
        q.bind(std::move(bytes));
      }
    }
    result = q.run();
  }
  if (result && rc != SQLITE_DONE) {
    result = base::fail(fmt::format("the service's table {} cannot be read: {}", table.name, sqlite3_errmsg(from)));
  }
  sqlite3_finalize(st);
  return result;
}

// The highest id SQLite ever gave in `table` of `database`, removed rows
// included; 0 when it gave none.
std::int64_t highestGiven(sqlite3* db, std::string_view database, std::string_view table) {
  std::int64_t given = 0;
  sqlite3_stmt* st = nullptr;
  const std::string text = fmt::format("SELECT seq FROM {}.sqlite_sequence WHERE name = ?", database);
  if (sqlite3_prepare_v2(db, text.c_str(), -1, &st, nullptr) == SQLITE_OK) {
    sqlite3_bind_text(st, 1, table.data(), static_cast<int>(table.size()), SQLITE_STATIC);
    if (sqlite3_step(st) == SQLITE_ROW) given = sqlite3_column_int64(st, 0);
  }
  sqlite3_finalize(st);
  return given;
}

}  // namespace

base::Status copySQLiteToPostgres(const std::string& sqlitePath, const std::string& relayPath, const std::string& url) {
  // Opening brings the service's database to the current schema first.
  if (auto source = openSQLiteStore(sqlitePath); !source) return std::unexpected(source.error());
  sqlite3* from = nullptr;
  if (sqlite3_open_v2(sqlitePath.c_str(), &from, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(from);
    return base::fail(fmt::format("the database {} cannot be opened", sqlitePath));
  }
  std::unique_ptr<sqlite3, decltype(&sqlite3_close)> closeFrom(from, sqlite3_close);
  sqlite3_stmt* attach = nullptr;
  int attached = sqlite3_prepare_v2(from, "ATTACH DATABASE ? AS relay", -1, &attach, nullptr);
  if (attached == SQLITE_OK) {
    sqlite3_bind_text(attach, 1, relayPath.c_str(), -1, SQLITE_TRANSIENT);
    attached = sqlite3_step(attach);
  }
  sqlite3_finalize(attach);
  if (attached != SQLITE_DONE) return base::fail(fmt::format("the relay's database {} cannot be opened", relayPath));
  auto store = openPostgres(url, "copy");
  if (!store) return std::unexpected(store.error());
  Connection& to = (*store)->setupConnection();
  const std::string place = where(to.get());
  // The source stays still while it is read: one read transaction.
  if (sqlite3_exec(from, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return base::fail(fmt::format("the database {} cannot be read", sqlitePath));
  }
  return (*store)->runOn(to, kBeginWrite, [&](Connection& c) -> base::Status {
    for (const Table& table : tables()) {
      const std::string count = table.name == "counters"
                                    ? "SELECT 1 FROM counters WHERE value <> 0"
                                    : fmt::format("SELECT 1 FROM {} LIMIT 1", table.name);
      auto any = Query(c, count).any();
      if (!any) return std::unexpected(any.error());
      if (*any) return base::fail(fmt::format("{} is not empty; copy moves a service only into an empty one", place));
    }
    if (auto s = c.exec("DELETE FROM counters"); !s) return s;
    for (const Table& table : tables()) {
      if (auto s = copyTable(from, c, table); !s) return s;
    }
    // New accounts, zones and relay messages continue after every id the
    // service ever gave, removed ones included: no id is reused, and a
    // channel that took message n never skips a new one as taken.
    constexpr std::pair<std::string_view, std::string_view> kNumbered[] = {
        {"main", "accounts"}, {"main", "zones"}, {"relay", "relay_queue"}};
    for (const auto& [database, name] : kNumbered) {
      const std::string text = fmt::format(
          "SELECT setval('{0}_id_seq', GREATEST($1::bigint, (SELECT max(id) FROM {0}), 1))", name);
      if (auto s = Query(c, text).bind(highestGiven(from, database, name)).run(); !s) return s;
    }
    return {};
  });
}

base::Result<std::unique_ptr<PostgresStore>> openPostgresStore(const std::string& url, PostgresListeners listeners) {
  std::string instance = fmt::format("{:x}", std::chrono::steady_clock::now().time_since_epoch().count() ^ ::getpid());
  auto store = openPostgres(url, instance);
  if (!store) return std::unexpected(store.error());
  (*store)->start(std::move(listeners));
  return std::unique_ptr<PostgresStore>(std::move(*store));
}

}  // namespace norvo::server::store
