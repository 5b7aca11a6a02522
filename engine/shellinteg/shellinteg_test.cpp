/*
 * Checks install() against real temporary folders, and inject() with its environment helpers
 * mostly on literal lists. The install tests cover a first and a repeated run, repair of a marked
 * folder, restraint in an unmarked one, and the error texts. The inject tests compare whole
 * argument and environment lists in order, so a leftover, duplicated or misplaced entry fails
 * them. Paths such as "/si" are only text there and need not exist; the zsh test alone needs a
 * real home folder, since inject() looks for startup files on disk.
 */
#include "engine/shellinteg/shellinteg.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "base/private_file.h"
#include "base/testing/temp_dir.h"

namespace norvo::shellinteg {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Fixes the constructor argument, so that a test can simply declare a TempDir; the folder differs
// per object.
struct TempDir : base::testing::TempDir {
  TempDir() : base::testing::TempDir("shellinteg") {}
};

void writeText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// Inode and change time of every entry, to tell whether anything was rewritten.
std::map<std::string, std::pair<ino_t, long>> snapshot(const fs::path& dir) {
  std::map<std::string, std::pair<ino_t, long>> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    struct stat st {};
    ::lstat(e.path().c_str(), &st);
    // Seconds and nanoseconds are folded into one number: 2 s and 5 ns become 2000000005. A file
    // replaced by rename shows a new inode, and a chmod shows a new change time, so either kind of
    // needless work is noticed.
    out[e.path().lexically_relative(dir).string()] = {st.st_ino, st.st_ctim.tv_nsec + st.st_ctim.tv_sec * 1000000000L};
  }
  return out;
}

TEST(Install, WritesTheTreeAndIsIdempotent) {
  TempDir tmp;
  // The parent "a" does not exist yet, so install() has to create more than one level.
  const fs::path dir = tmp.path() / "a" / "shell-integration";
  ASSERT_TRUE(install(dir.string()));

  for (const char* rel : {"bash/tovrel.bash", "fish/vendor_conf.d/tovrel.fish", "zsh/.zshenv", "zsh/tovrel.zsh"}) {
    struct stat st {};
    ASSERT_EQ(::stat((dir / rel).c_str(), &st), 0) << rel;
    EXPECT_EQ(st.st_mode & 0777, 0644u) << rel;
  }
  struct stat st {};
  ASSERT_EQ(::stat((dir / "zsh").c_str(), &st), 0);
  // Folders are private to the user although the files inside are 0644.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(fs::exists(dir / kOwnerMark));

  auto before = snapshot(dir);
  ASSERT_TRUE(install(dir.string()));
  // Equality holds only if the second run skipped every write and every chmod, the owner mark
  // included.
  EXPECT_EQ(snapshot(dir), before);
}

TEST(Install, ReplacesChangedScriptsAndClearsForeignEntriesInItsOwnFolder) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "si";
  ASSERT_TRUE(install(dir.string()));
  auto original = base::readFile((dir / "bash/tovrel.bash").string());
  ASSERT_TRUE(original);

  writeText(dir / "bash/tovrel.bash", "echo changed\n");
  // This file is seconds old, yet it must go: the one-minute grace for writes in flight does not
  // extend to names ending in plain ".tmp".
  writeText(dir / "bash/tovrel.bash.tmp", "left by a failed write\n");
  // Neither folder is part of the script tree, so removal has to take the whole of old-build, not
  // just the file at the bottom.
  writeText(dir / "old-build/nested/file", "x\n");
  writeText(dir / "zsh/extra.zsh", "x\n");
  fs::create_symlink(tmp.path(), dir / "link-out");  // removed itself, never followed
  writeText(tmp.path() / "outside", "must stay\n");

  ASSERT_TRUE(install(dir.string()));
  EXPECT_EQ(base::readFile((dir / "bash/tovrel.bash").string()).value(), *original);
  EXPECT_FALSE(fs::exists(dir / "bash/tovrel.bash.tmp"));
  EXPECT_FALSE(fs::exists(dir / "old-build"));
  EXPECT_FALSE(fs::exists(dir / "zsh/extra.zsh"));
  // symlink_status looks at the link itself; a plain exists() would follow it and report on the
  // target instead.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "link-out")));
  EXPECT_TRUE(fs::exists(tmp.path() / "outside"));
}

TEST(Install, NeverClearsAFolderItDidNotMake) {
  TempDir tmp;
  // One unmarked entry before the first install is what makes the folder count as the user's.
  writeText(tmp.path() / "users-file", "keep me\n");
  ASSERT_TRUE(install(tmp.path().string()));
  EXPECT_TRUE(fs::exists(tmp.path() / "users-file"));
  EXPECT_TRUE(fs::exists(tmp.path() / "bash/tovrel.bash"));
  EXPECT_FALSE(fs::exists(tmp.path() / kOwnerMark));
  // By now the folder also holds our scripts, but still no mark, so a second run must not take it
  // for its own.
  ASSERT_TRUE(install(tmp.path().string()));
  EXPECT_TRUE(fs::exists(tmp.path() / "users-file"));
}

TEST(Install, RefusesEmptyAndRelativeFoldersAndReportsFileErrors) {
  EXPECT_EQ(install("").error().text(), "shell integration: no folder given");
  EXPECT_EQ(install("shell-integration").error().text(),
            "shell integration: the folder shell-integration is not an absolute path");

  TempDir tmp;
  writeText(tmp.path() / "file", "x");
  // A regular file stands where a parent folder is needed, so creating the folder fails before any
  // script is written.
  auto blocked = install((tmp.path() / "file" / "si").string());
  ASSERT_FALSE(blocked);
  EXPECT_THAT(blocked.error().text(), ::testing::HasSubstr("could not make the folder"));
}

TEST(Inject, OnlyLoginShellsOfKnownShells) {
  struct Case {
    std::string shell;
    std::vector<std::string> args;
  };
  // In turn: a second argument, no leading "-", no argument at all, and two login shells that have
  // no scripts.
  for (const Case& c : std::vector<Case>{{"/bin/bash", {"-bash", "-l"}},
                                         {"/bin/bash", {"bash"}},
                                         {"/bin/bash", {}},
                                         {"/bin/dash", {"-dash"}},
                                         {"/usr/bin/tcsh", {"-tcsh"}}}) {
    auto out = inject("/si", c.shell, c.args, "/home/u", {"PATH=/bin"});
    EXPECT_FALSE(out.injected) << c.shell;
    EXPECT_EQ(out.args, c.args);
    EXPECT_THAT(out.env, ElementsAre("PATH=/bin"));
  }
}

TEST(Inject, Bash) {
  // The trailing "/" must not hide the shell's name, and the inherited TOVREL_BASH_INJECT=x must
  // be replaced rather than doubled.
  auto out = inject("/si", "/usr/bin/bash/", {"-bash"}, "/home/u", {"ENV=/u/env", "PATH=/bin", "TOVREL_BASH_INJECT=x"});
  EXPECT_TRUE(out.injected);
  EXPECT_THAT(out.args, ElementsAre("-bash", "--posix"));
  EXPECT_THAT(out.env, ElementsAre("PATH=/bin", "TOVREL_ENV=/u/env", "HISTFILE=/home/u/.bash_history",
                                   "TOVREL_UNEXPORT_HISTFILE=1", "ENV=/si/bash/tovrel.bash", "TOVREL_BASH_INJECT=1"));

  // A HISTFILE of the user's own stays; without a home folder none is named.
  out = inject("/si", "/bin/bash", {"-bash"}, "/home/u", {"HISTFILE=/h"});
  EXPECT_THAT(out.env, ElementsAre("HISTFILE=/h", "ENV=/si/bash/tovrel.bash", "TOVREL_BASH_INJECT=1"));
  out = inject("/si", "/bin/bash", {"-bash"}, "", {});
  EXPECT_THAT(out.env, ElementsAre("ENV=/si/bash/tovrel.bash", "TOVREL_BASH_INJECT=1"));
}

TEST(Inject, Zsh) {
  TempDir home;
  // No startup files: zsh would see none of ours either, so nothing is injected.
  EXPECT_FALSE(inject("/si", "/bin/zsh", {"-zsh"}, home.path().string(), {}).injected);

  // An empty file is enough, and .zlogin is the last name tried, so the search has to go through
  // the whole list.
  writeText(home.path() / ".zlogin", "");
  auto out = inject("/si", "/bin/zsh", {"-zsh"}, home.path().string(),
                    {"ZDOTDIR=/elsewhere", "A=1", "ZDOTDIR=", "TOVREL_ZDOTDIR=stale"});
  EXPECT_TRUE(out.injected);
  EXPECT_THAT(out.args, ElementsAre("-zsh"));
  // The last ZDOTDIR counts (empty: the home folder), and every earlier one goes.
  EXPECT_THAT(out.env, ElementsAre("A=1", "TOVREL_ZDOTDIR=", "ZDOTDIR=/si/zsh"));

  // With no ZDOTDIR at all there is no TOVREL_ZDOTDIR entry either, which keeps "unset" distinct
  // from the "set but empty" case above.
  out = inject("/si", "/bin/zsh", {"-zsh"}, home.path().string(), {"A=1"});
  EXPECT_THAT(out.env, ElementsAre("A=1", "ZDOTDIR=/si/zsh"));
}

TEST(Inject, Fish) {
  auto out = inject("/si", "/usr/bin/fish", {"-fish"}, "/home/u", {"XDG_DATA_DIRS=/a:/b"});
  EXPECT_TRUE(out.injected);
  EXPECT_THAT(out.env, ElementsAre("XDG_DATA_DIRS=/si:/a:/b", "TOVREL_SHELL_INTEGRATION_DIR=/si"));

  // An empty list is handled as an unset one: the marker is added and the default folders follow
  // ours.
  out = inject("/si", "/usr/bin/fish", {"-fish"}, "/home/u", {"XDG_DATA_DIRS="});
  EXPECT_THAT(out.env, ElementsAre("TOVREL_XDG_DATA_DIRS_UNSET=1", "XDG_DATA_DIRS=/si:/usr/local/share:/usr/share",
                                   "TOVREL_SHELL_INTEGRATION_DIR=/si"));
}

TEST(Env, LookupAndWithoutKeys) {
  // "B" has no "=", so lookup() finds no value for it while withoutKeys() still removes it by its
  // whole text. The two A entries show that the last one wins and that both are dropped together.
  std::vector<std::string> env{"A=1", "B", "A=2=x", "C="};
  EXPECT_EQ(lookup(env, "A"), "2=x");
  EXPECT_EQ(lookup(env, "C"), "");
  EXPECT_EQ(lookup(env, "B"), std::nullopt);
  EXPECT_THAT(withoutKeys(env, {"A", "B"}), ElementsAre("C="));
  EXPECT_THAT(withoutKeys({}, {"A"}), IsEmpty());
}

}  // namespace
}  // namespace norvo::shellinteg
