// The column sets fitted to a table's width, and paths shown against the home folder.
#include "filebrowser/files_columns.h"

#include <gtest/gtest.h>

namespace norvo::filebrowser {
namespace {

std::vector<std::string> columnTitles(const std::vector<FilesColumns::Column>& columns) {
  std::vector<std::string> out;
  for (const auto& c : columns) out.push_back(c.title);
  return out;
}

TEST(FilesColumnsTest, FittingGivesUpColumnsKindByKindUntilNameHasRoom) {
  struct Case {
    FilesColumns set;
    double width;
    std::vector<std::string> titles;
  };
  const Case cases[] = {
      // 400 − 350 − 9 = 41: Permissions goes; 400 − 230 − 6 = 164: Size goes; 247: Modified stays.
      {FilesColumns::folder, 400, {"Name", "Modified"}},
      // Size goes at −19, Date Deleted at 64, Original Location stays at 217.
      {FilesColumns::trash, 420, {"Name", "Original Location"}},
      {FilesColumns::folder, 179, {"Name"}},
      {FilesColumns::search, 100, {"Name"}},
      {FilesColumns::trash, 0, {"Name"}},
      // Exactly the least room keeps everything.
      {FilesColumns::folder, 180 + 350 + 9, {"Name", "Permissions", "Size", "Modified"}},
      {FilesColumns::folder, 180 + 350 + 8, {"Name", "Size", "Modified"}},
      {FilesColumns::search, 1000, {"Name", "Where", "Size", "Modified"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(columnTitles(c.set.fitting(c.width, 3)), c.titles) << "width " << c.width;
}

TEST(FilesColumnsTest, SetsKeepTheirKindsWidthsAndOrder) {
  using Kind = FilesColumns::Column::Kind;
  const auto trash = FilesColumns(FilesColumns::trash).columns();
  ASSERT_EQ(trash.size(), 4u);
  EXPECT_EQ(trash[0], (FilesColumns::Column{Kind::name, "Name", std::nullopt}));
  EXPECT_EQ(trash[1], (FilesColumns::Column{Kind::original, "Original Location", 200}));
  EXPECT_EQ(trash[2], (FilesColumns::Column{Kind::deleted, "Date Deleted", 150}));
  EXPECT_EQ(FilesColumns(FilesColumns::search).columns()[1], (FilesColumns::Column{Kind::location, "Where", 180}));
  // An absent width differs from any present one.
  EXPECT_NE((FilesColumns::Column{Kind::name, "Name", std::nullopt}), (FilesColumns::Column{Kind::name, "Name", 0}));
}

TEST(FilesColumnsTest, HomeRelativePaths) {
  struct Case {
    std::string path, home, shown;
  };
  const Case cases[] = {
      {"/home/ann/src", "/home/ann", "~/src"}, {"/home/ann", "/home/ann", "~"},
      {"/home/anna", "/home/ann", "/home/anna"}, {"/etc", "/home/ann", "/etc"},
      {"/home/ann/src", "", "/home/ann/src"},  {"/", "/", "~"},
  };
  for (const auto& c : cases) EXPECT_EQ(homeRelativePath(c.path, c.home), c.shown) << c.path << " at " << c.home;
}

}  // namespace
}  // namespace norvo::filebrowser
