// Walking a tree of 10,000 folders over SFTP with 8 workers and with 1,
// beside `ssh host find` of the same tree as the floor, in one run. The
// sshd sits in a network namespace of its own, joined to this one by a veth
// pair, and every byte between client and server is held back 10 ms each
// way, so each SFTP round trip costs what a nearby real host's does. This
// machine's kernel has no netem queue, so a relay here does the holding:
// it reads each direction's bytes as they come and writes each chunk on 10
// ms after it was read, in order.
//
// Goal: 8 workers at least 5 times faster than 1.
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "bench/support.h"
#include "core/files/host.h"
#include "core/sshc/dialer.h"
#include "core/sshc/testing/host.h"
#include "core/sshc/testing/namespaces.h"

namespace norvo::bench {
namespace {

constexpr int kTop = 99;       // folders below the root
constexpr int kEach = 100;     // folders below each of those
constexpr int kFolders = 1 + kTop + kTop * kEach;
constexpr auto kDelay = std::chrono::milliseconds(10);

// Copies `from` to `to`, each chunk written kDelay after it was read.
void delayed(int from, int to) {
  using Clock = std::chrono::steady_clock;
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::pair<Clock::time_point, std::string>> held;
  bool ended = false;
  std::thread writer([&] {
    for (;;) {
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return ended || !held.empty(); });
      if (held.empty()) break;
      auto [due, bytes] = std::move(held.front());
      held.pop_front();
      lock.unlock();
      std::this_thread::sleep_until(due);
      for (std::size_t at = 0; at < bytes.size();) {
        const ssize_t n = ::send(to, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
      }
    }
    ::shutdown(to, SHUT_WR);
  });
  char buf[65536];
  for (ssize_t n; (n = ::recv(from, buf, sizeof buf, 0)) > 0;) {
    std::lock_guard lock(mu);
    held.emplace_back(Clock::now() + kDelay, std::string(buf, static_cast<std::size_t>(n)));
    cv.notify_one();
  }
  {
    std::lock_guard lock(mu);
    ended = true;
  }
  cv.notify_one();
  writer.join();
}

// A relay on 127.0.0.1 to `address`:`port` that delays both directions.
int startRelay(const std::string& address, int port) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 8) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    die("the relay cannot listen");
  std::thread([listener, address, port] {
    for (int client; (client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
      const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in s{};
      s.sin_family = AF_INET;
      s.sin_port = htons(static_cast<std::uint16_t>(port));
      ::inet_pton(AF_INET, address.c_str(), &s.sin_addr);
      if (::connect(server, reinterpret_cast<sockaddr*>(&s), sizeof s) != 0) die("the relay cannot reach the sshd");
      std::thread([client, server] { delayed(client, server); }).detach();
      std::thread([client, server] { delayed(server, client); }).detach();
    }
  }).detach();
  return ntohs(a.sin_port);
}

}  // namespace
}  // namespace norvo::bench

int main() {
  using namespace norvo;
  using namespace norvo::bench;
  namespace fs = std::filesystem;
  static_assert(kFolders == 10000);
  const std::string here = makeTempDir("folder-walk-bench");
  const std::string tree = here + "/tree";
  for (int i = 0; i < kTop; ++i)
    for (int j = 0; j < kEach; ++j) fs::create_directories(tree + "/" + std::to_string(i) + "/" + std::to_string(j));

  sshc::testing::Namespaces namespaces;
  const std::string ns = namespaces.add("walk");
  const std::string address = namespaces.link("", ns, 1);
  sshc::testing::Sshd sshd("Subsystem sftp /usr/lib/openssh/sftp-server\nPermitRootLogin prohibit-password\n",
                           "ed25519", false, {ns, address});
  if (!sshd.running()) die("sshd did not start: " + sshd.log());
  const int relay = startRelay(address, sshd.port());
  const std::string key = here + "/id";
  run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "bench", "-f", key});
  fs::copy_file(key + ".pub", sshd.authorizedKeys(), fs::copy_options::overwrite_existing);

  sshc::Dialer dialer;
  dialer.knownHosts = std::make_shared<sshc::KnownHosts>(here + "/known_hosts");
  dialer.home = here;
  sshc::Hop hop;
  hop.name = hop.host = "127.0.0.1";
  hop.port = relay;
  hop.user = "root";
  hop.identityFiles = {key};
  hop.identitiesOnly = true;
  hop.knownHostsName = sshc::knownHostsName(hop.host, hop.port);
  hop.knownHostsAddress = hop.host + ":" + std::to_string(hop.port);
  sshc::testing::Trusting app;
  auto client = dialer.dial(norvo::base::Context::background(), {hop}, app);
  if (!client) die("dial: " + client.error().text());
  auto host = files::Host::open(*client);
  if (!host) die("open: " + host.error().text());

  auto walk = [&](int workers) {
    std::atomic<int> seen = 0;
    auto walked = (*host)->walk(norvo::base::Context::background(), tree, false,
                                [&](const std::string&, const std::vector<files::FileStatus>&) {
                                  ++seen;
                                  return true;
                                }, workers);
    if (!walked) die("walk: " + walked.error().text());
    if (seen != kFolders) die("the walk saw " + std::to_string(seen) + " folders");
  };
  auto find = [&] {
    const std::string out =
        run({"ssh", "-F", "/dev/null", "-i", key, "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=no", "-o",
             "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR", "-p", std::to_string(relay),
             "root@127.0.0.1", "find " + tree + " -type d | wc -l"});
    if (std::stoi(out) != kFolders) die("find saw " + out);
  };
  // One round each: a walk with one worker takes minutes.
  Figures eight = timeRounds(1, [&] { walk(8); });
  Figures one = timeRounds(1, [&] { walk(1); });
  Figures floor = timeRounds(3, find);
  (*host)->close();
  (*client)->close();

  std::printf("walk of %d folders over SFTP, %lld ms each way\n", kFolders, static_cast<long long>(kDelay.count()));
  std::printf("%-22s %10.0f ms\n", "8 workers", eight.median() / 1000);
  std::printf("%-22s %10.0f ms\n", "1 worker", one.median() / 1000);
  std::printf("%-22s %10.0f ms   (the floor: one command on the host)\n", "ssh host find", floor.median() / 1000);
  const double speedup = one.median() / eight.median();
  std::printf("8 workers are %.1f times faster than 1 (goal: at least 5)  %s\n", speedup, verdict(speedup >= 5));
  run({"rm", "-rf", here});
  return 0;
}
