// The keeper against a bare pseudo-terminal and tmux, side by side in one run:
//
//   throughput  `cat` of a large file in a kept shell, to an attached client,
//               against the same in a tmux session with an attached client
//   echo        one keystroke typed and echoed back, against a bare
//               pseudo-terminal and tmux
//   busy echo   the same keystroke while four watchers keep renaming
//               themselves (each Who changes the presence and the
//               description), against the keeper's echo with them quiet
//   memory      resident size of an idle keeper holding a shell, against a
//               tmux server holding one session
//
//   idle shells 50 kept shells with no client, against one tmux server with
//               50 sessions: PSS in all and wake-ups a second
//
// `keeper_bench busy-echo` and `keeper_bench idle-shells` run one case
// alone; `keeper_bench one-keeper` runs all but the idle shells.
//
// tmux runs as a black box with a private socket and no configuration file.
// Goals: throughput at least tmux's, echo no slower than tmux's, echo p99
// with busy watchers within 2x of it without them, idle memory no more than
// tmux's; 50 idle shells in 4 MB of PSS with none waking more than its
// upkeep every 10 s. A small driver, not a Google Benchmark: each figure
// needs whole processes around it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/json.h"
#include "base/private_file.h"
#include "bench/support.h"
#include "engine/keeper/frame.h"
#include "engine/keeper/keeper.h"
#include "engine/keeper/listener.h"
#include "engine/keeper/spawn.h"
#include "engine/keeper/state_files.h"


namespace norvo::keeper {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using bench::die;
using bench::Figures;
using bench::verdict;
using bench::run;
using bench::readUntil;

const std::string kKeeperProgram = NORVO_BINARY_DIR "/engine/cmd/tovrel-keeper/tovrel-keeper";
constexpr int kRuns = 5;
constexpr int kEchoes = 300;
constexpr int kBusyWatchers = 4;
constexpr auto kWhoEvery = 1ms;
constexpr auto kTypingPause = 3ms;
constexpr std::size_t kFileBytes = std::size_t{64} << 20;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Text lines of varied length with some colour, as a build log or a listing shows.
std::string makeFile(const std::string& path) {
  std::mt19937 rng(7);
  std::string text;
  text.reserve(kFileBytes + 200);
  const std::string words[] = {"keeper", "terminal", "output", "line", "build", "src/main.cpp", "ok", "42", "warning:"};
  while (text.size() < kFileBytes) {
    const int n = static_cast<int>(rng() % 12);
    if (rng() % 5 == 0) text += "\x1b[32m";
    for (int i = 0; i < n; ++i) {
      if (i) text += ' ';
      text += words[rng() % std::size(words)];
    }
    if (text.back() == 'm') text += "\x1b[0m";
    text += "\x1b[0m\n";
  }
  if (!base::writePrivateFile(path, text)) die("cannot write " + path);
  return path;
}

std::vector<std::string> shellEnv() {
  return {"PATH=/usr/bin:/bin", "TERM=xterm-256color", "HOME=/tmp", "PS1=$ ", "LANG=C.UTF-8"};
}
const std::vector<std::string> kShell = {"bash", "--norc", "--noprofile"};

struct Memory {
  long rssKiB = 0;
  long pssKiB = 0;
  long anonKiB = 0;  // of the RSS: not backed by a file (heap, stacks, kept output)
};

Memory memoryOf(pid_t pid) {
  Memory m;
  std::ifstream in(fmt::format("/proc/{}/smaps_rollup", pid));
  for (std::string line; std::getline(in, line);) {
    long v = 0;
    if (std::sscanf(line.c_str(), "Rss: %ld", &v) == 1) m.rssKiB = v;
    if (std::sscanf(line.c_str(), "Pss: %ld", &v) == 1) m.pssKiB = v;
    if (std::sscanf(line.c_str(), "Anonymous: %ld", &v) == 1) m.anonKiB = v;
  }
  return m;
}

// Voluntary context switches of all of a process's threads so far: how
// often it went to sleep, so how often it woke.
long wakeUps(pid_t pid) {
  long total = 0;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator(fmt::format("/proc/{}/task", pid), ec)) {
    std::ifstream in(task.path() / "status");
    for (std::string line; std::getline(in, line);) {
      long v = 0;
      if (std::sscanf(line.c_str(), "voluntary_ctxt_switches: %ld", &v) == 1) total += v;
    }
  }
  return total;
}

long threadsOf(pid_t pid) {
  std::error_code ec;
  long n = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator(fmt::format("/proc/{}/task", pid), ec))
    ++n;
  return n;
}

// CPU seconds a process has used so far (all its threads).
double cpuSeconds(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/stat", pid));
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream rest(all.substr(all.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; rest >> field && i <= 15; ++i) {
    if (i == 14 || i == 15) ticks += std::stod(field);  // utime, stime
  }
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Takes whatever has already arrived.
void drain(int fd) {
  char buf[65536];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0 || ::read(fd, buf, sizeof buf) <= 0) return;
  }
}

void settle(int fd) { bench::settle(fd, 300ms); }

// ---- The keeper side ----

class KeeperSide {
 public:
  explicit KeeperSide(const std::string& dir, int n = 0) {
    Config cfg;
    cfg.keeperId = fmt::format("{:016x}", 0x0123456789abcdefULL + static_cast<unsigned>(n));
    cfg.socket = dir + "/" + cfg.keeperId + ".sock";
    cfg.path = "/bin/bash";
    cfg.argv = kShell;
    cfg.env = shellEnv();
    cfg.dir = dir;
    cfg.columns = 80;
    cfg.rows = 24;
    socket_ = cfg.socket;
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) die("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    const char* argv[] = {"tovrel-keeper", "keep", nullptr};
    if (::posix_spawn(&pid_, kKeeperProgram.c_str(), &fa, &attr, const_cast<char**>(argv), environ) != 0)
      die("cannot start " + kKeeperProgram);
    ::close(in[0]);
    ::close(out[1]);
    const std::string json = base::dumpLine(toJson(cfg));
    (void)!::write(in[1], json.data(), json.size());
    ::close(in[1]);
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    if (line != "ready") die("keeper answered: " + line);
  }
  ~KeeperSide() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }

  // Attaches as holder and reads the replay; the client's output stream is then `fd()`.
  void attach() {
    auto fd = dialUnix(socket_, 2000ms);
    if (!fd) die(fd.error().text());
    conn_ = std::move(*fd);
    reader_ = std::make_unique<FrameReader>(FrameReader::forFd(conn_.get(), kClientReadBuffer));
    for (;;) {
      auto f = reader_->readFrame();
      if (!f) die("no replay: " + f.error().text());
      if (f->kind == kFrameReplayEnd) break;
    }
  }
  void detach() {
    reader_.reset();
    conn_.reset();
  }
  void type(std::string_view text) {
    const std::string frame = *encodeFrame(kFrameInput, text);
    if (::send(conn_.get(), frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size()))
      die("send");
  }
  // Reads output frames until `needle` has come.
  bool readUntil(std::string_view needle) {
    std::string tail;
    for (;;) {
      auto f = reader_->readFrame();
      if (!f) return false;
      if (f->kind != kFrameOutput) continue;
      tail += f->payload;
      if (tail.find(needle) != std::string::npos) return true;
      if (tail.size() > needle.size()) tail.erase(0, tail.size() - needle.size());
    }
  }
  pid_t pid() const { return pid_; }
  const std::string& socket() const { return socket_; }
  // The keeper sends each byte of output once: there is nothing stale to drop.
  void drain() {}
  void settle() {}

 private:
  std::string socket_;
  pid_t pid_ = -1;
  UniqueFd conn_;
  std::unique_ptr<FrameReader> reader_;
};

// A watcher on the join socket that, while `busy`, sends a new Who every
// millisecond (kWhoEvery) and throws away all it is sent (so it is never
// dropped for falling behind).
class BusyWatcher {
 public:
  BusyWatcher(const std::string& joinSocket, int index, const std::atomic<bool>& busy) : busy_(busy) {
    auto fd = dialUnix(joinSocket, 2000ms);
    if (!fd) die(fd.error().text());
    conn_ = std::move(*fd);
    thread_ = std::thread([this, index] { loop(index); });
  }
  ~BusyWatcher() {
    done_ = true;
    thread_.join();
  }
  long sent() const { return sent_; }

 private:
  void loop(int index) {
    auto next = Clock::now();
    for (long n = 0; !done_; ++n) {
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now());
      pollfd p{conn_.get(), POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(std::max<long>(0, wait.count()))) > 0) {
        char buf[65536];
        if (::read(conn_.get(), buf, sizeof buf) <= 0) die("a watcher was dropped");
      }
      if (Clock::now() < next) continue;
      next = Clock::now() + kWhoEvery;
      if (!busy_) continue;
      const std::string who =
          base::dumpLine(toJson(Who{fmt::format("watcher {}", index), fmt::format("w{}-{}", index, n)}));
      const std::string frame = *encodeFrame(kFrameWho, who);
      if (::send(conn_.get(), frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size()))
        die("a watcher cannot send");
      ++sent_;
    }
  }

  const std::atomic<bool>& busy_;
  std::atomic<bool> done_{false};
  std::atomic<long> sent_{0};
  UniqueFd conn_;
  std::thread thread_;
};

// ---- The tmux side ----

class TmuxSide {
 public:
  // One server with `sessions` sessions.
  explicit TmuxSide(const std::string& dir, int sessions = 1) : socket_(dir + "/tmux.sock") {
    std::vector<std::string> args = {"env", "-i"};
    for (auto& e : shellEnv()) args.push_back(e);
    for (auto a : {"tmux", "-S", socket_.c_str(), "-f", "/dev/null", "new-session", "-d", "-x", "80", "-y", "24"})
      args.push_back(a);
    for (auto& a : kShell) args.push_back(a);
    run(args);
    run({"tmux", "-S", socket_, "set", "-g", "status", "off"});
    for (int i = 1; i < sessions; ++i) {
      std::vector<std::string> more = {"tmux", "-S", socket_, "new-session", "-d", "-x", "80", "-y", "24"};
      for (auto& a : kShell) more.push_back(a);
      run(more);
    }
    const std::string pid = run({"tmux", "-S", socket_, "display", "-p", "#{pid}"});
    serverPid_ = std::stoi(pid);
  }
  ~TmuxSide() { run({"tmux", "-S", socket_, "kill-server"}); }

  void attach() {
    auto p = spawnOnPty({"/usr/bin/tmux", {"tmux", "-S", socket_, "attach"}, "", shellEnv(), {80, 24}});
    if (!p) die(p.error().text());
    client_ = std::move(*p);
    keeper::settle(client_.master.get());
  }
  void detach() {
    if (client_.pid > 0) {
      ::kill(client_.pid, SIGTERM);
      ::waitpid(client_.pid, nullptr, 0);
    }
    client_.master.reset();
    client_.pid = -1;
  }
  void type(std::string_view text) { (void)!::write(client_.master.get(), text.data(), text.size()); }
  bool readUntil(std::string_view needle) { return bench::readUntil(client_.master.get(), needle); }
  int clientFd() const { return client_.master.get(); }
  void drain() { keeper::drain(client_.master.get()); }
  void settle() { keeper::settle(client_.master.get()); }
  pid_t serverPid() const { return serverPid_; }
  pid_t clientPid() const { return client_.pid; }

 private:
  std::string socket_;
  pid_t serverPid_ = -1;
  PtyProcess client_;
};

// ---- Measures ----

// `printf 'D%sE7' ON` prints DONE7 while its own echo does not contain it.
// Each run has a marker of its own: tmux redraws the screen now and then,
// and an old marker must not end a new run.
std::string catCommand(const std::string& file, int run) {
  return fmt::format("cat {}; printf 'D%sE{}\\n' ON\r", file, run);
}

// One timed `cat`; seconds.
template <class Side>
double catOnce(Side& side, const std::string& file, int run) {
  side.drain();
  const auto start = Clock::now();
  side.type(catCommand(file, run));
  if (!side.readUntil(fmt::format("DONE{}", run))) die("the cat did not finish");
  return seconds(Clock::now() - start);
}

template <class Side>
void ready(Side& side) {
  side.type("true; printf 'R%sY\\n' EAD\r");
  if (!side.readUntil("READY")) die("the shell does not answer");
}

// One character typed and echoed, in microseconds; the line is cleared with
// ^U now and then. What the side sent before is drained first, so only the
// echo counts.
template <class Side>
double echoOnce(Side& side, int i) {
  if (i % 50 == 0) {
    side.type("\x15");
    side.settle();
  }
  side.drain();
  const auto start = Clock::now();
  side.type("z");
  if (!side.readUntil("z")) die("no echo");
  return seconds(Clock::now() - start) * 1e6;
}

// A shell straight on a pseudo-terminal: the floor for the echo.
class BareSide {
 public:
  BareSide() {
    auto p = spawnOnPty({"/bin/bash", kShell, "", shellEnv(), {80, 24}});
    if (!p) die(p.error().text());
    p_ = std::move(*p);
    settle();
  }
  ~BareSide() {
    ::kill(p_.pid, SIGKILL);
    ::waitpid(p_.pid, nullptr, 0);
  }
  void type(std::string_view t) { (void)!::write(p_.master.get(), t.data(), t.size()); }
  bool readUntil(std::string_view n) { return bench::readUntil(p_.master.get(), n); }
  void drain() { keeper::drain(p_.master.get()); }
  void settle() { keeper::settle(p_.master.get()); }

 private:
  PtyProcess p_;
};

// The ceiling: the same cat read straight from a pseudo-terminal.
double barePtyThroughput(const std::string& file) {
  double best = 1e9;
  for (int i = 0; i < kRuns; ++i) {
    auto p = spawnOnPty({"/bin/sh", {"sh", "-c", fmt::format("cat {}; printf 'D%sE\\n' ON", file)}, "", shellEnv(),
                         {80, 24}});
    if (!p) die(p.error().text());
    const auto start = Clock::now();
    if (!readUntil(p->master.get(), "DONE")) die("the bare cat did not finish");
    best = std::min(best, seconds(Clock::now() - start));
    ::waitpid(p->pid, nullptr, 0);
  }
  return static_cast<double>(std::filesystem::file_size(file)) / best / 1e6;
}

// Keystrokes in blocks of 50 with four watchers quiet and busy in turn, so
// a busy moment of the machine weighs on both alike; the Who frames sent.
long busyEcho(KeeperSide& k, Figures& quiet, Figures& busyFigures) {
  std::atomic<bool> busy{false};
  std::vector<std::unique_ptr<BusyWatcher>> watchers;
  for (int w = 0; w < kBusyWatchers; ++w)
    watchers.push_back(std::make_unique<BusyWatcher>(joinPath(k.socket()), w, busy));
  std::this_thread::sleep_for(300ms);
  for (int i = 0; i < 2 * kEchoes; ++i) {
    if (i % 50 == 0) {
      busy = (i / 50) % 2 == 1;
      std::this_thread::sleep_for(50ms);  // the watchers start or stop
    }
    (busy ? busyFigures : quiet).us.push_back(echoOnce(k, i));
    std::this_thread::sleep_for(kTypingPause);  // the watchers' Who frames land around the keystrokes
  }
  busy = false;
  long sent = 0;
  for (auto& w : watchers) sent += w->sent();
  return sent;
}

void printBusyEcho(Figures& quiet, Figures& busy, long whoSent) {
  const double quietP99 = quiet.p99(), busyP99 = busy.p99();
  fmt::print(
      "  busy echo    keeper p99 {:7.1f} us with {} watchers busy ({} Who sent), {:7.1f} us with them quiet "
      "(median {:.1f} / {:.1f} us)   busy <= 2x quiet: {}\n",
      busyP99, kBusyWatchers, whoSent, quietP99, busy.median(), quiet.median(), verdict(busyP99 <= 2 * quietP99));
}

// `keeper_bench busy-echo` measures only the echo beside busy watchers.
int busyEchoOnly() {
  const std::string dir = bench::makeTempDir("keeper-bench");
  Figures quiet, busy;
  long sent = 0;
  {
    KeeperSide k(dir);
    k.attach();
    ready(k);
    sent = busyEcho(k, quiet, busy);
  }
  std::filesystem::remove_all(dir);
  fmt::print("keeper benchmark: echo beside busy watchers, 80x24, bash, {} keystrokes\n", 2 * kEchoes);
  printBusyEcho(quiet, busy, sent);
  return 0;
}

// Many kept shells that nobody looks at, against one tmux server with as
// many sessions: memory in all (PSS, so shared pages count once) and
// wake-ups over a quiet window longer than the keeper's 10 s upkeep.
struct IdleShells {
  long keeperPssKiB = 0, keeperRssKiB = 0, keeperAnonKiB = 0, keeperThreads = 0;
  double keeperWakesPerSecond = 0;
  long busiestKeeperWakes = 0;  // in the window
  long tmuxPssKiB = 0, tmuxRssKiB = 0;
  double tmuxWakesPerSecond = 0;
};

constexpr int kIdleShells = 50;
constexpr auto kIdleWindow = 21s;

IdleShells idleShells() {
  IdleShells r;
  const std::string dir = bench::makeTempDir("keeper-bench");
  {
    std::vector<std::unique_ptr<KeeperSide>> keepers;
    for (int i = 0; i < kIdleShells; ++i) keepers.push_back(std::make_unique<KeeperSide>(dir, i));
    TmuxSide t(dir, kIdleShells);
    std::this_thread::sleep_for(3s);  // start-up done: shells at their prompts, first upkeep over
    std::vector<long> before;
    for (auto& k : keepers) before.push_back(wakeUps(k->pid()));
    const long tmuxBefore = wakeUps(t.serverPid());
    std::this_thread::sleep_for(kIdleWindow);
    const double window = std::chrono::duration<double>(kIdleWindow).count();
    for (std::size_t i = 0; i < keepers.size(); ++i) {
      const long wakes = wakeUps(keepers[i]->pid()) - before[i];
      r.keeperWakesPerSecond += static_cast<double>(wakes) / window;
      r.busiestKeeperWakes = std::max(r.busiestKeeperWakes, wakes);
      const Memory m = memoryOf(keepers[i]->pid());
      r.keeperPssKiB += m.pssKiB;
      r.keeperRssKiB += m.rssKiB;
      r.keeperAnonKiB += m.anonKiB;
      r.keeperThreads += threadsOf(keepers[i]->pid());
    }
    r.tmuxWakesPerSecond = static_cast<double>(wakeUps(t.serverPid()) - tmuxBefore) / window;
    const Memory m = memoryOf(t.serverPid());
    r.tmuxPssKiB = m.pssKiB;
    r.tmuxRssKiB = m.rssKiB;
  }
  std::filesystem::remove_all(dir);
  return r;
}

// What 50 idle kept shells may hold in all; one tmux server holds 50 idle
// sessions in about 2 MB.
constexpr long kIdleGoalKiB = 4 * 1024;

void printIdleShells(const IdleShells& r) {
  // The 10 s reachability check is the one timer a keeper without clients needs.
  const long upkeeps = kIdleWindow / kReachableEvery + 1;
  fmt::print(
      "  {} idle    keepers {:6} KiB PSS ({} RSS; {} PSS, {} anonymous each) in {} threads, {:.2f} wake-ups/s in all "
      "(busiest {} in {} s)   tmux server {:6} KiB PSS ({} RSS), {:.2f} wake-ups/s   keepers / tmux {:.2f}x   "
      "PSS <= 4 MB: {}   none above the upkeep's {}: {}\n",
      kIdleShells, r.keeperPssKiB, r.keeperRssKiB, r.keeperPssKiB / kIdleShells, r.keeperAnonKiB / kIdleShells,
      r.keeperThreads, r.keeperWakesPerSecond, r.busiestKeeperWakes, kIdleWindow.count(), r.tmuxPssKiB, r.tmuxRssKiB,
      r.tmuxWakesPerSecond, static_cast<double>(r.keeperPssKiB) / static_cast<double>(std::max(1L, r.tmuxPssKiB)),
      verdict(r.keeperPssKiB <= kIdleGoalKiB), upkeeps, verdict(r.busiestKeeperWakes <= upkeeps));
}

// One kept shell beside one tmux session: throughput, echo, and memory
// after a flood and fresh.
struct OneKeeper {
  Memory keeperIdle, tmuxIdle, keeperFresh, tmuxFresh;
  double keeperRate = 0, tmuxRate = 0, bareRate = 0, keeperCpuPerGB = 0, tmuxCpuPerGB = 0;
  Figures keeperEcho, tmuxEcho, bare, keeperQuietEcho, keeperBusyEcho;
  long whoSent = 0;
};

OneKeeper oneKeeper() {
  OneKeeper r;
  const std::string dir = bench::makeTempDir("keeper-bench");
  const std::string file = makeFile(dir + "/big.txt");
  {
    // Both at once, taking turns, so a busy machine weighs on both alike.
    KeeperSide k(dir);
    TmuxSide t(dir);
    k.attach();
    t.attach();
    ready(k);
    ready(t);
    double keeperBest = 1e9, tmuxBest = 1e9;
    const double keeperCpu0 = cpuSeconds(k.pid());
    const double tmuxCpu0 = cpuSeconds(t.serverPid()) + cpuSeconds(t.clientPid());
    for (int i = 0; i < kRuns; ++i) {
      keeperBest = std::min(keeperBest, catOnce(k, file, i));
      tmuxBest = std::min(tmuxBest, catOnce(t, file, i));
    }
    const auto bytes = static_cast<double>(std::filesystem::file_size(file));
    r.keeperRate = bytes / keeperBest / 1e6;
    r.tmuxRate = bytes / tmuxBest / 1e6;
    r.keeperCpuPerGB = (cpuSeconds(k.pid()) - keeperCpu0) / (bytes * kRuns / 1e9);
    r.tmuxCpuPerGB = (cpuSeconds(t.serverPid()) + cpuSeconds(t.clientPid()) - tmuxCpu0) / (bytes * kRuns / 1e9);
    // Keystrokes take turns between the three, so a busy moment hits all alike.
    t.settle();
    BareSide b;
    for (int i = 0; i < kEchoes; ++i) {
      r.keeperEcho.us.push_back(echoOnce(k, i));
      r.tmuxEcho.us.push_back(echoOnce(t, i));
      r.bare.us.push_back(echoOnce(b, i));
    }
    r.whoSent = busyEcho(k, r.keeperQuietEcho, r.keeperBusyEcho);
    k.type("clear\r");
    k.readUntil("$ ");
    t.type("clear\r");
    t.settle();
    k.detach();
    t.detach();
    std::this_thread::sleep_for(2s);  // idle: past the keeper's trim after a burst
    r.keeperIdle = memoryOf(k.pid());
    r.tmuxIdle = memoryOf(t.serverPid());
  }
  // Idle memory of fresh ones, before any output went through.
  {
    KeeperSide k(dir);
    std::this_thread::sleep_for(500ms);
    r.keeperFresh = memoryOf(k.pid());
  }
  {
    TmuxSide t(dir);
    std::this_thread::sleep_for(500ms);
    r.tmuxFresh = memoryOf(t.serverPid());
  }
  r.bareRate = barePtyThroughput(file);
  std::filesystem::remove_all(dir);
  return r;
}

void printOneKeeper(OneKeeper& r) {
  fmt::print("keeper benchmark: {} MiB file, 80x24, bash, best of {} / {} keystrokes\n", kFileBytes >> 20, kRuns,
             kEchoes);
  fmt::print("  throughput   keeper {:7.1f} MB/s   tmux {:7.1f} MB/s   bare pty {:7.1f} MB/s   keeper >= tmux: {}\n",
             r.keeperRate, r.tmuxRate, r.bareRate, verdict(r.keeperRate >= r.tmuxRate));
  fmt::print("  cpu per GB   keeper {:7.2f} s      tmux {:7.2f} s (server and client)\n", r.keeperCpuPerGB,
             r.tmuxCpuPerGB);
  fmt::print("  echo median  keeper {:7.1f} us     tmux {:7.1f} us     bare pty {:7.1f} us   keeper <= tmux: {}\n",
             r.keeperEcho.median(), r.tmuxEcho.median(), r.bare.median(),
             verdict(r.keeperEcho.median() <= r.tmuxEcho.median()));
  fmt::print("  echo mean    keeper {:7.1f} us     tmux {:7.1f} us     bare pty {:7.1f} us\n", r.keeperEcho.mean(),
             r.tmuxEcho.mean(), r.bare.mean());
  fmt::print("  echo p99     keeper {:7.1f} us     tmux {:7.1f} us     bare pty {:7.1f} us\n", r.keeperEcho.p99(),
             r.tmuxEcho.p99(), r.bare.p99());
  printBusyEcho(r.keeperQuietEcho, r.keeperBusyEcho, r.whoSent);
  fmt::print(
      "  idle memory  keeper {:6} KiB RSS ({} PSS, {} anonymous)   tmux server {:6} KiB RSS ({} PSS, {} anonymous)   "
      "keeper <= tmux: {}\n",
      r.keeperIdle.rssKiB, r.keeperIdle.pssKiB, r.keeperIdle.anonKiB, r.tmuxIdle.rssKiB, r.tmuxIdle.pssKiB,
      r.tmuxIdle.anonKiB, verdict(r.keeperIdle.rssKiB <= r.tmuxIdle.rssKiB));
  fmt::print(
      "  fresh memory keeper {:6} KiB RSS ({} PSS, {} anonymous)   tmux server {:6} KiB RSS ({} PSS, {} anonymous)   "
      "keeper <= 3 MB: {}\n",
      r.keeperFresh.rssKiB, r.keeperFresh.pssKiB, r.keeperFresh.anonKiB, r.tmuxFresh.rssKiB, r.tmuxFresh.pssKiB,
      r.tmuxFresh.anonKiB, verdict(r.keeperFresh.rssKiB <= 3 * 1024));
}

int main(int argc, char** argv) {
  const std::string_view only = argc > 1 ? argv[1] : "";
  if (only == "busy-echo") return busyEchoOnly();
  if (only == "idle-shells") {
    fmt::print("keeper benchmark: {} idle shells, bash, {} s window\n", kIdleShells, kIdleWindow.count());
    printIdleShells(idleShells());
    return 0;
  }
  OneKeeper one = oneKeeper();
  if (only == "one-keeper") {
    printOneKeeper(one);
    return 0;
  }
  const IdleShells idle = idleShells();
  printOneKeeper(one);
  printIdleShells(idle);
  return 0;
}

}  // namespace
}  // namespace norvo::keeper

int main(int argc, char** argv) { return norvo::keeper::main(argc, argv); }
