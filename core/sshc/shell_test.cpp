#include "core/sshc/shell.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "core/sshc/testing/host.h"
#include "engine/keeper/frame.h"

namespace norvo::sshc {
namespace {

using namespace std::chrono_literals;

// Runs a shell's events on a thread and keeps its output.
struct Reader {
  std::mutex mu;
  std::condition_variable cv;
  std::string seen;
  std::optional<keeper::Exit> exit;
  std::optional<base::Error> ended;
  std::thread thread;

  explicit Reader(Shell& shell) {
    thread = std::thread([this, &shell] {
      termhost::Events events;
      events.replayEnd = [] {};
      events.output = [this](std::string_view bytes) {
        std::lock_guard lock(mu);
        seen += bytes;
        cv.notify_all();
      };
      events.exit = [this](const keeper::Exit& e) {
        std::lock_guard lock(mu);
        exit = e;
      };
      base::Error error = shell.readEvents(events);
      std::lock_guard lock(mu);
      ended = error;
      cv.notify_all();
    });
  }
  ~Reader() { thread.join(); }
  bool waitFor(const std::string& text) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 30s, [&] { return seen.find(text) != std::string::npos; });
  }
  bool waitEnd() {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 30s, [&] { return ended.has_value(); });
  }
};

TEST(ShellIntegration, HangupSendsHupAndReleasesOnce) {
  testing::TestHost host;
  ASSERT_TRUE(host.running()) << host.sshd().log();
  auto client = host.dial();
  ASSERT_TRUE(client) << client.error().text();
  std::atomic<int> released = 0;
  auto shell = Shell::open(*client, [&] { ++released; }, 0, 0, {{"LANG", "C.UTF-8"}}, false);
  ASSERT_TRUE(shell) << shell.error().text();
  {
    Reader reader(**shell);
    const std::string mark = host.home() + "/hup";
    // The shell's own process waits for the hang-up.
    ASSERT_TRUE((*shell)->input("stty size; exec sh -c 'trap \"echo hup > " + mark +
                                "; exit\" HUP; echo trap-$((1+1)); while :; do sleep 0.1; done'\n"));
    ASSERT_TRUE(reader.waitFor("trap-2")) << reader.seen;
    EXPECT_NE(reader.seen.find("1 1"), std::string::npos) << reader.seen;
    (*shell)->hangup({});
    (*shell)->close();
    EXPECT_EQ(released, 1);
    ASSERT_TRUE(reader.waitEnd());
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!std::filesystem::exists(mark) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(std::filesystem::exists(mark)) << reader.seen;
  }
  (*client)->close();
}

}  // namespace
}  // namespace norvo::sshc
