// Helpers for tests that run the real keeper program: a private folder, a
// `tovrel-keeper keep` process, clients on its sockets and their replays.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "base/private_file.h"
#include "base/timer.h"
#include "engine/keeper/frame.h"
#include "engine/keeper/keeper.h"
#include "engine/keeper/kept_output.h"
#include "engine/keeper/listener.h"
#include "engine/keeper/state_files.h"

extern char** environ;

namespace norvo::keeper::test_support {

using namespace std::chrono_literals;
using base::Clock;

inline const std::string kKeeperProgram = NORVO_BINARY_DIR "/engine/cmd/tovrel-keeper/tovrel-keeper";
inline const std::string kId = "0123456789abcdef";

// Polls a condition that no event announces (a file another process makes).
inline bool eventually(const std::function<bool()>& cond, Clock::duration within = 20s) {
  const auto deadline = Clock::now() + within;
  while (!cond()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

inline bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

inline std::string slurp(const std::string& path) { return base::readFile(path).value_or(""); }

// Whether a thread of the process bears this name.
inline bool hasThread(pid_t pid, const std::string& name) {
  std::error_code ec;
  for (const auto& t : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec))
    if (slurp(t.path() / "comm") == name + "\n") return true;
  return false;
}

// A private folder for one keeper's files, removed afterwards.
struct Folder {
  std::string path;
  Folder() {
    char tmpl[] = "/tmp/norvo-keeper-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~Folder() { std::filesystem::remove_all(path); }
  std::string at(const std::string& name) const { return path + "/" + name; }
};

// One `tovrel-keeper keep` process.
struct KeeperProcess {
  pid_t pid = -1;
  std::string answer;  // the line it printed: "ready" or an error
  int status = -1;     // once it ended

  // Starts the keeper with `input` on its standard input and waits for its answer line.
  static KeeperProcess launch(const std::string& input, mode_t umaskForKeeper = 077,
                              const std::string& program = kKeeperProgram) {
    return launchCommand(input, {program, "keep"}, umaskForKeeper);
  }

  // The same with a command of its own, its first word searched in PATH.
  static KeeperProcess launchCommand(const std::string& input, const std::vector<std::string>& command,
                                     mode_t umaskForKeeper = 077) {
    ::signal(SIGPIPE, SIG_IGN);  // a keeper that is gone fails the test, not the test program
    KeeperProcess k;
    int in[2], out[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::vector<char*> argv;
    for (const auto& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    const mode_t old = ::umask(umaskForKeeper);
    int err = ::posix_spawnp(&k.pid, command.front().c_str(), &fa, nullptr, argv.data(), environ);
    ::umask(old);
    posix_spawn_file_actions_destroy(&fa);
    EXPECT_EQ(err, 0) << command.front();
    ::close(in[0]);
    ::close(out[1]);
    EXPECT_EQ(::write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    ::close(in[1]);
    char c;
    pollfd p{out[0], POLLIN, 0};
    while (::poll(&p, 1, 10000) > 0 && ::read(out[0], &c, 1) == 1 && c != '\n') k.answer += c;
    ::close(out[0]);
    return k;
  }

  static KeeperProcess launch(const Config& cfg, mode_t umaskForKeeper = 077,
                              const std::string& program = kKeeperProgram) {
    return launch(base::dumpLine(toJson(cfg)), umaskForKeeper, program);
  }

  // Waits for the process to end; false if it does not within the time.
  bool waitEnd(Clock::duration within = 20s) {
    if (pid < 0) return true;
    const bool ended = eventually(
        [&] {
          int st;
          if (::waitpid(pid, &st, WNOHANG) != pid) return false;
          status = st;
          return true;
        },
        within);
    if (ended) pid = -1;
    return ended;
  }

  ~KeeperProcess() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  KeeperProcess() = default;
  KeeperProcess(KeeperProcess&& o) noexcept : pid(std::exchange(o.pid, -1)), answer(std::move(o.answer)) {}
  KeeperProcess& operator=(KeeperProcess&& o) noexcept {
    std::swap(pid, o.pid);
    answer = std::move(o.answer);
    return *this;
  }
};

inline Config shellConfig(const Folder& f, std::vector<std::string> argv = {"sh"}) {
  Config c;
  c.socket = f.at(kId + ".sock");
  c.keeperId = kId;
  c.path = "/bin/sh";
  c.argv = std::move(argv);
  c.env = std::vector<std::string>{"PATH=/usr/bin:/bin", "PS1=$ ", "HOME=" + f.path};
  c.dir = f.path;
  c.columns = 80;
  c.rows = 24;
  return c;
}

// A client on one of the keeper's sockets.
struct Client {
  UniqueFd fd;
  std::unique_ptr<FrameReader> reader;
  Hello hello;

  static Client dial(const std::string& path) {
    Client c;
    auto fd = dialUnix(path, 2000ms);
    EXPECT_TRUE(fd) << fd.error().text();
    if (!fd) return c;
    c.fd = std::move(*fd);
    timeval tv{30, 0};  // a frame that never comes fails the test instead of hanging it
    ::setsockopt(c.fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    c.reader = std::make_unique<FrameReader>(FrameReader::forFd(c.fd.get(), kClientReadBuffer));
    return c;
  }

  base::Result<Frame> next() { return reader->readFrame(); }

  void send(FrameKind kind, std::string_view payload = {}) {
    for (const auto& f : payload.empty() ? std::vector<std::string>{*encodeFrame(kind, "")}
                                         : encodeBytes(kind, payload)) {
      sendRaw(f);
    }
  }
  void sendRaw(std::string_view bytes) {
    ASSERT_EQ(::send(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  void type(std::string_view text) { send(kFrameInput, text); }
};

// The frames of a replay, up to and including ReplayEnd.
struct Replay {
  Hello hello;
  std::string screen;  // the Screen payload sent before the segments
  std::vector<ReplayPart> parts;
  std::string output() const {
    std::string all;
    for (const auto& p : parts) all += p.out;
    return all;
  }
};

// Reads until the stream ends; true when it ended (not on a timeout).
inline bool readToEnd(Client& c) {
  for (;;) {
    auto f = c.next();
    if (!f) return f.error().text() == kEndOfStream;
  }
}

inline Replay readReplay(Client& c) {
  Replay r;
  auto first = c.next();
  EXPECT_TRUE(first && first->kind == kFrameHello);
  if (!first) return r;
  r.hello = parseRecord<Hello>(first->payload).value_or(Hello{});
  for (;;) {
    auto f = c.next();
    EXPECT_TRUE(f) << f.error().text();
    if (!f || f->kind == kFrameReplayEnd) return r;
    if (f->kind == kFrameScreen) {
      EXPECT_TRUE(r.parts.empty() && r.screen.empty()) << "a Screen after the replay began";
      r.screen = f->payload;
    } else if (f->kind == kFrameSize) {
      r.parts.push_back({*sizeOf(f->payload), ""});
    } else {
      EXPECT_EQ(f->kind, kFrameOutput);
      EXPECT_FALSE(r.parts.empty()) << "output before the first size";
      if (!r.parts.empty()) r.parts.back().out += f->payload;
    }
  }
}

// Reads live frames until the output holds `needle`; returns the output read.
inline std::string readUntil(Client& c, std::string_view needle, std::vector<Frame>* others = nullptr) {
  std::string out;
  for (;;) {
    auto f = c.next();
    if (!f) {
      ADD_FAILURE() << "no " << needle << " before " << f.error().text() << "; got: " << out.substr(0, 2000);
      return out;
    }
    if (f->kind != kFrameOutput) {
      if (others) others->push_back(std::move(*f));
      continue;
    }
    // Only the new bytes (and a needle's length before them) can complete a match.
    const std::size_t from = out.size() > needle.size() ? out.size() - needle.size() : 0;
    out += f->payload;
    if (out.find(needle, from) != std::string::npos) return out;
  }
}

// Waits until `needle` has been shown, in the replay already or live.
inline void waitShown(Client& c, const Replay& r, std::string_view needle) {
  if (r.output().find(needle) == std::string::npos) readUntil(c, needle);
}

// A keeper running a shell, with its holder attached and the prompt shown.
struct Kept {
  Folder folder;
  Config cfg;
  KeeperProcess keeper;
  Client holder;
  Replay first;

  explicit Kept(std::vector<std::string> argv = {"sh"}) : cfg(shellConfig(folder, std::move(argv))) {
    keeper = KeeperProcess::launch(cfg);
    EXPECT_EQ(keeper.answer, "ready");
    holder = Client::dial(cfg.socket);
    first = readReplay(holder);
    // Input typed before the shell's first prompt is echoed ahead of it, and
    // the prompt then lands in front of the command's first output line.
    if (cfg.argv == std::vector<std::string>{"sh"}) waitShown("$ ");
  }
  void waitShown(std::string_view needle) { test_support::waitShown(holder, first, needle); }
  std::string endRecord() const { return slurp(endPath(cfg.socket)); }
};

}  // namespace norvo::keeper::test_support
