// The core's questions end to end: the real core logs in to a loopback sshd
// as its test user while each question shows as a sheet on a real window
// under Xvfb, answered with the X server's own pointer and keyboard
// (xdotool), as a user would: a new host key, a password, this device's key
// put on the host and the next login signed with it, a key file's
// passphrase, keyboard-interactive through PAM, and a question withdrawn
// when the server stops under it. After each run no password or passphrase
// is left in the log lines or the app's folders. Beside them, the
// connection log's "Copy" is read back from the X clipboard by xclip, as
// another program pastes it.
//
// The suites named ...X run only under X; the Integration tests run this
// program again under xvfb-run for them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "app/kit/testing/under_x.h"
#include "app/connect/connect_log_view.h"
#include "app/connect/question_panel.h"
#include "app/kit/copy_button.h"
#include "app/owner/owner_dialog.h"
#include "connect/connect_model.h"
#include "connect/question_route.h"
#include "core/sshc/testing/sshd.h"
#include "corebridge/testing/local_core.h"
#include "platform/defaults.h"
#include "platform/secret_store.h"
#include "platform/system_log.h"
#include "session/terminal_session.h"
#include "session/testing/loopback_host.h"
#include "session/testing/screen_text.h"
#include "app/kit/testing/wait.h"
#include "appsync/testing/without_cloud.h"

namespace norvo::app_connect {
namespace {

namespace fs = std::filesystem;
namespace cv1 = ::norvo::core::v1;
using namespace std::chrono_literals;
using session::TerminalHandle;
using sshc::testing::kTestPassword;
using sshc::testing::Sshd;
using session::testing::screenText;

constexpr const char* kUnderX = "NORVO_TRUST_UNDER_X";
constexpr const char* kPassphrase = "a passphrase of our own";
bool underX() { return std::getenv(kUnderX) != nullptr; }

// Runs this test program again under Xvfb for the tests `filter` names; it
// passes when every one of them passes.
void runUnderX(const QString& filter) {
  app_kit::testing::rerunUnderX(kUnderX, "1280x900x24", filter, /*noneSkipped=*/true);
}

TEST(TrustQuestionsIntegration, NewHostKeyPasswordAndThisDevicesKey) {
  if (!underX()) runUnderX("TrustQuestionsX.NewHostKeyPasswordAndThisDevicesKey");
}
TEST(TrustQuestionsIntegration, PassphraseAndKeyboardInteractive) {
  if (!underX()) runUnderX("TrustQuestionsX.PassphraseAndKeyboardInteractive");
}
TEST(TrustQuestionsIntegration, AStoppedServerWithdrawsItsQuestion) {
  if (!underX()) runUnderX("TrustQuestionsX.AStoppedServerWithdrawsItsQuestion");
}
TEST(TrustQuestionsIntegration, AKeyKnownUnderAnotherName) {
  if (!underX()) runUnderX("TrustQuestionsX.AKeyKnownUnderAnotherName");
}
TEST(TrustQuestionsIntegration, TheLogsCopyIsOnTheXClipboard) {
  if (!underX()) runUnderX("ConnectLogX.*");
}

// Qt's events until `done` or a minute; the clipboard this process owns is
// served from the event loop, so nothing may block it while xclip reads.
bool waitEvents(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// Two attempts, the first failing; "Copy" leaves the log's plain text on the
// X clipboard, where another program reads it whole.
TEST(ConnectLogX, CopyLeavesTheTwoAttemptLogForXclip) {
  if (!underX()) GTEST_SKIP() << "runs under Xvfb through TrustQuestionsIntegration";
  const auto t0 = session::TimePoint{} + std::chrono::hours(500000);
  const std::vector<session::ConnectLine> lines = {
      {1, 1, t0, 0, cv1::ConnectProgress::STAGE_REACHING, "Reaching box"},
      {2, 1, t0, 250, cv1::ConnectProgress::STAGE_REACHING, "Could not reach box: refused"},
      {3, 2, t0 + 9s, 4, cv1::ConnectProgress::STAGE_LOGIN, "Logging in as ann"},
      {4, 2, t0 + 9s, 30, cv1::ConnectProgress::STAGE_SHELL, "The shell is open"}};
  auto handle = std::make_shared<TerminalHandle>(1, std::nullopt);
  handle->setConnectLog(lines);
  ConnectLogView view(handle, "box", {});
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  ASSERT_TRUE(view.copyButton()->isEnabled());
  QTest::mouseClick(view.copyButton(), Qt::LeftButton);

  QProcess xclip;
  xclip.start("xclip", {"-o", "-selection", "clipboard"});
  ASSERT_TRUE(waitEvents([&] { return xclip.state() == QProcess::NotRunning; }));
  EXPECT_EQ(xclip.exitCode(), 0) << xclip.readAllStandardError().toStdString();
  const std::string pasted = QString::fromUtf8(xclip.readAllStandardOutput()).toStdString();
  EXPECT_EQ(pasted, connect::connectLogText(lines, connect::localTimeText));
  EXPECT_NE(pasted.find("Could not reach box: refused"), std::string::npos) << pasted;
  EXPECT_NE(pasted.find("The shell is open"), std::string::npos) << pasted;
}

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// The SHA256 fingerprint ssh-keygen -lf gives for the first key of `file`.
std::string fingerprintOf(const std::string& file) {
  const std::string out = sshc::testing::run("ssh-keygen -lf " + file).output;
  const auto at = out.find("SHA256:");
  return at == std::string::npos ? out : out.substr(at, out.find(' ', at) - at);
}

class TrustQuestionsX : public corebridge::testing::LocalCoreTest {
 protected:
  void SetUp() override {
    if (!underX()) GTEST_SKIP() << "runs under Xvfb through TrustQuestionsIntegration";
    LocalCoreTest::SetUp();
    previousSink_ = platform::setSystemLogSink(
        [this](platform::SystemLogLevel, std::string_view, std::string_view category, std::string_view text) {
          std::lock_guard lock(logMu_);
          logLines_.push_back(std::string(category) + ": " + std::string(text));
        });
    window_.setWindowTitle("terminal window");
    window_.setGeometry(40, 40, 900, 700);
    window_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
    startSession();
  }
  void TearDown() override {
    if (!underX()) return;
    questions_.reset();
    panels_.clear();
    appSync_.reset();
    if (session_) session_->stop();
    session_.reset();
    for (const auto& sshd : servers_)
      if (sshd) sshd->killConnections();
    servers_.clear();
    platform::setSystemLogSink(std::move(previousSink_));
    LocalCoreTest::TearDown();
  }

  std::string home() const { return std::getenv("HOME"); }

  // A loopback sshd with the test user, kept until the session has stopped:
  // the server's log stays open while a connection of the session lives.
  Sshd& server(const std::string& config) {
    auto& sshd = *servers_.emplace_back(std::make_unique<Sshd>(config, "ed25519", true));
    ::chown((sshd.dir() + "/home").c_str(), 4242, 4242);
    return sshd;
  }

  void startSession() {
    session::TerminalSession::Options options;
    options.queue = queue_;
    options.defaults = std::make_shared<platform::MemoryDefaults>(std::map<std::string, platform::Defaults::Value>{
        {"app.deviceName", std::string("test box")}, {"app.deviceID", std::string("DEV-1")}});
    options.keys = identity::KeychainIdentityStore::Backing{platform::makeFileSecretStore(home() + "/../secrets"),
                                                            owner_};
    options.bundle = session::AppBundle{"0.1.0", "1", {corebridge::testing::kKeeperProgram}};
    session_ = session::TerminalSession::make(std::move(options));

    // The app's own wiring of the queue (each question on the window of its
    // terminal, answers back to the core, withdrawals, trusted keys to the
    // model), with the panels kept to look at.
    auto present = questionPresenter();
    questions_ = connect::routeQuestions(
        session_, model_, queue_,
        [this, present](kit::DialogContent content, connect::WindowRef parent) {
          auto panel = std::static_pointer_cast<QuestionPanel>(present(std::move(content), parent));
          panels_.push_back(panel);
          return panel;
        },
        connect::DialogNames{"Norvo", home(), "test box", {}},
        [this](const TerminalHandle* h) -> connect::WindowRef {
          return h != nullptr ? static_cast<QWidget*>(&window_) : nullptr;
        });
    appSync_ = appsync::testing::withoutCloud(model_, session_, home() + "/..");
    bool ready = false;
    session_->onReady = [&](const auto&, const auto&) { ready = true; };
    session_->start();
    ASSERT_TRUE(until([&] { return ready; }));
    session_->onReady = nullptr;
    // No team shares a host here: the core may offer this device's key.
    connect::announceTeamHosts(session_, model_, true);
  }

  // Qt's events and the main queue's closures, until `done` or a minute.
  bool until(const std::function<bool()>& done) { return app_kit::testing::untilDone(*queue_, done); }

  // A saved host for `sshd` in the book; a plain shell on it, opened as the
  // desks open one.
  std::shared_ptr<TerminalHandle> open(const Sshd& sshd) {
    hosts::SavedHost host;
    host.id = hosts::Uuid::random();
    host.label = "Loopback";
    host.address = "127.0.0.1";
    host.user = sshc::testing::kTestUser;
    host.port = sshd.port();
    hosts::HostBook book;
    book.hosts.push_back(host);
    model_.replaceBook(book);
    cv1::Destination d = model_.destination(host);
    d.set_keeper(false);
    return session::testing::openOnHost(*session_, d);
  }

  // A shell on `sshd` once its connections were killed, by the time the
  // owner is asked to approve this device's key for its new login. The core
  // may still lend out the killed connection for a moment after the shell
  // on it ended: that shell hears of the socket's end from the session's
  // own thread, while the pool forgets the connection only once it has
  // closed it. An open in that moment uses the dead connection (its log
  // says so) and fails; the next one dials.
  std::shared_ptr<TerminalHandle> openAfterTheKill(const Sshd& sshd) {
    auto asked = [&] { return owner_->dialog() != nullptr && owner_->dialog()->isVisible(); };
    for (int tries = 0; tries < 5; ++tries) {
      auto shell = open(sshd);
      if (!until([&] { return asked() || failed(*shell); })) return nullptr;
      if (asked()) return shell;
      const auto& lines = shell->connectLog();
      const bool reused = std::any_of(lines.begin(), lines.end(), [](const auto& line) {
        return line.text.find("another pane opened") != std::string::npos;
      });
      if (!reused) {
        ADD_FAILURE() << "a new connection failed: " << (lines.empty() ? "" : lines.back().text);
        return nullptr;
      }
    }
    return nullptr;
  }

  // The panel on screen now, if any.
  std::shared_ptr<QuestionPanel> shown() const {
    for (const auto& p : panels_)
      if (p->window() != nullptr && p->window()->isVisible()) return p;
    return nullptr;
  }
  // Waits for a panel titled `title` (its start) and for its window on screen.
  std::shared_ptr<QuestionPanel> waitPanel(const std::string& title, const Sshd& sshd) {
    std::shared_ptr<QuestionPanel> panel;
    EXPECT_TRUE(until([&] {
      panel = shown();
      return panel && panel->card()->content().title.starts_with(title);
    })) << "no dialog \"" << title << "\"; shown: " << (shown() ? shown()->card()->content().title : "none") << "\n"
        << sshd.log();
    if (panel) {
      EXPECT_TRUE(QTest::qWaitForWindowExposed(panel->window()));
    }
    return panel;
  }
  static QPushButton* button(const QuestionPanel& panel, const QString& title) {
    for (auto* b : panel.card()->buttons())
      if (b->text() == title) return b;
    ADD_FAILURE() << "no button " << title.toStdString();
    return nullptr;
  }
  static std::string detail(const QuestionPanel& panel, const std::string& key) {
    for (const auto& d : panel.card()->content().details)
      if (d.key == key) return d.value;
    return "";
  }

  // The X server's own input, as a user gives it.
  static void xdotool(const QStringList& args) {
    QProcess x;
    x.start("xdotool", args);
    ASSERT_TRUE(x.waitForFinished(30000));
    ASSERT_EQ(x.exitCode(), 0) << args.join(' ').toStdString();
  }
  void click(QWidget* w) {
    ASSERT_NE(w, nullptr);
    const QPoint at = w->mapToGlobal(w->rect().center());
    xdotool({"mousemove", "--sync", QString::number(at.x()), QString::number(at.y()), "click", "1"});
  }
  // Types into whatever has the X focus, then Return.
  void typeLine(const std::string& text) {
    xdotool({"type", "--delay", "15", QString::fromStdString(text)});
    xdotool({"key", "Return"});
  }

  static bool running(const TerminalHandle& h) { return std::holds_alternative<TerminalHandle::Running>(h.state()); }
  static bool failed(const TerminalHandle& h) { return std::holds_alternative<TerminalHandle::Failed>(h.state()); }
  // The shell of the test user (sh) has printed its prompt and runs a command.
  bool reachesShell(const std::shared_ptr<TerminalHandle>& h, const std::string& marker) {
    if (!until([&] { return running(*h) && screenText(*h).find("$") != std::string::npos; })) return false;
    cv1::AppToCore m;
    m.mutable_input()->set_terminal_id(h->id());
    m.mutable_input()->set_text("echo " + marker + "-$((6*7))\r");
    session_->send(m);
    return until([&] { return screenText(*h).find(marker + "-42") != std::string::npos; });
  }

  // Trusts the server's key through its dialog; gives the dialog's fingerprint.
  std::string trust(const Sshd& sshd, const QString& choice = "Trust and Connect") {
    auto panel = waitPanel("Trust ", sshd);
    if (!panel) return "";
    const std::string shownPrint = detail(*panel, "Fingerprint");
    click(button(*panel, choice));
    EXPECT_TRUE(until([&] { return !panel->window() || !panel->window()->isVisible(); }));
    return shownPrint;
  }

  // Neither secret is in a log line, a connection log, or a file of the
  // app's data, config, cache or state folders (the core's known-hosts
  // file among them).
  void expectNoSecretKept() {
    const std::vector<std::string> secrets = {kTestPassword, kPassphrase};
    std::lock_guard lock(logMu_);
    for (const auto& line : logLines_)
      for (const auto& s : secrets) EXPECT_EQ(line.find(s), std::string::npos) << "logged: " << line;
    for (const auto& [id, h] : session_->terminals())
      for (const auto& line : h->connectLog())
        for (const auto& s : secrets) EXPECT_EQ(line.text.find(s), std::string::npos) << line.text;
    int files = 0;
    for (const char* folder : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
      for (const auto& e : fs::recursive_directory_iterator(std::getenv(folder))) {
        if (!e.is_regular_file()) continue;
        ++files;
        const std::string text = slurp(e.path());
        for (const auto& s : secrets) EXPECT_EQ(text.find(s), std::string::npos) << e.path();
      }
    EXPECT_GT(files, 0) << "the sweep read no file";
    EXPECT_TRUE(fs::exists(std::string(std::getenv("XDG_DATA_HOME")) + "/norvo/known_hosts"));
  }

  std::shared_ptr<platform::ManualMainQueue> queue_ = std::make_shared<platform::ManualMainQueue>();
  // The owner's password, scripted: PAM's own answer is tested with the dialog.
  std::shared_ptr<app_owner::InAppOwnerCheck> owner_ =
      std::make_shared<app_owner::InAppOwnerCheck>([](const std::string& password) -> base::Status {
        if (password == "owner") return {};
        return base::fail("the password was not accepted");
      });
  std::shared_ptr<session::TerminalSession> session_;
  std::shared_ptr<connect::HostQuestions> questions_;
  std::vector<std::shared_ptr<QuestionPanel>> panels_;
  connect::ConnectModel model_;
  std::shared_ptr<appsync::AppSync> appSync_;  // hands the core's trusted keys to the model
  std::vector<std::unique_ptr<Sshd>> servers_;  // gone after the session
  QWidget window_;
  std::mutex logMu_;
  std::vector<std::string> logLines_;
  platform::SystemLogSink previousSink_;
};

TEST_F(TrustQuestionsX, NewHostKeyPasswordAndThisDevicesKey) {
  Sshd& sshd = server("PasswordAuthentication yes\nPubkeyAuthentication yes\n");
  ASSERT_TRUE(sshd.running()) << sshd.log();
  const std::string serverPrint = fingerprintOf(sshd.dir() + "/host_ed25519.pub");
  const std::string knownName = "[127.0.0.1]:" + std::to_string(sshd.port());

  // Cancel fails the attempt and trusts nothing.
  auto refused = open(sshd);
  EXPECT_EQ(trust(sshd, "Cancel"), serverPrint);
  ASSERT_TRUE(until([&] { return failed(*refused); }));
  EXPECT_TRUE(model_.trustedKeys().empty());

  // Trusting shows the key in the model; the password, typed into the
  // focused secure field, logs in.
  auto shell = open(sshd);
  EXPECT_EQ(trust(sshd), serverPrint);
  ASSERT_TRUE(until([&] { return !model_.trustedKeys().empty(); }));
  EXPECT_EQ(model_.trustedKeys().front().host, knownName);
  EXPECT_TRUE(sshd.publicKey().starts_with(model_.trustedKeys().front().key)) << model_.trustedKeys().front().key;
  auto password = waitPanel("Password for ", sshd);
  ASSERT_TRUE(password);
  ASSERT_NE(password->card()->entry(), nullptr);
  EXPECT_EQ(password->card()->entry()->echoMode(), QLineEdit::Password);
  EXPECT_TRUE(password->isSheet());
  typeLine(kTestPassword);

  // Logged in by a typed password, the core offers this device's key before
  // the shell opens; "Add Key" puts it on the host under the dialog's
  // fingerprint.
  auto offer = waitPanel("Log in to ", sshd);
  ASSERT_TRUE(offer);
  ASSERT_EQ(button(*offer, "Add Key") != nullptr, true);
  const std::string offered = detail(*offer, "Fingerprint");
  EXPECT_EQ(detail(*offer, "Comment"), "Norvo on test-box");
  click(button(*offer, "Add Key"));
  const std::string keys = sshd.dir() + "/home/.ssh/authorized_keys";
  ASSERT_TRUE(until([&] { return slurp(keys).find("Norvo on test-box") != std::string::npos; })) << slurp(keys);
  // The listing key goes on right after and the file is written again, so
  // the first key is read once the file holds one again.
  std::string installed;
  EXPECT_TRUE(until([&] { return (installed = fingerprintOf(keys)).starts_with("SHA256:"); })) << installed;
  EXPECT_EQ(installed, offered);
  std::ofstream(home() + "/device.pub") << session_->identity()->authorizedKey() << "\n";
  EXPECT_EQ(offered, fingerprintOf(home() + "/device.pub"));
  ASSERT_TRUE(reachesShell(shell, "PASSWORD")) << screenText(*shell) << sshd.log();

  // The next login, on a new connection, takes this device's key once the
  // owner approves in the app; nothing is typed and no question of the core
  // shows.
  sshd.killConnections();
  ASSERT_TRUE(until([&] { return !running(*shell); }));
  const std::size_t asked = panels_.size();
  auto second = openAfterTheKill(sshd);
  ASSERT_TRUE(second) << sshd.log();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(owner_->dialog()));
  QTest::keyClicks(owner_->dialog()->passwordField(), "owner");
  click(owner_->dialog()->approveButton());
  ASSERT_TRUE(reachesShell(second, "DEVICEKEY")) << screenText(*second) << sshd.log();
  EXPECT_EQ(panels_.size(), asked);
  EXPECT_TRUE(sshd.waitLog("Accepted publickey for norvo")) << sshd.log();
  expectNoSecretKept();
}

TEST_F(TrustQuestionsX, PassphraseAndKeyboardInteractive) {
  // A key of the user's own, made with a passphrase in ~/.ssh.
  fs::create_directories(home() + "/.ssh");
  const std::string key = home() + "/.ssh/id_ed25519";
  ASSERT_EQ(sshc::testing::run("ssh-keygen -q -t ed25519 -N '" + std::string(kPassphrase) + "' -f " + key).status, 0);
  {
    Sshd& sshd = server("PubkeyAuthentication yes\nPasswordAuthentication no\n");
    ASSERT_TRUE(sshd.running()) << sshd.log();
    std::ofstream(sshd.authorizedKeys()) << slurp(key + ".pub");
    auto shell = open(sshd);
    trust(sshd);
    auto asked = waitPanel("Passphrase for id_ed25519", sshd);
    ASSERT_TRUE(asked);
    EXPECT_TRUE(asked->card()->content().kicker.starts_with("~/.ssh/id_ed25519")) << asked->card()->content().kicker;
    EXPECT_EQ(asked->card()->entry()->echoMode(), QLineEdit::Password);
    typeLine(kPassphrase);
    ASSERT_TRUE(reachesShell(shell, "PASSPHRASE")) << screenText(*shell) << sshd.log();
  }
  fs::remove(key);
  fs::remove(key + ".pub");

  // PAM's own prompt, through keyboard-interactive.
  Sshd& sshd =
      server("UsePAM yes\nKbdInteractiveAuthentication yes\nPasswordAuthentication no\nPubkeyAuthentication no\n");
  ASSERT_TRUE(sshd.running()) << sshd.log();
  auto shell = open(sshd);
  trust(sshd);
  auto prompt = waitPanel("127.0.0.1", sshd);
  ASSERT_TRUE(prompt);
  ASSERT_TRUE(prompt->card()->content().field);
  EXPECT_EQ(prompt->card()->content().field->label, "Password:");
  EXPECT_EQ(prompt->card()->entry()->echoMode(), QLineEdit::Password);
  typeLine(kTestPassword);
  // A typed login again: this device's key is offered; "Not Now" leaves it.
  auto offer = waitPanel("Log in to ", sshd);
  ASSERT_TRUE(offer);
  click(button(*offer, "Not Now"));
  ASSERT_TRUE(reachesShell(shell, "PAM")) << screenText(*shell) << sshd.log();
  EXPECT_FALSE(fs::exists(sshd.dir() + "/home/.ssh/authorized_keys"));
  EXPECT_TRUE(sshd.waitLog("Accepted keyboard-interactive/pam for norvo")) << sshd.log();
  expectNoSecretKept();
}

TEST_F(TrustQuestionsX, AStoppedServerWithdrawsItsQuestion) {
  auto& sshd = servers_.emplace_back(
      std::make_unique<Sshd>("PasswordAuthentication yes\nPubkeyAuthentication no\n", "ed25519", true));
  ASSERT_TRUE(sshd->running()) << sshd->log();
  auto shell = open(*sshd);
  trust(*sshd);
  auto password = waitPanel("Password for ", *sshd);
  ASSERT_TRUE(password);
  const auto id = questions_->showingID();
  ASSERT_TRUE(id);
  sshd->killConnections();
  sshd.reset();
  EXPECT_TRUE(until([&] { return !password->window() || !password->window()->isVisible(); }))
      << "the dialog stays after the server went";
  EXPECT_FALSE(questions_->showingID());
  EXPECT_TRUE(until([&] { return failed(*shell); }));
  expectNoSecretKept();
}

// A key already trusted under another name is asked about as a known one:
// the dialog names where it is trusted, and trusting it adds this name
// beside the other.
TEST_F(TrustQuestionsX, AKeyKnownUnderAnotherName) {
  Sshd& sshd = server("PasswordAuthentication yes\n");
  ASSERT_TRUE(sshd.running()) << sshd.log();
  const std::string knownHosts = std::string(std::getenv("XDG_DATA_HOME")) + "/norvo/known_hosts";
  fs::create_directories(fs::path(knownHosts).parent_path());
  std::ofstream(knownHosts) << "build-box.example " << sshd.publicKey();
  auto shell = open(sshd);
  auto panel = waitPanel("Trust ", sshd);
  ASSERT_TRUE(panel);
  const auto& content = panel->card()->content();
  EXPECT_EQ(content.kicker, "Already known key");
  ASSERT_FALSE(content.paragraphs.empty());
  EXPECT_NE(content.paragraphs.front().find("already trusted for build-box.example"), std::string::npos)
      << content.paragraphs.front();
  EXPECT_EQ(detail(*panel, "Fingerprint"), fingerprintOf(sshd.dir() + "/host_ed25519.pub"));
  click(button(*panel, "Trust and Connect"));

  const std::string knownName = "[127.0.0.1]:" + std::to_string(sshd.port());
  auto trusted = [&](const std::string& host) {
    const auto keys = model_.trustedKeys();
    return std::any_of(keys.begin(), keys.end(), [&](const auto& k) { return k.host == host; });
  };
  ASSERT_TRUE(until([&] { return trusted(knownName); }));
  EXPECT_TRUE(trusted("build-box.example"));
  // The login goes on to the password; cancelling it fails the attempt.
  auto password = waitPanel("Password for ", sshd);
  ASSERT_TRUE(password);
  click(button(*password, "Cancel"));
  EXPECT_TRUE(until([&] { return failed(*shell); }));
}

}  // namespace
}  // namespace norvo::app_connect
