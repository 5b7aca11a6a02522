// The Running section over shells kept on a loopback sshd whose keep choice
// is on, with the real core: a shell another client holds offers Watch, and
// Watch joins it as a watcher while that client keeps the keyboard; an ended
// one is removed from its card, there on the host. The other client is this
// test program run again as a second process, since a process runs one core.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "app/hosts/running_section.h"
#include "base/testing/temp_dir.h"
#include "core/sshc/testing/host.h"
#include "corebridge/testing/local_core.h"
#include "desks/testing/shells_fixture.h"
#include "desks/window_model.h"
#include "platform/defaults.h"
#include "session/running_shells.h"
#include "session/terminal_session.h"
#include "session/testing/host_lookup.h"
#include "session/testing/loopback_host.h"
#include "session/testing/recording_link.h"
#include "app/kit/testing/wait.h"
#include "session/testing/screen_text.h"

namespace norvo::app_hosts {
namespace {

using namespace std::chrono_literals;
using session::RunningShell;
using session::TerminalHandle;
using session::TerminalSession;
namespace cv1 = ::norvo::core::v1;
namespace fs = std::filesystem;

extern "C" char** environ;

// What the other client and the test tell each other, as files in a folder
// both know: the keeper id it holds, a line to type, that it sees a watcher,
// and that it may stop.
std::string readFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}
void writeFile(const fs::path& path, const std::string& text) {
  std::ofstream(path.string() + ".part") << text;
  fs::rename(path.string() + ".part", path);  // whole or not at all
}

// Starts a session of the core in this process as the device `id` named
// `name`, answering host-key questions yes and every other no.
std::shared_ptr<TerminalSession> startSession(const std::shared_ptr<platform::ManualMainQueue>& queue,
                                              const std::string& id, const std::string& name,
                                              std::function<std::unique_ptr<session::CoreLink>(session::CoreLink::Handler)> link,
                                              const std::function<bool(const std::function<bool()>&)>& until) {
  TerminalSession::Options options;
  options.queue = queue;
  options.defaults = std::make_shared<platform::MemoryDefaults>(
      std::map<std::string, platform::Defaults::Value>{{"app.deviceName", name}, {"app.deviceID", id}});
  options.bundle = session::AppBundle{"0.1.0", "1", {corebridge::testing::kKeeperProgram}};
  if (link) options.makeLink = std::move(link);
  auto session = TerminalSession::make(std::move(options));
  EXPECT_TRUE(session::testing::startTrustingHostKeys(*session, until));
  return session;
}

cv1::Destination keptOn(std::uint32_t port) {
  cv1::Destination d;
  d.set_host("127.0.0.1");
  d.set_user(sshc::testing::kTestUser);
  d.set_port(port);
  d.set_keeper(true);
  return d;
}

using session::testing::screenText;

// The other client: this test program again, in a process of its own with
// its own core and home, holding a kept shell on the host until told to stop.
class OtherClient {
 public:
  static constexpr const char* kFolder = "NORVO_TEST_OTHER_CLIENT";
  static constexpr const char* kPort = "NORVO_TEST_OTHER_CLIENT_PORT";
  static constexpr const char* kKey = "NORVO_TEST_OTHER_CLIENT_KEY";

  explicit OtherClient(sshc::testing::TestHost& host) {
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    std::vector<std::string> args{self, "--gtest_filter=RunningSectionOtherClient.DISABLED_HoldsAKeptShell",
                                  "--gtest_also_run_disabled_tests"};
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    env.push_back(std::string(kFolder) + "=" + folder_.str());
    env.push_back(std::string(kPort) + "=" + std::to_string(host.sshd().port()));
    env.push_back(std::string(kKey) + "=" + host.keyFile());
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (::posix_spawn(&pid_, self.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
  }
  ~OtherClient() {
    writeFile(file("stop"), "");
    for (int i = 0; i < 600 && !ended(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (pid_ > 0 && ::kill(pid_, SIGKILL) == 0) ::waitpid(pid_, nullptr, 0);
  }
  OtherClient(const OtherClient&) = delete;
  OtherClient& operator=(const OtherClient&) = delete;

  bool started() const { return pid_ > 0; }
  fs::path file(const std::string& name) const { return folder_.path() / name; }
  // Whether `name` appears within a minute, while the client runs.
  bool waitFor(const std::string& name) {
    return QTest::qWaitFor([&] { return fs::exists(file(name)) || ended(); }, 60000) && fs::exists(file(name));
  }

 private:
  bool ended() {
    if (pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == pid_) pid_ = -1;
    return pid_ <= 0;
  }

  base::testing::TempDir folder_{"nv-other-client"};
  pid_t pid_ = -1;
};

class RunningSectionOnAHost : public session::testing::OnLoopbackHost<corebridge::testing::LocalCoreTest> {
 protected:
  void SetUp() override {
    OnLoopbackHost::SetUp();
    if (HasFatalFailure()) return;
    saved_ = &lookup_->addHost("lab", "127.0.0.1");
    saved_->user = sshc::testing::kTestUser;
    saved_->port = host_->sshd().port();
    lookup_->keep = {
        {hosts::destinationKey(saved_->user, saved_->address, saved_->port), hosts::KeepChoice{.keep = true}}};
    lookup_->bookJump = "";
  }
  void TearDown() override {
    heard_ = {};
    section_.reset();
    window_.reset();
    model_.reset();
    for (auto* s : {&earlier_, &app_.terminalSession})
      if (*s) std::exchange(*s, nullptr)->stop();
    OnLoopbackHost::TearDown();
  }

  // A session of the core in this process, its messages recorded.
  std::shared_ptr<TerminalSession> start(const std::string& id, const std::string& name) {
    return startSession(
        queue_, id, name,
        [this](session::CoreLink::Handler handler) {
          return std::make_unique<session::testing::TapLink>(session::bridgeLink(std::move(handler)), sent_);
        },
        [this](const std::function<bool()>& done) { return until(done); });
  }
  // The core's answers come through the main queue, the section's through Qt's.
  bool until(const std::function<bool()>& done) { return app_kit::testing::untilDone(*queue_, done); }
  cv1::Destination destination() const { return keptOn(static_cast<std::uint32_t>(saved_->port)); }
  static std::string screen(const TerminalHandle& h) { return screenText(h); }
  static std::string stateOf(const TerminalHandle& h) {
    if (const auto* f = std::get_if<TerminalHandle::Failed>(&h.state())) return "failed: " + f->message;
    if (const auto* l = std::get_if<TerminalHandle::Lost>(&h.state())) return "lost: " + l->reason;
    return "state " + std::to_string(h.state().index()) + "\n" + screen(h);
  }
  // A shell kept on the host and held by `session`, at its prompt.
  std::shared_ptr<TerminalHandle> openKept(TerminalSession& session) {
    auto handle = session::testing::openOnHost(session, destination());
    EXPECT_TRUE(until([&] {
      return !handle->keeperID().empty() && screen(*handle).find_first_not_of(" \n") != std::string::npos;
    })) << host_->sshd().log() << stateOf(*handle);
    return handle;
  }
  void type(TerminalSession& session, const TerminalHandle& h, const std::string& line) {
    session.write(line + "\r", false, h.id());
  }

  // This app's page: the section over its running shells, opening a shell
  // in a window as the window's own action does.
  void showSection() {
    app_.terminalSession = start("DEV-1", "test box");
    // The user trusted the host's key before, as a first connection asks:
    // the page's own listings are quiet and ask nothing.
    listedOnHost(false);
    window_ = desks::WindowModel::make("window", app_);
    model_ = session::RunningShells::make(app_.terminalSession, lookup_, app_.terminalSession->defaults(), queue_);
    connect::HostsActions actions;
    actions.openRunning = [this](const RunningShell& shell) {
      ASSERT_TRUE(shell.kept && shell.destination);
      cv1::Destination kept = *shell.destination;
      kept.set_keeper(true);
      watcher_ = window_->openHostShell(kept, *shell.kept, shell.hostBoot, shell.joins);
    };
    section_ = std::make_unique<RunningSection>(*model_, actions, RunningSection::Room{3, 1000, 800, nullptr});
    section_->resize(1000, 800);
    section_->show();
    // As the page does: the section reads the model again when it changes.
    heard_ = model_->changed().subscribe([this] { section_->refresh(); });
    model_->startViewing();
  }
  // The card of a keeper, once the section shows it; groups the user would
  // open are opened.
  RunningCard* card(const std::string& keeperID) {
    for (auto* c : section_->cards())
      if (c->shell().id == keeperID) return c;
    for (auto* line : section_->groupLines())
      if (line->accessibleDescription() == "closed") QTest::mouseClick(line, Qt::LeftButton);
    return nullptr;
  }
  std::string diagnose() {
    std::string out = "shells:";
    auto to = std::back_inserter(out);
    for (const auto& shell : model_->shells()) {
      fmt::format_to(to, " {}@{} state {}", shell.id, shell.host, shell.state.index());
      if (shell.kept) fmt::format_to(to, " held by '{}' attached {:d}", shell.kept->held_by(), shell.kept->attached());
    }
    out += "; listed:";
    for (const auto& [key, listing] : model_->listed()) out.append(" ").append(key);
    fmt::format_to(to, "; cards: {}; lines:", section_->cards().size());
    for (auto* line : section_->groupLines()) out.append(" ").append(line->accessibleDescription().toStdString());
    return out;
  }
  // The keeper ids the host's keepers list now, through a request of their own.
  std::vector<std::string> listedOnHost(bool quiet = true) {
    std::optional<cv1::KeptOnHost> answer;
    app_.terminalSession->listKept(destination(), quiet, [&](const cv1::KeptOnHost& a) { answer = a; });
    EXPECT_TRUE(until([&] { return answer.has_value(); }));
    std::vector<std::string> ids;
    if (answer)
      for (const auto& k : answer->kept()) ids.push_back(k.keeper_id());
    return ids;
  }

  std::shared_ptr<platform::ManualMainQueue> queue_ = std::make_shared<platform::ManualMainQueue>();
  std::shared_ptr<session::testing::Sent> sent_ = std::make_shared<session::testing::Sent>();
  std::shared_ptr<session::testing::FakeHostLookup> lookup_ = std::make_shared<session::testing::FakeHostLookup>();
  hosts::SavedHost* saved_ = nullptr;
  std::shared_ptr<TerminalSession> earlier_;
  desks::testing::RecordingServices app_;
  std::shared_ptr<desks::WindowModel> window_;
  std::shared_ptr<session::RunningShells> model_;
  std::unique_ptr<RunningSection> section_;
  base::Observable::Subscription heard_;
  std::shared_ptr<TerminalHandle> watcher_;
};

TEST_F(RunningSectionOnAHost, AShellAnotherClientHoldsIsWatchedWhileItKeepsIt) {
  OtherClient studio(*host_);
  ASSERT_TRUE(studio.started());
  ASSERT_TRUE(studio.waitFor("keeper")) << "the other client holds a kept shell";
  const std::string keeperID = readFile(studio.file("keeper"));

  showSection();
  ASSERT_TRUE(until([&] {
    auto* c = card(keeperID);
    return c && std::holds_alternative<RunningShell::HeldElsewhere>(c->shell().state);
  })) << "listed on the host as held by the other client; " << diagnose();
  RunningCard* shown = card(keeperID);
  EXPECT_EQ(std::get<RunningShell::HeldElsewhere>(shown->shell().state).holder, "studio");
  EXPECT_EQ(shown->menuItems(), std::vector<std::string>{"Watch"});
  EXPECT_EQ(shown->actionButton(), nullptr) << "nothing to remove or reconnect";

  shown->choose("Watch");
  ASSERT_NE(watcher_, nullptr);
  EXPECT_TRUE(watcher_->joined());
  EXPECT_EQ(watcher_->keeperID(), keeperID);
  const auto opens = sent_->of(cv1::AppToCore::kOpenHost);
  ASSERT_FALSE(opens.empty());
  EXPECT_EQ(opens.back().open_host().terminal().adopt(), keeperID);
  EXPECT_TRUE(opens.back().open_host().terminal().join());
  EXPECT_TRUE(opens.back().open_host().destination().keeper());

  // The keeper names the other client as the holder here and this one as a
  // watcher there, where the keyboard stays; what it types shows here too.
  ASSERT_TRUE(until([&] { return watcher_->present() && watcher_->present()->has_holder(); }))
      << host_->sshd().log();
  EXPECT_TRUE(watcher_->heldElsewhere());
  EXPECT_EQ(watcher_->present()->holder().client_id(), "DEV-2");
  EXPECT_TRUE(studio.waitFor("watched")) << "the other client sees a watcher and still holds the shell";
  EXPECT_EQ(readFile(studio.file("watched")), "test box") << "the watcher by its name";
  writeFile(studio.file("type"), "echo watched-$((6*7))");
  EXPECT_TRUE(until([&] { return screen(*watcher_).find("watched-42") != std::string::npos; }))
      << screen(*watcher_);
}

TEST_F(RunningSectionOnAHost, AnEndedShellIsRemovedFromItsCardThereOnTheHost) {
  earlier_ = start("DEV-1", "test box");
  auto stays = openKept(*earlier_), ends = openKept(*earlier_);
  type(*earlier_, *ends, "exit 3");
  ASSERT_TRUE(until([&] { return std::holds_alternative<TerminalHandle::Exited>(ends->state()); }));
  const std::string staysID = stays->keeperID(), endsID = ends->keeperID();
  std::exchange(earlier_, nullptr)->stop();  // both stay in their keepers on the host

  showSection();
  ASSERT_TRUE(until([&] { return card(endsID) && card(staysID); })) << diagnose();
  RunningCard* ended = card(endsID);
  ASSERT_NE(ended->actionButton(), nullptr);
  EXPECT_EQ(ended->actionButton()->objectName(), "running.remove");
  sent_->clear();
  QTest::mouseClick(ended->actionButton(), Qt::LeftButton);
  ASSERT_TRUE(until([&] { return !sent_->of(cv1::AppToCore::kRemoveKept).empty(); }));
  const auto removals = sent_->of(cv1::AppToCore::kRemoveKept);
  ASSERT_EQ(removals.size(), 1u);
  EXPECT_EQ(removals[0].remove_kept().keeper_id(), endsID);
  ASSERT_TRUE(removals[0].remove_kept().has_destination());
  EXPECT_TRUE(removals[0].remove_kept().destination().keeper());
  EXPECT_EQ(removals[0].remove_kept().destination().port(), static_cast<std::uint32_t>(host_->sshd().port()));

  EXPECT_TRUE(until([&] { return card(endsID) == nullptr; }));
  EXPECT_NE(card(staysID), nullptr);
  // The removal is answered once the keeper was told to end; it leaves the
  // host's listing when it has ended, a moment later.
  auto listed = listedOnHost();
  for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       std::count(listed.begin(), listed.end(), endsID) != 0 && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    listed = listedOnHost();
  }
  EXPECT_EQ(std::count(listed.begin(), listed.end(), endsID), 0) << "its keeper ended on the host";
  EXPECT_EQ(std::count(listed.begin(), listed.end(), staysID), 1);
  EXPECT_EQ(model_->removeFailure(), std::nullopt);
}


// Run only as the other client of the test above, in a process of its own.
class RunningSectionOtherClient : public corebridge::testing::LocalCoreTest {};

TEST_F(RunningSectionOtherClient, DISABLED_HoldsAKeptShell) {
  const char* folder = std::getenv(OtherClient::kFolder);
  if (folder == nullptr) GTEST_SKIP() << "only as the other client";
  const fs::path talk(folder);
  const std::string ssh = std::string(std::getenv("HOME")) + "/.ssh";
  fs::create_directories(ssh);
  fs::copy_file(std::getenv(OtherClient::kKey), ssh + "/id_ed25519");
  fs::copy_file(std::string(std::getenv(OtherClient::kKey)) + ".pub", ssh + "/id_ed25519.pub");
  auto queue = std::make_shared<platform::ManualMainQueue>();
  auto until = [&](const std::function<bool()>& done) { return queue->runUntil(done, 60s); };
  auto session = startSession(queue, "DEV-2", "studio", nullptr, until);
  auto held = session::testing::openOnHost(
      *session, keptOn(static_cast<std::uint32_t>(std::stoul(std::getenv(OtherClient::kPort)))));
  ASSERT_TRUE(until([&] {
    return !held->keeperID().empty() && screenText(*held).find_first_not_of(" \n") != std::string::npos;
  }));
  writeFile(talk / "keeper", held->keeperID());
  // Holds the shell, types what it is given and tells when a watcher joins,
  // until it may stop (or two minutes have passed).
  const auto end = std::chrono::steady_clock::now() + 120s;
  while (!fs::exists(talk / "stop") && std::chrono::steady_clock::now() < end) {
    queue->runPending();
    if (fs::exists(talk / "type")) {
      session->write(readFile(talk / "type") + "\r", false, held->id());
      fs::remove(talk / "type");
    }
    // A watcher names itself after it has joined, so the keeper may first
    // tell of it without a name.
    const auto& present = held->present();
    if (present && present->holding() && present->watchers_size() > 0 && !present->watchers(0).client().empty() &&
        !fs::exists(talk / "watched"))
      writeFile(talk / "watched", present->watchers(0).client());
    std::this_thread::sleep_for(20ms);
  }
  session->stop();
}

}  // namespace
}  // namespace norvo::app_hosts
