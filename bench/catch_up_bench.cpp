// A full catch-up of a personal zone of 1,000, 10,000 and 100,000 records
// from norvo-server on loopback (SQLite), beside one sqlite3 query of the
// same rows from the server's own database, in one run, taking turns. The
// catch-up lists both databases, reads every record (every field but
// files) and has the ledger judge it: cold, with an empty ledger, every
// record is decided, applied and written to the ledger's file; warm, the
// ledger knows every version and skips them all, and its file already
// holds what it would write. Bytes on the wire are counted by a forwarder
// between the client and the server.
// Goal: within 5x of the query, from 10,000 records on; below that the
// query takes a few milliseconds and the catch-up's own round trips weigh
// more than its records, and the ratio is shown without a verdict.
//
// Beside the times, the client's memory: its resident size at rest with the
// ledger full (the heap's free pages given back), and its peak above that
// in the first round and over all of them. A catch-up streams the zone
// through, so the peak stays flat whatever the zone's size. Goal: at most
// 100 MB above the resting size, after one round and after three.
//
//   catch_up_bench [records [rounds]]
//
// Without a record count, each of the three sizes runs in a process of its
// own, so that one size's heap is not another's resting size.
#include <arpa/inet.h>
#include <spawn.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench/support.h"
#include "bench/synced_items.h"
#include "server/testing/server_process.h"
#include "server/testing/signed_in_device.h"
#include "sync/cloud_sync.h"

#ifndef NORVO_SERVER_PROGRAM
#define NORVO_SERVER_PROGRAM "norvo-server"
#endif

namespace norvo::sync {
// The controller's insides the benchmark drives.
class CloudSyncProbe {
 public:
  explicit CloudSyncProbe(CloudSync& sync) : s(sync) {}
  bool settled() const { return !s.settingUp_ && !s.engines_.empty() && !s.sending_ && !s.catchingUp_; }
  void catchUpAll(std::function<void()> done) { s.catchUpAll(std::move(done)); }
  // Saved too, so that the cold catch-up writes its whole ledger again, as
  // a first one does.
  void forgetEntries() {
    s.ledgers_.at(SyncZone::personal()).entries.clear();
    s.saveLedger(SyncZone::personal());
  }
  std::size_t entries() const { return s.ledgers_.at(SyncZone::personal()).entries.size(); }
  CloudSync& s;
};
}  // namespace norvo::sync

namespace {

using namespace norvo;
using Clock = std::chrono::steady_clock;
constexpr int kSizes[] = {1'000, 10'000, 100'000};
constexpr int kDefaultRounds = 3;
constexpr double kPeakGoalMB = 100;

// Passes TCP connections on to the server and counts the bytes both ways.
class CountingForwarder {
 public:
  explicit CountingForwarder(int serverPort) : serverPort_(serverPort) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      bench::die("the forwarder cannot listen");
    port = ntohs(addr.sin_port);
    std::thread([this] { acceptLoop(); }).detach();
  }
  std::uint64_t bytes() const { return bytes_.load(); }
  int port = 0;

 private:
  void acceptLoop() {
    for (;;) {
      const int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) return;
      const int server = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      addr.sin_port = htons(static_cast<std::uint16_t>(serverPort_));
      if (::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(client);
        ::close(server);
        continue;
      }
      // As the client and the server do, or Nagle and delayed
      // acknowledgements would add their 40 ms to the exchanges.
      const int on = 1;
      ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      std::thread([this, client, server] { pump(client, server); }).detach();
      std::thread([this, client, server] { pump(server, client); }).detach();
    }
  }
  void pump(int from, int to) {
    char buf[64 * 1024];
    for (;;) {
      const ssize_t n = ::read(from, buf, sizeof buf);
      if (n <= 0) break;
      bytes_ += static_cast<std::uint64_t>(n);
      for (ssize_t sent = 0; sent < n;) {
        const ssize_t w = ::write(to, buf + sent, static_cast<std::size_t>(n - sent));
        if (w <= 0) return;
        sent += w;
      }
    }
    ::shutdown(to, SHUT_WR);
  }

  int serverPort_;
  int listener_ = -1;
  std::atomic<std::uint64_t> bytes_{0};
};

// Lists no zone, so that no send pass takes what it lacks for deletions.
class CountingSource final : public sync::SyncSource {
 public:
  std::vector<sync::SyncZone> zones() const override { return {}; }
  std::vector<sync::SyncedItem> items(const sync::SyncZone&) const override { return {}; }
  void apply(const std::vector<sync::SyncedItem>& received, const std::vector<sync::SyncedItem>&,
             const sync::SyncZone&) override {
    applied += received.size();
  }
  void zoneGone(const sync::SyncZone&) override {}
  void teamUnshared(const sync::SyncZone&) override {}
  void teamShare(const hosts::TeamShare&, const sync::SyncZone&) override {}
  void caughtUp() override { ++caughtUps; }
  std::optional<std::string> fileURL(const sync::SyncedItem&) const override { return std::nullopt; }
  void receiveFile(const std::string&, const std::string&, const sync::SyncZone&) override {}
  std::size_t applied = 0;
  int caughtUps = 0;
};

// The zone's rows as one query reads them from the server's database.
std::size_t queryRows(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) bench::die("open sync.db");
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db,
                         "SELECT r.name, r.type, r.fields, r.creator, r.modifier, r.created, r.modified, r.seq "
                         "FROM records r JOIN zones z ON r.zone = z.id WHERE z.name = 'Norvo' AND r.deleted = 0 "
                         "ORDER BY r.seq",
                         -1, &st, nullptr) != SQLITE_OK)
    bench::die(std::string("query: ") + sqlite3_errmsg(db));
  std::size_t rows = 0, bytes = 0;
  while (sqlite3_step(st) == SQLITE_ROW) {
    for (int c = 0; c < 5; ++c) bytes += static_cast<std::size_t>(sqlite3_column_bytes(st, c));
    ++rows;
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return bytes > 0 ? rows : 0;
}

// This program again for each size; whether all of them ran to their end.
bool runEachSize(const char* self, int rounds) {
  bool ok = true;
  for (int records : kSizes) {
    std::fflush(stdout);
    const std::string count = std::to_string(records), times = std::to_string(rounds);
    std::vector<char*> args{const_cast<char*>(self), const_cast<char*>(count.c_str()), const_cast<char*>(times.c_str()),
                            nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, self, nullptr, nullptr, args.data(), environ) != 0) bench::die("cannot run itself");
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::printf("the catch-up of %d records failed\n", records);
      ok = false;
    }
  }
  return ok;
}

double megabytes(long kib) { return static_cast<double>(kib) / 1024; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return runEachSize(argv[0], kDefaultRounds) ? 0 : 1;
  const int records = std::atoi(argv[1]);
  const int rounds = argc > 2 ? std::atoi(argv[2]) : kDefaultRounds;
  if (records <= 0 || rounds <= 0) bench::die("usage: catch_up_bench [records [rounds]]");
  const std::string folder = bench::makeTempDir("catch-up-bench");
  ::setenv("XDG_CACHE_HOME", (folder + "/cache").c_str(), 1);
  server::testing::ServerProcess server(NORVO_SERVER_PROGRAM, folder + "/data");
  if (!server.start()) bench::die("norvo-server did not start: " + server.startOutput + server.log());
  CountingForwarder forwarder(server.port);
  server.address = server.address.substr(0, server.address.rfind(':') + 1) + std::to_string(forwarder.port);
  server::testing::SignedInDevice device;
  if (auto s = device.signIn(server, server.addUser("bench")); !s) bench::die("sign-in: " + s.error().text());

  // The zone, filled straight through the client.
  auto db = device.container()->privateDatabase();
  const sync::SyncZone& zone = sync::SyncZone::personal();
  if (!db->modifyZones({zone.zoneID()}, {})) bench::die("zone");
  std::vector<clouddb::Record> batch;
  for (int i = 0, made = 0; made < records; ++i) {
    // One record each of the kinds a zone holds once would repeat their names.
    const sync::SyncedItem item = bench::itemAt(i);
    if (item.kind() == sync::SyncedKind::kLooks || item.kind() == sync::SyncedKind::kPushRules) continue;
    batch.push_back(item.record(zone.name, zone.owner));
    ++made;
    if (batch.size() == 300 || made == records) {
      auto saved = db->modifyRecords(batch, {}, clouddb::SavePolicy::allKeys, false);
      if (!saved) bench::die("save: " + saved.error().text());
      batch.clear();
    }
  }

  // A controller whose engines do nothing on their own, so that only the
  // catch-up talks to the server.
  auto queue = std::make_shared<platform::ManualMainQueue>();
  sync::CloudSyncPlatform p;
  p.queue = queue;
  p.container = [&](const std::string&) { return device.container(); };
  p.engine = [](clouddb::SyncEngineConfiguration config) {
    config.automaticallySync = false;
    return std::make_unique<clouddb::SyncEngine>(std::move(config));
  };
  auto controller = std::make_unique<sync::CloudSync>("org.norvo.app", folder + "/sync.plist", std::move(p));
  sync::CloudSyncProbe probe(*controller);
  auto source = std::make_shared<CountingSource>();
  auto pump = [&](const std::function<bool()>& done) {
    if (!queue->runUntil(done, std::chrono::seconds(120))) bench::die("the controller did not answer");
  };
  controller->start(source);
  pump([&] { return probe.settled(); });
  // The set-up's first send signs the engine in, which starts the ledger
  // over; one catch-up more fills it again.
  bool filled = false;
  probe.catchUpAll([&] { filled = true; });
  pump([&] { return filled; });

  const long resting = bench::restingKiB();
  long firstPeak = 0;
  bench::Figures cold, warm, query;
  std::uint64_t coldBytes = 0, warmBytes = 0;
  for (int r = 0; r < rounds; ++r) {
    for (bool fresh : {true, false}) {
      if (fresh) probe.forgetEntries();
      source->applied = 0;
      const int before = source->caughtUps;
      const std::uint64_t wire = forwarder.bytes();
      const auto start = Clock::now();
      bool done = false;
      probe.catchUpAll([&] { done = true; });
      pump([&] { return done; });
      const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
      if (source->caughtUps != before + 1 || probe.entries() != static_cast<std::size_t>(records))
        bench::die(fmt::format("the catch-up did not complete: {} caught up, {} entries", source->caughtUps - before, probe.entries()));
      if (fresh && source->applied != static_cast<std::size_t>(records)) bench::die("not every record was applied");
      (fresh ? cold : warm).us.push_back(us);
      (fresh ? coldBytes : warmBytes) = forwarder.bytes() - wire;
    }
    const auto start = Clock::now();
    if (queryRows(folder + "/data/sync.db") != static_cast<std::size_t>(records)) bench::die("the query's rows");
    query.us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (r == 0) firstPeak = bench::statusKiB("VmHWM") - resting;
  }
  const long allPeak = bench::statusKiB("VmHWM") - resting;
  // What the rounds left held, as the resting size was read: free pages
  // given back first.
  ::malloc_trim(0);
  const long after = bench::statusKiB("VmRSS") - resting;
  const double q = query.median() / 1000;
  const auto timeVerdict = [&](bool met) { return records >= 10'000 ? bench::verdict(met) : "no goal at this size"; };
  std::printf("full catch-up of a %d-record zone over loopback (SQLite), %d rounds, medians\n", records, rounds);
  std::printf("  %-30s %8.1f ms  %6.2f MB on the wire   %5.1fx the query: %s\n", "cold (empty ledger)",
              cold.median() / 1000, static_cast<double>(coldBytes) / 1e6, cold.median() / 1000 / q,
              timeVerdict(cold.median() / 1000 <= 5 * q));
  std::printf("  %-30s %8.1f ms  %6.2f MB on the wire   %5.1fx the query: %s\n", "warm (ledger knows all)",
              warm.median() / 1000, static_cast<double>(warmBytes) / 1e6, warm.median() / 1000 / q,
              timeVerdict(warm.median() / 1000 <= 5 * q));
  std::printf("  %-30s %8.1f ms\n", "one sqlite3 query of the rows", q);
  std::printf("  client memory at rest, ledger full: %.1f MB; %.1f MB more after the rounds\n", megabytes(resting),
              megabytes(after));
  std::printf("  %-30s %8.1f MB above rest (goal %.0f MB): %s\n", "peak, first round", megabytes(firstPeak),
              kPeakGoalMB, bench::verdict(megabytes(firstPeak) <= kPeakGoalMB));
  std::printf("  %-30s %8.1f MB above rest (goal %.0f MB): %s\n",
              fmt::format("peak, {} rounds", rounds).c_str(), megabytes(allPeak), kPeakGoalMB,
              bench::verdict(megabytes(allPeak) <= kPeakGoalMB));
  controller.reset();
  server.stop();
  std::system(fmt::format("rm -rf '{}'", folder).c_str());
  return 0;
}
