// The SQLite store. One connection writes, guarded by one mutex: SQLite
// takes one writer at a time anyway. Reads go to a few read-only connections
// of their own, which the write-ahead log lets read beside the writer and
// each other, so that signing requests in is not queued behind one lock.
// Each connection prepares its statements once and keeps them.

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "server/store/sqlite_journal.h"
#include "server/store/store.h"

namespace norvo::server::store {

namespace {

// The version openSQLiteStore writes into the file's user_version once the tables are up to date.
// A further schema step needs this raised together with its own `now < N` branch there; a file
// with a higher number is refused.
constexpr int kSchemaVersion = 3;

// The first step alone, not the whole of today's schema: a new database runs this and then the
// later steps. A column added here would reach new databases but not existing ones, so changes
// belong in a further step. The counters row at the end must exist, because touchFeed updates it
// and does not insert it.
constexpr std::string_view kSchema = R"sql(
CREATE TABLE accounts(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  user_id TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL UNIQUE,
  contact TEXT NOT NULL,
  removed INTEGER NOT NULL DEFAULT 0);
CREATE TABLE codes(
  id TEXT PRIMARY KEY,
  account INTEGER NOT NULL,
  hash BLOB NOT NULL,
  expires INTEGER NOT NULL,
  used INTEGER NOT NULL DEFAULT 0);
CREATE TABLE devices(
  id TEXT PRIMARY KEY,
  account INTEGER NOT NULL,
  public_key BLOB NOT NULL,
  name TEXT NOT NULL,
  created INTEGER NOT NULL,
  removed INTEGER NOT NULL DEFAULT 0);
CREATE INDEX devices_by_account ON devices(account);
CREATE TABLE challenges(
  id TEXT PRIMARY KEY,
  device TEXT NOT NULL,
  value BLOB NOT NULL,
  expires INTEGER NOT NULL);
CREATE TABLE sessions(
  id TEXT PRIMARY KEY,
  device TEXT NOT NULL,
  hash BLOB NOT NULL,
  expires INTEGER NOT NULL);
CREATE INDEX sessions_by_device ON sessions(device);
CREATE TABLE zones(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  account INTEGER NOT NULL,
  name TEXT NOT NULL,
  seq INTEGER NOT NULL DEFAULT 0,
  UNIQUE(account, name));
CREATE TABLE records(
  zone INTEGER NOT NULL,
  name TEXT NOT NULL,
  type TEXT NOT NULL,
  fields TEXT NOT NULL,
  creator TEXT NOT NULL,
  modifier TEXT NOT NULL,
  created INTEGER NOT NULL,
  modified INTEGER NOT NULL,
  seq INTEGER NOT NULL,
  deleted INTEGER NOT NULL,
  PRIMARY KEY(zone, name)) WITHOUT ROWID;
CREATE INDEX records_by_change ON records(zone, seq);
CREATE TABLE feeds(
  account INTEGER NOT NULL,
  scope INTEGER NOT NULL,
  zone_owner TEXT NOT NULL,
  zone_name TEXT NOT NULL,
  seq INTEGER NOT NULL,
  deleted INTEGER NOT NULL,
  PRIMARY KEY(account, scope, zone_owner, zone_name)) WITHOUT ROWID;
CREATE INDEX feeds_by_change ON feeds(account, scope, seq);
CREATE TABLE counters(name TEXT PRIMARY KEY, value INTEGER NOT NULL);
INSERT INTO counters VALUES('feed', 0);
)sql";

// What the second version added: people's names, shares, invitations and
// assets. A first-version database takes it as it opens.
constexpr std::string_view kSchema2 = R"sql(
ALTER TABLE accounts ADD COLUMN given_name TEXT NOT NULL DEFAULT '';
ALTER TABLE accounts ADD COLUMN family_name TEXT NOT NULL DEFAULT '';
CREATE INDEX accounts_by_contact ON accounts(contact);
CREATE TABLE shares(
  zone INTEGER PRIMARY KEY,
  title TEXT NOT NULL,
  public_permission INTEGER NOT NULL,
  url_id TEXT NOT NULL UNIQUE);
CREATE TABLE participants(
  zone INTEGER NOT NULL,
  position INTEGER NOT NULL,
  account INTEGER NOT NULL,
  email TEXT NOT NULL,
  phone TEXT NOT NULL,
  role INTEGER NOT NULL,
  permission INTEGER NOT NULL,
  acceptance INTEGER NOT NULL,
  PRIMARY KEY(zone, position)) WITHOUT ROWID;
CREATE INDEX participants_by_account ON participants(account, acceptance);
CREATE TABLE invitations(
  id TEXT PRIMARY KEY,
  zone INTEGER NOT NULL,
  hash BLOB NOT NULL,
  permission INTEGER NOT NULL,
  created INTEGER NOT NULL,
  used_by INTEGER NOT NULL DEFAULT 0,
  revoked INTEGER NOT NULL DEFAULT 0);
CREATE INDEX invitations_by_zone ON invitations(zone);
CREATE TABLE former_members(
  owner INTEGER NOT NULL,
  zone_name TEXT NOT NULL,
  account INTEGER NOT NULL,
  PRIMARY KEY(owner, zone_name, account)) WITHOUT ROWID;
CREATE TABLE assets(
  hash TEXT PRIMARY KEY,
  size INTEGER NOT NULL,
  created INTEGER NOT NULL);
CREATE TABLE asset_refs(
  zone INTEGER NOT NULL,
  record TEXT NOT NULL,
  hash TEXT NOT NULL,
  PRIMARY KEY(zone, record, hash)) WITHOUT ROWID;
CREATE INDEX asset_refs_by_hash ON asset_refs(hash);
)sql";

// The third: whom an invitation was made for.
constexpr std::string_view kSchema3 = R"sql(
ALTER TABLE invitations ADD COLUMN contact TEXT NOT NULL DEFAULT '';
)sql";

// Whether the database's last failure was for want of room: a full disk,
// a spent quota, or the process's limit on the size of a file (which SQLite
// reports only as a failed write, its errno often gone by then).
bool outOfRoom(sqlite3* db) {
  // Reads the connection's most recent error, so it has to run before another call on the same
  // connection replaces it. The low byte of an extended code is the primary code, hence the masks
  // below.
  const int rc = sqlite3_extended_errcode(db);
  if ((rc & 0xff) == SQLITE_FULL) return true;
  if ((rc & 0xff) != SQLITE_IOERR) return false;
  const int err = sqlite3_system_errno(db);
  if (err == ENOSPC || err == EDQUOT || err == EFBIG) return true;
  // Past this point the system's error number has told nothing, so only a failed write is still a
  // candidate; a failed read or sync is reported as an ordinary error.
  if (rc != SQLITE_IOERR_WRITE) return false;
  rlimit size{};
  // A finite limit on file size is enough to call a failed write a lack of room; the file's actual
  // size is not compared with it.
  if (::getrlimit(RLIMIT_FSIZE, &size) == 0 && size.rlim_cur != RLIM_INFINITY) return true;
  struct statvfs fs{};
  const char* file = sqlite3_db_filename(db, "main");
  // Fewer than 1 MiB left on the file system counts as full. With 4096-byte blocks, 255 available
  // blocks make 1044480 bytes and give true, while 256 make 1048576 and give false.
  return file && ::statvfs(file, &fs) == 0 && fs.f_bavail * fs.f_frsize < (1u << 20);
}

// Builds an error from the connection's last failure and marks it kStoreFull when room ran out, so
// that callers can tell the two apart. A null `db` is what SQLite leaves when it could not
// allocate a connection at all; there is then no message to read.
base::Error sqliteError(sqlite3* db, std::string_view what) {
  std::string text = fmt::format("{}: {}", what, db ? sqlite3_errmsg(db) : "out of memory");
  return db && outOfRoom(db) ? base::Error(std::move(text), kStoreFull) : base::Error(std::move(text));
}

// A prepared statement in use: values bound in order, reset when done.
class Statement {
 public:
  // Borrows both pointers: the prepared statement belongs to the Connection, which finalizes it.
  // The object is one use of that statement, from the first bind to the destructor.
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  ~Statement() {
    // The reset ends the statement's hold on the database, even when rows were left unread, and
    // makes it ready to run again. Clearing the bindings drops SQLite's copies of the values, so a
    // later use cannot pick up an old one.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& bind(std::string_view text) {
    // SQLite counts parameters from 1, so the index is raised before use and the n-th call fills
    // the n-th question mark. SQLITE_TRANSIENT makes SQLite copy the bytes, so the argument may be
    // a temporary.
    sqlite3_bind_text(stmt_, ++index_, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& bind(const std::string& text) { return bind(std::string_view(text)); }
  // Needed for plain C strings: without it the language would prefer the built-in conversion from
  // pointer to bool, and the text would be stored as 1.
  Statement& bind(const char* text) { return bind(std::string_view(text)); }
  // Shares the running index with the bind calls, so the two mix freely in one chain. Its own name
  // is needed because text and bytes arrive in the same type, and SQLite keeps TEXT and BLOB
  // values apart when it compares them.
  Statement& blob(std::string_view bytes) {
    sqlite3_bind_blob(stmt_, ++index_, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& bind(std::int64_t n) {
    sqlite3_bind_int64(stmt_, ++index_, n);
    return *this;
  }
  // With both this and the 64-bit overload present, a plain int argument is ambiguous and does not
  // compile. That is why callers spell out std::int64_t for enums and limits.
  Statement& bind(bool b) { return bind(std::int64_t{b ? 1 : 0}); }

  // True with a row, false when done.
  base::Result<bool> step() {
    // After a row, the column getters read that row until the next step or the reset; values to be
    // kept must be copied out first, as text() does.
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return std::unexpected(sqliteError(db_, "the database refused a statement"));
  }
  base::Status run() {
    // For statements whose rows do not matter. It steps once, which completes an INSERT, UPDATE or
    // DELETE without RETURNING; how many rows were touched is not reported, so an UPDATE that
    // matches nothing also succeeds.
    auto r = step();
    if (!r) return std::unexpected(r.error());
    return {};
  }

  std::string text(int col) const {
    // Read as a blob with its length, so zero bytes inside a key or hash survive. SQLite gives a
    // null pointer for NULL and for a blob of no bytes, and both become an empty string; use
    // null() where the difference matters.
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_blob(stmt_, col));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col))) : std::string();
  }
  std::int64_t integer(int col) const { return sqlite3_column_int64(stmt_, col); }
  bool null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_;
  // Number of parameters bound so far. It starts at zero for each Statement object, which is why a
  // reused statement is bound again from its first parameter.
  int index_ = 0;
};

class SQLiteStore;

// One connection to the database, with its statements; `mu` is held for
// each transaction on it.
class Connection {
 public:
  explicit Connection(sqlite3* db) : db_(db) {}
  ~Connection() {
    // Statements go before the connection: sqlite3_close refuses to close a connection that still
    // has unfinalized ones, and the handle would stay open.
    for (auto& [text, stmt] : statements_) sqlite3_finalize(stmt);
    sqlite3_close(db_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs text directly, without the statement cache, and accepts several statements separated by
  // semicolons, which the schema texts need. The copy into a string supplies the terminating zero
  // that sqlite3_exec expects and a string_view does not promise.
  base::Status exec(std::string_view text) {
    char* message = nullptr;
    if (sqlite3_exec(db_, std::string(text).c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      // The message belongs to SQLite's allocator. It is copied into the error before sqlite3_free
      // releases it; freeing null does nothing.
      base::Error error(fmt::format("the database refused a statement: {}", message ? message : "unknown error"),
                        outOfRoom(db_) ? kStoreFull : 0);
      sqlite3_free(message);
      return std::unexpected(error);
    }
    return {};
  }

  // Looks the text up and prepares it on first use, so the tables it names must exist by then. The
  // same text yields the same underlying statement: two Statement objects for one text must not be
  // alive together, or the second would rebind and the first one's destructor would reset it
  // midway.
  Statement statement(std::string_view text) {
    auto it = statements_.find(text);
    if (it == statements_.end()) {
      sqlite3_stmt* stmt = nullptr;
      // The texts are constants of this file; a failure is a fault of it.
      if (sqlite3_prepare_v3(db_, text.data(), static_cast<int>(text.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                             nullptr) != SQLITE_OK) {
        fmt::print(stderr, "norvo-server: bad statement {}: {}\n", text, sqlite3_errmsg(db_));
        std::abort();
      }
      // The key is a copy, so the caller's text need not outlive the call.
      // SQLITE_PREPARE_PERSISTENT above tells SQLite that the statement will be kept for long.
      it = statements_.emplace(std::string(text), stmt).first;
    }
    return Statement(db_, it->second);
  }

  // Runs `work` in a transaction begun by `begin`, committed when it
  // succeeds and rolled back when not; with `mu` held.
  base::Status run(std::string_view begin, const std::function<base::Status(Transaction&)>& work);

  sqlite3* db() { return db_; }
  // The connections are opened with SQLITE_OPEN_NOMUTEX, so SQLite does no locking between threads
  // on them and this mutex is what keeps two threads off one connection. It is not recursive: work
  // running inside a transaction must not call write on the store again.
  std::mutex mu;

 private:
  sqlite3* db_;
  // Owns the prepared statements. std::less<> lets a string_view be looked up without first
  // building a std::string.
  std::map<std::string, sqlite3_stmt*, std::less<>> statements_;
};

// The operations a unit of work can use, for reads and writes alike. It holds a reference to the
// connection and lives on the stack of Connection::run, so work must not keep it after returning.
// A failed statement undoes its own changes only; those made before it are rolled back when the
// work returns the error, so errors have to be passed on.
class SQLiteTransaction final : public Transaction {
 public:
  explicit SQLiteTransaction(Connection& store) : store_(store) {}

  base::Result<Account> addAccount(const Account& account) override;
  base::Result<std::optional<Account>> accountByName(const std::string& name) override;
  base::Result<std::optional<Account>> accountByID(std::int64_t id) override;
  base::Result<std::optional<Account>> accountByUserID(const std::string& userID) override;
  base::Result<std::optional<Account>> accountByContact(const std::string& contact) override;
  base::Status removeAccount(std::int64_t id) override;
  base::Status releaseAccountName(std::int64_t id) override;
  base::Status addCode(const OneTimeSecret& code) override;
  base::Result<std::optional<OneTimeSecret>> code(const std::string& id) override;
  base::Status useCode(const std::string& id) override;
  base::Status addDevice(const Device& device) override;
  base::Result<std::optional<Device>> device(const std::string& id) override;
  base::Result<std::vector<Device>> devicesOf(std::int64_t account) override;
  base::Status removeDevice(const std::string& id) override;
  base::Status addChallenge(const OneTimeSecret& challenge) override;
  base::Result<std::optional<OneTimeSecret>> takeChallenge(const std::string& id) override;
  base::Status addSession(const Session& session) override;
  base::Result<std::optional<Session>> session(const std::string& id) override;
  base::Result<std::optional<SignedIn>> signedIn(const std::string& sessionID) override;
  base::Status dropExpired(std::int64_t now) override;
  base::Result<std::optional<Zone>> zone(std::int64_t account, const std::string& name) override;
  base::Result<std::vector<Zone>> zonesOf(std::int64_t account) override;
  base::Result<Zone> addZone(std::int64_t account, const std::string& name) override;
  base::Status removeZone(std::int64_t zone) override;
  base::Result<std::int64_t> reserveZoneSeq(std::int64_t zone, std::int64_t count) override;
  base::Result<std::optional<StoredRecord>> record(std::int64_t zone, const std::string& name) override;
  base::Result<std::vector<std::optional<StoredRecord>>> records(std::int64_t zone,
                                                                 const std::vector<const std::string*>& names) override;
  base::Status putRecord(std::int64_t zone, const StoredRecord& record) override;
  base::Status putRecordIf(std::int64_t zone, const StoredRecord& record, std::optional<std::int64_t> storedSeq) override;
  base::Result<WriteCheck> checkWrites(std::int64_t zone, std::int64_t after, std::int64_t last,
                                       std::int64_t account) override;
  base::Status touchZoneFeeds(const Zone& zone, const Account& owner, std::vector<std::int64_t>* members) override;
  // Every write transaction holds the database's write lock from its start.
  base::Result<bool> holdWrites() override { return true; }
  base::Result<std::vector<StoredRecord>> changes(std::int64_t zone, std::int64_t after, std::size_t limit) override;
  base::Status touchFeed(std::int64_t account, Scope scope, const std::string& zoneOwner,
                         const std::string& zoneName, bool deleted) override;
  base::Result<std::vector<FeedEntry>> feed(std::int64_t account, Scope scope, std::int64_t after,
                                            std::size_t limit) override;
  base::Result<std::int64_t> feedSeq() override;
  base::Result<std::optional<Share>> share(std::int64_t zone) override;
  base::Result<std::optional<Share>> shareByURL(const std::string& urlID) override;
  base::Status putShare(const Share& share) override;
  base::Status removeShare(std::int64_t zone) override;
  base::Result<std::vector<Participant>> participants(std::int64_t zone) override;
  base::Status setParticipants(std::int64_t zone, const std::vector<Participant>& people) override;
  base::Result<std::optional<Participant>> participation(std::int64_t zone, std::int64_t account) override;
  base::Result<std::vector<Zone>> sharedZonesOf(std::int64_t account) override;
  base::Result<std::optional<Zone>> zoneByID(std::int64_t zone) override;
  base::Status addInvitation(const Invitation& invitation) override;
  base::Result<std::optional<Invitation>> invitation(const std::string& id) override;
  base::Status useInvitation(const std::string& id, std::int64_t account) override;
  base::Status revokeInvitation(const std::string& id) override;
  base::Status revokeInvitationsFor(std::int64_t zone, const std::string& contact) override;
  base::Status addFormerMember(std::int64_t owner, const std::string& zoneName, std::int64_t account) override;
  base::Result<bool> formerMember(std::int64_t owner, const std::string& zoneName, std::int64_t account) override;
  base::Status forgetFormerMember(std::int64_t owner, const std::string& zoneName, std::int64_t account) override;
  base::Status addAsset(const Asset& asset) override;
  base::Result<std::optional<Asset>> asset(const std::string& hash) override;
  base::Status setAssetRefs(std::int64_t zone, const std::string& record,
                            const std::vector<std::string>& hashes) override;
  base::Result<bool> assetReferenced(const std::string& hash) override;
  base::Result<bool> assetVisibleTo(const std::string& hash, std::int64_t account) override;
  base::Result<std::vector<Asset>> unreferencedAssets(std::int64_t before, std::size_t limit) override;
  base::Status removeAsset(const std::string& hash) override;

 private:
  // Runs each statement with the one value bound.
  base::Status runEach(std::initializer_list<std::string_view> texts, std::int64_t value) {
    // Stops at the first failure and leaves the undoing of earlier statements to the surrounding
    // transaction.
    for (std::string_view text : texts) {
      if (auto s = sql(text).bind(value).run(); !s) return s;
    }
    return {};
  }
  Statement sql(std::string_view text);
  // Every row of a query, each made by `make`.
  template <class T, class Make>
  base::Result<std::vector<T>> rows(Statement& st, Make make) {
    // Rows are turned into values one at a time, since a step invalidates the row before it. An
    // error midway discards what was gathered; no rows give an empty vector, not an error.
    std::vector<T> out;
    while (true) {
      auto row = st.step();
      if (!row) return std::unexpected(row.error());
      if (!*row) return out;
      out.push_back(make(st));
    }
  }
  template <class T, class Make>
  base::Result<std::optional<T>> one(Statement& st, Make make) {
    // Looks at the first row and ignores further ones; the Statement's destructor in the caller
    // resets the query. Three outcomes stay apart: an error, an empty optional for no row, and a
    // value.
    auto row = st.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<T>();
    return std::optional<T>(make(st));
  }

  Connection& store_;
};

base::Status Connection::run(std::string_view begin, const std::function<base::Status(Transaction&)>& work) {
  // If the transaction cannot begin, for instance because the lock was not had in time, the work
  // is not run and there is nothing to roll back.
  if (auto s = statement(begin).run(); !s) return s;
  SQLiteTransaction tx(*this);
  base::Status result;
  // A throw inside the work must not leave the connection inside a
  // transaction that every later request would then join.
  try {
    result = work(tx);
  } catch (const std::exception& e) {
    result = base::fail(std::string("a transaction failed: ") + e.what());
  }
  if (result) {
    // A refused COMMIT turns a successful result into a failure, so the caller never hears of
    // success for changes that were not kept. The rollback below then ends the transaction that
    // may still be open.
    if (auto s = statement("COMMIT").run(); !s) result = s;
  }
  // The outcome is ignored on purpose: after errors such as a full disk SQLite may already have
  // rolled back by itself, and a second ROLLBACK is then refused. The error that matters has been
  // copied into `result` already.
  if (!result) (void)exec("ROLLBACK");
  return result;
}

// Owns the connections and picks one for each unit of work. Writes share one connection and its
// mutex; reads are spread over the readers.
class SQLiteStore final : public Store {
 public:
  explicit SQLiteStore(sqlite3* db) : writer_(db) {}

  base::Status write(const std::function<base::Status(Transaction&)>& work) override {
    std::lock_guard lock(writer_.mu);
    // IMMEDIATE takes the database's write lock before the work runs. Work that reads and then
    // writes therefore cannot find the data changed by another process in between, nor be refused
    // the lock halfway. This is also what lets holdWrites simply answer true.
    return writer_.run("BEGIN IMMEDIATE", work);
  }
  base::Status read(const std::function<base::Status(Transaction&)>& work) override {
    // Without readers, reads take turns with writes on the writer's connection.
    if (readers_.empty()) {
      std::lock_guard lock(writer_.mu);
      return writer_.run("BEGIN", work);
    }
    // A reader no one holds, else the next in turn.
    const std::size_t first = next_.fetch_add(1, std::memory_order_relaxed);
    // With four readers and a counter at 5, the readers tried are 1, 2, 3 and 0. If all are held,
    // the code below waits for reader 1, and since the counter moves on with each read, waiting
    // reads are spread as well.
    for (std::size_t k = 0; k < readers_.size(); ++k) {
      Connection& c = *readers_[(first + k) % readers_.size()];
      // A plain BEGIN takes no lock until the first read. From then on the transaction sees one
      // unchanging snapshot, even while the writer commits, so several queries in one piece of
      // work agree with each other.
      if (std::unique_lock held(c.mu, std::try_to_lock); held) return c.run("BEGIN", work);
    }
    Connection& c = *readers_[first % readers_.size()];
    std::lock_guard lock(c.mu);
    return c.run("BEGIN", work);
  }
  // The write lock is taken at the start here too, so this differs in nothing from write.
  base::Status writeLate(const std::function<base::Status(Transaction&)>& work) override { return write(work); }

  // Takes no mutex: openSQLiteStore calls it before the store is handed out, partly from inside a
  // write, where locking `mu` again would deadlock. In that case the text becomes part of the open
  // transaction.
  base::Status exec(std::string_view text) { return writer_.exec(text); }
  sqlite3* db() { return writer_.db(); }
  // Takes ownership of the connection. Call it during opening only, because read() walks the
  // vector without a lock.
  void addReader(sqlite3* db) { readers_.push_back(std::make_unique<Connection>(db)); }

 private:
  // Declared before the readers and so destroyed after them. SQLite folds the write-ahead log into
  // the database when the last connection closes, which a read-only connection cannot do.
  Connection writer_;
  std::vector<std::unique_ptr<Connection>> readers_;  // made at opening, then fixed
  // Only spreads the reads; its value guards no data, so relaxed ordering is enough.
  std::atomic<std::size_t> next_{0};
};

Statement SQLiteTransaction::sql(std::string_view text) { return store_.statement(text); }

// Relies on the column order id, user_id, name, contact, removed, given_name, family_name. The
// account queries below list their columns in exactly this order, and a column added to one must
// be added to all of them and here.
Account accountRow(const Statement& st) {
  return Account{st.integer(0), st.text(1), st.text(2), st.text(3), st.integer(4) != 0, st.text(5), st.text(6)};
}

Device deviceRow(const Statement& st) {
  return Device{st.text(0), st.integer(1), st.text(2), st.text(3), st.integer(4), st.integer(5) != 0};
}

// The nine columns shared by record, records and changes, in that order. The zone is not among
// them, since the caller named it in the query.
StoredRecord recordRow(const Statement& st) {
  return StoredRecord{st.text(0),    st.text(1),    st.text(2),    st.text(3),         st.text(4),
                      st.integer(5), st.integer(6), st.integer(7), st.integer(8) != 0};
}

// Fails when the user id or the name is taken. Removed accounts still hold theirs, until
// releaseAccountName frees the name.
base::Result<Account> SQLiteTransaction::addAccount(const Account& a) {
  auto st = sql("INSERT INTO accounts(user_id, name, contact, given_name, family_name) VALUES(?, ?, ?, ?, ?)");
  if (auto s = st.bind(a.userID).bind(a.name).bind(a.contact).bind(a.givenName).bind(a.familyName).run(); !s) {
    return std::unexpected(s.error());
  }
  Account out = a;
  // The last row id is kept per connection, and the write holds this one, so no other insert can
  // come between. AUTOINCREMENT starts ids at 1 and does not reuse them, which leaves 0 free to
  // mean no account in participants and invitations.
  out.id = sqlite3_last_insert_rowid(store_.db());
  out.removed = false;
  return out;
}

// Also finds removed accounts, as do the lookups by id and by user id; the caller has to look at
// `removed`.
base::Result<std::optional<Account>> SQLiteTransaction::accountByName(const std::string& name) {
  auto st = sql("SELECT id, user_id, name, contact, removed, given_name, family_name FROM accounts WHERE name = ?");
  st.bind(name);
  return one<Account>(st, accountRow);
}

base::Result<std::optional<Account>> SQLiteTransaction::accountByID(std::int64_t id) {
  auto st = sql("SELECT id, user_id, name, contact, removed, given_name, family_name FROM accounts WHERE id = ?");
  st.bind(id);
  return one<Account>(st, accountRow);
}

base::Result<std::optional<Account>> SQLiteTransaction::accountByUserID(const std::string& userID) {
  auto st = sql("SELECT id, user_id, name, contact, removed, given_name, family_name FROM accounts WHERE user_id = ?");
  st.bind(userID);
  return one<Account>(st, accountRow);
}

// Contacts are not unique, so the oldest account still in use, the one with the lowest id, is
// chosen. Unlike the other lookups this one leaves out removed accounts.
base::Result<std::optional<Account>> SQLiteTransaction::accountByContact(const std::string& contact) {
  auto st = sql(
      "SELECT id, user_id, name, contact, removed, given_name, family_name FROM accounts "
      "WHERE contact = ? AND removed = 0 ORDER BY id LIMIT 1");
  st.bind(contact);
  return one<Account>(st, accountRow);
}

// Marks the account and its devices as removed and deletes the sessions of all its devices, those
// removed earlier included. The rows stay, so ids held elsewhere still resolve; zones and records
// are not touched here.
base::Status SQLiteTransaction::removeAccount(std::int64_t id) {
  if (auto s = sql("UPDATE accounts SET removed = 1 WHERE id = ?").bind(id).run(); !s) return s;
  if (auto s = sql("DELETE FROM sessions WHERE device IN (SELECT id FROM devices WHERE account = ?)").bind(id).run();
      !s) {
    return s;
  }
  return sql("UPDATE devices SET removed = 1 WHERE account = ?").bind(id).run();
}

base::Status SQLiteTransaction::releaseAccountName(std::int64_t id) {
  // Renames the row so that the UNIQUE name can be given out again: account 7 named "ann" becomes
  // "ann (removed 7)". The id keeps two former holders of one name apart. An account that is not
  // marked removed is left alone, and the call still succeeds.
  return sql("UPDATE accounts SET name = name || ' (removed ' || id || ')' WHERE id = ? AND removed = 1").bind(id).run();
}

base::Status SQLiteTransaction::addCode(const OneTimeSecret& code) {
  return sql("INSERT INTO codes(id, account, hash, expires) VALUES(?, ?, ?, ?)")
      .bind(code.id)
      .bind(code.owner)
      .blob(code.hash)
      .bind(code.expires)
      .run();
}

// Returns used and expired codes as well, with their state; judging them is the caller's task. The
// check and useCode belong in one write, where nothing can change the code between them.
base::Result<std::optional<OneTimeSecret>> SQLiteTransaction::code(const std::string& id) {
  auto st = sql("SELECT id, account, hash, expires, used FROM codes WHERE id = ?");
  st.bind(id);
  return one<OneTimeSecret>(st, [](const Statement& s) {
    return OneTimeSecret{s.text(0), s.integer(1), "", s.text(2), s.integer(3), s.integer(4) != 0};
  });
}

base::Status SQLiteTransaction::useCode(const std::string& id) {
  return sql("UPDATE codes SET used = 1 WHERE id = ?").bind(id).run();
}

base::Status SQLiteTransaction::addDevice(const Device& d) {
  return sql("INSERT INTO devices(id, account, public_key, name, created) VALUES(?, ?, ?, ?, ?)")
      .bind(d.id)
      .bind(d.account)
      .blob(d.publicKey)
      .bind(d.name)
      .bind(d.created)
      .run();
}

base::Result<std::optional<Device>> SQLiteTransaction::device(const std::string& id) {
  auto st = sql("SELECT id, account, public_key, name, created, removed FROM devices WHERE id = ?");
  st.bind(id);
  return one<Device>(st, deviceRow);
}

// Devices still in use, oldest first, with the id settling equal times so that the order is
// stable. device() by contrast returns removed ones too.
base::Result<std::vector<Device>> SQLiteTransaction::devicesOf(std::int64_t account) {
  auto st = sql(
      "SELECT id, account, public_key, name, created, removed FROM devices WHERE account = ? AND removed = 0 "
      "ORDER BY created, id");
  st.bind(account);
  return rows<Device>(st, deviceRow);
}

base::Status SQLiteTransaction::removeDevice(const std::string& id) {
  // Deleting the sessions is what signs the device out at once. The device row stays, marked, so
  // its id cannot be registered again.
  if (auto s = sql("DELETE FROM sessions WHERE device = ?").bind(id).run(); !s) return s;
  return sql("UPDATE devices SET removed = 1 WHERE id = ?").bind(id).run();
}

base::Status SQLiteTransaction::addChallenge(const OneTimeSecret& c) {
  return sql("INSERT INTO challenges(id, device, value, expires) VALUES(?, ?, ?, ?)")
      .bind(c.id)
      .bind(c.device)
      .blob(c.hash)
      .bind(c.expires)
      .run();
}

// Reads a challenge and deletes it in the same transaction, so a second call finds nothing. It
// must run in a write. The deletion lasts only if the transaction commits: work that returns an
// error after this puts the challenge back. Expired challenges are returned too, with their time
// for the caller to compare.
base::Result<std::optional<OneTimeSecret>> SQLiteTransaction::takeChallenge(const std::string& id) {
  std::optional<OneTimeSecret> found;
  {
    auto st = sql("SELECT id, device, value, expires FROM challenges WHERE id = ?");
    st.bind(id);
    auto row = one<OneTimeSecret>(st, [](const Statement& s) {
      return OneTimeSecret{s.text(0), 0, s.text(1), s.text(2), s.integer(3), false};
    });
    if (!row) return row;
    // The inner block ends here so that the SELECT is reset before the DELETE runs on the same
    // table.
    found = std::move(*row);
  }
  if (found) {
    if (auto s = sql("DELETE FROM challenges WHERE id = ?").bind(id).run(); !s) return std::unexpected(s.error());
  }
  return found;
}

base::Status SQLiteTransaction::addSession(const Session& s) {
  return sql("INSERT INTO sessions(id, device, hash, expires) VALUES(?, ?, ?, ?)")
      .bind(s.id)
      .bind(s.device)
      .blob(s.hash)
      .bind(s.expires)
      .run();
}

// Fetches session, device and account with one query instead of three. A session whose device or
// account row is missing gives no result. Expiry and the two `removed` flags are returned, not
// tested, so the caller must check them.
base::Result<std::optional<SignedIn>> SQLiteTransaction::signedIn(const std::string& sessionID) {
  auto st = sql(
      "SELECT s.id, s.device, s.hash, s.expires, d.id, d.account, d.public_key, d.name, d.created, d.removed, a.id, "
      "a.user_id, a.name, a.contact, a.removed, a.given_name, a.family_name FROM sessions s JOIN devices d ON d.id = "
      "s.device JOIN accounts a ON a.id = d.account WHERE s.id = ?");
  st.bind(sessionID);
  return one<SignedIn>(st, [](const Statement& r) {
    // Column positions run on across the three tables: 0 to 3 are the session, 4 to 9 the device,
    // 10 to 16 the account. A column inserted in the SELECT shifts all the numbers after it.
    return SignedIn{Session{r.text(0), r.text(1), r.text(2), r.integer(3)},
                    Device{r.text(4), r.integer(5), r.text(6), r.text(7), r.integer(8), r.integer(9) != 0},
                    Account{r.integer(10), r.text(11), r.text(12), r.text(13), r.integer(14) != 0, r.text(15), r.text(16)}};
  });
}

base::Result<std::optional<Session>> SQLiteTransaction::session(const std::string& id) {
  auto st = sql("SELECT id, device, hash, expires FROM sessions WHERE id = ?");
  st.bind(id);
  return one<Session>(st, [](const Statement& s) { return Session{s.text(0), s.text(1), s.text(2), s.integer(3)}; });
}

base::Status SQLiteTransaction::dropExpired(std::int64_t now) {
  // Something that expires exactly at `now` counts as expired. With now = 200000, sessions and
  // challenges up to 200000 go, but codes only up to 113600. The cutoff is chosen by finding
  // "codes" in the text, so a new statement containing that word would get the later deletion as
  // well.
  for (std::string_view text : {"DELETE FROM sessions WHERE expires <= ?", "DELETE FROM challenges WHERE expires <= ?",
                                "DELETE FROM codes WHERE expires <= ?"}) {
    // Used or not, an expired code is only kept a day, to tell its user why.
    const std::int64_t before = text.find("codes") != std::string_view::npos ? now - 86400 : now;
    if (auto s = sql(text).bind(before).run(); !s) return s;
  }
  return {};
}

// Declared early because the zone queries use it ahead of its definition further down.
Zone zoneRow(const Statement& s);

base::Result<std::optional<Zone>> SQLiteTransaction::zone(std::int64_t account, const std::string& name) {
  auto st = sql("SELECT id, account, name, seq FROM zones WHERE account = ? AND name = ?");
  st.bind(account).bind(name);
  return one<Zone>(st, zoneRow);
}

base::Result<std::vector<Zone>> SQLiteTransaction::zonesOf(std::int64_t account) {
  auto st = sql("SELECT id, account, name, seq FROM zones WHERE account = ? ORDER BY name");
  st.bind(account);
  return rows<Zone>(st, zoneRow);
}

// A second zone of the same name in one account is refused by the UNIQUE constraint. The returned
// sequence number 0 repeats the column's default.
base::Result<Zone> SQLiteTransaction::addZone(std::int64_t account, const std::string& name) {
  if (auto s = sql("INSERT INTO zones(account, name) VALUES(?, ?)").bind(account).bind(name).run(); !s) {
    return std::unexpected(s.error());
  }
  return Zone{sqlite3_last_insert_rowid(store_.db()), account, name, 0};
}

base::Status SQLiteTransaction::removeZone(std::int64_t zone) {
  // The tables declare no foreign keys, so nothing is deleted along with the zone by itself; a new
  // table with rows per zone needs its own statement here or in removeShare. Feeds and former
  // members are left as they are, being keyed by the zone's name and not its id.
  if (auto s = removeShare(zone); !s) return s;
  return runEach({"DELETE FROM records WHERE zone = ?", "DELETE FROM asset_refs WHERE zone = ?",
                  "DELETE FROM zones WHERE id = ?"},
                 zone);
}

// Moves the zone's counter on by `count` and returns the last number of the reserved block. With
// the counter at 10 and a count of 3 it returns 13, and 11, 12 and 13 belong to the caller. A
// rollback gives the numbers back.
base::Result<std::int64_t> SQLiteTransaction::reserveZoneSeq(std::int64_t zone, std::int64_t count) {
  auto st = sql("UPDATE zones SET seq = seq + ? WHERE id = ? RETURNING seq");
  st.bind(count).bind(zone);
  auto row = st.step();
  if (!row) return std::unexpected(row.error());
  // No row came back because the UPDATE matched no zone, which must not pass for a reserved block.
  if (!*row) return base::fail("the zone is gone");
  return st.integer(0);
}

base::Result<std::optional<StoredRecord>> SQLiteTransaction::record(std::int64_t zone, const std::string& name) {
  auto st = sql(
      "SELECT name, type, fields, creator, modifier, created, modified, seq, deleted FROM records "
      "WHERE zone = ? AND name = ?");
  st.bind(zone).bind(name);
  return one<StoredRecord>(st, recordRow);
}

// Looks up many records with few queries. The result has one entry for each name, in the order
// asked, empty where the zone has no such record; deleted records are returned with their flag. An
// empty list runs no query.
base::Result<std::vector<std::optional<StoredRecord>>> SQLiteTransaction::records(
    std::int64_t zone, const std::vector<const std::string*>& names) {
  // A fixed number of names a statement, the last ones repeated to fill the
  // last, so that one prepared statement serves every batch.
  constexpr std::size_t kNames = 64;
  // Built once and then shared. The text must be identical on each call, because the connection
  // finds its prepared statement by it.
  static const std::string text = [] {
    std::string t =
        "SELECT name, type, fields, creator, modifier, created, modified, seq, deleted FROM records "
        "WHERE zone = ? AND name IN (?";
    for (std::size_t k = 1; k < kNames; ++k) t += ", ?";
    return t + ")";
  }();
  std::vector<std::optional<StoredRecord>> out(names.size());
  // Where each name is asked, a name asked twice at each place.
  std::unordered_multimap<std::string_view, std::size_t> asked;
  asked.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) asked.emplace(*names[i], i);
  for (std::size_t from = 0; from < names.size(); from += kNames) {
    auto st = sql(text);
    st.bind(zone);
    // With 70 names the first query takes names 0 to 63. The second takes 64 to 69 and then the
    // last name 58 more times; IN gives a repeated name's row once, so the filling adds no rows.
    for (std::size_t k = 0; k < kNames; ++k) st.bind(*names[std::min(from + k, names.size() - 1)]);
    while (true) {
      auto row = st.step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      StoredRecord r = recordRow(st);
      auto [first, last] = asked.equal_range(r.name);
      // Copied, not moved, because the same record may be wanted in several places.
      for (auto it = first; it != last; ++it) out[it->second] = r;
    }
  }
  return out;
}

// A version's columns after its zone and name, in the order the statements
// below name them.
Statement& bindVersion(Statement& st, const StoredRecord& r) {
  // Continues from wherever the statement's binding stands. That lets it serve the INSERTs, where
  // zone and name come before these eight values, and the UPDATE, where they follow.
  return st.bind(r.type).bind(r.fields).bind(r.creator).bind(r.modifier).bind(r.created).bind(r.modified).bind(r.seq).bind(
      r.deleted);
}

// Writes whether or not the record exists, replacing the whole row. One row is kept for each
// record, so a deletion is stored as a row with `deleted` set, which changes() can then pass on.
base::Status SQLiteTransaction::putRecord(std::int64_t zone, const StoredRecord& r) {
  auto st = sql(
      "INSERT OR REPLACE INTO records(zone, name, type, fields, creator, modifier, created, modified, seq, "
      "deleted) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  return bindVersion(st.bind(zone).bind(r.name), r).run();
}

// Writes only if the stored record is still as the caller last saw it: absent when `storedSeq` is
// empty, or at exactly that number. A lost race is not an error, as both statements then succeed
// without writing; checkWrites can reveal it by counting.
base::Status SQLiteTransaction::putRecordIf(std::int64_t zone, const StoredRecord& r,
                                            std::optional<std::int64_t> storedSeq) {
  if (!storedSeq) {
    auto st = sql(
        "INSERT INTO records(zone, name, type, fields, creator, modifier, created, modified, seq, deleted) "
        "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(zone, name) DO NOTHING");
    return bindVersion(st.bind(zone).bind(r.name), r).run();
  }
  auto st = sql(
      "UPDATE records SET type = ?, fields = ?, creator = ?, modifier = ?, created = ?, modified = ?, seq = ?, "
      "deleted = ? WHERE zone = ? AND name = ? AND seq = ?");
  // The new sequence number is bound among the version's values, the expected old one last.
  // Swapping them would compare against the number being written.
  return bindVersion(st, r).bind(zone).bind(r.name).bind(*storedSeq).run();
}

// Counts the zone's records numbered above `after` and up to `last`, and fetches the account's
// permission in the same query. If 11 to 13 were reserved for three conditional writes, after = 10
// and last = 13 give 3 when all were stored, and 2 when one was not.
base::Result<Transaction::WriteCheck> SQLiteTransaction::checkWrites(std::int64_t zone, std::int64_t after,
                                                                     std::int64_t last, std::int64_t account) {
  auto st = sql(
      "SELECT (SELECT count(*) FROM records WHERE zone = ? AND seq > ? AND seq <= ?), (SELECT permission FROM "
      "participants WHERE zone = ? AND account = ? AND acceptance = ? AND role <> ? LIMIT 1)");
  st.bind(zone).bind(after).bind(last).bind(zone).bind(account);
  st.bind(std::int64_t{static_cast<int>(Acceptance::accepted)}).bind(std::int64_t{static_cast<int>(Role::owner)});
  auto row = st.step();
  if (!row) return std::unexpected(row.error());
  // A SELECT without FROM yields exactly one row, so the columns can be read without testing for
  // its presence. The second is NULL when the account has no accepted, non-owner entry, and this
  // must stay apart from a permission stored as 0.
  WriteCheck out{st.integer(0), std::nullopt};
  if (!st.null(1)) out.permission = static_cast<Permission>(st.integer(1));
  return out;
}

// The records changed since `after`, oldest change first, deletions included. The caller goes on
// by passing the last number it received. A record written at 5 and again at 9 appears once, at 9,
// because its row was replaced.
base::Result<std::vector<StoredRecord>> SQLiteTransaction::changes(std::int64_t zone, std::int64_t after,
                                                                   std::size_t limit) {
  auto st = sql(
      "SELECT name, type, fields, creator, modifier, created, modified, seq, deleted FROM records "
      "WHERE zone = ? AND seq > ? ORDER BY seq LIMIT ?");
  st.bind(zone).bind(after).bind(static_cast<std::int64_t>(limit));
  return rows<StoredRecord>(st, recordRow);
}

// Notes that a zone changed, in one account's feed. A single counter numbers the entries of all
// accounts and scopes, so the numbers within one feed rise but have gaps.
base::Status SQLiteTransaction::touchFeed(std::int64_t account, Scope scope, const std::string& zoneOwner,
                                          const std::string& zoneName, bool deleted) {
  // SQLite makes the whole change of a RETURNING statement during the first step, so the counter
  // is already raised when the new value is read, though the statement is not run to its end.
  auto seq = sql("UPDATE counters SET value = value + 1 WHERE name = 'feed' RETURNING value");
  auto row = seq.step();
  if (!row) return std::unexpected(row.error());
  const std::int64_t next = seq.integer(0);
  // The key is account, scope and zone, so a newer entry replaces the older one: a zone touched at
  // 8 and again at 12 leaves only 12, and a reader is told once.
  return sql(
             "INSERT OR REPLACE INTO feeds(account, scope, zone_owner, zone_name, seq, deleted) "
             "VALUES(?, ?, ?, ?, ?, ?)")
      .bind(account)
      .bind(std::int64_t{static_cast<int>(scope)})
      .bind(zoneOwner)
      .bind(zoneName)
      .bind(next)
      .bind(deleted)
      .run();
}

// Enters a change in the owner's private feed and in the shared feed of each accepted member with
// an account. Accounts are added to the end of `members`, which is not cleared first and may be
// null. A zone without participants touches the owner's feed alone.
base::Status SQLiteTransaction::touchZoneFeeds(const Zone& zone, const Account& owner,
                                               std::vector<std::int64_t>* members) {
  NORVO_TRY(touchFeed(owner.id, Scope::privateScope, owner.userID, zone.name, false));
  auto people = participants(zone.id);
  if (!people) return std::unexpected(people.error());
  for (const Participant& p : *people) {
    // The owner has been dealt with above; entries with account 0 have no feed, and people who
    // have not accepted are not told of changes.
    if (p.role == Role::owner || p.account == 0 || p.acceptance != Acceptance::accepted) continue;
    NORVO_TRY(touchFeed(p.account, Scope::sharedScope, owner.userID, zone.name, false));
    if (members) members->push_back(p.account);
  }
  return {};
}

base::Result<std::vector<FeedEntry>> SQLiteTransaction::feed(std::int64_t account, Scope scope, std::int64_t after,
                                                             std::size_t limit) {
  auto st = sql(
      "SELECT zone_owner, zone_name, seq, deleted FROM feeds WHERE account = ? AND scope = ? AND seq > ? "
      "ORDER BY seq LIMIT ?");
  st.bind(account).bind(std::int64_t{static_cast<int>(scope)}).bind(after).bind(static_cast<std::int64_t>(limit));
  return rows<FeedEntry>(st, [](const Statement& s) {
    return FeedEntry{s.text(0), s.text(1), s.integer(2), s.integer(3) != 0};
  });
}

// The newest number given out in any feed, or 0 if the counter row is missing.
base::Result<std::int64_t> SQLiteTransaction::feedSeq() {
  auto st = sql("SELECT value FROM counters WHERE name = 'feed'");
  auto row = st.step();
  if (!row) return std::unexpected(row.error());
  return *row ? st.integer(0) : 0;
}

Zone zoneRow(const Statement& s) { return Zone{s.integer(0), s.integer(1), s.text(2), s.integer(3)}; }

// Enums are stored as their numbers here and in participants and invitations. Renumbering the
// enumerators would change the meaning of rows already written.
Share shareRow(const Statement& s) {
  return Share{s.integer(0), s.text(1), static_cast<Permission>(s.integer(2)), s.text(3)};
}

Participant participantRow(const Statement& s) {
  return Participant{s.integer(0), s.text(1), s.text(2), static_cast<Role>(s.integer(3)),
                     static_cast<Permission>(s.integer(4)), static_cast<Acceptance>(s.integer(5))};
}

base::Result<std::optional<Share>> SQLiteTransaction::share(std::int64_t zone) {
  auto st = sql("SELECT zone, title, public_permission, url_id FROM shares WHERE zone = ?");
  st.bind(zone);
  return one<Share>(st, shareRow);
}

base::Result<std::optional<Share>> SQLiteTransaction::shareByURL(const std::string& urlID) {
  auto st = sql("SELECT zone, title, public_permission, url_id FROM shares WHERE url_id = ?");
  st.bind(urlID);
  return one<Share>(st, shareRow);
}

// Replaces the zone's share if there is one. The URL id is unique too, and REPLACE removes
// whatever row clashes, so it must be new or already this zone's; otherwise another zone's share
// would disappear.
base::Status SQLiteTransaction::putShare(const Share& share) {
  return sql("INSERT OR REPLACE INTO shares(zone, title, public_permission, url_id) VALUES(?, ?, ?, ?)")
      .bind(share.zone)
      .bind(share.title)
      .bind(std::int64_t{static_cast<int>(share.publicPermission)})
      .bind(share.urlID)
      .run();
}

// Ends sharing altogether: the people and the invitations, open or used, go with the share.
// removeZone relies on this for its own clearing up.
base::Status SQLiteTransaction::removeShare(std::int64_t zone) {
  return runEach({"DELETE FROM shares WHERE zone = ?", "DELETE FROM participants WHERE zone = ?",
                  "DELETE FROM invitations WHERE zone = ?"},
                 zone);
}

base::Result<std::vector<Participant>> SQLiteTransaction::participants(std::int64_t zone) {
  auto st = sql(
      "SELECT account, email, phone, role, permission, acceptance FROM participants WHERE zone = ? ORDER BY position");
  st.bind(zone);
  return rows<Participant>(st, participantRow);
}

// Replaces the whole list; an empty one leaves the zone without participants. Positions are given
// afresh from 0 in the order passed, and participants() returns them in that order.
base::Status SQLiteTransaction::setParticipants(std::int64_t zone, const std::vector<Participant>& people) {
  if (auto s = sql("DELETE FROM participants WHERE zone = ?").bind(zone).run(); !s) return s;
  std::int64_t position = 0;
  for (const Participant& p : people) {
    auto s = sql("INSERT INTO participants(zone, position, account, email, phone, role, permission, acceptance) "
                 "VALUES(?, ?, ?, ?, ?, ?, ?, ?)")
                 .bind(zone)
                 .bind(position++)
                 .bind(p.account)
                 .bind(p.email)
                 .bind(p.phone)
                 .bind(std::int64_t{static_cast<int>(p.role)})
                 .bind(std::int64_t{static_cast<int>(p.permission)})
                 .bind(std::int64_t{static_cast<int>(p.acceptance)})
                 .run();
    if (!s) return s;
  }
  return {};
}

// The first entry of this account in the zone, whatever its role or acceptance, so the caller must
// check both before granting anything.
base::Result<std::optional<Participant>> SQLiteTransaction::participation(std::int64_t zone, std::int64_t account) {
  auto st = sql(
      "SELECT account, email, phone, role, permission, acceptance FROM participants "
      "WHERE zone = ? AND account = ? ORDER BY position LIMIT 1");
  st.bind(zone).bind(account);
  return one<Participant>(st, participantRow);
}

// Zones of others that the account has joined, chosen by the same test as in touchZoneFeeds:
// accepted and not the owner. The account in each result is the zone's owner, not the one asked
// for.
base::Result<std::vector<Zone>> SQLiteTransaction::sharedZonesOf(std::int64_t account) {
  auto st = sql(
      "SELECT z.id, z.account, z.name, z.seq FROM participants p JOIN zones z ON z.id = p.zone "
      "WHERE p.account = ? AND p.acceptance = ? AND p.role != ? ORDER BY z.account, z.name");
  st.bind(account)
      .bind(std::int64_t{static_cast<int>(Acceptance::accepted)})
      .bind(std::int64_t{static_cast<int>(Role::owner)});
  return rows<Zone>(st, zoneRow);
}

base::Result<std::optional<Zone>> SQLiteTransaction::zoneByID(std::int64_t zone) {
  auto st = sql("SELECT id, account, name, seq FROM zones WHERE id = ?");
  st.bind(zone);
  return one<Zone>(st, zoneRow);
}

base::Status SQLiteTransaction::addInvitation(const Invitation& i) {
  return sql("INSERT INTO invitations(id, zone, hash, permission, created, contact) VALUES(?, ?, ?, ?, ?, ?)")
      .bind(i.id)
      .bind(i.zone)
      .blob(i.hash)
      .bind(std::int64_t{static_cast<int>(i.permission)})
      .bind(i.created)
      .bind(i.contact)
      .run();
}

// Used and revoked invitations are returned as well, with `used_by` as 0 while nobody has taken
// one up.
base::Result<std::optional<Invitation>> SQLiteTransaction::invitation(const std::string& id) {
  auto st =
      sql("SELECT id, zone, hash, permission, created, used_by, revoked, contact FROM invitations WHERE id = ?");
  st.bind(id);
  return one<Invitation>(st, [](const Statement& s) {
    return Invitation{s.text(0),    s.integer(1), s.text(2),           static_cast<Permission>(s.integer(3)),
                      s.integer(4), s.integer(5), s.integer(6) != 0, s.text(7)};
  });
}

// Records who took the invitation up without testing whether it was free. The caller must have
// checked that with invitation() inside the same write.
base::Status SQLiteTransaction::useInvitation(const std::string& id, std::int64_t account) {
  return sql("UPDATE invitations SET used_by = ? WHERE id = ?").bind(account).bind(id).run();
}

base::Status SQLiteTransaction::revokeInvitation(const std::string& id) {
  return sql("UPDATE invitations SET revoked = 1 WHERE id = ?").bind(id).run();
}

// Touches only invitations nobody has used, so the record of one already taken up stays as it was.
// Finding none is a success.
base::Status SQLiteTransaction::revokeInvitationsFor(std::int64_t zone, const std::string& contact) {
  return sql("UPDATE invitations SET revoked = 1 WHERE zone = ? AND contact = ? AND used_by = 0")
      .bind(zone)
      .bind(contact)
      .run();
}

// Keyed by owner and zone name, not by zone id, so the note outlives the zone and also applies to
// a later zone of that name. Adding it twice changes nothing.
base::Status SQLiteTransaction::addFormerMember(std::int64_t owner, const std::string& zoneName, std::int64_t account) {
  return sql("INSERT OR IGNORE INTO former_members(owner, zone_name, account) VALUES(?, ?, ?)")
      .bind(owner)
      .bind(zoneName)
      .bind(account)
      .run();
}

base::Result<bool> SQLiteTransaction::formerMember(std::int64_t owner, const std::string& zoneName,
                                                   std::int64_t account) {
  auto st = sql("SELECT 1 FROM former_members WHERE owner = ? AND zone_name = ? AND account = ?");
  st.bind(owner).bind(zoneName).bind(account);
  // The step's own answer is the result: a row means true, none means false, and an error is
  // passed on.
  return st.step();
}

base::Status SQLiteTransaction::forgetFormerMember(std::int64_t owner, const std::string& zoneName,
                                                   std::int64_t account) {
  return sql("DELETE FROM former_members WHERE owner = ? AND zone_name = ? AND account = ?")
      .bind(owner)
      .bind(zoneName)
      .bind(account)
      .run();
}

// Adding a known hash again replaces its row, so its creation time starts anew and
// unreferencedAssets leaves it alone for longer.
base::Status SQLiteTransaction::addAsset(const Asset& a) {
  return sql("INSERT OR REPLACE INTO assets(hash, size, created) VALUES(?, ?, ?)")
      .bind(a.hash)
      .bind(a.size)
      .bind(a.created)
      .run();
}

base::Result<std::optional<Asset>> SQLiteTransaction::asset(const std::string& hash) {
  auto st = sql("SELECT hash, size, created FROM assets WHERE hash = ?");
  st.bind(hash);
  return one<Asset>(st, [](const Statement& s) { return Asset{s.text(0), s.integer(1), s.integer(2)}; });
}

// Makes the record's references exactly the given list; an empty list removes them all. It has to
// accompany changes to a record's assets, since the visibility and clean-up queries look at these
// rows and not at the record's fields.
base::Status SQLiteTransaction::setAssetRefs(std::int64_t zone, const std::string& record,
                                             const std::vector<std::string>& hashes) {
  if (auto s = sql("DELETE FROM asset_refs WHERE zone = ? AND record = ?").bind(zone).bind(record).run(); !s) return s;
  for (const std::string& h : hashes) {
    // A record may name the same asset twice; IGNORE keeps one row instead of failing on the key.
    auto s = sql("INSERT OR IGNORE INTO asset_refs(zone, record, hash) VALUES(?, ?, ?)").bind(zone).bind(record).bind(h).run();
    if (!s) return s;
  }
  return {};
}

base::Result<bool> SQLiteTransaction::assetReferenced(const std::string& hash) {
  auto st = sql("SELECT 1 FROM asset_refs WHERE hash = ? LIMIT 1");
  st.bind(hash);
  return st.step();
}

// True when some zone that refers to the asset belongs to the account or has it as an accepted
// participant. An asset no record refers to is visible to nobody, not even to the account that
// added it.
base::Result<bool> SQLiteTransaction::assetVisibleTo(const std::string& hash, std::int64_t account) {
  auto st = sql(
      "SELECT 1 FROM asset_refs r JOIN zones z ON z.id = r.zone WHERE r.hash = ? AND (z.account = ? OR EXISTS "
      "(SELECT 1 FROM participants p WHERE p.zone = z.id AND p.account = ? AND p.acceptance = ?)) LIMIT 1");
  st.bind(hash).bind(account).bind(account).bind(std::int64_t{static_cast<int>(Acceptance::accepted)});
  return st.step();
}

// Candidates for clean-up, at most `limit` at a time and in no set order. The age test spares an
// asset just added whose record has not been written yet, so `before` should lie well in the past.
base::Result<std::vector<Asset>> SQLiteTransaction::unreferencedAssets(std::int64_t before, std::size_t limit) {
  auto st = sql(
      "SELECT a.hash, a.size, a.created FROM assets a WHERE a.created < ? "
      "AND NOT EXISTS (SELECT 1 FROM asset_refs r WHERE r.hash = a.hash) LIMIT ?");
  st.bind(before).bind(static_cast<std::int64_t>(limit));
  return rows<Asset>(st, [](const Statement& s) { return Asset{s.text(0), s.integer(1), s.integer(2)}; });
}

// Deletes the table's row alone; neither references nor stored contents are touched here. Run in
// the same write as the check for references, it leaves no gap for a new one to appear.
base::Status SQLiteTransaction::removeAsset(const std::string& hash) {
  return sql("DELETE FROM assets WHERE hash = ?").bind(hash).run();
}

}  // namespace

// Reads that go on side by side; each reader keeps its own page cache.
constexpr int kReaders = 4;

// Opens in a fixed order: create the file, look at it without writing, switch the journal, set the
// connection up, bring the tables up to date, then add the readers. Failures up to the readers end
// the opening with an error.
base::Result<std::unique_ptr<Store>> openSQLiteStore(const std::string& path) {
  // Made here with its mode, so the database is never readable by others,
  // not even for a moment; an existing file keeps its bytes.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  // O_NOFOLLOW makes a symbolic link at this path fail here too.
  if (fd < 0) return base::fail(fmt::format("the database {} cannot be opened: {}", path, std::strerror(errno)));
  ::close(fd);

  sqlite3* db = nullptr;
  // No SQLITE_OPEN_CREATE, since the file exists by now. NOMUTEX leaves the locking between
  // threads to Connection's mutex.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    base::Error error = sqliteError(db, fmt::format("the database {} cannot be opened", path));
    // SQLite usually hands back a handle even when opening fails. It carries the message, so the
    // error is built first, and it must still be closed.
    sqlite3_close(db);
    return std::unexpected(error);
  }
  // The store owns the connection from here on, so the returns below need not close it.
  auto store = std::make_unique<SQLiteStore>(db);
  // Results now carry more than the primary code, which is why useWriteAheadLog masks them before
  // comparing.
  sqlite3_extended_result_codes(db, 1);
  // Statements wait up to ten seconds for another connection's lock before they report busy.
  sqlite3_busy_timeout(db, 10000);
  // A read first: a file that is not a database fails here, before anything
  // could write to it.
  int version = 0;
  {
    sqlite3_stmt* st = nullptr;
    // Reading sqlite_master makes SQLite parse the file's header. A new, empty file passes, with
    // version 0 and a count of 0.
    if (sqlite3_prepare_v2(db, "SELECT (SELECT user_version FROM pragma_user_version), count(*) FROM sqlite_master", -1,
                           &st, nullptr) != SQLITE_OK ||
        sqlite3_step(st) != SQLITE_ROW) {
      base::Error error = sqliteError(db, fmt::format("the database {} cannot be opened", path));
      // Must come before the return, as the store's destructor cannot close a connection with a
      // statement outstanding. Finalizing null is harmless.
      sqlite3_finalize(st);
      return std::unexpected(error);
    }
    version = sqlite3_column_int(st, 0);
    const int tables = sqlite3_column_int(st, 1);
    sqlite3_finalize(st);
    // This program sets the version in the same transaction as its tables, so tables with version
    // 0 cannot be its own.
    if (version == 0 && tables != 0) {
      return base::fail(fmt::format("the database {} holds another program's tables", path));
    }
  }
  // Like the check above, this comes before the switch to the write-ahead log, which changes the
  // file, so a refused database is left as it was found.
  if (version > kSchemaVersion) {
    return base::fail(fmt::format("the database {} was written by a newer norvo-server (schema {})", path, version));
  }
  // Each commit is synced to the disk before it is answered: a sync service
  // must not lose what it told a device it kept. The one connection keeps
  // up to 64 MiB of pages: with SQLite's 2 MiB, every read of a large zone
  // fetched each page from the file again.
  if (useWriteAheadLog(db) != SQLITE_OK) {
    return base::fail(fmt::format("the database {} cannot be opened", path), sqliteError(db, "its journal"));
  }
  // These settings belong to the connection, not the file, and are made again at each opening. A
  // negative cache size is in KiB: 65536 KiB are 64 MiB. They stand outside a transaction because
  // SQLite ignores a change of foreign_keys inside one.
  for (std::string_view pragma : {"PRAGMA synchronous=FULL", "PRAGMA foreign_keys=ON", "PRAGMA cache_size=-65536"}) {
    if (auto s = store->exec(pragma); !s) {
      return base::fail(fmt::format("the database {} cannot be opened", path), s.error());
    }
  }
  // The version read earlier only decides whether to take the write lock at all; a database
  // already up to date skips it.
  if (version < kSchemaVersion) {
    auto made = store->write([&](Transaction&) -> base::Status {
      // Another process (the operator's command beside a starting server)
      // may have set the database up meanwhile.
      sqlite3_stmt* st = nullptr;
      sqlite3_prepare_v2(store->db(), "PRAGMA user_version", -1, &st, nullptr);
      // Read again under the write lock, where it can no longer change. If two processes both saw
      // 0, the second finds 3 here and skips all the steps, which would otherwise fail on tables
      // that exist.
      const int now = st && sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int(st, 0) : 0;
      sqlite3_finalize(st);
      // The steps build on each other and run in order: version 0 takes all three, version 1 the
      // second and third, version 2 the third alone.
      if (now == 0) {
        if (auto s = store->exec(kSchema); !s) return s;
      }
      if (now < 2) {
        if (auto s = store->exec(kSchema2); !s) return s;
      }
      if (now < 3) {
        if (auto s = store->exec(kSchema3); !s) return s;
      }
      return store->exec(fmt::format("PRAGMA user_version={}", kSchemaVersion));
    });
    if (!made) return base::fail(fmt::format("the database {} cannot be set up", path), made.error());
  }
  // The readers, once the tables are there. Read-only, so that a write
  // slipped into a read fails at once instead of racing the writer; one
  // that cannot be opened leaves its reads to the others (or the writer).
  for (int k = 0; k < kReaders; ++k) {
    sqlite3* reader = nullptr;
    if (sqlite3_open_v2(path.c_str(), &reader, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
      // A failed opening can still leave a handle, which is closed here; closing null does
      // nothing.
      sqlite3_close(reader);
      break;
    }
    sqlite3_extended_result_codes(reader, 1);
    sqlite3_busy_timeout(reader, 10000);
    // 16 MiB for each reader, so four of them add up to 64 MiB at most. The result is not looked
    // at because the setting affects speed alone.
    sqlite3_exec(reader, "PRAGMA cache_size=-16384", nullptr, nullptr, nullptr);
    store->addReader(reader);
  }
  return std::unique_ptr<Store>(std::move(store));
}

}  // namespace norvo::server::store
