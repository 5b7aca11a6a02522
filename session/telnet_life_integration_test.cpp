// Telnet terminals through the session and the real core, against a real
// telnet server on loopback (telnetd with a plain shell for its login): an
// open runs and takes input; a reopen closes the old terminal and opens the
// same host, port and origin afresh; the host ending the connection is the
// terminal's exit, and an open that fails reaches the attention model.
#include <gtest/gtest.h>

#include "corebridge/testing/local_core.h"
#include "engine/telnet/testing/telnet_server.h"
#include "platform/defaults.h"
#include "session/terminal_session.h"
#include "session/testing/recording_link.h"
#include "session/testing/screen_text.h"
#include "session/testing/session_fixture.h"

namespace norvo::session {
namespace {

using namespace std::chrono_literals;
using session::testing::screenText;

int closedPort() {
  telnet::testing::TelnetServer gone;
  return gone.port();  // nothing listens there once it is gone
}

class TelnetLifeIntegration : public corebridge::testing::LocalCoreTest {
 protected:
  void SetUp() override {
    LocalCoreTest::SetUp();
    previousSink_ = platform::setSystemLogSink([](auto...) {});
    TerminalSession::Options options;
    options.queue = queue_;
    options.defaults = std::make_shared<platform::MemoryDefaults>(
        std::map<std::string, platform::Defaults::Value>{{"app.deviceID", std::string("DEV-1")}});
    options.bundle.version = "0.1.0";
    options.bundle.bundleVersion = "1";
    options.bundle.keeperCandidates = {corebridge::testing::kKeeperProgram};
    options.makeLink = [this](CoreLink::Handler handler) {
      return std::make_unique<testing::TapLink>(bridgeLink(handler), sent_);
    };
    session_ = TerminalSession::make(std::move(options));
    session_->attention = attention_;
    bool ready = false;
    session_->onReady = [&](const auto&, const auto&) { ready = true; };
    session_->start();
    ASSERT_TRUE(until([&] { return ready; }));
    session_->onReady = nullptr;  // it holds SetUp's `ready`
  }
  void TearDown() override {
    if (session_) session_->stop();
    session_.reset();
    platform::setSystemLogSink(std::move(previousSink_));
    LocalCoreTest::TearDown();
  }

  bool until(const std::function<bool()>& done) { return queue_->runUntil(done, 60s); }
  static bool running(const TerminalHandle& h) { return std::holds_alternative<TerminalHandle::Running>(h.state()); }
  bool shows(const TerminalHandle& h, const std::string& text) {
    return until([&] { return screenText(h).find(text) != std::string::npos; });
  }
  void type(const TerminalHandle& h, const std::string& line) { session_->write(line + "\r", false, h.id()); }
  std::vector<cv1::AppToCore::KindCase> kindsFrom(std::size_t from) const {
    std::vector<cv1::AppToCore::KindCase> out;
    const auto all = sent_->messages();
    for (std::size_t i = from; i < all.size(); ++i)
      if (all[i].kind_case() != cv1::AppToCore::kAck) out.push_back(all[i].kind_case());
    return out;
  }

  telnet::testing::TelnetServer server_;
  std::shared_ptr<platform::ManualMainQueue> queue_ = std::make_shared<platform::ManualMainQueue>();
  std::shared_ptr<testing::Sent> sent_ = std::make_shared<testing::Sent>();
  std::shared_ptr<testing::RecordingAttention> attention_ = std::make_shared<testing::RecordingAttention>();
  std::shared_ptr<TerminalSession> session_;
  platform::SystemLogSink previousSink_;
};

TEST_F(TelnetLifeIntegration, AnOpenRunsAndAReopenStartsAfreshOnTheSameHost) {
  auto old = session_->openTelnet("127.0.0.1", server_.port(), "window-1");
  ASSERT_TRUE(until([&] { return running(*old); }));
  type(*old, "echo telnet-$((6*7))");
  ASSERT_TRUE(shows(*old, "telnet-42")) << screenText(*old);

  const std::size_t from = sent_->messages().size();
  auto again = session_->reopen(old, std::nullopt);
  ASSERT_TRUE(again);
  EXPECT_EQ(kindsFrom(from), (std::vector{cv1::AppToCore::kClose, cv1::AppToCore::kOpenTelnet}));
  const auto request = sent_->of(cv1::AppToCore::kOpenTelnet).back().open_telnet();
  EXPECT_EQ(request.host(), "127.0.0.1");
  EXPECT_EQ(request.port(), static_cast<std::uint32_t>(server_.port()));
  EXPECT_EQ(request.terminal().origin(), "window-1");
  EXPECT_EQ(request.terminal().terminal_id(), again->id());
  ASSERT_TRUE(until([&] { return running(*again); }));
  type(*again, "echo fresh-$((6*8))");
  ASSERT_TRUE(shows(*again, "fresh-48")) << screenText(*again);
  EXPECT_EQ(screenText(*again).find("telnet-42"), std::string::npos) << "a new login, not the old screen";
  EXPECT_TRUE(until([&] { return !session_->terminal(old->id()); })) << "the old one leaves once closed";
  EXPECT_TRUE(attention_->ended.empty());

  // The login ends and the host closes the connection: for telnet that is
  // the terminal's own end, an exit with 0, and no lost connection.
  std::vector<std::uint64_t> finished;
  session_->onFinished = [&](TerminalHandle& h) { finished.push_back(h.id()); };
  type(*again, "exit");
  ASSERT_TRUE(until([&] { return std::holds_alternative<TerminalHandle::Exited>(again->state()); })) << screenText(*again);
  EXPECT_EQ(std::get<TerminalHandle::Exited>(again->state()), TerminalHandle::Exited{});
  EXPECT_EQ(finished, std::vector<std::uint64_t>{again->id()});
  EXPECT_TRUE(attention_->ended.empty());
}

TEST_F(TelnetLifeIntegration, AnOpenWhereNothingListensFailsAndIsTold) {
  auto refused = session_->openTelnet("127.0.0.1", closedPort(), "");
  ASSERT_TRUE(until([&] { return std::holds_alternative<TerminalHandle::Failed>(refused->state()); }));
  ASSERT_EQ(attention_->ended.size(), 1u);
  EXPECT_EQ(attention_->ended[0].terminal, refused->id());
  EXPECT_TRUE(attention_->ended[0].failed);
  EXPECT_FALSE(attention_->ended[0].reason.empty());
}

}  // namespace
}  // namespace norvo::session
