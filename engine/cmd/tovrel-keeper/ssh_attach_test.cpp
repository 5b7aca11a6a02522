// `attach` as a client on another host runs it: through a real OpenSSH
// server on loopback, started here with its own configuration and keys.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <fstream>

#include "engine/cmd/tovrel-keeper/test_support.h"

namespace norvo::tovrelkeeper {
namespace {

using namespace testing;
using ::testing::HasSubstr;

// Runs a tool to its end; its standard output, or nothing when it failed.
std::optional<std::string> tool(std::vector<std::string> argv, const std::vector<std::string>& env = {}) {
  Ran r = runCommand(std::move(argv), env);
  if (r.status != 0) {
    ADD_FAILURE() << r.err;
    return std::nullopt;
  }
  return std::move(r.out);
}

int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    addr.sin_port = 0;
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Reads lines from `fd` until one holds `text`; false at the end of the stream or the deadline.
bool readUntil(int fd, const std::string& text, std::string& seen) {
  const auto deadline = Clock::now() + kWait;
  while (seen.find(text) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    char buf[1024];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    seen.append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

// An OpenSSH server on 127.0.0.1 that lets the current user in with one key.
class SshServer {
 public:
  SshServer() {
    const passwd* account = ::getpwuid(::getuid());
    user_ = account != nullptr ? account->pw_name : "";
    if (!tool({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "host", "-f", dir_.at("host_key")}) ||
        !tool({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "norvo-test-client", "-f", dir_.at("client_key")}))
      return;
    fs::copy_file(dir_.at("client_key.pub"), dir_.at("authorized_keys"));
    // The server's privilege separation needs this folder when it runs as root.
    if (::geteuid() == 0) ::mkdir("/run/sshd", 0755);
    for (int attempt = 0; attempt < 3 && !ready_; ++attempt) listen();
  }
  ~SshServer() {
    if (sshd_.pid > 0) {
      ::kill(sshd_.pid, SIGTERM);
      sshd_.wait();
    }
  }

  bool ready() const { return ready_; }
  std::string log() const { return log_; }

  // The ssh client's arguments that run `command` on this server.
  std::vector<std::string> ssh(const std::string& command, bool forwardAgent = false) const {
    return {"ssh", "-F", "/dev/null", "-T", forwardAgent ? "-A" : "-a", "-p", std::to_string(port_), "-i",
            dir_.at("client_key"), "-o", "BatchMode=yes", "-o", "IdentitiesOnly=yes", "-o",
            "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR",
            user_ + "@127.0.0.1", command};
  }
  std::string at(const std::string& name) const { return dir_.at(name); }

 private:
  void listen() {
    port_ = freePort();
    std::ofstream(dir_.at("sshd_config")) << "Port " << port_ << "\n"
                                           << "ListenAddress 127.0.0.1\n"
                                           << "HostKey " << dir_.at("host_key") << "\n"
                                           << "PidFile " << dir_.at("sshd.pid") << "\n"
                                           << "AuthorizedKeysFile " << dir_.at("authorized_keys") << "\n"
                                           << "AllowUsers " << user_ << "\n"
                                           << "PermitRootLogin prohibit-password\n"
                                           << "PubkeyAuthentication yes\n"
                                           << "PasswordAuthentication no\n"
                                           << "KbdInteractiveAuthentication no\n"
                                           << "AllowAgentForwarding yes\n"
                                           << "StrictModes no\n"
                                           << "UsePAM no\n"
                                           << "LogLevel INFO\n";
    sshd_ = Child::spawn({"/usr/sbin/sshd", "-D", "-e", "-f", dir_.at("sshd_config")}, {});
    sshd_.closeInput();
    ready_ = readUntil(sshd_.err, "Server listening on 127.0.0.1 port " + std::to_string(port_), log_);
    if (!ready_) sshd_.wait(1s);  // a port taken in between: try another
  }

  KeepersFolder dir_;  // a private temporary folder; no keepers live here
  std::string user_;
  int port_ = 0;
  Child sshd_;
  bool ready_ = false;
  std::string log_;
};

std::string shellWord(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The keeper program as the remote side runs it, in the test's keepers folder.
std::string remoteKeeper(const KeepersFolder& folder, const std::string& args) {
  return "TOVREL_RUNTIME_DIR=" + shellWord(folder.path()) + " exec " + shellWord(kProgram) +
         " " + args;
}

// The Hello comes after ssh's whole connection and login, which on a loaded
// machine can take longer than a local keeper is given to greet.
std::unique_ptr<Watch> watchOver(Child& ssh) {
  auto conn = keeper::newConn(std::make_unique<PipeStream>(ssh.out, ssh.in),
                              std::chrono::duration_cast<std::chrono::milliseconds>(kWait));
  ssh.out = ssh.in = -1;
  if (!conn) {
    ADD_FAILURE() << conn.error().text();
    return nullptr;
  }
  return std::make_unique<Watch>(std::move(*conn));
}

// One server for the suite: its keys and start-up are the slow part.
class SshAttachIntegration : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new SshServer; }
  static void TearDownTestSuite() { delete std::exchange(server_, nullptr); }
  void SetUp() override { ASSERT_TRUE(server_->ready()) << server_->log(); }
  static SshServer* server_;
};
SshServer* SshAttachIntegration::server_ = nullptr;

TEST_F(SshAttachIntegration, ClientSeesHelloReplayAndLiveOutput) {
  SshServer& server = *server_;
  KeepersFolder folder;
  const std::string id = folder.start(R"({"argv":["sh","-c","echo kept-$((6*7)); exec cat"]})");
  ASSERT_FALSE(id.empty());
  {
    auto first = keeper::dial(folder.at(id + ".sock"));
    ASSERT_TRUE(first);
    Watch w(std::move(*first));
    ASSERT_TRUE(w.waitFor("kept-42"));  // so it is in the replay below
  }

  Child ssh = Child::spawn(server.ssh(remoteKeeper(folder, "attach " + id)), {});
  auto watch = watchOver(ssh);
  ASSERT_TRUE(watch);
  EXPECT_EQ(watch->conn().hello().keeperId, id);
  ASSERT_TRUE(watch->waitReplayed());
  EXPECT_THAT(watch->replay(), HasSubstr("kept-42"));
  ASSERT_TRUE(watch->conn().input("over ssh\n"));
  EXPECT_TRUE(watch->waitFor("over ssh")) << watch->live();
  watch.reset();  // ends ssh's input: the remote relay and ssh end
  EXPECT_EQ(ssh.wait(), 0);
}

// The forwarded agent of the SSH connection reaches the kept shell through
// the keeper's agent link while the attach lasts.
TEST_F(SshAttachIntegration, ForwardedAgentReachesTheShell) {
  SshServer& server = *server_;
  const std::string agentSocket = server.at("agent.sock");
  Child agent = Child::spawn({"ssh-agent", "-D", "-a", agentSocket}, {});
  std::string said;
  ASSERT_TRUE(readUntil(agent.out, "SSH_AUTH_SOCK", said)) << said;
  ASSERT_TRUE(tool({"ssh-add", "-q", server.at("client_key")}, {"SSH_AUTH_SOCK=" + agentSocket}));

  KeepersFolder folder;
  const std::string id = folder.start(R"({"argv":["sh"],"agent":true})");
  ASSERT_FALSE(id.empty());
  Child ssh = Child::spawn(server.ssh(remoteKeeper(folder, "attach " + id + " --agent"), true),
                           {"SSH_AUTH_SOCK=" + agentSocket});
  auto watch = watchOver(ssh);
  ASSERT_TRUE(watch);
  ASSERT_TRUE(watch->conn().input("ssh-add -l; echo listed-$((1+1))\n"));
  EXPECT_TRUE(watch->waitFor("listed-2"));
  EXPECT_THAT(watch->live(), HasSubstr("norvo-test-client (ED25519)"));
  watch.reset();
  EXPECT_EQ(ssh.wait(), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder.at(id + ".agent"))));
}

}  // namespace
}  // namespace norvo::tovrelkeeper
