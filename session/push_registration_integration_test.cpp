// Push registrations written on an SSH host through the session and the
// real core: PushHostFiles' run operation is the session's push command on
// a loopback sshd, where the core runs the keeper build it put there.
#include <gtest/gtest.h>

#include "base/json.h"
#include "core/sshc/testing/host.h"
#include "corebridge/testing/local_core.h"
#include "platform/defaults.h"
#include "platform/testing/run_task.h"
#include "push/push_host_files.h"
#include "push/push_wire.h"
#include "session/terminal_session.h"
#include "session/testing/loopback_host.h"
#include "session/testing/recording_link.h"

namespace norvo::session {
namespace {

using namespace std::chrono_literals;
using Files = push::PushHostFiles;

class PushRegistrationIntegration : public testing::OnLoopbackHost<corebridge::testing::LocalCoreTest> {
 protected:
  void SetUp() override {
    OnLoopbackHost::SetUp();
    if (HasFatalFailure()) return;
    previousQueue_ = platform::setMainQueue(queue_);
    previousSink_ = platform::setSystemLogSink([](auto...) {});
    TerminalSession::Options options;
    options.queue = queue_;
    options.defaults = std::make_shared<platform::MemoryDefaults>(
        std::map<std::string, platform::Defaults::Value>{{"app.deviceID", std::string("DEV-1")}});
    options.bundle = AppBundle{"0.1.0", "1", {corebridge::testing::kKeeperProgram}};
    options.makeLink = [this](CoreLink::Handler handler) {
      return std::make_unique<testing::TapLink>(bridgeLink(handler), sent_);
    };
    session_ = TerminalSession::make(std::move(options));
    ASSERT_TRUE(testing::startTrustingHostKeys(*session_, [this](const auto& done) { return queue_->runUntil(done, 60s); }));
  }
  void TearDown() override {
    if (session_) session_->stop();
    session_.reset();
    platform::setSystemLogSink(std::move(previousSink_));
    platform::setMainQueue(previousQueue_);
    OnLoopbackHost::TearDown();
  }

  // The run operation the push model gives: the keeper's push on the host.
  Files::Run onHost() {
    cv1::Destination d;
    d.set_host("127.0.0.1");
    d.set_user(sshc::testing::kTestUser);
    d.set_port(static_cast<std::uint32_t>(host_->sshd().port()));
    return [this, d](const std::string& command, const std::vector<std::string>& args, const std::string& input,
                     Files::RunDone done) {
      session_->pushCommand(d, command, args, input, [done](const cv1::PushCommandDone& answer) {
        if (answer.error().empty()) done(answer.output());
        else done(base::fail(answer.error()));
      });
    };
  }

  // What `push list` prints on the host.
  std::string listedOnHost() {
    std::optional<std::string> out;
    onHost()("list", {}, "", [&](base::Result<std::string> r) { out = r ? *r : "failed: " + r.error().text(); });
    EXPECT_TRUE(queue_->runUntil([&] { return out.has_value(); }, 60s));
    return out.value_or("");
  }

  std::shared_ptr<platform::ManualMainQueue> queue_ = std::make_shared<platform::ManualMainQueue>();
  std::shared_ptr<platform::MainQueue> previousQueue_;
  std::shared_ptr<testing::Sent> sent_ = std::make_shared<testing::Sent>();
  std::shared_ptr<TerminalSession> session_;
  platform::SystemLogSink previousSink_;
};

TEST_F(PushRegistrationIntegration, WrittenAndRemovedByTheKeeperOnTheHost) {
  const Files::Receiver phone{"PHONE-CLIENT-1", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="};
  const push::PushEvents events{true, true, false, 0, true};
  const std::string relay = "https://relay.example/relay";
  auto written = platform::testing::runTask(
      *queue_, Files::write("6B1E3F6A-0000-4000-8000-00000000AB12", relay, phone, {"me"}, events, true, onHost()), 90s);
  ASSERT_TRUE(written && written->has_value());
  const Files::Written& w = **written;
  EXPECT_EQ(push::PushWire::keyID(w.signPublic), w.keyID);
  // The keeper on the host holds it under the device's tag.
  const std::string listed = listedOnHost();
  EXPECT_NE(listed.find(w.keyID), std::string::npos) << listed;

  // A refusal of the keeper's comes back as the run's failure.
  auto refused = platform::testing::runTask(
      *queue_, Files::write("", relay, phone, {"me"}, events, false, onHost()), 60s);
  ASSERT_TRUE(refused && !refused->has_value());
  EXPECT_EQ(std::get<base::Error>(refused->error()).text(), "push: host ref");

  auto removed = platform::testing::runTask(*queue_, Files::remove(phone.deviceID, onHost()), 60s);
  ASSERT_TRUE(removed && removed->has_value());
  EXPECT_EQ(listedOnHost(), "[]\n");
}

}  // namespace
}  // namespace norvo::session
