/*
 * Checks the numbering of names and the placing of files in real temporary folders. The fixture
 * holds one folder for fetched copies and one that serves as Downloads; its tests fill them, call
 * putInDownloads() and compare the returned paths, the names present and the file contents.
 */
#include "filebrowser/downloads_placing.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/testing/temp_dir.h"

namespace norvo::filebrowser {
namespace {

namespace fs = std::filesystem;

std::string downloadsText(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

class DownloadsPlacingTest : public ::testing::Test {
 protected:
  // A fetched copy in the staging folder, as a download leaves it.
  std::string fetched(const std::string& content) {
    // The counter gives each copy a folder of its own, f1/copy, f2/copy and on, so a second fetch
    // does not overwrite the first.
    const std::string path = staging_.write(fmt::format("f{}/copy", ++made_), content);
    return path;
  }
  std::vector<std::string> downloadsNames() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(downloads_.path())) out.push_back(e.path().filename().string());
    // Directory iteration has no promised order, so the names are sorted before they are compared.
    std::sort(out.begin(), out.end());
    return out;
  }

  base::testing::TempDir staging_{"staging"};
  base::testing::TempDir downloads_{"downloads"};
  int made_ = 0;
};

TEST(DownloadsNameTest, NumbersGoBeforeTheExtension) {
  struct Case {
    std::string name, second;
  };
  for (const Case& c : {Case{"report.pdf", "report 2.pdf"}, Case{"notes", "notes 2"}, Case{".bashrc", ".bashrc 2"},
                        Case{"archive.tar.gz", "archive.tar 2.gz"}, Case{"end.", "end. 2"}}) {
    EXPECT_EQ(numberedDownloadName(c.name, 2), c.second);
  }
}

TEST_F(DownloadsPlacingTest, ATakenNameMovesOnAndNothingThereChanges) {
  downloads_.write("a.txt", "mine");
  const std::string first = fetched("one");
  const auto a2 = putInDownloads(first, downloads_.str(), "a.txt");
  ASSERT_TRUE(a2.has_value()) << a2.error().message();
  EXPECT_EQ(*a2, downloads_.str() + "/a 2.txt");
  EXPECT_FALSE(fs::exists(first)) << "moved, not copied";
  const auto a3 = putInDownloads(fetched("two"), downloads_.str(), "a.txt");
  ASSERT_TRUE(a3.has_value());
  EXPECT_EQ(*a3, downloads_.str() + "/a 3.txt");
  // A space sorts before a dot, hence "a 2.txt" comes ahead of "a.txt".
  EXPECT_EQ(downloadsNames(), (std::vector<std::string>{"a 2.txt", "a 3.txt", "a.txt"}));
  EXPECT_EQ(downloadsText(downloads_.path() / "a.txt"), "mine");
  EXPECT_EQ(downloadsText(downloads_.path() / "a 3.txt"), "two");
}

// Names a host may send: each lands directly in Downloads, never over
// anything, never through a link, never above the folder.
TEST_F(DownloadsPlacingTest, HostileNamesStayDirectlyInDownloads) {
  const fs::path outside = staging_.path() / "outside";
  fs::create_directories(outside);
  downloads_.write("file", "taken");
  // The link's target does not exist, so a write that followed the link would create it in
  // outside, where the emptiness check at the end would find it. The link itself must still count
  // as a taken name.
  fs::create_symlink(outside / "target", downloads_.path() / "linked");
  fs::create_directories(downloads_.path() / "folder");
  struct Case {
    std::string name, landed;
  };
  // The cases share one folder and their order matters: "file" is taken beforehand, so the three
  // names that clean to it land as "file 2", "file 3" and "file 4". The NUL case passes its
  // length, as the bare literal would end at "nul".
  const std::vector<Case> cases = {
      {"../../escape", "escape"},
      {"/etc/passwd", "passwd"},
      {"..", "file 2"},
      {".", "file 3"},
      {"", "file 4"},
      {std::string("nul\0name", 8), "nulname"},
      {"sub/dir/", "dir"},
      {"linked", "linked 2"},
      {"folder", "folder 2"},
  };
  for (const Case& c : cases) {
    // Each copy holds its expected name as content, so reading the returned path back shows that
    // the right file landed there.
    const auto placed = putInDownloads(fetched(c.landed), downloads_.str(), c.name);
    ASSERT_TRUE(placed.has_value()) << c.landed << ": " << placed.error().message();
    EXPECT_EQ(*placed, downloads_.str() + "/" + c.landed);
    EXPECT_EQ(downloadsText(*placed), c.landed);
  }
  EXPECT_TRUE(fs::is_empty(outside)) << "nothing went through the link";
  EXPECT_EQ(downloadsText(downloads_.path() / "file"), "taken");
  EXPECT_TRUE(fs::is_empty(downloads_.path() / "folder"));
}

TEST_F(DownloadsPlacingTest, AReadOnlyDownloadsFolderLeavesTheCopyWhereItIs) {
  const std::string copy = fetched("kept");
  // A file where the folder should be fails whoever runs the test.
  EXPECT_FALSE(putInDownloads(copy, downloads_.write("plain", "x"), "a.txt").has_value());
  EXPECT_EQ(downloadsText(copy), "kept");
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into a read-only folder";
  ::chmod(downloads_.str().c_str(), 0500);
  // Without write permission the folder accepts no new entry. The mode is restored right after the
  // call, before an ASSERT can return early and leave the folder unwritable.
  const auto placed = putInDownloads(copy, downloads_.str(), "a.txt");
  ::chmod(downloads_.str().c_str(), 0700);
  ASSERT_FALSE(placed.has_value());
  EXPECT_NE(placed.error().message().find("a.txt"), std::string::npos);
  EXPECT_EQ(downloadsText(copy), "kept");
}

}  // namespace
}  // namespace norvo::filebrowser
