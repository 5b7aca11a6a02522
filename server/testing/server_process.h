// The real norvo-server as a child process, for tests and benchmarks: it
// listens on a free loopback port, its log goes to a file beside its data
// folder, and the operator's commands run against the same folder.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace norvo::server::testing {

struct RunResult {
  int status = -1;  // the exit status, or -1 when it did not exit
  std::string out;
  std::string err;
};

// Runs `program` with `args` to its end.
inline RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                            const std::string& scratch) {
  const std::string outPath = scratch + ".out", errPath = scratch + ".err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  RunResult result;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  auto slurp = [](const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  result.out = slurp(outPath);
  result.err = slurp(errPath);
  ::unlink(outPath.c_str());
  ::unlink(errPath.c_str());
  return result;
}

class ServerProcess {
 public:
  // `data` is the server's data folder; its log goes to `data` + ".log".
  ServerProcess(std::string program, std::string data) : program_(std::move(program)), data_(std::move(data)) {}
  ~ServerProcess() { stop(); }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // Starts the server on `listen` and waits until it listens; false (with
  // what it printed in startOutput) when it does not.
  bool start(const std::string& listen = "127.0.0.1:0") {
    stop();
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return false;
    const std::string logPath = data_ + ".log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    std::vector<std::string> all{program_, "--data", data_, "--listen", listen};
    all.insert(all.end(), extraArgs.begin(), extraArgs.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int spawned = posix_spawn(&pid_, program_.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    out_ = pipeFds[0];
    if (spawned != 0) {
      pid_ = -1;
      std::cerr << "norvo-server did not start: " << std::strerror(spawned) << std::endl;
      return false;
    }
    startOutput.clear();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[512];
      const ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) break;
      startOutput.append(buf, static_cast<std::size_t>(n));
      const auto at = startOutput.find("listening on https://");
      if (at != std::string::npos && startOutput.find('\n', at) != std::string::npos) {
        std::istringstream lines(startOutput);
        for (std::string line; std::getline(lines, line);) {
          if (auto f = line.find("fingerprint "); f != std::string::npos) fingerprint = line.substr(f + 12);
          if (auto l = line.find("listening on "); l != std::string::npos) address = line.substr(l + 13);
        }
        port = std::stoi(address.substr(address.rfind(':') + 1));
        return true;
      }
    }
    stop();
    // The server's own words, from its output and its log, are the reason a
    // test that needs it fails.
    std::cerr << "norvo-server did not start:\n" << startOutput << log() << std::endl;
    return false;
  }

  void stop(int sig = SIGTERM) {
    if (pid_ > 0) {
      ::kill(pid_, sig);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
    if (out_ >= 0) {
      ::close(out_);
      out_ = -1;
    }
  }
  void kill9() { stop(SIGKILL); }
  bool running() const { return pid_ > 0; }

  // The operator's command; its output.
  RunResult run(const std::vector<std::string>& args) const {
    std::vector<std::string> all{"--data", data_};
    all.insert(all.end(), extraArgs.begin(), extraArgs.end());
    all.insert(all.end(), args.begin(), args.end());
    return runProgram(program_, all, data_ + ".cmd");
  }
  // A new account; its enrolment code, or empty when refused.
  std::string addUser(const std::string& name, const std::string& contact = {}, const std::string& given = {},
                      const std::string& family = {}) const {
    RunResult r = run({"user", "add", name, "--contact", contact, "--given", given, "--family", family});
    if (r.status != 0) return {};
    std::string code = r.out.substr(r.out.find_last_of('\n', r.out.size() - 2) + 1);
    while (!code.empty() && code.back() == '\n') code.pop_back();
    return code;
  }
  std::string log() const {
    std::ifstream in(data_ + ".log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  const std::string& data() const { return data_; }
  pid_t pid() const { return pid_; }

  std::string address;
  std::string fingerprint;
  int port = 0;
  std::string startOutput;
  // Given to the server and to the operator's commands (a store's options).
  std::vector<std::string> extraArgs;

 private:
  std::string program_;
  std::string data_;
  pid_t pid_ = -1;
  int out_ = -1;
};

}  // namespace norvo::server::testing
