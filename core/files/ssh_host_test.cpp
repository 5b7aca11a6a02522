// A Host on a loopback SSH host: its folders, its commands under every
// login shell, and what it does without SFTP.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "base/quote.h"
#include "core/files/host.h"
#include "core/files/names.h"
#include "core/files/testing/hosts.h"

namespace norvo::files {
namespace {

using ::testing::HasSubstr;
using sshc::testing::TestHost;
namespace fs = std::filesystem;

class SshHostIntegration : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host().running()) << host().sshd().log();
    auto client = host().dial();
    ASSERT_TRUE(client) << client.error().text();
    client_ = *client;
  }
  void TearDown() override {
    if (client_) client_->close();
    host().reset();
    host().setPathWithout({});
  }
  virtual TestHost& host() { return testing::sftpHost(); }
  base::Result<std::shared_ptr<Host>> open() { return Host::open(client_); }
  std::shared_ptr<sshc::Client> client_;
};

TEST_F(SshHostIntegration, FoldersComeFromTheHost) {
  const std::string home = host().home();
  {
    auto h = open();
    ASSERT_TRUE(h) << h.error().text();
    EXPECT_EQ((*h)->home(), home);
    EXPECT_EQ((*h)->downloads(), home + "/Downloads");
    ASSERT_NE((*h)->fs(), nullptr);
    (*h)->close();
  }
  EXPECT_EQ(testing::asTestUser(host(), "mkdir -p \"$HOME/Fetched\" && xdg-user-dirs-update --set DOWNLOAD \"$HOME/Fetched\""),
            "");
  {
    auto h = open();
    ASSERT_TRUE(h) << h.error().text();
    EXPECT_EQ((*h)->downloads(), home + "/Fetched");
  }
  // Without the program, the XDG setting is out of sight.
  host().setPathWithout({"xdg-user-dir"});
  {
    auto h = open();
    ASSERT_TRUE(h) << h.error().text();
    EXPECT_EQ((*h)->downloads(), home + "/Downloads");
  }
}

TEST_F(SshHostIntegration, FoldersThatAreNotTwoAbsolutePathsAreRefused) {
  host().addTool("xdg-user-dir", "echo relative/downloads");
  auto h = open();
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error().text(), "the host named its folders " + base::quote(host().home() + "\nrelative/downloads\n"));

  host().addTool("sh", "echo 'cannot start' >&2; exit 3");
  h = open();
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error().text(), "looking at the host's folders: cannot start");
}

// The command text reaches /bin/sh byte for byte whatever the login shell's
// own language, and nothing in a value runs.
TEST_F(SshHostIntegration, CommandsPassEveryLoginShellIntact) {
  const std::string names[] = {
      "it's",          "back\\'slash",     "trailing\\",     "two\\\\",      "line\nfeed\n",
      "$(touch pwned)", "`touch pwned`",   "a; touch pwned", "a | touch pwned", "-n",
      "ünïcødé ✓",      "  spaced  ",      "\"quoted\"",     "$HOME ~ *",    "!!",
  };
  for (const char* shell : {"/bin/sh", "/bin/bash", "/usr/bin/zsh", "/usr/bin/fish", "/usr/bin/tcsh"}) {
    SCOPED_TRACE(shell);
    host().setShell(shell);
    auto h = open();
    ASSERT_TRUE(h) << h.error().text();
    for (const auto& name : names) {
      auto back = (*h)->run(nullptr, scriptCommand("printf %s \"$1\"", {name}));
      ASSERT_TRUE(back) << back.error().text();
      EXPECT_EQ(*back, name);
    }
    // A script of many lines, with its input after it.
    StringReader input("one\ntwo\n");
    EXPECT_EQ((*h)->run(&input, scriptCommand("read a\nread b\nprintf '%s|%s' \"$b\" \"$a\"")).value_or("?"),
              "two|one");
    EXPECT_TRUE((*h)->has("python3"));
    EXPECT_TRUE((*h)->runUntilStopped(base::Context::background(), {"true"}));
    EXPECT_FALSE(fs::exists(host().home() + "/pwned"));
    (*h)->close();
  }
}

TEST_F(SshHostIntegration, RunUntilStoppedStopsACopyOnTheHost) {
  auto h = open();
  ASSERT_TRUE(h) << h.error().text();
  const std::string target = host().home() + "/endless copy";
  auto ctx = base::Context::withCancel(base::Context::background());
  std::thread canceller([&] {
    while (!fs::exists(target) || fs::file_size(target) < (1 << 20)) std::this_thread::yield();
    ctx.cancel();
  });
  auto copied = (*h)->runUntilStopped(ctx, {"cp", "/dev/zero", target});
  canceller.join();
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error().text(), base::kContextCanceled);
  EXPECT_FALSE(testing::runs({"cp", "/dev/zero", target})) << "the copy still runs";

  StringWriter out;
  auto io = (*h)->runIO(base::Context::background(), nullptr, out, "printf '\\n  why\\nmore\\n' >&2; exit 1");
  ASSERT_FALSE(io);
  EXPECT_EQ(io.error().text(), "why");
  EXPECT_EQ((*h)->run(nullptr, "exit 4").error().text(), "the command exited with status 4");
}

class ShellOnlyIntegration : public SshHostIntegration {
 protected:
  TestHost& host() override { return testing::shellOnlyHost(); }
};

TEST_F(ShellOnlyIntegration, WithoutSftpTheShellDoesTheBasics) {
  auto h = open();
  ASSERT_TRUE(h) << h.error().text();
  Host& host_ = **h;
  EXPECT_EQ(host_.fs(), nullptr);
  const std::string base = host().home() + "/it's here";
  EXPECT_FALSE(host_.exists(base));
  ASSERT_TRUE(host_.mkdirAll(base + "/a/b"));
  EXPECT_TRUE(host_.exists(base + "/a/b"));
  TestHost::sh("ln -s missing " + quote(base + "/dangling"));
  EXPECT_TRUE(host_.exists(base + "/dangling"));

  ASSERT_TRUE(host_.run(nullptr, "echo one > " + quote(base + "/one") + "; echo two > " + quote(base + "/two")));
  auto taken = host_.rename(base + "/one", base + "/two");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().text(), "the command exited with status 1");
  EXPECT_EQ(host_.run(nullptr, "cat " + quote(base + "/two")).value_or("?"), "two\n");
  EXPECT_TRUE(host_.rename(base + "/one", base + "/three"));
  EXPECT_FALSE(host_.exists(base + "/one"));
  EXPECT_EQ(host_.freeName(base, "three"), base + "/three 2");
  host_.remove(base + "/three");
  EXPECT_FALSE(host_.exists(base + "/three"));
  host_.remove(base + "/nothing");
  EXPECT_TRUE(host_.removeTree(base::Context::background(), base));
  EXPECT_FALSE(host_.exists(base));
}

}  // namespace
}  // namespace norvo::files
