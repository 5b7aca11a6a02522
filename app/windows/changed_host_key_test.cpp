// A host's key replaced under a window of the real app: the real core logs
// in to a loopback sshd, the key changes, and the next shell there fails. Its
// pane says so with "Forget Old Key…"; that button leads through the window's
// two questions to the core forgetting the key (gone from its known_hosts)
// and connecting again, which asks whether to trust the new key on the
// window instead of connecting.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <filesystem>
#include <fstream>

#include "app/kit/dialog_view.h"
#include "app/panes/pane_content.h"
#include "app/panes/pane_lines.h"
#include "app/windows/window_controller.h"
#include "app/windows/testing/real_app.h"
#include "app/windows/window_set.h"
#include "corebridge/testing/local_core.h"
#include "platform/defaults.h"
#include "session/testing/loopback_host.h"

namespace norvo::app_windows {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using app_panes::PaneContent;
using session::TerminalHandle;

class ChangedHostKey
    : public testing::WithRealApp<session::testing::OnLoopbackHost<corebridge::testing::LocalCoreTest>> {
 protected:
  void SetUp() override {
    WithRealApp::SetUp();
    if (HasFatalFailure()) return;
    host_->setShell("/bin/bash");
    // The host's first key is trusted already.
    session::testing::knowHostKey(host_->sshd(), fs::path(knownHosts()).parent_path());

    session::TerminalSession::Options options;
    options.defaults = std::make_shared<platform::MemoryDefaults>(
        std::map<std::string, platform::Defaults::Value>{{"app.deviceID", std::string("DEV-1")}});
    options.bundle = session::AppBundle{"0.1.0", "1", {corebridge::testing::kKeeperProgram}};
    startApp(std::move(options), {}, (fs::path(std::getenv("HOME")) / "layout.json").string());
  }
  static std::string knownHosts() { return std::string(std::getenv("XDG_DATA_HOME")) + "/norvo/known_hosts"; }
  static std::string hostName() { return "[127.0.0.1]:" + std::to_string(host_->sshd().port()); }
  // Whether OpenSSH finds any key for the host in the core's known_hosts.
  static bool knowsHost() {
    return sshc::testing::run("ssh-keygen -F '" + hostName() + "' -f " + knownHosts()).status == 0;
  }
  static cv1::Destination plainDestination() {
    cv1::Destination d;
    d.set_host("127.0.0.1");
    d.set_user(sshc::testing::kTestUser);
    d.set_port(host_->sshd().port());
    d.set_keeper(false);
    return d;
  }
  std::shared_ptr<TerminalHandle> newest() const { return session_->terminals().rbegin()->second; }
  static bool running(const TerminalHandle& h) { return std::holds_alternative<TerminalHandle::Running>(h.state()); }
  static bool failed(const TerminalHandle& h) { return std::holds_alternative<TerminalHandle::Failed>(h.state()); }

  // The question on screen that nobody answered yet, if any.
  static app_kit::NVDialog* shownCard() {
    for (QWidget* w : QApplication::allWidgets())
      if (auto* card = qobject_cast<app_kit::NVDialog*>(w); card && card->isVisible() && !card->answered()) return card;
    return nullptr;
  }
  bool asked(const std::function<bool(const std::string&)>& title) {
    return until([&] { return shownCard() != nullptr && title(shownCard()->content().title); });
  }
  static void choose(app_kit::NVDialog& card, const std::string& action) {
    for (std::size_t i = 0; i < card.content().actions.size(); ++i)
      if (card.content().actions[i].title == action) return card.choose(i);
    FAIL() << "no action " << action << " in " << card.content().title;
  }
  static bool within(const QWidget& widget, const QWidget& window) {
    for (const QObject* p = &widget; p != nullptr; p = p->parent())
      if (p == &window) return true;
    return false;
  }
  PaneContent* paneOf(QWidget& window, std::uint64_t id) {
    for (auto* pane : window.findChildren<PaneContent*>())
      if (pane->handle().id() == id) return pane;
    return nullptr;
  }

};

TEST_F(ChangedHostKey, ThePanesForgetOldKeyGoesThroughBothQuestionsAndTheReconnectAsksAboutTheNewKey) {
  MacWindowController& window = windows_->newWindow();
  window.resize(1000, 700);
  window.show();
  // A plain shell: a kept one would reconnect by itself and meet the new key first.
  window.model().openHostInNewDesk(plainDestination());
  auto first = newest();
  ASSERT_TRUE(until([&] { return running(*first); })) << host_->sshd().log();

  ASSERT_TRUE(host_->sshd().replaceHostKey()) << host_->sshd().log();
  const std::string fingerprint =
      sshc::testing::run("ssh-keygen -lf " + host_->sshd().dir() + "/host_ed25519.pub | cut -d' ' -f2").output;
  host_->sshd().killConnections();
  ASSERT_TRUE(until([&] { return !running(*first); })) << host_->sshd().log();
  window.model().split(desks::SplitAxis::kHorizontal);
  auto refused = newest();
  ASSERT_NE(refused->id(), first->id());
  ASSERT_TRUE(until([&] { return refused->hostKeyChanged() && failed(*refused); })) << host_->sshd().log();

  // The pane says so, with the changed key's actions first.
  PaneContent* pane = nullptr;
  ASSERT_TRUE(until([&] {
    pane = paneOf(window, refused->id());
    return pane != nullptr && pane->stateLine() != nullptr && pane->stateLine()->isVisible() &&
           pane->stateLine()->buttons().size() == 3;
  }));
  EXPECT_TRUE(pane->stateLine()->title()->text().startsWith("Could not connect to"))
      << pane->stateLine()->title()->text().toStdString();
  std::vector<std::string> buttons;
  for (auto* b : pane->stateLine()->buttons()) buttons.push_back(b->text().toStdString());
  EXPECT_EQ(buttons, (std::vector<std::string>{"Forget Old Key\u2026", "Reconnect", "Show Log"}));
  ASSERT_TRUE(knowsHost());

  // First what changed, then whether to forget; only then is the key gone.
  pane->stateLine()->buttons()[0]->click();
  ASSERT_TRUE(asked([](const std::string& t) { return t.ends_with("'s host key changed"); }));
  EXPECT_EQ(shownCard()->content().details.at(0).value + "\n", fingerprint);
  choose(*shownCard(), "Forget Old Key\u2026");
  ASSERT_TRUE(asked([](const std::string& t) { return t.starts_with("Forget ") && t.ends_with("'s old key?"); }));
  EXPECT_TRUE(knowsHost()) << "nothing is forgotten before the second answer";
  choose(*shownCard(), "Forget Key");

  // The reconnect meets a host it no longer knows: it asks, on this window,
  // about the new key, and connects to nothing until answered.
  ASSERT_TRUE(asked([](const std::string& t) { return t.starts_with("Trust "); }));
  EXPECT_TRUE(within(*shownCard(), window)) << "the question stands on the asking terminal's window";
  EXPECT_FALSE(knowsHost()) << "ssh-keygen -F still finds a key";
  const auto& details = shownCard()->content().details;
  ASSERT_EQ(details.size(), 2u);
  EXPECT_EQ(details[1].value + "\n", fingerprint);
  auto retried = newest();
  ASSERT_NE(retried->id(), refused->id());
  EXPECT_FALSE(running(*retried));
  choose(*shownCard(), "Cancel");
  EXPECT_TRUE(until([&] { return failed(*retried); }));
  EXPECT_FALSE(knowsHost()) << "a cancelled question trusts nothing";
}

}  // namespace
}  // namespace norvo::app_windows
