// The Linux system layer against real processes and sockets.
#include "engine/paneinfo/linux_system.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include "engine/paneinfo/pty_shell.h"
#include "engine/paneinfo/test_support.h"

namespace norvo::paneinfo {
namespace {

using testing::eventually;
using testing::TempDir;

// Starts the helper with exactly these arguments and environment.
pid_t spawnHelper(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  std::vector<char*> args, envp;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  args.push_back(nullptr);
  envp.push_back(nullptr);
  pid_t pid = 0;
  EXPECT_EQ(::posix_spawn(&pid, PANEINFO_TEST_HELPER, nullptr, nullptr, args.data(), envp.data()), 0);
  return pid;
}

void stop(pid_t pid) {
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

TEST(LinuxSystem, ReadsArgumentsEnvironmentAndOpenFiles) {
  TempDir tmp;
  std::string held = tmp / "held file";
  pid_t pid = spawnHelper({"stand-in", "", "two words"},
                          {"A=first", "A=second", "NOEQUALS", "=nameless", "B=", "PANEINFO_HOLD=" + held,
                           "PANEINFO_READY=" + (tmp / "ready")});
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(tmp / "ready"); }));
  LinuxSystem sys;
  EXPECT_EQ(sys.commandLine(pid), (std::vector<std::string>{"stand-in", "", "two words"}));
  std::map<std::string, std::string> env = sys.environ(pid);
  EXPECT_EQ(env.at("A"), "first");
  EXPECT_EQ(env.at("B"), "");
  EXPECT_FALSE(env.contains("NOEQUALS"));
  EXPECT_FALSE(env.contains(""));
  EXPECT_EQ(sys.directory(pid), std::filesystem::current_path().string());
  std::vector<std::string> files = sys.openFiles(pid);
  EXPECT_NE(std::find(files.begin(), files.end(), held), files.end());
  stop(pid);

  EXPECT_TRUE(sys.commandLine(pid).empty());
  EXPECT_TRUE(sys.environ(pid).empty());
  EXPECT_EQ(sys.directory(pid), "");
}

// Both ways of finding a session agree: its members on the terminal, and
// neither a process that made a session of its own nor another terminal's.
TEST(IntegrationLinuxSystem, FindsTheSessionByWalkAndByScan) {
  TempDir tmp;
  testing::PtyShell shell({"/bin/bash", "--norc", "--noprofile", "-i"},
                          {"PATH=/usr/bin:/bin", "HOME=" + tmp.path(), "TERM=dumb", "PS1=$ "}, tmp.path());
  shell.type("sleep 1000 | cat &\r");
  std::string daemonPid = tmp / "daemon.pid";
  shell.type("setsid sh -c 'echo $$ > " + daemonPid + "; exec sleep 1001' &\r");
  shell.type("sleep 1002\r");

  LinuxSystem walk(LinuxSystem::Walk::descendants);
  LinuxSystem scan(LinuxSystem::Walk::scan);
  // bash, the pipeline's sleep and cat, and sleep 1002 in front; the setsid
  // child passes through the session on its way out, so wait for both to settle.
  std::map<pid_t, Process> members, scanned;
  ASSERT_TRUE(eventually([&] {
    auto byWalk = walk.session(shell.pid());
    auto byScan = scan.session(shell.pid());
    if (!byWalk || !byScan || byWalk->size() != 4 || byScan->size() != 4) return false;
    members = *byWalk;
    scanned = *byScan;
    pid_t front = Snapshot(members).foreground(shell.pid());
    if (walk.commandLine(front) != std::vector<std::string>{"sleep", "1002"}) return false;
    // A child that has forked but not yet run its program still bears the
    // shell's name, so the two reads agree only once every child has.
    for (auto& [pid, p] : members)
      if (!scanned.contains(pid) || scanned.at(pid).comm != p.comm) return false;
    return true;
  })) << members.size();
  for (auto& [pid, p] : members) {
    ASSERT_TRUE(scanned.contains(pid));
    EXPECT_EQ(scanned.at(pid).pgrp, p.pgrp);
    EXPECT_NE(walk.commandLine(pid), (std::vector<std::string>{"sleep", "1001"}));
  }
  Snapshot snapshot(members);
  EXPECT_EQ(members.at(shell.pid()).tpgid, snapshot.foreground(shell.pid()));

  // The process with a session of its own outlives the shell's; end it here.
  ASSERT_TRUE(eventually([&] { return !testing::readText(daemonPid).empty(); }));
  ::kill(std::stoi(testing::readText(daemonPid)), SIGKILL);
}

// A child forked by a second thread of a program is found too.
TEST(IntegrationLinuxSystem, FindsChildrenOfEveryThread) {
  TempDir tmp;
  std::filesystem::create_directories(tmp / "bin");
  std::filesystem::create_symlink(PANEINFO_TEST_HELPER, tmp / "bin/threaded");
  testing::PtyShell shell({"/bin/bash", "--norc", "--noprofile", "-i"},
                          {"PATH=" + (tmp / "bin") + ":/usr/bin:/bin", "HOME=" + tmp.path(), "TERM=dumb", "PS1=$ "},
                          tmp.path());
  shell.type("PANEINFO_THREAD_CHILD=1 PANEINFO_READY=" + (tmp / "ready") + " threaded\r");
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(tmp / "ready"); }));
  LinuxSystem walk(LinuxSystem::Walk::descendants);
  auto members = walk.session(shell.pid());
  ASSERT_TRUE(members);
  EXPECT_EQ(members->size(), 3u) << "bash, the program and the child of its second thread";
}

// Processes that left the shell's tree are walked from once a scan found
// them; a later scan, made because another one left, keeps them too (it
// lost the first: being walked from, it counted as found by the walk).
TEST(IntegrationLinuxSystem, KeepsEveryProcessThatLeftTheTreeAcrossScans) {
  TempDir tmp;
  testing::PtyShell shell({"/bin/bash", "--norc", "--noprofile", "-i"},
                          {"PATH=/usr/bin:/bin", "HOME=" + tmp.path(), "TERM=dumb", "PS1=$ "}, tmp.path());
  // Each subshell is waited for, so it is reaped (and its child a stray)
  // before the marker line shows.
  auto leave = [&](const std::string& name) {
    shell.type("(sleep 100" + name.substr(name.size() - 1) + " & echo $! > " + (tmp / name) + "); echo left-" + name +
               "-$((1+1))\r");
    EXPECT_TRUE(eventually([&] { return shell.output().find("left-" + name + "-2") != std::string::npos; }));
    return static_cast<pid_t>(std::stoi(testing::readText(tmp / name)));
  };
  LinuxSystem walk(LinuxSystem::Walk::descendants);
  const pid_t first = leave("stray1");
  auto members = walk.session(shell.pid());  // the first read scans
  ASSERT_TRUE(members);
  EXPECT_TRUE(members->contains(first));
  const pid_t second = leave("stray2");
  for (int read = 0; read < 3; ++read) {  // a scan, then walks from both
    members = walk.session(shell.pid());
    ASSERT_TRUE(members);
    EXPECT_TRUE(members->contains(first)) << "read " << read;
    EXPECT_TRUE(members->contains(second)) << "read " << read;
  }
  ::kill(first, SIGKILL);
  ::kill(second, SIGKILL);
}

// Socket diagnostics and the text tables name the same listeners.
TEST(Listeners, DiagnosticsAndTablesAgree) {
  auto listenOn = [](int family) {
    int s = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage ss{};
    socklen_t len = 0;
    if (family == AF_INET) {
      auto* a = reinterpret_cast<sockaddr_in*>(&ss);
      a->sin_family = AF_INET;
      a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      len = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
      a->sin6_family = AF_INET6;
      a->sin6_addr = in6addr_any;
      len = sizeof *a;
    }
    EXPECT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&ss), len), 0);
    EXPECT_EQ(::listen(s, 1), 0);
    return s;
  };
  int v4 = listenOn(AF_INET);
  int v6 = listenOn(AF_INET6);
  auto inode = [](int fd) {
    struct stat st {};
    ::fstat(fd, &st);
    return st.st_ino;
  };

  std::optional<Listeners> diag = diagListeners();
  ASSERT_TRUE(diag);
  Listeners tables;
  parseTcpTable(testing::readText("/proc/self/net/tcp"), false, tables);
  parseTcpTable(testing::readText("/proc/self/net/tcp6"), true, tables);
  for (const Listeners* found : {&*diag, &tables}) {
    ASSERT_TRUE(found->contains(inode(v4)));
    ASSERT_TRUE(found->contains(inode(v6)));
    EXPECT_TRUE(found->at(inode(v4)).address.loopback());
    EXPECT_TRUE(found->at(inode(v4)).address.v4);
    EXPECT_TRUE(found->at(inode(v6)).address.unspecified());
    EXPECT_FALSE(found->at(inode(v6)).address.v4);
  }
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ::getsockname(v4, reinterpret_cast<sockaddr*>(&a), &len);
  EXPECT_EQ(diag->at(inode(v4)).port, ntohs(a.sin_port));
  EXPECT_EQ(tables.at(inode(v4)).port, ntohs(a.sin_port));
  ::close(v4);
  ::close(v6);
}

}  // namespace
}  // namespace norvo::paneinfo
