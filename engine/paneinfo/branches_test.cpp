// Branches of real git repositories and the branch cache's bounds.
#include "engine/paneinfo/branches.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <sys/stat.h>

#include <atomic>

#include "engine/paneinfo/test_support.h"

namespace norvo::paneinfo {
namespace {

using testing::git;
using testing::TempDir;
using testing::writeFile;

// A repository at <tmp>/repo on branch main with one commit.
std::string makeRepo(const TempDir& tmp) {
  // The nested folder src/deep stays empty and untracked; it only gives the climb two levels to go
  // up.
  std::string repo = tmp / "repo";
  std::filesystem::create_directories(repo + "/src/deep");
  // Naming the branch here keeps the test independent of the machine's init.defaultBranch setting.
  EXPECT_EQ(git(repo, {"init", "-q", "-b", "main"}), 0);
  writeFile(repo + "/README", "hello\n");
  EXPECT_EQ(git(repo, {"add", "README"}), 0);
  EXPECT_EQ(git(repo, {"commit", "-q", "-m", "first"}), 0);
  return repo;
}

// Reads the loose reference file, so it works only while main has not been packed; 40 characters
// are the SHA-1 hash without its newline.
std::string headCommit(const std::string& repo) {
  std::string ref = testing::readText(repo + "/.git/refs/heads/main");
  return ref.substr(0, 40);
}

TEST(ReadBranch, FindsTheBranchOfRealRepositories) {
  TempDir tmp;
  std::string repo = makeRepo(tmp);
  EXPECT_EQ(readBranch(repo)->branch, "main");
  EXPECT_EQ(readBranch(repo + "/src/deep")->branch, "main");
  EXPECT_EQ(readBranch(repo + "/src/deep")->head, repo + "/.git/HEAD");
  // Holds only where no parent of the temporary folder is in a repository, as the climb continues
  // upwards.
  EXPECT_FALSE(readBranch(tmp.path())) << "a folder outside any repository";

  // A worktree's ".git" is a file naming its git folder with an absolute path.
  std::string worktree = tmp / "wt";
  ASSERT_EQ(git(repo, {"worktree", "add", "-q", "-b", "feature/x", worktree}), 0);
  ASSERT_TRUE(std::filesystem::is_regular_file(worktree + "/.git"));
  EXPECT_EQ(readBranch(worktree)->branch, "feature/x");

  // HEAD now holds the bare hash, while main still points at the same commit, so headCommit gives
  // the expected value.
  ASSERT_EQ(git(repo, {"checkout", "-q", "--detach"}), 0);
  EXPECT_EQ(readBranch(repo)->branch, headCommit(repo).substr(0, 7));
}

TEST(ReadBranch, ResolvesARelativeGitdirFromTheFolderThatHoldsIt) {
  TempDir tmp;
  writeFile(tmp / "modules/sub/HEAD", "ref: refs/tags/v1.0\n");
  // From work/sub the path leads to modules/sub; taken from inner, where the search starts, it
  // would lead to work/modules/sub, which does not exist. The blanks check the trimming.
  writeFile(tmp / "work/sub/.git", "  gitdir: ../../modules/sub \n");
  std::filesystem::create_directories(tmp / "work/sub/inner");
  EXPECT_EQ(readBranch(tmp / "work/sub/inner")->branch, "refs/tags/v1.0");

  writeFile(tmp / "bad/.git", "not a pointer\n");
  EXPECT_FALSE(readBranch(tmp / "bad")) << "a .git file without gitdir ends the search";
  writeFile(tmp / "dangling/.git", "gitdir: /nonexistent/git\n");
  EXPECT_FALSE(readBranch(tmp / "dangling"));
}

TEST(ReadBranch, ClimbsAtMostSixtyFourFolders) {
  TempDir tmp;
  writeFile(tmp / ".git/HEAD", "ref: refs/heads/main\n");
  auto below = [&](int levels) {
    std::string dir = tmp.path();
    for (int i = 0; i < levels; ++i) dir += "/d";
    std::filesystem::create_directories(dir);
    return dir;
  };
  EXPECT_EQ(readBranch(below(63))->branch, "main") << "the folder and 63 parents reach the top";
  // At 64 levels down, the folder and its 63 parents end one level below the top, so .git is never
  // reached.
  EXPECT_FALSE(readBranch(below(64)));
  EXPECT_FALSE(readBranch(below(70)));
}

TEST(Branches, RereadsOnlyWhenHeadChanges) {
  TempDir tmp;
  std::string repo = makeRepo(tmp);
  Branches cache;
  Mounts local({{"/", false}});
  EXPECT_EQ(cache.branch(repo, local), "main");
  ASSERT_EQ(git(repo, {"checkout", "-q", "-b", "next"}), 0);
  EXPECT_EQ(cache.branch(repo, local), "next");

  // Same modification time: the cached branch stands, even if HEAD says otherwise.
  struct stat st {};
  // The times are taken before the write and put back after it, so the new content comes with the
  // old modification time.
  ASSERT_EQ(::stat((repo + "/.git/HEAD").c_str(), &st), 0);
  writeFile(repo + "/.git/HEAD", "ref: refs/heads/other\n");
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, (repo + "/.git/HEAD").c_str(), times, 0), 0);
  EXPECT_EQ(cache.branch(repo, local), "next");

  EXPECT_EQ(cache.branch("", local), "");
  EXPECT_EQ(cache.branch("relative/path", local), "");
}

TEST(Branches, ReadsNetworkFoldersInTheBackgroundAtMostOnceAMinute) {
  TempDir tmp;
  std::string repo = makeRepo(tmp);
  std::atomic<int> seconds{0};
  // The clock is a number set by hand, so a minute passes without waiting.
  Branches cache([&] { return base::Clock::time_point(std::chrono::seconds(seconds.load())); });
  Mounts network({{"/", false}, {tmp.path(), true}});

  EXPECT_EQ(cache.branch(repo, network), "") << "nothing until the background read has finished";
  // The clock stands at 0 while this polls, so the result comes from the read the first call
  // started.
  ASSERT_TRUE(testing::eventually([&] { return cache.branch(repo, network) == "main"; }));

  writeFile(repo + "/.git/HEAD", "ref: refs/heads/later\n");
  seconds = 59;
  // The read was at second 0, so at 59 the old branch is returned and no new read starts.
  EXPECT_EQ(cache.branch(repo, network), "main");
  EXPECT_FALSE(cache.reading(repo)) << "read less than a minute ago";
  seconds = 60;
  // The call that starts the second read may still return the old branch, hence the polling.
  ASSERT_TRUE(testing::eventually([&] { return cache.branch(repo, network) == "later"; }));
}

TEST(Branches, ForgetsTheLeastRecentlyUsedFolder) {
  TempDir tmp;
  std::atomic<int> seconds{0};
  Branches cache([&] { return base::Clock::time_point(std::chrono::seconds(seconds.load())); });
  Mounts local({{"/", false}});
  std::vector<std::string> folders;
  // Makes 65 names, f0 to f64, the last kept back to overflow the cache. No folder is created:
  // entries are expected even where no repository is found.
  for (std::size_t i = 0; i <= kMaxEntries; ++i) folders.push_back(tmp / fmt::format("f{}", i));
  for (std::size_t i = 0; i < kMaxEntries; ++i) {
    // Gives each folder a distinct time of last use, so the order of eviction is certain.
    seconds = static_cast<int>(i);
    cache.branch(folders[i], local);
  }
  seconds = 100;
  cache.branch(folders[0], local);  // folder 1 is now the least recently used
  seconds = 101;
  // The 65th entry pushes out f1, last used at second 1; f0 was renewed at 100 and f2 dates from
  // 2.
  cache.branch(folders[kMaxEntries], local);
  EXPECT_TRUE(cache.cached(folders[0]));
  EXPECT_FALSE(cache.cached(folders[1]));
  EXPECT_TRUE(cache.cached(folders[2]));
  EXPECT_TRUE(cache.cached(folders[kMaxEntries]));
}

}  // namespace
}  // namespace norvo::paneinfo
