// norvo-server's record path beside SQLite itself, in one run.
//
// Saves: new records saved conditionally into one zone through the client
// (HTTPS to the real server on loopback, batches of 300) beside the same
// rows written straight into SQLite with the server's durability settings
// (WAL, every commit synced), one transaction per batch, the two taking
// turns batch by batch. Goal: within 2× of the raw rate.
// Full read: the 10,000 records of that zone through the client's change
// feed beside one sqlite3 query of the same rows.
//
//   server_sync_bench [records]
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/support.h"
#include "server/testing/server_process.h"
#include "server/testing/signed_in_device.h"
#include "sync/clouddb/wire.h"

namespace {

using namespace norvo;
using Clock = std::chrono::steady_clock;
constexpr std::size_t kBatch = 300;

clouddb::Record noteAt(std::size_t i, const clouddb::ZoneID& zone) {
  clouddb::Record r("Snippet", clouddb::RecordID{fmt::format("snippet-{:06}", i), zone});
  r.set("title", clouddb::FieldValue{fmt::format("Restart the web tier #{}", i)});
  r.set("text", clouddb::FieldValue{std::string("sudo systemctl restart nginx && journalctl -u nginx -n 50 --no-pager")});
  r.set("order", clouddb::FieldValue{static_cast<std::int64_t>(i)});
  r.set("tags", clouddb::FieldValue{clouddb::TextList{"web", "ops"}});
  return r;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }


void check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) bench::die(fmt::format("{}: {}", what, sqlite3_errmsg(db)));
}

// The server's records table, written and read without the server.
class RawTable {
 public:
  explicit RawTable(const std::string& path) {
    check(sqlite3_open(path.c_str(), &db_), db_, "open");
    for (const char* sql :
         {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=FULL",
          "CREATE TABLE records(zone INTEGER NOT NULL, name TEXT NOT NULL, type TEXT NOT NULL, fields TEXT NOT NULL, "
          "creator TEXT NOT NULL, modifier TEXT NOT NULL, created INTEGER NOT NULL, modified INTEGER NOT NULL, "
          "seq INTEGER NOT NULL, deleted INTEGER NOT NULL, PRIMARY KEY(zone, name)) WITHOUT ROWID",
          "CREATE INDEX records_by_change ON records(zone, seq)"}) {
      check(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr), db_, sql);
    }
  }
  ~RawTable() { sqlite3_close(db_); }

  void writeBatch(const std::vector<clouddb::Record>& batch, std::int64_t& seq) {
    check(sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), db_, "begin");
    sqlite3_stmt* st = nullptr;
    check(sqlite3_prepare_v2(db_, "INSERT INTO records VALUES(1, ?, ?, ?, 'u', 'u', 0, 0, ?, 0)", -1, &st, nullptr),
          db_, "prepare");
    for (const clouddb::Record& r : batch) {
      const std::string fields = clouddb::wire::fieldsToJson(r.fields())->dump();
      sqlite3_bind_text(st, 1, r.id().name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(st, 2, r.type().c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(st, 3, fields.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(st, 4, ++seq);
      check(sqlite3_step(st), db_, "insert");
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    check(sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr), db_, "commit");
  }

  std::size_t readAll() {
    sqlite3_stmt* st = nullptr;
    check(sqlite3_prepare_v2(db_,
                             "SELECT name, type, fields, creator, modifier, created, modified, seq, deleted "
                             "FROM records WHERE zone = 1 ORDER BY seq",
                             -1, &st, nullptr),
          db_, "prepare");
    std::size_t rows = 0, bytes = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
      for (int c = 0; c < 3; ++c) {
        bytes += std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, c)),
                             static_cast<std::size_t>(sqlite3_column_bytes(st, c)))
                     .size();
      }
      ++rows;
    }
    sqlite3_finalize(st);
    return bytes > 0 ? rows : 0;
  }

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  const std::size_t total = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10000;
  bench::loadLine("at the start");
  const std::string folder = bench::makeTempDir("server-sync-bench");
  server::testing::ServerProcess server(NORVO_SERVER_PROGRAM, folder + "/data");
  if (!server.start()) bench::die("norvo-server did not start: " + server.startOutput + server.log());
  server::testing::SignedInDevice device;
  if (auto s = device.signIn(server, server.addUser("bench")); !s) bench::die("sign-in: " + s.error().text());
  auto db = device.container()->privateDatabase();
  const clouddb::ZoneID zone{"Snippets"};
  if (!db->modifyZones({zone}, {})) bench::die("zone");

  std::vector<std::vector<clouddb::Record>> batches;
  for (std::size_t i = 0; i < total; i += kBatch) {
    auto& batch = batches.emplace_back();
    for (std::size_t j = i; j < std::min(total, i + kBatch); ++j) batch.push_back(noteAt(j, zone));
  }

  // Saves, through the client and straight into SQLite, batch for batch in
  // turn so that both meet the same load of the machine; rates from the
  // median batch.
  RawTable table(folder + "/raw.db");
  std::int64_t seq = 0;
  bench::Figures ours, raw;
  for (const auto& batch : batches) {
    auto start = Clock::now();
    auto saved = db->modifyRecords(batch, {}, clouddb::SavePolicy::ifServerRecordUnchanged, false);
    ours.us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (!saved) bench::die("save: " + saved.error().text());
    for (const auto& r : saved->saved) {
      if (!r.result) bench::die("save of a record: " + r.result.error().text());
    }
    start = Clock::now();
    table.writeBatch(batch, seq);
    raw.us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  const double oursRate = static_cast<double>(kBatch) * 1e6 / ours.median();
  const double rawRate = static_cast<double>(kBatch) * 1e6 / raw.median();
  std::printf("%-44s ours %9.0f records/s   raw SQLite %9.0f records/s   %.2fx   goal within 2x: %s\n",
              fmt::format("conditional saves, batches of {}", kBatch).c_str(), oursRate, rawRate, rawRate / oursRate,
              bench::verdict(rawRate / oursRate <= 2.0));

  // A full read of the zone, three times each; the best of each.
  double oursRead = 1e9, rawRead = 1e9;
  for (int round = 0; round < 3; ++round) {
    auto start = Clock::now();
    std::size_t seen = 0;
    std::optional<clouddb::ChangeToken> token;
    for (bool more = true; more;) {
      auto page = db->recordZoneChanges(zone, token);
      if (!page) bench::die("read: " + page.error().text());
      seen += page->modifications.size();
      token = page->token;
      more = page->moreComing;
    }
    oursRead = std::min(oursRead, seconds(Clock::now() - start));
    if (seen != total) bench::die(fmt::format("read {} records of {}", seen, total));
    start = Clock::now();
    if (table.readAll() != total) bench::die("raw read");
    rawRead = std::min(rawRead, seconds(Clock::now() - start));
  }
  std::printf("%-44s ours %9.1f ms        one sqlite3 query %6.1f ms         %.1fx\n",
              fmt::format("full read of a {}-record zone", total).c_str(), oursRead * 1000, rawRead * 1000,
              oursRead / rawRead);
  bench::loadLine("at the end");
  server.stop();
  std::system(fmt::format("rm -rf '{}'", folder).c_str());
  return 0;
}
