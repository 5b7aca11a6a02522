// Which folder a pane shows, with real folders and symbolic links.
#include "engine/paneinfo/folder.h"

#include <gtest/gtest.h>

#include "engine/paneinfo/test_support.h"

namespace norvo::paneinfo {
namespace {

TEST(WhereFolder, KeepsTheShellsSpellingOnlyForTheSameFolder) {
  testing::TempDir tmp;
  std::filesystem::create_directories(tmp / "real/sub");
  std::filesystem::create_directories(tmp / "other");
  std::filesystem::create_directory_symlink(tmp / "real", tmp / "link");
  Mounts local({{"/", false}});
  // Declares the same real folders remote, so no network file system is needed.
  Mounts network({{"/", false}, {tmp.path(), true}});

  EXPECT_EQ(whereFolder(tmp / "link", tmp / "real", local), tmp / "link");
  EXPECT_EQ(whereFolder(tmp / "link", tmp / "other", local), tmp / "other") << "the program moved";
  // The pair of the first check, but the link's spelling is given up because remote folders are
  // not compared.
  EXPECT_EQ(whereFolder(tmp / "link", tmp / "real", network), tmp / "real");
  // The folder gone was never created, so its stat fails and the actual folder is shown.
  EXPECT_EQ(whereFolder(tmp / "gone", tmp / "real", local), tmp / "real");
  EXPECT_EQ(whereFolder("", tmp / "real", local), tmp / "real");
  EXPECT_EQ(whereFolder(tmp / "link", "", local), tmp / "link");
}

}  // namespace
}  // namespace norvo::paneinfo
