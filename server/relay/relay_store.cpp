// The relay's SQLite store: one connection under one mutex, like the sync
// store beside it; every statement binds its values.
#include "server/relay/relay_store.h"

#include <sqlite3.h>

#include <mutex>

#include <fmt/format.h>

#include "engine/host/pushwire/crypto.h"
#include "server/service_support.h"
#include "server/store/sqlite_journal.h"

namespace norvo::server::relay {

namespace {

// A device row ties a token hash to its keys, relay_keys names the one device each signing key may
// reach, and relay_gone_keys remembers keys that were taken away. Queue ids are AUTOINCREMENT so
// that a number is not reused: a poll drops messages up to the last id it took, and if an emptied
// queue began again at 1, new messages would fall under that mark and be dropped unread.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS relay_devices(
  id TEXT PRIMARY KEY,
  token_hash TEXT NOT NULL,
  environment TEXT NOT NULL,
  management BLOB NOT NULL,
  withdrawal BLOB NOT NULL,
  challenge TEXT NOT NULL,
  active INTEGER NOT NULL,
  broken INTEGER NOT NULL,
  made INTEGER NOT NULL DEFAULT 0,
  seen INTEGER NOT NULL DEFAULT 0);
CREATE INDEX IF NOT EXISTS relay_devices_token ON relay_devices(token_hash);
CREATE TABLE IF NOT EXISTS relay_keys(
  key_id TEXT PRIMARY KEY,
  device TEXT NOT NULL,
  public BLOB NOT NULL);
CREATE TABLE IF NOT EXISTS relay_gone_keys(key_id TEXT PRIMARY KEY);
CREATE TABLE IF NOT EXISTS relay_queue(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  token_hash TEXT NOT NULL,
  message TEXT NOT NULL,
  at INTEGER NOT NULL DEFAULT 0);
CREATE INDEX IF NOT EXISTS relay_queue_token ON relay_queue(token_hash, id);
CREATE TABLE IF NOT EXISTS relay_nonces(nonce TEXT PRIMARY KEY, at INTEGER NOT NULL);
)sql";

// The tables of the first form kept the channel tokens themselves, and a
// row for every token any poll named: the tokens become their hashes, the
// seen channels go.
constexpr const char* kFromClearTokens = R"sql(
ALTER TABLE relay_devices RENAME COLUMN token TO token_hash;
ALTER TABLE relay_devices ADD COLUMN made INTEGER NOT NULL DEFAULT 0;
ALTER TABLE relay_devices ADD COLUMN seen INTEGER NOT NULL DEFAULT 0;
ALTER TABLE relay_queue RENAME COLUMN token TO token_hash;
ALTER TABLE relay_queue ADD COLUMN at INTEGER NOT NULL DEFAULT 0;
DROP TABLE IF EXISTS relay_channels;
)sql";
// Kept in the database's user_version. Both a new file and one of the first form read 0 there, so
// the number alone does not tell them apart.
constexpr int kSchemaVersion = 1;

// The devices an expiry takes: ?1 unanswered before, ?2 unseen before.
constexpr const char* kExpiring = "SELECT id FROM relay_devices WHERE (active = 0 AND made < ?1) OR seen < ?2";

// One prepared statement, finalized when it leaves scope. A statement that failed to compile stays
// null, and the failure shows at step(), so callers check only the result of step().
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &st_, nullptr); }
  ~Statement() { sqlite3_finalize(st_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return st_ != nullptr; }
  // Binds as a BLOB, for key bytes. SQLite never holds a BLOB equal to TEXT, so an id or hash
  // bound this way would match no row; those go through text().
  Statement& bind(int i, const std::string& s) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so a temporary string may be passed. An empty
    // string is bound as an empty value and not as NULL, which the NOT NULL columns would refuse.
    sqlite3_bind_blob(st_, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& text(int i, const std::string& s) {
    sqlite3_bind_text(st_, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& bind(int i, std::int64_t v) {
    sqlite3_bind_int64(st_, i, v);
    return *this;
  }
  int step() { return st_ ? sqlite3_step(st_) : SQLITE_ERROR; }
  // Works for TEXT and BLOB columns alike. NULL and a zero-length blob both come back as a null
  // pointer, hence as an empty string.
  std::string column(int i) {
    const void* p = sqlite3_column_blob(st_, i);
    return p ? std::string(static_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(st_, i)))
             : std::string();
  }
  std::int64_t integer(int i) { return sqlite3_column_int64(st_, i); }

 private:
  sqlite3_stmt* st_ = nullptr;
};

// Owns the connection. Each public method holds mu_ until it has read its rows, its change count
// and its error text, because the last two belong to the connection and the next statement
// overwrites them.
class SQLiteRelayStore final : public RelayStore {
 public:
  explicit SQLiteRelayStore(sqlite3* db) : db_(db) {}
  // sqlite3_close refuses while a statement is open; here every Statement is local to a method, so
  // none outlives its call.
  ~SQLiteRelayStore() override { sqlite3_close(db_); }

  // A plain INSERT: an id already present fails on the primary key and leaves the stored device as
  // it was.
  base::Status addDevice(const RelayDevice& d) override {
    std::lock_guard lock(mu_);
    return run(Statement(db_, "INSERT INTO relay_devices(id, token_hash, environment, management, withdrawal, challenge, active, broken, made, seen) "
                              "VALUES(?,?,?,?,?,?,?,?,?,?)"), d);
  }

  base::Result<std::optional<RelayDevice>> device(const std::string& id) override {
    std::lock_guard lock(mu_);
    Statement st(db_, "SELECT id, token_hash, environment, management, withdrawal, challenge, active, broken, made, seen "
                      "FROM relay_devices WHERE id = ?");
    st.text(1, id);
    const int rc = st.step();
    if (rc == SQLITE_DONE) return std::optional<RelayDevice>();
    if (rc != SQLITE_ROW) return failure();
    return std::optional<RelayDevice>(RelayDevice{st.column(0), st.column(1), st.column(2), st.column(3),
                                                  st.column(4), st.column(5), st.integer(6) != 0,
                                                  st.integer(7) != 0, st.integer(8), st.integer(9)});
  }

  // Replaces the whole row by id, so the caller passes every field; a made or seen left at 0 would
  // overwrite the stored time and bring the device within reach of the next expiry.
  base::Status updateDevice(const RelayDevice& d) override {
    std::lock_guard lock(mu_);
    return run(Statement(db_, "INSERT OR REPLACE INTO relay_devices(id, token_hash, environment, management, withdrawal, challenge, active, broken, made, seen) "
                              "VALUES(?,?,?,?,?,?,?,?,?,?)"),
               d);
  }

  // The keys are noted as gone before they are deleted, since the note is selected from
  // relay_keys. An unknown id also succeeds, with nothing changed. Queued messages stay until
  // expire() finds their token without a device.
  base::Status removeDevice(const std::string& id) override {
    std::lock_guard lock(mu_);
    return transaction([&] {
      Statement gone(db_, "INSERT OR IGNORE INTO relay_gone_keys SELECT key_id FROM relay_keys WHERE device = ?");
      Statement keys(db_, "DELETE FROM relay_keys WHERE device = ?");
      Statement dev(db_, "DELETE FROM relay_devices WHERE id = ?");
      return gone.text(1, id).step() == SQLITE_DONE && keys.text(1, id).step() == SQLITE_DONE &&
             dev.text(1, id).step() == SQLITE_DONE;
    });
  }

  // A key belongs to one device at a time. The same device may give it again, which replaces the
  // public key; another device gets KeyGiven::taken.
  base::Result<KeyGiven> addKey(const std::string& device, const std::string& keyID,
                                const std::string& publicKey) override {
    std::lock_guard lock(mu_);
    KeyGiven outcome = KeyGiven::given;
    NORVO_TRY(transaction([&] {
      Statement holder(db_, "SELECT device FROM relay_keys WHERE key_id = ?");
      holder.text(1, keyID);
      const int rc = holder.step();
      if (rc == SQLITE_ROW && holder.column(0) != device) {
        // Returning true ends the transaction normally with nothing written: a taken key is an
        // answer, not a store error.
        outcome = KeyGiven::taken;
        return true;
      }
      if (rc != SQLITE_ROW && rc != SQLITE_DONE) return false;
      Statement add(db_, "INSERT OR REPLACE INTO relay_keys VALUES(?,?,?)");
      // A key given anew is no longer gone, so keyGone() must stop reporting it.
      Statement back(db_, "DELETE FROM relay_gone_keys WHERE key_id = ?");
      return add.text(1, keyID).text(2, device).bind(3, publicKey).step() == SQLITE_DONE &&
             back.text(1, keyID).step() == SQLITE_DONE;
    }));
    return outcome;
  }

  // False means the device does not hold this key, whether it is unknown or another device's; in
  // that case it is not noted as gone.
  base::Result<bool> removeKey(const std::string& device, const std::string& keyID) override {
    std::lock_guard lock(mu_);
    bool removed = false;
    NORVO_TRY(transaction([&] {
      Statement del(db_, "DELETE FROM relay_keys WHERE key_id = ? AND device = ?");
      if (del.text(1, keyID).text(2, device).step() != SQLITE_DONE) return false;
      // Read before the next statement, whose own count would replace this one.
      removed = sqlite3_changes(db_) > 0;
      if (!removed) return true;
      Statement gone(db_, "INSERT OR IGNORE INTO relay_gone_keys VALUES(?)");
      return gone.text(1, keyID).step() == SQLITE_DONE;
    }));
    return removed;
  }

  base::Result<std::vector<std::string>> keys(const std::string& device) override {
    std::lock_guard lock(mu_);
    Statement st(db_, "SELECT key_id FROM relay_keys WHERE device = ? ORDER BY key_id");
    st.text(1, device);
    std::vector<std::string> out;
    int rc;
    while ((rc = st.step()) == SQLITE_ROW) out.push_back(st.column(0));
    // An error midway fails the call, so that a shortened list is never taken for the whole.
    if (rc != SQLITE_DONE) return failure();
    return out;
  }

  base::Result<std::optional<KeyHolder>> keyHolder(const std::string& keyID) override {
    std::lock_guard lock(mu_);
    Statement st(db_, "SELECT device, public FROM relay_keys WHERE key_id = ?");
    st.text(1, keyID);
    const int rc = st.step();
    if (rc == SQLITE_DONE) return std::optional<KeyHolder>();
    if (rc != SQLITE_ROW) return failure();
    return std::optional<KeyHolder>(KeyHolder{st.column(0), st.column(1)});
  }

  // Tells a key that was removed, or went with its device, from one the relay never held.
  base::Result<bool> keyGone(const std::string& keyID) override {
    std::lock_guard lock(mu_);
    Statement st(db_, "SELECT 1 FROM relay_gone_keys WHERE key_id = ?");
    st.text(1, keyID);
    const int rc = st.step();
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return failure();
    return rc == SQLITE_ROW;
  }

  // Looks at no other column, so a device not yet activated counts as well.
  base::Result<bool> knowsToken(const std::string& hash) override {
    std::lock_guard lock(mu_);
    Statement st(db_, "SELECT 1 FROM relay_devices WHERE token_hash = ? LIMIT 1");
    const int rc = st.text(1, hash).step();
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return failure();
    return rc == SQLITE_ROW;
  }

  // Touches every device with this token. No matching row, because the time is recent or the token
  // unknown, is success too.
  base::Status noteSeen(const std::string& hash, std::int64_t now) override {
    std::lock_guard lock(mu_);
    // Once in a while is enough for the expiry: most polls write nothing.
    Statement st(db_, "UPDATE relay_devices SET seen = ?2 WHERE token_hash = ?1 AND seen < ?2 - ?3");
    if (st.text(1, hash).bind(2, now).bind(3, kSeenEvery).step() != SQLITE_DONE) return failure();
    return {};
  }

  // Adds and trims in one transaction, so the queue is not left over its bound. With keep = 50,
  // the 51st message pushes out the oldest; the newest ids stay.
  base::Status enqueue(const std::string& hash, const std::string& message, std::size_t keep,
                       std::int64_t now) override {
    std::lock_guard lock(mu_);
    return transaction([&] {
      Statement add(db_, "INSERT INTO relay_queue(token_hash, message, at) VALUES(?, ?, ?)");
      Statement trim(db_,
                     "DELETE FROM relay_queue WHERE token_hash = ?1 AND id NOT IN "
                     "(SELECT id FROM relay_queue WHERE token_hash = ?1 ORDER BY id DESC LIMIT ?2)");
      return add.text(1, hash).text(2, message).bind(3, now).step() == SQLITE_DONE &&
             trim.text(1, hash).bind(2, static_cast<std::int64_t>(keep)).step() == SQLITE_DONE;
    });
  }

  // Reading does not remove: messages stay queued until a later call names their id in upTo, so an
  // answer lost on the way is given again. With 4, 5 and 6 queued, upTo = 5 deletes 4 and 5 and
  // returns 6; upTo = 0 deletes nothing, as ids begin at 1.
  base::Result<std::vector<ChannelMessage>> pending(const std::string& hash, std::int64_t upTo) override {
    std::lock_guard lock(mu_);
    Statement drop(db_, "DELETE FROM relay_queue WHERE token_hash = ? AND id <= ?");
    if (drop.text(1, hash).bind(2, upTo).step() != SQLITE_DONE) return failure();
    Statement st(db_, "SELECT id, message FROM relay_queue WHERE token_hash = ? ORDER BY id");
    st.text(1, hash);
    std::vector<ChannelMessage> out;
    int rc;
    while ((rc = st.step()) == SQLITE_ROW) out.push_back(ChannelMessage{st.integer(0), st.column(1)});
    if (rc != SQLITE_DONE) return failure();
    return out;
  }

  // All four steps share one transaction, and their order matters: each of the first three picks
  // its devices from relay_devices, so the device rows go last of these, after their keys are
  // noted and deleted.
  base::Status expire(const Expiry& e) override {
    std::lock_guard lock(mu_);
    const std::string gone = std::string("INSERT OR IGNORE INTO relay_gone_keys SELECT key_id FROM relay_keys "
                                         "WHERE device IN (") + kExpiring + ")";
    const std::string keys = std::string("DELETE FROM relay_keys WHERE device IN (") + kExpiring + ")";
    const std::string devices = std::string("DELETE FROM relay_devices WHERE id IN (") + kExpiring + ")";
    return transaction([&] {
      for (const std::string& text : {gone, keys, devices}) {
        Statement st(db_, text.c_str());
        if (st.bind(1, e.unansweredBefore).bind(2, e.unseenBefore).step() != SQLITE_DONE) return false;
      }
      // Runs after the devices are deleted, so messages of a device taken just now go in the same
      // sweep, however new they are.
      Statement queue(db_,
                      "DELETE FROM relay_queue WHERE at < ? OR token_hash NOT IN (SELECT token_hash FROM relay_devices)");
      return queue.bind(1, e.queuedBefore).step() == SQLITE_DONE;
    });
  }

  // True the first time a nonce is seen, false when it is still stored. The since bound must reach
  // back as far as a request stays acceptable: with a window of 300 seconds either side, a stamp
  // 300 seconds ahead still passes 600 seconds later.
  base::Result<bool> freshNonce(const std::string& nonce, std::int64_t now, std::int64_t since) override {
    std::lock_guard lock(mu_);
    Statement old(db_, "DELETE FROM relay_nonces WHERE at < ?");
    if (old.bind(1, since).step() != SQLITE_DONE) return failure();
    Statement add(db_, "INSERT OR IGNORE INTO relay_nonces VALUES(?, ?)");
    if (add.text(1, nonce).bind(2, now).step() != SQLITE_DONE) return failure();
    // The count is the INSERT's: 1 for a new nonce, 0 when OR IGNORE skipped a stored one.
    return sqlite3_changes(db_) > 0;
  }

 private:
  // The numbers 1 to 10 follow the column list in addDevice and updateDevice; a new column has to
  // be added in all three places and in device(). The caller holds mu_.
  base::Status run(Statement&& st, const RelayDevice& d) {
    st.text(1, d.id).text(2, d.tokenHash).text(3, d.environment).bind(4, d.management).bind(5, d.withdrawal);
    st.text(6, d.challenge).bind(7, std::int64_t{d.active}).bind(8, std::int64_t{d.broken});
    st.bind(9, d.made).bind(10, d.seen);
    if (st.step() != SQLITE_DONE) return failure();
    return {};
  }

  // Runs body between BEGIN and COMMIT; body returns false to have everything undone. IMMEDIATE
  // takes the write lock at the start, so what body reads cannot be changed by another connection
  // before it writes. The caller holds mu_, and calls do not nest.
  template <typename F>
  base::Status transaction(F&& body) {
    if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return failure();
    if (!body()) {
      // The message is taken before ROLLBACK, which would replace it.
      auto error = failure();
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      return error;
    }
    if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return failure();
    return {};
  }

  std::unexpected<base::Error> failure() const { return base::fail(fmt::format("relay store: {}", sqlite3_errmsg(db_))); }

  // Not recursive: public methods lock it, and run(), transaction() and failure() rely on that, so
  // a public method must not call another.
  std::mutex mu_;
  sqlite3* db_;
};

// Brings the database to the current tables in one transaction: made
// afresh, or from the first form, whose clear tokens become their hashes.
base::Status prepareRelayTables(sqlite3* db, std::int64_t now) {
  auto failed = [db] { return base::fail(sqlite3_errmsg(db)); };
  // Each statement is done before the tables change: SQLite refuses to
  // drop a table while one is still open.
  const auto answers = [db](const char* sql) {
    Statement st(db, sql);
    return st.step() == SQLITE_ROW ? std::optional(st.integer(0)) : std::nullopt;
  };
  const auto version = answers("PRAGMA user_version");
  if (!version) return failed();
  // The usual start ends here without taking the write lock. A database with a higher version is
  // accepted unchanged.
  if (*version >= kSchemaVersion) return {};
  if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return failed();
  auto rollBack = [&](base::Error e) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return std::unexpected(std::move(e));
  };
  // Another instance starting on the same folder may have prepared the
  // tables while this one waited for the write lock.
  if (const auto now = answers("PRAGMA user_version"); now && *now >= kSchemaVersion) {
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    return {};
  }
  // Asked before kSchema runs, which would create the table and make a new database look like an
  // old one.
  const bool old = answers("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'relay_devices'").has_value();
  if (old) {
    // After this step the token_hash columns still hold clear tokens; the loop below hashes them.
    if (sqlite3_exec(db, kFromClearTokens, nullptr, nullptr, nullptr) != SQLITE_OK) return rollBack(failed().error());
    for (const char* table : {"relay_devices", "relay_queue"}) {
      // The tokens are collected first and the reading statement closed, so the updates do not
      // alter rows under a running scan.
      std::vector<std::string> tokens;
      {
        Statement each(db, fmt::format("SELECT DISTINCT token_hash FROM {}", table).c_str());
        while (each.step() == SQLITE_ROW) tokens.push_back(each.column(0));
      }
      // The added columns start at 0, which is below any positive expiry bound; stamping them with
      // now keeps the first sweep from taking every migrated device and message.
      const std::string stamp = std::string(table) == "relay_queue" ? "at = ?3" : "made = ?3, seen = ?3";
      for (const std::string& token : tokens) {
        Statement hashed(db, fmt::format("UPDATE {} SET token_hash = ?1, {} WHERE token_hash = ?2", table, stamp).c_str());
        if (hashed.text(1, tokenHash(token)).text(2, token).bind(3, now).step() != SQLITE_DONE)
          return rollBack(failed().error());
      }
    }
  }
  // Leaves existing tables alone and makes what is absent. The version is written in the same
  // transaction, so an interrupted start leaves the former state and the next start begins again.
  if (sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK ||
      sqlite3_exec(db, fmt::format("PRAGMA user_version = {}", kSchemaVersion).c_str(), nullptr, nullptr, nullptr) !=
          SQLITE_OK ||
      sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
    return rollBack(failed().error());
  // The clear tokens' bytes go from the files too, not only from the rows.
  if (old && sqlite3_exec(db, "VACUUM; PRAGMA wal_checkpoint(TRUNCATE);", nullptr, nullptr, nullptr) != SQLITE_OK)
    return failed();
  return {};
}

}  // namespace

// Without a salt, so a token gives the same hash each time; lookups by equality and the rows
// hashed during migration depend on that. Changing it would cut stored devices off from their
// channels.
std::string tokenHash(const std::string& token) {
  return pushwire::crypto::hex(pushwire::crypto::sha256(token));
}

// Hands back a store ready for use, its tables brought up to date, or an error naming the path.
base::Result<std::unique_ptr<RelayStore>> openSQLiteRelayStore(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    // SQLite usually leaves a handle even when opening fails; it carries the message and must
    // still be closed. The text is copied first, and closing a null handle does nothing.
    std::string text = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    return base::fail(fmt::format("the relay's database {} cannot be opened: {}", path, text));
  }
  // Set before the first statement, so that preparing the tables waits up to 5 seconds for another
  // instance's lock instead of failing at once.
  sqlite3_busy_timeout(db, 5000);
  base::Status prepared = store::useWriteAheadLog(db) == SQLITE_OK ? prepareRelayTables(db, nowSeconds())
                                                                 : base::fail(sqlite3_errmsg(db));
  if (!prepared) {
    sqlite3_close(db);
    return base::fail(fmt::format("the relay's database {} cannot be prepared: {}", path, prepared.error().text()));
  }
  // From here the store owns the connection and closes it in its destructor.
  return std::unique_ptr<RelayStore>(std::make_unique<SQLiteRelayStore>(db));
}

}  // namespace norvo::server::relay
