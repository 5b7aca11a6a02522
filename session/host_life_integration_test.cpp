// The life of shells on an SSH host through the real core: a loopback sshd
// whose test user logs in with the key in the home's ~/.ssh, the keeper put
// on the host by the core. A kept shell reopened by adoption shows its screen
// again under a new terminal; a plain shell reopened starts afresh; a
// connection that drops and an open that fails reach the attention model.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/sshc/testing/host.h"
#include "corebridge/testing/local_core.h"
#include "platform/defaults.h"
#include "session/terminal_session.h"
#include "session/testing/loopback_host.h"
#include "session/testing/recording_link.h"
#include "session/testing/screen_text.h"
#include "session/testing/session_fixture.h"

namespace norvo::session {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using session::testing::screenText;

class HostLifeIntegration : public testing::OnLoopbackHost<corebridge::testing::LocalCoreTest> {
 protected:
  void SetUp() override {
    OnLoopbackHost::SetUp();
    if (HasFatalFailure()) return;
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
    session_->attention = attention_;
    ASSERT_TRUE(testing::startTrustingHostKeys(*session_, [this](const auto& done) { return until(done); }));
  }
  void TearDown() override {
    if (session_) session_->stop();
    session_.reset();
    platform::setSystemLogSink(std::move(previousSink_));
    OnLoopbackHost::TearDown();
  }

  bool until(const std::function<bool()>& done) { return queue_->runUntil(done, 60s); }

  static cv1::Destination destination(bool keeper, int port = host_->sshd().port()) {
    cv1::Destination d;
    d.set_host("127.0.0.1");
    d.set_user(sshc::testing::kTestUser);
    d.set_port(static_cast<std::uint32_t>(port));
    d.set_keeper(keeper);
    return d;
  }
  // Opens a shell on the host as the desks do: the handle filed, then the request.
  std::shared_ptr<TerminalHandle> open(const cv1::Destination& d) { return testing::openOnHost(*session_, d); }
  static bool running(const TerminalHandle& h) { return std::holds_alternative<TerminalHandle::Running>(h.state()); }
  bool shows(const TerminalHandle& h, const std::string& text) {
    return until([&] { return screenText(h).find(text) != std::string::npos; });
  }
  void type(const TerminalHandle& h, const std::string& line) { session_->write(line + "\r", false, h.id()); }
  // The requests sent since message `from`, by kind.
  std::vector<cv1::AppToCore::KindCase> kindsFrom(std::size_t from) const {
    std::vector<cv1::AppToCore::KindCase> out;
    const auto all = sent_->messages();
    for (std::size_t i = from; i < all.size(); ++i)
      if (all[i].kind_case() != cv1::AppToCore::kAck) out.push_back(all[i].kind_case());
    return out;
  }

  std::shared_ptr<platform::ManualMainQueue> queue_ = std::make_shared<platform::ManualMainQueue>();
  std::shared_ptr<testing::Sent> sent_ = std::make_shared<testing::Sent>();
  std::shared_ptr<testing::RecordingAttention> attention_ = std::make_shared<testing::RecordingAttention>();
  std::shared_ptr<TerminalSession> session_;
  platform::SystemLogSink previousSink_;
};

TEST_F(HostLifeIntegration, AKeptShellReopenedByAdoptionShowsItsScreenAgain) {
  auto old = open(destination(true));
  ASSERT_TRUE(until([&] { return running(*old) && !old->keeperID().empty() && !old->hostBoot().empty(); }))
      << host_->sshd().log();
  type(*old, "echo kept-$((6*7))");
  ASSERT_TRUE(shows(*old, "kept-42")) << screenText(*old);

  const std::size_t from = sent_->messages().size();
  auto again = session_->reopen(old, std::nullopt);
  ASSERT_TRUE(again);
  EXPECT_EQ(kindsFrom(from), (std::vector{cv1::AppToCore::kDetach, cv1::AppToCore::kOpenHost}));
  const auto request = sent_->of(cv1::AppToCore::kOpenHost).back().open_host();
  EXPECT_EQ(request.terminal().adopt(), old->keeperID());
  EXPECT_EQ(request.host_boot(), old->hostBoot());
  EXPECT_FALSE(session_->terminal(old->id()));
  ASSERT_TRUE(until([&] { return running(*again); })) << host_->sshd().log();
  EXPECT_EQ(again->keeperID(), old->keeperID());
  EXPECT_TRUE(shows(*again, "kept-42")) << screenText(*again);
  type(*again, "echo still-$((6*8))");
  EXPECT_TRUE(shows(*again, "still-48")) << screenText(*again);
  EXPECT_TRUE(attention_->ended.empty());
}

TEST_F(HostLifeIntegration, APlainShellReopenedStartsAfreshAndADroppedConnectionIsTold) {
  auto old = open(destination(false));
  ASSERT_TRUE(until([&] { return running(*old); })) << host_->sshd().log();
  EXPECT_TRUE(old->keeperID().empty());
  type(*old, "echo plain-$((6*7))");
  ASSERT_TRUE(shows(*old, "plain-42")) << screenText(*old);

  const std::size_t from = sent_->messages().size();
  auto again = session_->reopen(old, std::nullopt);
  ASSERT_TRUE(again);
  EXPECT_EQ(kindsFrom(from), (std::vector{cv1::AppToCore::kClose, cv1::AppToCore::kOpenHost}));
  const auto request = sent_->of(cv1::AppToCore::kOpenHost).back().open_host();
  EXPECT_TRUE(request.terminal().adopt().empty());
  EXPECT_TRUE(request.host_boot().empty());
  ASSERT_TRUE(until([&] { return running(*again); })) << host_->sshd().log();
  type(*again, "echo fresh-$((6*8))");
  ASSERT_TRUE(shows(*again, "fresh-48")) << screenText(*again);
  EXPECT_EQ(screenText(*again).find("plain-42"), std::string::npos) << "a new shell, not the old screen";
  EXPECT_TRUE(until([&] { return !session_->terminal(old->id()); })) << "the old one leaves once closed";

  // The server drops the connection: the remote shell's end is told.
  host_->sshd().killConnections();
  ASSERT_TRUE(until([&] { return !attention_->ended.empty(); })) << host_->sshd().log();
  EXPECT_EQ(attention_->ended.front().terminal, again->id());
  EXPECT_FALSE(attention_->ended.front().failed);
}

TEST_F(HostLifeIntegration, AnOpenToAPortWithNoServerFailsAndIsTold) {
  auto refused = open(destination(false, sshc::testing::freePort()));
  ASSERT_TRUE(until([&] { return std::holds_alternative<TerminalHandle::Failed>(refused->state()); }));
  ASSERT_EQ(attention_->ended.size(), 1u);
  EXPECT_EQ(attention_->ended[0].terminal, refused->id());
  EXPECT_TRUE(attention_->ended[0].failed);
  EXPECT_FALSE(attention_->ended[0].reason.empty());
}

}  // namespace
}  // namespace norvo::session
