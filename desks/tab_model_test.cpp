#include "desks/tab_model.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

#include "desks/testing/pane_ids.h"

namespace norvo::desks {
namespace {

using testing::T;
using testing::P;
PaneTree H(std::vector<PaneTree> children, std::vector<double> shares) {
  return PaneTree::split(SplitAxis::kHorizontal, std::move(children), std::move(shares));
}
PaneTree V(std::vector<PaneTree> children, std::vector<double> shares) {
  return PaneTree::split(SplitAxis::kVertical, std::move(children), std::move(shares));
}

// Counts the model's notifications.
struct Watched {
  explicit Watched(TabModel& m) : sub(m.subscribe([this] { ++count; })) {}
  int count = 0;
  base::Observable::Subscription sub;
};

TEST(TabModel, SplitsAtEachEdge) {
  const PaneTree three = H({T(1), T(2), T(3)}, {0.5, 0.25, 0.25});
  struct Case {
    const char* what;
    PaneTree start;
    PaneID target;
    PaneEdge edge;
    PaneTree expected;
  } cases[] = {
      {"right of the only pane", T(1), T(1), PaneEdge::kRight, H({T(1), T(9)}, {0.5, 0.5})},
      {"left of the only pane", T(1), T(1), PaneEdge::kLeft, H({T(9), T(1)}, {0.5, 0.5})},
      {"top of the only pane", T(1), T(1), PaneEdge::kTop, V({T(9), T(1)}, {0.5, 0.5})},
      {"bottom of the only pane", T(1), T(1), PaneEdge::kBottom, V({T(1), T(9)}, {0.5, 0.5})},
      {"right of a middle child", three, T(2), PaneEdge::kRight,
       H({T(1), T(2), T(9), T(3)}, {0.5, 0.125, 0.125, 0.25})},
      {"bottom of a middle child", three, T(2), PaneEdge::kBottom,
       H({T(1), V({T(2), T(9)}, {0.5, 0.5}), T(3)}, {0.5, 0.25, 0.25})},
  };
  for (const auto& c : cases) {
    TabModel desk(c.start, c.target);
    desk.insert(T(9), TabModel::Placement::split(c.target, c.edge));
    EXPECT_EQ(desk.tree(), c.expected) << c.what;
    EXPECT_EQ(desk.focus(), T(9)) << c.what;
    EXPECT_EQ(desk.focusRequest(T(9)), 1) << c.what;
  }
}

TEST(TabModel, InsertBesideAPaneThatIsNoLeafChangesNothing) {
  TabModel desk(H({T(1), T(2)}, {0.5, 0.5}), T(1), {}, {{T(2), {T(3), T(2)}}});
  Watched seen(desk);
  desk.insert(T(9), TabModel::Placement::split(T(3), PaneEdge::kRight));
  desk.insert(T(9), TabModel::Placement::tab(T(7)));
  EXPECT_EQ(desk.tree(), H({T(1), T(2)}, {0.5, 0.5}));
  EXPECT_EQ(desk.focus(), T(1));
  EXPECT_EQ(seen.count, 0);
}

// Splitting a pane twice to the right halves it twice, as tmux does.
TEST(TabModel, SplittingTheLeftPaneAgainGivesAQuarterEach) {
  TabModel desk(T(1), T(1));
  desk.insert(T(2), TabModel::Placement::split(T(1), PaneEdge::kRight));
  desk.insert(T(3), TabModel::Placement::split(T(1), PaneEdge::kRight));
  EXPECT_EQ(desk.tree(), H({T(1), T(3), T(2)}, {0.25, 0.25, 0.5}));
}

std::string run(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    ::pclose(pipe);
  }
  return out;
}

TEST(TabModel, SplitSharesAgreeWithTmux) {
  const std::string tmux = "tmux -L norvo-desks-" + std::to_string(::getpid()) + " -f /dev/null ";
  ASSERT_EQ(std::system((tmux + "new-session -d -x 201 -y 50 'sleep 60'").c_str()), 0);
  run(tmux + "split-window -h 'sleep 60'");
  run(tmux + "select-pane -t 0");
  run(tmux + "split-window -h 'sleep 60'");
  const std::string widths = run(tmux + "list-panes -F '#{pane_width}'");
  run(tmux + "kill-server");

  // Each pane's width with its divider, as a share of the window.
  std::vector<double> shares;
  for (std::size_t at = 0; at < widths.size();) {
    const std::size_t end = widths.find('\n', at);
    shares.push_back((std::stod(widths.substr(at, end - at)) + 1) / 202);
    at = end == std::string::npos ? widths.size() : end + 1;
  }
  TabModel desk(T(1), T(1));
  desk.insert(T(2), TabModel::Placement::split(T(1), PaneEdge::kRight));
  desk.insert(T(3), TabModel::Placement::split(T(1), PaneEdge::kRight));
  const auto& ours = desk.tree().asSplit()->fractions;
  ASSERT_EQ(shares.size(), ours.size()) << widths;
  for (std::size_t i = 0; i < ours.size(); ++i) EXPECT_NEAR(shares[i], ours[i], 0.01) << widths;
}

TEST(TabModel, RemovingAPaneMovesTheFocusToItsNeighbour) {
  struct Case {
    PaneID focus, removed, expectedFocus;
  } cases[] = {
      {T(1), T(1), T(2)},  // the first leaf gives the focus to the second
      {T(3), T(3), T(2)},  // any other to the one before it
      {T(2), T(2), T(1)},
      {T(1), T(3), T(1)},  // an unfocused pane leaves the focus alone
  };
  for (const auto& c : cases) {
    TabModel desk(H({T(1), T(2), T(3)}, {0.5, 0.25, 0.25}), c.focus);
    ASSERT_TRUE(desk.remove(c.removed));
    EXPECT_FALSE(desk.tree().contains(c.removed));
    EXPECT_EQ(desk.focus(), c.expectedFocus) << c.removed.number;
    EXPECT_EQ(desk.tree().leaves().size(), 2u);
  }
}

TEST(TabModel, RemovingTheLastPaneOrAStrangerIsRefused) {
  TabModel desk(T(1), T(1));
  desk.setTabName(T(1), "build");
  Watched seen(desk);
  EXPECT_FALSE(desk.remove(T(1)));
  EXPECT_FALSE(desk.remove(T(5)));
  EXPECT_EQ(desk.tree(), PaneTree(T(1)));
  EXPECT_EQ(desk.tabNames().at(T(1)), "build");
  EXPECT_EQ(seen.count, 0);
}

TEST(TabModel, RemovingATabOfAStack) {
  // Leaf `shown` of stack [1, 2, 3] beside pane 9; `removed` goes.
  struct Case {
    const char* what;
    PaneID shown, removed, nowShown;
    std::vector<PaneID> rest;  // empty: no stack stored any more
  } cases[] = {
      {"the shown tab at index 1", T(2), T(2), T(3), {T(1), T(3)}},
      {"the shown last tab", T(3), T(3), T(2), {T(1), T(2)}},
      {"a hidden tab", T(1), T(2), T(1), {T(1), T(3)}},
  };
  for (const auto& c : cases) {
    TabModel desk(H({c.shown, T(9)}, {0.5, 0.5}), c.shown, {}, {{c.shown, {T(1), T(2), T(3)}}});
    desk.setTabName(c.removed, "gone");
    auto removed = desk.remove(c.removed);
    ASSERT_TRUE(removed) << c.what;
    EXPECT_EQ(removed->tabName, "gone") << c.what;
    EXPECT_FALSE(desk.tabNames().contains(c.removed)) << c.what;
    EXPECT_EQ(desk.tree(), H({c.nowShown, T(9)}, {0.5, 0.5})) << c.what;
    EXPECT_EQ(desk.focus(), c.nowShown) << c.what;
    EXPECT_EQ(desk.stack(c.nowShown), c.rest) << c.what;
    EXPECT_EQ(desk.stacks().size(), 1u) << c.what;
  }

  TabModel pair(T(1), T(1), {}, {{T(1), {T(1), T(2)}}});
  EXPECT_EQ(pair.takeOutOfStack(T(1)), (TabModel::TakeOut{TabModel::TakeOut::Kind::kShownChanged, T(2)}));
  EXPECT_TRUE(pair.stacks().empty()) << "a stack of one is no stack";
  EXPECT_EQ(pair.tree(), PaneTree(T(2)));
  EXPECT_EQ(pair.takeOutOfStack(T(2)).kind, TabModel::TakeOut::Kind::kNotStacked);
}

TEST(TabModel, TabsAreAddedShownAndCycledWithWrap) {
  TabModel desk(H({T(1), T(9)}, {0.5, 0.5}), T(1));
  desk.insert(T(2), TabModel::Placement::tab(T(1)));                       // [1, 2]
  desk.insert(T(3), TabModel::Placement::tab(T(2)), T(1), "logs");         // [3, 1, 2]
  desk.addTab(T(4), T(3));                                                 // [3, 4, 1, 2]
  EXPECT_EQ(desk.stack(T(4)), (std::vector<PaneID>{T(3), T(4), T(1), T(2)}));
  EXPECT_EQ(desk.tabNames().at(T(3)), "logs");
  EXPECT_EQ(desk.tree(), H({T(4), T(9)}, {0.5, 0.5}));
  EXPECT_EQ(desk.focus(), T(4));
  EXPECT_EQ(desk.place(T(1)), T(4));
  EXPECT_EQ(desk.place(T(7)), std::nullopt);
  EXPECT_EQ(desk.allPanes(), (std::vector<PaneID>{T(3), T(4), T(1), T(2), T(9)}));

  desk.show(T(2));
  EXPECT_EQ(desk.tree(), H({T(2), T(9)}, {0.5, 0.5}));
  desk.cycleTab(1);
  EXPECT_EQ(desk.focus(), T(3)) << "the last tab wraps to the first";
  desk.cycleTab(-1);
  EXPECT_EQ(desk.focus(), T(2)) << "the first tab wraps to the last";
  desk.cycleTab(-2);
  EXPECT_EQ(desk.focus(), T(4));
  EXPECT_EQ(desk.stacks().size(), 1u);

  desk.focus(T(9));
  Watched seen(desk);
  desk.cycleTab(1);
  desk.show(T(7));
  EXPECT_EQ(seen.count, 0) << "a single pane or a pane with no place does nothing";
}

TEST(TabModel, ZoomEndsWhenTheFocusLeavesItsPlace) {
  TabModel desk(H({T(1), T(2)}, {0.5, 0.5}), T(1), {}, {{T(1), {T(1), T(3)}}});
  desk.toggleZoom();
  EXPECT_TRUE(desk.isZoomed());
  EXPECT_EQ(desk.shownTree(), PaneTree(T(1)));
  desk.show(T(3));
  EXPECT_TRUE(desk.isZoomed()) << "a hidden tab of the zoomed place keeps the zoom";
  EXPECT_EQ(desk.zoomedPane(), T(3));
  desk.focus(T(2));
  EXPECT_FALSE(desk.isZoomed());
  EXPECT_EQ(desk.shownTree(), desk.tree());

  desk.toggleZoom();
  desk.setFocus(T(3));
  EXPECT_FALSE(desk.isZoomed()) << "a direct assignment follows the same rule";
  desk.toggleZoom();
  desk.toggleZoom();
  EXPECT_FALSE(desk.isZoomed());

  TabModel one(T(1), T(1));
  one.toggleZoom();
  EXPECT_EQ(one.zoomedPane(), std::nullopt);
  EXPECT_EQ(one.focusRequest(T(1)), 2) << "the focused pane is still asked to take the keyboard";
}

TEST(TabModel, SwapMovesPanesWithTheirStacksAndNames) {
  TabModel desk(H({T(1), V({T(2), T(3)}, {0.3, 0.7})}, {0.4, 0.6}), T(2), {}, {{T(1), {T(1), T(4)}}});
  desk.setTabName(T(1), "one");
  desk.swap(T(1), T(3));
  EXPECT_EQ(desk.tree(), H({T(3), V({T(2), T(1)}, {0.3, 0.7})}, {0.4, 0.6}));
  EXPECT_EQ(desk.place(T(4)), T(1));
  EXPECT_EQ(desk.tabNames().at(T(1)), "one");
  EXPECT_EQ(desk.focus(), T(2));
  EXPECT_EQ(desk.leafBeside(T(2), -1), T(3));
  EXPECT_EQ(desk.leafBeside(T(2), 2), std::nullopt);
  EXPECT_EQ(desk.leafBeside(T(4), 1), std::nullopt);

  Watched seen(desk);
  desk.swap(T(2), T(2));
  desk.swap(T(2), T(4));
  EXPECT_EQ(seen.count, 0);
}

TEST(TabModel, ReplacePaneGivesAPaneANewIdentityInPlace) {
  TabModel desk(H({T(1), T(2)}, {0.5, 0.5}), T(1), {}, {{T(1), {T(1), T(3)}}});
  desk.setTabName(T(1), "one");
  desk.setTabName(T(3), "three");
  desk.toggleZoom();
  desk.replacePane(T(1), T(11));
  EXPECT_EQ(desk.tree(), H({T(11), T(2)}, {0.5, 0.5}));
  EXPECT_EQ(desk.stack(T(11)), (std::vector<PaneID>{T(11), T(3)}));
  EXPECT_EQ(desk.zoomedPane(), T(11));
  EXPECT_EQ(desk.tabNames().at(T(11)), "one");
  EXPECT_EQ(desk.focus(), T(1)) << "the focus is the caller's";

  desk.replacePane(T(3), T(13));
  EXPECT_EQ(desk.stack(T(11)), (std::vector<PaneID>{T(11), T(13)}));
  EXPECT_EQ(desk.tabNames().at(T(13)), "three");
  EXPECT_FALSE(desk.tabNames().contains(T(3)));
}

TEST(TabModel, FrontTerminalFallsBackToTheLastFocusedShell) {
  TabModel desk(H({P(1), T(2), T(3)}, {0.4, 0.3, 0.3}), P(1));
  EXPECT_EQ(desk.lastTerminal(), 2u) << "the tree's first shell";
  desk.focus(T(3));
  desk.focus(P(1));
  EXPECT_EQ(desk.frontTerminal(), 3u);
  desk.remove(T(3));
  EXPECT_EQ(desk.frontTerminal(), 2u) << "a shell that left the desk no longer speaks";
  desk.remove(T(2));
  EXPECT_EQ(desk.frontTerminal(), std::nullopt);
}

TEST(TabModel, TreeWithoutNeedsAShellLeft) {
  TabModel desk(H({T(1), P(2), P(3)}, {0.5, 0.25, 0.25}), P(2));
  auto without = desk.treeWithout(P(3));
  ASSERT_TRUE(without);
  EXPECT_EQ(without->tree, H({T(1), P(2)}, {2.0 / 3, 1.0 / 3}));
  EXPECT_EQ(without->focus, P(2));
  EXPECT_FALSE(desk.treeWithout(T(1))) << "only pages would be left";
  EXPECT_EQ(desk.tree().leaves().size(), 3u);
}

TEST(TabModel, ChangesAnnounceOnceAndOnlyWhenReal) {
  TabModel desk(H({T(1), T(2)}, {0.5, 0.5}), T(1));
  Watched seen(desk);
  desk.setName("");
  desk.setFocus(T(1));
  desk.setTree(desk.tree());
  EXPECT_EQ(seen.count, 0);
  desk.insert(T(3), TabModel::Placement::tab(T(2)), std::nullopt, "new");
  EXPECT_EQ(seen.count, 1) << "one operation, one announcement";
  desk.setName("work");
  EXPECT_EQ(seen.count, 2);
}

TEST(TabModel, PortPageMatchesPortAndHost) {
  WebPages registry;
  cv1::Destination box;
  box.set_host("box");
  box.set_user("me");
  auto here = registry.openPort(std::nullopt, 8080, "", "a");
  auto there = registry.openPort(box, 8080, "/x", "b");
  auto web = registry.openAddress("http://localhost:8080/", std::nullopt, "c");
  TabModel desk(T(1), T(1), {{here->id(), here}, {there->id(), there}, {web->id(), web}});
  EXPECT_EQ(desk.portPage(8080, ""), here);
  EXPECT_EQ(desk.portPage(8080, "me@box"), there);
  EXPECT_EQ(desk.portPage(8081, ""), nullptr);
  EXPECT_EQ(here->path(), "/");
}

// Titles.

ShellFacts local(std::string folder, std::string program = {}, std::string title = {}) {
  ShellFacts s;
  s.folder = folder;
  s.tildeFolder = std::move(folder);
  s.program = std::move(program);
  s.title = std::move(title);
  return s;
}
ShellFacts remote(std::string label, std::string tildeFolder, std::string program = {}) {
  ShellFacts s;
  s.remote = true;
  s.hostLabel = std::move(label);
  s.folder = tildeFolder.empty() ? "" : "/home/x";
  s.tildeFolder = std::move(tildeFolder);
  s.program = std::move(program);
  return s;
}

TEST(TabModel, PaneTitleOfOneShell) {
  const ShellFacts cases[] = {
      remote("me@box", "~"), remote("me@box", "~/src/norvo"), remote("", "~/src"),
      local("/home/me/src"), local("/", "", "vim notes"),  local("/"),
  };
  const char* expected[] = {"me@box", "me@box \u00b7 norvo", "Norvo", "src", "vim notes", "Norvo"};
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(TabModel::paneTitle(&cases[i], ""), expected[i]) << i;
  EXPECT_EQ(TabModel::paneTitle(nullptr, "box"), "Norvo");
  EXPECT_EQ(TabModel::paneTitle(&cases[0], "Build box"), "Build box") << "the host's own name wins";
}

TEST(TabModel, DeskTitlesAreToldApart) {
  struct Desk {
    std::string name;
    std::optional<ShellFacts> shell;
    std::string hostName;
  };
  struct Case {
    const char* what;
    std::vector<Desk> desks;
    std::vector<std::string> expected;
  } cases[] = {
      {"same host and folder, programs differ",
       {{"", remote("me@box", "~/proj", "vim"), "Box"}, {"", remote("me@box", "~/proj", "top"), "Box"}},
       {"Box \u00b7 proj \u00b7 vim", "Box \u00b7 proj \u00b7 top"}},
      {"same folder and program: numbered",
       {{"", local("/a/proj", "vim"), ""}, {"", local("/b/proj", "vim"), ""}, {"", local("/c/proj", "vim"), ""}},
       {"proj \u00b7 vim", "proj \u00b7 vim 2", "proj \u00b7 vim 3"}},
      {"nothing left to add: numbered",
       {{"", remote("me@box", "~/a/proj"), ""}, {"", remote("me@box", "~/b/proj"), ""}},
       {"me@box \u00b7 proj", "me@box \u00b7 proj 2"}},
      {"a program already in the title is not repeated",
       {{"", local("/tmp", "", "tmp"), ""}, {"", local("/x/tmp", "", "tmp"), ""}},
       {"tmp", "tmp 2"}},
      {"named desks are left alone",
       {{"proj", std::nullopt, ""}, {"", local("/a/proj", "vim"), ""}, {"proj", local("/b/proj"), ""}},
       {"proj", "proj", "proj"}},
      {"desks without a shell take no part", {{"", std::nullopt, ""}, {"", std::nullopt, ""}}, {"Norvo", "Norvo"}},
  };
  for (const auto& c : cases) {
    std::vector<std::unique_ptr<TabModel>> models;
    std::vector<TabModel::TitleInput> inputs;
    for (const auto& d : c.desks) {
      models.push_back(std::make_unique<TabModel>(T(1), T(1)));
      models.back()->setName(d.name);
      inputs.push_back({models.back().get(), d.shell ? &*d.shell : nullptr, d.hostName});
    }
    EXPECT_EQ(TabModel::titles(inputs), c.expected) << c.what;
  }
}

TEST(TabModel, LastPathComponent) {
  const std::pair<const char*, const char*> cases[] = {
      {"~/src/norvo", "norvo"}, {"~", "~"}, {"/", "/"}, {"//", "/"}, {"/usr/lib/", "lib"}, {"", ""}, {"a", "a"}};
  for (const auto& [path, last] : cases) EXPECT_EQ(lastPathComponent(path), last) << path;
}

}  // namespace
}  // namespace norvo::desks
