// Tests only: a real bash in a keeper, reached through the bridge `Core` and
// the core's C entry points, its frames applied to a TerminalModel on the Qt
// main thread and acknowledged, as the app's session does.
#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>
#include <functional>
#include <memory>
#include <string>

#include "base/testing/process.h"
#include "corebridge/core.h"
#include "corebridge/testing/local_core.h"
#include "platform/main_queue.h"
#include "terminalkit/terminal_model.h"

namespace norvo::app_terminal::testing {

// The main queue on Qt's event loop.
class QtMainQueue final : public platform::MainQueue {
 public:
  void post(std::function<void()> fn) override {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
  }
  void postAfter(Clock::duration delay, std::function<void()> fn) override {
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(delay).count();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [ms, fn = std::move(fn)] { QTimer::singleShot(static_cast<int>(ms), QCoreApplication::instance(), fn); },
        Qt::QueuedConnection);
  }
  bool onMainThread() const override { return QThread::currentThread() == QCoreApplication::instance()->thread(); }
};

class ShellFixture : public corebridge::testing::LocalCoreTest {
 protected:
  static constexpr std::uint64_t kTerminal = 1;
  static constexpr int kWaitMs = 30000;

  void SetUp() override {
    LocalCoreTest::SetUp();
    previousQueue = platform::setMainQueue(queue);
    model = std::make_shared<terminalkit::TerminalModel>(terminalkit::TerminalID{kTerminal}, queue);
    std::weak_ptr<bool> alive = alive_;
    bridge = corebridge::Core::make([this, alive, q = queue](corebridge::Received message) {
      q->post([this, alive, message = message.shared()] {
        if (alive.lock()) handle(*message);
      });
    });
    auto start = startMessage();
    if (withIntegration()) {
      start.set_integration_dir((std::filesystem::path(keepers()).parent_path() / "integration").string());
    }
    bridge->start(start);
  }
  // Whether the core installs the project's shell integration for login shells.
  virtual bool withIntegration() const { return false; }

  // Starts the user's login shell (bash) with the project's shell
  // integration; needs withIntegration().
  void startIntegratedShell(int columns = 80, int rows = 24) {
    ::setenv("SHELL", "/bin/bash", 1);
    auto open = openLocal(kTerminal, {});
    open.mutable_open_local()->set_columns(static_cast<std::uint32_t>(columns));
    open.mutable_open_local()->set_rows(static_cast<std::uint32_t>(rows));
    open.mutable_open_local()->set_shell_integration(true);
    (*open.mutable_open_local()->mutable_environment())["PS1"] = "$ ";
    bridge->send(open);
  }
  void TearDown() override {
    bridge->stop();
    alive_.reset();
    QCoreApplication::processEvents();
    platform::setMainQueue(previousQueue);
    LocalCoreTest::TearDown();
  }

  // Starts bash without start files, prompt "$ ", at columns × rows.
  void startBash(int columns = 80, int rows = 24) {
    auto open = openLocal(kTerminal, {"/usr/bin/env", "PS1=$ ", "INPUTRC=/dev/null", "/bin/bash", "--norc",
                                      "--noprofile"});
    open.mutable_open_local()->set_columns(static_cast<std::uint32_t>(columns));
    open.mutable_open_local()->set_rows(static_cast<std::uint32_t>(rows));
    bridge->send(open);
    ASSERT_TRUE(waitForPrompt()) << screen();
  }

  void handle(const core::v1::CoreToApp& message) {
    if (!message.has_frame() || message.frame().terminal_id() != kTerminal) return;
    if (!model->apply(message.frame())) return;
    bridge->send(ack(message.frame()));
  }

  // Sends what the user would type, past the view.
  void type(const std::string& text) {
    core::v1::AppToCore m;
    m.mutable_input()->set_terminal_id(kTerminal);
    m.mutable_input()->set_text(text);
    bridge->send(m);
  }
  void sendInput(const terminalkit::v1::TerminalInput& input) {
    core::v1::AppToCore m;
    *m.mutable_input() = input;
    bridge->send(m);
  }
  void sendResize(const terminalkit::v1::TerminalResize& resize) {
    core::v1::AppToCore m;
    *m.mutable_resize() = resize;
    bridge->send(m);
  }

  bool waitFor(const std::function<bool()>& done) { return QTest::qWaitFor(done, kWaitMs); }
  // The screen's text, one line per row, trailing spaces cut.
  std::string screen() const {
    std::string out;
    for (const auto& line : model->screen()) out += line.text() + "\n";
    return out;
  }
  bool waitForText(const std::string& text) {
    return waitFor([&] { return screen().find(text) != std::string::npos; });
  }
  // Waits until some screen row reads exactly `text` (trailing spaces cut).
  bool lineIs(const std::string& text) {
    return waitFor([&] {
      for (const auto& line : model->screen()) {
        if (line.text() == text) return true;
      }
      return false;
    });
  }
  // Waits until a process runs with exactly these arguments.
  bool processRuns(const std::vector<std::string>& argv) {
    return waitFor([&] { return base::testing::anyProcessRuns(argv); });
  }
  // Waits until the last screen line holding text is a bare prompt.
  bool waitForPrompt() {
    return waitFor([&] {
      const auto& rows = model->screen();
      for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        const std::string text = it->text();
        if (!text.empty()) return text == "$";
      }
      return false;
    });
  }

  std::shared_ptr<QtMainQueue> queue = std::make_shared<QtMainQueue>();
  std::shared_ptr<platform::MainQueue> previousQueue;
  std::shared_ptr<corebridge::Core> bridge;
  std::shared_ptr<terminalkit::TerminalModel> model;

 private:
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace norvo::app_terminal::testing
