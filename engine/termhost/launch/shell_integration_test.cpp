// Real login shells started through the launch code on a pseudo-terminal:
// the marks they print and the state they are left in.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <thread>

#include "base/testing/temp_dir.h"
#include "engine/term/terminal.h"
#include "engine/termhost/launch/launch.h"

namespace norvo::termhost {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An upper limit for one wait; waits return as soon as their condition holds, so the full time
// passes only on failure.
constexpr auto kShellWait = 20s;

struct ShellTempDir : base::testing::TempDir {
  ShellTempDir() : base::testing::TempDir("shellmarks") {}
};

// A program on the master side of a new pseudo-terminal; everything it writes
// is collected for the test to wait on.
class PtyProgram {
 public:
  // The pointer arrays are built before the fork, so the child has nothing left to allocate before
  // execve. They point into program's strings, and both arrays need their closing null.
  explicit PtyProgram(const Program& program) {
    std::vector<char*> argv, envp;
    for (const auto& a : program.argv) argv.push_back(const_cast<char*>(a.c_str()));
    for (const auto& e : program.env) envp.push_back(const_cast<char*>(e.c_str()));
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    struct winsize ws {};
    // The same size as the emulator that replays the output in exercise, so that lines wrap alike.
    ws.ws_row = 24;
    ws.ws_col = 100;
    pid_ = ::forkpty(&master_, nullptr, nullptr, &ws);
    if (pid_ == 0) {
      // _exit skips the exit handlers and buffered output that the child inherited from the test
      // process.
      if (!program.dir.empty() && ::chdir(program.dir.c_str()) != 0) ::_exit(126);
      ::execve(program.path.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    reader_ = std::thread([this] { readLoop(); });
  }
  ~PtyProgram() {
    // Once waitExit has reaped the child, its pid may belong to another process, so it must not be
    // signalled.
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    stop_ = true;
    // The reader must be finished before the descriptor is closed; otherwise it could poll a
    // number that has since been reused.
    reader_.join();
    ::close(master_);
  }

  pid_t pid() const { return pid_; }
  // ASSERT_EQ returns from send alone: a short write fails the test, but the caller carries on to
  // its next wait.
  void send(std::string_view text) { ASSERT_EQ(::write(master_, text.data(), text.size()), ssize_t(text.size())); }

  // The condition is tested before sleeping, so text that arrived earlier counts. It runs with mu_
  // held and must not call output(), which would lock mu_ again.
  bool waitFor(const std::function<bool(const std::string&)>& done) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, kShellWait, [&] { return done(out_); });
  }
  bool waitForText(const std::string& text) {
    return waitFor([&](const std::string& out) { return out.find(text) != std::string::npos; });
  }
  // Output is never cleared, so a repeated mark has to be awaited by its total count, not by its
  // presence.
  bool waitForCount(const std::string& text, std::size_t n) {
    return waitFor([&](const std::string& out) { return count(out, text) >= n; });
  }
  std::string output() {
    std::lock_guard lock(mu_);
    return out_;
  }
  // The exit status, once the program has ended within the wait.
  std::optional<int> waitExit() {
    for (auto deadline = std::chrono::steady_clock::now() + kShellWait; std::chrono::steady_clock::now() < deadline;) {
      int status = 0;
      // With WNOHANG the call gives 0 while the child still runs. The status returned is the raw
      // wait status, to be read with WIFEXITED and its kin.
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return status;
      }
      std::this_thread::sleep_for(10ms);  // no event tells a test thread that a child ended
    }
    return std::nullopt;
  }

  // The search resumes one byte after each match, so overlapping matches count: "aa" is found
  // twice in "aaa".
  static std::size_t count(const std::string& haystack, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
    return n;
  }

 private:
  void readLoop() {
    char buf[4096];
    while (!stop_) {
      pollfd pfd{master_, POLLIN, 0};
      // The 50 ms timeout bounds how long the destructor waits for stop_ to be noticed.
      if (::poll(&pfd, 1, 50) <= 0) continue;
      ssize_t n = ::read(master_, buf, sizeof buf);
      // On Linux, reading the master fails with EIO once the slave side is fully closed, so a
      // shell that has ended also ends the loop.
      if (n <= 0) {
        if (n < 0 && errno == EINTR) continue;
        break;
      }
      std::lock_guard lock(mu_);
      out_.append(buf, static_cast<std::size_t>(n));
      changed_.notify_all();
    }
  }

  int master_ = -1;
  pid_t pid_ = -1;
  // Touched by the test's thread alone, unlike stop_, which the reader also reads; mu_ guards
  // out_.
  bool exited_ = false;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::condition_variable changed_;
  std::string out_;
  std::thread reader_;
};

// Wraps body as an operating system command: ESC, "]", the body, BEL. "133;B" becomes 8 bytes.
std::string shellEscaped(const std::string& body) { return "\x1b]" + body + "\x07"; }

struct ShellCase {
  std::string name;
  std::string shell;
  std::vector<std::string> userEnv;                         // added to the caller's environment
  std::vector<std::pair<std::string, std::string>> files;  // in the home folder
  // The typed line spells the number as 6*7, so the terminal's echo of the command cannot be
  // mistaken for its output.
  std::string stateCommand;                                 // prints "@@42|...|" without echoing it
  std::string wantState;                                    // with {home} for the home folder
  std::string commandStartPattern;                          // regex after "133;C;aid=<pid>"
  // False for shells where the test does not wait for a "133;B" mark.
  bool promptEnd = true;
};

// The wanted states show that the integration leaves no traces. For bash: the user's ENV is back
// and exported once, the inject variable is gone, HISTFILE has its usual value and is not
// exported, posix mode and the inherit_errexit it switches on are off, and the profile ran. For
// zsh, ZDOTDIR is as the user had it and both startup files ran. For fish, XDG_DATA_DIRS is unset
// or holds just the user's folders.
std::vector<ShellCase> shellCases() {
  return {
      {"bash", "/bin/bash", {"ENV=/users/env"}, {{".bash_profile", "PROFILE_RAN=yes\n"}},
       R"x(echo "@@$((6*7))|${ENV-unset}|$(env | grep -c '^ENV=')|${TOVREL_BASH_INJECT-unset}|$HISTFILE|)x"
       R"x($(env | grep -c '^HISTFILE=')|$(shopt -o posix | grep -cw on)|$(shopt inherit_errexit | grep -cw on)|)x"
       R"x(${PROFILE_RAN-no}|")x",
       "@@42|/users/env|1|unset|{home}/.bash_history|0|0|0|yes|", R"x(;tovrel_started=\d{13})x"},
      {"zsh", "/bin/zsh", {}, {{".zshenv", "ZSHENV_RAN=yes\n"}, {".zshrc", "ZSHRC_RAN=yes\n"}},
       R"x(echo "@@$((6*7))|${ZDOTDIR-unset}|${TOVREL_ZDOTDIR-unset}|${ZSHENV_RAN-no}|${ZSHRC_RAN-no}|")x",
       "@@42|unset|unset|yes|yes|", R"x(;tovrel_started=\d{13};cmdline_url=false)x"},
      {"zsh with ZDOTDIR", "/bin/zsh", {"ZDOTDIR={home}/zdot"},
       {{"zdot/.zshenv", "ZSHENV_RAN=yes\n"}, {"zdot/.zshrc", "ZSHRC_RAN=yes\n"}},
       R"x(echo "@@$((6*7))|${ZDOTDIR-unset}|${TOVREL_ZDOTDIR-unset}|${ZSHENV_RAN-no}|${ZSHRC_RAN-no}|")x",
       "@@42|{home}/zdot|unset|yes|yes|", R"x(;tovrel_started=\d{13};cmdline_url=false)x"},
      {"fish", "/usr/bin/fish", {}, {{".config/fish/config.fish", "set -g CONFIG_RAN yes\n"}},
       R"x(echo "@@"(math 6 \* 7)"|"(set -q XDG_DATA_DIRS; and echo set; or echo unset)"|")x"
       R"x((set -q TOVREL_SHELL_INTEGRATION_DIR; and echo set; or echo unset)"|$CONFIG_RAN|")x",
       "@@42|unset|unset|yes|", R"x(;cmdline_url=false)x", false},
      {"fish with XDG_DATA_DIRS", "/usr/bin/fish", {"XDG_DATA_DIRS=/opt/share:/usr/share"}, {},
       R"x(echo "@@"(math 6 \* 7)"|$XDG_DATA_DIRS|")x", "@@42|/opt/share:/usr/share|", R"x(;cmdline_url=false)x",
       false},
  };
}

std::string withHome(std::string text, const std::string& home) {
  // Each search restarts at the beginning, so home must not itself contain "{home}", or the loop
  // would not end.
  for (auto at = text.find("{home}"); at != std::string::npos; at = text.find("{home}"))
    text.replace(at, 6, home);
  return text;
}

// Starts the shell as the launch code would, runs `false`, reads its state
// and changes folder, checking each mark on the way.
void exercise(const ShellCase& c) {
  SCOPED_TRACE(c.name);
  // GTEST_SKIP returns from this function only, so the calling loop goes on to the next shell.
  if (!isExecutable(c.shell)) {
    GTEST_SKIP() << c.shell << " is not installed";
  }
  ShellTempDir tmp;
  const std::string home = (tmp.path() / "home").string();
  fs::create_directories(home);
  for (const auto& [rel, text] : c.files) tmp.write("home/" + rel, text);
  // The space and the non-ASCII letter force percent-encoding: the space becomes %20 and ü, two
  // bytes in UTF-8, becomes %C3%BC.
  const std::string work = (tmp.path() / "work ü").string();
  fs::create_directories(work + "/sub dir");
  const std::string workUrl = (tmp.path() / "work%20%C3%BC").string();

  std::vector<std::string> env = {"HOME=" + home, "PATH=/usr/local/bin:/usr/bin:/bin", "USER=root"};
  for (const auto& e : c.userEnv) env.push_back(withHome(e, home));
  std::vector<std::string> termEnv = terminalEnv(env, "Norvo", {});
  // Only variables that terminalEnv filters out are appended, so none appears twice.
  for (const auto& e : c.userEnv)  // variables the launch itself would not pass on
    if (!sessionVariable(e.substr(0, e.find('=')))) termEnv.push_back(withHome(e, home));
  Program program = loginProgram(c.shell, (tmp.path() / "si").string(), termEnv, home);
  // A start folder other than home, so a shell that ignored it would report the wrong place.
  program.dir = work;

  PtyProgram shell(program);
  // execve keeps the pid, so the id the shell puts in its marks is known here in advance.
  const std::string aid = "aid=" + std::to_string(shell.pid());
  const std::string promptStart = shellEscaped("133;A;" + aid);
  ASSERT_TRUE(shell.waitForText(promptStart)) << shell.output();
  ASSERT_TRUE(shell.waitForText("\x1b]7;file://")) << shell.output();
  // The pattern must match the whole output, hence ".*" at both ends; the part before the path
  // stands for the host name.
  EXPECT_THAT(shell.output(), ::testing::MatchesRegex(".*\x1b\\]7;file://[^/\x07]*" + workUrl + "\x07.*"));
  if (c.promptEnd) {
    EXPECT_TRUE(shell.waitForText(shellEscaped("133;B")));
  }

  shell.send("false\n");
  ASSERT_TRUE(shell.waitForText(shellEscaped("133;D;1;" + aid))) << shell.output();
  // The first prompt is still in the output, so the one after `false` is the second.
  ASSERT_TRUE(shell.waitForCount(promptStart, 2)) << shell.output();
  std::smatch m;
  // A named copy, because the match results hold iterators into the searched string.
  std::string out = shell.output();
  EXPECT_TRUE(std::regex_search(out, m, std::regex("\x1b\\]133;C;" + aid + c.commandStartPattern + "\x07")))
      << out;
  // The command start comes before the command's end.
  EXPECT_LT(out.find("\x1b]133;C;"), out.find(shellEscaped("133;D;1;" + aid)));

  shell.send(c.stateCommand + "\n");
  EXPECT_TRUE(shell.waitForText(withHome(c.wantState, home))) << shell.output();
  ASSERT_TRUE(shell.waitForCount(promptStart, 3)) << shell.output();

  shell.send("cd 'sub dir'\n");
  EXPECT_TRUE(shell.waitForText("/sub%20dir\x07")) << shell.output();
  ASSERT_TRUE(shell.waitForCount(promptStart, 4)) << shell.output();

  // A bare exit passes on the status of the last command, the successful cd, so 0 is expected
  // below.
  shell.send("exit\n");
  auto status = shell.waitExit();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;

  // No prompt is marked twice.
  EXPECT_EQ(PtyProgram::count(shell.output(), promptStart), 4u);

  // What the emulator makes of the marks: the commands with their statuses
  // and start times, and the folder the shell went to.
  std::vector<term::CommandFinished> finished;
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  term::Options options;
  options.columns = 100;
  options.rows = 24;
  // The callback writes to finished by reference, so finished must outlive screen.
  options.commandFinished = [&](const term::CommandFinished& f) { finished.push_back(f); };
  options.now = [] { return std::chrono::system_clock::now(); };
  options.hostname = host;
  term::Terminal screen(std::move(options));
  screen.write(shell.output());
  ASSERT_GE(finished.size(), 3u);
  EXPECT_EQ(finished[0].command, "false");
  EXPECT_TRUE(finished[0].hasExitCode);
  EXPECT_EQ(finished[0].exitCode, 1);
  // Holds for the bash and zsh cases; the fish patterns carry no start time.
  if (c.commandStartPattern.find("tovrel_started") != std::string::npos) {
    EXPECT_TRUE(finished[0].hasDuration) << "the start time was not taken";
  }
  EXPECT_EQ(finished[1].exitCode, 0);
  EXPECT_EQ(finished[2].command, "cd 'sub dir'");
  // The emulator reports a decoded path, so the comparison uses the plain space and ü.
  EXPECT_EQ(screen.workingDirectory(), work + "/sub dir");
}

TEST(ShellIntegration, RealLoginShellsPrintMarksAndKeepTheirState) {
  for (const auto& c : shellCases()) exercise(c);
}

TEST(ShellIntegration, PrepareStartsTheAccountShellWithIntegration) {
  ShellTempDir tmp;
  const std::string home = tmp.path().string();
  // Without any startup file, interactive zsh may open its new-user setup instead of showing a
  // prompt.
  tmp.write(".zshrc", "");
  Launch launch{{}, "", {"HOME=" + home, "PATH=/usr/bin:/bin"}, "Norvo", {}, home + "/si"};
  auto program = prepare(launch);
  ASSERT_TRUE(program);
  const std::string name = fs::path(program->path).filename().string();
  // The waits below need the marks of an integrated shell; with another account shell the first
  // would simply run out.
  if (name != "bash" && name != "zsh" && name != "fish") {
    GTEST_SKIP() << "the account's shell is " << name;
  }

  PtyProgram shell(*program);
  ASSERT_TRUE(shell.waitForText(shellEscaped("133;A;aid=" + std::to_string(shell.pid())))) << shell.output();
  EXPECT_TRUE(shell.waitForText("\x1b]7;file://"));
  shell.send("exit\n");
  EXPECT_TRUE(shell.waitExit().has_value());
}

}  // namespace
}  // namespace norvo::termhost
