// A drop's data from other programs turned into staged files.
#include "app/panes/files_clipboard_qt.h"

#include <QTemporaryDir>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "filebrowser/staging_folder.h"

namespace norvo::app_panes {
namespace {

TEST(FilesClipboard, ADropOfTextAndAnImageStagesTheImage) {
  QTemporaryDir caches;
  ASSERT_TRUE(caches.isValid());
  ::setenv("XDG_CACHE_HOME", caches.path().toLocal8Bit().constData(), 1);
  const auto staged = filebrowser::StagedFile::stageProviders(
      dropProviders({{"text/plain", "a caption"}, {"image/png", "\x89PNG-bytes"}, {"application/pdf", "%PDF"}}));
  ASSERT_EQ(staged.size(), 1u);
  EXPECT_EQ(staged[0].name, "Image.png");
  EXPECT_TRUE(staged[0].isCopy);
  EXPECT_EQ(std::filesystem::path(staged[0].url).parent_path().parent_path().string(),
            filebrowser::stagingFolder("Uploads"));
  std::ifstream in(staged[0].url);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "\x89PNG-bytes");

  // Files are used where they lie, one item each; the other data is then not wanted.
  const auto files = filebrowser::StagedFile::stageProviders(
      dropProviders({{"text/uri-list", "file:///tmp/a%20b.txt\r\n# a comment\r\nfile:///tmp/c\r\n"},
                     {"image/png", "\x89PNG"}}));
  EXPECT_EQ(files, (std::vector<filebrowser::StagedFile>{{"/tmp/a b.txt", "a b.txt", false}, {"/tmp/c", "c", false}}));
  ::unsetenv("XDG_CACHE_HOME");
}

}  // namespace
}  // namespace norvo::app_panes
