// Kept shells on a host brought back after their link drops, through
// norvocore_send. A drop is the server's connection processes stopped with
// SIGSTOP; the client notices through its keepalive, one a second here.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "core/e2e/host_fixture.h"

namespace norvo::e2e {
namespace {

using ::testing::HasSubstr;

class ReconnectIntegration : public HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    std::ofstream(dir_.str() + "/ssh/config") << "ServerAliveInterval 1\n";
  }
  void TearDown() override {
    // Whatever the test froze goes on, so that its processes can end.
    host_->sshd().signalServer("CONT");
    host_->sshd().signalConnections("CONT");
    HostFixture::TearDown();
  }
  core::v1::Lost waitLost(std::uint64_t id, std::size_t from = 0) {
    return app_->waitFor([id](const CoreToApp& r) { return r.has_lost() && r.lost().terminal_id() == id; },
                         "lost " + std::to_string(id), from)
        .lost();
  }
  static std::size_t failedAttempts(const App::State& state, std::uint64_t id) {
    std::size_t n = 0;
    const std::string prefix = "terminal " + std::to_string(id) + ": connecting again failed: ";
    for (const auto& m : state.messages) n += m.has_log() && m.log().message().starts_with(prefix);
    return n;
  }
  std::size_t failedAttempts(std::uint64_t id) { return failedAttempts(app_->state(), id); }
  void waitAttempts(std::uint64_t id, std::size_t n) {
    app_->waitUntil([&](const App::State& state) { return failedAttempts(state, id) >= n; },
                    std::to_string(n) + " failed attempts of " + std::to_string(id));
  }
  static void freeze() { host_->sshd().signalConnections("STOP"); }
  static void thaw() { host_->sshd().signalConnections("CONT"); }
  // Waits for a progress line of `id` that starts with `prefix`, from message `from` on.
  void waitProgress(std::uint64_t id, const std::string& prefix, std::size_t from) {
    app_->waitFor(
        [&](const CoreToApp& r) {
          return r.has_connect_progress() && r.connect_progress().terminal_id() == id &&
                 r.connect_progress().line().starts_with(prefix);
        },
        "progress of " + std::to_string(id) + ": " + prefix, from);
  }
  // Sends a signal to the keeper `keeperID` on the host, by the pid its record names.
  static void signalKeeper(const std::string& keeperID, const std::string& signal) {
    const std::string record = host_->home() + "/.local/state/tovrel/keepers/" + keeperID + ".json";
    auto ran = sshc::testing::run("p=$(sed -n 's/.*\"keeper_pid\":\\([0-9]*\\).*/\\1/p' " + record +
                                  ") && [ -n \"$p\" ] && kill -" + signal + " $p");
    EXPECT_EQ(ran.status, 0) << ran.output;
  }
  // The shell's process id as it printed it.
  std::string shellPid(std::uint64_t id) {
    // The quotes keep the echoed command line from matching before the
    // output does.
    type(id, "echo pid-$$-sh''own");
    EXPECT_TRUE(app_->waitForScreen(id, "-shown"));
    std::smatch m;
    std::string screen = app_->screen(id);
    return std::regex_search(screen, m, std::regex("pid-([0-9]+)-shown")) ? m[1].str() : "";
  }
};

TEST_F(ReconnectIntegration, AKeptShellComesBackAndAPlainOneDoesNot) {
  trustHost();
  start();
  send(openHost(1, true));
  const auto opened = waitOpened(1);
  send(openHost(2, false));
  waitOpened(2);
  type(1, "echo before-$((2*3))");
  ASSERT_TRUE(app_->waitForScreen(1, "before-6"));

  freeze();
  const std::size_t from = app_->count();
  auto kept = waitLost(1, from);
  EXPECT_TRUE(kept.reconnecting());
  EXPECT_FALSE(kept.taken_over());
  EXPECT_FALSE(kept.reason().empty());
  auto plain = waitLost(2, from);
  EXPECT_FALSE(plain.reconnecting());
  EXPECT_FALSE(plain.reason().empty());
  thaw();

  auto again = waitOpened(1, from);
  EXPECT_EQ(again.keeper_id(), opened.keeper_id());
  EXPECT_TRUE(app_->waitForScreen(1, "before-6"));
  type(1, "echo after-$((3*3))");
  EXPECT_TRUE(app_->waitForScreen(1, "after-9"));
  EXPECT_FALSE(app_->state().find([](const CoreToApp& r) { return r.has_opened() && r.opened().terminal_id() == 2; },
                                  from));
}

TEST_F(ReconnectIntegration, ATakenOverShellIsNotReconnected) {
  trustHost();
  start();
  send(openHost(1, true));
  const auto opened = waitOpened(1);
  const std::size_t from = app_->count();
  send(openHost(2, true, 80, 24, opened.keeper_id()));  // another pane takes the shell
  waitOpened(2, from);
  auto lost = waitLost(1, from);
  EXPECT_TRUE(lost.taken_over());
  EXPECT_FALSE(lost.reconnecting());
  type(2, "echo taken-$((4*4))");
  EXPECT_TRUE(app_->waitForScreen(2, "taken-16"));
  EXPECT_FALSE(app_->state().find([](const CoreToApp& r) { return r.has_opened() && r.opened().terminal_id() == 1; },
                                  from));
}

TEST_F(ReconnectIntegration, AKeeperFoundGoneEndsTheReconnect) {
  trustHost();
  start();
  send(openHost(1, true));
  waitOpened(1);
  const std::string pid = shellPid(1);
  ASSERT_FALSE(pid.empty());
  // The shell ends while the link is frozen, so that no attempt can find it.
  freeze();
  const std::size_t from = app_->count();
  sshc::testing::run("kill -KILL " + pid);
  EXPECT_TRUE(waitLost(1, from).reconnecting());
  thaw();
  auto isGone = [](const CoreToApp& r) { return r.has_keeper_gone() && r.keeper_gone().terminal_id() == 1; };
  auto gone = app_->waitFor(isGone, "keeper gone", from);
  EXPECT_FALSE(gone.keeper_gone().host_restarted());
  // Later messages may have come in already: the ending Lost is looked for
  // from the KeeperGone on, not from the count after it was seen.
  const App::State seen = app_->state();
  const CoreToApp* goneMessage = seen.find(isGone, from);
  ASSERT_NE(goneMessage, nullptr);
  const std::size_t goneAt = goneMessage - seen.messages.data();
  auto lost = waitLost(1, goneAt);
  EXPECT_EQ(lost.reason(), "this shell is no longer on the host");
  EXPECT_FALSE(lost.reconnecting());
  // An attempt may still fail while the link thaws; none may come after
  // the keeper was found gone.
  App::State now = app_->state();
  now.messages.erase(now.messages.begin(), now.messages.begin() + static_cast<std::ptrdiff_t>(goneAt));
  EXPECT_EQ(failedAttempts(now, 1), 0u);
}

// The host's key changes while a kept shell is away: the reconnect asks
// about it once, for that terminal, and ends instead of asking again at
// every attempt. A background request to that host says so in its own
// answer, not as a question about terminal 0.
TEST_F(ReconnectIntegration, AChangedHostKeyIsToldOnceAndEndsTheReconnect) {
  trustHost();
  start();
  send(openHost(1, true));
  waitOpened(1);
  freeze();
  const std::string other = dir_.str() + "/other";
  sshc::testing::run("ssh-keygen -q -t ed25519 -N '' -f " + other);
  std::stringstream otherKey;
  otherKey << std::ifstream(other + ".pub").rdbuf();
  std::ofstream(dir_.str() + "/known_hosts") << "[127.0.0.1]:" << host_->sshd().port() << " " << otherKey.str();
  const std::size_t from = app_->count();
  EXPECT_TRUE(waitLost(1, from).reconnecting());
  thaw();
  auto ended = app_->waitFor(
      [](const CoreToApp& r) { return r.has_lost() && r.lost().terminal_id() == 1 && !r.lost().reconnecting(); },
      "the reconnect's end", from);
  EXPECT_THAT(ended.lost().reason(), HasSubstr("presented a different ssh-ed25519 key"));

  AppToCore keys;
  keys.mutable_host_keys()->set_request_id(9);
  *keys.mutable_host_keys()->mutable_destination() = destination();
  keys.mutable_host_keys()->set_team("t");
  send(keys);
  auto done = app_->waitFor([](const CoreToApp& r) { return r.has_host_keys_done() && r.host_keys_done().request_id() == 9; },
                            "host keys done");
  EXPECT_THAT(done.host_keys_done().error(), HasSubstr("presented a different ssh-ed25519 key"));

  std::size_t told = 0;
  for (const auto& m : app_->state().messages) {
    if (!m.has_host_key_changed()) continue;
    EXPECT_EQ(m.host_key_changed().terminal_id(), 1u);
    ++told;
  }
  EXPECT_EQ(told, 1u);
}

// Attempts fail while the host refuses the login; after the waits have
// grown, CheckConnections (three in a row) starts the next one at once.
// The next attempt would start 8 seconds after the last failure without
// the kick; the verdict is on when the kicked one starts to connect, not on
// how long its login then takes on a loaded machine.
TEST_F(ReconnectIntegration, CheckConnectionsStartsTheNextAttemptAtOnce) {
  trustHost();
  start();
  send(openHost(1, true));
  const auto opened = waitOpened(1);
  const std::string keys = host_->sshd().authorizedKeys();
  std::stringstream saved;
  saved << std::ifstream(keys).rdbuf();
  freeze();
  std::ofstream(keys, std::ios::trunc).flush();
  const std::size_t from = app_->count();
  EXPECT_TRUE(waitLost(1, from).reconnecting());
  thaw();
  waitAttempts(1, 4);  // at once, then after 1, 2 and 4 seconds: the wait is 8 seconds now
  std::ofstream(keys, std::ios::trunc) << saved.str();
  const std::size_t beforeKick = app_->count();
  const auto kicked = std::chrono::steady_clock::now();
  AppToCore check;
  check.mutable_check_connections();
  for (int i = 0; i < 3; ++i) send(check);
  waitProgress(1, "Connecting to", beforeKick);
  EXPECT_LT(std::chrono::steady_clock::now() - kicked, 7s) << App::lastWords(app_->state());
  auto again = waitOpened(1, from);
  EXPECT_EQ(again.keeper_id(), opened.keeper_id());
  EXPECT_EQ(failedAttempts(1), 4u) << App::lastWords(app_->state());
}

// While the host does not answer at all: closing ends the held keeper on
// the host, detaching leaves its keeper, and closing a watcher hangs
// nothing up.
TEST_F(ReconnectIntegration, ClosingALostShellEndsItsKeeper) {
  trustHost();
  start();
  send(openHost(1, true));
  const std::string closed = waitOpened(1).keeper_id();
  send(openHost(2, true));
  const std::string detached = waitOpened(2).keeper_id();
  send(openHost(3, true, 80, 24, detached, true));
  waitOpened(3);

  host_->sshd().signalServer("STOP");
  freeze();
  const std::size_t from = app_->count();
  for (std::uint64_t id : {1, 2, 3}) EXPECT_TRUE(waitLost(id, from).reconnecting());
  end(3, true);
  end(2, false);
  end(1, true);
  for (std::uint64_t id : {1, 2, 3})
    app_->waitFor([id](const CoreToApp& r) { return r.has_closed() && r.closed().terminal_id() == id; },
                  "closed " + std::to_string(id), from);
  host_->sshd().signalServer("CONT");
  thaw();

  // The hang-up's failure, when it failed, says why the shell still runs.
  auto stillRuns = [&] {
    const CoreToApp* log = app_->state().find(
        [](const CoreToApp& r) { return r.has_log() && r.log().message().starts_with("the shell closed on"); });
    return log != nullptr ? log->log().message() : std::string();
  };
  const std::string end = endRecord(closed);
  EXPECT_THAT(end, HasSubstr("\"closed\"")) << stillRuns();
  EXPECT_THAT(end, HasSubstr("device-1"));
  // The detached shell still runs: a new pane adopts it.
  send(openHost(4, true, 80, 24, detached));
  EXPECT_EQ(waitOpened(4, from).keeper_id(), detached);
  EXPECT_EQ(stillRuns(), "");
}

// The close comes while an attempt is attaching the keeper again (the
// keeper is held stopped there): the hang-up must wait for that attempt to
// let the keeper go, or the attempt's attach takes the keeper from under
// the hang-up and the shell runs on.
TEST_F(ReconnectIntegration, ClosingAShellAsItComesBackEndsItsKeeper) {
  trustHost();
  start();
  send(openHost(1, true));
  const std::string keeperID = waitOpened(1).keeper_id();
  signalKeeper(keeperID, "STOP");
  freeze();
  const std::size_t from = app_->count();
  EXPECT_TRUE(waitLost(1, from).reconnecting());
  waitProgress(1, "Attaching to keeper", from);
  end(1, true);
  // The close is taken before the keeper goes on; resumed first, the
  // attempt could file the terminal before the close came, which rightly
  // opens it and then hangs up through its new link.
  app_->barrier();
  signalKeeper(keeperID, "CONT");
  app_->waitFor([](const CoreToApp& r) { return r.has_closed() && r.closed().terminal_id() == 1; }, "closed 1", from);
  thaw();
  const std::string end = endRecord(keeperID);
  EXPECT_THAT(end, HasSubstr("\"closed\"")) << App::lastWords(app_->state());
  EXPECT_THAT(end, HasSubstr("device-1"));
  EXPECT_FALSE(app_->state().find([](const CoreToApp& r) { return r.has_opened() && r.opened().terminal_id() == 1; },
                                  from));
}

}  // namespace
}  // namespace norvo::e2e
