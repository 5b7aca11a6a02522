// What the PostgreSQL stores share: one connection with the statements it
// has prepared, results read in binary form, and statements whose values
// are always bound as parameters, never spliced into the SQL text.
#pragma once

#include <arpa/inet.h>
#include <endian.h>
#include <libpq-fe.h>

#include <cstdint>
#include <cstring>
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

// One connection with the statements it has prepared.
class Connection {
 public:
  explicit Connection(PGconn* c) : c_(c) {}
  ~Connection() { PQfinish(c_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  PGconn* get() { return c_; }

  // A broken connection is made again before a transaction starts.
  bool healthy() {
    if (PQstatus(c_) == CONNECTION_OK) return true;
    PQreset(c_);
    prepared_.clear();
    return PQstatus(c_) == CONNECTION_OK;
  }

  base::Status exec(std::string_view text) {
    Rows r(PQexec(c_, std::string(text).c_str()));
    return check(r, PQresultStatus(r.get()));
  }

  base::Result<Rows> run(std::string_view text, const std::vector<std::string>& values, const std::vector<int>& formats,
                         const std::vector<Oid>& types) {
    auto it = prepared_.find(text);
    if (it == prepared_.end()) {
      std::string name = fmt::format("n{}", prepared_.size());
      Rows made(PQprepare(c_, name.c_str(), std::string(text).c_str(), static_cast<int>(types.size()), types.data()));
      if (auto s = check(made, PQresultStatus(made.get())); !s) return std::unexpected(s.error());
      it = prepared_.emplace(std::string(text), std::move(name)).first;
    }
    std::vector<const char*> ptrs;
    std::vector<int> lengths;
    for (const std::string& v : values) {
      ptrs.push_back(v.c_str());
      lengths.push_back(static_cast<int>(v.size()));
    }
    Rows r(PQexecPrepared(c_, it->second.c_str(), static_cast<int>(values.size()), ptrs.data(), lengths.data(),
                          formats.data(), 1));
    if (auto s = check(r, PQresultStatus(r.get())); !s) return std::unexpected(s.error());
    return r;
  }

 private:
  base::Status check(const Rows& r, ExecStatusType status) {
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return {};
    const char* state = r.get() ? PQresultErrorField(r.get(), PG_DIAG_SQLSTATE) : nullptr;
    if (PQstatus(c_) != CONNECTION_OK || (state && transientState(state))) return std::unexpected(unavailable());
    const char* message = r.get() ? PQresultErrorField(r.get(), PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    return base::fail(fmt::format("the database refused a statement: {}", message ? message : PQerrorMessage(c_)));
  }

  PGconn* c_;
  std::map<std::string, std::string, std::less<>> prepared_;
};

// A statement with its values, bound in order ($1, $2, …).
class Query {
 public:
  Query(Connection& c, std::string_view text) : c_(c), text_(text) {}
  Query& bind(std::string value) {
    values_.push_back(std::move(value));
    formats_.push_back(0);
    types_.push_back(0);
    return *this;
  }
  Query& bind(const char* value) { return bind(std::string(value)); }
  Query& bind(std::int64_t n) { return bind(std::to_string(n)); }
  Query& bind(bool b) { return bind(std::int64_t{b ? 1 : 0}); }
  Query& bind(int n) { return bind(std::int64_t{n}); }
  // Raw bytes (hashes, keys) travel as binary bytea.
  Query& blob(std::string bytes) {
    values_.push_back(std::move(bytes));
    formats_.push_back(1);
    types_.push_back(kByteaOid);
    return *this;
  }
  base::Result<Rows> rows() { return c_.run(text_, values_, formats_, types_); }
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

 private:
  Connection& c_;
  std::string_view text_;
  std::vector<std::string> values_;
  std::vector<int> formats_;
  std::vector<Oid> types_;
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
