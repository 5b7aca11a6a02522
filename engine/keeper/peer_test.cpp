#include "engine/keeper/peer.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace norvo::keeper {
namespace {

using base::Clock;
using namespace std::chrono_literals;

// A peer on one end of a socket pair; the test plays the client on the other.
struct Connected {
  std::shared_ptr<Peer> peer;
  UniqueFd client;
  Connected() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    peer = *Peer::create(UniqueFd(fds[0]), false);
    client.reset(fds[1]);
  }
  ~Connected() { peer->close(); }

  // Everything the client receives until the end of the stream.
  std::string drain() {
    std::string got;
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(client.get(), buf, sizeof buf);
      if (n <= 0) return got;
      got.append(buf, static_cast<std::size_t>(n));
    }
  }
};

EncodedFrame frameOf(std::size_t n, char c) { return std::make_shared<const std::string>(n, c); }

TEST(Peer, WritesInOrderThenClosesAfterTheQueue) {
  Connected c;
  std::string want;
  for (int i = 0; i < 200; ++i) {
    auto f = frameOf(16384, static_cast<char>('a' + i % 26));
    want += *f;
    c.peer->push(f);
  }
  c.peer->closeAfter();
  c.peer->push(frameOf(10, '!'));  // dropped: already closing
  EXPECT_EQ(c.drain(), want);
  EXPECT_TRUE(c.peer->waitClosed(Clock::now() + 5s));
}

TEST(Peer, ClosingGivesUpOnAClientThatDoesNotRead) {
  Connected c;
  for (int i = 0; i < 3; ++i) c.peer->push(frameOf(1 << 20, 'x'));
  const auto start = Clock::now();
  c.peer->closeAfter();
  EXPECT_TRUE(c.peer->waitClosed(start + 5s));
  EXPECT_GE(Clock::now() - start, 900ms);  // the write deadline, not an early give-up
  EXPECT_EQ(c.peer->waiting(), 0u);
}

TEST(Peer, WaitsReturnWhenClosed) {
  Connected c;
  c.peer->push(frameOf(3 << 20, 'x'));  // more than the socket takes
  EXPECT_FALSE(c.peer->waitClosed(Clock::now() + 50ms));  // the deadline, with the writer stuck
  std::jthread closer([&] { c.peer->close(); });
  c.peer->waitBelow(1 << 20);  // returns because of the close
  EXPECT_TRUE(c.peer->closed());
  c.peer->push(frameOf(5, 'y'));
  EXPECT_EQ(c.peer->waiting(), 0u);
}

TEST(Peer, WaitBelowFollowsTheClientsReading) {
  Connected c;
  c.peer->push(frameOf(4 << 20, 'x'));
  EXPECT_GT(c.peer->waiting(), 1u << 20);
  std::jthread reader([&] { c.drain(); });
  c.peer->waitBelow(0);
  EXPECT_EQ(c.peer->waiting(), 0u);
  c.peer->close();
}

TEST(Peer, FailedWriteKeepsTheReadingSideOpen) {
  Connected c;
  ::shutdown(c.client.get(), SHUT_RD);  // the client stops taking bytes: writes fail
  c.peer->push(frameOf(100, 'x'));
  ASSERT_TRUE(c.peer->waitClosed(Clock::now() + 5s));
  // The keeper can still read what the client sends.
  ASSERT_EQ(::write(c.client.get(), "hi", 2), 2);
  char buf[2];
  EXPECT_EQ(::read(c.peer->fd(), buf, 2), 2);
}

}  // namespace
}  // namespace norvo::keeper
