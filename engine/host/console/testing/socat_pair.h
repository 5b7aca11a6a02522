// Tests only: two connected pseudo-terminals made by socat, standing in for a
// serial adapter ("a") and the device at the other end of its cable ("b").
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

extern char** environ;

namespace norvo::console::testing {

class SocatPair {
 public:
  SocatPair() {
    std::string pattern = (std::filesystem::temp_directory_path() / "socat-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    ::chmod(dir_.c_str(), 0755);  // a test's other users reach the links too
    a = dir_ + "/A";
    b = dir_ + "/B";
    const std::string left = "pty,raw,echo=0,link=" + a, right = "pty,raw,echo=0,link=" + b;
    const char* argv[] = {"socat", "-d", "-d", left.c_str(), right.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         pid_ > 0 && !(std::filesystem::exists(a) && std::filesystem::exists(b)) &&
         std::chrono::steady_clock::now() < deadline;)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~SocatPair() {
    end();
    if (bFd_ >= 0) ::close(bFd_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  SocatPair(const SocatPair&) = delete;
  SocatPair& operator=(const SocatPair&) = delete;

  bool ready() const { return pid_ > 0 && std::filesystem::exists(a) && std::filesystem::exists(b); }
  // Ends socat: both pseudo-terminals go, as a pulled adapter does.
  void end() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // The far end, opened once.
  int far() {
    if (bFd_ < 0) bFd_ = ::open(b.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    return bFd_;
  }
  // What reaches the far end until `want` bytes came or `within` passed.
  std::string readFar(std::size_t want, std::chrono::milliseconds within = std::chrono::seconds(10)) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (got.size() < want) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{far(), POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buf[4096];
      const ssize_t n = ::read(far(), buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }

  std::string a;
  std::string b;

 private:
  std::string dir_;
  pid_t pid_ = -1;
  int bFd_ = -1;
};

}  // namespace norvo::console::testing
