// What the keeper program's tests share: running the real program, a private
// keepers folder whose keepers are stopped afterwards, and a client that
// reads a keeper's frames from any byte stream.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "base/private_file.h"
#include "base/testing/process.h"
#include "engine/keeper/client_conn.h"

extern char** environ;

namespace norvo::tovrelkeeper::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

inline const std::string kProgram = TOVREL_KEEPER_PROGRAM;
inline constexpr auto kWait = 20s;

// Polls a condition that no event announces (a process another one started ending).
inline bool eventually(const std::function<bool()>& cond, Clock::duration within = kWait) {
  const auto deadline = Clock::now() + within;
  while (!cond()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// This process's environment with `changes` applied: "NAME=value" sets, "NAME" removes.
inline std::vector<std::string> environment(const std::vector<std::string>& changes) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    const auto eq = entry.find('=');
    vars[entry.substr(0, eq)] = entry;
  }
  for (const std::string& c : changes) {
    const auto eq = c.find('=');
    if (eq == std::string::npos) vars.erase(c);
    else vars[c.substr(0, eq)] = c;
  }
  std::vector<std::string> out;
  for (auto& [k, v] : vars) out.push_back(v);
  return out;
}

inline std::vector<char*> cStrings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// A child process with pipes on its standard input and output (and error).
struct Child {
  pid_t pid = -1;
  int in = -1;   // its standard input; -1 once closed
  int out = -1;  // its standard output
  int err = -1;  // its standard error

  static Child spawn(std::vector<std::string> argv, const std::vector<std::string>& envChanges) {
    ::signal(SIGPIPE, SIG_IGN);
    Child c;
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return c;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    auto env = environment(envChanges);
    auto cargv = cStrings(argv);
    auto cenv = cStrings(env);
    if (::posix_spawnp(&c.pid, argv[0].c_str(), &fa, nullptr, cargv.data(), cenv.data()) != 0) c.pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    c.in = in[1];
    c.out = out[0];
    c.err = err[0];
    return c;
  }

  void closeInput() {
    if (in >= 0) ::close(std::exchange(in, -1));
  }

  // Waits for the end; the exit status, or nothing (and the child killed) after `within`.
  std::optional<int> wait(Clock::duration within = kWait) {
    int status = 0;
    const bool ended = eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, within);
    if (!ended) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    pid = -1;
    if (!ended || !WIFEXITED(status)) return std::nullopt;
    return WEXITSTATUS(status);
  }

  ~Child() {
    closeInput();
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (out >= 0) ::close(out);
    if (err >= 0) ::close(err);
  }
  Child() = default;
  Child(Child&& o) noexcept
      : pid(std::exchange(o.pid, -1)), in(std::exchange(o.in, -1)), out(std::exchange(o.out, -1)),
        err(std::exchange(o.err, -1)) {}
  Child& operator=(Child&& o) noexcept {
    std::swap(pid, o.pid);
    std::swap(in, o.in);
    std::swap(out, o.out);
    std::swap(err, o.err);
    return *this;
  }
};

// Reads both pipes to their ends (or the deadline).
inline void drain(int out, int err, std::string& outText, std::string& errText, Clock::time_point deadline) {
  pollfd p[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
  std::string* texts[2] = {&outText, &errText};
  int open = 2;
  while (open > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0 || ::poll(p, 2, static_cast<int>(left)) <= 0) return;
    for (int i = 0; i < 2; ++i) {
      if (p[i].revents == 0) continue;
      char buf[4096];
      const ssize_t n = ::read(p[i].fd, buf, sizeof buf);
      if (n > 0) {
        texts[i]->append(buf, static_cast<std::size_t>(n));
      } else {
        p[i].fd = -1;
        --open;
      }
    }
  }
}

struct Ran {
  std::optional<int> status;  // nothing when it did not end in time
  std::string out;
  std::string err;
};

// Runs the keeper program with `args`, `input` on its standard input and its environment changed by `env`.
inline Ran run(std::vector<std::string> args, const std::string& input = "", const std::vector<std::string>& env = {}) {
  args.insert(args.begin(), kProgram);
  Child c = Child::spawn(std::move(args), env);
  std::thread writer([fd = c.in, input] {
    std::size_t done = 0;
    while (done < input.size()) {
      const ssize_t w = ::write(fd, input.data() + done, input.size() - done);
      if (w <= 0) break;
      done += static_cast<std::size_t>(w);
    }
    ::close(fd);
  });
  c.in = -1;
  Ran r;
  drain(c.out, c.err, r.out, r.err, Clock::now() + kWait);
  writer.join();
  r.status = c.wait();
  return r;
}

// Runs another program to its end, with nothing on its standard input and its environment changed by `env`.
inline Ran runCommand(std::vector<std::string> argv, const std::vector<std::string>& env = {}) {
  Child c = Child::spawn(std::move(argv), env);
  c.closeInput();
  Ran r;
  drain(c.out, c.err, r.out, r.err, Clock::now() + kWait);
  r.status = c.wait();
  return r;
}

// A private keepers folder; keepers started in it are stopped and the folder removed afterwards.
class KeepersFolder {
 public:
  KeepersFolder() {
    std::string pattern = (fs::temp_directory_path() / "tk-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~KeepersFolder() {
    std::vector<pid_t> pids;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(path_, ec)) {
      if (e.path().extension() != ".json") continue;
      const auto pid = static_cast<pid_t>(base::valueOr<std::int64_t>(readJson(e.path()), "keeper_pid", 0));
      if (pid > 0 && ::kill(pid, SIGTERM) == 0) pids.push_back(pid);
    }
    for (pid_t pid : pids) eventually([&] { return base::testing::processGone(pid); });
    fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string at(const std::string& name) const { return path_ + "/" + name; }
  // The environment change that makes the program use this folder.
  std::string env() const { return "TOVREL_RUNTIME_DIR=" + path_; }

  // A started keeper's identifier, from `start`'s answer.
  std::string start(const std::string& request) const {
    Ran r = run({"start"}, request, {env()});
    auto j = base::parseJson(r.out);
    if (r.status != 0 || !j) {
      ADD_FAILURE() << "start failed: " << r.out << r.err;
      return "";
    }
    return base::valueOr<std::string>(*j, "keeper_id", "");
  }
  // The keeper's description; null when it cannot be read.
  base::Json description(const std::string& id) const { return readJson(at(id + ".json")); }

 private:
  static base::Json readJson(const fs::path& path) {
    auto text = base::readFile(path.string());
    if (!text) return nullptr;
    auto j = base::parseJson(*text);
    return j ? *j : base::Json();
  }

  std::string path_;
};

// A keeper connection over two pipe ends (a relay's standard output and input).
class PipeStream final : public keeper::ByteStream {
 public:
  PipeStream(int readFd, int writeFd) : r_(readFd), w_(writeFd) {}
  ~PipeStream() override {
    close();
    ::close(r_);
  }
  base::Result<std::size_t> read(char* buf, std::size_t len) override {
    for (;;) {
      const ssize_t n = ::read(r_, buf, len);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return base::failErrno("read", errno);
    }
  }
  base::Status write(std::string_view data) override {
    std::lock_guard lock(mu_);
    while (!data.empty()) {
      if (w_ < 0) return base::fail("closed");
      const ssize_t n = ::write(w_, data.data(), data.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return base::failErrno("write", errno);
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }
  // Ends the input of the relay; its output then ends as the relay does.
  void close() override {
    std::lock_guard lock(mu_);
    if (w_ >= 0) ::close(std::exchange(w_, -1));
  }

 private:
  const int r_;
  int w_;
  std::mutex mu_;
};

// Everything a keeper sends on one connection, collected on a reading task.
class Watch {
 public:
  explicit Watch(std::unique_ptr<keeper::Conn> conn) : conn_(std::move(conn)) {
    reader_ = std::thread([this] {
      keeper::Events events;
      events.output = [this](std::string bytes) { change([&] { (replayed_ ? live_ : replay_) += bytes; }); };
      events.replayEnd = [this] { change([&] { replayed_ = true; }); };
      events.exit = [this](const keeper::Exit& e) { change([&] { exit_ = e; }); };
      (void)conn_->readEvents(events);
      change([&] { ended_ = true; });
    });
  }
  ~Watch() {
    conn_->close();
    reader_.join();
  }
  keeper::Conn& conn() { return *conn_; }

  // Waits until the output so far, replay and live, holds `text`.
  bool waitFor(const std::string& text) {
    return waitUntil([&] { return (replay_ + live_).find(text) != std::string::npos; });
  }
  bool waitReplayed() { return waitUntil([&] { return replayed_; }); }
  bool waitEnded() { return waitUntil([&] { return ended_; }); }
  // The program's exit code once the keeper told it; nothing before.
  std::optional<std::int64_t> waitExit() {
    if (!waitUntil([&] { return exit_.has_value(); })) return std::nullopt;
    std::lock_guard lock(mu_);
    return exit_->code;
  }
  std::string replay() {
    std::lock_guard lock(mu_);
    return replay_;
  }
  std::string live() {
    std::lock_guard lock(mu_);
    return live_;
  }

 private:
  template <class F>
  void change(F f) {
    {
      std::lock_guard lock(mu_);
      f();
    }
    cv_.notify_all();
  }
  bool waitUntil(const std::function<bool()>& cond) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kWait, cond);
  }

  std::unique_ptr<keeper::Conn> conn_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string replay_, live_;
  bool replayed_ = false;
  std::optional<keeper::Exit> exit_;
  bool ended_ = false;
  std::thread reader_;
};

}  // namespace norvo::tovrelkeeper::testing
