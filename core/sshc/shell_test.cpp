#include "core/sshc/shell.h"

#include <gtest/gtest.h>

#include <algorithm>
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

  // A reader that stops once for `stall` after its first `stallAfter`
  // bytes, as a busy emulator does, so that the host's output piles up.
  explicit Reader(Shell& shell, std::size_t stallAfter = 0, std::chrono::milliseconds stall = {}) {
    thread = std::thread([this, &shell, stallAfter, stall] {
      termhost::Events events;
      events.replayEnd = [] {};
      events.output = [this, stallAfter, stall, stalled = false](std::string_view bytes) mutable {
        std::lock_guard lock(mu);
        seen += bytes;
        cv.notify_all();
        if (stall.count() > 0 && !stalled && seen.size() >= stallAfter) {
          stalled = true;
          std::this_thread::sleep_for(stall);
        }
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

// Output that fills what the session holds while the reader is busy comes
// whole and in order, whether it is taken in bursts or a piece at a time.
TEST(ShellIntegration, LargeOutputArrivesWholeAndInOrderAndLaterOutputToo) {
  testing::TestHost host;
  ASSERT_TRUE(host.running()) << host.sshd().log();
  auto client = host.dial();
  ASSERT_TRUE(client) << client.error().text();
  auto shell = Shell::open(*client, nullptr, 80, 24, {}, false);
  ASSERT_TRUE(shell) << shell.error().text();
  std::string expected;
  for (int i = 1; i <= 1000000; ++i) expected += std::to_string(i) + "\n";
  ASSERT_GT(expected.size(), 4 * kOutputWindow);
  expected += "end-4";
  {
    Reader reader(**shell, 64 * 1024, 500ms);
    // Line feeds left as they are, so that the output is seq's own.
    ASSERT_TRUE((*shell)->input("stty -onlcr; seq 1 1000000; echo end-$((2+2))\n"));
    {
      // Only the end is searched each time: the output is megabytes long.
      std::unique_lock lock(reader.mu);
      ASSERT_TRUE(reader.cv.wait_for(lock, 60s, [&] {
        return reader.seen.find("end-4", reader.seen.size() - std::min<std::size_t>(reader.seen.size(), 4096)) !=
               std::string::npos;
      }));
      EXPECT_NE(reader.seen.find(expected), std::string::npos) << reader.seen.size() << " bytes";
    }
    // A flood lets the next burst gather on the socket: a few bytes that
    // come alone afterwards still show.
    ASSERT_TRUE((*shell)->input("sleep 0.2; echo after-$((3+3))\n"));
    EXPECT_TRUE(reader.waitFor("after-6"));
    (*shell)->close();
    ASSERT_TRUE(reader.waitEnd());
  }
  (*client)->close();
}

}  // namespace
}  // namespace norvo::sshc
