// RunningShells.shells, rebuilt on every read, with 100 open terminals and
// 10 hosts of 50 kept shells each; the aim is 2 ms, an eighth of a 60 Hz frame.
#include <benchmark/benchmark.h>

#include "session/running_shells.h"
#include "session/terminal_session.h"
#include "session/testing/host_lookup.h"
#include "session/testing/recording_link.h"

namespace {

using namespace norvo;
namespace cv1 = ::norvo::core::v1;
namespace tv1 = ::terminal::v1;

// Setup happens once, ahead of the timed loop; the figure covers only the calls to shells(). The
// core is played by hand: the model's requests land in `sent`, and the answers go back through the
// captured `handler`.
void shellsOfManyPlaces(benchmark::State& state) {
  auto queue = std::make_shared<platform::ManualMainQueue>();
  auto sent = std::make_shared<session::testing::Sent>();
  session::CoreLink::Handler handler;
  session::TerminalSession::Options options;
  options.queue = queue;
  options.makeLink = [&](session::CoreLink::Handler h) {
    // Kept outside the lambda because the answers below are fed in through this handler.
    handler = h;
    return std::make_unique<session::testing::RecordingLink>(h, sent, std::make_shared<bool>(true));
  };
  auto session = session::TerminalSession::make(std::move(options));
  auto lookup = std::make_shared<session::testing::FakeHostLookup>();
  for (int h = 0; h < 10; ++h) lookup->addHost("host " + std::to_string(h), "h" + std::to_string(h));
  auto model = session::RunningShells::make(session, lookup, nullptr, queue);
  for (std::uint64_t i = 1; i <= 100; ++i) {
    auto handle = session->makeHandle(i, std::nullopt);
    handle->setKeeperID("open-" + std::to_string(i));
    handle->setState(session::TerminalHandle::Running{});
    session->terminals()[i] = handle;
  }
  model->refresh();
  // The requests exist only after refresh(), so this loop must follow it. Each answer carries the
  // id of the request it belongs to.
  for (const auto& m : sent->of(cv1::AppToCore::kListKept)) {
    cv1::CoreToApp answer;
    auto* kept = answer.mutable_kept_on_host();
    kept->set_request_id(m.list_kept().request_id());
    kept->set_host_boot("boot");
    kept->set_host_home("/home/me");
    // A request marked here() is answered with no kept shells; each other one gets 50, with ids
    // built from its destination's host.
    if (!m.list_kept().here()) {
      for (int k = 0; k < 50; ++k) {
        auto* shell = kept->add_kept();
        shell->set_keeper_id(m.list_kept().destination().host() + "-" + std::to_string(k));
        shell->set_program(k % 2 ? "bash" : "vim");
        // Seven folders shared by 50 shells: k = 0, 7 and 14 all land in src/0.
        shell->set_working_directory("/home/me/src/" + std::to_string(k % 7));
        shell->set_started(1'700'000'000);
        shell->add_preview("$ make");
      }
    }
    handler(answer);
  }
  // Work posted to the manual queue waits for this call, so it has to run before timing starts.
  queue->runPending();
  std::size_t count = 0;
  for (auto _ : state) {
    auto shells = model->shells();
    count = shells.size();
    // Keeps the compiler from discarding a list nobody reads.
    benchmark::DoNotOptimize(shells);
  }
  state.counters["shells"] = static_cast<double>(count);
}
BENCHMARK(shellsOfManyPlaces)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
