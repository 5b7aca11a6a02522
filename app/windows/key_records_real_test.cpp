// The key records of the real app over the real core and a loopback sshd
// that takes the test user's password: a password login puts this device's
// key on a saved host, which is recorded with the host's id; a changed host
// key refuses the next login and is recorded until it is forgotten; a key
// that cannot go on the host is told on every main window, and OK on one
// takes the alert down everywhere.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <filesystem>

#include "app/kit/dialog_view.h"
#include "app/windows/dialog_panel.h"
#include "app/windows/testing/real_app.h"
#include "app/windows/window_content.h"
#include "app/windows/window_controller.h"
#include "corebridge/testing/local_core.h"
#include "platform/defaults.h"
#include "platform/owner_check.h"
#include "platform/secret_store.h"
#include "session/testing/loopback_host.h"

namespace norvo::app_windows {
namespace {

namespace fs = std::filesystem;
using session::TerminalHandle;

class KeyRecordsOverTheCore
    : public testing::WithRealApp<session::testing::OnLoopbackHost<corebridge::testing::LocalCoreTest>> {
 protected:
  // The suite's host takes the test user's password as well.
  static void SetUpTestSuite() { host_ = new sshc::testing::TestHost("PasswordAuthentication yes\n"); }

  void SetUp() override {
    WithRealApp::SetUp();
    if (HasFatalFailure()) return;
    // No key of the host's in ~/.ssh: the login takes the password.
    const fs::path ssh = fs::path(std::getenv("HOME")) / ".ssh";
    fs::remove(ssh / "id_ed25519");
    fs::remove(ssh / "id_ed25519.pub");
    session::testing::knowHostKey(host_->sshd(), fs::path(std::getenv("XDG_DATA_HOME")) / "norvo");
    for (int i = 0; i < 8; ++i) owner_->answer(true);

    session::TerminalSession::Options options;
    options.defaults = std::make_shared<platform::MemoryDefaults>(
        std::map<std::string, platform::Defaults::Value>{{"app.deviceID", std::string("DEV-1")}});
    options.bundle = session::AppBundle{"0.1.0", "1", {corebridge::testing::kKeeperProgram}};
    options.keys = identity::KeychainIdentityStore::Backing{
        platform::makeFileSecretStore(std::string(std::getenv("HOME")) + "/secrets"), owner_};
    startApp(std::move(options), {}, (fs::path(std::getenv("HOME")) / "layout.json").string());
    if (HasFatalFailure()) return;
    session_->onQuestion = [this](const cv1::Question& q, TerminalHandle*) {
      session_->answer(q.id(), [q](cv1::Answer& a) {
        if (q.has_secret()) a.set_text(sshc::testing::kTestPassword);
        else if (q.has_install_key() || q.has_host_key()) a.set_yes(true);
        else a.set_cancel(true);
      });
    };
    // The device key is offered only once the team hosts are known.
    cv1::AppToCore known;
    known.mutable_set_team_hosts()->set_complete(true);
    session_->send(known);

    saved_.id = hosts::Uuid::random();
    saved_.address = "127.0.0.1";
    saved_.user = sshc::testing::kTestUser;
    saved_.port = host_->sshd().port();
    hosts::HostBook book = context_->connect.book();
    book.hosts.push_back(saved_);
    context_->connect.replaceBook(std::move(book));
  }

  static cv1::Destination plainDestination() {
    cv1::Destination d;
    d.set_host("127.0.0.1");
    d.set_user(sshc::testing::kTestUser);
    d.set_port(host_->sshd().port());
    d.set_keeper(false);  // a kept shell would reconnect by itself
    return d;
  }
  static std::string label() {
    return std::string(sshc::testing::kTestUser) + "@127.0.0.1:" + std::to_string(host_->sshd().port());
  }
  std::shared_ptr<TerminalHandle> newest() const { return session_->terminals().rbegin()->second; }
  static bool running(const TerminalHandle& h) { return std::holds_alternative<TerminalHandle::Running>(h.state()); }

  std::shared_ptr<platform::ScriptedOwnerCheck> owner_ = std::make_shared<platform::ScriptedOwnerCheck>();
  hosts::SavedHost saved_;
};

TEST_F(KeyRecordsOverTheCore, PlacementRefusalAndFailureFollowTheCore) {
  connect::KeyRecords& records = context_->records;
  ASSERT_TRUE(session_->identity());
  const std::string key = session_->identity()->publicKeyBase64();
  MacWindowController& window = windows_->newWindow();
  window.show();

  // A password login: the device key goes on the host, recorded on the saved host.
  window.model().openHostInNewDesk(plainDestination());
  auto first = newest();
  ASSERT_TRUE(until([&] { return records.currentPlacements(key).size() == 1; })) << host_->sshd().log();
  EXPECT_EQ(records.currentPlacements(key)[0].host, label());
  EXPECT_EQ(records.currentPlacements(key)[0].hostID, saved_.id);
  EXPECT_FALSE(records.installFailure());
  ASSERT_TRUE(until([&] { return running(*first); }));

  // The host's key changes: the next login is refused and recorded.
  ASSERT_TRUE(host_->sshd().replaceHostKey()) << host_->sshd().log();
  host_->sshd().killConnections();
  ASSERT_TRUE(until([&] { return !running(*first); }));
  window.model().openHostInNewDesk(plainDestination());
  ASSERT_TRUE(until([&] { return records.refused().size() == 1; })) << host_->sshd().log();
  const connect::RefusedKey refused = records.refused()[0];
  EXPECT_EQ(refused.destination, label());
  EXPECT_TRUE(refused.presented.starts_with("SHA256:")) << refused.presented;
  EXPECT_NE(refused.presented, refused.trusted);
  // Forgotten as the Known Hosts page forgets it.
  session_->forgetHostKey(refused.host, "", 0);
  EXPECT_TRUE(records.refused().empty());

  // A key that cannot go on the host: ~/.ssh is not the test user's.
  host_->reset();
  const std::string ssh = host_->home() + "/.ssh";
  fs::create_directories(ssh);
  ::chmod(ssh.c_str(), 0755);
  MacWindowController& other = windows_->newWindow();
  other.show();
  window.model().openHostInNewDesk(plainDestination());
  ASSERT_TRUE(until([&] { return records.installFailure().has_value(); })) << host_->sshd().log();
  EXPECT_EQ(records.installFailure()->host, label());
  QApplication::processEvents();
  std::vector<MacDialog*> alerts;
  for (MacWindowController* w : windows_->controllers()) {
    MacDialog* alert = w->content()->keyFailureAlert().shown();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->card()->content().title, "This device's key is not on " + label());
    EXPECT_TRUE(alert->card()->content().paragraphs.at(0).ends_with(
        ". The next login there asks for the password again."))
        << alert->card()->content().paragraphs.at(0);
    alerts.push_back(alert);
  }
  ASSERT_GE(alerts.size(), 2u);
  QPushButton* ok = nullptr;
  for (QPushButton* b : alerts[0]->card()->buttons())
    if (b->text() == "OK") ok = b;
  ASSERT_NE(ok, nullptr);
  QTest::mouseClick(ok, Qt::LeftButton);
  EXPECT_FALSE(records.installFailure());
  for (MacWindowController* w : windows_->controllers()) EXPECT_EQ(w->content()->keyFailureAlert().shown(), nullptr);
}

}  // namespace
}  // namespace norvo::app_windows
