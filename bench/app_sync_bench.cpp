// The main-thread work of one send pass over a personal zone of 10,000
// hosts and 1,000 snippets, read from the app's stores through AppSync:
// the zone's items, the ledger's changes against them (the ledger agrees
// with all but 400 edited items) and one batch of 300 records built over
// the ledger's kept system fields. Beside one 60 Hz frame (16.7 ms); goal:
// within two frames.
//
// Then the time until 10,000 hosts made on device A are in device B's book,
// two signed-in devices of one account syncing through norvo-server on
// loopback, each with its own AppSync and driver on one main queue.
//
//   app_sync_bench [rounds]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unordered_map>
#include <unordered_set>

#include "appsync/app_sync.h"
#include "bench/support.h"
#include "connect/connect_model.h"
#include "platform/defaults.h"
#include "session/terminal_session.h"
#include "server/testing/server_process.h"
#include "server/testing/signed_in_device.h"
#include "session/testing/recording_link.h"
#include "snippets/snippets_model.h"

namespace {

using namespace norvo;
using sync::SyncedItem;

constexpr int kHosts = 10000;
constexpr int kSnippets = 1000;
constexpr int kEdited = 400;
constexpr std::size_t kBatch = 300;
constexpr double kFrameMs = 1000.0 / 60.0;

hosts::SavedHost benchHost(int i) {
  hosts::SavedHost h;
  h.id = hosts::Uuid::random();
  h.label = "host " + std::to_string(i);
  h.address = "host-" + std::to_string(i) + ".example.org";
  h.user = "ops";
  h.port = 22;
  h.created = h.modified = hosts::Date{800'000'000.0 + i};
  return h;
}

snippets::Snippet benchSnippet(int i) {
  snippets::Snippet s;
  s.id = hosts::Uuid::random();
  s.name = "snippet " + std::to_string(i);
  s.text = "systemctl status service-" + std::to_string(i);
  s.order = i;
  s.created = s.modified = 800'000'000.0 + i;
  return s;
}

// One device of the A→B run: a session whose core is played, an in-memory
// book and AppSync over the device's account.
struct BenchDevice {
  BenchDevice(const std::shared_ptr<platform::ManualMainQueue>& queue, const std::string& folder) {
    session::TerminalSession::Options so;
    so.queue = queue;
    so.defaults = std::make_shared<platform::MemoryDefaults>();
    so.makeLink = [this](session::CoreLink::Handler handler) {
      core = handler;
      return std::make_unique<session::testing::RecordingLink>(handler, sent, running);
    };
    session = session::TerminalSession::make(std::move(so));
    appsync::AppSync::Options options;
    options.connect = &connect;
    options.session = session;
    options.supportFolder = folder;
    options.cloudAllowed = true;
    options.containerID = "norvo.sync";
    options.cloudPlatform.queue = queue;
    options.cloudPlatform.container = [this](const std::string&) { return device.container(); };
    options.cloudPlatform.bootTime = [queue] {
      return std::chrono::duration_cast<std::chrono::nanoseconds>(queue->now());
    };
    options.cloudPlatform.timing.sendDelay = std::chrono::milliseconds(20);
    options.cloudPlatform.timing.fetchDelay = std::chrono::milliseconds(20);
    options.cloudPlatform.timing.retryBase = std::chrono::milliseconds(1);
    options.supportFolder = folder;
    std::filesystem::create_directories(folder);
    sync = appsync::AppSync::make(std::move(options));
  }
  void start(platform::ManualMainQueue& queue) {
    core::v1::CoreToApp report;
    report.mutable_trusted_host_keys();
    core(report);
    queue.runPending();
  }

  server::testing::SignedInDevice device;
  std::shared_ptr<session::testing::Sent> sent = std::make_shared<session::testing::Sent>();
  std::shared_ptr<bool> running = std::make_shared<bool>(true);
  session::CoreLink::Handler core;
  std::shared_ptr<session::TerminalSession> session;
  connect::ConnectModel connect;
  std::shared_ptr<appsync::AppSync> sync;
};

// Seconds until 10,000 hosts saved on A are all in B's book.
double hostsFromAToB(const std::string& folder) {
  std::filesystem::create_directories(folder);
  server::testing::ServerProcess server(NORVO_SERVER_PROGRAM, folder + "/server");
  if (!server.start()) bench::die("norvo-server did not start: " + server.startOutput);
  const std::string code = server.addUser("ada", "ada@example.org");
  auto queue = std::make_shared<platform::ManualMainQueue>();
  BenchDevice a(queue, folder + "/a"), b(queue, folder + "/b");
  if (!a.device.signIn(server, code, "a")) bench::die("A could not sign in");
  auto enrol = a.device.accounts->enrolmentCode();
  if (!enrol || !b.device.signIn(server, *enrol, "b")) bench::die("B could not sign in");
  auto pump = [&](const std::function<bool()>& done) {
    if (!queue->advanceUntil(done, std::chrono::seconds(1), std::chrono::minutes(10)))
      bench::die("sync did not finish within ten minutes");
  };
  auto upToDate = [](BenchDevice& d) {
    return [&d] { return d.sync->driver()->phase().kind == connect::SyncPhase::Kind::kUpToDate; };
  };
  a.start(*queue);
  b.start(*queue);
  pump(upToDate(a));
  pump(upToDate(b));

  hosts::HostBook book = a.connect.book();
  for (int i = 0; i < kHosts; ++i) book.hosts.push_back(benchHost(i));
  const auto start = std::chrono::steady_clock::now();
  a.connect.replaceBook(book);
  a.sync->driver()->sendSoon();  // as the book's change closure asks
  pump([&] { return b.connect.book().hosts.size() == static_cast<std::size_t>(kHosts); });
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
  const std::string folder = bench::makeTempDir("norvo-app-sync-bench");

  session::TerminalSession::Options so;
  so.defaults = std::make_shared<platform::MemoryDefaults>();
  auto sent = std::make_shared<session::testing::Sent>();
  auto running = std::make_shared<bool>(true);
  so.makeLink = [&](session::CoreLink::Handler handler) {
    return std::make_unique<session::testing::RecordingLink>(handler, sent, running);
  };
  auto session = session::TerminalSession::make(std::move(so));
  connect::ConnectModel connect;
  snippets::SnippetsModel snippetsModel(folder + "/snippets.json");

  hosts::HostBook book;
  for (int i = 0; i < kHosts; ++i) book.hosts.push_back(benchHost(i));
  connect.replaceBook(book);
  std::vector<snippets::Snippet> list;
  for (int i = 0; i < kSnippets; ++i) list.push_back(benchSnippet(i));
  snippetsModel.applySynced(list, {});

  appsync::AppSync::Options options;
  options.connect = &connect;
  options.session = session;
  options.snippets = &snippetsModel;
  options.supportFolder = folder;
  auto source = appsync::AppSync::make(std::move(options));

  // The ledger agrees with every item as it was; then 400 are edited.
  const sync::SyncZone& zone = sync::SyncZone::personal();
  sync::SyncLedger ledger(zone);
  for (const SyncedItem& item : source->items(zone)) ledger.noteSaved(item.record(zone.name, zone.owner), item);
  for (int i = 0; i < kEdited; ++i) {
    hosts::SavedHost h = book.hosts[static_cast<std::size_t>(i) * (kHosts / kEdited)];
    h.label += " (edited)";
    h.modified = hosts::Date{900'000'000.0 + i};
    book.putHost(h);
  }
  connect.replaceBook(book);

  std::size_t saves = 0;
  using Clock = std::chrono::steady_clock;
  bench::Figures reading, comparing, building;
  auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); };
  auto pass = bench::timeRounds(rounds, [&] {
    const auto start = Clock::now();
    const std::vector<SyncedItem> items = source->items(zone);
    const auto read = Clock::now();
    const sync::SyncLedger::Changes changes = ledger.changes(items, source->unreadableKinds(zone));
    const auto compared = Clock::now();
    // The batch looks items up by name, as the driver does.
    std::unordered_map<std::string, const SyncedItem*> byName;
    for (const SyncedItem& item : items)
      if (item.kind() == sync::SyncedKind::kHost) byName.emplace(item.recordName(), &item);
    std::vector<clouddb::Record> batch;
    for (const std::string& name : changes.save) {
      if (batch.size() == kBatch) break;
      batch.push_back(byName.at(name)->record(zone.name, zone.owner, ledger.record(name)));
    }
    const auto built = Clock::now();
    reading.us.push_back(ms(read - start));
    comparing.us.push_back(ms(compared - read));
    building.us.push_back(ms(built - compared));
    saves = changes.save.size();
  });
  // What the driver now asks of the source for a batch, an arrival or a
  // conflict: the items of the names it holds, not the whole zone.
  std::unordered_set<std::string> batchNames;
  for (int i = 0; i < static_cast<int>(kBatch); ++i)
    batchNames.insert(SyncedItem(book.hosts[static_cast<std::size_t>(i) * (kHosts / kBatch)]).recordName());
  auto named = bench::timeRounds(rounds, [&] {
    if (source->itemsNamed(zone, batchNames).size() != kBatch) bench::die("items by name");
  });
  const double median = pass.median() / 1000, p99 = pass.p99() / 1000;
  std::printf("send pass over %d hosts and %d snippets (%zu saves, batch of %zu), %d rounds:\n", kHosts, kSnippets,
              saves, kBatch, rounds);
  std::printf("  median %.1f ms, p99 %.1f ms; one 60 Hz frame %.1f ms; goal within two frames (%.1f ms): %s\n",
              median, p99, kFrameMs, 2 * kFrameMs, bench::verdict(median <= 2 * kFrameMs));
  std::printf("  medians: items %.1f ms, changes %.1f ms, batch %.1f ms\n", reading.median() / 1000,
              comparing.median() / 1000, building.median() / 1000);
  std::printf("  the items of %zu names, as batches and arrivals ask: median %.2f ms, p99 %.2f ms\n", kBatch,
              named.median() / 1000, named.p99() / 1000);
  std::printf("%d hosts made on A in B's book through norvo-server on loopback: %.1f s\n", kHosts,
              hostsFromAToB(folder + "/devices"));
  std::filesystem::remove_all(folder);
  return 0;
}
