// The entries a pane shows for a query and its view choices, their order
// under every sort key both ways, the selected entries and the path bar.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "filebrowser/testing/model_fixture.h"

namespace norvo::filebrowser {
namespace {

using testing::Entry;
using testing::FilesModelTest;
using testing::item;

class ShownEntries : public FilesModelTest {
 protected:
  void SetUp() override {
    FilesModelTest::SetUp();
    model_->items.set({item({"Zdir", true}), item({"b.txt", false, 10, 5}), item({"B", false, 10, 7}),
                       item({"adir", true}), item({"a", false, 20, 7}), item({"file10", false, 5, 1}),
                       item({"file9", false, 5, 1}), item({".hidden", false, 1, 1}), item({"syslog.TXT"})});
  }
};

TEST_F(ShownEntries, QueriesFilterNamesWithoutRegardToCaseAndHiddenNamesByChoice) {
  model_->sort.set(FileSort::kName);
  EXPECT_EQ(names(model_->shownItems("")),
            (std::vector<std::string>{"adir", "Zdir", "a", "B", "b.txt", "file9", "file10", "syslog.TXT"}));
  EXPECT_EQ(names(model_->shownItems(" \tTXT ")), (std::vector<std::string>{"b.txt", "syslog.TXT"}));
  model_->showsHidden.set(true);
  EXPECT_EQ(names(model_->shownItems("hid")), (std::vector<std::string>{".hidden"}));

  // Spaces alone are no query: every listed entry, never the core's results.
  model_->searchScope.set(FileSearchScope::kSubfolders);
  model_->found.set({item({".found", false, 1, 1, "/d/sub"})});
  EXPECT_FALSE(model_->searchesSubfolders("   "));
  EXPECT_EQ(model_->shownItems("   ").size(), 9u);
  // With a query the core's results show as they are, hidden names too.
  model_->showsHidden.set(false);
  EXPECT_TRUE(model_->searchesSubfolders(" x "));
  EXPECT_EQ(paths(model_->shownItems("nothing like it")), (std::vector<std::string>{"/d/sub/.found"}));
  model_->searchScope.set(FileSearchScope::kFolder);
  EXPECT_TRUE(model_->shownItems("found").empty()) << "the folder scope only filters the listing";
}

// The entries shown are indexes into the listing they were read from: they
// keep it, so a view still holding them reads the entries it was given
// after the model has listed the folder again, and two readings of the
// same entries in the same order are equal whichever list they index.
TEST_F(ShownEntries, ShownEntriesKeepTheirListingAndEqualTheSameEntriesInOrder) {
  model_->sort.set(FileSort::kName);
  const ShownItems before = model_->shownItems("");
  model_->items.set({item({"other"})});
  EXPECT_EQ(names(before), (std::vector<std::string>{"adir", "Zdir", "a", "B", "b.txt", "file9", "file10", "syslog.TXT"}));
  EXPECT_EQ(names(model_->shownItems("")), (std::vector<std::string>{"other"}));

  EXPECT_EQ(before, ShownItems(before.copied())) << "the same entries in the same order";
  model_->items.set(FileList(before.copied()));
  EXPECT_EQ(model_->shownItems(""), before);
  model_->ascending.set(false);
  EXPECT_NE(model_->shownItems(""), before);
}

TEST_F(ShownEntries, EverySortKeyBothWaysKeepsFoldersFirst) {
  struct Case {
    FileSort sort;
    bool ascending;
    std::vector<std::string> order;
  };
  const std::vector<Case> cases = {
      {FileSort::kName, true, {"adir", "Zdir", "a", "B", "b.txt", "file9", "file10", "syslog.TXT"}},
      {FileSort::kName, false, {"Zdir", "adir", "syslog.TXT", "file10", "file9", "b.txt", "B", "a"}},
      // Equal sizes go by name, so descending shows them in reverse name order.
      {FileSort::kSize, true, {"adir", "Zdir", "syslog.TXT", "file9", "file10", "B", "b.txt", "a"}},
      {FileSort::kSize, false, {"Zdir", "adir", "a", "b.txt", "B", "file10", "file9", "syslog.TXT"}},
      // Equal times go by the plain comparison: B before a, file10 before file9.
      {FileSort::kModified, true, {"Zdir", "adir", "syslog.TXT", "file10", "file9", "b.txt", "B", "a"}},
      {FileSort::kModified, false, {"adir", "Zdir", "a", "B", "b.txt", "file9", "file10", "syslog.TXT"}},
  };
  for (const auto& c : cases) {
    model_->sort.set(c.sort);
    model_->ascending.set(c.ascending);
    EXPECT_EQ(names(model_->shownItems("")), c.order) << rawValue(c.sort) << (c.ascending ? " up" : " down");
  }
}

TEST_F(ShownEntries, TrashEntriesSortByWhereTheyCameFromAndWhenTheyWentThere) {
  model_->items.set({item({"x", false, 1, 1, "/T/files", "/home/me/b/x", 50}),
                     item({"y", false, 1, 1, "/T/files", "/home/me/a/y", 40}),
                     item({"z", false, 1, 1, "/T/files"})});
  struct Case {
    FileSort sort;
    bool ascending;
    std::vector<std::string> order;
  };
  // Without a record an entry is located in the Trash folder itself and
  // counts as deleted at the earliest time.
  for (const auto& c : {Case{FileSort::kLocation, true, {"y", "x", "z"}}, Case{FileSort::kLocation, false, {"z", "x", "y"}},
                        Case{FileSort::kDeleted, true, {"z", "y", "x"}}, Case{FileSort::kDeleted, false, {"x", "y", "z"}}}) {
    model_->sort.set(c.sort);
    model_->ascending.set(c.ascending);
    EXPECT_EQ(names(model_->shownItems("")), c.order) << rawValue(c.sort) << (c.ascending ? " up" : " down");
  }
}

// Thousands of search results of one name and size: the order must stay a
// strict weak one in both directions, or sorting them may crash.
TEST_F(ShownEntries, EqualEntriesKeepAStrictWeakOrderUnderEveryKey) {
  std::vector<FileItem> same;
  for (int i = 0; i < 3000; ++i) same.push_back(item({"report.pdf", false, 7, 9, "/d/" + std::to_string(i % 97) + "/" + std::to_string(i)}));
  same.push_back(item({"folder", true, 7, 9, "/d"}));
  model_->found.set(same);
  model_->searchScope.set(FileSearchScope::kSubfolders);
  std::mt19937 random(87);
  std::uniform_int_distribution<std::size_t> pick(0, same.size() - 1);
  for (FileSort sort : kFileSorts) {
    for (bool up : {true, false}) {
      model_->sort.set(sort);
      model_->ascending.set(up);
      const auto shown = model_->shownItems("report");
      ASSERT_EQ(shown.size(), same.size());
      EXPECT_TRUE(shown.front().folder);
      for (std::size_t i = 1; i < shown.size(); ++i)
        ASSERT_TRUE(comesBefore(shown[i - 1], shown[i], sort, up)) << rawValue(sort) << " at " << i;
      for (int round = 0; round < 2000; ++round) {
        const auto& a = same[pick(random)];
        const auto& b = same[pick(random)];
        const auto& c = same[pick(random)];
        ASSERT_FALSE(comesBefore(a, a, sort, up));
        ASSERT_FALSE(comesBefore(a, b, sort, up) && comesBefore(b, a, sort, up));
        if (comesBefore(a, b, sort, up) && comesBefore(b, c, sort, up)) {
          ASSERT_TRUE(comesBefore(a, c, sort, up));
        }
      }
    }
  }
}

// The kept keys are compared eight bytes at a time, level by level: names
// and paths that share long beginnings, accents, numbers and Trash records
// named as their entries or not must come in the order the comparison of
// two entries gives.
TEST_F(ShownEntries, TheListingsOrderIsTheComparisonsUnderEveryKey) {
  const std::vector<std::string> stems = {"a-very-long-shared-beginning-", "a-very-long-shared-beginning", "caf\u00e9 ",
                                          "cafe ", "Cafe ", "IMG_", "img_", "\u00c5ngstr\u00f6m", ""};
  std::mt19937 random(31);
  std::vector<FileItem> list;
  std::set<std::string> seen;
  for (int i = 0; i < 600; ++i) {
    const std::string name = stems[random() % stems.size()] + std::to_string(random() % 40);
    const std::string dir = "/d/shared-folder-name-longer-than-eight/" + std::to_string(random() % 3);
    const std::string from = random() % 2 ? "/home/me/" + std::to_string(random() % 3) + "/" + name : "/home/me/" + name + "x";
    const bool trashed = random() % 3 != 0;
    if (!seen.insert(dir + "/" + name).second) continue;  // one entry a path
    list.push_back(item({name, random() % 8 == 0, static_cast<std::int64_t>(random() % 4), static_cast<std::int64_t>(random() % 4),
                         dir, trashed ? from : "", trashed ? static_cast<std::int64_t>(random() % 4) : 0}));
  }
  model_->items.set(list);
  for (FileSort sort : kFileSorts) {
    for (bool up : {true, false}) {
      model_->sort.set(sort);
      model_->ascending.set(up);
      std::vector<FileItem> expected = model_->items();
      std::sort(expected.begin(), expected.end(), [&](const FileItem& a, const FileItem& b) { return comesBefore(a, b, sort, up); });
      EXPECT_EQ(paths(model_->shownItems("")), paths(expected)) << rawValue(sort) << (up ? " up" : " down");
    }
  }
}

TEST_F(ShownEntries, SelectedEntriesComeOnceAndOnlyWhereAnEntryHasThePath) {
  model_->found.set({item({"a", false, 99})});
  const auto selected = model_->selectedItems({"/d/a", "/d/B", "/d/gone"});
  EXPECT_EQ(paths(selected), (std::vector<std::string>{"/d/B", "/d/a"}));
  EXPECT_EQ(selected[1].size, 20) << "the listing's entry wins over the search's";
}

TEST_F(ShownEntries, PathBarPartsParentAndDisplayPaths) {
  using Parts = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(model_->parentPath(), std::nullopt) << "before the first answer";
  EXPECT_TRUE(model_->pathParts().empty());
  model_->home.set("/home/user");
  struct Case {
    std::string path;
    std::optional<std::string> parent;
    Parts parts;
  };
  for (const auto& c : {Case{"/", std::nullopt, {{"/", "/"}}}, Case{"/a", "/", {{"/", "/"}, {"a", "/a"}}},
                        Case{"/usr/local", "/usr", {{"/", "/"}, {"usr", "/usr"}, {"local", "/usr/local"}}},
                        Case{"/home/user", "/home", {{"~", "/home/user"}}},
                        Case{"/home/user/docs/x", "/home/user/docs",
                             {{"~", "/home/user"}, {"docs", "/home/user/docs"}, {"x", "/home/user/docs/x"}}},
                        Case{"/home/userx", "/home", {{"/", "/"}, {"home", "/home"}, {"userx", "/home/userx"}}}}) {
    model_->path.set(c.path);
    EXPECT_EQ(model_->parentPath(), c.parent) << c.path;
    EXPECT_EQ(model_->pathParts(), c.parts) << c.path;
  }
  EXPECT_EQ(model_->displayPath("/home/user"), "~");
  EXPECT_EQ(model_->displayPath("/home/user/docs"), "~/docs");
  EXPECT_EQ(model_->displayPath("/home/userx"), "/home/userx");
  model_->home.set("");
  EXPECT_EQ(model_->displayPath("/home/user/docs"), "/home/user/docs");
}

}  // namespace
}  // namespace norvo::filebrowser
