// The icon grid's rules over a small folder: columns for a width, clicks,
// arrow keys, typed names, the keys object and the drop targets.
#include "filebrowser/files_grid.h"

#include <gtest/gtest.h>

#include "filebrowser/files_drop_delegate.h"

namespace norvo::filebrowser {
namespace {

using namespace std::chrono_literals;
using GridKey = FilesGridKeys::Key;

// Sets only path and name; the other fields keep their defaults, as the grid's rules here go by
// these two.
FileItem gridItem(std::string path, std::string name) {
  FileItem item;
  item.path = std::move(path);
  item.name = std::move(name);
  return item;
}

std::vector<FileItem> gridItemsNamed(std::initializer_list<const char*> names) {
  std::vector<FileItem> items;
  for (const char* name : names) items.push_back(gridItem(std::string("/d/") + name, name));
  return items;
}

// Item i has the path "/d/i", the same scheme gridPaths uses, so a case can state a selection by
// its indices.
std::vector<FileItem> gridItemsCounted(int count) {
  std::vector<FileItem> items;
  for (int i = 0; i < count; ++i) items.push_back(gridItem("/d/" + std::to_string(i), std::to_string(i)));
  return items;
}

std::set<std::string> gridPaths(std::initializer_list<int> indices) {
  std::set<std::string> out;
  for (int i : indices) out.insert("/d/" + std::to_string(i));
  return out;
}

// A grid of ten items over a selection field the test owns, as a pane would own it. Tests write
// the field and the anchor directly to set up a state, then read both back.
class FilesGridRulesTest : public ::testing::Test {
 protected:
  FilesGridRulesTest() { grid.setItems(gridItemsCounted(10)); }
  // Counts writes: a write of the same set is still a write.
  int writes() const { return writes_; }

  // Declared before the grid, which keeps a reference to it and so must not outlive it.
  Field<std::set<std::string>> selection{{}, Announce::kEveryWrite};
  FilesGrid grid{selection};

 private:
  int writes_ = 0;
  // Comes after the counter it raises and the field it watches, so it is destroyed before either
  // of them.
  base::Observable::Subscription watch_ = selection.subscribe([this] { ++writes_; });
};

TEST_F(FilesGridRulesTest, ColumnsForAWidth) {
  // The widths sit on both sides of a step: 224 = 2 * 108 + 8 holds two columns and 223 only one,
  // while 440 and 1088 are exact fits for 4 and 10. Below 116 not even one tile fits, and the
  // answer is still 1.
  const std::pair<double, int> cases[] = {{223, 1}, {224, 2}, {0, 1}, {-50, 1}, {115.9, 1}, {116, 1}, {440, 4}, {1088, 10}};
  for (const auto& [width, columns] : cases) EXPECT_EQ(FilesGrid::columnsFitting(width), columns) << width;
}

TEST_F(FilesGridRulesTest, ClicksFollowTheModifiers) {
  struct Case {
    const char* what;
    std::set<std::string> before;
    std::optional<std::size_t> anchor;
    std::size_t index;
    FilesGrid::Click click;
    std::set<std::string> after;
    std::optional<std::size_t> anchorAfter;
  };
  // The two Shift cases without a usable anchor fall back to a plain click, which also sets the
  // anchor. A Shift range leaves the anchor alone, and so does the click at index 10, the first
  // one beyond ten items.
  const Case cases[] = {
      {"a plain click selects the tile alone", gridPaths({1, 2}), 1, 5, {}, gridPaths({5}), 5},
      {"Shift replaces the selection with the range", gridPaths({0, 9}), 2, 5, {.shift = true}, gridPaths({2, 3, 4, 5}), 2},
      {"Shift backwards", {}, 6, 4, {.shift = true}, gridPaths({4, 5, 6}), 6},
      {"Shift without an anchor selects the tile alone", gridPaths({1}), std::nullopt, 4, {.shift = true}, gridPaths({4}), 4},
      {"Shift with an anchor beyond the list", gridPaths({1}), 12, 4, {.shift = true}, gridPaths({4}), 4},
      {"Ctrl adds", gridPaths({1}), 1, 3, {.command = true}, gridPaths({1, 3}), 3},
      {"Ctrl on the only selected tile empties and keeps it as anchor", gridPaths({3}), 0, 3, {.command = true}, {}, 3},
      {"Ctrl wins over Shift", gridPaths({1}), 1, 3, {.command = true, .shift = true}, gridPaths({1, 3}), 3},
      {"a click beyond the items does nothing", gridPaths({1}), 1, 10, {}, gridPaths({1}), 1},
  };
  for (const auto& c : cases) {
    // Selection and anchor are both written for every case, so no case depends on what the one
    // before it left.
    selection.set(c.before);
    grid.anchor = c.anchor;
    grid.clickTile(c.index, c.click);
    EXPECT_EQ(selection(), c.after) << c.what;
    EXPECT_EQ(grid.anchor, c.anchorAfter) << c.what;
  }
}

TEST_F(FilesGridRulesTest, ABackgroundClickWritesOnlyWhenSomethingIsSelected) {
  grid.clickBackground();
  EXPECT_EQ(writes(), 0);
  selection.set(gridPaths({2}));
  grid.clickBackground();
  EXPECT_TRUE(selection().empty());
  // One write is the test's own set and the other is the click that empties it; the click on an
  // empty selection added none.
  EXPECT_EQ(writes(), 2);
}

TEST_F(FilesGridRulesTest, ActedOnIsTheSelectionInListingOrderOnlyForASelectedItem) {
  // "/gone" belongs to no item: it must be missing from what is acted on, yet remain in the
  // selection.
  selection.set({"/d/7", "/d/2", "/gone"});
  const auto names = [](const std::vector<FileItem>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(item.name);
    return out;
  };
  // Item 7 is selected and so stands for the whole selection; item 4 is not and is acted on alone.
  EXPECT_EQ(names(grid.actedOn(grid.items()[7])), (std::vector<std::string>{"2", "7"}));
  EXPECT_EQ(names(grid.actedOn(grid.items()[4])), std::vector<std::string>{"4"});
  EXPECT_EQ(names(grid.selectedItems()), (std::vector<std::string>{"2", "7"}));
  EXPECT_EQ(selection().size(), 3u) << "a path not shown stays selected";
}

TEST_F(FilesGridRulesTest, StepsMoveAndExtend) {
  struct Case {
    const char* what;
    int count;
    int columns;
    std::set<std::string> before;
    std::optional<std::size_t> anchor;
    int dx, dy;
    bool extend;
    std::set<std::string> after;
    std::optional<std::size_t> anchorAfter;
  };
  // The target is the base plus dx + dy * columns, kept within the list. Down from 8 in 4 columns
  // aims at 12 and stops at 9; Up with nothing selected among 3 items aims at 3 - 4 = -1 and stops
  // at 0. Right from {2, 5} starts at the largest, 5, and reaches 6, whatever the anchor.
  const Case cases[] = {
      {"Down with nothing selected", 10, 4, {}, std::nullopt, 0, 1, false, gridPaths({3}), 3},
      {"Up with nothing selected", 3, 4, {}, std::nullopt, 0, -1, false, gridPaths({0}), 0},
      {"Up with nothing selected, many", 10, 4, {}, std::nullopt, 0, -1, false, gridPaths({6}), 6},
      {"Left with nothing selected", 10, 4, {}, std::nullopt, -1, 0, false, gridPaths({9}), 9},
      {"Right with nothing selected", 10, 4, {}, std::nullopt, 1, 0, false, gridPaths({0}), 0},
      {"Shift+Down extends by a row", 10, 4, gridPaths({3}), 3, 0, 1, true, gridPaths({3, 4, 5, 6, 7}), 3},
      {"Shift+Up after Shift+Down grows from the smallest", 10, 4, gridPaths({3, 4, 5, 6, 7}), 3, 0, -1, true,
       gridPaths({0, 1, 2, 3}), 3},
      {"Down from the last row stops at the end", 10, 4, gridPaths({8}), 8, 0, 1, false, gridPaths({9}), 9},
      {"Right moves past the largest selected", 10, 4, gridPaths({2, 5}), 2, 1, 0, false, gridPaths({6}), 6},
      {"extend without an anchor moves", 10, 4, gridPaths({2}), std::nullopt, 1, 0, true, gridPaths({3}), 3},
      {"an empty grid does nothing", 0, 4, gridPaths({2}), 1, 1, 0, false, gridPaths({2}), 1},
  };
  for (const auto& c : cases) {
    // The item count differs between cases, so the list is replaced before selection and anchor
    // are set against it.
    grid.setItems(gridItemsCounted(c.count));
    grid.columns = c.columns;
    selection.set(c.before);
    grid.anchor = c.anchor;
    grid.step(c.dx, c.dy, c.extend);
    EXPECT_EQ(selection(), c.after) << c.what;
    EXPECT_EQ(grid.anchor, c.anchorAfter) << c.what;
  }
}

TEST_F(FilesGridRulesTest, TypedTextPicksByNameOrder) {
  grid.setItems(gridItemsNamed({"beta2", "alpha", "Beta"}));
  // By name without regard to case the order is alpha, Beta, beta2, which are indices 1, 2 and 0.
  // "alz" begins no name and leads to the next one after it, Beta; "c" comes after them all and
  // leads to the last, beta2.
  const std::pair<const char*, std::size_t> cases[] = {{"b", 2}, {"alz", 2}, {"c", 0}, {"AL", 1}};
  for (const auto& [text, index] : cases) {
    grid.typeSelect(text);
    EXPECT_EQ(selection(), std::set<std::string>{grid.items()[index].path}) << text;
    EXPECT_EQ(grid.anchor, index) << text;
  }
  grid.setItems({});
  // No item can be picked, so the one path selected by the last case above is still there.
  grid.typeSelect("a");
  EXPECT_EQ(selection().size(), 1u) << "an empty grid leaves the selection";
}

// The keys object over a grid that records what reaches it.
class FilesGridKeysTest : public ::testing::Test {
 protected:
  // Installs callbacks that write what reaches them into `calls`. They read `selected` and
  // `allowed` when called, so a test may change either after installing.
  void install() {
    FilesGridKeys::Grid g;
    g.actions.open = [this](const std::vector<FileItem>& items) { calls.push_back("open " + std::to_string(items.size())); };
    g.actions.quickLook = [this](const std::vector<FileItem>& items) {
      calls.push_back("look " + std::to_string(items.size()));
    };
    // Redo is refused even while `allowed` is true, so one installed grid shows both an edit that
    // is permitted and one that is not.
    g.actions.canEdit = [this](FileEdit e) { return allowed && e.kind != FileEdit::Kind::kRedo; };
    // The kind is recorded as its number: the "edit 4" expected for the Delete key is kTrash's
    // value, and reordering the enum would change it.
    g.actions.edit = [this](FileEdit e) { calls.push_back("edit " + std::to_string(static_cast<int>(e.kind))); };
    // Having no title for Redo makes the keys object fall back to its plain one.
    g.actions.editTitle = [](FileEdit e) -> std::optional<std::string> {
      if (e.kind == FileEdit::Kind::kUndo) return "Undo Rename";
      return std::nullopt;
    };
    g.selected = [this] { return selected; };
    g.step = [this](int dx, int dy, bool extend) {
      calls.push_back("step " + std::to_string(dx) + "," + std::to_string(dy) + (extend ? " extend" : ""));
    };
    g.typed = [this](const std::string& text) { calls.push_back("typed " + text); };
    keys.grid = std::move(g);
  }
  // Times are offsets from a fixed point, so a test sets the gap between two keys exactly and
  // never waits.
  bool press(GridKey::Kind kind, std::string text = {}, std::chrono::milliseconds at = 0ms, bool extend = false) {
    return keys.handle({kind, std::move(text)}, extend, TypeSelectRun::Clock::time_point{100s} + at);
  }

  FilesGridKeys keys;
  std::vector<FileItem> selected;
  bool allowed = true;
  std::vector<std::string> calls;
};

// Without a grid even Delete is reported as unused, though it is always used once a grid is there;
// title still has to answer with the plain word.
TEST_F(FilesGridKeysTest, NothingIsUsedOrAllowedBeforeAGridIsInstalled) {
  for (auto kind : {GridKey::Kind::kLeft, GridKey::Kind::kOpen, GridKey::Kind::kSpace, GridKey::Kind::kTrash})
    EXPECT_FALSE(press(kind));
  EXPECT_FALSE(press(GridKey::Kind::kText, "a"));
  EXPECT_FALSE(keys.allows(FileEdit{FileEdit::Kind::kCopy}));
  EXPECT_FALSE(keys.perform(FileEdit{FileEdit::Kind::kCopy}));
  EXPECT_EQ(keys.title(FileEdit{FileEdit::Kind::kUndo}), "Undo");
  EXPECT_TRUE(calls.empty());
}

TEST_F(FilesGridKeysTest, KeysReachTheGrid) {
  install();
  struct Case {
    const char* what;
    GridKey::Kind kind;
    std::string text;
    std::chrono::milliseconds at;
    bool extend;
    bool withSelection;
    bool used;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"Shift+Down extends", GridKey::Kind::kDown, "", 0ms, true, false, true, {"step 0,1 extend"}},
      {"Left", GridKey::Kind::kLeft, "", 0ms, false, false, true, {"step -1,0"}},
      {"Return with nothing selected is swallowed", GridKey::Kind::kOpen, "", 0ms, false, false, true, {}},
      {"Return opens the selection", GridKey::Kind::kOpen, "", 0ms, false, true, true, {"open 2"}},
      {"Space without a run previews", GridKey::Kind::kSpace, "", 0ms, false, true, true, {"look 2"}},
      {"Space with nothing selected is swallowed", GridKey::Kind::kSpace, "", 0ms, false, false, true, {}},
      {"a letter types", GridKey::Kind::kText, "m", 0ms, false, false, true, {"typed m"}},
      {"Backspace is refused by the run", GridKey::Kind::kText, "\b", 0ms, false, false, false, {}},
      {"Delete trashes when allowed", GridKey::Kind::kTrash, "", 0ms, false, true, true, {"edit 4"}},
  };
  for (const auto& c : cases) {
    // A run left over from the case before would change this one: all keys come at the same
    // moment, so after "m" a Space would continue the name where a preview is expected.
    keys.typeSelect = TypeSelectRun();
    calls.clear();
    // The items are blank because only their number is recorded, as in "open 2".
    selected = c.withSelection ? std::vector<FileItem>(2) : std::vector<FileItem>();
    EXPECT_EQ(press(c.kind, c.text, c.at, c.extend), c.used) << c.what;
    EXPECT_EQ(calls, c.calls) << c.what;
  }
}

TEST_F(FilesGridKeysTest, SpaceContinuesARunWithinASecondAndPreviewsLater) {
  install();
  selected = std::vector<FileItem>(1);
  EXPECT_TRUE(press(GridKey::Kind::kText, "a", 0ms));
  EXPECT_TRUE(press(GridKey::Kind::kSpace, "", 900ms));
  EXPECT_TRUE(press(GridKey::Kind::kText, "b", 1000ms));
  // This Space comes 1.5 seconds after the last typed key, so the run is over and it previews; the
  // one at 900ms still went into the name, giving "a ".
  EXPECT_TRUE(press(GridKey::Kind::kSpace, "", 2500ms));
  EXPECT_EQ(calls, (std::vector<std::string>{"typed a", "typed a ", "typed a b", "look 1"}));
}

TEST_F(FilesGridKeysTest, EditsFollowThePane) {
  install();
  allowed = false;
  EXPECT_TRUE(press(GridKey::Kind::kTrash)) << "used even when not allowed";
  EXPECT_TRUE(calls.empty());
  EXPECT_FALSE(keys.perform(FileEdit{FileEdit::Kind::kCopy}));
  allowed = true;
  EXPECT_TRUE(keys.perform(FileEdit{FileEdit::Kind::kCopy}));
  // `allowed` is true again here, so the refusal comes from the kind of edit. The titles below do
  // not depend on whether the edit is allowed.
  EXPECT_FALSE(keys.allows(FileEdit{FileEdit::Kind::kRedo}));
  EXPECT_EQ(keys.title(FileEdit{FileEdit::Kind::kUndo}), "Undo Rename");
  EXPECT_EQ(keys.title(FileEdit{FileEdit::Kind::kRedo}), "Redo");
}

TEST(FilesDropDelegateTest, TargetsAcceptProposeAndPerform) {
  // The third value is the tile's own path. An item with that path is left out of a drop, and the
  // host makes no difference to that; the background has no such path.
  const FilesDropDelegate tile{"me@a", "/d/f", "/d/f"};
  const FilesDropDelegate background{"me@a", "/d", std::nullopt};
  const HostItem folder{"me@a", "/d/f"};
  const HostItem file{"me@a", "/d/x"};
  const HostItem samePathElsewhere{"you@b", "/d/f"};
  const HostItem elsewhere{"you@b", "/e/y"};
  using Op = FilesDropDelegate::Operation;
  struct Case {
    const char* what;
    const FilesDropDelegate& target;
    std::vector<HostItem> items;
    bool others;
    bool alt;
    bool accepted;
    Op proposal;
    // No value means the handler was not called. An empty list means it was called without items,
    // as for files that come from other programs.
    std::optional<std::vector<HostItem>> delivered;
  };
  // The proposal is checked for refused drops as well, so it has an answer apart from acceptance.
  // Items of the target's own host propose a move unless Alt is held; a drop that brings items of
  // another host proposes a copy, even with an item of this host among them.
  const Case cases[] = {
      {"a folder onto itself", tile, {folder}, false, false, false, Op::kMove, std::nullopt},
      {"a selection holding the folder", tile, {folder, file}, false, false, true, Op::kMove,
       std::vector<HostItem>{file}},
      {"the same path of another host", tile, {samePathElsewhere}, false, false, false, Op::kCopy, std::nullopt},
      {"a file onto the folder", tile, {file}, false, false, true, Op::kMove, std::vector<HostItem>{file}},
      {"Alt copies", background, {file}, false, true, true, Op::kCopy, std::vector<HostItem>{file}},
      {"another host copies", background, {elsewhere, file}, false, false, true, Op::kCopy,
       std::vector<HostItem>{elsewhere, file}},
      {"other programs' files copy", background, {}, true, false, true, Op::kCopy, std::vector<HostItem>{}},
      {"nothing at all", background, {}, false, false, false, Op::kCopy, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.target.accepts(c.items, c.others), c.accepted) << c.what;
    EXPECT_EQ(c.target.proposal(c.items, c.alt), c.proposal) << c.what;
    std::optional<std::vector<HostItem>> delivered;
    bool copy = false;
    const bool performed = c.target.perform(c.items, c.others, c.alt, [&](const std::vector<HostItem>& items, bool alt) {
      delivered = items;
      copy = alt;
    });
    EXPECT_EQ(performed, delivered.has_value()) << c.what;
    EXPECT_EQ(delivered, c.delivered) << c.what;
    // The handler gets the state of Alt and not the proposal: the drop from another host proposes
    // a copy, yet hands on false.
    EXPECT_EQ(copy, c.alt && delivered) << c.what;
  }
}

}  // namespace
}  // namespace norvo::filebrowser
