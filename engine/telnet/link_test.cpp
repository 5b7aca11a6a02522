/*
 * Exercises a link against a TelnetServer, against a socket pair where the test speaks the
 * server's side, and underneath a complete terminal host. Recorder collects what the link's
 * callbacks deliver, and Reader runs the blocking read loop on a thread, so the test thread can
 * type and wait for results. Waits have time limits, so missing output mostly shows up as a failed
 * expectation. A Reader joins its thread on destruction, which means the connection has to end
 * before its scope does.
 */
#include "engine/telnet/link.h"
#include "engine/termhost/termhost.h"
#include "engine/telnet/testing/telnet_server.h"
#include "engine/termhost/testing/released.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace norvo::telnet {
namespace {

using namespace std::chrono_literals;

// What a link delivered, for tests to wait on.
class Recorder {
 public:
  // The callbacks hold a pointer to this recorder, so it has to outlive the reader that uses them.
  // They run on the reading thread, which is why each takes the mutex.
  termhost::Events events() {
    termhost::Events ev;
    ev.output = [this](std::string_view bytes) {
      std::lock_guard lock(mu_);
      out_.append(bytes);
      cv_.notify_all();
    };
    ev.replayEnd = [this] {
      std::lock_guard lock(mu_);
      replayEnds_++;
      cv_.notify_all();
    };
    ev.exit = [this](const keeper::Exit& e) {
      std::lock_guard lock(mu_);
      exit_ = e;
      cv_.notify_all();
    };
    return ev;
  }

  // Waits until the output holds needle after the previous match.
  bool waitFor(std::string_view needle, std::chrono::milliseconds timeout = 20s) {
    std::unique_lock lock(mu_);
    const bool found = cv_.wait_for(lock, timeout, [&] { return out_.find(needle, from_) != std::string::npos; });
    // Moves past the match, so a later wait for the same text needs new output. After "TERM=" is
    // found, the search for the value starts right behind it.
    if (found) from_ = out_.find(needle, from_) + needle.size();
    return found;
  }
  std::string output() {
    std::lock_guard lock(mu_);
    return out_;
  }
  std::optional<keeper::Exit> exit() {
    std::lock_guard lock(mu_);
    return exit_;
  }
  int replayEnds() {
    std::lock_guard lock(mu_);
    return replayEnds_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::string out_;
  std::size_t from_ = 0;
  int replayEnds_ = 0;
  std::optional<keeper::Exit> exit_;
};

// A link's reading loop on a task of its own.
class Reader {
 public:
  // Copies the callbacks but keeps a reference to the link, which must stay alive until the thread
  // is joined.
  Reader(termhost::Link& link, Recorder& rec)
      : thread_([this, &link, ev = rec.events()] {
          auto err = link.readEvents(ev);
          std::lock_guard lock(mu_);
          result_ = err.text();
          cv_.notify_all();
        }) {}
  // Blocks until readEvents() returns; nothing here closes the link on its own.
  ~Reader() { thread_.join(); }

  // Returns an empty optional when the loop is still running after the timeout.
  std::optional<std::string> waitResult(std::chrono::milliseconds timeout = 20s) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, timeout, [&] { return result_.has_value(); });
    return result_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<std::string> result_;
  // Declared last, so the mutex, condition variable and result exist before the thread that uses
  // them starts.
  std::thread thread_;
};

using testing::TelnetServer;

base::Context withTimeout(std::chrono::milliseconds timeout) {
  return base::Context::withTimeout(base::Context::background(), timeout);
}

TEST(TelnetLinkIntegration, RealServerNegotiatesTypeAndSize) {
  TelnetServer server;
  auto link = Link::dial(withTimeout(15s), server.address(), 80, 24);
  ASSERT_TRUE(link) << link.error().text();
  Recorder rec;
  Reader reader(**link, rec);

  // Quotes split the markers so the echoed command line cannot match them.
  ASSERT_TRUE((*link)->input("echo \"TE\"\"RM=$TERM\"\r"));
  ASSERT_TRUE(rec.waitFor("TERM=")) << rec.output();
  // The codec reports the name in capitals, while the shell shows it in lower case.
  ASSERT_TRUE(rec.waitFor("xterm-256color")) << rec.output();
  EXPECT_EQ(rec.replayEnds(), 1);

  ASSERT_TRUE((*link)->input("echo \"SI\"\"ZE=$(stty size)\"\r"));
  // stty prints rows before columns, the reverse of the order in dial() and resize().
  ASSERT_TRUE(rec.waitFor("SIZE=24 80")) << rec.output();

  ASSERT_TRUE((*link)->resize(132, 43));
  ASSERT_TRUE((*link)->input("echo \"SI\"\"ZE=$(stty size)\"\r"));
  ASSERT_TRUE(rec.waitFor("SIZE=43 132")) << rec.output();

  ASSERT_TRUE((*link)->input("exit\r"));
  auto ended = reader.waitResult();
  // readEvents() returns after it has called the exit callback, so the exit can be checked without
  // another wait.
  ASSERT_TRUE(ended.has_value()) << "the link did not end when the server closed";
  ASSERT_TRUE(rec.exit().has_value());
  EXPECT_EQ(rec.exit()->code, 0);
  EXPECT_EQ(rec.exit()->signal, "");
}

TEST(TelnetLinkIntegration, CloseEndsReadingWithoutAnExit) {
  TelnetServer server;
  auto link = Link::dial(withTimeout(15s), server.address(), 80, 24);
  ASSERT_TRUE(link) << link.error().text();
  Recorder rec;
  {
    // Closed from this thread while the reader may be blocked in recv(). The second close() checks
    // that repeating it does no harm.
    Reader reader(**link, rec);
    (*link)->close();
    (*link)->close();
    ASSERT_TRUE(reader.waitResult().has_value());
  }
  // An exit is reported when the server ends the session, not when this side does.
  EXPECT_FALSE(rec.exit().has_value());
  EXPECT_FALSE((*link)->input("x"));
}

TEST(TelnetLink, DialFailures) {
  // A port nobody listens on: bind one, then close it.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  // Zeroed, so the port is 0 and the kernel picks a free one; getsockname() then tells which.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  const std::string closed = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));

  auto refused = Link::dial(withTimeout(5s), closed, 80, 24);
  ASSERT_FALSE(refused);
  // message() gives the outer text alone, without the system's reason for the refusal.
  EXPECT_EQ(refused.error().message(), "telnet: could not connect to " + closed);

  auto cancelled = base::Context::withCancel(base::Context::background());
  cancelled.cancel();
  auto gaveUp = Link::dial(cancelled, closed, 80, 24);
  ASSERT_FALSE(gaveUp);
  // The cancellation is still found beneath the "could not connect" error wrapped around it.
  EXPECT_TRUE(gaveUp.error().has(base::kContextCanceled)) << gaveUp.error().text();

  // The missing bracket is rejected while parsing, before a lookup or socket is made.
  EXPECT_FALSE(Link::dial(withTimeout(5s), "[::1", 80, 24));
}

// Over a socket pair the test plays the server byte for byte.
TEST(TelnetLink, WireBytes) {
  // The link takes over pair[0] and closes it; pair[1] stays with the test, which closes it to end
  // the session.
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  const int server = pair[1];
  auto link = Link::open(pair[0], 80, 24);
  ASSERT_TRUE(link) << link.error().text();

  // Gives up after ten seconds without data or when the stream ends, and returns what it has. A
  // missing byte therefore fails the comparison and does not hang the test.
  auto readExactly = [server](std::size_t n) {
    std::string got(n, '\0');
    std::size_t have = 0;
    while (have < n) {
      pollfd p{server, POLLIN, 0};
      if (poll(&p, 1, 10000) <= 0) break;
      const ssize_t r = read(server, got.data() + have, n - have);
      if (r <= 0) break;
      have += static_cast<std::size_t>(r);
    }
    got.resize(have);
    return got;
  };
  EXPECT_EQ(readExactly(9), std::string("\xff\xfd\x03\xff\xfb\x18\xff\xfb\x1f"));

  Recorder rec;
  {
    Reader reader(**link, rec);
    // DO NAWS, DO TERMINAL-TYPE and its request, with data around them.
    const std::string fromServer = "hi\xff\xfd\x1f\xff\xfd\x18\xff\xfa\x18\x01\xff\xf0!";
    ASSERT_EQ(write(server, fromServer.data(), fromServer.size()), static_cast<ssize_t>(fromServer.size()));
    // The length is explicit because the message contains zero bytes. 0x50 is 80 columns and 0x18
    // is 24 rows.
    EXPECT_EQ(readExactly(9), std::string("\xff\xfa\x1f\x00\x50\x00\x18\xff\xf0", 9));
    // Four bytes of header, 14 of name and two to end it make 20. DO TERMINAL-TYPE itself gets no
    // answer, since the opening had offered it.
    EXPECT_EQ(readExactly(20), std::string("\xff\xfa\x18\x00XTERM-256COLOR\xff\xf0", 20));
    // The commands between "hi" and "!" leave no trace in the output.
    ASSERT_TRUE(rec.waitFor("hi!")) << rec.output();

    ASSERT_TRUE((*link)->input("ls\r\xff"));
    // The bare CR gains an LF and the byte 255 is doubled, so four bytes become six.
    EXPECT_EQ(readExactly(6), "ls\r\n\xff\xff");
    ::close(server);
    ASSERT_TRUE(reader.waitResult().has_value());
  }
  ASSERT_TRUE(rec.exit().has_value());
  EXPECT_EQ(rec.exit()->code, 0);
}

// The whole road of a telnet terminal: a host on a telnet link to a real
// server, keys typed as the app sends them, the screen read back from the
// host's emulator, and the view size settled onto the server's terminal.
TEST(TelnetLinkIntegration, TerminalHostOverTelnet) {
  TelnetServer server;
  auto link = Link::dial(withTimeout(15s), server.address(), 80, 24);
  ASSERT_TRUE(link) << link.error().text();

  std::mutex mu;
  std::condition_variable cv;
  std::optional<std::int64_t> exitCode;
  termhost::Config config;
  // Runs on the host's side and just wakes the waiter, which then looks at the screen again.
  config.onChange = [&] {
    std::lock_guard lock(mu);
    cv.notify_all();
  };
  config.onExit = [&](std::int64_t code, std::string_view) {
    std::lock_guard lock(mu);
    exitCode = code;
    cv.notify_all();
  };
  // Set up before config is moved into the host.
  auto released = termhost::testutil::Released::watch(config);
  auto host = termhost::Terminal::attach(std::move(*link), termhost::LinkInfo{}, std::move(config)).value();
  auto screenHas = [&](const std::string& needle) {
    return host->withEmulator([&](const term::Terminal& emu) {
      for (std::int64_t y = 0; y < emu.rows(); ++y) {
        std::string text;
        // Blank cells become spaces, so a marker containing one, like "SIZE=30 100", can match.
        // Rows are searched singly, so a marker wrapped over two would not be found.
        for (const auto& cell : emu.line(y).cells) text += cell.isBlank() ? " " : emu.cellText(cell);
        if (text.find(needle) != std::string::npos) return true;
      }
      return false;
    });
  };
  auto waitScreen = [&](const std::string& needle) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 20s, [&] { return screenHas(needle); });
  };
  auto type = [&](std::string_view text) {
    for (const char c : text) host->input(termhost::KeyInput{termhost::Key::kCharacter, 0, std::string(1, c)});
    host->input(termhost::KeyInput{termhost::Key::kEnter, 0, ""});
  };

  // The echoed command shows 6*7 and split quotes, so "AB=42" can come only from the shell having
  // run it.
  type("echo \"A\"\"B=$((6*7))\"");
  ASSERT_TRUE(waitScreen("AB=42"));
  host->resize(100, 30);
  type("echo \"SI\"\"ZE=$(stty size)\"");
  ASSERT_TRUE(waitScreen("SIZE=30 100"));
  type("exit");
  {
    // The exit code is written by a callback under this mutex, so it is read under it as well. The
    // block releases the mutex before the host is closed, as a last callback may still need it.
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 20s, [&] { return exitCode.has_value(); }));
    EXPECT_EQ(*exitCode, 0);
  }
  // Its tasks report into this test's locals: wait until they let go.
  host->close();
  host.reset();
  EXPECT_TRUE(released->wait());
}

}  // namespace
}  // namespace norvo::telnet
