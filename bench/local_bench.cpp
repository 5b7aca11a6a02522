// The whole road of a local shell (keystroke in through norvocore_send,
// keeper, bash, keeper, the core's emulator and pacer, frame out through
// the callback) against tmux, side by side in one run:
//
//   echo    a keystroke sent with norvocore_send until the frame that shows
//           its echo reaches the callback, against a keystroke written to
//           an attached tmux client until that client redraws it
//   adopt   open_local adopting a keeper that has held 2 MiB of output
//           until the app's copy shows the whole screen, against
//           `tmux attach` to a session with the same output until the
//           client has drawn its first screen
//
// tmux runs as a black box with a private socket and no configuration file.
// Keystrokes are 20 ms apart on both sides, as typing comes, so that the
// pacer's 16 ms frame interval is not what is measured. Goals: for echo,
// neither median nor 99th percentile slower than tmux's; for adoption, to
// the first full frame, a median of at most 5 ms and a 99th percentile no
// slower than tmux's.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/private_file.h"
#include "bench/local_sides.h"
#include "bench/support.h"
#include "core/cmd/norvocore/norvocore.h"
#include "engine/keeper/spawn.h"
#include "norvo/core/v1/core.pb.h"

namespace norvo::bench {
namespace {

constexpr int kEchoes = 400;
constexpr int kAdopts = 20;
constexpr std::size_t kOutputBytes = std::size_t{2} << 20;

// Lines of varied length with some colour, as a build log shows.
void makeOutput(const std::string& path) {
  std::mt19937 rng(11);
  const std::string words[] = {"keeper", "terminal", "output", "line", "build", "src/main.cpp", "ok", "42", "warning:"};
  std::string text;
  while (text.size() < kOutputBytes) {
    if (rng() % 5 == 0) text += "\x1b[33m";
    for (int i = 0, n = static_cast<int>(rng() % 12); i < n; ++i) text += (i ? " " : "") + words[rng() % 9];
    text += "\x1b[0m\n";
  }
  if (!base::writePrivateFile(path, text)) die("cannot write " + path);
}

int main() {
  const std::string dir = makeTempDir("local-bench");
  const std::string home = dir + "/home";
  const std::string keepers = dir + "/keepers";
  std::filesystem::create_directories(home);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_STATE_HOME", (dir + "/state").c_str(), 1);
  ::setenv("TOVREL_RUNTIME_DIR", keepers.c_str(), 1);
  const std::string file = dir + "/output.txt";
  makeOutput(file);
  const std::string show = fmt::format("cat {}; printf 'D%sE\\n' ON\r", file);

  Figures coreEcho, tmuxEcho, coreAdopt, tmuxAdopt;
  {
    CoreSide core(dir);
    TmuxSide tmux(dir, home);
    core.open(1, "", "nv$");
    tmux.attach("$");
    tmux.settle();

    // Keystrokes take turns between the two, so a busy moment hits both alike.
    std::string line;
    for (int i = 0; i < kEchoes; ++i) {
      if (i % 40 == 0 && !line.empty()) {
        line.clear();
        core.echoOnce(1, "\x15", "nv$");
        tmux.type("\x15");
        tmux.settle(50ms);
      }
      const std::string key(1, static_cast<char>('a' + i % 26));
      line += key;
      coreEcho.us.push_back(core.echoOnce(1, key, kPrompt + line));
      std::this_thread::sleep_for(kTypingGap);
      tmuxEcho.us.push_back(tmux.echoOnce(key));
      std::this_thread::sleep_for(kTypingGap);
    }
    core.type(1, "\x15");

    // The same 2 MiB through both, then attach again and again.
    core.type(1, show);
    core.waitFor(1, "DONE");
    const std::string keeperID = core.keeperOf(1);
    core.end(1, false);
    tmux.type("\x15");
    tmux.type(show);
    tmux.waitFor("DONE");
    tmux.detach();
    for (int i = 0; i < kAdopts; ++i) {
      const std::uint64_t id = 100 + static_cast<std::uint64_t>(i);
      coreAdopt.us.push_back(micros(core.open(id, keeperID, "DONE")));
      core.end(id, false);
      tmuxAdopt.us.push_back(micros(tmux.attach("DONE")));
      tmux.detach();
      if (std::getenv("NORVO_BENCH_STAGES") != nullptr)
        std::fprintf(stderr, "  adoption %d: core %.0f us, tmux %.0f us\n", i, coreAdopt.us.back(), tmuxAdopt.us.back());
    }
    // The kept shell ends with its keeper.
    core.open(999, keeperID, "DONE");
    core.end(999, true);
  }
  // The hung-up keeper may still be removing its own files meanwhile.
  std::error_code ignored;
  for (int i = 0; i < 10 && std::filesystem::remove_all(dir, ignored) == static_cast<std::uintmax_t>(-1); ++i)
    std::this_thread::sleep_for(50ms);

  fmt::print("local shell benchmark: bash in 80x24, {} keystrokes {} ms apart, {} adoptions of {} MiB of output\n",
             kEchoes, std::chrono::milliseconds(kTypingGap).count(), kAdopts, kOutputBytes >> 20);
  fmt::print("  keystroke to echo frame  median  core {:8.1f} us   tmux {:8.1f} us   core <= tmux: {}\n",
             coreEcho.median(), tmuxEcho.median(), verdict(coreEcho.median() <= tmuxEcho.median()));
  fmt::print("                           p99     core {:8.1f} us   tmux {:8.1f} us   core <= tmux: {}\n",
             coreEcho.p99(), tmuxEcho.p99(), verdict(coreEcho.p99() <= tmuxEcho.p99()));
  fmt::print("  adopt to first full frame median core {:8.1f} us   tmux {:8.1f} us   core <= 5 ms: {}\n",
             coreAdopt.median(), tmuxAdopt.median(), verdict(coreAdopt.median() <= 5000));
  fmt::print("                           p99     core {:8.1f} us   tmux {:8.1f} us   core <= tmux: {}\n",
             coreAdopt.p99(), tmuxAdopt.p99(), verdict(coreAdopt.p99() <= tmuxAdopt.p99()));
  return 0;
}

}  // namespace
}  // namespace norvo::bench

int main() { return norvo::bench::main(); }
