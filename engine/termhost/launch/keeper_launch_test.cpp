// Shells launched the way the core launches them: prepared here, started by
// the real keeper program through the keeper client, and watched through the
// keeper's frames.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "base/testing/process.h"
#include "base/testing/temp_dir.h"
#include "engine/keeper/client_start.h"
#include "engine/term/terminal.h"
#include "engine/termhost/launch/launch.h"

// POSIX leaves it to the program to declare this; the last test copies it for its child process.
extern char** environ;

namespace norvo::termhost {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kKeeperProgram = NORVO_BINARY_DIR "/engine/cmd/tovrel-keeper/tovrel-keeper";
// An upper limit, not a delay: each wait returns as soon as its condition holds.
constexpr auto kWait = 20s;

struct TempDir : base::testing::TempDir {
  TempDir() : base::testing::TempDir("kl") {}
};

keeper::Config configFor(const Program& program, const std::string& socket, const std::string& id) {
  keeper::Config c;
  c.socket = socket;
  c.keeperId = id;
  c.path = program.path;
  c.argv = program.argv;
  c.dir = program.dir;
  c.env = program.env;
  // The first test's emulator uses the same 100 by 24, so that it wraps the recorded output as the
  // shell expected.
  c.columns = 100;
  c.rows = 24;
  c.meta.owner = "launch test";
  return c;
}

// Everything the keeper sends, collected on a reading task.
class Watch {
 public:
  // Reading blocks until the connection ends, so it has its own thread. That thread starts in the
  // constructor's body, when the mutex and the other members it uses already exist. The connection
  // is only referenced and must outlive this object.
  explicit Watch(keeper::Conn& conn) : conn_(conn) {
    reader_ = std::thread([this] {
      keeper::Events events;
      events.output = [this](std::string bytes) { add([&] { out_ += bytes; }); };
      events.replayEnd = [] {};
      events.exit = [](const keeper::Exit&) {};
      (void)conn_.readEvents(events);
      // Set after readEvents() returns for whatever reason, so it means that reading is over, not
      // that the shell exited.
      add([&] { ended_ = true; });
    });
  }
  // Closing comes first because it ends the reader's blocking call; joining first could wait
  // forever. Without the join, destroying a running std::thread would terminate the test program.
  ~Watch() {
    conn_.close();
    reader_.join();
  }
  // Searches everything collected so far, so text that came before this call, or was split over
  // several chunks, is found too.
  bool waitForText(const std::string& text) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kWait, [&] { return out_.find(text) != std::string::npos; });
  }
  bool waitForEnd() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kWait, [&] { return ended_; });
  }
  std::string output() {
    std::lock_guard lock(mu_);
    return out_;
  }

 private:
  // Runs f under the mutex that the waits use, so no change slips in between a wait's check and
  // its sleep. f must not lock mu_ itself.
  template <class F>
  void add(F f) {
    std::lock_guard lock(mu_);
    f();
    cv_.notify_all();
  }

  keeper::Conn& conn_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string out_;
  bool ended_ = false;
  std::thread reader_;
};

// Wraps the body as an operating system command: ESC and "]" before it, BEL after it.
std::string esc(const std::string& body) { return "\x1b]" + body + "\x07"; }

// The keeper ends before the shell it hung up on, and a shell still writes
// its files (fish its config) as it goes: the test's folder is only done
// with once the shell is gone.
bool shellGone(pid_t shell) { return base::testing::waitProcessGone(shell, kWait); }

// Each shell is taken through a prompt, a failing command and a folder change. The marks are
// awaited in the raw output first, then the same bytes go through an emulator to check what it
// makes of them.
TEST(KeeperLaunchIntegration, ShellsInAKeeperMarkWhatTheyDo) {
  struct Shell {
    std::string path;
    std::string rcFile;  // so that zsh, which needs a startup file of the user's, is injected
  };
  for (const Shell& s : std::vector<Shell>{{"/bin/bash", ""}, {"/bin/zsh", ".zshrc"}, {"/usr/bin/fish", ""}}) {
    SCOPED_TRACE(s.path);
    // A shell that is not installed is passed over without failing, so the result covers just
    // those found on this machine.
    if (!isExecutable(s.path)) continue;
    TempDir tmp;
    const std::string home = tmp.str() + "/home";
    // The space makes the folder report use percent-encoding, which the emulator has to undo
    // again.
    fs::create_directories(home + "/sub dir");
    if (!s.rcFile.empty()) std::ofstream(home + "/" + s.rcFile) << "\n";
    const std::vector<std::string> env =
        terminalEnv({"HOME=" + home, "PATH=/usr/local/bin:/usr/bin:/bin", "USER=root"}, "Norvo", {});
    Program program = loginProgram(s.path, tmp.str() + "/si", env, home);
    program.dir = home;

    auto conn = keeper::start({kKeeperProgram, "keep"}, configFor(program, tmp.str() + "/k.sock", "00000000000000a1"),
                              keeper::kStartTimeout);
    ASSERT_TRUE(conn) << conn.error().text();
    // The marks carry the shell's process id, so a match must come from this very shell.
    const std::string aid = "aid=" + std::to_string((*conn)->hello().pid);
    // Declared after conn, so it is destroyed first, while the connection its destructor closes
    // still exists.
    Watch watch(**conn);
    // 133;A marks the start of a prompt. Waiting for it keeps input back until the shell is ready
    // to read a line.
    ASSERT_TRUE(watch.waitForText(esc("133;A;" + aid))) << watch.output();

    ASSERT_TRUE((*conn)->input("false\r"));
    // 133;D marks a command's end, here with the exit status 1 of false.
    ASSERT_TRUE(watch.waitForText(esc("133;D;1;" + aid))) << watch.output();
    ASSERT_TRUE((*conn)->input("cd 'sub dir'\r"));
    // The BEL is part of the awaited text, so the whole report has arrived before output() is
    // copied below.
    ASSERT_TRUE(watch.waitForText("/sub%20dir\x07")) << watch.output();

    std::vector<term::CommandFinished> finished;
    // Zero-filled and passed one byte short, so the name stays terminated even if it is cut off.
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    term::Options options;
    options.columns = 100;
    options.rows = 24;
    options.commandFinished = [&](const term::CommandFinished& f) { finished.push_back(f); };
    options.hostname = host;
    term::Terminal screen(std::move(options));
    screen.write(watch.output());
    // The cd may have finished as a command too, so more than one entry is fine; false was typed
    // first.
    ASSERT_GE(finished.size(), 1u);
    EXPECT_EQ(finished[0].command, "false");
    EXPECT_EQ(finished[0].exitCode, 1);
    EXPECT_EQ(screen.workingDirectory(), home + "/sub dir");

    (*conn)->hangup(keeper::Who{});
    EXPECT_TRUE(watch.waitForEnd());
    EXPECT_TRUE(shellGone(static_cast<pid_t>((*conn)->hello().pid)));
  }
}

TEST(KeeperLaunchIntegration, KeeperErrorsComeBackAsTheirMessage) {
  TempDir tmp;
  // The path and the first argument differ, so the expected message shows that the path is the one
  // reported. Its ending is left open, as the system supplies the reason.
  Program missing{"/nonexistent/shell", {"shell"}, "/", {"PATH=/bin"}};
  auto conn = keeper::start({kKeeperProgram, "keep"}, configFor(missing, tmp.str() + "/k.sock", "00000000000000a2"),
                            keeper::kStartTimeout);
  ASSERT_FALSE(conn);
  EXPECT_THAT(conn.error().text(), ::testing::StartsWith("start /nonexistent/shell: "));
}

// Run only as the starter of the next test: starts a keeper, tells the
// socket's path, and dies by SIGKILL.
TEST(KeeperLaunchIntegration, StarterThatIsKilled) {
  // The variable is set just for the child process below; an ordinary run of all tests skips this
  // one.
  const char* dir = std::getenv("NORVO_LAUNCH_TEST_STARTER");
  if (dir == nullptr) {
    GTEST_SKIP() << "runs only as a starter";
  }
  const std::string socket = std::string(dir) + "/k.sock";
  Program sh{"/bin/sh", {"sh"}, "/", {"PATH=/usr/bin:/bin"}};
  auto conn = keeper::start({kKeeperProgram, "keep"}, configFor(sh, socket, "00000000000000a3"), keeper::kStartTimeout);
  // A failed start ends with status 3 instead of a signal, which the parent's SIGKILL check tells
  // apart.
  if (!conn) ::_exit(3);
  // The temporary stream is flushed and closed at the end of this statement. That has to happen
  // before SIGKILL, which leaves no chance to write buffered data.
  std::ofstream(std::string(dir) + "/started") << (*conn)->hello().pid << "\n";
  ::kill(::getpid(), SIGKILL);
}

// Runs this test program again as a child, limited to the starter test, and then dials the socket
// that the killed child left behind.
TEST(KeeperLaunchIntegration, KeeperOutlivesAStarterKilledWithSigkill) {
  TempDir tmp;
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string filter = "--gtest_filter=KeeperLaunchIntegration.StarterThatIsKilled";
  const std::string marker = "NORVO_LAUNCH_TEST_STARTER=" + tmp.str();
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
  // The list holds pointers, not copies, so marker must live until the spawn has returned. The
  // null after it ends the list.
  env.push_back(const_cast<char*>(marker.c_str()));
  env.push_back(nullptr);
  char* argv[] = {const_cast<char*>(self.c_str()), const_cast<char*>(filter.c_str()), nullptr};
  pid_t starter = -1;
  ASSERT_EQ(::posix_spawn(&starter, self.c_str(), nullptr, nullptr, argv, env.data()), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(starter, &status, 0), starter);
  // Death by SIGKILL shows that the starter got to its last line, past the start of the keeper.
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "starter status " << status;
  ASSERT_TRUE(fs::exists(tmp.str() + "/started"));

  // The keeper and its shell are still there, and a new holder can have them.
  auto conn = keeper::dial(tmp.str() + "/k.sock");
  ASSERT_TRUE(conn) << conn.error().text();
  EXPECT_EQ((*conn)->hello().keeperId, "00000000000000a3");
  EXPECT_FALSE((*conn)->hello().exited);
  // Signal 0 delivers nothing and just checks that the process exists.
  EXPECT_EQ(::kill(static_cast<pid_t>((*conn)->hello().pid), 0), 0);
  {
    Watch watch(**conn);
    // The terminal echoes the typed "$((40+2))", so "still-42" can only come from the shell having
    // run the line.
    ASSERT_TRUE((*conn)->input("echo still-$((40+2))\n"));
    EXPECT_TRUE(watch.waitForText("still-42"));
    (*conn)->hangup(keeper::Who{});
    EXPECT_TRUE(watch.waitForEnd());
    EXPECT_TRUE(shellGone(static_cast<pid_t>((*conn)->hello().pid)));
  }
}

}  // namespace
}  // namespace norvo::termhost
