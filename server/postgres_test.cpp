// norvo-server on PostgreSQL: what a shared database adds to the store's
// contract (racing writers through two instances, a gap-free change feed
// and relay queue), the schema's upgrade, moving a SQLite service over,
// and the errors given before listening.

#include <gtest/gtest.h>

#include <array>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "base/testing/temp_dir.h"
#include "server/relay/relay_store.h"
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

// Accounts of the ids given, and the zone "team" of the first of them.
base::Status addTeam(store::Transaction& tx, std::initializer_list<std::pair<store::Account*, const char*>> people,
                     store::Zone& zone) {
  for (auto [out, id] : people) {
    auto a = tx.addAccount({0, id, id, "", false, "", ""});
    if (!a) return std::unexpected(a.error());
    *out = *a;
  }
  auto z = tx.addZone(people.begin()->first->id, "team");
  if (!z) return std::unexpected(z.error());
  zone = *z;
  return {};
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

// A late write's check goes with its commit: when it fails, the commit
// fails with the code that has the write decided again, and nothing the
// write did is kept, its number and feed touch included.
TEST(PostgresStore, ALateWritesFailedCheckUndoesItAtTheCommit) {
  ASSERT_TRUE(postgres().ok) << postgres().problem;
  auto s = store::openPostgresStore(postgres().newDatabase());
  ASSERT_TRUE(s);
  store::Account owner;
  store::Zone zone;
  ASSERT_TRUE((*s)->write([&](store::Transaction& tx) -> base::Status {
    auto a = tx.addAccount({0, "u-owner", "owner", "", false, "", ""});
    if (!a) return std::unexpected(a.error());
    owner = *a;
    auto z = tx.addZone(owner.id, "z");
    if (!z) return std::unexpected(z.error());
    zone = *z;
    return {};
  }));
  struct Case {
    const char* name;
    std::int64_t written;  // what the check expects to find written
    bool asOwner;          // or as an account with no place on a share
    bool kept;
    std::optional<std::int64_t> over = std::nullopt;  // the version the write goes over
    bool counted = false;  // a miscount that only numbers taken at once check
    const char* again = nullptr;  // a record already stored, written again as new
  };
  const Case cases[] = {{"kept", 1, true, true},
                        {"missed", 1, true, false, 3},
                        {"taken", 1, true, false, std::nullopt, false, "kept"},
                        {"miscounted", 2, true, false, std::nullopt, true},
                        {"no-right", 1, false, false}};
  std::int64_t seq = 0;
  // Numbers taken at once, or late: as distances below the zone's number.
  for (const bool late : {false, true}) {
    for (const Case& c : cases) {
      // A late write checks itself as it goes: the count is not asked.
      if (late && c.counted) continue;
      SCOPED_TRACE(fmt::format("{}{}", c.name, late ? ", late" : ""));
      const std::string name = fmt::format("{}{}", c.again ? c.again : c.name, late ? "-late" : "");
      auto done = (*s)->writeLate([&](store::Transaction& tx) -> base::Status {
        if (auto held = tx.holdWrites(); !held) return std::unexpected(held.error());
        std::int64_t shift = 0;
        auto last = late ? tx.reserveZoneSeqLate(zone.id, 1, &shift) : tx.reserveZoneSeq(zone.id, 1);
        if (!last) return std::unexpected(last.error());
        NORVO_TRY(tx.putRecordIf(zone.id, StoredRecord{name, "T", "{}", "u", "u", 1, 1, *last, false}, c.over));
        NORVO_TRY(tx.touchZoneFeeds(zone, owner, nullptr));
        return tx.expectWrites(zone.id, *last - 1, *last, c.asOwner ? owner.id : owner.id + 100, c.written, c.asOwner);
      });
      EXPECT_EQ(done.has_value(), c.kept);
      if (!done) {
        EXPECT_TRUE(done.error().findCode(store::kStoreReadsChanged)) << done.error().text();
      }
      if (c.kept) ++seq;
      ASSERT_TRUE((*s)->read([&](store::Transaction& tx) -> base::Status {
        auto r = tx.record(zone.id, name);
        EXPECT_TRUE(r && r->has_value() == (c.kept || c.again));
        auto z = tx.zoneByID(zone.id);
        EXPECT_TRUE(z && *z && (*z)->seq == seq);
        auto f = tx.feed(owner.id, store::Scope::privateScope, 0, 10);
        EXPECT_TRUE(f && f->size() == 1u && (*f)[0].seq == tx.feedSeq().value_or(-1));
        EXPECT_EQ(tx.feedSeq().value_or(-1), seq);
        return {};
      }));
    }
  }
}

// Whose databases changed reaches the other instances once the change has
// committed, for a stream of commits from several threads as for the last
// one before the store stops, and never for a change rolled back.
TEST(PostgresStore, AnotherInstanceHearsWhoseDatabasesChangedOnceTheyCommit) {
  ASSERT_TRUE(postgres().ok) << postgres().problem;
  const std::string url = postgres().newDatabase();
  std::mutex mu;
  std::condition_variable cv;
  std::set<std::pair<std::int64_t, store::Scope>> heard;
  auto ear = store::openPostgresStore(url, {[&](const std::vector<store::ChangedDatabase>& changed) {
                                              std::lock_guard lock(mu);
                                              for (const auto& c : changed) heard.emplace(c.account, c.scope);
                                              cv.notify_all();
                                            },
                                            nullptr});
  auto mouth = store::openPostgresStore(url);
  ASSERT_TRUE(ear && mouth);
  store::Account owner, member, dropped, last;
  store::Zone zone;
  ASSERT_TRUE((*mouth)->write([&](store::Transaction& tx) -> base::Status {
    NORVO_TRY(addTeam(tx, {{&owner, "u-owner"}, {&member, "u-member"}, {&dropped, "u-dropped"}, {&last, "u-last"}},
                      zone));
    using store::Acceptance, store::Permission, store::Role;
    return tx.setParticipants(zone.id, {{owner.id, "", "", Role::owner, Permission::readWrite, Acceptance::accepted},
                                        {member.id, "", "", Role::privateUser, Permission::readWrite,
                                         Acceptance::accepted}});
  }));
  EXPECT_FALSE((*mouth)->write([&](store::Transaction& tx) -> base::Status {
    NORVO_TRY(tx.touchFeed(dropped.id, store::Scope::privateScope, "u-dropped", "z", false));
    return base::fail("rolled back");
  }));
  std::vector<std::thread> savers;
  for (int i = 0; i < 4; ++i) {
    savers.emplace_back([&] {
      for (int n = 0; n < 25; ++n) {
        EXPECT_TRUE((*mouth)->write([&](store::Transaction& tx) { return tx.touchZoneFeeds(zone, owner, nullptr); }));
      }
    });
  }
  for (auto& t : savers) t.join();
  ASSERT_TRUE((*mouth)->write([&](store::Transaction& tx) {
    return tx.touchFeed(last.id, store::Scope::privateScope, "u-last", "z", false);
  }));
  mouth->reset();
  using Heard = std::set<std::pair<std::int64_t, store::Scope>>;
  const Heard all{{owner.id, store::Scope::privateScope},
                  {member.id, store::Scope::sharedScope},
                  {last.id, store::Scope::privateScope}};
  std::unique_lock lock(mu);
  EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return heard == all; }))
      << "heard " << heard.size() << " of " << all.size();
}

TEST(PostgresStore, AChannelsMessagesQueuedThroughTwoInstancesAreNeverSkippedAsTaken) {
  ASSERT_TRUE(postgres().ok) << postgres().problem;
  const std::string url = postgres().newDatabase();
  auto one = store::openPostgresStore(url);
  auto two = store::openPostgresStore(url);
  ASSERT_TRUE(one && two);
  auto relays = std::array{relay::postgresRelayStore(**one), relay::postgresRelayStore(**two)};
  const std::string token = "channel-of-the-race-000";
  constexpr int kWriters = 4, kEach = 20;
  std::atomic<int> writing{kWriters};
  std::vector<std::thread> writers;
  for (int i = 0; i < kWriters; ++i) {
    writers.emplace_back([&, i] {
      for (int n = 0; n < kEach; ++n) {
        EXPECT_TRUE(relays[i % 2]->enqueue(token, fmt::format("{}-{}", i, n), 1000, 1));
      }
      --writing;
    });
  }
  // The channel takes what it finds meanwhile, saying each time what it took.
  std::set<std::string> taken;
  std::int64_t after = 0;
  for (bool last = false; !last;) {
    last = writing.load() == 0;
    auto got = relays[1]->pending(token, after);
    ASSERT_TRUE(got) << got.error().text();
    for (const auto& m : *got) {
      EXPECT_GT(m.id, after);
      after = m.id;
      EXPECT_TRUE(taken.insert(m.message).second) << m.message;
    }
  }
  for (auto& t : writers) t.join();
  EXPECT_EQ(taken.size(), std::size_t{kWriters * kEach});
}

TEST(PostgresStore, ASchemaOneDatabaseGainsTheRelaysTablesAndKeepsItsOwn) {
  ASSERT_TRUE(postgres().ok) << postgres().problem;
  const std::string url = postgres().newDatabase();
  const std::string name = url.substr(14, url.find('?') - 14);
  {
    auto made = store::openPostgresStore(url);
    ASSERT_TRUE(made);
    ASSERT_TRUE((*made)->write([](store::Transaction& tx) -> base::Status {
      if (auto z = tx.addZone(1, "Hosts"); !z) return std::unexpected(z.error());
      return {};
    }));
  }
  // What an earlier build left: no relay tables, invitations for no one in
  // particular, schema 1.
  ASSERT_EQ(postgres().psql(name, "DROP TABLE relay_devices, relay_keys, relay_gone_keys, relay_queue, "
                                  "relay_nonces; ALTER TABLE invitations DROP COLUMN contact; "
                                  "DROP FUNCTION norvo_expect(boolean); ALTER TABLE zones DROP COLUMN feed_seq; "
                                  "UPDATE norvo_schema SET version = 1")
                .status,
            0);
  auto upgraded = store::openPostgresStore(url);
  ASSERT_TRUE(upgraded) << upgraded.error().text();
  EXPECT_EQ(postgres().psql(name, "SELECT version FROM norvo_schema").out, "6\n");
  EXPECT_EQ(postgres().psql(name, "SELECT count(*) FROM information_schema.columns WHERE table_name = 'invitations' "
                                  "AND column_name = 'contact'")
                .out,
            "1\n");
  ASSERT_TRUE((*upgraded)->read([](store::Transaction& tx) -> base::Status {
    auto z = tx.zone(1, "Hosts");
    EXPECT_TRUE(z && *z);
    return {};
  }));
  auto relayStore = relay::postgresRelayStore(**upgraded);
  ASSERT_TRUE(relayStore->enqueue("channel-after-upgrade-0", "{}", 100, 1));
  auto waiting = relayStore->pending("channel-after-upgrade-0", 0);
  ASSERT_TRUE(waiting && waiting->size() == 1u);
}

// A schema-5 database kept a feed row for each person a zone's change
// concerned; after the upgrade those rows mean what they meant, and the
// next change moves the zone for those who see it now, and no one else.
TEST(PostgresStore, FeedRowsOfSchemaFiveKeepTheirPlaceAfterTheUpgrade) {
  ASSERT_TRUE(postgres().ok) << postgres().problem;
  const std::string url = postgres().newDatabase();
  const std::string name = url.substr(14, url.find('?') - 14);
  store::Account owner, member, gone;
  store::Zone zone;
  {
    auto made = store::openPostgresStore(url);
    ASSERT_TRUE(made);
    ASSERT_TRUE((*made)->write([&](store::Transaction& tx) -> base::Status {
      NORVO_TRY(addTeam(tx, {{&owner, "u-owner"}, {&member, "u-member"}, {&gone, "u-gone"}}, zone));
      using store::Acceptance, store::Permission, store::Role;
      NORVO_TRY(tx.setParticipants(
          zone.id, {{owner.id, "", "", Role::owner, Permission::readWrite, Acceptance::accepted},
                    {member.id, "", "", Role::privateUser, Permission::readWrite, Acceptance::accepted},
                    {gone.id, "", "", Role::privateUser, Permission::readWrite, Acceptance::removed}}));
      // As schema 5 wrote them: the owner's and each member's row, then
      // the one who left.
      NORVO_TRY(tx.touchFeed(owner.id, store::Scope::privateScope, "u-owner", "team", false));
      NORVO_TRY(tx.touchFeed(member.id, store::Scope::sharedScope, "u-owner", "team", false));
      NORVO_TRY(tx.touchFeed(gone.id, store::Scope::sharedScope, "u-owner", "team", true));
      return {};
    }));
  }
  ASSERT_EQ(postgres().psql(name, "ALTER TABLE zones DROP COLUMN feed_seq; UPDATE norvo_schema SET version = 5").status,
            0);
  auto upgraded = store::openPostgresStore(url);
  ASSERT_TRUE(upgraded) << upgraded.error().text();
  EXPECT_EQ(postgres().psql(name, "SELECT version FROM norvo_schema").out, "6\n");
  // Each person's feed from `after`: (seq, deleted) of the one zone, if any.
  const auto feeds = [&](std::int64_t after) {
    std::vector<std::vector<std::pair<std::int64_t, bool>>> out;
    EXPECT_TRUE((*upgraded)->read([&](store::Transaction& tx) -> base::Status {
      for (auto [account, scope] : {std::pair{owner.id, store::Scope::privateScope},
                                    {member.id, store::Scope::sharedScope}, {gone.id, store::Scope::sharedScope}}) {
        auto f = tx.feed(account, scope, after, 10);
        if (!f) return std::unexpected(f.error());
        auto& mine = out.emplace_back();
        for (const store::FeedEntry& e : *f) {
          EXPECT_EQ(e.zoneOwner, "u-owner");
          EXPECT_EQ(e.zoneName, "team");
          mine.emplace_back(e.seq, e.deleted);
        }
      }
      return {};
    }));
    return out;
  };
  using Seen = std::vector<std::vector<std::pair<std::int64_t, bool>>>;
  EXPECT_EQ(feeds(0), (Seen{{{1, false}}, {{2, false}}, {{3, true}}}));
  EXPECT_EQ(feeds(1), (Seen{{}, {{2, false}}, {{3, true}}}));
  EXPECT_EQ(feeds(3), (Seen{{}, {}, {}}));
  std::vector<std::int64_t> told;
  ASSERT_TRUE((*upgraded)->write([&](store::Transaction& tx) -> base::Status {
    return tx.touchZoneFeeds(zone, owner, &told);
  }));
  EXPECT_EQ(told, std::vector<std::int64_t>{member.id});
  EXPECT_EQ(feeds(0), (Seen{{{4, false}}, {{4, false}}, {{3, true}}}));
  EXPECT_EQ(feeds(3), (Seen{{{4, false}}, {{4, false}}, {}}));
  EXPECT_EQ(feeds(4), (Seen{{}, {}, {}}));
}

// A relay database of schema 3 kept the channel tokens themselves and a row
// for every token any poll named; the upgrade keeps the devices and their
// queued messages under the tokens' hashes, and nothing else of the tokens.
TEST(PostgresStore, ARelayOfClearTokensKeepsItsDevicesUnderTheTokensHashes) {
  ASSERT_TRUE(postgres().ok) << postgres().problem;
  const std::string url = postgres().newDatabase();
  const std::string name = url.substr(14, url.find('?') - 14);
  ASSERT_TRUE(store::openPostgresStore(url));
  ASSERT_EQ(postgres().psql(name, "DROP TABLE relay_devices, relay_queue; DROP FUNCTION norvo_expect(boolean); "
                                  "ALTER TABLE zones DROP COLUMN feed_seq; "
                                  "CREATE TABLE relay_devices(id TEXT PRIMARY KEY, token TEXT NOT NULL, "
                                  "environment TEXT NOT NULL, management BYTEA NOT NULL, withdrawal BYTEA NOT NULL, "
                                  "challenge TEXT NOT NULL, active BIGINT NOT NULL, broken BIGINT NOT NULL); "
                                  "CREATE TABLE relay_channels(token TEXT PRIMARY KEY, seen BIGINT NOT NULL); "
                                  "CREATE TABLE relay_queue(id BIGSERIAL PRIMARY KEY, token TEXT NOT NULL, "
                                  "message TEXT NOT NULL); "
                                  "INSERT INTO relay_devices VALUES('dev1', 'clear-token-of-the-phone', 'production', "
                                  "'\\x01', '\\x02', '', 1, 0); "
                                  "INSERT INTO relay_channels VALUES('clear-token-of-the-phone', 1), ('stranger', 1); "
                                  "INSERT INTO relay_queue(token, message) VALUES('clear-token-of-the-phone', '{}'); "
                                  "UPDATE norvo_schema SET version = 3")
                .status,
            0);
  auto upgraded = store::openPostgresStore(url);
  ASSERT_TRUE(upgraded) << upgraded.error().text();
  auto relayStore = relay::postgresRelayStore(**upgraded);
  const std::string hash = relay::tokenHash("clear-token-of-the-phone");
  auto device = relayStore->device("dev1");
  ASSERT_TRUE(device && *device);
  EXPECT_EQ((*device)->tokenHash, hash);
  EXPECT_GT((*device)->seen, 0);  // not taken by the first expiry
  EXPECT_TRUE(relayStore->knowsToken(hash).value_or(false));
  auto waiting = relayStore->pending(hash, 0);
  ASSERT_TRUE(waiting && waiting->size() == 1u);
  EXPECT_EQ(postgres().psql(name, "SELECT count(*) FROM relay_devices WHERE token_hash LIKE 'clear%'").out, "0\n");
  EXPECT_NE(postgres().psql(name, "SELECT 1 FROM relay_channels").status, 0);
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
  // The relay's devices and queue: message 4 was taken, so its channel's
  // next one must not be numbered 4 again.
  const relay::RelayDevice phone{"dev1", relay::tokenHash("token-a"), "production", std::string(32, '\x01'),
                                 std::string(32, '\x02'), "", true, false, 10, 20};
  {
    auto r = relay::openSQLiteRelayStore(data + "/relay.db");
    ASSERT_TRUE(r);
    ASSERT_TRUE((*r)->addDevice(phone));
    ASSERT_TRUE((*r)->addKey("dev1", std::string(32, 'k'), std::string(32, '\x03')));
    for (const char* m : {"m1", "m2", "m3"}) ASSERT_TRUE((*r)->enqueue(phone.tokenHash, m, 100, 1));
    ASSERT_TRUE((*r)->enqueue("token-b", "m4", 100, 1));
    ASSERT_TRUE((*r)->pending("token-b", 4));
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
  auto relayStore = relay::postgresRelayStore(**pg);
  auto device = relayStore->device("dev1");
  ASSERT_TRUE(device && *device);
  EXPECT_EQ(std::tie((*device)->tokenHash, (*device)->management, (*device)->withdrawal, (*device)->active,
                     (*device)->made, (*device)->seen),
            std::tie(phone.tokenHash, phone.management, phone.withdrawal, phone.active, phone.made, phone.seen));
  auto holder = relayStore->keyHolder(std::string(32, 'k'));
  ASSERT_TRUE(holder && *holder);
  EXPECT_EQ((*holder)->publicKey, std::string(32, '\x03'));
  EXPECT_TRUE(relayStore->knowsToken(phone.tokenHash).value_or(false));
  auto waiting = relayStore->pending(phone.tokenHash, 0);
  ASSERT_TRUE(waiting && waiting->size() == 3u);
  EXPECT_EQ((*waiting)[2].id, 3);
  EXPECT_EQ((*waiting)[2].message, "m3");
  ASSERT_TRUE(relayStore->enqueue("token-b", "m5", 100, 1));
  auto next = relayStore->pending("token-b", 4);
  ASSERT_TRUE(next && next->size() == 1u);
  EXPECT_EQ((*next)[0].id, 5);

  RunResult again = runProgram(NORVO_SERVER_PROGRAM, {"copy", "--data", data, "--postgres", url}, folder.str() + "/c");
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("is not empty"), std::string::npos) << again.err;
}

}  // namespace
}  // namespace norvo::server::testing
