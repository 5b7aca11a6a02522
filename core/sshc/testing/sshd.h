// Tests only: a private OpenSSH server on loopback with its own config,
// host key, port and authorized_keys, started as the test runs, and a way
// to run OpenSSH's client tools as oracles beside it.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/testing/private_users.h"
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

// The account that servers started with private users know, beside the machine's.
inline constexpr const char* kTestUser = "norvo";
inline constexpr const char* kTestPassword = "hunter2 but longer";

// Where a server listens: a network namespace ("" for the test's own) and an address in it.
struct Place {
  std::string netns;
  std::string address = "127.0.0.1";
};

class Sshd {
 public:
  // `extra` comes first in the server's config, so its values win. With `privateUsers` the
  // server runs in a mount namespace of its own where /etc/passwd and
  // /etc/shadow are copies holding kTestUser too, so no account of the
  // machine changes; there `pam`, when given, is the server's PAM stack in
  // place of the machine's /etc/pam.d/sshd (the config must say UsePAM yes).
  explicit Sshd(const std::string& extra = "", const std::string& keyType = "ed25519", bool privateUsers = false,
                Place place = {}, const std::string& pam = "")
      : dir_("sshd"), place_(std::move(place)) {
    if (!pam.empty()) pam_ = dir_.write("pam_sshd", pam);
    ::mkdir("/run/sshd", 0755);  // the server's privilege-separation folder
    if (privateUsers) writeUsers();
    keyType_ = keyType;
    hostKey_ = dir_.str() + "/host_" + keyType;
    run("ssh-keygen -q -t " + keyType + " -N '' -f " + hostKey_);
    dir_.write("authorized_keys", "");
    for (int attempt = 0; attempt < 5 && pid_ <= 0; ++attempt) start(extra);
    // What sshd said is the reason a test that needs it fails.
    if (pid_ <= 0) std::cerr << "sshd did not start:\n" << log() << std::endl;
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
  // Kills the server's processes that serve connections: its children and theirs.
  void killConnections() const { signalConnections("KILL"); }
  // Sends a signal ("STOP", "CONT", ...) to those processes, theirs first.
  void signalConnections(const std::string& signal) const {
    run("for p in $(pgrep -P " + std::to_string(pid_) + "); do pkill -" + signal + " -P $p; kill -" + signal +
        " $p; done");
  }
  // Sends a signal to the listening server itself; connections it serves already go on.
  void signalServer(const std::string& signal) const { run("kill -" + signal + " " + std::to_string(pid_)); }
  int port() const { return port_; }
  // The listening server; with private users it runs in its own mount namespace.
  pid_t pid() const { return pid_; }
  std::string dir() const { return dir_.str(); }
  const base::testing::TempDir& folder() const { return dir_; }
  // The host's public key line ("type base64 comment").
  std::string publicKey() const { return run("cat " + hostKey_ + ".pub").output; }
  std::string authorizedKeys() const { return dir_.str() + "/authorized_keys"; }
  // A new host key of the same type in place of the old one. SIGHUP makes
  // the server start itself again, reading its keys; connections already
  // open keep theirs. False when it did not come back listening.
  bool replaceHostKey() {
    std::filesystem::remove(hostKey_);
    std::filesystem::remove(hostKey_ + ".pub");
    run("ssh-keygen -q -t " + keyType_ + " -N '' -f " + hostKey_);
    int listening = 0;
    {
      std::lock_guard lock(mu_);
      for (auto at = log_.find("Server listening"); at != std::string::npos; at = log_.find("Server listening", at + 1))
        ++listening;
    }
    ::kill(pid_, SIGHUP);
    return waitLog("Server listening", listening + 1);
  }
  std::string log() const {
    std::lock_guard lock(mu_);
    return log_;
  }
  // Waits until the server's log holds `text`, `times` times over; false after 30 seconds.
  bool waitLog(const std::string& text, int times = 1) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(30), [&] {
      int seen = 0;
      for (auto at = log_.find(text); at != std::string::npos && seen < times; at = log_.find(text, at + 1)) ++seen;
      return seen >= times;
    });
  }
  // Waits until the server has ended the connection from `address`: it logs
  // the client's disconnect message when one came first, else the close of
  // the transport; false after 30 seconds.
  bool waitConnectionEnded(const std::string& address) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(30), [&] {
      return log_.find("Received disconnect from " + address) != std::string::npos ||
             log_.find("Closing connection to " + address) != std::string::npos;
    });
  }

 private:
  void start(const std::string& extra) {
    port_ = freePort();
    std::string config = dir_.write("sshd_config",
                                    extra + "\nPort " + std::to_string(port_) +
                                        "\nListenAddress " + place_.address + "\nHostKey " + hostKey_ +
                                        "\nPidFile none\nUsePAM no\nStrictModes no\nAuthorizedKeysFile " +
                                        authorizedKeys() + userKeys() + "\nPasswordAuthentication no\n"
                                        "KbdInteractiveAuthentication no\n");
    std::vector<std::string> command{"/usr/sbin/sshd", "-D", "-e", "-f", config};
    if (users_) {
      std::vector<std::pair<std::string, std::string>> pam;
      if (!pam_.empty()) pam.emplace_back(pam_, "/etc/pam.d/sshd");
      command = users_->wrap(command, pam);
    } else if (!place_.netns.empty()) {
      command.insert(command.begin(), {"/usr/sbin/ip", "netns", "exec", place_.netns});
    }
    // Made before the fork: the child of a threaded test may not allocate.
    std::vector<char*> argv;
    for (auto& a : command) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(out[1], 2);
      // Not the test's own output: a server that outlives a crashed test
      // would keep ctest waiting for it to close.
      if (devNull >= 0) ::dup2(devNull, 1);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    if (devNull >= 0) ::close(devNull);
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

  // The test user's own authorized_keys also lets keys in, as a host's does.
  std::string userKeys() const { return users_ ? fmt::format(" {}/home/.ssh/authorized_keys", dir_.str()) : ""; }

  void writeUsers() {
    // The test user reads authorized_keys below the server's folder.
    ::chmod(dir_.str().c_str(), 0755);
    std::string home = dir_.str() + "/home";
    ::mkdir(home.c_str(), 0755);
    std::string hash = run(std::string("openssl passwd -6 -salt norvotest '") + kTestPassword + "'").output;
    while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r')) hash.pop_back();
    users_.emplace(dir_.str(), std::vector<base::testing::PrivateUsers::Account>{{kTestUser, 4242, home, "/bin/sh", hash}});
  }

  base::testing::TempDir dir_;
  std::optional<base::testing::PrivateUsers> users_;
  Place place_;
  std::string pam_;  // the PAM stack's file; empty for the machine's
  std::string keyType_;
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
