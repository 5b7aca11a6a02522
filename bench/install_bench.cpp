// Putting the keeper on a host, beside OpenSSH doing the same work against
// the same sshd in the same run: a first install for a fresh user (an empty
// home) beside `ssh host 'gzip -dc > f' < tovrel-keeper-linux-amd64.gz`, and
// `ensure` with the build present beside `ssh host true`. Both sides log in
// with the same key and include their login, and both go through one
// counting relay on loopback, which gives the bytes each side sent.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/support.h"
#include "core/install/install.h"
#include "core/sshc/dialer.h"
#include "core/sshc/testing/host.h"

namespace norvo::bench {
namespace {

constexpr int kInstallRuns = 10;
constexpr int kPresentRuns = 30;

// Passes loopback connections on to `target`, counting the bytes each way.
class CountingRelay {
 public:
  explicit CountingRelay(int target) : target_(target) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 16) != 0)
      die("relay: cannot listen");
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    std::thread([this] {
      for (int client; (client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;)
        std::thread([this, client] { pass(client); }).detach();
    }).detach();
  }
  int port() const { return port_; }
  // Bytes from the client to the server since the last call.
  std::uint64_t takeSent() { return sent_.exchange(0); }

 private:
  void pass(int client) {
    int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(target_));
    if (::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(client);
      ::close(server);
      return;
    }
    bool open[2] = {true, true};  // client to server, server to client
    char buf[65536];
    while (open[0] || open[1]) {
      pollfd p[2] = {{client, static_cast<short>(open[0] ? POLLIN : 0), 0},
                     {server, static_cast<short>(open[1] ? POLLIN : 0), 0}};
      if (::poll(p, 2, -1) < 0) break;
      for (int side = 0; side < 2; ++side) {
        if (!open[side] || (p[side].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        const int from = side == 0 ? client : server, to = side == 0 ? server : client;
        const ssize_t n = ::read(from, buf, sizeof buf);
        if (n <= 0) {
          open[side] = false;
          ::shutdown(to, SHUT_WR);
          continue;
        }
        if (side == 0) sent_ += static_cast<std::uint64_t>(n);
        for (ssize_t done = 0; done < n;) {
          const ssize_t w = ::write(to, buf + done, static_cast<std::size_t>(n - done));
          if (w <= 0) {
            open[0] = open[1] = false;
            break;
          }
          done += w;
        }
      }
    }
    ::close(client);
    ::close(server);
  }

  int target_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<std::uint64_t> sent_{0};
};

struct Side {
  Figures time;
  std::uint64_t bytes = 0;  // sent by the client, the last round
};

void line(const char* what, Side& ours, const char* peer, Side& theirs) {
  const double o = ours.time.median(), p = theirs.time.median();
  std::printf("%-34s norvo %9.0f us %9llu B   %-18s %9.0f us %9llu B   ratio %.3f  %s\n", what, o,
              static_cast<unsigned long long>(ours.bytes), peer, p, static_cast<unsigned long long>(theirs.bytes),
              o / p, verdict(o <= 1.2 * p));
}

}  // namespace
}  // namespace norvo::bench

int main() {
  using namespace norvo;
  using namespace norvo::bench;
  ::signal(SIGPIPE, SIG_IGN);
  sshc::testing::TestHost host;
  if (!host.running()) die("sshd did not start");
  CountingRelay relay(host.sshd().port());

  const std::string build = keeperBuild(NORVO_KEEPER_PROGRAM);
  const std::string package = std::string(NORVO_HOST_KEEPERS) + "/tovrel-keeper-linux-amd64.gz";

  sshc::Hop hop = host.hop();
  hop.port = relay.port();
  sshc::Dialer dialer;
  const std::string dir = makeTempDir("install-bench");
  dialer.knownHosts = std::make_shared<sshc::KnownHosts>(dir + "/known_hosts");
  dialer.home = dir;
  auto ensure = [&](bool wantUpload) {
    sshc::testing::Trusting app;
    auto client = dialer.dial(base::Context::background(), {hop}, app);
    if (!client) die("our dial failed: " + client.error().text());
    sshc::ClientRunner runner(*client);
    auto ensured = install::ensure(runner, NORVO_HOST_KEEPERS, build);
    if (!ensured) die("ensure failed: " + ensured.error().text());
    if (ensured->uploaded != wantUpload) die(wantUpload ? "nothing was uploaded" : "the build was uploaded again");
    (*client)->close();
  };
  auto ssh = [&](const std::string& command, const std::string& input) {
    std::string line = "ssh -F /dev/null -i " + host.keyFile() +
                       " -o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o "
                       "LogLevel=ERROR -p " + std::to_string(relay.port()) + " " + sshc::testing::kTestUser +
                       "@127.0.0.1 '" + command + "'";
    if (!input.empty()) line += " < " + input;
    return run({"sh", "-c", line});
  };
  if (ssh("echo ok", "") != "ok\n") die("ssh could not log in to the same server");

  // Each round of the first install starts from an empty home.
  Side ours, theirs;
  auto fresh = [&] {
    host.reset();
    relay.takeSent();
  };
  fresh();
  ensure(true);  // warm up: page cache, the server's first fork
  for (int i = 0; i < kInstallRuns; ++i) {
    fresh();
    const auto start = std::chrono::steady_clock::now();
    ensure(true);
    ours.time.us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    ours.bytes = relay.takeSent();
    fresh();
    const auto peerStart = std::chrono::steady_clock::now();
    ssh("gzip -dc > f", package);
    theirs.time.us.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - peerStart).count());
    theirs.bytes = relay.takeSent();
  }
  line("first install, fresh user", ours, "ssh 'gzip -dc > f'", theirs);
  std::printf("%-34s %llu B\n", "the package", static_cast<unsigned long long>(std::filesystem::file_size(package)));

  fresh();
  ensure(true);
  Side present, peer;
  present.time = timeRounds(kPresentRuns, [&] { ensure(false); });
  relay.takeSent();
  ensure(false);
  present.bytes = relay.takeSent();
  peer.time = timeRounds(kPresentRuns, [&] { ssh("true", ""); });
  relay.takeSent();
  ssh("true", "");
  peer.bytes = relay.takeSent();
  line("ensure, build present", present, "ssh true", peer);
  host.reset();
  run({"rm", "-rf", dir});
  return 0;
}
