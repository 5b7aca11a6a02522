#include "engine/keeper/spawn.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <sstream>

namespace norvo::keeper {
namespace {

// Everything the program writes until its side of the terminal closes.
std::string readAll(int master) {
  std::string out;
  char buf[4096];
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 20000) <= 0) break;  // never hang a test
    ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the slave side is gone
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

std::string field(const std::string& out, const std::string& key) {
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind(key + " ", 0) == 0) return line.substr(key.size() + 1);
  }
  return "<missing " + key + ">";
}

TEST(Spawn, ProgramLeadsASessionOnTheTerminalWithACleanSlate) {
  // What a careless parent might pass on: a blocked and an ignored signal, an inheritable descriptor.
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block, &old), 0);
  auto oldPipe = ::signal(SIGPIPE, SIG_IGN);
  char leakPath[] = "/tmp/norvo-spawn-leak-XXXXXX";
  int leak = ::mkstemp(leakPath);  // no close-on-exec
  ASSERT_GE(leak, 3);
  ::unlink(leakPath);

  const char* script =
      "read pid comm state ppid pgrp sid tty rest < /proc/$$/stat; "
      "echo \"ids $pid $pgrp $sid\"; echo \"tty $tty\"; "
      "echo \"size $(stty size)\"; "
      "echo \"fds $(for f in /proc/$$/fd/*; do readlink $f; done | grep -c norvo-spawn-leak)\"; "
      "grep -E '^Sig(Blk|Ign)' /proc/$$/status | tr -d ':\\t' | sed 's/^SigBlk/blk /;s/^SigIgn/ign /'; "
      "echo \"dir $(pwd)\"; echo \"env $FOO\"";
  auto p = spawnOnPty({"/bin/sh", {"sh", "-c", script}, "/tmp", std::vector<std::string>{"FOO=bar"}, {100, 30}});
  ::close(leak);
  ::signal(SIGPIPE, oldPipe);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ASSERT_TRUE(p) << p.error().text();

  const std::string out = readAll(p->master.get());
  int status = 0;
  ASSERT_EQ(::waitpid(p->pid, &status, 0), p->pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;

  const std::string pid = std::to_string(p->pid);
  EXPECT_EQ(field(out, "ids"), pid + " " + pid + " " + pid) << out;
  EXPECT_NE(field(out, "tty"), "0") << out;  // a controlling terminal
  EXPECT_EQ(field(out, "size"), "30 100");
  EXPECT_EQ(field(out, "fds"), "0") << out;  // the leaked descriptor stayed behind
  EXPECT_EQ(field(out, "blk"), "0000000000000000") << out;
  EXPECT_EQ(field(out, "ign"), "0000000000000000") << out;
  EXPECT_EQ(field(out, "dir"), "/tmp");
  EXPECT_EQ(field(out, "env"), "bar");
}

TEST(Spawn, ProgramThatCannotRunFails) {
  auto p = spawnOnPty({"/nonexistent/prog", {}, "", std::nullopt, {80, 24}});
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().message(), "posix_spawn /nonexistent/prog");
  EXPECT_NE(p.error().findCode(ENOENT), nullptr);
}

}  // namespace
}  // namespace norvo::keeper
