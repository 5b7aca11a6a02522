// Tests only: a window over a real session, the real core and real keepers,
// in a home and keepers folder of the test's own; a session starts as a
// given device, so one test can play two devices one after the other.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <stdio.h>

#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include "corebridge/testing/local_core.h"
#include "desks/testing/shells_fixture.h"
#include "platform/defaults.h"
#include "platform/system_log.h"
#include "session/testing/screen_text.h"

namespace norvo::desks::testing {

using namespace std::chrono_literals;
using session::TerminalSession;

class LocalShellsTest : public corebridge::testing::LocalCoreTest {
 protected:
  void SetUp() override {
    LocalCoreTest::SetUp();
    // No secret store here: the session's lines about keys are expected.
    previousSink_ = platform::setSystemLogSink([](auto...) {});
  }
  void TearDown() override {
    platform::setSystemLogSink(std::move(previousSink_));
    window_.reset();
    if (app_.terminalSession) app_.terminalSession->stop();
    app_.terminalSession.reset();
    LocalCoreTest::TearDown();
  }

  // Starts a session for the device `device` and waits for the core's Ready.
  void startAs(std::string_view device) {
    if (app_.terminalSession) app_.terminalSession->stop();
    TerminalSession::Options options;
    options.queue = queue_;
    options.defaults = std::make_shared<platform::MemoryDefaults>(
        std::map<std::string, platform::Defaults::Value>{{"app.deviceID", std::string(device)}});
    options.bundle = session::AppBundle{"0.1.0", "1", {corebridge::testing::kKeeperProgram}};
    options.makeLink = [this](session::CoreLink::Handler handler) {
      return std::make_unique<session::testing::TapLink>(session::bridgeLink(std::move(handler)), sent_);
    };
    app_.terminalSession = TerminalSession::make(std::move(options));
    bool ready = false;
    app_.terminalSession->onReady = [&](const std::vector<tv1::KeptTerminal>& kept, const std::string&) {
      kept_ = kept;
      ready = true;
    };
    app_.terminalSession->start();
    ASSERT_TRUE(queue_->runUntil([&] { return ready; }, 60s));
    app_.terminalSession->onReady = nullptr;
    window_ = WindowModel::make("window", app_);
  }

  bool until(const std::function<bool()>& done) { return queue_->runUntil(done, 60s); }
  // For what no message announces (a keeper's own files): looks again
  // every 50 ms until it holds or a minute has passed.
  bool polled(const std::function<bool()>& done) {
    for (auto deadline = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < deadline;) {
      queue_->runPending();
      if (done()) return true;
      std::this_thread::sleep_for(50ms);
    }
    return done();
  }
  static std::string screen(const TerminalHandle& h) { return session::testing::screenText(h); }
  bool prompted(const TerminalHandle& h) {
    return until([&] { return screen(h).find_first_not_of(" \n") != std::string::npos && !h.keeperID().empty(); });
  }
  void type(const TerminalHandle& h, const std::string& text) {
    cv1::AppToCore m;
    m.mutable_input()->set_terminal_id(h.id());
    m.mutable_input()->set_text(text);
    app_.terminalSession->send(m);
  }
  // The keepers `tovrel-keeper list` shows: keeper id → attached.
  std::map<std::string, bool> listed() const {
    std::map<std::string, bool> out;
    for (const auto& k : corebridge::testing::listedKeepers())
      if (!k.value("exited", false)) out[k.value("keeper_id", "")] = k.value("attached", false);
    return out;
  }
  std::shared_ptr<TerminalHandle> newest() { return app_.terminalSession->terminals().rbegin()->second; }
  std::vector<cv1::AppToCore> opens() { return sent_->of(cv1::AppToCore::kOpenLocal); }

  RecordingServices app_;
  std::shared_ptr<platform::ManualMainQueue> queue_ = std::make_shared<platform::ManualMainQueue>();
  std::shared_ptr<session::testing::Sent> sent_ = std::make_shared<session::testing::Sent>();
  std::shared_ptr<WindowModel> window_;
  std::vector<tv1::KeptTerminal> kept_;
  platform::SystemLogSink previousSink_;
};

}  // namespace norvo::desks::testing
