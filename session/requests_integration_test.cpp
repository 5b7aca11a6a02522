// Requests and signing through the real core: SSH configurations read from a
// home of the test's own, the answers of requests the core may not serve in
// this build, and logins to a loopback sshd with this device's key after the
// owner's approval.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "base/private_file.h"
#include "core/sshc/testing/sshd.h"
#include "corebridge/testing/local_core.h"
#include "platform/defaults.h"
#include "platform/owner_check.h"
#include "platform/secret_store.h"
#include "session/terminal_session.h"
#include "session/testing/recording_link.h"
#include "session/testing/verify_signature.h"

namespace norvo::session {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Runs a session against the real core on a queue the test pumps itself. The link is wrapped so
// that sent_ records what the session sends while the core still gets it, which lets a test check
// both the messages and their effect.
class RequestsIntegration : public corebridge::testing::LocalCoreTest {
 protected:
  // The session is stopped and released first, while the core and the link it uses are still
  // there.
  void TearDown() override {
    if (session_) session_->stop();
    session_.reset();
    LocalCoreTest::TearDown();
  }
  std::string home() const { return std::getenv("HOME"); }
  // The request test passes no keys; SigningIntegration passes a secret store and an owner check.
  // Returns once the core has reported ready, so a test can send at once.
  void startSession(std::optional<identity::KeychainIdentityStore::Backing> keys = std::nullopt) {
    TerminalSession::Options options;
    options.queue = queue_;
    options.defaults = defaults_;
    options.keys = std::move(keys);
    options.bundle = AppBundle{"0.1.0", "1", {corebridge::testing::kKeeperProgram}};
    options.makeLink = [this](CoreLink::Handler handler) {
      return std::make_unique<testing::TapLink>(bridgeLink(handler), sent_);
    };
    session_ = TerminalSession::make(std::move(options));
    bool ready = false;
    // Set before start, so that the report cannot be missed.
    session_->onReady = [&](const auto&, const auto&) { ready = true; };
    session_->start();
    ASSERT_TRUE(runUntil([&] { return ready; }));
  }
  // The queue's callbacks run inside this call, so a test's locals change only while it waits
  // here. The limit of 60 seconds turns a lost answer into a failed assertion instead of a hang.
  bool runUntil(const std::function<bool()>& done) { return queue_->runUntil(done, 60s); }

  std::shared_ptr<platform::ManualMainQueue> queue_ = std::make_shared<platform::ManualMainQueue>();
  std::shared_ptr<platform::MemoryDefaults> defaults_ =
      std::make_shared<platform::MemoryDefaults>(std::map<std::string, platform::Defaults::Value>{
          {"app.deviceName", std::string("test box")}, {"app.deviceID", std::string("DEV-1")}});
  std::shared_ptr<testing::Sent> sent_ = std::make_shared<testing::Sent>();
  std::shared_ptr<TerminalSession> session_;
};

TEST_F(RequestsIntegration, ConfigurationsFolderPortsAndTrustAreAnsweredByTheCore) {
  // The two files name different hosts, so the checks below can tell which file an answer came
  // from: "own" from the home's configuration, "db" from the named file.
  fs::create_directories(home() + "/.ssh");
  std::ofstream(home() + "/.ssh/config") << "Host own\n  HostName own.example.org\n";
  std::ofstream(home() + "/imported") << "Host db\n  HostName db.example.org\n  User ann\n  Port 2222\n";
  startSession();

  // Left unset until the answer comes, so the wait below ends when all five have arrived, in
  // whatever order.
  std::optional<cv1::Hosts> read, reread;
  std::optional<cv1::SSHFolder> folder;
  std::optional<cv1::SerialPorts> ports;
  std::optional<std::pair<std::size_t, std::uint64_t>> trusted;
  session_->onHosts = [&](const cv1::Hosts& hosts) { reread = hosts; };
  // The core also tells the trusted keys unasked (identifier 0) once it has
  // started; that telling may come in while the test waits, before the answer.
  session_->onTrustedHostKeys = [&](const std::vector<cv1::TrustedHostKey>& keys, std::uint64_t id) {
    if (id != 0) trusted = {keys.size(), id};
  };
  // This request takes number 1. The reread takes none, so the folder gets 2 and the serial ports
  // 3, as checked below; trustHostKeys brings its own 40.
  session_->readSSHConfig(home() + "/imported", [&](const cv1::Hosts& hosts) { read = hosts; });
  session_->rereadSSHConfig();
  session_->readSSHFolder([&](const cv1::SSHFolder& answer) { folder = answer; });
  cv1::Destination here;
  here.set_this_device(true);
  session_->listSerialPorts(here, [&](const cv1::SerialPorts& answer) { ports = answer; });
  // An empty list is still a request and draws an answer.
  session_->trustHostKeys({}, 40);
  ASSERT_TRUE(runUntil([&] { return read && reread && folder && ports && trusted; }));

  ASSERT_EQ(read->hosts_size(), 1) << read->error();
  EXPECT_EQ(read->hosts(0).alias(), "db");
  EXPECT_EQ(read->hosts(0).host_name(), "db.example.org");
  EXPECT_EQ(read->hosts(0).user(), "ann");
  EXPECT_EQ(read->hosts(0).port(), "2222");
  ASSERT_EQ(reread->hosts_size(), 1) << "the user's own configuration, answered to onHosts: " << reread->error();
  EXPECT_EQ(reread->hosts(0).alias(), "own");
  EXPECT_EQ(reread->request_id(), 0u);
  // Each reaches its own completion, carrying the core's word whether or not
  // this build of the core serves it.
  EXPECT_EQ(folder->request_id(), 2u);
  EXPECT_EQ(ports->request_id(), 3u);
  EXPECT_TRUE(folder->error().empty() || folder->error().find("not available") != std::string::npos) << folder->error();
  EXPECT_EQ(trusted->second, 40u) << "the caller's own identifier comes back";
}

// A loopback sshd whose only authorized key is this device's key.
class SigningIntegration : public RequestsIntegration {
 protected:
  // The order matters: the device key exists once the session has been made with a store, and only
  // then can its line go into authorized_keys. The server can be running before that, since sshd
  // reads the file at login.
  void SetUp() override {
    RequestsIntegration::SetUp();
    ASSERT_TRUE(sshd_.running()) << sshd_.log();
    ::chown((sshd_.dir() + "/home").c_str(), 4242, 4242);
    // The secrets lie under the test's home, and owner_ lets the test answer the approval prompt
    // itself.
    startSession(identity::KeychainIdentityStore::Backing{
        platform::makeFileSecretStore(home() + "/secrets"), owner_});
    ASSERT_TRUE(session_->identity());
    std::ofstream(sshd_.authorizedKeys()) << session_->identity()->authorizedKey() << "\n";
    // Accepts the loopback server's host key, which a fresh home does not know. Other questions
    // are cancelled, so a login ends there and does not wait for an answer nobody gives.
    session_->onQuestion = [this](const cv1::Question& q, TerminalHandle*) {
      if (q.has_host_key()) return session_->answer(q.id(), [](cv1::Answer& a) { a.set_yes(true); });
      session_->answer(q.id(), [](cv1::Answer& a) { a.set_cancel(true); });
    };
  }
  // Opens a terminal the way a caller of the session would, and returns its handle without waiting
  // for the login.
  std::shared_ptr<TerminalHandle> openHost() {
    cv1::Destination d;
    d.set_host("127.0.0.1");
    d.set_user(sshc::testing::kTestUser);
    d.set_port(static_cast<std::uint32_t>(sshd_.port()));
    const std::uint64_t id = session_->takeTerminalID();
    auto handle = session_->makeHandle(id, d);
    // Filed under its number before open_host leaves, so that what the core reports for this
    // terminal finds the handle.
    session_->terminals()[id] = handle;
    cv1::AppToCore m;
    auto* open = m.mutable_open_host();
    open->mutable_terminal()->set_terminal_id(id);
    open->mutable_terminal()->set_columns(80);
    open->mutable_terminal()->set_rows(24);
    *open->mutable_destination() = d;
    session_->send(m);
    return handle;
  }
  static bool running(const TerminalHandle& h) { return std::holds_alternative<TerminalHandle::Running>(h.state()); }
  static bool failed(const TerminalHandle& h) { return std::holds_alternative<TerminalHandle::Failed>(h.state()); }

  std::shared_ptr<platform::ScriptedOwnerCheck> owner_ = std::make_shared<platform::ScriptedOwnerCheck>();
  // Passwords and keyboard questions are off, so a login succeeds with the device key or fails.
  sshc::testing::Sshd sshd_{"PubkeyAuthentication yes\nPasswordAuthentication no\nKbdInteractiveAuthentication no\n",
                            "ed25519", true};
};

// The first half declines the approval and expects a failed login; the second shows that the
// refusal is not carried over, as new logins ask again.
TEST_F(SigningIntegration, ADeclinedLoginIsRefusedAndTwoLoginsAtOnceRaiseOnePrompt) {
  const std::string reason =
      "connect to " + std::string(sshc::testing::kTestUser) + "@127.0.0.1:" + std::to_string(sshd_.port());
  auto refused = openHost();
  // The prompt opens only when the login has got as far as needing a signature, so the test waits
  // for it before answering.
  ASSERT_TRUE(runUntil([&] { return owner_->open() == 1; })) << sshd_.log();
  owner_->answer(false);
  ASSERT_TRUE(runUntil([&] { return failed(*refused); })) << sshd_.log();
  EXPECT_EQ(owner_->reasons(), std::vector<std::string>{reason});
  auto answers = sent_->of(cv1::AppToCore::kAnswer);
  ASSERT_FALSE(answers.empty());
  EXPECT_TRUE(answers.back().answer().cancel());

  // Both logins start before the queue runs again, so both need a signature while the one prompt
  // is open.
  auto first = openHost();
  auto second = openHost();
  ASSERT_TRUE(runUntil([&] { return owner_->open() == 1; })) << sshd_.log();
  owner_->answer(true);
  ASSERT_TRUE(runUntil([&] { return running(*first) && running(*second); })) << sshd_.log();
  // Two reasons in total: one from the declined login and one shared by the two later ones. A
  // prompt per login would make three.
  EXPECT_EQ(owner_->reasons(), (std::vector<std::string>{reason, reason})) << "one prompt for both";
  EXPECT_TRUE(sent_->of(cv1::AppToCore::kAnswer).back().answer().has_signature());
}

}  // namespace
}  // namespace norvo::session
