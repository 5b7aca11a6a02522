// The cost of one pane-information read of a busy shell on a busy machine:
// about 2,000 other processes run, and the shell has vim in front inside a
// git repository with a listener in the background and another that left
// the shell's tree. The keeper polls every 2 s, so a read under 5 ms on
// average (the full scans that find strays included) keeps the poll below
// 0.5 % of one core.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "engine/paneinfo/paneinfo.h"
#include "engine/paneinfo/pty_shell.h"
#include "engine/paneinfo/test_support.h"

namespace {

using namespace norvo::paneinfo;

constexpr int kOtherProcesses = 2000;

struct Fixture {
  testing::TempDir tmp;
  std::unique_ptr<testing::PtyShell> shell;
  std::string repo;
};
Fixture* fixture = nullptr;

void startShell(Fixture& f) {
  f.repo = f.tmp / "repo";
  std::filesystem::create_directories(f.repo);
  testing::git(f.repo, {"init", "-q", "-b", "main"});
  f.shell = std::make_unique<testing::PtyShell>(
      std::vector<std::string>{"/bin/bash", "--norc", "--noprofile", "-i"},
      std::vector<std::string>{"PATH=/usr/bin:/bin", "HOME=" + f.tmp.path(), "TERM=xterm-256color", "PS1=$ "},
      f.repo);
  f.shell->type("socat TCP4-LISTEN:0,bind=127.0.0.1,fork - </dev/null >/dev/null 2>&1 &\r");
  f.shell->type("(socat TCP4-LISTEN:0,bind=127.0.0.1,fork - </dev/null >/dev/null 2>&1 &)\r");
  f.shell->type("vim -n notes.txt\r");
  Reader reader;
  bool ready = testing::eventually([&] {
    auto info = reader.read(f.shell->pid(), f.repo);
    return info && info->program == "vim -n notes.txt" && info->ports.size() == 2;
  });
  if (!ready) std::fprintf(stderr, "the shell did not come up with vim and two listeners\n");
}

void BM_PaneInfoRead(benchmark::State& state) {
  Reader reader;  // long-lived, as the keeper's poller keeps one
  for (auto _ : state) {
    auto info = reader.read(fixture->shell->pid(), fixture->repo);
    if (!info) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(info);
  }
}
BENCHMARK(BM_PaneInfoRead)->Unit(benchmark::kMillisecond);

// The session alone, found by walking the shell's descendants (with the
// scans that look for strays now and then) and, for comparison, by scanning
// every process of the machine.
void BM_SessionWalk(benchmark::State& state) {
  LinuxSystem sys(LinuxSystem::Walk::descendants);
  for (auto _ : state) benchmark::DoNotOptimize(sys.session(fixture->shell->pid()));
}
BENCHMARK(BM_SessionWalk)->Unit(benchmark::kMillisecond);

void BM_SessionScan(benchmark::State& state) {
  LinuxSystem sys(LinuxSystem::Walk::scan);
  for (auto _ : state) benchmark::DoNotOptimize(sys.session(fixture->shell->pid()));
}
BENCHMARK(BM_SessionScan)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The other processes come first, while this process has one thread.
  std::vector<pid_t> others;
  for (int i = 0; i < kOtherProcesses; ++i) {
    pid_t pid = ::fork();
    if (pid == 0) {
      for (;;) ::pause();
    }
    if (pid > 0) others.push_back(pid);
  }
  int status = 0;
  {
    Fixture f;
    fixture = &f;
    startShell(f);
    benchmark::Initialize(&argc, argv);
    if (!benchmark::ReportUnrecognizedArguments(argc, argv)) benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    testing::PtyShell::killSession(f.shell->pid());
  }
  for (pid_t pid : others) ::kill(pid, SIGKILL);
  for (pid_t pid : others) ::waitpid(pid, &status, 0);
  return 0;
}
