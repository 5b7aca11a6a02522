// Tests only: a fixture on `Base` (a test of the local core's own home) with
// the app as its start-up wires it over the real core: the session, the
// context that follows host keys, the windows, the context actions and the
// core's questions asked on the windows. What the app logs goes nowhere.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "app/windows/context_actions.h"
#include "appsync/testing/without_cloud.h"
#include "app/windows/window_context.h"
#include "app/windows/window_set.h"
#include "platform/app_folders.h"
#include "platform/main_queue.h"
#include "platform/system_log.h"
#include "session/terminal_session.h"
#include "app/kit/testing/wait.h"

namespace norvo::app_windows::testing {

template <class Base>
class WithRealApp : public Base {
 protected:
  void SetUp() override {
    Base::SetUp();
    previousSink_ = platform::setSystemLogSink([](auto...) {});
  }
  void TearDown() override {
    stopApp();
    platform::setSystemLogSink(std::move(previousSink_));
    Base::TearDown();
  }

  // Starts the app and waits for the core to be ready; `wire` sees the
  // context before any window is made. The session's queue is this fixture's.
  void startApp(session::TerminalSession::Options options, ::norvo::connect::ConnectModel::Options connect,
                std::string layoutPath, const std::function<void(MacContext&)>& wire = {}) {
    options.queue = queue_;
    session_ = session::TerminalSession::make(std::move(options));
    context_ = std::make_unique<MacContext>(session_, nullptr, std::move(connect));
    context_->followHostKeys();
    appSync_ = appsync::testing::withoutCloud(context_->connect, session_, platform::supportFolder().value());
    context_->sync = appSync_.get();
    if (wire) wire(*context_);
    MacWindows::Options windows;
    windows.layoutPath = std::move(layoutPath);
    windows.queue = queue_;
    windows.appActive = [] { return true; };
    windows_ = std::make_unique<MacWindows>(*context_, std::move(windows));
    fillContextActions(*context_, *windows_, [] {});
    askCoreQuestions(*context_, *windows_, queue_);
    bool ready = false;
    session_->onReady = [&](const auto&, const auto&) { ready = true; };
    session_->start();
    ASSERT_TRUE(until([&] { return ready; }));
    session_->onReady = nullptr;
  }
  // The app quits; shells kept by keepers stay there.
  void stopApp() {
    windows_.reset();
    appSync_.reset();
    context_.reset();
    if (session_) session_->stop();
    session_.reset();
  }

  // The core's answers come through the main queue, the windows' through Qt's.
  bool until(const std::function<bool()>& done) { return app_kit::testing::untilDone(*queue_, done); }

  std::shared_ptr<platform::ManualMainQueue> queue_ = std::make_shared<platform::ManualMainQueue>();
  std::shared_ptr<session::TerminalSession> session_;
  std::unique_ptr<MacContext> context_;
  std::shared_ptr<appsync::AppSync> appSync_;  // hands the core's trusted keys to the model
  std::unique_ptr<MacWindows> windows_;
  platform::SystemLogSink previousSink_;
};

}  // namespace norvo::app_windows::testing
