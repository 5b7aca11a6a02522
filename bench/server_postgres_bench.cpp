// norvo-server on PostgreSQL beside PostgreSQL itself, in one run.
//
// Conditional saves per second into one shared zone by four clients, each
// saving its own record again and again with the change tag of its last save,
// through one instance, beside `pgbench -M prepared` running the same
// conditional update (raise the zone's counter, update the record whose
// number still matches) with four clients on the same database: three rounds
// of each, taking turns, the medians compared. Then two instances on the same
// database (two clients on each) beside one.
// Goals: one instance within 2× of pgbench; two instances no slower than one.
// Beside the rates, the CPU each side spent per save: the clients (this
// process), norvo-server, and PostgreSQL (the postmaster with every backend
// it ran), for two cores shared by all of them are what a save costs.
//
//   server_postgres_bench [seconds per run]
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench/support.h"
#include "server/testing/postgres_server.h"
#include "server/testing/server_process.h"
#include "server/testing/signed_in_device.h"

namespace {

using namespace norvo;
using Clock = std::chrono::steady_clock;
constexpr int kClients = 4;

// A process's CPU seconds: its own, and with `reaped` those of the children
// it waited for; its parent's pid on the side.
double cpuOf(pid_t pid, bool reaped = false, pid_t* parent = nullptr) {
  std::ifstream in(fmt::format("/proc/{}/stat", pid));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  // After the name: state, ppid, then utime, stime, cutime, cstime as fields 14 to 17.
  std::vector<std::string> f{""};
  for (char ch : text.substr(close + 2)) {
    if (ch == ' ') {
      f.emplace_back();
    } else {
      f.back() += ch;
    }
  }
  if (f.size() < 15) return 0;
  if (parent) *parent = std::stoi(f[1]);
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  double ticks = std::stod(f[11]) + std::stod(f[12]);
  if (reaped) ticks += std::stod(f[13]) + std::stod(f[14]);
  return ticks / tick;
}

// PostgreSQL's CPU seconds: the postmaster, its children alive, and those
// that ended (pgbench's backends end with it).
double postgresCpu(pid_t postmaster) {
  double total = cpuOf(postmaster, true);
  if (DIR* d = ::opendir("/proc")) {
    while (dirent* e = ::readdir(d)) {
      const pid_t pid = std::atoi(e->d_name);
      pid_t parent = 0;
      if (pid <= 0) continue;
      const double used = cpuOf(pid, false, &parent);
      if (parent == postmaster) total += used;
    }
    ::closedir(d);
  }
  return total;
}

double rusageCpu(int who) {
  rusage u{};
  ::getrusage(who, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Saves per second by the clients together, each on its own record.
double run(std::vector<server::testing::SignedInDevice*> clients, const clouddb::ZoneID& zone, double seconds,
           int round) {
  std::atomic<long> saves{0};
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < clients.size(); ++i) {
    threads.emplace_back([&, i] {
      auto db = clients[i]->container()->sharedDatabase();
      clouddb::Record r("Note", clouddb::RecordID{fmt::format("r{}-{}", round, i), zone});
      while (Clock::now() < end) {
        r.set("n", clouddb::FieldValue{static_cast<std::int64_t>(saves.load())});
        auto out = db->modifyRecords({r}, {}, clouddb::SavePolicy::ifServerRecordUnchanged, false);
        if (!out || out->saved.empty() || !out->saved[0].result) bench::die("a save failed");
        r = *out->saved[0].result;
        ++saves;
      }
    });
  }
  for (auto& t : threads) t.join();
  return static_cast<double>(saves.load()) / seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::strtod(argv[1], nullptr) : 5.0;
  auto& pg = server::testing::postgres();
  if (!pg.ok) bench::die("PostgreSQL did not start: " + pg.problem);
  const std::string url = pg.newDatabase();
  const std::string folder = bench::makeTempDir("server-postgres-bench");
  server::testing::ServerProcess one(NORVO_SERVER_PROGRAM, folder + "/data"), two(NORVO_SERVER_PROGRAM, folder + "/data");
  one.extraArgs = two.extraArgs = {"--postgres", url};
  if (!one.start() || !two.start()) bench::die("norvo-server did not start: " + one.log());
  // The zone's owner shares it with six people, who save into it: four
  // on the first instance, two on the second.
  server::testing::SignedInDevice owner;
  if (auto s = owner.signIn(one, one.addUser("owner")); !s) bench::die("sign-in: " + s.error().text());
  const clouddb::ZoneID own{"Notes"};
  auto ownDB = owner.container()->privateDatabase();
  if (!ownDB->modifyZones({own}, {})) bench::die("zone");
  auto shared = ownDB->modifyRecords({clouddb::Record::zoneShare(own, "Notes")}, {},
                                     clouddb::SavePolicy::ifServerRecordUnchanged, false);
  if (!shared || !shared->saved[0].result) bench::die("share");
  const clouddb::ZoneID zone{"Notes", owner.container()->currentUser().value().userID};
  std::vector<server::testing::SignedInDevice> devices(kClients + 2);
  for (std::size_t i = 0; i < devices.size(); ++i) {
    auto& server = i < kClients ? one : two;
    if (auto s = devices[i].signIn(server, server.addUser(fmt::format("p{}", i))); !s) {
      bench::die("sign-in: " + s.error().text());
    }
    auto invitation = owner.accounts->invite("Notes", clouddb::SharePermission::readWrite);
    if (!invitation) bench::die("invite");
    auto c = devices[i].container();
    auto meta = c->shareMetadata(invitation->link);
    if (!meta || !c->accept(*meta)) bench::die("accept");
  }

  // The same conditional update, as prepared statements, by pgbench, on the
  // records the first round makes.
  const std::string script = folder + "/save.sql";
  std::ofstream(script) << "\\set r random(1, 4)\n"
                           "BEGIN;\n"
                           "UPDATE zones SET seq = seq + 1 WHERE name = 'Notes' RETURNING seq \\gset\n"
                           "UPDATE records SET fields = '{}', seq = :seq WHERE zone = (SELECT id FROM zones WHERE "
                           "name = 'Notes') AND name = 'r0-' || (:r - 1) AND seq < :seq;\n"
                           "END;\n";
  const std::string name = url.substr(14, url.find('?') - 14);
  const std::string host = url.substr(url.find("host=") + 5, url.find('&') - url.find("host=") - 5);
  const auto pgbench = [&] {
    const std::string said = bench::run({std::string(server::testing::PostgresServer::kBin) + "pgbench", "-n", "-M",
                                         "prepared", "-c", std::to_string(kClients), "-T",
                                         fmt::format("{}", static_cast<int>(seconds)), "-f", script, "-h", host, "-U",
                                         "norvo", name});
    const auto at = said.find("tps = ");
    if (at == std::string::npos) bench::die("pgbench: " + said);
    return std::strtod(said.c_str() + at + 6, nullptr);
  };
  // The checkpointer lives as long as the postmaster, whose child it is.
  pid_t postmaster = 0;
  const std::string checkpointer =
      pg.psql(name, "SELECT pid FROM pg_stat_activity WHERE backend_type = 'checkpointer'").out;
  (void)cpuOf(std::atoi(checkpointer.c_str()), false, &postmaster);
  struct Spent {
    double client = 0, server = 0, postgres = 0, done = 0;
  } ourCpu, theirCpu;
  bench::loadLine("at the start");
  std::vector<double> ours, theirs;
  for (int round = 0; round < 3; ++round) {
    double client = rusageCpu(RUSAGE_SELF), server = cpuOf(one.pid()) + cpuOf(two.pid());
    double db = postgresCpu(postmaster);
    ours.push_back(run({&devices[0], &devices[1], &devices[2], &devices[3]}, zone, seconds, round));
    ourCpu.client += rusageCpu(RUSAGE_SELF) - client;
    ourCpu.server += cpuOf(one.pid()) + cpuOf(two.pid()) - server;
    ourCpu.postgres += postgresCpu(postmaster) - db;
    ourCpu.done += ours.back() * seconds;
    client = rusageCpu(RUSAGE_CHILDREN);
    db = postgresCpu(postmaster);
    theirs.push_back(pgbench());
    theirCpu.client += rusageCpu(RUSAGE_CHILDREN) - client;
    theirCpu.postgres += postgresCpu(postmaster) - db;
    theirCpu.done += theirs.back() * seconds;
    std::printf("round %d: one instance %9.0f saves/s   pgbench %9.0f tx/s\n", round + 1, ours.back(), theirs.back());
  }
  const auto perSave = [](double cpu, double done) { return done > 0 ? cpu / done * 1e6 : 0.0; };
  std::printf("CPU per save, microseconds: clients %.0f, norvo-server %.0f, PostgreSQL %.0f; "
              "per pgbench transaction: pgbench %.0f, PostgreSQL %.0f\n",
              perSave(ourCpu.client, ourCpu.done), perSave(ourCpu.server, ourCpu.done),
              perSave(ourCpu.postgres, ourCpu.done), perSave(theirCpu.client, theirCpu.done),
              perSave(theirCpu.postgres, theirCpu.done));
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  const double oneRate = median(ours), pgRate = median(theirs);
  const double twoRate = run({&devices[0], &devices[1], &devices[4], &devices[5]}, zone, seconds, 3);
  std::printf("%-44s %9.0f saves/s   pgbench %9.0f tx/s   %.2fx   goal within 2x: %s\n",
              "conditional saves, one instance", oneRate, pgRate, pgRate / oneRate, bench::verdict(pgRate / oneRate <= 2.0));
  std::printf("%-44s %9.0f saves/s   one instance %9.0f saves/s   goal no slower: %s\n",
              "conditional saves, two instances", twoRate, oneRate, bench::verdict(twoRate >= oneRate * 0.95));
  bench::loadLine("at the end");
  one.stop();
  two.stop();
  std::system(fmt::format("rm -rf '{}'", folder).c_str());
  return 0;
}
