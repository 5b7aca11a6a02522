/*
 * Checks how demo mode prepares its folders and variables, on real folders under a temporary root.
 * The tests pass the demo base to prepareDemoEnvironmentFor directly, because demoBase keeps its
 * first answer for the whole process and could not vary between tests.
 */
#include "platform/app_folders.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "base/testing/scoped_env.h"
#include "base/testing/temp_dir.h"

namespace norvo::platform {
namespace {

namespace fs = std::filesystem;

// Keeps the permission bits along with setuid, setgid and sticky, so a comparison with 0700 also
// fails on those. lstat reports a link's own mode.
mode_t modeOf(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(DemoEnvironment, MakesPrivateFoldersPointsTheKeepersThereAndDropsTheAgent) {
  base::testing::TempDir root("nv-demo");
  base::testing::ScopedEnv agent("SSH_AUTH_SOCK", "/tmp/agent.sock");
  base::testing::ScopedEnv runtime("TOVREL_RUNTIME_DIR", "/elsewhere");
  const std::string demo = (root.path() / "demo").string();
  ASSERT_TRUE(prepareDemoEnvironmentFor(demo));
  // The empty name stands for the demo base itself.
  for (const char* name : {"", "/support", "/keepers", "/ssh", "/home"}) {
    EXPECT_TRUE(fs::is_directory(demo + name)) << name;
    EXPECT_EQ(modeOf(demo + name), 0700u) << name;
  }
  EXPECT_EQ(std::string(::getenv("TOVREL_RUNTIME_DIR")), demo + "/keepers");
  EXPECT_EQ(::getenv("SSH_AUTH_SOCK"), nullptr);
}

TEST(DemoEnvironment, OutsideDemoModeTheEnvironmentStays) {
  base::testing::ScopedEnv agent("SSH_AUTH_SOCK", "/tmp/agent.sock");
  base::testing::ScopedEnv runtime("TOVREL_RUNTIME_DIR", "/mine");
  ASSERT_TRUE(prepareDemoEnvironmentFor(std::nullopt));
  EXPECT_STREQ(::getenv("SSH_AUTH_SOCK"), "/tmp/agent.sock");
  EXPECT_STREQ(::getenv("TOVREL_RUNTIME_DIR"), "/mine");
}

// A demo base others can reach, one that is a link, or one of another user
// is refused by name, and the environment is left alone.
TEST(DemoEnvironment, RefusesAnUnsafeBaseOrFolderByName) {
  base::testing::TempDir root("nv-demo");
  base::testing::ScopedEnv agent("SSH_AUTH_SOCK", "/tmp/agent.sock");
  const fs::path open = root.path() / "open";
  fs::create_directories(open);
  ::chmod(open.c_str(), 0755);
  // The target is a private folder of this user, so being reached through a link is the one ground
  // for refusing `link`.
  const fs::path target = root.path() / "target";
  fs::create_directories(target);
  ::chmod(target.c_str(), 0700);
  const fs::path link = root.path() / "link";
  fs::create_directory_symlink(target, link);
  // Here the base passes and its "keepers" folder fails, so the error has to name the inner folder
  // and not the base.
  const fs::path openKeepers = root.path() / "inner";
  fs::create_directories(openKeepers / "keepers");
  ::chmod(openKeepers.c_str(), 0700);
  ::chmod((openKeepers / "keepers").c_str(), 0755);

  struct Case {
    fs::path base;
    std::string named;
  };
  std::vector<Case> cases = {{open, open.string()}, {link, link.string()}, {openKeepers, (openKeepers / "keepers").string()}};
  // Giving a folder to another user takes root, so this case is added only when the tests run as
  // root.
  if (::getuid() == 0) {
    const fs::path theirs = root.path() / "theirs";
    fs::create_directories(theirs);
    ::chmod(theirs.c_str(), 0700);
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    cases.push_back({theirs, theirs.string()});
  }
  for (const auto& c : cases) {
    auto prepared = prepareDemoEnvironmentFor(c.base.string());
    ASSERT_FALSE(prepared) << c.base;
    EXPECT_NE(prepared.error().text().find(c.named), std::string::npos) << prepared.error().text();
    // SSH_AUTH_SOCK is removed only after all folders pass, so each refused case must still find
    // it.
    EXPECT_STREQ(::getenv("SSH_AUTH_SOCK"), "/tmp/agent.sock");
  }
}

}  // namespace
}  // namespace norvo::platform
