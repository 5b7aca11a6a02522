#include "core/files/host.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/quote.h"
#include "base/testing/temp_dir.h"
#include "core/files/device_shell.h"
#include "core/files/names.h"
#include "core/files/testing/hosts.h"

namespace norvo::files {
namespace {

using ::testing::HasSubstr;
namespace fs = std::filesystem;

// A shell that logs the commands it starts, and fails those holding `failing`.
class LoggingShell final : public Shell {
 public:
  explicit LoggingShell(std::string failing = "", std::string instead = "echo refused >&2; exit 1")
      : failing_(std::move(failing)), instead_(std::move(instead)) {}
  base::Result<Started> start(const std::string& command, Reader* input, Writer& output, Writer& error,
                              bool pipe) override {
    {
      std::lock_guard lock(mu);
      commands.push_back(command);
    }
    if (!failing_.empty() && command.find(failing_) != std::string::npos)
      return real_.start(instead_, input, output, error, pipe);
    return real_.start(command, input, output, error, pipe);
  }
  int count(const std::string& part) {
    std::lock_guard lock(mu);
    return static_cast<int>(std::count_if(commands.begin(), commands.end(),
                                          [&](const std::string& c) { return c.find(part) != std::string::npos; }));
  }
  std::mutex mu;
  std::vector<std::string> commands;

 private:
  DeviceShell real_;
  std::string failing_, instead_;
};

class DeviceHost : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = Host::device(dir_.str() + "/home//", dir_.str() + "/home/Downloads");
    ASSERT_TRUE(made) << made.error().text();
    host_ = *made;
    fs::create_directories(home());
  }
  std::string home() const { return dir_.str() + "/home"; }
  base::testing::TempDir dir_{"files-host"};
  std::shared_ptr<Host> host_;
};

TEST(DeviceFolders, RefusedUnlessBothAbsolute) {
  struct Case {
    const char* home;
    const char* downloads;
  } refused[] = {{"", "/d"}, {"/h", ""}, {"h", "/d"}, {"/h", "d"}};
  for (const auto& c : refused) {
    auto made = Host::device(c.home, c.downloads);
    ASSERT_FALSE(made) << c.home << " " << c.downloads;
    EXPECT_EQ(made.error().text(), "the device's folders are named " + base::quote(c.home) + " and " +
                                       base::quote(c.downloads));
  }
  auto made = Host::device("/home/./u//", "/home/u/x/../Downloads/");
  ASSERT_TRUE(made);
  EXPECT_EQ((*made)->home(), "/home/u");
  EXPECT_EQ((*made)->downloads(), "/home/u/Downloads");
  EXPECT_EQ((*made)->knownUid(), static_cast<std::int64_t>(::getuid()));
}

TEST_F(DeviceHost, ExpandAndAbsolute) {
  const std::string h = home();
  struct Case {
    std::string in, out;
  } expand[] = {{"", h}, {"~", h}, {"~/", h}, {"docs", h + "/docs"}, {"/a//b/../c/", "/a/c"},
                {"~/x/../y", h + "/y"}, {"~name/x", h + "/~name/x"}};
  for (const auto& c : expand) EXPECT_EQ(host_->expand(c.in), c.out) << c.in;

  struct AbsCase {
    std::string in, base, out;
  } absolute[] = {{"", "/b", ""},        {"rel", "", ""},           {"~/x.c", "/src", h + "/x.c"},
                  {"~/x.c", "", h + "/x.c"}, {"~", "/b", h},        {"/a/./b", "/src", "/a/b"},
                  {"lib/../x", "/src", "/src/x"}};
  for (const auto& c : absolute) EXPECT_EQ(host_->absolute(c.in, c.base), c.out) << c.in << " in " << c.base;
}

TEST_F(DeviceHost, ResolveTriesTheDiffForms) {
  dir_.write("src/lib/x.c", "x");
  dir_.write("src/a/real.c", "x");
  const std::string src = dir_.str() + "/src";
  auto got = host_->resolve(src, {"a/lib/x.c", "b/lib/x.c", "lib/x.c", "a/real.c", "nothing.c", "/nope", ""});
  EXPECT_EQ(got, (std::vector<std::string>{src + "/lib/x.c", src + "/lib/x.c", src + "/lib/x.c", src + "/a/real.c",
                                           "", "", ""}));
}

TEST_F(DeviceHost, FreeNameCountsEveryTakenName) {
  const std::string h = home();
  EXPECT_EQ(host_->freeName(h, "notes.txt"), h + "/notes.txt");
  dir_.write("home/notes.txt", "");
  EXPECT_EQ(host_->freeName(h, "notes.txt"), h + "/notes 2.txt");
  // A link whose target is gone still takes its name.
  fs::create_symlink(h + "/missing", h + "/notes 2.txt");
  EXPECT_EQ(host_->freeName(h, "notes.txt"), h + "/notes 3.txt");
}

TEST_F(DeviceHost, RunnersReportTheFirstLineOfErrorOutput) {
  struct Case {
    const char* command;
    const char* error;
  } cases[] = {
      {"printf '\\n   first line\\nsecond line\\n' >&2; exit 1", "first line"},
      {"echo out; exit 3", "the command exited with status 3"},
      {"kill -KILL $$", "the command was ended by signal KILL"},
      {"printf 'only\\r\\n' >&2; false", "only"},
  };
  for (const auto& c : cases) {
    auto ran = host_->run(nullptr, c.command);
    ASSERT_FALSE(ran) << c.command;
    EXPECT_EQ(ran.error().text(), c.error);
    StringWriter out;
    auto io = host_->runIO(base::Context::background(), nullptr, out, c.command);
    ASSERT_FALSE(io);
    EXPECT_EQ(io.error().text(), c.error);
  }
  StringReader in("it's\nmore");
  EXPECT_EQ(host_->run(&in, "cat; echo; pwd >/dev/null; printf '%s' \"$0\"").value_or("?"), "it's\nmore\n/bin/sh");
  StringReader input("abc");
  EXPECT_TRUE(host_->runToEnd(base::Context::background(), input, "test \"$(cat)\" = abc"));
}

TEST_F(DeviceHost, CancellationStopsRunIOAtOnceAndRunToEndAfterItsGrace) {
  auto ctx = base::Context::withCancel(base::Context::background());
  StringWriter out;
  std::thread canceller([&] { ctx.cancel(); });
  auto started = base::Clock::now();
  auto io = host_->runIO(ctx, nullptr, out, "sleep 60");
  canceller.join();
  ASSERT_FALSE(io);
  EXPECT_EQ(io.error().text(), base::kContextCanceled);
  EXPECT_LT(base::Clock::now() - started, std::chrono::seconds(10));

  // A command that ends by itself within the grace succeeds despite the cancellation.
  StringReader none("");
  const std::string marker = home() + "/ended";
  auto done = base::Context::withCancel(base::Context::background());
  done.cancel();
  EXPECT_TRUE(host_->runToEnd(done, none, "sleep 1; touch " + quote(marker)));
  EXPECT_TRUE(fs::exists(marker));

  // One that would not end is stopped once the grace is over.
  started = base::Clock::now();
  auto stopped = host_->runToEnd(done, none, "sleep 60");
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().text(), base::kContextCanceled);
  EXPECT_GE(base::Clock::now() - started, kRunToEndGrace);
}

TEST_F(DeviceHost, RunUntilStoppedEndsTheProgramAndWaitsForOneThatHoldsOn) {
  const std::string target = home() + "/big copy";
  auto ctx = base::Context::withCancel(base::Context::background());
  std::thread canceller([&] {
    while (!fs::exists(target) || fs::file_size(target) < (1 << 20)) std::this_thread::yield();
    ctx.cancel();
  });
  auto copied = host_->runUntilStopped(ctx, {"cp", "/dev/zero", target});
  canceller.join();
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error().text(), base::kContextCanceled);
  EXPECT_FALSE(testing::runs({"cp", "/dev/zero", target})) << "the copy still runs";

  // A program that ignores SIGTERM holds the request until it ends.
  const std::string ready = home() + "/ready", marker = home() + "/held on";
  ctx = base::Context::withCancel(base::Context::background());
  std::thread impatient([&] {
    while (!fs::exists(ready)) std::this_thread::yield();
    ctx.cancel();
  });
  auto held = host_->runUntilStopped(
      ctx, {"sh", "-c", "trap '' TERM; touch \"$0\"; sleep 1; touch \"$1\"", ready, marker});
  impatient.join();
  EXPECT_FALSE(held);
  EXPECT_TRUE(fs::exists(marker)) << "returned before the program ended";

  // Uncancelled, the program's own failure reads as usual.
  auto failed = host_->runUntilStopped(base::Context::background(), {"sh", "-c", "echo nope >&2; exit 2"});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "nope");
  EXPECT_TRUE(host_->runUntilStopped(base::Context::background(), {"true"}));
  dir_.write("home/tree/a/b/c", "x");
  EXPECT_TRUE(host_->removeTree(base::Context::background(), home() + "/tree"));
  EXPECT_FALSE(fs::exists(home() + "/tree"));
}

TEST(Probe, RunsOnceForAllAskersAndAFailureAnswersNo) {
  for (bool failing : {false, true}) {
    SCOPED_TRACE(failing);
    auto shell = std::make_unique<LoggingShell>(failing ? "command -v" : "");
    LoggingShell* log = shell.get();
    auto made = Host::newDevice("/tmp", "/tmp", std::move(shell));
    ASSERT_TRUE(made);
    std::vector<std::thread> askers;
    std::atomic<int> yes{0};
    for (int i = 0; i < 8; ++i)
      askers.emplace_back([&] {
        if ((*made)->has("python3")) ++yes;
      });
    for (auto& t : askers) t.join();
    EXPECT_EQ(log->count("command -v"), 1);
    EXPECT_EQ(yes.load(), failing ? 0 : 8);
    EXPECT_FALSE((*made)->has("no-such-program"));
    EXPECT_FALSE((*made)->has("bsdtar"));
    EXPECT_EQ(log->count("command -v"), 1);
  }
}

// A probe that hangs counts as failed once its time is up, and holds up
// nothing else of the host meanwhile.
TEST(Probe, AHangingProbeRunsOutOfTime) {
  auto made = Host::newDevice("/tmp", "/tmp", std::make_unique<LoggingShell>("command -v", "exec sleep 60"));
  ASSERT_TRUE(made);
  (*made)->setTimeLimit(std::chrono::seconds(1));
  std::thread asker([&] { EXPECT_FALSE((*made)->has("python3")); });
  EXPECT_EQ((*made)->knownUid(), static_cast<std::int64_t>(::getuid()));
  EXPECT_TRUE((*made)->run(nullptr, "true"));
  asker.join();
  auto ran = (*made)->run(nullptr, "sleep 60");
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().text(), "the command did not end within 1 second");
}

}  // namespace
}  // namespace norvo::files
