// The push model as the app runs it: its registrations go through the
// session and the real core to the keeper on a loopback sshd host, and the
// book records what the host holds.
#include <gtest/gtest.h>

#include "core/sshc/testing/host.h"
#include "corebridge/testing/local_core.h"
#include "platform/defaults.h"
#include "platform/testing/run_task.h"
#include "push/model/push_model.h"
#include "push/model/testing/model_parts.h"
#include "session/testing/loopback_host.h"
#include "session/testing/recording_link.h"

namespace norvo::push {
namespace {

using namespace std::chrono_literals;

// Runs one PushModel over a live session, with the session, the connect model and the push model
// sharing a queue that moves only when the test pumps it. No runOn is given, so the model's
// commands leave through runOnHost and the session, and a tap on the link records each message
// sent to the core. connected() triggers the registrations and pumps until the host's task ends.
// The test then compares three views of the result: the records in the book, the keeper's own
// list, and the number of push commands sent.
class PushModelOnHost : public session::testing::OnLoopbackHost<corebridge::testing::LocalCoreTest> {
 protected:
  void SetUp() override {
    OnLoopbackHost::SetUp();
    if (HasFatalFailure()) return;
    // The main queue and the log sink are process-wide, so the earlier ones are kept for TearDown.
    // They are replaced before the session and the models are built.
    previousQueue_ = platform::setMainQueue(queue_);
    previousSink_ = platform::setSystemLogSink([](auto...) {});
    auto defaults = std::make_shared<platform::MemoryDefaults>(
        std::map<std::string, platform::Defaults::Value>{{"app.deviceID", std::string("DEV-ME")}});
    session::TerminalSession::Options options;
    options.queue = queue_;
    options.defaults = defaults;
    options.bundle = session::AppBundle{"0.1.0", "1", {corebridge::testing::kKeeperProgram}};
    // The tap wraps the real bridge link and writes into sent_, which commandsSent() counts.
    // Traffic still reaches the core.
    options.makeLink = [this](session::CoreLink::Handler handler) {
      return std::make_unique<session::testing::TapLink>(session::bridgeLink(handler), sent_);
    };
    session_ = session::TerminalSession::make(std::move(options));
    ASSERT_TRUE(session::testing::startTrustingHostKeys(
        *session_, [this](const auto& done) { return queue_->runUntil(done, 60s); }));

    connect_ = testing::connectOfThisDevice(defaults);
    auto device = testing::deviceOnRelay("https://relay.invalid/relay");
    PushModel::Options o;
    o.session = session_;
    o.connect = connect_.get();
    o.device = device;
    o.queue = queue_;
    o.authorize = [](std::function<void(bool)> done) { done(true); };
    o.deviceName = [] { return std::string("My computer"); };
    model_ = std::make_unique<PushModel>(std::move(o));
    connect_->onPushChanged = [this] { model_->updateAllHosts(); };

    savedHost_.id = hosts::Uuid::random();
    savedHost_.label = "loopback";
    savedHost_.address = "127.0.0.1";
    savedHost_.port = host_->sshd().port();
    savedHost_.user = sshc::testing::kTestUser;
    // hostConnected takes both forms of the host: savedHost_ gives the reference its records are
    // filed under, and destination_ says where the commands run. They must name the same address,
    // user and port.
    destination_.set_host("127.0.0.1");
    destination_.set_user(sshc::testing::kTestUser);
    destination_.set_port(static_cast<std::uint32_t>(host_->sshd().port()));
  }
  void TearDown() override {
    // The model goes first because it holds connect_ by reference and uses the session. The
    // process-wide queue is put back only after the session has stopped.
    model_.reset();
    if (session_) session_->stop();
    session_.reset();
    platform::setSystemLogSink(std::move(previousSink_));
    platform::setMainQueue(previousQueue_);
    OnLoopbackHost::TearDown();
  }

  void connected() {
    model_->hostConnected(savedHost_, destination_);
    // When there is nothing to write, working() is already false and this returns at once.
    // Otherwise it waits for the whole task, which runs over ssh.
    ASSERT_TRUE(queue_->runUntil([&] { return !model_->working(savedHost_.id.text()); }, 90s));
    queue_->runPending();
  }
  std::size_t commandsSent() const { return sent_->of(cv1::AppToCore::kPushCommand).size(); }
  std::string listedOnHost() {
    // The outer optional is empty when the task doesn't finish in time, and the inner value is
    // missing when the command failed. Both become "failed", which contains no key ID, so the
    // caller's search fails too.
    auto listed = platform::testing::runTask(*queue_, model_->runOnHost("list", {}, "", destination_), 60s);
    return listed && listed->has_value() ? **listed : std::string("failed");
  }

  std::shared_ptr<platform::ManualMainQueue> queue_ = std::make_shared<platform::ManualMainQueue>();
  std::shared_ptr<platform::MainQueue> previousQueue_;
  platform::SystemLogSink previousSink_;
  std::shared_ptr<session::testing::Sent> sent_ = std::make_shared<session::testing::Sent>();
  std::shared_ptr<session::TerminalSession> session_;
  std::unique_ptr<connect::ConnectModel> connect_;
  std::unique_ptr<PushModel> model_;
  hosts::SavedHost savedHost_;
  cv1::Destination destination_;
};

TEST_F(PushModelOnHost, ARegistrationForEveryDeviceWithASealingKeyAndNoneAgainUntilTheRulesChange) {
  hosts::HostBook book = connect_->book();
  book.hosts = {savedHost_};
  hosts::UserDevice a, b, c;
  a.deviceID = "DEV-A";
  a.pushSealKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
  b.deviceID = "DEV-B";
  b.pushSealKey = "HxwdHhscGxoZGBcWFRQTEhEQDw4NDAsKCQgHBgUEAwI=";
  c.deviceID = "DEV-C";  // no sealing key: switched off
  // start() is never called, so this device adds no entry of its own. Of these three only A and B
  // have a key, hence exactly two records below.
  book.devices = {a, b, c};
  connect_->replaceBook(book);

  connected();
  const auto keys = connect_->book().pushHostKeysForHost(savedHost_.id.text());
  ASSERT_EQ(keys.size(), 2u) << (model_->failures().empty() ? "no failure" : model_->failures().begin()->second);
  const std::string listed = listedOnHost();
  for (const auto& key : keys) {
    EXPECT_EQ(key.writerID, "DEV-ME");
    EXPECT_NE(listed.find(key.keyID), std::string::npos) << listed;
  }
  EXPECT_TRUE(model_->failures().empty());

  // The same book on the next connection: nothing to write, no command.
  const std::size_t sent = commandsSent();
  connected();
  // The baseline was taken after listedOnHost(), which sends a push command itself, so an equal
  // count means this connection sent none.
  EXPECT_EQ(commandsSent(), sent);

  // New rules rewrite every registration on the next connection.
  hosts::PushRules rules = connect_->book().currentPushRules();
  rules.finished = false;
  connect_->savePushRule(rules);
  connected();
  // Only an increase is required, because the number of commands per rewrite is not part of what
  // is tested here.
  EXPECT_GT(commandsSent(), sent);
  for (const auto& key : connect_->book().pushHostKeysForHost(savedHost_.id.text()))
    EXPECT_FALSE(std::ranges::any_of(keys, [&](const auto& old) { return old.digest == key.digest; }))
        << "the rules enter each registration's digest";
}

}  // namespace
}  // namespace norvo::push
