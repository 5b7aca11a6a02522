// The running shells of a saved host whose keep choice is on, through the
// real core and the keeper it puts on a loopback sshd: a later session lists
// them by a quiet request, with their states, filed under the saved host, and
// removing the ended one ends its keeper there while the running one stays.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/sshc/testing/host.h"
#include "corebridge/testing/local_core.h"
#include "platform/defaults.h"
#include "session/running_shells.h"
#include "session/terminal_session.h"
#include "session/testing/host_lookup.h"
#include "session/testing/loopback_host.h"
#include "session/testing/recording_link.h"

namespace norvo::session {
namespace {

using namespace std::chrono_literals;

class RunningShellsOnHostIntegration : public testing::OnLoopbackHost<corebridge::testing::LocalCoreTest> {
 protected:
  void SetUp() override {
    OnLoopbackHost::SetUp();
    if (HasFatalFailure()) return;

    saved_ = &lookup_->addHost("lab", "127.0.0.1");
    saved_->user = sshc::testing::kTestUser;
    saved_->port = host_->sshd().port();
    lookup_->keep = {{hosts::destinationKey(saved_->user, saved_->address, saved_->port), hosts::KeepChoice{.keep = true}}};
    lookup_->bookJump = "";
  }
  void TearDown() override {
    model_.reset();
    if (session_) session_->stop();
    session_.reset();
    OnLoopbackHost::TearDown();
  }

  void startSession() {
    TerminalSession::Options options;
    options.queue = queue_;
    options.defaults = defaults_;
    options.bundle.version = "0.1.0";
    options.bundle.bundleVersion = "1";
    options.bundle.keeperCandidates = {corebridge::testing::kKeeperProgram};
    session_ = TerminalSession::make(std::move(options));
    ASSERT_TRUE(testing::startTrustingHostKeys(*session_, [this](const auto& done) { return until(done); }));
  }
  bool until(const std::function<bool()>& done) { return queue_->runUntil(done, 60s); }

  cv1::Destination destination() const {
    cv1::Destination d;
    d.set_host(saved_->address);
    d.set_user(saved_->user);
    d.set_port(static_cast<std::uint32_t>(saved_->port));
    d.set_keeper(true);
    return d;
  }
  std::shared_ptr<TerminalHandle> openKept() { return testing::openOnHost(*session_, destination()); }
  void type(const TerminalHandle& h, const std::string& line) { session_->write(line + "\r", false, h.id()); }
  // The keeper ids the host's keepers list now, through a request of their own.
  std::vector<std::string> listedOnHost() {
    std::optional<cv1::KeptOnHost> answer;
    session_->listKept(destination(), true, [&](const cv1::KeptOnHost& a) { answer = a; });
    EXPECT_TRUE(until([&] { return answer.has_value(); }));
    std::vector<std::string> ids;
    if (answer)
      for (const auto& k : answer->kept()) ids.push_back(k.keeper_id());
    return ids;
  }

  std::shared_ptr<platform::ManualMainQueue> queue_ = std::make_shared<platform::ManualMainQueue>();
  std::shared_ptr<platform::MemoryDefaults> defaults_ =
      std::make_shared<platform::MemoryDefaults>(std::map<std::string, platform::Defaults::Value>{
          {"app.deviceName", std::string("test box")}, {"app.deviceID", std::string("DEV-1")}});
  std::shared_ptr<testing::FakeHostLookup> lookup_ = std::make_shared<testing::FakeHostLookup>();
  hosts::SavedHost* saved_ = nullptr;
  std::shared_ptr<TerminalSession> session_;
  std::shared_ptr<RunningShells> model_;
};


TEST_F(RunningShellsOnHostIntegration, AKeptHostListsQuietlyAndItsEndedShellIsRemovedThere) {
  startSession();
  auto prompt = openKept();
  auto ended = openKept();
  ASSERT_TRUE(until([&] { return !prompt->keeperID().empty() && !ended->keeperID().empty(); })) << host_->sshd().log();
  type(*ended, "exit 3");
  ASSERT_TRUE(until([&] { return std::holds_alternative<TerminalHandle::Exited>(ended->state()); }));
  const std::string promptID = prompt->keeperID(), endedID = ended->keeperID();
  session_->stop();  // the shells stay in their keepers on the host
  session_.reset();

  startSession();
  model_ = RunningShells::make(session_, lookup_, defaults_, queue_);
  std::vector<std::optional<std::string>> listedHosts;
  model_->onListed = [&](const auto&, const std::optional<std::string>& hostID) { listedHosts.push_back(hostID); };
  model_->startViewing();
  const std::string key = RunningShells::destinationKey(destination());
  ASSERT_TRUE(until([&] { return model_->listed().contains(key) && model_->asking().empty(); }));
  EXPECT_NE(std::find(listedHosts.begin(), listedHosts.end(), std::optional(saved_->id.text())), listedHosts.end())
      << "the listing is the saved host's";
  // A quiet request: the session asked nothing of the user for it.
  EXPECT_EQ(model_->listed().at(key).destination->keeper(), true);

  auto shells = model_->byID();
  ASSERT_TRUE(shells.contains(promptID) && shells.contains(endedID)) << shells.size();
  EXPECT_TRUE(std::holds_alternative<RunningShell::AtPrompt>(shells.at(promptID).state));
  EXPECT_EQ(shells.at(endedID).state, RunningShell::State(RunningShell::Ended{3, ""}));
  for (const auto& id : {promptID, endedID}) {
    EXPECT_EQ(shells.at(id).hostID, saved_->id.text());
    EXPECT_EQ(shells.at(id).host, "lab");
    EXPECT_EQ(shells.at(id).handle, nullptr);
  }
  EXPECT_TRUE(shells.at(promptID).canWatch());
  EXPECT_EQ(RunningShells::summary(model_->shells()), "1 running") << "an exit of its own is no trouble";

  // Removing the ended shell ends its keeper on the host; it leaves the list
  // at once and the running one stays, there and here.
  model_->remove(shells.at(endedID));
  ASSERT_TRUE(until([&] { return !model_->byID().contains(endedID); }));
  EXPECT_EQ(model_->removeFailure(), std::nullopt);
  EXPECT_TRUE(model_->byID().contains(promptID));
  // The removal is answered once the keeper was told to end; it leaves the
  // host's listing when it has ended, a moment later.
  std::vector<std::string> listed = listedOnHost();
  for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       listed != std::vector<std::string>{promptID} && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    listed = listedOnHost();
  }
  EXPECT_EQ(listed, std::vector<std::string>{promptID});
}

}  // namespace
}  // namespace norvo::session
