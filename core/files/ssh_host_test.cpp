// A Host on a loopback SSH host: its folders, its commands under every
// login shell, and what it does without SFTP.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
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
    // A new connection: the server takes the login shell at the login.
    auto opened = testing::openOn(host());
    ASSERT_TRUE(opened) << opened.error().text();
    auto h = std::optional(opened->host);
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
    opened->client->close();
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

// A login shell's start-up file that prints (to both streams) before every
// command: what the host's commands print for us is still read exactly, and
// a failing command still says its own error.
TEST_F(SshHostIntegration, LoginShellsThatPrintAtStartUp) {
  struct Shell {
    const char* program;
    const char* file;  // the start-up file every command's shell reads
    const char* body;
  } shells[] = {
      {"/bin/bash", ".bashrc", "echo 'Welcome to the host'\necho 'second line'\necho 'a warning' >&2\n"},
      {"/usr/bin/fish", ".config/fish/config.fish", "echo 'Welcome to the host'\necho 'second line'\necho 'a warning' >&2\n"},
      {"/usr/bin/tcsh", ".tcshrc", "echo 'Welcome to the host'\necho 'second line'\necho 'a warning' > /dev/stderr\n"},
      {"/usr/bin/zsh", ".zshenv", "echo 'Welcome to the host'\necho 'second line'\necho 'a warning' >&2\n"},
  };
  const std::string home = host().home();
  for (const auto& shell : shells) {
    SCOPED_TRACE(shell.program);
    host().reset();
    host().setShell(shell.program);
    const std::string file = home + "/" + shell.file;
    fs::create_directories(fs::path(file).parent_path());
    std::ofstream(file) << shell.body;
    TestHost::sh("chown -R " + std::to_string(sshc::testing::kTestUid) + " '" + home + "'");
    EXPECT_THAT(testing::asTestUser(host(), "true"), HasSubstr("second line")) << "the file is read";

    // A new connection: the server takes the login shell at the login.
    auto opened = testing::openOn(host());
    ASSERT_TRUE(opened) << opened.error().text();
    auto h = std::optional(opened->host);
    EXPECT_EQ((*h)->home(), home);
    EXPECT_EQ((*h)->downloads(), home + "/Downloads");
    EXPECT_EQ((*h)->run(nullptr, scriptCommand("printf %s \"$1\"", {"exact"})).value_or("?"), "exact");
    EXPECT_EQ((*h)->run(nullptr, "printf 'no line feed'").value_or("?"), "no line feed");
    EXPECT_TRUE((*h)->has("python3"));
    EXPECT_EQ((*h)->statFormat(), "-c");
    auto trash = (*h)->trashPlace();
    ASSERT_TRUE(trash) << trash.error().text();
    EXPECT_EQ(trash->files, home + "/.local/share/Trash/files");
    auto disks = (*h)->devices({home, "/"});
    ASSERT_TRUE(disks) << disks.error().text();
    EXPECT_EQ(disks->size(), 2u);
    auto failed = (*h)->run(nullptr, "echo 'its own words' >&2; exit 3");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), "its own words");
    (*h)->close();
    opened->client->close();
  }
}

// An item that is not there is said to be gone, in our words, before the
// host's stat can say it in its own.
TEST_F(SshHostIntegration, DevicesOfAnItemThatIsGone) {
  auto h = open();
  ASSERT_TRUE(h) << h.error().text();
  const std::string gone = host().home() + "/gone";
  auto disks = (*h)->devices({host().home(), gone});
  ASSERT_FALSE(disks);
  EXPECT_EQ(disks.error().text(), gone + " is gone");
}

// A rename over SFTP never replaces what holds the name, a dangling link
// included, whatever the renamed item is.
TEST_F(SshHostIntegration, RenameNeverReplacesALink) {
  auto h = open();
  ASSERT_TRUE(h) << h.error().text();
  const std::string home = host().home();
  TestHost::sh("cd '" + home + "' && mkdir folder && echo f > file && ln -s nowhere dangling && ln -s file link && chown -R " +
               std::to_string(sshc::testing::kTestUid) + " .");
  for (const char* from : {"folder", "file", "link"}) {
    SCOPED_TRACE(from);
    EXPECT_FALSE((*h)->rename(home + "/" + from, home + "/dangling"));
    EXPECT_TRUE(fs::is_symlink(home + "/dangling"));
    EXPECT_EQ(fs::read_symlink(home + "/dangling"), "nowhere");
    EXPECT_TRUE(fs::exists(fs::symlink_status(home + "/" + from)));
  }
  EXPECT_TRUE((*h)->rename(home + "/folder", home + "/free"));
}

// `id -u` is held to the time limit like every one-shot command: a host
// whose id hangs gives no user id, and the save goes on without it.
TEST_F(SshHostIntegration, AHangingIdRunsOutOfTime) {
  host().addTool("id", "exec sleep 59.171");
  auto opened = testing::openOn(host());
  ASSERT_TRUE(opened) << opened.error().text();
  opened->host->setTimeLimit(std::chrono::seconds(1));
  EXPECT_EQ(opened->host->loginUID(), -1);
  opened->host->close();
  opened->client->close();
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
