// The relay's tables in the service's PostgreSQL database, shared by every
// instance on it. Writes that race across instances are single statements
// or hold a lock of their own: a host key goes to one device only, a nonce
// is fresh once, and a channel's messages commit in the order of their ids.
#include "server/relay/relay_store.h"

#include <fmt/format.h>

#include "server/store/postgres.h"
#include "server/store/postgres_connection.h"

namespace norvo::server::relay {

namespace {

using store::pg::Connection;
using store::pg::Query;
using store::pg::Rows;

// Messages of one channel are numbered and committed under this lock (with
// the channel's hash as the second key), so a channel that took message n
// never finds a smaller number arriving later and skipped as taken.
constexpr std::string_view kLockChannel = "SELECT pg_advisory_xact_lock(1852797558, hashtext($1))";

// withDevice and relayDeviceRow go by this order: column n here is parameter n there and index n -
// 1 in a row. A column added or moved must change in all three, and in the placeholders and the
// SET list of the statements below.
constexpr const char* kRelayDeviceColumns =
    "id, token_hash, environment, management, withdrawal, challenge, active, broken, made, seen";

// Reads by position, so it fits only rows selected with kRelayDeviceColumns. The two flags come
// back as integers, and any value but 0 counts as true.
RelayDevice relayDeviceRow(const Rows& r, int i) {
  return RelayDevice{r.text(i, 0),         r.text(i, 1),         r.text(i, 2),    r.text(i, 3),   r.text(i, 4),
                     r.text(i, 5),         r.integer(i, 6) != 0, r.integer(i, 7) != 0, r.integer(i, 8), r.integer(i, 9)};
}

// The devices an expiry takes: $1 unanswered before, $2 unseen before.
constexpr const char* kExpiringDevices = "SELECT id FROM relay_devices WHERE (active = 0 AND made < $1) OR seen < $2";

// Binds $1 to $10 in the order of kRelayDeviceColumns. The two public keys go in as blobs because
// they are raw bytes, which may hold zeros or invalid text.
Query withDevice(Query q, const RelayDevice& d) {
  return std::move(q.bind(d.id)
                       .bind(d.tokenHash)
                       .bind(d.environment)
                       .blob(d.management)
                       .blob(d.withdrawal)
                       .bind(d.challenge)
                       .bind(d.active)
                       .bind(d.broken)
                       .bind(d.made)
                       .bind(d.seen));
}

// Keeps no state but the database handle: each answer is read from the tables, so instances need
// not tell each other about devices or keys. Methods that yield only a status call transact
// directly, and those that yield a value go through within.
class PostgresRelayStore final : public RelayStore {
 public:
  explicit PostgresRelayStore(store::PostgresStore& db) : db_(db) {}

  // A plain insert: the ON CONFLICT(id) in updateDevice needs a unique index on id, so an id that
  // is already there makes this fail and leaves the older device as it was.
  base::Status addDevice(const RelayDevice& d) override {
    return db_.transact([&](Connection& c) {
      return withDevice(Query(c, fmt::format("INSERT INTO relay_devices({}) VALUES($1, $2, $3, $4, $5, $6, $7, $8, "
                                             "$9, $10)",
                                             kRelayDeviceColumns)),
                        d)
          .run();
    });
  }

  base::Result<std::optional<RelayDevice>> device(const std::string& id) override {
    return within<std::optional<RelayDevice>>([&](Connection& c) {
      return store::pg::one<RelayDevice>(
          Query(c, fmt::format("SELECT {} FROM relay_devices WHERE id = $1", kRelayDeviceColumns)).bind(id),
                                         relayDeviceRow);
    });
  }

  // Writes the whole row and inserts it if the id has none. Callers therefore pass a complete
  // device, as device() returned it with their changes made, since a field left empty would
  // overwrite the stored one.
  base::Status updateDevice(const RelayDevice& d) override {
    return db_.transact([&](Connection& c) {
      return withDevice(Query(c, fmt::format("INSERT INTO relay_devices({}) VALUES($1, $2, $3, $4, $5, $6, $7, $8, $9, "
                                             "$10) ON CONFLICT(id) DO UPDATE SET token_hash = EXCLUDED.token_hash, "
                                             "environment = EXCLUDED.environment, management = EXCLUDED.management, "
                                             "withdrawal = EXCLUDED.withdrawal, challenge = EXCLUDED.challenge, "
                                             "active = EXCLUDED.active, broken = EXCLUDED.broken, made = EXCLUDED.made, "
                                             "seen = EXCLUDED.seen",
                                             kRelayDeviceColumns)),
                        d)
          .run();
    });
  }

  // The keys are noted as gone before they are deleted, because the first statement reads them
  // from relay_keys. All three share one transaction, so no other connection sees a key that is
  // neither held nor gone. An unknown id matches nothing and still succeeds. Messages queued for
  // the device's channel stay until expire drops them.
  base::Status removeDevice(const std::string& id) override {
    return db_.transact([&](Connection& c) -> base::Status {
      for (std::string_view text : {"INSERT INTO relay_gone_keys(key_id) SELECT key_id FROM relay_keys WHERE device = $1 "
                                    "ON CONFLICT DO NOTHING",
                                    "DELETE FROM relay_keys WHERE device = $1", "DELETE FROM relay_devices WHERE id = $1"}) {
        if (auto s = Query(c, text).bind(id).run(); !s) return s;
      }
      return {};
    });
  }

  // A new key is inserted, a repeat by the same device refreshes the public key, and both return a
  // row. If device A holds the key and B asks for it, the conflict's WHERE is false, so nothing is
  // written, no row comes back and B gets KeyGiven::taken.
  base::Result<KeyGiven> addKey(const std::string& device, const std::string& keyID,
                                const std::string& publicKey) override {
    return within<KeyGiven>([&](Connection& c) -> base::Result<KeyGiven> {
      // One statement decides, so two devices racing for a key through two
      // instances cannot both be told they hold it.
      auto given = Query(c, "INSERT INTO relay_keys(key_id, device, public) VALUES($1, $2, $3) ON CONFLICT(key_id) "
                            "DO UPDATE SET public = EXCLUDED.public WHERE relay_keys.device = EXCLUDED.device "
                            "RETURNING 1")
                       .bind(keyID)
                       .bind(device)
                       .blob(publicKey)
                       .any();
      if (!given) return std::unexpected(given.error());
      if (!*given) return KeyGiven::taken;
      // A key that is given again stops being gone. This runs only after the key was won, so a
      // refused device cannot clear the mark.
      if (auto s = Query(c, "DELETE FROM relay_gone_keys WHERE key_id = $1").bind(keyID).run(); !s) {
        return std::unexpected(s.error());
      }
      return KeyGiven::given;
    });
  }

  // The device is part of the condition, so a device cannot remove a key that another one holds;
  // it gets false, just as for an unknown key.
  base::Result<bool> removeKey(const std::string& device, const std::string& keyID) override {
    return within<bool>([&](Connection& c) -> base::Result<bool> {
      auto removed =
          Query(c, "DELETE FROM relay_keys WHERE key_id = $1 AND device = $2 RETURNING 1").bind(keyID).bind(device).any();
      // Passes on an error or a plain false. The gone mark below is written only if this call did
      // delete the key.
      if (!removed || !*removed) return removed;
      if (auto s = Query(c, "INSERT INTO relay_gone_keys(key_id) VALUES($1) ON CONFLICT DO NOTHING").bind(keyID).run();
          !s) {
        return std::unexpected(s.error());
      }
      return true;
    });
  }

  base::Result<std::vector<std::string>> keys(const std::string& device) override {
    return within<std::vector<std::string>>([&](Connection& c) {
      return store::pg::all<std::string>(
          Query(c, "SELECT key_id FROM relay_keys WHERE device = $1 ORDER BY key_id").bind(device),
          [](const Rows& r, int i) { return r.text(i, 0); });
    });
  }

  base::Result<std::optional<KeyHolder>> keyHolder(const std::string& keyID) override {
    return within<std::optional<KeyHolder>>([&](Connection& c) {
      return store::pg::one<KeyHolder>(Query(c, "SELECT device, public FROM relay_keys WHERE key_id = $1").bind(keyID),
                                       [](const Rows& r, int i) { return KeyHolder{r.text(i, 0), r.text(i, 1)}; });
    });
  }

  // The marks come from removeDevice, removeKey and expire, and addKey takes them away. A key that
  // no device ever held has no mark, which lets the caller tell "not yet" from "no longer".
  base::Result<bool> keyGone(const std::string& keyID) override {
    return within<bool>([&](Connection& c) {
      return Query(c, "SELECT 1 FROM relay_gone_keys WHERE key_id = $1").bind(keyID).any();
    });
  }

  // Any device with this hash counts, active or not, since a device has to poll its channel for
  // the challenge before it can become active.
  base::Result<bool> knowsToken(const std::string& hash) override {
    return within<bool>([&](Connection& c) {
      return Query(c, "SELECT 1 FROM relay_devices WHERE token_hash = $1 LIMIT 1").bind(hash).any();
    });
  }

  // Skips the write while the stored time is recent enough, so frequent polls don't rewrite the
  // row each time. If kSeenEvery were 600 and now 10000, a row seen at 9500 would stay and one
  // seen at 9300 would move to 10000. The column can thus lag by up to kSeenEvery, which the
  // unseen limit given to expire has to exceed by a good margin.
  base::Status noteSeen(const std::string& hash, std::int64_t now) override {
    return db_.transact([&](Connection& c) {
      return Query(c, "UPDATE relay_devices SET seen = $2 WHERE token_hash = $1 AND seen < $2::bigint - $3::bigint")
          .bind(hash)
          .bind(now)
          .bind(kSeenEvery)
          .run();
    });
  }

  // Adds the message, trims the channel to its newest `keep` messages and announces it, all in one
  // transaction. PostgreSQL sends a notice at commit, so an instance that hears it can already
  // read the message.
  base::Status enqueue(const std::string& hash, const std::string& message, std::size_t keep,
                       std::int64_t now) override {
    return db_.transact([&](Connection& c) -> base::Status {
      // Must come before the insert, which is where the message gets its id. The lock lasts until
      // the transaction ends; channels whose hashes collide merely wait for each other.
      if (auto s = Query(c, kLockChannel).bind(hash).run(); !s) return s;
      if (auto s = Query(c, "INSERT INTO relay_queue(token_hash, message, at) VALUES($1, $2, $3)")
                       .bind(hash)
                       .bind(message)
                       .bind(now)
                       .run();
          !s) {
        return s;
      }
      // The message just inserted counts among those kept. With keep 3 and ids 4, 7, 8 and 9, the
      // subquery picks 9, 8 and 7, and 4 is deleted unread.
      if (auto s = Query(c, "DELETE FROM relay_queue WHERE token_hash = $1 AND id NOT IN "
                            "(SELECT id FROM relay_queue WHERE token_hash = $1 ORDER BY id DESC LIMIT $2)")
                       .bind(hash)
                       .bind(static_cast<std::int64_t>(keep))
                       .run();
          !s) {
        return s;
      }
      // Polls held on other instances look again once this commits; the
      // notice names only this instance, never the channel.
      return Query(c, "SELECT pg_notify($1, $2)").bind(store::kRelayNotices).bind(db_.instance()).run();
    });
  }

  // Reading also acknowledges: messages up to upTo are deleted and the rest returned in id order.
  // With 5, 6 and 7 queued, upTo 5 deletes 5 and returns 6 and 7. Those stay queued until a later
  // call names them, so an answer lost on its way is given again.
  base::Result<std::vector<ChannelMessage>> pending(const std::string& hash, std::int64_t upTo) override {
    return within<std::vector<ChannelMessage>>([&](Connection& c) -> base::Result<std::vector<ChannelMessage>> {
      if (auto s = Query(c, "DELETE FROM relay_queue WHERE token_hash = $1 AND id <= $2").bind(hash).bind(upTo).run();
          !s) {
        return std::unexpected(s.error());
      }
      return store::pg::all<ChannelMessage>(
          Query(c, "SELECT id, message FROM relay_queue WHERE token_hash = $1 ORDER BY id").bind(hash),
          [](const Rows& r, int i) { return ChannelMessage{r.integer(i, 0), r.text(i, 1)}; });
    });
  }

  base::Status expire(const Expiry& e) override {
    return db_.transact([&](Connection& c) -> base::Status {
      // The devices go last, because the first two statements find their keys through the same
      // subquery on relay_devices. Each text holds that subquery once, so $1 and $2 mean the same
      // in all three.
      const std::string steps[] = {
          fmt::format("INSERT INTO relay_gone_keys(key_id) SELECT key_id FROM relay_keys WHERE device IN ({}) "
                      "ON CONFLICT DO NOTHING",
                      kExpiringDevices),
          fmt::format("DELETE FROM relay_keys WHERE device IN ({})", kExpiringDevices),
          fmt::format("DELETE FROM relay_devices WHERE id IN ({})", kExpiringDevices)};
      for (const std::string& text : steps)
        if (auto s = Query(c, text).bind(e.unansweredBefore).bind(e.unseenBefore).run(); !s) return s;
      // Runs after the devices are gone, so it also takes the messages of channels that lost their
      // last device just now. A hash that another device still carries keeps its queue.
      return Query(c, "DELETE FROM relay_queue WHERE at < $1 OR token_hash NOT IN (SELECT token_hash FROM relay_devices)")
          .bind(e.queuedBefore)
          .run();
    });
  }

  // True means the nonce was not on record and now is. Nonces older than `since` are forgotten
  // first and would pass again, so the caller must choose `since` early enough that a request that
  // old is refused for its time.
  base::Result<bool> freshNonce(const std::string& nonce, std::int64_t now, std::int64_t since) override {
    return within<bool>([&](Connection& c) -> base::Result<bool> {
      if (auto s = Query(c, "DELETE FROM relay_nonces WHERE at < $1").bind(since).run(); !s) {
        return std::unexpected(s.error());
      }
      // The key decides between instances: one insert of a nonce succeeds.
      return Query(c, "INSERT INTO relay_nonces(nonce, at) VALUES($1, $2) ON CONFLICT DO NOTHING RETURNING 1")
          .bind(nonce)
          .bind(now)
          .any();
    });
  }

 private:
  // Runs `work` in a transaction of its own; its answer once committed.
  template <class T>
  base::Result<T> within(const std::function<base::Result<T>(Connection&)>& work) {
    // Optional, so T needs no default value and a failed run leaves nothing behind. An error from
    // `work` is handed to transact as the transaction's own failure.
    std::optional<T> out;
    auto done = db_.transact([&](Connection& c) -> base::Status {
      auto r = work(c);
      if (!r) return std::unexpected(r.error());
      out = std::move(*r);
      return {};
    });
    if (!done) return std::unexpected(done.error());
    // Set by now: the lambda reports success only after it has stored the value.
    return std::move(*out);
  }

  store::PostgresStore& db_;
};

}  // namespace

// The store keeps a reference, so `db` must outlive what is returned here.
std::unique_ptr<RelayStore> postgresRelayStore(store::PostgresStore& db) {
  return std::make_unique<PostgresRelayStore>(db);
}

}  // namespace norvo::server::relay
