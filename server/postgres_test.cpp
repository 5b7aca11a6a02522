// norvo-server on PostgreSQL: what a shared database adds to the store's
// contract (racing writers through two instances, a gap-free change feed),
// moving a SQLite service over, and the errors given before listening.

#include <gtest/gtest.h>

#include <thread>

#include "base/testing/temp_dir.h"
#include "server/store/postgres.h"
#include "server/testing/postgres_server.h"
#include "server/testing/server_process.h"

namespace norvo::server::testing {
namespace {

using store::StoredRecord;

// A conditional save as the record service makes it: read, compare the
// change number, take the next number, write.
base::Result<bool> saveIf(store::Store& s, std::int64_t zone, std::int64_t expected, const std::string& value) {
  bool won = false;
  auto done = s.write([&](store::Transaction& tx) -> base::Status {
    auto stored = tx.record(zone, "r");
    if (!stored) return std::unexpected(stored.error());
    if ((*stored ? (*stored)->seq : 0) != expected) return {};
    auto seq = tx.reserveZoneSeq(zone, 1);
    if (!seq) return std::unexpected(seq.error());
    won = true;
    return tx.putRecord(zone, StoredRecord{"r", "T", value, "u", "u", 1, 1, *seq, false});
  });
  if (!done) return std::unexpected(done.error());
  return won;
}

TEST(PostgresStore, RacingWritersThroughTwoInstancesNeitherCollideNorSkipANumber) {
  ASSERT_TRUE(postgres().ok) << postgres().problem;
  const std::string url = postgres().newDatabase();
  auto one = store::openPostgresStore(url);
  auto two = store::openPostgresStore(url);
  ASSERT_TRUE(one && two);
  std::int64_t zone = 0;
  ASSERT_TRUE((*one)->write([&](store::Transaction& tx) -> base::Status {
    auto z = tx.addZone(1, "z");
    if (!z) return std::unexpected(z.error());
    zone = z->id;
    return {};
  }));

  // Everyone races from the same version: exactly one wins each round.
  for (int round = 0; round < 5; ++round) {
    std::atomic<int> wins{0};
    std::vector<std::thread> racers;
    for (int i = 0; i < 8; ++i) {
      store::Store& s = i % 2 ? **two : **one;
      racers.emplace_back([&, i] {
        auto won = saveIf(s, zone, round, std::to_string(i));
        ASSERT_TRUE(won) << won.error().text();
        if (*won) ++wins;
      });
    }
    for (auto& t : racers) t.join();
    EXPECT_EQ(wins.load(), 1) << "round " << round;
  }

  // Many writers on many records: the feed walked from the start holds
  // every change number once, in order.
  std::vector<std::thread> writers;
  for (int i = 0; i < 8; ++i) {
    store::Store& s = i % 2 ? **two : **one;
    writers.emplace_back([&, i] {
      for (int n = 0; n < 20; ++n) {
        ASSERT_TRUE(s.write([&](store::Transaction& tx) -> base::Status {
          auto seq = tx.reserveZoneSeq(zone, 1);
          if (!seq) return std::unexpected(seq.error());
          return tx.putRecord(zone, StoredRecord{fmt::format("w{}-{}", i, n), "T", "{}", "u", "u", 1, 1, *seq, false});
        }));
      }
    });
  }
  for (auto& t : writers) t.join();
  std::vector<StoredRecord> changes;
  ASSERT_TRUE((*two)->read([&](store::Transaction& tx) -> base::Status {
    auto c = tx.changes(zone, 0, 1000);
    if (!c) return std::unexpected(c.error());
    changes = std::move(*c);
    return {};
  }));
  ASSERT_EQ(changes.size(), 161u);  // the raced record and 160 others
  for (std::size_t i = 1; i < changes.size(); ++i) EXPECT_LT(changes[i - 1].seq, changes[i].seq);
  EXPECT_EQ(changes.back().seq, 5 + 160);
}

TEST(PostgresStore, BadDatabasesAreRefusedBeforeListeningWithoutThePassword) {
  ASSERT_TRUE(postgres().ok) << postgres().problem;
  const std::string newer = postgres().newDatabase();
  ASSERT_TRUE(store::openPostgresStore(newer));
  const std::string name = newer.substr(14, newer.find('?') - 14);
  ASSERT_EQ(postgres().psql(name, "UPDATE norvo_schema SET version = 99").status, 0);
  const struct {
    std::string url;
    std::string says;
  } cases[] = {
      {"postgresql://norvo:s3cret-word@[::1", "does not parse"},
      {"postgresql://norvo:s3cret-word@127.0.0.1:1/nowhere", "the database nowhere on 127.0.0.1 cannot be reached"},
      {newer, "newer norvo-server (schema 99)"},
  };
  base::testing::TempDir folder("norvo-server");
  for (const auto& c : cases) {
    RunResult r = runProgram(NORVO_SERVER_PROGRAM, {"--data", folder.str() + "/d", "--postgres", c.url,
                                                    "--listen", "127.0.0.1:0"},
                             folder.str() + "/run");
    EXPECT_EQ(r.status, 1) << c.url;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("s3cret"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("listening"), std::string::npos);
  }
}

TEST(PostgresStore, CopyMovesASQLiteServiceOnceAndRefusesAFullDatabase) {
  ASSERT_TRUE(postgres().ok) << postgres().problem;
  base::testing::TempDir folder("norvo-server");
  const std::string data = folder.str() + "/data";
  ServerProcess sqlite(NORVO_SERVER_PROGRAM, data);
  ASSERT_FALSE(sqlite.addUser("ada", "ada@example.com").empty());
  ASSERT_FALSE(sqlite.addUser("bo", "bo@example.com").empty());
  // A zone with a record, made straight in the service's database.
  {
    auto s = store::openSQLiteStore(data + "/sync.db");
    ASSERT_TRUE(s);
    ASSERT_TRUE((*s)->write([](store::Transaction& tx) -> base::Status {
      auto z = tx.addZone(1, "Hosts");
      if (!z) return std::unexpected(z.error());
      if (auto gone = tx.addZone(1, "Gone"); !gone || !tx.removeZone(gone->id)) return base::fail("zone");
      auto seq = tx.reserveZoneSeq(z->id, 3);
      if (!seq) return std::unexpected(seq.error());
      if (auto st = tx.putShare({z->id, "Team", store::Permission::none, "u1"}); !st) return st;
      if (auto st = tx.addAsset({std::string(64, 'a'), 3, 10}); !st) return st;
      if (auto st = tx.setAssetRefs(z->id, "h", {std::string(64, 'a')}); !st) return st;
      return tx.putRecord(z->id, StoredRecord{"h", "Host", R"({"a":1})", "u", "u", 5, 6, *seq, false});
    }));
  }
  const std::string url = postgres().newDatabase();
  RunResult copied = runProgram(NORVO_SERVER_PROGRAM, {"copy", "--data", data, "--postgres", url}, folder.str() + "/c");
  ASSERT_EQ(copied.status, 0) << copied.err;

  auto pg = store::openPostgresStore(url);
  ASSERT_TRUE(pg);
  ASSERT_TRUE((*pg)->write([](store::Transaction& tx) -> base::Status {
    auto bo = tx.accountByName("bo");
    EXPECT_TRUE(bo && *bo && (*bo)->contact == "bo@example.com");
    auto z = tx.zone(1, "Hosts");
    EXPECT_TRUE(z && *z && (*z)->seq == 3);
    auto r = tx.record((*z)->id, "h");
    EXPECT_TRUE(r && *r && (*r)->fields == R"({"a":1})" && (*r)->seq == 3);
    auto sh = tx.share((*z)->id);
    EXPECT_TRUE(sh && *sh && (*sh)->urlID == "u1");
    auto visible = tx.assetVisibleTo(std::string(64, 'a'), 1);
    EXPECT_TRUE(visible && *visible);
    // Ids go on after every one the service gave, the removed zone's too.
    auto next = tx.addZone(1, "New");
    EXPECT_TRUE(next && next->id == 3);
    return {};
  }));

  RunResult again = runProgram(NORVO_SERVER_PROGRAM, {"copy", "--data", data, "--postgres", url}, folder.str() + "/c");
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("is not empty"), std::string::npos) << again.err;
}

}  // namespace
}  // namespace norvo::server::testing
