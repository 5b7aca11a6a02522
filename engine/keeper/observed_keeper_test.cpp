// A real keeper's pane information and observer: what its clients receive as
// Info frames while bash runs vim, servers and ssh in a git repository, what
// an idle keeper reads, and what its observer is told and sees.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "base/json.h"
#include "engine/keeper/frame.h"
#include "engine/keeper/keeper.h"
#include "engine/keeper/listener.h"
#include "engine/keeper/state_files.h"
#include "engine/paneinfo/pty_shell.h"
#include "engine/paneinfo/test_support.h"

extern char** environ;

namespace norvo::keeper {
namespace {

using namespace std::chrono_literals;
using paneinfo::testing::eventually;
using paneinfo::testing::git;
using paneinfo::testing::readText;
using paneinfo::testing::TempDir;

const std::string kKeeperProgram = NORVO_BINARY_DIR "/engine/cmd/tovrel-keeper/tovrel-keeper";
const std::string kObservedId = "00112233aabbccdd";

// One keeper process running bash in `dir`, started like the app starts one.
class KeptBash {
 public:
  KeptBash(const TempDir& tmp, const std::string& dir, const std::string& program = kKeeperProgram,
           std::vector<std::string> keeperEnv = {}) {
    ::signal(SIGPIPE, SIG_IGN);
    cfg_.socket = tmp / (kObservedId + ".sock");
    cfg_.keeperId = kObservedId;
    cfg_.path = "/bin/bash";
    cfg_.argv = {"bash", "--norc", "--noprofile", "-i"};
    cfg_.env = std::vector<std::string>{"PATH=" + (tmp / "bin") + ":/usr/bin:/bin", "HOME=" + (tmp / "home"),
                                        "TERM=xterm-256color", "PS1=$ "};
    cfg_.dir = dir;
    cfg_.columns = 100;
    cfg_.rows = 30;
    cfg_.meta.title = "build shell";
    cfg_.meta.startedBy = Who{"norvo-test", "T1"};
    std::string input = base::dumpLine(toJson(cfg_));

    int in[2], out[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::vector<std::string> env = keeperEnv;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const char* argv[] = {"tovrel-keeper", "keep", nullptr};
    EXPECT_EQ(::posix_spawn(&pid_, program.c_str(), &fa, nullptr, const_cast<char**>(argv), envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    EXPECT_EQ(::write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    ::close(in[1]);
    std::string answer;
    char c;
    pollfd p{out[0], POLLIN, 0};
    while (::poll(&p, 1, 10000) > 0 && ::read(out[0], &c, 1) == 1 && c != '\n') answer += c;
    ::close(out[0]);
    EXPECT_EQ(answer, "ready");
    auto d = base::parseJson(readText(descriptionPath(cfg_.socket)));
    program_ = d ? base::valueOr<pid_t>(*d, "pid", 0) : 0;
  }

  ~KeptBash() {
    // Background jobs have process groups of their own and outlive a killed
    // shell: end the shell's whole session.
    if (program_ > 0) paneinfo::testing::PtyShell::killSession(program_);
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }

  pid_t pid() const { return pid_; }
  const Config& cfg() const { return cfg_; }

 private:
  Config cfg_;
  pid_t pid_ = -1;
  pid_t program_ = 0;  // the shell
};

// A client on the holder socket.
class HolderClient {
 public:
  explicit HolderClient(const std::string& socket) {
    auto fd = dialUnix(socket, 2000ms);
    EXPECT_TRUE(fd) << fd.error().text();
    fd_ = std::move(*fd);
    timeval tv{30, 0};  // a frame that never comes fails the test instead of hanging it
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    reader_ = std::make_unique<FrameReader>(FrameReader::forFd(fd_.get(), kClientReadBuffer));
    auto first = reader_->readFrame();
    EXPECT_TRUE(first && first->kind == kFrameHello);
    if (first) hello = parseRecord<Hello>(first->payload).value_or(Hello{});
  }

  void type(std::string_view text) {
    for (const auto& f : encodeBytes(kFrameInput, text))
      ASSERT_EQ(::send(fd_.get(), f.data(), f.size(), MSG_NOSIGNAL), static_cast<ssize_t>(f.size()));
  }

  // Reads frames until an Info for which `done` holds; the Infos read.
  std::vector<Info> infoUntil(const std::function<bool(const Info&)>& done) {
    std::vector<Info> seen;
    for (;;) {
      auto f = reader_->readFrame();
      if (!f) {
        ADD_FAILURE() << "no such Info before " << f.error().text() << "; last program "
                      << (seen.empty() ? "-" : seen.back().program);
        return seen;
      }
      if (f->kind != kFrameInfo) continue;
      auto info = parseRecord<Info>(f->payload);
      EXPECT_TRUE(info) << f->payload;
      if (!info) continue;
      seen.push_back(*info);
      if (done(*info)) return seen;
    }
  }

  void close() { fd_.reset(); }

  Hello hello;

 private:
  UniqueFd fd_;
  std::unique_ptr<FrameReader> reader_;
};

class KeeperInfoIntegration : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(tmp / "bin");
    std::filesystem::create_directories(tmp / "home");
    for (const char* name : {"srv4", "srv6"})
      std::filesystem::create_symlink(PANEINFO_TEST_HELPER, tmp / ("bin/" + std::string(name)));
  }
  TempDir tmp;
};

std::uint16_t portIn(const std::string& file) {
  EXPECT_TRUE(eventually([&] { return !readText(file).empty(); })) << file;
  return static_cast<std::uint16_t>(std::stoi(readText(file)));
}

TEST_F(KeeperInfoIntegration, SendsWhatRunsInTheShellToItsClients) {
  std::string repo = tmp / "repo";
  std::filesystem::create_directories(repo);
  ASSERT_EQ(git(repo, {"init", "-q", "-b", "main"}), 0);
  paneinfo::testing::writeFile(repo + "/README", "x\n");
  ASSERT_EQ(git(repo, {"add", "README"}), 0);
  ASSERT_EQ(git(repo, {"commit", "-q", "-m", "first"}), 0);
  ASSERT_EQ(git(repo, {"worktree", "add", "-q", "-b", "feature/x", tmp / "wt"}), 0);

  KeptBash keeper(tmp, repo);
  HolderClient holder(keeper.cfg().socket);
  EXPECT_TRUE(holder.hello.push) << "the keeper program always runs its push sender";

  // A new client gets the pane information at once.
  Info idle = holder.infoUntil([](const Info&) { return true; }).back();
  EXPECT_EQ(idle.program, "bash");
  EXPECT_EQ(idle.programPid, holder.hello.pid);
  EXPECT_EQ(idle.directory, repo);
  EXPECT_EQ(idle.branch, "main");

  holder.type("vim -n notes.txt\r");
  Info vim = holder.infoUntil([](const Info& i) { return i.program == "vim -n notes.txt"; }).back();
  EXPECT_NE(vim.programPid, holder.hello.pid);
  EXPECT_EQ(vim.directory, repo);
  EXPECT_EQ(vim.branch, "main");
  holder.type("\x1b:qa!\r");
  // vim takes typed-ahead input with it: wait for bash before typing more.
  holder.infoUntil([](const Info& i) { return i.program == "bash"; });

  // Servers in the background and ssh in front, all at once.
  int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(silent, 4), 0);
  socklen_t len = sizeof addr;
  ::getsockname(silent, reinterpret_cast<sockaddr*>(&addr), &len);
  holder.type("PANEINFO_LISTEN='127.0.0.1 0 " + (tmp / "p4") + "' srv4 &\r");
  holder.type("PANEINFO_LISTEN=':: 0 " + (tmp / "p6") + "' srv6 &\r");
  std::vector<InfoPort> ports = {{portIn(tmp / "p4"), false, "srv4"}, {portIn(tmp / "p6"), true, "srv6"}};
  std::sort(ports.begin(), ports.end(), [](const InfoPort& a, const InfoPort& b) { return a.port < b.port; });
  holder.type("ssh -F /dev/null -o BatchMode=yes -o HostName=127.0.0.1 -p " + std::to_string(ntohs(addr.sin_port)) +
              " user@host\r");
  Info ssh = holder.infoUntil([](const Info& i) { return i.remote == "host" && i.ports.size() == 2; }).back();
  EXPECT_EQ(ssh.ports, ports);
  EXPECT_TRUE(ssh.program.starts_with("ssh ")) << ssh.program;
  holder.type("\x03");
  // Ctrl-C makes the terminal flush input it has not yet handed on: wait for
  // bash before typing, or the next line can be lost with it.
  holder.infoUntil([](const Info& i) { return i.program == "bash"; });
  ::close(silent);

  // A worktree, whose .git is a file, then a detached HEAD there.
  holder.type("cd ../wt\r");
  Info wt = holder.infoUntil([&](const Info& i) { return i.directory == tmp / "wt" && i.program == "bash"; }).back();
  EXPECT_EQ(wt.branch, "feature/x");
  holder.type("git checkout -q --detach\r");
  std::string head = readText(repo + "/.git/refs/heads/main").substr(0, 7);
  holder.infoUntil([&](const Info& i) { return i.branch == head; });
}

// The keeper's pane-info task, as /proc/<pid>/task/<tid>; empty when not found.
std::string infoTask(pid_t pid) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task"))
    if (readText(task.path() / "comm") == "paneinfo\n") return task.path();
  return {};
}

// The value of `key` in a /proc file of "key value" pairs; -1 when absent.
long procValue(const std::string& path, const std::string& key) {
  std::istringstream in(readText(path));
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(key)) return std::stol(line.substr(key.size()));
  return -1;
}

// How many read calls the task has made.
long readCalls(const std::string& task) { return procValue(task + "/io", "syscr:"); }

TEST_F(KeeperInfoIntegration, AnIdleKeeperWithNoClientReadsNothing) {
  KeptBash keeper(tmp, tmp.path());
  // After its first look finds nobody, the task ends until asked again: no
  // thread is left to wake every period and read nothing.
  ASSERT_TRUE(eventually([&] { return infoTask(keeper.pid()).empty(); }));

  // A client brings it back, and it reads.
  HolderClient holder(keeper.cfg().socket);
  holder.infoUntil([](const Info& i) { return i.program == "bash"; });
  const std::string task = infoTask(keeper.pid());
  ASSERT_FALSE(task.empty());
  EXPECT_GT(readCalls(task), 0);
}

// What the test observer wrote, one JSON value a line.
std::vector<base::Json> observed(const std::string& file) {
  std::vector<base::Json> out;
  std::istringstream lines(readText(file));
  std::string line;
  while (std::getline(lines, line))
    if (auto j = base::parseJson(line)) out.push_back(*j);
  return out;
}

bool sawLine(const std::string& file, const std::function<bool(const base::Json&)>& match) {
  return eventually([&] {
    for (const auto& j : observed(file))
      if (match(j)) return true;
    return false;
  });
}

class ObservedKeeperIntegration : public KeeperInfoIntegration {
 protected:
  std::string file() const { return tmp / "observed.jsonl"; }
  std::unique_ptr<KeptBash> start() {
    return std::make_unique<KeptBash>(tmp, tmp.path(), OBSERVED_KEEPER,
                                      std::vector<std::string>{"NORVO_OBSERVED=" + file()});
  }
  bool noticed(const std::string& kind, const std::function<bool(const base::Json&)>& match) {
    return sawLine(file(), [&](const base::Json& j) { return j.value("notice", "") == kind && match(j); });
  }
  bool viewShowed(const std::function<bool(const base::Json&)>& match) {
    return sawLine(file(), [&](const base::Json& j) { return j.contains("view") && match(j["view"]); });
  }
};

TEST_F(ObservedKeeperIntegration, TellsTheObserverWhatHappensInTheTerminal) {
  auto keeper = start();
  HolderClient holder(keeper->cfg().socket);
  EXPECT_TRUE(holder.hello.push) << "an observer is attached";
  EXPECT_TRUE(eventually([&] { return readText(descriptionPath(keeper->cfg().socket)).find("\"push\":true") !=
                                      std::string::npos; }));

  // An agent in front reports its status and a notification, then waits.
  holder.type(
      "sh -c 'printf \"\\033]7501;state=working:app=agent\\007\\033]7501;state=blocked:kind=question:app=agent\\007"
      "\\033]777;notify;Build;all green\\007\"; while [ ! -e go ]; do sleep 0.05; done'\r");
  EXPECT_TRUE(noticed("blocked", [](const base::Json& j) {
    return j["state"] == "blocked" && j["status_kind"] == "question";
  }));
  EXPECT_TRUE(noticed("notify", [](const base::Json& j) {
    return j["title"] == "Build" && j["body"] == "all green" && j["state"] == "blocked";
  }));
  paneinfo::testing::writeFile(tmp / "go", "");
  holder.type("printf '\\033]133;A\\007$ \\033]133;B\\007make test\\r\\n\\033]133;C\\007\\033]133;D;0\\007'\r");
  EXPECT_TRUE(noticed("command", [](const base::Json& j) { return j["command"] == "make test"; }));
  holder.type("printf '\\033]7501;state=done:app=agent\\007'\r");
  EXPECT_TRUE(noticed("done", [](const base::Json& j) { return j["state"] == "done"; }));

  std::vector<std::string> kinds;
  for (const auto& j : observed(file()))
    if (j.contains("notice")) kinds.push_back(j["notice"]);
  EXPECT_EQ(kinds, (std::vector<std::string>{"blocked", "notify", "command", "done"}))
      << "working gives no notice, nor does the blocked record's quiet end";

  // The View, read from the observer's own task.
  EXPECT_TRUE(viewShowed([](const base::Json& v) {
    return v["keeper_id"] == kObservedId && v["title"] == "build shell" && v["started_by"] == "norvo-test" &&
           v["program"] == "bash" && v["status"] == "done" && v["looking"] == false;
  }));
  holder.type("vim -n notes.txt\r");
  EXPECT_TRUE(viewShowed([](const base::Json& v) { return v["program"] == "vim"; }));
}

TEST_F(ObservedKeeperIntegration, EndsAnAgentStatusLeftBehindWithNobodyConnected) {
  auto keeper = start();
  {
    HolderClient holder(keeper->cfg().socket);
    holder.type("sh -c 'printf \"\\033]7501;state=working\\007\"; while [ ! -e go ]; do sleep 0.05; done'\r");
    ASSERT_TRUE(viewShowed([](const base::Json& v) { return v["status"] == "working" && v["program"] == "sh"; }));
    holder.close();
  }
  // The agent exits with its status still set; the shell is in front again.
  paneinfo::testing::writeFile(tmp / "go", "");
  EXPECT_TRUE(viewShowed([](const base::Json& v) { return v["status"] == "" && v["program"] == "bash"; }));
}

TEST_F(ObservedKeeperIntegration, AnAgentStatusThatComesWithNobodyConnectedIsEndedAllTheSame) {
  auto keeper = start();
  {
    // A job in the background sets the status once asked, after the
    // shell's last prompt: only the pane-info task can see that the shell
    // is in front and end it.
    HolderClient holder(keeper->cfg().socket);
    // The task started for this client once it sends an Info: only then
    // can its end below be told from its not having begun.
    holder.infoUntil([](const Info&) { return true; });
    holder.type("(while [ ! -e start ]; do sleep 0.05; done; printf '\\033]7501;state=working\\007') &\r");
    holder.close();
  }
  // The task has ended for want of anyone to tell before the status comes.
  ASSERT_TRUE(eventually([&] { return infoTask(keeper->pid()).empty(); }));
  paneinfo::testing::writeFile(tmp / "start", "");
  // A view shows the status working, and a later one shows it ended.
  EXPECT_TRUE(eventually([&] {
    bool working = false;
    for (const auto& j : observed(file())) {
      if (!j.contains("view")) continue;
      if (j["view"]["status"] == "working") working = true;
      else if (working && j["view"]["status"] == "") return true;
    }
    return false;
  })) << readText(file());
}

}  // namespace
}  // namespace norvo::keeper
