// Shells on a host beside OpenSSH in tmux, in one run, against the same
// loopback sshd (a test user of its own, logging in with a key, whose login
// shell takes its prompt from ~/.profile):
//   connect  OpenHost until the first frame that shows the prompt, for a
//            plain shell and for a kept shell whose keeper build is already
//            on the host, each from a core started afresh (nothing pooled),
//            beside `ssh -tt` opened in a new window of an attached tmux
//            client of the same size (80x24) until the client shows the
//            prompt
//   output   in a kept shell, `cat` of a 100 MB file and a marker until the
//            frame that shows the marker, beside the same over `ssh -tt` in
//            tmux until its client shows the marker
//   stream   (only when asked) in a plain shell, `cat` of 200 MB and a
//            marker until the frame that shows it, the core driven through
//            its C entry points by a client that decodes every message and
//            applies its frames, beside `ssh -tt` on a pseudo-terminal whose
//            output is read and dropped; the throughput and the CPU seconds
//            per GB of each (ours: this whole process, core and client)
// tmux runs as a black box with a private socket and no configuration file.
// Goals: connect-to-prompt at most 1.2x OpenSSH's, and kept-shell output at
// least OpenSSH's throughput; the stream at least `ssh -tt`'s throughput
// at no more than its CPU.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include <fmt/format.h>

#include "bench/local_sides.h"
#include "core/sshc/testing/host.h"

namespace norvo::bench {
namespace {

constexpr int kRounds = 5;
constexpr std::size_t kOutput = 100u << 20;
// The plain shell's stream: the output file cat twice.
constexpr std::size_t kStreamBytes = 2 * kOutput;
// Rounds of the stream unless the command line says ("stream 9"): one round
// swings with the machine's load by a factor of two, the median of several
// paired rounds far less.
constexpr int kStreamRounds = 5;
const std::string kHostPrompt = "nv-host>";
// The marker as the screen shows it, and as typed (the shell works it out,
// so the echoed command line never shows it).
const std::string kMarker = "output-end-42";
const std::string kMarkerTyped = "output-end-$((6*7))";

struct Setup {
  sshc::testing::TestHost* host = nullptr;
  std::string dir;
  std::string config;  // OpenSSH's client config
  std::string build;
  std::string bigFile;
  // The stream's size; a smaller one suits a profiler that runs slowly.
  std::size_t streamBytes = kStreamBytes;
};

AppToCore hostStart(const Setup& setup) {
  AppToCore m;
  auto* s = m.mutable_start();
  s->set_app_name("Norvo");
  s->add_preferred_languages("en-US");
  s->set_known_hosts(setup.dir + "/known_hosts");
  s->set_ssh_dir(setup.dir + "/ssh");
  s->set_host_keepers(NORVO_HOST_KEEPERS);
  s->set_build(setup.build);
  s->set_device_name("bench");
  s->set_device_id("bench-device");
  s->add_environment("HOME=" + setup.dir);
  return m;
}

AppToCore openHost(const Setup& setup, std::uint64_t id, bool keeper) {
  AppToCore m;
  auto* o = m.mutable_open_host();
  o->mutable_terminal()->set_terminal_id(id);
  o->mutable_terminal()->set_columns(80);
  o->mutable_terminal()->set_rows(24);
  auto* d = o->mutable_destination();
  d->set_host("127.0.0.1");
  d->set_user(sshc::testing::kTestUser);
  d->set_port(static_cast<std::uint32_t>(setup.host->sshd().port()));
  d->set_keeper(keeper);
  return m;
}

// One open from a core of its own; the shell is closed (its keeper too)
// before the core stops.
Clock::duration coreToPrompt(const Setup& setup, bool keeper) {
  CoreSide core(setup.dir, hostStart(setup));
  const auto took = core.openWith(1, openHost(setup, 1, keeper), kHostPrompt);
  core.end(1, true);
  return took;
}

std::string sshCommand(const Setup& setup) {
  return "ssh -tt -F " + setup.config + " -p " + std::to_string(setup.host->sshd().port()) + " " +
         sshc::testing::kTestUser + "@127.0.0.1";
}

// `ssh -tt` in a new window of the attached client, until it shows the prompt.
Clock::duration sshToPrompt(TmuxSide& tmux, const Setup& setup) {
  tmux.settle();
  const auto start = Clock::now();
  tmux.command({"new-window", sshCommand(setup)});
  tmux.waitFor(kHostPrompt);
  const auto took = Clock::now() - start;
  tmux.command({"kill-window"});
  return took;
}

void line(const char* what, Figures ours, const char* peerName, Figures peer, bool met) {
  peerLine(40, 14, what, ours, peerName, peer, met);
}

// The CPU seconds this process has used, on all its threads: the core runs
// in it, beside the client that decodes its messages.
double cpuSeconds(const rusage& u) {
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
double ownCpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return cpuSeconds(u);
}

// What one of this process's threads has cost so far.
struct ThreadUse {
  double cpu = 0;           // seconds
  std::uint64_t waits = 0;  // voluntary context switches: each wait that slept
};

// The CPU seconds and waits of this process's threads by name, summed:
// which part of the core (frames on the timer thread, the emulator on a
// terminal's reader, libssh on a connection's owner) spent what, and how
// often it slept to be woken again.
std::map<std::string, ThreadUse> threadUse() {
  std::map<std::string, ThreadUse> by;
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream in(task.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    double user = 0, system = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i == 14) user = std::atof(field.c_str());
      if (i == 15) system = std::atof(field.c_str());
    }
    ThreadUse& use = by[stat.substr(open + 1, close - open - 1)];
    use.cpu += (user + system) / tick;
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("voluntary_ctxt_switches:")) use.waits += std::strtoull(line.c_str() + 24, nullptr, 10);
  }
  return by;
}

// NORVO_BENCH_THREADS=1 prints each plain round's CPU seconds and waits
// per thread name, and the frames and history lines the app got.
void printThreadCpu(const std::map<std::string, ThreadUse>& before, const std::map<std::string, ThreadUse>& after,
                    double callback, CoreSide::FrameCount frames) {
  std::string line = fmt::format("   {} frames, {} history lines; threads, CPU s/waits (the app's decoding in the "
                                 "callback: {:.2f}):",
                                 frames.frames, frames.historyLines, callback);
  for (const auto& [name, use] : after) {
    const auto was = before.find(name);
    const ThreadUse old = was == before.end() ? ThreadUse{} : was->second;
    if (use.cpu - old.cpu >= 0.01) line += fmt::format(" {} {:.2f}/{}", name, use.cpu - old.cpu, use.waits - old.waits);
  }
  std::puts(line.c_str());
}

// One stream of output: wall seconds until the marker showed, and the CPU
// seconds the client side spent on it.
struct Stream {
  double seconds = 0;
  double cpu = 0;
};

// The command that writes the stream's bytes and then the marker.
std::string streamCommand(const Setup& setup) {
  std::string files;
  for (std::size_t n = 0; n < kStreamBytes / kOutput; ++n) files += " " + setup.bigFile;
  const std::string cut = setup.streamBytes < kStreamBytes ? " | head -c " + std::to_string(setup.streamBytes) : "";
  return "cat" + files + cut + "; echo " + kMarkerTyped + "\r";
}

// A plain shell through the core, as the app gets it: binary messages
// decoded and applied to a copy of the screen, each frame acknowledged.
Stream plainStream(const Setup& setup) {
  CoreSide core(setup.dir, hostStart(setup));
  core.openWith(1, openHost(setup, 1, false), kHostPrompt);
  static const bool threads = std::getenv("NORVO_BENCH_THREADS") != nullptr;
  const auto before = threads ? threadUse() : std::map<std::string, ThreadUse>{};
  const double callback = core.callbackCpu();
  const CoreSide::FrameCount frames = core.frameCount();
  const double cpu = ownCpuSeconds();
  const auto took = core.typeUntil(1, streamCommand(setup), kMarker, 600s);
  Stream s{std::chrono::duration<double>(took).count(), ownCpuSeconds() - cpu};
  if (threads) {
    const CoreSide::FrameCount after = core.frameCount();
    printThreadCpu(before, threadUse(), core.callbackCpu() - callback,
                   {after.frames - frames.frames, after.historyLines - frames.historyLines});
  }
  core.end(1, true);
  return s;
}

// `ssh -tt` on a pseudo-terminal of its own whose output this process
// reads and drops: OpenSSH's client alone, with no terminal behind it. Its
// CPU is that of the ssh process from login to its end.
Stream sshStream(const Setup& setup) {
  const std::vector<std::string> args = {"/bin/sh", "-c", "exec " + sshCommand(setup)};
  keeper::PtyLaunch launch{"/bin/sh", args, "", std::vector<std::string>{"PATH=/usr/bin:/bin", "TERM=xterm-256color",
                                                                        "HOME=" + setup.dir},
                           {80, 24}};
  auto p = keeper::spawnOnPty(launch);
  if (!p) die(p.error().text());
  const int fd = p->master.get();
  if (!readUntil(fd, kHostPrompt)) die("ssh -tt showed no prompt");
  settle(fd, 200ms);
  const std::string command = streamCommand(setup);
  const auto start = Clock::now();
  (void)!::write(fd, command.data(), command.size());
  if (!readUntil(fd, kMarker)) die("ssh -tt showed no marker");
  Stream s{std::chrono::duration<double>(Clock::now() - start).count(), 0};
  (void)!::write(fd, "exit\r", 5);
  settle(fd, 200ms);
  ::kill(p->pid, SIGTERM);
  rusage u{};
  ::wait4(p->pid, nullptr, 0, &u);
  s.cpu = cpuSeconds(u);
  return s;
}

double medianOf(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The medians over the rounds, each side's own and the ratios of the rounds'
// pairs: a pair ran back to back, so the load it met weighs on both alike.
void streamLine(const Setup& setup, const std::vector<Stream>& ours, const std::vector<Stream>& theirs) {
  const double mb = static_cast<double>(setup.streamBytes) / 1e6;
  const double gb = static_cast<double>(setup.streamBytes) / 1e9;
  std::vector<double> ourRate, theirRate, ourCpu, theirCpu, rateRatio, cpuRatio;
  for (std::size_t i = 0; i < ours.size(); ++i) {
    ourRate.push_back(mb / ours[i].seconds);
    theirRate.push_back(mb / theirs[i].seconds);
    ourCpu.push_back(ours[i].cpu / gb);
    theirCpu.push_back(theirs[i].cpu / gb);
    rateRatio.push_back(ourRate.back() / theirRate.back());
    cpuRatio.push_back(ourCpu.back() / theirCpu.back());
  }
  const std::string what =
      std::to_string(setup.streamBytes == kStreamBytes ? 200 : setup.streamBytes / 1000000) + " MB out of a plain shell";
  std::printf("%-40s norvo %6.1f MB/s %5.1f CPU s/GB   ssh -tt, pty %6.1f MB/s %5.1f CPU s/GB   (medians of %zu)\n",
              what.c_str(), medianOf(ourRate), medianOf(ourCpu), medianOf(theirRate),
              medianOf(theirCpu), ours.size());
  std::printf("  paired rounds: throughput ratio median %.3f (%.3f-%.3f, goal at least 1: %s), "
              "CPU per GB ratio median %.2f (%.2f-%.2f, goal at most 1: %s)\n",
              medianOf(rateRatio), *std::min_element(rateRatio.begin(), rateRatio.end()),
              *std::max_element(rateRatio.begin(), rateRatio.end()), verdict(medianOf(rateRatio) >= 1),
              medianOf(cpuRatio), *std::min_element(cpuRatio.begin(), cpuRatio.end()),
              *std::max_element(cpuRatio.begin(), cpuRatio.end()), verdict(medianOf(cpuRatio) <= 1));
}

}  // namespace
}  // namespace norvo::bench

// With "connect", only the connect rounds run; with "stream [rounds [MB]]",
// only the plain shell's stream beside `ssh -tt` (of 200 MB unless told).
int main(int argc, char** argv) {
  using namespace norvo;
  using namespace norvo::bench;
  ::signal(SIGPIPE, SIG_IGN);
  const std::string_view mode = argc > 1 ? argv[1] : "";
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  sshc::testing::TestHost host;
  if (!host.running()) die("sshd did not start");
  Setup setup;
  setup.host = &host;
  setup.dir = makeTempDir("host-shell-bench");
  setup.build = keeperBuild(NORVO_BINARY_DIR "/engine/cmd/tovrel-keeper/tovrel-keeper");
  run({"mkdir", "-p", setup.dir + "/ssh", setup.dir + "/home"});
  run({"cp", host.keyFile(), setup.dir + "/ssh/id_ed25519"});
  setup.config = setup.dir + "/ssh/config";
  std::ofstream(setup.config) << "Host *\n  IdentityFile " << host.keyFile()
                              << "\n  IdentitiesOnly yes\n  BatchMode yes\n  StrictHostKeyChecking no\n"
                                 "  UserKnownHostsFile /dev/null\n  LogLevel ERROR\n";
  std::ofstream(setup.dir + "/known_hosts") << "[127.0.0.1]:" << host.sshd().port() << " " << host.sshd().publicKey();
  std::ofstream(host.home() + "/.profile") << "PS1='" << kHostPrompt << " '\n";
  setup.bigFile = host.home() + "/output.txt";
  run({"sh", "-c",
       "yes 'the quick brown fox jumps over the lazy dog, 0123456789 times over' | head -c " +
           std::to_string(kOutput) + " > " + setup.bigFile});

  // The first kept open puts the build on the host; the rounds find it there.
  // The stream opens only plain shells.
  if (mode != "stream") coreToPrompt(setup, true);
  // Ended before the run's folder goes: its server's socket is in it.
  auto tmuxSide = std::make_unique<TmuxSide>(setup.dir, setup.dir + "/home");
  TmuxSide& tmux = *tmuxSide;
  tmux.attach("nv$");
  if (mode == "stream") {
    // Rounds alternate, so a busy machine weighs on both alike.
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : kStreamRounds;
    if (argc > 3) setup.streamBytes = std::clamp<std::size_t>(std::strtoul(argv[3], nullptr, 10), 1, 200) * 1000000;
    std::vector<Stream> ours, theirs;
    for (int i = 0; i < rounds; ++i) {
      const Stream& a = ours.emplace_back(plainStream(setup));
      const Stream& b = theirs.emplace_back(sshStream(setup));
      std::printf("  round %d: norvo %.2f s %.2f CPU s, ssh -tt %.2f s %.2f CPU s\n", i + 1, a.seconds, a.cpu, b.seconds,
                  b.cpu);
    }
    streamLine(setup, ours, theirs);
  }
  Figures plain, kept, ssh;
  for (int i = 0; mode != "stream" && i < kRounds; ++i) {
    plain.us.push_back(micros(coreToPrompt(setup, false)));
    kept.us.push_back(micros(coreToPrompt(setup, true)));
    ssh.us.push_back(micros(sshToPrompt(tmux, setup)));
  }
  if (mode != "stream") {
    line("plain shell, OpenHost to its prompt", plain, "ssh -tt, tmux", ssh, plain.median() <= 1.2 * ssh.median());
    line("kept shell, OpenHost to its prompt", kept, "ssh -tt, tmux", ssh, kept.median() <= 1.2 * ssh.median());
  }
  const bool connectOnly = mode == "connect";

  // 100 MB out of a kept shell, then the same out of ssh in tmux.
  if (!connectOnly && mode != "stream") {
    const std::string command = "cat " + setup.bigFile + "; echo " + kMarkerTyped + "\r";
    Figures ours, theirs;
    {
      CoreSide core(setup.dir, hostStart(setup));
      core.openWith(1, openHost(setup, 1, true), kHostPrompt);
      ours.us.push_back(micros(core.typeUntil(1, command, kMarker, 600s)));
      core.end(1, true);
    }
    tmux.command({"new-window", sshCommand(setup)});
    tmux.waitFor(kHostPrompt);
    tmux.settle();
    const auto start = Clock::now();
    tmux.type(command);
    tmux.waitFor(kMarker);
    theirs.us.push_back(micros(Clock::now() - start));
    const double mb = static_cast<double>(kOutput) / (1 << 20);
    std::printf("%-40s norvo %8.1f MB/s   %-14s %8.1f MB/s   ratio %.3f  %s\n", "100 MB out of a kept shell",
                mb / (ours.median() / 1e6), "ssh -tt, tmux", mb / (theirs.median() / 1e6),
                theirs.median() / ours.median(), verdict(ours.median() <= theirs.median()));
  }
  tmuxSide.reset();
  // Keepers this run left on the host end with it.
  run({"sh", "-c",
       "for f in " + host.home() + "/.local/state/tovrel/keepers/*.json; do [ -f \"$f\" ] || continue; "
       "p=$(sed -n 's/.*\"keeper_pid\":\\([0-9]*\\).*/\\1/p' \"$f\"); [ -n \"$p\" ] && kill $p; done"});
  run({"rm", "-rf", setup.dir});
  return 0;
}
