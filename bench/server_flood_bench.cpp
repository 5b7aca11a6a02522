// norvo-server's answers to a genuine client while others hold its
// connections, against the real server on loopback.
//
// The genuine client signs each request on a connection of its own, quiet
// first, then beside 70 TCP connections that never start TLS, 64 clients
// that send their head a byte at a time and 70 long polls (each flood spread
// over loopback addresses, under the cap of one address), then beside 200
// keep-alive clients that ask again as soon as they are answered: while
// they connect, all at once (a figure without a goal: here their TLS
// handshakes and the service's share the same cores), and once they have.
// Goals: the genuine client's p99 under 100 ms beside each flood; no
// keep-alive request left unanswered for 30 s. The keep-alive clients'
// figure is their rate of answered requests.
//
//   server_flood_bench [seconds per flood] [norvo-server program]
//
// A program named measures that build (an earlier one, say) in place of this
// tree's, for a figure beside it in the same window.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <httplib.h>

#include "base/testing/temp_dir.h"
#include "bench/support.h"
#include "server/testing/floods.h"
#include "server/testing/raw_session.h"
#include "server/testing/server_process.h"

namespace {

using namespace norvo;
using Clock = std::chrono::steady_clock;

// The genuine client's requests for `seconds` (or until `enough` says so),
// each on a new connection; a request not answered within 30 s counts as
// 30 s.
bench::Figures genuine(int port, const httplib::Headers& auth, double seconds,
                       const std::function<bool()>& enough = nullptr) {
  bench::Figures f;
  httplib::SSLClient http("127.0.0.1", port);
  http.enable_server_certificate_verification(false);
  http.set_read_timeout(30, 0);
  http.set_connection_timeout(30, 0);
  http.set_keep_alive(false);
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < end && !(enough && enough())) {
    const auto start = Clock::now();
    auto res = http.Post("/v1/me", auth, "{}", "application/json");
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    f.us.push_back(res && res->status == 200 ? us : 30e6);
  }
  return f;
}

void line(const char* what, bench::Figures f, bool goal) {
  std::printf("%-62s p50 %7.2f ms   p99 %7.2f ms   (%zu requests)%s%s\n", what, f.median() / 1000, f.p99() / 1000,
              f.us.size(), goal ? "   goal p99 < 100 ms: " : "", goal ? bench::verdict(f.p99() < 100e3) : "");
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::strtod(argv[1], nullptr) : 10.0;
  ::signal(SIGPIPE, SIG_IGN);
  base::testing::TempDir folder("server-flood-bench");
  const std::string program = argc > 2 ? argv[2] : NORVO_SERVER_PROGRAM;
  std::printf("server: %s\n", program.c_str());
  server::testing::ServerProcess server(program, (folder.path() / "data").string());
  if (!server.start()) bench::die("norvo-server did not start: " + server.startOutput + server.log());
  server::testing::RawAccount account(server, "genuine");
  if (account.token.empty()) bench::die("sign-in");
  bench::loadLine("at the start");

  line("genuine requests, quiet", genuine(server.port, account.auth, seconds), false);
  {
    server::testing::Polls polls(server.port, account.token, 70);
    server::testing::Flood flood(server.port, 70, 64, 8);
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (flood.open() < 120 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    line("genuine requests beside 70 idle, 64 slow clients, 70 long polls", genuine(server.port, account.auth, seconds),
         true);
  }
  {
    // Keep-alive clients, each asking again as soon as it is answered.
    std::atomic<long> asked{0}, unanswered{0};
    std::atomic<int> connected{0};  // clients answered at least once
    std::atomic<bool> stop{false};
    std::vector<std::jthread> clients;
    // A rate, not a count: a server that leaves the genuine client waiting
    // stretches this phase, and with it the count.
    const auto begun = Clock::now();
    for (int i = 0; i < 200; ++i) {
      clients.emplace_back([&, i] {
        bool answeredOnce = false;
        const std::string me = server::testing::request("/v1/me", "{}", account.token);
        while (!stop) {
          server::testing::RawTLS c(server.port, fmt::format("127.0.0.{}", 2 + i % 8));
          while (!stop && c.ok() && c.send(me)) {
            ++asked;
            const auto answer = c.readAnswer(std::chrono::seconds(30));
            if (!answer) {
              ++unanswered;
              break;
            }
            if (!answeredOnce) {
              answeredOnce = true;
              ++connected;
            }
            // The service ends a connection after many requests, and says so.
            if (answer->find("\r\nConnection: close") != std::string::npos) break;
          }
        }
      });
    }
    // While the 200 connect at once, their handshakes (theirs and the
    // service's, on the same cores here) come first; then they only ask.
    line("genuine requests while the 200 clients connect at once",
         genuine(server.port, account.auth, 30, [&] { return connected == 200; }), false);
    line("genuine requests beside 200 keep-alive clients", genuine(server.port, account.auth, seconds), true);
    stop = true;
    const double lasted = std::chrono::duration<double>(Clock::now() - begun).count();
    clients.clear();
    std::printf("%-62s %ld requests in %.1f s, %.0f a second, %ld unanswered within 30 s   goal none: %s\n",
                "200 keep-alive clients", asked.load(), lasted, static_cast<double>(asked.load()) / lasted,
                unanswered.load(), bench::verdict(unanswered == 0));
  }
  bench::loadLine("at the end");
  server.stop();
  return 0;
}
