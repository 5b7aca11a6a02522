/*
 * Drives dialAgain and connectTCP into failures made on this machine and checks the error, the
 * number of tries, the progress lines and the time taken. An unreachable default route gives real
 * no-route failures, callbacks with made-up errors show what is not retried, and a listener with a
 * full queue keeps a connect waiting. Progress lines reach the checks through the prompter handed
 * to dialAgain.
 */
#include "core/sshc/tcp.h"

#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "core/sshc/testing/sshd.h"

namespace norvo::sshc {
namespace {

using namespace std::chrono_literals;

struct Lines : Declining, Tracer {
  void trace(int stage, const std::string& line) override { lines.push_back(std::to_string(stage) + " " + line); }
  std::vector<std::string> lines;
};

// A loopback listener whose accept queue is full, so that a further
// connect's SYN goes unanswered.
struct Full {
  int listener = -1, filler = -1;
  int port = 0;
  Full() {
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays zero here, so bind picks a free one and getsockname writes it back into this
    // struct, which the filler's connect then uses.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener, 0);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    // On Linux a backlog of 0 still admits one connection. The filler takes that place and is
    // never accepted, so the queue stays full until the destructor.
    filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::connect(filler, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  ~Full() {
    ::close(filler);
    ::close(listener);
  }
};

TEST(TcpIntegration, NoRouteIsTriedFiveTimesWithALineBeforeEachRetry) {
  // In a network namespace of its own whose default route is unreachable,
  // no packet leaves the machine and every connect fails at once.
  base::Result<int> result = -1;
  Lines prompter;
  int tries = 0;
  bool isolated = false;
  std::chrono::steady_clock::duration took{};
  // unshare moves only the calling thread, so a thread of its own keeps the other tests on the
  // machine's network. The shell commands it starts inherit the new namespace.
  std::thread([&] {
    if (::unshare(CLONE_NEWNET) != 0) return;
    if (testing::run("ip link set lo up && ip route add unreachable default").status != 0) return;
    isolated = true;
    auto ctx = base::Context::background();
    auto t0 = std::chrono::steady_clock::now();
    result = dialAgain(ctx, prompter, "10.9.8.7:22", [&] {
      ++tries;
      return connectTCP(ctx, "10.9.8.7:22", 5s);
    });
    took = std::chrono::steady_clock::now() - t0;
  }).join();
  // Checked after the join and outside the lambda, where a skip would leave only the lambda.
  if (!isolated) GTEST_SKIP() << "no network namespace can be made here";
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().findCode(EHOSTUNREACH), nullptr) << result.error().text();
  // One first try and four retries.
  EXPECT_EQ(tries, 5);
  const std::string line = "1 No route to 10.9.8.7:22 yet; the network may still be coming up (after a wake, or on "
                           "joining a network). Trying again in ";
  EXPECT_THAT(prompter.lines,
              ::testing::ElementsAre(line + "250 ms", line + "500 ms", line + "1000 ms", line + "2000 ms"));
  // The waits alone add up to 250 + 500 + 1000 + 2000 = 3750 ms.
  EXPECT_GE(took, 3750ms);
}

TEST(TcpIntegration, OtherFailuresAndSlowFailuresAreNotRetried) {
  Lines prompter;
  int tries = 0;
  auto refused = dialAgain(base::Context::background(), prompter, "x", [&]() -> base::Result<int> {
    ++tries;
    return std::unexpected(base::Error::fromErrno("connecting", ECONNREFUSED));
  });
  EXPECT_FALSE(refused);
  EXPECT_EQ(tries, 1);
  tries = 0;
  auto slow = dialAgain(base::Context::background(), prompter, "x", [&]() -> base::Result<int> {
    ++tries;
    std::this_thread::sleep_for(1100ms);  // stands for a connect that took long to fail
    return std::unexpected(base::Error::fromErrno("connecting", EHOSTUNREACH));
  });
  EXPECT_FALSE(slow);
  EXPECT_EQ(tries, 1);
  EXPECT_TRUE(prompter.lines.empty());
}

TEST(TcpIntegration, ConnectTimeoutAndCancelBoundAnUnansweredConnect) {
  Full full;
  const std::string address = "127.0.0.1:" + std::to_string(full.port);
  auto t0 = std::chrono::steady_clock::now();
  auto timedOut = connectTCP(base::Context::background(), address, 1s);
  auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_FALSE(timedOut);
  EXPECT_EQ(timedOut.error().code(), ETIMEDOUT) << timedOut.error().text();
  EXPECT_GE(took, 1s);
  // Well below the 15 s default, so the 1 s passed in is what ended the connect.
  EXPECT_LT(took, 10s);

  auto ctx = base::Context::withCancel(base::Context::background());
  std::thread canceller([&] { ctx.cancel(); });
  auto cancelled = connectTCP(ctx, address, 60s);
  // Joined before the assertion, which may return early: destroying a joinable thread ends the
  // program.
  canceller.join();
  ASSERT_FALSE(cancelled);
  EXPECT_THAT(cancelled.error().text(), ::testing::HasSubstr("canceled"));
}

}  // namespace
}  // namespace norvo::sshc
