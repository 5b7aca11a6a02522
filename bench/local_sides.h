// The two sides every local-shell benchmark measures against: the core
// driven through its bare C entry points, as an app without a session would
// drive it, and tmux as a black box with a private socket and no
// configuration file. Keystrokes go kTypingGap apart, as typing comes.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench/support.h"
#include "core/cmd/norvocore/norvocore.h"
#include "corebridge/received.h"
#include "engine/keeper/spawn.h"
#include "norvo/core/v1/core.pb.h"

namespace norvo::bench {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using core::v1::AppToCore;
using core::v1::CoreToApp;

inline const std::string kKeeperProgram = NORVO_BINARY_DIR "/engine/cmd/tovrel-keeper/tovrel-keeper";
inline constexpr auto kTypingGap = 20ms;
inline constexpr const char* kPrompt = "nv$ ";

inline double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

inline std::vector<std::string> shellEnv(const std::string& home) {
  return {"PATH=/usr/bin:/bin", "TERM=xterm-256color", "HOME=" + home, std::string("PS1=") + kPrompt,
          "LANG=C.UTF-8"};
}
// ---- The core, as an app drives it ----

// The app's copy of one terminal's screen, as text per row: enough to see
// what a frame shows.
struct Screen {
  std::uint32_t rows = 0;
  std::vector<std::string> text;
  std::uint32_t cursorRow = 0;

  void apply(const terminal::v1::TerminalFrame& f) {
    if (f.start_over()) text.clear();
    if (f.rows() != rows || text.size() != f.rows()) {
      rows = f.rows();
      text.assign(rows, "");
    }
    const auto up = std::min<std::uint64_t>(f.scrolled(), rows);
    text.erase(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(up));
    text.resize(rows);
    for (const auto& row : f.changed_rows()) {
      if (row.index() >= rows) continue;
      std::string line;
      for (const auto& run : row.line().runs()) line += run.text();
      while (!line.empty() && line.back() == ' ') line.pop_back();
      text[row.index()] = std::move(line);
    }
    cursorRow = f.cursor().row();
  }
  bool shows(const std::string& needle) const {
    return std::any_of(text.begin(), text.end(), [&](const std::string& t) { return t.find(needle) != t.npos; });
  }
};

inline void send(const AppToCore& m) {
  const std::string bytes = m.SerializeAsString();
  norvocore_send(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// The Start of a core whose shells are kept here.
inline AppToCore localStart() {
  AppToCore start;
  auto* s = start.mutable_start();
  s->set_app_name("Norvo");
  s->set_keeper_path(kKeeperProgram);
  s->set_keepers_folder("tovrel");
  s->set_keepers_override("TOVREL_RUNTIME_DIR");
  s->set_device_name("bench");
  s->set_device_id("bench-device");
  return start;
}

class CoreSide {
 public:
  explicit CoreSide(const std::string& dir, const AppToCore& start = localStart()) : dir_(dir) {
    acker_ = std::thread([this] { ackLoop(); });
    norvocore_start(&CoreSide::callback, this);
    send(start);
    waitUntil([&] { return ready_; }, "ready");
  }
  ~CoreSide() {
    norvocore_stop();
    {
      std::lock_guard lock(mu_);
      quit_ = true;
      cv_.notify_all();
    }
    acker_.join();
  }

  // Opens a bash (or adopts a kept one) as terminal `id` and waits for its
  // screen to show `until`; the time that took.
  Clock::duration open(std::uint64_t id, const std::string& adopt, const std::string& until) {
    AppToCore m;
    auto* o = m.mutable_open_local();
    o->set_terminal_id(id);
    o->set_columns(80);
    o->set_rows(24);
    if (adopt.empty()) {
      for (const char* a : {"/bin/bash", "--norc", "--noprofile"}) o->add_argv(a);
      (*o->mutable_environment())["PS1"] = kPrompt;
    } else {
      o->set_adopt(adopt);
    }
    return openWith(id, m, until);
  }
  // Sends `open` (of terminal `id`) and waits for its screen to show
  // `until`; the time that took.
  Clock::duration openWith(std::uint64_t id, const AppToCore& open, const std::string& until) {
    {
      std::lock_guard lock(mu_);
      awaited_[id] = until;
      openedAt_ = Clock::now();
    }
    const auto start = Clock::now();
    send(open);
    Clock::time_point shown;
    waitUntil(
        [&] {
          auto it = shownAt_.find(id);
          if (it == shownAt_.end()) return false;
          shown = it->second;
          return true;
        },
        "terminal " + std::to_string(id) + " shows " + until);
    return shown - start;
  }
  // CPU seconds spent so far in the callback, decoding and applying what
  // the core sent, on the core's threads.
  double callbackCpu() const { return static_cast<double>(callbackCpu_.load()) / 1e9; }
  // Frames received so far, and the history lines they appended.
  struct FrameCount {
    std::uint64_t frames = 0;
    std::uint64_t historyLines = 0;
  };
  FrameCount frameCount() {
    std::lock_guard lock(mu_);
    return frameCount_;
  }
  std::string keeperOf(std::uint64_t id) {
    std::lock_guard lock(mu_);
    return keepers_[id];
  }
  void type(std::uint64_t id, const std::string& text) {
    AppToCore m;
    m.mutable_input()->set_terminal_id(id);
    m.mutable_input()->set_text(text);
    send(m);
  }
  void waitFor(std::uint64_t id, const std::string& text) {
    waitUntil([&] { return screens_[id].shows(text); }, "terminal shows " + text);
  }
  // Types `text` and waits for the frame that shows `until`; the time from
  // the keystrokes to that frame.
  Clock::duration typeUntil(std::uint64_t id, const std::string& text, const std::string& until,
                            Clock::duration patience = 30s) {
    {
      std::lock_guard lock(mu_);
      awaited_[id] = until;
      shownAt_.erase(id);
    }
    const auto start = Clock::now();
    type(id, text);
    Clock::time_point shown;
    waitUntil(
        [&] {
          auto it = shownAt_.find(id);
          if (it == shownAt_.end()) return false;
          shown = it->second;
          return true;
        },
        "terminal " + std::to_string(id) + " shows " + until, patience);
    return shown - start;
  }
  // Detaches, or closes the shell for good.
  void end(std::uint64_t id, bool hangUp) {
    AppToCore m;
    if (hangUp) m.mutable_close()->set_terminal_id(id);
    else m.mutable_detach()->set_terminal_id(id);
    send(m);
    waitUntil([&] { return closed_.count(id) > 0; }, "closed");
  }

  // One keystroke until the frame whose cursor row reads `expect`.
  double echoOnce(std::uint64_t id, const std::string& key, const std::string& expect) {
    {
      std::lock_guard lock(mu_);
      watchID_ = id;
      watchRow_ = expect;
      watchSeen_ = false;
    }
    const auto start = Clock::now();
    type(id, key);
    Clock::time_point seen;
    waitUntil(
        [&] {
          seen = watchAt_;
          return watchSeen_;
        },
        "the echo of " + key);
    return micros(seen - start);
  }

 private:
  static void callback(void* context, const unsigned char* data, unsigned long length) {
    const auto now = Clock::now();
    const std::uint64_t cpu = threadCpuNanoseconds();
    auto* self = static_cast<CoreSide*>(context);
    {
      // Decoded as the app's bridge decodes: into a message its pool kept.
      auto m = self->received_.decode(std::string_view(reinterpret_cast<const char*>(data), length));
      if (!m) return;
      std::lock_guard lock(self->mu_);
      self->receive(**m, now);
      self->cv_.notify_all();
    }
    self->callbackCpu_ += threadCpuNanoseconds() - cpu;
  }
  static std::uint64_t threadCpuNanoseconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000u + static_cast<std::uint64_t>(ts.tv_nsec);
  }
  void receive(const CoreToApp& m, Clock::time_point now) {
    if (m.has_ready()) ready_ = true;
    // NORVO_BENCH_STAGES=1 prints each progress line with the time since
    // its open began, to see which step of an open takes the time.
    static const bool stages = std::getenv("NORVO_BENCH_STAGES") != nullptr;
    if (stages && m.has_connect_progress())
      std::fprintf(stderr, "  %4.0f ms  %s\n",
                   std::chrono::duration<double, std::milli>(now - openedAt_).count(),
                   m.connect_progress().line().c_str());
    if (stages && m.has_opened())
      std::fprintf(stderr, "  %4.0f ms  Opened\n", std::chrono::duration<double, std::milli>(now - openedAt_).count());
    if (m.has_opened()) keepers_[m.opened().terminal_id()] = m.opened().keeper_id();
    if (m.has_closed()) closed_.insert(m.closed().terminal_id());
    if (m.has_event() && !m.event().open_failed().empty()) die("open failed: " + m.event().open_failed());
    if (!m.has_frame()) return;
    const auto& f = m.frame();
    ++frameCount_.frames;
    frameCount_.historyLines += static_cast<std::uint64_t>(f.history_append_size());
    Screen& screen = screens_[f.terminal_id()];
    screen.apply(f);
    if (auto it = awaited_.find(f.terminal_id()); it != awaited_.end() && screen.shows(it->second)) {
      shownAt_[f.terminal_id()] = now;
      awaited_.erase(it);
    }
    acks_.emplace_back(f.terminal_id(), f.seq());
    if (f.terminal_id() == watchID_ && !watchSeen_ && screen.cursorRow < screen.text.size() &&
        screen.text[screen.cursorRow] == watchRow_) {
      watchSeen_ = true;
      watchAt_ = now;
    }
  }
  // The app acknowledges each frame from a thread of its own, as it must
  // not call the core from inside the callback.
  void ackLoop() {
    std::unique_lock lock(mu_);
    for (;;) {
      cv_.wait(lock, [&] { return quit_ || !acks_.empty(); });
      if (quit_) return;
      auto [id, seq] = acks_.front();
      acks_.pop_front();
      lock.unlock();
      AppToCore ack;
      ack.mutable_ack()->set_terminal_id(id);
      ack.mutable_ack()->set_seq(seq);
      send(ack);
      lock.lock();
    }
  }
  void waitUntil(const std::function<bool()>& done, const std::string& what, Clock::duration patience = 30s) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, patience, done)) die("no " + what);
  }

  std::string dir_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool ready_ = false;
  bool quit_ = false;
  std::map<std::uint64_t, Screen> screens_;
  std::map<std::uint64_t, std::string> awaited_;  // what open() waits to see
  std::map<std::uint64_t, Clock::time_point> shownAt_;  // when the copy first showed it
  std::map<std::uint64_t, std::string> keepers_;
  std::set<std::uint64_t> closed_;
  std::deque<std::pair<std::uint64_t, std::uint64_t>> acks_;
  std::uint64_t watchID_ = 0;
  std::string watchRow_;
  bool watchSeen_ = false;
  Clock::time_point watchAt_;
  Clock::time_point openedAt_;
  std::thread acker_;
  std::atomic<std::uint64_t> callbackCpu_ = 0;  // nanoseconds
  FrameCount frameCount_;
  corebridge::ReceivedPool received_;  // the core's callback's only
};

// ---- tmux ----

// Reads until `needle` has come; dies when nothing comes for 30 s.
inline void waitForText(int fd, std::string_view needle) {
  if (!readUntil(fd, needle)) die("tmux said nothing of " + std::string(needle));
}

class TmuxSide {
 public:
  TmuxSide(const std::string& dir, const std::string& home) : socket_(dir + "/tmux.sock"), home_(home) {
    std::vector<std::string> args = {"env", "-i"};
    for (auto& e : shellEnv(home_)) args.push_back(e);
    for (auto a : {"tmux", "-S", socket_.c_str(), "-f", "/dev/null", "new-session", "-d", "-x", "80", "-y", "24",
                   "bash", "--norc", "--noprofile"})
      args.push_back(a);
    run(args);
    run({"tmux", "-S", socket_, "set", "-g", "status", "off"});
  }
  ~TmuxSide() {
    detach();
    run({"tmux", "-S", socket_, "kill-server"});
  }

  // Starts a client and waits until it has drawn `until`; the time that took.
  Clock::duration attach(const std::string& until) {
    const auto start = Clock::now();
    auto p = keeper::spawnOnPty({"/usr/bin/tmux", {"tmux", "-S", socket_, "attach"}, "", shellEnv(home_), {80, 24}});
    if (!p) die(p.error().text());
    client_ = std::move(*p);
    waitForText(client_.master.get(), until);
    return Clock::now() - start;
  }
  void detach() {
    if (client_.pid <= 0) return;
    ::kill(client_.pid, SIGTERM);
    ::waitpid(client_.pid, nullptr, 0);
    client_.master.reset();
    client_.pid = -1;
  }
  void type(const std::string& text) { (void)!::write(client_.master.get(), text.data(), text.size()); }
  // Runs a tmux command against this server (e.g. {"new-window", "ssh ..."}).
  void command(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"tmux", "-S", socket_};
    all.insert(all.end(), args.begin(), args.end());
    run(all);
  }
  void waitFor(const std::string& text) { waitForText(client_.master.get(), text); }
  void settle(Clock::duration quiet = 200ms) { bench::settle(client_.master.get(), quiet); }

  double echoOnce(const std::string& key) {
    const auto start = Clock::now();
    type(key);
    waitForText(client_.master.get(), key);
    return micros(Clock::now() - start);
  }

 private:
  std::string socket_;
  std::string home_;
  keeper::PtyProcess client_;
};
}  // namespace norvo::bench
