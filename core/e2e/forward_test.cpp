// Port forwards through norvocore_send: a loopback sshd, `socat` listening
// on the host's loopback, and this test's own clients on the forward's port.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <sys/wait.h>

#include <csignal>
#include <thread>

#include "core/e2e/host_fixture.h"
#include "core/sshc/testing/loopback_tcp.h"

namespace norvo::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using State = core::v1::Forward::State;

// A socket of this test's, closed with it.
class Socket {
 public:
  explicit Socket(int fd = -1) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(Socket&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  int fd() const { return fd_; }

 private:
  int fd_;
};

sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  return a;
}

// A listener on 127.0.0.1:port; invalid when the port is taken by someone else.
Socket take(int port) {
  Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  auto a = loopback(port);
  if (::bind(s.fd(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s.fd(), 1) != 0) return Socket();
  return s;
}

Socket connectTo(int port) {
  Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  auto a = loopback(port);
  if (::connect(s.fd(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return Socket();
  return s;
}

// A socat server on the host's loopback that answers after the client's end.
class Served {
 public:
  explicit Served(int port) {
    pid_ = ::fork();
    if (pid_ == 0) {
      const std::string listen = "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork";
      ::execlp("socat", "socat", listen.c_str(), "SYSTEM:cat; echo answered-after-the-end", nullptr);
      ::_exit(127);
    }
    // Ready once it accepts; socat that cannot listen ends, and says why on its standard error.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (connectTo(port).fd() >= 0) {
        ready_ = true;
        return;
      }
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(10ms);
    }
  }
  bool ready() const { return ready_; }
  ~Served() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

class ForwardIntegration : public HostFixture {
 protected:
  static void SetUpTestSuite() {
    host_ = new sshc::testing::TestHost("PasswordAuthentication yes\nKbdInteractiveAuthentication yes\n");
  }
  void startForward(std::uint64_t id, std::uint32_t remote, std::uint32_t local) {
    AppToCore m;
    m.mutable_start_forward()->set_forward_id(id);
    *m.mutable_start_forward()->mutable_destination() = destination();
    m.mutable_start_forward()->set_remote_port(remote);
    m.mutable_start_forward()->set_local_port(local);
    send(m);
  }
  static void stopForward(std::uint64_t id) {
    AppToCore m;
    m.mutable_stop_forward()->set_forward_id(id);
    send(m);
  }
  core::v1::Forward waitForward(std::uint64_t id, State state, std::size_t from = 0) {
    return app_
        ->waitFor([&](const CoreToApp& r) { return r.has_forward() && r.forward().forward_id() == id && r.forward().state() == state; },
                  "forward " + std::to_string(id) + " in state " + std::to_string(state), from)
        .forward();
  }
  std::vector<core::v1::Forward> forwards(std::uint64_t id) {
    std::vector<core::v1::Forward> out;
    for (const auto& m : app_->state().messages)
      if (m.has_forward() && m.forward().forward_id() == id) out.push_back(m.forward());
    return out;
  }
  void forgetKey() {
    fs::remove(dir_.str() + "/ssh/id_ed25519");
    fs::remove(dir_.str() + "/ssh/id_ed25519.pub");
  }
};

TEST_F(ForwardIntegration, PortsThatCannotBeForwarded) {
  trustHost();
  start();
  const int taken = sshc::testing::freePort();
  Socket holder = take(taken);
  std::vector<Socket> top;
  for (int port = 65530; port <= 65535; ++port) top.push_back(take(port));  // in use by us or by another
  struct Case {
    std::uint32_t remote, local;
    std::string error;
    bool starts;  // STATE_STARTING comes before the failure
  };
  const Case cases[] = {
      {0, 0, "port 0 is no port of the host", false},
      {70000, 0, "port 70000 is no port of the host", false},
      {80, 70000, "port 70000 is no port here", false},
      {65530, 0, "ports 65530 to 65535 are all in use here", true},
      {80, static_cast<std::uint32_t>(taken), "port " + std::to_string(taken) + " cannot be opened here: ", true},
  };
  std::uint64_t id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    startForward(++id, c.remote, c.local);
    auto failed = waitForward(id, core::v1::Forward::STATE_FAILED);
    EXPECT_THAT(failed.error(), StartsWith(c.error));
    EXPECT_EQ(failed.local_port(), 0u);
    auto seen = forwards(id);
    EXPECT_EQ(seen.size(), c.starts ? 2u : 1u);
    if (c.starts) {
      EXPECT_EQ(seen[0].state(), core::v1::Forward::STATE_STARTING);
    }
  }
}

// The core picks the next free port, carries a connection that half-closes,
// reports a closed host port once for many connections and clears it on the
// next success; a stop closes the port.
TEST_F(ForwardIntegration, CarriesConnectionsAndReportsProblemsOnce) {
  trustHost();
  start();
  int remote = 0;
  std::vector<Socket> held;
  for (int tries = 0; tries < 20 && held.empty(); ++tries) {
    remote = sshc::testing::freePort();
    Socket a = take(remote), b = take(remote + 1);
    if (a.fd() >= 0 && b.fd() >= 0) {
      held.push_back(std::move(a));
      held.push_back(std::move(b));
    }
  }
  ASSERT_FALSE(held.empty());
  startForward(1, remote, 0);
  auto running = waitForward(1, core::v1::Forward::STATE_RUNNING);
  // The next free port after the two taken ones: other tests' connections
  // may hold a port beyond them as their own end.
  EXPECT_GE(running.local_port(), static_cast<std::uint32_t>(remote + 2));
  EXPECT_LE(running.local_port(), static_cast<std::uint32_t>(remote + 20));
  const int local = static_cast<int>(running.local_port());
  held.clear();  // nothing listens on the host's port now

  const std::size_t before = app_->count();
  for (int i = 0; i < 10; ++i) EXPECT_EQ(sshc::testing::exchangeLoopback(local, "x"), "");
  auto problem = waitForward(1, core::v1::Forward::STATE_RUNNING, before);
  EXPECT_EQ(problem.error(), "nothing on the host took the connection to port " + std::to_string(remote));

  {
    Served served(remote);
    ASSERT_TRUE(served.ready()) << "socat did not listen on port " << remote;
    // The reply comes after the client's end of data, as through `ssh -L`.
    EXPECT_EQ(sshc::testing::exchangeLoopback(local, "hello\n"), "hello\nanswered-after-the-end\n");
    int problems = 0, clears = 0;
    for (const auto& f : forwards(1)) {
      problems += f.error() == problem.error();
      clears += f.state() == core::v1::Forward::STATE_RUNNING && f.error().empty();
    }
    EXPECT_EQ(problems, 1);
    EXPECT_EQ(clears, 2);  // running, then the problem cleared

    // A second start of a running forward changes nothing; a stop of an unknown one sends nothing.
    const std::size_t mark = app_->count();
    startForward(1, remote, 0);
    stopForward(99);
    stopForward(1);
    waitForward(1, core::v1::Forward::STATE_STOPPED, mark);
    auto after = forwards(1);
    EXPECT_EQ(after.back().state(), core::v1::Forward::STATE_STOPPED);
    EXPECT_EQ(after.size(), 5u);  // starting, running, the problem, cleared, stopped
    EXPECT_EQ(sshc::testing::exchangeLoopback(local, "late"), "(refused)");
  }
}

TEST_F(ForwardIntegration, AStopDuringThePasswordQuestionWithdrawsIt) {
  trustHost();
  forgetKey();
  start();
  startForward(3, 80, 0);
  auto question = app_->waitFor([](const CoreToApp& r) { return r.has_question() && r.question().has_secret(); },
                                "password question");
  EXPECT_EQ(question.question().terminal_id(), 0u);
  stopForward(3);
  app_->waitFor([&](const CoreToApp& r) { return r.has_question_withdrawn() && r.question_withdrawn().id() == question.question().id(); },
                "withdrawn");
  waitForward(3, core::v1::Forward::STATE_FAILED);
  auto seen = forwards(3);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].state(), core::v1::Forward::STATE_STARTING);
  EXPECT_EQ(seen[1].state(), core::v1::Forward::STATE_STOPPED);
  EXPECT_EQ(seen[2].state(), core::v1::Forward::STATE_FAILED);
}

// The host's connection drops and the host now wants a password: the
// forward's connections fail without a question.
TEST_F(ForwardIntegration, ALostConnectionIsNotDialledWithQuestions) {
  trustHost();
  start();
  const int remote = sshc::testing::freePort();
  Served served(remote);
  ASSERT_TRUE(served.ready()) << "socat did not listen on port " << remote;
  startForward(4, remote, 0);
  const int local = static_cast<int>(waitForward(4, core::v1::Forward::STATE_RUNNING).local_port());
  EXPECT_EQ(sshc::testing::exchangeLoopback(local, "a\n"), "a\nanswered-after-the-end\n");
  forgetKey();
  host_->sshd().killConnections();
  const std::size_t from = app_->count();
  bool reported = false;
  for (int i = 0; i < 100 && !reported; ++i) {
    sshc::testing::exchangeLoopback(local, "b\n");
    reported = app_->state().find([](const CoreToApp& r) {
      return r.has_forward() && r.forward().error().starts_with("could not reach the host: ");
    }, from) != nullptr;
  }
  EXPECT_TRUE(reported);
  EXPECT_FALSE(app_->state().find([](const CoreToApp& r) { return r.has_question(); }));
}

}  // namespace
}  // namespace norvo::e2e
