// The core driven as the app drives it: through the three C entry points,
// one serialized envelope per call.
#include "core/cmd/norvocore/norvocore.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/bus/core.h"
#include "core/bus/handlers.h"

extern char** environ;

namespace norvo {
namespace {

using namespace std::chrono_literals;
using core::v1::AppToCore;
using core::v1::CoreToApp;
using core::v1::Log;
using Kind = AppToCore::KindCase;

constexpr auto kDeadline = 10s;

// The app's side: decodes every CoreToApp the callback brings and lets a
// test wait for the one it expects.
class App {
 public:
  static void callback(void* context, const unsigned char* data, unsigned long length) {
    static_cast<App*>(context)->receive(data, length);
  }

  // Runs inside the callback, before the message is recorded.
  std::function<void(const CoreToApp&)> onMessage;

  // Waits until `done` holds for every message received so far.
  void waitUntil(const std::function<bool(const std::vector<CoreToApp>&)>& done) {
    std::unique_lock lock(mu_);
    EXPECT_TRUE(cv_.wait_for(lock, kDeadline, [&] { return done(got_); })) << "not within the deadline";
  }
  // Waits for the first message (from `from` on) that `match` accepts.
  CoreToApp waitFor(const std::function<bool(const CoreToApp&)>& match, std::size_t from = 0) {
    CoreToApp found;
    waitUntil([&](const std::vector<CoreToApp>& got) {
      for (std::size_t i = from; i < got.size(); ++i)
        if (match(got[i])) return found = got[i], true;
      return false;
    });
    return found;
  }
  CoreToApp waitForLog(const std::string& text) {
    return waitFor([&](const CoreToApp& m) { return m.has_log() && m.log().message() == text; });
  }
  CoreToApp waitForPattern(std::uint64_t requestID) {
    return waitFor([&](const CoreToApp& m) {
      return m.has_pattern_checked() && m.pattern_checked().request_id() == requestID;
    });
  }
  std::vector<CoreToApp> all() {
    std::lock_guard lock(mu_);
    return got_;
  }
  std::size_t count() {
    std::lock_guard lock(mu_);
    return got_.size();
  }

 private:
  void receive(const unsigned char* data, unsigned long length) {
    EXPECT_NE(data, nullptr);
    EXPECT_GE(length, 2u);  // every message has a kind set
    CoreToApp m;
    EXPECT_TRUE(m.ParseFromArray(data, static_cast<int>(length)));
    if (onMessage) onMessage(m);
    std::lock_guard lock(mu_);
    got_.push_back(std::move(m));
    cv_.notify_all();
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<CoreToApp> got_;
};

void send(const AppToCore& m) {
  std::string bytes = m.SerializeAsString();
  norvocore_send(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

AppToCore checkPattern(std::uint64_t requestID, const std::string& pattern = "x") {
  AppToCore m;
  m.mutable_check_pattern()->set_request_id(requestID);
  m.mutable_check_pattern()->set_pattern(pattern);
  return m;
}

// Everything sent before it has been handled once its answer is in: the
// dispatcher takes the app's messages in order.
void roundTrip(App& app, std::uint64_t requestID) {
  send(checkPattern(requestID));
  app.waitForPattern(requestID);
}

std::vector<std::string> logTexts(const std::vector<CoreToApp>& got) {
  std::vector<std::string> out;
  for (const auto& m : got)
    if (m.has_log()) out.push_back(m.log().message());
  return out;
}

class CoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("norvocore_test." + std::to_string(getpid()) + "." +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    norvocore_start(&App::callback, &app_);
  }
  void TearDown() override {
    norvocore_stop();
    bus::clearTestHandlers();
    std::filesystem::remove_all(dir_);
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  App app_;
  std::filesystem::path dir_;
};

TEST_F(CoreTest, StartAnswersReadyThenTheTrustedHostKeys) {
  std::ofstream(path("known_hosts")) << "# the app's own\n"
                                        "alpha,10.0.0.1 ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIA== alpha key\n"
                                        "@revoked beta ssh-rsa AAAAB3NzaC1yc2E=\n"
                                        "\n"
                                        "gamma ecdsa-sha2-nistp256 AAAAE2VjZHNh\n";
  struct Case {
    std::string keeperPath;
    std::string localUnavailable;
  };
  for (const Case& c : {Case{"", "this device runs no local shells"},
                        Case{"/usr/libexec/norvo/tovrel-keeper", "keeper: no Application Support folder name"}}) {
    SCOPED_TRACE(c.keeperPath);
    std::size_t from = app_.count();
    AppToCore m;
    m.mutable_start()->set_keeper_path(c.keeperPath);
    m.mutable_start()->set_known_hosts(path("known_hosts"));
    send(m);
    auto ready = app_.waitFor([](const CoreToApp& r) { return r.has_ready(); }, from);
    EXPECT_EQ(ready.ready().local_unavailable(), c.localUnavailable);
    EXPECT_EQ(ready.ready().kept_size(), 0);
    EXPECT_EQ(ready.ready().machine(), "");
    EXPECT_EQ(ready.ready().previous_crash(), "");
    auto keys = app_.waitFor([](const CoreToApp& r) { return r.has_trusted_host_keys(); }, from);
    EXPECT_EQ(keys.trusted_host_keys().request_id(), 0u);
    std::vector<std::pair<std::string, std::string>> listed;
    for (const auto& k : keys.trusted_host_keys().keys()) listed.emplace_back(k.host(), k.key());
    EXPECT_EQ(listed, (std::vector<std::pair<std::string, std::string>>{
                          {"alpha", "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIA=="},
                          {"10.0.0.1", "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIA=="},
                          {"gamma", "ecdsa-sha2-nistp256 AAAAE2VjZHNh"}}));
    // ready comes first, and nothing else is sent for a start.
    auto got = app_.all();
    ASSERT_EQ(got.size(), from + 2);
    EXPECT_TRUE(got[from].has_ready());
  }
}

TEST_F(CoreTest, TrustedHostKeysOfAMissingOrUnreadableFile) {
  AppToCore m;
  m.mutable_start()->set_known_hosts(path("none"));
  send(m);
  auto keys = app_.waitFor([](const CoreToApp& r) { return r.has_trusted_host_keys(); });
  EXPECT_EQ(keys.trusted_host_keys().keys_size(), 0);

  // A folder in place of the file cannot be read: a Log, and no key list.
  std::filesystem::create_directory(path("folder"));
  m.mutable_start()->set_known_hosts(path("folder"));
  std::size_t from = app_.count();
  send(m);
  roundTrip(app_, 1);
  auto got = app_.all();
  ASSERT_EQ(got.size(), from + 3);
  EXPECT_TRUE(got[from].has_ready());
  ASSERT_TRUE(got[from + 1].has_log());
  EXPECT_EQ(got[from + 1].log().level(), Log::LEVEL_ERROR);
  EXPECT_EQ(got[from + 1].log().message().rfind("reading the trusted host keys: could not read " + path("folder"), 0),
            0u)
      << got[from + 1].log().message();
}

TEST_F(CoreTest, ACrashReportIsHandedOverOnceAndTheFileEmptied) {
  const std::string crash = path("crash");
  std::ofstream(crash) << "norvo core crashed: SIGSEGV\n";
  AppToCore m;
  m.mutable_start()->set_crash_file(crash);
  send(m);
  auto first = app_.waitFor([](const CoreToApp& r) { return r.has_ready(); });
  EXPECT_EQ(first.ready().previous_crash(), "norvo core crashed: SIGSEGV\n");
  struct stat st{};
  ASSERT_EQ(stat(crash.c_str(), &st), 0) << "the file is there again for this run";
  EXPECT_EQ(st.st_size, 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  std::size_t from = app_.count();
  send(m);
  auto second = app_.waitFor([](const CoreToApp& r) { return r.has_ready(); }, from);
  EXPECT_EQ(second.ready().previous_crash(), "");
}

TEST_F(CoreTest, CheckPatternAnswersWithTheCompilersError) {
  struct Case {
    std::string pattern;
    std::string error;
  };
  const Case cases[] = {
      {"", ""},
      {R"((?i)^\d+\s\w*? \p{L}$)", ""},
      {"(unclosed", "missing ): (unclosed"},
      {"(?=look)ahead", "invalid perl operator: (?="},
      {R"((a)\1)", R"(invalid escape sequence: \1)"},
  };
  std::uint64_t id = 100;
  for (const Case& c : cases) {
    send(checkPattern(++id, c.pattern));
    EXPECT_EQ(app_.waitForPattern(id).pattern_checked().error(), c.error) << c.pattern;
  }
}

TEST_F(CoreTest, BytesThatAreNoMessageAreLoggedAndEmptyOnesIgnored) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string log;  // empty: nothing is logged
  };
  const Case cases[] = {
      {"truncated", std::string("\x0a\x05\x12\x03", 4), "a length of 5 at byte 1 runs past the end"},
      {"field number 0", std::string("\x00\x01", 2), "field number 0 at byte 0"},
      {"empty", std::string(), ""},  // a length of 0 never reaches the decoder
      {"only an unknown field 52", std::string("\xa0\x03\x01", 3), ""},
  };
  std::uint64_t id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t from = app_.count();
    norvocore_send(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size());
    roundTrip(app_, ++id);
    auto got = app_.all();
    ASSERT_EQ(got.size(), from + (c.log.empty() ? 1 : 2));
    if (!c.log.empty()) {
      EXPECT_EQ(got[from].log().level(), Log::LEVEL_ERROR);
      EXPECT_EQ(got[from].log().message(), "a message from the app could not be read: " + c.log);
    }
  }
}

TEST_F(CoreTest, OpenRequestsCheckTheTerminalID) {
  AppToCore local;
  local.mutable_open_local()->set_terminal_id(5);
  send(local);
  auto failed = app_.waitFor([](const CoreToApp& m) { return m.has_event(); });
  EXPECT_EQ(failed.event().terminal_id(), 5u);
  EXPECT_EQ(failed.event().open_failed(), "the core was not started");

  // An id is never taken twice, whatever the kind of open, and 0 never.
  AppToCore host;
  host.mutable_open_host()->mutable_terminal()->set_terminal_id(5);
  AppToCore telnet;
  telnet.mutable_open_telnet()->mutable_terminal()->set_terminal_id(0);
  std::size_t from = app_.count();
  send(local);
  send(host);
  send(telnet);
  roundTrip(app_, 1);
  EXPECT_EQ(logTexts(app_.all()),
            (std::vector<std::string>{"terminal id 5 is zero or was used before",
                                      "terminal id 5 is zero or was used before",
                                      "terminal id 0 is zero or was used before"}));
  EXPECT_EQ(app_.count(), from + 4);
}

TEST_F(CoreTest, EveryKindIsRoutedAndUnbuiltOnesSayTheyAreNotAvailable) {
  // Kinds this build handles itself, and what each answers when sent empty.
  const std::set<std::string> handled = {
      "start",      "check_pattern", "set_device_name", "set_device_keys", "set_listing_keys", "set_team_hosts",
      "set_revoked_keys", "open_local", "open_host",   "open_telnet",     "input",            "resize",
      "ack",        "write",         "close",           "detach",          "colors",           "start_over",
      "triggers",   "take",          "set_arrangement", "set_front"};
  const auto* oneof = AppToCore::descriptor()->FindOneofByName("kind");
  ASSERT_NE(oneof, nullptr);
  std::multiset<std::string> expected;
  for (int i = 0; i < oneof->field_count(); ++i) {
    const auto* field = oneof->field(i);
    if (handled.contains(field->name())) continue;
    AppToCore m;
    m.GetReflection()->MutableMessage(&m, field);
    send(m);
    expected.insert(field->name() + " is not available in this build");
  }
  EXPECT_EQ(expected.size(), 29u);
  // Task kinds answer from their own threads, in any order.
  std::multiset<std::string> got;
  app_.waitUntil([&](const std::vector<CoreToApp>& all) {
    got.clear();
    for (auto& text : logTexts(all)) got.insert(text);
    return got == expected;
  });
  EXPECT_EQ(got, expected);

  // A remote open says so too, and fails so that the app stops waiting.
  AppToCore host;
  host.mutable_open_host()->mutable_terminal()->set_terminal_id(9);
  send(host);
  auto failed = app_.waitFor([](const CoreToApp& m) { return m.has_event() && m.event().terminal_id() == 9; });
  EXPECT_EQ(failed.event().open_failed(), "shells on hosts over SSH are not available in this build");
  app_.waitForLog("open_host is not available in this build");
}

// An opener that stays open until the test lets it finish, in place of a
// subsystem that cannot run here.
struct HeldOpen {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();

  void install() {
    bus::setTestHandler(AppToCore::kOpenLocal, bus::Runs::kDispatcher,
                        [released = released](bus::Core& core, const AppToCore& m) {
                          std::uint64_t id = m.open_local().terminal_id();
                          if (!core.beginOpen(id)) return;
                          core.startTask([&core, id, released] {
                            released.wait();
                            core.finishOpen(id);
                          });
                        });
  }
};

// Handlers that only say which kind reached them, so that the order in
// which the dispatcher hands messages on shows.
void installEchoes(std::initializer_list<Kind> kinds) {
  for (Kind kind : kinds) {
    bus::setTestHandler(kind, bus::Runs::kDispatcher, [kind](bus::Core& core, const AppToCore&) {
      core.sendLog(Log::LEVEL_INFO, AppToCore::descriptor()->FindFieldByNumber(kind)->name() + " handled");
    });
  }
}

TEST_F(CoreTest, MessagesForAnOpeningTerminalAreHeldAndReplayedInOrder) {
  norvocore_stop();
  HeldOpen open;
  open.install();
  installEchoes({AppToCore::kInput, AppToCore::kResize, AppToCore::kWrite, AppToCore::kAck, AppToCore::kClose,
                 AppToCore::kTake});
  norvocore_start(&App::callback, &app_);

  AppToCore m;
  m.mutable_open_local()->set_terminal_id(7);
  send(m);
  auto to = [](std::uint64_t id, auto set) {
    AppToCore msg;
    set(msg, id);
    return msg;
  };
  const AppToCore held[] = {
      to(7, [](AppToCore& x, auto id) { x.mutable_input()->set_terminal_id(id); }),
      to(7, [](AppToCore& x, auto id) {
        x.mutable_resize()->set_terminal_id(id);
        x.mutable_resize()->set_columns(80);
        x.mutable_resize()->set_rows(24);
      }),
      to(7, [](AppToCore& x, auto id) { x.mutable_write()->set_terminal_id(id); }),
      to(7, [](AppToCore& x, auto id) { x.mutable_ack()->set_terminal_id(id); }),
      to(7, [](AppToCore& x, auto id) { x.mutable_close()->set_terminal_id(id); }),
  };
  for (const auto& h : held) send(h);
  // Another terminal's message is not held.
  send(to(8, [](AppToCore& x, auto id) { x.mutable_take()->set_terminal_id(id); }));
  roundTrip(app_, 1);
  EXPECT_EQ(logTexts(app_.all()), std::vector<std::string>{"take handled"});

  open.release.set_value();
  app_.waitForLog("close handled");
  EXPECT_EQ(logTexts(app_.all()), (std::vector<std::string>{"take handled", "input handled", "resize handled",
                                                            "write handled", "ack handled", "close handled"}));
  // Once open, the terminal's messages are no longer held.
  std::size_t from = app_.count();
  send(held[0]);
  app_.waitFor([](const CoreToApp& x) { return x.has_log(); }, from);
}

TEST_F(CoreTest, AFullQueueBlocksSendUntilStopReleasesIt) {
  // The callback holds the dispatcher on the first answer, so nothing drains.
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> first{true};
  app_.onMessage = [&](const CoreToApp&) {
    if (first.exchange(false)) {
      entered.set_value();
      released.wait();
    }
  };
  send(checkPattern(1));
  entered.get_future().wait();

  std::atomic<int> returned{0};
  auto sender = std::async(std::launch::async, [&] {
    for (std::uint64_t i = 0; i < bus::Core::kQueueCapacity + 1; ++i) {
      send(checkPattern(1000 + i));
      ++returned;
    }
  });
  auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (returned.load() < static_cast<int>(bus::Core::kQueueCapacity) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  ASSERT_EQ(returned.load(), static_cast<int>(bus::Core::kQueueCapacity));
  EXPECT_EQ(sender.wait_for(100ms), std::future_status::timeout) << "the 1025th message must wait";

  auto stopper = std::async(std::launch::async, [] { norvocore_stop(); });
  EXPECT_EQ(sender.wait_for(kDeadline), std::future_status::ready) << "stop releases the waiting send";
  EXPECT_EQ(stopper.wait_for(50ms), std::future_status::timeout) << "stop waits for the callback in progress";
  release.set_value();
  EXPECT_EQ(stopper.wait_for(kDeadline), std::future_status::ready);
  EXPECT_EQ(app_.count(), 1u) << "queued messages of a stopped core are never handled";
}

TEST_F(CoreTest, CallingBackIntoTheCoreFromTheCallbackIsRefused) {
  std::atomic<bool> once{true};
  app_.onMessage = [&](const CoreToApp& m) {
    if (m.has_pattern_checked() && m.pattern_checked().request_id() == 1 && once.exchange(false)) {
      send(checkPattern(2));
      norvocore_stop();
    }
  };
  send(checkPattern(1));
  app_.waitForLog(
      "norvocore_send was called from inside the callback, which must return first; the message was dropped");
  roundTrip(app_, 3);  // still running: the stop was refused too
  for (const auto& m : app_.all()) EXPECT_NE(m.pattern_checked().request_id(), 2u);
}

TEST_F(CoreTest, OneCorePerProcessAndAFreshOneAfterStop) {
  // A second start is ignored: its callback never hears anything.
  App other;
  norvocore_start(&App::callback, &other);
  roundTrip(app_, 1);

  norvocore_stop();
  norvocore_stop();
  send(checkPattern(2));  // no core: dropped, not kept for the next one

  App fresh;
  norvocore_start(&App::callback, &fresh);
  AppToCore start;
  start.mutable_start();
  std::string bytes = start.SerializeAsString();
  norvocore_send(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  bytes.assign(bytes.size(), '\xff');  // the core copied them during the call
  norvocore_send(reinterpret_cast<const unsigned char*>(bytes.data()), 0);
  roundTrip(fresh, 3);
  auto got = fresh.all();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(got[0].has_ready());
  EXPECT_EQ(other.count(), 0u);
  EXPECT_EQ(app_.count(), 1u);
  norvocore_stop();
}

// ---- A crash in a child process ----

constexpr const char* kChildEnv = "NORVO_CRASH_CHILD";

// Runs only in the child the crash test starts: starts a core with a crash
// file, then faults on the dispatcher thread.
TEST(CrashChild, Crash) {
  const char* asked = std::getenv(kChildEnv);
  if (asked == nullptr) GTEST_SKIP() << "runs only as the crash test's child";
  std::string how(asked, std::strchr(asked, ':'));
  std::string file = std::strchr(asked, ':') + 1;
  bus::setTestHandler(AppToCore::kCheckPattern, bus::Runs::kDispatcher,
                      [how](bus::Core&, const AppToCore&) {
                        if (how == "segv") {
                          volatile std::uintptr_t address = 16;
                          *reinterpret_cast<volatile int*>(address) = 1;
                        }
                        throw std::runtime_error("a handler threw");
                      });
  App app;
  norvocore_start(&App::callback, &app);
  AppToCore m;
  m.mutable_start()->set_crash_file(file);
  send(m);
  app.waitFor([](const CoreToApp& r) { return r.has_ready(); });
  send(checkPattern(1));
  std::this_thread::sleep_for(kDeadline);  // the crash ends the process first
  ADD_FAILURE() << "no crash";
}

TEST(CrashIntegration, AFaultOnACoreThreadWritesTheCrashFile) {
  struct Case {
    std::string how;
    int signal;
    std::string first;
  };
  const Case cases[] = {
      {"segv", SIGSEGV, "norvo core crashed: SIGSEGV (Segmentation fault) at address 0x10\n"},
      {"throw", SIGABRT,
       "norvo core crashed: std::terminate was called with an uncaught std::runtime_error: a handler threw\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    std::string file = (std::filesystem::temp_directory_path() /
                        ("norvocore_crash." + std::to_string(getpid()) + "." + c.how))
                           .string();
    std::string env = std::string(kChildEnv) + "=" + c.how + ":" + file;
    std::vector<char*> envp;
    for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
    envp.push_back(env.data());
    envp.push_back(nullptr);
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=CrashChild.Crash";
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t pid = 0;
    posix_spawn_file_actions_t quiet;  // the child's test report is of no interest
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    ASSERT_EQ(posix_spawn(&pid, self.c_str(), &quiet, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&quiet);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    // A sanitizer's own handler gets the fault after the report and ends the
    // process its way.
    EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0)) << "status " << status;
#else
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), c.signal);
#endif

    std::ifstream in(file);
    std::string report((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(file);
    EXPECT_EQ(report.substr(0, report.find('\n') + 1), c.first) << report;
    EXPECT_NE(report.find(" (norvo-dispatch)\nbacktrace of the crashing thread:\n"), std::string::npos) << report;
    // The frames name the core's own code.
    EXPECT_NE(report.find("norvocore_test"), std::string::npos) << report;
  }
}

}  // namespace
}  // namespace norvo
