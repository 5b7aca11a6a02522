// Desks of shells on an SSH host: the real core logs in to a loopback sshd
// as its test user with a key in the home's ~/.ssh and puts the keeper
// there. A split of a host pane opens a second shell on that host, a reopen
// starts a shell in the saved folder, and after the host's key was replaced
// "forget the key and reconnect" brings the core's question about the new key
// without trusting it by itself.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/sshc/testing/host.h"
#include "desks/testing/local_shells_fixture.h"
#include "session/testing/loopback_host.h"

namespace norvo::desks {
namespace {

namespace fs = std::filesystem;
using session::TerminalHandle;
using testing::T;

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

class HostShellsIntegration : public session::testing::OnLoopbackHost<testing::LocalShellsTest> {
 protected:
  void SetUp() override {
    OnLoopbackHost::SetUp();
    if (HasFatalFailure()) return;
    host_->setShell("/bin/bash");
    startAs(testing::kThisDevice);
    // The app's side of the questions: host keys as the test says, nothing else.
    app_.terminalSession->onQuestion = [this](const cv1::Question& q, TerminalHandle*) {
      asked_.push_back(q);
      const bool yes = q.has_host_key() && trustKeys_;
      app_.terminalSession->answer(q.id(), [yes](cv1::Answer& a) {
        if (yes) a.set_yes(true);
        else a.set_cancel(true);
      });
    };
    box_.id = hosts::Uuid::random();
    box_.label = "Loopback";
    box_.address = "127.0.0.1";
    box_.user = sshc::testing::kTestUser;
    box_.port = host_->sshd().port();
    hosts::HostBook book;
    book.hosts.push_back(box_);
    app_.connectModel.replaceBook(book);
  }
  cv1::Destination destination() const {
    cv1::Destination d = app_.connectModel.destination(box_);
    d.set_keeper(true);
    return d;
  }
  static bool running(const TerminalHandle& h) { return std::holds_alternative<TerminalHandle::Running>(h.state()); }
  static bool failed(const TerminalHandle& h) { return std::holds_alternative<TerminalHandle::Failed>(h.state()); }
  // Runs `command` in the shell and waits for its answer line.
  bool answers(const TerminalHandle& h, const std::string& command, const std::string& answer) {
    type(h, command + "\r");
    return until([&] { return screen(h).find("\n" + answer) != std::string::npos; });
  }
  std::string knownHosts() const { return slurp(std::string(std::getenv("XDG_DATA_HOME")) + "/norvo/known_hosts"); }

  hosts::SavedHost box_;
  std::vector<cv1::Question> asked_;
  bool trustKeys_ = true;
};

TEST_F(HostShellsIntegration, AHostPaneSplitsOnItsHostAndReopensInItsSavedFolder) {
  window_->openHostInNewDesk(destination(), box_.id.text());
  auto first = newest();
  ASSERT_TRUE(until([&] { return running(*first) && !first->keeperID().empty(); })) << host_->sshd().log();
  ASSERT_TRUE(answers(*first, "echo \"$(id -un)-$((6*7))\"", "norvo-42")) << screen(*first);

  window_->split(SplitAxis::kHorizontal);
  auto second = newest();
  ASSERT_NE(second->id(), first->id());
  ASSERT_TRUE(second->destination());
  EXPECT_EQ(second->destination()->host(), "127.0.0.1");
  EXPECT_EQ(second->origin(), box_.id.text());
  ASSERT_TRUE(until([&] { return running(*second) && !second->keeperID().empty(); })) << host_->sshd().log();
  EXPECT_NE(second->keeperID(), first->keeperID()) << "a second shell, not the first one joined";
  ASSERT_TRUE(answers(*second, "echo \"$(id -un)@$HOME\"", "norvo@" + host_->home())) << screen(*second);
  WindowTab& desk = *window_->tabs()[0];
  EXPECT_EQ(desk.tab().tree().leaves(), (std::vector<PaneID>{T(first->id()), T(second->id())}));

  // The second shell ends; reopening it starts a shell in its saved folder
  // (as a restored layout remembers it), in the same place.
  const std::string project = host_->home() + "/project";
  fs::create_directories(project);
  ::chown(project.c_str(), sshc::testing::kTestUid, sshc::testing::kTestUid);
  type(*second, "exit\r");
  ASSERT_TRUE(until([&] { return std::holds_alternative<TerminalHandle::Exited>(second->state()); }));
  second->setSavedDirectory(project);
  window_->reopen(second->id());
  auto again = newest();
  ASSERT_NE(again->id(), second->id());
  EXPECT_EQ(desk.tab().tree().leaves(), (std::vector<PaneID>{T(first->id()), T(again->id())}));
  ASSERT_TRUE(until([&] { return running(*again); })) << host_->sshd().log();
  EXPECT_TRUE(answers(*again, "pwd", project)) << screen(*again);
}

TEST_F(HostShellsIntegration, ForgettingAReplacedKeyAsksAboutTheNewOneAndTrustsNothingByItself) {
  // Plain shells: a kept one would reconnect by itself when its connection
  // drops, and that dial, not the split's, would meet the new key first.
  cv1::Destination plain = destination();
  plain.set_keeper(false);
  window_->openHostInNewDesk(plain, box_.id.text());
  auto first = newest();
  ASSERT_TRUE(until([&] { return running(*first); })) << host_->sshd().log();
  const std::string oldKey = host_->sshd().publicKey();
  ASSERT_NE(knownHosts().find(oldKey.substr(0, oldKey.rfind(' '))), std::string::npos);

  // The host's key changes; the next connection meets the new one.
  ASSERT_TRUE(host_->sshd().replaceHostKey()) << host_->sshd().log();
  const std::string newKey = host_->sshd().publicKey();
  const std::string newBlob = newKey.substr(0, newKey.rfind(' '));
  host_->sshd().killConnections();
  // The pooled connection is gone before the split, so the split dials anew.
  ASSERT_TRUE(until([&] { return !running(*first); })) << host_->sshd().log();
  window_->split(SplitAxis::kHorizontal);
  auto refused = newest();
  ASSERT_TRUE(until([&] { return refused->hostKeyChanged().has_value(); })) << host_->sshd().log();
  EXPECT_TRUE(until([&] { return failed(*refused); }));
  EXPECT_EQ(knownHosts().find(newBlob), std::string::npos);

  // Forgetting the old key and connecting again asks about the new key; a
  // cancelled question leaves it untrusted and the shell unopened.
  trustKeys_ = false;
  asked_.clear();
  window_->forgetKeyAndReconnect(refused->id());
  auto retried = newest();
  ASSERT_NE(retried->id(), refused->id());
  ASSERT_TRUE(until([&] { return !asked_.empty(); })) << host_->sshd().log();
  ASSERT_TRUE(asked_.front().has_host_key());
  EXPECT_EQ(asked_.front().host_key().fingerprint() + "\n",
            sshc::testing::run("ssh-keygen -lf " + host_->sshd().dir() + "/host_ed25519.pub | cut -d' ' -f2").output);
  ASSERT_TRUE(until([&] { return failed(*retried); }));
  EXPECT_EQ(knownHosts().find(newBlob), std::string::npos) << knownHosts();
  EXPECT_EQ(knownHosts().find(oldKey.substr(0, oldKey.rfind(' '))), std::string::npos) << "the old key is forgotten";
  EXPECT_TRUE(sent_->of(cv1::AppToCore::kTrustHostKeys).empty());

  // Said yes to, the new key is trusted and the shell opens.
  trustKeys_ = true;
  window_->takeBack(retried->id());
  auto opened = newest();
  ASSERT_NE(opened->id(), retried->id());
  ASSERT_TRUE(until([&] { return running(*opened); })) << host_->sshd().log();
  EXPECT_NE(knownHosts().find(newBlob), std::string::npos);
}

}  // namespace
}  // namespace norvo::desks
