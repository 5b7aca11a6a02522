// Everything runs on an X server of the benchmark's own (Xvfb) with a
// session bus of its own, where the app loads what a desktop makes it load;
// the offscreen platform loads no OpenGL, no X connection and no fonts of
// the server.
//
// The start to a drawn first prompt: norvo restored over one window with one
// kept shell, beside xterm starting bash, each until the X server has shown
// the prompt (a block of its own colour before "nv$"), from the exec; the
// two take turns, round by round. A restored window shows its hosts page
// first, so norvo's figure holds the key that brings the shell's desk
// forward. Goal: norvo within 1.5x xterm. Beside both, a bare Qt Widgets
// program that draws the same prompt line as its first frame: the floor any
// Qt program pays on this display.
//
// Start-up to the restored front window: norvo started over a saved layout
// of 10 windows with 50 kept shells (one desk of five split shells each),
// until every shell of the front window shows its screen, beside
// `tmux attach` to a session of 10 windows of five panes each until its
// client has drawn its first full screen. Both in one run, the same shells
// (bash with the same prompt). Goal: norvo under 0.5 s. Also the core's
// listing of the 50 kept shells (the running section asks it at start) beside
// the keeper's own listing, which reads each shell's pane information.
//
// Then the app's memory: norvo restored over one window with one shell, and
// over that window plus ten more, each with a shell of 80x24 that has written
// 10,000 lines of history; resident and proportional memory once the screens
// show and the app has settled, as the median of several starts; and the
// same eleven shells as desks of one window, to tell a terminal's cost from a
// window's. The same rounds over shells that have written only their prompt
// tell what the 10,000 lines cost from what a terminal costs without them.
// Goal: at most 80 MB resident with one shell, at most 2 MB more for each
// added terminal (a desk; a window of its own adds the window's cost, given
// apart). Each round's shells live in a keepers folder of their own: the
// app joins every running shell of its folder.
//
//   app_start_bench [--only start|memory|prompt] [--program NAME=PATH]... [--prompt-rounds N] [--prepare DIR]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench/local_sides.h"
#include "bench/screen_watch.h"
#include "bench/support.h"
#include "core/bus/kept.h"
#include "engine/host/hostkeeper/hostkeeper.h"
#include "engine/keeper/testing/end_keepers.h"
#include "layout/layout_store.h"
#include "platform/boot_time.h"
#include "platform/testing/private_bus.h"
#include "platform/testing/xvfb.h"

extern char** environ;

namespace norvo::bench {
namespace {

constexpr int kWindows = 10;
constexpr int kPerWindow = 5;
constexpr int kRounds = 7;
constexpr int kAddedShells = 10;
constexpr int kMemoryRounds = 3;
constexpr int kPromptRounds = 7;

// The first prompt's mark: a block of four cells in colour 201 of the
// 256-colour palette, #FF00FF in both programs, which nothing else on the
// screen shows; the first drawing with that many of its pixels (a smaller
// font than either draws) shows the prompt.
constexpr const char* kMarkedPrompt = "\\[\\e[48;5;201m\\]    \\[\\e[0m\\] nv$ ";
constexpr std::uint32_t kMarkColour = 0xFF00FF;
constexpr int kMarkPixels = 4 * 5 * 10;

// The X server every round draws on; its display, for the programs' DISPLAY.
std::string xDisplay;
// The session bus of the desktop the rounds stand in for: without one, the
// app's first D-Bus call would launch a bus of its own through X each start.
std::string sessionBus;

std::string bootID() { return platform::macBootTime().value_or(""); }

// `windows` windows of `perWindow` shells each, side by side, the shells
// taken from `keepers` in order; each window `width` by `height` points.
// With `desks`, one window whose desks hold `perWindow` shells each instead.
void writeLayout(const std::string& path, const std::vector<std::string>& keepers, int windows = kWindows,
                 int perWindow = kPerWindow, double width = 1100, double height = 720, bool desks = false) {
  layout::SavedLayout saved;
  for (int w = 0; w < windows; ++w) {
    if (w == 0 || !desks) {
      layout::SavedWindow window;
      window.id = fmt::format("W{}", w);
      window.boot = bootID();
      window.frame = std::vector<double>{40.0 + w * 10, 40.0 + w * 10, width, height};
      saved.windows.push_back(window);
    }
    std::vector<layout::PaneTree<layout::SavedPane>> leaves;
    for (int p = 0; p < perWindow; ++p) {
      layout::SavedPane pane;
      pane.keeper = keepers[static_cast<std::size_t>(w * perWindow + p)];
      leaves.emplace_back(pane);
    }
    layout::SavedTab tab;
    tab.root = layout::SavedPane::fromTree(
        perWindow == 1 ? leaves.front()
                       : layout::PaneTree<layout::SavedPane>::split(
                             layout::SplitAxis::kHorizontal, leaves,
                             std::vector<double>(static_cast<std::size_t>(perWindow), 1.0 / perWindow)));
    tab.focus = leaves.front().leaf()->keeper;
    saved.windows.back().tabs.push_back(tab);
  }
  if (!layout::LayoutStore(path).save(saved)) die("cannot write " + path);
}

// The stages norvo reached in one start, from its NORVO_START_TIMES file:
// stage name and milliseconds since the process began, in order.
using Stages = std::vector<std::pair<std::string, double>>;

Stages readStages(const std::string& path) {
  Stages stages;
  std::ifstream in(path);
  double ms = 0;
  std::string name;
  std::optional<double> lastScreen;
  while (in >> ms && std::getline(in >> std::ws, name)) {
    // The screens are told one by one; the first and the last say enough.
    if (name.starts_with("screen ")) {
      if (!lastScreen) stages.emplace_back("first screen", ms);
      lastScreen = ms;
      continue;
    }
    stages.emplace_back(name, ms);
  }
  if (lastScreen) stages.emplace_back("last screen", *lastScreen);
  return stages;
}

// The processor time a process has used so far, user and system, in ms:
// fields 14 and 15 of its stat, in clock ticks (counted after the name).
double cpuMillis(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/stat", pid));
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  for (int i = 3; i <= 13; ++i) fields >> field;
  double user = 0, system = 0;
  fields >> user >> system;
  return (user + system) * 1000 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// A process's resident and proportional set, in MB, from its smaps_rollup.
struct Footprint {
  double rss = 0;
  double pss = 0;
};

Footprint footprintOf(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/smaps_rollup", pid));
  Footprint f;
  std::string key;
  double kb = 0;
  std::string unit;
  while (in >> key) {
    if (key == "Rss:" && in >> kb >> unit) f.rss = kb / 1024;
    else if (key == "Pss:" && in >> kb >> unit) f.pss = kb / 1024;
  }
  return f;
}

// The environment of norvo over the folders of `dir` and the keepers of
// `keepers`.
std::vector<std::string> norvoEnv(const std::string& dir, const std::string& keepers) {
  return {"HOME=" + dir + "/home", "XDG_DATA_HOME=" + dir + "/data", "XDG_CONFIG_HOME=" + dir + "/config",
          "XDG_RUNTIME_DIR=" + dir + "/state", "TOVREL_RUNTIME_DIR=" + keepers,
          "NORVO_TEST_READY=" + dir + "/ready", "NORVO_START_TIMES=" + dir + "/times",
          "QT_QPA_PLATFORM=xcb", "DISPLAY=" + xDisplay, "DBUS_SESSION_BUS_ADDRESS=" + sessionBus,
          "PATH=/usr/bin:/bin", "LANG=C.UTF-8"};
}

// The environment of norvo as norvoEnv gives it, with the boot clock's
// milliseconds now, so that its stages count from this moment, its exec.
// Each program keeps its cache folder of its own: the app stamps what it
// keeps there with its own build, so two builds run in turns would throw
// each other's away and both start as if for the first time.
std::vector<std::string> norvoEnvFromNow(const std::string& program, const std::string& dir,
                                         const std::string& keepers) {
  auto env = norvoEnv(dir, keepers);
  const std::string cache = fmt::format("{}/cache/{:x}", dir, std::hash<std::string>{}(program));
  std::filesystem::create_directories(cache);
  env.push_back("XDG_CACHE_HOME=" + cache);
  timespec now{};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  env.push_back(fmt::format("NORVO_START_CLOCK={:.3f}", static_cast<double>(now.tv_sec) * 1000.0 +
                                                             static_cast<double>(now.tv_nsec) / 1e6));
  return env;
}

// Starts `argv` with `env`, its errors discarded.
pid_t spawnQuiet(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  std::vector<std::string> args = argv, vars = env;
  std::vector<char*> argp, envp;
  for (auto& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);
  for (auto& e : vars) envp.push_back(e.data());
  envp.push_back(nullptr);
  const int devnull = ::open("/dev/null", O_WRONLY);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, devnull, 2);
  pid_t pid = -1;
  if (::posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data()) != 0) die("cannot start " + argv[0]);
  posix_spawn_file_actions_destroy(&actions);
  ::close(devnull);
  return pid;
}


// How many terminals have shown their first screen so far.
int screensShown(const std::string& times) {
  std::ifstream in(times);
  int n = 0;
  for (std::string line; std::getline(in, line);)
    if (line.find(" screen ") != std::string::npos) ++n;
  return n;
}

// The footprint once it has changed by less than kSettledMB over
// kSettledFor, and at least kSettleAtLeast after the screens showed.
constexpr double kSettledMB = 0.25;
constexpr auto kSettledFor = 1s;
constexpr auto kSettleAtLeast = 3s;
constexpr auto kSettleAtMost = 60s;
// How long the screens of the windows behind the front one may take.
constexpr auto kScreensWait = 20s;

Footprint settledFootprint(pid_t pid) {
  const auto start = Clock::now();
  Footprint last = footprintOf(pid);
  auto since = start;
  for (;;) {
    std::this_thread::sleep_for(100ms);
    const Footprint now = footprintOf(pid);
    if (std::abs(now.rss - last.rss) >= kSettledMB) {
      last = now;
      since = Clock::now();
    } else if (Clock::now() - since >= kSettledFor && Clock::now() - start >= kSettleAtLeast) {
      return now;
    }
    if (Clock::now() - start > kSettleAtMost) return now;
  }
}

// The norvo being measured, for a run that dies meanwhile to end it.
pid_t running = -1;

// One start of norvo until it reports the front window's screens shown; with
// `footprint`, that once the `screens` shells of every window have shown
// theirs and the resident size has settled.
double startNorvo(const std::string& program, const std::string& dir, const std::string& keepers, Stages& stages,
                  double& cpu, Footprint* footprint = nullptr, int screens = 1) {
  const std::string ready = dir + "/ready";
  const std::string times = dir + "/times";
  std::filesystem::remove(ready);
  std::filesystem::remove(times);
  const auto start = Clock::now();
  const pid_t pid = spawnQuiet({program}, norvoEnvFromNow(program, dir, keepers));
  running = pid;
  while (!std::filesystem::exists(ready)) {
    if (Clock::now() - start > 60s) die("norvo did not show its front window");
    std::this_thread::sleep_for(200us);
  }
  const double took = micros(Clock::now() - start);
  cpu = cpuMillis(pid);
  if (footprint != nullptr) {
    // Every window's screen first, then the history that follows each
    // start-over in chunks: settled once the resident size has stayed put.
    // A build that tells only the front window's screens is read once its
    // size has settled after a while.
    const auto shown = Clock::now();
    while (screensShown(times) < screens && Clock::now() - shown < kScreensWait) std::this_thread::sleep_for(5ms);
    *footprint = settledFootprint(pid);
  } else {
    std::this_thread::sleep_for(1s);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  running = -1;
  stages = readStages(times);
  return took;
}

// `tmux attach` until the client has drawn its whole first screen: the last
// byte before the output has been quiet for 150 ms.
double attachTmux(const std::string& socket, const std::string& home) {
  const auto start = Clock::now();
  auto p = keeper::spawnOnPty({"/usr/bin/tmux", {"tmux", "-S", socket, "attach"}, "", shellEnv(home), {200, 50}});
  if (!p) die(p.error().text());
  const int fd = p->master.get();
  waitForText(fd, kPrompt);
  auto last = Clock::now();
  char buffer[65536];
  for (;;) {
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, 150) <= 0) break;
    if (::read(fd, buffer, sizeof buffer) <= 0) break;
    last = Clock::now();
  }
  const double took = micros(last - start);
  ::kill(p->pid, SIGTERM);
  ::waitpid(p->pid, nullptr, 0);
  return took;
}

// A start, from the exec: to the first drawing in its window, and to the
// first prompt drawn.
struct ToPrompt {
  double window = 0, prompt = 0;
};

// Where the pointer stands while a program starts, inside the windows of
// both (norvo's at 40,40, xterm's at the corner): the keyboard goes there.
constexpr int kPointerX = 300, kPointerY = 300;

// One start of norvo over the layout of one marked shell, until the X
// server shows its prompt; the stages it told. The start ends on the hosts
// page, the shell's desk a key away: Ctrl+Shift+1 ("Desk 1") is pressed once
// the window has drawn, and again each 100 ms a press finds the app not yet
// listening.
ToPrompt norvoToPrompt(ScreenWatch& screen, const std::string& program, const std::string& dir,
                       const std::string& keepers, Stages& stages) {
  std::filesystem::remove(dir + "/ready");
  std::filesystem::remove(dir + "/times");
  screen.drain();
  screen.pointTo(kPointerX, kPointerY);
  const auto start = Clock::now();
  const pid_t pid = spawnQuiet({program}, norvoEnvFromNow(program, dir, keepers));
  running = pid;
  const auto drawn = screen.waitForWindowDrawn(60s);
  if (!drawn) die("norvo did not draw its window");
  std::optional<Clock::time_point> shown;
  for (int press = 0; !shown && press < 600; ++press) {
    screen.pressWithCtrlShift("1");
    shown = screen.waitForColour(kMarkColour, kMarkPixels, 100ms);
  }
  if (!shown) die("norvo did not draw its prompt");
  // The stages after the prompt (the event loop's, the last screen's) too.
  const auto settle = Clock::now();
  while (!std::filesystem::exists(dir + "/ready") && Clock::now() - settle < 10s) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(300ms);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  running = -1;
  stages = readStages(dir + "/times");
  return {micros(*drawn - start), micros(*shown - start)};
}

// A program that draws the marked prompt by itself, with `env`, until the X
// server shows it.
ToPrompt peerToPrompt(ScreenWatch& screen, const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  screen.drain();
  screen.pointTo(kPointerX, kPointerY);
  const auto start = Clock::now();
  const pid_t pid = spawnQuiet(argv, env);
  const auto drawn = screen.waitForWindowDrawn(60s);
  const auto shown = drawn ? screen.waitForColour(kMarkColour, kMarkPixels, 60s) : std::nullopt;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  if (!shown) die(argv[0] + " did not draw its prompt");
  return {micros(*drawn - start), micros(*shown - start)};
}

// xterm starting bash with the marked prompt, until the X server shows it.
ToPrompt xtermToPrompt(ScreenWatch& screen, const std::string& home) {
  std::vector<std::string> env = shellEnv(home);
  std::erase_if(env, [](const std::string& e) { return e.starts_with("PS1="); });
  env.push_back(std::string("PS1=") + kMarkedPrompt);
  env.push_back("DISPLAY=" + xDisplay);
  return peerToPrompt(screen, {"/usr/bin/xterm", "-geometry", "80x24+0+0", "-e", "/bin/bash", "--norc", "--noprofile"},
                      env);
}

// The bare Qt Widgets program that draws the mark as its first frame: the
// floor of any Qt program's start on this display.
// Its stages, as norvo's, counted from the exec.
ToPrompt floorToPrompt(ScreenWatch& screen, const std::string& dir, Stages& stages) {
  const std::string times = dir + "/floor-times";
  std::filesystem::remove(times);
  timespec now{};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  const ToPrompt shown = peerToPrompt(
      screen, {NORVO_START_FLOOR},
      {"HOME=" + dir + "/home", "DISPLAY=" + xDisplay, "DBUS_SESSION_BUS_ADDRESS=" + sessionBus, "QT_QPA_PLATFORM=xcb",
       "PATH=/usr/bin:/bin", "LANG=C.UTF-8", "NORVO_START_TIMES=" + times,
       fmt::format("NORVO_START_CLOCK={:.3f}",
                   static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6)});
  stages = readStages(times);
  return shown;
}

// tmux's server, the peer of the memory rounds: one pane that has written
// the same 10,000 lines (its history limit raised to the app's), then ten
// windows more of one such pane each; its resident size once the last line
// shows. No client is attached: the figure is the panes' alone.
struct TmuxMemory {
  Footprint one, more;
};

TmuxMemory tmuxMemory(const std::string& dir, const std::string& home) {
  const std::string socket = dir + "/tmux-memory.sock";
  const std::string conf = dir + "/tmux-memory.conf";
  std::ofstream(conf) << "set -g history-limit 10000\n";
  std::vector<std::string> args = {"env", "-i"};
  for (auto& e : shellEnv(home)) args.push_back(e);
  for (auto a : {"tmux", "-S", socket.c_str(), "-f", conf.c_str(), "new-session", "-d", "-x", "80", "-y", "24", "bash",
                 "--norc", "--noprofile"})
    args.push_back(a);
  run(args);
  auto fill = [&](const std::string& target) {
    run({"tmux", "-S", socket, "send-keys", "-t", target, "seq -f 'history line %g of the shell' 1 10000", "Enter"});
    const auto start = Clock::now();
    while (run({"tmux", "-S", socket, "capture-pane", "-p", "-t", target}).find("line 10000 of") == std::string::npos) {
      if (Clock::now() - start > 60s) die("tmux did not show its last line");
      std::this_thread::sleep_for(20ms);
    }
  };
  const pid_t server = std::stoi(run({"tmux", "-S", socket, "display-message", "-p", "#{pid}"}));
  fill("0:0");
  TmuxMemory m;
  m.one = footprintOf(server);
  for (int w = 1; w <= kAddedShells; ++w) {
    run({"tmux", "-S", socket, "new-window", "bash", "--norc", "--noprofile"});
    fill(fmt::format("0:{}", w));
  }
  m.more = footprintOf(server);
  run({"tmux", "-S", socket, "kill-server"});
  return m;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The program that takes turn `turn` of `round` among `programs` taking
// turns: every other round runs them in the other order, as a program that
// starts right after another one's start was seen to gain a millisecond.
std::size_t inTurn(int round, std::size_t turn, std::size_t programs) {
  return round % 2 == 0 ? turn : programs - 1 - turn;
}

// Where norvo's time went in `rounds`: each stage's median time since the
// process began, under `heading`.
void printStages(const std::string& name, const std::vector<Stages>& rounds, const std::string& heading) {
  std::vector<std::string> names;
  for (const auto& round : rounds)
    for (const auto& [stage, ms] : round)
      if (std::find(names.begin(), names.end(), stage) == names.end()) names.push_back(stage);
  fmt::print("{}\n", heading);
  for (const auto& stage : names) {
    std::vector<double> at;
    for (const auto& round : rounds)
      for (const auto& [stage2, ms] : round)
        if (stage2 == stage) at.push_back(ms);
    fmt::print("  {} stage {:<22} median {:8.1f} ms after the process began ({} of {} rounds)\n", name, stage,
               median(at), at.size(), rounds.size());
  }
}

// The programs a run compares, by name and path: this build's norvo unless
// `--program NAME=PATH` names others (say, a copy built from another
// commit); rounds take them in turn.
struct Program {
  std::string name;
  std::string path;
};

struct Options {
  std::vector<Program> programs;
  bool start = true;   // the 50 shells beside tmux
  bool memory = true;  // the memory of one shell and of more windows
  bool prompt = true;  // the first prompt beside xterm's
  // Sets up the shells of the memory rounds under this folder, writes the
  // layouts and an environment to start norvo by hand over them (under a
  // profiler), and leaves the keepers running.
  std::string prepare;
  // Rounds of the first prompt: more tell two builds apart more surely.
  int promptRounds = kPromptRounds;
};

Options parseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--program" && i + 1 < argc) {
      const std::string value = argv[++i];
      const auto eq = value.find('=');
      if (eq == std::string::npos) die("--program takes NAME=PATH");
      o.programs.push_back({value.substr(0, eq), value.substr(eq + 1)});
    } else if (arg == "--only" && i + 1 < argc) {
      const std::string part = argv[++i];
      o.start = part == "start";
      o.memory = part == "memory";
      o.prompt = part == "prompt";
      if (!o.start && !o.memory && !o.prompt) die("--only takes start, memory or prompt");
    } else if (arg == "--prepare" && i + 1 < argc) {
      o.prepare = argv[++i];
    } else if (arg == "--prompt-rounds" && i + 1 < argc) {
      o.promptRounds = std::atoi(argv[++i]);
      if (o.promptRounds < 1) die("--prompt-rounds takes a count of at least 1");
    } else {
      die("usage: app_start_bench [--only start|memory|prompt] [--program NAME=PATH]... [--prompt-rounds N] "
          "[--prepare DIR]");
    }
  }
  if (o.programs.empty()) o.programs.push_back({"norvo", NORVO_BINARY_DIR "/bin/norvo"});
  return o;
}

// The folders of one run under `dir`, private as the app wants them, and
// settings of a person told before that this computer's keys are in files:
// the notice would stand over every start's window.
void makeFolders(const std::string& dir) {
  for (const char* d : {"home", "data", "config", "state", "keepers", "data/norvo", "config/norvo"}) {
    std::filesystem::create_directories(dir + "/" + d);
    std::filesystem::permissions(dir + "/" + d, std::filesystem::perms::owner_all);
  }
  std::ofstream(dir + "/config/norvo/settings.json") << "{\"identity.keysInFilesTold\": true}\n";
}

// Starts a core whose keepers live in `keepers`, runs `make` with it and
// stops it; the keepers go on running. Each round of the app finds only the
// shells of its own folder: the app joins every running shell of the folder,
// the ones its layout does not name as desks of their own.
template <class F>
void withCoreIn(const std::string& dir, const std::string& keepers, F&& make) {
  std::filesystem::create_directories(keepers);
  std::filesystem::permissions(keepers, std::filesystem::perms::owner_all);
  ::setenv("TOVREL_RUNTIME_DIR", keepers.c_str(), 1);
  CoreSide core(dir);
  make(core);
}

// Ends the shells of every keepers folder of a run under `dir`.
void endShellsIn(const std::string& dir) {
  for (const char* folder :
       {"keepers", "keepers-one", "keepers-more", "keepers-fresh-one", "keepers-fresh-more", "keepers-prompt"})
    if (std::filesystem::exists(dir + "/" + folder)) keeper::testing::endKeepersIn(dir + "/" + folder);
}

// The shells of the memory rounds: `count` shells of 80x24, each of which
// has written 10,000 lines of history, or without `history` nothing but its
// prompt.
std::vector<std::string> makeShells(const std::string& dir, const std::string& keepers, int count,
                                    bool history = true) {
  std::vector<std::string> shells;
  withCoreIn(dir, keepers, [&](CoreSide& core) {
    for (int i = 1; i <= count; ++i) {
      const auto id = static_cast<std::uint64_t>(1000 + i);
      core.open(id, "", "nv$");
      if (history) {
        core.type(id, "seq -f 'history line %g of the shell' 1 10000\r");
        core.waitFor(id, "line 10000 of");
      }
      shells.push_back(core.keeperOf(id));
    }
  });
  return shells;
}

// One shell whose prompt is the marked one, on a cleared screen.
std::vector<std::string> makeMarkedShell(const std::string& dir, const std::string& keepers) {
  std::vector<std::string> shells;
  withCoreIn(dir, keepers, [&](CoreSide& core) {
    constexpr std::uint64_t id = 2001;
    core.open(id, "", "nv$");
    // "rea''dy" as typed, "ready" once it ran.
    core.type(id, fmt::format("PS1='{}'; clear; echo rea''dy\r", kMarkedPrompt));
    core.waitFor(id, "ready");
    shells.push_back(core.keeperOf(id));
  });
  return shells;
}

int prepare(const Options& options) {
  const std::string& dir = options.prepare;
  // The hand-started norvo draws on the display, and talks on the session
  // bus, of the shell that runs it.
  if (const char* display = std::getenv("DISPLAY")) xDisplay = display;
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS")) sessionBus = address;
  makeFolders(dir);
  ::setenv("HOME", (dir + "/home").c_str(), 1);
  ::setenv("XDG_STATE_HOME", (dir + "/state").c_str(), 1);
  for (int count : {1, 1 + kAddedShells}) {
    const std::string keepers = fmt::format("{}/keepers-{}", dir, count);
    const auto full = makeShells(dir, keepers, count);
    writeLayout(fmt::format("{}/layout-{}.json", dir, count), full, count, 1, 660, 420);
    writeLayout(fmt::format("{}/layout-{}-desks.json", dir, count), full, count, 1, 660, 420, true);
    std::ofstream env(fmt::format("{}/env-{}", dir, count));
    for (const auto& e : norvoEnv(dir, keepers)) env << e << "\n";
  }
  // And the prompt rounds' one marked shell.
  const std::string promptKeepers = dir + "/keepers-prompt";
  writeLayout(dir + "/layout-prompt.json", makeMarkedShell(dir, promptKeepers), 1, 1, 660, 420);
  std::ofstream env(dir + "/env-prompt");
  for (const auto& e : norvoEnv(dir, promptKeepers)) env << e << "\n";
  fmt::print("prepared {0}: for N in 1, {1} or prompt, copy {0}/layout-N.json to {0}/data/norvo/layout.json and run\n"
             "  env -i $(cat {0}/env-N) {2}/bin/norvo\nthe keepers keep running\n",
             dir, 1 + kAddedShells, NORVO_BINARY_DIR);
  return 0;
}

int main(int argc, char** argv) {
  const Options options = parseOptions(argc, argv);
  if (!options.prepare.empty()) return prepare(options);
  static platform::testing::Xvfb xvfb("1280x800x24");
  if (xvfb.display().empty()) die("Xvfb did not start");
  xDisplay = xvfb.display();
  static platform::testing::PrivateBus bus;
  if (!bus.running()) die("dbus-daemon did not start");
  sessionBus = bus.address();
  ScreenWatch screen(xDisplay);
  static const std::string dir = makeTempDir("app-start-bench");
  // A run that dies half-way leaves no app and no shells behind.
  std::atexit([] {
    if (running > 0) ::kill(running, SIGKILL);
    endShellsIn(dir);
  });
  const std::string home = dir + "/home";
  const std::string keepers = dir + "/keepers";
  makeFolders(dir);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_STATE_HOME", (dir + "/state").c_str(), 1);
  ::setenv("TOVREL_RUNTIME_DIR", keepers.c_str(), 1);
  const auto& programs = options.programs;
  const std::size_t nPrograms = programs.size();

  // 50 kept shells, each with some output on its screen; the shells of the
  // memory rounds, each with 10,000 lines of history, in folders of their
  // own: one, and eleven.
  std::vector<std::string> kept;
  if (options.start) {
    withCoreIn(dir, keepers, [&](CoreSide& core) {
      for (int i = 1; i <= kWindows * kPerWindow; ++i) {
        core.open(static_cast<std::uint64_t>(i), "", "nv$");
        core.type(static_cast<std::uint64_t>(i), fmt::format("seq 1 {}\r", 10 + i));
        core.waitFor(static_cast<std::uint64_t>(i), fmt::format("{}", 10 + i));
        kept.push_back(core.keeperOf(static_cast<std::uint64_t>(i)));
      }
    });
  }
  const std::string oneKeepers = dir + "/keepers-one";
  const std::string moreKeepers = dir + "/keepers-more";
  const std::string freshOneKeepers = dir + "/keepers-fresh-one";
  const std::string freshMoreKeepers = dir + "/keepers-fresh-more";
  std::vector<std::string> oneShell, moreShells, freshOne, freshMore;
  oneShell = makeShells(dir, oneKeepers, 1);
  if (options.memory) {
    moreShells = makeShells(dir, moreKeepers, 1 + kAddedShells);
    freshOne = makeShells(dir, freshOneKeepers, 1, false);
    freshMore = makeShells(dir, freshMoreKeepers, 1 + kAddedShells, false);
  }
  // Per program: start-up times, processor time and the stages of each round.
  // And the start of one window over the one shell of 10,000 lines, to its
  // screen: the front screen of the memory rounds, without their reading.
  std::vector<std::vector<double>> norvo(nPrograms), cpu(nPrograms), oneStart(nPrograms);
  std::vector<std::vector<Stages>> rounds(nPrograms);
  if (options.start) {
    for (int r = 0; r < kRounds; ++r) {
      for (std::size_t turn = 0; turn < nPrograms; ++turn) {
        const std::size_t p = inTurn(r, turn, nPrograms);
        writeLayout(dir + "/data/norvo/layout.json", kept);
        double used = 0;
        norvo[p].push_back(startNorvo(programs[p].path, dir, keepers, rounds[p].emplace_back(), used));
        cpu[p].push_back(used);
        writeLayout(dir + "/data/norvo/layout.json", oneShell, 1, 1, 660, 420);
        Stages ignored;
        oneStart[p].push_back(startNorvo(programs[p].path, dir, oneKeepers, ignored, used));
      }
    }
  }
  // The first prompt, norvo's and xterm's in turn.
  std::vector<std::vector<ToPrompt>> toPrompt(nPrograms);
  std::vector<std::vector<Stages>> promptRounds(nPrograms);
  std::vector<ToPrompt> xterm, bareQt;
  std::vector<Stages> bareQtRounds;
  if (options.prompt) {
    const std::string promptKeepers = dir + "/keepers-prompt";
    const auto marked = makeMarkedShell(dir, promptKeepers);
    for (int r = 0; r < options.promptRounds; ++r) {
      for (std::size_t turn = 0; turn < nPrograms; ++turn) {
        const std::size_t p = inTurn(r, turn, nPrograms);
        writeLayout(dir + "/data/norvo/layout.json", marked, 1, 1, 660, 420);
        toPrompt[p].push_back(
            norvoToPrompt(screen, programs[p].path, dir, promptKeepers, promptRounds[p].emplace_back()));
      }
      xterm.push_back(xtermToPrompt(screen, home));
      bareQt.push_back(floorToPrompt(screen, dir, bareQtRounds.emplace_back()));
    }
  }
  // Memory: one window of one shell, then that and ten windows more.
  struct Medians {
    double rss = 0, pss = 0, ms = 0;
  };
  auto footprints = [&](const std::vector<std::string>& shells, const std::string& folder, bool desks) {
    const int windows = static_cast<int>(shells.size());
    std::vector<std::vector<double>> rss(nPrograms), pss(nPrograms), ms(nPrograms);
    for (int r = 0; r < kMemoryRounds; ++r) {
      for (std::size_t turn = 0; turn < nPrograms; ++turn) {
        const std::size_t p = inTurn(r, turn, nPrograms);
        writeLayout(dir + "/data/norvo/layout.json", shells, windows, 1, 660, 420, desks);
        Stages ignored;
        double ignoredCpu = 0;
        Footprint f;
        ms[p].push_back(startNorvo(programs[p].path, dir, folder, ignored, ignoredCpu, &f, windows) / 1000);
        rss[p].push_back(f.rss);
        pss[p].push_back(f.pss);
      }
    }
    std::vector<Medians> out;
    for (std::size_t p = 0; p < nPrograms; ++p) out.push_back({median(rss[p]), median(pss[p]), median(ms[p])});
    return out;
  };
  std::vector<Medians> one, more, desks, freshOneFigures, freshMoreFigures, freshDesks;
  TmuxMemory tmuxMemoryFigures;
  if (options.memory) {
    one = footprints(oneShell, oneKeepers, false);
    more = footprints(moreShells, moreKeepers, false);
    desks = footprints(moreShells, moreKeepers, true);
    freshOneFigures = footprints(freshOne, freshOneKeepers, false);
    freshMoreFigures = footprints(freshMore, freshMoreKeepers, false);
    freshDesks = footprints(freshMore, freshMoreKeepers, true);
    tmuxMemoryFigures = tmuxMemory(dir, home);
  }
  Figures ownListing, keeperListing;
  if (options.start) {
    ownListing = timeRounds(kRounds, [&] { (void)bus::ownListed(keepers); });
    keeperListing = timeRounds(kRounds, [&] { (void)hostkeeper::listFolder(keepers); });
  }
  endShellsIn(dir);

  std::vector<double> tmux;
  if (options.start) {
    // The same shells under tmux: 10 windows of five panes.
    const std::string socket = dir + "/tmux.sock";
    std::vector<std::string> args = {"env", "-i"};
    for (auto& e : shellEnv(home)) args.push_back(e);
    for (auto a : {"tmux", "-S", socket.c_str(), "-f", "/dev/null", "new-session", "-d", "-x", "200", "-y", "50",
                   "bash", "--norc", "--noprofile"})
      args.push_back(a);
    run(args);
    for (int w = 0; w < kWindows; ++w) {
      if (w > 0) run({"tmux", "-S", socket, "new-window", "bash", "--norc", "--noprofile"});
      for (int p = 1; p < kPerWindow; ++p)
        run({"tmux", "-S", socket, "split-window", "-h", "bash", "--norc", "--noprofile"});
      run({"tmux", "-S", socket, "select-layout", "even-horizontal"});
    }
    run({"tmux", "-S", socket, "select-window", "-t", "0"});
    for (int r = 0; r < kRounds; ++r) tmux.push_back(attachTmux(socket, home));
    run({"tmux", "-S", socket, "kill-server"});
  }

  auto medianOf = [](const std::vector<ToPrompt>& rounds, double ToPrompt::*figure) {
    std::vector<double> v;
    for (const auto& r : rounds) v.push_back(r.*figure / 1000);
    return median(v);
  };
  for (std::size_t p = 0; p < nPrograms; ++p) {
    const std::string& name = programs[p].name;
    if (nPrograms > 1) fmt::print("{} ({}):\n", name, programs[p].path);
    if (options.start) {
      const double n = median(norvo[p]) / 1000;
      const double t = median(tmux) / 1000;
      fmt::print("app start, 50 kept shells in 10 windows, to the front window's screens: median {:.1f} ms "
                 "(goal under 500 ms: {})\n",
                 n, verdict(n < 500));
      fmt::print("tmux attach, 50 panes in 10 windows, to its first full screen: median {:.1f} ms\n", t);
      fmt::print("  {}'s processor time (all threads, user and system) until then: median {:.0f} ms\n", name,
                 median(cpu[p]));
      fmt::print("app start, one window with one shell of 10,000 lines of history, to its screen: median {:.1f} ms\n",
                 median(oneStart[p]) / 1000);
    }
    if (options.prompt) {
      const double n = medianOf(toPrompt[p], &ToPrompt::prompt), x = medianOf(xterm, &ToPrompt::prompt);
      fmt::print("app start to its first prompt drawn on X, one window with one kept shell (Ctrl+Shift+1 from the "
                 "hosts page): median {:.1f} ms; xterm starting bash to its prompt: median {:.1f} ms; {:.2f}x xterm (goal "
                 "at most 1.5x: {})\n",
                 n, x, n / x, verdict(n <= 1.5 * x));
      fmt::print("  to the first drawing in its window: {} median {:.1f} ms, xterm median {:.1f} ms\n", name,
                 medianOf(toPrompt[p], &ToPrompt::window), medianOf(xterm, &ToPrompt::window));
      printStages(name, promptRounds[p], "  before the first prompt:");
    }
    if (options.memory) {
      fmt::print("app memory, one window with one shell (10,000 lines of history): median {:.1f} MB resident, "
                 "{:.1f} MB proportional (goal at most 80 MB resident: {}); start to its screen: median {:.1f} ms\n",
                 one[p].rss, one[p].pss, verdict(one[p].rss <= 80), one[p].ms);
      // A terminal's cost is what a desk of it adds; a window of its own
      // adds the window's too, which the shells that wrote only their
      // prompt show apart.
      const Medians& fresh = freshOneFigures[p];
      const double perWindow = (more[p].rss - one[p].rss) / kAddedShells;
      const double perDesk = (desks[p].rss - one[p].rss) / kAddedShells;
      const double windowAlone = (freshMoreFigures[p].rss - fresh.rss) / kAddedShells;
      fmt::print("  as {} desks more in the one window: median {:.1f} MB resident; {:.2f} MB resident per added "
                 "terminal (goal at most 2 MB: {})\n",
                 kAddedShells, desks[p].rss, perDesk, verdict(perDesk <= 2));
      fmt::print("  with {} windows more, one such shell each: median {:.1f} MB resident, {:.1f} MB proportional; "
                 "{:.2f} MB per added shell with its window; start to the front screen: median {:.1f} ms\n",
                 kAddedShells, more[p].rss, more[p].pss, perWindow, more[p].ms);
      fmt::print("  the same over shells that have written only their prompt: {:.1f} MB resident with one; {:.2f} MB "
                 "per added shell with a window of its own (the window's cost), {:.2f} MB as a desk\n",
                 fresh.rss, windowAlone, (freshDesks[p].rss - fresh.rss) / kAddedShells);
    }
    if (options.start) printStages(name, rounds[p], "  in the start over 50 shells:");
  }
  if (options.prompt) {
    const double f = medianOf(bareQt, &ToPrompt::prompt), x = medianOf(xterm, &ToPrompt::prompt);
    fmt::print("the floor, a bare Qt Widgets program drawing the same prompt line as its first frame: median {:.1f} ms "
               "({:.2f}x xterm; its first drawing median {:.1f} ms)\n",
               f, f / x, medianOf(bareQt, &ToPrompt::window));
    printStages("floor", bareQtRounds, "  its stages:");
  }
  if (options.memory) {
    const TmuxMemory& t = tmuxMemoryFigures;
    fmt::print("tmux's server, one pane with the same 10,000 lines: {:.1f} MB resident; with {} windows more, one such "
               "pane each: {:.1f} MB resident; {:.2f} MB per added pane\n",
               t.one.rss, kAddedShells, t.more.rss, (t.more.rss - t.one.rss) / kAddedShells);
  }
  if (options.start)
    fmt::print("the core's listing of the 50 kept shells: median {:.1f} ms, beside the keeper's own listing of them "
               "(pane information shell by shell): median {:.1f} ms\n",
               ownListing.median() / 1000, keeperListing.median() / 1000);
  std::filesystem::remove_all(dir);
  return 0;
}

}  // namespace
}  // namespace norvo::bench

int main(int argc, char** argv) { return norvo::bench::main(argc, argv); }
