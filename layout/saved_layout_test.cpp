/*
 * Builds saved layouts by hand and follows them from panes to JSON text and back, through
 * LayoutStore to a file, and from saved panes to a restored tab. fullLayout() is the sample shared
 * by the round trip, store and hash tests, and two of these change fields at fixed positions
 * inside it. The later tests leave the file format aside and check pane trees, restarts, scenes
 * and restoring. For restoring, live panes are plain ints looked up by saved name, so the expected
 * trees can be written out as numbers.
 */
#include "layout/saved_layout.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <unordered_set>

#include "base/json.h"
#include "base/private_file.h"
#include "base/testing/temp_dir.h"
#include "layout/layout_json.h"
#include "layout/layout_store.h"
#include "layout/testing/saved_panes.h"

namespace norvo::layout {
namespace {

using namespace testing;

using base::Json;
using testing::H;
using testing::V;

// A layout with every kind of pane and every field set somewhere.
SavedLayout fullLayout() {
  // Tests below index into this shape: the first tab's root has shares, its second child starts
  // with the remote shell, and the first window has a frame. Keep those positions when adding
  // fields.
  SavedPane remote = shell("k-remote");
  remote.host = SavedDestination{"build.example.org", "ana", 2222, "jump.example.org", true};
  remote.hostBoot = "boot-h";
  remote.hostHome = "/home/ana";
  remote.origin = "host-1";
  remote.directory = "/srv";
  remote.resume = "vim notes.txt";
  remote.watching = true;
  // Text outside ASCII, so the round trip also covers UTF-8.
  remote.tabName = "büild ✓";
  SavedPane web = page("page-1");
  web.page->host = SavedDestination{"h", "", 0, "", false};
  web.page->web = "https://example.org/";
  SavedWindow w;
  w.id = "w1";
  w.tabs = {SavedTab{splitPane(H, {shell("k1"), splitPane(V, {remote, web}, {0.25, 0.75}),
                                   stackOf({shell("k2"), shell("k3")}, 1)},
                               {0.5, 0.25, 0.25}),
                     "k1", "main"},
            SavedTab{shell("k4"), "k4", ""}};
  w.selected = 1;
  w.frame = std::vector<double>{10, 20, 800.5, 600};
  w.boot = "boot-1";
  w.scene = "scene-1";
  // Leaves frame, boot, scene and selected at their defaults, so the round trip covers unset
  // fields next to set ones.
  SavedWindow bare;
  bare.id = "w2";
  bare.tabs = {SavedTab{shell("k5"), "k5", ""}};
  return SavedLayout{{w, bare}};
}

Json paneJson(const SavedPane& p) {
  // The pane is wrapped in a tab because savedTabJson takes a tab; taking "root" drops the focus
  // and name again.
  return savedTabJson(SavedTab{p, "", ""})["root"];
}

TEST(SavedLayoutJson, PanesWriteOnlyWhatTheyHold) {
  struct Case {
    const char* what;
    SavedPane pane;
    Json want;
  };
  SavedPane watched = shell("k");
  watched.watching = true;
  SavedPane unwatched = shell("k");
  unwatched.selected = 3;  // no tabs: never written
  const Case cases[] = {
      {"an empty pane", SavedPane{}, Json::object()},
      {"a shell", unwatched, {{"keeper", "k"}}},
      {"a watcher", watched, {{"keeper", "k"}, {"watching", true}}},
      {"a stack with selected 0", stackOf({shell("a")}, 0),
       {{"tabs", Json::array({{{"keeper", "a"}}})}, {"selected", 0}}},
      {"a split", splitPane(V, {shell("a")}, {1}),
       {{"axis", "vertical"}, {"children", Json::array({{{"keeper", "a"}}})}, {"fractions", {1.0}}}},
      {"a port page", page("p"), {{"page", {{"id", "p"}, {"port", 8080}, {"path", "/"}}}}},
  };
  for (const auto& c : cases) EXPECT_EQ(paneJson(c.pane), c.want) << c.what;

  // Unlike the pane fields above, a window's boot, scene and selected are written even when empty
  // or 0. The exact text is compared, so a change of indent or key order fails here too.
  const auto text = encodeLayout(SavedLayout{{SavedWindow{"w", {}, 0, std::nullopt, "", ""}}});
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, R"({
  "windows": [
    {
      "boot": "",
      "id": "w",
      "scene": "",
      "selected": 0,
      "tabs": []
    }
  ]
})") << "sorted keys, no frame when there is none";
}

TEST(SavedLayoutJson, ReadingDefaultsAndRefusals) {
  const std::string tab = R"({"root": {"keeper": "k"}, "focus": "k"})";
  auto layoutOf = [](const std::string& window) { return R"({"windows": [)" + window + "]}"; };
  // Readable: defaults for what is missing, nulls as missing, unknown keys ignored.
  auto read = decodeLayout(layoutOf(R"({"tabs": [)" + tab + R"(], "id": null, "later": {"x": 1}})"));
  ASSERT_TRUE(read) << read.error().text();
  ASSERT_EQ(read->windows.size(), 1u);
  EXPECT_EQ(read->windows[0].id, "");
  EXPECT_EQ(read->windows[0].selected, 0);
  EXPECT_FALSE(read->windows[0].frame);
  EXPECT_EQ(read->windows[0].tabs[0].root.keeper, "k");

  // Each text is refused as a whole; there is no partly read layout. After the three labelled
  // cases come a host with just a user, an unknown axis, a number as keeper, a fractional
  // selection, text inside a frame, a number for a flag, a page without a path, windows as an
  // object, no windows at all, a top-level array and a text cut short.
  const std::string unreadable[] = {
      R"({"windows": [{"id": "w"}]})",                                         // a window without tabs
      layoutOf(R"({"tabs": [{"root": {"keeper": "k"}}]})"),                   // a tab without focus
      layoutOf(R"({"tabs": [{"root": null, "focus": "k"}]})"),                // a null root
      layoutOf(R"({"tabs": [{"root": {"keeper": "k", "host": {"user": "u"}}, "focus": "k"}]})"),
      layoutOf(R"({"tabs": [{"root": {"axis": "diagonal"}, "focus": "k"}]})"),
      layoutOf(R"({"tabs": [{"root": {"keeper": 5}, "focus": "k"}]})"),
      layoutOf(R"({"tabs": [], "selected": 1.5})"),
      layoutOf(R"({"tabs": [], "frame": [1, "2"]})"),
      layoutOf(R"({"tabs": [{"root": {"watching": 1}, "focus": "k"}]})"),
      layoutOf(R"({"tabs": [{"root": {"page": {"id": "p", "port": 1}}, "focus": "k"}]})"),
      R"({"windows": {}})",
      R"({})",
      R"([])",
      R"({"windows": [)",
  };
  for (const auto& text : unreadable) EXPECT_FALSE(decodeLayout(text)) << text;
}

TEST(SavedLayoutJson, EncodingThenDecodingGivesTheSameLayout) {
  const SavedLayout layout = fullLayout();
  auto text = encodeLayout(layout);
  ASSERT_TRUE(text);
  auto back = decodeLayout(*text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, layout);
}

TEST(LayoutStore, SavesPrivatelyAndLoadsWhatItSaved) {
  base::testing::TempDir dir("layout");
  LayoutStore store(dir.str() + "/layout.json");
  // A missing file reads as an empty layout, not as an error.
  EXPECT_EQ(store.load(), SavedLayout{}) << "no file yet";
  ASSERT_TRUE(store.save(fullLayout()));
  struct stat st {};
  ASSERT_EQ(::stat(store.path().c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(store.load(), fullLayout());

  // A share or frame value without a JSON form fails the save and leaves the file.
  const std::string before = base::readFile(store.path()).value_or("");
  SavedLayout bad = fullLayout();
  bad.windows[0].tabs[0].root.fractions[0] = std::nan("");
  EXPECT_FALSE(store.save(bad));
  // Starts again from a good layout, so that the infinite frame value is the one thing that can
  // fail this save.
  bad = fullLayout();
  bad.windows[0].frame->at(2) = INFINITY;
  EXPECT_FALSE(store.save(bad));
  EXPECT_EQ(base::readFile(store.path()).value_or(""), before);
}

TEST(LayoutStore, AnUnreadableFileIsSetAsideAndSavingGoesOn) {
  base::testing::TempDir dir("layout");
  // Valid JSON, but the window has no tabs, so it is decoding that fails and not parsing.
  const std::string bad = R"({"windows": [{"id": "w"}]})";
  const std::string path = dir.write("layout.json", bad);
  LayoutStore store(path);
  EXPECT_EQ(store.load(), SavedLayout{});
  // The store is not held after setting the file aside, which goes with the save further down
  // succeeding.
  EXPECT_FALSE(store.held());
  ASSERT_FALSE(store.copyPath().empty());
  // rfind with position 0 matches at the start or not at all, so this is a prefix test; what
  // follows the prefix is left open.
  EXPECT_EQ(store.copyPath().rfind(path + ".unreadable-", 0), 0u) << store.copyPath();
  EXPECT_EQ(base::readFile(store.copyPath()).value_or(""), bad);
  struct stat st {};
  ASSERT_EQ(::stat(store.copyPath().c_str(), &st), 0);
  // The copy holds the same layout data as the file, so it has to be as private as a saved one.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ASSERT_TRUE(store.save(fullLayout()));
  EXPECT_EQ(store.load(), fullLayout());
  EXPECT_EQ(base::readFile(store.copyPath()).value_or(""), bad) << "the copy stays";

  // An empty file is no file.
  dir.write("layout.json", "");
  // A new store on the same path, since the first one still remembers its copy path.
  LayoutStore empty(path);
  EXPECT_EQ(empty.load(), SavedLayout{});
  EXPECT_TRUE(empty.copyPath().empty());
}

TEST(SavedPane, TreeAndBack) {
  using Tree = PaneTree<SavedPane>;
  // An empty pane, and a split whose children are all empty, give no tree.
  EXPECT_FALSE(SavedPane{}.tree());
  EXPECT_FALSE(splitPane(H, {SavedPane{}, SavedPane{}}, {0.5, 0.5}).tree());
  // An axis without children: a leaf when it holds something.
  SavedPane axisOnly = shell("k");
  axisOnly.axis = V;
  EXPECT_EQ(axisOnly.tree(), Tree(axisOnly));
  SavedPane emptyAxis;
  emptyAxis.axis = V;
  EXPECT_FALSE(emptyAxis.tree());
  // Three children and two shares: equal shares.
  EXPECT_EQ(splitPane(H, {shell("a"), shell("b"), shell("c")}, {0.5, 0.5}).tree(),
            Tree::split(H, {shell("a"), shell("b"), shell("c")}, {1.0 / 3, 1.0 / 3, 1.0 / 3}));
  // A dropped middle child: the others' shares renormalised.
  EXPECT_EQ(splitPane(H, {shell("a"), SavedPane{}, shell("c")}, {0.5, 0.25, 0.25}).tree(),
            Tree::split(H, {shell("a"), shell("c")}, {2.0 / 3, 1.0 / 3}));
  // One child left: that child, no split.
  EXPECT_EQ(splitPane(H, {SavedPane{}, shell("b")}, {0.5, 0.5}).tree(), Tree(shell("b")));

  // Back to a pane: normalised, the dead child gone, the one-child split
  // collapsed, and what the split pane itself carried left out.
  SavedPane carrying = splitPane(
      H, {shell("a"), splitPane(V, {SavedPane{}, shell("b")}, {1, 1}), SavedPane{}}, {2, 2, 4});
  carrying.keeper = "stray";
  carrying.page = SavedPage{"p", std::nullopt, 1, "/", std::nullopt};
  carrying.tabs = {shell("t")};
  // The inner split shrinks to "b" and the last child goes with its share of 4. Shares 2 and 2 are
  // left, and divided by their sum 4 they give 0.5 each.
  EXPECT_EQ(SavedPane::fromTree(*carrying.tree()), splitPane(H, {shell("a"), shell("b")}, {0.5, 0.5}));

  // A pane without tabs counts as a stack of itself, so callers can loop over stack() without
  // asking which kind they have.
  EXPECT_EQ(shell("a").stack(), std::vector<SavedPane>{shell("a")});
  EXPECT_EQ(stackOf({shell("a"), shell("b")}, 0).stack(), (std::vector<SavedPane>{shell("a"), shell("b")}));
  EXPECT_EQ(page("p").identity(), "p");
  EXPECT_EQ(shell("k").identity(), "k");
}

TEST(SavedPane, HashesAgreeWithEquality) {
  const SavedLayout layout = fullLayout();
  const SavedPane& root = layout.windows[0].tabs[0].root;
  SavedPane copy = root;
  EXPECT_EQ(std::hash<SavedPane>{}(copy), std::hash<SavedPane>{}(root));
  // This is the remote shell from fullLayout(), three levels below the root, so the hash must take
  // in nested children and their hosts.
  copy.children[1].children[0].host->port = 2223;
  EXPECT_NE(std::hash<SavedPane>{}(copy), std::hash<SavedPane>{}(root));
  // Three panes go in, two of them equal, so the set keeps two.
  std::unordered_set<SavedPane> set{root, copy, root};
  EXPECT_EQ(set.size(), 2u);
  // 0.0 and -0.0 compare equal but differ in their bits. Hashing the raw bits would give equal
  // panes different hashes and break unordered containers.
  EXPECT_EQ(std::hash<SavedPane>{}(splitPane(H, {}, {0.0})), std::hash<SavedPane>{}(splitPane(H, {}, {-0.0})));
}

TEST(SavedWindow, ShellPanesKeepersAndRestarts) {
  SavedPane remote = shell("k-remote");
  remote.host = SavedDestination{"h", "", 0, "", false};
  SavedWindow w;
  w.boot = "boot-old";
  w.tabs = {SavedTab{splitPane(H, {shell("a"), stackOf({shell("b"), page("p"), shell("c")}, 0)}, {0.5, 0.5}), "a", ""},
            SavedTab{SavedPane{}, "", ""}, SavedTab{page("q"), "q", ""}};
  std::vector<std::string> keepers;
  for (const auto& p : w.shellPanes()) keepers.push_back(p.keeper);
  // Shells come in pane order across tabs and stacks; the pages "p" and "q" and the empty tab add
  // nothing.
  EXPECT_EQ(keepers, (std::vector<std::string>{"a", "b", "c"}));
  // The same window twice gives its keepers twice: the list is not made unique.
  EXPECT_EQ((SavedLayout{{w, w}}.keepers()), (std::vector<std::string>{"a", "b", "c", "a", "b", "c"}));

  EXPECT_FALSE(w.lostInRestart("boot-old", {})) << "the same boot";
  EXPECT_FALSE(w.lostInRestart("", {})) << "no boot now";
  // Lost means that both boots are known, they differ, and none of the window's shells still runs.
  // The checks around this one take away one condition at a time.
  EXPECT_TRUE(w.lostInRestart("boot-new", {}));
  EXPECT_FALSE(w.lostInRestart("boot-new", {"c"})) << "a keeper still runs";
  SavedWindow withRemote = w;
  // One pane with a host is enough to keep the window from counting as lost, even though its other
  // shells are local and gone.
  withRemote.tabs.push_back(SavedTab{remote, "k-remote", ""});
  EXPECT_FALSE(withRemote.lostInRestart("boot-new", {})) << "a remote shell";
  SavedWindow pages;
  pages.boot = "boot-old";
  pages.tabs = {SavedTab{page("q"), "q", ""}};
  // No shell is needed for a loss: with nothing that could still run, the changed boot decides.
  EXPECT_TRUE(pages.lostInRestart("boot-new", {})) << "pages only";
  SavedWindow unbooted = pages;
  unbooted.boot = "";
  EXPECT_FALSE(unbooted.lostInRestart("boot-new", {}));
}

TEST(SavedLayout, SeparateByScene) {
  SavedWindow a, b, c;
  a.id = "a";
  a.scene = "s1";
  b.id = "b";
  c.id = "c";
  c.scene = "s2";
  const SavedLayout layout{{a, b, c}};
  // The set holds "" on purpose. Window b has no scene, and it must stay outside rather than match
  // the empty entry.
  auto parted = layout.separate({"s1", ""});
  EXPECT_EQ(parted.outside, (std::vector<SavedWindow>{b, c}));
  // Windows outside come back whole and in layout order, those inside just as ids.
  EXPECT_EQ(parted.inside, std::vector<std::string>{"a"});
  parted = layout.separate({});
  EXPECT_EQ(parted.outside.size(), 3u);
  EXPECT_TRUE(parted.inside.empty());
}

// Live panes are numbers; terminals are below 100, pages from 100 on.
using Live = std::unordered_map<std::string, int>;
// restore() takes this as the test for which panes count. A tab in which no restored pane counts
// is not restored.
const std::function<bool(const int&)> kTerminals = [](const int& p) { return p < 100; };
const std::function<bool(const int&)> kEvery = [](const int&) { return true; };

TEST(SavedTab, Restore) {
  using Tree = PaneTree<int>;
  // Names that are not in this map, such as "x", "y" and "gone", are panes that no longer exist.
  const Live live{{"a", 1}, {"b", 2}, {"c", 3}, {"p", 100}};

  // A stack shows its selected tab, or its first restored one when the
  // selection is out of range or was not restored.
  struct StackCase {
    std::int64_t selected;
    std::vector<std::string> tabs;
    int shown;
  };
  // In the last case "x" at index 1 is gone. The result is "a" (1), not "c" (3), which moves up to
  // index 1: the selection refers to the saved tabs, not to the restored ones.
  const StackCase stackCases[] = {{1, {"a", "b", "c"}, 2}, {-1, {"a", "b"}, 1}, {5, {"a", "b"}, 1}, {1, {"a", "x", "c"}, 1}};
  for (const auto& c : stackCases) {
    std::vector<SavedPane> tabs;
    for (const auto& k : c.tabs) tabs.push_back(shell(k));
    // The focus is on the page outside the stack, because a focus inside it would change the shown
    // tab. The stack is the first child, so firstLeaf() gives the tab it shows.
    auto tab = SavedTab{splitPane(H, {stackOf(tabs, c.selected), page("p")}, {0.5, 0.5}), "p", ""}.restore(live, kTerminals);
    ASSERT_TRUE(tab);
    EXPECT_EQ(tab->tree.firstLeaf(), c.shown) << "selected " << c.selected;
  }

  // Only one tab of three restored: a plain leaf, no stack.
  auto single = SavedTab{stackOf({shell("x"), shell("b"), shell("y")}, 0), "b", "n"}.restore(live, kTerminals);
  ASSERT_TRUE(single);
  EXPECT_EQ(single->tree, Tree(2));
  EXPECT_TRUE(single->stacks.empty());
  EXPECT_EQ(single->name, "n");

  // The focus names a stacked pane that was not shown: it is shown and focused.
  auto moved = SavedTab{splitPane(V, {shell("a"), stackOf({shell("b"), shell("c")}, 0)}, {0.5, 0.5}), "c", ""}
                   .restore(live, kTerminals);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->tree, Tree::split(V, {1, 3}, {0.5, 0.5}));
  EXPECT_EQ(moved->focus, 3);
  // Stacks are keyed by the pane they show. The saved selection 0 would give key 2, but the focus
  // on "c" makes it 3.
  EXPECT_EQ(moved->stacks, (RestoredTab<int>::Stacks{{3, {2, 3}}}));

  // A focus that is missing, or not restored, goes to the first counted pane.
  auto refocused = SavedTab{splitPane(H, {shell("p"), shell("b"), shell("x")}, {0.2, 0.4, 0.4}), "x", ""}
                       .restore(live, kTerminals);
  ASSERT_TRUE(refocused);
  // "x" is gone and the page comes first, but kTerminals does not count 100, so the focus goes on
  // to "b".
  EXPECT_EQ(refocused->focus, 2);
  // Without "x" the shares 0.2 and 0.4 are left; over their sum 0.6 they become 1/3 and 2/3.
  EXPECT_EQ(refocused->tree, Tree::split(H, {100, 2}, {1.0 / 3, 2.0 / 3}));

  // Pages alone: not by the window restore, but when shared from elsewhere.
  const SavedTab pages{splitPane(H, {page("p"), shell("gone")}, {0.5, 0.5}), "p", ""};
  EXPECT_FALSE(pages.restore(live, kTerminals));
  auto shared = pages.restore(live, kEvery);
  ASSERT_TRUE(shared);
  // The dead shell is dropped and the split collapses to the page alone.
  EXPECT_EQ(shared->tree, Tree(100));
  EXPECT_EQ(shared->focus, 100);

  // Counting every pane does not help when none of them is live.
  EXPECT_FALSE((SavedTab{shell("x"), "x", ""}.restore(live, kEvery))) << "nothing restored";
  EXPECT_FALSE((SavedTab{SavedPane{}, "", ""}.restore(live, kEvery))) << "no tree";
}

}  // namespace
}  // namespace norvo::layout
