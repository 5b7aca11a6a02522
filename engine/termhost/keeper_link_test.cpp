// Terminal hosts on real keeper connections: a real `tovrel-keeper keep`
// holding a real shell, reached through the keeper client.
#include "engine/termhost/keeper_link.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/private_file.h"
#include "base/testing/temp_dir.h"
#include "engine/keeper/client_start.h"
#include "engine/keeper/state_files.h"
#include "engine/termhost/termhost.h"
#include "engine/termhost/testing/released.h"

namespace norvo::termhost {
namespace {

using namespace std::chrono_literals;

const std::string kKeeperProgram = NORVO_BINARY_DIR "/engine/cmd/tovrel-keeper/tovrel-keeper";

// A private folder for one keeper's files. On the way out it hangs up
// whatever keeper still serves its socket, so a failed test leaves no shell
// behind.
struct KeeperFolder {
  std::string path;
  std::string socket;
  KeeperFolder() {
    char tmpl[] = "/tmp/norvo-termhost-XXXXXX";
    path = ::mkdtemp(tmpl);
    ::chmod(path.c_str(), 0700);
    socket = path + "/0123456789abcdef.sock";
  }
  ~KeeperFolder() {
    if (auto conn = keeper::dial(socket)) (*conn)->hangup({});
    base::testing::removeAllSettled(path);  // a finishing keeper may still be removing its files
  }

  keeper::Config config() const {
    keeper::Config c;
    c.socket = socket;
    c.keeperId = "0123456789abcdef";
    c.path = "/bin/sh";
    c.argv = {"sh"};
    c.env = std::vector<std::string>{"PATH=/usr/bin:/bin", "PS1=$ ", "TERM=xterm-256color", "HOME=" + path};
    c.columns = 80;
    c.rows = 24;
    c.meta.owner = "test";
    return c;
  }
};

// One host on a keeper connection, with what it reported.
class KeptTerminal {
 public:
  KeptTerminal(std::unique_ptr<keeper::Conn> conn, bool watch) {
    Config config;
    config.client = "norvo";
    config.clientId = watch ? "device-2" : "device-1";
    config.watch = watch;
    config.onChange = [this] {
      std::lock_guard lock(mu_);
      cv_.notify_all();
    };
    config.onExit = [this](std::int64_t, std::string_view) {
      std::lock_guard lock(mu_);
      ended_ = true;
      cv_.notify_all();
    };
    config.onLost = [this](bool, const base::Error&) {
      std::lock_guard lock(mu_);
      ended_ = true;
      cv_.notify_all();
    };
    released_ = testutil::Released::watch(config);
    const LinkInfo info = keeperInfo(*conn);
    host_ = Terminal::attach(std::make_unique<KeeperLink>(std::move(conn)), info, std::move(config)).value();
  }
  ~KeptTerminal() {
    host_->detach();
    host_.reset();
    EXPECT_TRUE(released_->wait()) << "the host's tasks did not end";
  }

  Terminal& host() { return *host_; }

  // The row on which text first appears, if it does.
  std::optional<std::int64_t> rowOf(const std::string& text) {
    return host_->withEmulator([&](const term::Terminal& emu) -> std::optional<std::int64_t> {
      for (std::int64_t y = 0; y < emu.rows(); ++y) {
        std::string line;
        for (const auto& cell : emu.line(y).cells) line += cell.isBlank() ? " " : emu.cellText(cell);
        if (line.find(text) != std::string::npos) return y;
      }
      return std::nullopt;
    });
  }
  bool waitScreen(const std::string& text) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 20s, [&] { return rowOf(text).has_value(); });
  }
  bool waitSize(std::int64_t columns, std::int64_t rows) {
    auto is = [&] {
      return host_->withEmulator(
          [&](const term::Terminal& emu) { return emu.columns() == columns && emu.rows() == rows; });
    };
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 20s, is);
  }
  // Waits until the link ends, with the program's exit or without.
  bool waitEnded() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 20s, [&] { return ended_; });
  }
  // Types a command line key by key, as the app sends it.
  void type(std::string_view line) {
    for (const char c : line) host_->input(KeyInput{Key::kCharacter, 0, std::string(1, c)});
    host_->input(KeyInput{Key::kEnter, 0, ""});
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool ended_ = false;
  std::shared_ptr<testutil::Released> released_;
  std::shared_ptr<Terminal> host_;
};

// Quotes split each marker so the echoed command line cannot match it.
constexpr std::string_view kSayAnswer = "echo \"AN\"\"SWER=$((6*7))\"";
constexpr std::string_view kSayLater = "echo \"LA\"\"TER=$((2+2))\"";
constexpr std::string_view kSaySize = "echo \"SI\"\"ZE=$(stty size)\"";

TEST(TermHostKeeperIntegration, ReplayRememberedFactsAndDetach) {
  KeeperFolder folder;
  auto conn = keeper::start({kKeeperProgram, "keep"}, folder.config(), keeper::kStartTimeout);
  ASSERT_TRUE(conn) << conn.error().text();
  {
    KeptTerminal first(std::move(*conn), false);
    first.type(kSayAnswer);
    ASSERT_TRUE(first.waitScreen("ANSWER=42"));
    first.host().remember("build", "/src");
    first.host().rememberRestorationId("window-1");
    first.host().detach();
  }

  // The shell kept running with what this client told its keeper. A
  // holder that connects before the keeper has read the old connection's
  // last frames would replace it with those frames unread, as a second app
  // taking over would; so wait until the keeper's description shows them.
  const std::string description = keeper::descriptionPath(folder.socket);
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (base::readFile(description).value_or("").find("window-1") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  auto dialed = keeper::dial(folder.socket);
  ASSERT_TRUE(dialed) << dialed.error().text();
  std::unique_ptr<keeper::Conn> again = std::move(*dialed);
  EXPECT_EQ(again->hello().meta.restorationId, "window-1");
  EXPECT_EQ(again->hello().meta.title, "build");
  EXPECT_EQ(again->hello().meta.directory, "/src");
  EXPECT_EQ(again->hello().meta.client, "norvo");
  EXPECT_EQ(again->hello().meta.clientId, "device-1");

  KeptTerminal second(std::move(again), false);
  ASSERT_TRUE(second.waitScreen("ANSWER=42")) << "the replay brings back the earlier screen";
  second.type(kSayLater);
  ASSERT_TRUE(second.waitScreen("LATER=4"));
  EXPECT_LT(*second.rowOf("ANSWER=42"), *second.rowOf("LATER=4")) << "live output follows the replay";
  second.host().close();
}

TEST(TermHostKeeperIntegration, SettledSizeWatcherAndClose) {
  KeeperFolder folder;
  auto conn = keeper::start({kKeeperProgram, "keep"}, folder.config(), keeper::kStartTimeout);
  ASSERT_TRUE(conn) << conn.error().text();
  KeptTerminal holder(std::move(*conn), false);
  holder.type("true");

  // A burst of sizes: the first acts at once, the last once the burst has
  // settled, and that is the size the shell ends with.
  holder.host().resize(100, 30);
  holder.host().resize(110, 31);
  holder.host().resize(120, 32);
  ASSERT_TRUE(holder.waitSize(120, 32));
  holder.type(kSaySize);
  ASSERT_TRUE(holder.waitScreen("SIZE=32 120"));

  auto joined = keeper::dialJoin(folder.socket);
  ASSERT_TRUE(joined) << joined.error().text();
  KeptTerminal watcher(std::move(*joined), true);
  ASSERT_TRUE(watcher.waitScreen("SIZE=32 120")) << "a watcher sees the shell's screen";
  EXPECT_TRUE(watcher.host().watching());
  ASSERT_TRUE(watcher.waitSize(120, 32)) << "a watcher keeps the holder's size";

  // A watcher's input and size do not reach the shell.
  watcher.type("echo \"WA\"\"TCHER=1\"");
  watcher.host().resize(50, 10);
  holder.type("echo \"SI\"\"ZE2=$(stty size)\"");
  ASSERT_TRUE(holder.waitScreen("SIZE2=32 120"));
  EXPECT_FALSE(holder.rowOf("WATCHER=1").has_value());
  ASSERT_TRUE(watcher.waitScreen("SIZE2=32 120"));
  EXPECT_FALSE(watcher.rowOf("WATCHER=1").has_value());

  // The holder closing ends the shell and its keeper, and with them the
  // watcher's link.
  holder.host().close();
  EXPECT_TRUE(watcher.waitEnded());
}

}  // namespace
}  // namespace norvo::termhost
