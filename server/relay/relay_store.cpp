// The relay's SQLite store: one connection under one mutex, like the sync
// store beside it; every statement binds its values.
#include "server/relay/relay_store.h"

#include <sqlite3.h>

#include <mutex>

#include <fmt/format.h>

#include "server/store/sqlite_journal.h"

namespace norvo::server::relay {

namespace {

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS relay_devices(
  id TEXT PRIMARY KEY,
  token TEXT NOT NULL,
  environment TEXT NOT NULL,
  management BLOB NOT NULL,
  withdrawal BLOB NOT NULL,
  challenge TEXT NOT NULL,
  active INTEGER NOT NULL,
  broken INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS relay_keys(
  key_id TEXT PRIMARY KEY,
  device TEXT NOT NULL,
  public BLOB NOT NULL);
CREATE TABLE IF NOT EXISTS relay_gone_keys(key_id TEXT PRIMARY KEY);
CREATE TABLE IF NOT EXISTS relay_channels(token TEXT PRIMARY KEY, seen INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS relay_queue(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  token TEXT NOT NULL,
  message TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS relay_queue_token ON relay_queue(token, id);
CREATE TABLE IF NOT EXISTS relay_nonces(nonce TEXT PRIMARY KEY, at INTEGER NOT NULL);
)sql";

class Statement {
 public:
  Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &st_, nullptr); }
  ~Statement() { sqlite3_finalize(st_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return st_ != nullptr; }
  Statement& bind(int i, const std::string& s) {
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
  std::string column(int i) {
    const void* p = sqlite3_column_blob(st_, i);
    return p ? std::string(static_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(st_, i)))
             : std::string();
  }
  std::int64_t integer(int i) { return sqlite3_column_int64(st_, i); }

 private:
  sqlite3_stmt* st_ = nullptr;
};

class SQLiteRelayStore final : public RelayStore {
 public:
  explicit SQLiteRelayStore(sqlite3* db) : db_(db) {}
  ~SQLiteRelayStore() override { sqlite3_close(db_); }

  base::Status addDevice(const RelayDevice& d) override {
    std::lock_guard lock(mu_);
    return run(Statement(db_, "INSERT INTO relay_devices VALUES(?,?,?,?,?,?,?,?)"), d);
  }

  base::Result<std::optional<RelayDevice>> device(const std::string& id) override {
    std::lock_guard lock(mu_);
    Statement st(db_,
                 "SELECT id, token, environment, management, withdrawal, challenge, active, broken "
                 "FROM relay_devices WHERE id = ?");
    st.text(1, id);
    const int rc = st.step();
    if (rc == SQLITE_DONE) return std::optional<RelayDevice>();
    if (rc != SQLITE_ROW) return failure();
    return std::optional<RelayDevice>(RelayDevice{st.column(0), st.column(1), st.column(2), st.column(3),
                                                  st.column(4), st.column(5), st.integer(6) != 0,
                                                  st.integer(7) != 0});
  }

  base::Status updateDevice(const RelayDevice& d) override {
    std::lock_guard lock(mu_);
    return run(Statement(db_, "INSERT OR REPLACE INTO relay_devices VALUES(?,?,?,?,?,?,?,?)"), d);
  }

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

  base::Result<KeyGiven> addKey(const std::string& device, const std::string& keyID,
                                const std::string& publicKey) override {
    std::lock_guard lock(mu_);
    KeyGiven outcome = KeyGiven::given;
    NORVO_TRY(transaction([&] {
      Statement holder(db_, "SELECT device FROM relay_keys WHERE key_id = ?");
      holder.text(1, keyID);
      const int rc = holder.step();
      if (rc == SQLITE_ROW && holder.column(0) != device) {
        outcome = KeyGiven::taken;
        return true;
      }
      if (rc != SQLITE_ROW && rc != SQLITE_DONE) return false;
      Statement add(db_, "INSERT OR REPLACE INTO relay_keys VALUES(?,?,?)");
      Statement back(db_, "DELETE FROM relay_gone_keys WHERE key_id = ?");
      return add.text(1, keyID).text(2, device).bind(3, publicKey).step() == SQLITE_DONE &&
             back.text(1, keyID).step() == SQLITE_DONE;
    }));
    return outcome;
  }

  base::Result<bool> removeKey(const std::string& device, const std::string& keyID) override {
    std::lock_guard lock(mu_);
    bool removed = false;
    NORVO_TRY(transaction([&] {
      Statement del(db_, "DELETE FROM relay_keys WHERE key_id = ? AND device = ?");
      if (del.text(1, keyID).text(2, device).step() != SQLITE_DONE) return false;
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

  base::Result<bool> keyGone(const std::string& keyID) override {
    std::lock_guard lock(mu_);
    Statement st(db_, "SELECT 1 FROM relay_gone_keys WHERE key_id = ?");
    st.text(1, keyID);
    const int rc = st.step();
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return failure();
    return rc == SQLITE_ROW;
  }

  base::Status noteChannel(const std::string& token, std::int64_t now) override {
    std::lock_guard lock(mu_);
    Statement st(db_, "INSERT OR REPLACE INTO relay_channels VALUES(?, ?)");
    if (st.text(1, token).bind(2, now).step() != SQLITE_DONE) return failure();
    return {};
  }

  base::Result<bool> knowsChannel(const std::string& token) override {
    std::lock_guard lock(mu_);
    Statement st(db_, "SELECT 1 FROM relay_channels WHERE token = ?");
    const int rc = st.text(1, token).step();
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return failure();
    return rc == SQLITE_ROW;
  }

  base::Status enqueue(const std::string& token, const std::string& message, std::size_t keep) override {
    std::lock_guard lock(mu_);
    return transaction([&] {
      Statement add(db_, "INSERT INTO relay_queue(token, message) VALUES(?, ?)");
      Statement trim(db_,
                     "DELETE FROM relay_queue WHERE token = ?1 AND id NOT IN "
                     "(SELECT id FROM relay_queue WHERE token = ?1 ORDER BY id DESC LIMIT ?2)");
      return add.text(1, token).text(2, message).step() == SQLITE_DONE &&
             trim.text(1, token).bind(2, static_cast<std::int64_t>(keep)).step() == SQLITE_DONE;
    });
  }

  base::Result<std::vector<ChannelMessage>> pending(const std::string& token, std::int64_t upTo) override {
    std::lock_guard lock(mu_);
    Statement drop(db_, "DELETE FROM relay_queue WHERE token = ? AND id <= ?");
    if (drop.text(1, token).bind(2, upTo).step() != SQLITE_DONE) return failure();
    Statement st(db_, "SELECT id, message FROM relay_queue WHERE token = ? ORDER BY id");
    st.text(1, token);
    std::vector<ChannelMessage> out;
    int rc;
    while ((rc = st.step()) == SQLITE_ROW) out.push_back(ChannelMessage{st.integer(0), st.column(1)});
    if (rc != SQLITE_DONE) return failure();
    return out;
  }

  base::Result<bool> freshNonce(const std::string& nonce, std::int64_t now, std::int64_t since) override {
    std::lock_guard lock(mu_);
    Statement old(db_, "DELETE FROM relay_nonces WHERE at < ?");
    if (old.bind(1, since).step() != SQLITE_DONE) return failure();
    Statement add(db_, "INSERT OR IGNORE INTO relay_nonces VALUES(?, ?)");
    if (add.text(1, nonce).bind(2, now).step() != SQLITE_DONE) return failure();
    return sqlite3_changes(db_) > 0;
  }

 private:
  base::Status run(Statement&& st, const RelayDevice& d) {
    st.text(1, d.id).text(2, d.token).text(3, d.environment).bind(4, d.management).bind(5, d.withdrawal);
    st.text(6, d.challenge).bind(7, std::int64_t{d.active}).bind(8, std::int64_t{d.broken});
    if (st.step() != SQLITE_DONE) return failure();
    return {};
  }

  template <typename F>
  base::Status transaction(F&& body) {
    if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return failure();
    if (!body()) {
      auto error = failure();
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      return error;
    }
    if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return failure();
    return {};
  }

  std::unexpected<base::Error> failure() const { return base::fail(fmt::format("relay store: {}", sqlite3_errmsg(db_))); }

  std::mutex mu_;
  sqlite3* db_;
};

}  // namespace

base::Result<std::unique_ptr<RelayStore>> openSQLiteRelayStore(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    std::string text = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    return base::fail(fmt::format("the relay's database {} cannot be opened: {}", path, text));
  }
  sqlite3_busy_timeout(db, 5000);
  char* message = nullptr;
  if (store::useWriteAheadLog(db) != SQLITE_OK ||
      sqlite3_exec(db, kSchema, nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = message ? message : sqlite3_errmsg(db);
    sqlite3_free(message);
    sqlite3_close(db);
    return base::fail(fmt::format("the relay's database {} cannot be prepared: {}", path, text));
  }
  return std::unique_ptr<RelayStore>(std::make_unique<SQLiteRelayStore>(db));
}

}  // namespace norvo::server::relay
