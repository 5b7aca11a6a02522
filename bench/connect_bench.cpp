// The connect model at the size of a large team's book, 2,000 hosts:
//  - one synced batch of them (200 in groups other users share, so the team
//    hosts are offered to the core as the batch goes), beside one save of the
//    same book: the batch, which ends in one save, should cost within twice
//    the save;
//  - search, look and the ~/.ssh/config hosts not yet in the book, each
//    against one 60 Hz frame (16.7 ms): each should stay under 1 ms.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>

#include "connect/connect_model.h"
#include "platform/defaults.h"

namespace norvo::connect {
namespace {

constexpr int kHosts = 2000, kTeamHosts = 200;
constexpr double kFrameMs = 1000.0 / 60;

struct Folder {
  std::string path;
  Folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "nv-connect-bench-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~Folder() { std::filesystem::remove_all(path); }
};

hosts::Uuid groupID(int n) {
  hosts::Uuid::Bytes b{};
  b[0] = 7;
  b[15] = static_cast<std::uint8_t>(n);
  return hosts::Uuid(b);
}

ConnectModel::PersonalRecords batch() {
  ConnectModel::PersonalRecords r;
  for (int g = 0; g < 10; ++g) r.groups.push_back({groupID(g), "group " + std::to_string(g), {}, "", {}, {}});
  for (int i = 0; i < kHosts; ++i) {
    hosts::SavedHost h;
    h.id = hosts::Uuid::random();
    h.label = i % 3 ? "web " + std::to_string(i) : "";
    h.address = "host-" + std::to_string(i) + ".example.org";
    h.user = i % 4 ? "deploy" : "";
    h.port = i % 7 ? 0 : 2200;
    h.created = h.modified = hosts::Date{1000.0 + i};
    if (i < kTeamHosts) h.groupID = groupID(i % 5);       // shared by another user
    else if (i % 10 == 0) h.groupID = groupID(5 + i % 5);  // the user's own groups
    r.hosts.push_back(std::move(h));
  }
  return r;
}

std::unique_ptr<ConnectModel> model(const std::string& folder) {
  std::filesystem::remove(folder + "/hosts.json");
  hosts::HostBook b;
  for (int g = 0; g < 5; ++g) {
    hosts::GroupTeam team;
    team.owner = "zoe";
    b.teams[groupID(g)] = team;
  }
  (void)hosts::HostBookStore(folder + "/hosts.json").save(b);
  ConnectModel::Options options;
  options.store = std::make_shared<hosts::HostBookStore>(folder + "/hosts.json");
  options.defaults = std::make_shared<platform::MemoryDefaults>();
  auto m = std::make_unique<ConnectModel>(std::move(options));
  m->watchTeamHosts(true, [](const std::vector<cv1::Destination>& hosts, bool) { benchmark::DoNotOptimize(hosts.size()); });
  return m;
}

// The batch and the save take turns in one run, so both see the same machine.
void SyncedBatchBesideSave(benchmark::State& state) {
  Folder folder;
  const auto records = batch();
  double batchSeconds = 0, saveSeconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto m = model(folder.path);
    state.ResumeTiming();
    auto t0 = std::chrono::steady_clock::now();
    m->applySyncedRecords(records);
    auto t1 = std::chrono::steady_clock::now();
    m->saveBook();
    auto t2 = std::chrono::steady_clock::now();
    batchSeconds += std::chrono::duration<double>(t1 - t0).count();
    saveSeconds += std::chrono::duration<double>(t2 - t1).count();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["batch_ms"] = batchSeconds / n * 1000;
  state.counters["save_ms"] = saveSeconds / n * 1000;
  state.counters["batch_per_save"] = batchSeconds / saveSeconds;
}
BENCHMARK(SyncedBatchBesideSave)->Unit(benchmark::kMillisecond)->Iterations(20);

struct Loaded {
  Folder folder;
  std::unique_ptr<ConnectModel> m = model(folder.path);
  Loaded() {
    m->applySyncedRecords(batch());
    std::vector<cv1::ConfigHost> config;
    for (int i = 0; i < kHosts; ++i) {
      cv1::ConfigHost c;
      c.set_alias("alias" + std::to_string(i));
      c.set_host_name("HOST-" + std::to_string(i * 2) + ".example.org");
      c.set_user(i % 4 ? "deploy" : "");
      config.push_back(std::move(c));
    }
    m->setConfigHosts(std::move(config));
  }
};

void frame(benchmark::State& state) { state.counters["frame_ms"] = kFrameMs; }

void Search(benchmark::State& state) {
  static Loaded loaded;
  for (auto _ : state) benchmark::DoNotOptimize(loaded.m->search("deploy@host-19"));
  frame(state);
}
BENCHMARK(Search)->Unit(benchmark::kMicrosecond);

void Look(benchmark::State& state) {
  static Loaded loaded;
  cv1::Destination d;
  d.set_host("unsaved.example.org");
  for (auto _ : state) benchmark::DoNotOptimize(loaded.m->look(d, HostFacts{"Linux", "", "debian", ""}, ""));
  frame(state);
}
BENCHMARK(Look)->Unit(benchmark::kMicrosecond);

void UnsavedConfigHosts(benchmark::State& state) {
  static Loaded loaded;
  for (auto _ : state) benchmark::DoNotOptimize(loaded.m->unsavedConfigHosts());
  frame(state);
}
BENCHMARK(UnsavedConfigHosts)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace norvo::connect

BENCHMARK_MAIN();
