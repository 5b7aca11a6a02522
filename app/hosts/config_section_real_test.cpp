// The hosts page's "From ~/.ssh/config" section over a real ~/.ssh/config
// in the test's own home, read by the real core: its entries show as dashed
// "config" cards that carry no drag, an alias that names no destination
// shows none, and a click on the entry whose alias leads to a loopback sshd
// connects there, the configuration giving address, port, user and key.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <filesystem>
#include <fstream>

#include "app/hosts/card_grid.h"
#include "app/hosts/host_card.h"
#include "app/hosts/hosts_view.h"
#include "base/testing/temp_dir.h"
#include "connect/question_route.h"
#include "core/sshc/testing/sshd.h"
#include "corebridge/testing/local_core.h"
#include "hosts/host_book_store.h"
#include "platform/defaults.h"
#include "session/terminal_session.h"
#include "session/testing/fixed_running_shells.h"
#include "session/testing/loopback_host.h"
#include "session/testing/screen_text.h"
#include "app/kit/testing/wait.h"

namespace norvo::app_hosts {
namespace {

namespace fs = std::filesystem;
namespace cv1 = ::norvo::core::v1;
using session::TerminalHandle;
using sshc::testing::Sshd;
using session::testing::screenText;

class ConfigSectionOverTheCore : public corebridge::testing::LocalCoreTest {
 protected:
  void TearDown() override {
    view_.reset();
    if (session_) session_->stop();
    session_.reset();
    if (sshd_) sshd_->killConnections();
    sshd_.reset();
    LocalCoreTest::TearDown();
  }

  std::string home() const { return std::getenv("HOME"); }

  // A loopback sshd that takes a key of the test's ~/.ssh, and a config
  // naming it "loop" beside an entry elsewhere and one whose alias holds a
  // space; the core trusts the server's key already.
  void writeConfig() {
    sshd_ = std::make_unique<Sshd>("PubkeyAuthentication yes\nPasswordAuthentication no\n", "ed25519", true);
    ASSERT_TRUE(sshd_->running()) << sshd_->log();
    ::chown((sshd_->dir() + "/home").c_str(), 4242, 4242);
    fs::create_directories(home() + "/.ssh");
    const std::string key = home() + "/.ssh/id_loop";
    ASSERT_EQ(sshc::testing::run("ssh-keygen -q -t ed25519 -N '' -f " + key).status, 0);
    ASSERT_EQ(sshc::testing::run("cat " + key + ".pub >> " + sshd_->authorizedKeys()).status, 0);
    std::ofstream(home() + "/.ssh/config") << "Host lab\n  HostName 10.0.0.9\n  User admin\n"
                                           << "Host \"odd name\"\n  HostName 10.0.0.8\n"
                                           << "Host loop\n  HostName 127.0.0.1\n  Port " << sshd_->port()
                                           << "\n  User " << sshc::testing::kTestUser
                                           << "\n  IdentityFile ~/.ssh/id_loop\n  IdentitiesOnly yes\n"
                                           << "Host *\n  ServerAliveInterval 30\n";
    session::testing::knowHostKey(*sshd_, fs::path(std::getenv("XDG_DATA_HOME")) / "norvo");
  }

  // The session, wired to the model as the app wires it, and the page.
  void showPage() {
    session::TerminalSession::Options options;
    options.queue = queue_;
    options.defaults = defaults_;
    options.bundle = session::AppBundle{"0.1.0", "1", {corebridge::testing::kKeeperProgram}};
    session_ = session::TerminalSession::make(std::move(options));
    connect::followConfigHosts(session_, model_);
    bool ready = false;
    session_->onReady = [&](const auto&, const auto&) { ready = true; };
    session_->start();
    ASSERT_TRUE(runUntil([&] { return ready; }));
    session_->onReady = nullptr;
    session_->rereadSSHConfig();
    ASSERT_TRUE(runUntil([&] { return !model_.configHosts().empty(); })) << model_.configError();

    connect::HostsActions actions;
    actions.connect = [this](const cv1::Destination& d) { connected_.push_back(d); };
    view_ = std::make_unique<HostsView>(model_, running_, actions,
                                        SearchBinding{[] { return std::string(); }, [](std::string) {}});
    view_->resize(1000, 800);
    view_->show();
    QApplication::processEvents();
  }

  // The core's answers come through the main queue, the page's through Qt's.
  bool runUntil(const std::function<bool()>& done) { return app_kit::testing::untilDone(*queue_, done); }

  std::vector<HostCard*> configCards() const {
    std::vector<HostCard*> out;
    if (view_->configGrid() == nullptr) return out;
    for (int i = 0; i < view_->configGrid()->count(); ++i)
      if (auto* card = qobject_cast<HostCard*>(view_->configGrid()->cell(i))) out.push_back(card);
    return out;
  }

  static std::string connectLog(const TerminalHandle& h) {
    std::string text;
    for (const auto& line : h.connectLog()) text += line.text + "\n";
    return text;
  }

  std::shared_ptr<platform::ManualMainQueue> queue_ = std::make_shared<platform::ManualMainQueue>();
  std::shared_ptr<platform::MemoryDefaults> defaults_ =
      std::make_shared<platform::MemoryDefaults>(std::map<std::string, platform::Defaults::Value>{
          {"app.deviceName", std::string("test box")}, {"app.deviceID", std::string("DEV-1")}});
  std::unique_ptr<Sshd> sshd_;  // gone after the session
  std::shared_ptr<session::TerminalSession> session_;
  base::testing::TempDir dir_{"nv-config-real"};
  connect::ConnectModel model_{
      connect::ConnectModel::Options{std::make_shared<hosts::HostBookStore>(dir_.str() + "/hosts.json"), {}, {}, {},
                                     {}, {}}};
  std::shared_ptr<session::testing::FixedRunningShells> runningShells_ =
      session::testing::FixedRunningShells::make(queue_);
  session::testing::FixedRunningShells& running_ = *runningShells_;
  std::vector<cv1::Destination> connected_;
  std::unique_ptr<HostsView> view_;
};

TEST_F(ConfigSectionOverTheCore, DashedCardsAndAClickThatLogsInToTheLoopbackServer) {
  writeConfig();
  showPage();
  ASSERT_NE(view_->configSection(), nullptr);
  auto cards = configCards();
  ASSERT_EQ(cards.size(), 2u) << "one card each for lab and loop; none for \"odd name\" or the pattern";
  std::vector<std::string> titles, lines;
  for (auto* card : cards) {
    titles.push_back(card->content().title);
    lines.push_back(card->lineView()->line().text());
    EXPECT_EQ(card->tagLabel()->text(), "config");
    EXPECT_TRUE(card->dashed());
    EXPECT_TRUE(card->content().dragText.empty()) << "a config entry is not dragged into a group";
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"lab", "loop"}));
  EXPECT_EQ(lines, (std::vector<std::string>{"10.0.0.9 \u00B7 admin", "127.0.0.1 \u00B7 norvo"}));

  // A click asks for a shell on the alias itself; no live shell of it runs,
  // so the page connects, and the core reads the rest from the file.
  QTest::mouseClick(cards[1], Qt::LeftButton, {}, QPoint(60, 30));
  ASSERT_EQ(connected_.size(), 1u);
  EXPECT_EQ(connected_[0].host(), "loop");
  EXPECT_EQ(connected_[0].user(), "");
  EXPECT_EQ(connected_[0].port(), 0u);
  cv1::Destination plain = connected_[0];
  plain.set_keeper(false);
  auto shell = session::testing::openOnHost(*session_, plain);
  ASSERT_TRUE(runUntil([&] { return screenText(*shell).find("$") != std::string::npos; }))
      << connectLog(*shell) << sshd_->log();
  cv1::AppToCore m;
  m.mutable_input()->set_terminal_id(shell->id());
  m.mutable_input()->set_text("echo LOOP-$((6*7))\r");
  session_->send(m);
  EXPECT_TRUE(runUntil([&] { return screenText(*shell).find("LOOP-42") != std::string::npos; })) << screenText(*shell);
  EXPECT_TRUE(sshd_->waitLog("Accepted publickey for norvo")) << sshd_->log();
}

}  // namespace
}  // namespace norvo::app_hosts
