// Tests only: a private OpenSSH server on loopback with its own config,
// host key, port and authorized_keys, started as the test runs, and a way
// to run OpenSSH's client tools as oracles beside it.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "base/testing/temp_dir.h"

namespace norvo::sshc::testing {

struct Ran {
  int status = -1;  // the exit code, or -1
  std::string output;
};

// Runs a shell command, its standard error joined to its output.
inline Ran run(const std::string& command) {
  Ran ran;
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return ran;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) ran.output.append(buf, n);
  int status = ::pclose(p);
  ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ran;
}

// A TCP port on 127.0.0.1 that nothing listened on a moment ago.
inline int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

class Sshd {
 public:
  // `extra` is appended to the server's config.
  explicit Sshd(const std::string& extra = "", const std::string& keyType = "ed25519") : dir_("sshd") {
    ::mkdir("/run/sshd", 0755);  // the server's privilege-separation folder
    hostKey_ = dir_.str() + "/host_" + keyType;
    run("ssh-keygen -q -t " + keyType + " -N '' -f " + hostKey_);
    dir_.write("authorized_keys", "");
    for (int attempt = 0; attempt < 5 && pid_ <= 0; ++attempt) start(extra);
  }
  ~Sshd() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (reader_.joinable()) reader_.join();
  }
  Sshd(const Sshd&) = delete;
  Sshd& operator=(const Sshd&) = delete;

  bool running() const { return pid_ > 0; }
  int port() const { return port_; }
  std::string dir() const { return dir_.str(); }
  const base::testing::TempDir& folder() const { return dir_; }
  // The host's public key line ("type base64 comment").
  std::string publicKey() const { return run("cat " + hostKey_ + ".pub").output; }
  std::string authorizedKeys() const { return dir_.str() + "/authorized_keys"; }
  std::string log() const {
    std::lock_guard lock(mu_);
    return log_;
  }
  // Waits until the server's log holds `text`; false after 30 seconds.
  bool waitLog(const std::string& text) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return log_.find(text) != std::string::npos; });
  }

 private:
  void start(const std::string& extra) {
    port_ = freePort();
    std::string config = dir_.write("sshd_config",
                                    "Port " + std::to_string(port_) +
                                        "\nListenAddress 127.0.0.1\nHostKey " + hostKey_ +
                                        "\nPidFile none\nUsePAM no\nStrictModes no\nAuthorizedKeysFile " +
                                        authorizedKeys() + "\nPasswordAuthentication no\n"
                                        "KbdInteractiveAuthentication no\n" + extra + "\n");
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(out[1], 2);
      ::execl("/usr/sbin/sshd", "/usr/sbin/sshd", "-D", "-e", "-f", config.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    if (reader_.joinable()) reader_.join();
    {
      std::lock_guard lock(mu_);
      ended_ = false;
    }
    reader_ = std::thread([this, fd = out[0]] {
      char buf[4096];
      ssize_t n;
      while ((n = ::read(fd, buf, sizeof buf)) > 0) {
        std::lock_guard lock(mu_);
        log_.append(buf, static_cast<std::size_t>(n));
        cv_.notify_all();
      }
      ::close(fd);
      std::lock_guard lock(mu_);
      ended_ = true;
      cv_.notify_all();
    });
    // The server says it listens before it accepts: wait for that line, or
    // for its exit (a port taken meanwhile).
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return ended_ || log_.find("Server listening") != std::string::npos; });
    if (log_.find("Server listening") == std::string::npos) {
      lock.unlock();
      ::waitpid(pid, nullptr, 0);
      return;
    }
    pid_ = pid;
  }

  base::testing::TempDir dir_;
  std::string hostKey_;
  std::string log_;  // mu_
  int port_ = 0;
  pid_t pid_ = -1;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool ended_ = false;  // mu_
  std::thread reader_;
};

}  // namespace norvo::sshc::testing
