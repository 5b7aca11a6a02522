#include "server/server_main.h"

#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "base/private_file.h"
#include "server/accounts.h"
#include "server/asset_store.h"
#include "server/service_support.h"
#include "server/certificate.h"
#include "server/http_server.h"
#include "server/store/postgres.h"
#include "server/relay/relay_service.h"
#include "server/store/store.h"
#include "server/sync_service.h"

namespace norvo::server {

namespace {

constexpr std::string_view kUsage =
    "usage: norvo-server --data DIR [--postgres URL] [--listen HOST:PORT]\n"
    "       norvo-server --data DIR [--postgres URL] user add NAME [--contact EMAIL] [--given NAME] [--family NAME]\n"
    "       norvo-server --data DIR [--postgres URL] user remove NAME\n"
    "       norvo-server copy --data DIR --postgres URL\n";

int usage(std::string_view problem) {
  fmt::print(stderr, "norvo-server: {}\n{}", problem, kUsage);
  return 2;
}

int failWith(const std::string& message) {
  fmt::print(stderr, "norvo-server: {}\n", message);
  return 1;
}

// The data folder, made 0700 when missing; refused when others can reach it.
base::Status prepareFolder(const std::string& dir) {
  struct stat st{};
  if (::lstat(dir.c_str(), &st) != 0) {
    if (errno != ENOENT) return base::fail(fmt::format("the data folder {} cannot be read: {}", dir, std::strerror(errno)));
    return base::makePrivateFolders(dir);
  }
  if (!S_ISDIR(st.st_mode)) return base::fail(fmt::format("{} is not a folder", dir));
  if (st.st_uid != ::geteuid()) return base::fail(fmt::format("the data folder {} belongs to another user", dir));
  if ((st.st_mode & 077) != 0) {
    return base::fail(fmt::format("the data folder {} is open to others (mode {:04o}); make it 0700", dir,
                                  st.st_mode & 07777));
  }
  return {};
}

std::optional<std::pair<std::string, int>> parseListen(const std::string& text) {
  const auto colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  std::string host = text.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  int port = -1;
  const std::string_view digits = std::string_view(text).substr(colon + 1);
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (ec != std::errc() || end != digits.data() + digits.size() || port < 0 || port > 65535) return std::nullopt;
  return std::pair{host, port};
}

// Where changes other instances made reach this one's channels.
std::atomic<ChangeNotices*> otherInstances{nullptr};

void changedElsewhere(const std::vector<store::ChangedDatabase>& databases) {
  ChangedDatabases changed;
  for (const auto& d : databases) changed.emplace(d.account, d.scope);
  ChangeNotices* notices = otherInstances.load();
  if (!notices) return;
  // No device of this instance made them, so every channel of the account
  // hears; none at all means some may have been missed.
  if (changed.empty()) {
    notices->missedAny();
  } else {
    notices->changed(changed, "");
  }
}

// Where other instances' relay messages wake this one's channel polls.
std::atomic<relay::PushRelayService*> relayHere{nullptr};

void relayQueuedElsewhere() {
  if (relay::PushRelayService* r = relayHere.load()) r->wake();
}

int serve(store::Store& store, relay::RelayStore& relayStore, Accounts& accounts, const std::string& dir,
          const std::string& listen) {
  // A request's body of megabytes is mapped on its own and handed back when
  // it is freed: otherwise the allocator raises its thresholds after the
  // first and keeps that much in each worker's heap for good.
  ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
  // Below that, a request's working memory (a batch of records' plans is a
  // few hundred KiB) stays in its worker's heap for the next one, instead of
  // going back to the system when it is freed and faulting in again.
  ::mallopt(M_TRIM_THRESHOLD, 1 << 20);
  auto where = parseListen(listen);
  if (!where) return usage(fmt::format("\"{}\" is not HOST:PORT", listen));
  auto tls = loadOrMakeCertificate(dir);
  if (!tls) return failWith(tls.error().text());
  if (tls->made) fmt::print("norvo-server: made a self-signed certificate in {}\n", dir);
  fmt::print("norvo-server: certificate SHA-256 fingerprint {}\n", tls->fingerprint);

  // Signals are taken by one thread that stops the server; every other
  // thread (the server's own among them) inherits the blocked mask.
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);

  AssetStore assets(store, dir + "/assets");
  if (auto s = assets.prepare(); !s) return failWith(s.error().text());
  ChangeNotices notices;
  otherInstances = &notices;
  SyncService sync(store, SyncLimits{}, &notices);
  HTTPServer http(accounts, sync, notices, assets, *tls);
  // The push relay shares the listener under its own prefix.
  relay::PushRelayService pushRelay(relayStore);
  relayHere = &pushRelay;
  pushRelay.mount(http.routes(), "/relay");
  // Its requests are small (a sealed notice is a few kilobytes); its channel
  // poll waits for news on a worker of the long polls.
  http.addRule({"/relay/", 16 << 10, WorkerPool::quick});
  http.addRule({"/relay/v1/channel", 16 << 10, WorkerPool::wait});
  auto port = http.bind(where->first, where->second);
  if (!port) return failWith(port.error().text());
  const bool v6 = where->first.find(':') != std::string::npos;
  fmt::print("norvo-server: listening on https://{}{}{}:{}\n", v6 ? "[" : "", where->first, v6 ? "]" : "", *port);
  std::fflush(stdout);

  // Assets no record refers to go at start and every ten minutes after.
  std::mutex collectMu;
  std::condition_variable collectWake;
  bool stopping = false;
  std::thread collector([&] {
    std::unique_lock lock(collectMu);
    do {
      lock.unlock();
      auto removed = assets.collect(nowSeconds());
      if (!removed) base::log(base::LogLevel::Error, "assets", removed.error().text());
      lock.lock();
    } while (!collectWake.wait_for(lock, std::chrono::minutes(10), [&] { return stopping; }));
  });
  std::thread waiter([&] {
    int sig = 0;
    sigwait(&stops, &sig);
    notices.stop();
    pushRelay.stop();
    http.stop();
  });
  http.run();
  ::kill(::getpid(), SIGTERM);  // ends the waiter if the server stopped by itself
  waiter.join();
  {
    std::lock_guard lock(collectMu);
    stopping = true;
  }
  collectWake.notify_all();
  collector.join();
  otherInstances = nullptr;
  relayHere = nullptr;
  fmt::print("norvo-server: stopped\n");
  return 0;
}

int userCommand(Accounts& accounts, const std::vector<std::string>& rest) {
  if (rest.size() < 2) return usage("the user command needs a verb and a name");
  const std::string& verb = rest[0];
  const std::string& name = rest[1];
  if (verb == "add") {
    std::string contact, given, family;
    for (std::size_t i = 2; i < rest.size(); ++i) {
      if (rest[i] == "--contact" && i + 1 < rest.size()) {
        contact = rest[++i];
      } else if (rest[i] == "--given" && i + 1 < rest.size()) {
        given = rest[++i];
      } else if (rest[i] == "--family" && i + 1 < rest.size()) {
        family = rest[++i];
      } else {
        return usage(fmt::format("unknown option \"{}\"", rest[i]));
      }
    }
    auto code = accounts.addUser(name, contact, given, family);
    if (!code) return failWith(code.error().text());
    // The one place the code is shown: the operator hands it to the user.
    fmt::print("added {}; enrolment code (single use, expires in 15 minutes):\n{}\n", name, *code);
    return 0;
  }
  if (verb == "remove") {
    if (rest.size() != 2) return usage("user remove takes only a name");
    if (auto s = accounts.removeUser(name); !s) return failWith(s.error().text());
    fmt::print("removed {}; its devices can no longer sign in\n", name);
    return 0;
  }
  return usage(fmt::format("unknown user command \"{}\"", verb));
}

}  // namespace

int serverMain(const std::vector<std::string>& args) {
  std::string dir;
  std::string listen = kDefaultListen;
  std::optional<std::string> postgres;
  bool copy = false;
  std::vector<std::string> rest;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--data" && i + 1 < args.size()) {
      dir = args[++i];
    } else if (args[i] == "--postgres" && i + 1 < args.size()) {
      postgres = args[++i];
    } else if (args[i] == "copy" && i == 0) {
      copy = true;
    } else if (args[i] == "--listen" && i + 1 < args.size()) {
      listen = args[++i];
    } else if (args[i] == "--help" || args[i] == "-h") {
      fmt::print("{}", kUsage);
      return 0;
    } else if (args[i] == "user") {
      rest.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      rest.insert(rest.begin(), "user");
      break;
    } else {
      return usage(fmt::format("unknown argument \"{}\"", args[i]));
    }
  }
  if (dir.empty()) return usage("--data DIR is needed");
  // Every file the service makes (database, its journal, keys) is its own.
  ::umask(077);
  if (auto s = prepareFolder(dir); !s) return failWith(s.error().text());
  if (copy) {
    if (!postgres) return usage("copy needs --postgres URL");
    // Opening brings the relay's database to its current tables (a service
    // that never served has none yet).
    if (auto r = relay::openSQLiteRelayStore(dir + "/relay.db"); !r) return failWith(r.error().text());
    if (auto s = store::copySQLiteToPostgres(dir + "/sync.db", dir + "/relay.db", *postgres); !s) {
      return failWith(s.error().text());
    }
    fmt::print("copied the service in {} into the PostgreSQL database\n", dir);
    return 0;
  }
  // On PostgreSQL the relay keeps its tables in the same database; on
  // SQLite, a file of its own.
  std::unique_ptr<store::Store> store;
  store::PostgresStore* shared = nullptr;
  if (postgres) {
    auto opened = store::openPostgresStore(*postgres, {changedElsewhere, relayQueuedElsewhere});
    if (!opened) return failWith(opened.error().text());
    shared = opened->get();
    store = std::move(*opened);
  } else {
    auto opened = store::openSQLiteStore(dir + "/sync.db");
    if (!opened) return failWith(opened.error().text());
    store = std::move(*opened);
  }
  Accounts accounts(*store);
  if (!rest.empty()) return userCommand(accounts, std::vector<std::string>(rest.begin() + 1, rest.end()));
  std::unique_ptr<relay::RelayStore> relayStore;
  if (shared) {
    relayStore = relay::postgresRelayStore(*shared);
  } else {
    auto opened = relay::openSQLiteRelayStore(dir + "/relay.db");
    if (!opened) return failWith(opened.error().text());
    relayStore = std::move(*opened);
  }
  return serve(*store, *relayStore, accounts, dir, listen);
}

}  // namespace norvo::server
