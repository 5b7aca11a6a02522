// Host-key trust between two devices of one account, each with its own real
// core, through the real norvo-server and a real sshd on loopback. A core
// runs once per process, so device B is this test binary run again as a
// child: it signs in with an enrolment code A hands it, connects to the
// same sshd, checks what its Known Hosts page shows and forgets the key.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "appsync/app_sync.h"
#include "appsync/testing/app_sync_fixture.h"
#include "connect/known_hosts_list.h"
#include "core/sshc/testing/host.h"
#include "corebridge/testing/local_core.h"
#include "platform/app_folders.h"
#include "platform/defaults.h"
#include "server/testing/server_process.h"
#include "server/testing/signed_in_device.h"
#include "session/terminal_session.h"
#include "session/testing/loopback_host.h"
#include "session/testing/recording_link.h"

extern char** environ;

namespace norvo::appsync {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// What A hands device B through its environment.
constexpr const char* kTrustPeerServer = "NORVO_TRUST_PEER_SERVER";  // address of the server
constexpr const char* kTrustPeerPin = "NORVO_TRUST_PEER_PIN";        // its certificate's fingerprint
constexpr const char* kTrustPeerCode = "NORVO_TRUST_PEER_CODE";      // an enrolment code of A's account
constexpr const char* kTrustPeerPort = "NORVO_TRUST_PEER_PORT";      // the sshd's port
constexpr const char* kTrustPeerKey = "NORVO_TRUST_PEER_KEY";        // the sshd's login key file
constexpr const char* kTrustPeerWhen = "NORVO_TRUST_PEER_WHEN";      // when A trusted the key, in seconds
constexpr const char* kTrustPeerTest = "TrustPeerDevice.DISABLED_ConnectsWithoutAQuestionAndForgets";

// One device's session on the real core, its connect model and AppSync,
// signed in to `device`'s account; the test's one main queue runs it all.
struct TrustPeer {
  TrustPeer(std::shared_ptr<platform::ManualMainQueue> queue, const std::string& name,
            std::shared_ptr<clouddb::CloudContainer> container)
      : queue_(std::move(queue)) {
    session::TerminalSession::Options options;
    options.queue = queue_;
    options.defaults = std::make_shared<platform::MemoryDefaults>();
    options.bundle = session::AppBundle{"0.1.0", "1", {corebridge::testing::kKeeperProgram}};
    options.makeLink = [sent = sent_](session::CoreLink::Handler handler) {
      return std::make_unique<session::testing::TapLink>(session::bridgeLink(handler), sent);
    };
    session = session::TerminalSession::make(std::move(options));
    session->deviceName().setCustomName(name);

    AppSync::Options sync;
    sync.connect = &connect;
    sync.session = session;
    sync.supportFolder = platform::supportFolder().value();
    sync.appName = "Norvo";
    sync.cloudAllowed = true;
    sync.containerID = "norvo.sync";
    sync.cloudPlatform.queue = queue_;
    sync.cloudPlatform.container = [container](const std::string&) { return container; };
    sync.cloudPlatform.bootTime = [q = queue_] {
      return std::chrono::duration_cast<std::chrono::nanoseconds>(q->now());
    };
    sync.cloudPlatform.timing.retryBase = 1ms;
    sync.cloudPlatform.timing.sendDelay = 20ms;
    sync.cloudPlatform.timing.fetchDelay = 20ms;
    appSync = AppSync::make(std::move(sync));
  }
  ~TrustPeer() {
    appSync.reset();
    session->stop();
  }

  bool pump(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
    return testing::pumpUntil(*queue_, done, limit);
  }
  bool trusts(const sync::TrustedKey& key) const {
    const auto& shown = connect.trustedKeys();
    return std::any_of(shown.begin(), shown.end(), [&](const auto& k) { return k.host == key.host && k.key == key.key; });
  }
  bool synced(const sync::TrustedKey& key) const {
    const auto keys = appSync->keysForCore();
    return std::find(keys.begin(), keys.end(), key) != keys.end();
  }

  std::shared_ptr<platform::ManualMainQueue> queue_;
  std::shared_ptr<session::testing::Sent> sent_ = std::make_shared<session::testing::Sent>();
  connect::ConnectModel connect;
  std::shared_ptr<session::TerminalSession> session;
  std::shared_ptr<AppSync> appSync;
};

// Whether `container`'s personal zone holds the record of `key`.
bool serviceHoldsKey(clouddb::CloudContainer& container, const sync::TrustedKey& key) {
  const clouddb::RecordID id{sync::SyncedItem::hostKey(key).recordName(), sync::SyncZone::personal().zoneID()};
  auto read = container.privateDatabase()->records({id});
  return read && !read->empty() && read->front().result.has_value();
}

cv1::Destination loopbackShell(int port) {
  cv1::Destination d;
  d.set_host("127.0.0.1");
  d.set_user(sshc::testing::kTestUser);
  d.set_port(static_cast<std::uint32_t>(port));
  return d;
}

class TrustTwoCores : public session::testing::OnLoopbackHost<corebridge::testing::LocalCoreTest> {
 protected:
  static void SetUpTestSuite() {
    OnLoopbackHost::SetUpTestSuite();
    serverFolder_ = new base::testing::TempDir("norvo-trust-server");
    server_ = new server::testing::ServerProcess(NORVO_SERVER_PROGRAM, (serverFolder_->path() / "server").string());
    if (!server_->start()) ADD_FAILURE() << server_->startOutput;
  }
  static void TearDownTestSuite() {
    delete std::exchange(server_, nullptr);
    delete std::exchange(serverFolder_, nullptr);
    OnLoopbackHost::TearDownTestSuite();
  }
  void SetUp() override {
    OnLoopbackHost::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(server_->running());
    previousSink_ = platform::setSystemLogSink([](auto...) {});
    const std::string account = server::testing::uniqueAccountName("ada");
    const std::string code = server_->addUser(account, account + "@example.org");
    ASSERT_TRUE(device_.signIn(*server_, code, "a"));
    peer_.emplace(queue_, "Ada's laptop", device_.container());
    ASSERT_TRUE(session::testing::startTrustingHostKeys(*peer_->session, [this](const auto& done) {
      return queue_->runUntil(done, 60s);
    }));
    ASSERT_TRUE(peer_->pump([&] { return peer_->appSync->driver()->phase().kind == connect::SyncPhase::Kind::kUpToDate; }));
  }
  void TearDown() override {
    peer_.reset();
    platform::setSystemLogSink(std::move(previousSink_));
    OnLoopbackHost::TearDown();
  }

  // Starts device B: this binary running only B's half, told where to go.
  pid_t startDeviceB(const std::string& code, hosts::Date trusted, const std::string& log) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    env.push_back(std::string(kTrustPeerServer) + "=" + server_->address);
    env.push_back(std::string(kTrustPeerPin) + "=" + server_->fingerprint);
    env.push_back(std::string(kTrustPeerCode) + "=" + code);
    env.push_back(std::string(kTrustPeerPort) + "=" + std::to_string(host_->sshd().port()));
    env.push_back(std::string(kTrustPeerKey) + "=" + host_->keyFile());
    env.push_back(std::string(kTrustPeerWhen) + "=" + fmt::format("{}", trusted.seconds));
    std::vector<std::string> args{fs::read_symlink("/proc/self/exe").string(),
                                  std::string("--gtest_filter=") + kTrustPeerTest, "--gtest_also_run_disabled_tests"};
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }

  inline static base::testing::TempDir* serverFolder_ = nullptr;
  inline static server::testing::ServerProcess* server_ = nullptr;
  std::shared_ptr<platform::ManualMainQueue> queue_ = std::make_shared<platform::ManualMainQueue>();
  server::testing::SignedInDevice device_;
  std::optional<TrustPeer> peer_;
  base::testing::TempDir scratch_{"norvo-trust-b"};
  platform::SystemLogSink previousSink_;
};

// A accepts the host key of a real sshd; B, a second device with its own
// core, then connects with no question and shows where and when A trusted
// it; B forgets it, and so does A's core.
TEST_F(TrustTwoCores, AcceptedOnOneDeviceTrustedOnTheOtherAndForgottenOnBoth) {
  auto handle = session::testing::openOnHost(*peer_->session, loopbackShell(host_->sshd().port()));
  ASSERT_TRUE(peer_->pump([&] { return peer_->appSync->keysForCore().size() == 1; }));
  const sync::TrustedKey accepted = peer_->appSync->keysForCore().front();
  ASSERT_TRUE(peer_->pump([&] { return serviceHoldsKey(*device_.container(), accepted); }));
  peer_->session->close(*handle);

  auto enrol = device_.accounts->enrolmentCode();
  ASSERT_TRUE(enrol) << enrol.error().text();
  const std::string log = scratch_.str() + "/device-b.log";
  ASSERT_TRUE(peer_->appSync->trustTable().contains(accepted));
  const pid_t b = startDeviceB(*enrol, peer_->appSync->trustTable().at(accepted).trusted, log);
  ASSERT_GT(b, 0);
  int status = -1;
  const bool ended = peer_->pump([&] { return ::waitpid(b, &status, WNOHANG) == b; }, 180s);
  if (!ended) {
    ::kill(b, SIGKILL);
    ::waitpid(b, &status, 0);
  }
  std::ifstream in(log);
  const std::string said(std::istreambuf_iterator<char>(in), {});
  ASSERT_TRUE(ended && WIFEXITED(status) && WEXITSTATUS(status) == 0) << "device B:\n" << said;
  ASSERT_NE(said.find("[  PASSED  ] 1 test"), std::string::npos) << "device B ran nothing:\n" << said;

  // B's forget reaches A: A's core no longer trusts the key.
  ASSERT_TRUE(peer_->pump([&] { return !peer_->synced(accepted) && !peer_->trusts(accepted); }));
  EXPECT_FALSE(peer_->appSync->trustTable().contains(accepted));
}

// Device B's half, run only by the test above in a process of its own.
class TrustPeerDevice : public corebridge::testing::LocalCoreTest {
 protected:
  void SetUp() override {
    LocalCoreTest::SetUp();
    previousSink_ = platform::setSystemLogSink([](auto...) {});
  }
  void TearDown() override {
    peer_.reset();
    platform::setSystemLogSink(std::move(previousSink_));
    LocalCoreTest::TearDown();
  }
  static std::string told(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
  }

  std::shared_ptr<platform::ManualMainQueue> queue_ = std::make_shared<platform::ManualMainQueue>();
  server::testing::SignedInDevice device_;
  std::optional<TrustPeer> peer_;
  platform::SystemLogSink previousSink_;
};

TEST_F(TrustPeerDevice, DISABLED_ConnectsWithoutAQuestionAndForgets) {
  if (told(kTrustPeerCode).empty()) GTEST_SKIP() << "only the two-core trust test runs this";
  const std::string ssh = std::string(std::getenv("HOME")) + "/.ssh";
  fs::create_directories(ssh);
  fs::copy_file(told(kTrustPeerKey), ssh + "/id_ed25519");
  fs::copy_file(told(kTrustPeerKey) + ".pub", ssh + "/id_ed25519.pub");
  auto signedIn = device_.accounts->signIn(clouddb::ServiceSignIn{
      told(kTrustPeerServer), told(kTrustPeerCode), "b", clouddb::ServiceTrust{told(kTrustPeerPin), ""}});
  ASSERT_TRUE(signedIn) << signedIn.error().text();
  peer_.emplace(queue_, "Ada's desk", device_.container());
  TrustPeer& b = *peer_;
  // Any host-key question is a failure here: the key came from A.
  int keyQuestions = 0;
  b.session->onQuestion = [&](const cv1::Question& q, session::TerminalHandle*) {
    if (q.has_host_key()) ++keyQuestions;
    b.session->answer(q.id(), [](cv1::Answer& a) { a.set_cancel(true); });
  };
  bool ready = false;
  b.session->onReady = [&](const auto&, const auto&) { ready = true; };
  b.session->start();
  ASSERT_TRUE(b.pump([&] { return ready; }));

  const int port = std::stoi(told(kTrustPeerPort));
  const std::string host = "[127.0.0.1]:" + std::to_string(port);
  auto arrived = [&]() -> std::optional<sync::TrustedKey> {
    for (const auto& k : b.connect.trustedKeys()) {
      if (k.host == host) return sync::TrustedKey{k.host, k.key};
    }
    return std::nullopt;
  };
  ASSERT_TRUE(b.pump([&] { return arrived().has_value(); })) << "A's key never reached B's core";
  const sync::TrustedKey key = *arrived();

  // The Known Hosts page names A's device and the day A trusted the key,
  // which came to the last bit.
  ASSERT_TRUE(b.appSync->trustTable().contains(key));
  EXPECT_EQ(b.appSync->trustTable().at(key), (sync::KeyTrust{hosts::Date{std::stod(told(kTrustPeerWhen))}, "Ada's laptop"}));
  const auto mark = b.appSync->trust(connect::TrustedKey{key.host, key.key});
  ASSERT_TRUE(mark);
  const auto rows = connect::trustedKeyRows(b.connect, connect::TrustedKeySources{nullptr, b.appSync.get(), true}, "");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].note, connect::abbreviatedDate(mark->trusted) + " · Ada's laptop");

  auto handle = session::testing::openOnHost(*b.session, loopbackShell(port));
  ASSERT_TRUE(b.pump([&] { return std::holds_alternative<session::TerminalHandle::Running>(handle->state()); }));
  EXPECT_EQ(keyQuestions, 0);
  b.session->close(*handle);

  // Forgotten on B's Known Hosts page: gone from B's core and from the service.
  b.session->forgetHostKey(key.host, key.key, 0);
  ASSERT_TRUE(b.pump([&] { return !b.trusts(key) && !serviceHoldsKey(*device_.container(), key); }));
}

}  // namespace
}  // namespace norvo::appsync
