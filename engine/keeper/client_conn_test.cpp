#include "engine/keeper/client_conn.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "engine/keeper/state_files.h"

namespace norvo::keeper {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;

// The keeper's side of a connection over a real Unix socket: a test writes
// the keeper's frames and reads what the client sent.
class KeeperEnd {
 public:
  explicit KeeperEnd(int fd) : fd_(fd), reader_(FrameReader::forFd(fd, kClientReadBuffer)) {}
  ~KeeperEnd() { ::close(fd_); }

  void send(FrameKind kind, std::string_view payload) {
    auto frame = encodeFrame(kind, payload);
    ASSERT_TRUE(frame);
    ASSERT_EQ(::send(fd_, frame->data(), frame->size(), MSG_NOSIGNAL), ssize_t(frame->size()));
  }
  void hello(const std::string& keeperId = "0123456789abcdef") {
    Hello h;
    h.version = kVersion;
    h.keeperId = keeperId;
    h.pid = 42;
    h.columns = 80;
    h.rows = 24;
    send(kFrameHello, base::dumpLine(toJson(h)));
  }
  void raw(std::string_view bytes) { ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), 0), ssize_t(bytes.size())); }
  base::Result<Frame> read() { return reader_.readFrame(); }
  void closeWrite() { ::shutdown(fd_, SHUT_WR); }

 private:
  int fd_;
  FrameReader reader_;
};

std::pair<std::unique_ptr<ByteStream>, std::unique_ptr<KeeperEnd>> socketPair() {
  int fds[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  return {std::make_unique<SocketStream>(fds[0]), std::make_unique<KeeperEnd>(fds[1])};
}

// A connection whose keeper end has already sent Hello.
std::pair<std::unique_ptr<Conn>, std::unique_ptr<KeeperEnd>> connected() {
  auto [stream, keeper] = socketPair();
  keeper->hello();
  auto conn = newConn(std::move(stream));
  EXPECT_TRUE(conn) << conn.error().text();
  return {std::move(*conn), std::move(keeper)};
}

TEST(NewConn, ReadsHelloOrFailsAndCloses) {
  {
    auto [stream, keeper] = socketPair();
    keeper->hello("feedfacefeedface");
    auto conn = newConn(std::move(stream));
    ASSERT_TRUE(conn);
    EXPECT_EQ((*conn)->hello().keeperId, "feedfacefeedface");
    EXPECT_EQ((*conn)->hello().pid, 42);
  }
  struct Case {
    const char* name;
    std::function<void(KeeperEnd&)> keeper;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"silent", [](KeeperEnd&) {}, kNoHelloInTime},
      {"other kind first", [](KeeperEnd& k) { k.send(kFrameOutput, "x"); }, kExpectedHello},
      {"ends at once", [](KeeperEnd& k) { k.closeWrite(); }, kEndOfStream},
      {"bad length", [](KeeperEnd& k) { k.raw(std::string("\0\0\0\0\1", 5)); }, kBadFrameLength},
      {"Hello not JSON", [](KeeperEnd& k) { k.send(kFrameHello, "{not json"); }, ""},
  };
  for (const auto& c : cases) {
    auto [stream, keeper] = socketPair();
    c.keeper(*keeper);
    auto conn = newConn(std::move(stream), 200ms);
    ASSERT_FALSE(conn) << c.name;
    if (!c.error.empty()) {
      EXPECT_EQ(conn.error().text(), c.error) << c.name;
    }
    // The client closed its end: the keeper side sees the stream end.
    auto after = keeper->read();
    ASSERT_FALSE(after) << c.name;
    EXPECT_EQ(after.error().text(), kEndOfStream) << c.name;
  }
}

TEST(Conn, ReadsEventsInOrderAndSkipsWhatItCannotUse) {
  auto [conn, keeper] = connected();
  keeper->send(kFrameScreen, sizePayload(100, 30) + "\x1b[2;1Hdrawn");
  keeper->send(kFrameScreen, sizePayload(0, 30) + "x");  // no valid size: skipped
  keeper->send(kFrameSize, sizePayload(100, 30));
  keeper->send(kFrameOutput, "hello ");
  keeper->send(kFrameOutput, "world");
  keeper->send(kFrameReplayEnd, "");
  keeper->send(kFrameInfo, R"({"program":"vim","program_pid":7,"directory":"/tmp"})");
  keeper->send(kFrameSize, sizePayload(100, 0));      // rows 0: skipped
  keeper->send(kFrameSize, "abc");                    // not 4 bytes: skipped
  keeper->send(kFramePresent, "{not json");           // skipped, reading goes on
  keeper->send(kFramePresent, R"({"holding":true})");
  keeper->send(9, "unassigned");
  keeper->send(255, "");
  keeper->send(kFrameHello, "{}");                    // a second Hello: skipped
  keeper->send(kFrameExit, R"({"code":-1,"signal":"SIGHUP"})");
  keeper->send(kFrameTakenOver, "");

  std::vector<std::string> seen;
  Events events{
      [&](std::string bytes) { seen.push_back("output " + bytes); },
      [&] { seen.push_back("replay end"); },
      [&](const Exit& e) { seen.push_back("exit " + std::to_string(e.code) + " " + e.signal); },
      [&](const Info& i) { seen.push_back("info " + i.program); },
      [&](int c, int r) { seen.push_back("size " + std::to_string(c) + "x" + std::to_string(r)); },
      [&](const Present& p) { seen.push_back(std::string("present ") + (p.holding ? "holding" : "")); },
      [&](int c, int r, std::string_view d) {
        seen.push_back("screen " + std::to_string(c) + "x" + std::to_string(r) + " " + std::string(d));
      },
  };
  auto end = conn->readEvents(events);
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error().text(), kTakenOver);
  EXPECT_THAT(seen, ElementsAre("screen 100x30 \x1b[2;1Hdrawn", "size 100x30", "output hello ", "output world", "replay end", "info vim",
                                "present holding", "exit -1 SIGHUP"));
  EXPECT_FALSE(conn->take()) << "the connection is closed after a take-over";
}

// What came in the same read as the Hello costs no second wait: a drawing of
// the screen is there for the taking, anything else is reported first.
TEST(Conn, AFrameThatCameWithTheHelloIsKeptForItsReader) {
  struct Case {
    const char* name;
    std::string frame;  // sent right after the Hello
    bool screen;
    std::vector<std::string> events;  // or the reader's error
  };
  const std::vector<Case> cases = {
      {"a screen", *encodeFrame(kFrameScreen, sizePayload(100, 30) + "drawn"), true, {"replay end"}},
      {"a size", *encodeFrame(kFrameSize, sizePayload(10, 5)), false, {"size 10x5", "replay end"}},
      {"a bad length", std::string("\0\0\0\0\x07", 5), false, {kBadFrameLength}},
  };
  for (const auto& c : cases) {
    auto [stream, keeper] = socketPair();
    keeper->hello();
    keeper->raw(c.frame);
    keeper->send(kFrameReplayEnd, "");
    auto conn = newConn(std::move(stream));
    ASSERT_TRUE(conn) << c.name << ": " << conn.error().text();
    auto screen = (*conn)->takeScreen();
    EXPECT_EQ(screen.has_value(), c.screen) << c.name;
    if (screen) {
      EXPECT_EQ(screen->size, (TermSize{100, 30}));
      EXPECT_EQ(screen->drawing, "drawn");
    }
    EXPECT_FALSE((*conn)->takeScreen()) << c.name << ": taken once";
    keeper->closeWrite();
    std::vector<std::string> seen;
    Events events{[&](std::string b) { seen.push_back("output " + b); }, [&] { seen.push_back("replay end"); },
                  [](const Exit&) {}, {}, [&](int co, int r) { seen.push_back(fmt::format("size {}x{}", co, r)); },
                  {}, [&](int, int, std::string_view) { seen.push_back("screen"); }};
    auto end = (*conn)->readEvents(events);
    if (!end && end.error().text() != kEndOfStream) seen.push_back(end.error().text());
    EXPECT_EQ(seen, c.events) << c.name;
  }
}

TEST(Conn, OptionalEventsMayBeLeftOutRequiredOnesMayNot) {
  auto [conn, keeper] = connected();
  keeper->send(kFrameInfo, R"({"program":"x","program_pid":1,"directory":"/"})");
  keeper->send(kFrameSize, sizePayload(10, 10));
  keeper->send(kFramePresent, R"({"holding":false})");
  keeper->send(kFrameOutput, "ok");
  keeper->closeWrite();
  std::string out;
  EXPECT_FALSE(conn->readEvents(Events{}));
  auto end = conn->readEvents(Events{[&](std::string b) { out += b; }, [] {}, [](const Exit&) {}, {}, {}, {}, {}});
  EXPECT_EQ(out, "ok");
  EXPECT_EQ(end.error().text(), kEndOfStream);
}

TEST(Conn, SendsEveryClientFrameKind) {
  auto [conn, keeper] = connected();
  Meta meta;
  meta.owner = "Norvo";
  meta.title = "t";
  ASSERT_TRUE(conn->resize(70000, 24));
  ASSERT_TRUE(conn->setMeta(meta));
  ASSERT_TRUE(conn->sayWho(Who{"laptop", "id1"}));
  ASSERT_TRUE(conn->take());
  ASSERT_TRUE(conn->front(90.9s));
  ASSERT_TRUE(conn->front(0s));
  ASSERT_TRUE(conn->stop());
  ASSERT_TRUE(conn->input(""));  // nothing at all
  ASSERT_TRUE(conn->input("ls\r"));
  conn->hangup(Who{});

  std::vector<std::pair<int, std::string>> got;
  for (auto f = keeper->read(); f; f = keeper->read()) got.emplace_back(f->kind, f->payload);
  const std::string metaJson = base::dumpLine(toJson(meta));
  EXPECT_THAT(got, ElementsAre(std::pair<int, std::string>{kFrameResize, sizePayload(70000 & 0xffff, 24)},
                               std::pair<int, std::string>{kFrameMeta, metaJson},
                               std::pair<int, std::string>{kFrameWho, R"({"client":"laptop","client_id":"id1"})"},
                               std::pair<int, std::string>{kFrameTake, ""},
                               std::pair<int, std::string>{kFrameFront, R"({"for":90})"},
                               std::pair<int, std::string>{kFrameFront, R"({"for":0})"},
                               std::pair<int, std::string>{kFrameStop, ""},
                               std::pair<int, std::string>{kFrameInput, "ls\r"},
                               std::pair<int, std::string>{kFrameHangup, ""}));
  EXPECT_FALSE(conn->input("x")) << "sends fail once hung up";
}

TEST(Conn, LargeInputStaysWholeAndHangupNamesWho) {
  auto [conn, keeper] = connected();
  const std::string big(3000000, 'x');
  // A second task sends sizes while the input goes out: none may land
  // between the input's frames. Both end on their own; then the client
  // hangs up, which ends the keeper side's reading.
  std::thread sender([&, c = conn.get()] {
    std::atomic<bool> inputDone{false};
    std::thread resizer([c, &inputDone] {
      for (int i = 0; i < 100000 && !inputDone; ++i) {
        (void)c->resize(80, 24);
        std::this_thread::yield();
      }
    });
    EXPECT_TRUE(c->input(big));
    inputDone = true;
    resizer.join();
    c->hangup(Who{"laptop", ""});
  });

  std::vector<std::size_t> inputSizes;
  std::vector<int> kinds;
  std::string hangup = "none";
  for (auto f = keeper->read(); f; f = keeper->read()) {
    if (kinds.empty() || kinds.back() != f->kind) kinds.push_back(f->kind);
    if (f->kind == kFrameInput) inputSizes.push_back(f->payload.size());
    if (f->kind == kFrameHangup) hangup = f->payload;
  }
  sender.join();
  EXPECT_THAT(inputSizes, ElementsAre(1048575u, 1048575u, 902850u));
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), kFrameInput), 1) << "input frames were split by another send";
  EXPECT_EQ(hangup, R"({"client":"laptop"})");
}

// tryInput sends one whole frame at once or nothing: never more than it
// may, never while the socket is full, never cut.
TEST(Conn, TryInputSendsAtOnceOrNothing) {
  auto [conn, keeper] = connected();
  auto sent = conn->tryInput("ls\r");
  ASSERT_TRUE(sent.has_value());
  EXPECT_TRUE(*sent);
  auto f = keeper->read();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->kind, kFrameInput);
  EXPECT_EQ(f->payload, "ls\r");
  EXPECT_FALSE(*conn->tryInput(std::string(kTryInputMax + 1, 'x'))) << "larger input is the writer's";

  // The keeper reads nothing: the socket fills and tryInput says so.
  std::size_t taken = 0;
  const std::string chunk(kTryInputMax, 'y');
  for (;;) {
    auto r = conn->tryInput(chunk);
    ASSERT_TRUE(r.has_value());
    if (!*r) break;
    ASSERT_LT(++taken, 100000u);
  }
  EXPECT_FALSE(*conn->tryInput("z"));
  for (std::size_t i = 0; i < taken; ++i) {
    auto g = keeper->read();
    ASSERT_TRUE(g);
    ASSERT_EQ(g->payload, chunk);
  }
  EXPECT_TRUE(*conn->tryInput("z"));
  EXPECT_EQ(keeper->read()->payload, "z");

  conn->close();
  EXPECT_FALSE(conn->tryInput("after").has_value());
}

TEST(Conn, CloseEndsAReadInProgressAndLaterSendsFail) {
  auto [conn, keeper] = connected();
  std::thread reader([&, c = conn.get()] {
    auto end = c->readEvents(Events{[](std::string) {}, [] {}, [](const Exit&) {}, {}, {}, {}, {}});
    EXPECT_FALSE(end);
  });
  conn->close();
  reader.join();
  EXPECT_FALSE(conn->resize(1, 1));
}

class Sockets : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kc-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
  }
  void TearDown() override {
    for (int fd : listeners_) ::close(fd);
    fs::remove_all(dir_);
  }
  int listen(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(fd, 4), 0);
    listeners_.push_back(fd);
    return fd;
  }
  // Accepts one client on `fd` and greets it.
  std::thread greet(int fd, std::string keeperId) {
    return std::thread([fd, keeperId] {
      KeeperEnd keeper(::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC));
      keeper.hello(keeperId);
      (void)keeper.read();  // until the client closes
    });
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  fs::path dir_;
  std::vector<int> listeners_;
};

TEST_F(Sockets, DialAndDialJoin) {
  const std::string holder = path("ab.sock");
  int h = listen(holder);
  auto greeter = greet(h, "aaaaaaaaaaaaaaaa");
  auto conn = dial(holder);
  ASSERT_TRUE(conn) << conn.error().text();
  EXPECT_EQ((*conn)->hello().keeperId, "aaaaaaaaaaaaaaaa");
  (*conn)->close();
  greeter.join();

  // A holder socket without a join socket: a build that cannot be watched.
  auto old = dialJoin(holder);
  ASSERT_FALSE(old);
  EXPECT_EQ(old.error().text(), kCannotJoin);

  int j = listen(joinPath(holder));
  auto joiner = greet(j, "bbbbbbbbbbbbbbbb");
  auto watcher = dialJoin(holder);
  ASSERT_TRUE(watcher) << watcher.error().text();
  EXPECT_EQ((*watcher)->hello().keeperId, "bbbbbbbbbbbbbbbb");
  (*watcher)->close();
  joiner.join();
}

TEST_F(Sockets, DialFailures) {
  auto none = dialJoin(path("gone.sock"));
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().text(), kCannotJoin);
  EXPECT_THAT(none.error().text(), ::testing::HasSubstr("dial " + path("gone.join")));

  const std::string stale = path("stale.sock");
  ::close(listen(stale));  // a socket file nobody listens on
  listeners_.pop_back();
  auto refused = dial(stale);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().text(), ::testing::HasSubstr("connection refused"));

  auto tooLong = dial("/" + std::string(120, 'x') + ".sock");
  ASSERT_FALSE(tooLong);
  EXPECT_THAT(tooLong.error().text(), ::testing::HasSubstr("longer than 107 bytes"));
}

}  // namespace
}  // namespace norvo::keeper
