// What one drawing of the window's chrome works out, beside one 60 Hz frame
// (16.7 ms, reported as frame_ms): the tile look and marks of every pill of
// a strip of 100 desks, and the Known Hosts list of 1,000 trusted keys over
// a book of 2,000 hosts (filter, order, saved-host names and a SHA-256 per
// key), unfiltered and with a search.
//
// Goal: each within one frame.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include "connect/known_hosts_list.h"
#include "desks/tab_marks.h"
#include "desks/window_model.h"
#include "platform/main_queue.h"

namespace norvo::desks {
namespace {

constexpr double kFrameMs = 1000.0 / 60;

struct Services : WindowServices {
  ConnectModel connectModel;
  WebPages registry;
  session::TerminalSession* session() override { return nullptr; }
  ConnectModel& connect() override { return connectModel; }
  WebPages& pages() override { return registry; }
  AttentionTracker* attention() override { return nullptr; }
  void scheduleSave() override {}
  WindowModel* model(std::string_view) override { return nullptr; }
  void askBeforeEnding(WindowModel&, std::vector<std::string>, std::function<void()> proceed) override { proceed(); }
};

void reportFrame(benchmark::State& state) { state.counters["frame_ms"] = kFrameMs; }

// 100 desks of two shells on 25 hosts, some waiting, some kept.
void BM_StripOf100Desks(benchmark::State& state) {
  auto queue = std::make_shared<platform::ManualMainQueue>();
  Services app;
  auto window = WindowModel::make("bench", app);
  std::uint64_t id = 0;
  for (int d = 0; d < 100; ++d) {
    WindowTab::Handles handles;
    for (int p = 0; p < 2; ++p) {
      core::v1::Destination where;
      where.set_host("host" + std::to_string(d % 25) + ".example.org");
      auto h = std::make_shared<session::TerminalHandle>(++id, where, queue);
      h->setState(session::TerminalHandle::Running{});
      if (d % 3 == 0) h->setKeeperID("0123456789abcdef");
      if (d % 7 == 0) {
        auto a = h->attention();
        a.unread = true;
        h->setAttention(a);
      }
      handles[id] = h;
    }
    window->addDesk(std::make_shared<WindowTab>(hosts::Uuid::random(), TabModel(PaneTree(PaneID::terminal(id)),
                                                                                PaneID::terminal(id)),
                                                handles),
                    false);
  }
  for (auto _ : state) {
    for (const auto& desk : window->tabs()) {
      benchmark::DoNotOptimize(window->deskLook(*desk));
      std::vector<std::shared_ptr<session::TerminalHandle>> handles;
      for (const auto& [hid, h] : desk->handles()) handles.push_back(h);
      benchmark::DoNotOptimize(TabMarks::of(handles));
    }
  }
  reportFrame(state);
}
BENCHMARK(BM_StripOf100Desks)->Unit(benchmark::kMillisecond);

// A base64 ed25519 public key line made from a number.
std::string keyLine(int n) {
  unsigned char blob[51] = {0, 0, 0, 11, 's', 's', 'h', '-', 'e', 'd', '2', '5', '5', '1', '9', 0, 0, 0, 32};
  for (int i = 0; i < 32; ++i) blob[19 + i] = static_cast<unsigned char>((n * 31 + i * 7) & 0xff);
  unsigned char out[80];
  const int len = EVP_EncodeBlock(out, blob, sizeof blob);
  return "ssh-ed25519 " + std::string(reinterpret_cast<char*>(out), static_cast<std::size_t>(len));
}

void knownHostsList(benchmark::State& state, const std::string& search) {
  connect::ConnectModel model;
  hosts::HostBook book;
  for (int i = 0; i < 2000; ++i) {
    hosts::SavedHost h;
    h.id = hosts::Uuid::random();
    h.label = "host " + std::to_string(i);
    h.address = "h" + std::to_string(i) + ".example.org";
    book.hosts.push_back(h);
  }
  model.replaceBook(book);
  std::vector<connect::TrustedKey> keys;
  for (int i = 0; i < 1000; ++i) keys.push_back({"h" + std::to_string(i * 2) + ".example.org", keyLine(i)});
  model.setTrustedKeys(keys);
  connect::KeyRecords records;
  core::v1::HostKeyChanged changed;
  changed.set_host("h10.example.org");
  records.recordRefused(changed, "", std::chrono::system_clock::now());
  for (auto _ : state) benchmark::DoNotOptimize(connect::trustedKeyRows(model, {&records, nullptr, false}, search));
  reportFrame(state);
}

void BM_KnownHostsListOf1000Keys(benchmark::State& state) { knownHostsList(state, ""); }
BENCHMARK(BM_KnownHostsListOf1000Keys)->Unit(benchmark::kMillisecond);

void BM_KnownHostsListSearched(benchmark::State& state) { knownHostsList(state, "HOST 1"); }
BENCHMARK(BM_KnownHostsListSearched)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace norvo::desks

BENCHMARK_MAIN();
