/*
 * Checks the choice of the Downloads folder twice: downloadsFolderFor() on given texts, without
 * touching the environment or any file, and downloadsFolder() on a real user-dirs.dirs, compared
 * with what xdg-user-dir prints. The second test changes HOME and XDG_CONFIG_HOME for the whole
 * process while it runs and needs that tool installed.
 */
#include "platform/downloads_folder.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "base/testing/temp_dir.h"

namespace norvo::platform {
namespace {

// A line counts only when it matches as a whole: text after the closing quote or a quote inside
// the value voids it, and in XDG_DOWNLOAD_DIRS an S stands where the equals sign must come. Of two
// good lines the last holds.
TEST(DownloadsFolder, IsTheUsersChoiceElseDownloadsInHome) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "/home/ann/Downloads"},
      {"# comment\nXDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n", "/home/ann/Fetched"},
      {"XDG_DOWNLOAD_DIR=\"/data/in\"", "/data/in"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/\"", "/home/ann/Downloads"},
      {"XDG_DOWNLOAD_DIR=\"relative\"", "/home/ann/Downloads"},
      {"XDG_DESKTOP_DIR=\"$HOME/Desk\"", "/home/ann/Downloads"},
      {"  XDG_DOWNLOAD_DIR \t= \"$HOME/In\"  \r", "/home/ann/In"},
      {"XDG_DOWNLOAD_DIR=\"/a\"\nXDG_DOWNLOAD_DIR=\"/b\"", "/b"},
      {"XDG_DOWNLOAD_DIR=\"/a\" # later", "/home/ann/Downloads"},
      {"XDG_DOWNLOAD_DIR=\"/a\"b\"", "/home/ann/Downloads"},
      {"XDG_DOWNLOAD_DIRS=\"/a\"", "/home/ann/Downloads"},
      {"XDG_DOWNLOAD_DIR=\"", "/home/ann/Downloads"},
  };
  for (const auto& [dirs, folder] : cases) EXPECT_EQ(downloadsFolderFor("/home/ann", dirs), folder) << dirs;
}

// The folder the desktop's own tool names, which is what pages and the files
// pane both use.
TEST(DownloadsFolder, AgreesWithXdgUserDir) {
  base::testing::TempDir dir("downloads-folder");
  const std::string home = dir.str() + "/home", config = dir.str() + "/config";
  std::filesystem::create_directories(config);
  std::ofstream(config + "/user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n";
  const char* oldHome = std::getenv("HOME");
  // Copied, because the setenv() below may invalidate the pointer getenv() gave.
  const std::string savedHome = oldHome != nullptr ? oldHome : "";
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  EXPECT_EQ(downloadsFolder(), home + "/Téléchargements");
  // The tool inherits this process's environment, so it must start after both variables are set.
  FILE* tool = ::popen("xdg-user-dir DOWNLOAD", "r");
  ASSERT_NE(tool, nullptr);
  char said[4096] = {};
  const std::size_t n = std::fread(said, 1, sizeof said - 1, tool);
  ::pclose(tool);
  EXPECT_EQ(std::string(said, n), home + "/Téléchargements\n");
  ::unsetenv("XDG_CONFIG_HOME");
  ::setenv("HOME", savedHome.c_str(), 1);
}

}  // namespace
}  // namespace norvo::platform
