// Pane information of real shells on real terminals: bash with vim, ssh,
// listeners and stand-ins for coding agents in front.
#include "engine/paneinfo/paneinfo.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

#include "engine/paneinfo/pty_shell.h"
#include "engine/paneinfo/test_support.h"

namespace norvo::paneinfo {
namespace {

using testing::eventually;
using testing::PtyShell;
using testing::TempDir;
using testing::writeFile;

// Serves both as the sessionId in the Claude Code files and as the name of the Codex lock file;
// the resume commands expected below end in it.
constexpr const char* kSessionId = "0195f3a2-7b4c-4d2e-9f10-123456789abc";

// Gives each test a temporary folder with its own bin and home, and one Reader that is used for
// all the reads of that test. Tests start bash with startShell, type commands into it, and poll
// with readUntil or waitFor, since the shell and its programs run on their own time.
class IntegrationPaneInfo : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(tmp / "bin");
    std::filesystem::create_directories(tmp / "home");
    // One helper program stands behind all these names; the name it is started by is what the
    // tests expect to see as the program.
    for (const char* name : {"srvlo", "srvall", "srv4", "srv6", "claude", "codex"})
      std::filesystem::create_symlink(PANEINFO_TEST_HELPER, tmp / ("bin/" + std::string(name)));
  }

  // bash, interactive with job control, in `dir`.
  std::unique_ptr<PtyShell> startShell(const std::string& dir, std::vector<std::string> env = {}) {
    // The test's bin comes first in PATH, so "claude" or "codex" starts the helper even where the
    // real one is installed. PS1 is fixed because the wait below looks for that prompt.
    env.insert(env.end(), {"PATH=" + (tmp / "bin") + ":/usr/bin:/bin", "HOME=" + (tmp / "home"),
                           "TERM=xterm-256color", "PS1=$ "});
    auto shell = std::make_unique<PtyShell>(std::vector<std::string>{"/bin/bash", "--norc", "--noprofile", "-i"},
                                            env, dir);
    EXPECT_TRUE(eventually([&] { return shell->output().find("$ ") != std::string::npos; })) << shell->output();
    return shell;
  }

  // Reads until `done` holds for the answer; the last answer.
  Info readUntil(pid_t shell, const std::function<bool(const Info&)>& done, const std::string& reported = "") {
    // A failed read counts as not yet and is tried again. When time runs out, this holds the last
    // answer that was read, or an empty one if no read succeeded.
    Info last;
    bool ok = eventually([&] {
      base::Result<Info> info = reader.read(shell, reported);
      if (!info) return false;
      last = *info;
      return done(last);
    });
    EXPECT_TRUE(ok) << "last program: " << last.program;
    return last;
  }

  // Waits for a file the helper writes and gives its content.
  std::string waitFor(const std::string& path) {
    EXPECT_TRUE(eventually([&] { return std::filesystem::exists(path); })) << path;
    return testing::readText(path);
  }

  TempDir tmp;
  Reader reader;
};

TEST_F(IntegrationPaneInfo, ShowsTheShellThenVimInFront) {
  std::string repo = tmp / "repo";
  std::filesystem::create_directories(repo);
  // No commit is made, so the branch "main" has to be found in a repository whose branch does not
  // point at anything yet.
  ASSERT_EQ(testing::git(repo, {"init", "-q", "-b", "main"}), 0);
  auto shell = startShell(repo);

  Info idle = readUntil(shell->pid(), [](const Info& i) { return i.program == "bash"; });
  EXPECT_EQ(idle.programPid, shell->pid());
  EXPECT_EQ(idle.directory, repo);
  EXPECT_EQ(idle.branch, "main");
  EXPECT_TRUE(idle.ports.empty());
  EXPECT_EQ(idle.remote, "");
  EXPECT_EQ(idle.resume, "");

  shell->type("vim -n notes.txt\r");
  // Between fork and exec the front process is briefly a copy of bash, and
  // during exec its arguments are briefly empty: wait for vim's own. Vim
  // also steps into a folder for a moment to make a path whole (its
  // viminfo file's, in the home folder), so its folder is waited for too.
  Info vim = readUntil(shell->pid(),
                       [&](const Info& i) { return i.program == "vim -n notes.txt" && i.directory == repo; });
  EXPECT_NE(vim.programPid, shell->pid());
  // Checks the process itself and not only its text: the kernel's name for it must be vim, with
  // the newline that /proc puts after it.
  EXPECT_EQ(testing::readText("/proc/" + std::to_string(vim.programPid) + "/comm"), "vim\n");
  EXPECT_EQ(vim.directory, repo);
  EXPECT_EQ(vim.branch, "main");

  // Escape leaves whatever mode vim is in, and :qa! quits without asking about changes.
  shell->type("\x1b:qa!\r");
  readUntil(shell->pid(), [](const Info& i) { return i.program == "bash"; });
}

// The shell starts in the real folder while the reported path goes through a symbolic link to it.
// Both name the same folder, so the answer keeps the link's spelling. After cd / the reported path
// no longer names the shell's folder, and the real one must win.
TEST_F(IntegrationPaneInfo, KeepsTheReportedSpellingOfTheFolder) {
  std::filesystem::create_directories(tmp / "real");
  std::filesystem::create_directory_symlink(tmp / "real", tmp / "link");
  auto shell = startShell(tmp / "real");
  Info info = readUntil(shell->pid(), [](const Info& i) { return i.program == "bash"; }, tmp / "link");
  EXPECT_EQ(info.directory, tmp / "link");
  shell->type("cd /\r");
  info = readUntil(shell->pid(), [](const Info& i) { return i.directory == "/"; }, tmp / "link");
  EXPECT_EQ(info.directory, "/");
}

TEST_F(IntegrationPaneInfo, ListsListenersOfTheShellsProcesses) {
  auto shell = startShell(tmp.path());
  // Starts a listener in the background and returns what it wrote to its file, the port it got.
  // Port "0" lets the kernel choose a free one, so the test does not depend on fixed ports.
  auto listen = [&](const std::string& program, const std::string& address, const std::string& port,
                    const std::string& file) {
    shell->type("PANEINFO_LISTEN='" + address + " " + port + " " + (tmp / file) + "' " + program + " &\r");
    return waitFor(tmp / file);
  };
  std::string lo = listen("srv4", "127.0.0.1", "0", "p4");
  std::string any6 = listen("srv6", "::", "0", "p6");
  // Two programs on one port, one on loopback only and one on every address.
  std::string shared = listen("srvlo", "127.0.0.1", "0", "plo");
  ASSERT_EQ(listen("srvall", "0.0.0.0", shared, "pall"), shared);

  // Four listeners but three ports, as srvlo and srvall share one.
  Info info = readUntil(shell->pid(), [](const Info& i) { return i.ports.size() == 3; });
  // The shared port counts as open on every address because of srvall, yet bears the name of
  // srvlo, which was started first.
  std::vector<Port> want = {
      {static_cast<std::uint16_t>(std::stoi(lo)), false, "srv4"},
      {static_cast<std::uint16_t>(std::stoi(any6)), true, "srv6"},
      {static_cast<std::uint16_t>(std::stoi(shared)), true, "srvlo"},  // the lower process identifier
  };
  // The kernel chose the ports, so their order is not known until now; the answer comes sorted by
  // number.
  std::sort(want.begin(), want.end(), [](const Port& a, const Port& b) { return a.port < b.port; });
  EXPECT_EQ(info.ports, want);
  EXPECT_EQ(info.program, "bash") << "background jobs are not in front";
}

// Listeners whose parent ended are no longer below the shell, but still in
// its session on its terminal.
TEST_F(IntegrationPaneInfo, ListsListenersThatLeftTheShellsTree) {
  auto shell = startShell(tmp.path());
  // Two ways to lose the parent: here a subshell ends after putting srv4 in the background, and in
  // the next line an sh exits while its srv6 still runs.
  shell->type("(PANEINFO_LISTEN='127.0.0.1 0 " + (tmp / "sub") + "' srv4 &)\r");
  shell->type("sh -c \"PANEINFO_LISTEN=':: 0 " + (tmp / "forked") + "' srv6 & exit 0\" &\r");
  const std::string sub = waitFor(tmp / "sub");
  const std::string forked = waitFor(tmp / "forked");
  std::vector<Port> want = {{static_cast<std::uint16_t>(std::stoi(sub)), false, "srv4"},
                            {static_cast<std::uint16_t>(std::stoi(forked)), true, "srv6"}};
  std::sort(want.begin(), want.end(), [](const Port& a, const Port& b) { return a.port < b.port; });
  readUntil(shell->pid(), [&](const Info& i) { return i.ports == want; });
  // The reads after the one that found them walk from them too.
  for (int i = 0; i < 3; ++i) {
    auto info = reader.read(shell->pid(), "");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->ports, want);
  }
}

TEST_F(IntegrationPaneInfo, NamesTheHostOfSshInFront) {
  // A listener that never answers keeps ssh waiting for the server's greeting.
  int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Zeroed, so the port is 0 and bind picks a free one; getsockname then writes the chosen port
  // back into the same structure for the ssh command.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(silent, 4), 0);
  socklen_t len = sizeof addr;
  ::getsockname(silent, reinterpret_cast<sockaddr*>(&addr), &len);

  auto shell = startShell(tmp.path());
  // -F /dev/null keeps the user's settings out and BatchMode stops ssh from prompting. HostName
  // sends the connection to loopback, while the remote expected is "host": the name as typed,
  // without the user part.
  shell->type("ssh -F /dev/null -o BatchMode=yes -o HostName=127.0.0.1 -p " + std::to_string(ntohs(addr.sin_port)) +
              " user@host\r");
  Info info = readUntil(shell->pid(), [](const Info& i) { return i.remote == "host"; });
  EXPECT_TRUE(info.program.starts_with("ssh -F /dev/null")) << info.program;
  EXPECT_EQ(info.resume, "");
  ::close(silent);
}

TEST_F(IntegrationPaneInfo, ResumesClaudeCodeFromItsSessionFile) {
  std::string config = tmp / "claude-config";
  auto shell = startShell(tmp.path(), {"CLAUDE_CONFIG_DIR=" + config});
  shell->type("claude --model opus 'fix the bug'\r");
  Info info = readUntil(shell->pid(), [](const Info& i) { return i.program == "claude --model opus fix the bug"; });
  // No session file has been written yet, so there is nothing to resume.
  EXPECT_EQ(info.resume, "");
  pid_t pid = info.programPid;
  std::string file = config + "/sessions/" + std::to_string(pid) + ".json";

  // A good file gives a command that keeps --model opus, drops the prompt and adds --resume with
  // the identifier; a file with neither pid nor kind is accepted as well. The pid of another
  // process, a pid that is text, or content that is not JSON must give an empty command and not
  // fail the read.
  struct Case {
    std::string json;
    std::string want;
  } cases[] = {
      {R"({"pid":)" + std::to_string(pid) + R"(,"sessionId":")" + kSessionId + R"(","kind":"interactive","cwd":"/x"})",
       std::string("claude --model opus --resume ") + kSessionId},
      {R"({"sessionId":")" + std::string(kSessionId) + R"("})", std::string("claude --model opus --resume ") + kSessionId},
      {R"({"pid":1,"sessionId":")" + std::string(kSessionId) + R"(","kind":"interactive"})", ""},
      {R"({"pid":0,"sessionId":")" + std::string(kSessionId) + R"(","kind":"sdk-cli"})", ""},
      {R"({"pid":0,"sessionId":"not-a-uuid","kind":"interactive"})", ""},
      {R"({"pid":"x","sessionId":")" + std::string(kSessionId) + R"("})", ""},
      {"not json", ""},
  };
  for (const Case& c : cases) {
    // The same process stays in front and the same Reader is used throughout, so each answer has
    // to come from the file as it is now and not from an earlier read.
    writeFile(file, c.json);
    base::Result<Info> got = reader.read(shell->pid(), "");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->resume, c.want) << c.json;
  }
}

// The identifier comes from the name of a lock file that the program in front holds open, below
// .codex in the home folder. The command keeps -m o3, drops the prompt and puts "resume" after the
// options.
TEST_F(IntegrationPaneInfo, ResumesCodexFromItsOpenLockFile) {
  std::string lock = tmp / (std::string("home/.codex/thread-writer-locks/") + kSessionId + ".lock");
  std::filesystem::create_directories(std::filesystem::path(lock).parent_path());
  auto shell = startShell(tmp.path());
  shell->type("PANEINFO_HOLD=" + lock + " PANEINFO_READY=" + (tmp / "ready") + " codex -m o3 'fix it'\r");
  waitFor(tmp / "ready");
  Info info = readUntil(shell->pid(), [](const Info& i) { return !i.resume.empty(); });
  EXPECT_EQ(info.resume, std::string("codex -m o3 resume ") + kSessionId);

  shell->type("\x03");  // ^C ends it; an exec run is not resumable
  readUntil(shell->pid(), [](const Info& i) { return i.program == "bash"; });
  // Needs a ready file of its own: the first one still exists and would end the wait at once.
  shell->type("PANEINFO_HOLD=" + lock + " PANEINFO_READY=" + (tmp / "ready2") + " codex exec -m o3 'fix it'\r");
  waitFor(tmp / "ready2");
  // Waits for the program's text, because an empty resume alone would also fit the moment before
  // codex has started.
  info = readUntil(shell->pid(), [](const Info& i) { return i.program == "codex exec -m o3 fix it"; });
  EXPECT_EQ(info.resume, "");
}

TEST(PaneInfo, AShellThatIsGoneIsMissing) {
  Reader reader;
  // A child that has ended but is not yet waited for keeps its process identifier and its /proc
  // entry, so the read must tell it from a living shell by more than the entry being there.
  pid_t zombie = ::fork();
  // _exit skips the exit handlers and the flushing of output buffers that the child copied from
  // the test program.
  if (zombie == 0) ::_exit(0);
  // Until the child has ended it is a living copy of the test, which a read could well find.
  ASSERT_TRUE(eventually([&] {
    std::optional<ProcStat> st = parseStat(testing::readText("/proc/" + std::to_string(zombie) + "/stat"));
    return st && st->state == 'Z';
  }));
  base::Result<Info> info = reader.read(zombie, "/");
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error().text(), "paneinfo: shell " + std::to_string(zombie) + ": no such process");
  EXPECT_NE(info.error().findCode(ESRCH), nullptr);
  ::waitpid(zombie, nullptr, 0);

  // Now that it has been waited for, the /proc entry is gone as well, and the error must carry the
  // same code.
  info = reader.read(zombie, "/");
  ASSERT_FALSE(info);
  EXPECT_NE(info.error().findCode(ESRCH), nullptr);
}

}  // namespace
}  // namespace norvo::paneinfo
