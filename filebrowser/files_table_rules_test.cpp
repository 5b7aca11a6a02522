/*
 * Checks the column and drop rules on hand-made values, without a view or a model. The first test
 * ties the identifiers of three column sets to their sort keys, the second runs a table of drops
 * over one file and one folder, and the third covers when a drop moves.
 */
#include "filebrowser/files_table_rules.h"

#include <gtest/gtest.h>

namespace norvo::filebrowser {
namespace {

// Passes each column's real position in its set, which matters for Permissions: it stands second
// in the folder set and so becomes "column1".
std::vector<std::string> rulesIdentifiers(FilesColumns set) {
  std::vector<std::string> out;
  const auto columns = set.columns();
  for (std::size_t i = 0; i < columns.size(); ++i) out.push_back(columnIdentifier(columns[i].kind, i));
  return out;
}

TEST(FilesTableRulesTest, EachSetsIdentifiersAndSortKeys) {
  EXPECT_EQ(rulesIdentifiers(FilesColumns::folder), (std::vector<std::string>{"name", "column1", "size", "modified"}));
  EXPECT_EQ(rulesIdentifiers(FilesColumns::search), (std::vector<std::string>{"name", "location", "size", "modified"}));
  EXPECT_EQ(rulesIdentifiers(FilesColumns::trash), (std::vector<std::string>{"name", "location", "deleted", "size"}));
  using Kind = FilesColumns::Column::Kind;
  EXPECT_EQ(columnSortKey(Kind::permissions), std::nullopt);
  // Tested on its own because its kind has no name in the sort keys: it shares the key of the
  // other location column.
  EXPECT_EQ(columnSortKey(Kind::original), FileSort::kLocation);
  // Every other identifier is the raw value its header sorts by.
  for (Kind kind : {Kind::name, Kind::location, Kind::size, Kind::modified, Kind::deleted})
    EXPECT_EQ(rawValue(*columnSortKey(kind)), columnIdentifier(kind, 3));
}

TEST(FilesTableRulesTest, WhereADropLands) {
  FileItem file;
  file.path = "/d/a";
  FileItem folder;
  folder.path = "/d/sub";
  folder.folder = true;
  // Row 0 is the file and row 1 the folder, so 2 is the first index past the end.
  const std::vector<FileItem> items = {file, folder};
  const std::vector<HostItem> other = {{"h", "/x/f"}};
  struct Case {
    const char* name;
    std::optional<std::size_t> onto;
    std::vector<HostItem> dragged;
    std::optional<std::size_t> target;
  };
  // In the self-drop case the match is the second dragged item and lies on another host, which
  // shows that all items are looked at and hosts are ignored. An empty drag has nothing to match,
  // so the folder's row takes it.
  const std::vector<Case> cases = {
      {"between rows", std::nullopt, other, std::nullopt},
      {"a file's row", 0, other, std::nullopt},
      {"a folder's row", 1, other, 1},
      {"the folder onto itself", 1, {{"h", "/x/f"}, {"other-host", "/d/sub"}}, std::nullopt},
      {"past the rows", 2, other, std::nullopt},
      {"files of another program", 1, {}, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(tableDropTarget(items, c.onto, c.dragged), c.target) << c.name;
}

TEST(FilesTableRulesTest, CopyOrMove) {
  EXPECT_TRUE(dropMoves({{"h", "/a"}, {"h", "/b"}}, "h", false));
  EXPECT_FALSE(dropMoves({{"h", "/a"}}, "h", true)) << "asked to copy";
  EXPECT_FALSE(dropMoves({{"h", "/a"}, {"g", "/b"}}, "h", false)) << "one from another host";
  EXPECT_FALSE(dropMoves({}, "h", false)) << "no host items: files are uploaded";
}

}  // namespace
}  // namespace norvo::filebrowser
