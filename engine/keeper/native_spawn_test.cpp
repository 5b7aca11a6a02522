/*
 * Starts real shells through nv_spawn and reads from /proc what they inherited, then runs the
 * scope move against a scripted busctl. The shell tests share one order: the script prints
 * "ready", the test inspects it while it blocks in `read`, and closing the input pipe's write end
 * lets it finish and be reaped. The test also closes its own write end of the output pipe, since
 * otherwise a shell that died early would not show as end of stream. The scope tests work in a
 * temporary directory and need no user manager.
 */
#include "engine/keeper/native_spawn.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/keeper/user_scope.h"

namespace norvo::keeper {
namespace {

namespace fs = std::filesystem;

std::string textOf(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Fields of /proc/<pid>/stat after the command name.
std::vector<std::string> statFields(pid_t pid) {
  // The command name stands in parentheses and may hold spaces or ")" itself, so the split starts
  // two characters after the last ")": "12 (a) b) S 1 12 12" gives "S" as field 0.
  std::string text = textOf("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::vector<std::string> fields;
  for (std::string f; rest >> f;) fields.push_back(f);
  return fields;  // [0] state, [1] parent, [2] process group, [3] session
}

// The colon added to the key keeps it from matching a longer key with the same beginning. For
// "SigBlk" the search for the value starts at index 7, past the colon, and skips the tab. An
// absent key gives an empty string.
std::string statusLine(pid_t pid, const std::string& key) {
  std::istringstream in(textOf("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(key + ":")) return line.substr(line.find_first_not_of(" \t", key.size() + 1));
  return "";
}

std::vector<std::string> openDescriptors(pid_t pid) {
  std::vector<std::string> fds;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
    fds.push_back(e.path().filename().string());
  // Directory order is unspecified, while ElementsAre compares in order. The names sort as text,
  // so "10" would come before "2".
  std::sort(fds.begin(), fds.end());
  return fds;
}

// Reads until `text` arrived or the stream ended.
std::string readUntil(int fd, const std::string& text) {
  std::string got;
  char buf[256];
  while (got.find(text) == std::string::npos) {
    pollfd pfd{fd, POLLIN, 0};
    // The 20 seconds bound each wait, not the whole call. On a timeout, an error or end of stream
    // the loop ends and the caller gets what came so far, so it must check for the text itself.
    if (::poll(&pfd, 1, 20000) <= 0) break;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

// Owns both ends. Close-on-exec matters for the ends the test keeps: a shell holding a copy of its
// own input's write end would never see end of input.
struct SpawnPipe {
  int r = -1, w = -1;
  SpawnPipe() { EXPECT_EQ(::pipe2(&r, O_CLOEXEC), 0); }
  ~SpawnPipe() {
    if (r >= 0) ::close(r);
    if (w >= 0) ::close(w);
  }
  // Leaving -1 behind keeps the destructor from closing the same number again, when it might
  // already belong to another descriptor.
  void closeWrite() { ::close(std::exchange(w, -1)); }
};

// Standard output and error share `out`, so shell error messages turn up in what the test reads.
// After a failed spawn the result is still -1, because nv_spawn leaves the pid alone then.
pid_t spawnShell(const char* script, int in, int out, int* disclaimed) {
  const char* argv[] = {"sh", "-c", script, nullptr};
  const char* envp[] = {"PATH=/usr/bin:/bin", nullptr};
  pid_t pid = -1;
  int err = nv_spawn("/bin/sh", const_cast<char* const*>(argv), const_cast<char* const*>(envp), in, out, out, &pid,
                     disclaimed);
  EXPECT_EQ(err, 0) << std::strerror(err);
  return pid;
}

bool userManagerRuns() {
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  struct stat st {};
  return dir != nullptr && ::stat((std::string(dir) + "/systemd/private").c_str(), &st) == 0;
}

TEST(NativeSpawn, NewSessionEmptyMaskDefaultSignalsOnlyStandardDescriptors) {
  // What the starter carries that must not reach the new process.
  int leaked = ::open("/dev/null", O_RDONLY);  // no close-on-exec
  // A number below 3 would be hidden among the standard descriptors and prove nothing; from 3 up,
  // a leak adds an entry to the list checked below.
  ASSERT_GE(leaked, 3);
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &block, &old), 0);
  // Ignored signals and the blocked mask both survive exec, unlike handlers, so a plain fork and
  // exec would pass them on to the shell.
  auto oldPipe = ::signal(SIGPIPE, SIG_IGN);
  auto oldHup = ::signal(SIGHUP, SIG_IGN);

  SpawnPipe in, out;
  int disclaimed = -1;
  pid_t pid = spawnShell("echo ready; read x; true", in.r, out.w, &disclaimed);
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::signal(SIGPIPE, oldPipe);
  ::signal(SIGHUP, oldHup);
  ::close(leaked);
  ASSERT_GT(pid, 0);
  out.closeWrite();
  ASSERT_THAT(readUntil(out.r, "ready\n"), ::testing::HasSubstr("ready"));

  // "ready" has arrived, so the exec is over and the shell waits in `read`; its /proc entries now
  // show the state it really runs with.
  auto stat = statFields(pid);
  ASSERT_GE(stat.size(), 4u);
  EXPECT_EQ(stat[2], std::to_string(pid)) << "process group";
  EXPECT_EQ(stat[3], std::to_string(pid)) << "session";
  // The masks are hexadecimal with signal n at bit n-1. On x86, an inherited SIGUSR1 (10) would
  // show here as 200, and ignored SIGHUP (1) and SIGPIPE (13) below as 1001.
  EXPECT_EQ(statusLine(pid, "SigBlk"), "0000000000000000");
  EXPECT_EQ(statusLine(pid, "SigIgn"), "0000000000000000");
  EXPECT_THAT(openDescriptors(pid), ::testing::ElementsAre("0", "1", "2"));
  // With a manager running, the move may succeed or fail, so the flag has a certain value only
  // without one.
  if (!userManagerRuns()) {
    EXPECT_EQ(disclaimed, 0);
  }

  // End of input makes `read x` fail; the `true` after it still gives exit status 0.
  in.closeWrite();
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(NativeSpawn, FailureReturnsTheErrorAndWritesNoPid) {
  const fs::path plain = fs::temp_directory_path() / ("nv-spawn-plain-" + std::to_string(::getpid()));
  std::ofstream(plain) << "not a program\n";
  ::chmod(plain.c_str(), 0644);
  // Mode 0644 has no execute bit at all, which stops even root, so EACCES does not depend on who
  // runs the test.
  struct Case {
    std::string path;
    int err;
  };
  for (const Case& c : {Case{"/nonexistent/program", ENOENT}, Case{plain.string(), EACCES}}) {
    const char* argv[] = {"x", nullptr};
    const char* envp[] = {nullptr};
    pid_t pid = -42;
    int disclaimed = -1;
    EXPECT_EQ(nv_spawn(c.path.c_str(), const_cast<char* const*>(argv), const_cast<char* const*>(envp), 0, 1, 2,
                       &pid, &disclaimed),
              c.err)
        << c.path;
    EXPECT_EQ(pid, -42);
  }
  fs::remove(plain);
}

// The starter is killed outright; the process it started lives on.
TEST(NativeSpawnIntegration, OutlivesAStarterKilledWithSigkill) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);  // orphans come to this test, which reaps them
  SpawnPipe in, out, report;
  pid_t starter = ::fork();
  ASSERT_GE(starter, 0);
  if (starter == 0) {
    // The forked child leaves only through _exit or the kill, so it never returns into the test
    // runner or runs the parent's cleanup.
    int disclaimed = 0;
    const char* argv[] = {"sh", "-c", "echo ready; read x; echo bye", nullptr};
    const char* envp[] = {"PATH=/usr/bin:/bin", nullptr};
    pid_t pid = -1;
    if (nv_spawn("/bin/sh", const_cast<char* const*>(argv), const_cast<char* const*>(envp), in.r, out.w, out.w, &pid,
                 &disclaimed) != 0)
      ::_exit(1);
    (void)!::write(report.w, &pid, sizeof pid);
    ::pause();
    ::_exit(0);
  }
  // With this copy closed, a starter that exits without writing makes the read below return 0 and
  // fail the assertion instead of blocking.
  report.closeWrite();
  pid_t pid = -1;
  ASSERT_EQ(::read(report.r, &pid, sizeof pid), ssize_t(sizeof pid));
  out.closeWrite();
  ASSERT_THAT(readUntil(out.r, "ready\n"), ::testing::HasSubstr("ready"));

  ASSERT_EQ(::kill(starter, SIGKILL), 0);
  // The starter holds copies of the pipe ends, in.w among them. Only once it is gone can closing
  // in.w here reach the shell as end of input.
  ASSERT_EQ(::waitpid(starter, nullptr, 0), starter);
  // Signal 0 only asks whether the process exists, which is also true of one that has exited and
  // is not yet reaped. The "bye" below proves that it still runs.
  EXPECT_EQ(::kill(pid, 0), 0) << "the started process died with its starter";
  EXPECT_NE(statFields(pid)[1], std::to_string(starter));

  in.closeWrite();
  EXPECT_THAT(readUntil(out.r, "bye\n"), ::testing::HasSubstr("bye"));
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
}

// A run directory, a busctl script and its recorded arguments, fresh for each test. SetUp creates
// no manager socket, so a test without listen() looks like a machine without a user manager.
class FakeManager : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so it needs a writable string.
    std::string pattern = (fs::temp_directory_path() / "scope-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    fs::create_directories(dir_ / "run/systemd");
    // busctl stands in for the manager's side, which does not run here: it
    // keeps its arguments, one a line, and answers with the exit status asked.
    busctl_ = dir_ / "busctl";
    std::ofstream(busctl_) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > " << (dir_ / "args").string() << "\nexit $(cat "
                           << (dir_ / "status").string() << ")\n";
    ::chmod(busctl_.c_str(), 0755);
    setStatus(0);
  }
  void TearDown() override { fs::remove_all(dir_); }

  void setStatus(int status) { std::ofstream(dir_ / "status") << status << "\n"; }
  void listen() {
    sock_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = (dir_ / "run/systemd/private").string();
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    // Binding alone creates the socket file; nothing here listens or accepts.
    ASSERT_EQ(::bind(sock_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  }
  detail::ScopeTools tools() const {
    return {(dir_ / "run").string(), busctl_.string(), std::chrono::milliseconds(5000), std::chrono::milliseconds(20)};
  }
  // Even a call without arguments would leave a newline in the file, so an empty result means that
  // busctl did not run.
  std::string args() const { return fs::exists(dir_ / "args") ? textOf((dir_ / "args").string()) : ""; }

  fs::path dir_, busctl_;
  int sock_ = -1;
};

TEST_F(FakeManager, SkippedWithoutAUserManager) {
  EXPECT_FALSE(detail::moveToOwnScope(::getpid(), tools()));
  EXPECT_EQ(args(), "") << "busctl ran without a manager";
  auto noRuntime = tools();
  noRuntime.runtimeDir = "";
  EXPECT_FALSE(detail::moveToOwnScope(::getpid(), noRuntime));
}

TEST_F(FakeManager, AsksTheManagerForAScopeHoldingTheProcess) {
  listen();
  // The stand-in cannot move anything, so the process never shows up in the
  // scope and the move counts as not done; what matters is the call.
  EXPECT_FALSE(detail::moveToOwnScope(4242, tools()));
  // After the signature come the unit name, the mode and an array of 3 properties, each as name,
  // type and value; PIDs is itself an array with 1 element. The last 0 is the empty array of
  // auxiliary units.
  const std::string want =
      "--user\n--timeout=6\ncall\norg.freedesktop.systemd1\n/org/freedesktop/systemd1\n"
      "org.freedesktop.systemd1.Manager\nStartTransientUnit\nssa(sv)a(sa(sv))\ntovrel-keeper-4242.scope\nfail\n3\n"
      "PIDs\nau\n1\n4242\nDescription\ns\ntovrel keeper\nCollectMode\ns\ninactive-or-failed\n0\n";
  EXPECT_EQ(args(), want);
  ::close(sock_);
}

}  // namespace
}  // namespace norvo::keeper
