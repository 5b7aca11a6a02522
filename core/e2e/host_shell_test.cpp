// Shells on SSH hosts end to end: OpenHost through norvocore_send, a real
// sshd on loopback with a test user of its own, the real keeper program put
// on that host by the core, and frames back through the callback.
#include <signal.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/testing/temp_dir.h"
#include "core/bus/machine.h"
#include "core/e2e/host_fixture.h"
#include "engine/termhost/launch/locale.h"

namespace norvo::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;

using HostShellIntegration = HostFixture;

TEST_F(HostShellIntegration, PlainShellFromQuestionToExit) {
  start();
  send(openHost(1, false, 0, 0));
  type(1, "echo typed-$((40+2))");  // held until the shell is attached
  auto question = app_->waitFor([](const CoreToApp& r) { return r.has_question() && r.question().has_host_key(); },
                                "host key question");
  EXPECT_EQ(question.question().terminal_id(), 1u);
  AppToCore yes;
  yes.mutable_answer()->set_id(question.question().id());
  yes.mutable_answer()->set_yes(true);
  send(yes);

  auto opened = waitOpened(1);
  EXPECT_EQ(opened.host_system(), "Linux");
  EXPECT_EQ(opened.host_home(), host_->home());
  EXPECT_EQ(opened.host_os(), osRelease());
  std::ifstream machineID("/etc/machine-id");
  std::string id;
  machineID >> id;
  EXPECT_EQ(opened.host_machine(), bus::machineIdentifier(id));
  EXPECT_EQ(opened.login_user(), sshc::testing::kTestUser);
  EXPECT_TRUE(opened.keeper_id().empty());
  EXPECT_TRUE(app_->waitForScreen(1, "typed-42"));

  // Each stage appears, in order: reaching, host key, login, shell.
  std::vector<int> firsts;
  std::vector<std::string> shellLines;
  for (const auto& m : app_->state().messages) {
    if (!m.has_connect_progress()) continue;
    int stage = m.connect_progress().stage();
    if (std::find(firsts.begin(), firsts.end(), stage) == firsts.end()) firsts.push_back(stage);
    if (stage == core::v1::ConnectProgress::STAGE_SHELL) shellLines.push_back(m.connect_progress().line());
  }
  EXPECT_EQ(firsts, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(shellLines, (std::vector<std::string>{"Opening a shell", "The shell is open"}));

  // 0 columns opened at 80x24; the environment arrived; a resize reaches the shell.
  type(1, "stty size; echo \"$COLORTERM/$LANG/$TERM_PROGRAM/$TERM\"");
  EXPECT_TRUE(app_->waitForScreen(1, "24 80"));
  EXPECT_TRUE(app_->waitForScreen(1, "truecolor/" + termhost::pickLocale({"en-US"}) + "/Norvo/xterm-256color"));
  AppToCore resize;
  resize.mutable_resize()->set_terminal_id(1);
  resize.mutable_resize()->set_columns(100);
  resize.mutable_resize()->set_rows(30);
  send(resize);
  // The new size reaches the host's terminal a moment after the request
  // (its echo spells the size otherwise, so that only stty's line matches).
  type(1, "until [ \"$(stty size)\" = \"$((29+1)) 100\" ]; do sleep 0.05; done; stty size");
  EXPECT_TRUE(app_->waitForScreen(1, "30 100"));
  // No terminal modes go with the request: the server's defaults stand.
  type(1, "stty -a | tr -s ' ' | head -c 400; echo; echo modes-done");
  EXPECT_TRUE(app_->waitForScreen(1, "modes-done"));
  EXPECT_TRUE(app_->waitForScreen(1, "speed 38400 baud"));
  RecordProperty("stty", app_->screen(1));

  type(1, "exit 3");
  auto exited = waitExit(1);
  EXPECT_EQ(exited.event().exited().exit_code(), 3);
  EXPECT_TRUE(exited.event().exited().signal().empty());
}

TEST_F(HostShellIntegration, PlainShellKilledOrHungUp) {
  trustHost();
  start();
  send(openHost(2, false));
  waitOpened(2);
  type(2, "kill -KILL $$");
  auto killed = waitExit(2);
  EXPECT_EQ(killed.event().exited().exit_code(), -1);
  EXPECT_EQ(killed.event().exited().signal(), "SIGKILL");

  send(openHost(3, false));
  waitOpened(3);
  const std::string mark = host_->home() + "/hup";
  type(3, "exec sh -c 'trap \"echo hup > " + mark + "; exit\" HUP; echo trap-$((1+1)); while :; do sleep 0.1; done'");
  ASSERT_TRUE(app_->waitForScreen(3, "trap-2"));
  end(3, true);
  app_->waitFor([](const CoreToApp& r) { return r.has_closed() && r.closed().terminal_id() == 3; }, "closed 3");
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (!fs::exists(mark) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(fs::exists(mark));
}

TEST_F(HostShellIntegration, KeptShellStartsAdoptsJoinsAndEnds) {
  trustHost();
  start();
  send(openHost(1, true));
  auto opened = waitOpened(1);
  const std::string keeperID = opened.keeper_id();
  ASSERT_EQ(keeperID.size(), 16u);
  EXPECT_FALSE(opened.host_boot().empty());
  EXPECT_EQ(opened.host_home(), host_->home());
  auto state = app_->state();
  std::vector<std::string> lines;
  for (const auto& m : state.messages)
    if (m.has_connect_progress() && m.connect_progress().stage() == core::v1::ConnectProgress::STAGE_SHELL)
      lines.push_back(m.connect_progress().line());
  const std::string shortID = keeperID.substr(0, 8);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Looking for tovrel-keeper " + build_ + " on the host",
                       "Put tovrel-keeper " + build_ + " (linux-amd64) on the host",
                       "Starting a shell in a new keeper",
                       "Started keeper " + shortID,
                       "Attaching to keeper " + shortID,
                       "Attached: the shell is open",
                   }));
  type(1, "echo kept-$((6*7))");
  ASSERT_TRUE(app_->waitForScreen(1, "kept-42"));
  end(1, false);
  app_->waitFor([](const CoreToApp& r) { return r.has_closed() && r.closed().terminal_id() == 1; }, "closed 1");

  // A new core adopts the shell and gets its screen back; nothing is put on the host again.
  app_.reset();
  app_ = std::make_unique<App>();
  start();
  send(openHost(2, true, 80, 24, keeperID));
  auto adopted = waitOpened(2);
  EXPECT_EQ(adopted.keeper_id(), keeperID);
  EXPECT_TRUE(app_->waitForScreen(2, "kept-42"));
  EXPECT_FALSE(app_->state().find([](const CoreToApp& r) {
    return r.has_connect_progress() && r.connect_progress().line().starts_with("Put tovrel-keeper");
  }));
  EXPECT_TRUE(app_->state().find([&](const CoreToApp& r) {
    return isProgress(r, 2, "Finding this shell's keeper " + shortID + " on the host");
  }));

  // A second pane watches it.
  send(openHost(3, true, 80, 24, keeperID, true));
  waitOpened(3);
  EXPECT_TRUE(app_->state().find([](const CoreToApp& r) { return isProgress(r, 3, "Joined: watching the shell"); }));
  type(2, "echo both-$((6*8))");
  EXPECT_TRUE(app_->waitForScreen(3, "both-48"));

  // The shell ends: adopting it again says it is gone.
  type(2, "exit 5");
  waitExit(2);
  send(openHost(4, true, 80, 24, keeperID));
  auto gone = app_->waitFor([](const CoreToApp& r) { return r.has_keeper_gone() && r.keeper_gone().terminal_id() == 4; },
                            "keeper gone");
  EXPECT_FALSE(gone.keeper_gone().host_restarted());
  EXPECT_EQ(openFailure(4), "this shell is no longer on the host");
}

// Two kept panes on one host share its connection and its keeper build,
// which is put back once when it goes.
// A plain shell whose program ignores the hang-up gets a grace period to end
// before its channel closes; that wait is the closing task's, not the
// dispatcher's: a request right behind the Close is answered as fast as
// one on its own.
TEST_F(HostShellIntegration, ClosingAShellThatIgnoresTheHangUpHoldsNoRequestUp) {
  trustHost();
  start();
  send(openHost(1, false));
  waitOpened(1);
  // The program is the shell itself, after exec: one process, whose number
  // the test keeps so as to end it, since nothing else will.
  const std::string pidFile = host_->home() + "/ignoring.pid";
  type(1, "trap '' HUP; echo $$ > ~/ignoring.pid; echo ignoring-$((2+2)); exec sleep 1000");
  struct EndTheIgnorer {
    std::string file;
    ~EndTheIgnorer() {
      std::ifstream in(file);
      pid_t pid = 0;
      if (in >> pid && pid > 0) ::kill(pid, SIGKILL);
    }
  } ender{pidFile};
  ASSERT_TRUE(app_->waitForScreen(1, "ignoring-4"));
  std::uint64_t next = 0;
  auto checked = [&](const std::function<void()>& before) {
    const std::uint64_t id = ++next;
    AppToCore m;
    m.mutable_check_pattern()->set_request_id(id);
    m.mutable_check_pattern()->set_pattern("x");
    const auto began = std::chrono::steady_clock::now();
    before();
    send(m);
    app_->waitFor([id](const CoreToApp& r) { return r.has_pattern_checked() && r.pattern_checked().request_id() == id; },
                  "pattern checked");
    return std::chrono::steady_clock::now() - began;
  };
  std::chrono::steady_clock::duration alone{};
  for (int i = 0; i < 5; ++i) alone = std::max(alone, checked([] {}));
  // A dispatcher held by the hang-up answers only after the program's whole
  // grace (half a second, which an ignoring program always takes), so the
  // bound is the grace itself, not a multiple of a round trip that one
  // hiccup of a loaded machine would break.
  const auto behind = checked([] { end(1, true); });
  EXPECT_LT(behind, 500ms) << "alone: " << std::chrono::duration<double, std::milli>(alone).count() << " ms";
  app_->waitFor([](const CoreToApp& r) { return r.has_closed() && r.closed().terminal_id() == 1; }, "closed 1");
}

TEST_F(HostShellIntegration, AGoneBuildIsPutBackOnce) {
  trustHost();
  start();
  send(openHost(1, true));
  waitOpened(1);
  // The build goes while the connection lasts: the next keeper command puts it back.
  fs::remove_all(host_->home() + "/.local/share/tovrel/" + build_);
  send(openHost(2, true));
  waitOpened(2);
  auto log = app_->waitFor([](const CoreToApp& r) { return r.has_log() && r.log().message().find("was gone") != std::string::npos; },
                           "put back");
  EXPECT_EQ(log.log().message(), "tovrel-keeper " + build_ + " was gone from norvo@127.0.0.1:" +
                                     std::to_string(host_->sshd().port()) + ": put it back");
  EXPECT_EQ(log.log().level(), core::v1::Log::LEVEL_INFO);

  // The second pane used the first one's connection: one login, one look for the build.
  const std::string label = "norvo@127.0.0.1:" + std::to_string(host_->sshd().port());
  EXPECT_TRUE(app_->state().find(
      [&](const CoreToApp& r) { return isProgress(r, 2, "Using the connection to " + label + " another pane opened"); }));
  int looks = 0;
  for (const auto& m : app_->state().messages)
    looks += m.has_connect_progress() && m.connect_progress().line().starts_with("Looking for tovrel-keeper");
  EXPECT_EQ(looks, 1);
  std::string sshdLog = host_->sshd().log();
  std::size_t logins = 0;
  for (auto at = sshdLog.find("Accepted publickey"); at != std::string::npos; at = sshdLog.find("Accepted publickey", at + 1))
    ++logins;
  EXPECT_EQ(logins, 1u) << sshdLog;
}

// A keeper install that failed (here a file where its folder goes, as a
// full disk would) is tried again by the next kept shell, though the
// failed one's connection stays in use all the while.
TEST_F(HostShellIntegration, AFailedKeeperInstallIsTriedAgain) {
  trustHost();
  start();
  send(openHost(1, false));
  waitOpened(1);
  const std::string share = host_->home() + "/.local/share";
  fs::create_directories(share);
  for (const std::string& d : {host_->home() + "/.local", share})
    ASSERT_EQ(::chown(d.c_str(), sshc::testing::kTestUid, sshc::testing::kTestUid), 0);
  std::ofstream(share + "/tovrel") << "in the way\n";
  send(openHost(2, true));
  EXPECT_FALSE(openFailure(2).empty());
  fs::remove(share + "/tovrel");
  send(openHost(3, true));
  waitOpened(3);
  type(3, "echo kept-$((5*5))");
  EXPECT_TRUE(app_->waitForScreen(3, "kept-25"));
  const std::string label = "norvo@127.0.0.1:" + std::to_string(host_->sshd().port());
  EXPECT_TRUE(app_->state().find(
      [&](const CoreToApp& r) { return isProgress(r, 3, "Using the connection to " + label + " another pane opened"); }));
}

TEST_F(HostShellIntegration, OpensThatFail) {
  trustHost();
  start();
  // An id of 0, or one used before, gets a Log and nothing else.
  send(openHost(0, false));
  app_->waitFor([](const CoreToApp& r) { return r.has_log() && r.log().message() == "terminal id 0 is zero or was used before"; },
                "log for 0");

  AppToCore empty = openHost(5, false);
  empty.mutable_open_host()->mutable_destination()->set_host("");
  send(empty);
  EXPECT_EQ(openFailure(5), "no host to connect to");

  AppToCore trigger = openHost(6, false);
  auto* t = trigger.mutable_open_host()->mutable_terminal()->add_triggers();
  t->set_id("t1");
  t->set_pattern("(unclosed");
  send(trigger);
  EXPECT_THAT(openFailure(6), HasSubstr("trigger \"t1\": "));

  send(openHost(5, false));
  app_->waitFor([](const CoreToApp& r) { return r.has_log() && r.log().message() == "terminal id 5 is zero or was used before"; },
                "log for 5");
  EXPECT_FALSE(app_->state().find([](const CoreToApp& r) { return r.has_closed() && r.closed().terminal_id() == 0; }));
}

// A Close while the login asks for a password ends the open quietly: the
// question is withdrawn and the terminal closed, with no failure told.
TEST_F(HostShellIntegration, CloseDuringAPasswordQuestion) {
  // A host of its own that takes passwords and not this test's key.
  sshc::testing::TestHost other("PasswordAuthentication yes\n");
  ASSERT_TRUE(other.running()) << other.sshd().log();
  std::ofstream(dir_.str() + "/known_hosts") << "[127.0.0.1]:" << other.sshd().port() << " "
                                             << other.sshd().publicKey();
  start();
  AppToCore open = openHost(7, false);
  open.mutable_open_host()->mutable_destination()->set_port(other.sshd().port());
  send(open);
  auto asked = app_->waitFor([](const CoreToApp& r) { return r.has_question() && r.question().has_secret(); },
                             "password question");
  EXPECT_EQ(asked.question().terminal_id(), 7u);
  EXPECT_EQ(asked.question().secret().kind(), core::v1::SecretQuestion::KIND_PASSWORD);
  end(7, true);
  const auto id = asked.question().id();
  app_->waitFor([id](const CoreToApp& r) { return r.has_question_withdrawn() && r.question_withdrawn().id() == id; },
                "question withdrawn");
  app_->waitFor([](const CoreToApp& r) { return r.has_closed() && r.closed().terminal_id() == 7; }, "closed 7");
  // Closed is the connect's last word: nothing failed is told before or after it.
  EXPECT_FALSE(app_->state().find([](const CoreToApp& r) {
    return (r.has_event() && r.event().has_open_failed()) ||
           (r.has_connect_progress() && r.connect_progress().line().starts_with("Could not"));
  }));
}

// A host that presents another key than the trusted one is refused, and the
// app hears which keys before the open fails, so it can offer to forget the
// old one.
TEST_F(HostShellIntegration, AChangedHostKeyIsToldBeforeTheOpenFails) {
  const std::string old = dir_.str() + "/old";
  sshc::testing::run("ssh-keygen -q -t ed25519 -N '' -f " + old);
  std::ifstream oldKey(old + ".pub");
  std::string oldLine;
  std::getline(oldKey, oldLine);
  std::ofstream(dir_.str() + "/known_hosts") << "[127.0.0.1]:" << host_->sshd().port() << " " << oldLine << "\n";
  std::ofstream(dir_.str() + "/server.pub") << host_->sshd().publicKey();
  auto fingerprint = [](const std::string& file) {
    std::string said = sshc::testing::run("ssh-keygen -lf " + file).output;
    auto at = said.find("SHA256:");
    return said.substr(at, said.find(' ', at) - at);
  };
  start();
  send(openHost(1, false));
  const std::string failure = openFailure(1);
  EXPECT_THAT(failure, HasSubstr("presented a different ssh-ed25519 key"));
  const auto state = app_->state();
  const auto& messages = state.messages;
  auto changed = std::find_if(messages.begin(), messages.end(), [](const CoreToApp& r) { return r.has_host_key_changed(); });
  auto failed = std::find_if(messages.begin(), messages.end(),
                             [](const CoreToApp& r) { return r.has_event() && r.event().has_open_failed(); });
  ASSERT_NE(changed, messages.end());
  EXPECT_LT(changed, failed);
  const auto& told = changed->host_key_changed();
  EXPECT_EQ(told.terminal_id(), 1u);
  EXPECT_EQ(told.host(), "[127.0.0.1]:" + std::to_string(host_->sshd().port()));
  EXPECT_EQ(told.algorithm(), "ssh-ed25519");
  EXPECT_EQ(told.fingerprint(), fingerprint(dir_.str() + "/server.pub"));
  EXPECT_EQ(told.trusted_fingerprint(), fingerprint(old + ".pub"));
  EXPECT_FALSE(app_->state().find([](const CoreToApp& r) { return r.has_question(); })) << "a changed key asks nothing";
}

// Kept shells closed right before the core stops still end on the host:
// the hang-up reaches each keeper before the connection goes.
TEST_F(HostShellIntegration, KeptShellsClosedRightBeforeTheCoreStopsEnd) {
  trustHost();
  start();
  send(openHost(1, true));
  send(openHost(2, true));
  const std::string first = waitOpened(1).keeper_id();
  const std::string second = waitOpened(2).keeper_id();
  end(1, true);
  end(2, true);
  for (std::uint64_t id : {1, 2})
    app_->waitFor([id](const CoreToApp& r) { return r.has_closed() && r.closed().terminal_id() == id; },
                  "closed " + std::to_string(id));
  app_.reset();
  for (const auto& keeper : {first, second}) {
    const std::string record = endRecord(keeper);
    EXPECT_THAT(record, HasSubstr("\"closed\"")) << keeper;
    EXPECT_THAT(record, HasSubstr("device-1")) << keeper;
  }
}

// A host whose home is "/" and whose probe prints too many lines tells
// nothing of either.
TEST_F(HostShellIntegration, HostsThatTellTooLittleOrTooMuch) {
  trustHost();
  // The probe reads the machine's id with cat; this one says two lines.
  host_->addTool("cat", "echo debian; echo more");
  host_->setEnvironment("HOME=/\nPATH=" + host_->tools() + "\n");
  start();
  send(openHost(1, false));
  auto opened = waitOpened(1);
  EXPECT_EQ(opened.host_home(), "");
  EXPECT_EQ(opened.host_system(), "Linux");
  EXPECT_EQ(opened.host_platform(), "");
  EXPECT_EQ(opened.host_os(), "");
  EXPECT_EQ(opened.host_machine(), "");
  EXPECT_EQ(opened.login_user(), sshc::testing::kTestUser);
}

}  // namespace
}  // namespace norvo::e2e
