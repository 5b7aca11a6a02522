// The short label on a file's icon (at most four characters of a short
// extension), and which shape an item gets.
#include "filebrowser/file_icon.h"

#include <gtest/gtest.h>

namespace norvo::filebrowser {
namespace {

// The item starts as a plain file with mode 0, so each test sets only what it checks.
FileItem badgeItem(const std::string& name) {
  FileItem item;
  item.path = "/d/" + name;
  item.name = name;
  return item;
}

TEST(FileIconTest, Badges) {
  struct Case {
    std::string name;
    std::uint32_t mode;
    std::string badge;
  };
  // The rows sit on the limits. "local" and "12345" have five characters, which is still allowed,
  // and are cut to four; "markdown" is too long, so its mode decides. "été" is three characters in
  // five bytes and must come through whole. Mode 0001 shows that the execute bit of everyone is
  // enough.
  const Case cases[] = {
      {"report.pdf", 0644, "PDF"},     {"archive.tar.gz", 0644, "GZ"},   {"photo.jpeg", 0644, "JPEG"},
      {"data.json", 0644, "JSON"},     {"notes.markdown", 0644, ""},     {"notes.markdown", 0744, "EXEC"},
      {".bashrc", 0644, ""},           {".bashrc", 0755, "EXEC"},        {".env.local", 0644, "LOCA"},
      {"script", 0755, "EXEC"},        {"script", 0001, "EXEC"},         {"Dockerfile", 0644, ""},
      {"trailing.", 0644, ""},         {"lib.so.12345", 0644, "1234"},   {"café.été", 0644, "ÉTÉ"},
  };
  for (const auto& c : cases) {
    FileItem item = badgeItem(c.name);
    item.mode = c.mode;
    EXPECT_EQ(iconBadge(item), c.badge) << c.name << " " << std::oct << c.mode;
  }
}

TEST(FileIconTest, ShapesFollowFolderAndLink) {
  FileItem item = badgeItem("x");
  EXPECT_EQ(iconShape(item), FileIconShape::page);
  // A link alone does not change the shape; it matters only together with `folder`.
  item.link = true;
  EXPECT_EQ(iconShape(item), FileIconShape::page);
  item.folder = true;
  EXPECT_EQ(iconShape(item), FileIconShape::linkedFolder);
  item.link = false;
  EXPECT_EQ(iconShape(item), FileIconShape::folder);
}

}  // namespace
}  // namespace norvo::filebrowser
