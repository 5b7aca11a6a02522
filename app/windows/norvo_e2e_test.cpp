// norvo itself under Xvfb with the real core and keepers, driven by keys
// from xdotool: two desks, one split, a marker typed into each shell; then
// the app killed with SIGKILL, quit with Ctrl+Shift+Q and ended by SIGTERM,
// and each time started again: the same keepers come back in the same desks
// and places, each pane showing its marker.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/testing/temp_dir.h"
#include "engine/keeper/testing/end_keepers.h"

extern char** environ;

namespace norvo::app_windows {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A child process with its own environment; killed when dropped.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env, int stdoutFd = -1) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdoutFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
    if (::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Child() { kill(SIGKILL); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool running() const { return pid_ > 0; }
  void kill(int signal) {
    if (pid_ <= 0) return;
    ::kill(pid_, signal);
    if (signal == SIGKILL) wait();
  }
  // Waits for the end; the exit status, or -1 after `timeout`.
  int wait(std::chrono::milliseconds timeout = 30s) {
    if (pid_ <= 0) return -1;
    const auto end = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > end) return -1;
      QThread::msleep(20);
    }
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
};

// Polls until `done`, with a generous limit for a loaded machine.
bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QThread::msleep(50);
  }
  return true;
}

class NorvoIntegration : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* d : {"home", "data", "config", "state", "keepers"}) {
      fs::create_directories(root_.path() / d);
      fs::permissions(root_.path() / d, fs::perms::owner_all);
    }
    std::ofstream(root_.path() / "home" / ".bash_profile") << "PS1='nv$ '\n";
    std::ofstream(root_.path() / "home" / ".bashrc") << "PS1='nv$ '\n";
    // Xvfb picks a free display and writes its number.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    xvfb_ = std::make_unique<Child>(
        std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x800x24", "-nolisten", "tcp"},
        std::vector<std::string>{"PATH=/usr/bin:/bin"});
    ::close(fds[1]);
    std::string number;
    char c = 0;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not start";
    display_ = ":" + number;
  }
  void TearDown() override {
    norvo_.reset();
    keeper::testing::endKeepersIn((root_.path() / "keepers").string());
    xvfb_.reset();
  }

  std::vector<std::string> environment() const {
    const fs::path r = root_.path();
    return {"HOME=" + (r / "home").string(), "XDG_DATA_HOME=" + (r / "data").string(),
            "XDG_CONFIG_HOME=" + (r / "config").string(), "XDG_STATE_HOME=" + (r / "state").string(),
            "XDG_RUNTIME_DIR=" + (r / "state").string(), "TOVREL_RUNTIME_DIR=" + (r / "keepers").string(),
            "NORVO_TEST_DUMP=" + dump().string(), "DISPLAY=" + display_, "QT_QPA_PLATFORM=xcb",
            "SHELL=/bin/bash", "PATH=/usr/local/bin:/usr/bin:/bin", "LANG=C.UTF-8", "TERM=xterm-256color"};
  }
  fs::path dump() const { return root_.path() / "dump.json"; }
  fs::path layoutFile() const { return root_.path() / "data" / "norvo" / "layout.json"; }

  void start(std::vector<std::string> extra = {}) {
    fs::remove(dump());
    auto env = environment();
    env.insert(env.end(), extra.begin(), extra.end());
    norvo_ = std::make_unique<Child>(std::vector<std::string>{NORVO_BINARY_DIR "/bin/norvo"}, env);
    ASSERT_TRUE(norvo_->running());
  }
  QJsonObject state() const {
    QFile f(QString::fromStdString(dump().string()));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(f.readAll()).object();
  }
  // Every pane's keeper and screen, desk by desk, of the first window.
  struct Pane {
    std::string keeper;
    std::string screen;
  };
  std::vector<std::vector<Pane>> desks() const {
    std::vector<std::vector<Pane>> out;
    const auto windows = state()["windows"].toArray();
    if (windows.isEmpty()) return out;
    for (const auto& d : windows[0].toObject()["desks"].toArray()) {
      std::vector<Pane> panes;
      for (const auto& p : d.toObject()["panes"].toArray())
        panes.push_back({p.toObject()["keeper"].toString().toStdString(), p.toObject()["screen"].toString().toStdString()});
      out.push_back(panes);
    }
    return out;
  }
  bool screensShow(const std::vector<std::vector<std::string>>& wanted) const {
    auto now = desks();
    if (now.size() != wanted.size()) return false;
    for (std::size_t d = 0; d < wanted.size(); ++d) {
      if (now[d].size() != wanted[d].size()) return false;
      for (std::size_t p = 0; p < wanted[d].size(); ++p)
        if (now[d][p].keeper.empty() || now[d][p].screen.find(wanted[d][p]) == std::string::npos) return false;
    }
    return true;
  }
  // Keys to the app's window through the X server's test extension.
  void keys(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    Child x(argv, environment());
    ASSERT_EQ(x.wait(), 0) << args.front();
  }
  void focusWindow() {
    keys({"search", "--sync", "--onlyvisible", "--class", "norvo", "windowfocus", "--sync"});
  }
  void type(const std::string& text) {
    keys({"type", "--delay", "20", text});
    keys({"key", "Return"});
  }
  std::vector<std::vector<std::string>> keepers() const {
    std::vector<std::vector<std::string>> out;
    for (const auto& d : desks()) {
      out.emplace_back();
      for (const auto& p : d) out.back().push_back(p.keeper);
    }
    return out;
  }

  base::testing::TempDir root_{"nv-e2e"};
  std::unique_ptr<Child> xvfb_;
  std::unique_ptr<Child> norvo_;
  std::string display_;
};

TEST_F(NorvoIntegration, KeptShellsComeBackInTheirPlacesAfterAKillAQuitAndATerminationSignal) {
  start();
  ASSERT_TRUE(eventually([&] { return screensShow({{"nv$"}}); })) << desks().size();
  focusWindow();
  type("echo MARK-ONE");
  ASSERT_TRUE(eventually([&] { return screensShow({{"MARK-ONE\nnv$"}}); }));
  keys({"key", "ctrl+alt+shift+t"});
  ASSERT_TRUE(eventually([&] { return screensShow({{"MARK-ONE"}, {"nv$"}}); }));
  type("echo MARK-TWO");
  keys({"key", "ctrl+shift+d"});
  ASSERT_TRUE(eventually([&] { return screensShow({{"MARK-ONE"}, {"MARK-TWO", "nv$"}}); })) << QJsonDocument(state()).toJson().toStdString();
  type("echo MARK-THREE");
  const std::vector<std::vector<std::string>> marked = {{"MARK-ONE\nnv$"}, {"MARK-TWO\nnv$", "MARK-THREE\nnv$"}};
  ASSERT_TRUE(eventually([&] { return screensShow(marked); }));
  const auto kept = keepers();
  // The save follows the change; the layout names all three keepers.
  ASSERT_TRUE(eventually([&] {
    std::ifstream in(layoutFile());
    std::string text((std::istreambuf_iterator<char>(in)), {});
    for (const auto& d : kept)
      for (const auto& k : d)
        if (text.find(k) == std::string::npos) return false;
    return true;
  }));

  struct End {
    std::string name;
    std::function<void()> end;
  };
  const std::vector<End> ends = {
      {"SIGKILL", [&] { norvo_->kill(SIGKILL); }},
      {"Quit", [&] {
         focusWindow();
         keys({"key", "ctrl+shift+q"});
         // The quit question: Return takes its default, "Quit".
         QThread::msleep(500);
         keys({"key", "Return"});
         EXPECT_EQ(norvo_->wait(), 0);
       }},
      {"SIGTERM", [&] {
         norvo_->kill(SIGTERM);
         EXPECT_EQ(norvo_->wait(), 0);
       }},
  };
  for (const auto& e : ends) {
    SCOPED_TRACE(e.name);
    e.end();
    start();
    EXPECT_TRUE(eventually([&] { return screensShow(marked); })) << QJsonDocument(state()).toJson().toStdString();
    EXPECT_EQ(keepers(), kept);
  }
}

// `make screenshots`: the app's own window with a desk of split panes showing
// their prompts, and its settings window.
using NorvoScreenshot = NorvoIntegration;

TEST_F(NorvoScreenshot, TheMainWindowWithSplitPanesAndTheSettingsWindow) {
  const char* folder = std::getenv("NORVO_SCREENSHOT_DIR");
  const fs::path shot = folder != nullptr ? fs::path(folder) / "norvo-main-window.png" : root_.path() / "main.png";
  start({"NORVO_TEST_SCREENSHOT=" + shot.string()});
  ASSERT_TRUE(eventually([&] { return screensShow({{"nv$"}}); }));
  focusWindow();
  keys({"key", "ctrl+shift+d"});
  ASSERT_TRUE(eventually([&] { return screensShow({{"nv$", "nv$"}}); }));
  keys({"key", "ctrl+shift+comma"});
  QThread::msleep(500);
  norvo_->kill(SIGTERM);
  EXPECT_EQ(norvo_->wait(), 0);
  EXPECT_TRUE(fs::exists(shot));
  fs::path settings = shot;
  settings.replace_filename("norvo-settings-window.png");
  EXPECT_TRUE(fs::exists(settings));
}

}  // namespace
}  // namespace norvo::app_windows
