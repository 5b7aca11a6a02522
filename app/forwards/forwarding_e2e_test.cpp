// Port forwards end to end: the real core, a loopback sshd (one for the test
// binary) and `socat` listening on the host's loopback, which on this machine
// is our own. A saved forward that starts with the connection opens when a
// shell to its host opens, carries a local connection to the host's port, and
// leaves the page once the core reports it stopped; the host's port being in
// use here (socat holds it) makes the core take the next one.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <thread>

#include "app/forwards/port_forwarding_view.h"
#include "connect/connect_model.h"
#include "core/sshc/testing/host.h"
#include "core/sshc/testing/loopback_tcp.h"
#include "corebridge/testing/local_core.h"
#include "forwards/forwards_model.h"
#include "session/testing/loopback_host.h"
#include "session/testing/recording_link.h"

namespace norvo::app_forwards {
namespace {

using namespace std::chrono_literals;
using forwards::RunningForward;

// `socat` on 127.0.0.1:port giving back what it is sent.
class EchoServer {
 public:
  explicit EchoServer(int port) {
    pid_ = ::fork();
    if (pid_ == 0) {
      const std::string listen = "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork";
      ::execlp("socat", "socat", listen.c_str(), "EXEC:cat", nullptr);
      ::_exit(127);
    }
    for (const auto deadline = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < deadline;) {
      if (const int fd = sshc::testing::connectLoopback(port); fd >= 0) {
        ::close(fd);
        return;
      }
      std::this_thread::sleep_for(10ms);
    }
  }
  ~EchoServer() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
};

class ForwardingIntegration : public session::testing::OnLoopbackHost<corebridge::testing::LocalCoreTest> {
 protected:
  void SetUp() override {
    OnLoopbackHost::SetUp();
    if (HasFatalFailure()) return;
    previousSink_ = platform::setSystemLogSink([](auto...) {});
    session::TerminalSession::Options options;
    options.queue = queue_;
    options.defaults = std::make_shared<platform::MemoryDefaults>(
        std::map<std::string, platform::Defaults::Value>{{"app.deviceID", std::string("DEV-1")}});
    options.bundle = session::AppBundle{"0.1.0", "1", {corebridge::testing::kKeeperProgram}};
    options.makeLink = [this](session::CoreLink::Handler handler) {
      return std::make_unique<session::testing::TapLink>(session::bridgeLink(handler), sent_);
    };
    session_ = session::TerminalSession::make(std::move(options));
    connect_ = std::make_unique<connect::ConnectModel>();
    model_ = std::make_unique<forwards::ForwardsModel>(session_, *connect_);
    // As the app's handler of opened terminals does.
    session_->onOpened = [this](session::TerminalHandle& handle) {
      if (handle.destination()) model_->startWithConnection(*handle.destination());
    };
    ASSERT_TRUE(session::testing::startTrustingHostKeys(*session_, [this](const auto& done) { return until(done); }));
    view_ = std::make_unique<PortForwardingView>(*model_, *connect_, [](const QUrl&) {});
    view_->resize(900, 600);
    view_->show();
  }
  void TearDown() override {
    view_.reset();
    if (session_) session_->stop();
    model_.reset();
    session_.reset();
    platform::setSystemLogSink(std::move(previousSink_));
    OnLoopbackHost::TearDown();
  }

  bool until(const std::function<bool()>& done) { return queue_->runUntil(done, 60s); }

  hosts::SavedHost saveHost() {
    hosts::SavedHost h;
    h.id = hosts::Uuid::random();
    h.label = "loopback";
    h.address = "127.0.0.1";
    h.user = sshc::testing::kTestUser;
    h.port = host_->sshd().port();
    connect_->saveHost(h);
    return connect_->book().hosts.back();
  }
  QStringList rowTexts() {
    QCoreApplication::processEvents();
    QStringList out;
    for (QWidget* row : view_->runningRows())
      for (auto* label : row->findChildren<QLabel*>()) out << label->text();
    return out;
  }

  std::shared_ptr<platform::ManualMainQueue> queue_ = std::make_shared<platform::ManualMainQueue>();
  std::shared_ptr<session::testing::Sent> sent_ = std::make_shared<session::testing::Sent>();
  std::shared_ptr<session::TerminalSession> session_;
  std::unique_ptr<connect::ConnectModel> connect_;
  std::unique_ptr<forwards::ForwardsModel> model_;
  std::unique_ptr<PortForwardingView> view_;
  platform::SystemLogSink previousSink_;
};

TEST_F(ForwardingIntegration, ASavedForwardOpensWithTheShellCarriesAConnectionAndStops) {
  const int remote = sshc::testing::freePort();
  EchoServer echo(remote);
  const auto host = saveHost();
  hosts::SavedForward saved;
  saved.id = hosts::Uuid::random();
  saved.hostID = host.id;
  saved.remotePort = remote;
  saved.label = "echo";
  saved.startsWithConnection = true;
  connect_->saveForward(saved);

  auto shell = session::testing::openOnHost(*session_, connect_->destination(host));
  ASSERT_TRUE(until([&] {
    return !model_->forwards().empty() && model_->forwards()[0].state != RunningForward::State::kStarting;
  })) << host_->sshd().log();
  const RunningForward f = model_->forwards()[0];
  ASSERT_EQ(f.state, RunningForward::State::kRunning) << f.error;
  EXPECT_EQ(f.savedID, saved.id);
  EXPECT_EQ(f.host, "loopback");
  // The host's loopback is ours: socat holds the host's port here too.
  EXPECT_NE(f.localPort, remote);
  const QString taken = QString::number(remote) + " was in use here";
  EXPECT_TRUE(rowTexts().contains(taken)) << rowTexts().join(" | ").toStdString();
  EXPECT_TRUE(rowTexts().contains(QString("\u2192 localhost:%1").arg(f.localPort)));

  // The core carries connections on its own threads: nothing waits for the main queue.
  EXPECT_EQ(sshc::testing::exchangeLoopback(f.localPort, "through the forward\n"), "through the forward\n");

  // "Stop" asks; the row leaves when the core says the forward stopped.
  QPushButton* stop = view_->runningRows().at(0)->findChild<QPushButton*>("forward.stop");
  ASSERT_NE(stop, nullptr);
  QTest::mouseClick(stop, Qt::LeftButton);
  EXPECT_EQ(view_->runningRows().size(), 1u);
  ASSERT_TRUE(until([&] { return model_->forwards().empty(); }));
  QCoreApplication::processEvents();
  EXPECT_TRUE(view_->runningRows().empty());
  EXPECT_NE(view_->runningEmpty(), nullptr);
  EXPECT_EQ(sshc::testing::exchangeLoopback(f.localPort, "x"), "(refused)");
}

}  // namespace
}  // namespace norvo::app_forwards
