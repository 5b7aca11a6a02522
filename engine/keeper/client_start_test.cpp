#include "engine/keeper/client_start.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/private_file.h"

namespace norvo::keeper {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

Config sampleConfig(const std::string& socket) {
  Config c;
  c.socket = socket;
  c.keeperId = "0123456789abcdef";
  c.path = "/bin/bash";
  c.argv = {"-bash", "--posix"};
  c.dir = "/tmp";
  c.env = std::vector<std::string>{"TERM=xterm-256color", "LANG=C.UTF-8"};
  c.columns = 120;
  c.rows = 40;
  c.meta.owner = "Norvo";
  c.meta.persist = true;
  c.meta.startedBy = Who{"laptop", "dev-1"};
  return c;
}

// Stand-ins for `tovrel-keeper keep`: shell scripts that answer as a keeper
// would, so every answer can be had on demand.
class Start : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kstart-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
  }
  void TearDown() override {
    if (listener_ >= 0) ::close(listener_);
    fs::remove_all(dir_);
  }
  std::string keeper(const std::string& body) {
    const std::string path = (dir_ / ("keeper" + std::to_string(scripts_++))).string();
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
    return path;
  }
  std::string file(const std::string& name) const { return (dir_ / name).string(); }
  void listen(const std::string& path) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener_, 1), 0);
  }
  // Waits until the file has content; the stand-ins write pids and configurations.
  std::string waitForFile(const std::string& path) {
    for (auto deadline = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < deadline;) {
      if (auto text = base::readFile(path); text && !text->empty() && text->back() == '\n') return *text;
      std::this_thread::sleep_for(5ms);  // no event tells of another process's file
    }
    return "";
  }

  fs::path dir_;
  int listener_ = -1;
  int scripts_ = 0;
};

TEST_F(Start, ReadyConnectsAndTheKeeperGetsTheConfiguration) {
  const std::string socket = file("k.sock");
  listen(socket);
  std::thread holder([this] {
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    Hello h;
    h.keeperId = "0123456789abcdef";
    auto frame = encodeFrame(kFrameHello, base::dumpLine(toJson(h)));
    (void)!::write(fd, frame->data(), frame->size());
    char c;
    (void)!::read(fd, &c, 1);  // until the client closes
    ::close(fd);
  });
  const std::string got = file("got.json");
  auto conn = start({keeper("cat > " + got + ".part && mv " + got + ".part " + got + "; echo ready"), "keep"},
                    sampleConfig(socket), 10s);
  ASSERT_TRUE(conn) << conn.error().text();
  EXPECT_EQ((*conn)->hello().keeperId, "0123456789abcdef");
  (*conn)->close();
  holder.join();
  EXPECT_EQ(waitForFile(got), base::dumpLine(toJson(sampleConfig(socket))) + "\n");
}

TEST_F(Start, AnswersOtherThanReadyBecomeErrors) {
  struct Case {
    const char* body;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"cat >/dev/null; echo 'error: bad configuration: unexpected end'", "bad configuration: unexpected end"},
      {"echo '  something else  '", "something else"},
      {"exit 1", kEndedWithoutAnswer},
      {"cat >/dev/null; exit 0", kEndedWithoutAnswer},
  };
  for (const auto& c : cases) {
    auto conn = start({keeper(c.body), "keep"}, sampleConfig(file("x.sock")), 10s);
    ASSERT_FALSE(conn) << c.body;
    EXPECT_EQ(conn.error().text(), c.error) << c.body;
  }
}

TEST_F(Start, ASilentKeeperIsKilledAtTheLimit) {
  const std::string pidFile = file("pid");
  auto conn = start({keeper("echo $$ > " + pidFile + "; exec sleep 60"), "keep"}, sampleConfig(file("x.sock")),
                    300ms);
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().text(), kNotStartedInTime);
  const pid_t pid = std::stoi(waitForFile(pidFile));
  bool gone = false;
  for (auto deadline = std::chrono::steady_clock::now() + 20s; !gone && std::chrono::steady_clock::now() < deadline;) {
    reapKeepers();  // the next start or listing would collect it too
    gone = ::kill(pid, 0) != 0 && errno == ESRCH;
    if (!gone) std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(gone);
}

// A keeper that ends while nothing else starts one is collected all the
// same: it never stays behind as a zombie of this process.
TEST_F(Start, AKeeperThatEndsIsCollectedWithoutAnotherStart) {
  const std::string pidFile = file("pid");
  auto conn = start({keeper("echo $$ > " + pidFile + "; echo ready; sleep 0.2"), "keep"},
                    sampleConfig(file("x.sock")), 10s);
  ASSERT_FALSE(conn) << "nobody listens on the socket";
  const pid_t pid = std::stoi(waitForFile(pidFile));
  bool gone = false;
  for (auto deadline = std::chrono::steady_clock::now() + 20s; !gone && std::chrono::steady_clock::now() < deadline;) {
    gone = ::kill(pid, 0) != 0 && errno == ESRCH;  // a zombie still answers
    if (!gone) std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(gone);
}

TEST_F(Start, SpawnFailures) {
  auto missing = start({"/nonexistent/tovrel-keeper", "keep"}, sampleConfig(file("x.sock")), 10s);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "start keeper: posix_spawn /nonexistent/tovrel-keeper: no such file or directory");
  auto notOnPath = start({"tovrel-keeper-nowhere", "keep"}, sampleConfig(file("x.sock")), 10s);
  ASSERT_FALSE(notOnPath);
  EXPECT_EQ(notOnPath.error().text(), "start keeper: posix_spawn tovrel-keeper-nowhere: no such file or directory");
  EXPECT_EQ(start({}, sampleConfig(file("x.sock")), 10s).error().text(), "start keeper: no command");
}

TEST_F(Start, AKeeperThatDiesBeforeReadingDoesNotEndThisProcess) {
  // A large configuration that nobody reads: the writer must get an error,
  // not SIGPIPE.
  Config big = sampleConfig(file("x.sock"));
  big.env = std::vector<std::string>(20000, "FILLER=" + std::string(64, 'x'));
  auto oldPipe = ::signal(SIGPIPE, SIG_DFL);
  auto conn = start({keeper("exit 0"), "keep"}, big, 10s);
  EXPECT_EQ(conn.error().text(), kEndedWithoutAnswer);
  ::signal(SIGPIPE, oldPipe);
}

}  // namespace
}  // namespace norvo::keeper
