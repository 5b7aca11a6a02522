// Tests only: a host to run things on. A loopback sshd whose test user has an
// empty home of its own, logs in with a key, and may be given another login
// shell or PATH; and a Client logged in to it.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include "core/sshc/dialer.h"
#include "core/sshc/remote.h"
#include "core/sshc/testing/sshd.h"

namespace norvo::sshc::testing {

inline constexpr uid_t kTestUid = 4242;

// Trusts every host key and declines everything else.
class Trusting final : public Declining {
 public:
  base::Result<bool> trustHostKey(const base::Context&, const KeyQuestion&) override { return true; }
};

class TestHost {
 public:
  // `extra` comes first in the server's config; `pam` is its PAM stack (see Sshd).
  explicit TestHost(const std::string& extra = "", const std::string& pam = "")
      : sshd_(extra + "\nPermitUserEnvironment yes\nAllowAgentForwarding yes\n", "ed25519", true, {}, pam) {
    if (!sshd_.running()) return;
    ::chown(home().c_str(), kTestUid, kTestUid);
    key_ = dir_.str() + "/id_ed25519";
    run("ssh-keygen -q -t ed25519 -N '' -C test -f " + key_);
    std::ofstream(sshd_.authorizedKeys(), std::ios::app) << run("cat " + key_ + ".pub").output;
    dialer_.knownHosts = std::make_shared<KnownHosts>(dir_.str() + "/known_hosts");
    dialer_.home = dir_.str();
  }

  bool running() const { return sshd_.running(); }
  Sshd& sshd() { return sshd_; }
  std::string home() const { return sshd_.dir() + "/home"; }
  // The private key the test user logs in with (its ".pub" beside it).
  std::string keyFile() const { return key_; }
  // The folder setPathWithout and addTool fill.
  std::string tools() const { return dir_.str() + "/tools"; }

  Hop hop() const {
    Hop h;
    h.name = h.host = "127.0.0.1";
    h.port = sshd_.port();
    h.user = kTestUser;
    h.identityFiles = {key_};
    h.identitiesOnly = true;
    h.knownHostsName = knownHostsName(h.host, h.port);
    h.knownHostsAddress = h.host + ":" + std::to_string(h.port);
    return h;
  }
  base::Result<std::shared_ptr<Client>> dial() {
    Trusting app;
    return dialer_.dial(base::Context::background(), {hop()}, app);
  }

  // The test user's login shell from now on. The private passwd is
  // rewritten in place, so the server's bind mount sees the change.
  void setShell(const std::string& shell) {
    std::string path = sshd_.dir() + "/passwd";
    std::stringstream all;
    all << std::ifstream(path).rdbuf();
    std::string text = all.str(), mark = std::string("\n") + kTestUser + ":";
    auto at = text.rfind(mark);
    auto end = text.find('\n', at + 1);
    auto colon = text.rfind(':', end);
    text.replace(colon + 1, end - colon - 1, shell);
    std::ofstream(path, std::ios::in | std::ios::out | std::ios::trunc) << text;
  }
  // Variables for the test user's sessions, as "NAME=value" lines; empty for none.
  void setEnvironment(const std::string& lines) {
    std::string ssh = home() + "/.ssh";
    std::filesystem::remove_all(ssh);
    if (lines.empty()) return;
    std::filesystem::create_directories(ssh);
    std::ofstream(ssh + "/environment") << lines;
    ::chown(ssh.c_str(), kTestUid, kTestUid);
  }
  // The PATH of the test user's sessions: a folder of every program in
  // /usr/bin but `without`, and the tools added since. Empty `without`
  // restores the server's PATH.
  void setPathWithout(const std::set<std::string>& without) {
    std::filesystem::remove_all(tools());
    if (without.empty()) return setEnvironment("");
    std::filesystem::create_directories(tools());
    ::chmod(dir_.str().c_str(), 0755);
    for (const auto& e : std::filesystem::directory_iterator("/usr/bin")) {
      std::string name = e.path().filename().string();
      if (!without.contains(name)) std::filesystem::create_symlink(e.path(), tools() + "/" + name);
    }
    setEnvironment("PATH=" + tools() + "\n");
  }
  // A shell script of the test's own on that PATH, in place of the program of that name.
  void addTool(const std::string& name, const std::string& body) {
    if (!std::filesystem::exists(tools())) setPathWithout({name});
    std::string path = tools() + "/" + name;
    std::filesystem::remove(path);
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
  }
  // Empties the home folder and restores the login shell and environment.
  // A keeper that ends meanwhile may still be removing its own files, so
  // entries that vanish under the removal are taken again.
  void reset() {
    for (int round = 0; round < 50; ++round) {
      std::error_code ec, failed;
      for (const auto& e : std::filesystem::directory_iterator(home(), ec)) {
        std::filesystem::remove_all(e.path(), ec);
        if (ec) failed = ec;
      }
      if (!failed) break;
    }
    std::filesystem::remove_all(tools());
    setShell("/bin/sh");
  }
  // Runs a shell command as root on this machine (the host's files are here).
  static Ran sh(const std::string& command) { return run(command); }

 private:
  base::testing::TempDir dir_{"host"};
  Sshd sshd_;
  std::string key_;
  Dialer dialer_;
};

}  // namespace norvo::sshc::testing
