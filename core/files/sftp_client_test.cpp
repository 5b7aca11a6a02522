/*
 * Checks the client against scripted servers that misbehave and against a real SFTP host under
 * load. FakeServer does the framing and the greeting on its own thread, and each test supplies
 * just the answers. A server's destructor waits for its thread, which ends when the client's side
 * of the socket closes, so clients are declared after their server and closed or destroyed before
 * it.
 */
#include "core/files/sftp_client.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "core/files/sftp_files.h"
#include "core/files/sftp_protocol.h"
#include "core/files/testing/hosts.h"
#include "core/sshc/wire.h"

namespace norvo::files::sftp {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
namespace wire = sshc::wire;

// One end of a socketpair as the client's stream.
class SocketStream final : public Stream {
 public:
  explicit SocketStream(int fd) : fd_(fd) {}
  // The descriptor is released here and not in close(), so its number cannot be reused while the
  // client's reader may still be blocked on it.
  ~SocketStream() override { ::close(fd_); }
  base::Result<std::size_t> read(char* buf, std::size_t n) override {
    ssize_t got = ::read(fd_, buf, n);
    if (got < 0) return base::failErrno("read", errno);
    return static_cast<std::size_t>(got);
  }
  base::Status write(std::string_view b) override {
    // MSG_NOSIGNAL turns a vanished peer into an error where SIGPIPE would kill the test run. A
    // partial send counts as a failure too.
    if (::send(fd_, b.data(), b.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(b.size()))
      return base::failErrno("write", errno);
    return {};
  }
  // shutdown() wakes a read blocked in another thread, which the client's close() relies on to
  // join its reader.
  void close() override { ::shutdown(fd_, SHUT_RDWR); }

 private:
  int fd_;
};

// A server of the test's own that answers each request with `answer`.
class FakeServer {
 public:
  using Answer = std::function<std::string(std::uint8_t kind, std::uint32_t id, wire::Reader& body)>;
  // The callback runs on the server's thread, so whatever it captures by reference must outlive
  // the server.
  explicit FakeServer(Answer answer) {
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    client_ = fds[0];
    thread_ = std::thread([fd = fds[1], answer = std::move(answer)] {
      std::string in;
      char buf[4096];
      bool greeted = false;
      for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        in.append(buf, static_cast<std::size_t>(n));
        // One read may bring several packets or part of one. The 9-byte greeting has a length of
        // 5, so it is handled once 4 + 5 bytes are in; leftovers wait in `in`.
        while (in.size() >= 4) {
          std::uint32_t len = 0;
          wire::Reader(in).u32(len);
          if (in.size() < 4 + len) break;
          std::string packet = in.substr(4, len);
          in.erase(0, 4 + len);
          wire::Reader r(packet);
          std::uint8_t kind = 0;
          r.byte(kind);
          std::string reply;
          // The first packet is the greeting, which has no request id, so it is answered here and
          // not passed to `answer`.
          if (!greeted) {
            greeted = true;
            reply = std::string(1, static_cast<char>(kVersionReply));
            wire::putU32(reply, 3);
          } else {
            std::uint32_t id = 0;
            r.u32(id);
            reply = answer(kind, id, r);
          }
          std::string framed;
          wire::putU32(framed, static_cast<std::uint32_t>(reply.size()));
          framed += reply;
          (void)::send(fd, framed.data(), framed.size(), MSG_NOSIGNAL);
        }
      }
      ::close(fd);
    });
  }
  // Blocks until the client's end is shut or closed.
  ~FakeServer() { thread_.join(); }
  // Call once per server: the stream takes over the descriptor and closes it.
  std::unique_ptr<Stream> stream() { return std::make_unique<SocketStream>(client_); }

 private:
  int client_;
  std::thread thread_;
};

// Answers are built without their length, which the server loop puts in front.
std::string head(std::uint8_t kind, std::uint32_t id) {
  std::string out(1, static_cast<char>(kind));
  wire::putU32(out, id);
  return out;
}

std::string status(std::uint32_t id, std::uint32_t code) {
  std::string out = head(kStatus, id);
  wire::putU32(out, code);
  // The two empty strings are the message and its language tag.
  wire::putString(out, "");
  wire::putString(out, "");
  return out;
}

// A hostile or broken server steers no path: names that are not one plain
// element are left out of listings.
TEST(SftpClient, ListingsLeaveOutNamesThatAreNotOneElement) {
  int readdirs = 0;
  FakeServer server([&](std::uint8_t kind, std::uint32_t id, wire::Reader&) -> std::string {
    switch (kind) {
      case kOpendir: {
        std::string out = head(kHandle, id);
        wire::putString(out, "h");
        return out;
      }
      case kReaddir: {
        // The first request gets the names and the second the end of the listing; without that,
        // readDir() would go on asking.
        if (readdirs++ > 0) return status(id, kEof);
        std::string out = head(kName, id);
        // The explicit length 3 keeps the NUL inside the name; a plain literal would stop at "x".
        const std::string names[] = {".", "..", "", "../../etc/passwd", "a/b", std::string("x\0y", 3), "ok", ".hidden"};
        wire::putU32(out, std::size(names));
        for (const auto& n : names) {
          wire::putString(out, n);
          wire::putString(out, "long " + n);
          // The size travels as two 32-bit halves, 0 and 42, which the client must join to 42.
          // Seeing 42 on the names that remain also shows that skipped entries did not shift the
          // decoding.
          wire::putU32(out, kAttrSize);
          wire::putU32(out, 0);
          wire::putU32(out, 42);
        }
        return out;
      }
      default:
        return status(id, kOk);
    }
  });
  auto c = Client::over(server.stream());
  ASSERT_TRUE(c) << c.error().text();
  auto listed = (*c)->readDir("/d");
  ASSERT_TRUE(listed) << listed.error().text();
  std::vector<std::string> names;
  for (const auto& e : *listed) names.push_back(e.name + "=" + std::to_string(e.attrs.size));
  EXPECT_THAT(names, ElementsAre("ok=42", ".hidden=42"));
  (*c)->close();
}

// The first two cases break the whole client: one by its length word alone, the other because
// request 1 is answered as 101. The third spoils a single answer, whose flags word has one byte
// where four are needed.
TEST(SftpClient, ABrokenServerFailsEveryWaiter) {
  struct Case {
    const char* name;
    std::function<std::string(std::uint32_t id)> answer;
    const char* error;
  } cases[] = {
      {"oversized", [](std::uint32_t) { return std::string(kMaxPacket + 1, 'x'); }, "sftp: the server sent a packet of"},
      {"unasked", [](std::uint32_t id) { return status(id + 100, kOk); }, "which nobody asked"},
      {"malformed", [](std::uint32_t id) { return head(kAttrs, id) + "x"; }, "the server's answer is malformed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer server([&](std::uint8_t, std::uint32_t id, wire::Reader&) { return c.answer(id); });
    auto client = Client::over(server.stream());
    ASSERT_TRUE(client);
    auto st = (*client)->stat("/x");
    ASSERT_FALSE(st);
    EXPECT_THAT(st.error().text(), HasSubstr(c.error));
    (*client)->close();
    // After the malformed answer the client was still usable, so in that case it is close() that
    // makes this call fail.
    EXPECT_FALSE((*client)->stat("/y"));
  }
}

// Eight threads share one client with stats, listings and reads in flight together.
TEST(SftpIntegration, ManyThreadsShareOneClient) {
  auto& host = testing::sftpHost();
  ASSERT_TRUE(host.running()) << host.sshd().log();
  auto conn = host.dial();
  ASSERT_TRUE(conn) << conn.error().text();
  auto c = Client::start(*conn);
  ASSERT_TRUE(c) << c.error().text();
  SftpFiles files(*c);
  const std::string dir = host.home() + "/shared";
  ASSERT_TRUE(files.mkdirAll(dir));
  // 307217 bytes do not fit the 65536-byte buffer used below and are no multiple of it, so a file
  // takes at least five reads, with a short one at the end.
  std::string content(300 * 1024 + 17, 'q');
  for (int i = 0; i < 8; ++i) {
    auto f = files.openFile(dir + "/f" + std::to_string(i), O_WRONLY | O_CREAT | O_TRUNC);
    ASSERT_TRUE(f);
    ASSERT_TRUE((*f)->write(content));
    ASSERT_TRUE((*f)->close());
  }
  // The threads only count failures; the one check comes after all have been joined.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        // Shifts each thread by one file, so in any given round the eight threads work on eight
        // different files, and over 20 rounds each thread visits every file at least twice.
        const std::string path = dir + "/f" + std::to_string((t + round) % 8);
        auto st = files.stat(path);
        if (!st || st->size != static_cast<std::int64_t>(content.size())) ++failures;
        auto listed = files.readDir(dir);
        if (!listed || listed->size() != 8) ++failures;
        auto f = files.open(path);
        if (!f) {
          ++failures;
          continue;
        }
        std::string got;
        char buf[65536];
        for (;;) {
          auto n = (*f)->read(buf, sizeof buf);
          // A failed read is counted once and ends the loop; zero bytes ends it as the normal end
          // of the file.
          if (!n) ++failures;
          if (!n || *n == 0) break;
          got.append(buf, *n);
        }
        if (got != content) ++failures;
        if (!(*f)->close()) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  (*c)->close();
  (*conn)->close();
}

}  // namespace
}  // namespace norvo::files::sftp
