// What the PostgreSQL stores share: one connection with the statements it
// has prepared, results read in binary form, and statements whose values
// are always bound as parameters, never spliced into the SQL text.
#pragma once

#include <arpa/inet.h>
#include <endian.h>
#include <libpq-fe.h>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/error.h"
#include "server/store/store.h"

namespace norvo::server::store::pg {

inline constexpr Oid kByteaOid = 17;

// A failure the caller may retry: the server is restarting or the
// connection broke.
inline bool transientState(std::string_view sqlstate) {
  return sqlstate.starts_with("08") || sqlstate.starts_with("57P") || sqlstate == "40001" || sqlstate == "40P01" ||
         sqlstate == "53300";
}

inline base::Error unavailable() { return base::Error("the database cannot be reached", kStoreUnavailable); }

class Rows {
 public:
  explicit Rows(PGresult* r = nullptr) : r_(r) {}
  ~Rows() { PQclear(r_); }
  Rows(Rows&& o) noexcept : r_(std::exchange(o.r_, nullptr)) {}
  Rows& operator=(Rows&& o) noexcept {
    std::swap(r_, o.r_);
    return *this;
  }
  PGresult* get() const { return r_; }
  int size() const { return PQntuples(r_); }
  std::string text(int row, int col) const {
    return std::string(PQgetvalue(r_, row, col), static_cast<std::size_t>(PQgetlength(r_, row, col)));
  }
  // Results come in binary form: integers in network order.
  std::int64_t integer(int row, int col) const {
    const char* p = PQgetvalue(r_, row, col);
    switch (PQgetlength(r_, row, col)) {
      case 8: {
        std::uint64_t v = 0;
        std::memcpy(&v, p, 8);
        return static_cast<std::int64_t>(be64toh(v));
      }
      case 4: {
        std::uint32_t v = 0;
        std::memcpy(&v, p, 4);
        return static_cast<std::int32_t>(ntohl(v));
      }
      case 2: {
        std::uint16_t v = 0;
        std::memcpy(&v, p, 2);
        return static_cast<std::int16_t>(ntohs(v));
      }
      default: return 0;
    }
  }

 private:
  PGresult* r_;
};

// A statement and its values, as the server is sent it.
struct Statement {
  std::string text;
  std::vector<std::string> values;
  std::vector<int> formats;
  std::vector<Oid> types;
  // For a queued statement whose rows are wanted all the same: given them
  // when they arrive, with the statement waited for after it.
  std::function<void(const Rows&)> sink;
};

// One connection with the statements it has prepared, and those queued to
// go with the next one.
class Connection {
 public:
  explicit Connection(PGconn* c) : c_(c) {}
  ~Connection() { PQfinish(c_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  PGconn* get() { return c_; }

  // A broken connection is made again before a transaction starts. One the
  // server closed while it idled (a restart) has said so: reading what
  // waits shows it without a round trip.
  bool healthy() {
    if (!broken_ && PQstatus(c_) == CONNECTION_OK && PQconsumeInput(c_) && PQstatus(c_) == CONNECTION_OK) return true;
    PQreset(c_);
    prepared_.clear();
    deferred_.clear();
    broken_ = false;
    return PQstatus(c_) == CONNECTION_OK;
  }

  // Queues a statement whose answer nobody waits for: it travels in one
  // round trip with the next statement that is waited for. A failure shows
  // there, and fails the transaction as it would have at once.
  void defer(Statement s) { deferred_.push_back(std::move(s)); }
  // Forgets what was queued (the transaction is rolled back).
  void discardDeferred() { deferred_.clear(); }

  // Runs one statement without parameters (BEGIN, COMMIT, ROLLBACK, LISTEN).
  base::Status exec(std::string_view text) {
    if (!deferred_.empty()) {
      auto r = pipeline(Statement{std::string(text), {}, {}, {}, {}});
      if (!r) return std::unexpected(r.error());
      return {};
    }
    Rows r(PQexec(c_, std::string(text).c_str()));
    return check(r, PQresultStatus(r.get()));
  }

  base::Result<Rows> run(Statement s) {
    if (!deferred_.empty()) return pipeline(std::move(s));
    auto name = preparedName(s);
    if (!name) return std::unexpected(name.error());
    Args args(s);
    Rows r(PQexecPrepared(c_, name->c_str(), args.count(), args.ptrs.data(), args.lengths.data(), s.formats.data(), 1));
    if (auto st = check(r, PQresultStatus(r.get())); !st) return std::unexpected(st.error());
    return r;
  }

 private:
  struct Args {
    explicit Args(const Statement& s) {
      for (const std::string& v : s.values) {
        ptrs.push_back(v.c_str());
        lengths.push_back(static_cast<int>(v.size()));
      }
    }
    int count() const { return static_cast<int>(ptrs.size()); }
    std::vector<const char*> ptrs;
    std::vector<int> lengths;
  };

  base::Result<std::string> preparedName(const Statement& s) {
    auto it = prepared_.find(s.text);
    if (it != prepared_.end()) return it->second;
    std::string name = fmt::format("n{}", prepared_.size());
    Rows made(PQprepare(c_, name.c_str(), s.text.c_str(), static_cast<int>(s.types.size()), s.types.data()));
    if (auto st = check(made, PQresultStatus(made.get())); !st) return std::unexpected(st.error());
    prepared_.emplace(s.text, name);
    return name;
  }

  // Sends the queued statements and `last` in one pipeline and reads every
  // answer; the answer of `last`, or the first failure.
  base::Result<Rows> pipeline(Statement last) {
    std::vector<Statement> all = std::exchange(deferred_, {});
    all.push_back(std::move(last));
    if (!PQenterPipelineMode(c_)) return std::unexpected(unavailable());
    struct Sent {
      const Statement* statement;
      bool preparing;
    };
    std::vector<Sent> sent;
    bool sendFailed = false;
    for (const Statement& s : all) {
      auto it = prepared_.find(s.text);
      if (it == prepared_.end()) {
        it = prepared_.emplace(s.text, fmt::format("n{}", prepared_.size())).first;
        if (!PQsendPrepare(c_, it->second.c_str(), s.text.c_str(), static_cast<int>(s.types.size()), s.types.data())) {
          sendFailed = true;
          break;
        }
        sent.push_back({&s, true});
      }
      Args args(s);
      if (!PQsendQueryPrepared(c_, it->second.c_str(), args.count(), args.ptrs.data(), args.lengths.data(),
                               s.formats.data(), 1)) {
        sendFailed = true;
        break;
      }
      sent.push_back({&s, false});
    }
    if (sendFailed || !PQpipelineSync(c_)) {
      broken_ = true;  // what was sent is unread: the connection is made again before its next use
      return std::unexpected(unavailable());
    }
    base::Result<Rows> answer = Rows();
    for (const Sent& one : sent) {
      Rows r(PQgetResult(c_));
      if (!r.get()) {
        broken_ = true;
        return std::unexpected(unavailable());
      }
      const ExecStatusType status = PQresultStatus(r.get());
      while (PGresult* more = PQgetResult(c_)) PQclear(more);  // each answer ends with a null
      const bool done = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
      if (!done && one.preparing) prepared_.erase(one.statement->text);
      if (!done && answer && status != PGRES_PIPELINE_ABORTED) answer = std::unexpected(check(r, status).error());
      if (done && answer && !one.preparing && one.statement->sink) one.statement->sink(r);
      if (done && answer && &one == &sent.back()) answer = std::move(r);
    }
    Rows sync(PQgetResult(c_));
    if (PQresultStatus(sync.get()) != PGRES_PIPELINE_SYNC || !PQexitPipelineMode(c_)) {
      broken_ = true;
      return std::unexpected(unavailable());
    }
    return answer;
  }

  base::Status check(const Rows& r, ExecStatusType status) {
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return {};
    const char* state = r.get() ? PQresultErrorField(r.get(), PG_DIAG_SQLSTATE) : nullptr;
    if (PQstatus(c_) != CONNECTION_OK || (state && transientState(state))) return std::unexpected(unavailable());
    const char* message = r.get() ? PQresultErrorField(r.get(), PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    // NV001: a check the store sent with its writes (norvo_expect) failed.
    if (state && std::string_view(state) == "NV001") {
      return std::unexpected(base::Error(message ? message : "a write's check failed", kStoreReadsChanged));
    }
    // 53100: the server's disk is full.
    return std::unexpected(base::Error(
        fmt::format("the database refused a statement: {}", message ? message : PQerrorMessage(c_)),
        state && std::string_view(state) == "53100" ? kStoreFull : 0));
  }

  PGconn* c_;
  bool broken_ = false;
  std::map<std::string, std::string, std::less<>> prepared_;
  std::vector<Statement> deferred_;
};

// A statement with its values, bound in order ($1, $2, …); run once.
class Query {
 public:
  Query(Connection& c, std::string_view text) : c_(c), s_{std::string(text), {}, {}, {}, {}} {}
  Query& bind(std::string value) {
    s_.values.push_back(std::move(value));
    s_.formats.push_back(0);
    s_.types.push_back(0);
    return *this;
  }
  Query& bind(const char* value) { return bind(std::string(value)); }
  Query& bind(std::int64_t n) { return bind(std::to_string(n)); }
  Query& bind(bool b) { return bind(std::int64_t{b ? 1 : 0}); }
  Query& bind(int n) { return bind(std::int64_t{n}); }
  // Raw bytes (hashes, keys) travel as binary bytea.
  Query& blob(std::string bytes) {
    s_.values.push_back(std::move(bytes));
    s_.formats.push_back(1);
    s_.types.push_back(kByteaOid);
    return *this;
  }
  base::Result<Rows> rows() { return c_.run(std::move(s_)); }
  base::Status run() {
    auto r = rows();
    if (!r) return std::unexpected(r.error());
    return {};
  }
  base::Result<bool> any() {
    auto r = rows();
    if (!r) return std::unexpected(r.error());
    return r->size() > 0;
  }
  // Sent with the next statement whose answer is waited for.
  base::Status defer() {
    c_.defer(std::move(s_));
    return {};
  }
  // The same, with its rows given to `sink` when they come.
  base::Status defer(std::function<void(const Rows&)> sink) {
    s_.sink = std::move(sink);
    return defer();
  }

 private:
  Connection& c_;
  Statement s_;
};

template <class T, class Make>
inline base::Result<std::vector<T>> all(Query q, Make make) {
  auto r = q.rows();
  if (!r) return std::unexpected(r.error());
  std::vector<T> out;
  for (int i = 0; i < r->size(); ++i) out.push_back(make(*r, i));
  return out;
}

template <class T, class Make>
inline base::Result<std::optional<T>> one(Query q, Make make) {
  auto r = q.rows();
  if (!r) return std::unexpected(r.error());
  if (r->size() == 0) return std::optional<T>();
  return std::optional<T>(make(*r, 0));
}

inline base::Result<std::int64_t> number(Query q) {
  auto r = q.rows();
  if (!r) return std::unexpected(r.error());
  if (r->size() == 0) return base::fail("the database answered no row");
  return r->integer(0, 0);
}

// The connection URL's host and database, the only parts an error names:
// the password (in the URL or PGPASSWORD) never reaches a text.
inline std::string where(PGconn* c) {
  const char* host = c ? PQhost(c) : nullptr;
  const char* db = c ? PQdb(c) : nullptr;
  return fmt::format("the database {} on {}", db && *db ? db : "(default)", host && *host ? host : "(local socket)");
}

}  // namespace norvo::server::store::pg
