// The serial console's bridge beside socat, in one run, on the same chain:
// a terminal (a pseudo-terminal the benchmark holds) → the copier → one end
// of a socat pty pair → the other end, which the benchmark reads, and back.
// The copier is `tovrel-keeper serial` or socat copying between the same
// terminal and port alone.
//   throughput  16 MiB typed into the terminal until it all reached the far
//               end, and 16 MiB from the far end until the terminal had it
//   latency     one typed byte until it reaches the far end, 2000 times
// Throughputs are medians over five alternating rounds.
// Goals: at least socat's throughput; the added latency within 100 µs of socat's.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench/support.h"
#include "engine/host/console/testing/socat_pair.h"

extern char** environ;

namespace norvo::bench {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kBytes = 16 << 20;
constexpr int kLatencyRounds = 2000;

struct Chain {
  console::testing::SocatPair pair;
  int master = -1;
  pid_t copier = -1;

  explicit Chain(bool bridge) {
    if (!pair.ready()) die("socat did not make its pair");
    int slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) die("no pseudo-terminal");
    termios t{};
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    std::vector<std::string> args;
    if (bridge) args = {TOVREL_KEEPER_PROGRAM, "serial", pair.a};
    else args = {"socat", "-b", "32768", "STDIO", "FILE:" + pair.a + ",raw,echo=0"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    for (int target = 0; target <= 2; ++target) posix_spawn_file_actions_adddup2(&fa, slave, target);
    if (posix_spawnp(&copier, argv[0], &fa, nullptr, argv.data(), environ) != 0) die("cannot start the copier");
    posix_spawn_file_actions_destroy(&fa);
    ::close(slave);
    // Ready once a byte goes all the way.
    for (;;) {
      (void)!::write(master, "r", 1);
      if (!pair.readFar(1, std::chrono::milliseconds(50)).empty()) break;
    }
    settle(master, std::chrono::milliseconds(200));
    while (!pair.readFar(1, std::chrono::milliseconds(50)).empty()) {
    }
  }
  ~Chain() {
    ::kill(copier, SIGTERM);
    ::waitpid(copier, nullptr, 0);
    ::close(master);
  }

  // Seconds for kBytes written to `from` to be read from `to`.
  static double pump(int from, int to) {
    std::string chunk(32768, '\0');
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>('a' + i % 26);
    const auto start = Clock::now();
    std::thread writer([&] {
      for (std::size_t sent = 0; sent < kBytes;) {
        const ssize_t n = ::write(from, chunk.data(), std::min(chunk.size(), kBytes - sent));
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
      }
    });
    std::vector<char> buf(65536);
    for (std::size_t got = 0; got < kBytes;) {
      pollfd p{to, POLLIN, 0};
      if (::poll(&p, 1, 30000) <= 0) die("the copier stopped carrying bytes");
      const ssize_t n = ::read(to, buf.data(), buf.size());
      if (n <= 0) die("the copier ended");
      got += static_cast<std::size_t>(n);
    }
    writer.join();
    return std::chrono::duration<double>(Clock::now() - start).count();
  }

  Figures latency() {
    Figures f;
    char byte = 0;
    for (int i = 0; i < kLatencyRounds; ++i) {
      const auto start = Clock::now();
      (void)!::write(master, "k", 1);
      pollfd p{pair.far(), POLLIN, 0};
      if (::poll(&p, 1, 30000) <= 0 || ::read(pair.far(), &byte, 1) != 1) die("a typed byte was lost");
      f.us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    return f;
  }
};

struct Run {
  double typedMBs, shownMBs;
  Figures latency;
};

Run measure(bool bridge) {
  Chain chain(bridge);
  Run r{};
  const double mib = static_cast<double>(kBytes) / (1 << 20);
  r.typedMBs = mib / Chain::pump(chain.master, chain.pair.far());
  r.shownMBs = mib / Chain::pump(chain.pair.far(), chain.master);
  r.latency = chain.latency();
  return r;
}

}  // namespace
}  // namespace norvo::bench

int main() {
  using namespace norvo::bench;
  ::signal(SIGPIPE, SIG_IGN);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // Alternating rounds; the machine's load moves between them, so each
  // figure is the median over the rounds.
  constexpr int kRounds = 5;
  Figures bridgeTyped, bridgeShown, socatTyped, socatShown;
  Run bridge{}, socat{};
  for (int round = 0; round < kRounds; ++round) {
    Run b = measure(true), s = measure(false);
    bridgeTyped.us.push_back(b.typedMBs), bridgeShown.us.push_back(b.shownMBs);
    socatTyped.us.push_back(s.typedMBs), socatShown.us.push_back(s.shownMBs);
    bridge.latency.us.insert(bridge.latency.us.end(), b.latency.us.begin(), b.latency.us.end());
    socat.latency.us.insert(socat.latency.us.end(), s.latency.us.begin(), s.latency.us.end());
  }
  bridge.typedMBs = bridgeTyped.median(), bridge.shownMBs = bridgeShown.median();
  socat.typedMBs = socatTyped.median(), socat.shownMBs = socatShown.median();
  std::printf("throughput typed  bridge %7.1f MiB/s   socat %7.1f MiB/s   ratio %.2f  %s\n", bridge.typedMBs,
              socat.typedMBs, bridge.typedMBs / socat.typedMBs, verdict(bridge.typedMBs >= socat.typedMBs));
  std::printf("throughput shown  bridge %7.1f MiB/s   socat %7.1f MiB/s   ratio %.2f  %s\n", bridge.shownMBs,
              socat.shownMBs, bridge.shownMBs / socat.shownMBs, verdict(bridge.shownMBs >= socat.shownMBs));
  const double added = bridge.latency.median() - socat.latency.median();
  std::printf("latency one byte  bridge p50 %6.0f µs p99 %6.0f µs   socat p50 %6.0f µs p99 %6.0f µs   added %+.0f µs  %s\n",
              bridge.latency.median(), bridge.latency.p99(), socat.latency.median(), socat.latency.p99(), added,
              verdict(added <= 100));
  return 0;
}
