// Runs the program norvo as a user would: under its own Xvfb, in a private
// home and data folders, with the real core and keepers, keys sent through
// xdotool and its state read from the test dump it writes.
#pragma once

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
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/temp_dir.h"
#include "engine/keeper/testing/end_keepers.h"
#include "platform/testing/xvfb.h"

extern char** environ;

namespace norvo::app_windows::testing {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A child process with its own environment; killed when dropped.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env, int stdoutFd = -1,
        int stderrFd = -1) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdoutFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
    if (stderrFd >= 0) posix_spawn_file_actions_adddup2(&actions, stderrFd, 2);
    if (::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Child() { kill(SIGKILL); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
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
inline bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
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
    usePerson(root_.path());
    fs::create_directories(root_.path() / "keepers");
    fs::permissions(root_.path() / "keepers", fs::perms::owner_all);
    xvfb_ = std::make_unique<platform::testing::Xvfb>("1280x800x24");
    ASSERT_FALSE(xvfb_->display().empty()) << "Xvfb did not start";
    display_ = xvfb_->display();
  }
  void TearDown() override {
    norvo_.reset();
    keeper::testing::endKeepersIn((root_.path() / "keepers").string());
    xvfb_.reset();
  }

  // The home and data folders of the next start: those below `folder`, made
  // with the test prompt. The keepers folder stays the one of the test, so
  // a second person's norvo on this computer sees the first one's keepers.
  void usePerson(const fs::path& folder) {
    person_ = folder;
    for (const char* d : {"home", "data", "config", "state"}) {
      fs::create_directories(folder / d);
      fs::permissions(folder / d, fs::perms::owner_all);
    }
    // A person told before that this computer's keys are in private files:
    // that notice would take the keys the tests type.
    fs::create_directories(folder / "config" / "norvo");
    std::ofstream(folder / "config" / "norvo" / "settings.json") << "{\"identity.keysInFilesTold\": true}\n";
    std::ofstream(folder / "home" / ".bash_profile") << "PS1='nv$ '\n";
    std::ofstream(folder / "home" / ".bashrc") << "PS1='nv$ '\n";
  }

  std::vector<std::string> environment() const { return environmentOf(person_, display_); }
  // The environment of the person whose folders are below `person`, on X display `display`.
  std::vector<std::string> environmentOf(const fs::path& person, const std::string& display) const {
    const fs::path r = person;
    return {"HOME=" + (r / "home").string(), "XDG_DATA_HOME=" + (r / "data").string(),
            "XDG_CONFIG_HOME=" + (r / "config").string(), "XDG_STATE_HOME=" + (r / "state").string(),
            "XDG_RUNTIME_DIR=" + (r / "state").string(), "TOVREL_RUNTIME_DIR=" + (root_.path() / "keepers").string(),
            "NORVO_TEST_DUMP=" + (r / "dump.json").string(), "DISPLAY=" + display, "QT_QPA_PLATFORM=xcb",
            "SHELL=/bin/bash", "PATH=" + pathFront_ + "/usr/local/bin:/usr/bin:/bin", "LANG=C.UTF-8",
            "TERM=xterm-256color"};
  }
  fs::path dump() const { return person_ / "dump.json"; }
  fs::path layoutFile() const { return person_ / "data" / "norvo" / "layout.json"; }

  // Starts `command` (the build tree's norvo unless given) with the
  // environment and `extra`; its error output goes to errors().
  void start(std::vector<std::string> extra = {}, std::vector<std::string> command = {NORVO_BINARY_DIR "/bin/norvo"}) {
    fs::remove(dump());
    auto env = environment();
    env.insert(env.end(), extra.begin(), extra.end());
    const int err = ::open(errorsFile().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    norvo_ = std::make_unique<Child>(command, env, -1, err);
    if (err >= 0) ::close(err);
    ASSERT_TRUE(norvo_->running());
  }
  fs::path errorsFile() const { return root_.path() / "errors.txt"; }
  std::string errors() const {
    std::ifstream in(errorsFile());
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  QJsonObject state() const { return stateOf(person_); }
  // What the norvo of the person below `person` last wrote to its dump.
  static QJsonObject stateOf(const fs::path& person) {
    QFile f(QString::fromStdString((person / "dump.json").string()));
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
  void keys(const std::vector<std::string>& args) { keysTo(environment(), args); }
  // The same on the display that `env` names.
  static void keysTo(const std::vector<std::string>& env, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    Child x(argv, env);
    ASSERT_EQ(x.wait(), 0) << args.front();
  }
  // xdotool's search reads the attributes of every window, and fails with
  // BadWindow when one of them (a tooltip, a closing menu) goes meanwhile:
  // the search is made again then.
  void focusWindow() {
    std::vector<std::string> argv = {"xdotool", "search", "--sync", "--onlyvisible", "--class", "norvo",
                                     "windowfocus", "--sync"};
    for (int attempt = 1;; ++attempt) {
      Child x(argv, environment());
      const int status = x.wait();
      if (status == 0) return;
      ASSERT_LT(attempt, 5) << "xdotool search ended with " << status;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  void type(const std::string& text) {
    keys({"type", "--delay", "20", text});
    keys({"key", "Return"});
  }
  // The titles of the questions on screen.
  std::vector<std::string> dialogs() const {
    std::vector<std::string> out;
    for (const auto& d : state()["dialogs"].toArray()) out.push_back(d.toString().toStdString());
    return out;
  }
  // Moves the pointer to a point the dump gives and clicks there.
  void clickAt(const QJsonObject& point) {
    keys({"mousemove", "--sync", std::to_string(point["x"].toInt()), std::to_string(point["y"].toInt()), "click", "1"});
  }
  // Polls (50 ms apart) that must see a control in one place before it is
  // clicked: longer than two of the window's dumps (200 ms apart).
  static constexpr int kStillPolls = 10;
  // Where `where` says a control is, once it has stood still; empty when it
  // never did. A pane that lays itself out again after a change (a line
  // shown, a dialog gone, texts coming) and a dump up to one period old
  // would otherwise give a place the control has left.
  static QJsonObject whereStill(const std::function<QJsonObject()>& where) {
    QJsonObject at;
    int samePolls = 0;
    const bool settled = eventually([&] {
      const QJsonObject now = where();
      samePolls = !now.isEmpty() && now == at ? samePolls + 1 : 0;
      at = now;
      return samePolls >= kStillPolls;
    });
    return settled ? at : QJsonObject();
  }
  // Clicks a control of this window once it has stood still.
  bool clickWhenStill(const std::function<QJsonObject()>& where) {
    const QJsonObject at = whereStill(where);
    if (at.isEmpty()) return false;
    clickAt(at);
    return true;
  }
  bool asks(const std::string& title) const {
    const auto shown = dialogs();
    return std::find(shown.begin(), shown.end(), title) != shown.end();
  }
  // Whether a menu is open (a bar's or one at the pointer).
  bool menuOpen() const { return !state()["openMenu"].toObject().isEmpty(); }
  // Whether a message box whose text starts `title` is up and has the
  // keyboard, the front window having given it up.
  bool alertHasKeys(const std::string& title) const {
    const QJsonObject now = state();
    if (now["front"].toObject()["active"].toBool()) return false;
    for (const auto& alert : now["alerts"].toArray())
      if (alert.toObject()["title"].toString().startsWith(QString::fromStdString(title))) return true;
    return false;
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
  // Folders searched before the system's for programs (with a final ":"),
  // where a test puts stand-ins such as xdg-open.
  std::string pathFront_;
  fs::path person_;
  std::unique_ptr<platform::testing::Xvfb> xvfb_;
  std::unique_ptr<Child> norvo_;
  std::string display_;
};

}  // namespace norvo::app_windows::testing
