// What the benchmarks that drive real programs share: running a command
// for its output and reading a terminal until something shows.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

extern char** environ;

namespace norvo::bench {

// Says why under the program's name and ends it: a benchmark that cannot
// set up has no figures to give.
[[noreturn]] inline void die(const std::string& why) {
  std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, why.c_str());
  std::exit(1);
}

// A fresh private folder under /tmp whose name starts with `prefix`. It is
// removed when the program exits normally (a return from main or die()),
// because a benchmark run over and over would otherwise fill /tmp; a child
// forked from the benchmark that exits leaves it to its parent.
inline std::string makeTempDir(const std::string& prefix) {
  struct Made {
    pid_t owner = ::getpid();
    std::vector<std::string> folders;
  };
  static Made* made = [] {
    auto* m = new Made;
    std::atexit([] {
      if (made->owner != ::getpid()) return;
      std::error_code ignored;
      for (const auto& folder : made->folders) std::filesystem::remove_all(folder, ignored);
    });
    return m;
  }();
  std::string pattern = "/tmp/" + prefix + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) die("mkdtemp");
  made->folders.push_back(pattern);
  return pattern;
}

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"); -1 when unread.
inline long statusKiB(std::string_view field) {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char line[256];
  long value = -1;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    const std::string_view l(line);
    if (l.starts_with(field) && l.size() > field.size() && l[field.size()] == ':')
      value = std::strtol(line + field.size() + 1, nullptr, 10);
  }
  std::fclose(f);
  return value;
}

// The resident size now, in KiB, with the heap's free pages given back
// first (or pages freed earlier would be reused unseen), and the high-water
// mark (VmHWM) started again from it.
inline long restingKiB() {
  ::malloc_trim(0);
  if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
  return statusKiB("VmRSS");
}

// Samples of one measure, in microseconds.
struct Figures {
  std::vector<double> us;
  // The sample at quantile q (0 to 1) of the sorted samples.
  double at(double q) {
    std::sort(us.begin(), us.end());
    if (us.empty()) return 0;
    return us[std::min(us.size() - 1, static_cast<std::size_t>(q * static_cast<double>(us.size())))];
  }
  double median() { return at(0.5); }
  double p99() { return at(0.99); }
  double mean() const {
    double m = 0;
    for (double u : us) m += u / static_cast<double>(us.size());
    return m;
  }
};

// Times `f` `rounds` times, in microseconds; when `f` gives back a duration
// (it measured a part of itself), that is taken instead.
template <class F>
Figures timeRounds(int rounds, F&& f) {
  Figures figures;
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration took{};
    if constexpr (std::is_void_v<decltype(f())>) {
      f();
      took = std::chrono::steady_clock::now() - start;
    } else {
      took = f();
    }
    figures.us.push_back(std::chrono::duration<double, std::micro>(took).count());
  }
  return figures;
}

inline const char* verdict(bool met) { return met ? "met" : "MISSED"; }

// The machine's load as the figures beside it are read: the 1- and 5-minute
// load averages and the cores they share.
inline void loadLine(const char* when) {
  double one = 0, five = 0;
  if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf %lf", &one, &five) != 2) one = five = 0;
    std::fclose(f);
  }
  std::printf("machine load %s: %.2f (1 min), %.2f (5 min) on %u cores\n", when, one, five,
              std::thread::hardware_concurrency());
}

// One figure beside its peer's, medians in milliseconds, in columns of
// the given widths for the figure's name and the peer's.
inline void peerLine(int whatWidth, int peerWidth, const char* what, Figures ours, const char* peerName, Figures peer,
                     bool met) {
  const double o = ours.median() / 1000, p = peer.median() / 1000;
  std::printf("%-*s norvo %8.0f ms   %-*s %8.0f ms   ratio %.3f  %s\n", whatWidth, what, o, peerWidth, peerName, p,
              o / p, verdict(met));
}

// Starts a command with its standard output on a pipe and its errors
// discarded; the caller reads the pipe and reaps the process.
struct Reading {
  pid_t pid = -1;
  int out = -1;
};
inline Reading spawnReading(std::vector<std::string> args) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) die("pipe");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  Reading r;
  if (::posix_spawnp(&r.pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) die("cannot run " + args[0]);
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  r.out = out[0];
  return r;
}

// Runs a command to its end; its standard output.
inline std::string run(std::vector<std::string> args) {
  const Reading r = spawnReading(std::move(args));
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(r.out, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(r.out);
  ::waitpid(r.pid, nullptr, 0);
  return text;
}

// The build a keeper program says it is ("tovrel-keeper <build>"), as the
// core names the builds it puts on hosts.
inline std::string keeperBuild(const std::string& program) {
  std::string build = run({program, "version"});
  while (!build.empty() && build.back() == '\n') build.pop_back();
  return build.substr(build.find(' ') + 1);
}

// Reads a descriptor until `needle` has come; false when nothing comes for 30 s.
inline bool readUntil(int fd, std::string_view needle) {
  std::string tail;
  char buf[65536];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 30000) <= 0) return false;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    tail.append(buf, static_cast<std::size_t>(n));
    if (tail.find(needle) != std::string::npos) return true;
    if (tail.size() > needle.size()) tail.erase(0, tail.size() - needle.size());
  }
}

// Takes whatever arrives until it has been quiet for `quiet` (start-up
// noise, redraws).
inline void settle(int fd, std::chrono::steady_clock::duration quiet) {
  char buf[65536];
  const auto ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(quiet).count());
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return;
    if (::read(fd, buf, sizeof buf) <= 0) return;
  }
}

}  // namespace norvo::bench
